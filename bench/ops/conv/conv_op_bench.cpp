// The 8-bit matrix-unit convolution through its operator: the compiled thunk of a single-image
// ConvLayer_s1.opt (as the run list calls it) and the bare kernel on the same parameter block, each on one
// thread and spread over the vector workers of an engine environment, beside the scalar core, XNNPACK's qu8
// and qs8 convolutions and oneDNN's u8 x s8 convolution of the same shapes (on one thread, and on as many
// threads as the spread calls use) and the memory-bandwidth bound.
//
//   3x3: 1x58x58x64 -> 1x56x56x64 (the 115.6 M multiply-adds of a padded 56 x 56 convolution)
//   1x1: 1x14x14x256 -> 1x14x14x256
//   1x1: 1x7x7x512 -> 1x7x7x2048 (a small spatial extent)
//
// Weights are drawn over the whole signed range, so the fast core takes its exact 16-bit products (never the
// byte multiply). Each benchmark reports MAC/s; compare them within one run, pinned (taskset -c N, with as
// many processors as threads for the spread runs).
//
// Beside them, the conversion of the sums alone (BM_conv_u8/convert): the core's dispatched convert_row and
// convert_row_fused over a row of output cells in calls of a block's size, hot on one thread, against a plain
// loop over the scalar conversions, in ns per cell (32 outputs).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_workers.h"
#include "conv_bench_common.h"
#include "kxn/executable.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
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
    {"7x7x512_1x1_2048", 7, 7, 512, 2048, 1},
};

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

// How the operator's call runs: its compiled run-list entry, or its kernel called bare on the compiled block
// through the fast or the scalar core, or bare with the shares of a spread call run in turn on one thread, or
// bare spread over the workers with its shares timed, or bare with the shares run in turn on one thread
// run by run as the environment cuts them for its threads, each run timed, or bare spread with its shares
// skipped (what the call costs before them: its checks and the work it does once for all of them).
enum class Path { thunk, bare, scalar_core, shares_in_turn, timed_shares, runs_in_turn, before_spread };

// The shares of a spread call run in turn, timed run by run (the runs the environment's run_shares gives its
// threads, when none is late and none takes from another): how evenly the deal loads the threads, apart from
// their starting, their waiting and their cores' caches. Per call, the longest run and the mean run, in
// microseconds, and the longest over the mean.
struct RunTimer {
    unsigned threads = 1;
    double longest = 0, mean = 0;
    std::uint64_t calls = 0;
    static void run(void *ctx, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
        auto &t = *static_cast<RunTimer *>(ctx);
        const std::uint32_t runs = std::min<std::uint32_t>(t.threads, shares);
        double most = 0, sum = 0;
        for (std::uint32_t j = 0; j < runs; ++j) {
            const auto begin = std::chrono::steady_clock::now();
            for (std::uint32_t k = KestrelNNEnv::share_run_start(shares, runs, j);
                 k < KestrelNNEnv::share_run_start(shares, runs, j + 1); ++k)
                fn(arg, k);
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
            most = std::max(most, us);
            sum += us;
        }
        t.longest += most;
        t.mean += sum / runs;
        ++t.calls;
    }
    void report(benchmark::State &state) const {
        const double n = calls == 0 ? 1 : double(calls);
        state.counters["longest_run_us"] = longest / n;
        state.counters["mean_run_us"] = mean / n;
        state.counters["longest_over_mean"] = mean == 0 ? 0 : longest / mean;
    }
};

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
             conv_bench::ShareTimer timer;
             RunTimer runs;
             runs.threads = spread_threads();
             kxn::teml_spreader sp = conv_bench::bench_spreader(
                 path == Path::shares_in_turn  ? conv_bench::Spread::in_turn
                 : path == Path::timed_shares  ? conv_bench::Spread::timed
                 : path == Path::before_spread ? conv_bench::Spread::skipped
                                               : conv_bench::Spread::workers,
                 timer, workers || path == Path::shares_in_turn || path == Path::runs_in_turn ? spread_threads() : 1);
             if (path == Path::runs_in_turn) sp = {&RunTimer::run, &runs, spread_threads()};
             conv_bench::time_call(state, e, g, *p, *k, path == Path::thunk ? nullptr : &sp);
             g.run_env = was;
             if (path == Path::timed_shares) timer.report(state);
             if (path == Path::runs_in_turn) runs.report(state);
             ran = true;
             return ::testing::AssertionSuccess();
         }).run();
    kxn::teml_core::use_core(core_form::fast);
    if (!r || !ran) return state.SkipWithError(r ? "the graph did not run" : r.message());
    state.counters["threads"] = workers ? spread_threads() : 1;
    finish(state, s);
}

// How the conversion rows run: the dispatched piece, or the scalar conversions a cell at a time.
enum class Converter { dispatched, scalar_loop };
enum class activation { plain, relu, prelu, hardswish };

