// What the API adds to one execution: the smallest graph (its fp32 input copied to its output) executed
// through the interface table's NyraGraph_execute against the same graph executed with kestrel_nn_execute
// directly, per call.

#include <benchmark/benchmark.h>

#include <vector>

#include "api_bench_graphs.h"
#include "support/quant_add_graph.h"

namespace {

const std::vector<uint32_t> kDims{1, 1, 1, 16};

template <class G> void executeLoop(benchmark::State &state, G &graph) {
    if (!graph.error.empty()) return state.SkipWithError(graph.error.c_str());
    std::vector<float> in(16, 1.5f), out(16);
    for (auto _ : state) {
        if (!graph.execute(in, out)) return state.SkipWithError("execute failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void engineExecute(benchmark::State &state) {
    bench::EngineGraph graph(support::copyPickle(kDims), kDims);
    executeLoop(state, graph);
}
BENCHMARK(engineExecute);

void apiExecute(benchmark::State &state) {
    bench::ApiGraph graph(support::contextBinaryOf({{"copy", support::copyPickle(kDims), kDims}}), "copy", kDims);
    executeLoop(state, graph);
}
BENCHMARK(apiExecute);

} // namespace

BENCHMARK_MAIN();
