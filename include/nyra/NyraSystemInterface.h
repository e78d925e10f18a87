#ifndef NYRA_SYSTEM_INTERFACE_H
#define NYRA_SYSTEM_INTERFACE_H

// The system library's provider: reads context binaries without a backend, computes tensor footprints and
// keeps log handles.

#include <stdint.h>

#include "nyra/NyraError.h"
#include "nyra/NyraSystemContext.h"
#include "nyra/NyraTensor.h"
#include "nyra/NyraTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t NyraSystemContext_Handle_t;
typedef uint32_t NyraSystemLog_Handle_t;

#define NYRA_SYSTEM_INTERFACE_SLOT_COUNT 13

typedef Nyra_ErrorHandle_t (*NyraSystemContext_CreateFn_t)(NyraSystemContext_Handle_t *handle);
typedef Nyra_ErrorHandle_t (*NyraSystemContext_GetBinaryInfoFn_t)(NyraSystemContext_Handle_t handle,
                                                                  const void *binaryBuffer, uint64_t binaryBufferSize,
                                                                  const NyraSystemContext_BinaryInfo_t **binaryInfo,
                                                                  uint64_t *binaryInfoSize);
typedef Nyra_ErrorHandle_t (*NyraSystemContext_GetMetadataFn_t)(NyraSystemContext_Handle_t handle,
                                                                const void *binaryBuffer, uint64_t binaryBufferSize,
                                                                const NyraSystemContext_BinaryInfo_t **binaryInfo);
typedef Nyra_ErrorHandle_t (*NyraSystemContext_FreeFn_t)(NyraSystemContext_Handle_t handle);
typedef Nyra_ErrorHandle_t (*NyraSystemTensor_GetMemoryFootprintFn_t)(Nyra_Tensor_t tensor, uint64_t *footprint);
typedef Nyra_ErrorHandle_t (*NyraSystemLog_CreateFn_t)(NyraLog_Callback_t callback, NyraLog_Level_t maxLogLevel,
                                                       NyraSystemLog_Handle_t *logHandle);
typedef Nyra_ErrorHandle_t (*NyraSystemLog_SetLogLevelFn_t)(NyraSystemLog_Handle_t logHandle,
                                                            NyraLog_Level_t maxLogLevel);
typedef Nyra_ErrorHandle_t (*NyraSystemLog_FreeFn_t)(NyraSystemLog_Handle_t logHandle);
// The table's unused slots.
typedef Nyra_ErrorHandle_t (*NyraSystem_ReservedFn_t)(void);

typedef struct {
    NyraSystemContext_CreateFn_t systemContextCreate;
    NyraSystemContext_GetBinaryInfoFn_t systemContextGetBinaryInfo;
    NyraSystemContext_GetMetadataFn_t systemContextGetMetadata;
    NyraSystemContext_FreeFn_t systemContextFree;
    NyraSystemTensor_GetMemoryFootprintFn_t systemTensorGetMemoryFootprint;
    NyraSystemLog_CreateFn_t systemLogCreate;
    NyraSystemLog_SetLogLevelFn_t systemLogSetLogLevel;
    NyraSystemLog_FreeFn_t systemLogFree;
    NyraSystem_ReservedFn_t reserved0;
    NyraSystem_ReservedFn_t reserved1;
    NyraSystem_ReservedFn_t reserved2;
    NyraSystem_ReservedFn_t reserved3;
    NyraSystem_ReservedFn_t reserved4;
} NyraSystemInterface_Table_t;

typedef struct {
    uint32_t backendId;
    const char *providerName;
    Nyra_Version_t systemApiVersion;
    NyraSystemInterface_Table_t table;
} NyraSystemInterface_t;

typedef Nyra_ErrorHandle_t (*NyraSystemInterface_GetProvidersFn_t)(const NyraSystemInterface_t ***providerList,
                                                                   uint32_t *numProviders);

Nyra_ErrorHandle_t NyraSystemInterface_getProviders(const NyraSystemInterface_t ***providerList,
                                                    uint32_t *numProviders);

#ifdef __cplusplus
}
#endif

#endif
