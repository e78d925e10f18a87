#ifndef NYRA_LUMO_PIPELINE_GRAPHPIPELINE_H
#define NYRA_LUMO_PIPELINE_GRAPHPIPELINE_H

// The graph calls: creation, node addition, finalize and retrieval; execution on the caller's tensors; the
// configuration calls and the execution-environment calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra {
class DeviceRecord;
}

namespace nyra::lumo {

class ProfileRecorder;

namespace object {
class LumoGraph;
class LumoTensor;
struct LumoFeatures;
} // namespace object

namespace pipeline {

// The profiling back end's recorders of a finalize or an execution. Without a factory a call with a profile
// handle fails as a profile reset does.
using ProfileRecorderFactory = std::function<std::unique_ptr<ProfileRecorder>()>;
void setProfileRecorderFactory(ProfileRecorderFactory factory);

// --- creation, nodes, finalize, retrieval ---
Status graphCreate(Bundle &bundle, Nyra_ContextHandle_t context, const char *graphName,
                   const NyraGraph_Config_t **config, Nyra_GraphHandle_t *graph, const char *recorderName,
                   bool recorderFlag);
Status graphCreateSubgraph(Bundle &bundle, Nyra_GraphHandle_t parent, const char *graphName,
                           Nyra_GraphHandle_t *subgraph);
Status graphAddNode(Bundle &bundle, Nyra_GraphHandle_t graph, const Nyra_OpConfig_t &opConfig);
Status graphFinalize(Bundle &bundle, Nyra_GraphHandle_t graph, Nyra_ProfileHandle_t profile,
                     Nyra_SignalHandle_t signal);
Status graphFinalizeImpl(Bundle &bundle, object::LumoGraph &graph, Nyra_ProfileHandle_t profile);
Status graphRetrieve(Bundle &bundle, Nyra_ContextHandle_t context, const char *graphName, Nyra_GraphHandle_t *graph);

// --- graph features ---
Status initGraphFeatures(Bundle &bundle, uint32_t device, object::LumoGraph &graph,
                         const object::LumoFeatures *requested, const object::LumoFeatures *configured);
void setGraphFeatureValue(object::LumoFeatures &features, uint32_t index, uint32_t value);
// The supported value of the feature bounds the request; 0, or 1000 when the value is above it.
Status requestGraphFeature(const object::LumoFeatures &supported, object::LumoFeatures &features, uint32_t index,
                           uint32_t value);
bool isGraphFeatureSupported(const object::LumoFeatures &supported, uint32_t index, uint32_t value);

// --- op config and tensor checks ---
Status checkOpConfigTensors(const Nyra_OpConfig_t &opConfig);
Status checkTemlWeightLayout(const std::vector<object::LumoTensor *> &tensors, bool &flag);

// --- execution ---
Status checkExecuteArgs(object::LumoGraph &graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                        const Nyra_Tensor_t *outputs, uint32_t numOutputs);
Status graphExecute(Bundle &bundle, Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                    Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                    Nyra_SignalHandle_t signal);
Status graphExecuteAsync(Bundle &bundle, Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                         Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                         Nyra_SignalHandle_t signal, Nyra_NotifyFn_t notifyFn, void *notifyParam);
Status graphExecuteImpl(Bundle &bundle, Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                        Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                        Nyra_SignalHandle_t signal, Nyra_NotifyFn_t notifyFn, void *notifyParam, bool async);
// Matches the caller's tensors to the graph's definitions by id into the per-execution records and gives the
// batch multiplier: 0, 6000 or 6004.
Status matchGraphIoTensors(object::LumoGraph &graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                           const Nyra_Tensor_t *outputs, uint32_t numOutputs, std::vector<Nyra_Tensor_t> &inputRecords,
                           std::vector<Nyra_Tensor_t> &outputRecords, uint32_t &batchMultiplier, bool async);

// --- configuration, capabilities, execution environments ---
Status applyGraphConfigs(Bundle &bundle, object::LumoGraph &graph, const NyraGraph_Config_t **config);
Status graphSetConfig(Bundle &bundle, Nyra_GraphHandle_t graph, const NyraGraph_Config_t **config);
Status backendPropertyAsync(Bundle &bundle);
Status backendPropertyA(Bundle &bundle);
Status backendPropertyB(Bundle &bundle);
Status graphPrepareExecutionEnvironment(Bundle &bundle, Nyra_GraphHandle_t graph,
                                        const NyraGraph_ExecutionEnvironment_t **envs, uint32_t envCount);
Status graphReleaseExecutionEnvironment(Bundle &bundle, Nyra_GraphHandle_t graph,
                                        const NyraGraph_ExecutionEnvironment_t **envs, uint32_t envCount);

} // namespace pipeline
} // namespace nyra::lumo

#endif
