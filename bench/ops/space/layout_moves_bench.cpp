// The layout and space moves of the shuffle, decimation, rearrangement, tiling, space-to-depth and
// space-to-batch families on the shapes vision models give them, each kernel on one thread on every target the
// processor runs, beside its scalar reference and a copy of the bytes it writes, and where XNNPACK has the
// operator, the same shape through it in the same run:
// - the 8-bit channel shuffle, 2 groups of a 1x28x28x256 crouton (XNNPACK channel_shuffle_nc_x8, 2 x 128);
// - the single-pixel resize broadcast of 1x1x1x256 into 1x8x8x256 (XNNPACK resize_bilinear2d_nhwc_u8);
// - the short-depth space-to-depth 4x4 of a 1x224x224x3 image into 1x56x56x48 (8- and 16-bit), and of a
//   1x224x224x4 8-bit image (beside XNNPACK's depth_to_space_nhwc_x32, the inverse move of the same bytes);
// - space-to-batch 2x2 of a 1x56x56x64 crouton (8- and 16-bit), 3x3 of 1x48x48x64 (8- and 16-bit) and 4x4
//   of a 16-bit 1x64x64x64 (XNNPACK's strided copy_nc of each column phase);
// - decimation 2x2 of a 1x112x112x64 crouton; the 16-bit (fp16) channel shuffle, 2 groups of 28x28x256;
// - the rearrangement of one crouton row into a block's rows (8- and 16-bit), and the 16-bit depth tiling.
// The older moves also through their operators, restored from a graph as the engine meets it, on one thread and
// in an environment with vector workers; the two shuffles' kernels also split by whole output block positions
// over the workers, beside XNNPACK on a pool of as many threads and the copy split the same way.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_targets.h"
#include "bench_xnn.h"
#include "decimate/decimate.h"
#include "ops/space/space_to_batch.h"
#include "relayout/relayout.h"
#include "s2b/s2b.h"
#include "s2d/s2d.h"
#include "shuffle/shuffle.h"
#include "support/op_tester.h"
#ifdef NYRA_BENCH_XNNPACK
#include <pthreadpool.h>
#include <xnnpack.h>
#endif

