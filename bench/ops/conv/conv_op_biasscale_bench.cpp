// The scale and bias preparation at every run, and the float-model graphs it prepares.
//
// BM_prep: preparation nodes that run at each execution (the plain, updateable and dynamic forms of
// bias_weight_update, the fused bias-scale operator's compiled entry, the dynamic shuffle, the updateable bias
// and scale conversions, the Relu parameter words) for the weights of the two main shapes (3x3x64x64 and
// 1x1x256x256), beside a scalar reference of the weight sums (one element at a time through the layout's
// byte formula), memcpy of the weight bytes, and XNNPACK creating a qu8 convolution of the same weights (its
// packing folds the kernel zero point into the bias once; there the preparation happens at creation). Bytes/s
// counts the signed weight bytes.
//
// BM_graph: 1x56x56x64 -> 64, 3x3 and 1x14x14x256 -> 256, 1x1, u8, as prepared graphs whose every
// preparation node runs at each execution (models/conv_float_graph.h), plain (its bias-and-scale words from
// the chain, or from the fused bias-scale operator), with Relu and with HardSwish, on one thread and with the
// environment's workers, and with the preparation nodes on the vector list beside the caller's input
// conversion (BM_graph/background: the environment's workers run them); beside XNNPACK's qu8 and qs8 convolutions of
// the same shapes (with the output clamp for Relu; XNNPACK has no 8-bit HardSwish to fuse, so its plain convolution
// stands beside ours) on one thread and on as many threads. MAC/s counts the convolution's multiply-adds.
//
// Compare within one run, pinned (taskset -c N); the machine is shared, so repeat and take medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_conv_graph.h"
#include "bench_cycles.h"
#include "bench_workers.h"
#include "host/cpu.h"
#include "kxn/graph.h"
#include "kxn/graph_exec.h"
#include "kxn/op.h"
#include "models/conv_float_graph.h"
#include "nyra/kestrel_nn.h"
#include "nyra/kestrel_nn_perf.h"
#include "support/dims.h"
#include "support/op_tester.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

struct WeightShape {
    std::uint32_t f, din, dout;
    std::size_t bytes() const { return std::size_t{f} * f * din * dout; }
};
constexpr WeightShape kWeights[] = {{3, 64, 64}, {1, 256, 256}};

enum class Node {
    update,
    update_updateable,
    update_dyn,
    update_packed,
    fused,
    shuff_dyn,
    bias_updateable,
    scale_updateable,
    relu_params
};
constexpr const char *kNodeNames[] = {
    "bias_weight_update", "bias_weight_update_updateable", "bias_weight_update_dyn",  "bias_weight_update_packed",
    "fused_bias_scale",   "bias_scale_shuff_dyn",          "convert_bias_updateable", "scale_convert_updateable",
    "genTEMLReluParams"};

std::vector<std::int8_t> signed_codes(std::size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<std::int8_t> v(n);
    for (auto &b : v)
        b = static_cast<std::int8_t>(g());
    return v;
}
template <typename T> fx::TensorArg vec(const char *code, std::uint32_t n, T value) {
    return fx::TensorArg(code, {1, 1, 1, n}).data(std::vector<T>(n, value));
}
fx::TensorArg scalar(float f) {
    return vec<float>("ff", 1, f);
}
fx::TensorArg ni(std::int32_t v) {
    return fx::TensorArg("ni", {}).data(std::vector<std::int32_t>{v});
}

