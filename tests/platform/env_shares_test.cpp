// Work split into shares over an environment: every share runs once, on the caller or on idle vector
// workers, and the caller never waits on a worker that is busy with something else, however long.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/fakes.h"
#include "host/ostra.h"
#include "kxn/environment.h"
#include "support/poll.h"

namespace {

// Records, per share, how often it ran and on which thread.
struct Shares {
    explicit Shares(std::uint32_t n) : runs(n), thread(n) {}
    std::vector<std::atomic<unsigned>> runs;
    std::vector<std::atomic<OstraThread>> thread;
    static void run(void *arg, std::uint32_t k) {
        auto &s = *static_cast<Shares *>(arg);
        s.runs[k].fetch_add(1);
        s.thread[k].store(ostra_thread_get_id());
    }
    bool each_once() const {
        for (const auto &r : runs)
            if (r.load() != 1) return false;
        return true;
    }
};

// Holds every vector worker inside an item until released: workers that are busy, as the ones running
// their lists (and waiting on a checkpoint) are.
struct Hold {
    std::atomic<unsigned> inside{0};
    std::atomic<bool> release{false};
    static int run(void *, void *arg, std::uintptr_t) {
        auto &h = *static_cast<Hold *>(arg);
        h.inside.fetch_add(1);
        while (!h.release.load())
            std::this_thread::yield();
        h.inside.fetch_sub(1);
        return 0;
    }
    // Returns once every one of the environment's n vector workers is held.
    void occupy(KestrelNNEnv &env, unsigned n) {
        ASSERT_EQ(env.run_on_all_vexa_workers(&Hold::run, this), n);
        while (inside.load() != n)
            std::this_thread::yield();
    }
};

class EnvShares : public ::testing::Test {
protected:
    void SetUp() override { saved = kxn::hw_thread_maxima(); }
    void TearDown() override {
        env.reset();
        kxn::hw_thread_maxima() = saved;
        host::reset_fakes();
    }
    void make_env(unsigned vexa, bool with_workers = true) {
        kxn::hw_thread_maxima() = {vexa, 1, 0};
        env.reset(KestrelNNEnv::create(with_workers, 0));
        ASSERT_NE(env, nullptr);
    }
    kxn::HwThreadMaxima saved;
    std::unique_ptr<KestrelNNEnv> env;
};

// The runs a call's shares are cut into: consecutive, covering every share once, lengths within one share of
// each other with the longer runs first (the caller's run 0 among them), none empty while there are shares
// for every run.
TEST(ShareRuns, CoverTheSharesLongerRunsFirst) {
    for (std::uint32_t runs = 1; runs <= 9; ++runs)
        for (std::uint32_t shares : {runs, runs + 1u, 2 * runs - 1, 16u, 25u, 128u, 1000u, (1u << 28) - 1}) {
            if (shares < runs) continue;
            SCOPED_TRACE("shares " + std::to_string(shares) + " runs " + std::to_string(runs));
            EXPECT_EQ(KestrelNNEnv::share_run_start(shares, runs, 0), 0u);
            EXPECT_EQ(KestrelNNEnv::share_run_start(shares, runs, runs), shares);
            const std::uint32_t longest = (shares + runs - 1) / runs;
            std::uint32_t previous = longest;
            for (std::uint32_t j = 0; j < runs; ++j) {
                const std::uint32_t length =
                    KestrelNNEnv::share_run_start(shares, runs, j + 1) - KestrelNNEnv::share_run_start(shares, runs, j);
                EXPECT_GE(length, shares / runs) << "run " << j;
                EXPECT_LE(length, previous) << "run " << j;
                previous = length;
            }
            EXPECT_EQ(KestrelNNEnv::share_run_start(shares, runs, 1), longest);
        }
}

TEST_F(EnvShares, EveryShareRunsOnceWhateverTheCountOfWorkers) {
    for (unsigned vexa : {1u, 2u, 3u, 4u}) {
        make_env(vexa);
        EXPECT_EQ(env->share_threads(), vexa + 1);
        for (std::uint32_t n : {1u, 2u, 7u, 64u, 1000u}) {
            Shares s(n);
            env->run_shares(n, &Shares::run, &s);
            EXPECT_TRUE(s.each_once()) << vexa << " workers, " << n << " shares";
        }
    }
    Shares none(1);
    env->run_shares(0, &Shares::run, &none);
    EXPECT_EQ(none.runs[0].load(), 0u);
}

TEST_F(EnvShares, WithoutWorkersTheCallerRunsThemAll) {
    make_env(4, false);
    EXPECT_EQ(env->share_threads(), 1u);
    Shares s(9);
    env->run_shares(9, &Shares::run, &s);
    EXPECT_TRUE(s.each_once());
    for (const auto &t : s.thread)
        EXPECT_EQ(t.load(), ostra_thread_get_id());
}

// Calls back to back while the workers are waking: an offer taken by a worker woken from sleep mostly starts
// after its call has returned, finds no share left and lets go of the slot; the calls after it never lose or
// repeat a share (the thread sanitizer build checks the slot's reuse).
TEST_F(EnvShares, LateOffersNeitherLoseNorRepeatShares) {
    make_env(4);
    auto &impl = static_cast<KestrelEnvImpl &>(*env);
    const auto sleepers = [&impl] {
        return std::atomic_ref<std::uint32_t>(impl.group_wake[KestrelEnvImpl::kVexa].sleepers).load();
    };
    for (int round = 0; round < 200; ++round) {
        if (round % 20 == 0) {
            ASSERT_TRUE(support::eventually([&] { return sleepers() == 4; }));
        }
        const std::uint32_t n = 2 + static_cast<std::uint32_t>(round % 5);
        Shares s(n);
        env->run_shares(n, &Shares::run, &s);
        ASSERT_TRUE(s.each_once()) << "round " << round;
    }
    for (const ShareSlot &slot : impl.share_slots)
        EXPECT_TRUE(support::eventually([&] { return slot.refs.load() == 0; }));
}

// Two shares, each held until the other has started: they can only finish on two threads, so an idle worker
// took one.
TEST_F(EnvShares, IdleWorkersTakeShares) {
    make_env(2);
    struct Pair {
        std::atomic<unsigned> started{0};
        std::atomic<OstraThread> thread[2];
        static void run(void *arg, std::uint32_t k) {
            auto &p = *static_cast<Pair *>(arg);
            p.thread[k].store(ostra_thread_get_id());
            p.started.fetch_add(1);
            while (p.started.load() < 2)
                std::this_thread::yield();
        }
    } p;
    env->run_shares(2, &Pair::run, &p);
    EXPECT_NE(p.thread[0].load(), p.thread[1].load());
}

// Every vector worker is busy until after the call: the caller computes every share itself and returns; the
// offers nobody took are withdrawn by later posts or find nothing to do once the workers come to them, so
// the slots come free and the next call is helped.
TEST_F(EnvShares, BusyWorkersAreNeverWaitedFor) {
    make_env(3);
    Hold hold;
    hold.occupy(*env, 3);
    for (int call = 0; call < 20; ++call) { // more offers than the pipe could take if they were not bounded
        Shares s(12);
        env->run_shares(12, &Shares::run, &s);
        ASSERT_TRUE(s.each_once());
        for (const auto &t : s.thread)
            EXPECT_EQ(t.load(), ostra_thread_get_id());
    }
    hold.release.store(true);
    while (hold.inside.load() != 0)
        std::this_thread::yield();
    Shares after(40);
    env->run_shares(40, &Shares::run, &after);
    EXPECT_TRUE(after.each_once());
}

// Every vector worker is busy, so no offer is taken: once its own shares are done, a call withdraws the offers
// of the call three boards back, so after each call the slots still held are those of the last
// OfferBoard::kBoards - 1 calls (whose offers a worker may yet take) and no more, and every call still finds a
// slot of its own to post from. A call that left that withdrawal to the next post would hold one slot more.
TEST_F(EnvShares, OffersNobodyTakesHoldNoSlotPastTheirBoards) {
    make_env(3);
    auto &impl = static_cast<KestrelEnvImpl &>(*env);
    const auto held = [&impl] {
        unsigned n = 0;
        for (const ShareSlot &slot : impl.share_slots)
            n += slot.refs.load() != 0 ? 1 : 0;
        return n;
    };
    Hold hold;
    hold.occupy(*env, 3);
    for (unsigned call = 0; call < 2 * KestrelEnvImpl::kShareSlots; ++call) {
        const std::uint64_t posted = impl.offers.last_gen;
        Shares s(6);
        env->run_shares(6, &Shares::run, &s);
        ASSERT_TRUE(s.each_once()) << "call " << call;
        EXPECT_EQ(impl.offers.last_gen, posted + 1) << "call " << call << " found no slot to post from";
        EXPECT_EQ(held(), std::min(call + 1, OfferBoard::kBoards - 1)) << "call " << call;
    }
    hold.release.store(true);
    while (hold.inside.load() != 0)
        std::this_thread::yield();
    for (const ShareSlot &slot : impl.share_slots)
        EXPECT_TRUE(support::eventually([&] { return slot.refs.load() == 0; }));
}

// Several callers spread at once, more of them than the environment keeps slots for: each gets all its
// shares run once.
TEST_F(EnvShares, ConcurrentCallersEachGetTheirShares) {
    make_env(4);
    constexpr unsigned kCallers = 12;
    std::vector<std::unique_ptr<Shares>> work;
    for (unsigned c = 0; c < kCallers; ++c)
        work.push_back(std::make_unique<Shares>(50 + c));
    std::vector<std::thread> callers;
    for (unsigned c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                env->run_shares(50 + c, &Shares::run, work[c].get());
        });
    for (auto &t : callers)
        t.join();
    for (unsigned c = 0; c < kCallers; ++c)
        for (const auto &r : work[c]->runs)
            EXPECT_EQ(r.load(), 20u) << "caller " << c;
}

