// The fixed cost of a split over the environment's vector workers, and where it lies: an empty split (every
// worker posted, each returns at once, the poster waits) through the workers' bench header, and the same
// post with the moments of each step taken on the cycle counter: the poster's post call, each worker's start
// after the post began, the last worker's finish, and the poster's seeing it. The split after the workers
// have gone to sleep adds their wake-up; the post to one worker alone shows what each further worker adds.
// Times are nanoseconds per split (median over the repetitions when run with them).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "bench_workers.h"
#include "host/cpu.h"
#include "kxn/environment.h"

namespace {

// Cycle-counter ticks per nanosecond, measured once against the steady clock.
double ticks_per_ns() {
    static const double r = [] {
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t c0 = host::cycles();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::uint64_t c1 = host::cycles();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        return double(c1 - c0) / ns;
    }();
    return r;
}

// Spins on this thread for `ticks` of the cycle counter.
void spin_ticks(std::uint64_t ticks) {
    for (const std::uint64_t end = host::cycles() + ticks; host::cycles() < end;)
        host::cpu_relax();
}

// What comes before each timed split: with `after_sleep` a 2 ms pause, untimed, in which the workers go to
// sleep; with `after_work` 8 us of the poster's own work, timed with the split (pausing the timer costs more
// than the workers' pause; the counters tell).
void before_split(benchmark::State &state, bool after_sleep, bool after_work) {
    if (after_sleep) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    if (after_work) spin_ticks(static_cast<std::uint64_t>(8000 * ticks_per_ns()));
}

// Signed: the workers' counters may run a little apart from the poster's.
double ticks_since(std::uint64_t a, std::uint64_t b) {
    return double(std::int64_t(a - b));
}

void BM_empty(benchmark::State &state) {
    time_on_workers(state, 0, [](unsigned) {});
}

// One split's moments. Each worker writes its own line.
struct Moments {
    struct alignas(64) Worker {
        std::atomic<std::uint64_t> start{0}, end{0};
    };
    Worker w[16];
    alignas(64) std::atomic<unsigned> done{0};
    static int worker(void *, void *arg, std::uintptr_t third) {
        const std::uint64_t t = host::cycles();
        auto *m = static_cast<Moments *>(arg);
        Worker &me = m->w[(third >> 16) & 15];
        me.start.store(t, std::memory_order_relaxed);
        me.end.store(host::cycles(), std::memory_order_relaxed);
        m->done.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
};

// The moments of each split that `post` makes (it returns the number of items posted), averaged over the
// iterations, each split after what before_split puts before it.
template <class Post> void time_moments(benchmark::State &state, bool after_sleep, bool after_work, Post post) {
    Moments m;
    double post_time = 0, first = 0, last = 0, finish = 0, seen = 0, total = 0;
    for (auto _ : state) {
        before_split(state, after_sleep, after_work);
        m.done.store(0, std::memory_order_relaxed);
        const std::uint64_t t0 = host::cycles();
        const unsigned n = post(m);
        const std::uint64_t t1 = host::cycles();
        while (m.done.load(std::memory_order_acquire) != n)
            host::cpu_relax();
        const std::uint64_t t2 = host::cycles();
        std::uint64_t lo = ~std::uint64_t{0}, hi = 0, end = 0;
        for (unsigned k = 0; k < n; ++k) {
            lo = std::min(lo, m.w[k].start.load(std::memory_order_relaxed));
            hi = std::max(hi, m.w[k].start.load(std::memory_order_relaxed));
            end = std::max(end, m.w[k].end.load(std::memory_order_relaxed));
        }
        const auto since = ticks_since;
        post_time += since(t1, t0);
        first += since(lo, t0);
        last += since(hi, t0);
        finish += since(end, t0);
        seen += since(t2, end);
        total += since(t2, t0);
    }
    const double scale = 1.0 / (ticks_per_ns() * double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    state.counters["post_ns"] = post_time * scale;
    state.counters["first_start_ns"] = first * scale;
    state.counters["last_start_ns"] = last * scale;
    state.counters["last_end_ns"] = finish * scale;
    state.counters["seen_after_ns"] = seen * scale;
    state.counters["split_ns"] = total * scale;
}

// Arg 0: back to back (the workers poll for the next post); 1: after sleep; 2: after work.
void BM_moments(benchmark::State &state) {
    KestrelNNEnv &env = bench_env();
    time_moments(state, state.range(0) == 1, state.range(0) == 2,
                 [&env](Moments &m) { return env.run_on_all_vexa_workers(&Moments::worker, &m); });
    state.counters["workers"] = bench_workers();
}

// The post to worker 0 alone, the poster spinning for its return.
void BM_one_worker(benchmark::State &state) {
    KestrelNNEnv &env = bench_env();
    time_moments(state, false, false,
                 [&env](Moments &m) { return env.run_on_vexa_workers(&Moments::worker, &m, 0, 1); });
}

// The hand-off alone: from the post to the start of the first unit on an idle worker, as the row's time
// (manual), with the last unit's start beside it. Arg 0: 0 with the workers idle and polling (each post comes
// 8 us after the last one's units have returned), 1 with them asleep (2 ms after). Arg 1: the units posted,
// one to each of the workers from the first on (0: every worker).
void BM_handoff(benchmark::State &state) {
    KestrelNNEnv &env = bench_env();
    const bool asleep = state.range(0) == 1;
    const unsigned units = state.range(1) == 0 ? bench_workers() : static_cast<unsigned>(state.range(1));
    Moments m;
    double last = 0;
    for (auto _ : state) {
        if (asleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        else
            spin_ticks(static_cast<std::uint64_t>(8000 * ticks_per_ns()));
        m.done.store(0, std::memory_order_relaxed);
        const std::uint64_t t0 = host::cycles();
        const unsigned n = env.run_on_vexa_workers(&Moments::worker, &m, 0, units);
        while (m.done.load(std::memory_order_acquire) != n)
            host::cpu_relax();
        std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
        for (unsigned k = 0; k < n; ++k) {
            lo = std::min(lo, m.w[k].start.load(std::memory_order_relaxed));
            hi = std::max(hi, m.w[k].start.load(std::memory_order_relaxed));
        }
        state.SetIterationTime(std::max(0.0, ticks_since(lo, t0)) / ticks_per_ns() * 1e-9);
        last += ticks_since(hi, t0);
    }
    const double iters = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["last_start_ns"] = last / (ticks_per_ns() * iters);
    state.counters["units"] = units;
}

// 64 empty items through the header's split (a std::function call each) and through a plain function that
// counts them: the difference is what the per-item call costs.
void BM_items_function(benchmark::State &state) {
    time_on_workers(state, 64, [](unsigned k) { benchmark::DoNotOptimize(k); });
}
struct Plain {
    unsigned items = 64;
    alignas(64) std::atomic<unsigned> done{0};
    static int worker(void *, void *arg, std::uintptr_t third) {
        auto *p = static_cast<Plain *>(arg);
        const unsigned index = static_cast<unsigned>(third >> 16), count = static_cast<unsigned>(third & 0xFFFF);
        for (unsigned k = index; k < p->items; k += count)
            benchmark::DoNotOptimize(k);
        p->done.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
};
void BM_items_plain(benchmark::State &state) {
    KestrelNNEnv &env = bench_env();
    Plain p;
    for (auto _ : state) {
        p.done.store(0, std::memory_order_relaxed);
        const unsigned n = env.run_on_all_vexa_workers(&Plain::worker, &p);
        const std::uint64_t spin_end = host::cycles() + kxn::kWakeWordSpinTicks;
        while (p.done.load(std::memory_order_acquire) != n) {
            if (host::cycles() < spin_end)
                host::cpu_relax();
            else
                std::this_thread::yield();
        }
    }
}

// One run_shares call's moments, over as many shares as it spreads over (the caller and every vector
// worker), each share spinning `work` ns: from the call to the caller's own share's start, to the workers'
// first and last starts, the last share's end and the call's return. A share that starts late is taken by a
// faster participant from the back of its run, so the caller's count of shares tells how many the workers
// missed. Arg 0: back to back (the workers are still returning from the last call); 1: after the workers
// went to sleep (a 2 ms pause, untimed); 2: after 8 us of the caller's own work, as a graph's serial steps
// leave the workers polling between its spreads. Arg 1: each share's work, ns.
struct ShareMoments {
    struct alignas(64) Share {
        std::uint64_t start = 0, end = 0;
        bool on_caller = false;
    };
    Share s[16];
    std::uint64_t work_ticks = 0;
    static thread_local bool caller;
    static void share(void *arg, std::uint32_t k) {
        auto *m = static_cast<ShareMoments *>(arg);
        Share &me = m->s[k & 15];
        me.start = host::cycles();
        me.on_caller = caller;
        spin_ticks(m->work_ticks);
        me.end = host::cycles();
    }
};
thread_local bool ShareMoments::caller = false;

void BM_share_moments(benchmark::State &state) {
    KestrelNNEnv &env = bench_env();
    const unsigned n = env.share_threads();
    const bool after_sleep = state.range(0) == 1, after_work = state.range(0) == 2;
    ShareMoments m;
    m.work_ticks = static_cast<std::uint64_t>(double(state.range(1)) * ticks_per_ns());
    ShareMoments::caller = true;
    double own = 0, first = 0, last = 0, finish = 0, back = 0, total = 0, on_caller = 0;
    for (auto _ : state) {
        before_split(state, after_sleep, after_work);
        const std::uint64_t t0 = host::cycles();
        env.run_shares(n, &ShareMoments::share, &m);
        const std::uint64_t t1 = host::cycles();
        std::uint64_t lo = ~std::uint64_t{0}, hi = 0, end = 0;
        for (unsigned k = 1; k < n; ++k) {
            lo = std::min(lo, m.s[k].start);
            hi = std::max(hi, m.s[k].start);
        }
        for (unsigned k = 0; k < n; ++k) {
            end = std::max(end, m.s[k].end);
            on_caller += m.s[k].on_caller ? 1 : 0;
        }
        const auto since = ticks_since;
        own += since(m.s[0].start, t0);
        first += since(lo, t0);
        last += since(hi, t0);
        finish += since(end, t0);
        back += since(t1, end);
        total += since(t1, t0);
    }
    const double iters = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double scale = 1.0 / (ticks_per_ns() * iters);
    state.counters["share0_start_ns"] = own * scale;
    state.counters["first_start_ns"] = first * scale;
    state.counters["last_start_ns"] = last * scale;
    state.counters["last_end_ns"] = finish * scale;
    state.counters["return_after_ns"] = back * scale;
    state.counters["call_ns"] = total * scale;
    state.counters["over_ns"] = total * scale - double(state.range(1));
    state.counters["caller_shares"] = on_caller / iters;
    state.counters["shares"] = n;
}

BENCHMARK(BM_empty)->Name("BM_split/empty_bench_split")->UseRealTime();
BENCHMARK(BM_items_function)->Name("BM_split/items64_function")->UseRealTime();
BENCHMARK(BM_items_plain)->Name("BM_split/items64_plain")->UseRealTime();
BENCHMARK(BM_moments)->Name("BM_split/moments")->Arg(0)->UseRealTime();
BENCHMARK(BM_moments)->Name("BM_split/moments_after_sleep")->Arg(1)->UseRealTime();
BENCHMARK(BM_moments)->Name("BM_split/moments_after_work")->Arg(2)->UseRealTime();
BENCHMARK(BM_one_worker)->Name("BM_split/one_worker")->UseRealTime();
BENCHMARK(BM_handoff)
    ->Name("BM_handoff/post_to_first_start")
    ->ArgsProduct({{0}, {1, 0}})
    ->ArgNames({"asleep", "units"})
    ->UseManualTime();
// A fixed count: each iteration waits 2 ms, which the manual time leaves out.
BENCHMARK(BM_handoff)
    ->Name("BM_handoff/post_to_first_start")
    ->ArgsProduct({{1}, {1, 0}})
    ->ArgNames({"asleep", "units"})
    ->Iterations(400)
    ->UseManualTime();
BENCHMARK(BM_share_moments)
    ->Name("BM_shares/moments")
    ->ArgsProduct({{0, 1, 2}, {0, 1000, 4000}})
    ->ArgNames({"after", "work_ns"})
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
