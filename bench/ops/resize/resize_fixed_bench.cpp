// The fixed-ratio, antialiased, flat and fp16 bilinear resize and the fixed-ratio cubic resize: every kernel
// of the four lists (resize_fixed_kernels.inc, resize_flat_kernels.inc, resize_fp16_kernels.inc,
// resize_cubic_kernels.inc) on each dispatch target beside its reference; the fixed-ratio and flat operators
// on whole tensors, and the x2 ones in bands over the vector workers; the cubic, antialiased, table-driven,
// fp16, trilinear and fused arg-max operators restored by the operator tester (the fused 8-bit form beside
// its unfused resize and arg-max); each beside a memcpy of its bytes and, where XNNPACK is installed and has
// the operator, its bilinear resize of the same shape in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_targets.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "bench_xnn.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/graph.h"
#include "ops/resize/crouton_views.h"
#include "ops/resize/resize_bilinear_general.h"
#include "ops/resize/resizecubic.h"
#include "resize/resize_cubic.h"
#include "resize/resize_fixed.h"
#include "resize/resize_flat.h"
#include "resize/resize_fp16.h"
#include "support/resize_slices.h"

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
    // Input and output get the same scale and offset, so there is no change of quantization to
    // compute. The type string must name the tensor type that T is, because the created tensor is
    // downcast without a check.
    WholeCase(const char *type, unsigned in_hw, unsigned out_hw, unsigned d, bool half_pixel) : alloc(g, 0x5A) {
        const unsigned idims[4] = {1, in_hw, in_hw, d}, odims[4] = {1, out_hw, out_hw, d};
        in.reset(static_cast<T *>(bench_tensor(g, type, idims, 0.1f, 10, &alloc).release()));
        out.reset(static_cast<T *>(bench_tensor(g, type, odims, 0.1f, 10, &alloc).release()));
        std::mt19937 rng(7);
        auto *p = static_cast<std::uint8_t *>(in->raw_data());
        // A null raw_data leaves the input unfilled. Otherwise every stored byte is random,
        // padding included, which suits integer codes; Fp16Bands overwrites it, since random bits
        // can form infinities and NaNs in fp16.
        if (p != nullptr)
            for (std::size_t k = 0; k < in->total_storage_bytes(); ++k)
                p[k] = static_cast<std::uint8_t>(rng());
        const fx::resize::AxisMap m = fx::resize::axis_map(in_hw, out_hw, false, half_pixel);
        // One slice spans the whole axis, from output 0 to out_hw. The image is square, so height
        // and width carry the same words, in two tensors because the operators take two operands.
        h = descriptor(fx::resize::slice_axis(m, 0, out_hw, true).words());
        w = descriptor(fx::resize::slice_axis(m, 0, out_hw, true).words());
    }
    std::unique_ptr<Words> descriptor(const std::vector<std::int32_t> &v) {
        const unsigned dd[4] = {1, 1, 1, static_cast<unsigned>(v.size())};
        std::unique_ptr<Words> t(static_cast<Words *>(bench_tensor(g, "Int32", dd, 1.0f, 0, &alloc).release()));
        std::memcpy(t->raw_data(), v.data(), 4 * v.size());
        return t;
    }
    // The allocator is built from the graph, and the tensors from both, so this order of members
    // must stay; it also makes the tensors go before the allocator and the graph.
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<T> in, out;
    std::unique_ptr<Words> h, w;
};

// Square image extents: in_hw and out_hw each stand for a height and a width. The copy rows read
// only the extents and the depth, so half_pixel has no effect there.
struct Shape {
    const char *name;
    unsigned in_hw, out_hw, d;
    bool half_pixel;
};
constexpr Shape kHpcX2{"hpc_x2_1x40x40x128", 40, 80, 128, true};
constexpr Shape kHalf{"half_1x80x80x128", 80, 40, 128, true};
constexpr Shape kFlatX4{"flat_x4_1x20x20x32", 20, 80, 32, false};

// E is the bytes per code and must agree with T: 1 goes with the 8-bit tensors, 2 with the 16-bit
// ones. The status goes to DoNotOptimize and ClobberMemory stands for a reader of the output, so
// the call cannot be dropped as dead code.
template <unsigned E, typename T> void BM_special(benchmark::State &state, const char *type, Shape s) {
    WholeCase<T> c(type, s.in_hw, s.out_hw, s.d, s.half_pixel);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kxn::resize_bilinear::slice_special<E>(*c.out, *c.in, *c.h, *c.w));
        benchmark::ClobberMemory();
    }
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}
void BM_flat_x4(benchmark::State &state) {
    WholeCase<ConcreteTensor<Tdefs::QuantUint8>> c("QuantUint8", kFlatX4.in_hw, kFlatX4.out_hw, kFlatX4.d, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kxn::resize_bilinear::slice_flat_x4(*c.out, *c.in, *c.h, *c.w));
        benchmark::ClobberMemory();
    }
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFlatX4.out_hw * kFlatX4.out_hw * kFlatX4.d);
}
// The 8-bit x2 case copies (40 * 40 + 80 * 80) * 128 = 1024000 bytes but counts the 819200 output
// elements, so that its rate is on the operator's scale.
void BM_copy(benchmark::State &state, Shape s, unsigned bytes) {
    bench_memcpy_bound(state, (std::size_t(s.in_hw) * s.in_hw + std::size_t(s.out_hw) * s.out_hw) * s.d * bytes, false);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}

// An upscale's bands (whole ratio units of about 16 rows), or a downscale's bands of 8 rows, each over the
// whole input.
std::vector<fx::resize::SliceAxis> bands_of(const fx::resize::AxisMap &m) {
    // A step of 1 << 32 is one input row per output row in 32.32 fixed point. At or below it the
    // case is an upscale and the bands follow the ratio; above it, as for the half with 2 << 32,
    // plain bands of 8 rows do: 40 output rows give 5.
    if (m.step <= (std::int64_t{1} << 32)) return fx::resize::fixed_ratio_bands(m, 16);
    std::vector<fx::resize::SliceAxis> v;
    for (std::uint32_t r = 0; r < m.out; r += 8)
        v.push_back(fx::resize::slice_axis(m, r, std::min(8u, m.out - r), true));
    return v;
}

// The same upscale by 2 cut into bands of output rows (each over the whole input, starting at a multiple of 4
// output rows), one band per item over the environment's vector workers, each band's output a view of its
// block rows of the whole output.
template <unsigned E, typename T> struct BandCase : WholeCase<T> {
    static constexpr unsigned kBlockW = E == 1 ? 8 : 4;
    BandCase(const char *type, Shape s) : WholeCase<T>(type, s.in_hw, s.out_hw, s.d, s.half_pixel) {
        const fx::resize::AxisMap m = fx::resize::axis_map(s.in_hw, s.out_hw, false, s.half_pixel);
        // Blocks in one block row of the output, with the depth rounded up to whole groups of 32.
        // For 80 columns and 128 channels that is 10 * 4 = 40 at 8 bits and 20 * 4 = 80 at 16
        // bits.
        const unsigned row_blocks = (this->out->shape_ptr->padded_dims[2] / kBlockW) * ((s.d + 31) / 32);
        for (const fx::resize::SliceAxis &b : bands_of(m)) {
            Band band;
            band.h = this->descriptor(b.words());
            const unsigned dims[4] = {1, b.count, s.out_hw, s.d};
            band.out.reset(static_cast<T *>(bench_tensor(this->g, type, dims, 0.1f, 10).release()));
            // The band's tensor was made without an allocator and borrows the whole output's
            // blocks here. A band from row 16 starts at entry 2 * 40 = 80 in the 8-bit x2 case.
            // Since first / 8 drops a remainder, a band has to begin on a block row, or two bands
            // would write the same blocks.
            band.out->storage = this->out->storage + (b.first / 8) * row_blocks;
            slices.push_back(std::move(band));
        }
    }
    // A band is as wide as the whole output, so the bands use the one width descriptor of
    // WholeCase and differ only in h and in the output view. They share the input as well.
    int run_slice(unsigned k) {
        return kxn::resize_bilinear::slice_special<E>(*slices[k].out, *this->in, *slices[k].h, *this->w);
    }
    struct Band {
        std::unique_ptr<Words> h;
        std::unique_ptr<T> out;
    };
    std::vector<Band> slices;
};
template <unsigned E, typename T> void BM_special_workers(benchmark::State &state, const char *type, Shape s) {
    BandCase<E, T> c(type, s);
    // Each band runs once before timing, and a nonzero status skips the row: a rate for bands that
    // did no work would mislead.
    for (unsigned k = 0; k < c.slices.size(); ++k)
        if (c.run_slice(k) != 0) return state.SkipWithError("a band did not run");
    time_slices_on_workers(state, c);
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}
// The bands dealt over the shares of a split (the caller and the workers, each its own bands every run).
template <unsigned E, typename T> void BM_special_shares(benchmark::State &state, const char *type, Shape s) {
    BandCase<E, T> c(type, s);
    for (unsigned k = 0; k < c.slices.size(); ++k)
        if (c.run_slice(k) != 0) return state.SkipWithError("a band did not run");
    // The lambda drops the status, which is why the bands were checked beforehand.
    time_on_shares(state, c.slices.size(), [&c](unsigned k) { c.run_slice(k); });
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}
void BM_copy_workers(benchmark::State &state, Shape s, unsigned bytes) {
    bench_memcpy_bound(state, (std::size_t(s.in_hw) * s.in_hw + std::size_t(s.out_hw) * s.out_hw) * s.d * bytes, true);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}

