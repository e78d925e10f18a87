// Average pooling through the operator's implementation: the 3 x 3 stride-1 pool with one row and column of
// padding over 1x28x28x256 and the global pool of 1x7x7x1024, in 8-bit crouton codes (requantized to another
// scale and zero point) and in fp16 (the global pool also in 16-bit codes), single thread and split over the
// environment's vector workers as a preparation splits a pool for them (bands of 8 output rows by the fewest
// channel groups whose modelled shares balance: on 4 workers 4 bands by 4 groups of 64 channels for the 3 x 3 pool,
// 4 groups of 256 channels of the global pool's one row); beside the kernel's scalar reference, the memory-bandwidth
// bound (a memcpy of the bytes read and written, on as many threads) and, where installed, XNNPACK's
// average_pooling2d_nhwc_qu8, global_average_pooling_nwc_qu8 and global_average_pooling_nwc_f16 on the same shapes and
// thread counts (XNNPACK has no fp16 2-D average pooling: the fp16 3 x 3 case stands beside memcpy). The same shapes in
// flat float32 through the reference pools (one thread) stand beside XNNPACK's average_pooling2d_nhwc_f32 and
// global_average_pooling_nwc_f32. Rates are output elements per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "bench_xnn.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "ops/pool/avgpool.h"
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
using U16 = ConcreteTensor<Tdefs::QUint16Crouton>;
using F16 = ConcreteTensor<Tdefs::F16Crouton>;
using Sizes = kxn::avgpool::Sizes;

struct Shape {
    unsigned side, depth, win, pad; // square input; stride 1
    unsigned out() const { return side + 2 * pad - win + 1; }
    bool global() const { return out() == 1; }
};
constexpr Shape kShapes[] = {{28, 256, 3, 1}, {7, 1024, 7, 0}};
constexpr float kInScale = 0.05f, kOutScale = 0.04f;
// Window taps below which a pool stays on one thread: about 4 us of one thread's time at the 0.06 ns per tap
// measured on this host for the 3 x 3 pool, what a split costs in hand-offs.
constexpr std::uint64_t kSmallPoolTaps = 65536;
constexpr int kInOff = 10, kOutOff = 14;

TensorShape<4> shape_of(Graph &g, unsigned b, unsigned h, unsigned w, unsigned d) {
    OutputDef def{};
    def.rank = 4;
    def.dims[0] = b;
    def.dims[1] = h;
    def.dims[2] = w;
    def.dims[3] = d;
    return TensorShape<4>(nullptr, def, g);
}