namespace {

using kxn::crouton_desc;

// Crouton blocks of b batches (8 x bw x 32 per block) with their table, each block on a 2048-byte boundary as the
// engine's pools place them.
struct Blocks {
    unsigned h, w, d, bw;
    std::vector<unsigned char> bytes;
    std::vector<void *> tab;
    Blocks(unsigned b, unsigned h_, unsigned w_, unsigned d_, unsigned es) : h(h_), w(w_), d(d_), bw(es == 1 ? 8 : 4) {
        const std::size_t n = std::size_t(b) * ((h + 7) / 8) * ((w + bw - 1) / bw) * ((d + 31) / 32);
        bytes.assign((n + 1) * 2048, 3);
        unsigned char *first = bytes.data() + (2048 - reinterpret_cast<std::uintptr_t>(bytes.data()) % 2048) % 2048;
        for (std::size_t k = 0; k < n; ++k)
            tab.push_back(first + k * 2048);
    }
    std::size_t batch_blocks() const { return std::size_t((h + 7) / 8) * ((w + bw - 1) / bw) * ((d + 31) / 32); }
    crouton_desc desc() const { return {tab.data(), (d + 31) / 32, ((w + bw - 1) / bw) * ((d + 31) / 32), w, h, d}; }
};

enum class Move {
    shuffle_b,
    broadcast,
    s2d,
    s2b,
    decimate,
    shuffle_h,
    decimate_h,
    s2d_u16,
    s2d_d4,
    s2b_b_3x3,
    s2b_h,
    s2b_h_3x3,
    s2b_h_4x4,
    rearrange_b,
    rearrange_h,
    tile3
};

// Input and output tensors of a move, (b, h, w, d) each, and the element bytes; the short-depth moves' input
// is a flat image of 4 h x 4 w pixels of d / 16 elements.
struct Shape {
    unsigned ib, ih, iw, id, ob, oh, ow, od, es;
};
Shape shape_of(Move m) {
    switch (m) {
    case Move::shuffle_b:
        return {1, 28, 28, 256, 1, 28, 28, 256, 1};
    case Move::broadcast:
        return {1, 8, 8, 256, 1, 8, 8, 256, 1};
    case Move::s2d:
        return {1, 8, 8, 48, 1, 56, 56, 48, 1};
    case Move::s2d_u16:
        return {1, 8, 8, 48, 1, 56, 56, 48, 2};
    case Move::s2d_d4:
        return {1, 8, 8, 64, 1, 56, 56, 64, 1};
    case Move::s2b:
        return {1, 56, 56, 64, 4, 28, 28, 64, 1};
    case Move::s2b_b_3x3:
        return {1, 48, 48, 64, 9, 16, 16, 64, 1};
    case Move::s2b_h:
        return {1, 56, 56, 64, 4, 28, 28, 64, 2};
    case Move::s2b_h_3x3:
        return {1, 48, 48, 64, 9, 16, 16, 64, 2};
    case Move::s2b_h_4x4:
        return {1, 64, 64, 64, 16, 16, 16, 64, 2};
    case Move::decimate:
        return {1, 112, 112, 64, 1, 56, 56, 64, 1};
    case Move::shuffle_h:
        return {1, 28, 28, 256, 1, 28, 28, 256, 2};
    case Move::decimate_h:
        return {1, 112, 112, 64, 1, 56, 56, 64, 2};
    case Move::rearrange_b: // kase 3: one input row of 512 pixels into 8 rows of 64
        return {1, 8, 512, 64, 1, 8, 64, 64, 1};
    case Move::rearrange_h: // kase 3: one input row of 256 pixels into 8 rows of 32
        return {1, 8, 256, 64, 1, 8, 32, 64, 2};
    case Move::tile3: // 56 x 56 x 16 halfwords, each three times
        return {1, 8, 8, 32, 1, 8, 8, 32, 2};
    }
    return {};
}

struct Case {
    Shape sh;
    Blocks in, out;
    std::vector<std::uint8_t> flat;    // the short-depth image
    std::vector<std::uint16_t> halves; // the tiling's input and output
    explicit Case(Move m)
        : sh(shape_of(m)), in(sh.ib, sh.ih, sh.iw, sh.id, sh.es), out(sh.ob, sh.oh, sh.ow, sh.od, sh.es) {
        if (m == Move::s2d || m == Move::s2d_u16 || m == Move::s2d_d4)
            flat.assign(std::size_t(16) * sh.oh * sh.ow * (sh.od / 16) * sh.es, 5);
        if (m == Move::tile3) halves.assign(std::size_t(4) * 56 * 56 * 16, 7);
    }
};

// Bytes each move writes (and reads about as many): the output's valid elements.
std::size_t moved(Move m) {
    const Shape s = shape_of(m);
    if (m == Move::tile3) return std::size_t(3) * 56 * 56 * 16 * 2;
    if (m == Move::broadcast) return std::size_t(8) * 8 * 256;
    if (m == Move::rearrange_b || m == Move::rearrange_h) return std::size_t(s.iw) * s.id * s.es;
    return std::size_t(s.ob) * s.oh * s.ow * s.od * s.es;
}

// The space-to-batch moves' kernel calls on the given descriptors (the whole batch or a cut of it); false for the
// other moves.
bool run_s2b(Move m, const crouton_desc &o, const crouton_desc &i, std::uint32_t gs, bool ref) {
    switch (m) {
    case Move::s2b:
        (ref ? kxn::ref::space2x2tobatch_b : space2x2tobatch_b)(&o, &i, gs, 0);
        return true;
    case Move::s2b_b_3x3:
        (ref ? kxn::ref::spaceTobatch_b : spaceTobatch_b)(&o, &i, 8, gs, 0, 3, 3);
        return true;
    case Move::s2b_h:
        (ref ? kxn::ref::space2x2tobatch_h : space2x2tobatch_h)(&o, &i, gs, 0);
        return true;
    case Move::s2b_h_3x3:
        (ref ? kxn::ref::spacetobatch_h : spacetobatch_h)(&o, &i, gs, 0, 3, 3);
        return true;
    case Move::s2b_h_4x4:
        (ref ? kxn::ref::space4x4tobatch_h_00 : space4x4tobatch_h_00)(&o, &i, gs);
        return true;
    default:
        return false;
    }
}

void run(Move m, Case &c, bool ref) {
    const crouton_desc o = c.out.desc(), i = c.in.desc();
    const auto gs = std::uint32_t(c.out.batch_blocks());
    if (run_s2b(m, o, i, gs, ref)) return;
    switch (m) {
    case Move::shuffle_b:
        (ref ? kxn::ref::chanshuffle2_crouton_b : kxn::chanshuffle2_crouton_b)(&o, &i);
        break;
    case Move::broadcast:
        (ref ? kxn::ref::broadcast_pixel_crouton_b
             : kxn::broadcast_pixel_crouton_b)(reinterpret_cast<std::uint8_t *const *>(c.out.tab.data()),
                                               reinterpret_cast<const std::uint8_t *const *>(c.in.tab.data()), 8);
        break;
    case Move::s2d:
    case Move::s2d_d4:
        (ref ? kxn::ref::s2d_shortd_crtout_u8 : s2d_shortd_crtout_u8)(c.flat.data(), &o, 8, 4);
        break;
    case Move::s2d_u16:
        (ref ? kxn::ref::s2d_shortd_crtout_u16
             : s2d_shortd_crtout_u16)(reinterpret_cast<const std::uint16_t *>(c.flat.data()), &o, 8, 4);
        break;
    default: // the space-to-batch moves, above
        break;
    case Move::decimate:
        (ref ? kxn::ref::decimate2x2_b_00 : kxn::decimate2x2_b_00)(&o, &i, 0, 0);
        break;
    case Move::shuffle_h:
        (ref ? kxn::ref::chanshuffle2_crouton_h : kxn::chanshuffle2_crouton_h)(&o, &i);
        break;
    case Move::decimate_h:
        (ref ? kxn::ref::decimate_h_stride2x2_00 : kxn::decimate_h_stride2x2_00)(&o, &i);
        break;
    case Move::rearrange_b:
    case Move::rearrange_h: {
        const crouton_desc row{i.blocktab, i.depth_blocks, i.row_blocks, i.width, 1, i.depth};
        (m == Move::rearrange_b ? (ref ? kxn::ref::rearrange_crouton_b : kxn::rearrange_crouton_b)
                                : (ref ? kxn::ref::rearrange_crouton_h : kxn::rearrange_crouton_h))(&o, &row, 3, 0);
        break;
    }
    case Move::tile3:
        (ref ? kxn::ref::tile_depth_thrice_u16 : kxn::tile_depth_thrice_u16)(c.halves.data() + 56 * 56 * 16,
                                                                             c.halves.data(), 56 * 56 * 16);
        break;
    }
}

void bench_move(benchmark::State &state, Move m, bool ref) {
    Case c(m);
    for (auto _ : state) {
        run(m, c, ref);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved(m)));
}

