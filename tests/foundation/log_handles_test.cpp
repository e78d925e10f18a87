// Log handle records and their registry.

#include <gtest/gtest.h>

#include "nyra/foundation/ApiLog.h"
#include "support/api_log_capture.h"

namespace {

using nyra::LogHandle;
using nyra::LogHandleRegistry;

// Follows log handle records through their registry: adding one stores a copy and issues its key,
// and that key then serves to look it up, mark it in use and remove it. The callback is never
// called; its address only shows that the stored copy keeps it. Refused removals are checked by
// status and by the captured log text.
void someCallback(const char *, NyraLog_Level_t, uint64_t, va_list) {}

TEST(LogHandleRegistry, AddWritesTheKeyIntoTheStoredCopyAndTheCaller) {
    LogHandleRegistry r;
    LogHandle record(someCallback, 4);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(r.add(record, &a), 0u);
    EXPECT_EQ(r.add(record, &b), 0u);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(record.getKey(), 0u) << "the caller's record is copied, not kept";
    // The lookup gives a pointer and a found flag; for an unknown key these are null and false.
    auto [stored, found] = r.get(2);
    ASSERT_TRUE(found);
    EXPECT_EQ(stored->getKey(), 2u);
    EXPECT_EQ(stored->getLogLevel(), 4);
    EXPECT_EQ(stored->getCallback(), &someCallback);
    EXPECT_FALSE(r.get(3).second);
    EXPECT_EQ(r.get(3).first, nullptr);
}

TEST(LogHandleRegistry, ZeroStandsForNoHandleAndIsContained) {
    LogHandleRegistry r;
    // True even while the registry is empty, so contains alone does not prove that get will find a
    // record.
    EXPECT_TRUE(r.contains(0));
    EXPECT_FALSE(r.contains(1));
    uint32_t k = 0;
    r.add(LogHandle(nullptr, 2), &k);
    EXPECT_TRUE(r.contains(k));
}

TEST(LogHandleRegistry, RemovalRefusesUnknownAndInUseHandles) {
    LogHandleRegistry r;
    uint32_t k = 0;
    r.add(LogHandle(nullptr, 3), &k);
    // While this use is held the handle cannot be removed; the matching decrement below lifts the
    // refusal.
    ASSERT_TRUE(r.incrementInUse(k));
    support::ApiLogCapture log;
    EXPECT_EQ(r.remove(k), 11003u);
    EXPECT_EQ(log.all(), " <E> Failed to delete in-use log handle 1\n");
    ASSERT_TRUE(r.decrementInUse(k));
    // Drops the first message, so the next comparison sees only what the successful removal logs.
    log.clear();
    EXPECT_EQ(r.remove(k), 0u);
    EXPECT_EQ(log.all(), "");
    // Both refusals share status 11003; only the log text tells an in-use handle from a missing
    // one.
    EXPECT_EQ(r.remove(k), 11003u);
    EXPECT_EQ(log.all(), " <E> Unable to delete non-existent log handle 1\n");
    EXPECT_FALSE(r.incrementInUse(k));
}

TEST(LogHandleRegistry, EmptiedRegistryStartsItsKeysAgain) {
    LogHandleRegistry r;
    uint32_t a = 0, b = 0, c = 0;
    r.add(LogHandle(), &a);
    r.add(LogHandle(), &b);
    r.remove(b);
    r.remove(a);
    r.add(LogHandle(), &c);
    EXPECT_EQ(c, 1u);
}

} // namespace
