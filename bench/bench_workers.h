#ifndef NYRA_BENCH_BENCH_WORKERS_H
#define NYRA_BENCH_BENCH_WORKERS_H

// Work split over an engine environment's vector workers, as a run list split by rows hands an operator
// to them: worker i of n takes items i, i + n, ...; the poster waits for all.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "host/cpu.h"
#include "kxn/environment.h"

// The environment with its vector workers, shared by the threaded runs.
inline KestrelNNEnv &bench_env() {
    static std::unique_ptr<KestrelNNEnv> e(KestrelNNEnv::create(true, kxn::kDefaultWorkerPriority));
    return *e;
}

inline unsigned bench_workers() {
    return bench_env().vexa_threads();
}

struct BenchSplit {
    std::function<void(unsigned)> item;
    unsigned items = 0;
    // On a line of its own: the workers read the item and the count while their peers count themselves out.
    alignas(64) std::atomic<unsigned> done{0};
    static int worker(void *, void *arg, std::uintptr_t third) {
        auto *s = static_cast<BenchSplit *>(arg);
        const unsigned index = static_cast<unsigned>(third >> 16), count = static_cast<unsigned>(third & 0xFFFF);
        const unsigned items = s->items;
        for (unsigned k = index; k < items; k += count)
            s->item(k);
        s->done.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    // The poster waits as a graph's caller waits for its workers: it spins for a few microseconds (a yield
    // each turn would add a system call to the wait) and only then gives its core away between looks.
    void run() {
        done.store(0, std::memory_order_relaxed);
        const unsigned n = bench_env().run_on_all_vexa_workers(&BenchSplit::worker, this);
        const std::uint64_t spin_end = host::cycles() + kxn::kWakeWordSpinTicks;
        while (done.load(std::memory_order_acquire) != n) {
            if (host::cycles() < spin_end)
                host::cpu_relax();
            else
                std::this_thread::yield();
        }
    }
};

// A sliced operator's timing loops: every slice of the case in turn on this thread, or one slice per item
// over the vector workers. Case has slices (a container) and run_slice(k).
template <class Case> void time_slices(benchmark::State &state, Case &c) {
    for (auto _ : state) {
        for (unsigned k = 0; k < c.slices.size(); ++k)
            benchmark::DoNotOptimize(c.run_slice(k));
        benchmark::ClobberMemory();
    }
}
// items parts, part k run by item(k), over the vector workers.
template <class Item> void time_on_workers(benchmark::State &state, std::size_t items, Item item) {
    BenchSplit sp;
    sp.items = static_cast<unsigned>(items);
    sp.item = item;
    for (auto _ : state) {
        sp.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
}
template <class Case> void time_slices_on_workers(benchmark::State &state, Case &c) {
    time_on_workers(state, c.slices.size(), [&c](unsigned k) { c.run_slice(k); });
}

#endif
