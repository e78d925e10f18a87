// The fixed-ratio, antialiased, flat and fp16 bilinear resize and the fixed-ratio cubic resize: every kernel
// of the four lists (resize_fixed_kernels.inc, resize_flat_kernels.inc, resize_fp16_kernels.inc,
// resize_cubic_kernels.inc) on each dispatch target
// beside its reference; and the fixed-ratio and flat operators on whole tensors beside a memcpy of their
// bytes and, where XNNPACK is installed, its bilinear resize of the same shape in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "../tests/support/resize_slices.h"
#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_targets.h"
#include "bench_tensor.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/resize/resize_bilinear_general.h"
#include "ops/resize/resizecubic.h"
#include "resize/resize_cubic.h"
#include "resize/resize_fixed.h"
#include "resize/resize_flat.h"
#include "resize/resize_fp16.h"

#ifdef NYRA_BENCH_XNNPACK
#if __has_include(<xnnpack.h>)
#include <xnnpack.h>
#if __has_include(<pthreadpool.h>)
#include <pthreadpool.h>
#endif
#else
#undef NYRA_BENCH_XNNPACK
#endif
#endif

namespace {

using Words = ConcreteTensor<Tdefs::Int32>;

// --- operators on whole tensors ---

// One fixed-ratio or flat slice over a whole input (its descriptors from the extents and flags).
template <typename T> struct WholeCase {
    // Builds a square input and output, fills the input and derives both axis descriptors, so the
    // timed loop has only the operator call left. The type string has to name the same tensor type
    // as T, because the static_cast below does not check it.
    WholeCase(const char *type, unsigned in_hw, unsigned out_hw, unsigned d, bool half_pixel) : alloc(g, 0x5A) {
        const unsigned idims[4] = {1, in_hw, in_hw, d}, odims[4] = {1, out_hw, out_hw, d};
        in.reset(static_cast<T *>(bench_tensor(g, type, idims, 0.1f, 10, &alloc).release()));
        out.reset(static_cast<T *>(bench_tensor(g, type, odims, 0.1f, 10, &alloc).release()));
        // The fixed seed repeats the same input on each run. The fill covers the full storage
        // size, padding included, and is skipped when raw_data() gives no pointer.
        std::mt19937 rng(7);
        auto *p = static_cast<std::uint8_t *>(in->raw_data());
        if (p != nullptr)
            for (std::size_t k = 0; k < in->total_storage_bytes(); ++k)
                p[k] = static_cast<std::uint8_t>(rng());
        // Height and width have the same extents, so one map serves both axes. Each slice runs
        // from 0 to out_hw, which makes a single operator call produce the whole output.
        const fx::resize::AxisMap m = fx::resize::axis_map(in_hw, out_hw, false, half_pixel);
        h = descriptor(fx::resize::slice_axis(m, 0, out_hw, true).words());
        w = descriptor(fx::resize::slice_axis(m, 0, out_hw, true).words());
    }
    // Copies the words into a 1x1x1xN Int32 tensor, the form in which the operators take a
    // descriptor. The tensor has its own storage, so the vector passed in may be a temporary.
    std::unique_ptr<Words> descriptor(const std::vector<std::int32_t> &v) {
        const unsigned dd[4] = {1, 1, 1, static_cast<unsigned>(v.size())};
        std::unique_ptr<Words> t(static_cast<Words *>(bench_tensor(g, "Int32", dd, 1.0f, 0, &alloc).release()));
        // Four bytes per word: a descriptor of 10 words would copy 40 bytes.
        std::memcpy(t->raw_data(), v.data(), 4 * v.size());
        return t;
    }
    // The member order matters: the allocator is built from the graph, and the tensors come from
    // both. Destruction runs in reverse, so the tensors go first, then the allocator, then the
    // graph.
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<T> in, out;
    std::unique_ptr<Words> h, w;
};

// One benchmark geometry with square images: in_hw and out_hw are each used for both height and
// width, and d is the channel count. It is passed by value into the registered benchmarks.
struct Shape {
    const char *name;
    unsigned in_hw, out_hw, d;
    bool half_pixel;
};
// Doubles each edge, so the output has 80 x 80 x 128 = 819200 elements against 204800 in the
// input.
constexpr Shape kHpcX2{"hpc_x2_1x40x40x128", 40, 80, 128, true};
constexpr Shape kHalf{"half_1x80x80x128", 80, 40, 128, true};
// This case has half_pixel off, unlike the other two, so a peer measured beside it needs the
// matching coordinate mode.
constexpr Shape kFlatX4{"flat_x4_1x20x20x32", 20, 80, 32, false};

// Times a single operator call over the whole output. E is 1 where the tensors hold 8-bit codes
// and 2 where they hold 16-bit codes, so it has to change together with T and the type string.
template <unsigned E, typename T> void BM_special(benchmark::State &state, const char *type, Shape s) {
    WholeCase<T> c(type, s.in_hw, s.out_hw, s.d, s.half_pixel);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kxn::resize_bilinear::slice_special<E>(*c.out, *c.in, *c.h, *c.w));
        benchmark::ClobberMemory();
    }
    state.SetLabel(kxn::dispatch::target_name());
    // Items are output elements, which lets the operator, the copy bound and the peer be compared
    // directly even though they move different numbers of bytes.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}
