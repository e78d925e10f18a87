// One operation becomes one engine node: inputs with their casts, reshapes and markers, the optional inputs,
// the parameters, the separately stored scales, the outputs and the append itself.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "log/ApiLog.h"
#include "nyra/lumo/translation/Translation.h"

namespace nyra::lumo::translation {

namespace ts = object::tensor_setting;

namespace {

constexpr std::array<std::string_view, 6> kPerChannelBiasTypes = {
    "Conv2d", "Conv3d", "DepthWiseConv2d", "TransposeConv2d", "TransposeConv3d", "FullyConnected"};
constexpr std::array<std::string_view, 3> kBlockTypes = {"Conv2d", "MatMul", "FullyConnected"};
constexpr std::array<std::string_view, 8> kPerChannelTypes = {
    "Conv2d", "DepthWiseConv2d", "TransposeConv2d", "MatMul", "FullyConnected", "Conv3d", "TransposeConv3d", "Convert"};
constexpr std::array<std::string_view, 3> kDataMoverTypes = {"Reshape", "Transpose", "Gather"};

template <size_t N> bool listed(const std::array<std::string_view, N> &list, std::string_view type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

// Everything one call builds, released on every return.
struct Build {
    Build(const NodeRequest &r, const EngineNodeFunctions &fns, const Nyra_OpConfig_t &op)
        : request(r), graph(*r.graph), appendNode(fns.appendNode), appendConst(fns.appendConstNode),
          fixupShape(fns.fixupNodeShape), fixupAxis(fns.fixupAxisConstNode), package(packageOf(op)), type(typeOf(op)) {}
    const NodeRequest &request;
    object::LumoGraph &graph;
    AppendNodeFn appendNode;
    AppendConstNodeFn appendConst;
    FixupNodeShapeFn fixupShape;
    FixupAxisFn fixupAxis;
    std::string package, type;
    uint32_t nodeId = 0;
    Nyra_OpConfig_t working{};
    std::vector<Nyra_Tensor_t> replacement;
    InputDefList inputs, optionalInputs, params;
    std::vector<OutputDef> outputs;
    IdList inputScaleIds, outputScaleIds, paramScaleIds, paramLengths;
    IdList scaleNodes, blockNodes, paramNodes;
    bool blockMark = false, expansionMark = false, vectorMark = false;
};

// A node of one input, the registered tensor, and one output of its shape in front of an input; 6020
// (not logged here) when the engine refuses it.
Status frontNode(Build &b, const object::LumoTensor &tensor, const char *name, InputDef &out) {
    if (b.appendNode == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing graph node\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t id = takeNodeId();
    const InputDef source = registeredInputDef(tensor);
    OutputDef output{};
    createOutputDef(output, tensor.description, false);
    if (b.appendNode(b.request.env, engineGraphOf(b.graph), id, name, &source, 1, &output, 1) != 0)
        return NYRA_GRAPH_ERROR_CREATE_FAILED;
    out = {id, 0};
    return NYRA_SUCCESS;
}

// A 2- or 4-bit weight: validate its encoding, collect its scale nodes and feed it through an 8-bit cast.
Status lowBitInput(Build &b, const object::LumoTensor &tensor, InputDef &out) {
    const Nyra_QuantizeParams_t &q = tensor.description.v1.quantizeParams;
    const int32_t expectedAxis = b.type == "FullyConnected" ? 0 : 3;
    uint32_t castBits = 4;
    switch (q.quantizationEncoding) {
    case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET: {
        const uint32_t bits = q.bwScaleOffsetEncoding.bitwidth;
        if (bits != 2 && bits != 4) {
            apiLog(kApiLogError, " <E> Invalid %dbit configuration\n", static_cast<int>(bits));
            return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
        castBits = bits;
        collectScaleNode(tensor, b.scaleNodes);
        break;
    }
    case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
        const uint32_t bits = q.bwAxisScaleOffsetEncoding.bitwidth;
        if (q.bwAxisScaleOffsetEncoding.axis != 3 && bits != 2 && bits != 4) {
            apiLog(kApiLogError, " <E> Invalid %dbit Channel scales configuration\n", static_cast<int>(bits));
            return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
        castBits = bits == 2 ? 2 : 4;
        collectScaleNode(tensor, b.scaleNodes);
        break;
    }
    case NYRA_QUANTIZATION_ENCODING_BLOCK:
        collectBlockQuantNodes(tensor, b.scaleNodes, b.paramNodes);
        b.blockMark = true;
        break;
    case NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION: {
        const Nyra_BlockwiseExpansion_t *e = q.blockwiseExpansion;
        if (e == nullptr || (e->axis != expectedAxis && e->blockScaleBitwidth != 4 && e->blockScaleBitwidth != 12)) {
            apiLog(kApiLogError, " <E> Invalid Block expansion scales configuration\n");
            return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
        collectBlockwiseExpansionNodes(tensor, b.scaleNodes, b.blockNodes, b.paramNodes);
        b.expansionMark = true;
        break;
    }
    default: {
        const Nyra_VectorEncoding_t *v = q.vectorEncoding;
        if (v == nullptr || static_cast<int32_t>(v->reserved1) != expectedAxis) {
            apiLog(kApiLogError, " <E> Invalid Vector encoding scales configuration\n");
            return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
        collectBlockQuantNodes(tensor, b.scaleNodes, b.paramNodes);
        b.vectorMark = true;
        break;
    }
    }
    const Status st = frontNode(b, tensor, castBits == 2 ? "NYRA_CastInt2ToInt8" : "NYRA_CastInt4ToInt8", out);
    if (st == NYRA_GRAPH_ERROR_CREATE_FAILED)
        apiLog(kApiLogError, " <E> Unable to create qint%u->qint8 cast op\n", castBits);
    return st;
}

Status reshapeNode(Build &b, const object::LumoTensor &tensor, InputDef &out) {
    const Status st = frontNode(b, tensor, "NYRA_Reshape", out);
    if (st == NYRA_GRAPH_ERROR_CREATE_FAILED)
        apiLog(kApiLogError, " <E> Unable to create reshape op before multiclassNMS\n");
    return st;
}

// A per-channel convolution's bias is requantized by the engine from the weight's scales.
void dropBiasQuantization(Build &b, object::LumoTensor &tensor) {
    Nyra_QuantizeParams_t &q = tensor.description.v1.quantizeParams;
    if (q.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET && b.request.releaseDroppedBiasScales) {
        tensor.axisScaleOffsets.clear();
        tensor.axisScaleOffsets.shrink_to_fit();
    }
    q = Nyra_QuantizeParams_t{};
    q.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    q.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
    tensor.settings.setUint32(ts::kFirstConstNode, 0, kSettingOverride, kKeepMark);
    tensor.settings.setBool(ts::kUseBaseQuantParams, true, kSettingOverride, kKeepMark);
}

Status buildInputs(Build &b) {
    const uint32_t n = inputCountOf(b.working);
    for (uint32_t i = 0; i < n; ++i) {
        const Nyra_Tensor_t &t = b.working.v1.inputTensors[i];
        const uint32_t id = t.v1.id;
        apiLog(kApiLogVerbose, " <V> TypicalOp %s::%s appending input index %d (tensor %lu)\n", b.package.c_str(),
               b.type.c_str(), static_cast<int>(i), static_cast<unsigned long>(id));
        if (t.v1.type == NYRA_TENSOR_TYPE_NULL) {
            b.inputs.push_back({kNullInputNode, 0});
            b.inputScaleIds.push_back(0);
            continue;
        }
        const auto it = b.graph.tensors.find(id);
        if (it == b.graph.tensors.end()) {
            apiLog(kApiLogError, " <E> Failed to find tensor %d in graph %d during constructing graph nodes\n",
                   static_cast<int>(id), static_cast<int>(b.graph.engineGraphId));
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        object::LumoTensor &tensor = *it->second;
        const Nyra_TensorV1_t &reg = tensor.description.v1;
        const uint32_t encoding = static_cast<uint32_t>(reg.quantizeParams.quantizationEncoding);
        if (i == 2 && listed(kPerChannelBiasTypes, b.type) &&
            (encoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET ||
             encoding == NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION ||
             encoding == NYRA_QUANTIZATION_ENCODING_VECTOR))
            dropBiasQuantization(b, tensor);
        const uint32_t enc = static_cast<uint32_t>(reg.quantizeParams.quantizationEncoding);
        InputDef def{0, 0};
        if (reg.dataType == NYRA_DATATYPE_SFIXED_POINT_8 && enc >= NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET &&
            enc <= NYRA_QUANTIZATION_ENCODING_VECTOR) {
            if (Status st = lowBitInput(b, tensor, def); st != NYRA_SUCCESS) return st;
        } else if (b.type == "MultiClassNms" && i >= 2 && reg.rank <= 3) {
            if (Status st = reshapeNode(b, tensor, def); st != NYRA_SUCCESS) return st;
        } else if (Status st = inputDefForTensor(b.appendNode, b.request.env, b.graph, tensor, b.scaleNodes, def);
                   st != NYRA_SUCCESS) {
            return st;
        }
        b.inputs.push_back(def);
        b.inputScaleIds.push_back(tensor.settings.getUint32(ts::kFirstConstNode));
    }
    return NYRA_SUCCESS;
}

Status registerOutputs(Build &b) {
    const uint32_t n = outputCountOf(b.working);
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t id = b.working.v1.outputTensors[j].v1.id;
        const auto it = b.graph.tensors.find(id);
        if (it == b.graph.tensors.end()) {
            apiLog(kApiLogError, " <E> Unable to find output tensor %d\n", static_cast<int>(id));
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        object::LumoTensor &tensor = *it->second;
        tensor.inputDef = {b.nodeId, j, true};
        b.outputScaleIds.push_back(tensor.settings.getUint32(ts::kFirstConstNode));
        apiLog(kApiLogVerbose, " <V> Tensor %lu used as output with kestrel_nn_input[%lu, %lu]\n",
               static_cast<unsigned long>(id), static_cast<unsigned long>(b.nodeId), static_cast<unsigned long>(j));
    }
    return NYRA_SUCCESS;
}

Status defaultScaleRulesBeforeParams(Build &b) {
    if (b.scaleNodes.size() > 1 || b.blockNodes.size() > 1 || b.paramNodes.size() > 1) {
        apiLog(kApiLogError,
               " <E> Support only one input having per-axis, block-wise or vector quantization encodings or  %zu\n",
               b.scaleNodes.size());
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (b.blockMark || b.expansionMark || b.vectorMark) {
        if (!listed(kBlockTypes, b.type)) {
            apiLog(kApiLogError, " <E> Op %s does not support block-quant or vector quant tensor\n", b.type.c_str());
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
        apiLog(kApiLogVerbose, " <V> block (or vector) quant tensor for op %s\n", b.type.c_str());
    }
    if (b.scaleNodes.empty()) return NYRA_SUCCESS;
    if (listed(kPerChannelTypes, b.type)) {
        apiLog(kApiLogVerbose, " <V> per-channel quant tensor for op %s\n", b.type.c_str());
    } else if (listed(kDataMoverTypes, b.type)) {
        apiLog(kApiLogVerbose, " <V> per-channel quant tensor for data mover op %s\n", b.type.c_str());
        if (b.outputScaleIds.empty() || b.outputScaleIds[0] != 0)
            b.scaleNodes.clear();
        else
            apiLog(kApiLogWarning,
                   " <W> Op %s is expected to have per-channel quant output, but it doesn't, so we are not going to "
                   "clear the scale node\n",
                   b.type.c_str());
    } else {
        apiLog(kApiLogError, " <E> Op %s does not support per-channel quant tensor\n", b.type.c_str());
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    return NYRA_SUCCESS;
}

void appendScaleInputs(Build &b) {
    if (b.scaleNodes.size() != 1) return;
    const int marks = int(b.blockMark) + int(b.expansionMark) + int(b.vectorMark);
    const char *suffix = "_w_scale";
    if (marks == 1) suffix = b.blockMark ? "_w_blk_scale" : b.expansionMark ? "_w_blk_exp_scale" : "_w_vec_scale";
    b.type += suffix;
    const auto index = [&b] { return static_cast<int>(b.inputs.size()); };
    apiLog(kApiLogVerbose,
           marks == 1 && b.blockMark ? " <V> TypicalOp %s appending scale input index %d\n"
                                     : " <V> TypicalOp %s appending scales input index %d\n",
           b.type.c_str(), index());
    b.inputs.push_back({b.scaleNodes[0], 0});
    if (marks != 1) return;
    if (b.expansionMark && !b.blockNodes.empty()) {
        apiLog(kApiLogVerbose, " <V> TypicalOp %s appending block-quant scale input index %d\n", b.type.c_str(),
               index());
        b.inputs.push_back({b.blockNodes[0], 0});
    }
    if (!b.paramNodes.empty()) {
        apiLog(kApiLogVerbose, " <V> TypicalOp %s appending params input index %d\n", b.type.c_str(), index());
        b.inputs.push_back({b.paramNodes[0], 0});
    }
}

Status otherPackageScaleInputs(Build &b) {
    PackageTables *manager = b.request.manager;
    if (manager == nullptr) {
        apiLog(kApiLogError, " <E> Invalid OpPackageManager! Cannot construct node for custom OpPackage\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (!manager->isPerChannelQuantOp(b.package, b.type)) {
        apiLog(kApiLogError, " <E> Op %s::%s does not support per-channel quant tensor\n", b.package.c_str(),
               b.type.c_str());
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    DefaultAxisQuantCache *cache = &manager->defaultAxisCache();
    const uint64_t env = b.request.env;
    for (uint32_t j = 0; j < b.outputScaleIds.size(); ++j) {
        if (b.outputScaleIds[j] != 0) {
            b.inputs.push_back({b.outputScaleIds[j], 0});
            continue;
        }
        const Nyra_TensorV1_t &t = b.working.v1.outputTensors[j].v1;
        if (t.dimensions == nullptr || t.rank == 0) return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        if (Status st =
                appendDefaultAxisQuantInput(b.appendConst, env, b.graph, t.dimensions[t.rank - 1], b.inputs, cache);
            st != NYRA_SUCCESS)
            return st;
    }
    for (uint32_t i = 0; i < b.inputScaleIds.size(); ++i)
        if (Status st = appendInputScaleInput(b.appendConst, env, b.graph, b.working.v1.inputTensors[i],
                                              b.inputScaleIds[i], b.inputs, cache);
            st != NYRA_SUCCESS)
            return st;
    for (size_t k = 0; k < b.paramScaleIds.size(); ++k) {
        const uint32_t length = k < b.paramLengths.size() ? b.paramLengths[k] : 0;
        if (Status st = appendParamScaleInput(b.appendConst, env, b.graph, length, b.paramScaleIds[k], b.inputs, cache);
            st != NYRA_SUCCESS)
            return st;
    }
    return NYRA_SUCCESS;
}

// After the outputs: the inputs from index 2 on take four dimensions, the missing ones 1.
Status multiClassNmsFixup(Build &b) {
    if (b.type != "MultiClassNms" || inputCountOf(b.working) <= 2) return NYRA_SUCCESS;
    for (uint32_t i = 2; i < inputCountOf(b.working); ++i) {
        const Nyra_TensorV1_t &t = b.working.v1.inputTensors[i].v1;
        uint32_t dims[4] = {1, 1, 1, 1};
        if (t.rank > kMaxSupportedDims)
            apiLog(kApiLogError, " <E> inDims overflow, tensor rank (%u) > MAX_SUPPORTED_DIMS (%u)\n", t.rank,
                   kMaxSupportedDims);
        if (t.dimensions == nullptr)
            apiLog(kApiLogError, " <E> inDims is NULL\n");
        else
            for (uint32_t k = 0; k < 4 && k < t.rank; ++k)
                dims[k] = t.dimensions[k];
        if (b.fixupShape == nullptr) {
            apiLog(kApiLogError, " <E> Invalid function ptr for fixing node shape\n");
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        // A refused shape leaves the node's input of the wrong rank: the node cannot be built.
        if (b.fixupShape(b.request.env, engineGraphOf(b.graph), &b.inputs[i], dims, 4) != 0) {
            apiLog(kApiLogError, " <E> Failed to append node %s::%s\n", b.package.c_str(), b.type.c_str());
            return NYRA_GRAPH_ERROR_UNCONNECTED_NODE;
        }
    }
    return NYRA_SUCCESS;
}

} // namespace

Status TypicalOp(const NodeRequest &request, const Nyra_OpConfig_t &op, uint32_t *nodeIdOut, Translator translator) {
    static const EngineNodeFunctions kNone{nullptr, nullptr, nullptr, nullptr};
    const EngineNodeFunctions &fns = request.functions != nullptr ? *request.functions : kNone;
    if (request.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    Build b(request, fns, op);
    b.nodeId = takeNodeId();
    if (nodeIdOut != nullptr) *nodeIdOut = b.nodeId;
    b.working = op;
    if (Status st = checkA16W16Support(b.type, b.working, request.dspArch); st != NYRA_SUCCESS) return st;
    b.replacement.reserve(inputCountOf(op));
    if (needsDefaultBias(op))
        if (Status st = appendDefaultBiasInput(b.appendConst, request.env, b.graph, b.optionalInputs, op, b.working,
                                               b.replacement);
            st != NYRA_SUCCESS)
            return st;
    const char *package = b.package.c_str(), *type = b.type.c_str();
    if (translator) {
        apiLog(kApiLogVerbose, " <V> TypicalOp %s::%s appending params\n", package, type);
        TranslatorArgs args{b.appendConst, b.fixupAxis,      request.env,   b.graph,         request.manager, b.working,
                            b.params,      b.optionalInputs, b.replacement, b.paramScaleIds, b.paramLengths};
        const Status st = translator(args);
        apiLog(kApiLogVerbose, " <V> TypicalOp %s::%s appended params with result %d\n", package, type,
               static_cast<int>(st));
        if (st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to set the params for the op: %s\n", type);
            return st;
        }
    }
    apiLog(kApiLogVerbose, " <V> TypicalOp %s::%s being built with %d in, %d params, %d out\n", package, type,
           static_cast<int>(inputCountOf(b.working)), static_cast<int>(paramCountOf(b.working)),
           static_cast<int>(outputCountOf(b.working)));
    if (Status st = buildInputs(b); st != NYRA_SUCCESS) return st;
    b.inputs.insert(b.inputs.end(), b.optionalInputs.begin(), b.optionalInputs.end());
    if (Status st = registerOutputs(b); st != NYRA_SUCCESS) return st;
    const bool defaultPackage = b.package == kDefaultPackage;
    if (defaultPackage)
        if (Status st = defaultScaleRulesBeforeParams(b); st != NYRA_SUCCESS) return st;
    b.inputs.insert(b.inputs.end(), b.params.begin(), b.params.end());
    if (defaultPackage) {
        appendScaleInputs(b);
    } else {
        const auto nonZero = [](const IdList &ids) {
            return std::any_of(ids.begin(), ids.end(), [](uint32_t v) { return v != 0; });
        };
        if (nonZero(b.inputScaleIds) || nonZero(b.outputScaleIds) || nonZero(b.paramScaleIds))
            if (Status st = otherPackageScaleInputs(b); st != NYRA_SUCCESS) return st;
    }
    const uint32_t outCount = outputCountOf(b.working);
    const bool nms = std::string_view(typeOf(op)) == "MultiClassNms";
    for (uint32_t j = 0; j < outCount; ++j) {
        apiLog(kApiLogVerbose, " <V> TypicalOp %s::%s appending output %d (tensor %lu)\n", package, typeOf(op),
               static_cast<int>(j), static_cast<unsigned long>(b.working.v1.outputTensors[j].v1.id));
        createOutputDef(b.outputs.emplace_back(), b.working.v1.outputTensors[j], nms && j >= 4);
    }
    {
        // The fix-up names the plain type; the suffix only goes into the engine op name.
        const std::string suffixed = b.type;
        b.type = typeOf(op);
        if (Status st = multiClassNmsFixup(b); st != NYRA_SUCCESS) return st;
        b.type = suffixed;
    }
    const std::string engineName = defaultPackage ? "NYRA_" + b.type : b.package + "::" + b.type;
    if (b.appendNode == nullptr) {
        apiLog(kApiLogError, " <E> Invalid function ptr for constructing graph node\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (b.appendNode(request.env, engineGraphOf(b.graph), b.nodeId, engineName.c_str(), b.inputs.data(),
                     static_cast<uint32_t>(b.inputs.size()), b.outputs.data(),
                     static_cast<uint32_t>(b.outputs.size())) != 0) {
        apiLog(kApiLogError, " <E> Failed to append node %s::%s\n", package, engineName.c_str());
        return NYRA_GRAPH_ERROR_UNCONNECTED_NODE;
    }
    return NYRA_SUCCESS;
}

Status appendTypicalOpNode(const NodeRequest &request, const Nyra_OpConfig_t &op, uint32_t *nodeId) {
    return TypicalOp(request, op, nodeId, appendInputParamsMap(op));
}

} // namespace nyra::lumo::translation
