// The chip a process runs as comes from the NYRA_HOST_CHIP_FAMILY_ID setting, read once when the platform is
// first asked, which happens while the program starts: a child process started with the setting checks it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nyra/soc/SocInfo.h"

namespace {

TEST(SocFromEnvironment, CurrentChipFollowsTheChipFamilySetting) {
    nyra::SocTable table;
    // A family other than the host's default whose model has a record of its own.
    uint32_t family = 0;
    for (uint32_t f = 105; f <= 167 && family == 0; ++f) {
        const int32_t m = nyra::socModelOfChipFamily(f);
        if (m != 0 && m != nyra::socModelOfChipFamily(135) && table.records().count(m) != 0) family = f;
    }
    ASSERT_NE(family, 0u);
    ASSERT_EQ(setenv("NYRA_HOST_CHIP_FAMILY_ID", std::to_string(family).c_str(), 1), 0);
    const int32_t model = nyra::socModelOfChipFamily(family);
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child runs the program anew, with the setting
    EXPECT_EXIT(
        {
            nyra::SocInfo &info = nyra::socInfoInstance();
            const bool ok = nyra::cachedChipFamilyId() == family && nyra::currentSocModel(info) == model &&
                            nyra::currentSocRecord(info).model == model && nyra::isCurrentSocSupported(info);
            std::fprintf(stderr, "family %u model %d\n", nyra::cachedChipFamilyId(), nyra::currentSocModel(info));
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
