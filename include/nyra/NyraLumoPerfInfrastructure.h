#ifndef NYRA_LUMO_PERF_INFRASTRUCTURE_H
#define NYRA_LUMO_PERF_INFRASTRUCTURE_H

// The Lumo backend's power and performance interface. A client obtains the record LumoDeviceInfrastructure
// through NyraDevice_getInfrastructure, creates a power configuration id for a device core, and votes clock,
// voltage, sleep and bus settings, the matrix-unit power-off interval, RPC settings and the memory grow size.

#include <stdint.h>

#include "nyra/NyraError.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LUMO_DEVICE_INFRASTRUCTURE_TYPE_PERF 0u

// Options of LumoPowerConfig.
#define LUMO_POWER_CONFIG_OPTION_GAVRO_V3 1u
#define LUMO_POWER_CONFIG_OPTION_RPC_CONTROL_LATENCY 2u
#define LUMO_POWER_CONFIG_OPTION_RPC_POLLING_TIME 3u
#define LUMO_POWER_CONFIG_OPTION_TEML_TIMEOUT_INTERVAL_US 4u
#define LUMO_POWER_CONFIG_OPTION_TEML_V2 5u
#define LUMO_POWER_CONFIG_OPTION_ADAPTIVE_POLLING_TIME 6u

// Options of LumoMemoryConfig.
#define LUMO_MEMORY_CONFIG_OPTION_GROW_SIZE 1u

// Voltage corners: multiples of 16 from 16 (corner voting disabled) to 160 (maximum), and 146 and 147.
// Power modes are the bit values 1, 2, 4, 8, 16 and 32.

// Dynamic clock and voltage scaling, version 3. contextId must be the power config id it is set for.
typedef struct {
    uint32_t contextId;
    uint32_t setGavroEnable;
    uint32_t gavroEnable;
    uint32_t powerMode;
    uint32_t setSleepLatency;
    uint32_t sleepLatency;
    uint32_t setSleepDisable;
    uint32_t sleepDisable;
    uint32_t setBusParams;
    uint32_t busVoltageCornerMin;
    uint32_t busVoltageCornerTarget;
    uint32_t busVoltageCornerMax;
    uint32_t setCoreParams;
    uint32_t coreVoltageCornerMin;
    uint32_t coreVoltageCornerTarget;
    uint32_t coreVoltageCornerMax;
} LumoGavroV3Config;

// Matrix-unit voltage corners and performance mode; needs a GAVRO_V3 setting of the same id first.
typedef struct {
    uint32_t temlPickDefault;
    uint32_t temlVoltageCornerMin;
    uint32_t temlVoltageCornerTarget;
    uint32_t temlVoltageCornerMax;
    uint32_t temlPerfMode;
} LumoTemlV2Config;

typedef struct {
    uint32_t option;
    union {
        LumoGavroV3Config gavroV3Config;
        uint32_t rpcControlLatencyConfig;
        uint32_t rpcPollingTimeConfig;
        uint32_t temlTimeoutIntervalUs; // 100 to 1,000,000 inclusive
        LumoTemlV2Config temlV2Config;
        uint32_t adaptivePollingTimeConfig;
    };
} LumoPowerConfig;

typedef struct {
    uint32_t option;
    uint32_t growSizeConfig; // bytes
} LumoMemoryConfig;

// Lists are null-terminated arrays of pointers to the records.
typedef Nyra_ErrorHandle_t (*LumoPerfInfrastructure_CreatePowerConfigIdFn_t)(uint32_t deviceId, uint32_t coreId,
                                                                             uint32_t *powerConfigId);
typedef Nyra_ErrorHandle_t (*LumoPerfInfrastructure_DestroyPowerConfigIdFn_t)(uint32_t powerConfigId);
typedef Nyra_ErrorHandle_t (*LumoPerfInfrastructure_SetPowerConfigFn_t)(uint32_t powerConfigId,
                                                                        const LumoPowerConfig **config);
typedef Nyra_ErrorHandle_t (*LumoPerfInfrastructure_SetMemoryConfigFn_t)(uint32_t deviceId, uint32_t coreId,
                                                                         const LumoMemoryConfig **config);

typedef struct {
    LumoPerfInfrastructure_CreatePowerConfigIdFn_t createPowerConfigId;
    LumoPerfInfrastructure_DestroyPowerConfigIdFn_t destroyPowerConfigId;
    LumoPerfInfrastructure_SetPowerConfigFn_t setPowerConfig;
    LumoPerfInfrastructure_SetMemoryConfigFn_t setMemoryConfig;
} LumoPerfInfrastructure;

typedef struct {
    uint32_t infraType; // LUMO_DEVICE_INFRASTRUCTURE_TYPE_PERF
    LumoPerfInfrastructure perfInfra;
} LumoDeviceInfrastructure;

#ifdef __cplusplus
}
#endif

#endif
