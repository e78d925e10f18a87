#ifndef NYRA_LUMO_ROUTER_OPTRANSLATION_H
#define NYRA_LUMO_ROUTER_OPTRANSLATION_H

// What the router asks of op translation when a graph is built through the API: an operator configuration
// or a constant tensor (per quantization encoding) becomes engine nodes through the engine's node entry
// points, which the router hands over. Op translation implements it; the router only calls it.

#include <cstdint>

#include "nyra/NyraInterface.h"
#include "nyra/NyraTensor.h"
#include "nyra/foundation/StatusCodes.h"
#include "nyra/kestrel_nn.h"

namespace nyra::lumo {

namespace object {
class LumoGraph;
}

// The engine's graph-building entry points.
struct EngineNodeFunctions {
    decltype(&kestrel_nn_append_node) appendNode = &kestrel_nn_append_node;
    decltype(&kestrel_nn_append_const_node) appendConstNode = &kestrel_nn_append_const_node;
    decltype(&kestrel_nn_fixup_node_shape) fixupNodeShape = &kestrel_nn_fixup_node_shape;
    decltype(&kestrel_nn_fixup_axis_const_node) fixupAxisConstNode = &kestrel_nn_fixup_axis_const_node;
};

// Where the nodes go: the engine graph in its environment.
struct EngineNodeTarget {
    uint64_t env = 0;
    uint32_t engineGraph = 0;
    const EngineNodeFunctions *functions = nullptr;
    // The API graph whose registered tensors the nodes read.
    object::LumoGraph *graph = nullptr;
};

class OpTranslation {
public:
    virtual ~OpTranslation() = default;
    virtual Status appendTypicalOpNode(const EngineNodeTarget &target, const Nyra_OpConfig_t &op) = 0;
    virtual Status appendConstNodeByDtype(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) = 0;
    virtual Status appendAxisScaleOffsetConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) = 0;
    virtual Status appendBwAxisScaleOffsetConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) = 0;
    virtual Status appendBlockQuantConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) = 0;
    virtual Status appendBlockwiseExpansionConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) = 0;
    virtual Status appendVectorQuantConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) = 0;
    // The engine input definition of an API tensor: which node output produces it.
    virtual Status initInputDef(const Nyra_Tensor_t &tensor, kestrel_nn_inputdef &out) = 0;
};

} // namespace nyra::lumo

#endif
