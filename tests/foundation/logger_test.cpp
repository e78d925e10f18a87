// The handle-addressed logger, its registry and the default printer's line.

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "log/Logger.h"

namespace {

using nyra::log::Logger;
using nyra::log::LoggerRegistry;

std::vector<std::pair<int32_t, std::string>> g_lines;

void collect(const char *format, int32_t level, uint64_t, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    g_lines.emplace_back(level, text);
}

std::string line(const char *format, int32_t level, uint64_t timestamp, ...) {
    char buffer[1024] = {};
    va_list args;
    va_start(args, timestamp);
    nyra::log::formatLoggerLine(buffer, sizeof buffer, format, level, timestamp, args);
    va_end(args);
    return buffer;
}

TEST(Logger, CreateValidatesTheLevel) {
    uint64_t status = 7;
    EXPECT_EQ(Logger::create(collect, 0, &status), 0u);
    EXPECT_EQ(status, 11003u);
    EXPECT_EQ(Logger::create(collect, 6, &status), 0u);
    const uint32_t h = Logger::create(collect, 4, &status);
    EXPECT_EQ(status, 0u);
    ASSERT_NE(LoggerRegistry::get(h), nullptr);
    EXPECT_EQ(LoggerRegistry::remove(h), 1);
    EXPECT_EQ(LoggerRegistry::remove(h), 0);
    EXPECT_EQ(LoggerRegistry::get(h), nullptr);
}

TEST(Logger, FiltersByItsLevelAndKeepsReferencesAlive) {
    g_lines.clear();
    const uint32_t h = Logger::create(collect, 4);
    auto logger = LoggerRegistry::get(h);
    ASSERT_NE(logger, nullptr);
    logger->log(5, "", 0, "dropped %d", 1);
    logger->log(4, "", 0, "kept %d", 2);
    EXPECT_FALSE(logger->setLogLevel(0));
    EXPECT_TRUE(logger->setLogLevel(5));
    logger->log(5, "", 0, "now kept %s", "too");
    LoggerRegistry::remove(h);
    logger->log(1, "", 0, "still alive");
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], (std::pair<int32_t, std::string>{4, "kept 2"}));
    EXPECT_EQ(g_lines[1].second, "now kept too");
    EXPECT_EQ(g_lines[2].first, 1);
}

TEST(Logger, DefaultPrinterLine) {
    EXPECT_EQ(line("msg %d", 3, 1234567890, 5), "  1234.6ms [  INFO ] msg 5");
    EXPECT_EQ(line("x", 9, 0), "     0.0ms [       ] x");
    EXPECT_EQ(line("x", 1, 0), "     0.0ms [ ERROR ] x");
    EXPECT_EQ(line("x", 0x7fffffff, 0), "     0.0ms [UNKNOWN] x");
    for (int32_t level = 1; level <= 5; ++level)
        EXPECT_EQ(std::string(nyra::log::loggerLevelName(level)).size(), 7u);
}

TEST(Logger, DefaultPrinterWritesToStandardOutput) {
    const uint32_t h = Logger::create(nullptr, 2);
    testing::internal::CaptureStdout();
    LoggerRegistry::get(h)->log(2, "", 0, "to stdout %d", 3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ms [WARNING] to stdout 3\n"), std::string::npos) << out;
    LoggerRegistry::remove(h);
}

} // namespace
