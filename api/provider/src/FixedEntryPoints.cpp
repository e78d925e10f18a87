// Slots that decide alone, without a pipeline: graph properties, process-wide configuration and the
// context-tensor update this backend does not offer.

#include "nyra/NyraGlobalConfig.h"
#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/provider/EntryPoints.h"
#include "nyra/soc/SocInfo.h"

using namespace nyra;
using namespace nyra::lumo;
using namespace nyra::lumo::entry;

namespace {

// The answer to a configuration option the process-wide call does not know.
constexpr Nyra_ErrorHandle_t kUnknownGlobalOption = 15000;

} // namespace

extern "C" {

Nyra_ErrorHandle_t NyraGraph_getProperty(Nyra_GraphHandle_t graph, NyraGraph_Property_t **properties) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        if (handleKey(graph) == 0) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        if (properties == nullptr) return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        if (properties[0] == nullptr) return NYRA_SUCCESS;
        return properties[0]->option == NYRA_GRAPH_PROPERTY_OPTION_CUSTOM ? NYRA_COMMON_ERROR_NOT_SUPPORTED
                                                                          : NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    });
}

Nyra_ErrorHandle_t NyraGlobalConfig_Set(const NyraGlobalConfig_Config_t **config) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        apiLog(kApiLogInfo, " <I> %s started. config = 0x%x\n", "NyraGlobalConfig_Set",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(config)));
        if (config == nullptr) return NYRA_SUCCESS;
        SocInfo &soc = socInfoInstance();
        for (const NyraGlobalConfig_Config_t **c = config; *c != nullptr; ++c) {
            if ((*c)->option != NYRA_GLOBAL_CONFIG_OPTION_SOC_MODEL) {
                apiLog(kApiLogError, " <%c> Invalid configuration parameter\n", 'E');
                return kUnknownGlobalOption;
            }
            if (explicitSocModel(soc) != 0) {
                apiLog(kApiLogError,
                       " <%c> SoC cannot be set more than once and must be called before any other API call\n", 'E');
                return NYRA_COMMON_ERROR_OPERATION_NOT_PERMITTED;
            }
            setSocModelOverride(soc, static_cast<int32_t>((*c)->socModel));
        }
        apiLog(kApiLogInfo, " <I> %s done successfully. config = 0x%x\n", "NyraGlobalConfig_Set",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(config)));
        return NYRA_SUCCESS;
    });
}

Nyra_ErrorHandle_t NyraTensor_updateContextTensors(Nyra_ContextHandle_t, const Nyra_Tensor_t **, uint64_t) {
    apiLog(kApiLogError, " <E> NyraTensor_updateContextTensors unsupported\n");
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

} // extern "C"
