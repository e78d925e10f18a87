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
#include "nyra/lumo/object/LumoFeatures.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"
#include "nyra/lumo/router/Router.h"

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

// The supported features of one core type; a core type the table lacks reads as LumoFeatures::makeDefault.
using SupportedFeatureRecord = object::LumoFeatures;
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

    // Power and performance settings of the perf infrastructure, applied per device key. Failed-key outputs name
    // the device a subsystem restart may have hit.
    virtual bool isPerfInfrastructureSupported() = 0;
    virtual bool archSupportsPowerFeature(uint32_t arch) = 0;
    virtual Status setPowerConfig(const LumoDeviceKey &key, const std::vector<PerfSetting> &settings,
                                  LumoDeviceKey *failed) = 0;
    virtual Status setMemoryConfig(const LumoDeviceKey &key, const std::vector<MemorySetting> &settings,
                                   LumoDeviceKey *failed) = 0;
    virtual Status setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) = 0;
    virtual Status setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) = 0;
    virtual Status destroyPowerConfigId(const LumoDeviceKey &key, uint32_t powerConfigId) = 0;
    // Hooks without effect on this platform: bus or core corners asked for, optimized IPC polling before an
    // RPC polling time, adaptive polling.
    virtual uint64_t powerCornerHook(const LumoDeviceKey &key) = 0;
    virtual Status optimizedIpcPollingHook() = 0;
    virtual Status setAdaptivePollingTime(uint32_t value) = 0;

    // Subsystem restart.
    virtual Status vdspStateQuery(const LumoDeviceKey &key) = 0;
    virtual Status terminatePlatform(const LumoDeviceKey &key) = 0;
    virtual Status reinitPlatform(const LumoDeviceKey &key) = 0;

    // Engine graphs of a context binary: restore (each record's graph gets its engine graph, in order; the
    // first failure stops), delete, and the deinit time of a context free.
    virtual Status deserializeGraphs(object::LumoContext &context, const std::vector<object::RestoreRecord> &records,
                                     ProfileRecorder *recorder, GraphEnvPort &graphEnvs,
                                     const DeviceSettings *device) = 0;
    virtual Status deleteGraph(object::LumoGraph &graph, uint64_t envHandle) = 0;
    virtual Status recordDeinitTime(uint64_t startUs, uint64_t endUs, ProfileHandle profile,
                                    ProfileRecorder *recorder) = 0;

    // Context-binary writing.
    virtual Status applyPriorityBeforeBinary(const std::vector<object::LumoGraph *> &graphs, uint64_t envHandle,
                                             object::LumoContext *context, const DeviceSettings *device) = 0;
    virtual Status getSerializedGraphSize(object::LumoGraph &graph, std::vector<uint64_t> &sizes,
                                          uint64_t envHandle) = 0;
    virtual Status serializeGraph(object::LumoGraph &graph, uint8_t *buffer, uint64_t size, uint64_t envHandle) = 0;
    virtual Status allocateContextBlob(std::unique_ptr<uint8_t[]> &buffer, uint64_t size) = 0;
    virtual Status getContextBlobVersion(ContextBlobVersion *version, bool *flag) = 0;
    virtual Status setContextBlob(Serializer &serializer, const void *blob, uint64_t size) = 0;
    // The backend context blob inside a caller's context binary.
    virtual ContextBlobResult getContextBlob(const void *binary, uint64_t binarySize) = 0;
    virtual bool isNewerContextBinary(const ContextBlobVersion &version) = 0;

    // Graphs built through the API.
    virtual Status createEngineGraph(const std::string &name, uint32_t &engineGraph, uint64_t envHandle) = 0;
    virtual Status createGraphRecorder(const std::string &name, uint64_t envHandle) = 0;
    virtual Status appendOpNode(object::LumoGraph &graph, const Nyra_OpConfig_t &op, uint64_t envHandle) = 0;
    virtual Status appendConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, uint64_t envHandle) = 0;
    virtual Status appendQuantizedConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                            uint64_t envHandle) = 0;
    virtual Status appendBlockQuantConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                             uint64_t envHandle) = 0;
    virtual Status appendBlockExpansionConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                                 uint64_t envHandle) = 0;
    virtual Status appendVectorQuantConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor,
                                              uint64_t envHandle) = 0;
    virtual Status checkTensorDataFormat(const Nyra_Tensor_t &tensor) = 0;
    virtual Status initInputDef(const Nyra_Tensor_t &tensor, kestrel_nn_inputdef &out) = 0;

    // Graph options, environments, identity and I/O definitions.
    virtual Status setGraphOption(uint32_t engineGraph, const char *name, const char *value, uint64_t envHandle) = 0;
    virtual Status switchGraphEnvironment(object::LumoGraph &graph, GraphEnvPort &graphEnvs) = 0;
    virtual uint64_t getEngineGraphId(uint32_t engineGraph, uint64_t envHandle) = 0;
    virtual Status getInputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t envHandle) = 0;
    virtual Status getOutputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t envHandle) = 0;

    // Context and feature configuration checks.
    virtual Status checkResourceSharingConfig(uint32_t firstOption, const ContextCustomConfig *firstCustom) = 0;
    virtual Status checkPreContextConfig(uint32_t option) = 0;
    virtual Status applyCustomContextConfig(object::LumoContext &context, const ContextCustomConfig *custom) = 0;
    virtual Status initConfiguredFeatures(object::LumoFeatures &out, const object::LumoFeatures *requested,
                                          const object::LumoFeatures &defaults) = 0;
    virtual bool isFeatureValueSupported(const object::LumoFeatures &supported, uint32_t index, uint32_t value) = 0;
    virtual bool isVtcmRequestWithinDefault(const object::LumoFeatures &supported, uint32_t index, uint32_t requested,
                                            uint32_t configured) = 0;
    virtual bool isFlarcSupported(uint32_t socModel, uint32_t coreType) = 0;

    // Execution: the caller's per-execution records in definition order, run batches times.
    virtual Status executeWithProfiling(object::LumoGraph &graph, uint64_t batches, std::vector<ExecuteTensor> &inputs,
                                        std::vector<ExecuteTensor> &outputs, ProfileHandle profile,
                                        ProfileRecorder *recorder, uint32_t level, uint64_t envHandle) = 0;
    virtual Status prepareProfiling(ProfileHandle profile, ProfileRecorder *recorder, uint32_t &level) = 0;
    virtual Status profileVexaThreadCount(ProfileRecorder *recorder, uint64_t count) = 0;
    virtual Status setVtcmRequestTimeout(object::LumoGraph &graph, uint32_t timeout, uint64_t envHandle) = 0;
    virtual Status abortGraph(object::LumoGraph &graph, uint64_t envHandle) = 0;

    // Features the graph, context and signal calls ask about that this router does not offer; the refusals
    // log their line.
    virtual bool isSubgraphSupported() = 0;
    virtual Status refuseGraphPrepare() = 0;
    virtual Status prepareExecutionEnvironmentUnsupported() = 0;
    virtual Status releaseExecutionEnvironmentUnsupported() = 0;
    virtual void unmapSubgraphUnsupported() = 0;
    virtual Status weightSharingUnavailable() = 0;
    virtual Status multicoreAbortUnsupported() = 0;
    virtual Status graphSwitchUnsupported() = 0;
    virtual bool isSignalSupported() = 0;
    virtual Status signalHook() = 0;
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
    // A graph joins the environment of its priority and sizes, opened with its first member; a switch moves
    // it to the environment of its new configuration (a graph that cannot move keeps its own).
    virtual EnvResult addGraphToEnv(RouterPort &router, const GraphEnvConfig &config) = 0;
    virtual EnvResult switchGraphEnv(RouterPort &router, object::LumoGraph &graph, const GraphEnvConfig &config) = 0;
};

// The router and the environment registry the provider starts with.
Status makeDefaultRouter(std::unique_ptr<RouterPort> &out);
std::unique_ptr<GraphEnvPort> makeGraphEnvRegistry();

} // namespace lumo
} // namespace nyra

#endif
