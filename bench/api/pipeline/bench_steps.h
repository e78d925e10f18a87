#ifndef NYRA_BENCH_BENCH_STEPS_H
#define NYRA_BENCH_BENCH_STEPS_H

// A graph's run step by step: each operator's time on the caller (from the engine's operator trace, start to
// end of its entry, so a step spread over the workers counts until its last share is done), in microseconds,
// as counters named by the step's place in the run. Each counter is the least time the step took over the
// runs, which a loaded machine disturbs far less than a mean: the rows run traced, and their counters are not
// the untraced rows' figures. "sum" adds the steps' least times.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "api_bench_graphs.h"
#include "bench_cycles.h"
#include "nyra/kestrel_nn.h"
#include "nyra/kestrel_nn_perf.h"
#include "support/graph_writer.h"

namespace bench {

// Each step's least cycles as a counter in microseconds named by its place in the run, and their sum.
template <typename Cycles>
void reportSteps(benchmark::State &state, const std::vector<Cycles> &least, double cycles_per_us) {
    double sum = 0;
    for (std::size_t k = 0; k < least.size(); ++k) {
        char name[24];
        std::snprintf(name, sizeof name, "%02zu", k);
        state.counters[name] = static_cast<double>(least[k]) / cycles_per_us;
        sum += static_cast<double>(least[k]) / cycles_per_us;
    }
    state.counters["sum"] = sum;
}

// The pickle's graph (one fp32 input, one fp32 output) restored traced, on the workers or on one thread, run
// per iteration on `input`.
inline void timeEngineSteps(benchmark::State &state, const fx::graph::WordStream &pickle,
                            const std::vector<std::uint32_t> &inDims, const std::vector<std::uint32_t> &outDims,
                            const std::vector<float> &input, bool workers) {
    std::uint64_t env = 0;
    if (kestrel_nn_open(workers ? EngineGraph::kApiOptions : EngineGraph::kOneThreadOptions, &env) != 0)
        return state.SkipWithError("kestrel_nn_open failed");
    std::uint32_t graph = 0;
    const optionpair options[] = {{"enable_lumocore_optrace", "1"}};
    if (kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(pickle.char_data()),
                               static_cast<std::uint32_t>(pickle.size_bytes()), options, 1) != 0) {
        kestrel_nn_close(env);
        return state.SkipWithError("restore failed");
    }
    std::vector<float> in = input;
    std::uint64_t outCount = 1;
    for (std::uint32_t d : outDims)
        outCount *= d;
    std::vector<float> out(outCount);
    kestrel_nn_tensordef x{}, y{};
    x.rank = static_cast<std::uint32_t>(inDims.size());
    y.rank = static_cast<std::uint32_t>(outDims.size());
    for (std::size_t d = 0; d < inDims.size(); ++d)
        x.dims[d] = inDims[d];
    for (std::size_t d = 0; d < outDims.size(); ++d)
        y.dims[d] = outDims[d];
    x.data = in.data();
    y.data = out.data();
    x.data_len = static_cast<std::uint32_t>(in.size() * sizeof(float));
    y.data_len = static_cast<std::uint32_t>(out.size() * sizeof(float));
    std::vector<traceevent> trace;
    std::vector<std::uint32_t> least; // per step of the caller's list, in run order
    int rc = 0;
    const CycleRate rate;
    for (auto _ : state) {
        std::uint32_t n = 0, tid = 0;
        void *fn = nullptr;
        if ((rc = kestrel_nn_execute(env, graph, &x, 1, &y, 1)) != 0) break;
        if ((rc = kestrel_nn_get_trace_info_size(env, graph, &n, &tid, &fn, nullptr)) != 0) break;
        trace.resize(n);
        if ((rc = kestrel_nn_get_trace_info(env, graph, trace.data(), n)) != 0) break;
        std::size_t k = 0;
        for (const traceevent &t : trace) {
            if (t.exec_addr <= 2) continue;
            if (k == least.size()) least.push_back(UINT32_MAX);
            least[k] = std::min(least[k], t.end_cycles - t.start_cycles);
            ++k;
        }
    }
    const double cycles_per_us = rate.per_us();
    kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
    if (rc != 0) return state.SkipWithError("execution failed");
    reportSteps(state, least, cycles_per_us);
}

} // namespace bench

#endif
