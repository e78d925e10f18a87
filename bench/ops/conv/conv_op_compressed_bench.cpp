// Compressed and grouped convolution weights at every run.
//
// BM_expand: the expansion and decompression nodes of the main shapes' weights (the bytes of 3x3x64x64 and of
// 1x1x256x256) as the run list executes them: the vector-quantized expansions (packed and shuffled, the 3x3
// bytes as 1x1 weights of 576 x 64, the codebook form being a 1x1 one), the block-quantized expansions (blocks
// of 32; packed, and shuffled in slices) and the bit-plane decompression (widths 3 and 4, packed). Mode 0 runs
// in an environment without workers; mode 1 hands the sliced forms' slices to the environment's vector
// workers and lets the others spread their blocks over them. Beside them: each kernel's scalar reference over
// the same blocks, and memcpy of the output bytes. Bytes/s counts the expanded weight bytes; no target (XNNPACK
// has no such operator): read the ratios to memcpy.
//
// BM_grouped: 1x56x56x128 -> 128, 3x3 (input 1x58x58x128) in 16 groups of 8 channels, u8, as a prepared graph
// whose weights the grouped packer compacts at every run (then weights to TCM and the channelwise group-mode
// convolution), through kestrel_nn_execute on one thread and with the environment's workers, beside XNNPACK's
// qu8 grouped convolution of the same shape on one thread and on as many threads. MAC/s counts the grouped
// convolution's multiply-adds (8 input channels per output).
//
// Compare within one run, pinned (taskset -c N); the machine is shared, so repeat and take medians.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_conv_graph.h"
#include "bench_workers.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
#include "models/prep_conv_graph.h"
#include "support/op_tester.h"
#include "wexpand/wexpand.h"
#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn_conv.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

struct WeightShape {
    std::uint32_t f, din, dout;
    std::size_t bytes() const { return std::size_t{f} * f * din * dout; }
};
constexpr WeightShape kWeights[] = {{3, 64, 64}, {1, 256, 256}};

enum class Node { vq_packed, vq_shuffled, bq_packed, bq_shuffled, planes3, planes4 };

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    Bytes v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(g());
    return v;
}

fx::TensorArg weights(const std::string &code, const std::vector<std::uint32_t> &d, std::uint32_t seed) {
    fx::TensorArg t(code, d);
    t.quant(1.0f, 0).bytes(random_bytes(t.storage_bytes(), seed));
    return t;
}
fx::TensorArg floats(std::vector<float> v) {
    return fx::TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}

bool sliced(Node n) {
    return n == Node::vq_packed || n == Node::vq_shuffled || n == Node::bq_shuffled;
}

fx::OpTester node_case(Node n, const WeightShape &s) {
    std::vector<std::uint32_t> wd{s.f, s.f, s.din, s.dout};
    if (n == Node::vq_packed || n == Node::vq_shuffled) {
        // The 3x3 bytes as 1x1 weights; codebook blocks of 32 x 32.
        wd = {1, 1, s.f * s.f * s.din, s.dout};
        const bool packed = n == Node::vq_packed;
        const std::string code = packed ? "Xpb" : "Xsb";
        const std::uint32_t ni = wd[2] / 32, no = wd[3] / 32;
        fx::OpTester t("ConvLayer.opt.expand_vector_quant_to_pc_int8_weights@" + code + "*2.FH.t");
        t.param(weights(code, wd, 3))
            .param(fx::TensorArg("FH", {1, 1, ni * no, 64}).quant(1.0f, 0).bytes(random_bytes(ni * no * 128, 4)))
            .param(floats({32, 32, float(no), float(ni)}))
            .output(fx::TensorArg(code, wd).quant(1.0f, 0));
        return t;
    }
    if (n == Node::bq_packed || n == Node::bq_shuffled) {
        const bool packed = n == Node::bq_packed;
        const std::string code = packed ? "Xpb" : "Xsb";
        const std::uint32_t blocks = static_cast<std::uint32_t>(s.bytes() / 1024), p0 = s.f * s.f * s.din / 32;
        fx::OpTester t("ConvLayer.opt.expand_block_quant_to_pc_int8_weights@" + code + "*2.FB.t");
        t.param(weights(code, wd, 5))
            .param(fx::TensorArg("FB", {1, 1, 1, blocks * 32}).quant(1.0f, 0).bytes(random_bytes(blocks * 32, 6)))
            .param(floats({float(p0), 0, 0, 32}))
            .output(fx::TensorArg(code, wd).quant(1.0f, 0));
        return t;
    }
    const std::uint32_t w = n == Node::planes3 ? 3 : 4;
    const auto stream = static_cast<std::uint32_t>(kxn::bitplane_stream_bytes(w, s.bytes() / 128));
    fx::OpTester t("ConvLayer.opt.decompress_weights.packed@Xpb.FB.t.ni");
    t.param(fx::TensorArg("FB", {1, 1, 1, stream}).quant(1.0f, 0).bytes(random_bytes(stream, 7)))
        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({static_cast<std::int32_t>(w << 14)}))
        .param(fx::TensorArg("ni", {}).data<std::int32_t>({w == 4 ? 1 : 0}))
        .output(fx::TensorArg("Xpb", wd).quant(1.0f, 0));
    return t;
}

