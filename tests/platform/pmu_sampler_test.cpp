/*
 * Runs a PMU sampler through whole executions against a fake graph and checks the words it
 * collects. A test adds pairs of event code and counter, sets the number of samples, calls start,
 * then barrier_wait to play the part of the execution beginning, and finally stop. In between, the
 * sampler reads the graph once per pair in each sample, and the test polls the graph's call count
 * to learn how far the run has got. A sample is one cycle word followed by one word per pair, and
 * since the fake numbers its calls, each word can be matched to the call that produced it.
 */
#include "kxn/pmu_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/fakes.h"
#include "host/ostra.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/os_services.h"
#include "support/poll.h"

namespace {

using namespace std::chrono_literals;

// A graph whose performance events read the host's PMU registers: each value names the pair it was asked
// for, the event programmed on that counter, and the call's place in the graph's sequence of calls. The
// high word is set so that keeping only the low word shows.
class FakeGraph : public Graph {
public:
    static constexpr std::uint64_t kHighWord = 0xDEADBEEF00000000ull;

    // Bit fields from the top: code 8 bits, counter 4, programmed event 10, call number 10. For
    // example value_of(7, 1, 0x2A, 0) is 0x0710A800. Call numbers repeat after 1024, which is
    // harmless because expected and sampled values go through the same masks.
    static std::uint32_t value_of(std::uint32_t code, std::int32_t counter, std::uint32_t programmed,
                                  std::uint32_t seq) {
        return (code & 0xFFu) << 24 | (static_cast<std::uint32_t>(counter) & 0xFu) << 20 | (programmed & 0x3FFu) << 10 |
               (seq & 0x3FFu);
    }

    std::uint64_t get_perfinfo_event(std::uint32_t code, std::int32_t counter, bool active) override {
        if (active) active_calls.fetch_add(1);
        const PmuRegs regs(false, true);
        // The count rises before the sampler gets its value, so a test that sees n calls must
        // still call stop before it reads the words.
        const std::uint32_t seq = calls.fetch_add(1);
        return kHighWord | value_of(code, counter, regs.get_event(static_cast<unsigned>(counter)), seq);
    }

    std::atomic<std::uint32_t> calls{0};
    std::atomic<std::uint32_t> active_calls{0};
};

// Runs fn on a thread of its own and ends the whole test program when it does not return in time: a
// deadlock must show as a failure, not as a test that never ends.
void within_deadline(const char *what, const std::function<void()> &fn) {
    // The thread refers to these locals, so the function may leave only by joining it or by ending
    // the process.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        fn();
        // Setting the flag under the mutex keeps the notification from falling between the
        // waiter's check of it and its sleep.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, 30s, [&] { return done; })) {
        std::fprintf(stderr, "deadlock: %s did not return\n", what);
        std::fflush(stderr);
        // _Exit runs no destructors. Leaving normally would destroy a thread that is still
        // joinable, which calls std::terminate, and joining it would hang.
        std::_Exit(1);
    }
    lock.unlock();
    t.join();
}

// Uses >= because the sampler may make further calls between two polls.
bool wait_for_calls(const FakeGraph &g, std::uint32_t n) {
    return support::eventually([&] { return g.calls.load() >= n; }, 100us);
}

// An empty name stands for an id the OS no longer knows, which is how the tests see that a thread
// was joined.
bool thread_known(OstraThread id) {
    return ostra_thread_get_name(id)[0] != '\0';
}

class PmuSamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset_fakes();
        SetLogCallback(nullptr, 4);
        host::set_debug_sink([this](const host::DebugLine &l) {
            // start and stop run on within_deadline's thread, so lines can arrive from a thread
            // other than the test's own.
            std::lock_guard<std::mutex> lock(lines_mutex);
            lines.push_back(l.text);
        });
    }
    void TearDown() override {
        SetLogCallback(nullptr, 2);
        host::reset_fakes();
    }
    // Compares the whole line, prefix and final newline included, so a change to the message's
    // format breaks the callers.
    bool logged(const std::string &text) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        for (const auto &l : lines)
            if (l == text) return true;
        return false;
    }

    std::mutex lines_mutex;
    std::vector<std::string> lines;
    // Belongs to the fixture because samplers, which are locals of the tests, hold its address and
    // must not outlive it.
    FakeGraph graph;
};

