// The matrix-unit convolution of 16-bit activations with 8-bit weights through its operator: the compiled
// thunk of a single-image ConvLayer_s1.opt@CH (as the run list calls it), on one thread and spread over the
// vector workers of an engine environment, beside the same shape through the 8-bit operator (our u8 path),
// the 16-bit scalar core, the 16-bit kernel's spread call taken apart (its shares run in turn on one thread,
// its shares timed on the workers, its work before the shares), XNNPACK's qu8 and qs8 convolutions of the same
// shapes and threads, and the memory-bandwidth bound.
//
//   3x3: 1x58x58x64 -> 1x56x56x64
//   1x1: 1x14x14x256 -> 1x14x14x256
//   5x5: 1x32x32x128 -> 1x28x28x128 (a wide filter: the NxN kernel over the folded width)
//
// Each benchmark reports MAC/s; compare them within one run, pinned (taskset -c N, with as many processors as
// threads for the spread runs).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_workers.h"
#include "conv_bench_common.h"
#include "kxn/executable.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
#include "models/conv_model16.h"
#include "ops/conv/conv_exec.h"
#include "support/op_tester.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

namespace {

using conv_bench::BM_memcpy_bound;
using conv_bench::finish;
using conv_bench::Shape;
using conv_bench::spread_threads;
#ifdef NYRA_BENCH_XNNPACK
using conv_bench::BM_xnnpack;
#endif

constexpr Shape kShapes[] = {
    {"56x56x64_3x3", 58, 58, 64, 64, 3},
    {"14x14x256_1x1", 14, 14, 256, 256, 1},
    {"28x28x128_5x5", 32, 32, 128, 128, 5},
};

// The operator's case: random codes and weights, conversions that keep the outputs inside the code range.
// 16-bit activations take 128-word pair blocks and controls {1, 0, 0}; 8-bit ones 64-word blocks and {1, 0}.
fx::OpTester conv_case(const Shape &s, bool sixteen) {
    std::mt19937 g(11);
    const char *act = sixteen ? "CH" : "CB";
    fx::TensorArg in(act, {1, s.h, s.w, s.din});
    const std::size_t n = std::size_t{s.h} * s.w * s.din;
    if (sixteen) {
        std::vector<std::uint16_t> codes(n);
        for (auto &c : codes)
            c = static_cast<std::uint16_t>(g());
        in.quant(1.0f, 0).data(codes);
    } else {
        std::vector<std::uint8_t> codes(n);
        for (auto &c : codes)
            c = static_cast<std::uint8_t>(g());
        in.quant(1.0f, 0).data(codes);
    }
    fx::TensorArg w("Xpb", {s.f, s.f, s.din, s.dout});
    std::vector<std::int8_t> weights(std::size_t{s.f} * s.f * s.din * s.dout);
    for (auto &v : weights)
        v = static_cast<std::int8_t>(static_cast<int>(g() % 255) - 127);
    w.quant(1.0f, 0).data(weights);
    const unsigned groups = (s.dout + 31) / 32;
    fx::OpTester t(std::string("ConvLayer_s1.opt@") + act + "*2.Xpb.Fi.t.fi");
    t.param(in).param(w);
    if (sixteen) {
        fx::conv16::Requant16 q;
        for (unsigned o = 0; o < s.dout; ++o) {
            q.pair.push_back({6u << 10, 0});
            q.bias.push_back(0);
        }
        t.param(fx::TensorArg("Fi", {1, groups, 1, 128}).data(fx::conv16::parity_blocks(q, 1)))
            .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
            .param(fx::TensorArg("fi", {1, 1, 1, 3}).data<std::int32_t>({1, 0, 0}));
    } else {
        const std::vector<std::uint32_t> scale(s.dout, 14u << 10);
        const std::vector<std::int32_t> bias(s.dout, 0);
        t.param(fx::TensorArg("Fi", {1, groups, 1, 64}).data(fx::conv::bias_scale_blocks(scale, bias)))
            .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
            .param(fx::TensorArg("fi", {1, 1, 1, 2}).data(fx::conv::controls({0})));
    }
    t.output(fx::TensorArg(act, {1, s.out_h(), s.out_w(), s.dout}).quant(1.0f, 0));
    return t;
}

// How the operator's call runs: its compiled run-list entry through the fast or the scalar core, or the kernel
// the entry calls, bare on the compiled block, with the shares of a spread call run in turn on one thread,
// spread over the workers with its shares timed, or up to its spread without computing the shares.
enum class Path { thunk, scalar_core, shares_in_turn, timed_shares, before_spread };

// The kernel entry a compiled run-list entry calls.
const kxn::teml_kernel_entry *entry_of(kxn::Executable::ExecuteFn fn) {
    for (std::size_t i = 0; i < kxn::teml_kernel_count; ++i)
        if (kxn::conv::work_thunk(i) == fn) return &kxn::teml_kernel_table()[i];
    return nullptr;
}

void BM_operator(benchmark::State &state, const Shape &s, bool sixteen, Path path, bool workers) {
    fx::OpTester t = conv_case(s, sixteen);
    bool ran = false;
    using kxn::teml_core::core_form;
    kxn::teml_core::use_core(path == Path::scalar_core ? core_form::scalar : core_form::fast);
    const ::testing::AssertionResult r =
        t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
             const kxn::Executable::ExecType e = op.compile(g);
             const kxn::conv_params *p = kxn::conv::conv_parameter_block(op);
             if (p == nullptr || e.data != p) return ::testing::AssertionFailure() << "not compiled to a thunk";
             const kxn::teml_kernel_entry *k = entry_of(e.func);
             if (k == nullptr) return ::testing::AssertionFailure() << "no kernel behind the thunk";
             KestrelNNEnv *const was = g.run_env;
             g.run_env = workers ? &bench_env() : nullptr;
             conv_bench::ShareTimer timer;
             const conv_bench::Spread how = path == Path::shares_in_turn  ? conv_bench::Spread::in_turn
                                            : path == Path::timed_shares  ? conv_bench::Spread::timed
                                            : path == Path::before_spread ? conv_bench::Spread::skipped
                                                                          : conv_bench::Spread::workers;
             const kxn::teml_spreader sp = conv_bench::bench_spreader(how, timer, spread_threads());
             conv_bench::time_call(state, e, g, *p, *k,
                                   path == Path::thunk || path == Path::scalar_core ? nullptr : &sp);
             g.run_env = was;
             if (path == Path::timed_shares) timer.report(state);
             ran = true;
             return ::testing::AssertionSuccess();
         }).run();
    kxn::teml_core::use_core(core_form::fast);
    if (!r || !ran) return state.SkipWithError(r ? "the graph did not run" : r.message());
    state.counters["threads"] = workers ? spread_threads() : 1;
    finish(state, s);
}