void BM_expand(benchmark::State &state) {
    const auto n = static_cast<Node>(state.range(0));
    const WeightShape &s = kWeights[state.range(1)];
    const bool workers = state.range(2) != 0;
    fx::OpTester t = node_case(n, s);
    t.on_workers(workers);
    bool ran = false;
    const ::testing::AssertionResult r =
        t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
             const unsigned slices = std::max(1u, std::min(4u, bench_workers()));
             BenchSplit split;
             split.items = slices;
             split.item = [&](unsigned k) { op.execute(&g, (std::uintptr_t{k} << 16) | slices); };
             for (auto _ : state) {
                 if (workers && sliced(n))
                     split.run();
                 else
                     benchmark::DoNotOptimize(op.execute(&g, 1));
                 benchmark::ClobberMemory();
             }
             if (workers && sliced(n)) state.counters["slices"] = static_cast<double>(slices);
             ran = true;
             return ::testing::AssertionSuccess();
         }).run();
    if (!r || !ran) return state.SkipWithError(r ? "the graph did not run" : r.message());
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes() * state.iterations()));
}

// The kernels' scalar references over the same blocks (kind 0: vector-quantized blocks, 1: block-quantized
// blocks of 32, 2: width-3 planes), and memcpy of the output bytes.
template <int Kind> void BM_expand_bound(benchmark::State &state) {
    const WeightShape &s = kWeights[state.range(0)];
    const Bytes in = random_bytes(s.bytes(), 8), scales = random_bytes(s.bytes() / 32, 9);
    std::vector<std::uint16_t> book(64 * 64);
    for (std::size_t k = 0; k < book.size(); ++k)
        book[k] = static_cast<std::uint16_t>(k * 2654435761u >> 7);
    Bytes out(s.bytes());
    auto *o = reinterpret_cast<std::int8_t *>(out.data());
    for (auto _ : state) {
        if constexpr (Kind == 0) {
            for (std::size_t b = 0; b < s.bytes() / 1024; ++b)
                kxn::ref::expand_vq_block_s8(o + 1024 * b, in.data() + 384 * b, book.data() + 64 * (b % 64));
        } else if constexpr (Kind == 1) {
            kxn::ref::expand_bq_pkweights_s8(o, in.data(), scales.data(), 32,
                                             static_cast<std::uint32_t>(s.bytes() / 1024), 32);
        } else if constexpr (Kind == 2) {
            kxn::ref::decompress_bitplane_weights(out.data(), in.data(), 3,
                                                  static_cast<std::uint32_t>(s.bytes() / 128));
        } else {
            std::memcpy(out.data(), in.data(), s.bytes());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes() * state.iterations()));
}

