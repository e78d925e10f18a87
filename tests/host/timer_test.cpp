// The platform timer on the cycle counter: it stays with CLOCK_MONOTONIC across its re-anchorings, never runs
// backwards (also between threads, in the order a lock gives their reads), and a moment's cycle count and
// timer value agree with the timer read around it.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/cpu.h"
#include "host/ostra.h"
#include "host/timer.h"

namespace {

std::uint64_t clock_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

// Longer than several of the timer's spans between anchors (about 67 ms each).
constexpr auto kAcrossAnchors = std::chrono::milliseconds(300);

TEST(HostTimer, StaysWithTheMonotonicClockAcrossAnchors) {
    // A bound far above the line's error (a few microseconds), far below a wrong rate or a stepped anchor.
    constexpr std::uint64_t kTolerance = 1000000;
    const auto end = std::chrono::steady_clock::now() + kAcrossAnchors;
    unsigned reads = 0;
    std::uint64_t last = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::uint64_t before = clock_ns();
        const std::uint64_t t = host::timer_ns_at(host::cycles_ordered());
        const std::uint64_t after = clock_ns();
        ASSERT_GE(t + kTolerance, before) << "read " << reads;
        ASSERT_LE(t, after + kTolerance) << "read " << reads;
        ASSERT_GE(t, last) << "read " << reads;
        last = t;
        ++reads;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GT(reads, 10u);
}

TEST(HostTimer, NeverRunsBackwardsBetweenThreads) {
    std::mutex m;
    std::uint64_t last = 0;
    bool backwards = false;
    const auto end = std::chrono::steady_clock::now() + kAcrossAnchors;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                {
                    const std::lock_guard<std::mutex> hold(m);
                    const std::uint64_t t = ostra_timer_get_ticks();
                    if (t < last) backwards = true;
                    last = t;
                }
                std::this_thread::yield();
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_FALSE(backwards);
}

TEST(HostTimer, AMomentsCountGivesTheTimerOfThatMoment) {
    for (int k = 0; k < 1000; ++k) {
        const std::uint64_t before = ostra_timer_get_ticks();
        const std::uint64_t c = host::cycles_ordered();
        const std::uint64_t after = ostra_timer_get_ticks();
        const std::uint64_t at = host::timer_ticks_at(c);
        ASSERT_LE(before, at) << k;
        ASSERT_LE(at, after) << k;
    }
    // 19.2 ticks per microsecond, as the nanoseconds of the same line give them.
    const std::uint64_t c = host::cycles();
    const std::uint64_t ns = host::timer_ns_at(c);
    EXPECT_EQ(host::timer_ticks_at(c), ns / 1000000000u * 19200000u + ns % 1000000000u * 192u / 10000u);
}

} // namespace
