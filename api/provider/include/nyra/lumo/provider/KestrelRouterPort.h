#ifndef NYRA_LUMO_PROVIDER_KESTRELROUTERPORT_H
#define NYRA_LUMO_PROVIDER_KESTRELROUTERPORT_H

// The provider's view of the engine router: the engine port through the router's own operations.

#include <mutex>

#include "nyra/lumo/backend/RouterPort.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/lumo/translation/OpPackageManager.h"
#include "nyra/lumo/translation/Translation.h"

namespace nyra::lumo {

class KestrelRouterPort final : public RouterPort {
public:
    KestrelRouterPort();

    RouterKestrel &kestrel() { return router_; }

    Status setSsrCallback(ProviderSsrCheck callback) override;
    Status initHook() override { return router_.initHook(); }
    Status init() override;
    Status startup(SupportedFeatures &features) override;
    Status clearOpPackageMaps() override { return router_.clearOpPackageMaps(); }
    // The native op validator and its logger; router validation and its SoC-model setting only log.
    Status opValidatorLogInit(ApiLogCallback callback, int32_t level) override {
        return RouterKestrel::opValidatorLogInit(callback, level);
    }
    Status opValidatorLogSetLevel(int32_t level) override { return RouterKestrel::opValidatorLogSetLevel(level); }
    Status opValidatorLogFree() override { return RouterKestrel::opValidatorLogFree(); }
    Status setOpValidatorSocModelDisabled(uint32_t socModel) override {
        return RouterKestrel::setOpValidatorSocModelDisabled(socModel);
    }
    Status validateOpConfig(const Nyra_OpConfig_t &opConfig) override {
        return RouterKestrel::validateOpConfig(opConfig);
    }
    OpValidateFn getNativeOpValidator() override { return RouterKestrel::getNativeOpValidator(); }
    Status setLogLevel(int32_t level, uint64_t, const LumoDeviceKey *) override { return router_.setLogLevel(level); }
    // The router's own block, which has the API's layout.
    const NyraDevice_PlatformInfo_t *platformInfo() override { return router_.platformInfoBlock(); }

