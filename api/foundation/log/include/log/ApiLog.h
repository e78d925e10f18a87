#ifndef LOG_APILOG_H
#define LOG_APILOG_H

#include <cstdarg>
#include <cstdint>

#include "nyra/NyraTypes.h"

namespace nyra {

// Numeric API log levels; messages above the process-wide maximum are dropped.
enum ApiLogLevel : int32_t {
    kApiLogError = 1,
    kApiLogWarning = 2,
    kApiLogInfo = 3,
    kApiLogVerbose = 4,
    kApiLogDebug = 5,
};

// Client callback: format, level, timestamp (always 0), the message's argument list. It is the client's own
// function type: a call through any other type is undefined and stops a client built with a function check.
using ApiLogCallback = NyraLog_Callback_t;

// Letter a " <%c> " format takes as its first value for the given level; '?' outside 1..5.
char apiLogLevelLetter(int32_t level);

// printf-style; every format begins with " <E> ", " <W> ", " <I> ", " <V> " or " <%c> " with the level letter
// passed as the first value.
void apiLog(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void logDispatch(int32_t level, const char *format, va_list args);

// Without a callback, the message is formatted into 1024 bytes and written to the platform debug channel.
void defaultLogSink(int32_t level, const char *format, va_list args);

void setLogCallback(ApiLogCallback callback);
ApiLogCallback getLogCallback();
void setMaxLogLevel(int32_t level);
int32_t getMaxLogLevel();

} // namespace nyra

#endif
