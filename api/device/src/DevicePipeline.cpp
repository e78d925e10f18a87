#include "nyra/lumo/device/DevicePipeline.h"

#include <algorithm>
#include <cstring>

#include "log/ApiLog.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/power/PerfInfrastructure.h"
#include "nyra/soc/SocInfo.h"

namespace nyra::lumo {

namespace {

constexpr size_t kExtensionSize = 20;

size_t alignUp(size_t n) {
    constexpr size_t a = alignof(std::max_align_t);
    return (n + a - 1) / a * a;
}

bool logHandleKnown(Bundle &b, uint32_t logHandle) {
    return logHandle == 0 || b.loggerSetupTask->logHandles().contains(logHandle);
}

SupportedFeatureRecord &featuresOfCoreType(Bundle &b, uint32_t coreType) {
    // A core type the table lacks gets the neutral record: every value 0, one core.
    return b.supportedFeatures->try_emplace(coreType, SupportedFeatureRecord::makeDefault()).first->second;
}

// Model id of the SoC record of the chip this process runs on.
int32_t currentSocModelId() {
    return currentSocRecord(socInfoInstance()).model;
}

// A custom device config: the router reads the option word at the front of its payload.
Status applyDeviceCustomConfig(const NyraDevice_Config_t &config) {
    uint32_t option = 0;
    std::memcpy(&option, config.customConfig, sizeof option);
    return RouterKestrel::applyDeviceCustomConfig(option);
}

// The signed-protection-domain device id of a device must be one of the platform's devices; a device without
// the setting gets the default one (unsigned).
Status checkSignedPdDeviceId(const NyraDevice_PlatformInfo_t &platform, DeviceRecord &device) {
    std::lock_guard lock(device.mutex);
    if (!device.signedPd) {
        device.signedPd = std::make_unique<SignedPdSetting>();
        apiLog(kApiLogVerbose, " <V> Setting default value for unsigned PD usage\n");
        return 0;
    }
    if (!device.signedPd->usesSignedPd) return 0;
    for (uint32_t i = 0; i < platform.v1.numHwDevices && platform.v1.hwDevices; ++i)
        if (platform.v1.hwDevices[i].v1.deviceId == device.signedPd->deviceId) return 0;
    apiLog(kApiLogError,
           " <E> Device Id (%lu) is not valid, please check the device ID in custom config for signed PD \n",
           static_cast<unsigned long>(device.signedPd->deviceId));
    return NYRA_DEVICE_ERROR_INVALID_CONFIG;
}

// The perf infrastructure, made once and cached in the key registry.
Status getPerfInfrastructure(DeviceKeyRegistry &keys, const NyraDevice_Infrastructure_t *out) {
    std::lock_guard lock(keys.mutex());
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> Invalid device infrastructure pointer\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    if (!keys.infrastructure) {
        auto made = std::make_unique<LumoDeviceInfrastructure>();
        made->infraType = LUMO_DEVICE_INFRASTRUCTURE_TYPE_PERF;
        if (nyraLumoPerfInfrastructureGet(&made->perfInfra) != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to get perf infrastructure\n");
            return 0x7fffffff;
        }
        keys.infrastructure = std::move(made);
    }
    *const_cast<NyraDevice_Infrastructure_t *>(out) = keys.infrastructure.get();
    return 0;
}

} // namespace

Status validateCustomPlatformConfig(const NyraDevice_PlatformInfo_t *client,
                                    const NyraDevice_PlatformInfo_t *reference) {
    if (client == nullptr || reference == nullptr) {
        apiLog(kApiLogError, " <E> Invalid platformInfo passed to validateCustomPlatformConfig\n");
        return NYRA_DEVICE_ERROR_INVALID_CONFIG;
    }
    if (client->v1.numHwDevices == 0 || client->v1.hwDevices == nullptr) {
        apiLog(kApiLogError, " <E> Invalid number of hw devices configured by client\n");
        return NYRA_DEVICE_ERROR_INVALID_CONFIG;
    }
    const NyraDevice_HardwareDeviceInfoV1_t &dev = client->v1.hwDevices[0].v1;
    if (dev.deviceId >= reference->v1.numHwDevices || reference->v1.hwDevices == nullptr) {
        apiLog(kApiLogError, " <E> Invalid deviceId[%u], max deviceID supported by the platform is [%u]\n",
               dev.deviceId, reference->v1.numHwDevices);
        return NYRA_DEVICE_ERROR_INVALID_CONFIG;
    }
    const NyraDevice_HardwareDeviceInfoV1_t &ref = reference->v1.hwDevices[dev.deviceId].v1;
    if (dev.numCores < 1 || dev.numCores > ref.numCores || dev.cores == nullptr) {
        apiLog(kApiLogError, " <E> Invalid number of cores[%u], supported numcores[%u]\n", dev.numCores, ref.numCores);
        return NYRA_DEVICE_ERROR_INVALID_CONFIG;
    }
    for (uint32_t i = 0; i < dev.numCores; ++i) {
        const NyraDevice_CoreInfoV1_t &core = dev.cores[i].v1;
        // The platform numbers its cores from 1: a client core must be one the reference device lists.
        const NyraDevice_CoreInfoV1_t *match = nullptr;
        for (uint32_t r = 0; r < ref.numCores && ref.cores; ++r)
            if (ref.cores[r].v1.coreId == core.coreId) match = &ref.cores[r].v1;
        if (match == nullptr) {
            apiLog(kApiLogError, " <E> Invalid custom coreID[%u], platform supports maximum [%u] cores\n", core.coreId,
                   ref.numCores);
            return NYRA_DEVICE_ERROR_INVALID_CONFIG;
        }
        if (core.coreType != match->coreType) {
            apiLog(kApiLogError,
                   " <E> Invalid core type[%u] passed for device id[%u] coreID[%u]; correct core type[%u]\n",
                   core.coreType, dev.deviceId, core.coreId, match->coreType);
            return NYRA_DEVICE_ERROR_INVALID_CONFIG;
        }
    }
    return NYRA_SUCCESS;
}

namespace pipeline {

Status deviceSavePlatformInfo(DeviceRecord &record, const NyraDevice_PlatformInfo_t &platform, uint64_t) {
    std::lock_guard lock(record.mutex);
    const NyraDevice_HardwareDeviceInfo_t &src = platform.v1.hwDevices[0];
    const uint32_t cores = src.v1.numCores;
    const size_t devOff = alignUp(sizeof(NyraDevice_PlatformInfo_t));
    const size_t extOff = alignUp(devOff + sizeof(NyraDevice_HardwareDeviceInfo_t));
    const size_t coreOff = alignUp(extOff + kExtensionSize);
    const size_t total = coreOff + size_t{cores} * sizeof(NyraDevice_CoreInfo_t);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total]());
    if (!block) {
        apiLog(kApiLogError, " <E> Failed to allocate memory to save platform info\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    auto *info = reinterpret_cast<NyraDevice_PlatformInfo_t *>(block.get());
    auto *dev = reinterpret_cast<NyraDevice_HardwareDeviceInfo_t *>(block.get() + devOff);
    auto *core = reinterpret_cast<NyraDevice_CoreInfo_t *>(block.get() + coreOff);
    *info = platform;
    info->v1.numHwDevices = 1;
    info->v1.hwDevices = dev;
    *dev = src;
    dev->v1.deviceInfoExtension = block.get() + extOff;
    if (src.v1.deviceInfoExtension) std::memcpy(block.get() + extOff, src.v1.deviceInfoExtension, kExtensionSize);
    dev->v1.cores = core;
    std::copy_n(src.v1.cores, cores, core);
    record.savedPlatformInfo.block = std::move(block);
    record.savedPlatformInfo.size = total;
    return NYRA_SUCCESS;
}

Status deviceSetupPlatform(Bundle &b, uint32_t logHandle, const NyraDevice_PlatformInfo_t *platform, uint32_t device,
                           DeviceRecord &record) {
    if (platform == nullptr) {
        apiLog(kApiLogError, " <E> Invalid argument passed\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    RouterPort &router = *b.router;
    if (Status st = checkSignedPdDeviceId(*platform, record); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to validate custom config\n");
        return st;
    }
    if (Status st = validateCustomPlatformConfig(platform, router.platformInfo()); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Falied to validate the platform config\n");
        return st;
    }
    uint64_t size = 0;
    const NyraDevice_HardwareDeviceInfo_t &hw = platform->v1.hwDevices[0];
    Status st = NYRA_SUCCESS;
    if (hw.v1.numCores > 1) {
        if (Status m = router.multicoreUnavailable(); m != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Multicore not supported, failed with error: %d\n", static_cast<int>(m));
            return m;
        }
        bool rejected = false;
        st = createMulticoreDevice(b, logHandle, hw, size, device, record, rejected);
        if (rejected) {
            apiLog(kApiLogError, " <E> Multicore Transport setup failed with error: %d\n", static_cast<int>(st));
            return st;
        }
    } else {
        const LumoDeviceKey key{hw.v1.deviceId, hw.v1.cores[0].v1.coreId, 0};
        DeviceKeyRegistry &keys = *b.deviceKeys;
        bool bind = true;
        if (!keys.hasKeyUnlocked(key)) {
            if (Status t = router.registerDefaultPowerConfig(logHandle, record, key); t != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Transport layer setup failed: %d\n", static_cast<int>(t));
                st = checkForSSR(b, t, key);
                if (st == 0x7fffffffu) st = NYRA_DEVICE_ERROR_HARDWARE_UNAVAILABLE;
                bind = false;
            } else {
                perf::registerDefaultPowerConfigId(b, record, key);
                if (Status l = router.setLogLevel(getMaxLogLevel(), b.graphEnvs->getActiveEnvHandle(), &key);
                    l != NYRA_SUCCESS) {
                    st = checkForSSR(b, l, key);
                    apiLog(kApiLogError, " <E> Error setting skel log level, err %d\n", static_cast<int>(st));
                }
                keys.insertKeyUnlocked(key);
            }
        }
        if (bind) {
            keys.appendDeviceUnlocked(key, device);
            record.addKey(key);
        }
    }
    if (st == NYRA_SUCCESS) return deviceSavePlatformInfo(record, *platform, size);
    if (!record.keySnapshot().empty()) {
        if (Status c = RouterKestrel::cleanupDeviceTransport(); c != NYRA_SUCCESS)
            apiLog(kApiLogError, " <E> Failed to cleanup device transport: %d\n", static_cast<int>(c));
    }
    return st;
}

Status deviceLoadDefaultPlatformInfo(Bundle &b, uint32_t logHandle, uint32_t device, DeviceRecord &record) {
    apiLog(kApiLogVerbose, " <V> Config not passed. Loading default platform info!\n");
    const NyraDevice_PlatformInfo_t *routerInfo = b.router->platformInfo();
    if (routerInfo == nullptr) return NYRA_SUCCESS;
    Status st;
    if (currentSocModelId() == 72 && routerInfo->v1.numHwDevices > 0 && routerInfo->v1.hwDevices[0].v1.numCores > 0) {
        // This SoC runs on its first core only.
        const NyraDevice_HardwareDeviceInfoV1_t &first = routerInfo->v1.hwDevices[0].v1;
        NyraDevice_CoreInfo_t core{};
        core.version = NYRA_DEVICE_CORE_INFO_VERSION_1;
        core.v1 = {first.cores[0].v1.coreId, first.cores[0].v1.coreType, nullptr};
        NyraDevice_HardwareDeviceInfo_t hw{};
        hw.version = NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
        hw.v1 = {first.deviceId, first.deviceType, 1, &core, nullptr};
        NyraDevice_PlatformInfo_t info{};
        info.version = NYRA_DEVICE_PLATFORM_INFO_VERSION_1;
        info.v1 = {1, &hw};
        st = deviceSetupPlatform(b, logHandle, &info, device, record);
    } else {
        st = deviceSetupPlatform(b, logHandle, routerInfo, device, record);
    }
    if (st != NYRA_SUCCESS)
        apiLog(kApiLogError, " <E> Failed to parse default platform info: %d\n", static_cast<int>(st));
    return st;
}

Status deviceParseConfigs(Bundle &b, uint32_t logHandle, const NyraDevice_Config_t **config, uint32_t device,
                          DeviceRecord &record) {
    if (!logHandleKnown(b, logHandle)) {
        apiLog(kApiLogError, " <E> Invalid logger handle, Handle = %p\n",
               reinterpret_cast<void *>(static_cast<uintptr_t>(logHandle)));
        return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    }
    if (config == nullptr || config[0] == nullptr) return deviceLoadDefaultPlatformInfo(b, logHandle, device, record);
    const NyraDevice_PlatformInfo_t *platform = nullptr;
    for (const NyraDevice_Config_t **it = config; *it != nullptr; ++it) {
        const NyraDevice_Config_t &c = **it;
        if (c.option == NYRA_DEVICE_CONFIG_OPTION_CUSTOM) {
            apiLog(kApiLogVerbose, " <V> Validating device config %p\n", static_cast<const void *>(&c));
            if (c.customConfig == nullptr) {
                apiLog(kApiLogError, " <E> Invalid config passed\n");
                apiLog(kApiLogError, " <E> Failed to parse custom config: %d\n", NYRA_DEVICE_ERROR_INVALID_CONFIG);
                return NYRA_DEVICE_ERROR_INVALID_CONFIG;
            }
            apiLog(kApiLogVerbose, " <V> Setting device config %p via router\n", static_cast<const void *>(&c));
            if (Status st = applyDeviceCustomConfig(c); st != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Failed to parse custom config: %d\n", static_cast<int>(st));
                return st;
            }
        } else if (c.option == NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO) {
            platform = c.hardwareInfo;
        } else {
            apiLog(kApiLogError, " <E> Invalid config option passed: %d\n", static_cast<int>(c.option));
            return NYRA_DEVICE_ERROR_INVALID_CONFIG;
        }
    }
    if (platform != nullptr) {
        const Status st = deviceSetupPlatform(b, logHandle, platform, device, record);
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError, " <E> Failed to parse default platform info: %d\n", static_cast<int>(st));
        return st;
    }
    const Status st = deviceLoadDefaultPlatformInfo(b, logHandle, device, record);
    if (st != NYRA_SUCCESS)
        apiLog(kApiLogError, " <E> Failed to load default platform info: %d\n", static_cast<int>(st));
    return st;
}

Status deviceCreate(Bundle &b, uint32_t logHandle, const NyraDevice_Config_t **config, Nyra_DeviceHandle_t *out) {
    std::lock_guard lock(b.deviceKeys->mutex());
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> Invalid device argument passed\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t handle = b.devices->add();
    if (handle == 0) {
        apiLog(kApiLogError, " <%c> Failed to create device\n", 'E');
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    *out = keyHandle<Nyra_DeviceHandle_t>(handle);
    DeviceRecord &record = *b.devices->getDevice(handle);
    apiLog(kApiLogVerbose, " <V> Create device with id 0x%x\n", handle);
    auto undo = [&](Status st) {
        b.devices->remove(handle);
        *out = nullptr;
        return st;
    };
    const uint32_t coreType = b.devices->getDeviceCoreType(handle);
    if (Status st = RouterKestrel::initDeviceSettings(record.settings, featuresOfCoreType(b, coreType));
        st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Failed to initialize supported device\n", 'E');
        return st;
    }
    if (Status st = RouterKestrel::defaultDeviceSettingsHook(); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> Failed to initialize default device settings\n", 'E');
        return undo(st);
    }
    if (Status st = deviceParseConfigs(b, logHandle, config, handle, record); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to parse platform config: %d\n", static_cast<int>(st));
        b.deviceKeys->unlinkDeviceUnlocked(handle);
        return undo(st);
    }
    record.logHandle = logHandle;
    if (Status st = RouterKestrel::traceLoggerSetupHook(); st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <%c> ITrace logger setup failed\n", 'E');
        return st;
    }
    return NYRA_SUCCESS;
}

Status deviceSetConfig(Bundle &b, Nyra_DeviceHandle_t deviceHandle, const NyraDevice_Config_t **config) {
    const uint32_t device = handleKey(deviceHandle);
    if (device == 0) {
        apiLog(kApiLogError, " <E> Invalid device handle passed to set config function\n");
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    if (config == nullptr || config[0] == nullptr) config = RouterKestrel::defaultDeviceConfigs();
    std::lock_guard lock(b.deviceKeys->mutex());
    DeviceRecord *record = b.devices->getDevice(device);
    if (record == nullptr) {
        apiLog(kApiLogError, " <E> Invalid device handle passed to set config function\n");
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    if (config == nullptr) return NYRA_SUCCESS;
    featuresOfCoreType(b, b.devices->getDeviceCoreType(device));
    for (const NyraDevice_Config_t **it = config; *it != nullptr; ++it) {
        apiLog(kApiLogVerbose, " <V> Attempting to apply config %p to device %u\n", static_cast<const void *>(*it),
               device);
        apiLog(kApiLogVerbose, " <V> Validating device config %p\n", static_cast<const void *>(*it));
        if ((*it)->customConfig == nullptr) {
            apiLog(kApiLogError, " <E> Invalid config passed\n");
            return NYRA_DEVICE_ERROR_INVALID_CONFIG;
        }
        apiLog(kApiLogVerbose, " <V> Setting device config %p via router\n", static_cast<const void *>(*it));
        if (Status st = applyDeviceCustomConfig(**it); st != NYRA_SUCCESS) return st;
    }
    return NYRA_SUCCESS;
}

Status deviceGetInfo(Bundle &b, Nyra_DeviceHandle_t deviceHandle, const NyraDevice_PlatformInfo_t **info) {
    const uint32_t device = handleKey(deviceHandle);
    if (device == 0) {
        apiLog(kApiLogError, " <E> Invalid handle passed\n");
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    if (info == nullptr) {
        apiLog(kApiLogError, " <E> Invalid arguments passed\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    std::lock_guard lock(b.deviceKeys->mutex());
    DeviceRecord *record = b.devices->getDevice(device);
    if (record == nullptr) {
        apiLog(kApiLogError, " <E> No device found in registry\n");
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    std::lock_guard recordLock(record->mutex);
    *info = record->savedPlatformInfo.info();
    return NYRA_SUCCESS;
}

Status deviceFree(Bundle &b, Nyra_DeviceHandle_t deviceHandle) {
    const uint32_t device = handleKey(deviceHandle);
    if (device == 0) {
        apiLog(kApiLogError, " <E> Invalid device passed\n");
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    Status result = NYRA_SUCCESS;
    {
        std::lock_guard lock(b.deviceKeys->mutex());
        DeviceRecord *record = b.devices->getDevice(device);
        if (record == nullptr) {
            apiLog(kApiLogError, " <E> No device found in registry\n");
            return NYRA_DEVICE_ERROR_INVALID_HANDLE;
        }
        if (record->hasContexts()) {
            apiLog(kApiLogError, " <E> free device failed. There are context still associated with this device\n");
            return NYRA_DEVICE_ERROR_ASSOCIATED_TO_CONTEXT;
        }
        RouterKestrel::deviceFreeHook();
        if (Status st = RouterKestrel::cleanupDeviceTransport(); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to cleanup device tranport: %d\n", static_cast<int>(st));
            result = st;
        }
        // The handle is recycled: leaving it in the key lists would make them name the next device.
        b.deviceKeys->unlinkDeviceUnlocked(device);
        b.devices->remove(device);
    }
    b.backends->unregisterDevice(device);
    return result;
}

Status deviceGetPlatformInfo(Bundle &b, uint32_t logHandle, const NyraDevice_PlatformInfo_t **info) {
    if (!RouterKestrel::isPlatformInfoSupported()) {
        apiLog(kApiLogError, " <E> NyraDevice_getPlatformInfo API not supported\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (!logHandleKnown(b, logHandle)) {
        apiLog(kApiLogError, " <E> Invalid logger handle, Handle = 0x%x\n", logHandle);
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    if (info == nullptr) {
        apiLog(kApiLogError, " <E> Invalid platform info handle\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    const NyraDevice_PlatformInfo_t *own = b.router->platformInfo();
    if (own == nullptr) {
        apiLog(kApiLogError, " <E> NyraDevice_getPlatformInfo API not supported\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    *info = own;
    return NYRA_SUCCESS;
}

Status deviceFreePlatformInfo(Bundle &b, uint32_t logHandle, const NyraDevice_PlatformInfo_t *info) {
    if (!RouterKestrel::isPlatformInfoSupported()) {
        apiLog(kApiLogError, " <E> NyraDevice_freePlatformInfo API not supported\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    if (info == nullptr) {
        apiLog(kApiLogError, " <E> Invalid platform info %p\n", static_cast<const void *>(info));
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    if (!logHandleKnown(b, logHandle)) {
        apiLog(kApiLogError, " <E> Invalid logger handle, Handle = 0x%x\n", logHandle);
        return NYRA_DEVICE_ERROR_INVALID_HANDLE;
    }
    // The router owns its platform information: nothing is freed.
    return NYRA_SUCCESS;
}

Status deviceGetInfrastructure(Bundle &b, const NyraDevice_Infrastructure_t *infra) {
    if (!RouterKestrel::isDeviceInfrastructureSupported()) {
        apiLog(kApiLogError, " <E> NyraDevice_getInfrastructure API not supported on this platform\n");
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    const Status st = getPerfInfrastructure(*b.deviceKeys, infra);
    if (st != NYRA_SUCCESS)
        apiLog(kApiLogError, " <E> NyraDevice_getInfrastructure Failed with error: %d\n", static_cast<int>(st));
    return st;
}

} // namespace pipeline

} // namespace nyra::lumo