TEST_F(PmuSamplerTest, CollectsGroupsOfCountersDuringAnExecution) {
    PmuRegs regs(false, true);
    regs.set_event(1, 0x2A);
    regs.set_event(3, 0x115);
    regs.write_regs();

    constexpr std::uint32_t kPeriod = 20000;
    PmuSampler s(&graph, kPeriod);
    ASSERT_TRUE(s.add_event(7, 1));
    ASSERT_TRUE(s.add_event(9, 3));
    s.set_num_samples(3);

    // Only the low 32 bits are kept. The later subtraction is also 32-bit, so a wrap of the
    // counter between the two readings does no harm.
    const auto before = static_cast<std::uint32_t>(ostra_get_pcycles());
    // A failed ASSERT inside the lambda returns from the lambda only; the checks after it still
    // run.
    within_deadline("a sampling run", [&] {
        s.start();
        ASSERT_TRUE(s.running());
        s.barrier_wait(); // the execution begins
        EXPECT_EQ(ostra_thread_get_priority(s.thread_id()), 209);
        // Three samples of two pairs make six calls. Waiting for them keeps stop from cutting the
        // run short.
        ASSERT_TRUE(wait_for_calls(graph, 6));
        s.stop();
    });
    EXPECT_FALSE(s.running());
    EXPECT_EQ(graph.active_calls.load(), 0u);
    // Three samples of one cycle word and two event words.
    ASSERT_EQ(s.num_words(), 9u);

    std::vector<std::uint32_t> w(9);
    s.get_samples(w.data(), w.size());
    for (std::uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("sample " + std::to_string(k + 1));
        // Never before its deadline t0 + (k+1) x period, t0 being taken after `before`.
        EXPECT_GE(static_cast<std::uint32_t>(w[3 * k] - before), (k + 1) * kPeriod);
        // Pairs are read in the order added, so sample k holds calls 2k and 2k + 1; the third
        // sample holds calls 4 and 5.
        EXPECT_EQ(w[3 * k + 1], FakeGraph::value_of(7, 1, 0x2A, 2 * k));
        EXPECT_EQ(w[3 * k + 2], FakeGraph::value_of(9, 3, 0x115, 2 * k + 1));
    }
    EXPECT_TRUE(logged("pmu_sampler:69:Sampler started\n"));
    EXPECT_TRUE(logged("pmu_sampler:109:Sampler stopped (9 items)\n"));

    // Copies min(n, collected) words and leaves the rest of the destination alone.
    for (std::size_t n : {std::size_t{0}, std::size_t{4}, std::size_t{9}, std::size_t{12}}) {
        SCOPED_TRACE("n " + std::to_string(n));
        std::vector<std::uint32_t> dst(12, 0xA5A5A5A5u);
        s.get_samples(dst.data(), n);
        for (std::size_t i = 0; i < dst.size(); ++i)
            EXPECT_EQ(dst[i], i < std::min<std::size_t>(n, 9) ? w[i] : 0xA5A5A5A5u) << "word " << i;
    }
}

TEST_F(PmuSamplerTest, WithoutPairsNoThreadStartsAndNothingWaits) {
    PmuSampler s(&graph, 1000);
    s.set_num_samples(4);
    within_deadline("a run without pairs", [&] {
        s.start();
        EXPECT_FALSE(s.running());
        // With no sampler thread as partner, this wait has to return by itself.
        s.barrier_wait();
        s.stop();
    });
    EXPECT_EQ(s.num_words(), 0u);
    EXPECT_EQ(graph.calls.load(), 0u);
}

TEST_F(PmuSamplerTest, ZeroSamplesCollectsNothing) {
    PmuSampler s(&graph, 1000);
    ASSERT_TRUE(s.add_event(1, 0));
    s.set_num_samples(0);
    within_deadline("a run of no samples", [&] {
        s.start();
        // Unlike a run without pairs, a run of zero samples does start a thread, which takes part
        // in the barrier and then ends.
        ASSERT_TRUE(s.running());
        s.barrier_wait();
        s.stop();
    });
    EXPECT_EQ(s.num_words(), 0u);
    EXPECT_EQ(graph.calls.load(), 0u);
    EXPECT_TRUE(logged("pmu_sampler:109:Sampler stopped (0 items)\n"));
}

TEST_F(PmuSamplerTest, StopEndsTheRunAfterTheCurrentSample) {
    PmuSampler s(&graph, 2000000);
    ASSERT_TRUE(s.add_event(3, 2));
    // Far more samples than the test waits for, so that stop is what ends the run.
    s.set_num_samples(100000);
    within_deadline("stopping a long run", [&] {
        s.start();
        s.barrier_wait();
        ASSERT_TRUE(wait_for_calls(graph, 2));
        s.stop();
    });
    const std::size_t words = s.num_words();
    // Two words per sample: an odd number would mean that stop left a sample half written.
    EXPECT_EQ(words % 2, 0u);
    EXPECT_GE(words, 4u);
    // A run that went to its end would hold 100000 x 2 words.
    EXPECT_LT(words, 200000u);
    // Nothing was sampled after the run ended, and what it collected stays readable.
    EXPECT_EQ(graph.calls.load(), words / 2);
    std::vector<std::uint32_t> w(words);
    s.get_samples(w.data(), w.size());
    for (std::size_t k = 0; k < words / 2; ++k)
        EXPECT_EQ(w[2 * k + 1], FakeGraph::value_of(3, 2, 0, static_cast<std::uint32_t>(k)));
}