// Short splits back to back, from one caller and from several at once, with counts that change from call to
// call so that a slot's runs are cut differently each time and runs a smaller call leaves alone keep the
// words of a larger one: every share of every call runs exactly once. Each slot sees several hundred calls,
// so the calls' tags on the run words come round again.
TEST_F(EnvShares, BackToBackSplitsRunEveryShareExactlyOnce) {
    make_env(4);
    const auto calls = [this](unsigned seed, unsigned rounds) {
        for (unsigned round = 0; round < rounds; ++round) {
            const std::uint32_t n = 1 + (round * 7 + seed) % 13;
            Shares s(n);
            env->run_shares(n, &Shares::run, &s);
            if (!s.each_once()) return round;
        }
        return rounds;
    };
    EXPECT_EQ(calls(0, 1200), 1200u);
    constexpr unsigned kCallers = 3, kRounds = 1500;
    std::vector<unsigned> reached(kCallers);
    std::vector<std::thread> callers;
    for (unsigned c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] { reached[c] = calls(c, kRounds); });
    for (auto &t : callers)
        t.join();
    for (unsigned c = 0; c < kCallers; ++c)
        EXPECT_EQ(reached[c], kRounds) << "caller " << c << " lost or repeated a share";
}

// One slot, a call of five runs, then 254 calls of two, then five runs again: the last call has the first
// one's tag, and the runs the calls between left alone still hold its words, which must not read as taken.
TEST_F(EnvShares, RunWordsOfACallLongAgoReadAsFree) {
    make_env(4);
    auto &impl = static_cast<KestrelEnvImpl &>(*env);
    const auto slots_free = [&impl] {
        for (const ShareSlot &slot : impl.share_slots)
            if (slot.refs.load() != 0) return false;
        return true;
    };
    for (unsigned call = 0; call < 256; ++call) {
        // Every slot free, so that each call takes the first one.
        ASSERT_TRUE(support::eventually(slots_free, std::chrono::nanoseconds(0)));
        const std::uint32_t n = call == 0 || call == 255 ? 13 : 2;
        Shares s(n);
        env->run_shares(n, &Shares::run, &s);
        ASSERT_TRUE(s.each_once()) << "call " << call;
    }
}

