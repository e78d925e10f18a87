/*
 * Creates, adjusts and frees log handles and carries level changes to the devices that use them.
 * Handles given to callers are registry keys in pointer form, with 0 meaning none, and the logger
 * setup task holds both the registry and the current handle. A level change updates the handle's
 * record and then goes through the device keys, asking the router once for each key that has a
 * device using the handle.
 */
#include "nyra/lumo/pipeline/LogPipeline.h"

#include <utility>

#include "log/ApiLog.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/backend/ScopedTask.h"

namespace nyra::lumo::pipeline {

namespace {

constexpr uint32_t kMaxLogLevel = 5;

void *asPointer(uint32_t key) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(key));
}

} // namespace

Status logCreate(Bundle bundle, NyraLog_Callback_t callback, uint32_t level, Nyra_LogHandle_t *logger) {
    if (logger == nullptr) {
        apiLog(kApiLogError, " <%c> Invalid log handle %p, please allocate memory to store the log handle\n", 'E',
               static_cast<void *>(nullptr));
        return NYRA_LOG_ERROR_INVALID_HANDLE;
    }
    const uint32_t lvl = level;
    // Levels 0 to 5 are accepted; 6 is refused before anything is registered.
    if (lvl > kMaxLogLevel) {
        apiLog(kApiLogError, " <%c> Invalid log level %u\n", 'E', lvl);
        return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    }
    LogHandleRegistry &registry = bundle.loggerSetupTask->logHandles();
    const LogHandle record(callback, static_cast<int32_t>(lvl));
    uint32_t key = 0;
    const Status st = registry.add(record, &key);
    *logger = keyHandle<Nyra_LogHandle_t>(key);
    // A failed registration is undone: a key already given out is removed again and the caller's
    // handle becomes null, so no half-made logger can be used.
    if (st != NYRA_SUCCESS) {
        if (key != 0) registry.remove(key);
        *logger = nullptr;
        return st;
    }
    // A registry out of keys leaves the key at 0: there is no handle to make current.
    if (key == 0) return NYRA_LOG_ERROR_INITIALIZATION;
    // The registry's own entry is made current, not the local record, which ends with this
    // function.
    auto [handle, found] = registry.get(key);
    if (found) bundle.loggerSetupTask->setLogHandle(handle);
    return st;
}

Status logSetLogLevel(Bundle bundle, Nyra_LogHandle_t logger, uint32_t level) {
    const uint32_t key = handleKey(logger);
    if (key == 0) {
        apiLog(kApiLogError, " <%c> Invalid log handle %p\n", 'E', static_cast<void *>(nullptr));
        return NYRA_LOG_ERROR_INVALID_HANDLE;
    }
    const uint32_t lvl = level;
    if (lvl > kMaxLogLevel) {
        apiLog(kApiLogError, " <%c> Invalid log level %u\n", 'E', lvl);
        return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    }
    auto [handle, found] = bundle.loggerSetupTask->logHandles().get(key);
    if (!found || handle == nullptr) {
        apiLog(kApiLogError, " <%c> Unable to set log level on non-existent handle %p\n", 'E', logger);
        return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    }
    // The record changes first and is not put back if a device then refuses the level; the
    // returned status is that of the devices.
    handle->setLogLevel(static_cast<int32_t>(lvl));
    return applyLogLevelToDevices(bundle, key, lvl);
}

Status applyLogLevelToDevices(Bundle &bundle, uint32_t logHandle, uint32_t level) {
    std::vector<std::pair<LumoDeviceKey, std::vector<uint32_t>>> keys;
    {
        // Keys and their devices are copied under the mutex, which the unlocked lookup relies on.
        // The lock ends with this block, so it is not held during the router calls.
        std::lock_guard lock(bundle.deviceKeys->mutex());
        for (const LumoDeviceKey &k : bundle.deviceKeys->collectAllKeys())
            keys.emplace_back(k, bundle.deviceKeys->devicesOfKeyUnlocked(k));
    }
    apiLog(kApiLogInfo, " <%c> Applying log level %u to %zu hardware devices\n", 'I', level, keys.size());
    Status st = NYRA_SUCCESS;
    for (const auto &[key, devices] : keys) {
        // The first failure ends the loop. Keys handled before it keep the new level, and later
        // ones are not tried.
        if (st != NYRA_SUCCESS) break;
        st = applyLogLevelToDeviceKey(bundle, key, devices, logHandle, level);
    }
    return st;
}

Status applyLogLevelToDeviceKey(Bundle &bundle, const LumoDeviceKey &key, const std::vector<uint32_t> &devices,
                                uint32_t logHandle, uint32_t level) {
    if (logHandle == 0) {
        apiLog(kApiLogError, " <%c> Invalid log handle %p\n", 'E', static_cast<void *>(nullptr));
        return NYRA_LOG_ERROR_INVALID_HANDLE;
    }
    // One device using the handle is enough, because the level is set for the whole key. If a
    // key's devices use log handles 7 and 9, a change to 9 reaches the router, while a change to 8
    // returns success without a call.
    bool used = false;
    for (uint32_t device : devices) {
        DeviceRecord *record = bundle.devices->getDevice(device);
        if (record == nullptr) {
            apiLog(kApiLogWarning, " <W> Failed to find device handle %p from registry, skip set log level\n",
                   asPointer(device));
            // A device missing from the registry is skipped with a warning, so the key's other
            // devices can still decide.
            continue;
        }
        if (record->logHandle == logHandle) {
            used = true;
            break;
        }
    }
    if (!used) return NYRA_SUCCESS;
    if (!bundle.loggerSetupTask->logHandles().get(logHandle).second) {
        apiLog(kApiLogError, " <E> Invalid logger handle, Handle = %p\n", asPointer(logHandle));
        return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    }
    const Status st =
        bundle.router->setLogLevel(static_cast<int32_t>(level), bundle.graphEnvs->getActiveEnvHandle(), &key);
    if (st == NYRA_SUCCESS) return NYRA_SUCCESS;
    apiLog(kApiLogError, " <%c> Failed to set log level on device %u core %u pd %u\n", 'E', key.deviceId, key.coreId,
           key.pdId);
    return checkForSSR(bundle, st, key);
}

Status logFree(Bundle bundle, Nyra_LogHandle_t logger) {
    const uint32_t key = handleKey(logger);
    if (key == 0) {
        apiLog(kApiLogError, " <%c> Invalid log handle %p\n", 'E', static_cast<void *>(nullptr));
        return NYRA_LOG_ERROR_INVALID_HANDLE;
    }
    LogHandleRegistry &registry = bundle.loggerSetupTask->logHandles();
    // The current handle is let go before its record is, so no call reads a freed handle; a removal that is
    // refused makes it current again.
    LogHandle *handle = registry.get(key).first;
    // Remembers whether this handle was the current one, so that a refused removal restores it
    // only in that case and does not displace another logger.
    const bool wasCurrent = bundle.loggerSetupTask->clearLogHandleIf(handle);
    const Status st = registry.remove(key);
    if (st != NYRA_SUCCESS && wasCurrent) bundle.loggerSetupTask->setLogHandle(handle);
    return st;
}

} // namespace nyra::lumo::pipeline
