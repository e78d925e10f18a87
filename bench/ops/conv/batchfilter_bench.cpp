// The batch filter with F = 3 on an 8x56x56x64 8-bit crouton (6x56x56x64 out), one thread: the vector layer
// and the reference layer (its scalar element walk) each as the one operator of a graph run through
// kestrel_nn_execute, beside the same graph without the filter (its fixed cost: the output's conversion to
// flat rows and the copy to the caller), the block kernel alone over the same blocks (fast and scalar
// reference forms), and a copy of the bytes the filter reads and writes. XNNPACK has no batch-axis filter.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "batchfilter/batchfilter.h"
#include "bench_memcpy.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"

namespace {

using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;

// kA output batches need kA + kF - 1 input batches, as output batch a reads input batches a to a +
// 2.
constexpr std::uint32_t kA = 6, kF = 3, kH = 56, kW = 56, kD = 64;
const std::vector<std::uint32_t> kIn{kA + kF - 1, kH, kW, kD}, kOut{kA, kH, kW, kD};

// Expects exactly four extents. The first is widened before the product, giving 1605632 elements
// for kIn and 1204224 for kOut.
std::size_t elements(const std::vector<std::uint32_t> &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

TensorArg floats(std::vector<std::uint32_t> d, std::vector<float> v) {
    return TensorArg("ff", std::move(d)).data(v);
}

// Chooses the filter node of the graph; no_filter leaves it out and keeps the rest.
enum class Graph { vector, reference, no_filter };

// Builds the graph in its serialized form. The input tensor is a constant of the graph and not an
// argument of execute, so bringing it in is no part of the timed call. All three variants carry
// the same constants and differ only in their nodes.
fx::graph::WordStream graph(Graph g) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> x(elements(kIn));
    for (auto &b : x)
        b = static_cast<std::uint8_t>(rng());
    const TensorArg in = TensorArg("cB", kIn).quant(0.02f, 120).data(x);
    // Neighbouring entries share a value: entries 10 and 11 are both 5 - 127 = -122. With 384
    // entries i / 2 ends at 191, so the values run from -127 to 64.
    std::vector<std::int16_t> taps(kF * 2 * kD);
    for (std::size_t i = 0; i < taps.size(); ++i)
        taps[i] = static_cast<std::int16_t>(int(i / 2 % 255) - 127);
    // Two rows of 64 words: biases 1000 to 1063, then one scale word repeated, the same one
    // BM_kernel uses.
    std::vector<std::int32_t> words(2 * kD);
    for (std::uint32_t c = 0; c < kD; ++c) {
        words[c] = 1000 + int(c);
        words[kD + c] = int(0x40000000u | (0x1234u << 16) | 6u);
    }
    // Drawn independently of the taps, so the two layers need not give equal outputs; only their
    // times are to be compared.
    std::vector<std::uint8_t> filter(kF * kD);
    for (auto &b : filter)
        b = static_cast<std::uint8_t>(rng());
    const std::vector<float> ones(kD, 0.5f);
    // Nodes refer to these entries by position, so a constant inserted before the end shifts the
    // indices used below. Entries 1 to 3 belong to the vector layer, 4 to 6 to the reference
    // layer, and both read entry 0.
    const std::vector<TensorArg> constants = {
        in,
        TensorArg("fh", {kF, 1, 1, 2 * kD}).quant(1.0f, 0).data(taps),
        TensorArg("fs", {1, 1, 2, kD}).quant(1.0f, 0).data(words),
        floats({1, 1, 1, 1}, {16.0f}),
        TensorArg("fB", {kF, 1, 1, kD}).quant(0.01f, 128).data(filter),
        floats({1, 1, 1, kD}, ones),
        floats({1, 1, 1, kD}, ones),
        TensorArg("cB", kOut).quant(0.02f, 120).data(std::vector<std::uint8_t>(elements(kOut), 9)),
    };
    const TensorArg out = TensorArg("cB", kOut).quant(0.02f, 120);
    std::vector<Node> nodes;
    if (g == Graph::vector)
        nodes.push_back({"BatchFilterLayer.opt@cB*2.fh.fs.t",
                         out,
                         {Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3)}});
    else if (g == Graph::reference)
        nodes.push_back({"BatchFilterLayer@cB*2.fB.t*2",
                         out,
                         {Ref::constant(0), Ref::constant(4), Ref::constant(5), Ref::constant(6)}});
    // The filter, if present, is node 0. Without it the conversion reads constant 7, which already
    // has the output's shape and format, so this step costs the same work in every variant.
    nodes.push_back({"ForceFormat_Flat@fB.cB",
                     TensorArg("fB", kOut).quant(0.02f, 120),
                     {nodes.empty() ? Ref::constant(7) : Ref::node(0)}});
    // The graph declares one input that no node reads; a single byte keeps its cost negligible.
    const TensorArg dummy = TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data<std::uint8_t>({0});
    return fx::chain::dag(std::vector<TensorArg>{dummy}, constants, nodes, "fB");
}