// The pool's tensors and its slices: each slice takes the whole input, its own start and total, and an
// output tensor over its part of the output's blocks.
template <typename T> struct PoolCase {
    static constexpr bool is8 = std::is_same_v<T, U8>;
    static constexpr bool quantized = is8 || std::is_same_v<T, U16>;
    static constexpr unsigned BW = is8 ? 8 : 4;
    explicit PoolCase(const Shape &s)
        : shape(s), alloc(g, 0x5A), window(shape_of(g, 1, s.win, s.win, 1)), stride(shape_of(g, 1, 1, 1, 1)),
          before(shape_of(g, 0, s.pad, s.pad, 0)) {
        const char *name = is8 ? "QUint8Crouton" : quantized ? "QUint16Crouton" : "F16Crouton";
        const unsigned idims[4] = {1, s.side, s.side, s.depth}, odims[4] = {1, s.out(), s.out(), s.depth};
        in.reset(static_cast<T *>(bench_tensor(g, name, idims, kInScale, kInOff, &alloc).release()));
        out.reset(static_cast<T *>(bench_tensor(g, name, odims, kOutScale, kOutOff, &alloc).release()));
        std::mt19937 rng(7);
        for (unsigned k = 0; k < in->blocktab_len(); ++k)
            for (unsigned j = 0; j < 2048; j += 2) {
                auto *b = static_cast<std::uint8_t *>(in->storage[k]);
                b[j] = static_cast<std::uint8_t>(rng());
                b[j + 1] = static_cast<std::uint8_t>(quantized ? rng() : 0x30 + rng() % 16);
            }
        total = {1, s.side + 2 * s.pad, s.side + 2 * s.pad, s.depth};
        whole = {1, s.win, s.win, 1};
        // As a preparation splits a pool for the vector workers: bands of 8 output rows (whole block rows,
        // so that no two slices write one block), each cut into channel groups of whole 32-channel chunks,
        // as few groups as balance the workers' shares. A slice's output is the whole output's blocks of its
        // band and channels, in a block table of its own.
        const fx::PoolGeometry geo{{1, s.side, s.side, s.depth}, s.win, s.win, 1, 1, {0, s.pad, s.pad, 0},
                                   {0, s.pad, s.pad, 0}};
        const unsigned *P = out->shape_ptr->padded_dims;
        const unsigned cols = P[2] / BW, chunks = P[3] / 32;
        // A pool whose whole work is less than a hand-off costs is not cut, as a preparation leaves small work on
        // the calling thread.
        const bool small = std::uint64_t{s.out()} * s.out() * s.depth * s.win * s.win < kSmallPoolTaps;
        const unsigned group = small ? chunks : depth_group(geo, chunks, bench_workers());
        for (const fx::PoolSlice &p : geo.slices(8, 32 * group)) {
            const unsigned bo[4] = {1, p.rows, s.out(), p.depth};
            Slice sl{std::unique_ptr<T>(static_cast<T *>(bench_tensor(g, name, bo, kOutScale, kOutOff).release())),
                     shape_of(g, 0, p.start[1], 0, p.start[3]),
                     Sizes{p.total[0], p.total[1], p.total[2], p.total[3]},
                     {}};
            const unsigned *Q = sl.out->shape_ptr->padded_dims;
            if (Q[1] != 8 || Q[2] / BW != cols || Q[3] != p.depth) throw std::logic_error("slice blocks");
            for (unsigned c = 0; c < cols; ++c)
                for (unsigned k = 0; k < p.depth / 32; ++k)
                    sl.table.push_back(out->storage[((p.first_row / 8) * cols + c) * chunks + p.first_depth / 32 + k]);
            sl.out->storage = sl.table.data();
            slices.push_back(std::move(sl));
        }
    }
    // Chunks per channel group: those of the fewest groups (a divisor of the chunks) whose slices, taken in
    // turn by the workers, keep the longest share within kBalance of the mean, a slice costing its output
    // rows by its chunks. Each slice more costs a call and moves its part of the input to another core, so
    // the cut stops at the first that balances.
    static unsigned depth_group(const fx::PoolGeometry &geo, unsigned chunks, unsigned workers) {
        for (unsigned groups = 1; groups <= chunks && workers > 1; ++groups) {
            if (chunks % groups != 0) continue;
            std::vector<double> cost;
            for (const fx::PoolSlice &p : geo.slices(8, 32 * (chunks / groups)))
                cost.push_back(double(p.rows) * p.depth);
            if (modelled_longest_over_mean(cost, workers) <= kBalance) return chunks / groups;
        }
        return workers > 1 ? 1 : chunks;
    }
    static int pool(T &o, const T &i, const Sizes &w, const TensorShape<4> &s, const TensorShape<4> &b,
                    const TensorShape<4> &st, const Sizes &t) {
        if constexpr (quantized)
            return kxn::avgpool::avgpool_pad_impl(o, i, w, s, b, st, t);
        else
            return kxn::avgpool::avgpool_fp16_pad_impl(o, i, w, s, b, st, t);
    }
    int run() { return pool(*out, *in, whole, stride, before, origin, total); }
    int run_slice(unsigned k) {
        return pool(*slices[k].out, *in, whole, stride, before, slices[k].start, slices[k].total);
    }
    kxn::crouton_desc view(const T &t, unsigned w, unsigned h) const {
        const unsigned *P = t.shape_ptr->padded_dims;
        return {t.storage, P[3] / 32, (P[2] / BW) * (P[3] / 32), w, h, shape.depth};
    }

    struct Slice {
        std::unique_ptr<T> out;
        TensorShape<4> start;
        Sizes total;
        std::vector<void *> table;
    };
    Shape shape;
    Graph g;
    BenchAllocator alloc;
    TensorShape<4> window, stride, before, origin = shape_of(g, 0, 0, 0, 0);
    Sizes whole{}, total{};
    std::unique_ptr<T> in, out;
    std::vector<Slice> slices;
};

