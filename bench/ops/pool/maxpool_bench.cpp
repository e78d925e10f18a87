// Max pooling through the operator's implementation: 3 x 3 stride 2 over 1x113x113x64 and 2 x 2 stride 2
// over 1x112x112x64, in 8-bit crouton codes (requantized to another zero point) and in fp16, single thread
// and split over the environment's vector workers (8-bit: bands of 8 output rows, whole block rows; fp16: one
// part per worker in whole output blocks as the operator's rule cuts them, and for comparison even bands of
// rows and bands of 8 rows); beside the kernel's scalar reference, the memory-bandwidth bound (a memcpy of the bytes
// read and written, on as many threads) and, where installed, XNNPACK's max_pooling2d_nhwc_u8 and _f16 on the same
// shapes and thread counts. The same shapes in flat float32 through the reference pool (whole, and in bands of
// output rows over the workers) stand beside XNNPACK's max_pooling2d_nhwc_f32. Rates are output elements per
// second.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "bench_xnn.h"
#include "common/requant.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "ops/pool/fp16_maxpool.h"
#include "ops/pool/maxpool.h"
#include "pool/pool.h"
#include "support/pool_slices.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

using U8 = ConcreteTensor<Tdefs::QUint8Crouton>;
using F16 = ConcreteTensor<Tdefs::F16Crouton>;
constexpr unsigned kD = 64;

struct PoolShape {
    unsigned in, win; // square input side and window; stride 2
    unsigned out() const { return (in - win) / 2 + 1; }
};
constexpr PoolShape kShapes[] = {{113, 3}, {112, 2}};

