// The client functions of the perf infrastructure table and the operations the router and device code call:
// each logs its start, runs in the logging scope of its device (or of its power config id), and logs its
// done line or its failure with the status.

#include "PerfInfraInternal.h"
#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/power/PerfInfrastructure.h"

namespace nyra::lumo {

namespace {

constexpr Status kProviderNotInitialized = 1100;

Status finish(const char *name, Status st, const char *failure) {
    if (st == 0)
        apiLog(kApiLogInfo, " <I> %s done. status 0x%x\n", name, 0u);
    else
        apiLog(kApiLogError, failure, static_cast<unsigned>(st));
    return st;
}

// Runs body in the logging scope of the handle; a scope that fails to set up is the answer.
template <typename F> Status inScope(Bundle &b, HandleType type, uint32_t handle, F &&body) {
    if (b.loggerSetupTask == nullptr) return body();
    return entry::inScope(b, type, handle, false, body);
}

uint32_t deviceHandleOf(Bundle &b, uint32_t deviceId, uint32_t coreId) {
    bool found = false;
    const uint32_t handle = b.deviceKeys->findDeviceHandle(LumoDeviceKey{deviceId, coreId, 0}, 0, found);
    return found ? handle : 0;
}

// The provider's bundle for a client call, copied; 1100 when the provider was never initialised.
template <typename F> Nyra_ErrorHandle_t clientCall(const char *name, F &&body) noexcept {
    return entry::withBundle(
        [name]() -> Nyra_ErrorHandle_t {
            apiLog(kApiLogError, " <%c> %s - Provider initialization never called\n", 'E', name);
            return kProviderNotInitialized;
        },
        body);
}

} // namespace

// The four functions of the client's table.
extern "C" {

static Nyra_ErrorHandle_t lumoPerfInfrastructureCreatePowerConfigId(uint32_t deviceId, uint32_t coreId, uint32_t *id) {
    return clientCall("lumoPerfInfrastructureCreatePowerConfigId",
                      [&](Bundle &b) { return perf::createPowerConfigId(b, deviceId, coreId, id); });
}

static Nyra_ErrorHandle_t lumoPerfInfrastructureDestroyPowerConfigId(uint32_t id) {
    return clientCall("lumoPerfInfrastructureDestroyPowerConfigId",
                      [&](Bundle &b) { return perf::destroyPowerConfigId(b, id); });
}

static Nyra_ErrorHandle_t lumoPerfInfrastructureSetPowerConfig(uint32_t id, const LumoPowerConfig **configs) {
    return clientCall("lumoPerfInfrastructureSetPowerConfig",
                      [&](Bundle &b) { return perf::setPowerConfig(b, id, configs); });
}

static Nyra_ErrorHandle_t lumoPerfInfrastructureSetMemoryConfig(uint32_t deviceId, uint32_t coreId,
                                                                const LumoMemoryConfig **configs) {
    return clientCall("lumoPerfInfrastructureSetMemoryConfig",
                      [&](Bundle &b) { return perf::setMemoryConfig(b, deviceId, coreId, configs); });
}

} // extern "C"

Status nyraLumoPerfInfrastructureGet(LumoPerfInfrastructure *table) {
    apiLog(kApiLogInfo, " <I> %s started.\n", "nyraLumoPerfInfrastructureGet");
    if (table == nullptr) {
        apiLog(kApiLogError, " <E> Invalid perf infrastructure pointer\n");
        return kPerfErrorInvalidArgument;
    }
    table->createPowerConfigId = NYRA_GUARDED(EntryFailure, lumoPerfInfrastructureCreatePowerConfigId);
    table->destroyPowerConfigId = NYRA_GUARDED(EntryFailure, lumoPerfInfrastructureDestroyPowerConfigId);
    table->setPowerConfig = NYRA_GUARDED(EntryFailure, lumoPerfInfrastructureSetPowerConfig);
    table->setMemoryConfig = NYRA_GUARDED(EntryFailure, lumoPerfInfrastructureSetMemoryConfig);
    return 0;
}

namespace perf {

Status createPowerConfigId(Bundle &b, uint32_t deviceId, uint32_t coreId, uint32_t *id) {
    constexpr const char *name = "lumoPerfInfrastructureCreatePowerConfigId";
    return inScope(b, HandleType::Device, deviceHandleOf(b, deviceId, coreId), [&] {
        apiLog(kApiLogInfo, " <I> %s started for deviceId: %d, coreId: %d\n\n", name, static_cast<int>(deviceId),
               static_cast<int>(coreId));
        return finish(name, createPowerConfigIdBody(b, deviceId, coreId, id),
                      " <E> Failed to create powerConfigId with error 0x%x\n");
    });
}

Status destroyPowerConfigId(Bundle &b, uint32_t id) {
    constexpr const char *name = "lumoPerfInfrastructureDestroyPowerConfigId";
    return inScope(b, HandleType::PowerConfigId, id, [&] {
        apiLog(kApiLogInfo, " <I> %s started for powerConfigId: %d\n\n", name, static_cast<int>(id));
        return finish(name, destroyPowerConfigIdBody(b, id), " <E> Failed to destroy powerConfigId with error 0x%x\n");
    });
}

Status setPowerConfig(Bundle &b, uint32_t id, const LumoPowerConfig **configs) {
    constexpr const char *name = "lumoPerfInfrastructureSetPowerConfig";
    return inScope(b, HandleType::PowerConfigId, id, [&] {
        apiLog(kApiLogInfo, " <I> %s started for powerConfigId: %d\n\n", name, static_cast<int>(id));
        return finish(name, setPowerConfigBody(b, id, configs), " <E> Failed to set powerConfig with error 0x%x\n");
    });
}

Status setMemoryConfig(Bundle &b, uint32_t deviceId, uint32_t coreId, const LumoMemoryConfig **configs) {
    constexpr const char *name = "lumoPerfInfrastructureSetMemoryConfig";
    return inScope(b, HandleType::Device, deviceHandleOf(b, deviceId, coreId), [&] {
        apiLog(kApiLogInfo, " <I> %s started for deviceId: %d, coreId: %d\n", name, static_cast<int>(deviceId),
               static_cast<int>(coreId));
        return finish(name, setMemoryConfigBody(b, deviceId, coreId, configs),
                      " <E> Failed to set memory config with error 0x%x\n");
    });
}

Status setLumoPowerDeviceInstance(Bundle &b, uint32_t id, const LumoDeviceKey &key) {
    constexpr const char *name = "setLumoPowerDeviceInstance";
    apiLog(kApiLogInfo, " <I> %s started for powerConfigId: %d, deviceId: %d, coreId: %d\n", name, static_cast<int>(id),
           static_cast<int>(key.deviceId), static_cast<int>(key.coreId));
    return finish(name, setLumoPowerDeviceInstanceBody(b, id, key),
                  " <E> Failed to set power device instance with error 0x%x\n");
}

Status deleteLumoPowerDeviceInstance(Bundle &b, uint32_t id) {
    constexpr const char *name = "deleteLumoPowerDeviceInstance";
    apiLog(kApiLogInfo, " <I> %s started for powerConfigId: %d\n", name, static_cast<int>(id));
    return finish(name, deleteLumoPowerDeviceInstanceBody(b, id),
                  " <E> Failed to delete power device instance with error 0x%x\n");
}

Status getPowerConfigIdForDev(Bundle &b, std::vector<uint32_t> *ids, const LumoDeviceKey &key) {
    constexpr const char *name = "getPowerConfigIdForDev";
    apiLog(kApiLogInfo, " <I> %s started for deviceId: %d, coreId: %d\n", name, static_cast<int>(key.deviceId),
           static_cast<int>(key.coreId));
    return finish(name, getPowerConfigIdForDevBody(b, ids, key),
                  " <E> Failed to get power config for dev with error 0x%x\n");
}

Status updatePerfInfraConfigs(Bundle &b, const LumoDeviceKey &key) {
    constexpr const char *name = "updatePerfInfraConfigs";
    apiLog(kApiLogInfo, " <I> %s started for deviceId: %d, coreId: %d\n", name, static_cast<int>(key.deviceId),
           static_cast<int>(key.coreId));
    return finish(name, updatePerfInfraConfigsBody(b, key),
                  " <E> Failed to update Perf Infra configs with error 0x%x\n");
}

} // namespace perf

} // namespace nyra::lumo