const bool registered = [] {
    for (const Shape &s : kShapes) {
        const std::string n = std::string("/") + s.name;
        const auto reg = [](const std::string &name, auto fn, auto... args) {
            benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
        };
        for (const bool workers : {false, true}) {
            const std::string t = workers ? "/workers" : "/1thread";
            reg("BM_conv_u16/operator_u16_hbh" + n + t, BM_operator, s, true, Path::thunk, workers);
            reg("BM_conv_u16/operator_u8_bbb" + n + t, BM_operator, s, false, Path::thunk, workers);
#ifdef NYRA_BENCH_XNNPACK
            reg("BM_conv_u16/xnnpack_qu8" + n + t, BM_xnnpack<false>, s, workers);
            reg("BM_conv_u16/xnnpack_qs8" + n + t, BM_xnnpack<true>, s, workers);
#endif
        }
        reg("BM_conv_u16/scalar_core_u16" + n + "/1thread", BM_operator, s, true, Path::scalar_core, false);
        reg("BM_conv_u16/kernel_u16_shares_in_turn" + n + "/1thread", BM_operator, s, true, Path::shares_in_turn,
            false);
        reg("BM_conv_u16/kernel_u16_timed_shares" + n + "/workers", BM_operator, s, true, Path::timed_shares, true);
        reg("BM_conv_u16/kernel_u16_before_spread" + n + "/workers", BM_operator, s, true, Path::before_spread, true);
        reg("BM_conv_u16/memcpy_bound_u16" + n, BM_memcpy_bound, s, 2u);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
