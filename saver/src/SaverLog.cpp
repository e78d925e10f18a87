#include "SaverLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "log/Logger.h"
#include "log/PointerHandleMap.h"

namespace nyra::saver {
namespace {

struct LogState {
    nyra::log::PointerHandleMap<nyra::log::Logger> loggers;
    uint32_t currentKey = 0;
    uint32_t openCount = 0;
};

// Made at load, before the saver's own state, so that it is destroyed after it: the saver's last lines (the
// footer's failures at exit) still find the logger.
LogState &state() {
    static LogState s;
    return s;
}
[[maybe_unused]] LogState &kStateAtLoad = state();

bool validLevel(const NyraLog_Level_t &level) {
    const uint32_t value = nyra::log::levelValue(level);
    return value >= 1 && value <= 5;
}

std::shared_ptr<nyra::log::Logger> currentLogger() {
    return state().loggers.get(state().currentKey);
}

} // namespace

bool createSaverLogger(NyraLog_Callback_t callback, int32_t level) {
    LogState &s = state();
    if (s.currentKey != 0) s.loggers.remove(s.currentKey);
    try {
        s.currentKey = s.loggers.add(nyra::log::Logger::make(callback, level));
    } catch (...) {
        s.currentKey = 0;
    }
    return s.currentKey != 0;
}

void releaseSaverLogger() {
    state().loggers.remove(state().currentKey);
}

bool setSaverLogLevel(int32_t level) {
    const auto logger = currentLogger();
    return logger && logger->setLogLevel(level);
}

bool hasSaverLogger() {
    return currentLogger() != nullptr;
}

NyraLog_Callback_t getSaverLogCallback() {
    return currentLogger() ? currentLogger()->clientCallback() : nullptr;
}

int32_t getSaverLogLevel() {
    const auto logger = currentLogger();
    return logger ? logger->getLogLevel() : kNoLogLevel;
}

void saverLog(int32_t level, const char *format, ...) {
    const auto logger = currentLogger();
    if (!logger || logger->getLogLevel() < 1 || level > logger->getLogLevel()) return;
    va_list args;
    va_start(args, format);
    logger->logv(level, format, args);
    va_end(args);
}

void printToStderr(const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", buffer);
}

Nyra_ErrorHandle_t logCreate(NyraLog_Callback_t callback, NyraLog_Level_t level, Nyra_LogHandle_t *handle) {
    // No place for the handle: nothing is touched.
    if (handle == nullptr || !validLevel(level)) return kLogInvalidArgument;
    if (!createSaverLogger(callback, level)) return kLogInitialization;
    *handle = reinterpret_cast<Nyra_LogHandle_t>(static_cast<uintptr_t>(1));
    ++state().openCount;
    return 0;
}

Nyra_ErrorHandle_t logSetLogLevel(Nyra_LogHandle_t, NyraLog_Level_t level) {
    if (!hasSaverLogger()) return kLogInitialization;
    if (!validLevel(level)) return kLogInvalidArgument;
    return setSaverLogLevel(level) ? 0 : kLogUndefined;
}

Nyra_ErrorHandle_t logFree(Nyra_LogHandle_t) {
    LogState &s = state();
    if (!hasSaverLogger() || s.openCount == 0) return kLogInitialization;
    if (--s.openCount == 0) releaseSaverLogger();
    return 0;
}

int getTimeOfDay(uint32_t *seconds, uint32_t *microseconds) {
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) return -1;
    *seconds = static_cast<uint32_t>(now.tv_sec);
    *microseconds = static_cast<uint32_t>(now.tv_usec);
    return 0;
}

std::tm *localTimeOf(std::time_t value, std::tm *out) {
    return localtime_r(&value, out);
}

timespec sleepInterval(uint32_t milliseconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(milliseconds / 1000);
    t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return t;
}

int sleepMilliseconds(uint32_t milliseconds) {
    const timespec t = sleepInterval(milliseconds);
    nanosleep(&t, nullptr);
    return 0;
}

char *asciiTime(const std::tm *time, char *buffer, uint32_t size) {
    if (size <= 25) return nullptr;
    return asctime_r(time, buffer);
}

} // namespace nyra::saver
