// The reference-ordered float convolutions through their restored operators, executed as the run list does:
//
// TransposeConv2D@t*6 on 1x28x28x64 -> 1x57x57x64, 3x3 filter, stride 2, flat float operands:
//   operator          the typed path for flat float operands, one thread
//   operator_workers  the same in an environment with vector workers, over which it deals its output rows
//   element_walk      the same case with the input held as fp16, which takes the element walk through the
//                     interfaces, one thread
//   memcpy_bound      a copy of the bytes read and written (input, filter, output), one thread and over the workers
//   _u8/...           the same on 8-bit codes: the operator (one thread, workers), the element walk (the input as
//                     16-bit codes of the same values) and XNNPACK's qu8 deconvolution
//   xnnpack           XNNPACK's f32 deconvolution of the same shape, one thread and on as many threads as the
//                     operator's spread (the caller and the workers), and on as many as the workers alone
//
// Nyra_Conv3d_w_scale_batch@t*9 on 1x8x28x28x32 -> 1x8x28x28x32, 3x3x3 filter, stride 1, padding 1, flat float
// operands (XNNPACK has no 3-D convolution: ratios to the bound and to the walk only):
//   operator, element_walk (the input in TCM, which takes the walk), memcpy_bound
//
// Rates are multiply-adds per second (MAC/s, the taps that reach the input); compare within one run, pinned
// (taskset -c N).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_workers.h"
#include "kxn/float16.h"
#include "support/op_tester.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

using fx::OpTester;
using fx::TensorArg;

std::vector<float> random_floats(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto &x : v)
        x = u(g);
    return v;
}

void finish(benchmark::State &state, double macs) {
    state.counters["MAC/s"] = benchmark::Counter(macs * double(state.iterations()), benchmark::Counter::kIsRate);
}

void timed(benchmark::State &state, OpTester &t, bool workers, double macs) {
    if (time_operator(state, t, workers)) finish(state, macs);
}

// --- transposed 2-D convolution ---

constexpr std::uint32_t kHi = 28, kWi = 28, kCi = 64, kCo = 64, kK = 3, kS = 2;
constexpr std::uint32_t kHo = (kHi - 1) * kS + kK, kWo = (kWi - 1) * kS + kK;

// Every output position's taps that reach the input, times the channels.
double transpose_macs() {
    double taps = 0;
    for (std::uint32_t oy = 0; oy < kHo; ++oy)
        for (std::uint32_t ox = 0; ox < kWo; ++ox)
            for (std::uint32_t ky = 0; ky < kK; ++ky)
                for (std::uint32_t kx = 0; kx < kK; ++kx) {
                    const long ny = long(oy) - ky, nx = long(ox) - kx;
                    taps += ny >= 0 && nx >= 0 && ny % kS == 0 && nx % kS == 0 && ny / kS < kHi && nx / kS < kWi;
                }
    return taps * kCi * kCo;
}

// walk: the input as fp16, which takes the element walk through the interfaces.
OpTester transpose_tester(bool walk, bool workers) {
    const std::vector<float> x = random_floats(std::size_t{kHi} * kWi * kCi, 3);
    TensorArg in(walk ? "fe" : "ff", {1, kHi, kWi, kCi});
    if (walk) {
        std::vector<std::uint16_t> h(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            h[i] = Float16(x[i]).bits;
        in.data(h);
    } else {
        in.data(x);
    }
    OpTester t("TransposeConv2D@t*6");
    t.param(in)
        .param(TensorArg("ff", {kK, kK, kCi, kCo}).data(random_floats(std::size_t{kK} * kK * kCi * kCo, 5)))
        .param(TensorArg("ff", {1, 1, 1, kCo}).data(random_floats(kCo, 7)))
        .param(TensorArg("s4", {1, kS, kS, 1}))
        .param(TensorArg("ff", {1, 1, 1, kCo}).data(std::vector<float>(kCo, 0.5f)))
        .output(TensorArg("ff", {1, kHo, kWo, kCo}))
        .on_workers(workers);
    return t;
}

// The same case on 8-bit codes ("fB" input, filter and output; float bias and multiplier), for the typed path of
// codes; walk: the input as 16-bit codes of the same real values, which takes the element walk.
constexpr float kInScale = 1.0f / 128, kWScale = 1.0f / 256, kOutScale = 1.0f / 16;
constexpr std::int32_t kInZero = 128, kWZero = 120, kOutZero = 100;
std::vector<std::uint8_t> random_codes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &x : v)
        x = static_cast<std::uint8_t>(g());
    return v;
}
OpTester transpose_codes_tester(bool walk, bool workers) {
    const std::vector<std::uint8_t> x = random_codes(std::size_t{kHi} * kWi * kCi, 3);
    TensorArg in(walk ? "fH" : "fB", {1, kHi, kWi, kCi});
    if (walk) {
        std::vector<std::uint16_t> h(x.begin(), x.end());
        in.quant(kInScale, kInZero).data(h);
    } else {
        in.quant(kInScale, kInZero).data(x);
    }
    OpTester t("TransposeConv2D@t*6");
    t.param(in)
        .param(TensorArg("fB", {kK, kK, kCi, kCo})
                   .quant(kWScale, kWZero)
                   .data(random_codes(std::size_t{kK} * kK * kCi * kCo, 5)))
        .param(TensorArg("ff", {1, 1, 1, kCo}).data(random_floats(kCo, 7)))
        .param(TensorArg("s4", {1, kS, kS, 1}))
        .param(TensorArg("ff", {1, 1, 1, kCo}).data(std::vector<float>(kCo, 1.0f)))
        .output(TensorArg("fB", {1, kHo, kWo, kCo}).quant(kOutScale, kOutZero))
        .on_workers(workers);
    return t;
}
void BM_transpose_codes(benchmark::State &state) {
    OpTester t = transpose_codes_tester(false, state.range(0) != 0);
    timed(state, t, state.range(0) != 0, transpose_macs());
}
BENCHMARK(BM_transpose_codes)->Name("BM_transpose_conv2d_u8/operator")->Arg(0)->UseRealTime();
BENCHMARK(BM_transpose_codes)->Name("BM_transpose_conv2d_u8/operator_workers")->Arg(1)->UseRealTime();
void BM_transpose_codes_walk(benchmark::State &state) {
    OpTester t = transpose_codes_tester(true, false);
    timed(state, t, false, transpose_macs());
}
BENCHMARK(BM_transpose_codes_walk)->Name("BM_transpose_conv2d_u8/element_walk")->UseRealTime()->Iterations(2);

