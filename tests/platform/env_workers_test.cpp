// Worker pools of the execution environment: what each worker receives, where work runs, and what happens
// to the threads when construction fails or the environment goes away.

#include "kxn/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/fakes.h"
#include "host/settings.h"
#include "kxn/executable.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "support/threads.h"

namespace {

using namespace std::chrono_literals;

// Calls seen by the worker function. Each call can be held until `hold_until` calls have arrived, so
// that n calls can only complete on n different threads.
struct CallLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::tuple<void *, void *, std::uintptr_t>> calls;
    std::set<OstraThread> threads;
    unsigned hold_until = 0;
    unsigned done = 0; // calls that no longer touch the log

    // Workers may still be on their way out of record_call when a test ends.
    ~CallLog() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done == calls.size(); });
    }

    bool wait_for(unsigned n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] { return calls.size() >= n; });
    }
};

int record_call(void *first, void *second, std::uintptr_t third) {
    auto *log = static_cast<CallLog *>(second);
    std::unique_lock<std::mutex> lock(log->m);
    log->calls.emplace_back(first, second, third);
    log->threads.insert(ostra_thread_get_id());
    log->cv.notify_all();
    log->cv.wait_for(lock, 10s, [&] { return log->calls.size() >= log->hold_until; });
    ++log->done;
    log->cv.notify_all();
    return 0;
}

std::vector<std::uintptr_t> thirds(CallLog &log) {
    std::lock_guard<std::mutex> lock(log.m);
    std::vector<std::uintptr_t> out;
    for (auto &c : log.calls)
        out.push_back(std::get<2>(c));
    std::sort(out.begin(), out.end());
    return out;
}

class CountingOp : public kxn::Executable {
public:
    explicit CountingOp(int result) : result_(result) {}
    int execute(kxn::OpGraph *graph, kxn::OsS context) const override {
        seen_graph = graph;
        seen_context = context;
        thread = ostra_thread_get_id();
        runs.fetch_add(1);
        return result_;
    }
    mutable std::atomic<int> runs{0};
    mutable kxn::OpGraph *seen_graph = nullptr;
    mutable kxn::OsS seen_context = 0;
    mutable std::atomic<OstraThread> thread{0};

private:
    int result_;
};

// Throws from its execute, as an operator that fails by an exception does.
class ThrowingOp : public kxn::Executable {
public:
    int execute(kxn::OpGraph *, kxn::OsS) const override {
        runs.fetch_add(1);
        throw std::runtime_error("worker operator threw");
    }
    mutable std::atomic<int> runs{0};
};

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_maxima = kxn::hw_thread_maxima();
        saved_settings = host::settings();
        SetLogPriorityLevel(12);
        host::set_debug_sink([this](const host::DebugLine &l) {
            std::lock_guard<std::mutex> lock(lines_mutex);
            lines.push_back(l.text);
        });
    }
    void TearDown() override {
        env.reset();
        kxn::hw_thread_maxima() = saved_maxima;
        host::settings() = saved_settings;
        host::reset_fakes();
        SetLogPriorityLevel(2);
    }
    void make_env(kxn::HwThreadMaxima maxima, bool with_workers = true, unsigned priority = 0) {
        env.reset();
        kxn::hw_thread_maxima() = maxima;
        env.reset(static_cast<KestrelEnvImpl *>(KestrelNNEnv::create(with_workers, priority)));
        ASSERT_NE(env, nullptr);
    }
    bool logged(const std::string &text) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    void clear_lines() {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines.clear();
    }

    kxn::HwThreadMaxima saved_maxima;
    host::Settings saved_settings;
    std::unique_ptr<KestrelEnvImpl> env;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

constexpr std::uintptr_t packed(unsigned index, unsigned count) {
    return (std::uintptr_t{index} << 16) | count;
}

