#ifndef NYRA_LUMO_PROVIDER_ROUTERPORT_H
#define NYRA_LUMO_PROVIDER_ROUTERPORT_H

// What the provider, the backend calls and the device pipeline ask of the router and of the graph environment
// registry. The router that talks to the engine implements these; the provider owns one of each.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/NyraInterface.h"
#include "nyra/lumo/device/DeviceKey.h"

namespace nyra {

class DeviceRecord;
class DeviceKeyRegistry;

namespace lumo {

using Status = uint64_t;

// API handles carry registry keys; a value that no key can have reads as 0, the invalid handle.
template <typename H> inline uint32_t handleKey(H handle) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}
template <typename H> inline H keyHandle(uint64_t key) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(key));
}

// Eight (feature, value) pairs per core type, then the SoC model: 0 arch, 1 vtcm size, 2 fp16, 3 dlbc,
// 4 dlbc weights, 5 sparse weights compression, 6 number of cores, 7 slc allocator.
struct SupportedFeatureRecord {
    std::array<std::array<uint32_t, 2>, 8> features{};
    uint32_t socModel = 0;

    SupportedFeatureRecord() {
        for (uint32_t i = 0; i < 8; ++i)
            features[i] = {i, i == 6 ? 1u : 0u};
    }
    uint32_t value(uint32_t feature) const { return features[feature][1]; }
};
using SupportedFeatures = std::unordered_map<uint32_t, SupportedFeatureRecord>;

// Op config validation function of an op package; 0 accepts.
using OpValidateFn = Status (*)(Nyra_OpConfig_t);

// The provider's subsystem-restart check, handed to the router at initialisation.
using ProviderSsrCheck = std::function<Status(Status status, const LumoDeviceKey &key)>;

// A multicore device: its generated key and its member core keys in the client's order.
struct MulticoreDeviceConfig {
    LumoDeviceKey multicoreKey;
    std::vector<LumoDeviceKey> members;
};

class OpValidatorRegistry;
struct BackendRecord;
class BackendRegistry;
class GraphEnvPort;

class RouterPort {
public:
    virtual ~RouterPort() = default;

    // Provider initialisation and destruction.
    virtual Status setSsrCallback(ProviderSsrCheck callback) = 0;
    virtual Status initHook() = 0;
    virtual Status init() = 0;
    virtual Status startup(SupportedFeatures &features) = 0;
    virtual Status clearOpPackageMaps() = 0;
    virtual Status returnsZeroB() = 0;
    virtual Status tryLoadPrepare() = 0;
    virtual Status tryUnLoadPrepare() = 0;

    // Log forwarding: op packages, the native op validator and the engine.
    virtual Status opPackageLogInit(ApiLogCallback callback, int32_t level) = 0;
    virtual Status opPackageSetLogLevel(int32_t level) = 0;
    virtual Status opPackageLogTerminate() = 0;
    virtual Status opValidatorLogInit(ApiLogCallback callback, int32_t level) = 0;
    virtual Status opValidatorLogSetLevel(int32_t level) = 0;
    virtual Status opValidatorLogFree() = 0;
    // The engine log level of an environment; with a key, also of that device configuration.
    virtual Status setLogLevel(int32_t level, uint64_t envHandle, const LumoDeviceKey *key) = 0;

    // Backend lifecycle hooks.
    virtual void backendCreateHook(const std::string &librarySuffix) = 0;
    virtual Status terminateStubA(uint32_t context, bool processExit, const std::vector<uint64_t> &engineGraphIds) = 0;
    virtual Status terminateStubB(const LumoDeviceKey &key) = 0;
    virtual Status terminateDeleteGraph(uint64_t envHandle, uint64_t engineGraph, bool processExit) = 0;
    virtual Status clearOpPackageInfo(uint32_t graph) = 0;
    virtual void terminateStubC() = 0;
    virtual void finalCleanupHook() = 0;
    virtual Status unloadOpPackages() = 0;