void bench_copy(benchmark::State &state, Move m) {
    bench_memcpy_bound(state, 2 * moved(m), false);
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved(m)));
}

// Each move's kernel on every target the processor runs, its scalar reference, and a copy of the bytes it
// writes.
const struct {
    Move m;
    const char *label;
} kMoves[] = {
    {Move::shuffle_b, "BM_ChannelShuffle_opt_g2_u8_28x28x256"},
    {Move::broadcast, "BM_ResizeBilinear_crouton_broadcast_u8_1x1_to_8x8x256"},
    {Move::s2d, "BM_s2d_shortd_crtout_4x4_u8_224x224x3"},
    {Move::s2d_d4, "BM_s2d_shortd_crtout_4x4_u8_224x224x4"},
    {Move::s2d_u16, "BM_s2d_shortd_crtout_4x4_u16_224x224x3"},
    {Move::s2b, "BM_SpaceToBatch_opt_2x2_u8_56x56x64"},
    {Move::s2b_b_3x3, "BM_spaceTobatch_b_3x3_u8_48x48x64"},
    {Move::s2b_h, "BM_space2x2tobatch_h_u16_56x56x64"},
    {Move::s2b_h_3x3, "BM_spacetobatch_h_3x3_u16_48x48x64"},
    {Move::s2b_h_4x4, "BM_space4x4tobatch_h_00_u16_64x64x64"},
    {Move::decimate, "BM_Decimate_2x2_u8_112x112x64"},
    {Move::shuffle_h, "BM_ChannelShuffle_fp16_g2_28x28x256"},
    {Move::decimate_h, "BM_Decimate_2x2_u16_112x112x64"},
    {Move::rearrange_b, "BM_rearrange_crouton_b_row_u8_1x512x64"},
    {Move::rearrange_h, "BM_rearrange_crouton_h_row_u16_1x256x64"},
    {Move::tile3, "BM_tile_depth_thrice_u16_56x56x16"},
};
[[maybe_unused]] const bool kMovesRegistered = [] {
    for (const auto &e : kMoves) {
        const Move m = e.m;
        const std::string label = e.label;
        register_on_each_target(
            label + "/kernel", [m](benchmark::State &s) { bench_move(s, m, false); },
            [](benchmark::internal::Benchmark *b) { b->UseRealTime(); });
        benchmark::RegisterBenchmark((label + "/scalar_reference").c_str(), [m](benchmark::State &s) {
            bench_move(s, m, true);
        })->UseRealTime();
        benchmark::RegisterBenchmark((label + "/memcpy").c_str(), [m](benchmark::State &s) {
            bench_copy(s, m);
        })->UseRealTime();
    }
    return true;
}();

