#include "support/op_config_builder.h"

#include <cstring>

namespace support {

OpConfigBuilder::OpConfigBuilder(const std::string &typeName, const std::string &name, const std::string &packageName)
    : name_(keep(name)), package_(keep(packageName)), type_(keep(typeName)) {}

const char *OpConfigBuilder::keep(const std::string &text) {
    return texts_.emplace_back(text).c_str();
}

Nyra_Tensor_t OpConfigBuilder::tensor(Nyra_DataType_t dataType, std::vector<uint32_t> dims, uint32_t id) {
    Nyra_Tensor_t t;
    std::memset(&t, 0, sizeof t);
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.id = id != 0 ? id : nextId_++;
    t.v1.name = keep("t" + std::to_string(t.v1.id));
    t.v1.type = NYRA_TENSOR_TYPE_NATIVE;
    t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    t.v1.dataType = dataType;
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    t.v1.rank = static_cast<uint32_t>(dims.size());
    t.v1.dimensions = dims.empty() ? nullptr : keepArray(dims);
    t.v1.memType = NYRA_TENSORMEMTYPE_RAW;
    return t;
}

Nyra_Tensor_t OpConfigBuilder::nullTensor(uint32_t id) {
    Nyra_Tensor_t t = tensor(NYRA_DATATYPE_UNDEFINED, {}, id);
    t.v1.type = NYRA_TENSOR_TYPE_NULL;
    return t;
}

Nyra_Tensor_t OpConfigBuilder::dynamic(Nyra_Tensor_t t, std::vector<uint8_t> flags) {
    t.version = NYRA_TENSOR_VERSION_2;
    t.v2.isDynamicDimensions = flags.empty() ? nullptr : keepArray(flags);
    return t;
}

Nyra_Tensor_t OpConfigBuilder::sparse(Nyra_Tensor_t t, uint32_t specifiedElements, uint32_t sparseDims) {
    t.version = NYRA_TENSOR_VERSION_2;
    t.v2.dataFormat = NYRA_TENSOR_DATA_FORMAT_SPARSE;
    t.v2.sparseParams.type = NYRA_SPARSE_LAYOUT_HYBRID_COO;
    t.v2.sparseParams.hybridCoo.numSpecifiedElements = specifiedElements;
    t.v2.sparseParams.hybridCoo.numSparseDimensions = sparseDims;
    return t;
}

Nyra_Tensor_t OpConfigBuilder::withData(Nyra_Tensor_t t, const void *bytes, size_t size) {
    std::vector<unsigned char> copy(static_cast<const unsigned char *>(bytes),
                                    static_cast<const unsigned char *>(bytes) + size);
    auto &slot = arrays_.emplace_back(std::move(copy));
    t.v1.memType = NYRA_TENSORMEMTYPE_RAW;
    t.v1.clientBuf.data = slot.data();
    t.v1.clientBuf.dataSize = static_cast<uint32_t>(size);
    return t;
}

Nyra_Tensor_t OpConfigBuilder::scaleOffset(Nyra_Tensor_t t, float scale, int32_t offset) {
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
    t.v1.quantizeParams.scaleOffsetEncoding = {scale, offset};
    return t;
}

Nyra_Tensor_t OpConfigBuilder::axisScaleOffset(Nyra_Tensor_t t, int32_t axis, std::vector<Nyra_ScaleOffset_t> values) {
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    const uint32_t n = static_cast<uint32_t>(values.size());
    t.v1.quantizeParams.axisScaleOffsetEncoding = {axis, n, keepArray(std::move(values))};
    return t;
}

Nyra_Tensor_t OpConfigBuilder::bwScaleOffset(Nyra_Tensor_t t, uint32_t bitwidth, float scale, int32_t offset) {
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
    t.v1.quantizeParams.bwScaleOffsetEncoding = {bitwidth, scale, offset};
    return t;
}

Nyra_Tensor_t OpConfigBuilder::bwAxisScaleOffset(Nyra_Tensor_t t, uint32_t bitwidth, int32_t axis,
                                                 std::vector<float> scales, std::vector<int32_t> offsets) {
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
    const uint32_t n = static_cast<uint32_t>(scales.size());
    t.v1.quantizeParams.bwAxisScaleOffsetEncoding = {bitwidth, axis, n, keepArray(std::move(scales)),
                                                     keepArray(std::move(offsets))};
    return t;
}

Nyra_Tensor_t OpConfigBuilder::blockEncoding(Nyra_Tensor_t t, std::vector<uint32_t> blockSize,
                                             std::vector<Nyra_ScaleOffset_t> scaleOffsets) {
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCK;
    t.v1.quantizeParams.blockEncoding = {keepArray(std::move(blockSize)), keepArray(std::move(scaleOffsets))};
    return t;
}

Nyra_Tensor_t OpConfigBuilder::blockwiseExpansion(Nyra_Tensor_t t, int32_t axis,
                                                  std::vector<Nyra_ScaleOffset_t> scaleOffsets, uint32_t blocksPerAxis,
                                                  uint32_t blockScaleBitwidth, std::vector<uint8_t> blockScales8) {
    Nyra_BlockwiseExpansion_t &e = expansions_.emplace_back();
    std::memset(&e, 0, sizeof e);
    e.axis = axis;
    e.scaleOffsets = keepArray(std::move(scaleOffsets));
    e.numBlocksPerAxis = blocksPerAxis;
    e.blockScaleBitwidth = blockScaleBitwidth;
    e.blockScaleStorageType = NYRA_BLOCKWISE_EXPANSION_BITWIDTH_SCALE_STORAGE_8;
    e.blocksScale8 = keepArray(std::move(blockScales8));
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION;
    t.v1.quantizeParams.blockwiseExpansion = &e;
    return t;
}

void OpConfigBuilder::shortenBuffer(size_t param, uint32_t bytes) {
    Nyra_ClientBuffer_t &buf = params_[param].tensorParam.v1.clientBuf;
    const unsigned char *old = static_cast<const unsigned char *>(buf.data);
    auto &slot = arrays_.emplace_back(old, old + (bytes < buf.dataSize ? bytes : buf.dataSize));
    buf.data = slot.empty() ? nullptr : slot.data();
    buf.dataSize = static_cast<uint32_t>(slot.size());
}

Nyra_Tensor_t OpConfigBuilder::vectorEncoding(Nyra_Tensor_t t, int32_t axis, std::vector<uint32_t> scales,
                                              uint32_t paramA, uint32_t paramB, std::array<uint8_t, 3> bytes) {
    Nyra_VectorEncoding_t &v = vectors_.emplace_back();
    std::memset(&v, 0, sizeof v);
    v.reserved1 = static_cast<uint32_t>(axis);
    v.numScales = static_cast<uint32_t>(scales.size());
    v.scales = keepArray(std::move(scales));
    v.paramA = paramA;
    v.paramB = paramB;
    v.byteA = bytes[0];
    v.byteB = bytes[1];
    v.byteC = bytes[2];
    t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_VECTOR;
    t.v1.quantizeParams.vectorEncoding = &v;
    return t;
}

size_t OpConfigBuilder::input(const Nyra_Tensor_t &t) {
    inputs_.push_back(t);
    return inputs_.size() - 1;
}

size_t OpConfigBuilder::output(const Nyra_Tensor_t &t) {
    outputs_.push_back(t);
    return outputs_.size() - 1;
}

Nyra_Param_t &OpConfigBuilder::newParam(const std::string &name, Nyra_ParamType_t kind) {
    Nyra_Param_t &p = params_.emplace_back();
    std::memset(&p, 0, sizeof p);
    p.paramType = kind;
    p.name = keep(name);
    return p;
}

size_t OpConfigBuilder::scalar(const std::string &name, const Nyra_Scalar_t &value) {
    newParam(name, NYRA_PARAMTYPE_SCALAR).scalarParam = value;
    return params_.size() - 1;
}

size_t OpConfigBuilder::scalarU32(const std::string &name, uint32_t value) {
    Nyra_Scalar_t s;
    std::memset(&s, 0, sizeof s);
    s.dataType = NYRA_DATATYPE_UINT_32;
    s.uint32Value = value;
    return scalar(name, s);
}

size_t OpConfigBuilder::scalarI32(const std::string &name, int32_t value) {
    Nyra_Scalar_t s;
    std::memset(&s, 0, sizeof s);
    s.dataType = NYRA_DATATYPE_INT_32;
    s.int32Value = value;
    return scalar(name, s);
}

size_t OpConfigBuilder::scalarF32(const std::string &name, float value, Nyra_DataType_t dataType) {
    Nyra_Scalar_t s;
    std::memset(&s, 0, sizeof s);
    s.dataType = dataType;
    s.floatValue = value;
    return scalar(name, s);
}

size_t OpConfigBuilder::scalarBool(const std::string &name, bool value) {
    Nyra_Scalar_t s;
    std::memset(&s, 0, sizeof s);
    s.dataType = NYRA_DATATYPE_BOOL_8;
    s.bool8Value = value ? 1 : 0;
    return scalar(name, s);
}

size_t OpConfigBuilder::tensorParam(const std::string &name, const Nyra_Tensor_t &t) {
    newParam(name, NYRA_PARAMTYPE_TENSOR).tensorParam = t;
    return params_.size() - 1;
}

size_t OpConfigBuilder::tensorU32(const std::string &name, std::vector<uint32_t> values, std::vector<uint32_t> dims,
                                  Nyra_DataType_t dataType) {
    if (dims.empty()) dims = {static_cast<uint32_t>(values.size())};
    Nyra_Tensor_t t = tensor(dataType, dims);
    t.v1.type = NYRA_TENSOR_TYPE_STATIC;
    t = withData(t, values.data(), values.size() * sizeof(uint32_t));
    return tensorParam(name, t);
}

size_t OpConfigBuilder::memHandleParam(const std::string &name, std::vector<uint32_t> dims) {
    Nyra_Tensor_t t = tensor(NYRA_DATATYPE_UINT_32, dims);
    t.v1.type = NYRA_TENSOR_TYPE_STATIC;
    t.v1.memType = NYRA_TENSORMEMTYPE_MEMHANDLE;
    t.v1.memHandle = reinterpret_cast<Nyra_MemHandle_t>(static_cast<uintptr_t>(0x1000));
    return tensorParam(name, t);
}

size_t OpConfigBuilder::unnamedParam() {
    newParam("", NYRA_PARAMTYPE_SCALAR).name = nullptr;
    return params_.size() - 1;
}

const Nyra_OpConfig_t &OpConfigBuilder::config() {
    std::memset(&config_, 0, sizeof config_);
    config_.version = version_;
    Nyra_OpConfigV1_t &c = config_.v1;
    c.name = name_;
    c.packageName = package_;
    c.typeName = type_;
    const auto count = [](int64_t forced, size_t n) {
        return static_cast<uint32_t>(forced >= 0 ? static_cast<uint64_t>(forced) : n);
    };
    c.numOfInputs = count(forcedInputs_, inputs_.size());
    c.inputTensors = nullInputs_ || inputs_.empty() ? nullptr : inputs_.data();
    c.numOfOutputs = count(forcedOutputs_, outputs_.size());
    c.outputTensors = nullOutputs_ || outputs_.empty() ? nullptr : outputs_.data();
    c.numOfParams = count(forcedParams_, params_.size());
    c.params = nullParams_ || params_.empty() ? nullptr : params_.data();
    return config_;
}

} // namespace support