void BM_flat_x4(benchmark::State &state) {
    // The half-pixel flag is written out as false here, and must stay equal to kFlatX4.half_pixel
    // for the descriptors to fit the named case.
    WholeCase<ConcreteTensor<Tdefs::QuantUint8>> c("QuantUint8", kFlatX4.in_hw, kFlatX4.out_hw, kFlatX4.d, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kxn::resize_bilinear::slice_flat_x4(*c.out, *c.in, *c.h, *c.w));
        benchmark::ClobberMemory();
    }
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFlatX4.out_hw * kFlatX4.out_hw * kFlatX4.d);
}
void BM_copy(benchmark::State &state, Shape s, unsigned bytes) {
    // The byte total is input plus output. For the u8 doubling case that is (1600 + 6400) x 128 =
    // 1024000, and twice as much with 2-byte codes. The cast to size_t comes first so the products
    // are formed in the wider type.
    bench_memcpy_bound(state, (std::size_t(s.in_hw) * s.in_hw + std::size_t(s.out_hw) * s.out_hw) * s.d * bytes, false);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}

#ifdef NYRA_BENCH_XNNPACK
// Runs the peer on the same extents with tightly packed rows, since the channel count is also
// given as both pixel strides. Creation and setup stay outside the loop, so only xnn_run_operator
// is timed. A failing step marks the benchmark as an error and does not end the program.
void BM_xnnpack_u8(benchmark::State &state, Shape s, std::uint32_t flags) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint8_t> in(std::size_t(s.in_hw) * s.in_hw * s.d, 7), out(std::size_t(s.out_hw) * s.out_hw * s.d);
    xnn_operator_t op = nullptr;
    if (xnn_create_resize_bilinear2d_nhwc_u8(s.d, s.d, s.d, flags, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_resize_bilinear2d_nhwc_u8 failed");
    if (xnn_setup_resize_bilinear2d_nhwc_u8(op, 1, s.in_hw, s.in_hw, s.out_hw, s.out_hw, in.data(), out.data(),
                                            nullptr) != xnn_status_success)
        return state.SkipWithError("xnn_setup_resize_bilinear2d_nhwc_u8 failed");
    for (auto _ : state) {
        // The null thread pool keeps the work on the calling thread.
        xnn_run_operator(op, nullptr);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}
#endif

// The initializer of this constant does the registering, so it runs during static initialization,
// before the main function from BENCHMARK_MAIN looks for benchmarks. The value itself carries no
// information. Arguments after the function are stored and handed to it after the state.
[[maybe_unused]] const bool operators_registered = [] {
    using U8T = ConcreteTensor<Tdefs::QUint8Crouton_TCM>;
    using U16 = ConcreteTensor<Tdefs::QUint16Crouton>;
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_hpc_x2_1x40x40x128/operator", BM_special<1, U8T>,
                                 "QUint8Crouton_TCM", kHpcX2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_hpc_x2_1x40x40x128/memcpy_bound", BM_copy, kHpcX2, 1u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_half_1x80x80x128/operator", BM_special<1, U8T>,
                                 "QUint8Crouton_TCM", kHalf)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_half_1x80x80x128/memcpy_bound", BM_copy, kHalf, 1u)->UseRealTime();
    // For 16-bit codes three things change together: E becomes 2, the tensor type becomes U16 and
    // the copy bound counts 2 bytes per element.
    benchmark::RegisterBenchmark("BM_resize_fixed/u16_hpc_x2_1x40x40x128/operator", BM_special<2, U16>,
                                 "QUint16Crouton", kHpcX2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u16_hpc_x2_1x40x40x128/memcpy_bound", BM_copy, kHpcX2, 2u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/flat_x4_1x20x20x32/operator", BM_flat_x4)->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/flat_x4_1x20x20x32/memcpy_bound", BM_copy, kFlatX4, 1u)
        ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
    // With no flags XNNPACK samples at half-pixel centres, which matches half_pixel being true in
    // kHpcX2 and kHalf.
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_hpc_x2_1x40x40x128/xnnpack", BM_xnnpack_u8, kHpcX2, 0u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_half_1x80x80x128/xnnpack", BM_xnnpack_u8, kHalf, 0u)
        ->UseRealTime();
    // The legacy flag turns the half-pixel offset off, to agree with kFlatX4. With flags of 0 the
    // peer would compute a different mapping.
    benchmark::RegisterBenchmark("BM_resize_fixed/flat_x4_1x20x20x32/xnnpack_legacy", BM_xnnpack_u8, kFlatX4,
                                 std::uint32_t{XNN_FLAG_TENSORFLOW_LEGACY_MODE})
        ->UseRealTime();
#endif
    return true;
}();

