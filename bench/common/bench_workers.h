#ifndef NYRA_BENCH_BENCH_WORKERS_H
#define NYRA_BENCH_BENCH_WORKERS_H

// Work split over an engine environment's vector workers, as a run list split by rows hands an operator
// to them: each worker takes the next item nobody has taken yet, in order, as the vector list's executor
// claims its entries, so that a worker that starts late or runs slower takes fewer (or, `owned`, the same items
// at every run); the poster waits for all.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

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
    static constexpr unsigned kMaxWorkers = 16;
    std::function<void(unsigned)> item;
    unsigned items = 0;
    // Worker w of n takes items w, w + n, ... at every run, as the engine's own split gives share k to the same
    // thread at every call, so that the bytes of an item stay in the cache of the worker that had them last.
    // In arrival order the items change workers from run to run (which worker claims its post first varies)
    // and their bytes move between the cores' caches with them: a memcpy of 1.6 MB over four workers takes
    // 24.5 us so, 11.0 owned.
    bool owned = false;
    // Each on a line of its own: the workers read the item and the count while their peers take items and
    // count themselves out.
    alignas(64) std::atomic<unsigned> next{0};
    alignas(64) std::atomic<unsigned> done{0};
    // Per worker, the cycle-counter ticks from its first take to its last item's end, summed over the runs.
    struct alignas(64) Busy {
        std::uint64_t ticks = 0;
    };
    Busy busy[kMaxWorkers];
    static int worker(void *, void *arg, std::uintptr_t third) {
        auto *s = static_cast<BenchSplit *>(arg);
        const std::uint64_t begin = host::cycles();
        const unsigned items = s->items, w = static_cast<unsigned>(third >> 16),
                       n = std::max(1u, static_cast<unsigned>(third & 0xFFFFu));
        if (s->owned) {
            for (unsigned k = w; k < items; k += n)
                s->item(k);
        } else {
            for (unsigned k = s->next.fetch_add(1, std::memory_order_relaxed); k < items;
                 k = s->next.fetch_add(1, std::memory_order_relaxed))
                s->item(k);
        }
        s->busy[w % kMaxWorkers].ticks += host::cycles() - begin;
        s->done.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    // The longest worker's busy time over the mean of all: 1 when the deal kept every worker equally busy.
    double longest_over_mean(unsigned workers) const {
        std::uint64_t most = 0, sum = 0;
        for (unsigned k = 0; k < workers && k < kMaxWorkers; ++k) {
            most = std::max(most, busy[k].ticks);
            sum += busy[k].ticks;
        }
        return sum == 0 ? 0 : double(most) * double(workers) / double(sum);
    }
    // The poster waits as a graph's caller waits for its workers: it spins for a few microseconds (a yield
    // each turn would add a system call to the wait) and only then gives its core away between looks.
    void run() {
        next.store(0, std::memory_order_relaxed);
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

// How far the longest share exceeds the mean when workers of equal speed take parts of the given costs in
// turn, each the next part as it finishes its last: a cut whose model is within kBalance of 1 leaves no worker
// much longer busy than its peers.
constexpr double kBalance = 1.10;
inline double modelled_longest_over_mean(const std::vector<double> &cost, unsigned workers) {
    if (workers == 0 || cost.empty()) return 1.0;
    std::vector<double> busy(workers, 0.0);
    double sum = 0;
    for (double c : cost) {
        *std::min_element(busy.begin(), busy.end()) += c;
        sum += c;
    }
    return sum == 0 ? 1.0 : *std::max_element(busy.begin(), busy.end()) * workers / sum;
}

// Part s of a split of a crouton tensor (one batch of h x w x d, blocks 8 rows high and block_w columns wide)
// into bands of 8 rows, each in two halves of its block columns: 2 ceil(h / 8) parts, so that the five
// threads of a split take nearly equal shares where whole bands (7 for 56 rows) would leave two of them a
// third more. The part's dims and its first block in the whole tensor's block table: a half band's blocks
// are consecutive there.
struct CroutonPart {
    unsigned dims[4];
    std::size_t first_block;
};
inline CroutonPart crouton_half_band(unsigned h, unsigned w, unsigned d, unsigned block_w, unsigned s) {
    const unsigned bcols = (w + block_w - 1) / block_w, dblocks = (d + 31) / 32, first = bcols / 2;
    const unsigned col0 = s % 2 == 0 ? 0 : first, ncols = s % 2 == 0 ? first : bcols - first;
    const unsigned rows = std::min(8u, h - s / 2 * 8);
    return {{1, rows, std::min(ncols * block_w, w - col0 * block_w), d}, (std::size_t(s / 2) * bcols + col0) * dblocks};
}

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
    // One part is the caller's: nothing is handed over, as a run list runs an unsplit operator.
    if (items == 1) {
        for (auto _ : state) {
            item(0);
            benchmark::ClobberMemory();
        }
        state.counters["workers"] = bench_workers();
        return;
    }
    BenchSplit sp;
    sp.items = static_cast<unsigned>(items);
    sp.item = item;
    for (auto _ : state) {
        sp.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    state.counters["longest_over_mean"] = sp.longest_over_mean(bench_workers());
}
// items parts through the environment's run_shares: the caller computes parts too, and each participant owns
// the same consecutive parts at every call (taking its own first, then helping from the others' ends), as
// the operators that spread their own work do, so that a part's bytes stay in the cache of the core that
// touched them last time rather than moving between cores with the order workers arrive in.
template <class Item> void time_on_shares(benchmark::State &state, std::size_t items, Item item) {
    const auto share = [](void *arg, std::uint32_t k) { (*static_cast<Item *>(arg))(k); };
    for (auto _ : state) {
        bench_env().run_shares(static_cast<std::uint32_t>(items), share, &item);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench_env().share_threads();
}
template <class Case> void time_slices_on_workers(benchmark::State &state, Case &c) {
    time_on_workers(state, c.slices.size(), [&c](unsigned k) { c.run_slice(k); });
}

#endif
