// The router's engine environments and the log level and log lines it forwards between the API and the
// engine, against the engine itself.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "kxn/c_api.h"
#include "kxn/log.h"
#include "log/ApiLog.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/router/Router.h"
#include "support/api_log_capture.h"

namespace {

using nyra::lumo::RouterKestrel;

// What the client callback receives: the formatted line, its level and timestamp.
struct Received {
    std::string text;
    int32_t level;
    uint64_t timestamp;
};
// Global because the callback is a plain function without a context argument. The fixture empties
// it before each test.
std::vector<Received> g_received;

void clientCallback(const char *format, NyraLog_Level_t level, uint64_t timestamp, va_list args) {
    // The arguments can be read only during the call, so the line is formatted here and stored as
    // text. Anything beyond 1023 characters is cut off.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    g_received.push_back({text, level, timestamp});
}

// Restores the engine's and the API's log state after each test.
class RouterLog : public ::testing::Test {
protected:
    // These levels and callbacks belong to the process and not to the router object, so a test
    // that changes them would otherwise affect the tests that run after it.
    void SetUp() override {
        savedEngineLevel_ = GetLogPriorityLevel();
        savedEngineCallback_ = kestrel_nn_get_log_callback();
        savedCallback_ = nyra::getLogCallback();
        savedLevel_ = nyra::getMaxLogLevel();
        g_received.clear();
    }
    void TearDown() override {
        SetLogPriorityLevel(savedEngineLevel_);
        kestrel_nn_set_log_callback(savedEngineCallback_);
        nyra::setLogCallback(savedCallback_);
        nyra::setMaxLogLevel(savedLevel_);
        // A sink may refer to local variables of the test body, so none may stay installed once
        // that body has ended.
        host::set_debug_sink(nullptr);
    }
    // Text and level must match in the same entry; the right text at another level does not count.
    bool received(const std::string &text, int32_t level) const {
        for (const Received &r : g_received)
            if (r.text == text && r.level == level) return true;
        return false;
    }
    // The router's callback takes a va_list, as the engine would pass it. This wrapper builds one
    // from ordinary arguments and ends it after the call.
    static void engineLine(int level, const char *format, ...) {
        va_list args;
        va_start(args, format);
        RouterKestrel::engineLogCallback(level, format, args);
        va_end(args);
    }

