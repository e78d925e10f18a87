// The u8 depthwise 3 x 3 layer (valid): 1x112x112x32 and 1x56x56x128 at stride 1, 1x112x112x64 at stride 2.
//
//   operator          the restored DepthwiseConv3x3Layer_valid.opt executed as the run list does, one thread
//                     (the strides block below: also in an environment with vector workers, over which the
//                     operator spreads its units)
//   kernel_workers    the kernel it runs, dealt by bands of 8 output rows and channel groups over the
//                     environment's vector workers (each band's views start at its block row and group)
//   kernel_ref        the kernel's scalar reference on the same views, one thread
//   memcpy_bound      a copy of the bytes read and written (input and output), one thread and over the workers
//   xnnpack           XNNPACK's qu8 convolution with groups equal to channels on the same shape, one thread and
//                     on as many threads as the environment has workers
//
// Rates are multiply-adds per second; compare within one run, pinned (taskset -c N).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_operator.h"
#include "bench_workers.h"
#include "dwconv/dwconv.h"
#include "support/op_tester.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

struct Shape {
    unsigned hw, c, s;
    unsigned out() const { return s > 1 ? (hw - 3 + s) / s : hw - 2; }
    double macs() const { return double(out()) * out() * c * 9; }
};
constexpr Shape kShapes[] = {{112, 32, 1}, {56, 128, 1}, {112, 64, 2}};

void finish(benchmark::State &state, const Shape &s) {
    state.counters["MAC/s"] = benchmark::Counter(s.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

std::vector<std::uint8_t> codes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &x : v)
        x = static_cast<std::uint8_t>(g());
    return v;
}

// Bias-scale blocks that keep the outputs inside the code range: scale 2^-9 after a zero shift.
std::vector<std::int32_t> bias_scale(unsigned c) {
    std::vector<std::int32_t> bs;
    for (unsigned g = 0; g < (c + 31) / 32; ++g) {
        for (unsigned j = 0; j < 32; ++j)
            bs.push_back(0x40000000);
        for (unsigned j = 0; j < 32; ++j)
            bs.push_back(static_cast<std::int32_t>(j * 100));
    }
    return bs;
}

// The restored operator executed as the run list does, in an environment with vector workers or without; the
// counter "threads" gives the threads its spread may run on (the caller and the workers).
void run_operator(benchmark::State &state, const Shape &s, bool workers) {
    fx::TensorArg in("CB", {1, s.hw, s.hw, s.c});
    in.quant(1.0f, 0).data(codes(std::size_t{s.hw} * s.hw * s.c, 3));
    fx::TensorArg w("xdB", {3, 4, (s.c + 31) / 32 * 32, 1});
    w.data(codes(std::size_t{12} * ((s.c + 31) / 32 * 32), 5));
    const std::vector<std::int32_t> bs = bias_scale(s.c);
    fx::OpTester t("DepthwiseConv3x3Layer_valid.opt@CB*2.xdB.t.fi*2");
    t.param(in)
        .param(w)
        .param(fx::TensorArg("s4", {1, s.s, s.s, 1}))
        .param(fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(bs.size())}).data(bs))
        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{9}))
        .output(fx::TensorArg("CB", {1, s.out(), s.out(), s.c}).quant(1.0f, 0));
    if (time_operator(state, t, workers)) finish(state, s);
}

void BM_operator(benchmark::State &state) {
    run_operator(state, kShapes[state.range(0)], false);
}

// One batch of a crouton in blocks of its own, with the block table the kernels walk.
struct Blocks {
    std::vector<std::uint8_t> store;
    std::vector<void *> table;
    unsigned hb, wb, db;
    Blocks(unsigned h, unsigned w, unsigned c) : hb((h + 7) / 8), wb((w + 7) / 8), db((c + 31) / 32) {
        store = codes(std::size_t{hb} * wb * db * 2048 + 128, 7);
        // 128-byte aligned blocks, as the allocator places them.
        auto base = reinterpret_cast<std::uintptr_t>(store.data());
        auto *first = store.data() + ((128 - base % 128) % 128);
        for (std::size_t i = 0; i < std::size_t{hb} * wb * db; ++i)
            table.push_back(first + i * 2048);
    }
    kxn::dwconv_tensor_desc desc(unsigned block_row, unsigned w, unsigned h, unsigned c) const {
        return {table.data() + std::size_t{block_row} * wb * db, db, wb * db, w, h, c};
    }
};