#ifdef NYRA_BENCH_XNNPACK
// On one thread, on as many as the vector workers (workers), or on as many as a share split runs on.
enum class XnnThreads : std::uint8_t { one, workers, shares };
void BM_xnnpack_u8(benchmark::State &state, Shape s, std::uint32_t flags, XnnThreads threads) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    // The thread count follows the row it stands beside, so that operator and XNNPACK get the same
    // number of threads: the vector workers for xnnpack_workers, the share split for
    // xnnpack_shares.
    const unsigned n = threads == XnnThreads::one       ? 1
                       : threads == XnnThreads::workers ? bench_workers()
                                                        : bench_env().share_threads();
    XnnPool pool(n);
    std::vector<std::uint8_t> in(std::size_t(s.in_hw) * s.in_hw * s.d, 7), out(std::size_t(s.out_hw) * s.out_hw * s.d);
    xnn_operator_t op = nullptr;
    // The channel count is also the input and output pixel stride, so pixels are packed with no
    // gap, as the sizes of the two vectors assume.
    if (xnn_create_resize_bilinear2d_nhwc_u8(s.d, s.d, s.d, flags, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_resize_bilinear2d_nhwc_u8 failed");
    if (xnn_setup_resize_bilinear2d_nhwc_u8(op, 1, s.in_hw, s.in_hw, s.out_hw, s.out_hw, in.data(), out.data(),
                                            pool.pool) != xnn_status_success)
        return state.SkipWithError("xnn_setup_resize_bilinear2d_nhwc_u8 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.counters["threads"] = n;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}
#endif

// Set by a lambda so that the rows are registered during static initialization, before main. The
// values after the function are bound to the row and passed behind the state on each run. Rows of
// one shape share the name up to the last slash, so that a filter on it selects the operator with
// its bounds.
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
    benchmark::RegisterBenchmark("BM_resize_fixed/u16_hpc_x2_1x40x40x128/operator", BM_special<2, U16>,
                                 "QUint16Crouton", kHpcX2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u16_hpc_x2_1x40x40x128/memcpy_bound", BM_copy, kHpcX2, 2u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_hpc_x2_1x40x40x128/operator_workers", BM_special_workers<1, U8T>,
                                 "QUint8Crouton_TCM", kHpcX2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_hpc_x2_1x40x40x128/memcpy_bound_workers", BM_copy_workers, kHpcX2,
                                 1u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u16_hpc_x2_1x40x40x128/operator_workers", BM_special_workers<2, U16>,
                                 "QUint16Crouton", kHpcX2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u16_hpc_x2_1x40x40x128/memcpy_bound_workers", BM_copy_workers, kHpcX2,
                                 2u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_half_1x80x80x128/operator_shares", BM_special_shares<1, U8T>,
                                 "QUint8Crouton_TCM", kHalf)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_half_1x80x80x128/memcpy_bound_workers", BM_copy_workers, kHalf, 1u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/flat_x4_1x20x20x32/operator", BM_flat_x4)->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/flat_x4_1x20x20x32/memcpy_bound", BM_copy, kFlatX4, 1u)
        ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_hpc_x2_1x40x40x128/xnnpack", BM_xnnpack_u8, kHpcX2, 0u,
                                 XnnThreads::one)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_half_1x80x80x128/xnnpack", BM_xnnpack_u8, kHalf, 0u,
                                 XnnThreads::one)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_hpc_x2_1x40x40x128/xnnpack_workers", BM_xnnpack_u8, kHpcX2, 0u,
                                 XnnThreads::workers)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_half_1x80x80x128/xnnpack_shares", BM_xnnpack_u8, kHalf, 0u,
                                 XnnThreads::shares)
        ->UseRealTime();
    // The legacy flag turns off XNNPACK's half-pixel centres, to match kFlatX4, whose half_pixel
    // is false.
    benchmark::RegisterBenchmark("BM_resize_fixed/flat_x4_1x20x20x32/xnnpack_legacy", BM_xnnpack_u8, kFlatX4,
                                 std::uint32_t{XNN_FLAG_TENSORFLOW_LEGACY_MODE}, XnnThreads::one)
        ->UseRealTime();
#endif
    return true;
}();

// --- operators restored and run by the operator tester, on whole tensors ---
//
// The operands as a graph carries them, the outputs timed and not compared.

using fx::TensorArg;

// Scalar operands travel as 1x1x1x1 tensors, so each number of a parameter list becomes an operand
// of its own, and the order of the calls has to follow the operator's signature.
TensorArg scalar(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
// Without dims the words form one row of w.size() entries. A caller that passes dims must give a
// shape of the same count, as BM_table_operator does with two rows of n.
TensorArg int_words(const std::vector<std::int32_t> &w, std::vector<std::uint32_t> dims = {}) {
    if (dims.empty()) dims = {1, 1, 1, static_cast<std::uint32_t>(w.size())};
    return TensorArg("fi", dims).data(w);
}
template <typename C>
std::vector<C> random_codes(std::size_t n, std::uint32_t seed, std::uint32_t lo, std::uint32_t hi) {
    std::mt19937 rng(seed);
    std::vector<C> v(n);
    // Both ends are included. The draw is in 32 bits and narrowed afterwards, because
    // std::uniform_int_distribution is not defined for 8-bit types; lo and hi must therefore fit
    // C, or the cast would change them.
    for (auto &x : v)
        x = static_cast<C>(std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng));
    return v;
}
std::vector<std::uint16_t> random_halves(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> v(n);
    // Values from -4 to 4 contain no infinity or NaN. Each is converted to fp16 and kept as its 16
    // raw bits, the form in which the tensors and XNNPACK take it.
    for (auto &x : v)
        x = Float16(std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng)).bits;
    return v;
}
void add_operand(fx::OpTester &t, TensorArg a) {
    if (a.facts().blocked())
        t.param(std::move(a));
    else
        t.input(std::move(a));
}
void timed_only(fx::OpTester &t) {
    // This reference empties the data of each expected output, which leaves the tester nothing to
    // compare; the rows time an operator and do not verify it.
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) {
        for (TensorArg &o : outs)
            o.raw().clear();
    });
}
// timed_only has to come first, so that its reference is in place when time_operator runs the
// tester. Label and rate are set only when time_operator returns true, so a failed row shows no
// throughput.
void run_tester(benchmark::State &state, fx::OpTester &t, std::uint64_t outputs, bool workers = false) {
    timed_only(t);
    if (time_operator(state, t, workers)) {
        state.SetLabel(kxn::dispatch::target_name());
        state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(outputs));
    }
}
std::size_t count_of(const std::vector<std::uint32_t> &d) {
    std::size_t n = 1;
    for (std::uint32_t x : d)
        n *= x;
    return n;
}

