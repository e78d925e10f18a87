// Multicore core ids are process-wide and fixed by the first multicore device: this suite runs alone.

#include <gtest/gtest.h>

#include "nyra/soc/SocInfo.h"
#include "provider/provider_fixture.h"
#include "support/api_log_capture.h"

using namespace provider_test;
using namespace nyra::lumo;

namespace {

std::unique_ptr<TestRouter> multicoreRouter(uint32_t cores) {
    auto r = std::make_unique<TestRouter>(std::vector<uint32_t>{cores});
    r->multicore = true;
    return r;
}

Status createOn(Bundle &b, const std::vector<uint32_t> &coreIds, Nyra_DeviceHandle_t *out) {
    ClientPlatform p(coreIds);
    const NyraDevice_Config_t *list[] = {&p.config, nullptr};
    return pipeline::deviceCreate(b, 0, list, out);
}

LumoDeviceKey keyOf(Bundle &b, Nyra_DeviceHandle_t dev) {
    return b.devices->getDevice(key(dev))->keySnapshot().at(0);
}

constexpr uint32_t kMark = 0x01010000u;

} // namespace

TEST(Multicore, KeysFollowTheCoreListAndItsOrder) {
    TestProvider tp(multicoreRouter(4));
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t a = nullptr, same = nullptr, reordered = nullptr, other = nullptr;
    ASSERT_EQ(createOn(b, {1, 2}, &a), 0u);
    ASSERT_EQ(createOn(b, {1, 2}, &same), 0u);
    ASSERT_EQ(createOn(b, {2, 1}, &reordered), 0u);
    ASSERT_EQ(createOn(b, {1, 2, 3}, &other), 0u);
    EXPECT_EQ(keyOf(b, a), (LumoDeviceKey{0, kMark | 5, 0})) << "the first id follows the device's 4 cores";
    EXPECT_TRUE(keyOf(b, a).isMulticore());
    EXPECT_EQ(keyOf(b, same), keyOf(b, a));
    EXPECT_EQ(keyOf(b, reordered), (LumoDeviceKey{0, kMark | 6, 0}));
    EXPECT_EQ(keyOf(b, other), (LumoDeviceKey{0, kMark | 7, 0}));

    // Members and multicore keys are all known; expansion gives the distinct member cores in key order.
    const auto all = b.deviceKeys->collectAllKeys();
    EXPECT_EQ(all.size(), 3u + 3u);
    EXPECT_EQ(b.deviceKeys->getMulticoreMembers(keyOf(b, reordered)),
              (std::vector<LumoDeviceKey>{{0, 2, 0}, {0, 1, 0}}));
    EXPECT_EQ(b.deviceKeys->expandMulticoreKeys({keyOf(b, other), {0, 4, 0}, keyOf(b, a)}),
              (std::vector<LumoDeviceKey>{{0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}}));
    // A member core finds the devices of its multicore key.
    bool found = false;
    Nyra_DeviceHandle_t single = nullptr;
    EXPECT_EQ(b.deviceKeys->findDeviceHandle({0, 3, 0}, 0, found), key(other));
    (void)single;
}

TEST(Multicore, RejectedRequests) {
    TestProvider tp(multicoreRouter(4));
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t dev = nullptr;
    support::ApiLogCapture log;
    EXPECT_EQ(createOn(b, {1, 1}, &dev), NYRA_COMMON_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("coreId duplication"));
    EXPECT_EQ(b.devices->size(), 0u);
}

TEST(Multicore, CoreIdsStopAt255) {
    TestProvider tp(multicoreRouter(4));
    Bundle &b = tp.bundle();
    // First id 5 is fixed for the process; every new member list takes the next one, up to 255.
    std::vector<std::vector<uint32_t>> lists;
    for (uint32_t x : {1u, 2u, 3u, 4u})
        for (uint32_t y : {1u, 2u, 3u, 4u})
            for (uint32_t z : {1u, 2u, 3u, 4u})
                for (uint32_t w : {1u, 2u, 3u, 4u}) {
                    std::vector<uint32_t> l{x, y, z, w};
                    std::set<uint32_t> s(l.begin(), l.end());
                    if (s.size() == 4) lists.push_back(l);
                    if (x != y) lists.push_back({x, y});
                    if (x != y && y != z && x != z) lists.push_back({x, y, z});
                }
    std::sort(lists.begin(), lists.end());
    lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
    ASSERT_EQ(lists.size(), 60u);
    // Five devices of four cores give 300 distinct member lists; ids 5 to 255 make 251 keys.
    TestProvider wide(std::make_unique<TestRouter>(std::vector<uint32_t>{4, 4, 4, 4, 4}));
    wide.router->multicore = true;
    Bundle &wb = wide.bundle();
    uint32_t made = 0;
    Status last = 0;
    for (uint32_t device = 0; device < 5 && last == 0; ++device) {
        for (const auto &l : lists) {
            ClientPlatform p(l, device);
            const NyraDevice_Config_t *config[] = {&p.config, nullptr};
            Nyra_DeviceHandle_t dev = nullptr;
            last = pipeline::deviceCreate(wb, 0, config, &dev);
            if (last != 0) break;
            ++made;
        }
    }
    EXPECT_EQ(last, NYRA_DEVICE_ERROR_INVALID_CONFIG);
    EXPECT_EQ(made, 251u);
    EXPECT_EQ(wb.devices->size(), 251u) << "the refused device is not created";
    (void)b;
}

