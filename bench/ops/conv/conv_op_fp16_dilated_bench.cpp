// The fp16 dilated convolution through its operator (the compiled single-image entry), on one thread and
// spread over the vector workers of an engine environment, beside the kernel's scalar core and XNNPACK's f16
// convolution with the same dilation, shape and threads: 60x60x64 -> 64, 3x3 at dilation 2.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench_operator.h"
#include "bench_workers.h"
#include "kxn/float16.h"
#include "support/op_tester.h"
#include "teml/teml_f16.h"
#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

using fx::TensorArg;

constexpr unsigned kH = 60, kW = 60, kDin = 64, kDout = 64, kF = 3, kDil = 2;
// Taps two rows apart make the 3-tap window span (3 - 1) * 2 + 1 = 5 rows, so 60 input rows give
// 56 output rows. The values are unsigned, so an input smaller than the span would wrap around.
constexpr unsigned kOH = kH - (kF - 1) * kDil, kOW = kW - (kF - 1) * kDil;
// Dilation spreads the taps without adding any, so a run costs 56 * 56 * 64 * 9 * 64 = 115,605,504
// multiply-adds, as many as an undilated 3x3 with the same output.
constexpr double kMacs = double(kOH) * kOW * kDout * kF * kF * kDin;
constexpr const char *kShape = "60x60x64_64_3x3_d2";

// The generator is seeded at each call, so the operator and XNNPACK rows, which pass the same
// sizes, seeds and scales, get the same drawn values.
std::vector<std::uint16_t> halves(std::size_t n, unsigned seed, float scale) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<std::uint16_t> v(n);
    for (auto &h : v)
        h = Float16(d(g)).bits;
    return v;
}

void BM_operator(benchmark::State &state, bool workers, bool scalar) {
    // The choice of core persists after the call, so it is made before the timed run and reset to
    // fast below; otherwise a later row would inherit the scalar core.
    kxn::teml_f16_use_core(scalar ? kxn::teml_f16_core::scalar : kxn::teml_f16_core::fast);
    fx::OpTester t("DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2");
    // The bias words hold 1.0 as fp16 in their upper half, the same value as XNNPACK's 0x3C00. The
    // two-element ff tensor carries the dilation as floats, 2.0 twice.
    t.param(TensorArg("Ce", {1, kH, kW, kDin}).data(halves(std::size_t{kH} * kW * kDin, 1, 2.0f)))
        .param(TensorArg("Xwe", {kF, kF, kDin, kDout}).data(halves(std::size_t{kF} * kF * kDin * kDout, 2, 0.1f)))
        .param(TensorArg("Fi", {1, 1, 1, kDout}).data(std::vector<std::int32_t>(kDout, 0x3C000000)))
        .param(TensorArg("ff", {1, 1, 1, 2}).data(std::vector<float>{float(kDil), float(kDil)}))
        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.0f}))
        .output(TensorArg("Ce", {1, kOH, kOW, kDout}));
    // The output is timed, not compared.
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) { outs[0].raw().clear(); });
    time_operator(state, t, workers, true); // a graph runs the entry the compile step binds
    kxn::teml_f16_use_core(kxn::teml_f16_core::fast);
    state.counters["MAC/s"] = benchmark::Counter(kMacs, benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef NYRA_BENCH_XNNPACK
// Setup happens once, before the loop, and binds the input and output buffers, so the iterations
// time the run alone.
void BM_xnnpack(benchmark::State &state, bool workers) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = workers ? bench_workers() : 1;
    XnnPool p(threads);
    const std::vector<std::uint16_t> in = halves(std::size_t{kH} * kW * kDin, 1, 2.0f);
    const std::vector<std::uint16_t> w = halves(std::size_t{kDout} * kF * kF * kDin, 2, 0.1f);
    const std::vector<std::uint16_t> bias(kDout, 0x3C00);
    std::vector<std::uint16_t> out(std::size_t{kOH} * kOW * kDout);
    xnn_operator_t op = nullptr;
    const float inf = std::numeric_limits<float>::infinity();
    // Stride 1 and no padding, with the dilation given for height and width; the infinite bounds
    // turn the output clamp off, leaving a plain convolution to compare with.
    xnn_status st = xnn_create_convolution2d_nhwc_f16(0, 0, 0, 0, kF, kF, 1, 1, kDil, kDil, 1, kDin, kDout, kDin, kDout,
                                                      w.data(), bias.data(), -inf, inf, 0, &op);
    if (st == xnn_status_success) st = xnn_setup_convolution2d_nhwc_f16(op, 1, kH, kW, in.data(), out.data(), p.pool);
    if (st != xnn_status_success) {
        // Setup can fail after creation has succeeded, and the operator then has to be released
        // here.
        if (op != nullptr) xnn_delete_operator(op);
        return state.SkipWithError("xnn f16 dilated convolution setup failed");
    }
    for (auto _ : state) {
        xnn_run_operator(op, p.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["MAC/s"] = benchmark::Counter(kMacs, benchmark::Counter::kIsIterationInvariantRate);
}
#endif

// The rows with and without workers share one name pattern, so each operator row has an XNNPACK
// partner with the same tail when that library is built in. Wall-clock time is used because work
// on other threads would not appear in the caller's CPU time. The scalar core is registered on one
// thread.
void register_all() {
    for (const bool workers : {false, true}) {
        const std::string tail = std::string("/") + kShape + (workers ? "/workers" : "/1thread");
        benchmark::RegisterBenchmark(("BM_dilated_conv_f16/operator" + tail).c_str(), BM_operator, workers, false)
            ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
        benchmark::RegisterBenchmark(("BM_dilated_conv_f16/xnnpack_f16" + tail).c_str(), BM_xnnpack, workers)
            ->UseRealTime();
#endif
    }
    benchmark::RegisterBenchmark((std::string("BM_dilated_conv_f16/scalar_core/") + kShape + "/1thread").c_str(),
                                 BM_operator, false, true)
        ->UseRealTime();
}

} // namespace

// Registration sits between Initialize, which consumes the library's flags, and the run, which
// needs the rows to exist.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
