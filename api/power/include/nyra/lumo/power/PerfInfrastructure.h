#ifndef NYRA_LUMO_BACKEND_PERFINFRASTRUCTURE_H
#define NYRA_LUMO_BACKEND_PERFINFRASTRUCTURE_H

// The perf infrastructure: power configuration ids, the last settings given per id (kept so that they can be
// applied again), and the validation of client settings before the router hands them to the power back end.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "nyra/NyraLumoPerfInfrastructure.h"
#include "nyra/lumo/object/DeviceKey.h"
#include "nyra/lumo/router/PowerSettings.h"

namespace nyra {
class DeviceRecord;
struct SocRecord;
} // namespace nyra

namespace nyra::lumo {

struct Bundle;

// The live power configuration ids of a backend. Ids are large opaque numbers counting up from a start that
// differs between processes; 0 is never handed out (it names the default configuration).
class PowerConfigIdRegistry {
public:
    PowerConfigIdRegistry();
    explicit PowerConfigIdRegistry(uint32_t firstId) : nextId_(firstId) {}

    // 13000 for a null out pointer.
    Status create(uint32_t *id);
    // 0 when the id may be used: a live id, or 0 where the SoC admits the default configuration; else 13001.
    Status check(uint32_t id);
    // Removes a live id (0); 0 without effect for an admitted id 0; else 13001.
    Status release(uint32_t id);

private:
    std::mutex mutex_;
    uint32_t nextId_;
    std::set<uint32_t> ids_;
};

// Whether power config id 0 is valid for the SoC model the process was configured with.
bool defaultPowerConfigIdAdmitted(uint32_t socModel, const SocRecord &record);
bool defaultPowerConfigIdAdmitted();

// Per-backend settings state; every field is guarded by the mutex. The memory and RPC settings are
// backend-wide and never cleared.
struct PerfInfraState {
    std::mutex mutex;
    std::map<uint32_t, LumoDeviceKey> powerDeviceMap;
    std::map<uint32_t, uint32_t> logHandles;
    std::map<uint32_t, PerfSetting> gavroConfigs;
    std::map<uint32_t, PerfSetting> temlTimeoutConfigs;
    std::map<uint32_t, PerfSetting> temlV2Configs;
    bool memorySet = false;
    uint32_t growSize = 0;
    bool rpcLatencySet = false;
    uint32_t rpcLatency = 0;
    bool rpcPollingSet = false;
    uint32_t rpcPolling = 0;
};

// Fills the client's function table; 13001 for a null table.
Status nyraLumoPerfInfrastructureGet(LumoPerfInfrastructure *table);

namespace perf {

// The client operations on a copy of the provider's bundle, each in its logging scope.
Status createPowerConfigId(Bundle &b, uint32_t deviceId, uint32_t coreId, uint32_t *id);
Status destroyPowerConfigId(Bundle &b, uint32_t id);
Status setPowerConfig(Bundle &b, uint32_t id, const LumoPowerConfig **configs);
Status setMemoryConfig(Bundle &b, uint32_t deviceId, uint32_t coreId, const LumoMemoryConfig **configs);

// Operations of the router and the device code.
Status setLumoPowerDeviceInstance(Bundle &b, uint32_t id, const LumoDeviceKey &key);
Status deleteLumoPowerDeviceInstance(Bundle &b, uint32_t id);
Status getPowerConfigIdForDev(Bundle &b, std::vector<uint32_t> *ids, const LumoDeviceKey &key);
// Applies the stored RPC, memory and power settings of the device again.
Status updatePerfInfraConfigs(Bundle &b, const LumoDeviceKey &key);
Status getDeviceKeyOfId(Bundle &b, uint32_t id, LumoDeviceKey *key);
std::vector<uint32_t> defaultPowerConfigIdList();

// Registers the default id 0 for a device key of an architecture-68 device, once.
Status registerDefaultPowerConfigId(Bundle &b, DeviceRecord &device, const LumoDeviceKey &key);

} // namespace perf

} // namespace nyra::lumo

#endif