// A call with more shares than a run counts (2^28 and more) is run in turns: every share still runs once,
// marked in a bitmap whose bits may only go from clear to set.
TEST_F(EnvShares, MoreSharesThanARunCountsRunOnceEach) {
    make_env(4);
    constexpr std::uint32_t kShares = (1u << 28) + 70;
    struct Marks {
        std::vector<std::atomic<std::uint64_t>> bits = std::vector<std::atomic<std::uint64_t>>(kShares / 64 + 1);
        std::atomic<unsigned> repeated{0};
        static void run(void *arg, std::uint32_t k) {
            auto &m = *static_cast<Marks *>(arg);
            const std::uint64_t bit = std::uint64_t{1} << (k % 64);
            if ((m.bits[k / 64].fetch_or(bit, std::memory_order_relaxed) & bit) != 0)
                m.repeated.fetch_add(1, std::memory_order_relaxed);
        }
    } marks;
    env->run_shares(kShares, &Marks::run, &marks);
    EXPECT_EQ(marks.repeated.load(), 0u);
    std::uint64_t missing = 0;
    for (std::uint32_t w = 0; w < kShares / 64; ++w)
        missing += 64 - static_cast<unsigned>(__builtin_popcountll(marks.bits[w].load()));
    missing += kShares % 64 - static_cast<unsigned>(__builtin_popcountll(marks.bits[kShares / 64].load()));
    EXPECT_EQ(missing, 0u);
}

// Offers nobody took when the environment goes away are withdrawn or run before its slots are gone: nothing
// is read after it is freed (the sanitizer build checks).
TEST_F(EnvShares, OffersLeftInThePipeOutliveNothing) {
    make_env(2);
    Hold hold;
    hold.occupy(*env, 2);
    Shares s(6);
    env->run_shares(6, &Shares::run, &s);
    EXPECT_TRUE(s.each_once());
    hold.release.store(true);
    env.reset();
}

} // namespace
