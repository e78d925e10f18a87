// Tensor slots of the interface table.

#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/pipeline/TensorPipeline.h"
#include "nyra/lumo/provider/EntryPoints.h"

using namespace nyra;
using namespace nyra::lumo;
using namespace nyra::lumo::entry;

extern "C" {

// Takes the same path as a supported call, scope and both log lines included, although the
// pipeline function it ends in is the unsupported variant; its status is what the client gets.
Nyra_ErrorHandle_t NyraTensor_createContextTensor(Nyra_ContextHandle_t context, Nyra_Tensor_t *tensor) {
    const uint32_t key = handleKey(context);
    return scopedCall(HandleType::Context, key, false, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        // The level letter is passed as an argument, so for key 0x5 the line reads " <I>
        // NyraTensor_createContextTensor started, context = 0x5".
        apiLog(kApiLogInfo, " <%c> %s started, context = 0x%x\n", 'I', "NyraTensor_createContextTensor", key);
        const Status st = pipeline::tensorCreateContextTensorUnsupported(bundle, key, tensor);
        apiLog(kApiLogInfo, " <%c> %s done. context = 0x%x, status 0x%x\n", 'I', "NyraTensor_createContextTensor", key,
               hex(st));
        return st;
    });
}

// The graph's key serves both to select the scope and to name the graph to the pipeline, so the
// two cannot differ.
Nyra_ErrorHandle_t NyraTensor_createGraphTensor(Nyra_GraphHandle_t graph, Nyra_Tensor_t *tensor) {
    const uint32_t key = handleKey(graph);
    return scopedCall(HandleType::Graph, key, false, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        apiLog(kApiLogInfo, " <%c> %s started, graph = 0x%x\n", 'I', "NyraTensor_createGraphTensor", key);
        const Status st = pipeline::tensorCreateGraphTensor(bundle, key, tensor);
        apiLog(kApiLogInfo, " <%c> %s done. graph = 0x%x, status 0x%x\n", 'I', "NyraTensor_createGraphTensor", key,
               hex(st));
        return st;
    });
}

// Unlike the create calls, this one logs only its end, so a call that does not return from the
// pipeline leaves no line from here.
Nyra_ErrorHandle_t NyraTensor_updateGraphTensors(Nyra_GraphHandle_t graph, const Nyra_Tensor_t **updateTensors,
                                                 uint64_t numUpdateTensors) {
    const uint32_t key = handleKey(graph);
    return scopedCall(HandleType::Graph, key, false, [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
        // The array and its count are handed on as given; a null array or a count of 0 is decided
        // in the pipeline.
        const Status st = pipeline::tensorUpdateGraphTensors(bundle, key, updateTensors, numUpdateTensors);
        apiLog(kApiLogInfo, " <I> %s done. graph = 0x%x, status 0x%x\n", "NyraTensor_updateGraphTensors", key, hex(st));
        return st;
    });
}

} // extern "C"
