#include "nyra/lumo/object/DeviceRegistry.h"

#include <algorithm>
#include <set>

#include "log/ApiLog.h"

namespace nyra {

DeviceRegistry::DeviceRegistry() : records_(BoundedRecyclingKeyManager(4, 1)) {}

uint32_t DeviceRegistry::add() {
    std::lock_guard lock(mutex_);
    return records_.add();
}

DeviceRecord *DeviceRegistry::getDevice(uint32_t handle) {
    std::lock_guard lock(mutex_);
    return records_.get(handle);
}

DeviceRecord *DeviceRegistry::findDevice(uint32_t handle, bool &found) {
    DeviceRecord *rec = getDevice(handle);
    found = rec != nullptr;
    return rec;
}

uint32_t DeviceRegistry::getDeviceCoreType(uint32_t handle) {
    DeviceRecord *rec = getDevice(handle);
    if (rec == nullptr) return 0;
    std::lock_guard lock(rec->mutex);
    const NyraDevice_PlatformInfo_t *info = rec->savedPlatformInfo.info();
    if (info == nullptr || info->v1.numHwDevices == 0 || info->v1.hwDevices == nullptr ||
        info->v1.hwDevices[0].v1.numCores == 0 || info->v1.hwDevices[0].v1.cores == nullptr)
        return 0;
    const uint32_t type = info->v1.hwDevices[0].v1.cores[0].v1.coreType;
    if (type > 1) {
        apiLog(kApiLogWarning,
               " <W> Unknown core type %u of lumoDevice; returning default core type 0(NYRA_LUMO_CORE_TYPE_RQX)\n",
               type);
        return 0;
    }
    return type;
}

Status DeviceRegistry::registerContext(uint32_t device, uint32_t context) {
    DeviceRecord *rec = getDevice(device);
    if (rec == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to find device %llu from registry\n", 'E',
               static_cast<unsigned long long>(device));
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    rec->addContext(context);
    return NYRA_SUCCESS;
}

Status DeviceRegistry::deregisterContext(uint32_t device, uint32_t context) {
    DeviceRecord *rec = getDevice(device);
    if (rec == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to find device %llu from registry\n", 'E',
               static_cast<unsigned long long>(device));
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    if (!rec->removeContext(context))
        apiLog(kApiLogWarning, " <W> Context %llu is already deregistered from this device\n",
               static_cast<unsigned long long>(context));
    return NYRA_SUCCESS;
}

std::vector<LumoDeviceKey> DeviceRegistry::collectKeysOfDevices(const std::unordered_set<uint32_t> &devices) {
    std::vector<LumoDeviceKey> out;
    // Handle order does not matter to the callers, but a fixed order keeps the key list reproducible.
    const std::set<uint32_t> ordered(devices.begin(), devices.end());
    for (uint32_t h : ordered) {
        DeviceRecord *rec = getDevice(h);
        if (rec == nullptr) {
            apiLog(kApiLogWarning, " <W> Device %p not found in registry\n",
                   reinterpret_cast<void *>(static_cast<uintptr_t>(h)));
            continue;
        }
        rec->appendKeysTo(out);
    }
    return out;
}

uint32_t DeviceRegistry::getDeviceKeyCount(uint32_t handle) {
    DeviceRecord *rec = getDevice(handle);
    if (rec == nullptr) {
        apiLog(kApiLogError, " <E> Device %p not found in registry - return zero number of device key\n",
               reinterpret_cast<void *>(static_cast<uintptr_t>(handle)));
        return 0;
    }
    return static_cast<uint32_t>(rec->keySnapshot().size());
}

bool DeviceRegistry::deviceHasKey(uint32_t handle, const LumoDeviceKey &key) {
    DeviceRecord *rec = getDevice(handle);
    if (rec == nullptr) {
        apiLog(kApiLogError, " <E> Device %p not found in registry - cannot find its associated deviceKey\n",
               reinterpret_cast<void *>(static_cast<uintptr_t>(handle)));
        return false;
    }
    const auto keys = rec->keySnapshot();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

Status DeviceRegistry::erase(uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (records_.get(handle) == nullptr) {
        apiLog(kApiLogError, " <%c> Unable to delete non-existent device handle %llu\n", 'E',
               static_cast<unsigned long long>(handle));
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    records_.removeEntry(handle);
    return NYRA_SUCCESS;
}

void DeviceRegistry::remove(uint32_t handle) {
    std::lock_guard lock(mutex_);
    records_.remove(handle);
}

std::vector<uint32_t> DeviceRegistry::keys() {
    std::lock_guard lock(mutex_);
    return records_.keys();
}

size_t DeviceRegistry::size() {
    std::lock_guard lock(mutex_);
    return records_.size();
}

} // namespace nyra
