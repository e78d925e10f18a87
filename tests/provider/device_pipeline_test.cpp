#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "provider/provider_fixture.h"
#include "support/api_log_capture.h"

using namespace provider_test;
using namespace nyra::lumo;
using nyra::DeviceRecord;

namespace {

Status create(Bundle &b, const std::vector<const NyraDevice_Config_t *> &list, Nyra_DeviceHandle_t *out) {
    std::vector<const NyraDevice_Config_t *> l = list;
    l.push_back(nullptr);
    return pipeline::deviceCreate(b, 0, l.data(), out);
}

bool inside(const void *p, const nyra::SavedPlatformInfo &saved) {
    auto *b = reinterpret_cast<const uint8_t *>(p);
    return b >= saved.block.get() && b < saved.block.get() + saved.size;
}

} // namespace

TEST(DevicePipeline, DefaultPlatformCreatesAndFreesWithRecycledHandle) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(pipeline::deviceCreate(b, 0, nullptr, &dev), 0u);
    EXPECT_EQ(key(dev), 1u);

    const NyraDevice_PlatformInfo_t *info = nullptr;
    ASSERT_EQ(pipeline::deviceGetInfo(b, dev, &info), 0u);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->v1.numHwDevices, 1u);
    EXPECT_EQ(info->v1.hwDevices[0].v1.numCores, 1u);
    EXPECT_EQ(info->v1.hwDevices[0].v1.cores[0].v1.coreId, 1u);
    // The router's settings land in the new record: architecture and VTCM size with OVERRIDE status.
    DeviceRecord *rec = b.devices->getDevice(1);
    EXPECT_EQ(rec->settings.getUint32(nyra::device_setting::kArch), 73u);
    EXPECT_EQ(rec->settings.getStatus(nyra::device_setting::kArch), nyra::kSettingOverride);
    EXPECT_EQ(rec->settings.getUint32(nyra::device_setting::kVtcmSize), 8u << 20);
    EXPECT_EQ(rec->settings.getStatus(nyra::device_setting::kSocModel), nyra::kSettingDefault);
    EXPECT_EQ(rec->keySnapshot(), (std::vector<LumoDeviceKey>{{0, 1, 0}}));

    ASSERT_EQ(pipeline::deviceFree(b, dev), 0u);
    EXPECT_EQ(pipeline::deviceGetInfo(b, dev, &info), NYRA_DEVICE_ERROR_INVALID_HANDLE);
    Nyra_DeviceHandle_t again = nullptr;
    ASSERT_EQ(pipeline::deviceCreate(b, 0, nullptr, &again), 0u);
    EXPECT_EQ(key(again), 1u);
}

TEST(DevicePipeline, FreeIsRefusedWhileAContextUsesTheDevice) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(pipeline::deviceCreate(b, 0, nullptr, &dev), 0u);
    ASSERT_EQ(b.devices->registerContext(key(dev), 7), 0u);
    EXPECT_EQ(pipeline::deviceFree(b, dev), NYRA_DEVICE_ERROR_ASSOCIATED_TO_CONTEXT);
    const NyraDevice_PlatformInfo_t *info = nullptr;
    EXPECT_EQ(pipeline::deviceGetInfo(b, dev, &info), 0u) << "the device stays usable";
    ASSERT_EQ(b.devices->deregisterContext(key(dev), 7), 0u);
    EXPECT_EQ(pipeline::deviceFree(b, dev), 0u);
    EXPECT_EQ(b.devices->registerContext(key(dev), 8), NYRA_DEVICE_ERROR_INVALID_HANDLE);
}

TEST(DevicePipeline, DevicesOnOneCoreShareTheKeyAndSetUpOnce) {
    TestProvider tp(std::make_unique<TestRouter>(std::vector<uint32_t>{2}));
    Bundle &b = tp.bundle();
    ClientPlatform core2({2});
    Nyra_DeviceHandle_t a = nullptr, c = nullptr;
    ASSERT_EQ(create(b, {&core2.config}, &a), 0u);
    ASSERT_EQ(create(b, {&core2.config}, &c), 0u);
    const LumoDeviceKey k{0, 2, 0};
    EXPECT_EQ(tp.router->transportSetups, 1);
    EXPECT_EQ(tp.router->keyLogLevels, 1);
    bool found = false;
    EXPECT_EQ(b.deviceKeys->findDeviceHandle(k, 1, found), key(c));
    EXPECT_TRUE(found);

    // A freed handle leaves the key's list, so the list never names whichever device gets the handle next.
    ASSERT_EQ(pipeline::deviceFree(b, a), 0u);
    EXPECT_EQ(b.deviceKeys->findDeviceHandle(k, 0, found), key(c));
    EXPECT_EQ(b.deviceKeys->findDeviceHandle(k, 1, found), 0u);
    EXPECT_FALSE(found);
}