TEST(SubsystemRestart, OtherStatusesPassThrough) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    support::ApiLogCapture log;
    EXPECT_EQ(checkForSSR(b, NYRA_GRAPH_ERROR_ABORTED, {}), NYRA_GRAPH_ERROR_ABORTED);
    EXPECT_TRUE(log.contains("SSR not encountered"));
    EXPECT_TRUE(tp.router->queried.empty());
}

TEST(SubsystemRestart, UnconfirmedRestartQueriesEveryKeyOnce) {
    TestProvider tp(multicoreRouter(4));
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t a = nullptr, c = nullptr;
    ASSERT_EQ(createOn(b, {1}, &a), 0u);
    ASSERT_EQ(createOn(b, {2, 3}, &c), 0u);
    EXPECT_EQ(checkForSSR(b, NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION, {0, 1, 0}),
              NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION);
    EXPECT_EQ(tp.router->queried.size(), 4u) << "core 1, cores 2 and 3, and the multicore key";
    EXPECT_FALSE(b.ssrInProgress->load());
}

TEST(SubsystemRestart, RestartOfAMemberInvalidatesItsMulticoreObjects) {
    TestProvider tp(multicoreRouter(4));
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t single = nullptr, multi = nullptr, spare = nullptr;
    ASSERT_EQ(createOn(b, {2}, &single), 0u);
    ASSERT_EQ(createOn(b, {2, 3}, &multi), 0u);
    ASSERT_EQ(createOn(b, {4}, &spare), 0u);
    const LumoDeviceKey core2{0, 2, 0}, core4{0, 4, 0};
    const LumoDeviceKey mc = keyOf(b, multi);
    const uint32_t g1 = addTestGraph(*tp.graphs, core2);
    const uint32_t g2 = addTestGraph(*tp.graphs, mc);
    const uint32_t g3 = addTestGraph(*tp.graphs, core4);
    const uint32_t c1 = addTestContext(*tp.contexts, {core4, mc});
    const uint32_t c2 = addTestContext(*tp.contexts, {core4});
    tp.router->restarted = {core2};

    EXPECT_EQ(checkForSSR(b, NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION, core2), NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION)
        << "recovered";
    EXPECT_TRUE(tp.graphs->isInvalid(g1));
    EXPECT_TRUE(tp.graphs->isInvalid(g2));
    EXPECT_FALSE(tp.graphs->isInvalid(g3));
    EXPECT_TRUE(tp.contexts->isInvalid(c1));
    EXPECT_FALSE(tp.contexts->isInvalid(c2));
    EXPECT_FALSE(b.ssrInProgress->load());

    tp.router->terminateAnswer = NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION_FATAL;
    EXPECT_EQ(checkForSSR(b, NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION, core2),
              NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION_FATAL);
    EXPECT_FALSE(b.ssrInProgress->load());
}

// On SoC model 72 the default platform is the first core of the router's first device alone, so a
// multicore router device still gives a single-core default device.
TEST(DefaultPlatform, Soc72UsesTheFirstCoreOnly) {
    nyra::SocInfo &soc = nyra::socInfoInstance();
    nyra::setSocModelOverride(soc, 72);
    TestProvider tp(std::make_unique<TestRouter>(std::vector<uint32_t>{4}));
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t dev = nullptr;
    EXPECT_EQ(pipeline::deviceCreate(b, 0, nullptr, &dev), 0u);
    EXPECT_EQ(keyOf(b, dev), (LumoDeviceKey{0, 1, 0}));
    nyra::clearSocModelOverride(soc);
    Nyra_DeviceHandle_t other = nullptr;
    EXPECT_EQ(pipeline::deviceCreate(b, 0, nullptr, &other), NYRA_COMMON_ERROR_NOT_SUPPORTED)
        << "elsewhere the whole four-core device is asked for, and this router has no multicore";
}
