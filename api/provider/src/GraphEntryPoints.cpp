// Graph slots of the interface table.

#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/pipeline/GraphPipeline.h"
#include "nyra/lumo/provider/EntryPoints.h"

using namespace nyra;
using namespace nyra::lumo;
using namespace nyra::lumo::entry;

namespace {

constexpr const char *kDoneStatus = " <I> %s done. status 0x%x\n";

// Places where a build can watch executions; they do nothing here.
void noopExecuteHookA() {}
void noopExecuteHookB() {}

// Runs one graph pipeline in the scope of `type`; the start line is logged by `start`, the done line (and the
// counts first, when asked) whatever the status.
template <typename S, typename F>
Nyra_ErrorHandle_t graphCall(const char *name, HandleType type, uint64_t handle, bool extended, bool counts, S &&start,
                             F &&pipeline) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) return notInitialized();
        Bundle bundle = *b;
        return inScope(bundle, type, handle, extended, [&]() -> Nyra_ErrorHandle_t {
            start();
            const Status st = pipeline(bundle);
            if (counts) logCounts(bundle);
            apiLog(kApiLogInfo, kDoneStatus, name, hex(st));
            return st;
        });
    });
}

} // namespace

extern "C" {

Nyra_ErrorHandle_t NyraGraph_create(Nyra_ContextHandle_t context, const char *graphName,
                                    const NyraGraph_Config_t **config, Nyra_GraphHandle_t *graph) {
    const char *name = "NyraGraph_create";
    return graphCall(
        name, HandleType::Context, handleKey(context), true, true,
        [&] { apiLog(kApiLogInfo, " <I> %s started for graph %s\n", name, graphName != nullptr ? graphName : ""); },
        [&](Bundle &b) { return pipeline::graphCreate(b, context, graphName, config, graph, nullptr, false); });
}

Nyra_ErrorHandle_t NyraGraph_createSubgraph(Nyra_GraphHandle_t graph, const char *graphName,
                                            Nyra_GraphHandle_t *subgraph) {
    const char *name = "NyraGraph_createSubgraph";
    return graphCall(
        name, HandleType::Graph, handleKey(graph), true, true,
        [&] { apiLog(kApiLogInfo, " <I> %s started for graph %s\n", name, graphName != nullptr ? graphName : ""); },
        [&](Bundle &b) { return pipeline::graphCreateSubgraph(b, graph, graphName, subgraph); });
}

Nyra_ErrorHandle_t NyraGraph_setConfig(Nyra_GraphHandle_t graph, const NyraGraph_Config_t **config) {
    const uint32_t key = handleKey(graph);
    return scopedCall(HandleType::Graph, key, true, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        apiLog(kApiLogInfo, " <I> %s started. graph = 0x%x\n", "NyraGraph_setConfig", key);
        const Status st = pipeline::graphSetConfig(bundle, graph, config);
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError, " <%c> Failed to set graph config with err %d\n", 'E', dec(st));
        else
            apiLog(kApiLogInfo, " <%c> %s done. status 0x%x\n", 'I', "NyraGraph_setConfig", 0u);
        return st;
    });
}

Nyra_ErrorHandle_t NyraGraph_addNode(Nyra_GraphHandle_t graph, Nyra_OpConfig_t opConfig) {
    const char *name = "NyraGraph_addNode";
    return graphCall(
        name, HandleType::Graph, handleKey(graph), true, false,
        [&] { apiLog(kApiLogInfo, " <I> %s started.\n", name); },
        [&](Bundle &b) { return pipeline::graphAddNode(b, graph, opConfig); });
}

Nyra_ErrorHandle_t NyraGraph_finalize(Nyra_GraphHandle_t graph, Nyra_ProfileHandle_t profile,
                                      Nyra_SignalHandle_t signal) {
    const char *name = "NyraGraph_finalize";
    return graphCall(
        name, HandleType::Graph, handleKey(graph), true, false,
        [&] { apiLog(kApiLogInfo, " <%c> %s started, graph = 0x%x\n", 'I', name, handleKey(graph)); },
        [&](Bundle &b) { return pipeline::graphFinalize(b, graph, profile, signal); });
}

Nyra_ErrorHandle_t NyraGraph_retrieve(Nyra_ContextHandle_t context, const char *graphName, Nyra_GraphHandle_t *graph) {
    const char *name = "NyraGraph_retrieve";
    return scopedCall(HandleType::Context, handleKey(context), false, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        apiLog(kApiLogInfo, " <%c> %s started. context = 0x%x\n", 'I', name, handleKey(context));
        const Status st = pipeline::graphRetrieve(bundle, context, graphName, graph);
        logCounts(bundle);
        apiLog(kApiLogInfo, " <%c> %s done. status 0x%x\n", 'I', name, hex(st));
        return st;
    });
}

Nyra_ErrorHandle_t NyraGraph_execute(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                     Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                     Nyra_SignalHandle_t signal) {
    const char *name = "NyraGraph_execute";
    noopExecuteHookA();
    const Nyra_ErrorHandle_t st = graphCall(
        name, HandleType::Graph, handleKey(graph), false, false,
        [&] { apiLog(kApiLogInfo, " <I> %s started. graph = 0x%x\n", name, handleKey(graph)); },
        [&](Bundle &b) {
            return pipeline::graphExecute(b, graph, inputs, numInputs, outputs, numOutputs, profile, signal);
        });
    noopExecuteHookB();
    return st;
}

Nyra_ErrorHandle_t NyraGraph_executeAsync(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                          Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                          Nyra_SignalHandle_t signal, Nyra_NotifyFn_t notifyFn, void *notifyParam) {
    const uint32_t key = handleKey(graph);
    return scopedCall(HandleType::Graph, key, false, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        apiLog(kApiLogInfo, " <I> %s started. graph = 0x%x\n", "NyraGraph_executeAsync", key);
        return pipeline::graphExecuteAsync(bundle, graph, inputs, numInputs, outputs, numOutputs, profile, signal,
                                           notifyFn, notifyParam);
    });
}

Nyra_ErrorHandle_t NyraGraph_prepareExecutionEnvironment(Nyra_GraphHandle_t graph,
                                                         const NyraGraph_ExecutionEnvironment_t **envs,
                                                         uint32_t envCount) {
    const char *name = "NyraGraph_prepareExecutionEnvironment";
    return graphCall(
        name, HandleType::Graph, handleKey(graph), false, false,
        [&] { apiLog(kApiLogInfo, " <I> %s started for graph 0x%x\n", name, handleKey(graph)); },
        [&](Bundle &b) { return pipeline::graphPrepareExecutionEnvironment(b, graph, envs, envCount); });
}

Nyra_ErrorHandle_t NyraGraph_releaseExecutionEnvironment(Nyra_GraphHandle_t graph,
                                                         const NyraGraph_ExecutionEnvironment_t **envs,
                                                         uint32_t envCount) {
    const char *name = "NyraGraph_releaseExecutionEnvironment";
    return graphCall(
        name, HandleType::Graph, handleKey(graph), false, false,
        [&] { apiLog(kApiLogInfo, " <I> %s started for graph 0x%x\n", name, handleKey(graph)); },
        [&](Bundle &b) { return pipeline::graphReleaseExecutionEnvironment(b, graph, envs, envCount); });
}

} // extern "C"
