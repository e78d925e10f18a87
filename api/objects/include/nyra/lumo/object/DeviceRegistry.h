#ifndef NYRA_LUMO_OBJECT_DEVICEREGISTRY_H
#define NYRA_LUMO_OBJECT_DEVICEREGISTRY_H

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nyra/NyraLumoPerfInfrastructure.h"
#include "nyra/foundation/HandleKeys.h"
#include "nyra/lumo/object/DeviceRecord.h"

namespace nyra {

using Status = uint64_t;

// Device records by device handle; bounded keys, so no handle has any of its top four bits set.
class DeviceRegistry {
public:
    DeviceRegistry();

    // 0 when no key is left.
    uint32_t add();
    DeviceRecord *getDevice(uint32_t handle);
    DeviceRecord *findDevice(uint32_t handle, bool &found);
    uint32_t getDeviceCoreType(uint32_t handle);
    Status registerContext(uint32_t device, uint32_t context);
    Status deregisterContext(uint32_t device, uint32_t context);
    void addContext(DeviceRecord &device, uint32_t context) { device.addContext(context); }
    void addDeviceKey(DeviceRecord &device, const LumoDeviceKey &key) { device.addKey(key); }
    std::vector<LumoDeviceKey> collectKeysOfDevices(const std::unordered_set<uint32_t> &devices);
    uint32_t getDeviceKeyCount(uint32_t handle);
    bool deviceHasKey(uint32_t handle, const LumoDeviceKey &key);
    Status erase(uint32_t handle);
    // Erase, recycle the key and reset the key manager when the registry becomes empty.
    void remove(uint32_t handle);
    std::vector<uint32_t> keys();
    size_t size();

    std::mutex &mutex() { return mutex_; }

private:
    HandleRegistry<DeviceRecord, BoundedRecyclingKeyManager> records_;
    std::mutex mutex_;
};

// Which devices and backends use each device key, the multicore table and the cached infrastructure record.
class DeviceKeyRegistry {
public:
    // Recursive: a failure inside a device set-up, which holds it, may run the restart check, which takes it.
    std::recursive_mutex &mutex() { return mutex_; }

    // Unlocked forms: the device pipeline holds the mutex across create, set config, get info and free.
    bool hasKeyUnlocked(const LumoDeviceKey &key) const { return keyToDevices_.count(key) != 0; }
    void insertKeyUnlocked(const LumoDeviceKey &key) { keyToDevices_.try_emplace(key); }
    void appendDeviceUnlocked(const LumoDeviceKey &key, uint32_t device) { keyToDevices_[key].push_back(device); }
    void unlinkDeviceUnlocked(uint32_t device);
    const std::map<std::vector<LumoDeviceKey>, LumoDeviceKey> &multicoreTableUnlocked() const { return multicore_; }
    void addMulticoreUnlocked(const std::vector<LumoDeviceKey> &members, const LumoDeviceKey &key) {
        multicore_.emplace(members, key);
    }
    std::vector<uint32_t> devicesOfKeyUnlocked(const LumoDeviceKey &key) const;

    Status addBackend(DeviceRegistry &devices, uint32_t device, uint32_t backend);
    void removeBackend(uint32_t backend);
    bool isKeyUnused(const LumoDeviceKey &key);
    void addDeviceHandle(const LumoDeviceKey &key, uint32_t device);
    uint32_t findDeviceHandle(const LumoDeviceKey &key, size_t index, bool &found);
    std::vector<LumoDeviceKey> collectAllKeys();
    std::vector<LumoDeviceKey> getMulticoreMembers(const LumoDeviceKey &multicoreKey);
    std::vector<LumoDeviceKey> expandMulticoreKeys(const std::vector<LumoDeviceKey> &keys);
    // The multicore keys whose member lists hold the key.
    std::vector<LumoDeviceKey> multicoreKeysWithMember(const LumoDeviceKey &key);

    // Record handed to clients: the infrastructure type and the perf infrastructure's functions; made on first
    // request.
    std::unique_ptr<LumoDeviceInfrastructure> infrastructure;

private:
    std::recursive_mutex mutex_;
    std::unordered_map<LumoDeviceKey, std::vector<uint32_t>, LumoDeviceKeyHash> keyToDevices_;
    std::unordered_map<LumoDeviceKey, std::unordered_set<uint32_t>, LumoDeviceKeyHash> keyToBackends_;
    std::map<std::vector<LumoDeviceKey>, LumoDeviceKey> multicore_;
};

} // namespace nyra

#endif