// --- the kernels of the three lists, on blocks in cache ---

// One batch of 1x16x32x64 input blocks (8-bit: 2 x 4 x 2, 16-bit: 2 x 8 x 2 blocks) and room for the
// largest output (32 rows x 64 columns: up to 4 x 16 x 2 blocks).
struct KernelBuffers {
    std::vector<std::uint8_t> in, out;
    // These tables hold raw pointers into in and out, so those vectors must not be resized once
    // the constructor has filled the tables.
    std::vector<void *> in8, out8;
    std::vector<std::uint8_t> weights = std::vector<std::uint8_t>(16 * 128, 16);
    std::vector<std::uint8_t> flat_in, flat_out;
    std::vector<std::uint16_t> table = std::vector<std::uint16_t>(512, 0);
    // Blocks are 2048 bytes. The largest output view, 32 x 64 x 64 with 2-byte codes, needs 262144
    // bytes, which is exactly the 128 blocks of out.
    KernelBuffers() : in(64 * 2048), out(128 * 2048), flat_in(16 * 32 * 64), flat_out(64 * 128 * 64) {
        std::mt19937 rng(5);
        // The mask keeps each byte in 0..63, so a 16-bit code read from two of them is at most
        // 0x3F3F. The flat input below uses the full byte range.
        for (auto &x : in)
            x = static_cast<std::uint8_t>(rng() & 0x3F);
        for (auto &x : flat_in)
            x = static_cast<std::uint8_t>(rng());
        for (std::size_t k = 0; k < 64; ++k)
            in8.push_back(in.data() + 2048 * k);
        for (std::size_t k = 0; k < 128; ++k)
            out8.push_back(out.data() + 2048 * k);
        // Fills the first 256 entries with a slowly rising ramp, from 0 up to 255 / 3 = 85; the
        // other 256 entries stay 0.
        for (unsigned j = 0; j < 256; ++j)
            table[j] = static_cast<std::uint16_t>(j / 3);
    }
    // 8-bit views: output rows x columns, the input 16 x 32 (1 x 4 x 2 blocks per block row), 64 channels.
    kxn::crouton_desc view_out(unsigned bytes, unsigned h, unsigned w) const {
        // A block is 8 columns wide for 8-bit codes and 4 for 16-bit ones. The blocks per block
        // row then come to 16 or 32: the 64 columns divided by the width, times 2 blocks in depth.
        // That stride stays fixed when w is smaller, so a 16-column view skips the unused blocks.
        const unsigned bw = bytes == 1 ? 8 : 4;
        return {out8.data(), 2, (64 * 2 / bw / 2) * 2, w, h, 64};
    }
    kxn::crouton_desc view_in(unsigned bytes) const {
        // The same calculation for 32 input columns gives 8 blocks per block row for 8-bit codes
        // and 16 for 16-bit ones.
        const unsigned bw = bytes == 1 ? 8 : 4;
        return {in8.data(), 2, (32 / bw) * 2, 32, 16, 64};
    }
};

