#ifndef NYRA_SAVER_H
#define NYRA_SAVER_H

// The configuration call of the saver library, which records API calls as a C program and a data file.

#include <stdint.h>

#include "nyra/NyraError.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY = 0,
    NYRA_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP = 1,
    NYRA_SAVER_CONFIG_OPTION_BACKEND_ID = 2,
    NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG = 3,
    NYRA_SAVER_CONFIG_WRITE_OUTPUT_HEADER = 4,
    NYRA_SAVER_CONFIG_WRITE_OUTPUT_FOOTER = 5
} NyraSaver_ConfigOption_t;

// The names of the generated C file and of its data file, without any directory.
typedef struct {
    const char *modelFileName;
    const char *dataFileName;
} NyraSaver_FileConfig_t;

typedef struct {
    uint32_t option;
    union {
        const char *outputDirectory;
        uint8_t appendTimestamp;
        uint32_t backendId;
        NyraSaver_FileConfig_t fileConfig;
        uint8_t writeOutputHeader;
        uint8_t writeOutputFooter;
    };
} NyraSaver_Config_t;

// Takes a NULL-terminated array of configuration records (the array itself may be NULL).
Nyra_ErrorHandle_t NyraSaver_initialize(const NyraSaver_Config_t **config);

#ifdef __cplusplus
}
#endif

#endif
