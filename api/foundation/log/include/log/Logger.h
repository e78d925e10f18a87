#ifndef LOG_LOGGER_H
#define LOG_LOGGER_H

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>

#include "nyra/NyraTypes.h"

namespace nyra::log {

// Receives (format, level, nanoseconds since the logger was made, argument list).
using LoggerCallback = void (*)(const char *format, int32_t level, uint64_t timestamp, va_list args);

// A handle-addressed logger: made with a callback (or the default printer to standard output) and a maximum
// level; clients name it by the opaque 32-bit handle it was registered under.
class Logger {
public:
    // 11003 in *status for a level outside 1 to 5 (no logger); the handle of the registered logger when status
    // is absent or 0, else 0.
    static uint32_t create(LoggerCallback callback, int32_t level, uint64_t *status = nullptr);
    // The same with a client's API log callback, called through its own type (with its level type).
    static uint32_t createForClient(NyraLog_Callback_t callback, int32_t level, uint64_t *status = nullptr);

    // A logger that no registry holds: the client's callback, or the default printer when it is NULL; empty
    // for a level outside 1 to 5 or when memory runs out.
    static std::shared_ptr<Logger> make(NyraLog_Callback_t clientCallback, int32_t level);

    bool setLogLevel(int32_t level);
    int32_t getLogLevel() const { return level_; }
    // The client's callback; NULL when the default printer (or an internal callback) prints.
    NyraLog_Callback_t clientCallback() const { return clientCallback_; }
    void log(int32_t level, const char *tag, uint32_t number, const char *format, ...)
        __attribute__((format(printf, 5, 6)));
    void logv(int32_t level, const char *format, va_list args);

    Logger(LoggerCallback callback, int32_t level, uint64_t startTime)
        : callback_(callback), level_(level), startTime_(startTime) {}

private:
    static std::shared_ptr<Logger> makeLogger(LoggerCallback callback, NyraLog_Callback_t clientCallback,
                                              int32_t level);
    static uint32_t registerLogger(LoggerCallback callback, NyraLog_Callback_t clientCallback, int32_t level,
                                   uint64_t *status);

    LoggerCallback callback_;
    NyraLog_Callback_t clientCallback_ = nullptr;
    int32_t level_;
    uint64_t startTime_;
};

// The default printer's bracketed level name: 7 characters, "UNKNOWN" for 0x7fffffff, "" otherwise.
const char *loggerLevelName(int32_t level);
// Formats one default-printer line into buffer (1024 bytes): "%8.1fms [%-7s] " and the message.
void formatLoggerLine(char *buffer, size_t size, const char *format, int32_t level, uint64_t timestamp, va_list args);

class LoggerRegistry {
public:
    // A shared reference to the logger of the handle; empty when the handle is not registered.
    static std::shared_ptr<Logger> get(uint32_t handle);
    // 1 when an entry was erased, 0 when the handle was not registered.
    static int remove(uint32_t handle);
};

// A C client may pass any integer as a level; it is read as the integer it is, never as an enumerator.
inline uint32_t levelValue(const NyraLog_Level_t &level) {
    uint32_t value = 0;
    static_assert(sizeof level == sizeof value);
    std::memcpy(&value, &level, sizeof value);
    return value;
}

} // namespace nyra::log

#endif
