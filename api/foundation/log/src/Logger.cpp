/*
 * Makes loggers, keeps the registered ones in a process-wide map under 32-bit handles, and formats
 * their messages with the time since each was made. Both create functions go through
 * registerLogger, while make returns a logger that the caller alone owns. Each message ends in
 * logv, which calls the client's callback if there is one and otherwise the internal callback, by
 * default a printer to standard output. One mutex guards the map, not the loggers themselves.
 */
#include "log/Logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace nyra::log {

namespace {

constexpr uint64_t kInvalidArgument = 11003;

uint64_t nowNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Start time of the default-printing logger made last, shared by all of them; it serves only
// messages that arrive with timestamp 0.
std::atomic<uint64_t> g_printerStart{0};

void defaultPrinter(const char *format, int32_t level, uint64_t timestamp, va_list args) {
    if (timestamp == 0) timestamp = nowNanoseconds() - g_printerStart.load(std::memory_order_relaxed);
    char line[1024] = {};
    formatLoggerLine(line, sizeof line, format, level, timestamp, args);
    std::fputs(line, stdout);
    // Written apart from the line, so a message cut at 1023 characters still ends in a newline.
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<Logger>> loggers;
    Registry() { loggers.max_load_factor(1.0f); }
};

// Built on first use, so a logger registered during another file's static initialization already
// finds the map.
Registry &registry() {
    static Registry r;
    return r;
}
// Made at load time and gone at exit with the loggers still in it.
[[maybe_unused]] Registry &kRegistryAtLoad = registry();

// Handles are the logger's address mixed with a constant, byte-reversed. On a 64-bit host the address's high
// half is folded in so that live loggers do not share a handle.
constexpr uint32_t kHandleKey = 0x5A3C96E1u;

// For address 0x7F12345678 the high half 0x7F folds in to give 0x12345607, the key turns that into
// 0x4808C0E6, and the byte swap yields 0xE6C00848.
uint32_t encodeHandle(const Logger *logger) {
    const auto address = reinterpret_cast<uintptr_t>(logger);
    const auto folded = static_cast<uint32_t>(address ^ (static_cast<uint64_t>(address) >> 32));
    return __builtin_bswap32(folded ^ kHandleKey);
}

bool validLevel(int32_t level) {
    return level >= 1 && level <= 5;
}

} // namespace

const char *loggerLevelName(int32_t level) {
    switch (level) {
    case 1:
        return " ERROR ";
    case 2:
        return "WARNING";
    case 3:
        return "  INFO ";
    case 4:
        return "VERBOSE";
    case 5:
        return " DEBUG ";
    case 0x7fffffff:
        return "UNKNOWN";
    default:
        return "";
    }
}

void formatLoggerLine(char *buffer, size_t size, const char *format, int32_t level, uint64_t timestamp, va_list args) {
    // Timestamps are nanoseconds shown as milliseconds: 1234567 prints as 1.2ms, padded to eight
    // characters before the unit.
    const int head = std::snprintf(buffer, size, "%8.1fms [%-7s] ", static_cast<double>(timestamp) / 1000000.0,
                                   loggerLevelName(level));
    // snprintf returns the length it wanted, which may exceed the buffer; without this test the
    // size left for the message would wrap to a huge number.
    if (head < 0 || static_cast<size_t>(head) >= size || format == nullptr) return;
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(buffer + head, size - static_cast<size_t>(head), format, copy);
    va_end(copy);
}

uint32_t Logger::create(LoggerCallback callback, int32_t level, uint64_t *status) {
    return registerLogger(callback, nullptr, level, status);
}

uint32_t Logger::createForClient(NyraLog_Callback_t callback, int32_t level, uint64_t *status) {
    return registerLogger(nullptr, callback, level, status);
}

uint32_t Logger::registerLogger(LoggerCallback callback, NyraLog_Callback_t clientCallback, int32_t level,
                                uint64_t *status) {
    // Status is written on success as well, so the caller need not clear it first.
    if (status != nullptr) *status = validLevel(level) ? 0 : kInvalidArgument;
    if (!validLevel(level)) return 0;
    std::shared_ptr<Logger> logger = makeLogger(callback, clientCallback, level);
    if (!logger) return encodeHandle(nullptr);
    Registry &r = registry();
    // Taken only after the logger is built, which keeps its allocation outside the lock.
    std::lock_guard<std::mutex> lock(r.mutex);
    const uint32_t handle = encodeHandle(logger.get());
    r.loggers[handle] = std::move(logger);
    return handle;
}

std::shared_ptr<Logger> Logger::makeLogger(LoggerCallback callback, NyraLog_Callback_t clientCallback, int32_t level) {
    if (!validLevel(level)) return nullptr;
    const uint64_t now = nowNanoseconds();
    if (callback == nullptr && clientCallback == nullptr) {
        callback = defaultPrinter;
        // Making another default-printing logger moves this shared start; the logger's own
        // startTime_ is not affected.
        g_printerStart.store(now, std::memory_order_relaxed);
    }
    std::shared_ptr<Logger> logger;
    try {
        logger = std::make_shared<Logger>(callback, level, now);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // Not a constructor argument, so it is set here, before anyone else can see the logger.
    logger->clientCallback_ = clientCallback;
    return logger;
}

std::shared_ptr<Logger> Logger::make(NyraLog_Callback_t clientCallback, int32_t level) {
    return makeLogger(nullptr, clientCallback, level);
}

bool Logger::setLogLevel(int32_t level) {
    if (!validLevel(level)) return false;
    level_ = level;
    return true;
}

// The tag and number are accepted but not used. The level is filtered here and not in logv, so a
// direct caller of logv gets its message through at any level.
void Logger::log(int32_t level, const char *, uint32_t, const char *format, ...) {
    if ((callback_ == nullptr && clientCallback_ == nullptr) || level > level_) return;
    va_list args;
    va_start(args, format);
    logv(level, format, args);
    va_end(args);
}

void Logger::logv(int32_t level, const char *format, va_list args) {
    if ((callback_ == nullptr && clientCallback_ == nullptr) || format == nullptr) return;
    // The callback receives this copy of the format, which lives only until logv returns.
    const std::string owned(format);
    va_list copy;
    va_copy(copy, args);
    const uint64_t elapsed = nowNanoseconds() - startTime_;
    if (clientCallback_ != nullptr) {
        clientCallback_(owned.c_str(), static_cast<NyraLog_Level_t>(level), elapsed, copy);
    } else {
        callback_(owned.c_str(), level, elapsed, copy);
    }
    va_end(copy);
}

// The reference is copied under the lock, so the logger stays alive for the caller even if another
// thread removes the handle right after.
std::shared_ptr<Logger> LoggerRegistry::get(uint32_t handle) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.loggers.find(handle);
    return it == r.loggers.end() ? nullptr : it->second;
}

int LoggerRegistry::remove(uint32_t handle) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Drops the registry's reference only; the logger lives on while someone still holds one from
    // get.
    return r.loggers.erase(handle) != 0 ? 1 : 0;
}

} // namespace nyra::log
