// Bilinear resize through the quantized slice operators: the half-pixel resize of a 1x48x48x64 crouton
// tensor to 1x80x80x64 as the preparation splits it (slices of 8 output rows by 32 columns, each reading the
// whole input and writing its block-aligned part of one output), in 8-bit codes single thread and with the
// slices spread over the environment's vector workers, and in 16-bit codes; beside the slice body's scalar
// reference, the memory-bandwidth bound (a memcpy of the bytes read and written, on as many threads) and,
// where installed, XNNPACK's resize_bilinear2d_nhwc_u8 (half-pixel centres, its default) on the same shape
// and thread counts. Rates are output elements per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_targets.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/resize/resize_bilinear_general.h"
#include "ops/resize/resize_tiles.h"
#include "resize/resize.h"
#include "support/resize_slices.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

using U8 = ConcreteTensor<Tdefs::QUint8Crouton>;
using U16 = ConcreteTensor<Tdefs::QUint16Crouton>;
using Words = ConcreteTensor<Tdefs::Int32>;
// Both axes go from 48 to 80, an input step of 48 / 80 = 0.6 per output, so one axis map serves
// height and width. The depth of 64 is two channel blocks of 32, the factor kD / 32 in the table
// offsets.
constexpr unsigned kIn = 48, kOut = 80, kD = 64;

// Owns the graph, the whole tensors and the slices that run_slice works on. Destruction runs
// against the declaration order, so the slices go first, while the block table they point into,
// the allocator and the graph still exist; keep g first and slices last.
template <typename T> struct ResizeCase {
    static constexpr bool is8 = std::is_same_v<T, U8>;
    // Columns per 2048-byte block: 8 rows x 8 columns x 32 channels x 1 byte, or 8 x 4 x 32 x 2
    // bytes.
    static constexpr unsigned BW = is8 ? 8 : 4;
    const char *name = is8 ? "QUint8Crouton" : "QUint16Crouton";

    // Output quantization: the input's (the slices skip the requantize pass, as XNNPACK's resize has none),
    // or another one that the slices requantize to.
    explicit ResizeCase(bool requant = false) : alloc(g, 0x5A) {
        const float out_scale = requant ? 0.12f : 0.1f;
        const std::int32_t out_offset = requant ? 14 : 10;
        const unsigned idims[4] = {1, kIn, kIn, kD}, odims[4] = {1, kOut, kOut, kD};
        in.reset(static_cast<T *>(bench_tensor(g, name, idims, 0.1f, 10, &alloc).release()));
        out.reset(static_cast<T *>(bench_tensor(g, name, odims, out_scale, out_offset, &alloc).release()));
        std::mt19937 rng(7);
        for (unsigned k = 0; k < in->blocktab_len(); ++k) {
            auto *b = static_cast<std::uint8_t *>(in->storage[k]);
            for (unsigned j = 0; j < 2048; ++j)
                b[j] = static_cast<std::uint8_t>(rng());
        }
        const fx::resize::AxisMap m = fx::resize::axis_map(kIn, kOut, false, true);
        const unsigned out_row = (out->shape_ptr->padded_dims[2] / BW) * (kD / 32);
        for (const fx::resize::Slice &s : fx::resize::split(m, m, 8, 32, is8 ? 128 : 96, true)) {
            Slice sl;
            sl.h = descriptor(s.h.words());
            sl.w = descriptor(s.w.words());
            const unsigned sd[4] = {1, s.h.count, s.w.count, kD};
            // The slice tensor supplies only a shape and a quantization: it gets no allocator,
            // because its storage is pointed at the whole output's block table next.
            sl.out.reset(static_cast<T *>(bench_tensor(g, name, sd, out_scale, out_offset).release()));
            // Entries run by depth, then column, then block row, with 20 to a block row for 8-bit
            // codes and 40 for 16-bit ones. A slice is one block row high, so its entries form one
            // contiguous run: from row 16 and column 32 an 8-bit slice starts at 2 * 20 + 4 * 2 =
            // 48. The divisions are exact only if slices start on block edges.
            sl.out->storage = out->storage + (s.h.first / 8) * out_row + (s.w.first / BW) * (kD / 32);
            slices.push_back(std::move(sl));
        }
    }
    std::unique_ptr<Words> descriptor(const std::vector<std::int32_t> &w) {
        const unsigned d[4] = {1, 1, 1, static_cast<unsigned>(w.size())};
        std::unique_ptr<Words> t(static_cast<Words *>(bench_tensor(g, "Int32", d, 1.0f, 0, &alloc).release()));
        std::memcpy(t->raw_data(), w.data(), 4 * w.size());
        return t;
    }
    // Slices differ in the output blocks they write and share the input they read, so workers may
    // run different k at the same time. The returned status is the operator's own.
    int run_slice(unsigned k) {
        Slice &s = slices[k];
        if constexpr (is8)
            return kxn::resize_bilinear::slice_qu8(*s.out, *in, *s.h, *s.w);
        else
            return kxn::resize_bilinear::slice_qu16(*s.out, *in, *s.h, *s.w);
    }

    struct Slice {
        std::unique_ptr<Words> h, w;
        std::unique_ptr<T> out;
    };
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<T> in, out;
    std::vector<Slice> slices;
};

