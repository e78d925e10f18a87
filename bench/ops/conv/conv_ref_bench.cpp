// The single-precision 2-D convolution ConvLayer@ff*3.t*5: 1x56x56x64 -> 1x56x56x64, 3x3 filter, stride 1, its
// windows past the bottom and right edges cut (as zero padding of two rows and columns there would give).
//
//   operator          the restored operator executed as the run list does, one thread
//   operator_workers  the same in an environment with vector workers, over which it deals its output rows
//   kernel_ref        the kernel's scalar reference over every output row, one thread
//   memcpy            a copy of the input's bytes into the output (each as large as the other), one thread
//   xnnpack           XNNPACK's f32 convolution of the same shape (bottom and right padding 2), one thread
//   xnnpack_workers   the same on as many threads as the operator's deal may use (the caller and the workers)
//
// Rates are multiply-adds per second of the padded shape (56 x 56 x 64 x 576); compare within one run, pinned
// (taskset -c N).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bench_operator.h"
#include "bench_workers.h"
#include "support/op_tester.h"
#include "teml/convf32.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

constexpr unsigned kHW = 56, kIn = 64, kOut = 64, kF = 3;
constexpr double kMacs = double(kHW) * kHW * kOut * kF * kF * kIn;

void finish(benchmark::State &state) {
    state.counters["MAC/s"] = benchmark::Counter(kMacs * double(state.iterations()), benchmark::Counter::kIsRate);
}

std::vector<float> floats(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float &x : v)
        x = u(g);
    return v;
}

const std::vector<float> &input() {
    static const std::vector<float> v = floats(std::size_t{kHW} * kHW * kIn, 3);
    return v;
}
const std::vector<float> &filter() {
    static const std::vector<float> v = floats(std::size_t{kF} * kF * kIn * kOut, 5);
    return v;
}
const std::vector<float> &bias() {
    static const std::vector<float> v = floats(kOut, 7);
    return v;
}

void run_operator(benchmark::State &state, bool workers) {
    const std::vector<float> scale(kOut, 1.0f);
    fx::OpTester t("ConvLayer@ff*3.t*5");
    t.param(fx::TensorArg("ff", {1, kHW, kHW, kIn}).data(input()))
        .param(fx::TensorArg("ff", {kF, kF, kIn, kOut}).data(filter()))
        .param(fx::TensorArg("s4", {1, 1, 1, 1}))
        .param(fx::TensorArg("ff", {1, 1, 1, kOut}).data(bias()))
        .param(fx::TensorArg("ff", {1, 1, 1, kOut}).data(scale))
        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0}))
        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0}))
        .output(fx::TensorArg("ff", {1, kHW, kHW, kOut}));
    if (time_operator(state, t, workers)) finish(state);
}

void BM_operator(benchmark::State &state) {
    run_operator(state, false);
}
void BM_operator_workers(benchmark::State &state) {
    run_operator(state, true);
}

void BM_kernel_ref(benchmark::State &state) {
    std::vector<float> out(std::size_t{kHW} * kHW * kOut);
    const std::vector<float> scale(kOut, 1.0f);
    const kxn::ConvF32Plan p{input().data(),
                             filter().data(),
                             out.data(),
                             bias().data(),
                             scale.data(),
                             kHW,
                             kHW,
                             kIn,
                             kHW,
                             kHW,
                             kOut,
                             kF,
                             kF,
                             kIn,
                             kOut,
                             kIn,
                             1,
                             1,
                             1,
                             1,
                             false,
                             0};
    for (auto _ : state) {
        kxn::ref::conv_f32_rows(&p, 0, kHW);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_memcpy(benchmark::State &state) {
    std::vector<float> out(input().size());
    for (auto _ : state) {
        std::memcpy(out.data(), input().data(), input().size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(2 * input().size() * sizeof(float)) * state.iterations());
}

#ifdef NYRA_BENCH_XNNPACK
void run_xnnpack(benchmark::State &state, std::size_t threads) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    // XNNPACK's filter is (output channel, row, column, input channel).
    std::vector<float> w(filter().size());
    for (unsigned fy = 0; fy < kF; ++fy)
        for (unsigned fx = 0; fx < kF; ++fx)
            for (unsigned c = 0; c < kIn; ++c)
                for (unsigned o = 0; o < kOut; ++o)
                    w[((std::size_t{o} * kF + fy) * kF + fx) * kIn + c] =
                        filter()[((fy * kF + fx) * kIn + c) * kOut + o];
    std::vector<float> out(std::size_t{kHW} * kHW * kOut);
    xnn_operator_t op = nullptr;
    const float inf = std::numeric_limits<float>::infinity();
    xnn_status st = xnn_create_convolution2d_nhwc_f32(0, 2, 2, 0, kF, kF, 1, 1, 1, 1, 1, kIn, kOut, kIn, kOut, w.data(),
                                                      bias().data(), -inf, inf, 0, &op);
    XnnPool p(threads);
    if (st == xnn_status_success)
        st = xnn_setup_convolution2d_nhwc_f32(op, 1, kHW, kHW, input().data(), out.data(), p.pool);
    if (st != xnn_status_success) {
        state.SkipWithError("xnn convolution setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, p.pool);
            benchmark::ClobberMemory();
        }
        state.counters["threads"] = static_cast<double>(p.pool != nullptr ? threads : 1);
        finish(state);
    }
    if (op != nullptr) xnn_delete_operator(op);
}
void BM_xnnpack(benchmark::State &state) {
    run_xnnpack(state, 1);
}
void BM_xnnpack_workers(benchmark::State &state) {
    run_xnnpack(state, bench_env().share_threads());
}
BENCHMARK(BM_xnnpack)->Name("BM_conv_f32_56x56x64/xnnpack")->UseRealTime();
BENCHMARK(BM_xnnpack_workers)->Name("BM_conv_f32_56x56x64/xnnpack_workers")->UseRealTime();
#endif

BENCHMARK(BM_operator)->Name("BM_conv_f32_56x56x64/operator")->UseRealTime();
BENCHMARK(BM_operator_workers)->Name("BM_conv_f32_56x56x64/operator_workers")->UseRealTime();
BENCHMARK(BM_memcpy)->Name("BM_conv_f32_56x56x64/memcpy")->UseRealTime();
BENCHMARK(BM_kernel_ref)->Name("BM_conv_f32_56x56x64/kernel_ref")->Iterations(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
