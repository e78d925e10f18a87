#ifndef NYRA_INTERFACE_H
#define NYRA_INTERFACE_H

// The provider list and the interface table through which a client makes every API call.

#include <stdarg.h>
#include <stdint.h>

#include "nyra/NyraCommon.h"
#include "nyra/NyraDevice.h"
#include "nyra/NyraError.h"
#include "nyra/NyraTensor.h"
#include "nyra/NyraTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t Nyra_ProfileEventId_t;
typedef uint32_t Nyra_PropertyKey_t;
typedef uint32_t Nyra_ProfileLevel_t;
typedef uint32_t NyraContext_SectionType_t;
// The size of a context binary.
typedef uint64_t Nyra_ContextBinarySize_t;

// The names under which generated programs spell the profile and property arguments and the op config version.
typedef Nyra_ProfileEventId_t NyraProfile_EventId_t;
typedef Nyra_ProfileLevel_t NyraProfile_Level_t;
typedef Nyra_PropertyKey_t NyraProperty_Key_t;
typedef uint32_t Nyra_OpConfigVersion_t;

typedef void (*Nyra_NotifyFn_t)(void *notifyParam, Nyra_ErrorHandle_t status);

typedef struct {
    Nyra_Version_t coreApiVersion;
    Nyra_Version_t backendApiVersion;
} Nyra_ApiVersion_t;

#define NYRA_BACKEND_CONFIG_OPTION_CUSTOM 0u
#define NYRA_BACKEND_CONFIG_OPTION_RESERVED 1u
// Option 1 as recorded programs name it; the backend accepts it without effect.
#define NYRA_BACKEND_CONFIG_OPTION_ERROR_REPORTING NYRA_BACKEND_CONFIG_OPTION_RESERVED
#define NYRA_BACKEND_CONFIG_OPTION_PLATFORM 2u

// How much an error report holds: the level, then a storage limit.
typedef enum {
    NYRA_ERROR_REPORTING_LEVEL_BRIEF = 1,
    NYRA_ERROR_REPORTING_LEVEL_DETAILED = 2,
    NYRA_ERROR_REPORTING_LEVEL_UNDEFINED = 0x7fffffff
} Nyra_ErrorReportingLevel_t;

typedef struct {
    Nyra_ErrorReportingLevel_t reportingLevel;
    uint32_t storageLimit;
} Nyra_ErrorReportingConfig_t;

typedef struct {
    uint32_t option;
    union {
        const void *customConfig;
        Nyra_ErrorReportingConfig_t errorConfig;
        const char *platformOption;
    };
} NyraBackend_Config_t;

typedef struct {
    const char *name;
    const char *packageName;
    const char *typeName;
} NyraBackend_OperationName_t;

// Operator parameters are described by the graph-building calls.
typedef struct Nyra_Param Nyra_Param_t;

typedef struct {
    const char *name;
    const char *packageName;
    const char *typeName;
    uint32_t numOfParams;
    Nyra_Param_t *params;
    uint32_t numOfInputs;
    Nyra_Tensor_t *inputTensors;
    uint32_t numOfOutputs;
    Nyra_Tensor_t *outputTensors;
} Nyra_OpConfigV1_t;

#define NYRA_OPCONFIG_VERSION_1 1u

typedef struct {
    uint32_t version;
    union {
        Nyra_OpConfigV1_t v1;
    };
} Nyra_OpConfig_t;

#define NYRA_DEVICE_CONFIG_OPTION_CUSTOM 0u
#define NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO 1u

typedef struct {
    uint32_t option;
    union {
        const void *customConfig;
        const NyraDevice_PlatformInfo_t *hardwareInfo;
    };
} NyraDevice_Config_t;

typedef const void *NyraDevice_Infrastructure_t;

// Records of the calls that the interface carries; their fields are given by the calls that read them.
typedef struct NyraContext_Config NyraContext_Config_t;
typedef struct NyraContext_Params NyraContext_Params_t;
typedef struct NyraContext_Buffer NyraContext_Buffer_t;
typedef struct NyraContext_Property NyraContext_Property_t;
typedef struct NyraGraph_Config NyraGraph_Config_t;
typedef struct NyraGraph_Property NyraGraph_Property_t;
typedef struct NyraGraph_ExecutionEnvironment NyraGraph_ExecutionEnvironment_t;
typedef struct NyraProfile_Config NyraProfile_Config_t;
typedef struct NyraProfile_EventData NyraProfile_EventData_t;
typedef struct NyraProfile_ExtendedEventData NyraProfile_ExtendedEventData_t;
typedef struct Nyra_MemDescriptor Nyra_MemDescriptor_t;
typedef struct NyraSignal_Config NyraSignal_Config_t;
typedef struct NyraGlobalConfig_Config NyraGlobalConfig_Config_t;

