#ifndef NYRA_LUMO_DEVICE_DEVICEPIPELINE_H
#define NYRA_LUMO_DEVICE_DEVICEPIPELINE_H

#include "nyra/lumo/backend/Provider.h"

namespace nyra::lumo {

namespace pipeline {

Status deviceCreate(Bundle &bundle, uint32_t logHandle, const NyraDevice_Config_t **config,
                    Nyra_DeviceHandle_t *device);
Status deviceSetConfig(Bundle &bundle, Nyra_DeviceHandle_t device, const NyraDevice_Config_t **config);
Status deviceGetInfo(Bundle &bundle, Nyra_DeviceHandle_t device, const NyraDevice_PlatformInfo_t **info);
Status deviceFree(Bundle &bundle, Nyra_DeviceHandle_t device);
Status deviceGetPlatformInfo(Bundle &bundle, uint32_t logHandle, const NyraDevice_PlatformInfo_t **info);
Status deviceFreePlatformInfo(Bundle &bundle, uint32_t logHandle, const NyraDevice_PlatformInfo_t *info);
Status deviceGetInfrastructure(Bundle &bundle, const NyraDevice_Infrastructure_t *infra);

// The caller holds the device-key registry mutex for these.
Status deviceParseConfigs(Bundle &bundle, uint32_t logHandle, const NyraDevice_Config_t **config, uint32_t device,
                          DeviceRecord &record);
Status deviceLoadDefaultPlatformInfo(Bundle &bundle, uint32_t logHandle, uint32_t device, DeviceRecord &record);
Status deviceSetupPlatform(Bundle &bundle, uint32_t logHandle, const NyraDevice_PlatformInfo_t *platform,
                           uint32_t device, DeviceRecord &record);
Status deviceSavePlatformInfo(DeviceRecord &record, const NyraDevice_PlatformInfo_t &platform, uint64_t size);
Status createMulticoreDevice(Bundle &bundle, uint32_t logHandle, const NyraDevice_HardwareDeviceInfo_t &requested,
                             uint64_t &size, uint32_t device, DeviceRecord &record, bool &rejected);

} // namespace pipeline

Status validateCustomPlatformConfig(const NyraDevice_PlatformInfo_t *client,
                                    const NyraDevice_PlatformInfo_t *reference);
// Index of the first hardware device with more than one core; the device count plus 1 when there is none.
uint32_t findMulticoreHwDevice(const NyraDevice_PlatformInfo_t &platform);

} // namespace nyra::lumo

#endif