// Input and output of one shape, and the same pool cut into parts for the workers, each part a list of
// rectangles whose tensors have their own shapes and block tables over the whole tensors' blocks, as a
// prepared graph's slices do: bands of 8 rows (whole block rows); for fp16 also the operator's two rules,
// one part per worker: even bands of rows (cut inside block rows) and whole output blocks.
enum class Split { block_rows, rows, blocks };
template <typename T> struct PoolCase {
    static constexpr bool is8 = std::is_same_v<T, U8>;
    static constexpr unsigned BW = is8 ? 8 : 4;
    using Tile = fx::Tile;
    explicit PoolCase(const PoolShape &s)
        : shape(s), alloc(g, 0x5A), window(nullptr, shape_def(s.win), g), stride(nullptr, shape_def(2), g) {
        const unsigned idims[4] = {1, s.in, s.in, kD}, odims[4] = {1, s.out(), s.out(), kD};
        in.reset(static_cast<T *>(bench_tensor(g, kName, idims, 0.1f, 10, &alloc).release()));
        out.reset(static_cast<T *>(bench_tensor(g, kName, odims, 0.1f, 14, &alloc).release()));
        std::mt19937 rng(7);
        for (unsigned k = 0; k < in->blocktab_len(); ++k)
            for (unsigned j = 0; j < 2048; j += 2) {
                auto *b = static_cast<std::uint8_t *>(in->storage[k]);
                b[j] = static_cast<std::uint8_t>(rng());
                b[j + 1] = static_cast<std::uint8_t>(is8 ? rng() : 0x30 + rng() % 16);
            }
        for (unsigned r = 0; r * 8 < s.out(); ++r) {
            const unsigned rows = std::min(8u, s.out() - 8 * r);
            add(Split::block_rows, {Tile{8 * r, rows, 0, s.out(), 16 * r, 2 * (rows - 1) + s.win, 0, s.in}});
        }
        if constexpr (!is8)
            for (unsigned k = 0; k < bench_workers(); ++k) {
                const fx::Band b = fx::band(s.out(), s.in, s.win, 2, bench_workers(), k);
                if (b.out_rows != 0)
                    add(Split::rows, {Tile{b.out_first, b.out_rows, 0, s.out(), b.in_first, b.in_rows, 0, s.in}});
                Tile t[3];
                const unsigned m = fx::tiles(s.out(), s.out(), s.in, s.in, s.win, s.win, 2, 2, bench_workers(), k, t);
                add(Split::blocks, std::vector<Tile>(t, t + m));
            }
    }
    static constexpr const char *kName = is8 ? "QUint8Crouton" : "F16Crouton";
    struct Rect {
        std::unique_ptr<T> in, out;
        std::unique_ptr<Shape<4>> in_shape, out_shape;
        std::vector<void *> in_table, out_table;
    };
    using Part = std::vector<Rect>;
    // Rows [r0, r0 + rows) and columns [c0, c0 + cols) of whole as a tensor of its own shape and block table.
    std::unique_ptr<T> region(const T &whole, unsigned r0, unsigned rows, unsigned c0, unsigned cols,
                              std::unique_ptr<Shape<4>> &shape, std::vector<void *> &table, float scale, int offset) {
        const unsigned d[4] = {1, rows, cols, kD};
        std::unique_ptr<T> t(static_cast<T *>(bench_tensor(g, kName, d, scale, offset).release()));
        shape = std::make_unique<Shape<4>>(*whole.shape_ptr);
        shape->dims[1] = rows;
        shape->dims[2] = cols;
        shape->pad_offsets[1] = static_cast<std::uint8_t>(r0 % 8);
        shape->pad_offsets[2] = static_cast<std::uint8_t>(c0 % BW);
        shape->padded_dims[1] = (r0 % 8 + rows + 7) / 8 * 8;
        shape->padded_dims[2] = (c0 % BW + cols + BW - 1) / BW * BW;
        const unsigned *P = whole.shape_ptr->padded_dims;
        const unsigned wbc = P[2] / BW, db = P[3] / 32;
        for (unsigned br = 0; br < shape->padded_dims[1] / 8; ++br)
            for (unsigned bc = 0; bc < shape->padded_dims[2] / BW; ++bc)
                for (unsigned k = 0; k < db; ++k)
                    table.push_back(whole.storage[((r0 / 8 + br) * wbc + c0 / BW + bc) * db + k]);
        t->shape_ptr = shape.get();
        t->storage = table.data();
        return t;
    }
    void add(Split split, const std::vector<Tile> &tiles) {
        Part part;
        for (const Tile &x : tiles) {
            Rect r;
            r.in = region(*in, x.in_row, x.in_rows, x.in_col, x.in_cols, r.in_shape, r.in_table, 0.1f, 10);
            r.out = region(*out, x.out_row, x.out_rows, x.out_col, x.out_cols, r.out_shape, r.out_table, 0.1f, 14);
            part.push_back(std::move(r));
        }
        parts[static_cast<int>(split)].push_back(std::move(part));
    }
    static OutputDef shape_def(unsigned v) {
        OutputDef d{};
        d.rank = 4;
        d.dims[0] = 1;
        d.dims[1] = v;
        d.dims[2] = v;
        d.dims[3] = 1;
        return d;
    }
    static int pool(T &o, const T &i, const TensorShape<4> &w, const TensorShape<4> &s) {
        if constexpr (is8)
            return kxn::maxpool::maxpool_opt(o, i, w, s);
        else
            return kxn::fp16_maxpool::fp16_maxpool_opt(o, i, w, s);
    }
    int run() { return pool(*out, *in, window, stride); }
    int run(const Part &p) {
        int r = 0;
        for (const Rect &x : p)
            r |= pool(*x.out, *x.in, window, stride);
        return r;
    }
    kxn::crouton_desc view(const T &t, unsigned w, unsigned h) const {
        const unsigned *P = t.shape_ptr->padded_dims;
        return {t.storage, P[3] / 32, (P[2] / BW) * (P[3] / 32), w, h, kD};
    }

    PoolShape shape;
    Graph g;
    BenchAllocator alloc;
    TensorShape<4> window, stride;
    std::unique_ptr<T> in, out;
    std::vector<Part> parts[3];
};

void finish(benchmark::State &state, const PoolShape &s, bool dispatched) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    const std::int64_t outs = std::int64_t(s.out()) * s.out() * kD;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * outs);
}

template <typename T> void BM_op(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    PoolCase<T> c(s);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.run());
        benchmark::ClobberMemory();
    }
    finish(state, s, true);
}

