// Graphs built through the API: creation around an empty engine graph, node
// addition through the router, finalize as far as this backend goes, and
// retrieval of a restored graph by name.

#include <cstring>

#include "GraphPipelineInternal.h"
#include "nyra/profiling/GraphSchematic.h"
#include "nyra/profiling/RouterProfileRecorder.h"

namespace nyra::lumo::pipeline {

namespace {

// Graphs built through the API are finalized by this backend, as far as it
// goes.
constexpr bool kFinalizeSupported = true;

const LumoTensor *findRegisteredTensor(const LumoGraph &graph, uint32_t id) {
    const auto it = graph.tensors.find(id);
    return it == graph.tensors.end() ? nullptr : it->second.get();
}

// Joins the graph to the environment of its priority and sizes; the engine
// environment opens with the first member.
Status addGraphToEnvironment(Bundle &b, LumoGraph &graph, uint32_t &envId) {
    GraphEnvConfig config;
    config.priority = graph.getApiPriority();
    config.firstVtcmSize = graph.settings.getUint32(gs::kVtcmSize);
    config.secondVtcmSize = graph.settings.getUint32(gs::kVtcmSize);
    config.vexaThreads = static_cast<uint32_t>(graph.settings.getUint64(gs::kVexaThreads));
    config.temlThreads = static_cast<uint32_t>(graph.settings.getUint64(gs::kTemlBgThreads));
    const EnvResult joined = b.graphEnvs->addGraphToEnv(*b.router, config);
    envId = joined.id;
    return joined.status;
}

bool sameName(const std::string &name, const char *other) {
    const size_t n = std::strlen(other);
    return name.size() == n && std::memcmp(name.data(), other, n) == 0;
}

// Replaces each tensor of the list by a copy of the graph's registered tensor
// of the same id.
bool sanitizeTensors(LumoGraph &graph, Nyra_Tensor_t *tensors, uint32_t count, const char *what, const char *node) {
    for (uint32_t i = 0; i < count && tensors != nullptr; ++i) {
        const LumoTensor *registered = findRegisteredTensor(graph, tensors[i].v1.id);
        if (registered == nullptr) {
            apiLog(kApiLogError, " <%c> Did not find registered tensor (%s) with ID %d for %s\n", 'E', what,
                   static_cast<int>(tensors[i].v1.id), node);
            return false;
        }
        tensors[i] = registered->description;
    }
    return true;
}

// The caller's op config with every tensor taken from the graph's registered
// tensors; owns its arrays.
struct SanitizedOpConfig {
    Nyra_OpConfig_t config{};
    std::vector<Nyra_Tensor_t> inputs;
    std::vector<Nyra_Tensor_t> outputs;
    std::vector<Nyra_Param_t> params;

    explicit SanitizedOpConfig(const Nyra_OpConfig_t &from) : config(from) {
        if (from.version != NYRA_OPCONFIG_VERSION_1) return;
        const Nyra_OpConfigV1_t &v1 = from.v1;
        if (v1.inputTensors != nullptr) inputs.assign(v1.inputTensors, v1.inputTensors + v1.numOfInputs);
        if (v1.outputTensors != nullptr) outputs.assign(v1.outputTensors, v1.outputTensors + v1.numOfOutputs);
        if (v1.params != nullptr) params.assign(v1.params, v1.params + v1.numOfParams);
        config.v1.inputTensors = inputs.empty() ? nullptr : inputs.data();
        config.v1.outputTensors = outputs.empty() ? nullptr : outputs.data();
        config.v1.params = params.empty() ? nullptr : params.data();
        config.v1.numOfInputs = static_cast<uint32_t>(inputs.size());
        config.v1.numOfOutputs = static_cast<uint32_t>(outputs.size());
        config.v1.numOfParams = static_cast<uint32_t>(params.size());
    }