void BM_transpose_operator(benchmark::State &state) {
    OpTester t = transpose_tester(false, state.range(0) != 0);
    timed(state, t, state.range(0) != 0, transpose_macs());
}
BENCHMARK(BM_transpose_operator)->Name("BM_transpose_conv2d/operator")->Arg(0)->UseRealTime();
BENCHMARK(BM_transpose_operator)->Name("BM_transpose_conv2d/operator_workers")->Arg(1)->UseRealTime();

void BM_transpose_walk(benchmark::State &state) {
    OpTester t = transpose_tester(true, false);
    timed(state, t, false, transpose_macs());
}
BENCHMARK(BM_transpose_walk)->Name("BM_transpose_conv2d/element_walk")->UseRealTime();

void BM_transpose_memcpy(benchmark::State &state) {
    const std::size_t bytes =
        4 * (std::size_t{kHi} * kWi * kCi + std::size_t{kK} * kK * kCi * kCo + std::size_t{kHo} * kWo * kCo);
    bench_memcpy_bound(state, bytes, state.range(0) != 0);
    finish(state, transpose_macs());
}
BENCHMARK(BM_transpose_memcpy)->Name("BM_transpose_conv2d/memcpy_bound")->Arg(0)->UseRealTime();
BENCHMARK(BM_transpose_memcpy)->Name("BM_transpose_conv2d/memcpy_bound_workers")->Arg(1)->UseRealTime();

