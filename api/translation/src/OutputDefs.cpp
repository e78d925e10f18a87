// Output definitions, the engine's element types, and the graph's fixed input, null and output nodes.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "log/ApiLog.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/lumo/translation/NodeBuilding.h"

namespace nyra::lumo::translation {

namespace {
std::atomic<uint32_t> nextNodeId{16};
} // namespace

uint32_t takeNodeId() {
    return nextNodeId.fetch_add(1, std::memory_order_relaxed);
}

uint32_t toEngineDataType(uint32_t apiDataType) {
    // The router's table is the one mapping; a graph built here has no 64-bit unsigned type.
    if (apiDataType == NYRA_DATATYPE_UINT_64) return 0;
    if (apiDataType == NYRA_DATATYPE_UINT_32) apiLog(kApiLogVerbose, " <V> nyra_uint_32 to lumo_int32\n");
    if (apiDataType == NYRA_DATATYPE_UFIXED_POINT_32) apiLog(kApiLogVerbose, " <V> nyra_quint_32 to lumo_qint32\n");
    return RouterKestrel::toEngineDataType(apiDataType);
}

Status checkedEngineDataType(uint32_t apiDataType) {
    if (toEngineDataType(apiDataType) != 0) return NYRA_SUCCESS;
    apiLog(kApiLogError, " <E> tensor datatype %u not supported\n", apiDataType);
    return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
}

bool isFixedPointDataType(uint32_t apiDataType) {
    const uint32_t cls = (apiDataType >> 8) & 0xFF, width = apiDataType & 0xFF;
    return (cls == 3 || cls == 4) && (width == 0x04 || width == 0x08 || width == 0x16 || width == 0x32);
}

void copyDims(uint32_t inRank, const uint32_t *in, uint32_t *out, uint32_t outRank, bool leftAligned) {
    if (in == nullptr) {
        apiLog(kApiLogError, " <E> inDims is NULL\n");
        return;
    }
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> outDims is NULL\n");
        return;
    }
    if (inRank > kMaxSupportedDims) {
        apiLog(kApiLogError, " <E> inDims overflow, tensor rank (%u) > MAX_SUPPORTED_DIMS (%u)\n", inRank,
               kMaxSupportedDims);
        std::copy(in, in + kMaxSupportedDims, out);
        return;
    }
    uint32_t slots = outRank;
    if (outRank > kMaxSupportedDims) {
        apiLog(kApiLogError, " <E> outDims overflow, outRank (%u) > MAX_SUPPORTED_DIMS (%u)\n", outRank,
               kMaxSupportedDims);
        slots = kMaxSupportedDims;
    }
    const uint32_t pad = std::max(inRank, 4u) - inRank;
    for (uint32_t k = 0; k < slots; ++k) {
        if (leftAligned)
            out[k] = k < inRank ? in[k] : 1;
        else
            out[k] = k < pad || k - pad >= inRank ? 1 : in[k - pad];
    }
}

void fillOutputDefQuant(const Nyra_Tensor_t &tensor, OutputDef &out) {
    const Nyra_TensorV1_t &t = tensor.v1;
    const Nyra_QuantizeParams_t &q = t.quantizeParams;
    int32_t offset = 0;
    float scale = 1.0f;
    bool fromTensor = false;
    if (q.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET &&
        isFixedPointDataType(static_cast<uint32_t>(t.dataType))) {
        // Negated in 64 bits: the most negative offset has no 32-bit negation, so it saturates.
        offset = static_cast<int32_t>(
            std::clamp<int64_t>(-static_cast<int64_t>(q.scaleOffsetEncoding.offset), INT32_MIN, INT32_MAX));
        scale = q.scaleOffsetEncoding.scale;
        fromTensor = true;
    } else if (q.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET) {
        offset = static_cast<int32_t>(
            std::clamp<int64_t>(-static_cast<int64_t>(q.bwScaleOffsetEncoding.offset), INT32_MIN, INT32_MAX));
        scale = q.bwScaleOffsetEncoding.scale;
        fromTensor = true;
    }
    if (fromTensor && scale == 0.0f) {
        apiLog(kApiLogVerbose, " <V> Found zero scale. Filling with 1.0\n");
        scale = 1.0f;
    }
    out.zero_offset = offset;
    out.stepsize = scale;
    uint32_t size = 0;
    if (out.elementtype == 0 && (!constDataSize(tensor, size) || size != 0))
        apiLog(kApiLogWarning, " <W> Unsupported datatype %d passed for Scalar/Tensor of datalen %d\n",
               static_cast<int>(t.dataType), static_cast<int>(size));
}

void createOutputDef(OutputDef &out, const Nyra_Tensor_t &tensor, bool leftAligned) {
    const Nyra_TensorV1_t &t = tensor.v1;
    out = OutputDef{};
    out.rank = std::max(t.rank, 4u);
    if (t.rank == 0 && t.dimensions == nullptr && t.type == NYRA_TENSOR_TYPE_APP_WRITE) {
        apiLog(kApiLogVerbose, " <V> Handling 0D input tensor\n");
        std::fill(out.max_sizes, out.max_sizes + 4, 1u);
    } else {
        copyDims(t.rank, t.dimensions, out.max_sizes, out.rank, leftAligned);
    }
    out.elementtype = toEngineDataType(static_cast<uint32_t>(t.dataType));
    fillOutputDefQuant(tensor, out);
}

