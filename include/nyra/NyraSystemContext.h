#ifndef NYRA_SYSTEM_CONTEXT_H
#define NYRA_SYSTEM_CONTEXT_H

#include <stdint.h>

#include "nyra/NyraCommon.h"
#include "nyra/NyraDevice.h"
#include "nyra/NyraTensor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1 = 1,
    NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2 = 2,
    NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3 = 3,
    NYRA_SYSTEM_CONTEXT_GRAPH_INFO_UNDEFINED = 0x7fffffff
} NyraSystemContext_GraphInfoVersion_t;

typedef struct {
    const char *graphName;
    uint32_t numGraphInputs;
    Nyra_Tensor_t *graphInputs;
    uint32_t numGraphOutputs;
    Nyra_Tensor_t *graphOutputs;
} NyraSystemContext_GraphInfoV1_t;

typedef struct {
    const char *graphName;
    uint32_t numGraphInputs;
    Nyra_Tensor_t *graphInputs;
    uint32_t numGraphOutputs;
    Nyra_Tensor_t *graphOutputs;
    uint32_t numUpdateableTensors;
    Nyra_Tensor_t *updateableTensors;
} NyraSystemContext_GraphInfoV2_t;

typedef struct {
    const char *graphName;
    uint32_t numGraphInputs;
    Nyra_Tensor_t *graphInputs;
    uint32_t numGraphOutputs;
    Nyra_Tensor_t *graphOutputs;
    uint32_t numUpdateableTensors;
    Nyra_Tensor_t *updateableTensors;
    uint32_t graphInfoBlobSize;
    void *graphInfoBlob;
} NyraSystemContext_GraphInfoV3_t;

typedef struct {
    NyraSystemContext_GraphInfoVersion_t version;
    union {
        NyraSystemContext_GraphInfoV1_t graphInfoV1;
        NyraSystemContext_GraphInfoV2_t graphInfoV2;
        NyraSystemContext_GraphInfoV3_t graphInfoV3;
    };
} NyraSystemContext_GraphInfo_t;

typedef enum {
    NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1 = 1,
    NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2 = 2,
    NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3 = 3,
    NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED = 0x7fffffff
} NyraSystemContext_BinaryInfoVersion_t;

typedef struct {
    uint32_t backendId;
    const char *buildId;
    Nyra_Version_t coreApiVersion;
    Nyra_Version_t backendApiVersion;
    const char *reservedString;
    Nyra_Version_t reservedVersion;
    Nyra_Version_t contextBlobVersion;
    uint32_t hwInfoBlobSize;
    void *hwInfoBlob;
    uint64_t contextBlobSize;
    uint32_t numContextTensors;
    Nyra_Tensor_t *contextTensors;
    uint32_t numGraphs;
    NyraSystemContext_GraphInfo_t *graphs;
} NyraSystemContext_BinaryInfoV1_t;

typedef struct {
    uint32_t backendId;
    const char *buildId;
    Nyra_Version_t coreApiVersion;
    Nyra_Version_t backendApiVersion;
    const char *reservedString;
    Nyra_Version_t reservedVersion;
    Nyra_Version_t contextBlobVersion;
    uint32_t hwInfoBlobSize;
    void *hwInfoBlob;
    uint64_t contextBlobSize;
    uint32_t numContextTensors;
    Nyra_Tensor_t *contextTensors;
    uint32_t numGraphs;
    NyraSystemContext_GraphInfo_t *graphs;
    NyraDevice_PlatformInfo_t *platformInfo;
} NyraSystemContext_BinaryInfoV2_t;

typedef struct {
    uint32_t backendId;
    const char *buildId;
    Nyra_Version_t coreApiVersion;
    Nyra_Version_t backendApiVersion;
    const char *reservedString;
    Nyra_Version_t contextBlobVersion;
    uint64_t contextBlobSize;
    uint32_t numContextTensors;
    Nyra_Tensor_t *contextTensors;
    uint32_t numGraphs;
    NyraSystemContext_GraphInfo_t *graphs;
    NyraDevice_PlatformInfo_t *platformInfo;
    uint32_t metadataSize;
    void *metadata;
    uint32_t metadataValue;
} NyraSystemContext_BinaryInfoV3_t;

typedef struct {
    NyraSystemContext_BinaryInfoVersion_t version;
    union {
        NyraSystemContext_BinaryInfoV1_t contextBinaryInfoV1;
        NyraSystemContext_BinaryInfoV2_t contextBinaryInfoV2;
        NyraSystemContext_BinaryInfoV3_t contextBinaryInfoV3;
    };
} NyraSystemContext_BinaryInfo_t;

#ifdef __cplusplus
}
#endif

#endif
