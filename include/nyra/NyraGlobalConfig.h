#ifndef NYRA_GLOBALCONFIG_H
#define NYRA_GLOBALCONFIG_H

// Process-wide configuration, given before any other call.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NYRA_GLOBAL_CONFIG_OPTION_SOC_MODEL 0u

struct NyraGlobalConfig_Config {
    uint32_t option;
    uint32_t socModel;
};

// Graph property queries: the first entry's option decides the answer.
#define NYRA_GRAPH_PROPERTY_OPTION_CUSTOM 0u

struct NyraGraph_Property {
    uint32_t option;
    const void *customProperty;
};

#ifdef __cplusplus
}
#endif

#endif
