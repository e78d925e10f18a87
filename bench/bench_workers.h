#ifndef NYRA_BENCH_BENCH_WORKERS_H
#define NYRA_BENCH_BENCH_WORKERS_H

// Work split over an engine environment's vector workers, as a run list split by rows hands an operator
// to them: worker i of n takes items i, i + n, ...; the poster waits for all.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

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
    std::atomic<unsigned> done{0};
    static int worker(void *, void *arg, std::uintptr_t third) {
        auto *s = static_cast<BenchSplit *>(arg);
        const unsigned index = static_cast<unsigned>(third >> 16), count = static_cast<unsigned>(third & 0xFFFF);
        for (unsigned k = index; k < s->items; k += count)
            s->item(k);
        s->done.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    void run() {
        done.store(0, std::memory_order_relaxed);
        const unsigned n = bench_env().run_on_all_vexa_workers(&BenchSplit::worker, this);
        while (done.load(std::memory_order_acquire) != n)
            std::this_thread::yield();
    }
};

#endif