    Status createEngineGraph(const std::string &name, uint32_t &engineGraph, uint64_t env) override {
        return router_.createEngineGraph(name, engineGraph, env);
    }
    Status createGraphRecorder(const std::string &name, uint64_t env) override {
        return router_.createGraphRecorder(name, env);
    }
    Status setGraphOption(uint32_t engineGraph, const char *name, const char *value, uint64_t env) override {
        return router_.setGraphOption(engineGraph, name, value, env);
    }
    uint64_t getEngineGraphId(uint32_t engineGraph, uint64_t env) override {
        return router_.getEngineGraphId(engineGraph, env);
    }
    Status getInputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t env) override {
        return router_.getInputDefs(engineGraph, defs, count, env);
    }
    Status getOutputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t env) override {
        return router_.getOutputDefs(engineGraph, defs, count, env);
    }

    Status deserializeGraphs(object::LumoContext &context, const std::vector<object::RestoreRecord> &records,
                             ProfileRecorder *recorder, GraphEnvPort &graphEnvs, const DeviceSettings *device) override;
    Status deleteGraph(object::LumoGraph &graph, uint64_t env) override { return router_.deleteGraph(graph, env); }
    Status applyPriorityBeforeBinary(const std::vector<object::LumoGraph *> &graphs, uint64_t env,
                                     object::LumoContext *context, const DeviceSettings *device) override {
        return router_.applyPriorityBeforeBinary(graphs, env, context, device);
    }
    Status getSerializedGraphSize(object::LumoGraph &graph, std::vector<uint64_t> &sizes, uint64_t env) override {
        return router_.getSerializedGraphSize(graph, sizes, env);
    }
    Status serializeGraph(object::LumoGraph &graph, uint8_t *buffer, uint64_t size, uint64_t env) override {
        return router_.serializeGraph(graph, buffer, size, env);
    }
    Status appendOpNode(object::LumoGraph &graph, const Nyra_OpConfig_t &op, uint64_t env) override {
        return router_.appendOpNode(graph, op, translation_.get(), env);
    }
    Status appendConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, uint64_t env) override {
        return router_.appendConstNode(graph, tensor, translation_.get(), env);
    }
    Status appendQuantizedConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, uint64_t env) override {
        return router_.appendQuantizedConstNode(graph, tensor, translation_.get(), env);
    }
    Status appendBlockQuantConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, uint64_t env) override {
        return router_.appendBlockQuantConstNode(graph, tensor, translation_.get(), env);
    }
    Status appendBlockExpansionConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, uint64_t env) override {
        return router_.appendBlockExpansionConstNode(graph, tensor, translation_.get(), env);
    }
    Status appendVectorQuantConstNode(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, uint64_t env) override {
        return router_.appendVectorQuantConstNode(graph, tensor, translation_.get(), env);
    }
    Status appendConstNodes(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, ConstNodeKind kind, uint64_t env,
                            ConstNodeIds &ids) override;
    Status switchGraphEnvironment(object::LumoGraph &graph, GraphEnvPort &graphEnvs) override;
    Status executeWithProfiling(object::LumoGraph &graph, uint64_t batches, std::vector<ExecuteTensor> &inputs,
                                std::vector<ExecuteTensor> &outputs, ProfileHandle profile, ProfileRecorder *recorder,
                                uint32_t level, uint64_t env) override {
        return router_.executeWithProfiling(graph, batches, inputs, outputs, profile, recorder, level, env);
    }
    Status setVtcmRequestTimeout(object::LumoGraph &graph, uint32_t timeout, uint64_t env) override {
        return router_.setVtcmRequestTimeout(graph, timeout, env);
    }
    Status abortGraph(object::LumoGraph &graph, uint64_t env) override { return router_.abortGraph(graph, env); }

    Status registerOpPackage(const char *packagePath, const char *interfaceProvider, uint32_t targetKind,
                             const std::vector<LumoDeviceKey> &keys, BackendRecord &backend, BackendRegistry &backends,
                             DeviceKeyRegistry &deviceKeys, OpValidatorRegistry &validators,
                             GraphEnvPort &graphEnvs) override;
    Status unloadOpPackages() override { return packages_.unloadOpPackages(); }
    Status opPackageLogInit(ApiLogCallback callback, int32_t level) override {
        return packages_.opPackageLogInitialize(callback, static_cast<uint32_t>(level));
    }
    Status opPackageSetLogLevel(int32_t level) override {
        return packages_.opPackageLogSetLevel(static_cast<uint32_t>(level));
    }
    Status opPackageLogTerminate() override { return packages_.opPackageLogTerminate(); }
    void getSupportedOperations(std::vector<std::array<std::string, 3>> &out) override;
    // A freed graph's default axis-quantization nodes go with it.
    Status clearOpPackageInfo(uint32_t graph) override {
        packages_.releaseGraphAxisQuantNodes(graph);
        return NYRA_SUCCESS;
    }

private:
    Status registerOpPackageInEngine(const char *packagePath, const char *interfaceProvider,
                                     OpValidatorRegistry &validators);

    RouterKestrel router_;
    translation::OpPackageManager packages_;
    // Held for the whole of a registration.
    std::mutex registrationMutex_;
    // Graphs built through the API run on the host's v73 device.
    std::unique_ptr<OpTranslation> translation_ = translation::makeOpTranslation(&packages_, 73);
};

// The graph environment registry over the engine's environments. Opening, sizing and closing an engine
// environment keeps no router state, so the port makes those calls through an engine router of its own,
// whichever router port the caller holds.
class KestrelGraphEnvPort final : public GraphEnvPort {
public:
    Status openDefaultEnv(RouterPort &router) override;
    Status closeDefaultEnv(RouterPort &router) override;
    uint64_t getActiveEnvHandle() override { return registry_.getActiveEnvHandle(); }
    uint64_t getEnv(uint32_t envId) override { return registry_.getEnv(envId); }
    Status releaseEnv(RouterPort &router, uint32_t envId) override;
    EnvResult addGraphToEnv(RouterPort &, const GraphEnvConfig &config) override {
        return registry_.addGraphToEnv(engine_, config);
    }
    EnvResult switchGraphEnv(RouterPort &, object::LumoGraph &graph, const GraphEnvConfig &config) override {
        return registry_.switchGraphEnv(engine_, graph, config);
    }
    GraphEnvRegistry &registry() { return registry_; }

private:
    RouterKestrel engine_;
    GraphEnvRegistry registry_;
};

} // namespace nyra::lumo

#endif
