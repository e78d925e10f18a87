/*
 * Writes a tensor's quantize parameters as C declarations, innermost first: arrays, then the axis
 * struct that names them, then the Nyra_QuantizeParams_t itself. The encoding selects which member
 * of the record is read and which designated initializer is written. Names of helper variables
 * derive from the given name and pass through claimed, and the text that refers to them uses the
 * name that came back.
 */
#include "QuantizeParamsWriter.h"

#include <vector>

#include "SaverLog.h"

namespace nyra::saver {

namespace {

// Braced pair for one Nyra_ScaleOffset_t; it serves both the single encoding and each element of
// the per-axis array.
std::string scaleOffsetText(float scale, int32_t offset) {
    return "{" + floatToText(scale) + ", " + std::to_string(offset) + "}";
}

// Enum values are written as cast numbers, so a definition of 1 becomes "(Nyra_Definition_t)1".
std::string castText(const char *type, int32_t value) {
    return std::string("(") + type + ")" + std::to_string(value);
}

} // namespace

Nyra_ErrorHandle_t writeQuantizeParams(const Nyra_QuantizeParams_t &params, const std::string &name,
                                       StatementBuffer &buffer, const NameClaim *claim) {
    const int32_t encoding = static_cast<int32_t>(params.quantizationEncoding);
    const std::string definition = castText("Nyra_Definition_t", static_cast<int32_t>(params.encodingDefinition));
    const std::string encodingCast = castText("Nyra_QuantizationEncoding_t", encoding);
    std::string encodingText;
    // The comparison uses the unsigned value, while the cast text and the log message keep the
    // signed one.
    switch (static_cast<uint32_t>(encoding)) {
    case NYRA_QUANTIZATION_ENCODING_UNDEFINED:
        // The record's own scale and offset are not read for this encoding; a fixed zero pair is
        // written instead.
        encodingText = ".scaleOffsetEncoding = {0.0, 0}";
        break;
    case NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET:
        encodingText = ".scaleOffsetEncoding = " +
                       scaleOffsetText(params.scaleOffsetEncoding.scale, params.scaleOffsetEncoding.offset);
        break;
    case NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET: {
        const Nyra_BwScaleOffset_t &e = params.bwScaleOffsetEncoding;
        encodingText = ".bwScaleOffsetEncoding = {" + std::to_string(e.bitwidth) + ", " + floatToText(e.scale) + ", " +
                       std::to_string(e.offset) + "}";
        break;
    }
    case NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
        const Nyra_AxisScaleOffset_t &e = params.axisScaleOffsetEncoding;
        // An absent array is replayed as the client passed it, NULL with its count, rather than read.
        std::string arrayName = "NULL";
        // Null with a count of 3 stays NULL and 3. With a count of 0 an empty array is declared,
        // whether the pointer is null or not.
        if (e.scaleOffsets != nullptr || e.numScaleOffsets == 0) {
            arrayName = claimed(claim, name + "_scaleOffsets");
            std::vector<std::string> pairs;
            if (e.scaleOffsets != nullptr)
                for (uint32_t i = 0; i < e.numScaleOffsets; ++i)
                    pairs.push_back(scaleOffsetText(e.scaleOffsets[i].scale, e.scaleOffsets[i].offset));
            buffer.arrayInitializer("Nyra_ScaleOffset_t", arrayName, pairs);
        }
        const std::string axisName = claimed(claim, name + "_axisScaleOffset");
        buffer.initializer("Nyra_AxisScaleOffset_t", axisName,
                           {std::to_string(e.axis), std::to_string(e.numScaleOffsets), arrayName});
        encodingText = ".axisScaleOffsetEncoding = " + axisName;
        break;
    }
    case NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
        const Nyra_BwAxisScaleOffset_t &e = params.bwAxisScaleOffsetEncoding;
        // Claimed before the arrays because their names build on it, although the struct is
        // declared after them.
        const std::string bwName = claimed(claim, name + "_bwAxisScaleOffset");
        std::string scalesName = "NULL";
        std::string offsetsName = "NULL";
        // Scales and offsets are judged separately: with numElements 4, given scales and null
        // offsets, the struct names a four-element float array and NULL.
        if (e.scales != nullptr || e.numElements == 0) {
            scalesName = claimed(claim, bwName + "_scales");
            buffer.floatArray("float", scalesName,
                              e.scales != nullptr ? std::vector<float>(e.scales, e.scales + e.numElements)
                                                  : std::vector<float>());
        }
        if (e.offsets != nullptr || e.numElements == 0) {
            offsetsName = claimed(claim, bwName + "_offsets");
            buffer.signedArray("int32_t", offsetsName,
                               e.offsets != nullptr ? std::vector<int32_t>(e.offsets, e.offsets + e.numElements)
                                                    : std::vector<int32_t>());
        }
        buffer.initializer("Nyra_BwAxisScaleOffset_t", bwName,
                           {std::to_string(e.bitwidth), std::to_string(e.axis), std::to_string(e.numElements),
                            scalesName, offsetsName});
        encodingText = ".bwAxisScaleOffsetEncoding = " + bwName;
        break;
    }
    default:
        // Reached before any declaration is added, which is what keeps the buffer unchanged on
        // this path.
        saverLog(1, "Unsupported quantization encoding: %d.\n", encoding);
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    // Comes last, since encodingText may name the axis struct declared above.
    buffer.initializer("Nyra_QuantizeParams_t", name, {definition, encodingCast, encodingText});
    return 0;
}

} // namespace nyra::saver