fx::OpTester node_case(Node n, const WeightShape &s) {
    const std::vector<std::uint32_t> wd{s.f, s.f, s.din, s.dout};
    const std::uint32_t C = s.dout;
    const char *tcm_w = n == Node::update_packed ? "Xpb" : "Xsb";
    fx::TensorArg w(tcm_w, wd);
    w.data(signed_codes(s.bytes(), 3));
    fx::TensorArg bias = vec<std::int32_t>("fs", C, 1000);
    fx::TensorArg out_bias = fx::TensorArg("Fs", {1, 1, 1, C}).quant(1.0f, 77);
    switch (n) {
    case Node::update:
    case Node::update_updateable:
    case Node::update_dyn:
    case Node::update_packed: {
        const std::string name = n == Node::update_updateable ? "ConvLayer.opt.bias_weight_update_updateable"
                                 : n == Node::update_dyn      ? "ConvLayer.opt.bias_weight_update_dyn"
                                                              : "ConvLayer.opt.bias_weight_update";
        fx::OpTester t(name + "@Fs." + tcm_w + ".ni*2.t.fs");
        t.param(w).param(ni(77)).param(ni(0)).param(scalar(0)).param(bias).output(out_bias);
        return t;
    }
    case Node::fused: {
        fx::OpTester t("ConvLayer.bias_update_and_fused_shuffle@Fi.Xsb.fi.fs.t*3");
        t.param(w)
            .param(vec<std::int32_t>("fi", C, 0x406000))
            .param(bias)
            .param(scalar(77))
            .param(scalar(0))
            .param(scalar(0))
            .output(fx::TensorArg("Fi", {1, C / 32, 1, 64}));
        return t;
    }
    case Node::shuff_dyn: {
        fx::OpTester t("ConvLayer.opt.bias_scale_shuff_dyn@Fi.fi.Fs.t");
        t.param(vec<std::int32_t>("fi", C, 0x406000))
            .param(vec<std::int32_t>("Fs", C, 1000))
            .param(scalar(0))
            .output(fx::TensorArg("Fi", {1, C / 32, 1, 64}));
        return t;
    }
    case Node::bias_updateable: {
        fx::OpTester t("ConvLayer.opt.convert_bias_updateable@fs.t.ff*2.t.ni");
        t.param(vec<float>("ff", C, 0.37f))
            .param(vec<float>("ff", C, 1.0f))
            .param(vec<float>("ff", C, 0.01f))
            .param(scalar(0))
            .param(ni(0))
            .output(fx::TensorArg("fs", {1, 1, 1, C}).quant(0.001f, 7));
        return t;
    }
    case Node::scale_updateable: {
        fx::OpTester t("ConvLayer.opt.scale_convert_updateable@fs.ff.t*2.ni");
        t.param(vec<float>("ff", C, 0.0123f))
            .param(scalar(0))
            .param(scalar(0))
            .param(ni(0))
            .output(fx::TensorArg("fs", {1, 1, 1, C}).quant(1.0f, 0));
        return t;
    }
    case Node::relu_params:
        break;
    }
    fx::OpTester t("genTEMLReluParams@fi*2.fs.t*3");
    t.param(bias)
        .param(vec<float>("ff", C, 1e-4f))
        .param(scalar(0.05f))
        .param(scalar(20))
        .output(fx::TensorArg("fi", {1, 1, 1, C}))
        .output(fx::TensorArg("fi", {1, 1, 1, C}));
    return t;
}

void BM_prep(benchmark::State &state) {
    const auto n = static_cast<Node>(state.range(0));
    const WeightShape &s = kWeights[state.range(1)];
    state.SetLabel(kNodeNames[state.range(0)]);
    fx::OpTester t = node_case(n, s);
    bool ran = false;
    int status = 0;
    const ::testing::AssertionResult r =
        t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
             // The fused operator works through its compiled entry; the others through execute.
             const kxn::Executable::ExecType e =
                 n == Node::fused ? op.compile(g) : kxn::Executable::ExecType{nullptr, nullptr};
             for (auto _ : state) {
                 status |= n == Node::fused ? e.func(e.data, &g, 1) : op.execute(&g, 1);
                 benchmark::ClobberMemory();
             }
             ran = true;
             return ::testing::AssertionSuccess();
         }).run();
    if (!r || !ran || status != 0) return state.SkipWithError(!r ? r.message() : "the node did not run");
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes() * state.iterations()));
}

// The weight sums one element at a time through the shuffled layout's byte formula, and memcpy of the bytes.
template <bool Reference> void BM_prep_bound(benchmark::State &state) {
    const WeightShape &s = kWeights[state.range(0)];
    const std::vector<std::int8_t> w = signed_codes(s.bytes(), 3);
    std::vector<std::int8_t> dst(w.size());
    std::vector<std::int32_t> sums(s.dout);
    const std::uint32_t O = (s.dout + 31) / 32 * 32, taps = s.f * s.f;
    for (auto _ : state) {
        if constexpr (Reference) {
            for (std::uint32_t o = 0; o < s.dout; ++o) {
                std::uint32_t acc = 0;
                for (std::uint32_t t = 0; t < taps; ++t)
                    for (std::uint32_t i = 0; i < s.din; ++i) {
                        const std::size_t at = ((std::size_t{i / 32} * (O / 32) + o / 32) * taps + t) * 1024 +
                                               (i % 32) / 4 * 128 + (o % 32) * 4 + i % 4;
                        acc += static_cast<std::uint32_t>(w[at]);
                    }
                sums[o] = static_cast<std::int32_t>(acc);
            }
            benchmark::DoNotOptimize(sums.data());
        } else {
            std::memcpy(dst.data(), w.data(), w.size());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes() * state.iterations()));
}

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's preparation of the same weights: creating a qu8 convolution packs them and folds the kernel zero
// point into the bias.
void BM_xnnpack_pack(benchmark::State &state) {
    const WeightShape &s = kWeights[state.range(0)];
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint8_t> w(s.bytes());
    std::mt19937 g(4);
    for (auto &b : w)
        b = static_cast<std::uint8_t>(g());
    std::vector<std::int32_t> bias(s.dout, 1000);
    for (auto _ : state) {
        xnn_operator_t op = nullptr;
        if (xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, s.f, s.f, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 77,
                                              0.01f, 128, 0.01f, w.data(), bias.data(), 128, 0.05f, 0, 255, 0,
                                              &op) != xnn_status_success)
            return state.SkipWithError("xnn convolution create failed");
        xnn_delete_operator(op);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes() * state.iterations()));
}
BENCHMARK(BM_xnnpack_pack)->Name("BM_prep/xnnpack_create_qu8")->Arg(0)->Arg(1)->UseRealTime();
#endif

