#ifndef NYRA_LUMO_PIPELINE_TENSORPIPELINE_H
#define NYRA_LUMO_PIPELINE_TENSORPIPELINE_H

// Graph tensors: creation from a client description, updates of updateable static tensors, and the pending
// updates handed to the weight-update layer. Context tensors are not offered.

#include <cstdint>
#include <map>

#include "nyra/NyraTensor.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/LumoTensor.h"
#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra::lumo::pipeline {

// One constant of a pending tensor update.
struct UpdatableTensorEntry {
    const void *data = nullptr;
    uint64_t size = 0;
    uint32_t index = 0;
    float scale = 0.0f;
    int32_t value = 0;
};

Status tensorCreateContextTensorUnsupported(Bundle &bundle, uint64_t context, Nyra_Tensor_t *tensor);
// Checks the description, gives it a process-wide id (written into *tensor) and registers a private copy
// with the graph.
Status tensorCreateGraphTensor(Bundle &bundle, uint64_t graph, Nyra_Tensor_t *tensor);
Status tensorUpdateGraphTensors(Bundle &bundle, uint64_t graph, const Nyra_Tensor_t **tensors, uint64_t count);

Status validateTensorParams(Bundle &bundle, const Nyra_Tensor_t &tensor);
Status validateTensorBuffer(const Nyra_Tensor_t &tensor);
// Registers a described tensor with the graph by its type and builds its quantization constants.
Status addGraphTensor(Bundle &bundle, object::LumoGraph &graph, Nyra_Tensor_t tensor);
// The DSP architecture of the device of the graph's context.
Status getGraphDspArch(Bundle &bundle, const object::LumoGraph &graph, uint32_t *arch);
// Types 6 to 9 join the graph's updatable tensors; UPDATEABLE_STATIC with block, blockwise-expansion or
// vector encoding gives 7005.
Status checkUpdateableStaticTensor(object::LumoGraph &graph, object::LumoTensor &tensor,
                                   const Nyra_Tensor_t &description);
// Always true; the map gets the pending updates' constants by engine id.
bool collectUpdatableTensors(object::LumoGraph &graph, std::multimap<uint32_t, UpdatableTensorEntry> &out);

} // namespace nyra::lumo::pipeline

#endif