template <Move M> void BM_copy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * moved(M), state.range(0) == 0);
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved(M)));
}

// The two shuffles' kernels over the workers, one output block position (and all its depth blocks) per item.
template <Move M> void BM_move_on_workers(benchmark::State &state) {
    static_assert(M == Move::shuffle_b || M == Move::shuffle_h);
    Case c(M);
    const crouton_desc o = c.out.desc(), i = c.in.desc();
    const unsigned bw = c.in.bw, cols = (o.width + bw - 1) / bw, rows = (o.height + 7) / 8;
    time_on_workers(state, std::size_t(rows) * cols, [&](unsigned k) {
        const unsigned by = k / cols, bx = k % cols;
        const auto part = [&](const crouton_desc &d) {
            return crouton_desc{d.blocktab + by * std::size_t(d.row_blocks) + bx * std::size_t(d.depth_blocks),
                                d.depth_blocks,
                                d.row_blocks,
                                std::min(bw, d.width - bx * bw),
                                std::min(8u, d.height - 8 * by),
                                d.depth};
        };
        const crouton_desc po = part(o), pi = part(i);
        (M == Move::shuffle_b ? kxn::chanshuffle2_crouton_b : kxn::chanshuffle2_crouton_h)(&po, &pi);
    });
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved(M)));
}
BENCHMARK(BM_move_on_workers<Move::shuffle_b>)
    ->Name("BM_ChannelShuffle_opt_g2_u8_28x28x256/kernel_on_workers")
    ->UseRealTime();
BENCHMARK(BM_move_on_workers<Move::shuffle_h>)
    ->Name("BM_ChannelShuffle_fp16_g2_28x28x256/kernel_on_workers")
    ->UseRealTime();
BENCHMARK(BM_copy<Move::shuffle_b>)
    ->Name("BM_ChannelShuffle_opt_g2_u8_28x28x256/memcpy_on_workers")
    ->Arg(0)
    ->UseRealTime();
BENCHMARK(BM_copy<Move::shuffle_h>)
    ->Name("BM_ChannelShuffle_fp16_g2_28x28x256/memcpy_on_workers")
    ->Arg(0)
    ->UseRealTime();