// The cubic x2 half-pixel of a 1x40x40x64 16-bit crouton tensor in TCM, and the float reference of the same
// shape (which logs its warning on every execution).
constexpr unsigned kCubicIn = 40, kCubicOut = 80, kCubicD = 64;
// Input and output share scale 0.01 and offset 32000. The codes span the full 16 bits; with the
// negative lobes of a -0.75 cubic, blends near the ends can leave that range, so the timed data
// includes such values.
void BM_cubic_operator(benchmark::State &state, bool workers) {
    const std::vector<std::uint32_t> in{1, kCubicIn, kCubicIn, kCubicD}, out{1, kCubicOut, kCubicOut, kCubicD};
    fx::OpTester t("ResizeCubic_special.tcm@CH*2.t*7");
    add_operand(t,
                TensorArg("CH", in).quant(0.01f, 32000).data(random_codes<std::uint16_t>(count_of(in), 3, 0, 65535)));
    // The 0.5 is the input step 40 / 80, given once for height and once for width, each followed
    // by a 0; -0.75 is the cubic coefficient that CubicBands passes to the kernel too.
    t.param(scalar(-0.75f)).param(scalar(0)).param(scalar(1)).param(scalar(0.5f)).param(scalar(0));
    t.param(scalar(0.5f)).param(scalar(0));
    t.output(TensorArg("CH", out).quant(0.01f, 32000));
    run_tester(state, t, count_of(out), workers);
}
void BM_cubic_reference(benchmark::State &state) {
    const std::vector<std::uint32_t> in{1, kCubicIn, kCubicIn, kCubicD}, out{1, kCubicOut, kCubicOut, kCubicD};
    std::vector<float> v(count_of(in));
    std::mt19937 rng(3);
    for (auto &x : v)
        x = std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
    fx::OpTester t("ResizeCubic@t*5");
    t.input(TensorArg("ff", in).data(v)).param(scalar(-0.75f)).param(scalar(0)).param(scalar(1));
    t.output(TensorArg("ff", out));
    run_tester(state, t, count_of(out));
}

// fp16 bilinear: half-pixel x2 of 1x40x40x128 (a fixed-ratio kernel) and 48 to 80 over 64 channels (the
// general row), flat fp16 in main memory as XNNPACK reads it; the other fixed ratios (x2, x4, x8 and 1/2
// without half-pixel centres) to or from 80x80 over 128 channels.
struct F16Shape {
    unsigned in_hw, out_hw, d;
    bool half_pixel = true;
};
constexpr F16Shape kF16X2{40, 80, 128}, kF16General{48, 80, 64};
constexpr F16Shape kF16Ratios[] = {
    {40, 80, 128, false}, {20, 80, 128, false}, {10, 80, 128, false}, {160, 80, 128, false}};
// Names for kF16Ratios by index: the registration loop pairs the two arrays and takes its length
// from kF16Ratios alone, so an entry added to one needs its partner at the same place in the
// other.
constexpr const char *kF16RatioRows[] = {"fp16_x2_1x40x40x128", "fp16_x4_1x20x20x128", "fp16_x8_1x10x10x128",
                                         "fp16_half_1x160x160x128"};
// On the workers: the operator deals its own shares over the environment's split.
void BM_fp16_operator(benchmark::State &state, F16Shape s, bool workers) {
    const std::vector<std::uint32_t> in{1, s.in_hw, s.in_hw, s.d}, out{1, s.out_hw, s.out_hw, s.d};
    fx::OpTester t("ResizeBilinear.fp16@ce*2.t*6");
    // The data is given flat and then recoded to the crouton layout, so the generator need not
    // know how blocks are ordered.
    add_operand(t, TensorArg("fe", in).data(random_halves(count_of(in), 4)).recode("ce"));
    // Half-pixel centres map output r to (r + 0.5) * scale - 0.5, that is r * scale + offset. For
    // 40 to 80 the scale is 0.5 and the offset -0.25; for 48 to 80 they are 0.6 and -0.2. Without
    // half-pixel centres the offset is 0 and output 0 falls on input 0.
    const float scale = float(s.in_hw) / float(s.out_hw), offset = s.half_pixel ? 0.5f * scale - 0.5f : 0.0f;
    t.param(scalar(0))
        .param(scalar(s.half_pixel ? 1.0f : 0.0f))
        .param(scalar(scale))
        .param(scalar(offset))
        .param(scalar(scale));
    t.param(scalar(offset));
    t.output(TensorArg("ce", out));
    run_tester(state, t, count_of(out), workers);
}
void BM_fp16_copy(benchmark::State &state, F16Shape s) {
    bench_memcpy_bound(state, (std::size_t(s.in_hw) * s.in_hw + std::size_t(s.out_hw) * s.out_hw) * s.d * 2, false);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}

// The fp16 trilinear resize, a scalar routine: 1x40x40x64 to 1x80x80x32 (height, width and channels).
constexpr F16Shape kTrilinear{40, 80, 64};
void BM_fp16_trilinear_operator(benchmark::State &state) {
    const F16Shape s = kTrilinear;
    // The depth is resized as well, from 64 to 32, which is why the output's last extent is d / 2
    // and the copy's element counts carry the same division.
    const std::vector<std::uint32_t> in{1, s.in_hw, s.in_hw, s.d}, out{1, s.out_hw, s.out_hw, s.d / 2};
    fx::OpTester t("ResizeTrilinear.fp16@ce*2.t*8");
    add_operand(t, TensorArg("fe", in).data(random_halves(count_of(in), 8)).recode("ce"));
    const float scale = float(s.in_hw) / float(s.out_hw);
    for (float v : {0.0f, 1.0f, scale, 0.0f, scale, 0.0f, 0.0f, 0.0f})
        t.param(scalar(v));
    t.output(TensorArg("ce", out));
    run_tester(state, t, count_of(out));
}
void BM_fp16_trilinear_copy(benchmark::State &state) {
    const F16Shape s = kTrilinear;
    // The depths differ, so each side has its own product: (40 * 40 * 64 + 80 * 80 * 32) * 2 =
    // 614400 bytes.
    bench_memcpy_bound(state, (std::size_t(s.in_hw) * s.in_hw * s.d + std::size_t(s.out_hw) * s.out_hw * s.d / 2) * 2,
                       false);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d / 2);
}

// The fp16 fused upscale by 4 and arg-max of a 1x64x64x21 score map (labels that never short-cut), whose
// kernel is the arg-max family's resize kernel through its caller: Int32 indices of 256 x 256 outputs.
constexpr unsigned kArgIn = 64, kArgOut = 256, kArgD = 21;
void BM_fp16_argmax_operator(benchmark::State &state) {
    const std::vector<std::uint32_t> in{1, kArgIn, kArgIn, kArgD}, out{1, kArgOut, kArgOut, 1};
    fx::OpTester t("ArgmaxResize.f16.depth.tcm@Fi.Ce.Fi.t*6");
    t.param(TensorArg("fe", in).data(random_halves(count_of(in), 9)).recode("Ce"));
    // A label of -1 equals none of the channel numbers 0 to 20, so no position starts from a known
    // winner and the full search is timed.
    t.param(TensorArg("Fi", {1, kArgIn, kArgIn, 1}).data(std::vector<std::int32_t>(kArgIn * kArgIn, -1)));
    for (float v : {0.0f, 0.0f, 0.25f, 0.0f, 0.25f, 0.0f})
        t.param(scalar(v));
    t.output(TensorArg("Fi", out));
    run_tester(state, t, count_of(out));
}
void BM_fp16_argmax_copy(benchmark::State &state) {
    // Scores take 2 bytes and indices 4: 64 * 64 * 21 * 2 + 256 * 256 * 4 = 434176 bytes.
    bench_memcpy_bound(state, std::size_t(kArgIn) * kArgIn * kArgD * 2 + std::size_t(kArgOut) * kArgOut * 4, false);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kArgOut * kArgOut);
}

// The fp16 unfused chain of the same map: the upscale by 4 of the scores into a 1x256x256x21 crouton, then
// the arg-max over channels of the flat upscaled scores.
void BM_fp16_unfused_resize(benchmark::State &state) {
    // The output keeps all 21 channels, so this row counts 1376256 elements where the fused row
    // and the arg-max count 65536. Compare the chain with the fused operator by time per
    // iteration, the sum of the two unfused rows, and not by rate.
    const std::vector<std::uint32_t> in{1, kArgIn, kArgIn, kArgD}, out{1, kArgOut, kArgOut, kArgD};
    fx::OpTester t("ResizeBilinear.fp16@ce*2.t*6");
    add_operand(t, TensorArg("fe", in).data(random_halves(count_of(in), 9)).recode("ce"));
    for (float v : {0.0f, 0.0f, 0.25f, 0.0f, 0.25f, 0.0f})
        t.param(scalar(v));
    t.output(TensorArg("ce", out));
    run_tester(state, t, count_of(out));
}
void BM_fp16_unfused_argmax(benchmark::State &state) {
    const std::vector<std::uint32_t> scores{1, kArgOut, kArgOut, kArgD};
    fx::OpTester t("Argmax.fp16@fi.fe.fi");
    t.param(TensorArg("fe", scores).data(random_halves(count_of(scores), 12)));
    t.param(TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{3}));
    t.output(TensorArg("fi", {1, kArgOut, kArgOut, 1}));
    run_tester(state, t, std::uint64_t{kArgOut} * kArgOut);
}