void finish(benchmark::State &state, const Shape &s, bool dispatched) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * s.out() * s.out() * s.depth);
}

template <typename T> void BM_op(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    PoolCase<T> c(s);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.run());
        benchmark::ClobberMemory();
    }
    finish(state, s, true);
}

template <typename T> void BM_op_workers(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    PoolCase<T> c(s);
    time_slices_on_workers(state, c);
    finish(state, s, true);
}

// The kernel's scalar reference on the same views (the 3 x 3 kernel once per 32-channel chunk).
template <typename T> void BM_kernel_ref(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    PoolCase<T> c(s);
    const kxn::crouton_desc iv = c.view(*c.in, s.side, s.side), ov = c.view(*c.out, s.out(), s.out());
    const float ratio = kInScale / kOutScale;
    const std::uint32_t offset = std::uint32_t(kOutOff) << 16 | std::uint32_t(kInOff);
    const std::uint32_t area = s.win * s.win;
    const int cap = __builtin_clz(area) - (PoolCase<T>::is8 ? 9 : 17);
    const std::uint32_t word = s.global() ? kxn::avgpool_scale_word(ratio / float(area), cap, 95)
                                          : kxn::avgpool_scale_word(ratio * 0.25f, 3, 119);
    for (auto _ : state) {
        if (s.global()) {
            if constexpr (PoolCase<T>::is8)
                kxn::ref::avgpoolb_NxMto1x1(&ov, &iv, offset, word, s.win, s.win, 8);
            else if constexpr (PoolCase<T>::quantized)
                kxn::ref::avgpoolh_NxMto1x1(&ov, &iv, offset, word, s.win, s.win, 8);
            else
                kxn::ref::avgpool_fp16_global(&ov, &iv, s.win, s.win);
        } else {
            kxn::crouton_desc o = ov, i = iv;
            for (unsigned k = 0; k < s.depth / 32; ++k, ++o.blocktab, ++i.blocktab) {
                if constexpr (PoolCase<T>::is8)
                    kxn::ref::avgpoolb3x3t_slice_stride1x1_11(&o, &i, offset, word, 0);
                else if constexpr (PoolCase<T>::quantized)
                    kxn::ref::avgpoolh3x3t_slice_stride1x1_11(&o, &i, offset, word, 0);
                else
                    kxn::ref::avgpool_fp16_3x3_stride1_same(&o, &i, 0);
            }
        }
        benchmark::ClobberMemory();
    }
    finish(state, s, false);
}

// The bandwidth bound: a copy of the input's and output's bytes (each read or written once), on one thread
// or in 64 pieces over the vector workers.
template <typename T> void BM_memcpy(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    const unsigned es = PoolCase<T>::is8 ? 1 : 2;
    bench_memcpy_bound(state, (std::size_t(s.side) * s.side + std::size_t(s.out()) * s.out()) * s.depth * es,
                       state.range(1) != 0);
    finish(state, s, false);
}

