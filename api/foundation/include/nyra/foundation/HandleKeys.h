#ifndef NYRA_FOUNDATION_HANDLEKEYS_H
#define NYRA_FOUNDATION_HANDLEKEYS_H

#include <cstdint>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/foundation/DspMutex.h"

namespace nyra {

// Hands out keys from the start value up and gives freed keys out again first, smallest first. Has no lock
// of its own: it is used under its owner's mutex.
template <typename K> class RecyclingKeyManager {
    static_assert(std::is_same_v<K, uint32_t> || std::is_same_v<K, uint64_t>);

public:
    using Key = K;

    explicit RecyclingKeyManager(K start = 1) : start_(start), counter_(start) {}
    virtual ~RecyclingKeyManager() = default;

    // A key, or 0 when a bounded manager has none left.
    virtual K acquire() {
        if (K key = 0; takeFreed(&key)) return key;
        return counter_++;
    }
    // The key is not checked against the keys handed out; one already freed stays freed once.
    virtual void release(K key) { freed_.insert(key); }
    virtual void reset() {
        freed_.clear();
        counter_ = start_;
    }

protected:
    bool takeFreed(K *key) {
        if (freed_.empty()) return false;
        *key = *freed_.begin();
        freed_.erase(freed_.begin());
        return true;
    }

    K start_;
    std::set<K> freed_;
    K counter_;
};

// 32-bit keys whose top `reserve` bits stay zero: with reserve 4 the last key is 0x0FFFFFFF.
class BoundedRecyclingKeyManager : public RecyclingKeyManager<uint32_t> {
public:
    explicit BoundedRecyclingKeyManager(uint32_t reserve = 4, uint32_t start = 1)
        : RecyclingKeyManager<uint32_t>(start), reserve_(reserve) {}

    uint32_t acquire() override {
        if (uint32_t key = 0; takeFreed(&key)) return key;
        if (reserve_ != 0 && (counter_ >> (32 - reserve_)) != 0) return 0;
        return counter_++;
    }

private:
    uint32_t reserve_;
};

// Map from key to the object it owns, with the key manager; every operation holds the inner mutex.
// Objects handed out by get() are used after the mutex is released: their callers' own rules keep them alive.
template <typename T, typename KeyManager> class HandleRegistry {
public:
    using Key = typename KeyManager::Key;

    template <typename... ManagerArgs>
    explicit HandleRegistry(ManagerArgs &&...managerArgs) : keys_(std::forward<ManagerArgs>(managerArgs)...) {
        entries_.max_load_factor(1.0f);
        mutex_.init();
    }
    HandleRegistry(const HandleRegistry &) = delete;
    HandleRegistry &operator=(const HandleRegistry &) = delete;

    // Creates the object under a new key and gives the key; 0 (nothing made) when no key is left.
    template <typename... Args> Key add(Args &&...args) {
        DspLockGuard lock(mutex_);
        const Key key = keys_.acquire();
        if (key == 0) {
            apiLog(kApiLogError, " <E> No key available\n");
            return 0;
        }
        entries_[key] = std::make_unique<T>(std::forward<Args>(args)...);
        return key;
    }

    // Takes an object made elsewhere, which keeps its address; 0 (the object stays with the caller) when no
    // key is left.
    Key adopt(std::unique_ptr<T> &object) {
        DspLockGuard lock(mutex_);
        const Key key = keys_.acquire();
        if (key == 0) {
            apiLog(kApiLogError, " <E> No key available\n");
            return 0;
        }
        entries_[key] = std::move(object);
        return key;
    }

    T *get(Key key) {
        DspLockGuard lock(mutex_);
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second.get();
    }

    // Destroys the object of the key; a registry left empty starts its keys at the start value again.
    void remove(Key key) {
        DspLockGuard lock(mutex_);
        eraseLocked(key);
        if (entries_.empty()) {
            decltype(entries_) empty;
            empty.max_load_factor(1.0f);
            entries_.swap(empty);
            keys_.reset();
        }
    }

    // As remove, but the key sequence goes on from the counter.
    void removeEntry(Key key) {
        DspLockGuard lock(mutex_);
        eraseLocked(key);
    }

    std::vector<Key> keys() {
        DspLockGuard lock(mutex_);
        std::vector<Key> out;
        out.reserve(entries_.size());
        for (const auto &e : entries_)
            out.push_back(e.first);
        return out;
    }

    size_t size() {
        DspLockGuard lock(mutex_);
        return entries_.size();
    }

    void clear() {
        DspLockGuard lock(mutex_);
        entries_.clear();
        keys_.reset();
    }

private:
    void eraseLocked(Key key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        keys_.release(key);
        entries_.erase(it);
    }

    std::unordered_map<Key, std::unique_ptr<T>> entries_;
    KeyManager keys_;
    DspMutex mutex_;
};

} // namespace nyra

#endif
