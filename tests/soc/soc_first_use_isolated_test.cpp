// The first uses of the SoC service in a fresh process: one object, one chip query, family 0 read as the
// default family.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/settings.h"
#include "nyra/soc/SocInfo.h"

namespace {

TEST(SocFirstUse, ConcurrentFirstCallsShareOneServiceAndOneChipQuery) {
    host::settings().chip_family_id = 0;
    std::atomic<bool> go{false};
    std::vector<nyra::SocInfo *> seen(8, nullptr);
    std::vector<uint32_t> families(8, 1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = &nyra::socInfoInstance();
            families[i] = nyra::cachedChipFamilyId();
        });
    go = true;
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(families[i], 0u);
    }
    host::settings().chip_family_id = 135;
    EXPECT_EQ(nyra::cachedChipFamilyId(), 0u) << "the platform is asked once per process";

    // Family 0 resolves through entry 30 of the family table: the default chip.
    nyra::SocInfo &info = nyra::socInfoInstance();
    EXPECT_EQ(nyra::currentSocModel(info), nyra::socModelOfChipFamily(135));
    EXPECT_TRUE(nyra::isCurrentSocSupported(info));
    EXPECT_EQ(nyra::currentSocRecord(info).dspInfos[0].arch, 73u);
}

} // namespace
