// The provider's router hands clients the router's own platform block, which already has the API's layout.

#include <gtest/gtest.h>

#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/provider/KestrelRouterPort.h"

namespace {

TEST(KestrelRouterPort, PlatformInfoIsTheRoutersBlock) {
    nyra::setPlatformSocModel(0);
    nyra::lumo::KestrelRouterPort port;
    EXPECT_EQ(port.platformInfo(), nullptr) << "no block before init";
    ASSERT_EQ(port.init(), 0u);
    const NyraDevice_PlatformInfo_t *info = port.platformInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(static_cast<const void *>(info), static_cast<const void *>(port.kestrel().platformInfo().data()));
    EXPECT_EQ(info->version, NYRA_DEVICE_PLATFORM_INFO_VERSION_1);
    ASSERT_EQ(info->v1.numHwDevices, 1u);
    const NyraDevice_HardwareDeviceInfoV1_t &dev = info->v1.hwDevices[0].v1;
    EXPECT_EQ(dev.deviceId, 0u);
    ASSERT_EQ(dev.numCores, 1u);
    EXPECT_EQ(dev.cores[0].version, NYRA_DEVICE_CORE_INFO_VERSION_1);
    EXPECT_EQ(dev.cores[0].v1.coreId, 1u);
    const auto *ext = static_cast<const nyra::lumo::PlatformDeviceExtension *>(dev.deviceInfoExtension);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->dspArch, 73u);
    EXPECT_EQ(ext->vtcmSizeMb, 8u);
    nyra::setPlatformSocModel(0);
}

} // namespace