#define NYRA_INTERFACE_SLOT_COUNT 68

// The interface table: 68 function pointers in this order.
typedef struct {
    Nyra_ErrorHandle_t (*propertyHasCapability)(Nyra_PropertyKey_t key); // 0
    Nyra_ErrorHandle_t (*backendCreate)(Nyra_LogHandle_t logger, const NyraBackend_Config_t **config,
                                        Nyra_BackendHandle_t *backend);                                        // 1
    Nyra_ErrorHandle_t (*backendSetConfig)(Nyra_BackendHandle_t backend, const NyraBackend_Config_t **config); // 2
    Nyra_ErrorHandle_t (*backendGetApiVersion)(Nyra_ApiVersion_t *version);                                    // 3
    Nyra_ErrorHandle_t (*backendGetBuildId)(const char **id);                                                  // 4
    Nyra_ErrorHandle_t (*backendRegisterOpPackage)(Nyra_BackendHandle_t backend, const char *packagePath,
                                                   const char *interfaceProvider, const char *target); // 5
    Nyra_ErrorHandle_t (*backendGetSupportedOperations)(Nyra_BackendHandle_t backend, uint32_t *numOperations,
                                                        const NyraBackend_OperationName_t **operations);   // 6
    Nyra_ErrorHandle_t (*backendValidateOpConfig)(Nyra_BackendHandle_t backend, Nyra_OpConfig_t opConfig); // 7
    Nyra_ErrorHandle_t (*backendFree)(Nyra_BackendHandle_t backend);                                       // 8
    Nyra_ErrorHandle_t (*contextCreate)(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                        const NyraContext_Config_t **config, Nyra_ContextHandle_t *context);   // 9
    Nyra_ErrorHandle_t (*contextSetConfig)(Nyra_ContextHandle_t context, const NyraContext_Config_t **config); // 10
    Nyra_ErrorHandle_t (*contextGetBinarySize)(Nyra_ContextHandle_t context, uint64_t *binaryBufferSize);      // 11
    Nyra_ErrorHandle_t (*contextGetBinary)(Nyra_ContextHandle_t context, void *binaryBuffer, uint64_t bufferSize,
                                           uint64_t *writtenBufferSize); // 12
    Nyra_ErrorHandle_t (*contextCreateFromBinary)(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                  const NyraContext_Config_t **config, const void *binaryBuffer,
                                                  uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                                  Nyra_ProfileHandle_t profile);                   // 13
    Nyra_ErrorHandle_t (*contextFree)(Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile); // 14
    Nyra_ErrorHandle_t (*graphCreate)(Nyra_ContextHandle_t context, const char *graphName,
                                      const NyraGraph_Config_t **config, Nyra_GraphHandle_t *graph); // 15
    Nyra_ErrorHandle_t (*graphCreateSubgraph)(Nyra_GraphHandle_t graph, const char *graphName,
                                              Nyra_GraphHandle_t *subgraph);                           // 16
    Nyra_ErrorHandle_t (*graphSetConfig)(Nyra_GraphHandle_t graph, const NyraGraph_Config_t **config); // 17
    Nyra_ErrorHandle_t (*graphAddNode)(Nyra_GraphHandle_t graph, Nyra_OpConfig_t opConfig);            // 18
    Nyra_ErrorHandle_t (*graphFinalize)(Nyra_GraphHandle_t graph, Nyra_ProfileHandle_t profile,
                                        Nyra_SignalHandle_t signal); // 19
    Nyra_ErrorHandle_t (*graphRetrieve)(Nyra_ContextHandle_t context, const char *graphName,
                                        Nyra_GraphHandle_t *graph); // 20
    Nyra_ErrorHandle_t (*graphExecute)(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                       Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                       Nyra_SignalHandle_t signal); // 21
    Nyra_ErrorHandle_t (*graphExecuteAsync)(Nyra_GraphHandle_t graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                            Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile,
                                            Nyra_SignalHandle_t signal, Nyra_NotifyFn_t notifyFn,
                                            void *notifyParam);                                           // 22
    Nyra_ErrorHandle_t (*tensorCreateContextTensor)(Nyra_ContextHandle_t context, Nyra_Tensor_t *tensor); // 23
    Nyra_ErrorHandle_t (*tensorCreateGraphTensor)(Nyra_GraphHandle_t graph, Nyra_Tensor_t *tensor);       // 24
    Nyra_ErrorHandle_t (*logCreate)(NyraLog_Callback_t callback, NyraLog_Level_t maxLogLevel,
                                    Nyra_LogHandle_t *logger);                                  // 25
    Nyra_ErrorHandle_t (*logSetLogLevel)(Nyra_LogHandle_t logger, NyraLog_Level_t maxLogLevel); // 26
    Nyra_ErrorHandle_t (*logFree)(Nyra_LogHandle_t logger);                                     // 27
    Nyra_ErrorHandle_t (*profileCreate)(Nyra_BackendHandle_t backend, Nyra_ProfileLevel_t level,
                                        Nyra_ProfileHandle_t *profile);                                        // 28
    Nyra_ErrorHandle_t (*profileSetConfig)(Nyra_ProfileHandle_t profile, const NyraProfile_Config_t **config); // 29
    Nyra_ErrorHandle_t (*profileGetEvents)(Nyra_ProfileHandle_t profile, const Nyra_ProfileEventId_t **events,
                                           uint32_t *numEvents); // 30
    Nyra_ErrorHandle_t (*profileGetSubEvents)(Nyra_ProfileEventId_t eventId, const Nyra_ProfileEventId_t **subEvents,
                                              uint32_t *numSubEvents); // 31
    Nyra_ErrorHandle_t (*profileGetEventData)(Nyra_ProfileEventId_t eventId,
                                              NyraProfile_EventData_t *eventData); // 32
    Nyra_ErrorHandle_t (*profileGetExtendedEventData)(Nyra_ProfileEventId_t eventId,
                                                      NyraProfile_ExtendedEventData_t *eventData); // 33
    Nyra_ErrorHandle_t (*profileFree)(Nyra_ProfileHandle_t profile);                               // 34
    Nyra_ErrorHandle_t (*memRegister)(Nyra_ContextHandle_t context, const Nyra_MemDescriptor_t *memDescriptors,
                                      uint32_t numDescriptors, Nyra_MemHandle_t *memHandles);     // 35
    Nyra_ErrorHandle_t (*memDeRegister)(const Nyra_MemHandle_t *memHandles, uint32_t numHandles); // 36
    Nyra_ErrorHandle_t (*deviceGetPlatformInfo)(Nyra_LogHandle_t logger,
                                                const NyraDevice_PlatformInfo_t **platformInfo); // 37
    Nyra_ErrorHandle_t (*deviceFreePlatformInfo)(Nyra_LogHandle_t logger,
                                                 const NyraDevice_PlatformInfo_t *platformInfo);   // 38
    Nyra_ErrorHandle_t (*deviceGetInfrastructure)(const NyraDevice_Infrastructure_t *deviceInfra); // 39
    Nyra_ErrorHandle_t (*deviceCreate)(Nyra_LogHandle_t logger, const NyraDevice_Config_t **config,
                                       Nyra_DeviceHandle_t *device);                                       // 40
    Nyra_ErrorHandle_t (*deviceSetConfig)(Nyra_DeviceHandle_t device, const NyraDevice_Config_t **config); // 41
    Nyra_ErrorHandle_t (*deviceGetInfo)(Nyra_DeviceHandle_t device,
                                        const NyraDevice_PlatformInfo_t **platformInfo); // 42
    Nyra_ErrorHandle_t (*deviceFree)(Nyra_DeviceHandle_t device);                        // 43
    Nyra_ErrorHandle_t (*signalCreate)(Nyra_BackendHandle_t backend, const NyraSignal_Config_t **config,
                                       Nyra_SignalHandle_t *signal);                                       // 44
    Nyra_ErrorHandle_t (*signalSetConfig)(Nyra_SignalHandle_t signal, const NyraSignal_Config_t **config); // 45
    Nyra_ErrorHandle_t (*signalTrigger)(Nyra_SignalHandle_t signal);                                       // 46
    Nyra_ErrorHandle_t (*signalFree)(Nyra_SignalHandle_t signal);                                          // 47
    Nyra_ErrorHandle_t (*errorGetMessage)(Nyra_ErrorHandle_t errorHandle, const char **message);           // 48
    Nyra_ErrorHandle_t (*errorGetVerboseMessage)(Nyra_ErrorHandle_t errorHandle, const char **message);    // 49
    Nyra_ErrorHandle_t (*errorReservedA)(Nyra_ErrorHandle_t errorHandle, const char **message);            // 50
    Nyra_ErrorHandle_t (*graphPrepareExecutionEnvironment)(Nyra_GraphHandle_t graph,
                                                           const NyraGraph_ExecutionEnvironment_t **envs,
                                                           uint32_t envCount); // 51
    Nyra_ErrorHandle_t (*graphReleaseExecutionEnvironment)(Nyra_GraphHandle_t graph,
                                                           const NyraGraph_ExecutionEnvironment_t **envs,
                                                           uint32_t envCount);                           // 52
    Nyra_ErrorHandle_t (*graphGetProperty)(Nyra_GraphHandle_t graph, NyraGraph_Property_t **properties); // 53
    Nyra_ErrorHandle_t (*contextValidateBinary)(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                const NyraContext_Config_t **config, const void *binaryBuffer,
                                                uint64_t binaryBufferSize); // 54
    Nyra_ErrorHandle_t (*contextCreateFromBinaryWithSignal)(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                            const NyraContext_Config_t **config,
                                                            const void *binaryBuffer, uint64_t binaryBufferSize,
                                                            Nyra_ContextHandle_t *context, Nyra_ProfileHandle_t profile,
                                                            Nyra_SignalHandle_t signal); // 55
    Nyra_ErrorHandle_t (*contextCreateFromBinaryListAsync)(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                           const NyraContext_Params_t **contextParams,
                                                           const NyraContext_Config_t **listConfig,
                                                           Nyra_SignalHandle_t signal); // 56
    Nyra_ErrorHandle_t (*tensorUpdateGraphTensors)(Nyra_GraphHandle_t graph, const Nyra_Tensor_t **updateTensors,
                                                   uint64_t numUpdateTensors); // 57
    Nyra_ErrorHandle_t (*tensorUpdateContextTensors)(Nyra_ContextHandle_t context, const Nyra_Tensor_t **updateTensors,
                                                     uint64_t numUpdateTensors); // 58
    Nyra_ErrorHandle_t (*contextGetBinarySectionSize)(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                      NyraContext_SectionType_t section,
                                                      uint64_t *binaryUpdateSize); // 59
    Nyra_ErrorHandle_t (*contextGetBinarySection)(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                  NyraContext_SectionType_t section, const void *binaryBuffer,
                                                  uint64_t binaryBufferSize, uint64_t *writtenBufferSize,
                                                  Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal); // 60
    Nyra_ErrorHandle_t (*contextApplyBinarySection)(Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                                    NyraContext_SectionType_t section,
                                                    const NyraContext_Buffer_t *binaryBuffer,
                                                    Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t signal); // 61
    Nyra_ErrorHandle_t (*backendReservedA)(Nyra_BackendHandle_t backend, const void *arg);                     // 62
    Nyra_ErrorHandle_t (*contextGetProperty)(Nyra_ContextHandle_t context,
                                             NyraContext_Property_t **properties);                     // 63
    Nyra_ErrorHandle_t (*contextReservedA)(Nyra_ContextHandle_t context, const void *arg);             // 64
    Nyra_ErrorHandle_t (*contextReservedB)(Nyra_ContextHandle_t context, const void *arg);             // 65
    Nyra_ErrorHandle_t (*contextFinalize)(Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile); // 66
    Nyra_ErrorHandle_t (*globalConfigSet)(const NyraGlobalConfig_Config_t **config);                   // 67
} NyraInterface_Table_t;

typedef struct {
    uint32_t backendId;
    const char *providerName;
    Nyra_Version_t coreApiVersion;
    Nyra_Version_t backendApiVersion;
    NyraInterface_Table_t table;
} NyraInterface_t;

// The table's type and the provider record's member that holds it, as generated programs name them.
#define NYRA_INTERFACE_VER_TYPE NyraInterface_Table_t
#define NYRA_INTERFACE_VER_NAME table

// Gives the process-wide list of provider records; the array and the records stay valid until process exit.
Nyra_ErrorHandle_t NyraInterface_getProviders(const NyraInterface_t ***providerList, uint32_t *numProviders);

typedef Nyra_ErrorHandle_t (*NyraInterface_GetProvidersFn_t)(const NyraInterface_t ***providerList,
                                                             uint32_t *numProviders);

#ifdef __cplusplus
}
#endif

// The records the context, graph and profile calls read, so that a program that includes this header alone
// (as recorded programs do) can fill them.
#include "nyra/NyraContext.h"
#include "nyra/NyraGraph.h"
#include "nyra/NyraProfile.h"

#endif
