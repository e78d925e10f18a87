// Per-entry overhead of the run-list executors: entries whose function does almost nothing, so that what
// is measured is the executor's own work per entry (wait-word test, call, cycle reads, profile record,
// signal), on the caller's thread and on a claiming background executor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kxn/graph.h"
#include "kxn/graph_exec.h"

namespace {

// Runs lists of entries that only increment a counter through two executors and through a plain
// call loop, so the differences show what the executors add. Lists owns the entries, the counter
// they share, the wait and signal words and the trace buffer, and is built before timing. The
// executor benchmarks set next back to 0 on each pass so that the list runs from its start, while
// stop stays 0 throughout. The cast here is valid because the entries point at a non-const
// counter.
int bump(void const *data, kxn::OpGraph *, kxn::OsS) {
    ++*static_cast<std::uint64_t *>(const_cast<void *>(data));
    return 0;
}

// The entries hold raw pointers into this object's counter and words, so a copy's entries would
// still point at the original, and words must not be resized once they are set. Four more entries
// than n are filled and given trace records, though the executors are passed n: 1024 makes 1028.
struct Lists {
    explicit Lists(std::size_t n, bool checkpoints) : entries(n + 4), trace() {
        words.assign(4, 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i] = {&bump, &counter};
            if (checkpoints) {
                entries[i].wait_word = &words[0];
                entries[i].signal_word = &words[1];
            }
        }
        trace.resize(entries.size());
    }
    std::uint64_t counter = 0;
    std::vector<std::uint32_t> words;
    std::vector<kxn::Executable::ExecType> entries;
    kxn::OpTraceBuffer trace;
};

void BM_MainExecutor(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Lists l(n, state.range(1) != 0);
    std::uint32_t stop = 0;
    std::uint64_t waited = 0;
    for (auto _ : state) {
        std::uint32_t next = 0;
        benchmark::DoNotOptimize(kxn::continue_execution_fast(nullptr, l.trace, l.entries.data(),
                                                              static_cast<std::uint32_t>(n), &next, &stop, &waited,
                                                              kxn::kMainThreadTag));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
    // A rate inverted is time per entry, held in seconds: 1000 passes over 1024 entries in 0.01024
    // s give 1e-8, which is 10 ns.
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MainExecutor)->Args({1024, 0})->Args({1024, 1})->Args({16384, 1});

void BM_ClaimingExecutor(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Lists l(n, true);
    std::uint32_t stop = 0;
    for (auto _ : state) {
        std::uint32_t next = 0;
        // Set again on each pass so the count starts high and stays far from zero: 16384
        // decrements leave 4294950911.
        l.words[1] = 0xFFFFFFFFu; // decremented once per entry
        benchmark::DoNotOptimize(kxn::continue_execution_bkgrnd_thread(
            nullptr, l.trace, l.entries.data(), static_cast<std::uint32_t>(n), &next, &stop, kxn::kVectorTagBase));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClaimingExecutor)->Arg(1024)->Arg(16384);

// The bare cost of the entries' calls, as the floor the executors are compared with.
void BM_BareCalls(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Lists l(n, false);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            const kxn::Executable::ExecType &e = l.entries[i];
            benchmark::DoNotOptimize(e.func(e.data, nullptr, 1));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_BareCalls)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