TEST_F(EnvTest, EveryVexaWorkerRunsOneItemWithItsIndexWord) {
    make_env({4, 1, 0});
    EXPECT_EQ(env->get_num_vexa_threads(), 4u);
    EXPECT_EQ(env->get_num_thread_ids(), 5u);

    CallLog log;
    log.hold_until = 4; // four calls held at once: four different workers
    EXPECT_EQ(env->run_on_all_vexa_workers(record_call, &log), 4u);
    ASSERT_TRUE(log.wait_for(4));
    EXPECT_EQ(thirds(log), (std::vector<std::uintptr_t>{packed(0, 4), packed(1, 4), packed(2, 4), packed(3, 4)}));
    EXPECT_EQ(log.threads.size(), 4u);
    for (auto &c : log.calls)
        EXPECT_EQ(std::get<0>(c), env.get());

    std::vector<std::uint32_t> ids(env->get_num_thread_ids());
    env->get_thread_ids(ids.data());
    const std::set<std::uint32_t> vexa_ids(ids.begin(), ids.begin() + 4);
    for (OstraThread t : log.threads)
        EXPECT_TRUE(vexa_ids.count(static_cast<std::uint32_t>(t))) << t;
}

TEST_F(EnvTest, PartialPostsCarryTheirOwnIndexesAndTheFullCount) {
    make_env({4, 1, 0});
    struct Case {
        unsigned first, count;
        std::vector<std::uintptr_t> expected;
    };
    const Case cases[] = {
        {1, 3, {packed(1, 4), packed(2, 4), packed(3, 4)}},
        {2, 3, {}}, // runs past the last worker: nothing is sent
        {0, 0, {}},
        {3, 1, {packed(3, 4)}},
    };
    for (const Case &c : cases) {
        CallLog log;
        const unsigned sent = env->run_on_vexa_workers(record_call, &log, c.first, c.count);
        EXPECT_EQ(sent, c.expected.size()) << c.first << "+" << c.count;
        ASSERT_TRUE(log.wait_for(sent));
        EXPECT_EQ(thirds(log), c.expected) << c.first << "+" << c.count;
    }

    CallLog rest;
    env->set_first_remaining_vexa_worker(1);
    EXPECT_EQ(env->run_on_remaining_vexa_workers(record_call, &rest), 3u);
    ASSERT_TRUE(rest.wait_for(3));
    EXPECT_EQ(thirds(rest), (std::vector<std::uintptr_t>{packed(1, 4), packed(2, 4), packed(3, 4)}));
}

// The hand-off state of every started vector worker.
bool all_vexa_idle(KestrelEnvImpl &env) {
    for (unsigned k = 0; k < env.threads_started_per_group[KestrelEnvImpl::kVexa]; ++k)
        if (WorkerSlot::hand_state(
                std::atomic_ref<std::uint32_t>(env.first_slot[KestrelEnvImpl::kVexa][k].hand).load()) !=
            WorkerSlot::kIdle)
            return false;
    return true;
}
unsigned vexa_sleepers(KestrelEnvImpl &env) {
    return std::atomic_ref<std::uint32_t>(env.group_wake[KestrelEnvImpl::kVexa].sleepers).load();
}

// Splits posted to idle workers, polling or asleep. The items return at once, so that idle workers take over
// items their peers have not started yet as often as the threads race: each item still runs exactly once,
// with its own index word.
TEST_F(EnvTest, SplitsToIdleWorkersRunEachItemOnce) {
    make_env({4, 1, 0});
    struct Split {
        std::atomic<unsigned> done{0};
        std::atomic<unsigned> runs[4] = {};
        static int run(void *, void *arg, std::uintptr_t third) {
            auto &s = *static_cast<Split *>(arg);
            if ((third & 0xFFFF) == 4) s.runs[(third >> 16) & 3].fetch_add(1);
            s.done.fetch_add(1);
            return 0;
        }
    };
    for (const bool asleep : {false, true}) {
        for (int round = 0; round < (asleep ? 20 : 500); ++round) {
            SCOPED_TRACE(testing::Message() << (asleep ? "asleep" : "polling") << ", round " << round);
            if (asleep || round % 25 == 0) {
                ASSERT_TRUE(support::eventually([&] { return all_vexa_idle(*env); }));
            }
            if (asleep) {
                ASSERT_TRUE(support::eventually([&] { return vexa_sleepers(*env) == 4; }));
            }
            Split s;
            ASSERT_EQ(env->run_on_all_vexa_workers(&Split::run, &s), 4u);
            ASSERT_TRUE(support::eventually([&] { return s.done.load() == 4; }, std::chrono::nanoseconds(0)));
            for (unsigned k = 0; k < 4; ++k)
                ASSERT_EQ(s.runs[k].load(), 1u) << k;
        }
    }
    // Asleep, the workers still end with the environment.
    const unsigned with_env = support::thread_count();
    ASSERT_TRUE(support::eventually([&] { return vexa_sleepers(*env) == 4; }));
    env.reset();
    EXPECT_TRUE(support::thread_count_settles_at(with_env - 5));
}

