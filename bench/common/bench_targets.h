#ifndef NYRA_BENCH_BENCH_TARGETS_H
#define NYRA_BENCH_BENCH_TARGETS_H

// Benchmarks of dispatched kernels on every compiled target the processor runs, so that one run shows
// what each target gives (the static fallback included) beside the scalar reference.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "dispatch/dispatch.h"

// Registers body once per runnable compiled target as "<name>/<target>", that target forced while it
// runs; configure is applied to each registration (arguments, names of arguments).
template <class Body, class Configure>
void register_on_each_target(const std::string &name, Body body, Configure configure) {
    for (std::int64_t t : kxn::dispatch::runnable_compiled_targets()) {
        const std::string full = name + "/" + kxn::dispatch::target_name(t);
        configure(benchmark::RegisterBenchmark(full.c_str(), [t, body](benchmark::State &state) {
            kxn::dispatch::use_target(t);
            body(state);
            kxn::dispatch::use_target(0);
        }));
    }
}

#endif
