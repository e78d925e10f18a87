#include "kxn/platform_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace {

TEST(PlatformTablesTest, CnocTypeOfAnswersItsRowsAndRefusesOtherKeys) {
    struct Case {
        const char *key;
        std::uint32_t first, second;
    };
    for (const Case c : {Case{"GINKGO", 0x800, 23}, Case{"", 0x4001000, 23}}) {
        SCOPED_TRACE(std::string("key \"") + c.key + "\"");
        CnocType t;
        EXPECT_EQ(t.values, nullptr);
        cnoc_type_of(t, c.key);
        ASSERT_NE(t.values, nullptr);
        EXPECT_EQ(t.values[0], c.first);
        EXPECT_EQ(t.values[1], c.second);
    }
    for (const char *key : {"ginkgo", "GINKGO ", "NX7310", "UNKNOWN"}) {
        SCOPED_TRACE(key);
        CnocType t;
        try {
            cnoc_type_of(t, key);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Unsupported CNoC type");
        }
        EXPECT_EQ(t.values, nullptr);
    }
}

TEST(PlatformTablesTest, FamilyFromNameMatchesWholeNamesExactly) {
    struct Case {
        const char *name;
        std::uint32_t family;
    };
    // clang-format off
    const Case cases[] = {
        {"ALDER", 1},   {"NX6811", 1},  {"FIR", 6},      {"GINKGO", 7}, {"NX7313", 7}, {"LARCH", 12},
        {"NX7360", 12}, {"MAPLE", 13},  {"CYPRESS", 26}, {"NX8181", 26},
        // Misses: other case, part of a name, a longer name, the unknown family's own name, nothing.
        {"ginkgo", 0},  {"GINK", 0},    {"GINKGO2", 0},  {"UNKNOWN", 0}, {"", 0},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(soc_family_from_name(c.name), c.family) << c.name;
}

TEST(PlatformTablesTest, FamilyNamesRoundTripThroughTheMap) {
    EXPECT_EQ(soc_family_name(0), "UNKNOWN");
    EXPECT_EQ(soc_family_name(27), "");
    EXPECT_EQ(soc_family_name(0xFFFFFFFFu), "");
    std::set<std::string> names;
    for (std::uint32_t f = 1; f <= kSocFamilyCount; ++f) {
        const std::string name = soc_family_name(f);
        EXPECT_FALSE(name.empty()) << f;
        EXPECT_EQ(soc_family_from_name(name), f) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), kSocFamilyCount);
}

TEST(PlatformTablesTest, FamilyFromArchAcceptsOnlyListedVersions) {
    struct Case {
        unsigned arch;
        std::uint32_t family;
    };
    // clang-format off
    const Case cases[] = {
        {68, 1}, {69, 5}, {73, 7}, {75, 13}, {79, 15}, {81, 19},
        // Between, below and above the listed versions: family 1.
        {70, 1}, {74, 1}, {0, 1},  {67, 1},  {82, 1},  {0xFFFFFFFFu, 1},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(soc_family_from_arch(c.arch), c.family) << c.arch;
}

} // namespace
