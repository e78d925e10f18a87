#include <algorithm>
#include <set>

#include "log/ApiLog.h"
#include "nyra/lumo/object/DeviceRegistry.h"

namespace nyra {

void DeviceKeyRegistry::unlinkDeviceUnlocked(uint32_t device) {
    for (auto &[key, devices] : keyToDevices_)
        std::erase(devices, device);
}

std::vector<uint32_t> DeviceKeyRegistry::devicesOfKeyUnlocked(const LumoDeviceKey &key) const {
    auto it = keyToDevices_.find(key);
    return it == keyToDevices_.end() ? std::vector<uint32_t>{} : it->second;
}

Status DeviceKeyRegistry::addBackend(DeviceRegistry &devices, uint32_t device, uint32_t backend) {
    DeviceRecord *rec = devices.getDevice(device);
    if (rec == nullptr) {
        apiLog(kApiLogError, " <E> Device %llu not found in registry - cannot add backend\n",
               static_cast<unsigned long long>(device));
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    const auto keys = rec->keySnapshot();
    std::lock_guard lock(mutex_);
    for (const LumoDeviceKey &k : keys)
        keyToBackends_[k].insert(backend);
    return NYRA_SUCCESS;
}

void DeviceKeyRegistry::removeBackend(uint32_t backend) {
    std::lock_guard lock(mutex_);
    for (auto &[key, backends] : keyToBackends_)
        backends.erase(backend);
}

bool DeviceKeyRegistry::isKeyUnused(const LumoDeviceKey &key) {
    std::lock_guard lock(mutex_);
    return keyToBackends_[key].empty();
}

void DeviceKeyRegistry::addDeviceHandle(const LumoDeviceKey &key, uint32_t device) {
    std::lock_guard lock(mutex_);
    keyToDevices_[key].push_back(device);
}

uint32_t DeviceKeyRegistry::findDeviceHandle(const LumoDeviceKey &key, size_t index, bool &found) {
    std::lock_guard lock(mutex_);
    found = false;
    const std::vector<uint32_t> *list = nullptr;
    if (auto it = keyToDevices_.find(key); it != keyToDevices_.end()) {
        list = &it->second;
    } else {
        for (const auto &[members, mcKey] : multicore_) {
            if (std::find(members.begin(), members.end(), key) == members.end()) continue;
            if (auto mc = keyToDevices_.find(mcKey); mc != keyToDevices_.end()) {
                list = &mc->second;
                break;
            }
        }
    }
    // Lists lose the handles of freed devices, so an index past the end is a miss rather than a stale handle.
    if (list == nullptr || index >= list->size()) return 0;
    found = true;
    return (*list)[index];
}

std::vector<LumoDeviceKey> DeviceKeyRegistry::collectAllKeys() {
    std::lock_guard lock(mutex_);
    std::set<LumoDeviceKey> all;
    for (const auto &[key, devices] : keyToDevices_)
        all.insert(key);
    for (const auto &[members, mcKey] : multicore_)
        all.insert(members.begin(), members.end());
    return {all.begin(), all.end()};
}

std::vector<LumoDeviceKey> DeviceKeyRegistry::getMulticoreMembers(const LumoDeviceKey &multicoreKey) {
    std::lock_guard lock(mutex_);
    for (const auto &[members, mcKey] : multicore_)
        if (mcKey == multicoreKey) return members;
    return {};
}

std::vector<LumoDeviceKey> DeviceKeyRegistry::multicoreKeysWithMember(const LumoDeviceKey &key) {
    std::lock_guard lock(mutex_);
    std::vector<LumoDeviceKey> out;
    for (const auto &[members, mcKey] : multicore_)
        if (std::find(members.begin(), members.end(), key) != members.end()) out.push_back(mcKey);
    return out;
}

std::vector<LumoDeviceKey> DeviceKeyRegistry::expandMulticoreKeys(const std::vector<LumoDeviceKey> &keys) {
    std::set<LumoDeviceKey> out;
    for (const LumoDeviceKey &k : keys) {
        if (!k.isMulticore()) {
            out.insert(k);
            continue;
        }
        const auto members = getMulticoreMembers(k);
        apiLog(kApiLogVerbose, " <V> Multicore Device[%u:%u:%u] found with %u devConfig(s)\n", k.deviceId, k.coreId,
               k.pdId, static_cast<unsigned>(members.size()));
        out.insert(members.begin(), members.end());
    }
    return {out.begin(), out.end()};
}

} // namespace nyra
