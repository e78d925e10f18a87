#include "nyra/lumo/provider/KestrelRouterPort.h"

#include <cstring>

#include "nyra/lumo/backend/BackendRegistry.h"
#include "nyra/lumo/backend/OpValidatorRegistry.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "nyra/lumo/object/LumoGraph.h"

namespace nyra::lumo {

namespace {

// The engine router restores and moves graphs only among the engine environments of its own registry.
GraphEnvRegistry *engineRegistry(GraphEnvPort &graphEnvs) {
    auto *port = dynamic_cast<KestrelGraphEnvPort *>(&graphEnvs);
    return port == nullptr ? nullptr : &port->registry();
}

} // namespace

KestrelRouterPort::KestrelRouterPort() {
    packages_.setOpPackageManagerContext(0);
    packages_.setUnloadOpPackageFunction(&kestrel_nn_unload_op_pkg);
    // Restores and binary writing apply graph slots as engine options the way graph configuration does.
    router_.setOptionApplier([](object::LumoGraph &graph, object::LumoContext *context, const DeviceSettings *device,
                                uint32_t slot, const RouterKestrel::OptionSetter &set) {
        return object::GraphLumoSettings::applyOption(graph, context, device, slot, set);
    });
}

void KestrelRouterPort::getSupportedOperations(std::vector<std::array<std::string, 3>> &out) {
    out.clear();
    for (const translation::SupportedOpRecord &r : packages_.supportedOpsOf())
        out.push_back({r.packageName, r.opName, r.backendName});
}

Status KestrelRouterPort::registerOpPackage(const char *packagePath, const char *interfaceProvider, uint32_t targetKind,
                                            const std::vector<LumoDeviceKey> &keys, BackendRecord &backend,
                                            BackendRegistry &backends, DeviceKeyRegistry &deviceKeys,
                                            OpValidatorRegistry &validators, GraphEnvPort &graphEnvs) {
    // The platform's refusals (the CPU target) come first, before any lock.
    if (targetKind == 1)
        return RouterPort::registerOpPackage(packagePath, interfaceProvider, targetKind, keys, backend, backends,
                                             deviceKeys, validators, graphEnvs);
    std::lock_guard lock(registrationMutex_);
    Status st = registerOpPackageInEngine(packagePath, interfaceProvider, validators);
    if (st == NYRA_SUCCESS) st = backends.cacheOpPackageInfo(backend, packagePath, interfaceProvider);
    if (st != NYRA_SUCCESS)
        apiLog(kApiLogError,
               " <%c> RouterKestrel Failed to register op package packagePath %s, interfaceProvider %s, err = %d\n",
               'E', packagePath, interfaceProvider, static_cast<int>(st));
    return st;
}

Status KestrelRouterPort::registerOpPackageInEngine(const char *packagePath, const char *interfaceProvider,
                                                    OpValidatorRegistry &validators) {
    char name[translation::kPackageNameBufferSize] = {};
    translation::OpPackageValidateFn validate = nullptr;
    const Status st = packages_.registerOpPackage(packagePath, interfaceProvider, nullptr, name, &validate,
                                                  &kestrel_nn_get_default_pkg_name, &kestrel_nn_load_op_pkg_handle_out);
    if (st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> RouterKestrel registerOpPackage failed, err = %d\n", static_cast<int>(st));
        return st;
    }
    // A package that was registered already names nothing: no validator is filed under an empty name.
    if (name[0] != '\0') return validators.registerOpValidator(name, validate);
    return NYRA_SUCCESS;
}

Status KestrelRouterPort::appendConstNodes(object::LumoGraph &graph, const Nyra_Tensor_t &tensor, ConstNodeKind kind,
                                           uint64_t env, ConstNodeIds &ids) {
    OpTranslation *t = translation_.get();
    switch (kind) {
    case ConstNodeKind::Data:
        return router_.appendConstNode(graph, tensor, t, env, &ids);
    case ConstNodeKind::PerAxis:
        return router_.appendQuantizedConstNode(graph, tensor, t, env, &ids);
    case ConstNodeKind::Block:
        return router_.appendBlockQuantConstNode(graph, tensor, t, env, &ids);
    case ConstNodeKind::BlockwiseExpansion:
        return router_.appendBlockExpansionConstNode(graph, tensor, t, env, &ids);
    case ConstNodeKind::Vector:
        return router_.appendVectorQuantConstNode(graph, tensor, t, env, &ids);
    }
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status KestrelRouterPort::setSsrCallback(ProviderSsrCheck) {
    // This router ignores the check; the provider runs it itself on every failure it gets on a device key.
    return router_.setSsrCallback(nullptr);
}

Status KestrelRouterPort::init() {
    return router_.init();
}

Status KestrelRouterPort::startup(SupportedFeatures &features) {
    std::map<uint32_t, object::LumoFeatures> table;
    const Status st = router_.startup(table);
    for (const auto &[coreType, f] : table)
        features[coreType] = f;
    return st;
}

Status KestrelRouterPort::deserializeGraphs(object::LumoContext &context,
                                            const std::vector<object::RestoreRecord> &records,
                                            ProfileRecorder *recorder, GraphEnvPort &graphEnvs,
                                            const DeviceSettings *device) {
    GraphEnvRegistry *envs = engineRegistry(graphEnvs);
    return envs == nullptr ? Status{NYRA_COMMON_ERROR_GENERAL}
                           : router_.deserializeGraphs(context, records, recorder, *envs, device);
}

Status KestrelRouterPort::switchGraphEnvironment(object::LumoGraph &graph, GraphEnvPort &graphEnvs) {
    GraphEnvRegistry *envs = engineRegistry(graphEnvs);
    return envs == nullptr ? Status{NYRA_COMMON_ERROR_GENERAL} : router_.switchGraphEnvironment(graph, *envs);
}

Status makeDefaultRouter(std::unique_ptr<RouterPort> &out) {
    try {
        out = std::make_unique<KestrelRouterPort>();
    } catch (const std::bad_alloc &) {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    return 0;
}

std::unique_ptr<GraphEnvPort> makeGraphEnvRegistry() {
    return std::make_unique<KestrelGraphEnvPort>();
}

Status KestrelGraphEnvPort::openDefaultEnv(RouterPort &) {
    return registry_.openDefaultEnv(engine_);
}

Status KestrelGraphEnvPort::closeDefaultEnv(RouterPort &) {
    registry_.closeDefaultEnv(engine_);
    return 0;
}

Status KestrelGraphEnvPort::releaseEnv(RouterPort &, uint32_t envId) {
    registry_.releaseEnv(engine_, envId);
    return 0;
}

} // namespace nyra::lumo
