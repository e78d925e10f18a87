// The backend and fixed entries of the saver's table: what they check before the recorders run, and the
// operations the saver answers without recording.

#include "EntryChecks.h"
#include "SaverEntries.h"
#include "SaverProvider.h"
#include "SaverRecorders.h"
#include "nyra/NyraGlobalConfig.h"

namespace nyra::saver {

Nyra_ErrorHandle_t backendCreate(Nyra_LogHandle_t, const NyraBackend_Config_t **config, Nyra_BackendHandle_t *backend) {
    if (backend == nullptr) {
        saverError("Provided backend handle pointer is NULL");
        return kBackendInvalidArgument;
    }
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordBackendCreate(config, backend);
    });
}

Nyra_ErrorHandle_t backendSetConfig(Nyra_BackendHandle_t backend, const NyraBackend_Config_t **config) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordBackendSetConfig(backend, config);
    });
}

Nyra_ErrorHandle_t backendGetApiVersion(Nyra_ApiVersion_t *version) {
    if (version == nullptr) return kBackendInvalidArgument;
    version->coreApiVersion = kSaverCoreApiVersion;
    version->backendApiVersion = kSaverBackendApiVersion;
    return kSuccess;
}

Nyra_ErrorHandle_t backendGetBuildId(const char **id) {
    if (id == nullptr) return kBackendInvalidArgument;
    *id = kSaverBuildId;
    return kSuccess;
}

Nyra_ErrorHandle_t backendRegisterOpPackage(Nyra_BackendHandle_t backend, const char *packagePath,
                                            const char *interfaceProvider, const char *target) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordBackendRegisterOpPackage(backend, packagePath, interfaceProvider, target);
    });
}

Nyra_ErrorHandle_t backendGetSupportedOperations(Nyra_BackendHandle_t backend, uint32_t *numOperations,
                                                 const NyraBackend_OperationName_t **operations) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordBackendGetSupportedOperations(backend, numOperations, operations);
    });
}

Nyra_ErrorHandle_t backendValidateOpConfig(Nyra_BackendHandle_t backend, Nyra_OpConfig_t opConfig) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordBackendValidateOpConfig(backend, &opConfig);
    });
}

Nyra_ErrorHandle_t backendFree(Nyra_BackendHandle_t backend) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordBackendFree(backend);
    });
}

// Operations the saver does not record: 1000, without starting.
Nyra_ErrorHandle_t graphExecuteAsync(Nyra_GraphHandle_t, const Nyra_Tensor_t *, uint32_t, Nyra_Tensor_t *, uint32_t,
                                     Nyra_ProfileHandle_t, Nyra_SignalHandle_t, Nyra_NotifyFn_t, void *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t memRegister(Nyra_ContextHandle_t, const Nyra_MemDescriptor_t *, uint32_t, Nyra_MemHandle_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t memDeRegister(const Nyra_MemHandle_t *, uint32_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t deviceFreePlatformInfo(Nyra_LogHandle_t, const NyraDevice_PlatformInfo_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t signalCreate(Nyra_BackendHandle_t, const NyraSignal_Config_t **, Nyra_SignalHandle_t *) {
    return kNotSupported;
}
Nyra_ErrorHandle_t signalSetConfig(Nyra_SignalHandle_t, const NyraSignal_Config_t **) {
    return kNotSupported;
}
Nyra_ErrorHandle_t signalTrigger(Nyra_SignalHandle_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t signalFree(Nyra_SignalHandle_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t contextCreateFromBinaryListAsync(Nyra_BackendHandle_t, Nyra_DeviceHandle_t,
                                                    const NyraContext_Params_t **, const NyraContext_Config_t **,
                                                    Nyra_SignalHandle_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t tensorUpdateGraphTensors(Nyra_GraphHandle_t, const Nyra_Tensor_t **, uint64_t) {
    return kNotSupported;
}
Nyra_ErrorHandle_t tensorUpdateContextTensors(Nyra_ContextHandle_t, const Nyra_Tensor_t **, uint64_t) {
    return kNotSupported;
}

// The error operations start the saver, then answer 1000.
namespace {
Nyra_ErrorHandle_t startedNotSupported() {
    return runEntry([](Saver &saver) { return start(saver) != kSuccess ? kCannotStart : kNotSupported; });
}
} // namespace

Nyra_ErrorHandle_t errorGetMessage(Nyra_ErrorHandle_t, const char **) {
    return startedNotSupported();
}
Nyra_ErrorHandle_t errorGetVerboseMessage(Nyra_ErrorHandle_t, const char **) {
    return startedNotSupported();
}
Nyra_ErrorHandle_t errorReservedA(Nyra_ErrorHandle_t, const char **) {
    return startedNotSupported();
}

// The execution environments: checked, never recorded, and the saver is not started.
namespace {
Nyra_ErrorHandle_t executionEnvironment(Nyra_GraphHandle_t graph, const NyraGraph_ExecutionEnvironment_t **envs,
                                        uint32_t envCount) {
    if (graph == nullptr) return kGraphInvalidHandle;
    if (envs == nullptr || envCount == 0 || envs[0] == nullptr) return kGraphInvalidArgument;
    const int32_t option = fieldValue(envs[0]->option);
    return option == 0 || option == 1 ? kNotSupported : kGraphInvalidArgument;
}
} // namespace

Nyra_ErrorHandle_t graphPrepareExecutionEnvironment(Nyra_GraphHandle_t graph,
                                                    const NyraGraph_ExecutionEnvironment_t **envs, uint32_t envCount) {
    return executionEnvironment(graph, envs, envCount);
}
Nyra_ErrorHandle_t graphReleaseExecutionEnvironment(Nyra_GraphHandle_t graph,
                                                    const NyraGraph_ExecutionEnvironment_t **envs, uint32_t envCount) {
    return executionEnvironment(graph, envs, envCount);
}

Nyra_ErrorHandle_t graphGetProperty(Nyra_GraphHandle_t graph, NyraGraph_Property_t **properties) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        if (graph == nullptr) {
            saverError("Provided graph handle is NULL");
            return kGraphInvalidHandle;
        }
        if (properties == nullptr) return kGraphInvalidArgument;
        if (properties[0] == nullptr) return kSuccess;
        return properties[0]->option == NYRA_GRAPH_PROPERTY_OPTION_CUSTOM ? kNotSupported : kGraphInvalidArgument;
    });
}

} // namespace nyra::saver
