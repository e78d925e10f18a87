// Futexes, mutexes, condition variables and signal objects of the host Ostra layer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/ostra.h"
#include "support/poll.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using support::eventually;

TEST(OstraFutexTest, WaitReturnsAtOnceWhenTheWordDiffers) {
    volatile std::uint32_t word = 5;
    EXPECT_EQ(ostra_futex_wait(&word, 4), 0);
    EXPECT_EQ(ostra_futex_wake(&word, 1), 0) << "nobody waits";
    EXPECT_EQ(ostra_futex_wake(&word, 0), 0);
}

TEST(OstraFutexTest, WakeReleasesWaitersAndCountsThem) {
    alignas(4) volatile std::uint32_t word = 0;
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) == 0)
                ostra_futex_wait(&word, 0);
            done.fetch_add(1);
        });
    }
    // Woken waiters see the word unchanged and wait again, so a wake of 2 finds 2 once all are parked.
    int most = 0;
    EXPECT_TRUE(eventually([&] {
        const int woken = ostra_futex_wake(&word, 2);
        EXPECT_LE(woken, 2);
        most = std::max(most, woken);
        return woken == 2;
    }));
    EXPECT_EQ(done.load(), 0);

    __atomic_store_n(&word, 1, __ATOMIC_RELEASE);
    EXPECT_TRUE(eventually([&] {
        ostra_futex_wake(&word, INT_MAX);
        return done.load() == 3;
    }));
    for (auto &t : waiters)
        t.join();
}

TEST(OstraMutexTest, TrylockAnswersOneWhileHeldElsewhere) {
    OstraMutex m;
    ostra_mutex_init(&m);
    ostra_mutex_lock(&m);
    int other = -1;
    std::thread([&] { other = ostra_mutex_trylock(&m); }).join();
    EXPECT_EQ(other, 1);
    ostra_mutex_unlock(&m);
    std::thread([&] {
        other = ostra_mutex_trylock(&m);
        if (other == 0) ostra_mutex_unlock(&m);
    }).join();
    EXPECT_EQ(other, 0);
    ostra_mutex_destroy(&m);
}

TEST(OstraCondTest, TimedWaitExpiresOrIsSignalled) {
    OstraMutex m;
    OstraCond c;
    ostra_mutex_init(&m);
    ostra_cond_init(&c);

    ostra_mutex_lock(&m);
    const auto start = Clock::now();
    EXPECT_EQ(ostra_cond_wait_timed(&c, &m, 20000), OSTRA_TIMEOUT);
    EXPECT_GE(Clock::now() - start, milliseconds(15));
    ostra_mutex_unlock(&m);

    bool ready = false;
    std::thread t([&] {
        ostra_mutex_lock(&m);
        ready = true;
        ostra_cond_broadcast(&c);
        ostra_mutex_unlock(&m);
    });
    ostra_mutex_lock(&m);
    int rc = 0;
    while (!ready && rc == 0)
        rc = ostra_cond_wait_timed(&c, &m, 0xD55549143EC00ull);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ready);
    ostra_mutex_unlock(&m);
    t.join();

    ostra_cond_destroy(&c);
    ostra_mutex_destroy(&m);
}

class OstraSignalTest : public ::testing::Test {
protected:
    void SetUp() override { ostra_signal_init(&sig); }
    void TearDown() override { ostra_signal_destroy(&sig); }
    OstraSignal sig;
};

TEST_F(OstraSignalTest, AnyAndAllOfTheMask) {
    ostra_signal_set(&sig, 0x3);
    struct Case {
        std::uint32_t mask;
        int mode;
        int result;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {0x1, OSTRA_SIGNAL_WAIT_ANY, 0, 0x1},           {0x5, OSTRA_SIGNAL_WAIT_ANY, 0, 0x1},
        {0xF, OSTRA_SIGNAL_WAIT_ANY, 0, 0x3},           {0x4, OSTRA_SIGNAL_WAIT_ANY, OSTRA_TIMEOUT, 0},
        {0x3, OSTRA_SIGNAL_WAIT_ALL, 0, 0x3},           {0x2, OSTRA_SIGNAL_WAIT_ALL, 0, 0x2},
        {0x5, OSTRA_SIGNAL_WAIT_ALL, OSTRA_TIMEOUT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " mode " << c.mode);
        std::uint32_t bits = 0xDEAD;
        EXPECT_EQ(ostra_signal_wait_timed(&sig, c.mask, c.mode, &bits, 1000), c.result);
        EXPECT_EQ(bits, c.bits);
    }
}

TEST_F(OstraSignalTest, WaitLeavesTheBitsAndClearRemovesThem) {
    ostra_signal_set(&sig, 0x9);
    std::uint32_t bits = 0;
    ASSERT_EQ(ostra_signal_wait_timed(&sig, 0xF, OSTRA_SIGNAL_WAIT_ANY, &bits, 0), 0);
    EXPECT_EQ(bits, 0x9u);
    ASSERT_EQ(ostra_signal_wait_timed(&sig, 0xF, OSTRA_SIGNAL_WAIT_ANY, &bits, 0), 0) << "still set";
    ostra_signal_clear(&sig, 0x1);
    ASSERT_EQ(ostra_signal_wait_timed(&sig, 0xF, OSTRA_SIGNAL_WAIT_ANY, &bits, 0), 0);
    EXPECT_EQ(bits, 0x8u);
    ostra_signal_clear(&sig, 0xF);
    EXPECT_EQ(ostra_signal_wait_timed(&sig, 0xF, OSTRA_SIGNAL_WAIT_ANY, &bits, 0), OSTRA_TIMEOUT);
    EXPECT_EQ(bits, 0u);
}

TEST_F(OstraSignalTest, TimedWaitExpires) {
    std::uint32_t bits = 0xDEAD;
    const auto start = Clock::now();
    EXPECT_EQ(ostra_signal_wait_timed(&sig, 0xF, OSTRA_SIGNAL_WAIT_ANY, &bits, 20000), OSTRA_TIMEOUT);
    EXPECT_GE(Clock::now() - start, milliseconds(15));
    EXPECT_EQ(bits, 0u);
}

// A waiter with a timeout meaning "forever" (huge values must not wrap into an expired deadline) is woken
// by a later set.
TEST_F(OstraSignalTest, SetWakesAWaiterWithAHugeTimeout) {
    for (std::uint64_t timeout : {0xD55549143EC00ull, ~0ull}) {
        SCOPED_TRACE(timeout);
        ostra_signal_clear(&sig, ~0u);
        std::atomic<bool> returned{false};
        int result = -1;
        std::uint32_t bits = 0;
        std::thread waiter([&] {
            result = ostra_signal_wait_timed(&sig, 0xF, OSTRA_SIGNAL_WAIT_ANY, &bits, timeout);
            returned = true;
        });
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_FALSE(returned.load()) << "returned before any bit was set";
        ostra_signal_set(&sig, 0x8);
        waiter.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(bits, 0x8u);
    }
}

TEST_F(OstraSignalTest, WaitForAllNeedsEveryBit) {
    int result = -1;
    std::uint32_t bits = 0;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        result = ostra_signal_wait_timed(&sig, 0x3, OSTRA_SIGNAL_WAIT_ALL, &bits, 0xD55549143EC00ull);
        returned = true;
    });
    ostra_signal_set(&sig, 0x1);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(returned.load()) << "woke with one of two bits";
    ostra_signal_set(&sig, 0x2);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bits, 0x3u);
}

} // namespace
