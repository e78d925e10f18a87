// The router's start-up: chip detection, the supported-features table and the platform information block.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nyra/foundation/OsWrappers.h"
#include "nyra/foundation/SettingsTable.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/soc/SocInfo.h"
#include "support/api_log_capture.h"

namespace {

using nyra::lumo::PlatformDeviceExtension;
using nyra::lumo::RouterKestrel;
using PlatformInfoHeader = NyraDevice_PlatformInfo_t;
using PlatformDeviceRecord = NyraDevice_HardwareDeviceInfo_t;
using PlatformCoreRecord = NyraDevice_CoreInfo_t;

PlatformDeviceExtension *extensionOf(const PlatformDeviceRecord &d) {
    return static_cast<PlatformDeviceExtension *>(d.v1.deviceInfoExtension);
}

class RouterPlatform : public ::testing::Test {
protected:
    void TearDown() override {
        nyra::setPlatformSocModel(0);
        nyra::clearSocModelOverride(nyra::socInfoInstance());
    }
};

// Every address in the block points into it, and the records say what the descriptions say.
void expectWellFormed(const std::vector<uint8_t> &block) {
    ASSERT_GE(block.size(), sizeof(PlatformInfoHeader));
    const uint8_t *begin = block.data();
    const uint8_t *end = begin + block.size();
    auto inside = [&](const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        return b >= begin && b + n <= end;
    };
    const auto *h = reinterpret_cast<const PlatformInfoHeader *>(begin);
    EXPECT_EQ(h->version, 1u);
    ASSERT_TRUE(inside(h->v1.hwDevices, h->v1.numHwDevices * sizeof(PlatformDeviceRecord)));
    for (uint32_t i = 0; i < h->v1.numHwDevices; ++i) {
        const PlatformDeviceRecord &d = h->v1.hwDevices[i];
        EXPECT_EQ(d.version, 1u);
        EXPECT_EQ(d.v1.deviceId, i);
        EXPECT_EQ(d.v1.deviceType, 0u);
        ASSERT_TRUE(inside(extensionOf(d), sizeof(PlatformDeviceExtension)));
        ASSERT_TRUE(inside(d.v1.cores, d.v1.numCores * sizeof(PlatformCoreRecord))) << "device " << i;
        for (uint32_t c = 0; c < d.v1.numCores; ++c) {
            EXPECT_EQ(d.v1.cores[c].version, 1u);
            EXPECT_EQ(d.v1.cores[c].v1.coreId, c + 1);
            EXPECT_EQ(d.v1.cores[c].v1.coreType, 0u);
            EXPECT_EQ(d.v1.cores[c].v1.coreInfoExtension, nullptr);
        }
    }
}

TEST_F(RouterPlatform, WithNoChipDetectedInitDescribesTheDefaultModel) {
    nyra::setPlatformSocModel(0);
    RouterKestrel router;
    ASSERT_EQ(router.init(), 0u);
    const std::vector<uint8_t> &block = router.platformInfo();
    expectWellFormed(block);
    const auto *h = reinterpret_cast<const PlatformInfoHeader *>(block.data());
    ASSERT_EQ(h->v1.numHwDevices, 1u);
    EXPECT_EQ(h->v1.hwDevices[0].v1.numCores, 1u);
    const nyra::lumo::PlatformDeviceExtension &e = *extensionOf(h->v1.hwDevices[0]);
    EXPECT_EQ(e.deviceType, 0u);
    EXPECT_EQ(e.vtcmSizeMb, 8u);
    EXPECT_EQ(e.socModel, static_cast<uint32_t>(nyra::defaultSocModel(nyra::socInfoInstance())));
    EXPECT_EQ(e.supportFlagA, 1u);
    EXPECT_EQ(e.supportFlagB, 1u);
    EXPECT_EQ(e.dspArch, 73u);
}

TEST_F(RouterPlatform, AFailedInitKeepsThePreviousBlock) {
    RouterKestrel router;
    ASSERT_EQ(router.init(), 0u);
    const std::vector<uint8_t> before = router.platformInfo();
    support::ApiLogCapture log;
    nyra::setPlatformSocModel(0xFE); // no such chip
    EXPECT_NE(router.init(), 0u);
    EXPECT_TRUE(log.contains(" <E> Unsupported PelmarModel by LUMO backend\n"));
    EXPECT_TRUE(log.contains(" <E> Init support device platform info failed\n"));
    EXPECT_EQ(router.platformInfo().size(), before.size());
}

TEST_F(RouterPlatform, EveryKnownChipGivesAWellFormedBlock) {
    std::vector<uint8_t> block;
    support::ApiLogCapture log;
    EXPECT_EQ(RouterKestrel::loadPlatformInfo({}, block), 1004u);
    EXPECT_TRUE(log.contains(" <E> No soc provided, unable to load PlatformInfo\n"));
    for (const auto &[model, record] : nyra::socInfoInstance().table.records()) {
        if (model <= 0 || model > 0xFF) continue;
        bool known = true;
        for (const nyra::DspInfo &d : record.dspInfos)
            known = known && d.arch != 0;
        if (!known) continue;
        SCOPED_TRACE(model);
        ASSERT_EQ(RouterKestrel::loadPlatformInfo({static_cast<uint32_t>(model)}, block), 0u);
        expectWellFormed(block);
        const auto *h = reinterpret_cast<const PlatformInfoHeader *>(block.data());
        ASSERT_EQ(h->v1.numHwDevices, record.dspInfos.size());
        for (uint32_t i = 0; i < h->v1.numHwDevices; ++i) {
            EXPECT_EQ(extensionOf(h->v1.hwDevices[i])->dspArch, record.dspInfos[i].arch);
            EXPECT_EQ(extensionOf(h->v1.hwDevices[i])->vtcmSizeMb, record.dspInfos[i].vtcmSizeMb());
            EXPECT_EQ(extensionOf(h->v1.hwDevices[i])->socModel, static_cast<uint32_t>(model));
        }
    }
    // Two chips in one block: one device each, in list order.
    ASSERT_EQ(RouterKestrel::loadPlatformInfo({30, 30}, block), 0u);
    expectWellFormed(block);
    EXPECT_EQ(reinterpret_cast<const PlatformInfoHeader *>(block.data())->v1.numHwDevices, 2u);
}

TEST_F(RouterPlatform, SupportedFeaturesFollowTheChipsCores) {
    std::map<uint32_t, nyra::lumo::object::LumoFeatures> features;
    support::ApiLogCapture log;
    EXPECT_EQ(RouterKestrel::initSupportedFeatures(features, 30), 4004u);
    EXPECT_TRUE(log.contains(" <E> Unsupported PelmarModel = 30 by LUMO backend\n"));
    EXPECT_TRUE(features.empty());

    const int32_t model = nyra::defaultSocModel(nyra::socInfoInstance());
    const nyra::SocRecord &soc = nyra::socRecordById(nyra::socInfoInstance(), model);
    features[0].features[0] = {0, 12345}; // an existing entry is overwritten
    ASSERT_EQ(RouterKestrel::initSupportedFeatures(features, static_cast<uint32_t>(model)), 0u);
    ASSERT_EQ(features.size(), soc.dspInfos.size());
    for (uint32_t i = 0; i < soc.dspInfos.size(); ++i) {
        const nyra::DspInfo &d = soc.dspInfos[i];
        const nyra::lumo::object::LumoFeatures &f = features.at(i);
        const uint32_t expected[8] = {d.arch,
                                      d.vtcmSizeMb() << 20,
                                      d.fp16Supported(),
                                      d.dlbcSupported(),
                                      d.dlbcWeightsSupported(),
                                      d.sparseWeightsSupported(),
                                      d.supportedCoreCounts().empty() ? 1u : d.supportedCoreCounts().front(),
                                      d.slcAllocatorSupported()};
        for (uint32_t id = 0; id < 8; ++id) {
            EXPECT_EQ(f.features[id].first, id);
            EXPECT_EQ(f.features[id].second, expected[id]) << "core " << i << " feature " << id;
        }
        EXPECT_EQ(f.trailing, static_cast<uint32_t>(model));
    }
}

TEST_F(RouterPlatform, StartupDetectsTheChipOnce) {
    nyra::setPlatformSocModel(0);
    const int32_t model = nyra::defaultSocModel(nyra::socInfoInstance());
    nyra::setSocModelOverride(nyra::socInfoInstance(), model);
    RouterKestrel router;
    std::map<uint32_t, nyra::lumo::object::LumoFeatures> features;
    ASSERT_EQ(router.startup(features), 0u);
    EXPECT_EQ(nyra::getPlatformSocModel(), static_cast<uint32_t>(model));
    EXPECT_FALSE(features.empty());

    // An unknown chip: the start-up fails with 3 and names the model it found.
    nyra::setPlatformSocModel(0);
    nyra::setSocModelOverride(nyra::socInfoInstance(), 30);
    support::ApiLogCapture log;
    EXPECT_EQ(nyra::lumo::DspStartup().run(), 3u);
    EXPECT_TRUE(log.contains(" <E> Chip family id translated to unknown PelmarModel 0\n"));
    EXPECT_EQ(router.startup(features), 3u);
    EXPECT_TRUE(log.contains(" <E> Lumo startup on load failed\n"));
    EXPECT_EQ(nyra::getPlatformSocModel(), 0u);
}

} // namespace

