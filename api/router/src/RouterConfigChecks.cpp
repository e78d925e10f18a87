// The context and feature configuration checks the context and graph pipelines ask the router for, and the
// data-format check of tensors built through the API.

#include "log/ApiLog.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/soc/SocInfo.h"

namespace nyra::lumo {

namespace {

constexpr uint32_t kFeatureVtcmSize = 1;

} // namespace

Status RouterKestrel::checkResourceSharingConfig(uint32_t firstOption, const ContextCustomConfig *firstCustom) {
    if (firstOption == kContextConfigCustom && firstCustom != nullptr &&
        firstCustom->option == kContextCustomResourceSharing) {
        apiLog(kApiLogError, " <E> Concurrent resource sharing config is not supported\n");
        return status::kNotSupported;
    }
    return status::kSuccess;
}

Status RouterKestrel::checkPreContextConfig(uint32_t option) {
    switch (option) {
    case kContextConfigCustom:
        apiLog(kApiLogError, " <%c> NYRA_CONTEXT_CONFIG_OPTION_CUSTOM is not supported\n", 'E');
        return status::kNotSupported;
    case kContextConfigEnableGraphs:
        apiLog(kApiLogError, " <E> Enable Graphs is not supported\n");
        return status::kNotSupported;
    case kContextConfigMemoryLimitHint:
        apiLog(kApiLogError, " <E> Memory Limit Hint is not supported\n");
        return status::kNotSupported;
    case kContextConfigPersistentBinary:
        apiLog(kApiLogError, " <E> Persistent Binary is not supported\n");
        return status::kNotSupported;
    case kContextConfigBinaryCompatibility:
        apiLog(kApiLogError, " <E> NYRA_CONTEXT_CONFIG_BINARY_COMPATIBILITY is not supported\n");
        return status::kNotSupported;
    default:
        apiLog(kApiLogDebug, " <%c> Config option: %lu not supported in pre context creation\n", 'D',
               static_cast<unsigned long>(option));
        return status::kSuccess;
    }
}

Status RouterKestrel::initConfiguredFeatures(object::LumoFeatures &out, const object::LumoFeatures *requested,
                                             const object::LumoFeatures &defaults) {
    const object::LumoFeatures &from = requested != nullptr ? *requested : defaults;
    for (uint32_t id = 0; id < object::LumoFeatures::kCount; ++id)
        out.features[id] = {id, from.value(id)};
    return status::kSuccess;
}

bool RouterKestrel::isFeatureValueSupported(const object::LumoFeatures &supported, uint32_t index, uint32_t value) {
    return index < object::LumoFeatures::kCount && supported.value(index) >= value;
}

bool RouterKestrel::isVtcmRequestWithinDefault(const object::LumoFeatures &supported, uint32_t index,
                                               uint32_t requested, uint32_t configured) {
    return index == kFeatureVtcmSize && configured == 0 && requested < supported.value(index);
}

bool RouterKestrel::isFlarcSupported(uint32_t socModel, uint32_t coreType) {
    if (socModel == 0) {
        apiLog(kApiLogError, " <E> Unsupported PelmarModel = %d by LUMO backend\n", static_cast<int>(socModel));
        return false;
    }
    const SocRecord record = socRecordById(socInfoInstance(), static_cast<int32_t>(socModel));
    if (!record.core(coreType).flarcSupported()) {
        apiLog(kApiLogError, " <E> FLARC Feature unsupported on soc %s\n", record.name.c_str());
        return false;
    }
    return true;
}

Status RouterKestrel::checkTensorDataFormat(const Nyra_Tensor_t &tensor) {
    const Nyra_TensorV1_t &t = tensor.v1;
    if (static_cast<uint32_t>(t.dataFormat) > 1) {
        apiLog(kApiLogError, " <E> tensor dataformat %d not supported\n", static_cast<int>(t.dataFormat));
        return NYRA_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
    }
    if (t.type == NYRA_TENSOR_TYPE_NULL) return status::kSuccess;
    if (toEngineDataType(static_cast<uint32_t>(t.dataType)) == 0) {
        apiLog(kApiLogError, " <E> tensor datatype %u not supported\n", static_cast<unsigned>(t.dataType));
        return NYRA_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
    }
    return status::kSuccess;
}

} // namespace nyra::lumo
