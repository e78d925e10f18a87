// Clock, mutex, condition variable, signal and thread wrappers, and the process-wide platform facts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "nyra/foundation/OsWrappers.h"
#include "support/api_log_capture.h"

namespace {

using namespace nyra;

TEST(OsClock, TicksAndElapsed) {
    EXPECT_EQ(ticksToMicroseconds(19200000), 1000000u);
    EXPECT_EQ(ticksToMicroseconds(191), 9u);
    EXPECT_EQ(elapsedMicroseconds(10, 25), 0u) << "a start after now";
    EXPECT_EQ(elapsedMicroseconds(25, 10), 15u);
    uint64_t a = 0, b = 0;
    readTimerMicroseconds(&a);
    readTimerMicroseconds(&b);
    EXPECT_GE(b, a);
    clearTimeStamp(&b);
    EXPECT_EQ(b, 0u);
}

TEST(OsObjects, NeverMadeObjectsAreReportedNotUsed) {
    support::ApiLogCapture log;
    DspMutex m;
    EXPECT_EQ(m.lock(), 0x7fffffffu);
    EXPECT_EQ(m.unlock(), 0x7fffffffu);
    EXPECT_EQ(m.tryLock(), 0x7fffffffu);
    EXPECT_EQ(m.checkHandle(), 0x7fffffffu);
    EXPECT_EQ(m.destroy(), 0u);
    EXPECT_EQ(log.lines().front(), " <E> exits with 2147483647, undefined m_mutex handle object\n");
    log.clear();
    DspConditionVariable c;
    EXPECT_EQ(c.signal(), 0x7fffffffu);
    EXPECT_EQ(log.lines().front(), " <E> exits with 2147483647, undefined condition variable object\n");
    log.clear();
    DspSignal s;
    EXPECT_EQ(s.set(), -1);
    EXPECT_EQ(s.timedWait(10), -1);
    EXPECT_EQ(log.lines().front(), " <E> exits with 4294967295, undefined signal handle object\n");
}

TEST(OsObjects, MutexLocksAndIsUnusableAfterDestroy) {
    DspMutex m;
    ASSERT_EQ(m.init(), 0u);
    EXPECT_EQ(m.checkHandle(), 0u);
    EXPECT_EQ(m.tryLock(), 0u);
    std::atomic<uint32_t> other{99};
    std::thread t([&] { other = m.tryLock(); });
    t.join();
    EXPECT_EQ(other.load(), 1u) << "held elsewhere";
    EXPECT_EQ(m.unlock(), 0u);
    EXPECT_EQ(m.destroy(), 0u);
    support::ApiLogCapture log;
    EXPECT_EQ(m.lock(), 0x7fffffffu);
    EXPECT_TRUE(log.contains("undefined m_mutex handle object"));
}

TEST(OsObjects, SignalTimedWaitReturnsZeroEitherWay) {
    DspSignal s;
    ASSERT_EQ(s.create(), 0);
    ASSERT_EQ(s.init(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.timedWait(1000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(900));
    EXPECT_EQ(s.set(), 0);
    EXPECT_EQ(s.wait(), 0) << "the bit was set before the wait";
}

TEST(OsObjects, ConditionVariableWakesAWaiter) {
    DspMutex m;
    m.init();
    DspConditionVariable c;
    ASSERT_EQ(c.create(), 0u);
    ASSERT_EQ(c.init(), 0u);
    bool ready = false;
    std::thread t([&] {
        m.lock();
        ready = true;
        c.broadcast();
        m.unlock();
    });
    m.lock();
    while (!ready)
        c.wait(m);
    m.unlock();
    t.join();
    EXPECT_EQ(c.destroy(), 0u);
    EXPECT_EQ(c.free(), 0u);
    support::ApiLogCapture log;
    EXPECT_EQ(c.signal(), 0x7fffffffu);
}

void recordLevel(void *arg) {
    *static_cast<int32_t *>(arg) = getMaxLogLevel();
}

TEST(OsThreads, StartTwiceJoinAndCarryTheCreatorsLogSettings) {
    // The thread installs the creator's settings process-wide, so the capture comes first.
    support::ApiLogCapture log;
    setMaxLogLevel(4);
    int32_t seen = 0;
    DspThread thread(recordLevel, &seen);
    setMaxLogLevel(1); // later settings do not reach the thread
    ASSERT_EQ(thread.start(), 0u);
    EXPECT_EQ(thread.start(), 2u);
    EXPECT_TRUE(log.contains(" <E> exits with 2, thread already started\n"));
    EXPECT_EQ(thread.join(), 0u);
    EXPECT_TRUE(log.contains(" <I> ostra_thread_join status 0 \n"));
    EXPECT_EQ(seen, 4);
    seen = 0;
    EXPECT_EQ(thread.start(), 0u) << "a joined thread starts again";
    EXPECT_EQ(thread.join(), 0u);
    EXPECT_EQ(thread.join(), 5u) << "nothing left to join";
    EXPECT_TRUE(log.contains(" <E> exits with 5, thread no longer exists\n"));
}

TEST(PlatformFacts, BoundedTextsAndValues) {
    support::ApiLogCapture log;
    const std::string ok(127, 'a');
    EXPECT_EQ(setStubName(ok.c_str()), 0);
    EXPECT_EQ(std::string(getStubName()), ok);
    EXPECT_TRUE(log.contains(" <I> exit with 0\n"));
    EXPECT_EQ(setStubName(std::string(128, 'b').c_str()), -2);
    EXPECT_EQ(std::string(getStubName()), ok) << "the earlier name stays";
    EXPECT_TRUE(log.contains(" <E> fail to set stub name bbbb"));
    EXPECT_EQ(setStubName(nullptr), -1);
    EXPECT_TRUE(log.contains(" <E> cannot set null pointer as stub name\n"));
    EXPECT_EQ(setSkelFilePath(nullptr), -1);
    EXPECT_TRUE(log.contains(" <E> cannot set null pointer as skel file path\n"));
    EXPECT_EQ(setSkelFilePath("/lib/skel.so"), 0);
    EXPECT_STREQ(getSkelFilePath(), "/lib/skel.so");
    EXPECT_EQ(getPlatformValue32(), 0x7fffffffu);
    EXPECT_EQ(setPlatformValue16(7), 0u);
    EXPECT_EQ(getPlatformValue16(), 7u);
    EXPECT_GT(getVexaUnitCount(), 0u);
}

TEST(PlatformFacts, Fp16ByPlatformModel) {
    const uint32_t saved = getPlatformSocModel();
    struct Case {
        uint32_t model;
        bool fp16;
        bool logged;
    };
    support::ApiLogCapture log;
    for (const Case c : {Case{30, false, false}, Case{34, false, false}, Case{88, true, false},
                         Case{57, true, false}, Case{72, true, false}, Case{20, false, false},
                         Case{31, false, true}}) {
        log.clear();
        setPlatformSocModel(c.model);
        EXPECT_EQ(socSupportsFp16(), c.fp16) << c.model;
        EXPECT_EQ(log.contains("Unsupported PelmarModel = " + std::to_string(c.model)), c.logged) << c.model;
    }
    setPlatformSocModel(saved);
}

} // namespace
