// The router's power operations: each hands its settings to the power back end and logs a failure.

#include "log/ApiLog.h"
#include "nyra/lumo/router/PowerSettings.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace {

Status logged(Status st, const char *message) {
    if (st != status::kSuccess) apiLog(kApiLogError, "%s", message);
    return st;
}

} // namespace

Status RouterKestrel::setPowerConfig(const LumoDeviceKey &key, const std::vector<PerfSetting> &settings,
                                     LumoDeviceKey *failed) {
    return logged(power::setPerfPowerConfigs(key, settings, failed), " <E> Failed to set power config\n");
}

Status RouterKestrel::setMemoryConfig(const LumoDeviceKey &key, const std::vector<MemorySetting> &settings,
                                      LumoDeviceKey *failed) {
    return logged(power::setPerfMemoryConfigs(key, settings, failed), " <E> Failed to set memory config\n");
}

Status RouterKestrel::setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) {
    return logged(power::setRpcControlLatency(key, value, failed), " <E> Failed to set RPC control latency\n");
}

Status RouterKestrel::setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) {
    return logged(power::setRpcPollingTime(key, value, failed), " <E> Failed to set RPC polling time\n");
}

Status RouterKestrel::destroyPowerConfigId(const LumoDeviceKey &key, uint32_t powerConfigId) {
    return logged(power::destroyPerfPowerConfig(key, powerConfigId), " <E> Failed to destroy powerConfigId\n");
}

} // namespace nyra::lumo