// Sleeps of each vector worker that a wake ended (not their bound).
std::vector<unsigned> vexa_wakes(KestrelEnvImpl &env) {
    std::vector<unsigned> out;
    for (unsigned k = 0; k < env.threads_started_per_group[KestrelEnvImpl::kVexa]; ++k)
        out.push_back(env.first_slot[KestrelEnvImpl::kVexa][k].woken.load());
    return out;
}

// A post to sleeping workers wakes the ones it gives an item and nobody else: a worker woken for nothing
// takes a core for its whole polling window. Each case posts to every worker asleep and names the workers
// that must wake; the others' sleeps must go on.
TEST_F(EnvTest, APostWakesOnlyTheSleepersItGivesWork) {
    make_env({4, 1, 0});
    struct Count {
        std::atomic<unsigned> runs{0};
        std::atomic<OstraThread> thread{0};
        static int run(void *, void *arg, std::uintptr_t) {
            auto &c = *static_cast<Count *>(arg);
            c.thread.store(ostra_thread_get_id());
            c.runs.fetch_add(1);
            return 0;
        }
    };
    struct Case {
        const char *what;
        unsigned first, count; // the workers given an item
        bool raw;              // one raw item, handed to the first idle worker, instead of indexed items
    };
    const Case cases[] = {
        {"indexed item for worker 2", 2, 1, false},
        {"indexed items for workers 1 and 2", 1, 2, false},
        {"indexed item for worker 0", 0, 1, false},
        {"raw item", 0, 1, true},
    };
    for (const Case &c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << c.what << ", round " << round);
            ASSERT_TRUE(support::eventually([&] { return vexa_sleepers(*env) == 4; }));
            const std::vector<unsigned> before = vexa_wakes(*env);
            Count count;
            if (c.raw)
                env->post_vexa_item(0, reinterpret_cast<std::uintptr_t>(&Count::run),
                                    reinterpret_cast<std::uintptr_t>(&count), kxn::pack_worker_index(0, 1));
            else
                ASSERT_EQ(env->run_on_vexa_workers(&Count::run, &count, c.first, c.count), c.count);
            ASSERT_TRUE(support::eventually([&] { return count.runs.load() == c.count; }));
            const auto given = [&](unsigned k) {
                return c.raw ? env->first_slot[KestrelEnvImpl::kVexa][k].thread_id == count.thread.load()
                             : k >= c.first && k < c.first + c.count;
            };
            // A woken worker may find its item taken over by a peer woken first; it still leaves its sleep.
            for (unsigned k = 0; k < 4; ++k)
                if (given(k)) {
                    EXPECT_TRUE(support::eventually([&] { return vexa_wakes(*env)[k] != before[k]; })) << k;
                }
            // Every woken worker polls before it sleeps again; a sleeper that nobody woke never left its sleep.
            ASSERT_TRUE(support::eventually([&] { return vexa_sleepers(*env) == 4; }));
            const std::vector<unsigned> after = vexa_wakes(*env);
            for (unsigned k = 0; k < 4; ++k)
                EXPECT_EQ(after[k] - before[k], given(k) ? 1u : 0u) << "worker " << k;
        }
    }
}

