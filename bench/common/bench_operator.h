#ifndef NYRA_BENCH_BENCH_OPERATOR_H
#define NYRA_BENCH_BENCH_OPERATOR_H

// A restored operator timed in a benchmark's loop, executed as the run list does, in an environment with
// vector workers or without.

#include <benchmark/benchmark.h>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/op_tester.h"

// Runs t's operator in state's loop and sets the counter "threads" to the threads its spread may run on (the
// caller and the workers); false, with the state's error set, when the tester could not run it. With compiled,
// the loop calls the entry the operator compiles to, as a compiled run list does (an operator whose compile
// step binds its own entry runs that, not execute).
inline bool time_operator(benchmark::State &state, fx::OpTester &t, bool workers, bool compiled = false) {
    bool ran = false;
    unsigned threads = 1;
    const ::testing::AssertionResult r =
        t.on_workers(workers)
            .check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
                const kxn::Executable::ExecType entry = compiled ? op.compile(g) : kxn::Executable::ExecType{};
                for (auto _ : state) {
                    benchmark::DoNotOptimize(entry.func != nullptr ? entry.func(entry.data, &g, 0) : op.execute(&g, 0));
                    benchmark::ClobberMemory();
                }
                if (g.run_env != nullptr) threads = g.run_env->share_threads();
                ran = true;
                return ::testing::AssertionSuccess();
            })
            .run();
    if (!r || !ran) {
        state.SkipWithError(r ? "the graph did not run" : r.message());
        return false;
    }
    state.counters["threads"] = threads;
    return true;
}

#endif