TEST(DevicePipeline, SavedCopyHoldsTheFirstDeviceAndPointsIntoItself) {
    TestProvider tp(std::make_unique<TestRouter>(std::vector<uint32_t>{2, 2}));
    Bundle &b = tp.bundle();
    ClientPlatform client({2}, 0, 1);
    uint32_t ext[5] = {9, 8, 7, 6, 5};
    client.devices[0].v1.deviceInfoExtension = ext;
    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(create(b, {&client.config}, &dev), 0u);
    DeviceRecord *rec = b.devices->getDevice(key(dev));
    const NyraDevice_PlatformInfo_t *saved = rec->savedPlatformInfo.info();
    EXPECT_EQ(saved->v1.numHwDevices, 1u);
    EXPECT_TRUE(inside(saved->v1.hwDevices, rec->savedPlatformInfo));
    EXPECT_TRUE(inside(saved->v1.hwDevices[0].v1.cores, rec->savedPlatformInfo));
    EXPECT_TRUE(inside(saved->v1.hwDevices[0].v1.deviceInfoExtension, rec->savedPlatformInfo));
    EXPECT_EQ(0, std::memcmp(saved->v1.hwDevices[0].v1.deviceInfoExtension, ext, sizeof ext));
    EXPECT_EQ(saved->v1.hwDevices[0].v1.cores[0].v1.coreId, 2u);
}

TEST(DevicePipeline, ConfigListRules) {
    {
        // The last platform entry wins.
        TestProvider tp(std::make_unique<TestRouter>(std::vector<uint32_t>{3}));
        Bundle &b = tp.bundle();
        ClientPlatform first({1}), last({3});
        Nyra_DeviceHandle_t dev = nullptr;
        ASSERT_EQ(create(b, {&first.config, &last.config}, &dev), 0u);
        EXPECT_EQ(b.devices->getDevice(key(dev))->keySnapshot(), (std::vector<LumoDeviceKey>{{0, 3, 0}}));
    }
    {
        // Custom entries alone: the router sees them, then the default platform is loaded.
        TestProvider tp;
        Bundle &b = tp.bundle();
        const uint32_t socOption[1] = {0};
        NyraDevice_Config_t custom{};
        custom.option = NYRA_DEVICE_CONFIG_OPTION_CUSTOM;
        custom.customConfig = socOption;
        support::ApiLogCapture log;
        Nyra_DeviceHandle_t dev = nullptr;
        ASSERT_EQ(create(b, {&custom}, &dev), 0u);
        EXPECT_TRUE(log.contains("Specified config SOC"));
        EXPECT_TRUE(log.contains("Loading default platform info"));
        EXPECT_EQ(b.devices->getDevice(key(dev))->keySnapshot(), (std::vector<LumoDeviceKey>{{0, 1, 0}}));
    }
}

