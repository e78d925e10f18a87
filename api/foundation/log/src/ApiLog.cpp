/*
 * Filters API log messages by one process-wide level and hands the rest to the registered callback
 * or, without one, to the platform's debug channel. apiLog only packs its arguments for
 * logDispatch, which makes the choice; the callback and the level are independent atomics.
 */
#include "log/ApiLog.h"

#include <atomic>
#include <cstdio>

#include "host/kap.h"

namespace nyra {

namespace {

// Single words read without a lock: a call may see the values another thread's call has just set.
std::atomic<ApiLogCallback> g_callback{nullptr};
// Until setMaxLogLevel is called, errors and warnings pass and levels 3 to 5 are dropped.
std::atomic<int32_t> g_maxLevel{kApiLogWarning};

constexpr int kDebugChannelLevel = 2;
constexpr const char *kSinkSource = "src/log/include/log/KestrelLog";
constexpr int kSinkLine = 33;

} // namespace

char apiLogLevelLetter(int32_t level) {
    switch (level) {
    case kApiLogError:
        return 'E';
    case kApiLogWarning:
        return 'W';
    case kApiLogInfo:
        return 'I';
    case kApiLogVerbose:
        return 'V';
    case kApiLogDebug:
        return 'D';
    default:
        return '?';
    }
}

void apiLog(int32_t level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    logDispatch(level, format, args);
    va_end(args);
}

void logDispatch(int32_t level, const char *format, va_list args) {
    if (format == nullptr || level > g_maxLevel.load(std::memory_order_relaxed)) return;
    // Loaded once into cb, so a setLogCallback(nullptr) on another thread cannot turn the pointer
    // null between the test and the call.
    if (ApiLogCallback cb = g_callback.load(std::memory_order_relaxed)) {
        va_list copy;
        va_copy(copy, args);
        cb(format, static_cast<NyraLog_Level_t>(level), 0, copy);
        va_end(copy);
        return;
    }
    defaultLogSink(level, format, args);
}

void defaultLogSink(int32_t level, const char *format, va_list args) {
    char text[1024] = {};
    va_list copy;
    va_copy(copy, args);
    // Longer messages are cut to 1023 characters and stay terminated.
    std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    if (KAP_debug_v2 != nullptr) {
        KAP_debug_v2(kDebugChannelLevel, kSinkSource, kSinkLine, "[%x] %s", static_cast<unsigned>(level), text);
        return;
    }
    // This shorter line cuts again: after a prefix such as "[1] ", 251 characters of the message
    // remain.
    char line[256] = {};
    std::snprintf(line, sizeof(line), "[%x] %s", static_cast<unsigned>(level), text);
    KAP_debug(line, kDebugChannelLevel, kSinkSource, kSinkLine);
}

void setLogCallback(ApiLogCallback callback) {
    g_callback.store(callback, std::memory_order_relaxed);
}
ApiLogCallback getLogCallback() {
    return g_callback.load(std::memory_order_relaxed);
}
void setMaxLogLevel(int32_t level) {
    g_maxLevel.store(level, std::memory_order_relaxed);
}
int32_t getMaxLogLevel() {
    return g_maxLevel.load(std::memory_order_relaxed);
}

} // namespace nyra