struct KernelCase {
    const Shape &s;
    Blocks in, out;
    std::vector<std::uint8_t> taps;
    std::vector<std::int32_t> bs;
    explicit KernelCase(const Shape &sh)
        : s(sh), in(sh.hw, sh.hw, sh.c), out(sh.out(), sh.out(), sh.c),
          taps(codes(std::size_t{384} * ((sh.c + 31) / 32), 5)), bs(bias_scale(sh.c)) {}
    // Output rows 8 band .. 8 band + 7 of channel group g (every group when g < 0).
    void band(unsigned b, bool ref, int g = -1) const {
        const unsigned rows = std::min(8u, s.out() - 8 * b), in_rows = (rows - 1) * s.s + 3;
        kxn::dwconv_tensor_desc od = out.desc(b, s.out(), rows, s.c), id = in.desc(b * s.s, s.hw, in_rows, s.c);
        const std::uint8_t *t = taps.data();
        const std::int32_t *q = bs.data();
        if (g >= 0) {
            od.blocktab += g;
            id.blocktab += g;
            od.channels = id.channels = 32;
            t += 384 * std::size_t(g);
            q += 64 * std::size_t(g);
        }
        if (s.s == 2)
            (ref ? kxn::ref::dwconvbbb3x3t_stride2 : dwconvbbb3x3t_stride2)(&od, &id, t, q, 9, 0);
        else
            (ref ? kxn::ref::dwconvbbb3x3t_stride1 : dwconvbbb3x3t_stride1)(&od, &id, t, q, 9, 0);
    }
    unsigned bands() const { return (s.out() + 7) / 8; }
};

void BM_kernel_workers(benchmark::State &state) {
    const KernelCase k(kShapes[state.range(0)]);
    BenchSplit sp;
    // Bands of 8 output rows by channel groups.
    const unsigned groups = (k.s.c + 31) / 32;
    sp.items = k.bands() * groups;
    sp.item = [&k, groups](unsigned i) { k.band(i / groups, false, static_cast<int>(i % groups)); };
    for (auto _ : state) {
        sp.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, k.s);
}

void BM_kernel_ref(benchmark::State &state) {
    const KernelCase k(kShapes[state.range(0)]);
    for (auto _ : state) {
        for (unsigned b = 0; b < k.bands(); ++b)
            k.band(b, true);
        benchmark::ClobberMemory();
    }
    finish(state, k.s);
}

void BM_memcpy(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    const std::size_t bytes = (std::size_t{s.hw} * s.hw + std::size_t{s.out()} * s.out()) * s.c / 2 / 64 * 64;
    std::vector<std::uint8_t> src(bytes, 1), dst(bytes, 2);
    const bool split = state.range(1) != 0;
    BenchSplit sp;
    sp.items = 64;
    sp.item = [&](unsigned k) {
        std::memcpy(dst.data() + k * (bytes / 64), src.data() + k * (bytes / 64), bytes / 64);
    };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    if (split) state.counters["workers"] = bench_workers();
    finish(state, s);
}

#ifdef NYRA_BENCH_XNNPACK
void run_xnnpack(benchmark::State &state, const Shape &s, std::size_t threads) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::vector<std::uint8_t> in = codes(std::size_t{s.hw} * s.hw * s.c, 3), w = codes(std::size_t{9} * s.c, 5);
    std::vector<std::uint8_t> out(std::size_t{s.out()} * s.out() * s.c);
    std::vector<std::int32_t> bias(s.c, 100);
    xnn_operator_t op = nullptr;
    xnn_status st = xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, 3, 3, s.s, s.s, 1, 1, s.c, 1, 1, s.c, s.c, 128, 1.0f,
                                                      128, 1.0f, w.data(), bias.data(), 128, 512.0f, 0, 255, 0, &op);
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (st == xnn_status_success) st = xnn_setup_convolution2d_nhwc_qu8(op, 1, s.hw, s.hw, in.data(), out.data(), pool);
    if (st != xnn_status_success) {
        state.SkipWithError("xnn depthwise convolution setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, pool);
            benchmark::ClobberMemory();
        }
        state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
        finish(state, s);
    }
    if (op != nullptr) xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
}
void BM_xnnpack(benchmark::State &state) {
    run_xnnpack(state, kShapes[state.range(0)],
                static_cast<std::size_t>(state.range(1) == 0 ? bench_workers() : state.range(1)));
}
BENCHMARK(BM_xnnpack)->Name("BM_dwconv3x3_u8/xnnpack")->ArgsProduct({{0, 1, 2}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack)->Name("BM_dwconv3x3_u8/xnnpack_workers")->ArgsProduct({{0, 1, 2}, {0}})->UseRealTime();
#endif

// Argument 0: the shape (112x112x32 s1, 56x56x128 s1, 112x112x64 s2).
BENCHMARK(BM_operator)->Name("BM_dwconv3x3_u8/operator")->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_kernel_workers)->Name("BM_dwconv3x3_u8/kernel_workers")->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_kernel_ref)->Name("BM_dwconv3x3_u8/kernel_ref")->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_memcpy)->Name("BM_dwconv3x3_u8/memcpy_bound")->ArgsProduct({{0, 1, 2}, {0}})->UseRealTime();
BENCHMARK(BM_memcpy)->Name("BM_dwconv3x3_u8/memcpy_bound_workers")->ArgsProduct({{0, 1, 2}, {1}})->UseRealTime();

