// The convolution weight chain at every run.
//
// BM_prep: the preparation nodes of the two main shapes' weights (3x3x64x64 and 1x1x256x256) as the run list
// executes them: the weight scale, the signed conversion into the packed and shuffled layouts (the shuffled
// one also as slices spread over the environment's vector workers) and the bit rearrangement's copy into
// TCM, beside the conversion's scalar reference and memcpy of the same weight bytes. Bytes/s counts the
// flat u8 weights.
//
// BM_graph: 1x56x56x64 -> 64, 3x3 (input 1x58x58x64) and 1x14x14x256 -> 256, 1x1, u8, as prepared graphs whose
// convolution takes its weights from the graph's own preparation nodes (input to TCM, weight scale, signed
// conversion, weights to TCM, bit rearrangement, convolution, output), through kestrel_nn_execute, on one
// thread and with the environment's workers; beside XNNPACK's qu8 and qs8 convolutions of the same shapes
// (weights packed once, at creation) on one thread and on as many threads. MAC/s counts the convolution's
// multiply-adds.
//
// Compare within one run, pinned (taskset -c N); the machine is shared, so repeat and take medians.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_conv_graph.h"
#include "bench_workers.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
#include "models/conv_weight_graph.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"
#include "wprep/wprep.h"

namespace {

struct WeightShape {
    std::uint32_t f, din, dout;
    std::size_t bytes() const { return std::size_t{f} * f * din * dout; }
};
constexpr WeightShape kWeights[] = {{3, 64, 64}, {1, 256, 256}};

enum class Node { scale, packed, shuffled, shuffled_workers, rearrange };

std::vector<std::uint8_t> codes(std::size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(g());
    return v;
}

fx::OpTester node_case(Node n, const WeightShape &s) {
    const std::vector<std::uint32_t> wd{s.f, s.f, s.din, s.dout};
    fx::TensorArg w("fB", wd);
    w.quant(1.0f, 121).data(codes(s.bytes(), 3));
    std::vector<std::int32_t> inverse(s.dout);
    for (std::size_t o = 0; o < inverse.size(); ++o)
        inverse[o] = static_cast<std::int32_t>(40000 + 97 * o);
    if (n == Node::scale) {
        fx::OpTester t("ConvLayer.opt.conv_scale_from_weights@ff.fB");
        t.param(w).output(fx::TensorArg("ff", {1, 1, 1, s.dout}));
        return t;
    }
    if (n == Node::rearrange) {
        fx::TensorArg tcm("Xpb", wd), main("xpb", wd);
        tcm.quant(1.0f, 0).bytes(codes(tcm.storage_bytes(), 4));
        main.quant(1.0f, 0).bytes(codes(main.storage_bytes(), 5));
        fx::OpTester t("vexa_bit_rearrangement@Xpb*2.xpb.");
        t.param(tcm).param(main).output(fx::TensorArg("Xpb", wd).quant(1.0f, 0));
        return t;
    }
    const bool packed = n == Node::packed;
    fx::OpTester t(packed ? "ConvLayer.opt.convert_weights_to_signed.packed@xpb.fB.t.fs.t"
                          : "ConvLayer.opt.convert_weights_to_signed.shuffled@xsb.fB.t.fs.t");
    t.param(w)
        .param(fx::TensorArg("s4", {1, 1, 1, 1}))
        .param(fx::TensorArg("fs", {1, 1, 1, s.dout}).quant(1.0f / 65536, 0).data(inverse))
        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}))
        .output(fx::TensorArg(packed ? "xpb" : "xsb", wd).quant(1.0f, 0));
    return t;
}

void BM_prep(benchmark::State &state) {
    const auto n = static_cast<Node>(state.range(0));
    const WeightShape &s = kWeights[state.range(1)];
    fx::OpTester t = node_case(n, s);
    bool ran = false;
    const ::testing::AssertionResult r =
        t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
             const unsigned slices = std::max(1u, bench_workers());
             BenchSplit split;
             split.items = slices;
             split.item = [&](unsigned k) { op.execute(&g, (std::uintptr_t{k} << 16) | slices); };
             for (auto _ : state) {
                 if (n == Node::shuffled_workers)
                     split.run();
                 else
                     benchmark::DoNotOptimize(op.execute(&g, 1));
                 benchmark::ClobberMemory();
             }
             if (n == Node::shuffled_workers) state.counters["slices"] = static_cast<double>(slices);
             ran = true;
             return ::testing::AssertionSuccess();
         }).run();
    if (!r || !ran) return state.SkipWithError(r ? "the graph did not run" : r.message());
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes() * state.iterations()));
}

// The conversion's scalar reference into the packed layout, and memcpy of the weight bytes.
template <bool Reference> void BM_prep_bound(benchmark::State &state) {
    const WeightShape &s = kWeights[state.range(0)];
    const std::vector<std::uint8_t> src = codes(s.bytes(), 3);
    std::vector<std::int32_t> inverse(s.dout, 50000);
    std::vector<std::uint8_t> dst(kxn::weights_u8_bytes(kxn::WeightLayout::packed, s.f, s.f, s.din, s.dout));
    for (auto _ : state) {
        if constexpr (Reference)
            kxn::ref::w2h_rearrange_weights_u8(src.data(), dst.data(), s.f, s.f, s.din, s.dout, 121, 1, inverse.data(),
                                               0);
        else
            std::memcpy(dst.data(), src.data(), s.bytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes() * state.iterations()));
}

// --- prepared graphs ---

constexpr BenchConvShape kGraphs[] = {{58, 58, 64, 64, 3}, {14, 14, 256, 256, 1}};

template <bool Workers> void BM_graph(benchmark::State &state) {
    const BenchConvShape &s = kGraphs[state.range(0)];
    fx::conv::WeightGraphCase c;
    c.weights = state.range(1) == 0 ? "Xpb" : "Xsb";
    c.f = s.f;
    c.din = s.din;
    c.dout = s.dout;
    c.out_h = s.out_h();
    c.out_w = s.out_w();
    const fx::conv::WeightGraphData d = fx::conv::draw_weight_graph(c, 17);
    bench_conv_graph(state, fx::conv::weight_graph(c, d).stream, s, d.in_codes, Workers);
}

#ifdef NYRA_BENCH_XNNPACK
template <bool Signed, bool Threads> void BM_xnnpack(benchmark::State &state) {
    bench_xnnpack_conv(state, kGraphs[state.range(0)], Signed, Threads, false);
}
BENCHMARK(BM_xnnpack<false, false>)->Name("BM_graph/xnnpack_qu8/1thread")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack<true, false>)->Name("BM_graph/xnnpack_qs8/1thread")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack<false, true>)->Name("BM_graph/xnnpack_qu8/workers")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack<true, true>)->Name("BM_graph/xnnpack_qs8/workers")->Arg(0)->Arg(1)->UseRealTime();
#endif

BENCHMARK(BM_graph<false>)->Name("BM_graph/prepared/1thread")->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();
BENCHMARK(BM_graph<true>)->Name("BM_graph/prepared/workers")->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();

BENCHMARK(BM_prep)->Name("BM_prep/node")->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->UseRealTime();
BENCHMARK(BM_prep_bound<true>)->Name("BM_prep/scalar_reference_packed")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_prep_bound<false>)->Name("BM_prep/memcpy")->Arg(0)->Arg(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