// The parts of a split over the workers, one part per item.
template <typename T, Split S> void BM_op_workers(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    PoolCase<T> c(s);
    const auto &parts = c.parts[static_cast<int>(S)];
    time_on_workers(state, parts.size(), [&c, &parts](unsigned k) { c.run(parts[k]); });
    state.counters["parts"] = static_cast<double>(parts.size());
    finish(state, s, true);
}
// Every part of a split in turn on this thread: the split's own cost beside the whole pool's.
template <typename T, Split S> void BM_op_parts_in_turn(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    PoolCase<T> c(s);
    for (auto _ : state) {
        for (const auto &p : c.parts[static_cast<int>(S)])
            benchmark::DoNotOptimize(c.run(p));
        benchmark::ClobberMemory();
    }
    finish(state, s, true);
}

// The kernel's scalar reference on the same views.
template <typename T> void BM_kernel_ref(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    PoolCase<T> c(s);
    const kxn::crouton_desc iv = c.view(*c.in, s.in, s.in), ov = c.view(*c.out, s.out(), s.out());
    const kxn::RequantWords w = kxn::make_requant_words(0.1f, 10, 10.0f, 14);
    for (auto _ : state) {
        if constexpr (PoolCase<T>::is8)
            kxn::ref::maxpool_b_general(&ov, &iv, 8, s.win, s.win, 2, 2, w.offset, w.scale, 0, nullptr);
        else
            kxn::ref::maxpool_fp16_general(&ov, &iv, 0, s.win, s.win, 2, 2);
        benchmark::ClobberMemory();
    }
    finish(state, s, false);
}

// The bandwidth bound: a copy of the input's and output's bytes (each read or written once), on one thread
// or in 64 pieces over the vector workers.
template <typename T> void BM_memcpy(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    const unsigned es = PoolCase<T>::is8 ? 1 : 2;
    bench_memcpy_bound(state, (std::size_t(s.in) * s.in + std::size_t(s.out()) * s.out()) * kD * es,
                       state.range(1) != 0);
    finish(state, s, false);
}

