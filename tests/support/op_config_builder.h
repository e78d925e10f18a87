#ifndef TESTS_SUPPORT_OP_CONFIG_BUILDER_H
#define TESTS_SUPPORT_OP_CONFIG_BUILDER_H

// An operation configuration as a client hands it to validation and translation, with every text, dimension
// and flag array, tensor, parameter, quantization array and buffer it points to owned here at stable
// addresses. Tensors and parameters are added in order; config() lays out the arrays and returns the record.

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraTensor.h"

namespace support {

class OpConfigBuilder {
public:
    explicit OpConfigBuilder(const std::string &typeName, const std::string &name = "op0",
                             const std::string &packageName = "vosk.corvex");
    OpConfigBuilder(const OpConfigBuilder &) = delete;
    OpConfigBuilder &operator=(const OpConfigBuilder &) = delete;

    // Tensor makers: a version-1 native tensor of the type and dimensions (a fresh id unless given).
    Nyra_Tensor_t tensor(Nyra_DataType_t dataType, std::vector<uint32_t> dims, uint32_t id = 0);
    // A tensor of the null type (an absent operand).
    Nyra_Tensor_t nullTensor(uint32_t id = 0);
    // Version 2 with one flag per dimension (non-zero: dynamic).
    Nyra_Tensor_t dynamic(Nyra_Tensor_t t, std::vector<uint8_t> flags);
    // Version 2 in the sparse format with a hybrid COO layout.
    Nyra_Tensor_t sparse(Nyra_Tensor_t t, uint32_t specifiedElements = 4, uint32_t sparseDims = 1);
    // Raw client data owned here (a copy of the bytes).
    Nyra_Tensor_t withData(Nyra_Tensor_t t, const void *bytes, size_t size);

    // Quantization encodings of a tensor.
    Nyra_Tensor_t scaleOffset(Nyra_Tensor_t t, float scale, int32_t offset);
    Nyra_Tensor_t axisScaleOffset(Nyra_Tensor_t t, int32_t axis, std::vector<Nyra_ScaleOffset_t> values);
    Nyra_Tensor_t bwScaleOffset(Nyra_Tensor_t t, uint32_t bitwidth, float scale, int32_t offset);
    Nyra_Tensor_t bwAxisScaleOffset(Nyra_Tensor_t t, uint32_t bitwidth, int32_t axis, std::vector<float> scales,
                                    std::vector<int32_t> offsets);
    Nyra_Tensor_t blockEncoding(Nyra_Tensor_t t, std::vector<uint32_t> blockSize,
                                std::vector<Nyra_ScaleOffset_t> scaleOffsets);
    Nyra_Tensor_t blockwiseExpansion(Nyra_Tensor_t t, int32_t axis, std::vector<Nyra_ScaleOffset_t> scaleOffsets,
                                     uint32_t blocksPerAxis, uint32_t blockScaleBitwidth,
                                     std::vector<uint8_t> blockScales8);
    // The vector encoding: its axis (the record's second word), scales and the values handed on unchanged.
    Nyra_Tensor_t vectorEncoding(Nyra_Tensor_t t, int32_t axis, std::vector<uint32_t> scales, uint32_t paramA = 0,
                                 uint32_t paramB = 0, std::array<uint8_t, 3> bytes = {});

    // Operands, in array order; each returns the position.
    size_t input(const Nyra_Tensor_t &t);
    size_t output(const Nyra_Tensor_t &t);
    size_t input(Nyra_DataType_t dataType, std::vector<uint32_t> dims) { return input(tensor(dataType, dims)); }
    size_t output(Nyra_DataType_t dataType, std::vector<uint32_t> dims) { return output(tensor(dataType, dims)); }

    // Parameters, in array order.
    size_t scalarU32(const std::string &name, uint32_t value);
    size_t scalarI32(const std::string &name, int32_t value);
    size_t scalarF32(const std::string &name, float value, Nyra_DataType_t dataType = NYRA_DATATYPE_FLOAT_32);
    size_t scalarBool(const std::string &name, bool value);
    size_t scalar(const std::string &name, const Nyra_Scalar_t &value);
    // A tensor parameter of 32-bit values with its raw data (dimensions default to [n]).
    size_t tensorU32(const std::string &name, std::vector<uint32_t> values, std::vector<uint32_t> dims = {},
                     Nyra_DataType_t dataType = NYRA_DATATYPE_UINT_32);
    size_t tensorParam(const std::string &name, const Nyra_Tensor_t &t);
    // A tensor parameter whose data is a memory handle, not a raw buffer.
    size_t memHandleParam(const std::string &name, std::vector<uint32_t> dims);
    // A parameter record of either kind with the name null.
    size_t unnamedParam();

    Nyra_Tensor_t &inputAt(size_t i) { return inputs_[i]; }
    Nyra_Tensor_t &outputAt(size_t i) { return outputs_[i]; }
    Nyra_Param_t &paramAt(size_t i) { return params_[i]; }
    // The client buffer of parameter i keeps only its first bytes: a new allocation of exactly that size, so
    // that a read past it is caught by the address sanitizer.
    void shortenBuffer(size_t param, uint32_t bytes);

    // Variants of the record itself.
    void setVersion(uint32_t version) { version_ = version; }
    void setName(const char *name) { name_ = name; }
    void setPackageName(const char *packageName) { package_ = packageName; }
    void setTypeName(const char *typeName) { type_ = typeName; }
    // The arrays are handed out as null while their counts stay (count forced when given).
    void nullInputArray(int64_t count = -1) { nullInputs_ = true, forcedInputs_ = count; }
    void nullOutputArray(int64_t count = -1) { nullOutputs_ = true, forcedOutputs_ = count; }
    void nullParamArray(int64_t count = -1) { nullParams_ = true, forcedParams_ = count; }

    // The record over the current operands; valid while the builder lives and no operand is added.
    const Nyra_OpConfig_t &config();

private:
    const char *keep(const std::string &text);
    template <typename T> T *keepArray(std::vector<T> values) {
        auto &slot = arrays_.emplace_back(values.size() * sizeof(T) + 16, 0);
        if (!values.empty()) std::memcpy(slot.data(), values.data(), values.size() * sizeof(T));
        return reinterpret_cast<T *>(slot.data());
    }
    Nyra_Param_t &newParam(const std::string &name, Nyra_ParamType_t kind);

    std::deque<std::string> texts_;
    std::deque<std::vector<unsigned char>> arrays_;
    std::deque<Nyra_BlockwiseExpansion_t> expansions_;
    std::deque<Nyra_VectorEncoding_t> vectors_;
    std::vector<Nyra_Tensor_t> inputs_, outputs_;
    std::vector<Nyra_Param_t> params_;
    const char *name_, *package_, *type_;
    uint32_t version_ = NYRA_OPCONFIG_VERSION_1;
    uint32_t nextId_ = 1;
    bool nullInputs_ = false, nullOutputs_ = false, nullParams_ = false;
    int64_t forcedInputs_ = -1, forcedOutputs_ = -1, forcedParams_ = -1;
    Nyra_OpConfig_t config_{};
};

} // namespace support

#endif
