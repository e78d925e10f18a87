#ifndef NYRA_BENCH_BENCH_OP_GRAPH_H
#define NYRA_BENCH_BENCH_OP_GRAPH_H

// An operator timed inside the graph the operator tester restores for it, executed as the run list does.

#include <benchmark/benchmark.h>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/op_tester.h"

// Times the tester's operator over the benchmark's iterations; the counter "threads" gives the threads its
// spread may run on (the caller and the environment's workers). False, with the benchmark skipped, when the
// graph does not restore or run.
inline bool time_in_graph(benchmark::State &state, fx::OpTester &t) {
    bool ran = false;
    unsigned threads = 1;
    const ::testing::AssertionResult r = t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
                                              for (auto _ : state) {
                                                  benchmark::DoNotOptimize(op.execute(&g, 0));
                                                  benchmark::ClobberMemory();
                                              }
                                              if (g.run_env != nullptr) threads = g.run_env->share_threads();
                                              ran = true;
                                              return ::testing::AssertionSuccess();
                                          }).run();
    if (!r || !ran) {
        state.SkipWithError(r ? "the graph did not run" : r.message());
        return false;
    }
    state.counters["threads"] = threads;
    return true;
}

#endif
