// The saver's log state behind its three log entries, and its time helpers.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SaverLog.h"

namespace {

namespace sv = nyra::saver;

std::vector<std::string> g_lines;
std::vector<int> g_levels;

void capture(const char *format, NyraLog_Level_t level, uint64_t, va_list args) {
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    g_lines.push_back(line);
    g_levels.push_back(level);
}

class SaverLog : public testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        g_levels.clear();
    }
    void TearDown() override {
        // Leave no logger for the next test of this process.
        while (sv::logFree(nullptr) == 0) {
        }
    }
};

TEST_F(SaverLog, CreateChecksItsArgumentsFirst) {
    Nyra_LogHandle_t handle = reinterpret_cast<Nyra_LogHandle_t>(0x55);
    EXPECT_EQ(sv::logSetLogLevel(nullptr, NYRA_LOG_LEVEL_INFO), sv::kLogInitialization);
    EXPECT_EQ(sv::logFree(nullptr), sv::kLogInitialization);
    for (int level : {0, 6, -1}) {
        EXPECT_EQ(sv::logCreate(capture, static_cast<NyraLog_Level_t>(level), &handle), sv::kLogInvalidArgument);
        EXPECT_EQ(handle, reinterpret_cast<Nyra_LogHandle_t>(0x55));
    }
    EXPECT_EQ(sv::logCreate(capture, NYRA_LOG_LEVEL_INFO, nullptr), sv::kLogInvalidArgument);
    EXPECT_FALSE(sv::hasSaverLogger());
    EXPECT_EQ(sv::getSaverLogLevel(), sv::kNoLogLevel);
}

TEST_F(SaverLog, HandleCountKeepsTheLoggerUntilTheLastFree) {
    Nyra_LogHandle_t a = nullptr, b = nullptr;
    ASSERT_EQ(sv::logCreate(capture, NYRA_LOG_LEVEL_ERROR, &a), 0u);
    ASSERT_EQ(sv::logCreate(capture, NYRA_LOG_LEVEL_WARN, &b), 0u);
    EXPECT_EQ(a, reinterpret_cast<Nyra_LogHandle_t>(1));
    EXPECT_EQ(a, b);
    // The second create replaced the first logger.
    EXPECT_EQ(sv::getSaverLogLevel(), NYRA_LOG_LEVEL_WARN);
    EXPECT_EQ(sv::getSaverLogCallback(), &capture);
    EXPECT_EQ(sv::logSetLogLevel(a, static_cast<NyraLog_Level_t>(9)), sv::kLogInvalidArgument);
    EXPECT_EQ(sv::logSetLogLevel(a, NYRA_LOG_LEVEL_DEBUG), 0u);
    EXPECT_EQ(sv::getSaverLogLevel(), NYRA_LOG_LEVEL_DEBUG);

    EXPECT_EQ(sv::logFree(a), 0u);
    EXPECT_TRUE(sv::hasSaverLogger());
    EXPECT_EQ(sv::logFree(a), 0u);
    EXPECT_FALSE(sv::hasSaverLogger());
    EXPECT_EQ(sv::logFree(a), sv::kLogInitialization);
    EXPECT_EQ(sv::logSetLogLevel(a, NYRA_LOG_LEVEL_INFO), sv::kLogInitialization);
}

TEST_F(SaverLog, LinesReachTheLoggerUpToItsLevel) {
    sv::saverLog(1, "before %d", 1); // no logger yet: dropped
    Nyra_LogHandle_t h = nullptr;
    for (int max = 1; max <= 5; ++max) {
        ASSERT_EQ(sv::logCreate(capture, static_cast<NyraLog_Level_t>(max), &h), 0u);
        g_lines.clear();
        g_levels.clear();
        sv::saverError("Provided context handle is NULL");
        sv::saverLog(3, "info %s", "line");
        ASSERT_FALSE(g_lines.empty()) << "max " << max;
        EXPECT_EQ(g_lines[0], "Provided context handle is NULL");
        EXPECT_EQ(g_levels[0], 1);
        EXPECT_EQ(g_lines.size(), max >= 3 ? 2u : 1u) << "max " << max;
    }
}

TEST(SaverTime, Helpers) {
    const struct {
        uint32_t ms;
        long seconds;
        long nanoseconds;
    } sleeps[] = {{1500, 1, 500000000}, {999, 0, 999000000}, {0, 0, 0}, {4294967295u, 4294967, 295000000}};
    for (const auto &c : sleeps) {
        const timespec t = sv::sleepInterval(c.ms);
        EXPECT_EQ(t.tv_sec, c.seconds) << c.ms;
        EXPECT_EQ(t.tv_nsec, c.nanoseconds) << c.ms;
    }
    EXPECT_EQ(sv::sleepMilliseconds(1), 0);

    std::tm tm{};
    ASSERT_NE(sv::localTimeOf(0, &tm), nullptr);
    char small[25], enough[26];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(sv::asciiTime(&tm, small, sizeof small), nullptr);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(sv::asciiTime(&tm, enough, sizeof enough), enough);
    EXPECT_EQ(std::strlen(enough), 25u); // "Www Mmm dd hh:mm:ss yyyy\n"

    uint32_t s = 0, us = 1000000;
    EXPECT_EQ(sv::getTimeOfDay(&s, &us), 0);
    EXPECT_GT(s, 0u);
    EXPECT_LT(us, 1000000u);
}

} // namespace
