// Graph slots of the interface table.

#include "EntryPointsCommon.h"
#include "nyra/lumo/pipeline/GraphPipeline.h"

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
Nyra_ErrorHandle_t graphCall(const char *name, HandleType type, uint64_t handle, bool extended, bool counts,
                             S &&start, F &&pipeline) {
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

} // extern "C"
