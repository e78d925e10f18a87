// What the operator trace costs the executors per entry: the same lists run with a trace buffer that has a
// record for every entry (cycle and packet words written) and without one (nothing written), on the
// caller's thread and on a claiming background executor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kxn/graph.h"
#include "kxn/graph_exec.h"

namespace {

int bump(void const *data, kxn::OpGraph *, kxn::OsS) {
    ++*static_cast<std::uint64_t *>(const_cast<void *>(data));
    return 0;
}

struct Lists {
    Lists(std::size_t n, bool traced) : entries(n + 4) {
        words.assign(4, 0);
        for (kxn::Executable::ExecType &e : entries) {
            e = {&bump, &counter};
            e.wait_word = &words[0];
            e.signal_word = &words[1];
        }
        if (traced) trace.resize(entries.size());
    }
    std::uint64_t counter = 0;
    std::vector<std::uint32_t> words;
    std::vector<kxn::Executable::ExecType> entries;
    kxn::OpTraceBuffer trace;
};

void per_entry(benchmark::State &state, std::size_t n) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: entries, traced.
void BM_MainExecutorTrace(benchmark::State &state) {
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
    per_entry(state, n);
}
BENCHMARK(BM_MainExecutorTrace)->ArgsProduct({{1024, 16384}, {0, 1}});

void BM_ClaimingExecutorTrace(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Lists l(n, state.range(1) != 0);
    std::uint32_t stop = 0;
    for (auto _ : state) {
        std::uint32_t next = 0;
        l.words[1] = 0xFFFFFFFFu;
        benchmark::DoNotOptimize(kxn::continue_execution_bkgrnd_thread(
            nullptr, l.trace, l.entries.data(), static_cast<std::uint32_t>(n), &next, &stop, kxn::kVectorTagBase));
    }
    per_entry(state, n);
}
BENCHMARK(BM_ClaimingExecutorTrace)->ArgsProduct({{1024, 16384}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
