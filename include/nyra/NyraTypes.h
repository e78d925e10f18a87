#ifndef NYRA_TYPES_H
#define NYRA_TYPES_H

#include <stdarg.h>
#include <stdint.h>

#include "nyra/NyraCommon.h"
#include "nyra/NyraError.h"

#ifdef __cplusplus
extern "C" {
#endif

// Handles name API objects towards the client. The backend hands out small integer keys from 1 up in them;
// 0 (NULL) stands for no object.
typedef void *Nyra_BackendHandle_t;
typedef void *Nyra_DeviceHandle_t;
typedef void *Nyra_ContextHandle_t;
typedef void *Nyra_GraphHandle_t;
typedef void *Nyra_LogHandle_t;
typedef void *Nyra_ProfileHandle_t;
typedef void *Nyra_SignalHandle_t;

typedef enum {
    NYRA_LOG_LEVEL_ERROR = 1,
    NYRA_LOG_LEVEL_WARN = 2,
    NYRA_LOG_LEVEL_INFO = 3,
    NYRA_LOG_LEVEL_VERBOSE = 4,
    NYRA_LOG_LEVEL_DEBUG = 5
} NyraLog_Level_t;

// Receives every log line the backend lets through: the printf format, its level, a time stamp (0 from the
// backend's API log) and the format's arguments.
typedef void (*NyraLog_Callback_t)(const char *format, NyraLog_Level_t level, uint64_t timestamp, va_list args);

typedef enum {
    NYRA_PRIORITY_LOW = 0,
    NYRA_PRIORITY_NORMAL = 100,
    NYRA_PRIORITY_NORMAL_HIGH = 150,
    NYRA_PRIORITY_HIGH = 200,
    NYRA_PRIORITY_UNDEFINED = 0x7fffffff
} Nyra_Priority_t;

#ifdef __cplusplus
}
#endif

#endif
