// The API log function and the copy helpers the context-binary code relies on.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "host/kap.h"
#include "log/ApiLog.h"
#include "nyra/foundation/BoundedCopy.h"

namespace {

// The text is stored already formatted, because a va_list can be used only while the callback that
// received it is running.
struct Seen {
    std::string text;
    int32_t level;
    uint64_t timestamp;
};
std::vector<Seen> g_seen;

// Formats at once into a 256-byte buffer, so a message longer than 255 characters would be stored
// cut. The level and timestamp are kept as they arrive.
void record(const char *format, NyraLog_Level_t level, uint64_t timestamp, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof(text), format, args);
    g_seen.push_back({text, level, timestamp});
}

class ApiLog : public testing::Test {
protected:
    void SetUp() override {
        // The sink, the level limit and the KAP_debug_v2 pointer are shared by the whole process.
        // The values found here are put back in TearDown, so a test that lowers the limit or
        // clears the pointer does not change the next one.
        g_seen.clear();
        savedLevel_ = nyra::getMaxLogLevel();
        savedDebug_ = KAP_debug_v2;
    }
    void TearDown() override {
        nyra::setLogCallback(nullptr);
        nyra::setMaxLogLevel(savedLevel_);
        KAP_debug_v2 = savedDebug_;
        host::set_debug_sink(nullptr);
    }
    int32_t savedLevel_ = 2;
    KapDebugV2Fn savedDebug_ = nullptr;
};

TEST_F(ApiLog, LevelLettersAndFilter) {
    nyra::setLogCallback(record);
    nyra::setMaxLogLevel(3);
    // With the limit at 3, levels 1, 2 and 3 pass and 4 and 5 are dropped, which leaves three
    // entries.
    for (int32_t level = 1; level <= 5; ++level)
        nyra::apiLog(level, " <%c> message %d\n", nyra::apiLogLevelLetter(level), level);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].text, " <E> message 1\n");
    EXPECT_EQ(g_seen[1].text, " <W> message 2\n");
    EXPECT_EQ(g_seen[2].text, " <I> message 3\n");
    EXPECT_EQ(g_seen[2].level, 3);
    EXPECT_EQ(g_seen[2].timestamp, 0u);
    // The letter lookup does not depend on the limit: 4 and 5 have letters although their messages
    // were just filtered out.
    EXPECT_EQ(nyra::apiLogLevelLetter(4), 'V');
    EXPECT_EQ(nyra::apiLogLevelLetter(5), 'D');
}

TEST_F(ApiLog, DefaultSinkWritesToTheDebugChannel) {
    std::vector<host::DebugLine> lines;
    host::set_debug_sink([&](const host::DebugLine &l) { lines.push_back(l); });
    nyra::setMaxLogLevel(5);
    nyra::apiLog(1, " <E> failed with %d\n", 7);
    const std::string longText(2000, 'x');
    nyra::apiLog(2, " <W> %s", longText.c_str());
    KAP_debug_v2 = nullptr; // older platform: the first-generation output, 256 bytes
    nyra::apiLog(2, " <W> %s", longText.c_str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "[1]  <E> failed with 7\n");
    // The debug channel has its own level numbers: API level 1 arrives there as 2, while the text
    // prefix still shows [1].
    EXPECT_EQ(lines[0].level, 2);
    // The message is 2005 characters (5 of " <W> " and 2000 of x). Its body is cut to 1023, and
    // the 4 characters of "[2] " come in front.
    EXPECT_EQ(lines[1].text.size(), 4 + 1023u);
    EXPECT_EQ(lines[2].text.size(), 255u);
}

TEST(BoundedCopy, MemcpyCopiesTheSmallerSize) {
    char dst[4] = {};
    const char src[] = "abcdef";
    EXPECT_EQ(nyra::boundedMemcpy(dst, 4, src, 6), 4u);
    EXPECT_EQ(std::memcmp(dst, "abcd", 4), 0);
    EXPECT_EQ(nyra::boundedMemcpy(dst, 0, src, 6), 0u);
    EXPECT_EQ(nyra::boundedMemcpy(dst, 4, src, 0), 0u);
    EXPECT_EQ(nyra::boundedMemcpy(nullptr, 4, src, 6), 0u);
    EXPECT_EQ(nyra::boundedMemcpy(dst, 4, nullptr, 6), 0u);
    EXPECT_EQ(nyra::boundedMemcpy(dst, 4, src, 2), 2u);
}

TEST(BoundedCopy, StrndupStopsAtNAndAtTheTerminator) {
    char *a = nyra::strndupBounded("abcdef", 3);
    EXPECT_STREQ(a, "abc");
    char *b = nyra::strndupBounded("ab", 10);
    EXPECT_STREQ(b, "ab");
    // A limit of 0 still yields an allocated empty string, which the caller must free like the
    // others.
    char *c = nyra::strndupBounded("", 0);
    EXPECT_STREQ(c, "");
    std::free(a);
    std::free(b);
    std::free(c);
}

} // namespace
