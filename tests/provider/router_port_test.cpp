// The provider's router hands clients the router's own platform block, which already has the API's layout, and
// answers the services that the platform decides as this platform does.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/provider/KestrelRouterPort.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/api_log_capture.h"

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

TEST(KestrelRouterPort, PlatformServicesAnswerAsThisPlatformDoes) {
    using nyra::lumo::RouterPort;
    using nyra::lumo::Status;
    const nyra::LumoDeviceKey key{0, 1, 0};
    struct Case {
        const char *name;
        std::function<uint64_t(RouterPort &)> call;
        uint64_t result;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"restart check",
         [&](RouterPort &r) { return r.vdspStateQuery(key); },
         1000,
         {" <E> VDSP state / connection check not supported\n"}},
        {"restart termination",
         [&](RouterPort &r) { return r.terminatePlatform(key); },
         1000,
         {" <E> platform termination for SSR not supported\n"}},
        {"restart re-initialisation",
         [&](RouterPort &r) { return r.reinitPlatform(key); },
         1000,
         {" <E> platform reinit for SSR not supported\n"}},
        {"multi-core",
         [](RouterPort &r) { return r.multicoreUnavailable(); },
         1000,
         {" <V> Multicore support is unavailable\n"}},
        {"multi-core transport", [](RouterPort &r) { return r.setupMulticoreTransport({}); }, 1000, {}},
        {"power corners", [&](RouterPort &r) { return r.returnsZero64(key); }, 0, {}},
        {"optimized polling", [](RouterPort &r) { return r.noopSuccess(); }, 0, {}},
        {"adaptive polling", [](RouterPort &r) { return r.setAdaptivePollingTime(9); }, 0, {}},
        {"package log",
         [](RouterPort &r) { return r.opPackageLogInit(nullptr, 3) | r.opPackageSetLogLevel(3); },
         0,
         {}},
        {"validator log",
         [](RouterPort &r) { return r.opValidatorLogInit(nullptr, 3) | r.opValidatorLogFree(); },
         0,
         {}},
        {"op config",
         [](RouterPort &r) { return r.validateOpConfig(Nyra_OpConfig_t{}); },
         0,
         {" <V> RouterKestrel validateOpConfig Disabled\n"}},
        {"validator SoC model",
         [](RouterPort &r) { return r.setOpValidatorSocModelDisabled(5); },
         0,
         {" <V> RouterKestrel setOpValidatorSocModel Disabled, socModel 5\n"}},
        {"native validator",
         [](RouterPort &r) { return uint64_t{r.getNativeOpValidator() == &nyra::validation::validateNativeOps}; },
         1,
         {" <V> RouterKestrel getNativeOpValidator\n"}},
        {"graph left at backend free", [](RouterPort &r) { return r.terminateDeleteGraph(1, 2, false); }, 0, {}},
        {"the default package's operations replace the list",
         [](RouterPort &r) {
             std::vector<std::array<std::string, 3>> ops{{"a", "b", "c"}};
             r.getSupportedOperations(ops);
             return uint64_t{ops.size()};
         },
         119,
         {}},
    };
    nyra::lumo::KestrelRouterPort port;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        support::ApiLogCapture log;
        EXPECT_EQ(c.call(port), c.result);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

} // namespace
