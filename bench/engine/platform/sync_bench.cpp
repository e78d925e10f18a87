// The engine's mutex and pipe against the standard library's mutex and a mutex/condition-variable queue.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kxn/os_sync.h"

namespace {

// Times the engine's lock, semaphore and pipe, with standard-library counterparts for the lock and
// the pipe. The uncontended cases run on one thread with a local object, while the contended ones
// share file-level locks and a counter. The round trips pass one item to an echo thread and wait
// for it to return, so they measure hand-off latency rather than queue throughput.
void BM_NnMutexUncontended(benchmark::State &state) {
    nn_mutex m;
    for (auto _ : state) {
        nn_mutex_lock_fastpath(&m);
        benchmark::DoNotOptimize(m.word);
        nn_mutex_unlock_fastpath(&m);
    }
}
BENCHMARK(BM_NnMutexUncontended);

void BM_StdMutexUncontended(benchmark::State &state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        benchmark::ClobberMemory();
        m.unlock();
    }
}
BENCHMARK(BM_StdMutexUncontended);

void BM_NnSemAddSubUncontended(benchmark::State &state) {
    nn_sem s;
    for (auto _ : state) {
        // Adding first means the subtract finds a unit to take and need not wait; the count ends
        // each iteration where it began.
        nn_sem_add_fastpath(&s, 1);
        nn_sem_sub_fastpath(&s, 1);
    }
}
BENCHMARK(BM_NnSemAddSubUncontended);

// Every thread of the benchmark takes the same lock around a short critical section.
nn_mutex g_nn_mutex;
std::mutex g_std_mutex;
// Not atomic: each contended benchmark guards it with its own lock, which suffices because
// benchmarks run one after another.
std::uint64_t g_counter = 0;

void BM_NnMutexContended(benchmark::State &state) {
    for (auto _ : state) {
        nn_mutex_lock_fastpath(&g_nn_mutex);
        benchmark::DoNotOptimize(++g_counter);
        nn_mutex_unlock_fastpath(&g_nn_mutex);
    }
}
// Wall time is used because a thread blocked on a lock burns no CPU time.
BENCHMARK(BM_NnMutexContended)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_StdMutexContended(benchmark::State &state) {
    for (auto _ : state) {
        g_std_mutex.lock();
        benchmark::DoNotOptimize(++g_counter);
        g_std_mutex.unlock();
    }
}
BENCHMARK(BM_StdMutexContended)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// One item to an echo thread and back.
void BM_NnPipeRoundTrip(benchmark::State &state) {
    // Only one item is in flight at a time, so the pipes never fill and a send does not wait for
    // room.
    constexpr std::uint32_t kCapacity = 16;
    std::vector<NnPipeItem> to_slots(kCapacity), from_slots(kCapacity);
    nn_pipe to, from;
    nn_pipe_init(&to, to_slots.data(), kCapacity);
    nn_pipe_init(&from, from_slots.data(), kCapacity);
    std::thread echo([&] {
        for (;;) {
            NnPipeItem item;
            nn_pipe_recv_fastpath(&to, &item);
            // A zero in w[1] is the stop mark. Timed items carry 1 there, and the echo returns it
            // unchanged, so the reply can be sent again.
            if (item.w[1] == 0) break;
            nn_pipe_send(&from, item);
        }
    });
    NnPipeItem item{{0, 1, 0, 0}};
    for (auto _ : state) {
        ++item.w[0];
        nn_pipe_send(&to, item);
        nn_pipe_recv_fastpath(&from, &item);
    }
    nn_pipe_send(&to, NnPipeItem{{0, 0, 0, 0}});
    // The thread holds references to the pipes and their slots, so it must end before these locals
    // are destroyed.
    echo.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NnPipeRoundTrip)->UseRealTime();

class StdQueue {
public:
    void push(const NnPipeItem &item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(item);
        }
        // Notifying after the lock is released spares the woken thread from blocking on it at
        // once.
        cv_.notify_one();
    }
    NnPipeItem pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wake-ups and an item pushed before the wait began.
        cv_.wait(lock, [this] { return !items_.empty(); });
        const NnPipeItem item = items_.front();
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<NnPipeItem> items_;
};

void BM_StdQueueRoundTrip(benchmark::State &state) {
    StdQueue to, from;
    std::thread echo([&] {
        for (;;) {
            const NnPipeItem item = to.pop();
            if (item.w[1] == 0) break;
            from.push(item);
        }
    });
    NnPipeItem item{{0, 1, 0, 0}};
    for (auto _ : state) {
        ++item.w[0];
        to.push(item);
        item = from.pop();
    }
    to.push(NnPipeItem{{0, 0, 0, 0}});
    echo.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdQueueRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
