// Device slots of the interface table: provider check, logging scope, start and done lines around one
// device pipeline call.

#include "nyra/lumo/device/DeviceEntryPoints.h"
#include "log/ApiLog.h"
#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/device/DevicePipeline.h"

using namespace nyra;
using namespace nyra::lumo;

namespace {

// The answer of a device slot called while the provider holds no bundle: one line at its level, then `answer`.
auto withoutBundle(int32_t level, const char *line, Nyra_ErrorHandle_t answer) {
    return [=]() -> Nyra_ErrorHandle_t {
        apiLog(level, line, apiLogLevelLetter(level));
        return answer;
    };
}

// Runs one device pipeline inside the call's logging scope, logging the start and done lines.
template <typename F>
Nyra_ErrorHandle_t logged(Bundle &b, HandleType type, uint32_t handle, const char *startFormat, const char *name,
                          F &&pipeline) {
    return entry::inScope(b, type, handle, false, [&]() -> Nyra_ErrorHandle_t {
        if (type == HandleType::Device)
            apiLog(kApiLogInfo, startFormat, name, handle);
        else
            apiLog(kApiLogInfo, startFormat, name);
        const Status st = pipeline();
        apiLog(kApiLogInfo, " <I> %s done. status 0x%x\n", name, static_cast<unsigned>(st));
        return st;
    });
}

} // namespace

extern "C" {

Nyra_ErrorHandle_t NyraDevice_getPlatformInfo(Nyra_LogHandle_t logger, const NyraDevice_PlatformInfo_t **info) {
    return entry::withInitializedBundle(
        withoutBundle(kApiLogError, " <%c> Provider initialization failed, unable to detect platform info\n",
                      NYRA_COMMON_ERROR_GENERAL),
        [&](Bundle &bundle) {
            return logged(bundle, HandleType::LogHandle, handleKey(logger), " <I> %s started.\n",
                          "NyraDevice_getPlatformInfo",
                          [&] { return pipeline::deviceGetPlatformInfo(bundle, handleKey(logger), info); });
        });
}

Nyra_ErrorHandle_t NyraDevice_freePlatformInfo(Nyra_LogHandle_t logger, const NyraDevice_PlatformInfo_t *info) {
    return entry::withBundle(
        withoutBundle(kApiLogWarning, " <%c> Platform data previously freed\n", NYRA_SUCCESS), [&](Bundle &bundle) {
            return logged(bundle, HandleType::LogHandle, handleKey(logger), " <I> %s started\n",
                          "NyraDevice_freePlatformInfo",
                          [&] { return pipeline::deviceFreePlatformInfo(bundle, handleKey(logger), info); });
        });
}

Nyra_ErrorHandle_t NyraDevice_getInfrastructure(const NyraDevice_Infrastructure_t *infra) {
    return entry::withBundle(
        withoutBundle(kApiLogError, " <%c> Device data previously freed\n", NYRA_COMMON_ERROR_GENERAL),
        [&](Bundle &bundle) -> Nyra_ErrorHandle_t {
            apiLog(kApiLogInfo, " <I> %s started\n", "NyraDevice_getInfrastructure");
            const Status st = pipeline::deviceGetInfrastructure(bundle, infra);
            apiLog(kApiLogInfo, " <I> %s done. status 0x%x\n", "NyraDevice_getInfrastructure",
                   static_cast<unsigned>(st));
            return st;
        });
}

Nyra_ErrorHandle_t NyraDevice_create(Nyra_LogHandle_t logger, const NyraDevice_Config_t **config,
                                     Nyra_DeviceHandle_t *device) {
    return entry::withInitializedBundle(
        withoutBundle(kApiLogError, " <%c> Unable to initialize device backend\n", NYRA_COMMON_ERROR_GENERAL),
        [&](Bundle &bundle) {
            return entry::inScope(bundle, HandleType::LogHandle, handleKey(logger), false, [&]() -> Nyra_ErrorHandle_t {
                apiLog(kApiLogInfo, " <I> %s started\n", "NyraDevice_create");
                const Status st = pipeline::deviceCreate(bundle, handleKey(logger), config, device);
                if (st != NYRA_SUCCESS)
                    apiLog(kApiLogInfo, " <I> %s done. status 0x%x\n", "NyraDevice_create", static_cast<unsigned>(st));
                else
                    apiLog(kApiLogInfo, " <I> %s done. device = 0x%x. status 0x%x\n", "NyraDevice_create",
                           handleKey(*device), 0u);
                return st;
            });
        });
}

Nyra_ErrorHandle_t NyraDevice_setConfig(Nyra_DeviceHandle_t device, const NyraDevice_Config_t **config) {
    return entry::withBundle(
        withoutBundle(kApiLogError, " <%c> Platform data freed already\n", NYRA_COMMON_ERROR_GENERAL),
        [&](Bundle &bundle) {
            return logged(bundle, HandleType::Device, handleKey(device), " <I> %s started. device = 0x%x\n",
                          "NyraDevice_setConfig", [&] { return pipeline::deviceSetConfig(bundle, device, config); });
        });
}

Nyra_ErrorHandle_t NyraDevice_getInfo(Nyra_DeviceHandle_t device, const NyraDevice_PlatformInfo_t **info) {
    return entry::withBundle(
        withoutBundle(kApiLogError, " <%c> Platform data freed already\n", NYRA_COMMON_ERROR_GENERAL),
        [&](Bundle &bundle) {
            return logged(bundle, HandleType::Device, handleKey(device), " <I> %s started. device = 0x%x\n",
                          "NyraDevice_getInfo", [&] { return pipeline::deviceGetInfo(bundle, device, info); });
        });
}

Nyra_ErrorHandle_t NyraDevice_free(Nyra_DeviceHandle_t device) {
    return entry::withBundle(
        withoutBundle(kApiLogWarning, " <%c> Device data previously freed\n", NYRA_SUCCESS), [&](Bundle &bundle) {
            return logged(bundle, HandleType::Device, handleKey(device), " <I> %s started. device = 0x%x\n",
                          "NyraDevice_free", [&] { return pipeline::deviceFree(bundle, device); });
        });
}

} // extern "C"
