#ifndef NYRA_LUMO_TRANSLATION_NODEBUILDING_H
#define NYRA_LUMO_TRANSLATION_NODEBUILDING_H

// The pieces every node of a graph built through the API is made of: node ids, output definitions and the
// engine's element types, constant nodes (tensor data, scalars, quantization scales and their parameters),
// input definitions and parameters, and the graph's fixed input, null and output nodes.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraTensor.h"
#include "nyra/foundation/StatusCodes.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/OpTranslation.h"

namespace nyra::lumo::translation {

using InputDef = kestrel_nn_inputdef;
using OutputDef = kestrel_nn_iodef;
using InputDefList = std::vector<InputDef>;
using IdList = std::vector<uint32_t>;

using AppendNodeFn = decltype(&kestrel_nn_append_node);
using AppendConstNodeFn = decltype(&kestrel_nn_append_const_node);
using FixupNodeShapeFn = decltype(&kestrel_nn_fixup_node_shape);
using FixupAxisFn = decltype(&kestrel_nn_fixup_axis_const_node);

inline constexpr uint32_t kGraphInputNode = 2;
inline constexpr uint32_t kGraphOutputNode = 3;
inline constexpr uint32_t kNullInputNode = 4;
inline constexpr uint32_t kMaxSupportedDims = 6;
inline constexpr const char *kDefaultPackage = "vosk.corvex";

// The next id of the process-wide node counter (16 first; 2, 3 and 4 are the fixed nodes).
uint32_t takeNodeId();

// The engine graph a graph's nodes go to.
inline uint32_t engineGraphOf(const object::LumoGraph &graph) {
    return static_cast<uint32_t>(graph.engineGraphHandle);
}

// --- element types and output definitions ---
uint32_t toEngineDataType(uint32_t apiDataType);
// 0, or 7004 with its line for a type the engine cannot hold.
Status checkedEngineDataType(uint32_t apiDataType);
bool isFixedPointDataType(uint32_t apiDataType);
// Writes the slots a dimension copy defines; a null array or a rank past six logs and writes what it can.
void copyDims(uint32_t inRank, const uint32_t *in, uint32_t *out, uint32_t outRank, bool leftAligned);
void createOutputDef(OutputDef &out, const Nyra_Tensor_t &tensor, bool leftAligned);
// The output of a conversion to another data type (right-aligned); 6000 for a fixed-point tensor.
Status createOutputDefConversion(const Nyra_Tensor_t &tensor, uint32_t targetDataType, OutputDef &out);
void fillOutputDefQuant(const Nyra_Tensor_t &tensor, OutputDef &out);
void initNullInputTensor(Nyra_Tensor_t &out);
// The tensor's data size in bytes (4-bit types count half a byte), 0 for rank 0 or without dimensions;
// false when it does not fit 32 bits.
bool constDataSize(const Nyra_Tensor_t &tensor, uint32_t &bytes);

Status constructGraphInputNode(const object::LumoGraph &graph, uint64_t env, AppendNodeFn appendNode);
Status constructGraphNullNode(const object::LumoGraph &graph, uint64_t env, AppendConstNodeFn appendConst);
Status constructGraphOutputNode(const object::LumoGraph &graph, uint64_t env, AppendNodeFn appendNode);
Status constructGraphIONodes(const object::LumoGraph &graph, uint64_t env, AppendNodeFn appendNode,
                             AppendConstNodeFn appendConst);

// --- constant nodes ---
// One constant node of the tensor's data. `available` is the size of the buffer behind `data`: a tensor
// larger than it is refused with 7004 instead of being read past its end.
Status appendConstNodeByDtype(AppendConstNodeFn fn, uint64_t env, uint32_t &nodeId, const object::LumoGraph &graph,
                              const Nyra_Tensor_t &tensor, const void *data, uint64_t available = UINT64_MAX);
Status appendAxisScaleOffsetConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId,
                                      const object::LumoGraph &graph, const Nyra_AxisScaleOffset_t &record);
Status appendBwAxisScaleOffsetConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId,
                                        const object::LumoGraph &graph, const Nyra_BwAxisScaleOffset_t &record);
// The block count: per dimension floor(d / s + 0.5), the quotient in single and the half added in double
// precision; 1 for rank 0. False with a block size of 0.
bool blockQuantBlocks(uint32_t rank, const uint32_t *dims, const uint32_t *blockSize, uint64_t &blocks);
Status appendBlockQuantConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId, uint32_t &paramsId,
                                 const object::LumoGraph &graph, const Nyra_BlockEncoding_t &record,
                                 const uint32_t *dims, uint32_t rank);
Status appendBlockwiseExpansionConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId, uint32_t &blockScaleId,
                                         uint32_t &paramsId, const object::LumoGraph &graph,
                                         const Nyra_BlockwiseExpansion_t &record, const uint32_t *dims, uint32_t rank);
Status appendVectorQuantConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &scaleId, uint32_t &paramsId,
                                  const object::LumoGraph &graph, const Nyra_VectorEncoding_t &record);
Status appendDefaultAxisScaleConstNode(AppendConstNodeFn fn, uint64_t env, uint32_t &nodeId,
                                       const object::LumoGraph &graph, uint32_t length);

