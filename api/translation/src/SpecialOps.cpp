// Rules that apply to named op types only: the default bias of an absent optional last input and the
// refusal of 16-bit activations with 16-bit weights on older DSP architectures.

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/lumo/translation/Translation.h"

namespace nyra::lumo::translation {

namespace {

// Matched as substrings by isOptionalBiasOpType, so a type that merely contains one of these names
// qualifies too.
constexpr std::array<std::string_view, 11> kOptionalBiasTypes = {
    "Conv2d", "Conv3d",    "TransposeConv2d", "TransposeConv3d", "DepthWiseConv2d", "FullyConnected",
    "MatMul", "Batchnorm", "InstanceNorm",    "BboxTransform",   "LayerNorm"};
// Matched exactly, unlike the list above. BboxTransform and InstanceNorm are in that list but not
// in this one.
constexpr std::array<std::string_view, 9> kA16W16Types = {"Conv2d",         "MatMul",          "Batchnorm",
                                                          "FullyConnected", "DepthWiseConv2d", "TransposeConv2d",
                                                          "LayerNorm",      "Conv3d",          "TransposeConv3d"};

bool isSixteenBitFixed(uint32_t dataType) {
    return dataType == NYRA_DATATYPE_UFIXED_POINT_16 || dataType == NYRA_DATATYPE_SFIXED_POINT_16;
}

// Returns 0 for a tensor without a usable shape, which makes the default bias empty instead of
// reading a null pointer.
uint32_t firstDim(const Nyra_Tensor_t &t) {
    return t.v1.rank != 0 && t.v1.dimensions != nullptr ? t.v1.dimensions[0] : 0;
}
uint32_t lastDim(const Nyra_Tensor_t &t) {
    return t.v1.rank != 0 && t.v1.dimensions != nullptr ? t.v1.dimensions[t.v1.rank - 1] : 0;
}

} // namespace

bool isOptionalBiasOpType(std::string_view type) {
    return std::any_of(kOptionalBiasTypes.begin(), kOptionalBiasTypes.end(),
                       [type](std::string_view member) { return type.find(member) != std::string_view::npos; });
}

// Tells whether appendDefaultBiasInput must run. For Conv2d, two inputs or a null last input say
// yes, and three real inputs say no. BboxTransform carries one input more before its optional one,
// so there three inputs say yes and two say no.
bool needsDefaultBias(const Nyra_OpConfig_t &op) {
    const std::string_view type = typeOf(op);
    if (!isOptionalBiasOpType(type) || std::string_view(packageOf(op)) != kDefaultPackage) return false;
    const uint32_t n = inputCountOf(op);
    if (n == 0) return false;
    if (op.v1.inputTensors[n - 1].v1.type == NYRA_TENSOR_TYPE_NULL) return true;
    if (n == 2 && type != "BboxTransform") return true;
    return type.find("BboxTransform") != std::string_view::npos && n == 3;
}

// Appends a bias of zeros as an optional input. The caller's op stays untouched; when its last
// input is a null placeholder, working is pointed at a shortened copy of the inputs held in
// replacement, which must therefore outlive working and not be resized meanwhile.
Status appendDefaultBiasInput(AppendConstNodeFn fn, uint64_t env, object::LumoGraph &graph,
                              InputDefList &optionalInputs, const Nyra_OpConfig_t &callerOp, Nyra_OpConfig_t &working,
                              std::vector<Nyra_Tensor_t> &replacement) {
    if (callerOp.version != NYRA_OPCONFIG_VERSION_1 || callerOp.v1.inputTensors == nullptr ||
        callerOp.v1.numOfInputs == 0) {
        apiLog(kApiLogError, " <E> OptionalInputOp input tensors doesn't exist\n");
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    const Nyra_Tensor_t *inputs = callerOp.v1.inputTensors;
    const uint32_t n = callerOp.v1.numOfInputs;
    if (inputs[n - 1].v1.type == NYRA_TENSOR_TYPE_NULL) {
        // The placeholder also leaves the graph's tensor table, so later lookups of its id find
        // nothing.
        graph.tensors.erase(inputs[n - 1].v1.id);
        replacement.assign(inputs, inputs + (n - 1));
        working.v1.inputTensors = replacement.data();
        working.v1.numOfInputs = n - 1;
    }
    // The bias length depends on the type: the first dimension of the second input for LayerNorm
    // and FullyConnected, the first dimension of input 0 for BboxTransform, otherwise the last
    // dimension of the first output. FullyConnected weights of {64, 128} give 64, and a Conv2d
    // output of {1, 28, 28, 32} gives 32.
    const std::string_view type = typeOf(callerOp);
    uint32_t length = 0;
    if (type == "LayerNorm" || type == "FullyConnected")
        length = n > 1 ? firstDim(inputs[1]) : 0;
    else if (type == "BboxTransform")
        length = firstDim(inputs[0]);
    else
        length = callerOp.v1.outputTensors != nullptr && callerOp.v1.numOfOutputs != 0
                     ? lastDim(callerOp.v1.outputTensors[0])
                     : 0;
    // The bias follows the activation input: a float type is kept and left unquantized, and the
    // others get 32-bit fixed point with scale 1 and offset 0.
    const uint32_t inType = static_cast<uint32_t>(inputs[0].v1.dataType);
    const bool isFloat = inType == NYRA_DATATYPE_FLOAT_16 || inType == NYRA_DATATYPE_FLOAT_32;
    Nyra_Tensor_t bias{};
    bias.version = NYRA_TENSOR_VERSION_2;
    Nyra_TensorV2_t &t = bias.v2;
    t.type = NYRA_TENSOR_TYPE_STATIC;
    t.dataType = isFloat ? static_cast<Nyra_DataType_t>(inType) : NYRA_DATATYPE_SFIXED_POINT_32;
    if (isFloat) {
        t.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
        t.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    } else {
        t.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
        t.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
        t.quantizeParams.scaleOffsetEncoding = {1.0f, 0};
    }
    t.rank = 1;
    // Points at a local, which is enough because the description is used during the call below and
    // then dropped.
    t.dimensions = &length;
    t.memType = NYRA_TENSORMEMTYPE_RAW;
    const std::vector<uint32_t> zeros(length, 0);
    uint32_t id = 0;
    if (Status st = appendConstNodeByDtype(fn, env, id, graph, bias, zeros.data(), 4ull * length); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to allocate default bias tensor\n");
        return st;
    }
    optionalInputs.push_back({id, 0});
    return NYRA_SUCCESS;
}

// Returns success for types outside the list and for architectures above 72, before it looks at
// the op at all. At 72, a listed op is refused when inputs 0 and 1 are both 16-bit fixed point;
// one of them alone is accepted.
Status checkA16W16Support(std::string_view type, const Nyra_OpConfig_t &op, uint32_t dspArch) {
    if (std::find(kA16W16Types.begin(), kA16W16Types.end(), type) == kA16W16Types.end() || dspArch > 72)
        return NYRA_SUCCESS;
    if (op.version != NYRA_OPCONFIG_VERSION_1 || op.v1.inputTensors == nullptr) {
        apiLog(kApiLogError, " <E> Missing inputs or unsupported version in op config for %s\n",
               std::string(type).c_str());
        return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
    }
    // The count is tested first, so a single-input op does not have a second tensor read.
    if (op.v1.numOfInputs >= 2 && isSixteenBitFixed(static_cast<uint32_t>(op.v1.inputTensors[0].v1.dataType)) &&
        isSixteenBitFixed(static_cast<uint32_t>(op.v1.inputTensors[1].v1.dataType))) {
        apiLog(kApiLogError, " <E> Op %s does not support A16W16 for dsp arch v%d\n", std::string(type).c_str(),
               static_cast<int>(dspArch));
        return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
    }
    return NYRA_SUCCESS;
}

} // namespace nyra::lumo::translation