namespace {

TEST(RouterDevice, DeviceSettingsComeFromTheSupportedFeatures) {
    nyra::lumo::object::LumoFeatures features = nyra::lumo::object::LumoFeatures::makeDefault();
    features.setValue(0, 73);
    features.setValue(1, 8u << 20);
    nyra::DeviceSettings settings;
    ASSERT_EQ(RouterKestrel::initDeviceSettings(settings, features), 0u);
    EXPECT_EQ(settings.getUint32(6), 73u);
    EXPECT_EQ(settings.getUint32(10), 8u << 20);
    EXPECT_EQ(settings.getStatus(6), nyra::kSettingOverride);
    EXPECT_EQ(settings.getStatus(10), nyra::kSettingOverride);
    EXPECT_EQ(settings.getStatus(5), nyra::kSettingUnset);
}

TEST(RouterDevice, CustomDeviceOptions) {
    struct Case {
        uint32_t option;
        uint64_t result;
        const char *line;
    };
    const Case cases[] = {{0, 0, " <W> Specified config SOC, ignoring on real target\n"},
                          {1, 0, " <W> Specified config ARCH, ignoring on real target\n"},
                          {2, 14001, " <E> Unsupported config option 2\n"},
                          {0x7fffffff, 14001, " <E> Unsupported config option 2147483647\n"}};
    for (const Case &c : cases) {
        support::ApiLogCapture log;
        EXPECT_EQ(RouterKestrel::applyDeviceCustomConfig(c.option), c.result) << c.option;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST(RouterDevice, SizesOfOneCopiedDevice) {
    PlatformDeviceRecord records[3] = {};
    nyra::lumo::PlatformDeviceExtension extensions[3] = {};
    uint32_t size = 0;
    RouterKestrel::platformExtensionSize(size, records, 2, reinterpret_cast<uint8_t *>(extensions));
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(records[2].v1.deviceInfoExtension, &extensions[2]);
    EXPECT_EQ(records[1].v1.deviceInfoExtension, nullptr);
    uint32_t total = 12;
    RouterKestrel::addDeviceSize(total);
    EXPECT_EQ(total, 12u + sizeof(PlatformDeviceRecord) + 20u);
}

} // namespace