TEST(DevicePipeline, RefusedConfigurationsLeaveNoDevice) {
    TestProvider tp(std::make_unique<TestRouter>(std::vector<uint32_t>{2, 1}));
    Bundle &b = tp.bundle();
    ClientPlatform noCores({});
    ClientPlatform core0({0});
    ClientPlatform core3({3});
    ClientPlatform badDevice({1}, 2);
    ClientPlatform wrongType({1});
    wrongType.cores[0].v1.coreType = 1;
    NyraDevice_Config_t nullCustom{};
    nullCustom.option = NYRA_DEVICE_CONFIG_OPTION_CUSTOM;
    const uint32_t unknownOption[1] = {5};
    NyraDevice_Config_t badCustom{};
    badCustom.option = NYRA_DEVICE_CONFIG_OPTION_CUSTOM;
    badCustom.customConfig = unknownOption;
    NyraDevice_Config_t badOption{};
    badOption.option = 9;
    badOption.customConfig = unknownOption;

    const struct {
        const char *what;
        const NyraDevice_Config_t *config;
        Status expected;
    } cases[] = {
        {"first device without cores", &noCores.config, NYRA_DEVICE_ERROR_INVALID_CONFIG},
        {"core id 0 is no core of the platform", &core0.config, NYRA_DEVICE_ERROR_INVALID_CONFIG},
        {"core id past the last core", &core3.config, NYRA_DEVICE_ERROR_INVALID_CONFIG},
        {"device id past the platform", &badDevice.config, NYRA_DEVICE_ERROR_INVALID_CONFIG},
        {"core type differs", &wrongType.config, NYRA_DEVICE_ERROR_INVALID_CONFIG},
        {"custom entry without payload", &nullCustom, NYRA_DEVICE_ERROR_INVALID_CONFIG},
        {"custom option the router refuses", &badCustom, NYRA_DEVICE_ERROR_INVALID_CONFIG},
        {"unknown option", &badOption, NYRA_DEVICE_ERROR_INVALID_CONFIG},
    };
    for (const auto &c : cases) {
        Nyra_DeviceHandle_t dev = reinterpret_cast<Nyra_DeviceHandle_t>(uintptr_t{99});
        EXPECT_EQ(create(b, {c.config}, &dev), c.expected) << c.what;
        EXPECT_EQ(dev, nullptr) << c.what;
        EXPECT_EQ(b.devices->size(), 0u) << c.what;
    }
    // The last core of a device is a valid core: the platform numbers cores from 1.
    ClientPlatform lastCore({2});
    Nyra_DeviceHandle_t dev = nullptr;
    EXPECT_EQ(create(b, {&lastCore.config}, &dev), 0u);
    EXPECT_EQ(pipeline::deviceCreate(b, 0, nullptr, nullptr), NYRA_COMMON_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(pipeline::deviceCreate(b, 42, nullptr, &dev), NYRA_LOG_ERROR_INVALID_ARGUMENT) << "an unknown log handle";
}

TEST(DevicePipeline, MulticoreRequestIsRefusedByThisRouter) {
    TestProvider tp(std::make_unique<TestRouter>(std::vector<uint32_t>{4}));
    Bundle &b = tp.bundle();
    ClientPlatform two({1, 2});
    Nyra_DeviceHandle_t dev = nullptr;
    EXPECT_EQ(create(b, {&two.config}, &dev), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(b.devices->size(), 0u);
}

TEST(DevicePipeline, InfoCallsArgumentsAndRouterWithoutPlatform) {
    TestProvider tp(std::make_unique<TestRouter>(std::vector<uint32_t>{}, false));
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(pipeline::deviceCreate(b, 0, nullptr, &dev), 0u);
    const NyraDevice_PlatformInfo_t *info = reinterpret_cast<const NyraDevice_PlatformInfo_t *>(1);
    EXPECT_EQ(pipeline::deviceGetInfo(b, dev, &info), 0u);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(pipeline::deviceGetInfo(b, nullptr, &info), NYRA_DEVICE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(pipeline::deviceGetInfo(b, dev, nullptr), NYRA_COMMON_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(pipeline::deviceGetPlatformInfo(b, 0, &info), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(pipeline::deviceFree(b, nullptr), NYRA_DEVICE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(pipeline::deviceSetConfig(b, nullptr, nullptr), NYRA_DEVICE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(pipeline::deviceSetConfig(b, dev, nullptr), 0u);
}

TEST(DevicePipeline, PlatformInfoAndInfrastructureAreTheRoutersOwn) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    const NyraDevice_PlatformInfo_t *info = nullptr;
    ASSERT_EQ(pipeline::deviceGetPlatformInfo(b, 0, &info), 0u);
    EXPECT_EQ(info, b.router->platformInfo());
    EXPECT_EQ(pipeline::deviceGetPlatformInfo(b, 0, nullptr), NYRA_COMMON_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(pipeline::deviceGetPlatformInfo(b, 5, &info), NYRA_DEVICE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(pipeline::deviceFreePlatformInfo(b, 0, info), 0u);
    EXPECT_EQ(pipeline::deviceFreePlatformInfo(b, 0, nullptr), NYRA_COMMON_ERROR_INVALID_ARGUMENT);
    NyraDevice_Infrastructure_t first = nullptr, second = nullptr;
    ASSERT_EQ(pipeline::deviceGetInfrastructure(b, &first), 0u);
    ASSERT_EQ(pipeline::deviceGetInfrastructure(b, &second), 0u);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second) << "the record is made once and cached";
    EXPECT_EQ(pipeline::deviceGetInfrastructure(b, nullptr), NYRA_COMMON_ERROR_INVALID_ARGUMENT);
}

TEST(DevicePipeline, SetConfigHandsEveryEntryToTheRouter) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(pipeline::deviceCreate(b, 0, nullptr, &dev), 0u);
    const uint32_t arch[1] = {1}, bad[1] = {3};
    NyraDevice_Config_t ok{}, refused{}, empty{};
    ok.customConfig = arch;
    refused.customConfig = bad;
    const NyraDevice_Config_t *good[] = {&ok, nullptr};
    const NyraDevice_Config_t *mixed[] = {&ok, &refused, nullptr};
    const NyraDevice_Config_t *noPayload[] = {&empty, nullptr};
    EXPECT_EQ(pipeline::deviceSetConfig(b, dev, good), 0u);
    EXPECT_EQ(pipeline::deviceSetConfig(b, dev, mixed), NYRA_DEVICE_ERROR_INVALID_CONFIG);
    EXPECT_EQ(pipeline::deviceSetConfig(b, dev, noPayload), NYRA_DEVICE_ERROR_INVALID_CONFIG);
    EXPECT_EQ(pipeline::deviceSetConfig(b, reinterpret_cast<Nyra_DeviceHandle_t>(uintptr_t{9}), good),
              NYRA_DEVICE_ERROR_INVALID_HANDLE);
}