// The load bound: a bare read of the bytes the pool reads (every valid row of every input block, over its
// valid columns: whole column pairs for 16-bit blocks), each 32 bytes folded into one register by one xor.
using Line = std::uint8_t __attribute__((vector_size(32)));
__attribute__((target("avx2"), noinline)) std::uint64_t read_rows(const kxn::crouton_desc &v, unsigned bw,
                                                                  unsigned es) {
    Line a = {}, b = {};
    for (unsigned br = 0; br * 8 < v.height; ++br)
        for (unsigned bc = 0; bc * bw < v.width; ++bc)
            for (unsigned db = 0; db < v.depth_blocks; ++db) {
                const auto *blk = static_cast<const std::uint8_t *>(
                    v.blocktab[std::size_t(br) * v.row_blocks + std::size_t(bc) * v.depth_blocks + db]);
                const unsigned rows = std::min(8u, v.height - br * 8), cols = std::min(bw, v.width - bc * bw);
                const unsigned bytes = es == 1 ? cols * 32 : (cols + 1) / 2 * 128;
                for (unsigned r = 0; r < rows; ++r) {
                    const std::uint8_t *p = blk + r * 256;
                    unsigned j = 0;
                    for (; j + 64 <= bytes; j += 64) {
                        Line x, y;
                        std::memcpy(&x, p + j, 32);
                        std::memcpy(&y, p + j + 32, 32);
                        a ^= x;
                        b ^= y;
                    }
                    if (j < bytes) {
                        Line x;
                        std::memcpy(&x, p + j, 32);
                        a ^= x;
                    }
                }
            }
    const Line x = a ^ b;
    std::uint64_t w[4];
    std::memcpy(w, &x, 32);
    return w[0] ^ w[1] ^ w[2] ^ w[3];
}
template <typename T> void BM_read_bound(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    PoolCase<T> c(s);
    const kxn::crouton_desc iv = c.view(*c.in, s.side, s.side);
    for (auto _ : state) {
        std::uint64_t x = read_rows(iv, PoolCase<T>::BW, PoolCase<T>::is8 ? 1 : 2);
        benchmark::DoNotOptimize(x);
    }
    finish(state, s, false);
}

