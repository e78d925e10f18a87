#include <algorithm>

#include "log/ApiLog.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/device/DevicePipeline.h"

namespace nyra::lumo {

namespace {

// Core ids of generated multicore keys, process-wide; changed only under the device-key registry mutex.
uint32_t g_firstCoreId = 0;
uint32_t g_lastCoreId = 0;
constexpr uint32_t kMulticoreMark = 0x01010000u;
constexpr uint32_t kMaxCoreId = 255;

} // namespace

uint32_t findMulticoreHwDevice(const NyraDevice_PlatformInfo_t &platform) {
    for (uint32_t i = 0; i < platform.v1.numHwDevices && platform.v1.hwDevices; ++i)
        if (platform.v1.hwDevices[i].v1.numCores > 1) return i;
    apiLog(kApiLogError, " <E> No hardware device ID for multicore found\n");
    return platform.v1.numHwDevices + 1;
}

namespace pipeline {

Status createMulticoreDevice(Bundle &b, uint32_t, const NyraDevice_HardwareDeviceInfo_t &requested, uint64_t &size,
                             uint32_t device, DeviceRecord &record, bool &rejected) {
    rejected = false;
    const NyraDevice_PlatformInfo_t *platform = b.router->platformInfo();
    if (platform == nullptr) {
        apiLog(kApiLogError, " <E> Invalid platformInfoSoC information\n");
        rejected = true;
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t hwIndex = findMulticoreHwDevice(*platform);
    if (hwIndex >= platform->v1.numHwDevices) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    const uint32_t available = platform->v1.hwDevices[hwIndex].v1.numCores;
    const uint32_t count = requested.v1.numCores;
    if (count > available) {
        apiLog(kApiLogError,
               " <E> Failed to create multicore device because number of cores passed in: %d is more than the "
               "available cores: %d on device\n",
               static_cast<int>(count), static_cast<int>(available));
        rejected = true;
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    std::vector<LumoDeviceKey> members;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t coreId = requested.v1.cores[i].v1.coreId;
        for (const LumoDeviceKey &m : members) {
            if (m.coreId == coreId) {
                apiLog(kApiLogError, " <E> Failed to create multicore device due to coreId duplication found\n");
                rejected = true;
                return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
            }
        }
        members.push_back({requested.v1.deviceId, coreId, 0});
        size += 16;
    }
    DeviceKeyRegistry &keys = *b.deviceKeys;
    const auto &table = keys.multicoreTableUnlocked();
    if (auto it = table.find(members); it != table.end()) {
        const LumoDeviceKey mcKey = it->second;
        keys.appendDeviceUnlocked(mcKey, device);
        for (const LumoDeviceKey &m : members)
            keys.appendDeviceUnlocked(m, device);
        record.addKey(mcKey);
        return NYRA_SUCCESS;
    }
    if (g_firstCoreId == 0) {
        g_firstCoreId = available + 1;
        g_lastCoreId = g_firstCoreId;
    }
    const uint32_t candidate = table.empty() ? g_firstCoreId : g_lastCoreId + 1;
    g_lastCoreId = candidate;
    if (candidate > kMaxCoreId) {
        apiLog(kApiLogError, " <E> The newly generated multicore device key's core ID is out of range: 0x%x\n\n",
               candidate);
        apiLog(kApiLogError, " <E> Invalid multicore device key's core ID was generated\n\n");
        return NYRA_DEVICE_ERROR_INVALID_CONFIG;
    }
    const LumoDeviceKey mcKey{requested.v1.deviceId, kMulticoreMark | candidate, 0};
    const MulticoreDeviceConfig config{mcKey, members};
    if (Status st = b.router->setupMulticoreTransport(config); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Transport layer setup failed: %d\n", static_cast<int>(st));
        Status r = checkForSSR(b, st, mcKey);
        if (r != NYRA_SUCCESS) return r == 0x7fffffffu ? Status{NYRA_DEVICE_ERROR_HARDWARE_UNAVAILABLE} : r;
    }
    if (Status st = b.router->setLogLevel(getMaxLogLevel(), b.graphEnvs->getActiveEnvHandle(), &mcKey);
        st != NYRA_SUCCESS) {
        const Status r = checkForSSR(b, st, mcKey);
        apiLog(kApiLogError, " <E> Error setting skel log level, err %d\n", static_cast<int>(r));
        if (r != NYRA_SUCCESS) return r;
    }
    keys.appendDeviceUnlocked(mcKey, device);
    for (const LumoDeviceKey &m : members)
        keys.appendDeviceUnlocked(m, device);
    record.addKey(mcKey);
    keys.addMulticoreUnlocked(members, mcKey);
    return NYRA_SUCCESS;
}

} // namespace pipeline

} // namespace nyra::lumo