// Posts racing the workers' way into their sleep: each post comes after a pause about as long as the
// workers' polling window, so that many land while a worker tests its last time or has just counted itself
// in. A lost wake would leave an item until the sleep's bound, far beyond what each post is given here.
TEST_F(EnvTest, PostsRacingWorkersOnTheirWayToSleepLoseNoWake) {
    make_env({4, 1, 0});
    struct Count {
        std::atomic<unsigned> runs{0};
        static int run(void *, void *arg, std::uintptr_t) {
            static_cast<Count *>(arg)->runs.fetch_add(1);
            return 0;
        }
    };
    std::uint32_t seed = 0x9E3779B9u;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const std::uint64_t window = KestrelEnvImpl::kIdleSpinMicros;
    for (int round = 0; round < 1500; ++round) {
        // From three quarters of the window to one and a half, spun: a sleep's timer slack would overshoot it.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(window * 3 / 4 + next() % (window * 3 / 4 + 1));
        while (std::chrono::steady_clock::now() < until) {
        }
        Count count;
        const unsigned first = next() % 4, n = 1 + next() % (4 - first);
        const bool raw = next() % 4 == 0;
        if (raw)
            env->post_vexa_item(0, reinterpret_cast<std::uintptr_t>(&Count::run),
                                reinterpret_cast<std::uintptr_t>(&count), kxn::pack_worker_index(0, 1));
        else
            ASSERT_EQ(env->run_on_vexa_workers(&Count::run, &count, first, n), n);
        const unsigned want = raw ? 1 : n;
        const auto limit = std::chrono::steady_clock::now() + 300ms;
        while (count.runs.load() != want && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_EQ(count.runs.load(), want) << "round " << round << (raw ? ", raw item" : ", indexed items");
    }
}

// Per post, how often each index word's item ran.
struct IndexRuns {
    std::atomic<unsigned> runs[8] = {};
    std::atomic<unsigned> total{0};
    static int run(void *, void *arg, std::uintptr_t third) {
        auto &r = *static_cast<IndexRuns *>(arg);
        if ((third & 0xFFFF) == 4) r.runs[(third >> 16) & 7].fetch_add(1);
        r.total.fetch_add(1);
        return 0;
    }
};

struct HeldItems {
    std::atomic<bool> open{false};
    std::atomic<unsigned> inside{0};
    static int run(void *, void *arg, std::uintptr_t) {
        auto &g = *static_cast<HeldItems *>(arg);
        g.inside.fetch_add(1);
        while (!g.open.load())
            std::this_thread::yield();
        g.left.fetch_add(1);
        return 0;
    }
    std::atomic<unsigned> left{0};
    ~HeldItems() { // a failed check leaves workers inside
        open.store(true);
        while (left.load() != inside.load())
            std::this_thread::yield();
    }
};

// Items that find no idle worker wait in the pipe: the workers take every one of them as they come free,
// and then go idle again.
TEST_F(EnvTest, ItemsPostedWhileEveryWorkerIsBusyRunOnceTheyComeFree) {
    make_env({2, 0, 0});
    HeldItems gate;
    struct Count {
        std::vector<std::atomic<unsigned>> runs = std::vector<std::atomic<unsigned>>(40);
        static int run(void *, void *arg, std::uintptr_t third) {
            static_cast<Count *>(arg)->runs[third >> 16].fetch_add(1);
            return 0;
        }
    } count;
    ASSERT_EQ(env->run_on_all_vexa_workers(&HeldItems::run, &gate), 2u);
    ASSERT_TRUE(support::eventually([&] { return gate.inside.load() == 2; }));
    for (unsigned k = 0; k < 40; ++k)
        env->post_vexa_item(0, reinterpret_cast<std::uintptr_t>(&Count::run), reinterpret_cast<std::uintptr_t>(&count),
                            kxn::pack_worker_index(k, 40));
    EXPECT_EQ(env->pipes[KestrelEnvImpl::kVexa].items() & 0xFFFFu, 40u);
    gate.open.store(true);
    ASSERT_TRUE(support::eventually([&] { return all_vexa_idle(*env); }));
    for (unsigned k = 0; k < 40; ++k)
        EXPECT_EQ(count.runs[k].load(), 1u) << k;
}

// One worker is held inside an item: every split of four still completes, so the item its index names is
// taken over by an idle peer, once.
TEST_F(EnvTest, ABusyWorkersItemIsTakenOverByAnIdlePeer) {
    make_env({4, 1, 0});
    HeldItems held;
    ASSERT_EQ(env->run_on_vexa_workers(&HeldItems::run, &held, 2, 1), 1u);
    ASSERT_TRUE(support::eventually([&] { return held.inside.load() == 1; }));
    for (int round = 0; round < 100; ++round) {
        IndexRuns r;
        ASSERT_EQ(env->run_on_all_vexa_workers(&IndexRuns::run, &r), 4u);
        ASSERT_TRUE(support::eventually([&] { return r.total.load() == 4; })) << "round " << round;
        for (unsigned k = 0; k < 4; ++k)
            ASSERT_EQ(r.runs[k].load(), 1u) << "round " << round << ", item " << k;
    }
    held.open.store(true);
    ASSERT_TRUE(support::eventually([&] { return held.left.load() == 1; }));
}

// Posts that find every worker busy pile up beyond the boards that take turns: what a board still holds when
// it is written again goes to the pipe, and every item runs once, with its own index word, when the workers
// come free.
TEST_F(EnvTest, PostsWhileEveryWorkerIsBusyRunOnceEachWhenTheyComeFree) {
    make_env({4, 1, 0});
    HeldItems held;
    ASSERT_EQ(env->run_on_all_vexa_workers(&HeldItems::run, &held), 4u);
    ASSERT_TRUE(support::eventually([&] { return held.inside.load() == 4; }));
    struct Post {
        unsigned first, count;
    };
    const Post posts[] = {{0, 4}, {1, 1}, {2, 2}, {0, 4}, {3, 1}, {0, 1}, {1, 3}, {0, 4}, {2, 1}, {0, 4}};
    std::vector<std::unique_ptr<IndexRuns>> runs;
    for (const Post &p : posts) {
        runs.push_back(std::make_unique<IndexRuns>());
        ASSERT_EQ(env->run_on_vexa_workers(&IndexRuns::run, runs.back().get(), p.first, p.count), p.count);
    }
    held.open.store(true);
    ASSERT_TRUE(support::eventually([&] { return held.left.load() == 4; }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Post &p = posts[i];
        ASSERT_TRUE(support::eventually([&] { return runs[i]->total.load() == p.count; })) << "post " << i;
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_EQ(runs[i]->runs[k].load(), k >= p.first && k < p.first + p.count ? 1u : 0u)
                << "post " << i << ", index " << k;
    }
    ASSERT_TRUE(support::eventually([&] { return all_vexa_idle(*env); }));
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i]->total.load(), posts[i].count) << "post " << i << " ran an item twice";
}