// The 8-bit trilinear slice of a 4x16x48x32 crouton tensor in TCM: 8 output batches (step 1/2), 8 rows and
// 32 columns at step 1/2 (one slice as the graph cuts it), beside a memcpy of its bytes.
constexpr unsigned kTriB = 4, kTriH = 16, kTriW = 48, kTriD = 32, kTriOutB = 8;
void BM_u8_trilinear_slice(benchmark::State &state) {
    const std::vector<std::uint32_t> in{kTriB, kTriH, kTriW, kTriD}, out{kTriOutB, 8, 32, kTriD};
    fx::OpTester t("ResizeTrilinear_slice@CB*2.fi*3");
    t.param(TensorArg("CB", in).quant(0.5f, 6).data(random_codes<std::uint8_t>(count_of(in), 13, 0, 255)));
    // 0.5 in 32.32 fixed point. Eight output batches at this step reach 7 * 0.5 = 3.5, past the
    // last input batch 3, so the blend there meets the edge; the last argument of each descriptor
    // gives the input extent.
    const std::int64_t half = std::int64_t{1} << 31;
    t.param(int_words(fx::resize::descriptor_words(kTriOutB, half, 0, kTriB)));
    t.param(int_words(fx::resize::descriptor_words(8, half, 0, kTriH)));
    t.param(int_words(fx::resize::descriptor_words(32, half, 0, kTriW)));
    t.output(TensorArg("CB", out).quant(0.5f, 6));
    run_tester(state, t, count_of(out));
}
void BM_u8_trilinear_copy(benchmark::State &state) {
    bench_memcpy_bound(state, std::size_t(kTriB) * kTriH * kTriW * kTriD + std::size_t(kTriOutB) * 8 * 32 * kTriD,
                       false);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTriOutB * 8 * 32 * kTriD);
}

// The 8-bit fused upscale by 4 and arg-max of a 1x64x64x21 score map (labels that never short-cut), one
// 8 x 32 output slice as the graph cuts it (256 of them make the map); beside it the unfused chain on the same
// slice: the fixed-ratio resize into a TCM crouton, then the depth arg-max.
constexpr std::int64_t kQuarterStep = std::int64_t{1} << 30;
// One seed for the fused and the unfused row, so both see the same score map.
std::vector<std::uint8_t> score_codes() {
    return random_codes<std::uint8_t>(std::size_t(kArgIn) * kArgIn * kArgD, 10, 0, 255);
}
void BM_u8_argmax_slice(benchmark::State &state) {
    fx::OpTester t("ArgmaxResize.depth.tcm@Fi.CB*2.fi*2");
    t.param(TensorArg("CB", {1, kArgIn, kArgIn, kArgD}).quant(0.1f, 0).data(score_codes()));
    // The label map is filled with 255, above the highest channel number 20, so no label can name
    // a channel.
    t.param(TensorArg("CB", {1, kArgIn, kArgIn, 32})
                .quant(0.1f, 0)
                .data(std::vector<std::uint8_t>(std::size_t(kArgIn) * kArgIn * 32, 255)));
    t.param(int_words(fx::resize::descriptor_words(8, kQuarterStep, 0, kArgIn)));
    t.param(int_words(fx::resize::descriptor_words(32, kQuarterStep, 0, kArgIn)));
    // The fused operator gives its 8 x 32 indices in the last two extents, where the separate
    // arg-max returns them as 1x8x32x1.
    t.output(TensorArg("Fi", {1, 1, 8, 32}));
    run_tester(state, t, 8 * 32);
}
void BM_u8_unfused_resize_slice(benchmark::State &state) {
    fx::OpTester t("ResizeBilinear_slice.tcm_special@CB*2.fi*2");
    t.param(TensorArg("CB", {1, kArgIn, kArgIn, kArgD}).quant(0.1f, 0).data(score_codes()));
    t.param(int_words(fx::resize::descriptor_words(8, kQuarterStep, 0, kArgIn)));
    t.param(int_words(fx::resize::descriptor_words(32, kQuarterStep, 0, kArgIn)));
    t.output(TensorArg("CB", {1, 8, 32, kArgD}).quant(0.1f, 0));
    // Counted as 8 * 32 positions and not by channel, unlike the fp16 chain, so that the fused and
    // both unfused rows have the same rate unit.
    run_tester(state, t, 8 * 32);
}
void BM_u8_unfused_argmax_slice(benchmark::State &state) {
    fx::OpTester t("Argmax.depth.tcm@Fi.CB.t");
    t.param(
        TensorArg("CB", {1, 8, 32, kArgD}).quant(0.1f, 0).data(random_codes<std::uint8_t>(8 * 32 * kArgD, 11, 0, 255)));
    t.param(TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{3}));
    t.output(TensorArg("Fi", {1, 8, 32, 1}));
    run_tester(state, t, 8 * 32);
}

// The antialiased half of a 1x160x160x32 8-bit crouton tensor in TCM (half-pixel start), no requantize.
constexpr unsigned kAaIn = 160, kAaOut = 80, kAaD = 32;
void BM_aa_half_operator(benchmark::State &state) {
    const std::vector<std::uint32_t> in{1, kAaIn, kAaIn, kAaD}, out{1, kAaOut, kAaOut, kAaD};
    fx::OpTester t("ResizeBilinearAA_slice_special@CB*2.fi*4");
    add_operand(t, TensorArg("CB", in).quant(0.25f, 9).data(random_codes<std::uint8_t>(count_of(in), 5, 0, 255)));
    // The step is 2.0 in 32.32. Half-pixel centres put output 0 at 0.5 * 2 - 0.5 = 0.5, which is
    // 0x80000000; as a hexadecimal literal that is unsigned, so it widens to a positive 64-bit
    // value.
    const std::int64_t step = std::int64_t{2} << 32, start = 0x80000000;
    t.param(int_words(fx::resize::descriptor_words(kAaOut, step, start, kAaIn)));
    t.param(int_words(fx::resize::descriptor_words(kAaOut, step, start, kAaIn)));
    t.param(int_words(fx::resize::pack_bytes(fx::resize::aa_bytes(2, kAaOut))));
    // The width weights cover whole blocks of 8 columns: (80 + 7) / 8 * 8 stays 80, while 81
    // columns would ask for 88. The height weights are taken for the exact row count.
    t.param(int_words(fx::resize::pack_bytes(fx::resize::aa_bytes(2, (kAaOut + 7) / 8 * 8))));
    t.output(TensorArg("CB", out).quant(0.25f, 9));
    run_tester(state, t, count_of(out));
}
void BM_aa_half_copy(benchmark::State &state) {
    bench_memcpy_bound(state, (std::size_t(kAaIn) * kAaIn + std::size_t(kAaOut) * kAaOut) * kAaD, false);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kAaOut * kAaOut * kAaD);
}

