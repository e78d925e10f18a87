// Power configuration ids and the per-id settings state: validation and collection of client settings, the
// device key of each id, and re-applying what was stored.

#include <random>

#include "PerfInfraInternal.h"
#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/backend/Provider.h"
#include "nyra/lumo/object/DeviceRecord.h"
#include "nyra/lumo/power/PerfInfrastructure.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/soc/SocInfo.h"

namespace nyra::lumo {

namespace {

unsigned long ul(uint32_t v) {
    return static_cast<unsigned long>(v);
}

// A start far from small indexes, drawn per registry so that ids say nothing about the process's memory.
uint32_t opaqueFirstId() {
    std::random_device rd;
    return 0x40000000u + static_cast<uint32_t>(rd() % 0x40000000u);
}

} // namespace

PowerConfigIdRegistry::PowerConfigIdRegistry() : nextId_(opaqueFirstId()) {}

Status PowerConfigIdRegistry::create(uint32_t *id) {
    if (id == nullptr) {
        apiLog(kApiLogError, " <E> Invalid input for powerconfig ID\n");
        return kPerfErrorNullId;
    }
    std::lock_guard lock(mutex_);
    uint32_t candidate;
    do {
        candidate = nextId_++;
    } while (candidate == 0 || ids_.count(candidate) != 0);
    ids_.insert(candidate);
    *id = candidate;
    return 0;
}

Status PowerConfigIdRegistry::check(uint32_t id) {
    if (id == 0) return defaultPowerConfigIdAdmitted() ? 0 : kPerfErrorInvalidArgument;
    std::lock_guard lock(mutex_);
    return ids_.count(id) != 0 ? 0 : kPerfErrorInvalidArgument;
}

Status PowerConfigIdRegistry::release(uint32_t id) {
    if (id == 0) return defaultPowerConfigIdAdmitted() ? 0 : kPerfErrorInvalidArgument;
    std::lock_guard lock(mutex_);
    return ids_.erase(id) != 0 ? 0 : kPerfErrorInvalidArgument;
}

bool defaultPowerConfigIdAdmitted(uint32_t socModel, const SocRecord &record) {
    switch (socModel) {
    case 30:
    case 32:
    case 35:
    case 39:
    case 62:
    case 93:
        return true;
    case static_cast<uint32_t>(kAnySocModel):
        return record.core(0).defaultPowerConfigAllowed();
    default:
        return false;
    }
}

bool defaultPowerConfigIdAdmitted() {
    const uint32_t model = getPlatformSocModel();
    const SocRecord record = socRecordById(socInfoInstance(), static_cast<int32_t>(model));
    return defaultPowerConfigIdAdmitted(model, record);
}

namespace perf {

namespace {

// The state's lock, taken after the device-key table's: device creation registers the default id while it
// holds the table, and the settings paths look devices up and run the restart check while holding the state.
class StateLock {
public:
    explicit StateLock(Bundle &b) : keys_(b.deviceKeys->mutex()), state_(b.perfInfraState->mutex) {}

private:
    std::lock_guard<std::recursive_mutex> keys_;
    std::lock_guard<std::mutex> state_;
};

Status notSupported(Bundle &) {
    return RouterKestrel::isPerfInfrastructureSupported() ? 0 : NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

uint32_t archOfCoreType(Bundle &b, uint32_t coreType) {
    auto it = b.supportedFeatures->find(coreType);
    return it == b.supportedFeatures->end() ? 0 : it->second.value(object::feature::kArch);
}

// The device key of an id and the core type of its device; the state mutex is held.
Status findCoreType(Bundle &b, uint32_t id, LumoDeviceKey &key, uint32_t &coreType) {
    PerfInfraState &s = *b.perfInfraState;
    auto it = s.powerDeviceMap.find(id);
    if (it == s.powerDeviceMap.end()) {
        apiLog(kApiLogError, " <E> No Device and Core not registered for power config id %lu\n", ul(id));
        apiLog(kApiLogError, " <E> Device and Core not registered for power config id %lu\n", ul(id));
        return kPerfErrorInvalidArgument;
    }
    key = it->second;
    bool found = false;
    const uint32_t handle = b.deviceKeys->findDeviceHandle(key, 0, found);
    if (!found) {
        apiLog(kApiLogError, " <E> Device with devID[%lu] coreID[%lu], pdId[%d] not found to report CoreType\n",
               ul(key.deviceId), ul(key.coreId), static_cast<int>(key.pdId));
        return kPerfErrorInvalidArgument;
    }
    if (b.devices->getDevice(handle) == nullptr) {
        apiLog(kApiLogError, " <E> Failed to get device 0x%x\n", handle);
        return kDeviceErrorMissing;
    }
    coreType = b.devices->getDeviceCoreType(handle);
    return 0;
}

Status findArch(Bundle &b, uint32_t id, LumoDeviceKey &key, uint32_t &arch) {
    uint32_t coreType = 0;
    if (findCoreType(b, id, key, coreType) != 0) {
        apiLog(kApiLogError, " <E> Failed to find lumo device in powerDeviceMap for %u\n", id);
        return kPerfErrorInvalidArgument;
    }
    arch = archOfCoreType(b, coreType);
    return 0;
}

PerfSetting gavroSetting(const LumoGavroV3Config &g) {
    PerfSetting s;
    s.words[0] = static_cast<uint32_t>(PowerConfigOption::GAVRO_V3);
    const uint32_t members[16] = {g.contextId,           g.setGavroEnable,         g.gavroEnable,
                                  g.powerMode,           g.setSleepLatency,        g.sleepLatency,
                                  g.setSleepDisable,     g.sleepDisable,           g.setBusParams,
                                  g.busVoltageCornerMin, g.busVoltageCornerTarget, g.busVoltageCornerMax,
                                  g.setCoreParams,       g.coreVoltageCornerMin,   g.coreVoltageCornerTarget,
                                  g.coreVoltageCornerMax};
    for (uint32_t i = 0; i < 16; ++i)
        s.words[2 + i] = members[i];
    return s;
}

void logGavroMembers(const LumoGavroV3Config &g) {
    const std::pair<const char *, uint32_t> lines[15] = {
        {" <V> setGavroEnable %d\n", g.setGavroEnable},
        {" <V> gavroEnable %d\n", g.gavroEnable},
        {" <V> powerMode %d\n", g.powerMode},
        {" <V> setSleepLatency %d\n", g.setSleepLatency},
        {" <V> sleepLatency %d\n", g.sleepLatency},
        {" <V> setSleepDisable %d\n", g.setSleepDisable},
        {" <V> sleepDisable %d\n", g.sleepDisable},
        {" <V> setBusParams %d\n", g.setBusParams},
        {" <V> busVoltageCornerMin %d\n", g.busVoltageCornerMin},
        {" <V> busVoltageCornerTarget %d\n", g.busVoltageCornerTarget},
        {" <V> busVoltageCornerMax %d\n", g.busVoltageCornerMax},
        {" <V> setCoreParams %d\n", g.setCoreParams},
        {" <V> coreVoltageCornerMin %d\n", g.coreVoltageCornerMin},
        {" <V> coreVoltageCornerTarget %d\n", g.coreVoltageCornerTarget},
        {" <V> coreVoltageCornerMax %d\n", g.coreVoltageCornerMax},
    };
    for (const auto &[format, value] : lines)
        apiLog(kApiLogVerbose, format, static_cast<int>(value));
}

Status applyRpcLatency(Bundle &b, const LumoDeviceKey &key, uint32_t value) {
    LumoDeviceKey failed = kNoFailedKey;
    const Status st = b.router->setRpcControlLatency(key, value, &failed);
    if (st == 0) return 0;
    apiLog(kApiLogError, " <E> Failed to set rpc control latency %d\n", static_cast<int>(value));
    return checkForSSR(b, st, failed);
}

Status applyRpcPolling(Bundle &b, const LumoDeviceKey &key, uint32_t value, const char *failure) {
    b.router->noopSuccess();
    LumoDeviceKey failed = kNoFailedKey;
    const Status st = b.router->setRpcPollingTime(key, value, &failed);
    if (st == 0) return 0;
    apiLog(kApiLogError, failure, static_cast<int>(value));
    return checkForSSR(b, st, failed);
}

Status applyPower(Bundle &b, const LumoDeviceKey &key, const std::vector<PerfSetting> &settings) {
    LumoDeviceKey failed = kNoFailedKey;
    const Status st = b.router->setPowerConfig(key, settings, &failed);
    if (st == 0) return 0;
    apiLog(kApiLogError, " <E> Failed to set power settings\n");
    return checkForSSR(b, st, failed);
}

Status applyMemory(Bundle &b, const LumoDeviceKey &key, const std::vector<MemorySetting> &settings) {
    LumoDeviceKey failed = kNoFailedKey;
    const Status st = b.router->setMemoryConfig(key, settings, &failed);
    if (st == 0) return 0;
    apiLog(kApiLogError, " <E> Failed to set memory settings\n");
    return checkForSSR(b, st, failed);
}

Status insertDeviceInstance(PerfInfraState &s, uint32_t id, const LumoDeviceKey &key) {
    return s.powerDeviceMap.emplace(id, key).second ? 0 : kPerfErrorInvalidArgument;
}

std::vector<uint32_t> idsOfKey(PerfInfraState &s, const LumoDeviceKey &key) {
    std::vector<uint32_t> ids;
    for (const auto &[id, k] : s.powerDeviceMap) {
        if (k != key) continue;
        apiLog(kApiLogVerbose, " <V> Power config Id %lu is associated with deviceId %u, coreId %u, pdId %u\n", ul(id),
               k.deviceId, k.coreId, k.pdId);
        ids.push_back(id);
    }
    return ids;
}

Status updateRpcConfigs(Bundle &b, const LumoDeviceKey &key) {
    PerfInfraState &s = *b.perfInfraState;
    if (s.rpcLatencySet) {
        apiLog(kApiLogVerbose, " <V> set power settings rpc control latency %d\n", static_cast<int>(s.rpcLatency));
        if (const Status st = applyRpcLatency(b, key, s.rpcLatency); st != 0) return st;
    }
    if (s.rpcPollingSet) {
        apiLog(kApiLogVerbose, " <V> set power settings rpc polling time %d\n", static_cast<int>(s.rpcPolling));
        if (const Status st = applyRpcPolling(b, key, s.rpcPolling, " <E> Failed to set rpc polling time %d\n");
            st != 0)
            return st;
    }
    return 0;
}

Status updateMemoryConfigs(Bundle &b, const LumoDeviceKey &key) {
    PerfInfraState &s = *b.perfInfraState;
    if (!s.memorySet) return 0;
    return applyMemory(b, key, {MemorySetting::growSize(s.growSize)});
}

Status updatePowerConfigs(Bundle &b, const LumoDeviceKey &key) {
    PerfInfraState &s = *b.perfInfraState;
    for (const uint32_t id : idsOfKey(s, LumoDeviceKey{key.deviceId, key.coreId, 0})) {
        LumoDeviceKey idKey;
        uint32_t arch = 0;
        if (const Status st = findArch(b, id, idKey, arch); st != 0) return st;
        const auto gavro = s.gavroConfigs.find(id);
        const auto timeout = s.temlTimeoutConfigs.find(id);
        const auto temlV2 = s.temlV2Configs.find(id);
        std::vector<PerfSetting> settings;
        if (gavro != s.gavroConfigs.end()) {
            if (gavro->second.words[gavro::kSetBusParams] != 0 || gavro->second.words[gavro::kSetCoreParams] != 0)
                b.router->returnsZero64(idKey);
            settings.push_back(gavro->second);
        }
        if (timeout != s.temlTimeoutConfigs.end()) settings.push_back(timeout->second);
        if (temlV2 != s.temlV2Configs.end()) settings.push_back(temlV2->second);
        if (settings.empty()) continue;
        if (temlV2 == s.temlV2Configs.end() && RouterKestrel::archSupportsPowerFeature(arch))
            settings.push_back(defaultTemlV2Setting(id));
        if (const Status st = applyPower(b, idKey, settings); st != 0) return st;
    }
    return 0;
}

} // namespace

Status createPowerConfigIdBody(Bundle &b, uint32_t deviceId, uint32_t coreId, uint32_t *id) {
    if (const Status st = notSupported(b); st != 0) return st;
    if (b.powerConfigIds->create(id) != 0) {
        apiLog(kApiLogError, " <E> Failed to Create powerconfig ID\n");
        return kPerfErrorPlatform;
    }
    const LumoDeviceKey key{deviceId, coreId, 0};
    {
        std::lock_guard lock(b.perfInfraState->mutex);
        if (const Status st = insertDeviceInstance(*b.perfInfraState, *id, key); st != 0) {
            b.powerConfigIds->release(*id);
            return st;
        }
    }
    apiLog(kApiLogVerbose, " <V> Created power config id %lu for device id %lu core id %lu processDomain id %lu\n",
           ul(*id), ul(deviceId), ul(coreId), 0ul);
    bool found = false;
    const uint32_t handle = b.deviceKeys->findDeviceHandle(key, 0, found);
    DeviceRecord *device = found ? b.devices->getDevice(handle) : nullptr;
    if (device != nullptr) {
        std::lock_guard lock(b.perfInfraState->mutex);
        b.perfInfraState->logHandles[*id] = device->logHandle;
    } else {
        apiLog(kApiLogWarning,
               " <W> Device associated with power config ID %d not found in registry, relevant logs may be sent to "
               "the default channel\n",
               static_cast<int>(*id));
    }
    return 0;
}

Status destroyPowerConfigIdBody(Bundle &b, uint32_t id) {
    if (const Status st = notSupported(b); st != 0) return st;
    PerfInfraState &s = *b.perfInfraState;
    StateLock lock(b);
    if (b.powerConfigIds->release(id) != 0) {
        apiLog(kApiLogWarning, " <W> Power config id [%lu] is either invalid or already destroyed\n", ul(id));
        return 0;
    }
    auto it = s.powerDeviceMap.find(id);
    if (it == s.powerDeviceMap.end()) {
        apiLog(kApiLogError, " <E> No Device and Core not registered for power config id %lu\n", ul(id));
        apiLog(kApiLogError, " <E> Failed to find power config id %lu\n", ul(id));
        return kPerfErrorInvalidArgument;
    }
    const LumoDeviceKey key = it->second;
    if (id != 0) {
        s.powerDeviceMap.erase(id);
        s.logHandles.erase(id);
        s.gavroConfigs.erase(id);
        s.temlV2Configs.erase(id);
        s.temlTimeoutConfigs.erase(id);
    }
    if (const Status st = b.router->destroyPowerConfigId(key, id); st != 0) return checkForSSR(b, st, kNoFailedKey);
    apiLog(kApiLogVerbose, " <V> Destroyed power config id %lu for device id %lu core id %lu processDomain id %lu\n",
           ul(id), ul(key.deviceId), ul(key.coreId), ul(key.pdId));
    return 0;
}

Status setPowerConfigBody(Bundle &b, uint32_t id, const LumoPowerConfig **configs) {
    if (const Status st = notSupported(b); st != 0) return st;
    if (b.powerConfigIds->check(id) != 0) {
        apiLog(kApiLogError, " <E> Power config id either NULL or invalid [%lu]\n", ul(id));
        return kPerfErrorInvalidArgument;
    }
    PerfInfraState &s = *b.perfInfraState;
    StateLock lock(b);
    LumoDeviceKey key;
    uint32_t arch = 0;
    if (const Status st = findArch(b, id, key, arch); st != 0) return st;
    const bool temlV2Supported = RouterKestrel::archSupportsPowerFeature(arch);
    if (configs == nullptr) {
        apiLog(kApiLogError, " <E> Invalid power setting config\n");
        return kPerfErrorInvalidArgument;
    }
    std::vector<PerfSetting> settings;
    bool coreParamsSet = false;
    for (const LumoPowerConfig **p = configs; *p != nullptr; ++p) {
        const LumoPowerConfig &c = **p;
        switch (static_cast<PowerConfigOption>(c.option)) {
        case PowerConfigOption::GAVRO_V3: {
            const LumoGavroV3Config &g = c.gavroV3Config;
            apiLog(kApiLogVerbose, " <V> set power settings GAVRO V3 for context id %d:\n",
                   static_cast<int>(g.contextId));
            if (g.contextId != id) {
                apiLog(kApiLogError,
                       " <E> Invalid contextId: %d for gavroV3 powerConfig: %d, use Id created by "
                       "createPowerConfigId\n",
                       static_cast<int>(g.contextId), static_cast<int>(id));
                return kPerfErrorInvalidArgument;
            }
            const PerfSetting setting = gavroSetting(g);
            settings.push_back(setting);
            s.gavroConfigs[id] = setting;
            logGavroMembers(g);
            if (g.setCoreParams == 1) coreParamsSet = true;
            if (g.setBusParams != 0 || g.setCoreParams != 0) b.router->returnsZero64(key);
            break;
        }
        case PowerConfigOption::RPC_CONTROL_LATENCY: {
            const uint32_t v = c.rpcControlLatencyConfig;
            apiLog(kApiLogVerbose, " <V> set power settings rpc control latency %d\n", static_cast<int>(v));
            if (const Status st = applyRpcLatency(b, key, v); st != 0) return st;
            s.rpcLatencySet = true;
            s.rpcLatency = v;
            break;
        }
        case PowerConfigOption::RPC_POLLING_TIME: {
            const uint32_t v = c.rpcPollingTimeConfig;
            apiLog(kApiLogVerbose, " <V> set power settings rpc polling time %d\n", static_cast<int>(v));
            if (const Status st = applyRpcPolling(b, key, v, " <E> Failed to set rpc polling latency %d\n"); st != 0)
                return st;
            s.rpcPollingSet = true;
            s.rpcPolling = v;
            break;
        }
        case PowerConfigOption::TEML_TIMEOUT_INTERVAL_US: {
            const uint32_t v = c.temlTimeoutIntervalUs;
            if (!temlTimeoutInRange(v)) {
                apiLog(kApiLogError,
                       " <E> TEML timeout interval must be in the range of %d microseconds and %d microseconds\n",
                       static_cast<int>(kTemlTimeoutMinUs), static_cast<int>(kTemlTimeoutMaxUs));
                return kPerfErrorInvalidArgument;
            }
            apiLog(kApiLogVerbose, " <V> set power settings teml timeout %d\n", static_cast<int>(v));
            PerfSetting setting;
            setting.words[0] = static_cast<uint32_t>(PowerConfigOption::TEML_TIMEOUT_INTERVAL_US);
            setting.words[2] = v;
            settings.push_back(setting);
            s.temlTimeoutConfigs[id] = setting;
            break;
        }
        case PowerConfigOption::TEML_V2: {
            if (!temlV2Supported) {
                apiLog(kApiLogError, " <E> TEMLV2 is not supported in current architecture: %d\n",
                       static_cast<int>(arch));
                return kPerfErrorTemlV2Unsupported;
            }
            apiLog(kApiLogVerbose, " <V> set power settings TEML V2 for context id %d:\n", static_cast<int>(id));
            if (s.gavroConfigs.count(id) == 0) {
                apiLog(kApiLogError,
                       " <E> No gavroV3 params set for powerConfigId:%d, please pass gavroV3 params first before "
                       "teml config\n",
                       static_cast<int>(id));
                return kPerfErrorInvalidArgument;
            }
            const LumoTemlV2Config &t = c.temlV2Config;
            PerfSetting setting;
            setting.words[0] = static_cast<uint32_t>(PowerConfigOption::TEML_V2);
            setting.words[2] = id;
            setting.words[3] = t.temlPickDefault;
            setting.words[4] = t.temlVoltageCornerMin;
            setting.words[5] = t.temlVoltageCornerTarget;
            setting.words[6] = t.temlVoltageCornerMax;
            setting.words[7] = t.temlPerfMode;
            settings.push_back(setting);
            s.temlV2Configs[id] = setting;
            apiLog(kApiLogVerbose, " <V> temlVoltageCornerMin %d\n", static_cast<int>(t.temlVoltageCornerMin));
            apiLog(kApiLogVerbose, " <V> temlVoltageCornerTarget %d\n", static_cast<int>(t.temlVoltageCornerTarget));
            apiLog(kApiLogVerbose, " <V> temlVoltageCornerMax %d\n", static_cast<int>(t.temlVoltageCornerMax));
            apiLog(kApiLogVerbose, " <V> temlPerfMode %d\n", static_cast<int>(t.temlPerfMode));
            break;
        }
        case PowerConfigOption::ADAPTIVE_POLLING_TIME:
            apiLog(kApiLogVerbose, " <V> set power settings adaptive polling time %d\n",
                   static_cast<int>(c.adaptivePollingTimeConfig));
            b.router->setAdaptivePollingTime(c.adaptivePollingTimeConfig);
            break;
        default:
            apiLog(kApiLogError, " <E> Unsupported perf infra power config option\n");
            return kPerfErrorUnsupportedOption;
        }
    }
    if (settings.empty()) return 0;
    if (temlV2Supported && s.temlV2Configs.count(id) == 0 && coreParamsSet)
        settings.push_back(defaultTemlV2Setting(id));
    return applyPower(b, key, settings);
}

Status setMemoryConfigBody(Bundle &b, uint32_t deviceId, uint32_t coreId, const LumoMemoryConfig **configs) {
    if (const Status st = notSupported(b); st != 0) return st;
    PerfInfraState &s = *b.perfInfraState;
    StateLock lock(b);
    if (configs == nullptr) {
        apiLog(kApiLogError, " <E> Invalid memory setting config\n");
        return kPerfErrorInvalidArgument;
    }
    std::vector<MemorySetting> settings;
    for (const LumoMemoryConfig **p = configs; *p != nullptr; ++p) {
        if ((*p)->option != LUMO_MEMORY_CONFIG_OPTION_GROW_SIZE) {
            apiLog(kApiLogError, " <E> Unsupported perf infra memory config option\n");
            return kPerfErrorUnsupportedOption;
        }
        apiLog(kApiLogVerbose, " <V> set memory settings memory grow size %d\n",
               static_cast<int>((*p)->growSizeConfig));
        settings.push_back(MemorySetting::growSize((*p)->growSizeConfig));
        s.memorySet = true;
        s.growSize = (*p)->growSizeConfig;
    }
    if (settings.empty()) return 0;
    return applyMemory(b, LumoDeviceKey{deviceId, coreId, 0}, settings);
}

Status setLumoPowerDeviceInstanceBody(Bundle &b, uint32_t id, const LumoDeviceKey &key) {
    if (const Status st = notSupported(b); st != 0) return st;
    std::lock_guard lock(b.perfInfraState->mutex);
    return insertDeviceInstance(*b.perfInfraState, id, key);
}

Status deleteLumoPowerDeviceInstanceBody(Bundle &b, uint32_t id) {
    if (const Status st = notSupported(b); st != 0) return st;
    std::lock_guard lock(b.perfInfraState->mutex);
    b.perfInfraState->powerDeviceMap.erase(id);
    return 0;
}

Status getPowerConfigIdForDevBody(Bundle &b, std::vector<uint32_t> *ids, const LumoDeviceKey &key) {
    if (const Status st = notSupported(b); st != 0) return st;
    if (ids == nullptr) return kPerfErrorInvalidArgument;
    std::lock_guard lock(b.perfInfraState->mutex);
    for (const uint32_t id : idsOfKey(*b.perfInfraState, key))
        ids->push_back(id);
    return 0;
}

Status updatePerfInfraConfigsBody(Bundle &b, const LumoDeviceKey &key) {
    if (const Status st = notSupported(b); st != 0) return st;
    StateLock lock(b);
    if (const Status st = updateRpcConfigs(b, key); st != 0) {
        apiLog(kApiLogError, " <E> updateRpcConfigs Failed %d\n", static_cast<int>(st));
        return st;
    }
    if (const Status st = updateMemoryConfigs(b, key); st != 0) {
        apiLog(kApiLogError, " <E> updateMemoryConfigs Failed %d\n", static_cast<int>(st));
        return st;
    }
    if (const Status st = updatePowerConfigs(b, key); st != 0) {
        apiLog(kApiLogError, " <E> updatePowerConfigs Failed %d\n", static_cast<int>(st));
        return st;
    }
    return 0;
}

Status getDeviceKeyOfId(Bundle &b, uint32_t id, LumoDeviceKey *key) {
    if (const Status st = notSupported(b); st != 0) return st;
    if (key == nullptr) {
        apiLog(kApiLogError, " <E> Invalid dev config pointer\n");
        return kPerfErrorInvalidArgument;
    }
    std::lock_guard lock(b.perfInfraState->mutex);
    auto it = b.perfInfraState->powerDeviceMap.find(id);
    if (it == b.perfInfraState->powerDeviceMap.end()) {
        apiLog(kApiLogError, " <E> No Device and Core not registered for power config id %lu\n", ul(id));
        return kPerfErrorInvalidArgument;
    }
    *key = it->second;
    return 0;
}

std::vector<uint32_t> defaultPowerConfigIdList() {
    return {0};
}

Status registerDefaultPowerConfigId(Bundle &b, DeviceRecord &device, const LumoDeviceKey &key) {
    if (device.settings.getUint32(device_setting::kArch) != 68) return 0;
    {
        std::lock_guard lock(b.perfInfraState->mutex);
        if (b.perfInfraState->powerDeviceMap.count(0) != 0) {
            apiLog(kApiLogVerbose, " <V> Power Config %u already registered\n", 0u);
            return 0;
        }
    }
    return setLumoPowerDeviceInstance(b, 0, key);
}

} // namespace perf

} // namespace nyra::lumo