TEST_F(PmuSamplerTest, StartingAgainJoinsThePreviousThread) {
    PmuSampler s(&graph, 5000);
    ASSERT_TRUE(s.add_event(4, 0));
    s.set_num_samples(2);
    within_deadline("starting twice", [&] {
        // The first thread waits at the start for an execution that never comes.
        s.start();
        const OstraThread first = s.thread_id();
        ASSERT_NE(first, 0u);
        // The first thread is still at the barrier, so start has to release it before it can join
        // it.
        s.start();
        const OstraThread second = s.thread_id();
        ASSERT_NE(second, 0u);
        EXPECT_NE(second, first);
        EXPECT_FALSE(thread_known(first)) << "the first thread was not joined";

        // The second run completes; starting again joins its ended thread and empties its words.
        s.barrier_wait();
        // One pair and two samples give two calls per run. The count is never reset, so the third
        // run is complete at four.
        ASSERT_TRUE(wait_for_calls(graph, 2));
        s.start();
        EXPECT_FALSE(thread_known(second));
        s.barrier_wait();
        ASSERT_TRUE(wait_for_calls(graph, 4));
        const OstraThread third = s.thread_id();
        s.stop();
        EXPECT_FALSE(thread_known(third));
    });
    ASSERT_EQ(s.num_words(), 4u);
    std::vector<std::uint32_t> w(4);
    s.get_samples(w.data(), w.size());
    // Calls 0 and 1 belonged to the second run. Finding 2 and 3 here shows that only the last
    // run's words were kept.
    EXPECT_EQ(w[1], FakeGraph::value_of(4, 0, 0, 2));
    EXPECT_EQ(w[3], FakeGraph::value_of(4, 0, 0, 3));
}

TEST_F(PmuSamplerTest, FailedStartLeavesNoPartnerToWaitFor) {
    PmuSampler s(&graph, 1000);
    ASSERT_TRUE(s.add_event(2, 1));
    s.set_num_samples(1);
    // Refuses one creation only, so the second start below gets its thread.
    host::fail_next_thread_creates(1);
    within_deadline("an execution after a failed start", [&] {
        s.start();
        EXPECT_FALSE(s.running());
        s.barrier_wait();
        s.stop();
    });
    EXPECT_TRUE(logged("pmu_sampler:51::ERROR:Unable to start the PMU sampler thread.\n"));
    EXPECT_EQ(s.num_words(), 0u);

    // The next execution samples as usual.
    within_deadline("the run after", [&] {
        s.start();
        ASSERT_TRUE(s.running());
        s.barrier_wait();
        ASSERT_TRUE(wait_for_calls(graph, 1));
        s.stop();
    });
    EXPECT_EQ(s.num_words(), 2u);
}

TEST_F(PmuSamplerTest, DestroyingARunningSamplerJoinsItsThread) {
    struct Case {
        const char *name;
        bool execution_started;
    };
    for (const Case c : {Case{"waiting at the start", false}, Case{"sampling", true}}) {
        SCOPED_TRACE(c.name);
        OstraThread id = 0;
        within_deadline(c.name, [&] {
            // Declared inside the lambda so that the destructor runs under the deadline too, and a
            // join that hangs is reported.
            PmuSampler s(&graph, 2000000);
            ASSERT_TRUE(s.add_event(1, 0));
            s.set_num_samples(100000);
            s.start();
            id = s.thread_id();
            if (c.execution_started) s.barrier_wait();
        });
        ASSERT_NE(id, 0u);
        EXPECT_FALSE(thread_known(id));
    }
}

TEST_F(PmuSamplerTest, NinthPairIsRefused) {
    PmuSampler s(&graph, 1000);
    // Codes 10 to 17 on counters 0 to 7, so that each pair gives a different word.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(s.add_event(10 + i, i));
    EXPECT_FALSE(s.add_event(99, 0));
    EXPECT_TRUE(logged("pmu_sampler:16::ERROR:Exceeded maximum allowed number of PMU events (8)\n"));
    EXPECT_EQ(s.num_events(), 8u);

    // One sample holds the cycle word and the eight pairs in the order they were added.
    s.set_num_samples(1);
    within_deadline("a run with eight pairs", [&] {
        s.start();
        s.barrier_wait();
        ASSERT_TRUE(wait_for_calls(graph, 8));
        s.stop();
    });
    ASSERT_EQ(s.num_words(), 9u);
    std::vector<std::uint32_t> w(9);
    s.get_samples(w.data(), w.size());
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(w[1 + i], FakeGraph::value_of(10 + i, i, 0, i)) << "pair " << i;
}

} // namespace
