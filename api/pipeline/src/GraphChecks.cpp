// Checks of an op config's tensors and of tensors in Teml weight layout, and the graph feature helpers.

#include "log/ApiLog.h"
#include "nyra/foundation/EnumNames.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/LumoTensor.h"
#include "nyra/lumo/pipeline/GraphPipeline.h"

namespace nyra::lumo::pipeline {

namespace {

bool isWrittenByClient(uint32_t type) {
    return type == NYRA_TENSOR_TYPE_APP_WRITE || type == NYRA_TENSOR_TYPE_STATIC ||
           type == NYRA_TENSOR_TYPE_UPDATEABLE_STATIC || type == NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE;
}

bool hasZeroNonBatchDimension(const Nyra_TensorV1_t &t) {
    if (t.rank <= 1 || t.dimensions == nullptr) return false;
    for (uint32_t i = 1; i < t.rank; ++i)
        if (t.dimensions[i] == 0) return true;
    return false;
}

constexpr uint32_t kTemlWeightLayout = NYRA_TENSOR_DATA_FORMAT_TEML_WEIGHT_LAYOUT;
constexpr int32_t kTemlWeightOffset = -128;

} // namespace

Status checkOpConfigTensors(const Nyra_OpConfig_t &opConfig) {
    if (opConfig.version != NYRA_OPCONFIG_VERSION_1) return NYRA_SUCCESS;
    const Nyra_OpConfigV1_t &op = opConfig.v1;
    for (uint32_t i = 0; i < op.numOfOutputs && op.outputTensors != nullptr; ++i) {
        const Nyra_TensorV1_t &t = op.outputTensors[i].v1;
        if (isWrittenByClient(t.type)) {
            apiLog(kApiLogError, " <E> op config validation failed, tensor cannot be STATIC, UPDATEABLE_STATIC, "
                                 "APP_WRITE or UPDATEABLE_APP_WRITE\n");
            return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
        if (hasZeroNonBatchDimension(t)) {
            apiLog(kApiLogError, " <E> op config validation failed, tensor has 0 sized non-batch dimension\n");
            return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
    }
    for (uint32_t i = 0; i < op.numOfParams && op.params != nullptr; ++i) {
        const Nyra_Param_t &p = op.params[i];
        if (p.paramType != NYRA_PARAMTYPE_TENSOR) continue;
        const uint32_t type = p.tensorParam.v1.type;
        if (type != NYRA_TENSOR_TYPE_STATIC && type != NYRA_TENSOR_TYPE_UPDATEABLE_STATIC) {
            apiLog(kApiLogError, " <E> op config validation failed, invalid tensorParam not static\n");
            return NYRA_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
    }
    return NYRA_SUCCESS;
}

Status checkTemlWeightLayout(const std::vector<object::LumoTensor *> &tensors, bool &flag) {
    for (const object::LumoTensor *tensor : tensors) {
        if (tensor == nullptr) continue;
        const Nyra_TensorV1_t &t = tensor->description.v1;
        if (t.dataFormat != kTemlWeightLayout) continue;
        if (t.dataType != NYRA_DATATYPE_UFIXED_POINT_8) {
            apiLog(kApiLogError, " <E> Detected tensor with unsupported data type been set to format%d.\n",
                   static_cast<int>(kTemlWeightLayout));
            return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        }
        if (t.quantizeParams.scaleOffsetEncoding.offset != kTemlWeightOffset) {
            apiLog(kApiLogError, " <E> Detected tensor with unsupported encodings been set to format%d.\n",
                   static_cast<int>(kTemlWeightLayout));
            return NYRA_GRAPH_ERROR_INVALID_TENSOR;
        }
        flag = true;
        return NYRA_SUCCESS;
    }
    return NYRA_SUCCESS;
}

void setGraphFeatureValue(object::LumoFeatures &features, uint32_t index, uint32_t value) {
    features.setValue(index, value);
}

Status requestGraphFeature(const object::LumoFeatures &supported, object::LumoFeatures &features, uint32_t index,
                           uint32_t value) {
    if (index < object::LumoFeatures::kCount && value <= supported.value(index)) {
        features.setValue(index, value);
        return NYRA_SUCCESS;
    }
    apiLog(kApiLogError, " <E> Request feature %s with value %d not supported\n", lumoFeatureName(index),
           static_cast<int>(value));
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

bool isGraphFeatureSupported(const object::LumoFeatures &supported, uint32_t index, uint32_t value) {
    if (index < object::LumoFeatures::kCount && value <= supported.value(index)) return true;
    apiLog(kApiLogError, " <E> Unsupported feature %zu with value %lu by Lumo backend\n", static_cast<size_t>(index),
           static_cast<unsigned long>(value));
    return false;
}

} // namespace nyra::lumo::pipeline