// The 3 x 3 layer at strides 1 and 2 on each shape, through the operator on one thread and spread over the
// vector workers, beside XNNPACK on one thread, on as many threads as the environment has workers, and on as
// many as the operator's spread may use (the caller and the workers).
// Argument 0: the row of kStrided; argument 1: 0 one thread, 1 the workers (XNNPACK: 2 the spread's threads).
constexpr Shape kStrided[] = {{112, 32, 1}, {112, 32, 2}, {56, 128, 1}, {56, 128, 2}, {112, 64, 1}, {112, 64, 2}};

void BM_strided_operator(benchmark::State &state) {
    run_operator(state, kStrided[state.range(0)], state.range(1) != 0);
}
BENCHMARK(BM_strided_operator)
    ->Name("BM_dwconv3x3_u8_strides/operator")
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->UseRealTime();

#ifdef NYRA_BENCH_XNNPACK
void BM_strided_xnnpack(benchmark::State &state) {
    const std::size_t threads = state.range(1) == 0 ? 1 : bench_workers() + (state.range(1) == 2 ? 1 : 0);
    run_xnnpack(state, kStrided[state.range(0)], threads);
}
BENCHMARK(BM_strided_xnnpack)
    ->Name("BM_dwconv3x3_u8_strides/xnnpack")
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2}})
    ->UseRealTime();
#endif

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the same bytes, over `bytes` bytes
// of input: one 32-channel group of 16 rows and as many columns as the bytes hold, into the output its
// stride gives (the block tables four times what the region needs, so that a layout of other block shapes
// stays inside them), at phase 0 (31 for the 16-bit 5 x 5, which has no body at 0); the weight expander
// fills 3 x 3 filters of 32 outputs over as many inputs as make `bytes` of output. A kernel is called by
// the names of its arguments in the list. Bytes are input bytes (output bytes for the expander).

#include <string_view>

#include "bench_list.h"

namespace {

// Every argument name of the list, for `bytes` bytes of input of `element`-byte codes.
struct DwArgs : ListArgs {
    static constexpr std::uint32_t kRows = 16, kFilter = 3 * 3;
    DwArgs(std::size_t bytes, std::size_t element, std::string_view name)
        : in_blocks(4 * bytes, 1), out_blocks(4 * bytes, 2), weights_bytes(4096, 3), bias(256, 4), dst(bytes, 5),
          src(kFilter * 32 * 2, 6) {
        const auto bw = static_cast<std::uint32_t>(8 / element);
        const auto cols = static_cast<std::uint32_t>(bytes / 2048 / (kRows / 8)) * bw;
        const bool stride1 = name.find("stride1") != std::string_view::npos;
        const std::uint32_t out_rows = stride1 ? kRows : kRows / 2, out_cols = stride1 ? cols : cols / 2;
        in_region = {in_blocks.blocks.data(), 1, cols / bw, cols, kRows, 32};
        out_region = {out_blocks.blocks.data(), 1, (out_cols + bw - 1) / bw, out_cols, out_rows, 32};
        if (name == "dwconvhbh5x5t_stride2") phase = 31;
        for (std::size_t k = 0; k < 64; ++k)
            bias_scale[k] = k % 2 == 0 ? 1000 : static_cast<std::int32_t>(0x40000000u | 2u); // bias, M 2^14 L 2
        i = static_cast<std::uint32_t>(bytes / (2 * kFilter * 32));
    }
    ListOperand in_blocks, out_blocks, weights_bytes, bias, dst, src;
    kxn::dwconv_tensor_desc in_region{}, out_region{};
    const kxn::dwconv_tensor_desc *in = &in_region, *out = &out_region;
    const std::uint8_t *weights = weights_bytes.bytes.p;
    std::int32_t *bias_scale = static_cast<std::int32_t *>(bias);
    std::uint32_t r = 8, phase = 0, width = 8, h = 3, w = 3, i = 0, c = 32;
    std::uint16_t fill = 0;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(::, kxn::ref::, name, types, args, DwArgs)
#include "dwconv/dwconv_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_dwconv_input");
}();

} // namespace

BENCHMARK_MAIN();
