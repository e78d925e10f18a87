#ifndef NYRA_SAVER_SAVERENTRIES_H
#define NYRA_SAVER_SAVERENTRIES_H

// The functions behind slots 0 to 58 of the saver's interface table, named after the table's members.
// Each answers a status and lets no exception out.

#include "nyra/NyraInterface.h"

namespace nyra::saver {

Nyra_ErrorHandle_t propertyHasCapability(Nyra_PropertyKey_t key);
Nyra_ErrorHandle_t backendCreate(Nyra_LogHandle_t logger, const NyraBackend_Config_t **config,
                                 Nyra_BackendHandle_t *backend);
Nyra_ErrorHandle_t backendSetConfig(Nyra_BackendHandle_t backend, const NyraBackend_Config_t **config);
Nyra_ErrorHandle_t backendGetApiVersion(Nyra_ApiVersion_t *version);
Nyra_ErrorHandle_t backendGetBuildId(const char **id);
Nyra_ErrorHandle_t backendRegisterOpPackage(Nyra_BackendHandle_t backend, const char *packagePath,
                                            const char *interfaceProvider, const char *target);
Nyra_ErrorHandle_t backendGetSupportedOperations(Nyra_BackendHandle_t backend, uint32_t *numOperations,
                                                 const NyraBackend_OperationName_t **operations);
Nyra_ErrorHandle_t backendValidateOpConfig(Nyra_BackendHandle_t backend, Nyra_OpConfig_t opConfig);
Nyra_ErrorHandle_t backendFree(Nyra_BackendHandle_t backend);
Nyra_ErrorHandle_t contextCreate(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                 const NyraContext_Config_t **config, Nyra_ContextHandle_t *context);
Nyra_ErrorHandle_t contextSetConfig(Nyra_ContextHandle_t context, const NyraContext_Config_t **config);
Nyra_ErrorHandle_t contextGetBinarySize(Nyra_ContextHandle_t context, uint64_t *binaryBufferSize);
Nyra_ErrorHandle_t contextGetBinary(Nyra_ContextHandle_t context, void *binaryBuffer, uint64_t bufferSize,
                                    uint64_t *writtenBufferSize);
Nyra_ErrorHandle_t contextCreateFromBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                           const NyraContext_Config_t **config, const void *binaryBuffer,
                                           uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                           Nyra_ProfileHandle_t profile);
Nyra_ErrorHandle_t contextFree(Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile);
Nyra_ErrorHandle_t graphCreate(Nyra_ContextHandle_t context, const char *graphName, const NyraGraph_Config_t **config,
                               Nyra_GraphHandle_t *graph);
Nyra_ErrorHandle_t graphCreateSubgraph(Nyra_GraphHandle_t graph, const char *graphName, Nyra_GraphHandle_t *subgraph);
Nyra_ErrorHandle_t graphSetConfig(Nyra_GraphHandle_t graph, const NyraGraph_Config_t **config);
Nyra_ErrorHandle_t graphAddNode(Nyra_GraphHandle_t graph, Nyra_OpConfig_t opConfig);
Nyra_ErrorHandle_t graphFinalize(Nyra_GraphHandle_t graph, Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal);
Nyra_ErrorHandle_t graphRetrieve(Nyra_ContextHandle_t context, const char *graphName, Nyra_GraphHandle_t *graph);
Nyra_ErrorHandle_t graphExecute(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                Nyra_SignalHandle_t signal);
Nyra_ErrorHandle_t graphExecuteAsync(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                     Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                     Nyra_SignalHandle_t signal, Nyra_NotifyFn_t notifyFn, void *notifyParam);
Nyra_ErrorHandle_t tensorCreateContextTensor(Nyra_ContextHandle_t context, Nyra_Tensor_t *tensor);
Nyra_ErrorHandle_t tensorCreateGraphTensor(Nyra_GraphHandle_t graph, Nyra_Tensor_t *tensor);
Nyra_ErrorHandle_t logCreate(NyraLog_Callback_t callback, NyraLog_Level_t maxLogLevel, Nyra_LogHandle_t *logger);
Nyra_ErrorHandle_t logSetLogLevel(Nyra_LogHandle_t logger, NyraLog_Level_t maxLogLevel);
Nyra_ErrorHandle_t logFree(Nyra_LogHandle_t logger);
Nyra_ErrorHandle_t profileCreate(Nyra_BackendHandle_t backend, Nyra_ProfileLevel_t level,
                                 Nyra_ProfileHandle_t *profile);
Nyra_ErrorHandle_t profileSetConfig(Nyra_ProfileHandle_t profile, const NyraProfile_Config_t **config);
Nyra_ErrorHandle_t profileGetEvents(Nyra_ProfileHandle_t profile, const Nyra_ProfileEventId_t **events,
                                    uint32_t *numEvents);
