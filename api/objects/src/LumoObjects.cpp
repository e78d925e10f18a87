#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/LumoTensor.h"

namespace nyra::lumo::object {

void LumoTensor::initDefault() {
    description = Nyra_Tensor_t{};
    description.version = NYRA_TENSOR_VERSION_2;
    Nyra_TensorV2_t &d = description.v2;
    d.type = NYRA_TENSOR_TYPE_UNDEFINED;
    d.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    d.dataType = NYRA_DATATYPE_UNDEFINED;
    d.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
    d.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    d.memType = NYRA_TENSORMEMTYPE_UNDEFINED;
    d.sparseParams.type = NYRA_SPARSE_LAYOUT_UNDEFINED;
    name.clear();
    dimensions.clear();
    maxDimensions.clear();
    dynamicFlags.clear();
    inputDef = InputDef{};
    flagWords[0] = flagWords[1] = 0;
    hasDynamicDimensions = false;
}

void LumoTensor::updateDynamicDimensions() {
    Nyra_TensorV2_t &d = description.v2;
    d.dimensions = dimensions.empty() ? nullptr : dimensions.data();
    d.isDynamicDimensions = dynamicFlags.empty() ? nullptr : dynamicFlags.data();
    hasDynamicDimensions = false;
    for (uint8_t f : dynamicFlags)
        hasDynamicDimensions = hasDynamicDimensions || f != 0;
}

LumoFeatures LumoFeatures::makeDefault() {
    LumoFeatures f;
    for (uint32_t id = 0; id < kCount; ++id)
        f.features[id] = {id, id == 6 ? 1u : 0u};
    return f;
}

} // namespace nyra::lumo::object
