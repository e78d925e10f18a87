// Eight threads at a time on each primitive: nothing lost, nothing doubled, no thread left waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kxn/os_sync.h"
#include "kxn/wake_word.h"

namespace {

constexpr unsigned kThreads = 8;

// Small deterministic generator, one per thread.
struct Lcg {
    std::uint64_t s;
    unsigned next(unsigned bound) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((s >> 33) % bound);
    }
};

// A lost wake-up or a deadlock shows as threads that never return: abort with a message instead of
// hanging until the test runner's timeout.
class Watchdog {
public:
    explicit Watchdog(const char *what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
                  std::fprintf(stderr, "%s: threads still waiting after 60 s\n", what);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

template <class F> void run_threads(const char *what, unsigned n, F body) {
    const Watchdog watchdog(what);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back(body, t);
    for (auto &th : threads)
        th.join();
}

TEST(SyncStress, MutexGuardsACounter) {
    constexpr unsigned kIters = 100000;
    nn_mutex m;
    std::uint64_t counter = 0; // deliberately not atomic
    std::atomic<unsigned> overlaps{0};
    std::atomic<int> inside{0};
    run_threads("mutex", kThreads, [&](unsigned t) {
        for (unsigned i = 0; i < kIters; ++i) {
            if ((i + t) % 3 == 0) {
                while (nn_mutex_trylock_fastpath(&m) != 0)
                    std::this_thread::yield();
            } else {
                nn_mutex_lock_fastpath(&m);
            }
            if (inside.fetch_add(1, std::memory_order_relaxed) != 0) ++overlaps;
            ++counter;
            inside.fetch_sub(1, std::memory_order_relaxed);
            nn_mutex_unlock_fastpath(&m);
        }
    });
    EXPECT_EQ(counter, std::uint64_t{kThreads} * kIters);
    EXPECT_EQ(overlaps, 0u);
    EXPECT_EQ(m.word, 0u);
}

// Producers and consumers move values through a ring guarded by a mutex, counting free and filled
// places with two semaphores and taking up to three units at a time. The ring is larger than all
// partial takes together, so the multi-unit subs cannot deadlock.
TEST(SyncStress, SemaphoresCountAProducerConsumerRing) {
    constexpr unsigned kRing = 32;
    constexpr unsigned kPerThread = 50000;
    constexpr unsigned kProducers = kThreads / 2;
    nn_sem empty, full;
    nn_sem_init(&empty, kRing);
    nn_sem_init(&full, 0);
    nn_mutex lock;
    std::uint32_t ring[kRing] = {};
    unsigned head = 0, tail = 0;
    std::vector<std::atomic<std::uint8_t>> seen(kProducers * kPerThread);

    run_threads("semaphore", kThreads, [&](unsigned t) {
        Lcg rng{t + 1};
        const bool producer = t < kProducers;
        unsigned done = 0;
        while (done < kPerThread) {
            const unsigned k = std::min(1 + rng.next(3), kPerThread - done);
            nn_sem_sub_fastpath(producer ? &empty : &full, k);
            nn_mutex_lock_fastpath(&lock);
            for (unsigned i = 0; i < k; ++i) {
                if (producer) {
                    ring[head] = t * kPerThread + done + i;
                    head = (head + 1) % kRing;
                } else {
                    seen[ring[tail]].fetch_add(1, std::memory_order_relaxed);
                    tail = (tail + 1) % kRing;
                }
            }
            nn_mutex_unlock_fastpath(&lock);
            nn_sem_add_fastpath(producer ? &full : &empty, k);
            done += k;
        }
    });
    unsigned wrong = 0;
    for (auto &s : seen)
        wrong += s.load() != 1;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(empty.word, kRing);
    EXPECT_EQ(full.word, 0u);
}

TEST(SyncStress, BarrierSeparatesPhases) {
    constexpr unsigned kRounds = 2000;
    NnBarrier b;
    nn_barrier_init(&b, kThreads);
    std::atomic<unsigned> phase_of[kThreads] = {};
    std::atomic<unsigned> mismatches{0};
    run_threads("barrier", kThreads, [&](unsigned t) {
        for (unsigned r = 1; r <= kRounds; ++r) {
            phase_of[t].store(r, std::memory_order_relaxed);
            EXPECT_EQ(nn_barrier_wait(&b), 0);
            for (auto &p : phase_of)
                if (p.load(std::memory_order_relaxed) != r) ++mismatches;
            nn_barrier_wait(&b);
        }
    });
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(b.state, ((2 * kRounds) % 65536) << 16 | kThreads);
}

// Senders push batches of 1 to 40 items through a 16-slot pipe (so many batches are larger than the
// pipe and go in chunks), through both the fast and the slow entries; receivers check every item
// arrives whole, exactly once, and in each sender's order.
TEST(SyncStress, PipeDeliversEveryItemOnce) {
    constexpr unsigned kCapacity = 16;
    constexpr unsigned kSenders = kThreads / 2;
    constexpr unsigned kReceivers = kThreads - kSenders;
    constexpr unsigned kPerSender = 100000;
    constexpr std::uintptr_t kStop = ~std::uintptr_t{0};

    std::vector<NnPipeItem> slots(kCapacity);
    nn_pipe pipe;
    nn_pipe_init(&pipe, slots.data(), kCapacity);
    std::vector<std::atomic<std::uint8_t>> seen(kSenders * kPerSender);
    std::atomic<unsigned> torn{0}, out_of_order{0};
    std::atomic<unsigned> senders_left{kSenders};

    auto make = [](std::uintptr_t sender, std::uintptr_t seq) {
        const std::uintptr_t key = sender << 32 | seq;
        return NnPipeItem{{key, ~key, key * 0x9E3779B97F4A7C15ull, sender}};
    };

    run_threads("pipe", kThreads, [&](unsigned t) {
        Lcg rng{0x5EED0000u + t};
        if (t < kSenders) {
            std::vector<NnPipeItem> batch;
            unsigned seq = 0;
            while (seq < kPerSender) {
                const unsigned n = std::min(1 + rng.next(40), kPerSender - seq);
                batch.clear();
                for (unsigned i = 0; i < n; ++i)
                    batch.push_back(make(t, seq + i));
                if (rng.next(4) == 0)
                    nn_pipe_send_multi_slowpath(&pipe, batch.data(), n);
                else
                    nn_pipe_send_multi_fastpath(&pipe, batch.data(), n);
                seq += n;
            }
            if (senders_left.fetch_sub(1) == 1) {
                const NnPipeItem stop{{kStop, 0, 0, 0}};
                std::vector<NnPipeItem> stops(kReceivers, stop);
                nn_pipe_send_multi_fastpath(&pipe, stops.data(), kReceivers);
            }
            return;
        }
        std::vector<long> last(kSenders, -1);
        for (;;) {
            NnPipeItem item;
            if (rng.next(4) == 0)
                nn_pipe_recv_slowpath(&pipe, &item);
            else
                nn_pipe_recv_fastpath(&pipe, &item);
            if (item.w[0] == kStop) break;
            const std::uintptr_t sender = item.w[3];
            const std::uintptr_t seq = item.w[0] & 0xFFFFFFFFu;
            const NnPipeItem want = make(sender, seq);
            if (sender >= kSenders || seq >= kPerSender || item.w[1] != want.w[1] || item.w[2] != want.w[2]) {
                ++torn;
                continue;
            }
            if (static_cast<long>(seq) <= last[sender]) ++out_of_order;
            last[sender] = static_cast<long>(seq);
            seen[sender * kPerSender + seq].fetch_add(1, std::memory_order_relaxed);
        }
    });
    unsigned wrong = 0;
    for (auto &s : seen)
        wrong += s.load() != 1;
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(pipe.items(), 0u);
    EXPECT_EQ(pipe.free_slots(), kCapacity);
    EXPECT_EQ(pipe.send_mutex(), 0u);
    EXPECT_EQ(pipe.read_index(), pipe.write_index);
}

// A token passed round a ring of threads through one word: each waits (spinning, then asleep) until the token
// names it, and the passer wakes the sleepers. Sleeps are not bounded here, so a wake that a sleeper misses
// leaves the ring stuck for the watchdog.
TEST(SyncStress, WakeWordsLoseNoWake) {
    constexpr unsigned kRounds = 2000;
    constexpr std::uint64_t kNoBound = std::uint64_t{3600} * 1000000;
    kxn::WakeWord wake;
    std::uint32_t token = 0;
    std::atomic<unsigned> passes{0};
    run_threads("wake word ring", kThreads, [&](unsigned t) {
        std::atomic_ref<std::uint32_t> word(token);
        for (unsigned r = 0; r < kRounds; ++r) {
            kxn::wait_until(
                wake, [&] { return word.load(std::memory_order_seq_cst) == t; }, kNoBound);
            passes.fetch_add(1, std::memory_order_relaxed);
            word.store((t + 1) % kThreads, std::memory_order_seq_cst);
            kxn::wake_sleepers(wake);
        }
    });
    EXPECT_EQ(passes.load(), kRounds * kThreads);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(wake.sleepers, 0u);
}

} // namespace