TEST_F(EnvTest, TemlWorkRunsOnTheTemlThreadOrOnVexaWorkersWithoutOne) {
    make_env({4, 1, 0});
    std::vector<std::uint32_t> ids(env->get_num_thread_ids());
    env->get_thread_ids(ids.data());
    CallLog log;
    EXPECT_EQ(env->run_on_all_teml_workers(record_call, &log), 1u);
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(thirds(log), std::vector<std::uintptr_t>{packed(0, 1)});
    EXPECT_EQ(static_cast<std::uint32_t>(*log.threads.begin()), ids[4]); // the Teml slot follows the Vexa slots
    EXPECT_EQ(env->run_on_all_sarn_workers(record_call, &log), 0u);

    make_env({4, 0, 0});
    ASSERT_TRUE(env->set_num_vexa_threads(3));
    ASSERT_TRUE(env->set_num_teml_threads(1));
    CallLog on_vexa;
    EXPECT_EQ(env->run_on_all_teml_workers(record_call, &on_vexa), 1u);
    ASSERT_TRUE(on_vexa.wait_for(1));
    EXPECT_EQ(thirds(on_vexa), std::vector<std::uintptr_t>{packed(0, 1)});
}

TEST_F(EnvTest, ThreadCountSettersFollowTheHardwareRules) {
    struct Case {
        kxn::HwThreadMaxima maxima;
        unsigned vexa_before; // configured first (0: leave)
        int kind;             // 0 vexa, 1 teml, 2 sarn
        unsigned n;
        bool accepted;
        unsigned count_after;
        const char *line; // expected log text, or null
    };
    const Case cases[] = {
        {{4, 1, 0}, 0, 0, 1001, true, 4, nullptr},
        {{4, 1, 0},
         2,
         0,
         0,
         false,
         2,
         "kestrel_nn_env:850::ERROR:Invalid number of VEXA thread config: 0. Must be less or equal to 4 and greater "
         "than 0.\n"},
        {{4, 1, 0},
         0,
         0,
         5,
         false,
         4,
         "kestrel_nn_env:850::ERROR:Invalid number of VEXA thread config: 5. Must be less or equal to 4 and greater "
         "than 0.\n"},
        {{4, 1, 0}, 0, 0, 3, true, 3, nullptr},
        {{4, 1, 0},
         0,
         1,
         2,
         false,
         1,
         "kestrel_nn_env:870::ERROR:Invalid number of TEML thread config: 2. Must be less or equal to 1\n"},
        {{4, 1, 0}, 0, 1, 0, true, 0, nullptr},
        {{4, 1, 0},
         0,
         2,
         1,
         false,
         0,
         "kestrel_nn_env:900::ERROR:Invalid number of SARN thread config: 1. Must be less or equal to 0.\n"},
        {{4, 1, 0}, 0, 2, 1001, true, 1, nullptr}, // the default is the Teml maximum
        {{4, 0, 0}, 3, 1, 1, true, 1, nullptr},
        {{4, 0, 0},
         3,
         1,
         2,
         false,
         0,
         "kestrel_nn_env:881::ERROR:Invalid number of TEML thread config: 2. Maximum of 1 is allowed.\n"},
        {{4, 0, 0},
         0,
         1,
         1,
         false,
         0,
         "kestrel_nn_env:886::ERROR:Invalid number of TEML thread config: 1. Total threads must be less or equal to "
         "4\n"},
        {{4, 0, 0}, 0, 1, 1001, true, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " n " << c.n << " vexa " << c.maxima.vexa << "/"
                                        << c.maxima.teml);
        make_env(c.maxima);
        if (c.vexa_before) {
            ASSERT_TRUE(env->set_num_vexa_threads(c.vexa_before));
        }
        clear_lines();
        bool accepted = false;
        unsigned after = 0;
        switch (c.kind) {
        case 0:
            accepted = env->set_num_vexa_threads(c.n);
            after = env->get_num_vexa_threads();
            break;
        case 1:
            accepted = env->set_num_teml_threads(c.n);
            after = env->get_num_teml_threads();
            break;
        default:
            accepted = env->set_num_sarn_threads(c.n);
            after = env->get_num_sarn_threads();
            break;
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(after, c.count_after);
        if (c.line) {
            EXPECT_TRUE(logged(c.line));
        }
    }
}

TEST_F(EnvTest, PriorityIsShiftedIntoRangeOrReplacedByTheDefault) {
    struct Case {
        unsigned requested;
        std::uint16_t expected;
        bool warns;
    };
    const Case cases[] = {{0, 193, false},  {96, 97, false}, {253, 254, false},
                          {254, 193, true}, {95, 193, true}, {0x10000 + 96, 97, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        clear_lines();
        make_env({2, 0, 0}, true, c.requested);
        EXPECT_EQ(env->priority, c.expected);
        std::vector<std::uint32_t> ids(env->get_num_thread_ids());
        env->get_thread_ids(ids.data());
        for (std::uint32_t id : ids)
            EXPECT_EQ(ostra_thread_get_priority(id), c.expected);
        char warning[160];
        std::snprintf(warning, sizeof warning,
                      "kestrel_nn_env:455:WARNING:Specified priority %x is outside the acceptable range. Switching "
                      "to default priority\n",
                      c.requested);
        EXPECT_EQ(logged(warning), c.warns);
    }
}

TEST_F(EnvTest, WithoutWorkersEverythingRunsOnTheCaller) {
    make_env({4, 1, 0}, false, 250);
    EXPECT_EQ(env->get_num_vexa_threads(), 0u);
    EXPECT_EQ(env->get_num_teml_threads(), 0u);
    EXPECT_EQ(env->get_num_sarn_threads(), 0u);
    EXPECT_EQ(env->priority, 193); // the priority argument is ignored
    EXPECT_EQ(env->get_num_thread_ids(), 0u);

    Graph graph;
    for (int result : {0, 7, 0x100}) {
        CountingOp op(result);
        NnCompletionRecord record{1, 5};
        env->run_on_vexa_worker(&graph, &op, &record);
        EXPECT_EQ(record.busy, 0u); // filled before the call returns
        EXPECT_EQ(record.result, (result & 0xFF) ? 1u : 0u);
        EXPECT_EQ(op.seen_graph, &graph);
        EXPECT_EQ(op.seen_context, 1u);
        EXPECT_EQ(op.thread.load(), ostra_thread_get_id());
    }
    NnCompletionRecord record{1, 5};
    env->run_on_vexa_worker(&graph, nullptr, &record);
    EXPECT_EQ(record.busy, 0u);
    EXPECT_EQ(record.result, 0u);
}

TEST_F(EnvTest, CountsBeyondTheStartedThreadsAreRefusedSoNothingWaitsForEver) {
    make_env({4, 1, 0}, false);
    EXPECT_FALSE(env->set_num_vexa_threads(4));
    EXPECT_FALSE(env->set_num_teml_threads(1));
    EXPECT_TRUE(env->set_num_vexa_threads(1001)); // all the threads there are: none
    EXPECT_EQ(env->get_num_vexa_threads(), 0u);
    EXPECT_TRUE(env->set_num_teml_threads(1001));
    EXPECT_EQ(env->get_num_teml_threads(), 0u);

    CountingOp op(0);
    env->run_on_vexa_worker_and_wait(nullptr, &op);
    EXPECT_EQ(op.runs.load(), 1);
    CallLog log;
    EXPECT_EQ(env->run_on_all_vexa_workers(record_call, &log), 0u);
    EXPECT_EQ(env->run_on_all_teml_workers(record_call, &log), 0u);

    // A raw item has no worker to take it: it runs here, completion record and all.
    NnCompletionRecord record{1, 0};
    env->post_vexa_item(reinterpret_cast<std::uintptr_t>(nullptr), reinterpret_cast<std::uintptr_t>(&record_call),
                        reinterpret_cast<std::uintptr_t>(&log), reinterpret_cast<std::uintptr_t>(&record));
    EXPECT_EQ(record.busy, 0u);
    EXPECT_EQ(log.calls.size(), 1u);

    make_env({0, 0, 0}, true);
    EXPECT_TRUE(env->set_num_vexa_threads(3)); // no vector units: accepted, nothing changes
    EXPECT_EQ(env->get_num_vexa_threads(), 0u);
    EXPECT_EQ(kxn::create_init_worker_thread(), nullptr);
}

TEST_F(EnvTest, OperatorsRunOnAWorkerAndANullOperatorEndsNoWorker) {
    make_env({4, 1, 0});
    Graph graph;
    CountingOp op(1);
    env->run_on_vexa_worker_and_wait(&graph, &op);
    EXPECT_EQ(op.runs.load(), 1);
    EXPECT_NE(op.thread.load(), ostra_thread_get_id());
    EXPECT_EQ(op.seen_context, 1u);

    for (int i = 0; i < 4; ++i)
        env->run_on_vexa_worker_and_wait(&graph, nullptr);
    CallLog log;
    log.hold_until = 4; // still four workers to take four held calls
    EXPECT_EQ(env->run_on_all_vexa_workers(record_call, &log), 4u);
    ASSERT_TRUE(log.wait_for(4));
    EXPECT_EQ(log.threads.size(), 4u);
}

// An operator that throws on a worker (or on the caller, without workers) completes its record as failed with
// one log line; the worker goes on serving.
TEST_F(EnvTest, AnOperatorThatThrowsCompletesItsRecordAsFailed) {
    for (const bool workers : {true, false}) {
        SCOPED_TRACE(workers ? "on a worker" : "on the caller");
        make_env({4, 1, 0}, workers);
        Graph graph;
        ThrowingOp op;
        NnCompletionRecord record{1, 0};
        env->run_on_vexa_worker(&graph, &op, &record);
        while (std::atomic_ref<std::uint32_t>(record.busy).load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
        EXPECT_EQ(record.result, 1u);
        EXPECT_EQ(op.runs.load(), 1);
        EXPECT_TRUE(logged("graph:1547::ERROR:Exception during execution with worker operator threw\n"));
        CountingOp next(0);
        env->run_on_vexa_worker_and_wait(&graph, &next);
        EXPECT_EQ(next.runs.load(), 1);
    }
}

TEST_F(EnvTest, FailedConstructionLeavesNoThreadRunning) {
    const unsigned before = support::baseline_thread_count();
    kxn::hw_thread_maxima() = {4, 1, 0};
    for (unsigned started : {0u, 2u, 4u}) {
        SCOPED_TRACE(started);
        host::fail_thread_creates_after(started, 1);
        KestrelNNEnv *failed = KestrelNNEnv::create(true, 0);
        EXPECT_EQ(failed, nullptr);
        EXPECT_TRUE(support::thread_count_settles_at(before))
            << support::thread_count() << " threads, " << before << " before";
    }
    // The workers that were ended gave their vector units back: a full environment starts.
    make_env({4, 1, 0});
    CallLog log;
    log.hold_until = 4;
    EXPECT_EQ(env->run_on_all_vexa_workers(record_call, &log), 4u);
    ASSERT_TRUE(log.wait_for(4));
    env.reset();
    EXPECT_TRUE(support::thread_count_settles_at(before))
        << support::thread_count() << " threads, " << before << " before";
}

TEST_F(EnvTest, StacksAreCarvedFromOneBlockAndStaggered) {
    make_env({4, 1, 0});
    EXPECT_EQ(env->stack_block_size, 5u * 0x12200u + 24u);
    const auto base = reinterpret_cast<std::uintptr_t>(env->slots[0].stack_address);
    EXPECT_EQ(base % 32, 0u);
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(env->slots[i].stack_size, 0x12200u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(env->slots[i].stack_address), base + i * 0x12200u);
    }

    struct Case {
        std::uint32_t size, residue, expected;
    };
    const Case cases[] = {{0, 512, 0x12200},       {0x12000, 768, 0x12300}, {0x12200, 512, 0x12200},
                          {0x12201, 512, 0x12a00}, {1, 512, 512},           {0x12300, 768, 0x12300}};
    for (const Case &c : cases)
        EXPECT_EQ(KestrelEnvImpl::staggered_stack_size(c.size, c.residue), c.expected) << c.size << "/" << c.residue;

    // More than four vector and element-wise workers: the larger residue. The element-wise worker holds a
    // vector unit of its own.
    host::settings().vexa_units = 5;
    make_env({4, 0, 1});
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(env->slots[i].stack_size, 0x12300u);
    CallLog log;
    EXPECT_EQ(env->run_on_all_sarn_workers(record_call, &log), 1u);
    ASSERT_TRUE(log.wait_for(1));
}

TEST_F(EnvTest, MulticoreValuesAndSmallAccessorsAreStoredAsGiven) {
    make_env({4, 1, 0}, false);
    EXPECT_FALSE(env->is_mc_enabled());
    EXPECT_EQ(env->get_num_cores(), 1u);
    env->set_mc_info(true, 2, 4, 0xABCD);
    EXPECT_TRUE(env->is_mc_enabled());
    EXPECT_EQ(env->get_core_id(), 2u);
    EXPECT_EQ(env->get_num_cores(), 4u);
    EXPECT_EQ(env->get_mc_extra(), 0xABCDu);
    EXPECT_FALSE(env->has_release_acquire());
    EXPECT_EQ(env->get_yield_flag(), &env->yield_request);
    EXPECT_EQ(env->get_worker_mutex(), &env->worker_mutex);
    EXPECT_EQ(env->get_reserved_word_ref(), &env->reserved_word);
    EXPECT_EQ(env->get_cached_context_id(), 0u);

    struct IdGraph : Graph {
        unsigned long get_graph_id() const override { return 42; }
    } graph;
    env->set_active_graph(&graph);
    EXPECT_EQ(*env->get_active_graph_ref(), &graph);
    char line[96];
    std::snprintf(line, sizeof line, "kestrel_nn_env:738:42: Slot Selection: slot=0 (%p)\n",
                  static_cast<void *>(&graph));
    EXPECT_TRUE(logged(line));
}

// --- init worker ---

struct CompileLog : Graph {
    void compile(int list, int from, int to) override {
        std::lock_guard<std::mutex> lock(m);
        calls.emplace_back(list, from, to);
        std::this_thread::sleep_for(1ms); // sync must wait for slow jobs too
    }
    std::mutex m;
    std::vector<std::tuple<int, int, int>> calls;
};

TEST_F(EnvTest, InitWorkerRunsCompileJobsInOrderAndSyncWaitsForThem) {
    kxn::hw_thread_maxima() = {4, 1, 0};
    const unsigned before = support::baseline_thread_count();
    std::unique_ptr<kxn::OSInitWorkerThread> worker(kxn::create_init_worker_thread());
    ASSERT_NE(worker, nullptr);
    worker->sync(); // nothing queued

    CompileLog graph;
    std::vector<std::tuple<int, int, int>> expected;
    for (int i = 0; i < 20; ++i) {
        worker->post_compile(&graph, i % 4, i * 10, -i);
        expected.emplace_back(i % 4, i * 10, -i);
    }
    worker->sync();
    {
        std::lock_guard<std::mutex> lock(graph.m);
        EXPECT_EQ(graph.calls, expected);
    }
    worker.reset();
    EXPECT_TRUE(support::thread_count_settles_at(before))
        << support::thread_count() << " threads, " << before << " before";

    host::fail_next_thread_creates(1);
    clear_lines();
    EXPECT_THROW(kxn::create_init_worker_thread(), std::runtime_error);
    EXPECT_TRUE(logged("kestrel_nn_env:1174::ERROR:OSInitWorkerThreadImpl init failed\n"));
}

} // namespace