// The table-driven flat 8-bit resize of 1x48x48x32 to 1x80x80x32 (half-pixel), its tables from the mapping.
constexpr F16Shape kTable{48, 80, 32};
void BM_table_operator(benchmark::State &state) {
    const std::vector<std::uint32_t> in{1, kTable.in_hw, kTable.in_hw, kTable.d};
    const std::vector<std::uint32_t> out{1, kTable.out_hw, kTable.out_hw, kTable.d};
    const fx::resize::AxisMap m = fx::resize::axis_map(kTable.in_hw, kTable.out_hw, false, true);
    const fx::resize::SliceAxis axis = fx::resize::slice_axis(m, 0, kTable.out_hw, true);
    // Both tables come from the one map, as the image is square, but the flag gives height and
    // width tables a different form, so the two cannot be swapped.
    const fx::resize::FlatTable ht = fx::resize::flat_table(m, 0, kTable.out_hw, false, 0);
    const fx::resize::FlatTable wt = fx::resize::flat_table(m, 0, kTable.out_hw, true);
    fx::OpTester t("ResizeBilinear_general_slice_flat@fB*2.fi*4");
    t.input(TensorArg("fB", in).quant(0.5f, 3).data(random_codes<std::uint8_t>(count_of(in), 6, 0, 255)));
    t.param(int_words(axis.words())).param(int_words(axis.words()));
    // Each table goes in as two rows of n words; TableBands::run depends on the same layout when
    // it steps to the second row.
    t.param(int_words(ht.words, {1, 1, 2, ht.n})).param(int_words(wt.words, {1, 1, 2, wt.n}));
    t.output(TensorArg("fB", out).quant(0.5f, 3));
    run_tester(state, t, count_of(out));
}

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack_f16(benchmark::State &state, F16Shape s, bool shares) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    XnnPool pool(shares ? bench_env().share_threads() : 1);
    // The seed is that of BM_fp16_operator, so XNNPACK resizes the same values as the operator
    // row.
    const std::vector<std::uint16_t> in = random_halves(std::size_t(s.in_hw) * s.in_hw * s.d, 4);
    std::vector<std::uint16_t> out(std::size_t(s.out_hw) * s.out_hw * s.d);
    xnn_operator_t op = nullptr;
    const xnn_status st =
        xnn_create_resize_bilinear2d_nhwc_f16(s.d, s.d, s.d, s.half_pixel ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE, &op);
    // The fp16 operator needs processor support, and a machine without it gets a skip with its own
    // message rather than a general failure.
    if (st == xnn_status_unsupported_hardware)
        return state.SkipWithError("xnn_create_resize_bilinear2d_nhwc_f16: unsupported hardware");
    if (st != xnn_status_success) return state.SkipWithError("xnn_create_resize_bilinear2d_nhwc_f16 failed");
    if (xnn_setup_resize_bilinear2d_nhwc_f16(op, 1, s.in_hw, s.in_hw, s.out_hw, s.out_hw, in.data(), out.data(),
                                             pool.pool) != xnn_status_success)
        return state.SkipWithError("xnn_setup_resize_bilinear2d_nhwc_f16 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    // Without a pool the run stays on the calling thread, so the counter reports 1 even for a
    // shares row.
    state.counters["threads"] = pool.pool != nullptr ? bench_env().share_threads() : 1;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}
#endif

[[maybe_unused]] const bool tester_rows_registered = [] {
    benchmark::RegisterBenchmark("BM_resize_fixed/cubic_hpc_x2_1x40x40x64/operator", BM_cubic_operator, false)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/cubic_hpc_x2_1x40x40x64/operator_shares", BM_cubic_operator, true)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/cubic_hpc_x2_1x40x40x64/float_reference", BM_cubic_reference)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/cubic_hpc_x2_1x40x40x64/memcpy_bound", BM_copy,
                                 Shape{"", kCubicIn, kCubicOut, kCubicD, true}, 2u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_trilinear_1x40x40x64_to_80x80x32/operator",
                                 BM_fp16_trilinear_operator)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_trilinear_1x40x40x64_to_80x80x32/memcpy_bound",
                                 BM_fp16_trilinear_copy)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_argmax_x4_1x64x64x21/operator", BM_fp16_argmax_operator)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_argmax_x4_1x64x64x21/memcpy_bound", BM_fp16_argmax_copy)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_argmax_x4_1x64x64x21/unfused_resize", BM_fp16_unfused_resize)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_argmax_x4_1x64x64x21/unfused_argmax", BM_fp16_unfused_argmax)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_trilinear_4x16x48x32_to_8x8x32_slice/operator",
                                 BM_u8_trilinear_slice)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_trilinear_4x16x48x32_to_8x8x32_slice/memcpy_bound",
                                 BM_u8_trilinear_copy)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_argmax_x4_1x64x64x21_8x32_slice/operator", BM_u8_argmax_slice)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_argmax_x4_1x64x64x21_8x32_slice/unfused_resize",
                                 BM_u8_unfused_resize_slice)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_argmax_x4_1x64x64x21_8x32_slice/unfused_argmax",
                                 BM_u8_unfused_argmax_slice)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/aa_half_1x160x160x32/operator", BM_aa_half_operator)->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/aa_half_1x160x160x32/memcpy_bound", BM_aa_half_copy)->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/table_1x48x48x32_to_80x80/operator", BM_table_operator)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/table_1x48x48x32_to_80x80/memcpy_bound", BM_copy,
                                 Shape{"", kTable.in_hw, kTable.out_hw, kTable.d, true}, 1u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_hpc_x2_1x40x40x128/operator", BM_fp16_operator, kF16X2, false)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_hpc_x2_1x40x40x128/operator_shares", BM_fp16_operator, kF16X2,
                                 true)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_hpc_x2_1x40x40x128/memcpy_bound", BM_fp16_copy, kF16X2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_general_1x48x48x64_to_80x80/operator", BM_fp16_operator,
                                 kF16General, false)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_general_1x48x48x64_to_80x80/operator_shares", BM_fp16_operator,
                                 kF16General, true)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_general_1x48x48x64_to_80x80/memcpy_bound", BM_fp16_copy,
                                 kF16General)
        ->UseRealTime();
    // Each ratio gets the same set of rows: the operator on one thread and over shares, a copy on
    // one thread and on the workers, and XNNPACK on one thread and over shares where present. The
    // library keeps its own copy of a row's name, so the temporary strings may go.
    for (unsigned k = 0; k < std::size(kF16Ratios); ++k) {
        const std::string row = std::string("BM_resize_fixed/") + kF16RatioRows[k];
        benchmark::RegisterBenchmark((row + "/operator").c_str(), BM_fp16_operator, kF16Ratios[k], false)
            ->UseRealTime();
        benchmark::RegisterBenchmark((row + "/operator_shares").c_str(), BM_fp16_operator, kF16Ratios[k], true)
            ->UseRealTime();
        benchmark::RegisterBenchmark((row + "/memcpy_bound").c_str(), BM_fp16_copy, kF16Ratios[k])->UseRealTime();
        const F16Shape &f = kF16Ratios[k];
        benchmark::RegisterBenchmark((row + "/memcpy_bound_workers").c_str(), BM_copy_workers,
                                     Shape{"", f.in_hw, f.out_hw, f.d, true}, 2u)
            ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
        benchmark::RegisterBenchmark((row + "/xnnpack_f16").c_str(), BM_xnnpack_f16, f, false)->UseRealTime();
        benchmark::RegisterBenchmark((row + "/xnnpack_f16_shares").c_str(), BM_xnnpack_f16, f, true)->UseRealTime();
#endif
    }
#ifdef NYRA_BENCH_XNNPACK
    benchmark::RegisterBenchmark("BM_resize_fixed/table_1x48x48x32_to_80x80/xnnpack", BM_xnnpack_u8,
                                 Shape{"", kTable.in_hw, kTable.out_hw, kTable.d, true}, 0u, XnnThreads::one)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_hpc_x2_1x40x40x128/xnnpack_f16", BM_xnnpack_f16, kF16X2, false)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_general_1x48x48x64_to_80x80/xnnpack_f16", BM_xnnpack_f16,
                                 kF16General, false)
        ->UseRealTime();
#endif
    return true;
}();

// --- kernels in bands of 8 output rows over the shares of a split ---