Status createOutputDefConversion(const Nyra_Tensor_t &tensor, uint32_t targetDataType, OutputDef &out) {
    createOutputDef(out, tensor, false);
    const uint32_t own = static_cast<uint32_t>(tensor.v1.dataType);
    if (targetDataType == own) {
        apiLog(kApiLogVerbose, " <V> Called createOutputDef (conversion) with the same dataType??\n");
        return NYRA_SUCCESS;
    }
    if (isFixedPointDataType(own)) {
        apiLog(kApiLogError, " <E> createOutputDef (conversion) called on quantized dataType\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    out.elementtype = toEngineDataType(targetDataType);
    return NYRA_SUCCESS;
}

void initNullInputTensor(Nyra_Tensor_t &out) {
    static uint32_t zeros[4] = {0, 0, 0, 0};
    out = Nyra_Tensor_t{};
    out.version = NYRA_TENSOR_VERSION_2;
    Nyra_TensorV2_t &t = out.v2;
    t.id = 0;
    t.name = nullptr;
    t.type = NYRA_TENSOR_TYPE_UNDEFINED;
    t.dataType = NYRA_DATATYPE_UINT_8;
    t.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    t.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    t.quantizeParams.scaleOffsetEncoding = {1.0f, 0};
    t.rank = 4;
    t.dimensions = zeros;
    t.memType = NYRA_TENSORMEMTYPE_UNDEFINED;
}

bool constDataSize(const Nyra_Tensor_t &tensor, uint32_t &bytes) {
    bytes = 0;
    const Nyra_TensorV1_t &t = tensor.v1;
    if (t.rank == 0 || t.dimensions == nullptr) return true;
    uint64_t size = 0;
    if (!object::tensorDataSizeBytes64(tensor, &size) || size > UINT32_MAX) return false;
    bytes = static_cast<uint32_t>(size);
    return true;
}

Status constructGraphInputNode(const object::LumoGraph &graph, uint64_t env, AppendNodeFn appendNode) {
    if (graph.inputs.empty()) return NYRA_SUCCESS;
    if (appendNode == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing graph node\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    std::vector<OutputDef> outputs;
    outputs.reserve(graph.inputs.size());
    for (const object::LumoTensor *tensor : graph.inputs) {
        const InputDef def = registeredInputDef(*tensor);
        apiLog(kApiLogVerbose, " <V> Graph Input Tensor %lu InputDef[%lu, %lu]\n",
               static_cast<unsigned long>(tensor->description.v1.id), static_cast<unsigned long>(def.id),
               static_cast<unsigned long>(def.idx));
        createOutputDef(outputs.emplace_back(), tensor->description, false);
    }
    if (appendNode(env, engineGraphOf(graph), kGraphInputNode, "Input", nullptr, 0, outputs.data(),
                   static_cast<uint32_t>(outputs.size())) != 0)
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    return NYRA_SUCCESS;
}

Status constructGraphNullNode(const object::LumoGraph &graph, uint64_t env, AppendConstNodeFn appendConst) {
    if (appendConst == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing graph const node\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    Nyra_Tensor_t null{};
    initNullInputTensor(null);
    OutputDef def{};
    createOutputDef(def, null, false);
    if (appendConst(env, engineGraphOf(graph), kNullInputNode, &def, nullptr, 0) != 0)
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    return NYRA_SUCCESS;
}

Status constructGraphOutputNode(const object::LumoGraph &graph, uint64_t env, AppendNodeFn appendNode) {
    if (appendNode == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing graph node\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    InputDefList inputs;
    for (const object::LumoTensor *tensor : graph.outputs) {
        const unsigned long id = tensor->description.v1.id;
        if (!tensor->inputDef.assigned) {
            apiLog(kApiLogError, " <E> Tensor %lu never assign an kestrel_nn_input\n", id);
            return NYRA_GRAPH_ERROR_CREATE_FAILED;
        }
        const InputDef def = registeredInputDef(*tensor);
        apiLog(kApiLogVerbose, " <V> Graph Output Tensor %lu kestrel_nn_input[%lu, %lu]\n", id,
               static_cast<unsigned long>(def.id), static_cast<unsigned long>(def.idx));
        inputs.push_back(def);
    }
    if (appendNode(env, engineGraphOf(graph), kGraphOutputNode, "Output", inputs.data(),
                   static_cast<uint32_t>(inputs.size()), nullptr, 0) != 0)
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    return NYRA_SUCCESS;
}

Status constructGraphIONodes(const object::LumoGraph &graph, uint64_t env, AppendNodeFn appendNode,
                             AppendConstNodeFn appendConst) {
    apiLog(kApiLogVerbose, " <V> Construct graph input node\n");
    if (Status st = constructGraphInputNode(graph, env, appendNode); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to construct input node\n");
        return st;
    }
    apiLog(kApiLogVerbose, " <V> Construct graph nullinput node\n");
    if (Status st = constructGraphNullNode(graph, env, appendConst); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to construct null node\n");
        return st;
    }
    apiLog(kApiLogVerbose, " <V> Construct graph output node\n");
    if (Status st = constructGraphOutputNode(graph, env, appendNode); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to construct output node\n");
        return st;
    }
    return NYRA_SUCCESS;
}

} // namespace nyra::lumo::translation
