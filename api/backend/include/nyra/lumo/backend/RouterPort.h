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
#include "nyra/lumo/object/DeviceKey.h"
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

// The router as the API pipelines see it: the engine port, then the services whose answers depend on the
// platform. The fixed answers of this router are RouterKestrel's own, called where they are needed.
class RouterPort {
public:
    virtual ~RouterPort() = default;

    // --- the engine port ---
    // Start-up, in the provider's order; then the platform information block the router built (null when it has
    // none) and the engine log level of an environment (with a key, also of that device configuration).
    virtual Status setSsrCallback(ProviderSsrCheck callback) = 0;
    virtual Status initHook() = 0;
    virtual Status init() = 0;
    virtual Status startup(SupportedFeatures &features) = 0;
    virtual const NyraDevice_PlatformInfo_t *platformInfo() = 0;
    virtual Status setLogLevel(int32_t level, uint64_t envHandle, const LumoDeviceKey *key) = 0;
    virtual Status clearOpPackageMaps() = 0;

    // Engine graphs of a context binary: restore (each record's graph gets its engine graph, in order; the
    // first failure stops) and delete.
    virtual Status deserializeGraphs(object::LumoContext &context, const std::vector<object::RestoreRecord> &records,
                                     ProfileRecorder *recorder, GraphEnvPort &graphEnvs,
                                     const DeviceSettings *device) = 0;
    virtual Status deleteGraph(object::LumoGraph &graph, uint64_t envHandle) = 0;

    // Context-binary writing.
    virtual Status applyPriorityBeforeBinary(const std::vector<object::LumoGraph *> &graphs, uint64_t envHandle,
                                             object::LumoContext *context, const DeviceSettings *device) = 0;
    virtual Status getSerializedGraphSize(object::LumoGraph &graph, std::vector<uint64_t> &sizes,
                                          uint64_t envHandle) = 0;
    virtual Status serializeGraph(object::LumoGraph &graph, uint8_t *buffer, uint64_t size, uint64_t envHandle) = 0;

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
    // The constant calls above with the ids of the nodes they built, which the graph's tensor keeps. A router
    // that reports no ids answers through them, with every id 0.
    virtual Status appendConstNodes(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, ConstNodeKind kind,
                                    uint64_t envHandle, ConstNodeIds &ids);

    // Graph options, environments, identity and I/O definitions.
    virtual Status setGraphOption(uint32_t engineGraph, const char *name, const char *value, uint64_t envHandle) = 0;
    virtual Status setVtcmRequestTimeout(object::LumoGraph &graph, uint32_t timeout, uint64_t envHandle) = 0;
    virtual Status switchGraphEnvironment(object::LumoGraph &graph, GraphEnvPort &graphEnvs) = 0;
    virtual uint64_t getEngineGraphId(uint32_t engineGraph, uint64_t envHandle) = 0;
    virtual Status getInputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t envHandle) = 0;
    virtual Status getOutputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t envHandle) = 0;

    // Execution: the caller's per-execution records in definition order, run batches times; an abort from
    // another thread.
    virtual Status executeWithProfiling(object::LumoGraph &graph, uint64_t batches, std::vector<ExecuteTensor> &inputs,
                                        std::vector<ExecuteTensor> &outputs, ProfileHandle profile,
                                        ProfileRecorder *recorder, uint32_t level, uint64_t envHandle) = 0;
    virtual Status abortGraph(object::LumoGraph &graph, uint64_t envHandle) = 0;

    // --- services the platform decides ---
    // The bodies (RouterPort.cpp) are this router's answers on this platform.

    // Op packages and the native op validator. The router records a package on the backend
    // (BackendRegistry::cacheOpPackageInfo) and registers the package's validator.
    virtual Status registerOpPackage(const char *packagePath, const char *interfaceProvider, uint32_t targetKind,
                                     const std::vector<LumoDeviceKey> &keys, BackendRecord &backend,
                                     BackendRegistry &backends, DeviceKeyRegistry &deviceKeys,
                                     OpValidatorRegistry &validators, GraphEnvPort &graphEnvs);
    virtual void getSupportedOperations(std::vector<std::array<std::string, 3>> &out);
    virtual Status unloadOpPackages();
    virtual Status clearOpPackageInfo(uint32_t graph);
    virtual Status opPackageLogInit(ApiLogCallback callback, int32_t level);
    virtual Status opPackageSetLogLevel(int32_t level);
    virtual Status opPackageLogTerminate();
    virtual Status opValidatorLogInit(ApiLogCallback callback, int32_t level);
    virtual Status opValidatorLogSetLevel(int32_t level);
    virtual Status opValidatorLogFree();
    virtual Status setOpValidatorSocModelDisabled(uint32_t socModel);
    virtual Status validateOpConfig(const Nyra_OpConfig_t &opConfig);
    virtual OpValidateFn getNativeOpValidator();
    // Backend free, once per graph still alive.
    virtual Status terminateDeleteGraph(uint64_t envHandle, uint64_t engineGraph, bool processExit);

    // Devices: several cores behind one device, the transport of a device key.
    virtual Status multicoreUnavailable();
    virtual Status registerDefaultPowerConfig(uint32_t logHandle, DeviceRecord &device, const LumoDeviceKey &key);
    virtual Status setupMulticoreTransport(const MulticoreDeviceConfig &config);

    // Subsystem restart: the state of a device key, and recovery.
    virtual Status vdspStateQuery(const LumoDeviceKey &key);
    virtual Status terminatePlatform(const LumoDeviceKey &key);
    virtual Status reinitPlatform(const LumoDeviceKey &key);

    // Power and performance settings of the perf infrastructure, applied per device key. Failed-key outputs name
    // the device a subsystem restart may have hit. The last three have no effect on this platform: bus or core
    // corners asked for, optimized IPC polling before an RPC polling time, adaptive polling.
    virtual Status setPowerConfig(const LumoDeviceKey &key, const std::vector<PerfSetting> &settings,
                                  LumoDeviceKey *failed);
    virtual Status setMemoryConfig(const LumoDeviceKey &key, const std::vector<MemorySetting> &settings,
                                   LumoDeviceKey *failed);
    virtual Status setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed);
    virtual Status setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed);
    virtual Status destroyPowerConfigId(const LumoDeviceKey &key, uint32_t powerConfigId);
    virtual uint64_t returnsZero64(const LumoDeviceKey &key);
    virtual Status noopSuccess();
    virtual Status setAdaptivePollingTime(uint32_t value);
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
