#include "TensorWriter.h"

#include <vector>

#include "QuantizeParamsWriter.h"
#include "SaverLog.h"

namespace nyra::saver {

namespace {

struct CTypeRow {
    uint32_t code;
    CTypeOfData ctype;
};

// Half floats travel as 4-byte "float" elements, 4-bit codes as bytes: the data file gets the client's bytes
// unchanged either way.
constexpr CTypeRow kCTypes[] = {
    {NYRA_DATATYPE_INT_8, {"int8_t", 1}},
    {NYRA_DATATYPE_INT_16, {"int16_t", 2}},
    {NYRA_DATATYPE_INT_32, {"int32_t", 4}},
    {NYRA_DATATYPE_INT_64, {"int64_t", 8}},
    {NYRA_DATATYPE_UINT_8, {"uint8_t", 1}},
    {NYRA_DATATYPE_UINT_16, {"uint16_t", 2}},
    {NYRA_DATATYPE_UINT_32, {"uint32_t", 4}},
    {NYRA_DATATYPE_UINT_64, {"uint64_t", 8}},
    {NYRA_DATATYPE_FLOAT_16, {"float", 4}},
    {NYRA_DATATYPE_FLOAT_32, {"float", 4}},
    {NYRA_DATATYPE_FLOAT_64, {"double", 8}},
    {NYRA_DATATYPE_SFIXED_POINT_4, {"uint8_t", 1}},
    {NYRA_DATATYPE_SFIXED_POINT_8, {"int8_t", 1}},
    {NYRA_DATATYPE_SFIXED_POINT_16, {"int16_t", 2}},
    {NYRA_DATATYPE_SFIXED_POINT_32, {"int32_t", 4}},
    {NYRA_DATATYPE_UFIXED_POINT_4, {"uint8_t", 1}},
    {NYRA_DATATYPE_UFIXED_POINT_8, {"uint8_t", 1}},
    {NYRA_DATATYPE_UFIXED_POINT_16, {"uint16_t", 2}},
    {NYRA_DATATYPE_UFIXED_POINT_32, {"uint32_t", 4}},
    {NYRA_DATATYPE_BOOL_8, {"uint8_t", 1}},
};
static_assert(sizeof kCTypes / sizeof kCTypes[0] == 20);

const char *versionWord(uint32_t version) {
    return version == 1 ? "v1" : version == 2 ? "v2" : nullptr;
}

std::string signedText(const char *cast, int32_t value) {
    return std::string("(") + cast + ")" + std::to_string(value);
}

// Client data as a static array read from the data file. The array holds every byte of the recorded size:
// a size that is not a whole number of elements gets one more element, zero-filled in the data file.
Nyra_ErrorHandle_t writeClientBuffer(const Nyra_ClientBuffer_t &buf, uint32_t dataType, const std::string &name,
                                     StatementBuffer &buffer, PayloadList &payloads, const std::string &dataFile,
                                     const NameClaim *claim, std::string &clientBufName) {
    if (buf.data == nullptr) {
        clientBufName = claimed(claim, name + "_clientBuf");
        buffer.initializer("Nyra_ClientBuffer_t", clientBufName, {"NULL", "0"});
        return 0;
    }
    CTypeOfData ctype{};
    if (!dataTypeToCType(dataType, ctype)) return kTensorUndefinedError;
    const uint64_t bytes = buf.dataSize;
    const uint64_t count = (bytes + ctype.size - 1) / ctype.size;
    if (dataType == NYRA_DATATYPE_SFIXED_POINT_4 || dataType == NYRA_DATATYPE_UFIXED_POINT_4)
        buffer.writeLine("// Reading 4-bit fixed point tensor data into a byte array since there is not a "
                         "native 4-bit datatype.");
    const std::string dataName = claimed(claim, name + "_data");
    clientBufName = claimed(claim, name + "_clientBuf");
    buffer.readStaticArray(ctype.type, dataName, ctype.size, static_cast<uint32_t>(count), dataFile);
    buffer.initializer("Nyra_ClientBuffer_t", clientBufName, {"(void*)" + dataName, std::to_string(bytes)});
    payloads.push_back({buf.data, bytes, ctype.size});
    return 0;
}

} // namespace

bool dataTypeToCType(uint32_t dataType, CTypeOfData &out) {
    for (const CTypeRow &row : kCTypes)
        if (row.code == dataType) {
            out = row.ctype;
            return true;
        }
    saverLog(1, "Invalid Nyra_DataType_t provided: %ld", static_cast<long>(dataType));
    return false;
}

TensorVersionTexts makeTensorVersionTexts(const std::string &name, const Nyra_Tensor_t &tensor,
                                          const std::string *createdName) {
    TensorVersionTexts texts;
    const uint32_t version = static_cast<uint32_t>(tensor.version);
    const char *word = versionWord(version);
    if (word == nullptr) {
        saverLog(1, "Unsupported tensor version %d.\n", static_cast<int>(version));
        return texts;
    }
    texts.versionVariable = name + "_" + word;
    texts.unionInitializer = std::string(".") + word + " = " + texts.versionVariable;
    texts.nameText = quoteText(tensor.v1.name);
    texts.idText = createdName != nullptr ? *createdName + "." + word + ".id" : std::to_string(tensor.v1.id);
    return texts;
}

Nyra_ErrorHandle_t writeTensor(const Nyra_Tensor_t &tensor, const std::string &name, StatementBuffer &buffer,
                               PayloadList &payloads, const std::string &dataFile, const TensorNameFinder *finder,
                               const NameClaim *claim) {
    const Nyra_TensorV1_t &t = tensor.v1;

    std::string dimsText = "NULL";
    if (t.dimensions != nullptr) {
        dimsText = claimed(claim, name + "_dims");
        std::vector<std::string> dims;
        dims.reserve(t.rank);
        for (uint32_t i = 0; i < t.rank; ++i)
            dims.push_back(std::to_string(t.dimensions[i]));
        buffer.arrayInitializer("uint32_t", dimsText, dims);
    }

    const std::string quantName = claimed(claim, name + "_quantizeParams");
    const Nyra_QuantizeParams_t quant = t.quantizeParams;
    if (const Nyra_ErrorHandle_t status = writeQuantizeParams(quant, quantName, buffer, claim); status != 0)
        return status;

    if (t.memType != NYRA_TENSORMEMTYPE_RAW) {
        saverLog(1, "Failed to parse Nyra_Tensor_t, MemHandle is not supported.");
        return NYRA_GRAPH_ERROR_INVALID_TENSOR;
    }
    std::string clientBufName;
    if (const Nyra_ErrorHandle_t status = writeClientBuffer(t.clientBuf, static_cast<uint32_t>(t.dataType), name,
                                                            buffer, payloads, dataFile, claim, clientBufName);
        status != 0)
        return status;

    const std::string *createdName = finder != nullptr && *finder ? (*finder)(t.id) : nullptr;
    TensorVersionTexts texts = makeTensorVersionTexts(name, tensor, createdName);
    if (!texts.versionVariable.empty()) {
        texts.versionVariable = claimed(claim, texts.versionVariable);
        texts.unionInitializer = texts.unionInitializer.substr(0, 6) + texts.versionVariable;
    }

    const uint32_t version = static_cast<uint32_t>(tensor.version);
    std::string flagsText = "NULL";
    if (version == 2 && tensor.v2.isDynamicDimensions != nullptr) {
        flagsText = claimed(claim, name + "_isDynamicDimensions");
        std::vector<std::string> flags;
        flags.reserve(t.rank);
        for (uint32_t i = 0; i < t.rank; ++i)
            flags.push_back(std::to_string(tensor.v2.isDynamicDimensions[i]));
        buffer.arrayInitializer("uint8_t", flagsText, flags);
    }

    std::vector<std::string> values = {texts.idText,
                                       texts.nameText,
                                       signedText("Nyra_TensorType_t", static_cast<int32_t>(t.type)),
                                       std::to_string(static_cast<uint32_t>(t.dataFormat)),
                                       signedText("Nyra_DataType_t", static_cast<int32_t>(t.dataType)),
                                       quantName,
                                       std::to_string(t.rank),
                                       dimsText,
                                       signedText("Nyra_TensorMemType_t", static_cast<int32_t>(t.memType)),
                                       clientBufName};
    if (version == 1) {
        buffer.initializer("Nyra_TensorV1_t", texts.versionVariable, values);
    } else if (version == 2) {
        const Nyra_SparseParams_t &sparse = tensor.v2.sparseParams;
        values.push_back(flagsText);
        values.push_back("{(Nyra_SparseLayoutType_t)" + std::to_string(static_cast<int32_t>(sparse.type)) + ",{" +
                         std::to_string(sparse.hybridCoo.numSpecifiedElements) + "," +
                         std::to_string(sparse.hybridCoo.numSparseDimensions) + "}}");
        values.push_back(std::to_string(tensor.v2.reservedFlag));
        buffer.initializer("Nyra_TensorV2_t", texts.versionVariable, values);
    } else {
        saverLog(1, "Unsupported tensor version: %d.\n", static_cast<int>(version));
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    buffer.initializer("Nyra_Tensor_t", name,
                       {"(Nyra_TensorVersion_t)" + std::to_string(version), texts.unionInitializer});
    return 0;
}

} // namespace nyra::saver
