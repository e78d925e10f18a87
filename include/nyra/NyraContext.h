#ifndef NYRA_CONTEXT_H
#define NYRA_CONTEXT_H

// The context configuration and property records that the context calls of the interface table read.

#include <stdint.h>

#include "nyra/NyraInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NYRA_CONTEXT_CONFIG_OPTION_CUSTOM = 0,
    NYRA_CONTEXT_CONFIG_OPTION_PRIORITY = 1,
    NYRA_CONTEXT_CONFIG_OPTION_ERROR_REPORTING = 2,
    NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING = 3,
    NYRA_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH = 4,
    NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS = 5,
    NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT = 6,
    NYRA_CONTEXT_CONFIG_PERSISTENT_BINARY = 7,
    NYRA_CONTEXT_CONFIG_BINARY_COMPATIBILITY = 8,
    NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT = 9,
    NYRA_CONTEXT_CONFIG_UNDEFINED = 0x7fffffff
} NyraContext_ConfigOption_t;

typedef enum {
    NYRA_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC = 0,
    NYRA_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_UNDEFINED = 0x7fffffff
} NyraContext_AsyncExecutionQueueDepthType_t;

typedef struct {
    NyraContext_AsyncExecutionQueueDepthType_t type;
    uint32_t depth;
} NyraContext_AsyncExecutionQueueDepth_t;

// A backend's own context configuration record; its content belongs to the backend.
typedef void *NyraContext_CustomConfig_t;

// One entry of a null-terminated list of configuration records: the option code, then its value.
struct NyraContext_Config {
    NyraContext_ConfigOption_t option;
    union {
        NyraContext_CustomConfig_t customConfig;
        Nyra_Priority_t priority;
        uint64_t errorReportingLevel;
        // The same eight bytes as a level and a storage limit.
        Nyra_ErrorReportingConfig_t errorConfig;
        const char *oemString;
        NyraContext_AsyncExecutionQueueDepth_t asyncExeQueueDepth;
        const char *const *enableGraphs;
        uint64_t memoryLimitHint;
        uint8_t isPersistentBinary;
        uint32_t binaryCompatibilityType;
        uint8_t deferGraphInit;
    };
};

typedef enum {
    NYRA_CONTEXT_PROPERTY_OPTION_CUSTOM = 0,
    NYRA_CONTEXT_PROPERTY_OPTION_UNDEFINED = 0x7fffffff
} NyraContext_PropertyOption_t;

// A backend property of a context: the key chooses what the backend writes into the value.
typedef struct {
    uint32_t key;
    uint64_t value;
} NyraContext_CustomProperty_t;

// One entry of a null-terminated list of property records.
struct NyraContext_Property {
    NyraContext_PropertyOption_t option;
    NyraContext_CustomProperty_t *customProperty;
};

// Binary sections: what a section replaces of a graph.
#define NYRA_CONTEXT_SECTION_TYPE_WHOLE_ADAPTER 1u
#define NYRA_CONTEXT_SECTION_TYPE_WEIGHTS_ONLY 2u
#define NYRA_CONTEXT_SECTION_TYPE_QUANT_PARAMS_ONLY 3u

typedef enum {
    NYRA_CONTEXT_BUFFER_VERSION_1 = 1,
    NYRA_CONTEXT_BUFFER_VERSION_UNDEFINED = 0x7fffffff
} NyraContext_BufferVersion_t;

// Memory types of a binary buffer: raw memory is the only one.
#define NYRA_CONTEXT_MEMTYPE_RAW 0u

typedef struct {
    uint32_t memType;
    void *data;
    uint64_t dataSize;
} NyraContext_BufferV1_t;

// A binary buffer handed to the binary-section calls.
struct NyraContext_Buffer {
    NyraContext_BufferVersion_t version;
    union {
        NyraContext_BufferV1_t v1;
    };
};

#ifdef __cplusplus
}
#endif

#endif