void finish(benchmark::State &state, bool dispatched) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    // The cast comes first so that the product is 64-bit. One iteration counts 80 * 80 * 64 =
    // 409600 elements whatever the code width, so 8-bit and 16-bit rates compare directly.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kOut * kOut * kD);
}

template <typename T> void BM_op(benchmark::State &state) {
    ResizeCase<T> c(state.range(0) != 0);
    time_slices(state, c);
    finish(state, true);
}

template <typename T> void BM_op_workers(benchmark::State &state) {
    ResizeCase<T> c;
    time_slices_on_workers(state, c);
    finish(state, true);
}

// The body's scalar reference on the same slices (tiles through the same tensors).
template <typename T> void BM_body_ref(benchmark::State &state) {
    ResizeCase<T> c;
    const fx::resize::AxisMap m = fx::resize::axis_map(kIn, kOut, false, true);
    // Must repeat the arguments of the split in the ResizeCase constructor: cut[k] is paired with
    // c.slices[k] by index, and a different cut would give a tile view the extents of another
    // slice.
    const std::vector<fx::resize::Slice> cut = fx::resize::split(m, m, 8, 32, ResizeCase<T>::is8 ? 128 : 96, true);
    // args keeps raw pointers to these objects; holding each through a unique_ptr keeps its
    // address fixed while the vector grows.
    std::vector<std::unique_ptr<kxn::ops::TensorResizeTiles>> io;
    std::vector<kxn::ResizeSliceArgs> args;
    for (std::size_t k = 0; k < cut.size(); ++k) {
        io.push_back(std::make_unique<kxn::ops::TensorResizeTiles>(*c.in, *c.slices[k].out));
        kxn::ResizeSliceArgs a;
        a.in = a.out = io.back().get();
        a.batches = 1;
        a.in_h = a.in_w = kIn;
        a.depth = kD;
        a.out_h = cut[k].h.count;
        a.out_w = cut[k].w.count;
        a.h_start = cut[k].h.start;
        a.h_step = cut[k].h.step;
        a.w_start = cut[k].w.start;
        a.w_step = cut[k].w.step;
        a.in_cols = unsigned(kxn::resize_columns_needed(a.w_start, a.w_step, a.out_w, kIn));
        a.requantize = true;
        a.scale_word = 0x4AAB;
        // Two offsets share the word, 14 in the high half and 10 in the low half (0x000E000A): the
        // requantized output offset and the input offset of ResizeCase.
        a.offset_word = 14u << 16 | 10u;
        args.push_back(a);
    }
    for (auto _ : state) {
        for (const kxn::ResizeSliceArgs &a : args) {
            if constexpr (ResizeCase<T>::is8)
                kxn::ref::resize_bilinear_slice_u8(&a);
            else
                kxn::ref::resize_bilinear_slice_u16(&a);
        }
        benchmark::ClobberMemory();
    }
    finish(state, false);
}