// Times any kernel of the lists by choosing, at compile time, the argument list that its signature
// accepts. A kernel with a new signature needs its own branch here, otherwise it falls to the
// final else and fails to compile unless it fits that call.
template <auto F, typename Out> void BM_kernel(benchmark::State &state) {
    auto b = std::make_unique<KernelBuffers>();
    // Lets the buffer address escape, so the ClobberMemory in the loop also covers the memory
    // reached through it.
    benchmark::DoNotOptimize(b.get());
    using Fn = decltype(F);
    using C = const kxn::crouton_desc *;
    constexpr bool two_bytes = std::is_same_v<Out, std::uint16_t>;
    const unsigned bytes = two_bytes ? 2 : 1;
    // The views describe a 16 x 32 input, an output doubled to 32 x 64 and one halved to 8 x 16.
    // The kernels that take two weight arrays write to the halved view; the other block kernels
    // use the doubled one.
    const kxn::crouton_desc in = b->view_in(bytes), up = b->view_out(bytes, 32, 64), down = b->view_out(bytes, 8, 16);
    const kxn::resize_cubic_params cubic = kxn::resize_cubic::params(-0.75f, 1.0f, 32, 32, 0);
    // std::is_invocable tests whether arguments convert, not whether types are equal, and the
    // first match wins, so the order of the branches matters. The kernel that works row by row is
    // called 32 times per iteration to cover the output: for r = 20 it writes through block row 20
    // / 8 = 2 and reads from block row 20 / 16 = 1, because output row 20 starts from input row
    // 10.
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<Fn, C, C, std::int32_t>)
            F(&up, &in, 0);
        else if constexpr (std::is_invocable_v<Fn, C, C, const kxn::resize_cubic_params *>)
            F(&up, &in, &cubic);
        else if constexpr (std::is_invocable_v<Fn, C, C, std::uint32_t, std::uint32_t>)
            F(&up, &in, 0u, 0u);
        else if constexpr (std::is_invocable_v<Fn, C, C, std::int32_t, std::int32_t>)
            F(&up, &in, 0, 0);
        else if constexpr (std::is_invocable_v<Fn, C, C>)
            F(&up, &in);
        else if constexpr (std::is_invocable_v<Fn, C, C, const std::uint8_t *, const std::uint8_t *, std::int32_t,
                                               std::int32_t>)
            F(&down, &in, b->weights.data(), b->weights.data(), 0, 0);
        else if constexpr (std::is_invocable_v<Fn, C, C, std::uint32_t, std::int32_t, std::uint32_t, std::int32_t>)
            F(&up, &in, 0u, 0, 0x3FE00FF8u, 0);
        else if constexpr (std::is_invocable_v<Fn, C, C, std::uint32_t, std::int32_t, std::int32_t, std::int32_t>)
            F(&up, &in, 0u, 0, 0, 0);
        else if constexpr (std::is_invocable_v<Fn, std::uint8_t *, const std::uint8_t *, std::uint32_t, std::uint32_t,
                                               std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                               std::uint32_t>)
            F(b->flat_out.data(), b->flat_in.data(), 1u, 64u, 128u, 16u, 32u, 64u, 0u);
        else if constexpr (std::is_invocable_v<Fn, void *const *, const void *const *, const void *const *,
                                               std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                               std::uint32_t, std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                                               std::uint32_t>)
            for (std::uint32_t r = 0; r < 32; ++r)
                F(up.blocktab + (r / 8) * up.row_blocks, in.blocktab + (r / 16) * in.row_blocks,
                  in.blocktab + (r / 16) * in.row_blocks, 2u, 2u, 64u, 32u, r / 2, r / 2 + 1, 0x3F900000u,
                  std::int64_t{0}, std::int64_t{1} << 31, r);
        else
            F(b->flat_out.data(), b->flat_out.data(), b->flat_in.data(), 1u, 64u, 128u, 16u, 32u, 64u, 0, 0, 0,
              b->table.data(), b->table.data(), b->table.data(), b->table.data(), 0);
        benchmark::ClobberMemory();
    }
}
void BM_kernel_memcpy(benchmark::State &state) {
    auto b = std::make_unique<KernelBuffers>();
    benchmark::DoNotOptimize(b.get());
    for (auto _ : state) {
        // Copies 16 blocks, 32768 bytes, which is the size of one 16 x 32 x 64 input of 8-bit
        // codes.
        std::memcpy(b->out.data(), b->in.data(), 16 * 2048);
        benchmark::ClobberMemory();
    }
}

[[maybe_unused]] const bool kernels_registered = [] {
    // Passed where registration expects a callback to configure the benchmark; it adds no
    // settings.
    const auto plain = [](benchmark::internal::Benchmark *) {};
// Each entry of the included lists expands to two registrations: the public kernel on each target,
// and its kxn::ref counterpart once. A kernel added to a list is therefore benchmarked without an
// edit here. The macro has to be defined before the includes and is removed after them.
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_" #name, BM_kernel<&::name, KXN_KERNEL_OUT types>, plain);                             \
    benchmark::RegisterBenchmark("BM_" #name "_ref", BM_kernel<&kxn::ref::name, KXN_KERNEL_OUT types>);
#include "resize/resize_cubic_kernels.inc"
#include "resize/resize_fixed_kernels.inc"
#include "resize/resize_flat_kernels.inc"
#include "resize/resize_fp16_kernels.inc"
#undef KXN_KERNEL
    benchmark::RegisterBenchmark("BM_resize_fixed_kernel_memcpy", BM_kernel_memcpy);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
