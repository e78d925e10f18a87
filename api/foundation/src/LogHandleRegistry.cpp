/*
 * Maps numeric keys to log handles and counts how many users each handle has. Every method takes
 * the same mutex for its whole body, so lookups and count changes cannot interleave. add hands out
 * the key that the other methods take, and remove refuses while the in-use count is above zero.
 */
#include "nyra/foundation/ApiLog.h"

namespace nyra {

Status LogHandleRegistry::add(const LogHandle &record, uint32_t *key) {
    DspLockGuard lock(mutex_);
    const uint32_t k = handles_.add(record);
    if (k != 0) {
        // The key is known only after the insertion, so it is written into the stored handle while
        // the lock is still held.
        handles_.get(k)->setKey(k);
    }
    if (key != nullptr) *key = k;
    return status::kSuccess;
}

// The lock covers only the lookup. Once it is released, an in-use count is what keeps remove from
// dropping the handle.
std::pair<LogHandle *, bool> LogHandleRegistry::get(uint32_t key) {
    DspLockGuard lock(mutex_);
    LogHandle *h = handles_.get(key);
    return {h, h != nullptr};
}

bool LogHandleRegistry::contains(uint32_t key) {
    DspLockGuard lock(mutex_);
    // Key 0 is accepted without any lookup.
    return key == 0 || handles_.get(key) != nullptr;
}

Status LogHandleRegistry::remove(uint32_t key) {
    DspLockGuard lock(mutex_);
    LogHandle *h = handles_.get(key);
    if (h == nullptr) {
        apiLog(kApiLogError, " <%c> Unable to delete non-existent log handle %llu\n", apiLogLevelLetter(kApiLogError),
               static_cast<unsigned long long>(key));
        return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    }
    // Checked under the same lock as the removal, so incrementInUse cannot slip in between the
    // two.
    if (h->inUseCount() > 0) {
        apiLog(kApiLogError, " <%c> Failed to delete in-use log handle %llu\n", apiLogLevelLetter(kApiLogError),
               static_cast<unsigned long long>(key));
        return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    }
    handles_.remove(key);
    return status::kSuccess;
}

bool LogHandleRegistry::incrementInUse(uint32_t key) {
    DspLockGuard lock(mutex_);
    LogHandle *h = handles_.get(key);
    if (h == nullptr) return false;
    h->incrementInUse();
    return true;
}

bool LogHandleRegistry::decrementInUse(uint32_t key) {
    DspLockGuard lock(mutex_);
    LogHandle *h = handles_.get(key);
    if (h == nullptr) return false;
    h->decrementInUse();
    return true;
}

} // namespace nyra
