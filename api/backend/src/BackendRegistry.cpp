#include "nyra/lumo/backend/BackendRegistry.h"

#include "log/ApiLog.h"

namespace nyra::lumo {

BackendRegistry::BackendRegistry() : records_(RecyclingKeyManager<uint32_t>(1)) {}

Status BackendRegistry::beginApiCall(uint32_t handle) {
    std::lock_guard lock(lifecycleMutex_);
    BackendRecord *rec = records_.get(handle);
    if (rec == nullptr || rec->terminating) {
        apiLog(kApiLogError, " <E> Invalid Backend handle 0x%x\n", handle);
        return NYRA_BACKEND_ERROR_INVALID_HANDLE;
    }
    ++rec->activeCalls;
    return NYRA_SUCCESS;
}

Status BackendRegistry::endApiCall(uint32_t handle) {
    std::lock_guard lock(lifecycleMutex_);
    BackendRecord *rec = records_.get(handle);
    if (rec == nullptr) {
        apiLog(kApiLogError, " <E> Invalid Backend handle 0x%x\n", handle);
        return NYRA_BACKEND_ERROR_INVALID_HANDLE;
    }
    // A call refused because the backend is being freed never counted itself.
    if (rec->terminating) return NYRA_BACKEND_ERROR_INVALID_HANDLE;
    if (rec->activeCalls == 0) {
        apiLog(kApiLogError,
               " <E> During API calls associate with backend %llu, active call count %d which is expected to be > "
               "0\n",
               static_cast<unsigned long long>(handle), 0);
        return NYRA_COMMON_ERROR_GENERAL;
    }
    if (--rec->activeCalls == 0) {
        apiLog(kApiLogVerbose, " <V> Wake up free backend (id: %llu)'s thread(s)\n",
               static_cast<unsigned long long>(handle));
        rec->freeCondition.notify_all();
    }
    return NYRA_SUCCESS;
}

Status BackendRegistry::waitForActiveCalls(uint32_t handle, bool processExit) {
    std::unique_lock lock(lifecycleMutex_);
    BackendRecord *rec = records_.get(handle);
    if (rec == nullptr || rec->terminating) {
        apiLog(kApiLogError, " <E> Invalid Backend handle 0x%x\n", handle);
        return NYRA_BACKEND_ERROR_INVALID_HANDLE;
    }
    if (processExit) {
        rec->activeCalls = 0;
        rec->terminating = true;
        apiLog(kApiLogWarning, " <W> Backend %llu free cleanup called during process exit\n",
               static_cast<unsigned long long>(handle));
        return NYRA_SUCCESS;
    }
    while (rec->activeCalls != 0) {
        apiLog(kApiLogVerbose, " <V> Waiting for %d active API call(s) to finish before free backend %llu\n",
               static_cast<int>(rec->activeCalls), static_cast<unsigned long long>(handle));
        rec->freeCondition.wait(lock);
    }
    // From here on the record is being torn down: new calls on it are refused, and a second free finds it gone.
    rec->terminating = true;
    return NYRA_SUCCESS;
}

Status BackendRegistry::cacheOpPackageInfo(BackendRecord &record, const char *packagePath,
                                           const char *interfaceProvider) {
    std::lock_guard lock(registryMutex_);
    apiLog(kApiLogDebug, " <%c> Caching op package info: packagePath %s, interfaceProvider %s\n", 'D', packagePath,
           interfaceProvider);
    if (!record.opPackages.emplace(packagePath, interfaceProvider).second) {
        apiLog(kApiLogError, " <%c> This op package packagePath %s, interfaceProvider %s was previously registered\n",
               'E', packagePath, interfaceProvider);
        return NYRA_BACKEND_ERROR_OP_PACKAGE_DUPLICATE;
    }
    return NYRA_SUCCESS;
}

void BackendRegistry::removeRecord(uint32_t handle) {
    std::lock_guard lock(lifecycleMutex_);
    records_.removeEntry(handle);
}

void BackendRegistry::unregisterDevice(uint32_t device) {
    std::lock_guard lock(registryMutex_);
    for (uint32_t backend : records_.keys()) {
        BackendRecord *rec = records_.get(backend);
        if (rec == nullptr) {
            apiLog(kApiLogWarning,
                   " <W> Cannot unregister device 0x%x from backend 0x%x as this backend is already destroyed\n",
                   device, backend);
            continue;
        }
        rec->devices.erase(device);
    }
}

} // namespace nyra::lumo
