#include "kxn/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "host/kap.h"

namespace {

constexpr const char *kLogModulePath = "src/kestrel/src/platform/log.cpp";

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogCallback(nullptr, 2);
        host::set_debug_sink([this](const host::DebugLine &l) { lines.push_back(l); });
    }
    void TearDown() override {
        SetLogCallback(nullptr, 2);
        host::reset_fakes();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto &l : lines)
            out.push_back(l.text);
        return out;
    }
    std::vector<host::DebugLine> lines;
};

// What the callback saw of the last message.
struct CallbackSeen {
    int calls = 0;
    int level = -1;
    const char *format = nullptr;
    std::string formatted;
};
CallbackSeen g_seen;
CallbackSeen g_seen_other;

void record_into(CallbackSeen &seen, int level, const char *format, va_list args) {
    ++seen.calls;
    seen.level = level;
    seen.format = format;
    char buf[256];
    std::vsnprintf(buf, sizeof buf, format, args);
    seen.formatted = buf;
}
void capture_callback(int level, const char *format, va_list args) {
    record_into(g_seen, level, format, args);
}
void other_callback(int level, const char *format, va_list args) {
    record_into(g_seen_other, level, format, args);
}

int g_evaluations = 0;
int counted_arg() {
    return ++g_evaluations;
}

TEST_F(LogTest, CallSitesFilterByPriorityLevel) {
    struct Case {
        int priority;
        int level;
        bool emitted;
    };
    const Case cases[] = {
        {2, 0, true},  {2, 1, true},   {2, 2, true},  {2, 3, false},  {2, 4, false},
        {2, 9, false}, {2, 11, false}, {-1, 0, true}, {-1, 1, false}, {-5, 2, false},
        {0, 0, true},  {0, 1, false},  {9, 9, true},  {9, 11, false}, {11, 11, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("priority " + std::to_string(c.priority) + " level " + std::to_string(c.level));
        lines.clear();
        g_evaluations = 0;
        SetLogPriorityLevel(c.priority);
        NN_LOG(c.level, "%s:1:message %d\n", "log_test", counted_arg());
        EXPECT_EQ(lines.size(), c.emitted ? 1u : 0u);
        // A suppressed message must not build its arguments.
        EXPECT_EQ(g_evaluations, c.emitted ? 1 : 0);
    }
}

TEST_F(LogTest, DebugChannelGetsFormattedLineAtFixedPosition) {
    nyradsp_log(0, "%s:765::ERROR:Can't create ostra thread ret=%x\n", "os_ostra", 0x2a);
    nyradsp_log(11, "%s:12:detail %d\n", "x", 5); // nyradsp_log itself never filters
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &l : lines) {
        EXPECT_EQ(l.level, 2);
        EXPECT_EQ(l.file, kLogModulePath);
        EXPECT_EQ(l.line, 61);
    }
    EXPECT_EQ(lines[0].text, "os_ostra:765::ERROR:Can't create ostra thread ret=2a\n");
    EXPECT_EQ(lines[1].text, "x:12:detail 5\n");
}

TEST_F(LogTest, StderrShowsTheEngineTextWithoutTheChannelPosition) {
    host::set_debug_sink(nullptr);
    const KapDebugV2Fn v2 = KAP_debug_v2;
    for (const bool with_v2 : {true, false}) {
        SCOPED_TRACE(with_v2 ? "KAP_debug_v2" : "KAP_debug");
        KAP_debug_v2 = with_v2 ? v2 : nullptr;
        testing::internal::CaptureStderr();
        nyradsp_log(0, "%s:765::ERROR:Can't create ostra thread ret=%x\n", "os_ostra", 0x2a);
        nyradsp_log(2, "%s:12:no newline %s", "x", "100%");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "os_ostra:765::ERROR:Can't create ostra thread ret=2a\nx:12:no newline 100%\n");
    }
    KAP_debug_v2 = v2;
    EXPECT_TRUE(lines.empty());
}

TEST_F(LogTest, CallbackReceivesUnformattedMessageInsteadOfDebugChannel) {
    g_seen = {};
    SetLogCallbackFunc(&capture_callback);
    static const char kFormat[] = "%s:293:STAT: %s=%lld\n";
    nyradsp_log(7, kFormat, "graph", "cycles", 1234LL);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.level, 7);
    EXPECT_EQ(g_seen.format, kFormat);
    EXPECT_EQ(g_seen.formatted, "graph:293:STAT: cycles=1234\n");

    SetLogCallbackFunc(nullptr);
    nyradsp_log(1, "%s:1:back\n", "x");
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(texts(), std::vector<std::string>{"x:1:back\n"});
}

TEST_F(LogTest, HooksSetCallbackAndLevel) {
    SetLogCallback(&capture_callback, 7);
    EXPECT_EQ(GetLogCallbackFunc(), &capture_callback);
    EXPECT_EQ(GetLogPriorityLevel(), 7);

    SetLogCallbackFunc(&other_callback);
    EXPECT_EQ(GetLogCallbackFunc(), &other_callback);
    EXPECT_EQ(GetLogPriorityLevel(), 7);

    SetLogPriorityLevel(-3);
    EXPECT_EQ(GetLogPriorityLevel(), -3);
    EXPECT_EQ(GetLogCallbackFunc(), &other_callback);

    // An op package receives SetLogCallback through the slot and installs its own callback and level.
    void *slot = nullptr;
    kv3_load_log_functions(&slot);
    ASSERT_EQ(slot, reinterpret_cast<void *>(&SetLogCallback));
    reinterpret_cast<void (*)(NnLogCallback, int)>(slot)(&capture_callback, 4);
    EXPECT_EQ(GetLogCallbackFunc(), &capture_callback);
    EXPECT_EQ(GetLogPriorityLevel(), 4);
}

