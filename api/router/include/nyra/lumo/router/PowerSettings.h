#ifndef NYRA_LUMO_ROUTER_POWERSETTINGS_H
#define NYRA_LUMO_ROUTER_POWERSETTINGS_H

// Power and memory settings as the perf infrastructure hands them to the router, and the back end that turns
// them into platform power requests for each device key.

#include <array>
#include <cstdint>
#include <vector>

#include "nyra/lumo/object/DeviceKey.h"

namespace nyra::lumo {

using Status = uint64_t;

// Options of a client power record; the same codes mark the settings built from them.
enum class PowerConfigOption : uint32_t {
    GAVRO_V3 = 1,
    RPC_CONTROL_LATENCY = 2,
    RPC_POLLING_TIME = 3,
    TEML_TIMEOUT_INTERVAL_US = 4,
    TEML_V2 = 5,
    ADAPTIVE_POLLING_TIME = 6,
};
inline constexpr uint32_t kMemoryConfigGrowSize = 1;

inline constexpr uint32_t kTemlTimeoutMinUs = 100;
inline constexpr uint32_t kTemlTimeoutMaxUs = 1000000;
inline bool temlTimeoutInRange(uint32_t us) {
    return us >= kTemlTimeoutMinUs && us <= kTemlTimeoutMaxUs;
}

// Status codes of the perf infrastructure.
inline constexpr Status kPerfErrorNullId = 13000;
inline constexpr Status kPerfErrorInvalidArgument = 13001;
inline constexpr Status kPerfErrorUnsupportedOption = 13002;
inline constexpr Status kPerfErrorPowerRequestRefused = 13003;
inline constexpr Status kPerfErrorTemlV2Unsupported = 13004;
inline constexpr Status kPerfErrorAllocation = 13005;
inline constexpr Status kPerfErrorPlatform = 13006;
inline constexpr Status kDeviceErrorMissing = 14000;

// One power setting: word 0 the option, word 1 zero, then its payload. A GAVRO_V3 setting carries the 16
// members of the client record from word 2 (contextId first); a Teml timeout its interval in word 2; a TEML_V2
// setting the power config id in word 2 and the five members of the client record in words 3 to 7.
struct PerfSetting {
    std::array<uint32_t, 18> words{};

    uint32_t option() const { return words[0]; }
    uint32_t contextId() const { return words[2]; }
};
static_assert(sizeof(PerfSetting) == 72);

// Word indexes of the GAVRO_V3 members.
namespace gavro {
inline constexpr uint32_t kContextId = 2, kSetGavroEnable = 3, kGavroEnable = 4, kPowerMode = 5, kSetSleepLatency = 6,
                          kSleepLatency = 7, kSetSleepDisable = 8, kSleepDisable = 9, kSetBusParams = 10,
                          kBusCornerMin = 11, kBusCornerTarget = 12, kBusCornerMax = 13, kSetCoreParams = 14,
                          kCoreCornerMin = 15, kCoreCornerTarget = 16, kCoreCornerMax = 17;
}

// The TEML_V2 setting that picks the platform's defaults for an id.
inline PerfSetting defaultTemlV2Setting(uint32_t powerConfigId) {
    PerfSetting s;
    s.words[0] = static_cast<uint32_t>(PowerConfigOption::TEML_V2);
    s.words[2] = powerConfigId;
    s.words[3] = 1; // temlPickDefault
    return s;
}

// One memory setting: option 1, zero, the grow size, one unused word.
struct MemorySetting {
    std::array<uint32_t, 4> words{};

    static MemorySetting growSize(uint32_t bytes) {
        MemorySetting m;
        m.words[0] = kMemoryConfigGrowSize;
        m.words[2] = bytes;
        return m;
    }
    uint32_t option() const { return words[0]; }
    uint32_t size() const { return words[2]; }
};
static_assert(sizeof(MemorySetting) == 16);

// The key every failed-key output starts as.
inline constexpr LumoDeviceKey kNoFailedKey{0xffffffffu, 0xffffffffu, 0xffffffffu};

namespace power {

// The device keys one key's settings are applied to, in order.
std::vector<LumoDeviceKey> makeDeviceKeyList(uint32_t deviceId, uint32_t coreId);

// API power mode and voltage corner to the platform's codes; unknown values are logged and replaced.
uint32_t mapPowerMode(uint32_t mode);
uint8_t mapVoltageCorner(uint32_t corner);

// The back end. Failures with status 1003 or 1007 name the device key they happened on in *failed (left as
// it was otherwise); the caller starts it as kNoFailedKey.
Status setPerfPowerConfigs(const LumoDeviceKey &key, const std::vector<PerfSetting> &settings, LumoDeviceKey *failed);
Status setPerfMemoryConfigs(const LumoDeviceKey &key, const std::vector<MemorySetting> &settings,
                            LumoDeviceKey *failed);
Status setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed);
Status setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed);
Status destroyPerfPowerConfig(const LumoDeviceKey &key, uint32_t powerConfigId);

} // namespace power

} // namespace nyra::lumo

#endif