// The table-driven 48 -> 80 (half-pixel) of the operator row, band by band through the kernel: each band
// its own output rows and entries of the height table, the whole input.
struct TableBands {
    // hm comes first because both tables are built from it during member initialization. It serves
    // both axes, the image being square.
    const fx::resize::AxisMap hm = fx::resize::axis_map(kTable.in_hw, kTable.out_hw, false, true);
    const fx::resize::FlatTable ht = fx::resize::flat_table(hm, 0, kTable.out_hw, false, 0);
    const fx::resize::FlatTable wt = fx::resize::flat_table(hm, 0, kTable.out_hw, true);
    const std::vector<std::uint8_t> in =
        random_codes<std::uint8_t>(std::size_t(kTable.in_hw) * kTable.in_hw * kTable.d, 6, 0, 255);
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(std::size_t(kTable.out_hw) * kTable.out_hw * kTable.d);
    unsigned bands() const { return (kTable.out_hw + 7) / 8; }
    // Bands write disjoint output rows and otherwise share only the input and the tables, both
    // const, so different k can run on different threads without locking.
    void run(unsigned k) {
        const std::uint32_t r0 = 8 * k, n = std::min(8u, kTable.out_hw - r0);
        // The tables are Int32 words read as 16-bit halves. A row of n words is 2 * n halves, so
        // hw + 2 * ht.n is the start of the table's second row.
        const auto *hw = reinterpret_cast<const std::uint16_t *>(ht.words.data());
        const auto *ww = reinterpret_cast<const std::uint16_t *>(wt.words.data());
        // Input row of the band's first output row. Row 0 maps to 0 * 0.6 - 0.2 = -0.2, whose
        // shifted value is -1, so the maximum with 0 is needed; row 8 maps to 4.6 and gives 4.
        const auto first_row = static_cast<std::int32_t>(std::max<std::int64_t>(hm.at(r0) >> 32, 0));
        // Band 1 starts 8 * 80 * 32 = 20480 bytes in. The input pointer and the tables stay at
        // their start; r0 and first_row tell the kernel where the band lies in them.
        std::uint8_t *o = out.data() + std::size_t(r0) * kTable.out_hw * kTable.d;
        resizebilin_b_general_flat(o, o, in.data(), 1, n, kTable.out_hw, kTable.in_hw, kTable.in_hw, kTable.d, 0,
                                   static_cast<std::int32_t>(r0), first_row, hw + 2 * ht.n, ww + 2 * wt.n, hw, ww, 0);
    }
};
void BM_table_shares(benchmark::State &state) {
    TableBands c;
    time_on_shares(state, c.bands(), [&c](unsigned k) { c.run(k); });
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTable.out_hw * kTable.out_hw * kTable.d);
}

// The fp16 rows' resizes band by band through their kernels, as the operator calls them: half-pixel x2
// (a band from output row R starts at input row R / 2, its kernel start R / 2 - 1), and the general row
// per output row and channel group from the operator's 32.32 walk.
struct Fp16Bands {
    explicit Fp16Bands(F16Shape s) : s(s), c("F16Crouton", s.in_hw, s.out_hw, s.d, true) {
        // WholeCase has filled the input with random bytes, which may read as NaN or infinity in
        // fp16; overwriting them with numbers from -4 to 4 keeps those out. Half as many values as
        // bytes cover the storage, padding included.
        const std::vector<std::uint16_t> h = random_halves(c.in->total_storage_bytes() / 2, 4);
        std::memcpy(c.in->raw_data(), h.data(), 2 * h.size());
        v = kxn::ops::crouton_slice_views<2>(*c.out, *c.in, s.out_hw, s.out_hw);
    }
    unsigned bands() const { return (s.out_hw + 7) / 8; }
    // For output row R = 8 * k the centre is R * 0.5 - 0.25, so band 1 starts at 3.75 and needs
    // input rows 3 and 4; hence the start 4 * k - 1 = 3. The same rule would give -1 for band 0,
    // so it is passed 0, the top edge.
    void run_hpc_x2(unsigned k) {
        // A copy of the descriptor, so that bands on other threads do not see the shifted table
        // pointer and the changed height.
        kxn::crouton_desc o = v.out;
        o.blocktab += std::size_t{k} * o.row_blocks;
        o.height = std::min(8u, s.out_hw - 8 * k);
        resizebilin_hf_hpc_x2(&o, &v.in, k == 0 ? 0u : 4 * k - 1, 0u);
    }
    // Half-pixel x2 in bands of output columns instead (whole column blocks, as even a share as the blocks
    // allow): a band from output column C reads from input column C / 2 - 1 on, so every input row is blended
    // once per share and a band adds only the two input columns at its edges, where bands of 8 output rows
    // blend 6 input rows for each 4 of the whole call.
    unsigned column_bands(unsigned shares) {
        const unsigned blocks = (s.out_hw + 3) / 4;
        // Rounded up to whole blocks of 4 columns, so that no two bands write one block. With 20
        // blocks and 3 shares a band has 7 blocks, and the bands are 28, 28 and 24 columns wide;
        // with 8 shares it has 12 columns and 7 bands result, fewer than the shares. band_cols is
        // kept for run_hpc_x2_columns, so this call must come first, with shares above 0.
        band_cols = 4 * ((blocks + shares - 1) / shares);
        return (s.out_hw + band_cols - 1) / band_cols;
    }
    void run_hpc_x2_columns(unsigned k) {
        const unsigned c0 = k * band_cols;
        kxn::crouton_desc o = v.out;
        // Only the table start and the width change. row_blocks stays that of the whole output, so
        // the step to the next block row still lands in the band's own columns.
        o.blocktab += std::size_t{c0 / 4} * o.depth_blocks;
        o.width = std::min(band_cols, s.out_hw - c0);
        // The column rule is that of the rows: column 28 maps to 28 * 0.5 - 0.25 = 13.75, so its
        // band starts at input column 28 / 2 - 1 = 13.
        resizebilin_hf_hpc_x2(&o, &v.in, 0u, c0 == 0 ? 0u : c0 / 2 - 1);
    }
    // The general row stays in bands of 8 output rows: it widens its input columns for every output row
    // anyway, so row bands repeat nothing, where bands of columns repeat each row's fixed work and its edge
    // columns in every band (measured slower over the shares, 60.6 against 52.2 us).
    void run_general(unsigned k) {
        // The scale is taken in float and only then widened, to follow the float operands of
        // BM_fp16_operator. For 48 to 80 the float nearest 0.6 gives a step of 2576980480 in
        // 32.32, where the exact ratio would give 2576980378, and the gap grows with the row
        // number.
        const double scale = double(float(s.in_hw) / float(s.out_hw)), offset = double(0.5f * float(scale) - 0.5f);
        const auto fixed = [](double x) { return static_cast<std::int64_t>(std::llround(x * 4294967296.0)); };
        const std::int64_t step = fixed(scale), start = fixed(offset);
        for (std::uint32_t g = 0; g < v.out.depth_blocks; ++g)
            for (std::uint32_t r = 8 * k; r < std::min(8 * k + 8, s.out_hw); ++r) {
                // The 0x400 enters here and in the column start passed to the kernel, so both axes
                // carry the same bias; change the two together.
                const std::int64_t y = start + 0x400 + std::int64_t{r} * step;
                // Row 0 lies at about -0.2, so both the input row and the fraction are forced to
                // 0. Row 1 lies at 0.4, between input rows 0 and 1. Row 79 lies at 47.2, where y1
                // is clamped to 47, so the last input row is blended with itself and not with one
                // beyond the image.
                const std::uint32_t y0 = y < 0 ? 0 : std::min<std::uint32_t>(std::uint32_t(y >> 32), s.in_hw - 1);
                const std::uint32_t frac = y < 0 ? 0 : static_cast<std::uint32_t>(y);
                const std::uint32_t y1 = std::min(y0 + 1, s.in_hw - 1);
                // The weight goes over as float bits: 0x3F800000 is 1.0, and the top 23 bits of
                // the fraction fill the mantissa, which makes 1 + fraction. A fraction of 0.5
                // (0x80000000) becomes 0x3FC00000, 1.5. Adding g selects the channel block;
                // depth_blocks is then the distance from one column block to the next.
                resizeBL_highprecision_row(v.out.blocktab + std::size_t{r / 8} * v.out.row_blocks + g,
                                           v.in.blocktab + std::size_t{y0 / 8} * v.in.row_blocks + g,
                                           v.in.blocktab + std::size_t{y1 / 8} * v.in.row_blocks + g,
                                           v.out.depth_blocks, v.in.depth_blocks, s.out_hw, s.in_hw, y0, y1,
                                           0x3F800000u | (frac >> 9), start + 0x400, step, r);
            }
    }
    // The views in v point into the tensors of c, so v stays declared after c.
    F16Shape s;
    WholeCase<ConcreteTensor<Tdefs::F16Crouton>> c;
    kxn::ops::CroutonSliceViews v{};
    unsigned band_cols = 4;
};
// row_bands is looked at first, so general counts only when it is false; with both false the x2
// runs in column bands.
void BM_fp16_shares(benchmark::State &state, F16Shape s, bool general, bool row_bands) {
    Fp16Bands c(s);
    if (row_bands)
        time_on_shares(state, c.bands(), [&c](unsigned k) { c.run_hpc_x2(k); });
    else if (general)
        time_on_shares(state, c.bands(), [&c](unsigned k) { c.run_general(k); });
    else {
        // The column bands must give the whole call's codes.
        resizebilin_hf_hpc_x2(&c.v.out, &c.v.in, 0u, 0u);
        const auto *o = static_cast<const std::uint8_t *>(c.c.out->raw_data());
        const std::vector<std::uint8_t> whole(o, o + c.c.out->total_storage_bytes());
        // Cleared so that a block which no band writes shows up as a difference, instead of
        // keeping the bytes of the whole call. o still points at the same storage, so the
        // comparison reads the bands' result.
        std::memset(c.c.out->raw_data(), 0, whole.size());
        const unsigned n = c.column_bands(bench_env().share_threads());
        for (unsigned k = 0; k < n; ++k)
            c.run_hpc_x2_columns(k);
        if (std::memcmp(whole.data(), o, whole.size()) != 0)
            return state.SkipWithError("the column bands differ from the whole call");
        time_on_shares(state, n, [&c](unsigned k) { c.run_hpc_x2_columns(k); });
    }
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out_hw * s.out_hw * s.d);
}

