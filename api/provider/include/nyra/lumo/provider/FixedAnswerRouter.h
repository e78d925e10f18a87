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
    bool isPerfInfrastructureSupported() override { return true; }
    bool archSupportsPowerFeature(uint32_t arch) override { return RouterKestrel::archSupportsPowerFeature(arch); }
    Status setPowerConfig(const LumoDeviceKey &key, const std::vector<PerfSetting> &settings,
                          LumoDeviceKey *failed) override {
        return RouterKestrel::setPowerConfig(key, settings, failed);
    }
    Status setMemoryConfig(const LumoDeviceKey &key, const std::vector<MemorySetting> &settings,
                           LumoDeviceKey *failed) override {
        return RouterKestrel::setMemoryConfig(key, settings, failed);
    }
    Status setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) override {
        return RouterKestrel::setRpcControlLatency(key, value, failed);
    }
    Status setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) override {
        return RouterKestrel::setRpcPollingTime(key, value, failed);
    }
    Status destroyPowerConfigId(const LumoDeviceKey &key, uint32_t powerConfigId) override {
        return RouterKestrel::destroyPowerConfigId(key, powerConfigId);
    }
    uint64_t powerCornerHook(const LumoDeviceKey &) override { return 0; }
    Status optimizedIpcPollingHook() override { return 0; }
    Status setAdaptivePollingTime(uint32_t) override { return 0; }

    Status vdspStateQuery(const LumoDeviceKey &) override { return RouterKestrel::vdspStateCheckUnsupported(); }
    Status terminatePlatform(const LumoDeviceKey &) override {
        return RouterKestrel::platformTerminateForSsrUnsupported();
    }
    Status reinitPlatform(const LumoDeviceKey &) override { return RouterKestrel::platformReinitForSsrUnsupported(); }

    // Without an engine no graph gets an engine graph: restores and executions are refused, engine queries
    // answer as the engine does for a graph it does not know; the checks that need no engine are the router's.
    Status deserializeGraphs(object::LumoContext &, const std::vector<object::RestoreRecord> &, ProfileRecorder *,
                             GraphEnvPort &, const DeviceSettings *) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status deleteGraph(object::LumoGraph &, uint64_t) override { return 0; }
    Status recordDeinitTime(uint64_t startUs, uint64_t endUs, ProfileHandle profile,
                            ProfileRecorder *recorder) override {
        return RouterKestrel::recordDeinitTime(startUs, endUs, profile, recorder);
    }
    Status applyPriorityBeforeBinary(const std::vector<object::LumoGraph *> &, uint64_t, object::LumoContext *,
                                     const DeviceSettings *) override {
        return 0;
    }
    Status getSerializedGraphSize(object::LumoGraph &, std::vector<uint64_t> &, uint64_t) override {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    Status serializeGraph(object::LumoGraph &, uint8_t *, uint64_t, uint64_t) override {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    Status allocateContextBlob(std::unique_ptr<uint8_t[]> &buffer, uint64_t size) override {
        return RouterKestrel::allocateContextBlob(buffer, size);
    }
    Status getContextBlobVersion(ContextBlobVersion *version, bool *flag) override {
        return RouterKestrel::getContextBlobVersion(version, flag);
    }
    Status setContextBlob(Serializer &serializer, const void *blob, uint64_t size) override {
        return RouterKestrel::setContextBlob(serializer, blob, size);
    }
    ContextBlobResult getContextBlob(const void *binary, uint64_t binarySize) override {
        return RouterKestrel::getContextBlob(binary, binarySize);
    }
    bool isNewerContextBinary(const ContextBlobVersion &version) override {
        return RouterKestrel::isNewerContextBinary(version);
    }
    Status createEngineGraph(const std::string &, uint32_t &engineGraph, uint64_t) override {
        engineGraph = 0;
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    Status createGraphRecorder(const std::string &, uint64_t) override { return NYRA_COMMON_ERROR_MEM_ALLOC; }
    Status appendOpNode(object::LumoGraph &, const Nyra_OpConfig_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendQuantizedConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendBlockQuantConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendBlockExpansionConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendVectorQuantConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status checkTensorDataFormat(const Nyra_Tensor_t &tensor) override {
        return RouterKestrel::checkTensorDataFormat(tensor);
    }
    Status initInputDef(const Nyra_Tensor_t &tensor, kestrel_nn_inputdef &out) override {
        return RouterKestrel::initInputDef(tensor, out, nullptr);
    }
    Status setGraphOption(uint32_t, const char *, const char *, uint64_t) override { return 0; }
    Status switchGraphEnvironment(object::LumoGraph &, GraphEnvPort &) override { return 0; }
    uint64_t getEngineGraphId(uint32_t, uint64_t) override { return 0; }
    Status getInputDefs(uint32_t, kestrel_nn_iodef *, uint32_t, uint64_t) override { return NYRA_COMMON_ERROR_GENERAL; }
    Status getOutputDefs(uint32_t, kestrel_nn_iodef *, uint32_t, uint64_t) override {
        return NYRA_COMMON_ERROR_GENERAL;
    }
    Status checkResourceSharingConfig(uint32_t firstOption, const ContextCustomConfig *firstCustom) override {
        return RouterKestrel::checkResourceSharingConfig(firstOption, firstCustom);
    }
    Status checkPreContextConfig(uint32_t option) override { return RouterKestrel::checkPreContextConfig(option); }
    Status applyCustomContextConfig(object::LumoContext &context, const ContextCustomConfig *custom) override {
        return RouterKestrel::applyCustomContextConfig(context, custom);
    }
    Status initConfiguredFeatures(object::LumoFeatures &out, const object::LumoFeatures *requested,
                                  const object::LumoFeatures &defaults) override {
        return RouterKestrel::initConfiguredFeatures(out, requested, defaults);
    }
    bool isFeatureValueSupported(const object::LumoFeatures &supported, uint32_t index, uint32_t value) override {
        return RouterKestrel::isFeatureValueSupported(supported, index, value);
    }
    bool isVtcmRequestWithinDefault(const object::LumoFeatures &supported, uint32_t index, uint32_t requested,
                                    uint32_t configured) override {
        return RouterKestrel::isVtcmRequestWithinDefault(supported, index, requested, configured);
    }
    bool isFlarcSupported(uint32_t socModel, uint32_t coreType) override {
        return RouterKestrel::isFlarcSupported(socModel, coreType);
    }
    Status executeWithProfiling(object::LumoGraph &, uint64_t, std::vector<ExecuteTensor> &,
                                std::vector<ExecuteTensor> &, ProfileHandle, ProfileRecorder *, uint32_t,
                                uint64_t) override {
        return NYRA_COMMON_ERROR_GENERAL;
    }
    Status prepareProfiling(ProfileHandle profile, ProfileRecorder *recorder, uint32_t &level) override {
        return RouterKestrel::prepareProfiling(profile, recorder, level);
    }
    Status profileVexaThreadCount(ProfileRecorder *recorder, uint64_t count) override {
        return RouterKestrel::profileVexaThreadCount(recorder, count);
    }
    Status setVtcmRequestTimeout(object::LumoGraph &, uint32_t, uint64_t) override { return 0; }
    Status abortGraph(object::LumoGraph &, uint64_t) override { return 0; }

    bool isSubgraphSupported() override { return RouterKestrel::isSubgraphSupported(); }
    Status refuseGraphPrepare() override { return RouterKestrel::refuseGraphPrepare(); }
    Status prepareExecutionEnvironmentUnsupported() override {
        return RouterKestrel::prepareExecutionEnvironmentUnsupported();
    }
    Status releaseExecutionEnvironmentUnsupported() override {
        return RouterKestrel::releaseExecutionEnvironmentUnsupported();
    }
    void unmapSubgraphUnsupported() override { RouterKestrel::unmapSubgraphUnsupported(); }
    Status weightSharingUnavailable() override { return RouterKestrel::weightSharingUnavailable(); }
    Status multicoreAbortUnsupported() override { return RouterKestrel::multicoreAbortUnsupported(); }
    Status graphSwitchUnsupported() override { return RouterKestrel::graphSwitchUnsupported(); }
    bool isSignalSupported() override { return RouterKestrel::isSignalSupported(); }
    Status signalHook() override { return RouterKestrel::signalHook(); }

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
    // Only the one default environment: no graph joins or moves to an environment of its own.
    EnvResult addGraphToEnv(RouterPort &, const GraphEnvConfig &) override { return {NYRA_COMMON_ERROR_GENERAL, 0}; }
    EnvResult switchGraphEnv(RouterPort &, object::LumoGraph &, const GraphEnvConfig &) override {
        return {NYRA_COMMON_ERROR_GENERAL, 0};
    }
    uint32_t openCount() const { return opens_; }

private:
    std::mutex mutex_;
    uint64_t handle_ = 0;
    uint32_t opens_ = 0;
};

} // namespace nyra::lumo

#endif
