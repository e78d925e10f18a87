// The 8-bit matrix-unit convolution through its operator: the compiled thunk of a single-image
// ConvLayer_s1.opt (as the run list calls it) and the bare kernel on the same parameter block, beside
// XNNPACK's qu8 and qs8 convolutions of the same shapes and the memory-bandwidth bound, single thread.
//
//   3x3: 1x58x58x64 -> 1x56x56x64 (the 115.6 M multiply-adds of a padded 56 x 56 convolution)
//   1x1: 1x14x14x256 -> 1x14x14x256
//
// Each benchmark reports MAC/s; compare them within one run, pinned (taskset -c N).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../src/kestrel/ops/conv/conv_exec.h"
#include "kxn/executable.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/conv_model.h"
#include "support/op_tester.h"
#include "teml/teml.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#endif

namespace {

struct Shape {
    unsigned h, w, din, dout, f; // input height and width, depths, square filter
    unsigned out_h() const { return h - f + 1; }
    unsigned out_w() const { return w - f + 1; }
    double macs() const { return double(out_h()) * out_w() * dout * f * f * din; }
};
constexpr Shape kShapes[] = {{58, 58, 64, 64, 3}, {14, 14, 256, 256, 1}};

void finish(benchmark::State &state, const Shape &s) {
    state.counters["MAC/s"] = benchmark::Counter(s.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The operator's case: random codes and weights, a bias-and-scale tensor that keeps the outputs inside the
// code range, controls {1, 0}.
fx::OpTester conv_case(const Shape &s) {
    std::mt19937 g(11);
    fx::TensorArg in("CB", {1, s.h, s.w, s.din});
    std::vector<std::uint8_t> codes(std::size_t{s.h} * s.w * s.din);
    for (auto &c : codes)
        c = static_cast<std::uint8_t>(g());
    in.quant(1.0f, 0).data(codes);
    fx::TensorArg w("Xpb", {s.f, s.f, s.din, s.dout});
    std::vector<std::int8_t> weights(std::size_t{s.f} * s.f * s.din * s.dout);
    for (auto &v : weights)
        v = static_cast<std::int8_t>(static_cast<int>(g() % 255) - 127);
    w.quant(1.0f, 0).data(weights);
    std::vector<std::uint32_t> scale(s.dout, 14u << 10);
    std::vector<std::int32_t> bias(s.dout, 0);
    const std::vector<std::int32_t> bs = fx::conv::bias_scale_blocks(scale, bias);
    fx::OpTester t("ConvLayer_s1.opt@CB*2.Xpb.Fi.t.fi");
    t.param(in)
        .param(w)
        .param(fx::TensorArg("Fi", {1, (s.dout + 31) / 32, 1, 64}).data(bs))
        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
        .param(fx::TensorArg("fi", {1, 1, 1, 2}).data(fx::conv::controls({0})))
        .output(fx::TensorArg("CB", {1, s.out_h(), s.out_w(), s.dout}).quant(1.0f, 0));
    return t;
}

// bare: call the kernel on the compiled block; otherwise the compiled run-list entry.
template <bool Bare> void BM_operator(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    fx::OpTester t = conv_case(s);
    bool ran = false;
    const ::testing::AssertionResult r =
        t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
             const kxn::Executable::ExecType e = op.compile(g);
             const kxn::conv_params *p = kxn::conv::conv_parameter_block(op);
             if (p == nullptr || e.data != p) return ::testing::AssertionFailure() << "not compiled to a thunk";
             const kxn::teml_kernel_entry *k = kxn::teml_find_kernel("teml_v73_convbbb_stride1");
             if (s.f == 1) k = kxn::teml_find_kernel("teml_v73_convbbb1x1_stride1");
             for (auto _ : state) {
                 if constexpr (Bare)
                     benchmark::DoNotOptimize(kxn::teml_call(*k, &p->out, &p->in, p->weights_addr, p->bias_scale_addr,
                                                             &p->teml,
                                                             reinterpret_cast<const std::int32_t *>(p->extra_addr)));
                 else
                     benchmark::DoNotOptimize(e.func(e.data, &g, 0));
                 benchmark::ClobberMemory();
             }
             ran = true;
             return ::testing::AssertionSuccess();
         }).run();
    if (!r || !ran) return state.SkipWithError(r ? "the graph did not run" : r.message());
    finish(state, s);
}

// The bandwidth bound: one pass over the bytes the convolution must touch (input, weights, output).
void BM_memcpy_bound(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    const std::size_t bytes = std::size_t{s.h} * s.w * s.din + std::size_t{s.f} * s.f * s.din * s.dout +
                              std::size_t{s.out_h()} * s.out_w() * s.dout;
    std::vector<std::uint8_t> src(bytes, 1), dst(bytes, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

#ifdef NYRA_BENCH_XNNPACK
template <bool Signed> void BM_xnnpack(benchmark::State &state) {
    const Shape &s = kShapes[state.range(0)];
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::mt19937 g(11);
    std::vector<std::uint8_t> in(std::size_t{s.h} * s.w * s.din), out(std::size_t{s.out_h()} * s.out_w() * s.dout);
    std::vector<std::uint8_t> w(std::size_t{s.dout} * s.f * s.f * s.din);
    for (auto &v : in)
        v = static_cast<std::uint8_t>(g());
    for (auto &v : w)
        v = static_cast<std::uint8_t>(g());
    std::vector<std::int32_t> bias(s.dout, 0);
    xnn_operator_t op = nullptr;
    xnn_status st;
    if constexpr (Signed) {
        st = xnn_create_convolution2d_nhwc_qs8(0, 0, 0, 0, s.f, s.f, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 0,
                                               1.0f, 1.0f, reinterpret_cast<const std::int8_t *>(w.data()), bias.data(),
                                               0, 64.0f, -128, 127, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qs8(op, 1, s.h, s.w, reinterpret_cast<const std::int8_t *>(in.data()),
                                                  reinterpret_cast<std::int8_t *>(out.data()), nullptr);
    } else {
        st = xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, s.f, s.f, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 128,
                                               1.0f, 128, 1.0f, w.data(), bias.data(), 128, 64.0f, 0, 255, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qu8(op, 1, s.h, s.w, in.data(), out.data(), nullptr);
    }
    if (st != xnn_status_success) {
        state.SkipWithError("xnn convolution setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, nullptr);
            benchmark::ClobberMemory();
        }
        finish(state, s);
    }
    if (op != nullptr) xnn_delete_operator(op);
}
BENCHMARK(BM_xnnpack<false>)->Name("BM_conv_u8/xnnpack_qu8")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack<true>)->Name("BM_conv_u8/xnnpack_qs8")->Arg(0)->Arg(1)->UseRealTime();
#endif

BENCHMARK(BM_operator<false>)->Name("BM_conv_u8/operator_thunk")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_operator<true>)->Name("BM_conv_u8/bare_kernel")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_memcpy_bound)->Name("BM_conv_u8/memcpy_bound")->Arg(0)->Arg(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