// A slice operator's parts built from bench tensors of one graph: Int32 descriptor words and crouton views of
// a whole tensor's block rows.
struct SliceParts {
    // A derived case's tensors are destroyed before these base members, so the graph and the
    // allocator outlive them.
    Graph g;
    BenchAllocator alloc{g, 0x5A};
    std::unique_ptr<Words> words(const std::vector<std::int32_t> &v) {
        const unsigned dd[4] = {1, 1, 1, static_cast<unsigned>(v.size())};
        std::unique_ptr<Words> t(static_cast<Words *>(bench_tensor(g, "Int32", dd, 1.0f, 0, &alloc).release()));
        std::memcpy(t->raw_data(), v.data(), 4 * v.size());
        return t;
    }
    template <typename T> std::unique_ptr<T> tensor(const char *type, const unsigned (&dims)[4]) {
        // The tensors made here all get scale 0.25 and offset 9, so an input and an output do not
        // differ in quantization.
        return std::unique_ptr<T>(static_cast<T *>(bench_tensor(g, type, dims, 0.25f, 9, &alloc).release()));
    }
    template <typename T> void fill(T &t, std::uint32_t seed, std::uint8_t only = 0) {
        std::mt19937 rng(seed);
        auto *p = static_cast<std::uint8_t *>(t.raw_data());
        for (std::size_t k = 0; k < t.total_storage_bytes(); ++k)
            p[k] = only != 0 ? only : static_cast<std::uint8_t>(rng());
    }
    // A view of block rows [first_row / 8, ...) of a whole crouton tensor, dims (1, rows, w, d).
    template <typename T> std::unique_ptr<T> band(const char *type, const T &whole, unsigned first_row, unsigned rows) {
        const unsigned *P = whole.shape_ptr->padded_dims;
        const unsigned dims[4] = {1, rows, whole.dim(2), whole.dim(3)};
        std::unique_ptr<T> t = tensor<T>(type, dims);
        // Columns are counted in blocks of 8, so this fits 8-bit croutons and not the 16-bit ones
        // with 4 columns a block. For the 80x80x32 output a block row is 10 * 1 entries, and the
        // band from row 16 starts at entry 20. The band borrows these blocks, so the whole tensor
        // must outlive its use.
        t->storage = whole.storage + std::size_t{first_row / 8} * (P[2] / 8) * (P[3] / 32);
        return t;
    }
};

// The antialiased half of the operator row (1x160x160x32 to 80x80, half-pixel), in bands of 8 output rows.
struct AaBands : SliceParts {
    using T = ConcreteTensor<Tdefs::QUint8Crouton_TCM>;
    static constexpr const char *kType = "QUint8Crouton_TCM";
    AaBands() {
        const unsigned id[4] = {1, kAaIn, kAaIn, kAaD}, od[4] = {1, kAaOut, kAaOut, kAaD};
        in = tensor<T>(kType, id);
        out = tensor<T>(kType, od);
        fill(*in, 5);
        const std::int64_t step = std::int64_t{2} << 32, start = 0x80000000;
        // One width descriptor and one width table serve all bands, since each band spans the full
        // width.
        wd = words(fx::resize::descriptor_words(kAaOut, step, start, kAaIn));
        wt = words(fx::resize::pack_bytes(fx::resize::aa_bytes(2, (kAaOut + 7) / 8 * 8)));
        for (unsigned r = 0; r < kAaOut; r += 8) {
            Band b;
            b.out = band(kType, *out, r, 8);
            // A band counts its rows from 0, so its start carries the offset: the band from row 8
            // begins at 0.5 + 8 * 2 = 16.5. The weights cover just the band's 8 rows, with the
            // ratio of 2 unchanged.
            b.hd = words(fx::resize::descriptor_words(8, step, start + std::int64_t{r} * step, kAaIn));
            b.ht = words(fx::resize::pack_bytes(fx::resize::aa_bytes(2, 8)));
            bands.push_back(std::move(b));
        }
    }
    int run(unsigned k) {
        return kxn::resize_bilinear::aa_special(*bands[k].out, *in, *bands[k].hd, *wd, *bands[k].ht, *wt);
    }
    struct Band {
        std::unique_ptr<T> out;
        std::unique_ptr<Words> hd, ht;
    };
    std::unique_ptr<T> in, out;
    std::unique_ptr<Words> wd, wt;
    std::vector<Band> bands;
};
void BM_aa_half_shares(benchmark::State &state) {
    AaBands c;
    for (unsigned k = 0; k < c.bands.size(); ++k)
        if (c.run(k) != 0) return state.SkipWithError("a band did not run");
    time_on_shares(state, c.bands.size(), [&c](unsigned k) { c.run(k); });
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kAaOut * kAaOut * kAaD);
}

// The 8-bit fused upscale by 4 and arg-max over the whole 256 x 256 map of the slice row's scores: its 256
// slices of 8 x 32 in turn on this thread, or dealt over the shares of a split.
struct ArgmaxMap : SliceParts {
    using T = ConcreteTensor<Tdefs::QUint8Crouton_TCM>;
    ArgmaxMap() {
        const unsigned sd[4] = {1, kArgIn, kArgIn, kArgD}, ld[4] = {1, kArgIn, kArgIn, 32}, xd[4] = {1, 8, 32, 1};
        scores = tensor<T>("QUint8Crouton_TCM", sd);
        labels = tensor<T>("QUint8Crouton_TCM", ld);
        fill(*scores, 10);
        fill(*labels, 0, 255);
        for (unsigned r = 0; r < kArgOut; r += 8)
            for (unsigned c = 0; c < kArgOut; c += 32) {
                Slice s;
                // Each slice has an index tensor of its own and is no view of a common output, so
                // slices on different threads write separate tensors.
                s.indices = tensor<Words>("Int32_TCM", xd);
                // Outputs r and c map to r / 4 and c / 4 with no half-pixel shift: the slice from
                // row 8 and column 32 starts at input row 2 and column 8. The loops give 32 * 8
                // slices.
                s.hd = words(fx::resize::descriptor_words(8, kQuarterStep, std::int64_t{r} * kQuarterStep, kArgIn));
                s.wd = words(fx::resize::descriptor_words(32, kQuarterStep, std::int64_t{c} * kQuarterStep, kArgIn));
                slices.push_back(std::move(s));
            }
    }
    int run(unsigned k) {
        return kxn::resize_bilinear::argmax_resize_slice(*slices[k].indices, *scores, *labels, *slices[k].hd,
                                                         *slices[k].wd);
    }
    struct Slice {
        std::unique_ptr<Words> indices, hd, wd;
    };
    std::unique_ptr<T> scores, labels;
    std::vector<Slice> slices;
};
void BM_u8_argmax_map(benchmark::State &state, bool shares) {
    ArgmaxMap c;
    for (unsigned k = 0; k < c.slices.size(); ++k)
        if (c.run(k) != 0) return state.SkipWithError("a slice did not run");
    if (shares) {
        time_on_shares(state, c.slices.size(), [&c](unsigned k) { c.run(k); });
    } else {
        for (auto _ : state) {
            for (unsigned k = 0; k < c.slices.size(); ++k)
                benchmark::DoNotOptimize(c.run(k));
            benchmark::ClobberMemory();
        }
    }
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kArgOut * kArgOut);
}