// ---- float32: the flat pool's row kernel through the operator, whole, in bands of output rows over the workers
// (each band's input rows a view of the whole input: flat rows are contiguous) and dealt by the operator itself
// over the environment's workers; beside the row kernel's scalar reference ----
using F32 = ConcreteTensor<Tdefs::PlainFloat>;
struct F32Case {
    explicit F32Case(const PoolShape &s)
        : shape(s), alloc(g, 0x5A), window(nullptr, PoolCase<U8>::shape_def(s.win), g),
          stride(nullptr, PoolCase<U8>::shape_def(2), g) {
        const unsigned idims[4] = {1, s.in, s.in, kD}, odims[4] = {1, s.out(), s.out(), kD};
        in.reset(static_cast<F32 *>(bench_tensor(g, "PlainFloat", idims, 1.0f, 0, &alloc).release()));
        out.reset(static_cast<F32 *>(bench_tensor(g, "PlainFloat", odims, 1.0f, 0, &alloc).release()));
        std::mt19937 rng(7);
        auto *x = static_cast<float *>(in->raw_data());
        for (std::size_t i = 0; i < std::size_t(s.in) * s.in * kD; ++i)
            x[i] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 64.0f;
        const unsigned parts_n = bench_workers(), rows = s.out();
        for (unsigned k = 0, r0 = 0; k < parts_n; ++k) {
            const unsigned r1 = rows * (k + 1) / parts_n;
            if (r1 == r0) continue;
            const unsigned bi[4] = {1, 2 * (r1 - 1) + s.win - 2 * r0, s.in, kD}, bo[4] = {1, r1 - r0, s.out(), kD};
            Band b{std::unique_ptr<F32>(static_cast<F32 *>(bench_tensor(g, "PlainFloat", bi, 1.0f, 0).release())),
                   std::unique_ptr<F32>(static_cast<F32 *>(bench_tensor(g, "PlainFloat", bo, 1.0f, 0).release()))};
            b.in->storage = static_cast<float *>(in->storage) + std::size_t(2 * r0) * s.in * kD;
            b.out->storage = static_cast<float *>(out->storage) + std::size_t(r0) * s.out() * kD;
            bands.push_back(std::move(b));
            r0 = r1;
        }
    }
    struct Band {
        std::unique_ptr<F32> in, out;
    };
    int run(F32 &o, const F32 &i) { return kxn::maxpool::maxpool_impl<false>(o, i, window, stride); }
    PoolShape shape;
    Graph g;
    BenchAllocator alloc;
    TensorShape<4> window, stride;
    std::unique_ptr<F32> in, out;
    std::vector<Band> bands;
};
// The reference pools log that they are the reference: quiet while they are timed.
struct QuietLog {
    QuietLog() : level(GetLogPriorityLevel()) { SetLogPriorityLevel(0); }
    ~QuietLog() { SetLogPriorityLevel(level); }
    int level;
};
void BM_op_f32(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    F32Case c(s);
    QuietLog quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.run(*c.out, *c.in));
        benchmark::ClobberMemory();
    }
    finish(state, s, false);
}
void BM_op_f32_workers(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    F32Case c(s);
    QuietLog quiet;
    time_on_workers(state, c.bands.size(), [&c](unsigned k) { c.run(*c.bands[k].out, *c.bands[k].in); });
    state.counters["parts"] = static_cast<double>(c.bands.size());
    finish(state, s, false);
}
// The scalar reference rows over the same output rows.
void BM_kernel_ref_f32(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    F32Case c(s);
    const auto *src = static_cast<const float *>(c.in->raw_data());
    auto *dst = static_cast<float *>(c.out->raw_data());
    const std::uint64_t in_row = std::uint64_t{s.in} * kD, out_row = std::uint64_t{s.out()} * kD;
    for (auto _ : state) {
        for (unsigned y = 0; y < s.out(); ++y)
            kxn::ref::maxpool_f32_row(dst + y * out_row, src + 2 * y * in_row, in_row, s.win, s.in, s.out(), s.win, 2,
                                      kD);
        benchmark::ClobberMemory();
    }
    finish(state, s, false);
}
// The registered operator in an environment with vector workers: its own deal of output rows.
void BM_op_f32_spread(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    std::vector<float> x(std::size_t(s.in) * s.in * kD);
    std::mt19937 rng(7);
    for (auto &v : x)
        v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 64.0f;
    fx::OpTester t("MaxPool_valid@ff*2.s4*2");
    t.param(fx::TensorArg("ff", {1, s.in, s.in, kD}).data(x))
        .param(fx::TensorArg("s4", {1, s.win, s.win, 1}))
        .param(fx::TensorArg("s4", {1, 2, 2, 1}))
        .output(fx::TensorArg("ff", {1, s.out(), s.out(), kD}));
    QuietLog quiet;
    if (time_operator(state, t, true)) finish(state, s, false);
}
void BM_memcpy_f32(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    bench_memcpy_bound(state, (std::size_t(s.in) * s.in + std::size_t(s.out()) * s.out()) * kD * 4,
                       state.range(1) != 0);
    finish(state, s, false);
}

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's float pool on the same shapes and thread counts.
void BM_xnnpack_f32(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    const auto threads = static_cast<std::size_t>(state.range(1) == 0 ? bench_workers() : state.range(1));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<float> in(std::size_t(s.in) * s.in * kD), out(std::size_t(s.out()) * s.out() * kD);
    std::mt19937 rng(7);
    for (auto &x : in)
        x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 64.0f;
    xnn_operator_t op = nullptr;
    if (xnn_create_max_pooling2d_nhwc_f32(0, 0, 0, 0, s.win, s.win, 2, 2, 1, 1, kD, kD, kD, -INFINITY, INFINITY, 0,
                                          &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_max_pooling2d_nhwc_f32 failed");
    XnnPool p(threads);
    xnn_time_operator(state, op, xnn_setup_max_pooling2d_nhwc_f32(op, 1, s.in, s.in, in.data(), out.data(), p.pool), p,
                      threads);
    finish(state, s, false);
}
BENCHMARK(BM_xnnpack_f32)->Name("BM_maxpool_f32/xnnpack")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack_f32)->Name("BM_maxpool_f32/xnnpack_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();

template <bool Half> void BM_xnnpack(benchmark::State &state) {
    const PoolShape &s = kShapes[state.range(0)];
    const auto threads = static_cast<std::size_t>(state.range(1) == 0 ? bench_workers() : state.range(1));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const unsigned es = Half ? 2 : 1;
    std::vector<std::uint8_t> in(std::size_t(s.in) * s.in * kD * es), out(std::size_t(s.out()) * s.out() * kD * es);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < in.size(); i += es) {
        in[i] = static_cast<std::uint8_t>(rng());
        if (Half) in[i + 1] = static_cast<std::uint8_t>(0x30 + rng() % 16);
    }
    xnn_operator_t op = nullptr;
    const xnn_status made =
        Half ? xnn_create_max_pooling2d_nhwc_f16(0, 0, 0, 0, s.win, s.win, 2, 2, 1, 1, kD, kD, kD, -INFINITY, INFINITY,
                                                 0, &op)
             : xnn_create_max_pooling2d_nhwc_u8(0, 0, 0, 0, s.win, s.win, 2, 2, 1, 1, kD, kD, kD, 0, 255, 0, &op);
    if (made != xnn_status_success) return state.SkipWithError("xnn_create_max_pooling2d failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    const xnn_status set = Half ? xnn_setup_max_pooling2d_nhwc_f16(op, 1, s.in, s.in, in.data(), out.data(), pool)
                                : xnn_setup_max_pooling2d_nhwc_u8(op, 1, s.in, s.in, in.data(), out.data(), pool);
    if (set != xnn_status_success) return state.SkipWithError("xnn_setup_max_pooling2d failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    finish(state, s, false);
}
BENCHMARK(BM_xnnpack<false>)->Name("BM_maxpool_u8/xnnpack")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack<false>)->Name("BM_maxpool_u8/xnnpack_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_xnnpack<true>)->Name("BM_maxpool_f16/xnnpack")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack<true>)->Name("BM_maxpool_f16/xnnpack_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
#endif

// Argument 0: shape 0 is 3 x 3 over 113 x 113, shape 1 is 2 x 2 over 112 x 112.
BENCHMARK(BM_op<U8>)->Name("BM_maxpool_u8/operator")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_op_workers<U8, Split::block_rows>)
    ->Name("BM_maxpool_u8/operator_workers")
    ->DenseRange(0, 1)
    ->UseRealTime();
BENCHMARK(BM_kernel_ref<U8>)->Name("BM_maxpool_u8/kernel_ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_maxpool_u8/memcpy_bound")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_maxpool_u8/memcpy_bound_workers")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_op<F16>)->Name("BM_maxpool_f16/operator")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_op_workers<F16, Split::blocks>)->Name("BM_maxpool_f16/operator_workers")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_op_workers<F16, Split::rows>)
    ->Name("BM_maxpool_f16/operator_workers_even_rows")
    ->DenseRange(0, 1)
    ->UseRealTime();
BENCHMARK(BM_op_workers<F16, Split::block_rows>)
    ->Name("BM_maxpool_f16/operator_workers_block_rows")
    ->DenseRange(0, 1)
    ->UseRealTime();
BENCHMARK(BM_op_parts_in_turn<F16, Split::blocks>)
    ->Name("BM_maxpool_f16/operator_parts_in_turn")
    ->DenseRange(0, 1)
    ->UseRealTime();
BENCHMARK(BM_kernel_ref<F16>)->Name("BM_maxpool_f16/kernel_ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_memcpy<F16>)->Name("BM_maxpool_f16/memcpy_bound")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_memcpy<F16>)->Name("BM_maxpool_f16/memcpy_bound_workers")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_op_f32)->Name("BM_maxpool_f32/operator")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_op_f32_workers)->Name("BM_maxpool_f32/operator_workers")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_op_f32_spread)->Name("BM_maxpool_f32/operator_spread")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_kernel_ref_f32)->Name("BM_maxpool_f32/kernel_ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_memcpy_f32)->Name("BM_maxpool_f32/memcpy_bound")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_memcpy_f32)->Name("BM_maxpool_f32/memcpy_bound_workers")->ArgsProduct({{0, 1}, {1}})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
