#ifndef NYRA_LUMO_PROVIDER_FIXEDANSWERROUTER_H
#define NYRA_LUMO_PROVIDER_FIXEDANSWERROUTER_H

#include <vector>

#include "nyra/lumo/provider/RouterPort.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

// A platform information block built from per-device core counts: core ids count from 1 within a device,
// every core is a neural DSP core (type 0).
class PlatformInfoBlock {
public:
    PlatformInfoBlock() = default;
    explicit PlatformInfoBlock(const std::vector<uint32_t> &coresPerDevice, uint32_t socModel = 73,
                               uint32_t dspArch = 73, uint32_t vtcmMb = 8);
    PlatformInfoBlock(const PlatformInfoBlock &) = delete;
    PlatformInfoBlock &operator=(const PlatformInfoBlock &) = delete;
    const NyraDevice_PlatformInfo_t *get() const {
        return block_.empty() ? nullptr : reinterpret_cast<const NyraDevice_PlatformInfo_t *>(block_.data());
    }

private:
    std::vector<uint8_t> block_; // laid out by the router, as its own block
};

// The answers of a router without an engine behind it: each operation gives the fixed result this build
// gives for it, and the platform is one single-core architecture-73 device.
class FixedAnswerRouter : public RouterPort {
public:
    FixedAnswerRouter();

    Status setSsrCallback(ProviderSsrCheck callback) override;
    Status initHook() override { return 0; }
    Status init() override { return 0; }
    Status startup(SupportedFeatures &features) override;
    Status clearOpPackageMaps() override { return 0; }
    Status returnsZeroB() override { return 0; }
    Status tryLoadPrepare() override { return RouterKestrel::tryLoadPrepare(); }
    Status tryUnLoadPrepare() override { return RouterKestrel::tryUnLoadPrepare(); }

    Status opPackageLogInit(ApiLogCallback, int32_t) override { return 0; }
    Status opPackageSetLogLevel(int32_t) override { return 0; }
    Status opPackageLogTerminate() override { return 0; }
    Status opValidatorLogInit(ApiLogCallback, int32_t) override { return 0; }
    Status opValidatorLogSetLevel(int32_t) override { return 0; }
    Status opValidatorLogFree() override { return 0; }
    Status setLogLevel(int32_t, uint64_t, const LumoDeviceKey *) override { return 0; }

    void backendCreateHook(const std::string &) override {}
    Status terminateStubA(uint32_t, bool, const std::vector<uint64_t> &) override { return 0; }
    Status terminateStubB(const LumoDeviceKey &) override { return 0; }
    Status terminateDeleteGraph(uint64_t, uint64_t, bool) override { return 0; }
    Status clearOpPackageInfo(uint32_t) override { return 0; }
    void terminateStubC() override {}
    void finalCleanupHook() override {}
    Status unloadOpPackages() override { return 0; }

    bool isCreateFromBinaryListAsyncSupported() override { return false; }
    bool isContextCapabilityBSupported() override { return false; }
    Status returnsNotSupported() override { return NYRA_COMMON_ERROR_NOT_SUPPORTED; }
    bool returnsTrueB() override { return true; }
    bool isOpPackageRegistrationAllowed() override { return true; }
    Status registerOpPackage(const char *packagePath, const char *interfaceProvider, uint32_t targetKind,
                             const std::vector<LumoDeviceKey> &keys, BackendRecord &backend, BackendRegistry &backends,
                             DeviceKeyRegistry &deviceKeys, OpValidatorRegistry &validators,
                             GraphEnvPort &graphEnvs) override;
    void getSupportedOperations(std::vector<std::array<std::string, 3>> &) override {}
    Status supportedOpsStub(const std::vector<LumoDeviceKey> &) override { return 0; }
    Status setOpValidatorSocModelDisabled(uint32_t socModel) override;
    Status validateOpConfig(const Nyra_OpConfig_t &opConfig) override;
    OpValidateFn getNativeOpValidator() override;

    const NyraDevice_PlatformInfo_t *platformInfo() override { return platform_->get(); }
    bool isPlatformInfoOffered() override { return true; }
    bool isDeviceInfrastructureOffered() override { return true; }
    Status initDeviceSettings(DeviceRecord &device, const SupportedFeatureRecord &features) override;
    Status defaultDeviceSettingsHook(DeviceRecord &) override { return 0; }
    Status applyDeviceCustomConfig(DeviceRecord &device, const NyraDevice_Config_t &config) override;
    const NyraDevice_Config_t **defaultDeviceConfigs() override { return nullptr; }
    Status checkSignedPdDeviceId(const NyraDevice_PlatformInfo_t &platform, DeviceRecord &device) override;
    Status multicoreUnavailable() override { return RouterKestrel::multicoreUnavailable(); }
    Status registerDefaultPowerConfig(uint32_t, DeviceRecord &, const LumoDeviceKey &) override { return 0; }
    Status setupMulticoreTransport(const MulticoreDeviceConfig &) override { return NYRA_COMMON_ERROR_NOT_SUPPORTED; }
    Status cleanupDeviceTransport(DeviceRecord &) override { return 0; }
    Status deviceFreeHook(DeviceRecord &) override { return 0; }
    Status traceLoggerSetupHook(DeviceRecord &) override { return 0; }
    Status getPerfInfrastructure(DeviceKeyRegistry &keys, const NyraDevice_Infrastructure_t *out) override;

    Status vdspStateQuery(const LumoDeviceKey &) override { return RouterKestrel::vdspStateCheckUnsupported(); }
    Status terminatePlatform(const LumoDeviceKey &) override {
        return RouterKestrel::platformTerminateForSsrUnsupported();
    }
    Status reinitPlatform(const LumoDeviceKey &) override { return RouterKestrel::platformReinitForSsrUnsupported(); }

protected:
    void setPlatform(std::unique_ptr<PlatformInfoBlock> platform) { platform_ = std::move(platform); }

private:
    std::unique_ptr<PlatformInfoBlock> platform_;
};

// Environment registry without an engine: the default environment gets a placeholder handle.
class FixedGraphEnvRegistry : public GraphEnvPort {
public:
    Status openDefaultEnv(RouterPort &) override;
    Status closeDefaultEnv(RouterPort &) override;
    uint64_t getActiveEnvHandle() override;
    uint64_t getEnv(uint32_t) override { return getActiveEnvHandle(); }
    Status releaseEnv(RouterPort &, uint32_t) override { return 0; }
    uint32_t openCount() const { return opens_; }

private:
    std::mutex mutex_;
    uint64_t handle_ = 0;
    uint32_t opens_ = 0;
};

} // namespace nyra::lumo

#endif