// Default axis-quantization nodes, one per (graph id, length).
class DefaultAxisQuantCache {
public:
    bool find(uint64_t graphId, uint32_t length, InputDef &out);
    void store(uint64_t graphId, uint32_t length, InputDef def);
    // Drops a graph's nodes when the graph goes.
    void forgetGraph(uint64_t graphId);

private:
    std::mutex mutex_;
    std::map<std::pair<uint64_t, uint32_t>, InputDef> nodes_;
};

Status appendDefaultAxisQuantInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, uint32_t length,
                                   InputDefList &inputs, DefaultAxisQuantCache *cache);
Status appendInputScaleInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph,
                             const Nyra_Tensor_t &tensor, uint32_t scaleId, InputDefList &inputs,
                             DefaultAxisQuantCache *cache);
Status appendParamScaleInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, uint32_t length,
                             uint32_t scaleId, InputDefList &inputs, DefaultAxisQuantCache *cache);

// --- input definitions and parameters ---
InputDef initInputDef(uint32_t tensorType, uint32_t constNodeId, uint32_t graphInputIndex);
InputDef registeredInputDef(const object::LumoTensor &tensor);
InputDef makeSingleOutputInputDef(uint32_t nodeId);
std::pair<Status, InputDef> appendUpdatableQuantMarker(AppendNodeFn fn, uint64_t env, const object::LumoGraph &graph,
                                                       object::LumoTensor &tensor);
// The input a node uses for a registered tensor; an updatable tensor read before any node produced it is
// refused with 6004.
Status inputDefForTensor(AppendNodeFn fn, uint64_t env, const object::LumoGraph &graph, object::LumoTensor &tensor,
                         IdList &scaleNodes, InputDef &out);
InputDef collectScaleNode(const object::LumoTensor &tensor, IdList &scaleNodes);
InputDef collectBlockQuantNodes(const object::LumoTensor &tensor, IdList &scaleNodes, IdList &paramNodes);
InputDef collectBlockwiseExpansionNodes(const object::LumoTensor &tensor, IdList &scaleNodes, IdList &blockNodes,
                                        IdList &paramNodes);

Status appendScalarParamConstNode(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph,
                                  uint32_t expectedType, InputDef &out, uint32_t scalarType, uint32_t value);
Status appendParamInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, const Nyra_Param_t &param,
                        uint32_t expectedType, InputDef &out, IdList *scaleIds);
Status appendDefaultParamInput(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph,
                               const Nyra_Param_t &param, uint32_t expectedType, InputDef &out, IdList *scaleIds);
Status recordParamLength(const Nyra_Param_t &param, IdList *lengths);
// The first parameter of exactly that name (none for a configuration of another version).
const Nyra_Param_t *findParam(const Nyra_OpConfig_t &op, const char *name, size_t length);
Status appendMandatoryParamInput(AppendConstNodeFn fn, uint64_t env, const Nyra_OpConfig_t &op, const char *name,
                                 size_t length, const object::LumoGraph &graph, uint32_t expectedType, InputDef &out,
                                 IdList *scaleIds, IdList *lengths);
Status appendOptionalParamInput(AppendConstNodeFn fn, uint64_t env, const Nyra_OpConfig_t &op, const char *name,
                                size_t length, const object::LumoGraph &graph, const void *defaultData,
                                uint32_t defaultCount, uint32_t expectedType, InputDef &out, IdList *scaleIds,
                                IdList *lengths);
Status appendArrayConstNode(AppendConstNodeFn fn, uint64_t env, const object::LumoGraph &graph, const void *data,
                            uint32_t count, uint32_t dataType, InputDef &out);
Status applyAxisBackfillShim(FixupAxisFn fn, uint64_t env, const object::LumoGraph &graph, InputDef &def,
                             const Nyra_OpConfig_t &op);
Status appendDefaultOptionalTensor(AppendConstNodeFn fn, uint64_t env, const uint32_t *count, InputDef &out,
                                   const object::LumoGraph &graph, bool present, int32_t fill, uint32_t opDataType);

// --- the version-1 view of a configuration ---
inline const char *textOr(const char *s) {
    return s != nullptr ? s : "";
}
inline const char *packageOf(const Nyra_OpConfig_t &op) {
    return op.version == NYRA_OPCONFIG_VERSION_1 ? textOr(op.v1.packageName) : "";
}
inline const char *typeOf(const Nyra_OpConfig_t &op) {
    return op.version == NYRA_OPCONFIG_VERSION_1 ? textOr(op.v1.typeName) : "";
}
inline const char *nameOf(const Nyra_OpConfig_t &op) {
    return op.version == NYRA_OPCONFIG_VERSION_1 ? textOr(op.v1.name) : "";
}
inline uint32_t inputCountOf(const Nyra_OpConfig_t &op) {
    return op.version == NYRA_OPCONFIG_VERSION_1 && op.v1.inputTensors != nullptr ? op.v1.numOfInputs : 0;
}
inline uint32_t outputCountOf(const Nyra_OpConfig_t &op) {
    return op.version == NYRA_OPCONFIG_VERSION_1 && op.v1.outputTensors != nullptr ? op.v1.numOfOutputs : 0;
}
inline uint32_t paramCountOf(const Nyra_OpConfig_t &op) {
    return op.version == NYRA_OPCONFIG_VERSION_1 && op.v1.params != nullptr ? op.v1.numOfParams : 0;
}

} // namespace nyra::lumo::translation

#endif