TEST_F(LogTest, LongMessagesAreCutAtTheChannelLimit) {
    struct Case {
        bool with_v2;
        std::size_t length;
        std::size_t kept;
    };
    const Case cases[] = {
        {true, 1022, 1022}, {true, 1023, 1023}, {true, 1024, 1023}, {true, 5000, 1023},
        {false, 254, 254},  {false, 255, 255},  {false, 256, 255},  {false, 1500, 255},
    };
    const KapDebugV2Fn v2 = KAP_debug_v2;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.with_v2 ? "KAP_debug_v2 " : "KAP_debug ") + std::to_string(c.length));
        KAP_debug_v2 = c.with_v2 ? v2 : nullptr;
        lines.clear();
        std::string message(c.length, 'm');
        for (std::size_t i = 0; i < message.size(); i += 97)
            message[i] = static_cast<char>('a' + i % 26);
        nyradsp_log(0, "%s", message.c_str());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, message.substr(0, c.kept));
        EXPECT_EQ(lines[0].level, 2);
        EXPECT_EQ(lines[0].file, kLogModulePath);
        EXPECT_EQ(lines[0].line, 61);
    }
    KAP_debug_v2 = v2;
}

TEST_F(LogTest, PrintfWritesToStandardOutput) {
    testing::internal::CaptureStdout();
    nn_log_printf("value %d %s\n", 42, "text");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 42 text\n");
    EXPECT_TRUE(lines.empty());
}

std::string bar_line(unsigned hashes, int percent) {
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d", percent);
    return " [" + std::string(hashes, '#') + std::string(50 - hashes, ' ') + "] " + pct + "%\n";
}

// "Completed stage: <name> (<decimal> us)\n"
bool is_completion(const std::string &text, const std::string &name) {
    const std::string head = "Completed stage: " + name + " (";
    const std::string tail = " us)\n";
    if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
    return number.find_first_not_of("0123456789") == std::string::npos;
}

class StageTimerTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        SetLogPriorityLevel(9);
    }
};

TEST_F(StageTimerTest, FinishWithoutProgressLogsStartAndCompletionOnly) {
    StageTimer timer("prepare");
    timer.finish();
    timer.finish();
    timer.progress(1, 2);
    auto t = texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "Starting stage: prepare\n");
    EXPECT_TRUE(is_completion(t[1], "prepare")) << t[1];
}

TEST_F(StageTimerTest, ProgressDrawsOnlyWhenTheBarChanges) {
    StageTimer timer("restore");
    timer.progress(11, 1000); // 0 '#', differs from the initial full bar
    timer.progress(10, 1000); // still 0 '#': nothing
    timer.progress(19, 1000); // still 0 '#': nothing
    timer.progress(500, 1000);
    timer.progress(509, 1000); // 25 '#' again: nothing
    timer.finish();            // not at 50: a full bar first
    auto t = texts();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], "Starting stage: restore\n");
    EXPECT_EQ(t[1], bar_line(0, 1));
    EXPECT_EQ(t[2], bar_line(25, 50));
    EXPECT_EQ(t[3], bar_line(50, 100));
    EXPECT_TRUE(is_completion(t[4], "restore")) << t[4];
}

TEST_F(StageTimerTest, FinishAfterFullBarDrawsNoSecondBar) {
    StageTimer timer("s");
    timer.progress(3, 4);
    timer.progress(4, 4);
    timer.finish();
    auto t = texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1], bar_line(37, 75));
    EXPECT_EQ(t[2], bar_line(50, 100));
    EXPECT_TRUE(is_completion(t[3], "s"));
}

TEST_F(StageTimerTest, ZeroTotalCountsAsComplete) {
    StageTimer timer("empty");
    timer.progress(0, 0); // full bar, as at construction: nothing
    timer.progress(1, 10);
    timer.progress(3, 0);
    timer.finish(); // last bar was full: no redraw
    auto t = texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1], bar_line(5, 10));
    EXPECT_EQ(t[2], bar_line(50, 100));
    EXPECT_TRUE(is_completion(t[3], "empty"));

    lines.clear();
    log_progress_bar(7, 0);
    EXPECT_EQ(texts(), std::vector<std::string>{bar_line(50, 100)});
}

TEST_F(StageTimerTest, FreeFunctionsPrintTheSameLines) {
    log_stage_start("a");
    log_progress_bar(300, 100); // more than done: the bar stops at 50
    log_progress_bar(1, 3);
    log_stage_done("a", "17");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Starting stage: a\n", bar_line(50, 300), bar_line(16, 33),
                                                 "Completed stage: a (17 us)\n"}));
}

TEST_F(StageTimerTest, StageLinesNeedLevelAboveEight) {
    SetLogPriorityLevel(8);
    StageTimer timer("quiet");
    timer.progress(1, 2);
    timer.finish();
    log_stage_start("quiet");
    log_progress_bar(1, 2);
    log_stage_done("quiet", "1");
    EXPECT_TRUE(lines.empty());
}

} // namespace
