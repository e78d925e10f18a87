// The 8-bit matrix-unit convolution through its operator: the compiled thunk of a single-image
// ConvLayer_s1.opt (as the run list calls it) and the bare kernel on the same parameter block, each on one
// thread and spread over the vector workers of an engine environment, beside the scalar core, XNNPACK's qu8
// and qs8 convolutions of the same shapes (on one thread, and on a thread pool of as many threads as the
// spread calls use) and the memory-bandwidth bound.
//
//   3x3: 1x58x58x64 -> 1x56x56x64 (the 115.6 M multiply-adds of a padded 56 x 56 convolution)
//   1x1: 1x14x14x256 -> 1x14x14x256
//   1x1: 1x7x7x512 -> 1x7x7x2048 (a small spatial extent)
//
// Weights are drawn over the whole signed range, so the fast core takes its exact 16-bit products (never the
// byte multiply). Each benchmark reports MAC/s; compare them within one run, pinned (taskset -c N, with as
// many processors as threads for the spread runs).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../src/kestrel/ops/conv/conv_exec.h"
#include "bench_workers.h"
#include "kxn/executable.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/conv_model.h"
#include "support/op_tester.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

struct Shape {
    const char *name;
    unsigned h, w, din, dout, f; // input height and width, depths, square filter
    unsigned out_h() const { return h - f + 1; }
    unsigned out_w() const { return w - f + 1; }
    double macs() const { return double(out_h()) * out_w() * dout * f * f * din; }
};
constexpr Shape kShapes[] = {
    {"56x56x64_3x3", 58, 58, 64, 64, 3},
    {"14x14x256_1x1", 14, 14, 256, 256, 1},
    {"7x7x512_1x1_2048", 7, 7, 512, 2048, 1},
};

void finish(benchmark::State &state, const Shape &s) {
    state.counters["MAC/s"] = benchmark::Counter(s.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The threads a spread call uses: the caller and the environment's vector workers.
unsigned spread_threads() {
    return bench_env().share_threads();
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

void spread_over_bench_env(void *, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
    bench_env().run_shares(shares, fn, arg);
}

// How the operator's call runs: its compiled run-list entry, or its kernel called bare on the compiled block
// through the fast or the scalar core.
enum class Path { thunk, bare, scalar_core };

void BM_operator(benchmark::State &state, const Shape &s, Path path, bool workers) {
    fx::OpTester t = conv_case(s);
    bool ran = false;
    using kxn::teml_core::core_form;
    kxn::teml_core::use_core(path == Path::scalar_core ? core_form::scalar : core_form::fast);
    const ::testing::AssertionResult r =
        t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
             const kxn::Executable::ExecType e = op.compile(g);
             const kxn::conv_params *p = kxn::conv::conv_parameter_block(op);
             if (p == nullptr || e.data != p) return ::testing::AssertionFailure() << "not compiled to a thunk";
             const kxn::teml_kernel_entry *k =
                 kxn::teml_find_kernel(s.f == 1 ? "teml_v73_convbbb1x1_stride1" : "teml_v73_convbbb_stride1");
             KestrelNNEnv *const was = g.run_env;
             // The thunk spreads over the environment that runs the graph.
             g.run_env = workers ? &bench_env() : nullptr;
             const kxn::teml_spreader sp{&spread_over_bench_env, nullptr, workers ? spread_threads() : 1};
             const auto *controls = reinterpret_cast<const std::int32_t *>(p->extra_addr);
             for (auto _ : state) {
                 if (path == Path::thunk)
                     benchmark::DoNotOptimize(e.func(e.data, &g, 0));
                 else
                     benchmark::DoNotOptimize(kxn::teml_call_spread(*k, &p->out, &p->in, p->weights_addr,
                                                                    p->bias_scale_addr, &p->teml, controls, sp));
                 benchmark::ClobberMemory();
             }
             g.run_env = was;
             ran = true;
             return ::testing::AssertionSuccess();
         }).run();
    kxn::teml_core::use_core(core_form::fast);
    if (!r || !ran) return state.SkipWithError(r ? "the graph did not run" : r.message());
    state.counters["threads"] = workers ? spread_threads() : 1;
    finish(state, s);
}

// The bandwidth bound: one pass over the bytes the convolution must touch (input, weights, output).
void BM_memcpy_bound(benchmark::State &state, const Shape &s) {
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
template <bool Signed> void BM_xnnpack(benchmark::State &state, const Shape &s, bool workers) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const unsigned threads = workers ? spread_threads() : 1;
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (threads > 1 && pool == nullptr) return state.SkipWithError("no thread pool");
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
                                                  reinterpret_cast<std::int8_t *>(out.data()), pool);
    } else {
        st = xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, s.f, s.f, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 128,
                                               1.0f, 128, 1.0f, w.data(), bias.data(), 128, 64.0f, 0, 255, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qu8(op, 1, s.h, s.w, in.data(), out.data(), pool);
    }
    if (st != xnn_status_success) {
        state.SkipWithError("xnn convolution setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, pool);
            benchmark::ClobberMemory();
        }
        state.counters["threads"] = threads;
        finish(state, s);
    }
    if (op != nullptr) xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
}
#endif

const bool registered = [] {
    for (const Shape &s : kShapes) {
        const std::string n = std::string("/") + s.name;
        const auto reg = [](const std::string &name, auto fn, auto... args) {
            benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
        };
        for (const bool workers : {false, true}) {
            const std::string t = workers ? "/workers" : "/1thread";
            reg("BM_conv_u8/operator_thunk" + n + t, BM_operator, s, Path::thunk, workers);
            reg("BM_conv_u8/bare_kernel" + n + t, BM_operator, s, Path::bare, workers);
#ifdef NYRA_BENCH_XNNPACK
            reg("BM_conv_u8/xnnpack_qu8" + n + t, BM_xnnpack<false>, s, workers);
            reg("BM_conv_u8/xnnpack_qs8" + n + t, BM_xnnpack<true>, s, workers);
#endif
        }
        reg("BM_conv_u8/scalar_core" + n + "/1thread", BM_operator, s, Path::scalar_core, false);
        reg("BM_conv_u8/memcpy_bound" + n, BM_memcpy_bound, s);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
