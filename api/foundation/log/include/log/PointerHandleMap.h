#ifndef LOG_POINTERHANDLEMAP_H
#define LOG_POINTERHANDLEMAP_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace nyra::log {

// A locked map from 32-bit handles to shared objects, for the libraries that keep handle registries of their
// own. Handles come from a counter, never 0 and never one
// that a live object holds: an address folded to 32 bits collides on a 64-bit host.
template <typename T> class PointerHandleMap {
public:
    static constexpr uint32_t kNullHandle = 0;

    // The object's new handle; the null handle (nothing stored) for a null pointer.
    uint32_t add(std::shared_ptr<T> object) {
        if (!object) return kNullHandle;
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t handle = next_;
        while (handle == kNullHandle || entries_.count(handle) != 0)
            ++handle;
        next_ = handle + 1;
        entries_.emplace(handle, std::move(object));
        return handle;
    }

    std::shared_ptr<T> get(uint32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(handle);
        return it == entries_.end() ? nullptr : it->second;
    }

    // 1 when an entry was removed, 0 when the handle was not held.
    int remove(uint32_t handle) {
        std::shared_ptr<T> released;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return 0;
        released = std::move(it->second);
        entries_.erase(it);
        return 1;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uint32_t, std::shared_ptr<T>> entries_;
    uint32_t next_ = 1;
};

} // namespace nyra::log

#endif