#ifdef NYRA_BENCH_XNNPACK
// A set-up XNNPACK deconvolution timed and deleted.
void run_xnn_deconvolution(benchmark::State &state, xnn_operator_t op, const XnnPool &p, std::size_t threads) {
    for (auto _ : state) {
        xnn_run_operator(op, p.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.counters["threads"] = static_cast<double>(p.pool != nullptr ? threads : 1);
    finish(state, transpose_macs());
}
// Argument 0: as many threads as the operator's spread runs on (the caller and the environment's workers; the
// pool's caller takes part as well); -1: as many as the environment has workers, one fewer, which leaves a core
// to the environment's idle workers and the rest of the host; else that many.
void BM_transpose_xnnpack(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = state.range(0) == 0    ? std::size_t{bench_env().share_threads()}
                                : state.range(0) == -1 ? std::size_t{bench_workers()}
                                                       : static_cast<std::size_t>(state.range(0));
    // XNNPACK's filter is [output channel][kh][kw][input channel]; its values do not change the time.
    const std::vector<float> in = random_floats(std::size_t{kHi} * kWi * kCi, 3),
                             w = random_floats(std::size_t{kK} * kK * kCi * kCo, 5), bias = random_floats(kCo, 7);
    std::vector<float> out(std::size_t{kHo} * kWo * kCo);
    xnn_operator_t op = nullptr;
    if (xnn_create_deconvolution2d_nhwc_f32(0, 0, 0, 0, kK, kK, kS, kS, 1, 1, 1, kCi, kCo, kCi, kCo, w.data(),
                                            bias.data(), -std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::infinity(), 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_deconvolution2d_nhwc_f32 failed");
    XnnPool p(threads);
    if (xnn_setup_deconvolution2d_nhwc_f32(op, 1, kHi, kWi, 0, 0, in.data(), out.data(), p.pool) !=
        xnn_status_success) {
        xnn_delete_operator(op);
        return state.SkipWithError("xnn_setup_deconvolution2d_nhwc_f32 failed");
    }
    run_xnn_deconvolution(state, op, p, threads);
}
// XNNPACK's qu8 deconvolution of the same shape and quantizations (its bias in 32-bit sums), one thread and on the
// operator's thread count.
void BM_transpose_xnnpack_qu8(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = state.range(0) == 0 ? std::size_t{bench_env().share_threads()} : 1;
    const std::vector<std::uint8_t> in = random_codes(std::size_t{kHi} * kWi * kCi, 3),
                                    w = random_codes(std::size_t{kK} * kK * kCi * kCo, 5);
    const std::vector<std::int32_t> bias(kCo, 17);
    std::vector<std::uint8_t> out(std::size_t{kHo} * kWo * kCo);
    xnn_operator_t op = nullptr;
    if (xnn_create_deconvolution2d_nhwc_qu8(0, 0, 0, 0, kK, kK, kS, kS, 1, 1, 1, kCi, kCo, kCi, kCo, kInZero, kInScale,
                                            kWZero, kWScale, w.data(), bias.data(), kOutZero, kOutScale, 0, 255, 0,
                                            &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_deconvolution2d_nhwc_qu8 failed");
    XnnPool p(threads);
    if (xnn_setup_deconvolution2d_nhwc_qu8(op, 1, kHi, kWi, 0, 0, in.data(), out.data(), p.pool) !=
        xnn_status_success) {
        xnn_delete_operator(op);
        return state.SkipWithError("xnn_setup_deconvolution2d_nhwc_qu8 failed");
    }
    run_xnn_deconvolution(state, op, p, threads);
}
BENCHMARK(BM_transpose_xnnpack_qu8)->Name("BM_transpose_conv2d_u8/xnnpack")->Arg(1)->UseRealTime();
BENCHMARK(BM_transpose_xnnpack_qu8)->Name("BM_transpose_conv2d_u8/xnnpack_workers")->Arg(0)->UseRealTime();
BENCHMARK(BM_transpose_xnnpack)->Name("BM_transpose_conv2d/xnnpack")->Arg(1)->UseRealTime();
BENCHMARK(BM_transpose_xnnpack)->Name("BM_transpose_conv2d/xnnpack_workers")->Arg(0)->UseRealTime();
BENCHMARK(BM_transpose_xnnpack)->Name("BM_transpose_conv2d/xnnpack_workers_only")->Arg(-1)->UseRealTime();
#endif

// --- 3-D convolution ---

constexpr std::uint32_t kZ = 8, kY = 28, kX = 28, kC = 32, kOc = 32, kKz = 3;

double conv3d_macs() {
    // Along each axis of extent e, a 3-tap window with padding 1 reaches 3e - 2 taps in all.
    return double(3 * kZ - 2) * double(3 * kY - 2) * double(3 * kX - 2) * kC * kOc;
}

OpTester conv3d_tester(const char *in_code) {
    OpTester t("Nyra_Conv3d_w_scale_batch@t*9");
    t.param(TensorArg(in_code, {1, kZ, kY, kX, kC}).data(random_floats(std::size_t{kZ} * kY * kX * kC, 11)))
        .param(
            TensorArg("f5f", {kKz, kKz, kKz, kC, kOc}).data(random_floats(std::size_t{kKz} * kKz * kKz * kC * kOc, 13)))
        .param(TensorArg("ff", {1, 1, 1, kOc}).data(random_floats(kOc, 17)))
        .param(TensorArg("ff", {1, 1, 1, 3}).data(std::vector<float>{1, 1, 1}))
        .param(TensorArg("ff", {1, 1, 3, 1}).data(std::vector<float>{1, 1, 1}))
        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0}))
        .param(TensorArg("ff", {1, 1, 1, 3}).data(std::vector<float>{1, 1, 1}))
        .param(TensorArg("ff", {1, 1, 1, kOc}).data(std::vector<float>(kOc, 0.5f)))
        .output(TensorArg("f5f", {1, kZ, kY, kX, kOc}));
    return t;
}

void BM_conv3d_operator(benchmark::State &state) {
    OpTester t = conv3d_tester("f5f");
    timed(state, t, false, conv3d_macs());
}
BENCHMARK(BM_conv3d_operator)->Name("BM_conv3d/operator")->UseRealTime();

void BM_conv3d_walk(benchmark::State &state) {
    OpTester t = conv3d_tester("F5f");
    timed(state, t, false, conv3d_macs());
}
BENCHMARK(BM_conv3d_walk)->Name("BM_conv3d/element_walk")->UseRealTime();

void BM_conv3d_memcpy(benchmark::State &state) {
    const std::size_t bytes = 4 * (std::size_t{kZ} * kY * kX * (kC + kOc) + std::size_t{kKz} * kKz * kKz * kC * kOc);
    bench_memcpy_bound(state, bytes, false);
    finish(state, conv3d_macs());
}
BENCHMARK(BM_conv3d_memcpy)->Name("BM_conv3d/memcpy_bound")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
