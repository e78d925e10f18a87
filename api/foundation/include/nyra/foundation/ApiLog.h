#ifndef NYRA_FOUNDATION_APILOG_H
#define NYRA_FOUNDATION_APILOG_H

// The API log function (log/ApiLog.h) and the client's log handles.

#include <atomic>
#include <cstdint>
#include <utility>

#include "log/ApiLog.h"
#include "nyra/foundation/DspMutex.h"
#include "nyra/foundation/HandleKeys.h"
#include "nyra/foundation/StatusCodes.h"

namespace nyra {

// One client log handle: its own key, its maximum level, the client's callback (may be none) and the number
// of calls that hold it.
class LogHandle {
public:
    LogHandle() = default;
    LogHandle(ApiLogCallback callback, int32_t level) : level_(level), callback_(callback) {}
    LogHandle(const LogHandle &other)
        : key_(other.key_), level_(other.level_), callback_(other.callback_), inUse_(other.inUse_.load()) {}
    LogHandle &operator=(const LogHandle &) = delete;

    uint32_t getKey() const { return key_; }
    void setKey(uint32_t key) { key_ = key; }
    ApiLogCallback getCallback() const { return callback_; }
    int32_t getLogLevel() const { return level_; }
    void setLogLevel(int32_t level) { level_ = level; }
    uint32_t inUseCount() const { return inUse_.load(); }
    void incrementInUse() { inUse_.fetch_add(1); }
    void decrementInUse() { inUse_.fetch_sub(1); }

private:
    uint32_t key_ = 0;
    int32_t level_ = kApiLogWarning;
    ApiLogCallback callback_ = nullptr;
    std::atomic<uint32_t> inUse_{0};
};

// Log handles by key (32-bit, top 4 bits reserved, recycled smallest first). The registry mutex guards
// each operation, the in-use counts included, so a removal never slips between a count and its check;
// the map has its own inner mutex.
class LogHandleRegistry {
public:
    LogHandleRegistry() { mutex_.init(); }
    LogHandleRegistry(const LogHandleRegistry &) = delete;
    LogHandleRegistry &operator=(const LogHandleRegistry &) = delete;

    // Stores a copy of the record under a new key, written into the copy and into *key; 0. With no key left
    // *key stays 0 (the failure is logged).
    Status add(const LogHandle &record, uint32_t *key);
    // The stored handle, or {null, false}.
    std::pair<LogHandle *, bool> get(uint32_t key);
    // Key 0 (no log handle) counts as contained.
    bool contains(uint32_t key);
    // 11003 for an unknown key or a handle still in use; 0 once erased.
    Status remove(uint32_t key);
    // Counts one more (or one fewer) call holding the handle; false for an unknown key.
    bool incrementInUse(uint32_t key);
    bool decrementInUse(uint32_t key);
    size_t size() { return handles_.size(); }

private:
    DspMutex mutex_;
    HandleRegistry<LogHandle, BoundedRecyclingKeyManager> handles_;
};

} // namespace nyra

#endif
