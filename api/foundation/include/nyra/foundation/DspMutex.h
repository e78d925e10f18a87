#ifndef NYRA_FOUNDATION_DSPMUTEX_H
#define NYRA_FOUNDATION_DSPMUTEX_H

#include <cstdint>

struct OstraMutex;

namespace nyra {

// Answer of a wrapper whose OS object was never made (or was destroyed).
inline constexpr uint32_t kUndefinedOsObject = 0x7fffffff;

// Mutex over a separately allocated OS mutex, so that one that was never initialised (or was destroyed) is
// reported instead of being handed to the OS. Not usable until init().
class DspMutex {
public:
    DspMutex() = default;
    ~DspMutex();
    DspMutex(const DspMutex &) = delete;
    DspMutex &operator=(const DspMutex &) = delete;

    uint32_t init();
    uint32_t lock();
    uint32_t unlock();
    // 0 when the mutex was taken, 1 when another thread holds it.
    uint32_t tryLock();
    // 0 when the OS object exists.
    uint32_t checkHandle() const;
    // Destroys and frees the OS object; 0, also when there was none.
    uint32_t destroy();
    OstraMutex *nativeHandle() const { return mutex_; }

private:
    OstraMutex *mutex_ = nullptr;
};

// Holds a DspMutex for a scope.
class DspLockGuard {
public:
    explicit DspLockGuard(DspMutex &m) : m_(m) { m_.lock(); }
    ~DspLockGuard() { m_.unlock(); }
    DspLockGuard(const DspLockGuard &) = delete;
    DspLockGuard &operator=(const DspLockGuard &) = delete;

private:
    DspMutex &m_;
};

} // namespace nyra

#endif