    // Capabilities and backend-level calls.
    virtual bool isCreateFromBinaryListAsyncSupported() = 0;
    virtual bool isContextCapabilityBSupported() = 0;
    virtual Status returnsNotSupported() = 0;
    virtual bool returnsTrueB() = 0;
    virtual bool isOpPackageRegistrationAllowed() = 0;
    // The router records the package on the backend (BackendRegistry::cacheOpPackageInfo) and registers the
    // package's validator.
    virtual Status registerOpPackage(const char *packagePath, const char *interfaceProvider, uint32_t targetKind,
                                     const std::vector<LumoDeviceKey> &keys, BackendRecord &backend,
                                     BackendRegistry &backends, DeviceKeyRegistry &deviceKeys,
                                     OpValidatorRegistry &validators, GraphEnvPort &graphEnvs) = 0;
    virtual void getSupportedOperations(std::vector<std::array<std::string, 3>> &out) = 0;
    virtual Status supportedOpsStub(const std::vector<LumoDeviceKey> &keys) = 0;
    virtual Status setOpValidatorSocModelDisabled(uint32_t socModel) = 0;
    virtual Status validateOpConfig(const Nyra_OpConfig_t &opConfig) = 0;
    virtual OpValidateFn getNativeOpValidator() = 0;

    // Devices. The platform information is the router's own block; null when it has none.
    virtual const NyraDevice_PlatformInfo_t *platformInfo() = 0;
    virtual bool isPlatformInfoOffered() = 0;
    virtual bool isDeviceInfrastructureOffered() = 0;
    virtual Status initDeviceSettings(DeviceRecord &device, const SupportedFeatureRecord &features) = 0;
    virtual Status defaultDeviceSettingsHook(DeviceRecord &device) = 0;
    virtual Status applyDeviceCustomConfig(DeviceRecord &device, const NyraDevice_Config_t &config) = 0;
    virtual const NyraDevice_Config_t **defaultDeviceConfigs() = 0;
    virtual Status checkSignedPdDeviceId(const NyraDevice_PlatformInfo_t &platform, DeviceRecord &device) = 0;
    virtual Status multicoreUnavailable() = 0;
    virtual Status registerDefaultPowerConfig(uint32_t logHandle, DeviceRecord &device, const LumoDeviceKey &key) = 0;
    virtual Status setupMulticoreTransport(const MulticoreDeviceConfig &config) = 0;
    virtual Status cleanupDeviceTransport(DeviceRecord &device) = 0;
    virtual Status deviceFreeHook(DeviceRecord &device) = 0;
    virtual Status traceLoggerSetupHook(DeviceRecord &device) = 0;
    virtual Status getPerfInfrastructure(DeviceKeyRegistry &keys, const NyraDevice_Infrastructure_t *out) = 0;

    // Subsystem restart.
    virtual Status vdspStateQuery(const LumoDeviceKey &key) = 0;
    virtual Status terminatePlatform(const LumoDeviceKey &key) = 0;
    virtual Status reinitPlatform(const LumoDeviceKey &key) = 0;
};

// The environments that graphs run in; the default one lives as long as the provider.
class GraphEnvPort {
public:
    virtual ~GraphEnvPort() = default;
    virtual Status openDefaultEnv(RouterPort &router) = 0;
    virtual Status closeDefaultEnv(RouterPort &router) = 0;
    virtual uint64_t getActiveEnvHandle() = 0;
    virtual uint64_t getEnv(uint32_t envId) = 0;
    virtual Status releaseEnv(RouterPort &router, uint32_t envId) = 0;
};

// The router and the environment registry the provider starts with.
Status makeDefaultRouter(std::unique_ptr<RouterPort> &out);
std::unique_ptr<GraphEnvPort> makeGraphEnvRegistry();

} // namespace lumo
} // namespace nyra

#endif
