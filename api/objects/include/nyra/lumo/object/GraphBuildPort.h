#ifndef NYRA_LUMO_OBJECT_GRAPHBUILDPORT_H
#define NYRA_LUMO_OBJECT_GRAPHBUILDPORT_H

// What registering graph tensors asks of the router and op translation: the data-format check, the engine
// input definitions and the engine constants that a tensor's quantization encoding needs.

#include <cstdint>
#include <memory>

#include "nyra/NyraTensor.h"
#include "nyra/foundation/StatusCodes.h"

namespace nyra::lumo::object {

class LumoGraph;
class LumoTensor;

class GraphBuildPort {
public:
    virtual ~GraphBuildPort() = default;
    // 7005 (logged) for a data format above 1; for a type other than NULL, the data-type check.
    virtual Status checkTensorDataFormat(const Nyra_Tensor_t &tensor) = 0;
    // The engine input definition (type, node id, index) of a graph input, null or static tensor.
    virtual Status initInputDef(LumoTensor &tensor, uint32_t type, uint32_t nodeId, uint32_t index) = 0;
    // A constant node from the tensor's raw data; its node id to *nodeId.
    virtual Status appendConstNode(LumoGraph &graph, LumoTensor &tensor, uint64_t envHandle, uint32_t *nodeId) = 0;
    // Per-axis constants (axis and bit-width axis encodings only; others build nothing and give 0).
    virtual Status appendQuantizedConstNode(LumoGraph &graph, LumoTensor &tensor, uint64_t envHandle,
                                            uint32_t *nodeId) = 0;
    virtual Status appendBlockQuantConstNode(LumoGraph &graph, LumoTensor &tensor, uint64_t envHandle,
                                             uint32_t *firstNodeId, uint32_t *lastNodeId) = 0;
    virtual Status appendBlockExpansionConstNode(LumoGraph &graph, LumoTensor &tensor, uint64_t envHandle,
                                                 uint32_t nodeIds[3]) = 0;
    // The engine's integer id of an engine graph; 0 when it has none.
    virtual uint64_t getEngineGraphId(uint64_t engineGraphHandle, uint64_t envHandle) = 0;
};

// A port without router or engine for tests of the tensor pipeline: the data-format and data-type checks,
// input definitions recorded on the tensor, and constants numbered per port. The provider's own port asks
// its router.
std::unique_ptr<GraphBuildPort> makeDefaultGraphBuildPort();

} // namespace nyra::lumo::object

#endif