Nyra_ErrorHandle_t profileGetSubEvents(Nyra_ProfileEventId_t eventId, const Nyra_ProfileEventId_t **subEvents,
                                       uint32_t *numSubEvents);
Nyra_ErrorHandle_t profileGetEventData(Nyra_ProfileEventId_t eventId, NyraProfile_EventData_t *eventData);
Nyra_ErrorHandle_t profileGetExtendedEventData(Nyra_ProfileEventId_t eventId,
                                               NyraProfile_ExtendedEventData_t *eventData);
Nyra_ErrorHandle_t profileFree(Nyra_ProfileHandle_t profile);
Nyra_ErrorHandle_t memRegister(Nyra_ContextHandle_t context, const Nyra_MemDescriptor_t *memDescriptors,
                               uint32_t numDescriptors, Nyra_MemHandle_t *memHandles);
Nyra_ErrorHandle_t memDeRegister(const Nyra_MemHandle_t *memHandles, uint32_t numHandles);
Nyra_ErrorHandle_t deviceGetPlatformInfo(Nyra_LogHandle_t logger, const NyraDevice_PlatformInfo_t **platformInfo);
Nyra_ErrorHandle_t deviceFreePlatformInfo(Nyra_LogHandle_t logger, const NyraDevice_PlatformInfo_t *platformInfo);
Nyra_ErrorHandle_t deviceGetInfrastructure(const NyraDevice_Infrastructure_t *deviceInfra);
Nyra_ErrorHandle_t deviceCreate(Nyra_LogHandle_t logger, const NyraDevice_Config_t **config,
                                Nyra_DeviceHandle_t *device);
Nyra_ErrorHandle_t deviceSetConfig(Nyra_DeviceHandle_t device, const NyraDevice_Config_t **config);
Nyra_ErrorHandle_t deviceGetInfo(Nyra_DeviceHandle_t device, const NyraDevice_PlatformInfo_t **platformInfo);
Nyra_ErrorHandle_t deviceFree(Nyra_DeviceHandle_t device);
Nyra_ErrorHandle_t signalCreate(Nyra_BackendHandle_t backend, const NyraSignal_Config_t **config,
                                Nyra_SignalHandle_t *signal);
Nyra_ErrorHandle_t signalSetConfig(Nyra_SignalHandle_t signal, const NyraSignal_Config_t **config);
Nyra_ErrorHandle_t signalTrigger(Nyra_SignalHandle_t signal);
Nyra_ErrorHandle_t signalFree(Nyra_SignalHandle_t signal);
Nyra_ErrorHandle_t errorGetMessage(Nyra_ErrorHandle_t errorHandle, const char **message);
Nyra_ErrorHandle_t errorGetVerboseMessage(Nyra_ErrorHandle_t errorHandle, const char **message);
Nyra_ErrorHandle_t errorReservedA(Nyra_ErrorHandle_t errorHandle, const char **message);
Nyra_ErrorHandle_t graphPrepareExecutionEnvironment(Nyra_GraphHandle_t graph,
                                                    const NyraGraph_ExecutionEnvironment_t **envs, uint32_t envCount);
Nyra_ErrorHandle_t graphReleaseExecutionEnvironment(Nyra_GraphHandle_t graph,
                                                    const NyraGraph_ExecutionEnvironment_t **envs, uint32_t envCount);
Nyra_ErrorHandle_t graphGetProperty(Nyra_GraphHandle_t graph, NyraGraph_Property_t **properties);
Nyra_ErrorHandle_t contextValidateBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                         const NyraContext_Config_t **config, const void *binaryBuffer,
                                         uint64_t binaryBufferSize);
Nyra_ErrorHandle_t contextCreateFromBinaryWithSignal(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                     const NyraContext_Config_t **config, const void *binaryBuffer,
                                                     uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                                     Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal);
Nyra_ErrorHandle_t contextCreateFromBinaryListAsync(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                    const NyraContext_Params_t **contextParams,
                                                    const NyraContext_Config_t **listConfig,
                                                    Nyra_SignalHandle_t signal);
Nyra_ErrorHandle_t tensorUpdateGraphTensors(Nyra_GraphHandle_t graph, const Nyra_Tensor_t **updateTensors,
                                            uint64_t numUpdateTensors);
Nyra_ErrorHandle_t tensorUpdateContextTensors(Nyra_ContextHandle_t context, const Nyra_Tensor_t **updateTensors,
                                              uint64_t numUpdateTensors);

} // namespace nyra::saver

#endif
