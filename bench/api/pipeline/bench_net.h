#ifndef NYRA_BENCH_BENCH_NET_H
#define NYRA_BENCH_BENCH_NET_H

// What the whole-network benchmarks share: the number of threads a graph's split operators run on in an
// environment with workers (the caller joins its own split, so one more than the vector workers), which the
// XNNPACK side takes for its pool; and the check, run once before a road is timed, that its output is the
// float model's (and, for the project's roads, XNNPACK's) within a tolerance, so that a broken graph is
// never timed.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "nyra/kestrel_nn.h"

namespace bench {

inline unsigned workerThreads() {
    static const unsigned threads = [] {
        std::uint64_t env = 0;
        std::uint32_t vexa = 0;
        if (kestrel_nn_open("&kesnn_env_priority=192", &env) != 0) return 1u;
        if (kestrel_nn_get_thread_count(env, KESTREL_NN_THREADS_VEXA, &vexa) != 0) vexa = 0;
        kestrel_nn_close(env);
        return 1u + vexa;
    }();
    return threads;
}

// A benchmark's thread groups: one thread, and the workers where the device has any. The interface table
// opens its environments with every worker, so its rows belong to the workers' group; a device without
// workers (NYRA_HOST_VEXA_UNITS=0) leaves only the first group, the interface table's rows in it.
inline std::vector<bool> workerGroups() {
    if (workerThreads() > 1) return {false, true};
    return {false};
}
inline bool apiRunsIn(bool workers) {
    return workers == (workerThreads() > 1);
}

// NaN when either side holds one, so that no tolerance passes it.
inline double largestDifference(const std::vector<float> &a, const std::vector<float> &b) {
    double most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::fabs(double(a[i]) - double(b[i]));
        if (!(d <= most)) most = d;
        if (std::isnan(most)) break;
    }
    return most;
}

// out against the model (and against other, when it is not empty): counters "max_diff" and "xnn_diff"; false,
// with the benchmark skipped, when a difference passes tolerance or the sizes differ.
inline bool agrees(benchmark::State &state, const std::vector<float> &out, const std::vector<float> &model,
                   const std::vector<float> &other, double tolerance) {
    if (out.size() != model.size() || (!other.empty() && other.size() != out.size())) {
        state.SkipWithError("the output's size is not the model's");
        return false;
    }
    const double d = largestDifference(out, model);
    state.counters["max_diff"] = d;
    state.counters["tolerance"] = tolerance;
    if (!(d <= tolerance)) {
        state.SkipWithError("the output is not the float model's");
        return false;
    }
    if (other.empty()) return true;
    const double x = largestDifference(out, other);
    state.counters["xnn_diff"] = x;
    if (!(x <= tolerance)) {
        state.SkipWithError("the output is not XNNPACK's");
        return false;
    }
    return true;
}

// What a road is given and must answer: the network's input, the model's output for it, XNNPACK's (empty where
// it is not installed) and how far from them the road's output may lie.
struct Expected {
    const std::vector<float> &input, &model, &xnn;
    double tolerance;
};

// A graph of the engine or of the interface table (execute(in, out), `error`) run once and checked, then
// timed; threads is what its environment runs on.
template <class G> void timeGraph(benchmark::State &state, G &graph, const Expected &e, unsigned threads) {
    if (!graph.error.empty()) return state.SkipWithError(graph.error.c_str());
    std::vector<float> in = e.input, out(e.model.size());
    if (!graph.execute(in, out)) return state.SkipWithError("execute failed");
    if (!agrees(state, out, e.model, e.xnn, e.tolerance)) return;
    for (auto _ : state) {
        if (!graph.execute(in, out)) return state.SkipWithError("execute failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["threads"] = static_cast<double>(threads);
}

// The registered benchmarks, run as the command line asks.
inline int runBenchmarks(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

#endif
