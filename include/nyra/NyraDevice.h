#ifndef NYRA_DEVICE_H
#define NYRA_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NYRA_DEVICE_PLATFORM_INFO_VERSION_1 1u
#define NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1 1u
#define NYRA_DEVICE_CORE_INFO_VERSION_1 1u

// The version fields' types, as recorded programs cast them.
typedef uint32_t NyraDevice_PlatformInfoVersion_t;
typedef uint32_t NyraDevice_HardwareDeviceInfoVersion_t;
typedef uint32_t NyraDevice_CoreInfoVersion_t;

typedef struct {
    uint32_t coreId;
    uint32_t coreType;
    void *coreInfoExtension;
} NyraDevice_CoreInfoV1_t;

typedef struct {
    uint32_t version;
    union {
        NyraDevice_CoreInfoV1_t v1;
    };
} NyraDevice_CoreInfo_t;

typedef struct {
    uint32_t deviceId;
    uint32_t deviceType;
    uint32_t numCores;
    NyraDevice_CoreInfo_t *cores;
    void *deviceInfoExtension;
} NyraDevice_HardwareDeviceInfoV1_t;

typedef struct {
    uint32_t version;
    union {
        NyraDevice_HardwareDeviceInfoV1_t v1;
    };
} NyraDevice_HardwareDeviceInfo_t;

typedef struct {
    uint32_t numHwDevices;
    NyraDevice_HardwareDeviceInfo_t *hwDevices;
} NyraDevice_PlatformInfoV1_t;

typedef struct {
    uint32_t version;
    union {
        NyraDevice_PlatformInfoV1_t v1;
    };
} NyraDevice_PlatformInfo_t;

#ifdef __cplusplus
}
#endif

#endif
