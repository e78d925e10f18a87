// Typed setting slots: defaults never replace explicit values, refusals leave the slot as it was.

#include <gtest/gtest.h>

#include "nyra/foundation/SettingsTable.h"
#include "support/api_log_capture.h"

namespace {

using namespace nyra;
using Table = SettingsTable<6>;

TEST(SettingsTable, UnsetSlotsReadAsZeroSilently) {
    Table t;
    support::ApiLogCapture log;
    EXPECT_FALSE(t.getBool(0));
    EXPECT_EQ(t.getUint32(5), 0u);
    EXPECT_EQ(t.getStatus(3), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(SettingsTable, DefaultOverrideOrder) {
    Table t;
    support::ApiLogCapture log;
    t.setUint32(1, 5, kSettingDefault, 0);
    t.setUint32(1, 7, kSettingOverride, 0);
    t.setUint32(1, 9, kSettingDefault, 0);
    EXPECT_EQ(t.getUint32(1), 7u);
    EXPECT_EQ(t.getStatus(1), kSettingOverride);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind(" <W> Attempted to set a default value of type ", 0), 0u);
    t.setUint32(2, 5, kSettingDefault, 0);
    t.setUint32(2, 9, kSettingDefault, 0);
    EXPECT_EQ(t.getUint32(2), 9u);
    EXPECT_EQ(t.getStatus(2), kSettingDefault);
    t.setUint32(1, 11, kSettingOverride, 0);
    EXPECT_EQ(t.getUint32(1), 11u) << "an explicit value replaces an explicit value";
}

TEST(SettingsTable, TypesAreKept) {
    Table t;
    t.setUint32(0, 4, kSettingOverride, 0);
    support::ApiLogCapture log;
    t.setBool(0, true, kSettingOverride, 0);
    EXPECT_EQ(t.getUint32(0), 4u);
    EXPECT_TRUE(log.contains(" <E> Attempted to set a different type "));
    log.clear();
    EXPECT_EQ(t.getUint64(0), 0u);
    EXPECT_TRUE(log.contains(" <E> Attempted to get a different type "));
    t.setUint64(3, 1ull << 40, kSettingDefault, 0);
    EXPECT_EQ(t.getUint64(3), 1ull << 40);
    t.setBool(4, true, kSettingDefault, 1);
    EXPECT_TRUE(t.getBool(4));
}

TEST(SettingsTable, BoundsAndStatusRefusals) {
    Table t;
    support::ApiLogCapture log;
    t.setBool(6, true, kSettingOverride, 0);
    EXPECT_EQ(log.all(), " <E> Attempted to set an out-of-bound setting 6, bound is 6\n");
    log.clear();
    EXPECT_FALSE(t.getBool(6));
    EXPECT_EQ(log.all(), " <E> Attempted to get an out-of-bound setting 6\n");
    log.clear();
    EXPECT_EQ(t.getStatus(6), 0u);
    EXPECT_EQ(t.getMark(6), 0u);
    EXPECT_EQ(log.lines()[0], " <E> Attempted to check existance of an out-of-bound setting 6\n");
    t.setBool(5, true, kSettingOverride, 0);
    EXPECT_TRUE(t.getBool(5));
    for (uint32_t bad : {0u, 3u}) {
        log.clear();
        t.setUint32(2, 1, bad, 0);
        EXPECT_EQ(log.all(), " <E> Setting error, status is " + std::to_string(bad) +
                                 ", it should be OVERRIDE(2) or DEFAULT(1)\n");
        EXPECT_EQ(t.getStatus(2), 0u);
    }
}

TEST(SettingsTable, MarkTwoKeepsTheMark) {
    Table t;
    t.setUint32(1, 1, kSettingDefault, 1);
    EXPECT_EQ(t.getMark(1), 1u);
    t.setUint32(1, 2, kSettingOverride, kKeepMark);
    EXPECT_EQ(t.getMark(1), 1u);
    EXPECT_EQ(t.getUint32(1), 2u);
    t.setUint32(1, 3, kSettingOverride, 0);
    EXPECT_EQ(t.getMark(1), 0u);
    static_assert(GraphLumoSettings::size() == 53 && ContextSettings::size() == 19 && DeviceSettings::size() == 11 &&
                  TensorSettings::size() == 6);
}

// Slots read together answer what the single getters answer, refusals and their lines included; `holds` tells
// a write that would change nothing (same status, type and value) from one that would.
TEST(SettingsTable, ReadTogetherAnswersAsTheGettersDo) {
    Table t;
    t.setBool(0, true, kSettingOverride, 0);
    t.setUint32(1, 7, kSettingDefault, 0);
    t.setUint64(2, 1ull << 40, kSettingOverride, 0);
    support::ApiLogCapture log;
    struct Seen {
        bool b;
        uint32_t u;
        uint64_t w, wrongType, outOfBound;
    };
    const Seen seen = t.readTogether([](const auto &r) {
        return Seen{r.getBool(0), r.getUint32(1), r.getUint64(2), r.getUint64(1), r.getUint64(6)};
    });
    EXPECT_TRUE(seen.b);
    EXPECT_EQ(seen.u, 7u);
    EXPECT_EQ(seen.w, 1ull << 40);
    EXPECT_EQ(seen.wrongType, 0u);
    EXPECT_EQ(seen.outOfBound, 0u);
    EXPECT_TRUE(log.contains(" <E> Attempted to get a different type "));
    EXPECT_TRUE(log.contains(" <E> Attempted to get an out-of-bound setting 6\n"));

    struct Case {
        size_t slot;
        bool value;
        uint32_t status;
        bool holds;
    };
    for (const Case &c : {Case{0, true, kSettingOverride, true}, Case{0, false, kSettingOverride, false},
                          Case{0, true, kSettingDefault, false}, Case{1, true, kSettingDefault, false},
                          Case{3, false, kSettingOverride, false}, Case{6, true, kSettingOverride, false}})
        EXPECT_EQ(t.readTogether([&](const auto &r) { return r.holds(c.slot, c.value, c.status); }), c.holds)
            << "slot " << c.slot << " value " << c.value << " status " << c.status;
    t.setBool(3, true, kSettingDefault, 0);
    EXPECT_FALSE(t.readTogether([](const auto &r) { return r.holds(3, true, kSettingOverride); }));
    t.setBool(3, true, kSettingOverride, kKeepMark);
    EXPECT_TRUE(t.readTogether([](const auto &r) { return r.holds(3, true, kSettingOverride); }));
}

} // namespace
