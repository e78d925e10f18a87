#ifndef NYRA_LUMO_PROVIDER_ENTRYPOINTS_H
#define NYRA_LUMO_PROVIDER_ENTRYPOINTS_H

// The interface functions this layer answers so far; the table holds their addresses.

#include "nyra/NyraInterface.h"

extern "C" {

Nyra_ErrorHandle_t NyraProperty_hasCapability(Nyra_PropertyKey_t key);
Nyra_ErrorHandle_t NyraBackend_create(Nyra_LogHandle_t logger, const NyraBackend_Config_t **config,
                                      Nyra_BackendHandle_t *backend);
Nyra_ErrorHandle_t NyraBackend_setConfig(Nyra_BackendHandle_t backend, const NyraBackend_Config_t **config);
Nyra_ErrorHandle_t NyraBackend_getApiVersion(Nyra_ApiVersion_t *version);
Nyra_ErrorHandle_t NyraBackend_getBuildId(const char **id);
Nyra_ErrorHandle_t NyraBackend_registerOpPackage(Nyra_BackendHandle_t backend, const char *packagePath,
                                                 const char *interfaceProvider, const char *target);
Nyra_ErrorHandle_t NyraBackend_getSupportedOperations(Nyra_BackendHandle_t backend, uint32_t *numOperations,
                                                      const NyraBackend_OperationName_t **operations);
Nyra_ErrorHandle_t NyraBackend_validateOpConfig(Nyra_BackendHandle_t backend, Nyra_OpConfig_t opConfig);
Nyra_ErrorHandle_t NyraBackend_free(Nyra_BackendHandle_t backend);
Nyra_ErrorHandle_t NyraBackend_reservedA(Nyra_BackendHandle_t backend, const void *arg);
Nyra_ErrorHandle_t NyraContext_reservedA(Nyra_ContextHandle_t context, const void *arg);
Nyra_ErrorHandle_t NyraContext_reservedB(Nyra_ContextHandle_t context, const void *arg);

Nyra_ErrorHandle_t NyraDevice_getPlatformInfo(Nyra_LogHandle_t logger, const NyraDevice_PlatformInfo_t **info);
Nyra_ErrorHandle_t NyraDevice_freePlatformInfo(Nyra_LogHandle_t logger, const NyraDevice_PlatformInfo_t *info);
Nyra_ErrorHandle_t NyraDevice_getInfrastructure(const NyraDevice_Infrastructure_t *infra);
Nyra_ErrorHandle_t NyraDevice_create(Nyra_LogHandle_t logger, const NyraDevice_Config_t **config,
                                     Nyra_DeviceHandle_t *device);
Nyra_ErrorHandle_t NyraDevice_setConfig(Nyra_DeviceHandle_t device, const NyraDevice_Config_t **config);
Nyra_ErrorHandle_t NyraDevice_getInfo(Nyra_DeviceHandle_t device, const NyraDevice_PlatformInfo_t **info);
Nyra_ErrorHandle_t NyraDevice_free(Nyra_DeviceHandle_t device);
}

namespace nyra::lumo {

// Capability answer of a property key (0 supported, 1000 not supported, 2000 unknown key), router queries
// aside.
Nyra_ErrorHandle_t capabilityOfKey(uint32_t key);
// "v" major.minor.patch "." twelve digits of the build time "_" six digits of the build number.
const char *buildId();

} // namespace nyra::lumo

#endif
