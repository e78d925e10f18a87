#ifndef NYRA_LUMO_ROUTER_OPTRANSLATION_H
#define NYRA_LUMO_ROUTER_OPTRANSLATION_H

// What the router asks of op translation when a graph is built through the API: an operator configuration
// or a constant tensor (per quantization encoding) becomes engine nodes through the engine's node entry
// points, which the router hands over. Op translation implements it; the router only calls it.

#include <array>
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

// Which constants of a tensor one call builds: its data, or the scales of its quantization encoding (the
// per-axis call covers both per-axis encodings).
enum class ConstNodeKind : uint8_t { Data, PerAxis, Block, BlockwiseExpansion, Vector };
// The node ids of the constants one call built, by the tensor setting that keeps each (scale or data, block
// scale, quantization parameters); 0 where none.
using ConstNodeIds = std::array<uint32_t, 3>;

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
    // The constant calls above with the ids of the nodes they built. A translation that reports no ids
    // answers through them, with every id 0.
    virtual Status appendConstNodes(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor, ConstNodeKind kind,
                                    ConstNodeIds &ids) {
        ids = {};
        switch (kind) {
        case ConstNodeKind::Data:
            return appendConstNodeByDtype(target, tensor);
        case ConstNodeKind::PerAxis:
            return tensor.v1.quantizeParams.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET
                       ? appendBwAxisScaleOffsetConstNode(target, tensor)
                       : appendAxisScaleOffsetConstNode(target, tensor);
        case ConstNodeKind::Block:
            return appendBlockQuantConstNode(target, tensor);
        case ConstNodeKind::BlockwiseExpansion:
            return appendBlockwiseExpansionConstNode(target, tensor);
        case ConstNodeKind::Vector:
            return appendVectorQuantConstNode(target, tensor);
        }
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    // The engine input definition of an API tensor: which node output produces it.
    virtual Status initInputDef(const Nyra_Tensor_t &tensor, kestrel_nn_inputdef &out) = 0;
};

} // namespace nyra::lumo

#endif