// The space-to-batch kernels over the workers as the operator deals them: one output block of every group per
// part, each a call on the whole call's descriptors cut by s2b_cut, through run_shares; beside the copy split as
// many ways.
void BM_s2b_on_workers(benchmark::State &state, Move m) {
    Case c(m);
    const crouton_desc o = c.out.desc(), i = c.in.desc();
    const auto gs = std::uint32_t(c.out.batch_blocks());
    const unsigned bh = c.sh.ih / c.sh.oh, bw = c.sh.iw / c.sh.ow, block_cols = c.sh.es == 1 ? 8 : 4;
    const unsigned cols = (o.width + block_cols - 1) / block_cols, dbs = (o.depth + 31) / 32;
    time_on_shares(state, std::size_t((o.height + 7) / 8) * cols * dbs, [&](unsigned k) {
        crouton_desc po = o, pi = i;
        kxn::space_ops::s2b_cut(po, pi, block_cols, bh, bw, k / (cols * dbs), k / dbs % cols, k % dbs);
        run_s2b(m, po, pi, gs, false);
    });
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved(m)));
}
void BM_s2b_memcpy_on_workers(benchmark::State &state, Move m) {
    bench_memcpy_bound_shares(state, 2 * moved(m), bench_env().share_threads());
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved(m)));
}
[[maybe_unused]] const bool kS2bOnWorkers = [] {
    for (const auto &e : kMoves) {
        const Move m = e.m;
        if (m != Move::s2b && m != Move::s2b_b_3x3 && m != Move::s2b_h && m != Move::s2b_h_3x3 && m != Move::s2b_h_4x4)
            continue;
        const std::string label = e.label;
        benchmark::RegisterBenchmark((label + "/kernel_on_workers").c_str(), [m](benchmark::State &s) {
            BM_s2b_on_workers(s, m);
        })->UseRealTime();
        benchmark::RegisterBenchmark((label + "/memcpy_on_workers").c_str(), [m](benchmark::State &s) {
            BM_s2b_memcpy_on_workers(s, m);
        })->UseRealTime();
    }
    return true;
}();

// --- through the operators ---

using Dims = std::vector<std::uint32_t>;
std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
template <typename T> std::vector<T> codes(std::size_t n, unsigned seed) {
    std::vector<T> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &e : v) {
        x = x * 1664525u + 1013904223u;
        e = T(x >> 16);
    }
    return v;
}
fx::TensorArg u8(const char *code, const Dims &d, bool data = true) {
    fx::TensorArg t(code, d);
    t.quant(0.5f, 10);
    if (data) t.data(codes<std::uint8_t>(count(d), 1));
    return t;
}
fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}

// The operator of each move on the move's shape, its output with equal quantization (the kernels' paths).
void BM_operator(benchmark::State &state, Move m) {
    const bool workers = state.range(0) != 0;
    std::unique_ptr<fx::OpTester> t;
    switch (m) {
    case Move::shuffle_b:
        t = std::make_unique<fx::OpTester>("ChannelShuffle.opt@cB*2.t");
        t->param(u8("cB", {1, 28, 28, 256}))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({2.0f}))
            .output(u8("cB", {1, 28, 28, 256}, false));
        break;
    case Move::broadcast:
        t = std::make_unique<fx::OpTester>("ResizeBilinear.crouton_broadcast@cB*2.fi");
        t->param(u8("cB", {1, 1, 1, 256})).param(words({0, 0, 0})).output(u8("cB", {1, 8, 8, 256}, false));
        break;
    case Move::s2d:
        t = std::make_unique<fx::OpTester>("s2d.shortd.crtout@cB.fB.fi");
        t->param(u8("fB", {1, 224, 224, 3})).param(words({4, 4})).output(u8("cB", {1, 56, 56, 48}, false));
        break;
    case Move::s2b:
        t = std::make_unique<fx::OpTester>("SpaceToBatch.opt@cB*2.fi.t");
        t->param(u8("cB", {1, 56, 56, 64}))
            .param(words({2, 2}))
            .param(fx::TensorArg("fi", {1, 1, 4, 2}).data<std::int32_t>({0, 0, 0, 0, 0, 0, 0, 0}))
            .output(u8("cB", {4, 28, 28, 64}, false));
        break;
    case Move::decimate:
        t = std::make_unique<fx::OpTester>("Decimate@cB*2.s4");
        t->param(u8("cB", {1, 112, 112, 64}))
            .param(fx::TensorArg("s4", {1, 2, 2, 1}))
            .output(u8("cB", {1, 56, 56, 64}, false));
        break;
    case Move::shuffle_h:
        t = std::make_unique<fx::OpTester>("ChannelShuffle.fp16@ce*2.t");
        t->param(fx::TensorArg("ce", {1, 28, 28, 256}).data(codes<std::uint16_t>(28 * 28 * 256, 2)))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({2.0f}))
            .output(fx::TensorArg("ce", {1, 28, 28, 256}));
        break;
    default: // kernel rows only
        return;
    }
    if (time_operator(state, *t, workers)) state.SetBytesProcessed(std::int64_t(state.iterations() * moved(m)));
}
#define KXN_OPERATOR(M, label)                                                                                         \
    BENCHMARK_CAPTURE(BM_operator, M, M)->Name(label "/operator")->Arg(0)->UseRealTime();                              \
    BENCHMARK_CAPTURE(BM_operator, M, M)->Name(label "/operator_on_workers")->Arg(1)->UseRealTime();
