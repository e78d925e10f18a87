#include "OpConfigWriter.h"

#include <vector>

#include "SaverLog.h"

namespace nyra::saver {

namespace {

// The union member a scalar's initialiser names and its value as text; false for a type with no C spelling.
bool scalarValueText(const Nyra_Scalar_t &scalar, std::string &out) {
    switch (static_cast<uint32_t>(scalar.dataType)) {
    case NYRA_DATATYPE_INT_8:
        out = ".int8Value = " + std::to_string(scalar.int8Value);
        return true;
    case NYRA_DATATYPE_INT_16:
        out = ".int16Value = " + std::to_string(scalar.int16Value);
        return true;
    case NYRA_DATATYPE_INT_32:
        out = ".int32Value = " + std::to_string(scalar.int32Value);
        return true;
    case NYRA_DATATYPE_UINT_8:
        out = ".uint8Value = " + std::to_string(scalar.uint8Value);
        return true;
    case NYRA_DATATYPE_UINT_16:
        out = ".uint16Value = " + std::to_string(scalar.uint16Value);
        return true;
    case NYRA_DATATYPE_UINT_32:
        out = ".uint32Value = " + std::to_string(scalar.uint32Value);
        return true;
    case NYRA_DATATYPE_FLOAT_16:
    case NYRA_DATATYPE_FLOAT_32:
        out = ".floatValue = " + floatToText(scalar.floatValue);
        return true;
    case NYRA_DATATYPE_BOOL_8:
        out = ".bool8Value = " + std::to_string(scalar.bool8Value);
        return true;
    case NYRA_DATATYPE_STRING:
        out = ".stringValue = " + quoteText(scalar.stringValue);
        return true;
    default:
        return false;
    }
}

// Each tensor of an array as name_i, then the array of them; a NULL array is declared NULL.
Nyra_ErrorHandle_t writeTensorArray(bool present, const Nyra_Tensor_t *tensors, uint32_t count,
                                    const std::string &elementBase, std::string &arrayName, StatementBuffer &buffer,
                                    PayloadList &payloads, const TensorNameFinder *finder, const NameClaim *claim) {
    if (!present) {
        arrayName = claimed(claim, arrayName);
        buffer.declareNull("Nyra_Tensor_t*", arrayName);
        return 0;
    }
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(claimed(claim, elementBase + std::to_string(i)));
        if (const Nyra_ErrorHandle_t status =
                writeTensor(tensors[i], names.back(), buffer, payloads, "fp", finder, claim);
            status != 0)
            return status;
        buffer.newLine();
    }
    arrayName = claimed(claim, arrayName);
    buffer.arrayInitializer("Nyra_Tensor_t", arrayName, names);
    return 0;
}

} // namespace

Nyra_ErrorHandle_t writeParam(const Nyra_Param_t &param, const std::string &name, StatementBuffer &buffer,
                              PayloadList &payloads, const TensorNameFinder *finder, const NameClaim *claim) {
    std::string valueText;
    const uint32_t kind = static_cast<uint32_t>(param.paramType);
    if (kind == NYRA_PARAMTYPE_SCALAR) {
        std::string member;
        if (!scalarValueText(param.scalarParam, member)) {
            saverLog(1, "Invalid Nyra_DataType_t provided: %ld", static_cast<long>(param.scalarParam.dataType));
            return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
        }
        const std::string scalarName = claimed(claim, name + "_scalar");
        buffer.initializer(
            "Nyra_Scalar_t", scalarName,
            {"(Nyra_DataType_t)" + std::to_string(static_cast<int32_t>(param.scalarParam.dataType)), member});
        valueText = ".scalarParam = " + scalarName;
    } else if (kind == NYRA_PARAMTYPE_TENSOR) {
        const std::string tensorName = claimed(claim, name + "_tensor");
        if (const Nyra_ErrorHandle_t status =
                writeTensor(param.tensorParam, tensorName, buffer, payloads, "fp", finder, claim);
            status != 0)
            return status;
        valueText = ".tensorParam = " + tensorName;
    } else {
        saverLog(1, "Invalid Nyra_ParamType_t provided: %ld\n", static_cast<long>(kind));
        return NYRA_BACKEND_ERROR_INVALID_ARGUMENT;
    }
    buffer.initializer("Nyra_Param_t", name,
                       {"(Nyra_ParamType_t)" + std::to_string(kind), quoteText(param.name), valueText});
    return 0;
}

Nyra_ErrorHandle_t writeOpConfig(const Nyra_OpConfig_t &config, const std::string &name, StatementBuffer &buffer,
                                 PayloadList &payloads, const TensorNameFinder *finder, const NameClaim *claim) {
    const bool v1 = config.version == NYRA_OPCONFIG_VERSION_1;
    const Nyra_OpConfigV1_t &body = config.v1;

    std::string paramsName = name + "_params";
    if (v1 && body.params != nullptr) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < body.numOfParams; ++i) {
            names.push_back(claimed(claim, name + "_param_" + std::to_string(i)));
            if (const Nyra_ErrorHandle_t status =
                    writeParam(body.params[i], names.back(), buffer, payloads, finder, claim);
                status != 0)
                return status;
            buffer.newLine();
        }
        paramsName = claimed(claim, paramsName);
        buffer.arrayInitializer("Nyra_Param_t", paramsName, names);
    } else {
        paramsName = claimed(claim, paramsName);
        buffer.declareNull("Nyra_Param_t*", paramsName);
    }
    std::string inputsName = name + "_inputs";
    if (const Nyra_ErrorHandle_t status =
            writeTensorArray(v1 && body.inputTensors != nullptr, body.inputTensors, body.numOfInputs, name + "_input_",
                             inputsName, buffer, payloads, finder, claim);
        status != 0)
        return status;
    std::string outputsName = name + "_outputs";
    if (const Nyra_ErrorHandle_t status =
            writeTensorArray(v1 && body.outputTensors != nullptr, body.outputTensors, body.numOfOutputs,
                             name + "_output_", outputsName, buffer, payloads, finder, claim);
        status != 0)
        return status;
    if (!v1) {
        saverLog(1, "Unsupported opconfig version: %d.\n", static_cast<int>(config.version));
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    const std::string bodyName = claimed(claim, name + "_v1");
    buffer.initializer("Nyra_OpConfigV1_t", bodyName,
                       {quoteText(body.name), quoteText(body.packageName), quoteText(body.typeName),
                        std::to_string(body.numOfParams), paramsName, std::to_string(body.numOfInputs), inputsName,
                        std::to_string(body.numOfOutputs), outputsName});
    buffer.initializer("Nyra_OpConfig_t", name,
                       {"(Nyra_OpConfigVersion_t)" + std::to_string(config.version), ".v1 = " + bodyName});
    return 0;
}

} // namespace nyra::saver
