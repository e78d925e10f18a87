// Graph configuration lists, the graph set-config call, the graph capability
// answers and the execution-environment calls.

#include "GraphPipelineInternal.h"

namespace nyra::lumo::pipeline {

Status applyAllSettings(Bundle &b, LumoGraph &graph, LumoContext &context, DeviceRecord &device) {
    (void)device;
    const object::LumoFeatures features = coreTypeFeatures(b, context.getDeviceHandle());
    return object::GraphLumoSettings::applyAll(&graph, &context, &device.settings,
                                               optionSetter(b, graph, b.graphEnvs->getActiveEnvHandle()), &features,
                                               false);
}

namespace {

constexpr uint32_t kPriorityMax = 200;
// This backend takes graph priorities.
constexpr bool kPriorityConfigSupported = true;

Status refuseOption(uint32_t option) {
    switch (option) {
    case NYRA_GRAPH_CONFIG_OPTION_PROFILE_HANDLE:
        apiLog(kApiLogError,
               " <E> Passed unsupported config option, %d: "
               "NYRA_GRAPH_CONFIG_OPTION_PROFILE_HANDLE\n",
               static_cast<int>(option));
        break;
    case NYRA_GRAPH_CONFIG_OPTION_SET_PROFILING_STATE:
        apiLog(kApiLogError,
               " <E> Passed unsupported config option, %d: "
               "NYRA_GRAPH_CONFIG_OPTION_SET_PROFILING_STATE\n",
               static_cast<int>(option));
        break;
    case NYRA_GRAPH_CONFIG_OPTION_SET_PROFILING_NUM_EXECUTIONS:
        apiLog(kApiLogError,
               " <E> Passed unsupported config option, %d: "
               "NYRA_GRAPH_CONFIG_OPTION_SET_PROFILING_NUM_EXECUTIONS\n",
               static_cast<int>(option));
        break;
    case NYRA_GRAPH_CONFIG_OPTION_UNDEFINED:
        apiLog(kApiLogError, " <E> Passed Undefined config option, %d\n", static_cast<int>(option));
        break;
    default:
        apiLog(kApiLogError, " <E> Passed unsupported config option, %d\n", static_cast<int>(option));
        break;
    }
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status applyPriority(LumoGraph &graph, uint32_t priority) {
    if (!kPriorityConfigSupported) {
        apiLog(kApiLogError,
               " <E> Passed unsupported config option, %d: "
               "NYRA_GRAPH_CONFIG_OPTION_PRIORITY\n",
               static_cast<int>(NYRA_GRAPH_CONFIG_OPTION_PRIORITY));
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (graph.settings.getBool(gs::kExecutedAsync)) {
        apiLog(kApiLogError,
               " <%c> Priority cannot be modified after async execute started for "
               "the graph\n",
               'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (graph.settings.getBool(graph_slot::kConcurrentGroup)) {
        apiLog(kApiLogError,
               " <%c> Priority cannot be modified for concurrent group "
               "registration use case\n",
               'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (priority > kPriorityMax) {
        apiLog(kApiLogError,
               " <%c> Failed to set the graph config options. Passed invalid "
               "priority value: %d. Valid range: "
               "%d-%d.\n",
               'E', static_cast<int>(priority), 0, static_cast<int>(kPriorityMax));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    graph.setPriority(priority);
    apiLog(kApiLogVerbose, " <%c> Graph %s priority = %s\n", 'V', graph.name.c_str(),
           priorityName(graph.getApiPriority()));
    return NYRA_SUCCESS;
}

Status applyCustom(Bundle &b, LumoGraph &graph, LumoContext &context, DeviceRecord &device, const void *custom) {
    if (custom == nullptr) {
        apiLog(kApiLogError, " <E> Graph custom config is NULL\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    (void)b.graphEnvs->getActiveEnvHandle();
    const object::LumoFeatures supported = coreTypeFeatures(b, context.getDeviceHandle());
    return object::GraphLumoSettings::applyCustomConfig(*static_cast<const object::LumoGraphCustomConfig *>(custom),
                                                        graph, &context, &device.settings, &supported,
                                                        &graph.configuredFeatures);
}

Status applyOne(Bundle &b, LumoGraph &graph, LumoContext &context, DeviceRecord &device,
                const NyraGraph_Config_t &config) {
    switch (config.option) {
    case NYRA_GRAPH_CONFIG_OPTION_CUSTOM:
        return applyCustom(b, graph, context, device, config.customConfig);
    case NYRA_GRAPH_CONFIG_OPTION_PRIORITY:
        return applyPriority(graph, static_cast<uint32_t>(config.priority));
    default:
        return refuseOption(static_cast<uint32_t>(config.option));
    }
}

// The execution-environment calls differ only in the router's answer and its
// line.
Status executionEnvironment(Bundle &b, Nyra_GraphHandle_t handle, const NyraGraph_ExecutionEnvironment_t **envs,
                            uint32_t envCount, bool prepare) {
    LumoGraph *graph = findGraph(b, handleKey(handle));
    if (graph == nullptr) {
        apiLog(kApiLogError, " <E> Graph %p doesn't exist\n", handle);
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    LumoContext *context = findContext(b, graph->contextHandle);
    if (context == nullptr) {
        apiLog(kApiLogError, " <E> Context %llu doesn't exist\n",
               static_cast<unsigned long long>(graph->contextHandle));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    BackendCallGuard guard(*b.backends, context->getBackendHandle());
    if (guard.status() != NYRA_SUCCESS) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    if (envs == nullptr || envCount == 0) {
        apiLog(kApiLogError, " <E> Invalid execution environment params being passed into "
                             "NyraGraph_prepareExecutionEnvironment\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (envs[0] == nullptr) {
        apiLog(kApiLogError, " <E> Invalid NULL execution environment being passed into "
                             "NyraGraph_prepareExecutionEnvironment\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t option = static_cast<uint32_t>(envs[0]->option);
    if (option == NYRA_GRAPH_EXECUTION_ENVIRONMENT_OPTION_POPULATE_CLIENT_BUFS) {
        apiLog(kApiLogError, " <E> Passed unsupported execute environment option, %d\n", static_cast<int>(option));
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (option != NYRA_GRAPH_EXECUTION_ENVIRONMENT_OPTION_BUFFER) {
        apiLog(kApiLogError, " <E> Passed undefined execute environment option, %d\n", static_cast<int>(option));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const Status st = prepare ? RouterKestrel::prepareExecutionEnvironmentUnsupported()
                              : RouterKestrel::releaseExecutionEnvironmentUnsupported();
    if (st != NYRA_SUCCESS) {
        if (prepare)
            apiLog(kApiLogError, " <E> Prepare execution environment failed with error code %d\n",
                   static_cast<int>(st));
        else
            apiLog(kApiLogError, " <E> Release execution environment failed with error code %d\n",
                   static_cast<int>(st));
    }
    return st;
}

} // namespace

Status applyGraphConfigs(Bundle &b, LumoGraph &graph, const NyraGraph_Config_t **config) {
    LumoContext *context = findContext(b, graph.contextHandle);
    DeviceRecord *device = context != nullptr ? findDeviceOfContext(b, *context) : nullptr;
    if (device == nullptr) {
        apiLog(kApiLogError, " <E> Failed to get device from context with context id: %llu\n",
               static_cast<unsigned long long>(graph.contextHandle));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (config == nullptr) return NYRA_SUCCESS;
    for (const NyraGraph_Config_t **c = config; *c != nullptr; ++c) {
        if (const Status st = applyOne(b, graph, *context, *device, **c); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <%c> Failed to set the graph config options\n", 'E');
            return st;
        }
    }
    return NYRA_SUCCESS;
}

Status graphSetConfig(Bundle &b, Nyra_GraphHandle_t handle, const NyraGraph_Config_t **config) {
    const uint32_t key = handleKey(handle);
    if (key == 0) {
        apiLog(kApiLogError, " <%c> Invalid NULL graph handle\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    if (config == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid NULL config passed\n", 'E');
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    apiLog(kApiLogInfo, " <%c> graph %llu \n", 'I', static_cast<unsigned long long>(key));
    LumoGraph *graph = findGraph(b, key);
    if (graph == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid graph handle 0x%x. Unable to set config\n", 'E', key);
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    if (!graph->isEnabled()) {
        apiLog(kApiLogError,
               " <E> graph %llu is not enabled, can't set config to graph that's "
               "not enabled\n",
               static_cast<unsigned long long>(key));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    LumoContext *context = findContext(b, graph->contextHandle);
    if (context == nullptr) {
        apiLog(kApiLogError,
               " <%c> Invalid context %llu associate with graph %llu. Unable to "
               "set config\n",
               'E', static_cast<unsigned long long>(graph->contextHandle), static_cast<unsigned long long>(key));
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    BackendCallGuard guard(*b.backends, context->getBackendHandle());
    if (guard.status() != NYRA_SUCCESS) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    if (graph->isInvalid()) {
        apiLog(kApiLogError, " <%c> graph %llu is invalid\n", 'E', static_cast<unsigned long long>(key));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    DspLockGuard executionLock(graph->executionMutex);
    if (const Status st = applyGraphConfigs(b, *graph, config); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Failed to set graph configs\n", 'E');
        return st;
    }
    DeviceRecord *device = findDeviceOfContext(b, *context);
    if (device == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to get device from context with context id: %llu\n", 'E',
               static_cast<unsigned long long>(graph->contextHandle));
        return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    }
    if (const Status st = applyAllSettings(b, *graph, *context, *device); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Fail to apply graph settings.\n", 'E');
        return st;
    }
    if (graph->isFinalized()) {
        if (graph->isLoadRequested()) {
            if (const Status st = b.router->switchGraphEnvironment(*graph, *b.graphEnvs); st != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <%c> Fail to set graph config to DSP.\n", 'E');
                return checkForSSR(b, st, graph->deviceKey);
            }
        } else {
            apiLog(kApiLogInfo, " <I> graph is not loaded, configs are saved and "
                                "will apply automatically when graph is loaded\n");
        }
    }
    apiLog(kApiLogInfo, " <%c> status 0x%x\n", 'I', 0u);
    return NYRA_SUCCESS;
}

Status backendPropertyAsync(Bundle &) {
    return RouterKestrel::returnsNotSupported();
}
Status backendPropertyA(Bundle &) {
    return RouterKestrel::isCreateFromBinaryListAsyncSupported() ? NYRA_SUCCESS : NYRA_COMMON_ERROR_NOT_SUPPORTED;
}
Status backendPropertyB(Bundle &) {
    return RouterKestrel::isContextCapability217Supported() ? NYRA_SUCCESS : NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

Status graphPrepareExecutionEnvironment(Bundle &b, Nyra_GraphHandle_t graph,
                                        const NyraGraph_ExecutionEnvironment_t **envs, uint32_t envCount) {
    return executionEnvironment(b, graph, envs, envCount, true);
}

Status graphReleaseExecutionEnvironment(Bundle &b, Nyra_GraphHandle_t graph,
                                        const NyraGraph_ExecutionEnvironment_t **envs, uint32_t envCount) {
    return executionEnvironment(b, graph, envs, envCount, false);
}

} // namespace nyra::lumo::pipeline
