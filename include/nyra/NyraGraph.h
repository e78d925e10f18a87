#ifndef NYRA_GRAPH_H
#define NYRA_GRAPH_H

// Records of the graph configuration and execution-environment calls.

#include <stdint.h>

#include "nyra/NyraInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NYRA_PARAMTYPE_SCALAR = 0,
    NYRA_PARAMTYPE_TENSOR = 1,
    NYRA_PARAMTYPE_UNDEFINED = 0x7fffffff
} Nyra_ParamType_t;

typedef struct {
    Nyra_DataType_t dataType;
    union {
        float floatValue;
        double doubleValue;
        uint64_t uint64Value;
        int64_t int64Value;
        uint32_t uint32Value;
        int32_t int32Value;
        uint16_t uint16Value;
        int16_t int16Value;
        uint8_t uint8Value;
        int8_t int8Value;
        uint8_t bool8Value;
        const char *stringValue;
    };
} Nyra_Scalar_t;

// One operator parameter of an op config: a scalar or a tensor.
struct Nyra_Param {
    Nyra_ParamType_t paramType;
    const char *name;
    union {
        Nyra_Scalar_t scalarParam;
        Nyra_Tensor_t tensorParam;
    };
};

typedef enum {
    NYRA_GRAPH_CONFIG_OPTION_CUSTOM = 0,
    NYRA_GRAPH_CONFIG_OPTION_RESERVED_A = 1,
    NYRA_GRAPH_CONFIG_OPTION_RESERVED_B = 2,
    NYRA_GRAPH_CONFIG_OPTION_PRIORITY = 3,
    NYRA_GRAPH_CONFIG_OPTION_PROFILE_HANDLE = 4,
    NYRA_GRAPH_CONFIG_OPTION_SET_PROFILING_STATE = 5,
    NYRA_GRAPH_CONFIG_OPTION_SET_PROFILING_NUM_EXECUTIONS = 6,
    NYRA_GRAPH_CONFIG_OPTION_UNDEFINED = 0x7fffffff
} NyraGraph_ConfigOption_t;

// One configuration of a null-terminated list: the option, then its value.
struct NyraGraph_Config {
    NyraGraph_ConfigOption_t option;
    union {
        const void *customConfig; // option 0: the backend's own record
        Nyra_Priority_t priority; // option 3
        Nyra_ProfileHandle_t profileHandle;
        uint32_t profilingState;
        uint64_t numProfilingExecutions;
    };
};

typedef enum {
    NYRA_GRAPH_EXECUTION_ENVIRONMENT_OPTION_BUFFER = 0,
    NYRA_GRAPH_EXECUTION_ENVIRONMENT_OPTION_POPULATE_CLIENT_BUFS = 1,
    NYRA_GRAPH_EXECUTION_ENVIRONMENT_OPTION_UNDEFINED = 0x7fffffff
} NyraGraph_ExecutionEnvironmentOption_t;

struct NyraGraph_ExecutionEnvironment {
    NyraGraph_ExecutionEnvironmentOption_t option;
    union {
        const void *buffer;
        uint8_t populateClientBufs;
    };
};

#ifdef __cplusplus
}
#endif

#endif
