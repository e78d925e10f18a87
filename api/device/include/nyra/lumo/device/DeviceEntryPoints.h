#ifndef NYRA_LUMO_DEVICE_DEVICEENTRYPOINTS_H
#define NYRA_LUMO_DEVICE_DEVICEENTRYPOINTS_H

// The interface functions of the devices; the provider's table holds their addresses.

#include "nyra/NyraInterface.h"

extern "C" {

Nyra_ErrorHandle_t NyraDevice_getPlatformInfo(Nyra_LogHandle_t logger, const NyraDevice_PlatformInfo_t **info);
Nyra_ErrorHandle_t NyraDevice_freePlatformInfo(Nyra_LogHandle_t logger, const NyraDevice_PlatformInfo_t *info);
Nyra_ErrorHandle_t NyraDevice_getInfrastructure(const NyraDevice_Infrastructure_t *infra);
Nyra_ErrorHandle_t NyraDevice_create(Nyra_LogHandle_t logger, const NyraDevice_Config_t **config,
                                     Nyra_DeviceHandle_t *device);
Nyra_ErrorHandle_t NyraDevice_setConfig(Nyra_DeviceHandle_t device, const NyraDevice_Config_t **config);
Nyra_ErrorHandle_t NyraDevice_getInfo(Nyra_DeviceHandle_t device, const NyraDevice_PlatformInfo_t **info);
Nyra_ErrorHandle_t NyraDevice_free(Nyra_DeviceHandle_t device);
}

#endif