BENCHMARK(BM_expand)->Name("BM_expand/node")->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}, {0, 1}})->UseRealTime();
BENCHMARK(BM_expand_bound<0>)->Name("BM_expand/scalar_reference_vq")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_expand_bound<1>)->Name("BM_expand/scalar_reference_bq")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_expand_bound<2>)->Name("BM_expand/scalar_reference_planes3")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_expand_bound<3>)->Name("BM_expand/memcpy")->Arg(0)->Arg(1)->UseRealTime();

// --- the grouped convolution ---

constexpr unsigned kGroupWidth = 8;
constexpr BenchConvShape kGrouped{58, 58, 128, 128, 3};

template <bool Workers> void BM_grouped(benchmark::State &state) {
    const BenchConvShape &s = kGrouped;
    std::mt19937 g(23);
    // Channelwise block-diagonal weights: each output block's 32 input channels in groups of 8.
    fx::conv::Filter dense(3, 3, 32, s.dout);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned i = 0; i < 32; ++i)
                for (unsigned o = 0; o < s.dout; ++o)
                    if (i / kGroupWidth == (o % 32) / kGroupWidth)
                        dense.at(r, c, i, o) = static_cast<std::int8_t>(static_cast<int>(g() % 256) - 128);
    const std::vector<std::int8_t> placed = fx::conv::place_weights(dense, fx::conv::Layout::pb);
    fx::TensorArg w("xpb", {3, 3, 32, s.dout});
    w.quant(1.0f, 0).bytes(Bytes(placed.begin(), placed.end()));
    fx::conv::PrepConvCase c;
    c.f = 3;
    c.din = s.din;
    c.dout = s.dout;
    c.out_h = s.out_h();
    c.out_w = s.out_w();
    c.flag_word = kGroupWidth << 8 | 2u;
    const std::vector<fx::TensorArg> consts = {
        w, fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(kGroupWidth << 8)}),
        fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0})};
    const std::vector<std::uint32_t> compact{3, 3, 8, s.dout};
    const std::vector<fx::conv::PrepNode> nodes = {
        {"ConvLayer.opt.grpconv_weights@xpb*2.t*2",
         {fx::conv::PrepRef::constant(0), fx::conv::PrepRef::constant(1), fx::conv::PrepRef::constant(2)},
         fx::TensorArg("xpb", compact).quant(1.0f, 0)},
        {"ConvLayer.opt.weights_to_vtcm@Xpb.xpb.",
         {fx::conv::PrepRef::node_out(0)},
         fx::TensorArg("Xpb", compact).quant(1.0f, 0)},
    };
    const fx::conv::Requant rq = fx::conv::spread_requant(g, 9 * kGroupWidth, s.dout);
    Bytes x(std::size_t{s.h} * s.w * s.din);
    for (auto &b : x)
        b = static_cast<std::uint8_t>(g());
    bench_conv_graph(state, fx::conv::prep_conv_graph(c, rq, consts, nodes), s, x, Workers);
    // The grouped convolution's own multiply-adds.
    state.counters["MAC/s"] =
        benchmark::Counter(s.macs() / (s.din / kGroupWidth) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_grouped<false>)->Name("BM_grouped/prepared/1thread")->UseRealTime();
BENCHMARK(BM_grouped<true>)->Name("BM_grouped/prepared/workers")->UseRealTime();

#ifdef NYRA_BENCH_XNNPACK
template <bool Threads> void BM_grouped_xnnpack(benchmark::State &state) {
    const BenchConvShape &s = kGrouped;
    XnnConvLayer l{s.h, s.w, s.din, s.dout, s.f, 1};
    l.groups = s.din / kGroupWidth;
    if (!run_xnn_conv<false>(state, l, Threads ? bench_env().share_threads() : 1)) return;
    state.counters["MAC/s"] =
        benchmark::Counter(s.macs() / (s.din / kGroupWidth) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_grouped_xnnpack<false>)->Name("BM_grouped/xnnpack_qu8/1thread")->UseRealTime();
BENCHMARK(BM_grouped_xnnpack<true>)->Name("BM_grouped/xnnpack_qu8/workers")->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