    bool sanitize(LumoGraph &graph, const char *node) {
        if (config.version != NYRA_OPCONFIG_VERSION_1) return true;
        if (!sanitizeTensors(graph, inputs.data(), static_cast<uint32_t>(inputs.size()), "input", node)) return false;
        if (!sanitizeTensors(graph, outputs.data(), static_cast<uint32_t>(outputs.size()), "output", node))
            return false;
        for (Nyra_Param_t &p : params)
            if (p.paramType == NYRA_PARAMTYPE_TENSOR && !sanitizeTensors(graph, &p.tensorParam, 1, "param", node))
                return false;
        return true;
    }
};

} // namespace

Status graphCreate(Bundle &b, Nyra_ContextHandle_t contextHandle, const char *graphName,
                   const NyraGraph_Config_t **config, Nyra_GraphHandle_t *out, const char *recorderName,
                   bool recorderFlag) {
    const uint32_t contextKey = handleKey(contextHandle);
    if (contextKey == 0) {
        apiLog(kApiLogError, " <%c> Invalid NULL context handle\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    if (graphName == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid NULL graph name\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_NAME;
    }
    LumoContext *context = findContext(b, contextKey);
    if (context == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid context handle 0x%x. Unable to create graph\n", 'E', contextKey);
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    BackendCallGuard guard(*b.backends, context->getBackendHandle());
    if (guard.status() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> PRE_POST_NYRA_API_CALL_CHECKS failed\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    if (const Status st = context->canAddGraph(contextKey); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Current context not support adding new graph\n", 'E');
        return st;
    }
    if (const Status st = b.graphs->checkDuplicateName(context->getGraphHandles(), graphName); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Graph already exists\n", 'E');
        return st;
    }
    if (const Status st = RouterKestrel::tryLoadPrepare(); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Lumo Prepare backend loading failed. Aborting\n", 'E');
        return st == NYRA_COMMON_ERROR_INCOMPATIBLE_BINARIES || st == NYRA_COMMON_ERROR_LOADING_BINARIES
                   ? st
                   : Status{NYRA_BACKEND_ERROR_CANNOT_INITIALIZE};
    }
    const uint64_t env = b.graphEnvs->getActiveEnvHandle();
    const bool viaRecorder = recorderName != nullptr && recorderName[0] != '\0' && !recorderFlag;
    uint32_t engineGraph = 0;
    const Status created = viaRecorder ? b.router->createGraphRecorder(graphName, env)
                                       : b.router->createEngineGraph(graphName, engineGraph, env);
    if (created != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> KestrelNN Graph creation failed\n", 'E');
        return created;
    }
    const object::GraphCreateResult made = b.graphs->createGraph(engineGraph, graphName, context->getAsyncQueueDepth());
    LumoGraph *graph = made.graph;
    const uint32_t graphKey = made.handle;
    if (graph == nullptr) {
        apiLog(kApiLogError, " <E> Failed to create graph\n");
        return NYRA_GRAPH_ERROR_CREATE_FAILED;
    }
    // A creation that fails from here on takes its graph away again: its handle
    // was never given out.
    auto undo = [&] {
        context->removeGraphHandle(graphKey);
        (void)b.graphs->removeGraph(graphKey);
    };
    graph->settings.setBool(gs::kBuiltThroughRecorder, viaRecorder, kSettingOverride, kKeepMark);
    if (recorderName != nullptr && recorderName[0] != '\0' && recorderFlag) graph->recorderName = recorderName;
    DeviceRecord *device = findDeviceOfContext(b, *context);
    if (device == nullptr) {
        apiLog(kApiLogError, " <E> Failed to find device of context with context id: %llu\n",
               static_cast<unsigned long long>(contextKey));
        undo();
        return NYRA_GRAPH_ERROR_CREATE_FAILED;
    }
    if (initGraphFeatures(b, context->getDeviceHandle(), *graph, nullptr, nullptr) != NYRA_SUCCESS) {
        graph->requestedFeatures = object::LumoFeatures{};
        graph->configuredFeatures = object::LumoFeatures{};
        apiLog(kApiLogError, " <E> Init graph request and configured lumo features failed\n");
        undo();
        return NYRA_GRAPH_ERROR_CREATE_FAILED;
    }
    const std::vector<LumoDeviceKey> keys = context->getDeviceKeys();
    if (keys.empty()) {
        // Nothing says where the graph would run.
        apiLog(kApiLogError, " <E> Failed to find device of context with context id: %llu\n",
               static_cast<unsigned long long>(contextKey));
        undo();
        return NYRA_GRAPH_ERROR_CREATE_FAILED;
    }
    object::GraphInfo info;
    info.name = graphName;
    info.contextHandle = contextKey;
    info.engineGraphHandle = engineGraph;
    info.engineGraphId = b.router->getEngineGraphId(engineGraph, env);
    info.graphHandle = graphKey;
    info.deviceKey = keys.front();
    info.word = contextKey;
    graph->setInfo(info);
    graph->setPriority(context->getPriority());
    context->addGraphHandle(graphKey);
    *out = keyHandle<Nyra_GraphHandle_t>(graphKey);
    if (config != nullptr && !viaRecorder) {
        if (const Status st = applyGraphConfigs(b, *graph, config); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <%c> Failed to apply Graph options\n", 'E');
            undo();
            *out = nullptr;
            return st;
        }
    }
    if (!viaRecorder) {
        graph->settings.setUint32(gs::kMemoryAllocLimit,
                                  object::GraphLumoSettings::defaultMemoryLimit(&device->settings), kSettingOverride,
                                  kKeepMark);
        if (const Status st = applyAllSettings(b, *graph, *context, *device); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <%c> Failed to apply graph settings\n", 'E');
            return st;
        }
    }
    return NYRA_SUCCESS;
}

Status graphCreateSubgraph(Bundle &, Nyra_GraphHandle_t, const char *, Nyra_GraphHandle_t *) {
    if (!RouterKestrel::isSubgraphSupported()) {
        apiLog(kApiLogError, " <E> Subgraphs are not supported\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status graphAddNode(Bundle &b, Nyra_GraphHandle_t handle, const Nyra_OpConfig_t &opConfig) {
    const uint32_t key = handleKey(handle);
    if (key == 0) {
        apiLog(kApiLogError, " <%c> Invalid NULL graph handle\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    LumoGraph *graph = findGraph(b, key);
    if (graph == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid graph handle 0x%x. Unable to add node\n", 'E', key);
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    LumoContext *context = findContext(b, graph->contextHandle);
    if (context == nullptr) {
        apiLog(kApiLogError,
               " <%c> Invalid context %llu associate with graph %llu. Unable to "
               "add node\n",
               'E', static_cast<unsigned long long>(graph->contextHandle), static_cast<unsigned long long>(key));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    BackendCallGuard guard(*b.backends, context->getBackendHandle());
    if (guard.status() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> PRE_POST_NYRA_API_CALL_CHECKS failed\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    if (const Status st = graph->checkAddNodeAllowed(); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Graph not support adding new node\n", 'E');
        return st;
    }
    SanitizedOpConfig op(opConfig);
    const char *typeName =
        opConfig.version == NYRA_OPCONFIG_VERSION_1 && opConfig.v1.typeName != nullptr ? opConfig.v1.typeName : "";
    if (!op.sanitize(*graph, typeName)) {
        apiLog(kApiLogError, " <%c> op config sanitization failed\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
    }
    if (const Status st = checkOpConfigTensors(op.config); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> op config validation failed\n", 'E');
        return st;
    }
    DeviceRecord *device = findDeviceOfContext(b, *context);
    if (device == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to find device 0x%x\n", 'E', context->getDeviceHandle());
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    // The engine numbers the nodes of a graph in the order they are appended.
    const uint32_t nodeId = static_cast<uint32_t>(graph->nodeNames.size()) + 1;
    if (const Status st = b.router->appendOpNode(*graph, op.config, b.graphEnvs->getActiveEnvHandle());
        st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Failed to add node with err %d\n", 'E', static_cast<int>(st));
        return st;
    }
    const char *nodeName =
        opConfig.version == NYRA_OPCONFIG_VERSION_1 && opConfig.v1.name != nullptr ? opConfig.v1.name : "";
    graph->setNodeName(nodeId, nodeName);
    return NYRA_SUCCESS;
}

Status graphFinalize(Bundle &b, Nyra_GraphHandle_t handle, Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal) {
    const uint32_t key = handleKey(handle);
    if (key == 0) {
        apiLog(kApiLogError, " <E> Invalid NULL graph handle\n");
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    LumoGraph *graph = findGraph(b, key);
    if (graph == nullptr) {
        apiLog(kApiLogError, " <E> Invalid graph handle 0x%x. Unable to finalize\n", key);
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    LumoContext *context = findContext(b, graph->contextHandle);
    if (context == nullptr) {
        apiLog(kApiLogError,
               " <E> Invalid context %llu associate with graph %llu. Unable to "
               "finalize\n",
               static_cast<unsigned long long>(graph->contextHandle), static_cast<unsigned long long>(key));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    BackendCallGuard guard(*b.backends, context->getBackendHandle());
    if (guard.status() != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> PRE_POST_NYRA_API_CALL_CHECKS failed\n");
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    if (signal != nullptr) {
        apiLog(kApiLogError, " <%c> SignalHandle not supported in NyraGraph_finalize\n", 'E');
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    DeviceRecord *device = findDeviceOfContext(b, *context);
    if (device == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to get device from context with context id: %llu\n", 'E',
               static_cast<unsigned long long>(graph->contextHandle));
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    return graphFinalizeImpl(b, *graph, profile);
}

Status graphFinalizeImpl(Bundle &b, LumoGraph &graph, Nyra_ProfileHandle_t profile) {
    // The init-time recorder lives until the call returns.
    const std::unique_ptr<ProfileRecorder> recorder = makeProfileRecorder();
    if (profile != nullptr) {
        const ProfileHandle profileKey = reinterpret_cast<uintptr_t>(profile);
        if (recorder == nullptr || recorder->resetProfile(profileKey) != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Fail to reset profile handle before finalize.\n");
            return NYRA_GRAPH_ERROR_SET_PROFILE;
        }
        if (recorder->attach(profileKey) != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Fail to set profile pointer\n");
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
    }
    if (!kFinalizeSupported) {
        apiLog(kApiLogError, " <E> Graph finalize is not supported on this platform\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (const Status st = graph.checkFinalizeAllowed(); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Graph can not be finalized\n", 'E');
        return st;
    }
    // A graph that a failed finalize already joined to an environment keeps that
    // membership: joining again would count it twice, and the context's free
    // releases one.
    uint32_t envId = graph.settings.getUint32(gs::kEnvId);
    if (graph.settings.getStatus(gs::kEnvId) != kSettingOverride) {
        if (addGraphToEnvironment(b, graph, envId) != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to add to graph environment.\n");
            return NYRA_COMMON_ERROR_GENERAL;
        }
        graph.settings.setUint32(gs::kEnvId, envId, kSettingOverride, kKeepMark);
    }
    const uint64_t env = b.graphEnvs->getEnv(envId);
    const object::GraphOptionSetter set = optionSetter(b, graph, env);
    if (!graph.settings.getBool(gs::kBuiltThroughRecorder)) {
        if (const Status st = object::GraphLumoSettings::applyDynamicIo(graph, set); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to set dynamic tensor graph options\n");
            return st;
        }
        bool inputsTeml = false;
        if (const Status st = checkTemlWeightLayout(graph.inputs, inputsTeml); st != NYRA_SUCCESS) {
            apiLog(kApiLogError,
                   " <E> Detected graph %d has invalid input tensor been set to "
                   "TEML_WEIGHT_LAYOUT format\n",
                   static_cast<int>(graph.engineGraphId));
            return st;
        }
        graph.settings.setBool(gs::kScatterKv, inputsTeml, kSettingOverride, kKeepMark);
        bool outputsTeml = false;
        if (const Status st = checkTemlWeightLayout(graph.outputs, outputsTeml); st != NYRA_SUCCESS) {
            apiLog(kApiLogError,
                   " <E> Detected graph %d has invalid output tensor been set to "
                   "TEML_WEIGHT_LAYOUT format\n",
                   static_cast<int>(graph.engineGraphId));
            return st;
        }
        graph.settings.setBool(gs::kOutputNativeKv, outputsTeml, kSettingOverride, kKeepMark);
        if (const Status st = object::GraphLumoSettings::applyNativeKv(graph, set); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to set nativeKV tensor graph options\n");
            return st;
        }
        if (const Status st = object::GraphLumoSettings::applyFlarcDecode(graph, set); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to set flarc tensor graph options\n");
            return st;
        }
    }
    if (graph.settings.getUint32(gs::kFlarcMarks) != 0) {
        LumoContext *context = findContext(b, graph.contextHandle);
        DeviceRecord *device = context != nullptr ? findDeviceOfContext(b, *context) : nullptr;
        if (device == nullptr ||
            !RouterKestrel::isFlarcSupported(device->settings.getUint32(device_setting::kSocModel),
                                             b.devices->getDeviceCoreType(context->getDeviceHandle())))
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    // With an op-trace profile the engine is asked for the graph's schematic before it finalizes, and the
    // file is completed after.
    auto *profiling = dynamic_cast<nyra_profile::RouterProfileRecorder *>(recorder.get());
    const bool opTrace = profile != nullptr && profiling != nullptr && profiling->opTraceEnabled();
    nyra_profile::schematicOptionStep(nyra_profile::schematicState(), set, graph, opTrace, graph.engineGraphHandle);
    if (const Status st = RouterKestrel::refuseGraphPrepare(); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to construct input/output/nullinput graph nodes\n");
        return st;
    }
    if (nyra_profile::dumpGraphSchematic(nyra_profile::schematicState(), set, graph, opTrace,
                                         graph.engineGraphHandle) != NYRA_SUCCESS)
        return NYRA_GRAPH_ERROR_FINALIZE_FAILED;
    return NYRA_SUCCESS;
}

Status graphRetrieve(Bundle &b, Nyra_ContextHandle_t contextHandle, const char *graphName, Nyra_GraphHandle_t *out) {
    const uint32_t contextKey = handleKey(contextHandle);
    if (contextKey == 0) {
        apiLog(kApiLogError, " <%c> Invalid NULL context handle\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (graphName == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid NULL graph name\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_NAME;
    }
    LumoContext *context = findContext(b, contextKey);
    if (context == nullptr) {
        apiLog(kApiLogError, " <%c> %p: Context doesn't exist\n", 'E', contextHandle);
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    BackendCallGuard guard(*b.backends, context->getBackendHandle());
    if (guard.status() != NYRA_SUCCESS) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    if (context->isInvalid()) {
        apiLog(kApiLogError, " <%c> context %llu is invalid\n", 'E', static_cast<unsigned long long>(contextKey));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    if (context->deferredInit.has_value() && !context->deferredInit->finalized) {
        apiLog(kApiLogError, " <E> Context %p needs finalization.\n", contextHandle);
        return NYRA_GRAPH_ERROR_GRAPH_NOT_FINALIZED;
    }
    for (const uint32_t graphKey : context->getGraphHandles()) {
        LumoGraph *graph = findGraph(b, graphKey);
        if (graph == nullptr || !sameName(graph->name, graphName)) continue;
        if (graph->isInvalid()) {
            apiLog(kApiLogError, " <%c> graph %llu is invalid\n", 'E', static_cast<unsigned long long>(graphKey));
            return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
        }
        if (out != nullptr) *out = keyHandle<Nyra_GraphHandle_t>(graphKey);
        return NYRA_SUCCESS;
    }
    apiLog(kApiLogError, " <%c> Failed to find graph %s in the context\n", 'E', graphName);
    return NYRA_GRAPH_ERROR_INVALID_NAME;
}

Status initGraphFeatures(Bundle &b, uint32_t device, LumoGraph &graph, const object::LumoFeatures *requested,
                         const object::LumoFeatures *configured) {
    graph.requestedFeatures = object::LumoFeatures::makeDefault();
    graph.configuredFeatures = object::LumoFeatures::makeDefault();
    const object::LumoFeatures defaults = coreTypeFeatures(b, device);
    if (const Status st = RouterKestrel::initConfiguredFeatures(graph.requestedFeatures, requested, defaults);
        st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Fail to initialize requested Lumo features with err %d\n", 'E',
               static_cast<int>(st));
        return st;
    }
    if (const Status st = RouterKestrel::initConfiguredFeatures(graph.configuredFeatures, configured, defaults);
        st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Fail to initialize configured Lumo features with err %d\n", 'E',
               static_cast<int>(st));
        return st;
    }
    return NYRA_SUCCESS;
}

} // namespace nyra::lumo::pipeline