// Sums, bias and words like those of a 1x1 output group: right shifts of 4 to 8, rounding, a zero point
// (read by the fused forms); sums and biases spread so that the codes cover 0..255 and both signs of
// acc + bias occur.
void BM_convert(benchmark::State &state, activation act, Converter how) {
    const auto cells = static_cast<std::uint32_t>(state.range(0)), width = static_cast<std::uint32_t>(state.range(1));
    std::mt19937 g(5);
    std::vector<std::uint32_t> sums(std::size_t{cells} * 32);
    for (auto &v : sums)
        v = static_cast<std::uint32_t>(static_cast<std::int32_t>(g() % (1u << 21)) - (1 << 19));
    std::int32_t bias[32];
    std::uint32_t pass0[32], pass1[32];
    for (std::uint32_t o = 0; o < 32; ++o) {
        bias[o] = static_cast<std::int32_t>(g() % (1u << 16)) - (1 << 15);
        const std::uint32_t z = act == activation::plain ? 0 : g() % 256;
        pass0[o] =
            (g() & 0x3FF) | (12 + g() % 5) << 10 | 1u << 22 | z << 23 | (act == activation::prelu ? 1u << 15 : 0);
        pass1[o] = (g() & 0x3FF) | (13 + g() % 4) << 10 | 1u << 22;
        if (act == activation::hardswish) {
            pass0[o] = (g() & 0x3FF) | 19u << 10 | (g() % 4096) << 19;
            pass1[o] = (g() & 0x3FF) | 20u << 10 | z << 23;
        }
    }
    std::vector<std::uint8_t> out(std::size_t{cells} * 32);
    std::vector<std::uint8_t *> cell(cells);
    for (std::uint32_t x = 0; x < cells; ++x)
        cell[x] = out.data() + std::size_t{x} * 32;
    using kxn::teml_core::fused_form;
    const fused_form form = act == activation::prelu       ? fused_form::prelu
                            : act == activation::hardswish ? fused_form::hardswish
                                                           : fused_form::relu;
    const auto scalar = [&](std::uint8_t *const *c, const std::uint32_t *s, std::uint32_t n) {
        for (std::uint32_t x = 0; x < n; ++x)
            for (std::uint32_t o = 0; o < 32; ++o) {
                const auto acc = static_cast<std::int32_t>(s[x * 32 + o]);
                c[x][o] = act == activation::plain
                              ? static_cast<std::uint8_t>(kxn::mxconvert_to_u8(acc, bias[o], pass0[o]))
                          : act == activation::relu ? kxn::relu_code(acc, bias[o], pass0[o])
                          : act == activation::prelu
                              ? kxn::prelu_code(acc, bias[o], pass0[o], pass1[o])
                              : static_cast<std::uint8_t>(kxn::hardswish_code(acc, bias[o], pass0[o], pass1[o]));
            }
    };
    for (auto _ : state) {
        for (std::uint32_t x = 0; x < cells; x += width) {
            const std::uint32_t n = std::min(width, cells - x);
            const std::uint32_t *s = sums.data() + std::size_t{x} * 32;
            if (how == Converter::scalar_loop)
                scalar(cell.data() + x, s, n);
            else if (act == activation::plain)
                kxn::teml_core::convert_row(cell.data() + x, s, n, 32, bias, pass0);
            else
                kxn::teml_core::convert_row_fused(cell.data() + x, s, n, 32, bias, pass0, pass1, form);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Seconds per 1e9 cells: nanoseconds per cell (printed with the library's "s").
    state.counters["ns_per_cell"] = benchmark::Counter(double(cells) * double(state.iterations()) * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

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
#ifdef NYRA_BENCH_ONEDNN
            reg("BM_conv_u8/onednn_u8s8" + n + t, conv_bench::BM_onednn_u8s8, s, workers);
#endif
        }
        reg("BM_conv_u8/scalar_core" + n + "/1thread", BM_operator, s, Path::scalar_core, false);
        reg("BM_conv_u8/bare_kernel_shares_in_turn" + n + "/1thread", BM_operator, s, Path::shares_in_turn, false);
        reg("BM_conv_u8/bare_kernel_timed_shares" + n + "/workers", BM_operator, s, Path::timed_shares, true);
        reg("BM_conv_u8/bare_kernel_runs_in_turn" + n + "/1thread", BM_operator, s, Path::runs_in_turn, false);
        reg("BM_conv_u8/bare_kernel_before_spread" + n + "/workers", BM_operator, s, Path::before_spread, true);
        reg("BM_conv_u8/memcpy_bound" + n, BM_memcpy_bound, s, 1u);
    }
    const std::pair<const char *, activation> acts[] = {{"plain", activation::plain},
                                                        {"relu", activation::relu},
                                                        {"prelu", activation::prelu},
                                                        {"hardswish", activation::hardswish}};
    for (const auto &[name, act] : acts)
        for (const Converter how : {Converter::dispatched, Converter::scalar_loop})
            benchmark::RegisterBenchmark((std::string("BM_conv_u8/convert/") + name +
                                          (how == Converter::dispatched ? "/dispatched" : "/scalar_loop"))
                                             .c_str(),
                                         BM_convert, act, how)
                ->Args({196, 49})
                ->Args({1568, 56})
                ->ArgNames({"cells", "width"})
                ->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