// --- prepared graphs ---

constexpr fx::conv_graph::Shape kGraphs[] = {{58, 58, 64, 64, 3}, {14, 14, 256, 256, 1}};

BenchConvShape conv_shape(const fx::conv_graph::Shape &s) {
    return {s.h, s.w, s.din, s.dout, s.f};
}

template <bool Workers, bool Background = false> void BM_graph(benchmark::State &state) {
    const fx::conv_graph::Shape &s = kGraphs[state.range(0)];
    // 0: plain through the chain, 1: Relu, 2: plain through the fused bias-scale operator, 3: HardSwish.
    const auto act = state.range(1) == 1   ? fx::conv_graph::Act::relu
                     : state.range(1) == 3 ? fx::conv_graph::Act::hardswish
                                           : fx::conv_graph::Act::plain;
    fx::conv_graph::Model m = fx::conv_graph::draw(s, act, 17);
    m.beside = false;
    m.conv_reads_fused = state.range(1) == 2;
    m.background = Background;
    // On the vector list the weight sums read the rearranged weights, which no run rewrites, rather than the
    // copy that another worker wrote in this run.
    m.sums_from_copy = !Background;
    bench_conv_graph(state, fx::conv_graph::build(m).stream, conv_shape(s), m.x, Workers);
}
// The same 1x1 graphs step by step: each operator's time on the thread that ran it (from the engine's operator
// trace, start to end of its entry, so a spread step counts until its last share is done), in microseconds
// per execution, as counters named by operator id and key. The rows run traced, so their totals are not
// the BM_graph figures. With the preparation on the vector list, two more counters: when its last step ended
// and when the convolution started, from the run's first entry.
template <bool Workers, bool Background = false> void BM_graph_steps(benchmark::State &state) {
    const fx::conv_graph::Shape &s = kGraphs[1];
    const auto act = state.range(0) == 1   ? fx::conv_graph::Act::relu
                     : state.range(0) == 3 ? fx::conv_graph::Act::hardswish
                                           : fx::conv_graph::Act::plain;
    fx::conv_graph::Model m = fx::conv_graph::draw(s, act, 17);
    m.beside = false;
    m.conv_reads_fused = state.range(0) == 2;
    m.background = Background;
    m.sums_from_copy = !Background;
    const fx::conv_graph::Built built = fx::conv_graph::build(m);
    std::uint64_t conv_op = 0;
    for (const auto &[id, key] : built.op_keys)
        if (key.rfind("ConvLayer_s1.opt@", 0) == 0) conv_op = id;
    const fx::graph::ExactBuffer buf(built.stream);
    std::uint64_t env = 0;
    if (kestrel_nn_open(Workers ? "&kesnn_workers=1" : "&kesnn_workers=0", &env) != 0)
        return state.SkipWithError("kestrel_nn_open failed");
    std::uint32_t graph = 0;
    const optionpair options[] = {{"enable_lumocore_optrace", "1"}};
    if (kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                               static_cast<std::uint32_t>(buf.length()), options, 1) != 0) {
        kestrel_nn_close(env);
        return state.SkipWithError("restore failed");
    }
    const BenchConvShape sh = conv_shape(s);
    std::vector<std::uint8_t> x = m.x, z(std::size_t{sh.out_h()} * sh.out_w() * sh.dout);
    kestrel_nn_tensordef in{}, out{};
    in.rank = out.rank = 4;
    const unsigned in_dims[4] = {1, sh.h, sh.w, sh.din}, out_dims[4] = {1, sh.out_h(), sh.out_w(), sh.dout};
    std::copy(in_dims, in_dims + 4, in.dims);
    std::copy(out_dims, out_dims + 4, out.dims);
    in.data = x.data();
    in.data_len = static_cast<std::uint32_t>(x.size());
    out.data = z.data();
    out.data_len = static_cast<std::uint32_t>(z.size());
    std::uint32_t n_records = 0, tid = 0;
    void *fn = nullptr;
    std::vector<traceevent> trace;
    std::map<std::uint64_t, std::uint64_t> cycles;
    std::uint64_t chain_end = 0, conv_start = 0;
    int rc = 0;
    const bench::CycleRate rate;
    for (auto _ : state) {
        rc = kestrel_nn_execute(env, graph, &in, 1, &out, 1);
        if (rc != 0) break;
        if (kestrel_nn_get_trace_info_size(env, graph, &n_records, &tid, &fn, nullptr) != 0) {
            rc = -1;
            break;
        }
        trace.resize(n_records);
        if (kestrel_nn_get_trace_info(env, graph, trace.data(), n_records) != 0) {
            rc = -1;
            break;
        }
        std::uint32_t first = 0, last_bg = 0, conv = 0;
        bool any = false;
        for (std::uint32_t i = 0; i < n_records; ++i) {
            const traceevent &t = trace[i];
            if (t.exec_addr <= 2) continue;
            cycles[t.op_id] += t.end_cycles - t.start_cycles;
            // Low words of the cycle counter: times within a run compare as differences.
            if (!any || static_cast<std::int32_t>(t.start_cycles - first) < 0) first = t.start_cycles;
            any = true;
        }
        for (std::uint32_t i = 0; i < n_records; ++i) {
            const traceevent &t = trace[i];
            if (t.exec_addr <= 2) continue;
            if (t.thread_tag != kxn::kMainThreadTag) last_bg = std::max(last_bg, t.end_cycles - first);
            if (t.op_id == conv_op) conv = t.start_cycles - first;
        }
        chain_end += last_bg;
        conv_start += conv;
    }
    const double cycles_per_us = rate.per_us();
    kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
    if (rc != 0) return state.SkipWithError("execution failed");
    const double runs = static_cast<double>(state.iterations());
    for (const auto &[id, key] : built.op_keys) {
        std::string name = key.substr(0, key.find('@'));
        if (name.rfind("ConvLayer.opt.", 0) == 0) name = name.substr(14);
        const auto at = cycles.find(id);
        state.counters[std::to_string(id) + "_" + name] =
            at == cycles.end() ? 0.0 : static_cast<double>(at->second) / cycles_per_us / runs;
    }
    if (Background) {
        state.counters["chain_end"] = static_cast<double>(chain_end) / cycles_per_us / runs;
        state.counters["conv_start"] = static_cast<double>(conv_start) / cycles_per_us / runs;
    }
}
BENCHMARK(BM_graph_steps<false>)->Name("BM_graph_steps/1x1/1thread")->DenseRange(0, 3)->UseRealTime();
BENCHMARK(BM_graph_steps<true>)->Name("BM_graph_steps/1x1/workers")->DenseRange(0, 3)->UseRealTime();
BENCHMARK(BM_graph_steps<true, true>)->Name("BM_graph_steps/1x1/background")->DenseRange(0, 3)->UseRealTime();