// The bandwidth bound: a copy of the input's and output's bytes (each read or written once), on one thread or
// in 64 pieces over the vector workers.
template <typename T> void BM_memcpy(benchmark::State &state) {
    const unsigned es = ResizeCase<T>::is8 ? 1 : 2;
    // The copy is (48 * 48 + 80 * 80) * 64 = 557056 bytes for 8-bit codes and twice that for
    // 16-bit ones, while finish still counts output elements, so the rate stands directly beside
    // the operator's.
    bench_memcpy_bound(state, (std::size_t(kIn) * kIn + std::size_t(kOut) * kOut) * kD * es, state.range(0) != 0);
    finish(state, false);
}

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack(benchmark::State &state) {
    const auto threads = static_cast<std::size_t>(state.range(0) == 0 ? bench_workers() : state.range(0));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint8_t> in(std::size_t(kIn) * kIn * kD), out(std::size_t(kOut) * kOut * kD);
    std::mt19937 rng(7);
    for (auto &x : in)
        x = static_cast<std::uint8_t>(rng());
    xnn_operator_t op = nullptr;
    if (xnn_create_resize_bilinear2d_nhwc_u8(kD, kD, kD, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_resize_bilinear2d_nhwc_u8 failed");
    // A null pool makes XNNPACK run on the calling thread, which happens for one thread or when
    // pthreadpool is not built in; the counter at the end then reports 1 rather than the count
    // asked for.
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (xnn_setup_resize_bilinear2d_nhwc_u8(op, 1, kIn, kIn, kOut, kOut, in.data(), out.data(), pool) !=
        xnn_status_success)
        return state.SkipWithError("xnn_setup_resize_bilinear2d_nhwc_u8 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    finish(state, false);
}
// Wall time is needed for the threaded rows: the CPU time of the main thread would leave out the
// work done by the others.
BENCHMARK(BM_xnnpack)->Name("BM_resize_u8/xnnpack")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack)->Name("BM_resize_u8/xnnpack_workers")->Arg(0)->UseRealTime();
#endif

BENCHMARK(BM_op<U8>)->Name("BM_resize_u8/operator")->Arg(0)->UseRealTime();
BENCHMARK(BM_op<U8>)->Name("BM_resize_u8/operator_requantized")->Arg(1)->UseRealTime();
BENCHMARK(BM_op_workers<U8>)->Name("BM_resize_u8/operator_workers")->UseRealTime();
BENCHMARK(BM_body_ref<U8>)->Name("BM_resize_u8/body_ref")->UseRealTime();
// Here argument 1 means a copy on the workers, unlike BM_op, where it means requantize.
BENCHMARK(BM_memcpy<U8>)->Name("BM_resize_u8/memcpy_bound")->Arg(0)->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_resize_u8/memcpy_bound_workers")->Arg(1)->UseRealTime();
BENCHMARK(BM_op<U16>)->Name("BM_resize_u16/operator")->Arg(0)->UseRealTime();
BENCHMARK(BM_op_workers<U16>)->Name("BM_resize_u16/operator_workers")->UseRealTime();
BENCHMARK(BM_body_ref<U16>)->Name("BM_resize_u16/body_ref")->UseRealTime();
BENCHMARK(BM_memcpy<U16>)->Name("BM_resize_u16/memcpy_bound")->Arg(0)->UseRealTime();

// The steps of the family's list (resize_kernels.inc) alone, on buffers in cache, on each dispatch target
// beside their references, and a memcpy of one step's largest output (four 2048-byte blocks). The slice
// bodies of the list take a tiled tensor and are timed above ("operator", "body_ref").
struct StepBuffers {
    alignas(64) std::uint8_t rows[512];
    alignas(64) std::uint16_t v16[128 * 64];
    alignas(64) std::uint32_t v32[96 * 32];
    alignas(64) std::uint8_t tiles[16 * 2048];
    alignas(64) std::uint8_t out[8 * 2048];
    std::uint32_t rofs[8], cols[32];
    StepBuffers() {
        std::mt19937 rng(5);
        for (auto &x : rows)
            x = static_cast<std::uint8_t>(rng());
        // The remainders bound the random values: v16 stays within 0..61200, and v32 below 65535 *
        // 32768 = 2147450880, a product that still fits unsigned 32 bits and keeps the top bit
        // clear.
        for (auto &x : v16)
            x = static_cast<std::uint16_t>(rng() % 61201);
        for (auto &x : v32)
            x = static_cast<std::uint32_t>(rng() % (65535u * 32768u));
        for (auto &x : tiles)
            x = static_cast<std::uint8_t>(rng());
        // Byte offsets of input rows inside a block, at 256 bytes a row: 0, 0, 256, 256, 512, 768,
        // 768, 1024, a step of 5 / 8 input row per output row.
        for (unsigned t = 0; t < 8; ++t)
            rofs[t] = 256 * (t * 5 / 8);
        for (unsigned j = 0; j < 32; ++j)
            cols[j] = j * 3 / 2;
    }
};
// The signature of F picks its arguments at compile time. A kernel that fits none of the tested
// signatures falls through to the last branch and fails to compile there unless it takes those
// arguments, which is the sign to add a branch.
template <auto F> void BM_listed_step(benchmark::State &state) {
    auto b = std::make_unique<StepBuffers>();
    benchmark::DoNotOptimize(b.get()); // the buffers escape, so the stores of an inlined kernel stay
    using Fn = decltype(F);
    // In 32.32 fixed point x0 is 0.5, so the last of the 32 columns lies at 0.5 + 31 * 1.5 = 47.
    constexpr std::int64_t x0 = std::int64_t{1} << 31, step = std::int64_t{3} << 31; // 1.5 input columns a step
    std::uint8_t *blocks8[8];
    std::uint16_t *blocks16[8];
    const std::uint8_t *tiles[16];
    for (unsigned i = 0; i < 8; ++i) {
        blocks8[i] = b->out + 2048 * i;
        blocks16[i] = reinterpret_cast<std::uint16_t *>(b->out + 2048 * i);
    }
    for (unsigned i = 0; i < 16; ++i)
        tiles[i] = b->tiles + 2048 * i;
    const auto *q = reinterpret_cast<const std::uint16_t *>(b->rows);
    kxn::ResizeColumnU8 columns[32];
    for (std::uint32_t j = 0; j < 32; ++j)
        columns[j] = kxn::resize_column_u8(kxn::resize_coord_at(x0, j, step), 128);
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<Fn, std::uint16_t *, const std::uint8_t *const *, std::uint32_t,
                                          std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>)
            F(reinterpret_cast<std::uint16_t *>(b->out), tiles, 0u, 256u, 90u, 150u, 8u);
        else if constexpr (std::is_invocable_v<Fn, std::uint8_t *const *, std::uint32_t, const std::uint16_t *,
                                               std::uint32_t, const kxn::ResizeColumnU8 *, std::uint32_t>)
            F(blocks8, 3u, b->v16, 0u, columns, 32u);
        else if constexpr (std::is_invocable_v<Fn, std::uint32_t *, const std::uint16_t *, const std::uint16_t *,
                                               std::uint32_t, std::uint32_t>)
            F(reinterpret_cast<std::uint32_t *>(b->out), q, q + 128, 12345u, 4u);
        else if constexpr (std::is_invocable_v<Fn, std::uint16_t *, const std::uint32_t *, std::uint32_t, std::int64_t,
                                               std::int64_t, std::uint32_t>)
            F(reinterpret_cast<std::uint16_t *>(b->out), b->v32, 32u, x0, step, 96u);
        else if constexpr (std::is_invocable_v<Fn, std::uint8_t *const *, std::uint32_t, std::uint32_t,
                                               const std::uint8_t *const *, const std::uint32_t *,
                                               const std::uint32_t *, std::uint32_t>)
            F(blocks8, 0u, 8u, tiles, b->rofs, b->cols, 32u);
        else
            F(blocks16, 0u, 8u, tiles, b->rofs, b->cols, 32u);
        benchmark::ClobberMemory();
    }
}
void BM_step_memcpy(benchmark::State &state) {
    auto b = std::make_unique<StepBuffers>();
    benchmark::DoNotOptimize(b.get());
    for (auto _ : state) {
        std::memcpy(b->out, b->tiles, 4 * 2048);
        benchmark::ClobberMemory();
    }
}
// Bodies that take whole slice arguments are left out, and the test has to be if constexpr:
// BM_listed_step has no branch for them, so its instantiation would not compile. The reference is
// registered once, as it does not change with the dispatch target.
template <auto F, auto R> void register_listed_step(const std::string &name) {
    constexpr bool body = std::is_invocable_v<decltype(F), const kxn::ResizeSliceArgs *> ||
                          std::is_invocable_v<decltype(F), const kxn::ResizeNearArgs *>;
    if constexpr (!body) {
        const auto plain = [](benchmark::internal::Benchmark *) {};
        register_on_each_target(name, BM_listed_step<F>, plain);
        benchmark::RegisterBenchmark((name + "_ref").c_str(), BM_listed_step<R>);
    }
}
// The initializer runs before main, so the rows exist when the benchmark library starts. The
// included list expands one KXN_KERNEL line per kernel, so a kernel added to the list gets its
// rows with no edit here.
[[maybe_unused]] const bool listed_registered = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_listed_step<&kxn::name, &kxn::ref::name>("BM_" #name);
#include "resize/resize_kernels.inc"
#undef KXN_KERNEL
    benchmark::RegisterBenchmark("BM_resize_step_memcpy", BM_step_memcpy);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
