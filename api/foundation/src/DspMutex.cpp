/*
 * Wraps one heap-allocated OSTRA mutex behind calls that return status codes. init allocates and
 * prepares it, and must succeed before the locking calls can reach the platform. Until then, and
 * again after destroy, they log an error and return kUndefinedOsObject.
 */
#include "nyra/foundation/DspMutex.h"

#include <new>

#include "host/ostra.h"
#include "log/ApiLog.h"

namespace nyra {

namespace {

uint32_t undefinedMutex() {
    apiLog(kApiLogError, " <E> exits with %u, undefined m_mutex handle object\n", kUndefinedOsObject);
    return kUndefinedOsObject;
}

} // namespace

DspMutex::~DspMutex() {
    destroy();
}

uint32_t DspMutex::init() {
    // A second init keeps the mutex it has: re-initialising one that may be held would break its holder.
    if (mutex_ != nullptr) return 0;
    mutex_ = new (std::nothrow) OstraMutex{};
    if (mutex_ == nullptr) return undefinedMutex();
    ostra_mutex_init(mutex_);
    return 0;
}

uint32_t DspMutex::lock() {
    if (mutex_ == nullptr) return undefinedMutex();
    ostra_mutex_lock(mutex_);
    return 0;
}

uint32_t DspMutex::unlock() {
    if (mutex_ == nullptr) return undefinedMutex();
    ostra_mutex_unlock(mutex_);
    return 0;
}

uint32_t DspMutex::tryLock() {
    if (mutex_ == nullptr) return undefinedMutex();
    // Folds every nonzero platform answer into 1, so the platform's own code does not reach the
    // caller.
    return ostra_mutex_trylock(mutex_) == 0 ? 0 : 1;
}

uint32_t DspMutex::checkHandle() const {
    if (mutex_ == nullptr) return undefinedMutex();
    return 0;
}

uint32_t DspMutex::destroy() {
    if (mutex_ != nullptr) {
        ostra_mutex_destroy(mutex_);
        delete mutex_;
        // Clearing the pointer makes a repeated destroy, including the destructor's, harmless and
        // lets init allocate again.
        mutex_ = nullptr;
    }
    return 0;
}

} // namespace nyra