BENCHMARK(BM_graph<false>)->Name("BM_graph/prepared/1thread")->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->UseRealTime();
BENCHMARK(BM_graph<true>)->Name("BM_graph/prepared/workers")->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->UseRealTime();
// The preparation on the vector list, beside the input conversion (without workers nobody would run it).
BENCHMARK(BM_graph<true, true>)
    ->Name("BM_graph/background/workers")
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->UseRealTime();

#ifdef NYRA_BENCH_XNNPACK
template <bool Signed, bool Threads> void BM_xnnpack(benchmark::State &state) {
    bench_xnnpack_conv(state, conv_shape(kGraphs[state.range(0)]), Signed, Threads, state.range(1) != 0);
}
BENCHMARK(BM_xnnpack<false, false>)->Name("BM_graph/xnnpack_qu8/1thread")->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();
BENCHMARK(BM_xnnpack<true, false>)->Name("BM_graph/xnnpack_qs8/1thread")->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();
BENCHMARK(BM_xnnpack<false, true>)->Name("BM_graph/xnnpack_qu8/workers")->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();
BENCHMARK(BM_xnnpack<true, true>)->Name("BM_graph/xnnpack_qs8/workers")->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();
#endif

BENCHMARK(BM_prep)->Name("BM_prep/node")->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}})->UseRealTime();
BENCHMARK(BM_prep_bound<true>)->Name("BM_prep/scalar_reference_sums")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_prep_bound<false>)->Name("BM_prep/memcpy")->Arg(0)->Arg(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