void BM_graph(benchmark::State &state, Graph g) {
    const fx::graph::ExactBuffer buf(graph(g));
    std::uint64_t env = 0;
    if (kestrel_nn_open("&kesnn_workers=0", &env) != 0) return state.SkipWithError("kestrel_nn_open failed");
    std::uint32_t id = 0;
    if (kestrel_nn_deserialize(env, &id, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                               static_cast<std::uint32_t>(buf.length()), nullptr, 0) != 0) {
        kestrel_nn_close(env);
        return state.SkipWithError("restore failed");
    }
    std::vector<std::uint8_t> x(1), z(elements(kOut));
    kestrel_nn_tensordef in{}, out{};
    in.rank = out.rank = 4;
    for (unsigned k = 0; k < 4; ++k) {
        in.dims[k] = 1;
        out.dims[k] = kOut[k];
    }
    in.data = x.data();
    in.data_len = 1;
    out.data = z.data();
    out.data_len = static_cast<std::uint32_t>(z.size());
    // A failure leaves the loop with its code, so that the graph and the environment are released
    // before the error is reported. The report is still required: the library doesn't accept a
    // loop left early without one.
    int rc = 0;
    for (auto _ : state) {
        rc = kestrel_nn_execute(env, id, &in, 1, &out, 1);
        if (rc != 0) break;
        benchmark::ClobberMemory();
    }
    kestrel_nn_delete(env, id);
    kestrel_nn_close(env);
    if (rc != 0) return state.SkipWithError("execution failed");
    // The graph without the filter is credited with the same bytes though it never reads the input
    // batches, so use its time and not its rate as the fixed cost.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(elements(kIn) + elements(kOut)));
}

// The kernel over the whole tensor's blocks: per output block, the same block of the three input batches.
void BM_kernel(benchmark::State &state, bool reference) {
    // 7 * 7 * 2 = 98 blocks of 2048 codes for each batch.
    const std::size_t per_batch = (kH / 8) * (kW / 8) * (kD / 32);
    std::vector<std::uint8_t> in(kIn[0] * per_batch * 2048, 3), out(kA * per_batch * 2048);
    std::mt19937 rng(5);
    for (auto &b : in)
        b = static_cast<std::uint8_t>(rng());
    // One tap per filter row and one bias and scale for each of the 32 channels of a block; both
    // blocks in depth use the same ones.
    std::vector<std::int16_t> taps(kF * 32, 17);
    std::vector<std::int32_t> bias(32, 1000), scale(32, int(0x40000000u | (0x1234u << 16) | 6u));
    const kxn::batch_filter_lanes lanes{taps.data(), bias.data(), scale.data()};
    const std::uint8_t *rows[kF];
    for (auto _ : state) {
        for (std::size_t blk = 0; blk < per_batch; ++blk)
            for (std::uint32_t a = 0; a < kA; ++a) {
                // Batches lie one after another, so the same block of the next batch is 98 blocks
                // further. The largest index, with a = 5, k = 2 and blk = 97, is 7 * 98 + 97 =
                // 783, the last of the 784 input blocks.
                for (std::uint32_t k = 0; k < kF; ++k)
                    rows[k] = in.data() + ((a + k) * per_batch + blk) * 2048;
                std::uint8_t *o = out.data() + (a * per_batch + blk) * 2048;
                (reference ? kxn::ref::batch_filter_rows_u8 : batch_filter_rows_u8)(o, rows, kF, 64, &lanes, 16);
            }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size() + out.size()));
}

// Uses the byte count of BM_graph and BM_kernel, so the three rates can be set side by side.
void BM_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, elements(kIn) + elements(kOut), false);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(elements(kIn) + elements(kOut)));
}

BENCHMARK_CAPTURE(BM_graph, vector_layer, Graph::vector)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_graph, reference_layer, Graph::reference)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_graph, without_filter, Graph::no_filter)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel, fast, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_kernel, scalar_reference, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