    int savedEngineLevel_ = 2;
    kestrel_nn_log_callback_t savedEngineCallback_ = nullptr;
    nyra::ApiLogCallback savedCallback_ = nullptr;
    int32_t savedLevel_ = 2;
    RouterKestrel router;
};

TEST(RouterPriorities, ApiPrioritiesMapToEnginePriorities) {
    struct Case {
        uint32_t api, engine;
    };
    // Four API values have an engine priority of their own, and a more urgent one gets a smaller
    // number: 0 gives 197, 200 gives 187. Anything else gets 192, the same as 100. The neighbours
    // 1, 99 and 201 show that nothing is rounded to the nearest known value.
    const Case cases[] = {{0, 197}, {100, 192}, {150, 189}, {200, 187}, {1, 192}, {99, 192}, {201, 192}, {~0u, 192}};
    for (const Case &c : cases)
        EXPECT_EQ(RouterKestrel::enginePriority(c.api), c.engine) << c.api;
}

TEST(RouterPriorities, LogLevelsMapInBothDirections) {
    struct ToEngine {
        int32_t api, engine;
    };
    // Levels above 4 are capped at 4, while 0 and negative levels fall back to 3.
    const ToEngine down[] = {{1, 0}, {2, 1}, {3, 3}, {4, 4}, {5, 4}, {9, 4}, {0, 3}, {-1, 3}};
    for (const ToEngine &c : down)
        EXPECT_EQ(RouterKestrel::engineLogLevel(c.api), c.engine) << c.api;
    struct ToApi {
        int engine;
        int32_t api;
    };
    // Not the inverse of the table above: engine levels 2 and 3 both give 3, and 11 is the one
    // that gives 5. API level 5 goes down as 4 and would come back as 4.
    const ToApi up[] = {{0, 1}, {1, 2},  {2, 3},  {3, 3},  {4, 4},  {5, 3},
                        {9, 3}, {10, 3}, {11, 5}, {12, 3}, {99, 3}, {-1, 3}};
    for (const ToApi &c : up)
        EXPECT_EQ(RouterKestrel::apiLogLevel(c.engine), c.api) << c.engine;
}

// The option string reaches the engine: its creation line, forwarded through the router's callback, names it.
TEST_F(RouterLog, EnvironmentsOpenWithTheEnginePriorityAndClose) {
    nyra::setLogCallback(clientCallback);
    // Both limits must be open: the engine has to emit its lines at all, and the API must then not
    // drop them by level, or the checks below would find nothing.
    nyra::setMaxLogLevel(nyra::kApiLogDebug);
    ASSERT_EQ(router.setLogLevel(nyra::kApiLogVerbose), 0u);
    struct Case {
        uint32_t api;
        const char *options;
    };
    const Case cases[] = {{0, "&kesnn_env_priority=197"},
                          {100, "&kesnn_env_priority=192"},
                          {150, "&kesnn_env_priority=189"},
                          {200, "&kesnn_env_priority=187"},
                          {42, "&kesnn_env_priority=192"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.api);
        g_received.clear();
        const nyra::lumo::OpenedEnvironment opened = router.openEnvironment(c.api);
        ASSERT_EQ(opened.status, 0u);
        ASSERT_NE(opened.handle, 0u);
        EXPECT_NE(kxn::c_api_find_env(opened.handle), nullptr);
        bool named = false;
        // Searches every line received during the open, since the creation line need not be the
        // first and carries other text around the options.
        for (const Received &r : g_received)
            named = named || r.text.find(std::string("Creating environment (") + c.options + ")") != std::string::npos;
        EXPECT_TRUE(named);
        EXPECT_TRUE(received(" <V> Created graph environment " + std::to_string(opened.handle) + "\n", 4));

        g_received.clear();
        router.closeEnvironment(opened.handle);
        EXPECT_EQ(kxn::c_api_find_env(opened.handle), nullptr);
        // How %p prints a pointer depends on the platform, so the expected line is built with the
        // same conversion instead of being spelled out.
        char closing[64];
        std::snprintf(closing, sizeof closing, "c_interface:212:Closing environment: %p\n",
                      reinterpret_cast<void *>(static_cast<uintptr_t>(opened.handle)));
        EXPECT_TRUE(received(closing, 3));
    }
    // Handle 0: no engine call, so no closing line.
    g_received.clear();
    router.closeEnvironment(0);
    EXPECT_TRUE(g_received.empty());
}

TEST_F(RouterLog, AFailedOpenGivesTheEnginesStatusWidenedWithItsSign) {
    support::ApiLogCapture log;
    // One failed thread creation makes the engine's open fail with -1.
    host::fail_next_thread_creates(1);
    const nyra::lumo::OpenedEnvironment opened = router.openEnvironment(150);
    host::reset_fakes();
    // The status has 64 bits. Widened with its sign, -1 becomes all ones; widened without it, the
    // result would be 0xFFFFFFFF.
    EXPECT_EQ(opened.status, ~uint64_t{0}); // -1
    EXPECT_EQ(opened.handle, 0u);
    EXPECT_TRUE(log.contains(" <E> Failed to created graph environment\n"));
}

TEST_F(RouterLog, SetLogLevelSetsTheEngineLevelAndInstallsTheForwarder) {
    struct Case {
        int32_t api, engine;
    };
    const Case cases[] = {{5, 4}, {0, 3}, {1, 0}, {2, 1}};
    for (const Case &c : cases) {
        // Taken out before each round, so the check below shows that every call installs the
        // forwarder and not just the first.
        kestrel_nn_set_log_callback(nullptr);
        EXPECT_EQ(router.setLogLevel(c.api), 0u);
        EXPECT_EQ(GetLogPriorityLevel(), c.engine) << c.api;
        EXPECT_EQ(kestrel_nn_get_log_callback(), &RouterKestrel::engineLogCallback);
    }
}

TEST_F(RouterLog, EngineLinesReachTheClientAtTheirApiLevel) {
    nyra::setLogCallback(clientCallback);
    nyra::setMaxLogLevel(nyra::kApiLogDebug);
    // Engine level 11 arrives as API level 5 and engine level 0 as level 1; both are within the
    // maximum set above.
    engineLine(11, "%s:7:debug %d\n", "graph", 1);
    engineLine(0, "%s:8::ERROR:bad %s\n", "graph", "thing");
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_TRUE(received("graph:7:debug 1\n", 5));
    EXPECT_TRUE(received("graph:8::ERROR:bad thing\n", 1));
    for (const Received &r : g_received)
        EXPECT_EQ(r.timestamp, 0u);

    // Above the maximum API level: dropped.
    g_received.clear();
    nyra::setMaxLogLevel(nyra::kApiLogVerbose);
    // Comes up as API level 5, above the verbose maximum, and is dropped. The engine level 4 line
    // below maps to 4 and still passes.
    engineLine(11, "%s:7:debug %d\n", "graph", 2);
    EXPECT_TRUE(g_received.empty());
    engineLine(4, "%s:9:verbose\n", "graph");
    EXPECT_TRUE(received("graph:9:verbose\n", 4));
}

TEST_F(RouterLog, EngineLinesGoToTheDebugChannelWithoutAClientCallback) {
    nyra::setLogCallback(nullptr);
    nyra::setMaxLogLevel(nyra::kApiLogInfo);
    std::vector<std::string> lines;
    // The sink stores into a local vector by reference, so it is removed again before the checks.
    host::set_debug_sink([&](const host::DebugLine &l) { lines.push_back(l.text); });
    engineLine(1, "%s:5:WARNING:careful\n", "graph");
    host::set_debug_sink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // Tests for containment, not equality, as the debug channel may put more around the text.
    EXPECT_NE(lines[0].find("graph:5:WARNING:careful"), std::string::npos) << lines[0];
}

// A real engine line at a level the engine emits, through the installed forwarder.
TEST_F(RouterLog, TheEnginesOwnLinesArriveThroughTheForwarder) {
    nyra::setLogCallback(clientCallback);
    nyra::setMaxLogLevel(nyra::kApiLogWarning);
    ASSERT_EQ(router.setLogLevel(nyra::kApiLogWarning), 0u);
    uint32_t id = 0;
    // A call made to fail, so that the engine writes an error line of its own.
    EXPECT_EQ(kestrel_nn_get_id_from_graph(0, &id, 0), -1);
    bool error = false;
    for (const Received &r : g_received)
        error = error || (r.level == 1 && r.text.find("::ERROR:") != std::string::npos);
    // Level 1 shows the line came through the level mapping, and the ::ERROR: mark that the engine
    // wrote it.
    EXPECT_TRUE(error);
}

} // namespace