// ---- float32: the flat pools' row kernel through the operator, on one thread and dealt by the operator itself
// over the environment's workers, the 3 x 3 pool with "same" padding (one row and column on each side) and the
// global pool as a 7 x 7 "valid" window; beside the row kernel's scalar reference ----
using F32 = ConcreteTensor<Tdefs::PlainFloat>;
void BM_op_f32(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    Graph g;
    BenchAllocator alloc(g, 0x5A);
    const unsigned idims[4] = {1, s.side, s.side, s.depth}, odims[4] = {1, s.out(), s.out(), s.depth};
    std::unique_ptr<F32> in(static_cast<F32 *>(bench_tensor(g, "PlainFloat", idims, 1.0f, 0, &alloc).release())),
        out(static_cast<F32 *>(bench_tensor(g, "PlainFloat", odims, 1.0f, 0, &alloc).release()));
    std::mt19937 rng(7);
    auto *x = static_cast<float *>(in->raw_data());
    for (std::size_t i = 0; i < std::size_t(s.side) * s.side * s.depth; ++i)
        x[i] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 64.0f;
    const TensorShape<4> window = shape_of(g, 1, s.win, s.win, 1), stride = shape_of(g, 1, 1, 1, 1);
    // The reference pools log that they are the reference: quiet while they are timed.
    const int level = GetLogPriorityLevel();
    SetLogPriorityLevel(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.global() ? kxn::avgpool::avgpool_impl<false>(*out, *in, window, stride)
                                            : kxn::avgpool::avgpool_impl<true>(*out, *in, window, stride));
        benchmark::ClobberMemory();
    }
    SetLogPriorityLevel(level);
    finish(state, s, false);
}
std::vector<float> f32_input(const Shape &s) {
    std::vector<float> x(std::size_t(s.side) * s.side * s.depth);
    std::mt19937 rng(7);
    for (auto &v : x)
        v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 64.0f;
    return x;
}
// The scalar reference rows over the same output rows (the "same" pool's first and last rows clipped).
void BM_kernel_ref_f32(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    const std::vector<float> in = f32_input(s);
    std::vector<float> out(std::size_t(s.out()) * s.out() * s.depth);
    const std::uint64_t in_row = std::uint64_t{s.side} * s.depth, out_row = std::uint64_t{s.out()} * s.depth;
    for (auto _ : state) {
        for (unsigned y = 0; y < s.out(); ++y) {
            const unsigned r0 = y < s.pad ? 0 : y - s.pad, r1 = std::min(y - s.pad + s.win, s.side);
            kxn::ref::avgpool_f32_row(out.data() + y * out_row, in.data() + r0 * in_row, in_row, r1 - r0, s.side,
                                      s.out(), s.win, 1, s.pad, s.depth);
        }
        benchmark::ClobberMemory();
    }
    finish(state, s, false);
}
// The registered operator in an environment with vector workers: its own deal of output rows.
void BM_op_f32_workers(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    fx::OpTester t(s.global() ? "AvgPool_valid@ff*2.s4*2" : "AvgPool_same@ff*2.s4*2");
    t.param(fx::TensorArg("ff", {1, s.side, s.side, s.depth}).data(f32_input(s)))
        .param(fx::TensorArg("s4", {1, s.win, s.win, 1}))
        .param(fx::TensorArg("s4", {1, 1, 1, 1}))
        .output(fx::TensorArg("ff", {1, s.out(), s.out(), s.depth}));
    if (time_operator(state, t, true)) finish(state, s, true);
}
void BM_memcpy_f32(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    bench_memcpy_bound(state, (std::size_t(s.side) * s.side + std::size_t(s.out()) * s.out()) * s.depth * 4,
                       state.range(1) != 0);
    finish(state, s, false);
}

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's float pools on the same shapes and thread counts.
void BM_xnnpack_f32(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    const auto threads = static_cast<std::size_t>(state.range(1) == 0 ? bench_workers() : state.range(1));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<float> in(std::size_t(s.side) * s.side * s.depth), out(std::size_t(s.out()) * s.out() * s.depth);
    std::mt19937 rng(7);
    for (auto &x : in)
        x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 64.0f;
    xnn_operator_t op = nullptr;
    const xnn_status made =
        s.global() ? xnn_create_global_average_pooling_nwc_f32(s.depth, s.depth, s.depth, -INFINITY, INFINITY, 0, &op)
                   : xnn_create_average_pooling2d_nhwc_f32(s.pad, s.pad, s.pad, s.pad, s.win, s.win, 1, 1, s.depth,
                                                           s.depth, s.depth, -INFINITY, INFINITY, 0, &op);
    if (made != xnn_status_success) return state.SkipWithError("xnn_create failed");
    XnnPool p(threads);
    const xnn_status set =
        s.global() ? xnn_setup_global_average_pooling_nwc_f32(op, 1, std::size_t(s.side) * s.side, in.data(),
                                                              out.data(), p.pool)
                   : xnn_setup_average_pooling2d_nhwc_f32(op, 1, s.side, s.side, in.data(), out.data(), p.pool);
    xnn_time_operator(state, op, set, p, threads);
    finish(state, s, false);
}
BENCHMARK(BM_xnnpack_f32)->Name("BM_avgpool_f32/xnnpack")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack_f32)->Name("BM_avgpool_f32/xnnpack_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();

// XNNPACK on the same shape: the 2-D quantized pool for shape 0, the global pools for shape 1.
template <bool Half> void BM_xnnpack(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    const auto threads = static_cast<std::size_t>(state.range(1) == 0 ? bench_workers() : state.range(1));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const unsigned es = Half ? 2 : 1;
    std::vector<std::uint8_t> in(std::size_t(s.side) * s.side * s.depth * es),
        out(std::size_t(s.out()) * s.out() * s.depth * es);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < in.size(); i += es) {
        in[i] = static_cast<std::uint8_t>(rng());
        if (Half) in[i + 1] = static_cast<std::uint8_t>(0x30 + rng() % 16);
    }
    xnn_operator_t op = nullptr;
    xnn_status made;
    if (!s.global())
        made = xnn_create_average_pooling2d_nhwc_qu8(s.pad, s.pad, s.pad, s.pad, s.win, s.win, 1, 1, s.depth, s.depth,
                                                     s.depth, kInOff, kInScale, kOutOff, kOutScale, 0, 255, 0, &op);
    else if (Half)
        made = xnn_create_global_average_pooling_nwc_f16(s.depth, s.depth, s.depth, -INFINITY, INFINITY, 0, &op);
    else
        made = xnn_create_global_average_pooling_nwc_qu8(s.depth, s.depth, s.depth, kInOff, kInScale, kOutOff,
                                                         kOutScale, 0, 255, 0, &op);
    if (made != xnn_status_success) return state.SkipWithError("xnn_create failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    xnn_status set;
    if (!s.global())
        set = xnn_setup_average_pooling2d_nhwc_qu8(op, 1, s.side, s.side, in.data(), out.data(), pool);
    else if (Half)
        set =
            xnn_setup_global_average_pooling_nwc_f16(op, 1, std::size_t(s.side) * s.side, in.data(), out.data(), pool);
    else
        set =
            xnn_setup_global_average_pooling_nwc_qu8(op, 1, std::size_t(s.side) * s.side, in.data(), out.data(), pool);
    if (set != xnn_status_success) return state.SkipWithError("xnn_setup failed");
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
BENCHMARK(BM_xnnpack<false>)->Name("BM_avgpool_u8/xnnpack")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack<false>)->Name("BM_avgpool_u8/xnnpack_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_xnnpack<true>)->Name("BM_avgpool_f16/xnnpack")->ArgsProduct({{1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack<true>)->Name("BM_avgpool_f16/xnnpack_workers")->ArgsProduct({{1}, {0}})->UseRealTime();
#endif

// Argument 0: shape 0 is the 3 x 3 pool over 28 x 28 x 256, shape 1 the global pool over 7 x 7 x 1024.
BENCHMARK(BM_op<U8>)->Name("BM_avgpool_u8/operator")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_op_workers<U8>)->Name("BM_avgpool_u8/operator_workers")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_kernel_ref<U8>)->Name("BM_avgpool_u8/kernel_ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_read_bound<U8>)->Name("BM_avgpool_u8/read_bound")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_avgpool_u8/memcpy_bound")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_memcpy<U8>)->Name("BM_avgpool_u8/memcpy_bound_workers")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
// The 16-bit quantized global pool (no XNNPACK counterpart: it stands beside the bounds).
BENCHMARK(BM_op<U16>)->Name("BM_avgpool_u16/operator")->Arg(1)->UseRealTime();
BENCHMARK(BM_op_workers<U16>)->Name("BM_avgpool_u16/operator_workers")->Arg(1)->UseRealTime();
BENCHMARK(BM_kernel_ref<U16>)->Name("BM_avgpool_u16/kernel_ref")->Arg(1)->UseRealTime();
BENCHMARK(BM_read_bound<U16>)->Name("BM_avgpool_u16/read_bound")->Arg(1)->UseRealTime();
BENCHMARK(BM_memcpy<U16>)->Name("BM_avgpool_u16/memcpy_bound")->Args({1, 0})->UseRealTime();
BENCHMARK(BM_op<F16>)->Name("BM_avgpool_f16/operator")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_op_workers<F16>)->Name("BM_avgpool_f16/operator_workers")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_kernel_ref<F16>)->Name("BM_avgpool_f16/kernel_ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_read_bound<F16>)->Name("BM_avgpool_f16/read_bound")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_memcpy<F16>)->Name("BM_avgpool_f16/memcpy_bound")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_memcpy<F16>)->Name("BM_avgpool_f16/memcpy_bound_workers")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
// The float32 pools: the operator deals its own rows (a band cut outside would pad a "same" pool at its edges).
BENCHMARK(BM_op_f32)->Name("BM_avgpool_f32/operator")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_op_f32_workers)->Name("BM_avgpool_f32/operator_workers")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_kernel_ref_f32)->Name("BM_avgpool_f32/kernel_ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_memcpy_f32)->Name("BM_avgpool_f32/memcpy_bound")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_memcpy_f32)->Name("BM_avgpool_f32/memcpy_bound_workers")->ArgsProduct({{0, 1}, {1}})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