// The cubic x2 half-pixel of the operator row through its kernel in bands of 8 output rows: a band from
// output row R has its first input row at R / 2.
struct CubicBands : SliceParts {
    using T = ConcreteTensor<Tdefs::QUint16Crouton_TCM>;
    CubicBands() {
        const unsigned id[4] = {1, kCubicIn, kCubicIn, kCubicD}, od[4] = {1, kCubicOut, kCubicOut, kCubicD};
        in = tensor<T>("QUint16Crouton_TCM", id);
        out = tensor<T>("QUint16Crouton_TCM", od);
        fill(*in, 3);
        v = kxn::ops::crouton_slice_views<2>(*out, *in, kCubicOut, kCubicOut);
    }
    unsigned bands() const { return (kCubicOut + 7) / 8; }
    void run(unsigned k) {
        kxn::crouton_desc o = v.out;
        o.blocktab += std::size_t{k} * o.row_blocks;
        o.height = std::min(8u, kCubicOut - 8 * k);
        // The first input row of band k is 4 * k, without the - 1 that the fp16 kernel's start
        // has, so the two formulas cannot be exchanged. The equal offsets of 32000 repeat the
        // operator row's; the kernel gets just the views and these parameters, so the tensors' own
        // scale 0.25 and offset 9 play no part.
        const kxn::resize_cubic_params p =
            kxn::resize_cubic::params(-0.75f, 1.0f, 32000, 32000, static_cast<std::int32_t>(4 * k));
        resizecubic_h_x2_hpc(&o, &v.in, &p);
    }
    std::unique_ptr<T> in, out;
    kxn::ops::CroutonSliceViews v{};
};
void BM_cubic_shares(benchmark::State &state) {
    CubicBands c;
    time_on_shares(state, c.bands(), [&c](unsigned k) { c.run(k); });
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCubicOut * kCubicOut * kCubicD);
}

[[maybe_unused]] const bool share_rows_registered = [] {
    benchmark::RegisterBenchmark("BM_resize_fixed/cubic_hpc_x2_1x40x40x64/kernel_shares", BM_cubic_shares)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/aa_half_1x160x160x32/operator_shares", BM_aa_half_shares)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_argmax_x4_1x64x64x21_map/operator", BM_u8_argmax_map, false)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/u8_argmax_x4_1x64x64x21_map/operator_shares", BM_u8_argmax_map, true)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/table_1x48x48x32_to_80x80/kernel_shares", BM_table_shares)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/table_1x48x48x32_to_80x80/memcpy_bound_workers", BM_copy_workers,
                                 Shape{"", kTable.in_hw, kTable.out_hw, kTable.d, true}, 1u)
        ->UseRealTime();
    // Two flags follow the shape in the fp16 rows: general, then row_bands. Both false times the
    // column bands, and kernel_shares_row_bands sets the second.
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_hpc_x2_1x40x40x128/kernel_shares", BM_fp16_shares, kF16X2, false,
                                 false)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_hpc_x2_1x40x40x128/kernel_shares_row_bands", BM_fp16_shares,
                                 kF16X2, false, true)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_hpc_x2_1x40x40x128/memcpy_bound_workers", BM_copy_workers,
                                 Shape{"", kF16X2.in_hw, kF16X2.out_hw, kF16X2.d, true}, 2u)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_general_1x48x48x64_to_80x80/kernel_shares", BM_fp16_shares,
                                 kF16General, true, false)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_general_1x48x48x64_to_80x80/memcpy_bound_workers",
                                 BM_copy_workers, Shape{"", kF16General.in_hw, kF16General.out_hw, kF16General.d, true},
                                 2u)
        ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
    benchmark::RegisterBenchmark("BM_resize_fixed/table_1x48x48x32_to_80x80/xnnpack_shares", BM_xnnpack_u8,
                                 Shape{"", kTable.in_hw, kTable.out_hw, kTable.d, true}, 0u, XnnThreads::shares)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_hpc_x2_1x40x40x128/xnnpack_f16_shares", BM_xnnpack_f16, kF16X2,
                                 true)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_resize_fixed/fp16_general_1x48x48x64_to_80x80/xnnpack_f16_shares", BM_xnnpack_f16,
                                 kF16General, true)
        ->UseRealTime();
#endif
    return true;
}();

// --- the kernels of the three lists, on blocks in cache ---

// One batch of 1x16x32x64 input blocks (8-bit: 2 x 4 x 2, 16-bit: 2 x 8 x 2 blocks) and room for the
// largest output (32 rows x 64 columns: up to 4 x 16 x 2 blocks).
struct KernelBuffers {
    std::vector<std::uint8_t> in, out;
    // Block tables over the two vectors, 2048 bytes an entry. They hold raw addresses, so in and
    // out must not be resized, nor the struct copied, after construction.
    std::vector<void *> in8, out8;
    std::vector<std::uint8_t> weights = std::vector<std::uint8_t>(16 * 128, 16);
    std::vector<std::uint8_t> flat_in, flat_out;
    std::vector<std::uint16_t> table = std::vector<std::uint16_t>(512, 0);
    KernelBuffers() : in(64 * 2048), out(128 * 2048), flat_in(16 * 32 * 64), flat_out(64 * 128 * 64) {
        std::mt19937 rng(5);
        // Each byte is at most 0x3F, so a pair read as fp16 is at most 0x3F3F, about 1.81: one
        // fill serves the 8-bit, 16-bit and fp16 kernels without an infinity or NaN.
        for (auto &x : in)
            x = static_cast<std::uint8_t>(rng() & 0x3F);
        for (auto &x : flat_in)
            x = static_cast<std::uint8_t>(rng());
        for (std::size_t k = 0; k < 64; ++k)
            in8.push_back(in.data() + 2048 * k);
        for (std::size_t k = 0; k < 128; ++k)
            out8.push_back(out.data() + 2048 * k);
        // Rises by 1 every 3 entries, from 0 to 85 at entry 255; the rest of the 512 stays 0.
        // BM_kernel passes this one table for all four table arguments of the flat kernel.
        for (unsigned j = 0; j < 256; ++j)
            table[j] = static_cast<std::uint16_t>(j / 3);
    }
    // 8-bit views: output rows x columns, the input 16 x 32 (1 x 4 x 2 blocks per block row), 64 channels.
    kxn::crouton_desc view_out(unsigned bytes, unsigned h, unsigned w) const {
        const unsigned bw = bytes == 1 ? 8 : 4;
        // The fields are table, depth blocks, blocks per block row, width, height and depth. The
        // row length is fixed for 64 columns, 16 entries at 8 bits and 32 at 16 bits, so a
        // narrower view such as the 8 x 16 one for downscales keeps that stride.
        return {out8.data(), 2, (64 * 2 / bw / 2) * 2, w, h, 64};
    }
    kxn::crouton_desc view_in(unsigned bytes) const {
        const unsigned bw = bytes == 1 ? 8 : 4;
        return {in8.data(), 2, (32 / bw) * 2, 32, 16, 64};
    }
};

// The parameter list of F selects its call at compile time, and Out, the kernel's output type,
// sets the block width of the views. The first branch whose arguments F accepts is taken, so a new
// branch must be placed with the earlier ones in mind.
template <auto F, typename Out> void BM_kernel(benchmark::State &state) {
    auto b = std::make_unique<KernelBuffers>();
    // The address escapes here; with ClobberMemory in the loop the compiler must then take the
    // output as read and keep the stores of an inlined reference.
    benchmark::DoNotOptimize(b.get());
    using Fn = decltype(F);
    using C = const kxn::crouton_desc *;
    constexpr bool two_bytes = std::is_same_v<Out, std::uint16_t>;
    const unsigned bytes = two_bytes ? 2 : 1;
    // up is twice the input's 16 x 32 and down is half of it. Both lie on the same output blocks,
    // which works because a kernel gets one of the two.
    const kxn::crouton_desc in = b->view_in(bytes), up = b->view_out(bytes, 32, 64), down = b->view_out(bytes, 8, 16);
    const kxn::resize_cubic_params cubic = kxn::resize_cubic::params(-0.75f, 1.0f, 32, 32, 0);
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
        std::memcpy(b->out.data(), b->in.data(), 16 * 2048);
        benchmark::ClobberMemory();
    }
}

[[maybe_unused]] const bool kernels_registered = [] {
    const auto plain = [](benchmark::internal::Benchmark *) {};
// Each list line expands to two registrations: the global entry point on each dispatch target, and
// the reference once. KXN_KERNEL_OUT takes the parenthesised types as its argument list, which is
// why no parentheses follow it here. A kernel added to a list is benchmarked with no further edit
// if its parameters fit a branch of BM_kernel.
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