KXN_OPERATOR(Move::shuffle_b, "BM_ChannelShuffle_opt_g2_u8_28x28x256")
KXN_OPERATOR(Move::broadcast, "BM_ResizeBilinear_crouton_broadcast_u8_1x1_to_8x8x256")
KXN_OPERATOR(Move::s2d, "BM_s2d_shortd_crtout_4x4_u8_224x224x3")
KXN_OPERATOR(Move::s2b, "BM_SpaceToBatch_opt_2x2_u8_56x56x64")
KXN_OPERATOR(Move::decimate, "BM_Decimate_2x2_u8_112x112x64")
KXN_OPERATOR(Move::shuffle_h, "BM_ChannelShuffle_fp16_g2_28x28x256")

#ifdef NYRA_BENCH_XNNPACK
// The same shapes through XNNPACK on flat bytes, on one thread or its pool of the vector workers' size.
template <bool Shuffle> void BM_xnnpack(benchmark::State &state) {
    const auto threads = static_cast<std::size_t>(state.range(0) == 0 ? bench_workers() : state.range(0));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint8_t> in(Shuffle ? std::size_t(28) * 28 * 256 : 256, 3), out(Shuffle ? in.size() : 64 * 256);
    xnn_operator_t op = nullptr;
    const xnn_status made = Shuffle ? xnn_create_channel_shuffle_nc_x8(2, 128, 256, 256, 0, &op)
                                    : xnn_create_resize_bilinear2d_nhwc_u8(256, 256, 256, 0, &op);
    if (made != xnn_status_success) return state.SkipWithError("XNNPACK create failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    const xnn_status set = Shuffle
                               ? xnn_setup_channel_shuffle_nc_x8(op, 28 * 28, in.data(), out.data(), pool)
                               : xnn_setup_resize_bilinear2d_nhwc_u8(op, 1, 1, 1, 8, 8, in.data(), out.data(), pool);
    if (set != xnn_status_success) return state.SkipWithError("XNNPACK setup failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    state.SetBytesProcessed(std::int64_t(state.iterations() * out.size()));
}
// Arg 1: one thread; 0: a pool of the vector workers' count.
BENCHMARK(BM_xnnpack<true>)
    ->Name("BM_ChannelShuffle_opt_g2_u8_28x28x256/xnnpack_channel_shuffle_nc_x8")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime();
BENCHMARK(BM_xnnpack<false>)
    ->Name("BM_ResizeBilinear_crouton_broadcast_u8_1x1_to_8x8x256/xnnpack_resize_bilinear2d_nhwc_u8")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime();

// Space-to-batch through XNNPACK's strided channel copy on flat pixels: each of the bw column phases as one
// copy_nc of d-element pixels bw pixels apart over every input row, so the same bytes move with the kernel's
// source stride (XNNPACK's list has no transpose to do the whole move).
template <Move M> void BM_xnn_s2b(benchmark::State &state) {
    const Shape s = shape_of(M);
    const unsigned bw = s.iw / s.ow;
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t bytes = std::size_t(s.ih) * s.iw * s.id * s.es, phase = bytes / bw;
    std::vector<std::uint8_t> in(bytes, 3), out(bytes);
    XnnPool p(xnn_threads(state));
    std::vector<xnn_operator_t> ops(bw, nullptr);
    bool ok = true;
    for (unsigned j = 0; j < bw && ok; ++j) {
        ok = (s.es == 1 ? xnn_create_copy_nc_x8 : xnn_create_copy_nc_x16)(s.id, std::size_t(s.id) * bw, s.id, 0,
                                                                          &ops[j]) == xnn_status_success;
        if (ok && s.es == 1)
            ok = xnn_setup_copy_nc_x8(ops[j], std::size_t(s.ih) * s.ow, in.data() + std::size_t(j) * s.id,
                                      out.data() + j * phase, p.pool) == xnn_status_success;
        else if (ok)
            ok = xnn_setup_copy_nc_x16(ops[j], std::size_t(s.ih) * s.ow,
                                       reinterpret_cast<const std::uint16_t *>(in.data()) + std::size_t(j) * s.id,
                                       reinterpret_cast<std::uint16_t *>(out.data() + j * phase),
                                       p.pool) == xnn_status_success;
    }
    if (ok)
        for (auto _ : state) {
            for (xnn_operator_t op : ops)
                xnn_run_operator(op, p.pool);
            benchmark::ClobberMemory();
        }
    for (xnn_operator_t op : ops)
        if (op != nullptr) xnn_delete_operator(op);
    if (!ok) return state.SkipWithError("XNNPACK copy_nc failed");
    state.counters["threads"] = static_cast<double>(p.pool != nullptr ? xnn_threads(state) : 1);
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved(M)));
}
// Arg 1: one thread; 0: a pool of the vector workers' count.
#define KXN_XNN_ROW(fn, label) BENCHMARK(fn)->Name(label)->Arg(1)->Arg(0)->UseRealTime();
KXN_XNN_ROW(BM_xnn_s2b<Move::s2b>, "BM_SpaceToBatch_opt_2x2_u8_56x56x64/xnnpack_copy_nc_x8")
KXN_XNN_ROW(BM_xnn_s2b<Move::s2b_b_3x3>, "BM_spaceTobatch_b_3x3_u8_48x48x64/xnnpack_copy_nc_x8")
KXN_XNN_ROW(BM_xnn_s2b<Move::s2b_h>, "BM_space2x2tobatch_h_u16_56x56x64/xnnpack_copy_nc_x16")
KXN_XNN_ROW(BM_xnn_s2b<Move::s2b_h_3x3>, "BM_spacetobatch_h_3x3_u16_48x48x64/xnnpack_copy_nc_x16")
KXN_XNN_ROW(BM_xnn_s2b<Move::s2b_h_4x4>, "BM_space4x4tobatch_h_00_u16_64x64x64/xnnpack_copy_nc_x16")

// The 4x4 space-to-depth of four-byte pixels is, byte for byte, the inverse of XNNPACK's depth-to-space of
// 32-bit elements (16 per pixel, block 4): the same 56 x 56 x 64 bytes moved the other way.
void BM_xnn_d2s_inverse(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint32_t> in(std::size_t(56) * 56 * 16, 3), out(in.size());
    const std::size_t threads = xnn_threads(state);
    XnnPool p(threads);
    xnn_operator_t op = nullptr;
    if (xnn_create_depth_to_space_nhwc_x32(1, 16, 1, 4, 0, &op) != xnn_status_success)
        return state.SkipWithError("XNNPACK create failed");
    xnn_time_operator(state, op, xnn_setup_depth_to_space_nhwc_x32(op, 1, 56, 56, in.data(), out.data(), p.pool), p,
                      threads);
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved(Move::s2d_d4)));
}
KXN_XNN_ROW(BM_xnn_d2s_inverse, "BM_s2d_shortd_crtout_4x4_u8_224x224x4/xnnpack_d2s_x32_inverse")
#endif

} // namespace

BENCHMARK_MAIN();
