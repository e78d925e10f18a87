// The power settings back end: settings packed into one flat block per apply, then applied to each device
// key as platform power requests, the engine's matrix-unit power-off interval and the platform's grow size.

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "host/kap.h"
#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/router/PowerSettings.h"

namespace nyra::lumo::power {

namespace {

constexpr uint32_t kFlatHeaderBytes = 24;
constexpr uint32_t kFlatHeaderTag = 23;
constexpr uint32_t kFlatReleaseTag = 24;
constexpr uint32_t kFlatTypePower = 1;
constexpr uint32_t kFlatTypeMemory = 2;
constexpr uint32_t kPowerEntryWords = 18;
constexpr uint32_t kMemoryEntryWords = 4;

constexpr int kPlatformNoDestroyClient = static_cast<int>(0x8000046Cu);
constexpr int kPlatformClientAlreadyDestroyed = static_cast<int>(0x8000044Au);

// The process-wide table the device-key lists are taken under.
std::mutex &deviceKeyTableMutex() {
    static std::mutex m;
    return m;
}

// One block: the 24-byte header, then the entries. Freed when the apply returns, on every path.
class PerfSettingsFlatData {
public:
    static std::unique_ptr<PerfSettingsFlatData> make(uint32_t type, uint32_t count, uint32_t tag) {
        const uint32_t entryWords = type == kFlatTypePower ? kPowerEntryWords : kMemoryEntryWords;
        auto block = std::unique_ptr<PerfSettingsFlatData>(new (std::nothrow) PerfSettingsFlatData);
        if (!block) return nullptr;
        const uint64_t words = kFlatHeaderBytes / 4 + uint64_t{count} * entryWords;
        block->words_.reset(new (std::nothrow) uint32_t[words]());
        if (!block->words_) return nullptr;
        block->words_[0] = static_cast<uint32_t>(words * 4);
        block->words_[1] = tag;
        block->words_[2] = type;
        block->words_[4] = count;
        block->entryWords_ = entryWords;
        return block;
    }
    uint32_t type() const { return words_[2]; }
    uint32_t count() const { return words_[4]; }
    uint32_t *entry(uint32_t i) { return words_.get() + kFlatHeaderBytes / 4 + uint64_t{i} * entryWords_; }

private:
    PerfSettingsFlatData() = default;
    std::unique_ptr<uint32_t[]> words_;
    uint32_t entryWords_ = 0;
};

void *clientContext(uint32_t contextId) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(contextId));
}

// The entry's own context id, else the last non-zero one of the block.
uint32_t pickContext(uint32_t entryContext, uint32_t &last) {
    if (entryContext != 0) last = entryContext;
    return last;
}

// The matrix-unit corners are not voted separately on this platform.
Status protectedCornersHook(const KapPowerRequest &) {
    return 0;
}

KapPowerRequest gavroRequest(const uint32_t *e) {
    using namespace gavro;
    KapPowerRequest r{};
    r.type = KAP_POWER_DCVS_V3;
    KapDcvsV3 &d = r.dcvs_v3;
    d.set_dcvs_enable = static_cast<uint8_t>(e[kSetGavroEnable]);
    d.dcvs_enable = static_cast<uint8_t>(e[kGavroEnable]);
    d.dcvs_option = mapPowerMode(e[kPowerMode]);
    d.set_latency = static_cast<uint8_t>(e[kSetSleepLatency]);
    d.latency = e[kSleepLatency];
    d.set_core_params = static_cast<uint8_t>(e[kSetCoreParams]);
    d.core_target_corner = mapVoltageCorner(e[kCoreCornerTarget]);
    d.core_min_corner = mapVoltageCorner(e[kCoreCornerMin]);
    d.core_max_corner = mapVoltageCorner(e[kCoreCornerMax]);
    d.set_bus_params = static_cast<uint8_t>(e[kSetBusParams]);
    d.bus_target_corner = mapVoltageCorner(e[kBusCornerTarget]);
    d.bus_min_corner = mapVoltageCorner(e[kBusCornerMin]);
    d.bus_max_corner = mapVoltageCorner(e[kBusCornerMax]);
    d.set_sleep_disable = static_cast<uint8_t>(e[kSetSleepDisable]);
    d.sleep_disable = static_cast<uint8_t>(e[kSleepDisable]);
    return r;
}

#define NYRA_GAVRO_OPTIONS_FORMAT                                                                                      \
    "set gavro enable %d, gavro enable %d, power mode %d, set sleep latency %d, sleep latency %d, set sleep "          \
    "disable %d, sleep disable %d, set bus params %d, bus min corner %d, bus target corner %d, bus max corner %d, "    \
    "set core params %d, core min corner %d, core target corner %d, core max corner %d\n"

#define NYRA_GAVRO_OPTIONS_VALUES(e)                                                                                   \
    int(e[gavro::kSetGavroEnable]), int(e[gavro::kGavroEnable]), int(e[gavro::kPowerMode]),                            \
        int(e[gavro::kSetSleepLatency]), int(e[gavro::kSleepLatency]), int(e[gavro::kSetSleepDisable]),                \
        int(e[gavro::kSleepDisable]), int(e[gavro::kSetBusParams]), int(e[gavro::kBusCornerMin]),                      \
        int(e[gavro::kBusCornerTarget]), int(e[gavro::kBusCornerMax]), int(e[gavro::kSetCoreParams]),                  \
        int(e[gavro::kCoreCornerMin]), int(e[gavro::kCoreCornerTarget]), int(e[gavro::kCoreCornerMax])

Status applyPowerBlock(PerfSettingsFlatData &block) {
    uint32_t lastContext = 0;
    for (uint32_t i = 0; i < block.count(); ++i) {
        const uint32_t *e = block.entry(i);
        switch (static_cast<PowerConfigOption>(e[0])) {
        case PowerConfigOption::TEML_V2:
            // The matrix-unit voltage vote does not exist in this build, whatever the architecture.
            apiLog(kApiLogError, " <E> TEMLV2 is not supported in current architecture\n");
            return kPerfErrorTemlV2Unsupported;
        case PowerConfigOption::TEML_TIMEOUT_INTERVAL_US:
            kestrel_nn_configure_teml_timeout_interval_us(e[2]);
            apiLog(kApiLogVerbose, " <V> Set teml timeout interval to %d us\n", static_cast<int>(e[2]));
            break;
        case PowerConfigOption::GAVRO_V3: {
            const KapPowerRequest request = gavroRequest(e);
            const uint32_t context = pickContext(e[gavro::kContextId], lastContext);
            protectedCornersHook(request);
            const int err = KAP_power_set(clientContext(context), &request);
            if (err != 0) {
                apiLog(kApiLogError,
                       " <E> Failed set power for context id %d, error = %d with options: " NYRA_GAVRO_OPTIONS_FORMAT,
                       static_cast<int>(context), err, NYRA_GAVRO_OPTIONS_VALUES(e));
                return kPerfErrorPowerRequestRefused;
            }
            apiLog(kApiLogVerbose,
                   " <V> Successfully set power for context id %d with options: " NYRA_GAVRO_OPTIONS_FORMAT,
                   static_cast<int>(context), NYRA_GAVRO_OPTIONS_VALUES(e));
            break;
        }
        default:
            apiLog(kApiLogError, " <E> Unsupported perf infra power config option %d\n", static_cast<int>(e[0]));
            return kPerfErrorUnsupportedOption;
        }
    }
    return 0;
}

Status applyMemoryBlock(PerfSettingsFlatData &block) {
    for (uint32_t i = 0; i < block.count(); ++i) {
        const uint32_t *e = block.entry(i);
        if (e[0] != kMemoryConfigGrowSize) {
            apiLog(kApiLogError, " <E> Unsupported perf infra power config option %d\n", static_cast<int>(e[0]));
            return kPerfErrorUnsupportedOption;
        }
        const int err = KAP_mem_set_grow_size(e[2], e[2]);
        if (err != 0) {
            apiLog(kApiLogError, " <E> Failed to set grow size for size %d err %d\n", static_cast<int>(e[2]), err);
            return kPerfErrorPlatform;
        }
        apiLog(kApiLogVerbose, " <V> Set grow size to size %d success\n", static_cast<int>(e[2]));
    }
    return 0;
}

Status applyBlock(PerfSettingsFlatData &block) {
    switch (block.type()) {
    case kFlatTypePower:
        return applyPowerBlock(block);
    case kFlatTypeMemory:
        return applyMemoryBlock(block);
    default:
        apiLog(kApiLogError, " <E> Invalid perf flat data type %d\n", static_cast<int>(block.type()));
        return kPerfErrorPlatform;
    }
}

// Applies the block to every key of the list. A failure that names a device for subsystem-restart handling
// stops the loop; others go on with the next key. The last key's status is the answer.
Status applyToKeys(PerfSettingsFlatData &block, const LumoDeviceKey &key, LumoDeviceKey *failed) {
    Status st = 0;
    for (const LumoDeviceKey &k : makeDeviceKeyList(key.deviceId, key.coreId)) {
        st = applyBlock(block);
        if (st == 0) continue;
        apiLog(kApiLogError, " <E> Failed to set perf settings for device id %lu core id %lu processDomain id %lu\n",
               static_cast<unsigned long>(k.deviceId), static_cast<unsigned long>(k.coreId),
               static_cast<unsigned long>(k.pdId));
        if (st == NYRA_COMMON_ERROR_SYSTEM || st == NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION) {
            if (failed != nullptr)
                *failed = k;
            else
                apiLog(kApiLogWarning, " <W> Invalid failed devKey\n");
            break;
        }
    }
    return st;
}

// The platform's RPC settings: not available here, so acknowledged without effect.
Status platformRpcSetting(uint32_t) {
    apiLog(kApiLogVerbose, " <V> unsupport feature on this platform\n");
    return 0;
}

Status rpcToKeys(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) {
    Status st = 0;
    for (const LumoDeviceKey &k : makeDeviceKeyList(key.deviceId, key.coreId)) {
        st = platformRpcSetting(value);
        if (st != 0 && (st == NYRA_COMMON_ERROR_SYSTEM || st == NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION)) {
            if (failed != nullptr) *failed = k;
            break;
        }
    }
    return st;
}

Status releasePowerBlock(PerfSettingsFlatData &block) {
    if (block.type() != kFlatTypePower) {
        apiLog(kApiLogError, " <E> Invalid perf flat data type %d\n", static_cast<int>(block.type()));
        return kPerfErrorPlatform;
    }
    uint32_t lastContext = 0;
    for (uint32_t i = 0; i < block.count(); ++i) {
        const uint32_t *e = block.entry(i);
        if (e[0] != static_cast<uint32_t>(PowerConfigOption::GAVRO_V3)) {
            apiLog(kApiLogError, " <E> Unsupported perf infra power config option %d\n", static_cast<int>(e[0]));
            return kPerfErrorUnsupportedOption;
        }
        const uint32_t context = pickContext(e[gavro::kContextId], lastContext);
        KapPowerRequest lowest{};
        lowest.type = KAP_POWER_DCVS_V3;
        if (const int err = KAP_power_set(clientContext(context), &lowest); err != 0) {
            apiLog(kApiLogError, " <E> Failed to vote for the lowest clocks and bus for context %d, err %d\n",
                   static_cast<int>(context), err);
            return kPerfErrorPlatform;
        }
        const int err =
            KAP_power_destroy_client ? KAP_power_destroy_client(clientContext(context)) : kPlatformNoDestroyClient;
        if (err == 0) continue;
        if (err == kPlatformClientAlreadyDestroyed && context == 0) {
            apiLog(kApiLogWarning, " <W> PowerCtx 0 is already destroyed\n");
            continue;
        }
        apiLog(kApiLogError, " <E> Failed to destroy context %d err %d\n", static_cast<int>(context), err);
        return kPerfErrorPlatform;
    }
    return 0;
}

} // namespace

std::vector<LumoDeviceKey> makeDeviceKeyList(uint32_t deviceId, uint32_t coreId) {
    std::lock_guard lock(deviceKeyTableMutex());
    return {LumoDeviceKey{deviceId, coreId, 0}};
}

uint32_t mapPowerMode(uint32_t mode) {
    switch (mode) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
        return mode;
    default:
        apiLog(kApiLogWarning, " <W> Invalid Power Mode setting %d, use power save mode by default\n",
               static_cast<int>(mode));
        return 4;
    }
}

uint8_t mapVoltageCorner(uint32_t corner) {
    switch (corner) {
    case 16:
        return 0;
    case 32:
    case 48:
        return 1;
    case 64:
        return 2;
    case 80:
        return 3;
    case 96:
        return 4;
    case 112:
        return 5;
    case 128:
        return 6;
    case 144:
    case 146:
    case 147:
        return 7;
    case 160:
        return 255;
    default:
        apiLog(kApiLogWarning, " <W> Invalid GAVRO Voltage Corner setting %d, disable instead\n",
               static_cast<int>(corner));
        return 0;
    }
}

Status setPerfPowerConfigs(const LumoDeviceKey &key, const std::vector<PerfSetting> &settings, LumoDeviceKey *failed) {
    if (settings.empty()) return 0;
    uint32_t count = 0;
    for (const PerfSetting &s : settings) {
        switch (static_cast<PowerConfigOption>(s.option())) {
        case PowerConfigOption::GAVRO_V3:
        case PowerConfigOption::TEML_V2:
            ++count;
            break;
        case PowerConfigOption::TEML_TIMEOUT_INTERVAL_US:
            if (!temlTimeoutInRange(s.words[2])) {
                apiLog(kApiLogError,
                       " <E> TEML timeout interval must be in the range of %d microseconds and %d microseconds\n",
                       static_cast<int>(kTemlTimeoutMinUs), static_cast<int>(kTemlTimeoutMaxUs));
                return kPerfErrorInvalidArgument;
            }
            ++count;
            break;
        case PowerConfigOption::RPC_CONTROL_LATENCY:
        case PowerConfigOption::RPC_POLLING_TIME:
            break;
        default:
            apiLog(kApiLogError, " <E> Unsupported perf infra power config option\n");
            return kPerfErrorUnsupportedOption;
        }
    }
    if (count == 0) return 0;
    auto block = PerfSettingsFlatData::make(kFlatTypePower, count, kFlatHeaderTag);
    if (!block) {
        apiLog(kApiLogError, " <E> Failed to allocate perf settings flat data\n");
        return kPerfErrorAllocation;
    }
    uint32_t next = 0;
    for (const PerfSetting &s : settings) {
        const auto option = static_cast<PowerConfigOption>(s.option());
        if (option == PowerConfigOption::RPC_CONTROL_LATENCY || option == PowerConfigOption::RPC_POLLING_TIME) continue;
        std::memcpy(block->entry(next++), s.words.data(), sizeof s.words);
    }
    return applyToKeys(*block, key, failed);
}

Status setPerfMemoryConfigs(const LumoDeviceKey &key, const std::vector<MemorySetting> &settings,
                            LumoDeviceKey *failed) {
    for (const MemorySetting &m : settings) {
        if (m.option() != kMemoryConfigGrowSize) {
            apiLog(kApiLogError, " <E> Unsupported perf infra memory config option\n");
            return kPerfErrorUnsupportedOption;
        }
    }
    if (settings.empty()) return 0;
    auto block = PerfSettingsFlatData::make(kFlatTypeMemory, static_cast<uint32_t>(settings.size()), kFlatHeaderTag);
    if (!block) {
        apiLog(kApiLogError, " <E> Failed to allocate perf settings flat data\n");
        return kPerfErrorAllocation;
    }
    for (uint32_t i = 0; i < settings.size(); ++i) {
        uint32_t *e = block->entry(i);
        e[0] = kMemoryConfigGrowSize;
        e[2] = settings[i].size();
    }
    return applyToKeys(*block, key, failed);
}

Status setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) {
    return rpcToKeys(key, value, failed);
}

Status setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) {
    apiLog(kApiLogVerbose, " <V> set power settings rpc polling time %d\n", static_cast<int>(value));
    return rpcToKeys(key, value, failed);
}

Status destroyPerfPowerConfig(const LumoDeviceKey &key, uint32_t powerConfigId) {
    auto block = PerfSettingsFlatData::make(kFlatTypePower, 1, kFlatReleaseTag);
    if (!block) {
        apiLog(kApiLogError, " <E> Failed to allocate perf settings flat data\n");
        return kPerfErrorAllocation;
    }
    uint32_t *e = block->entry(0);
    e[0] = static_cast<uint32_t>(PowerConfigOption::GAVRO_V3);
    e[gavro::kContextId] = powerConfigId;
    for (const LumoDeviceKey &k : makeDeviceKeyList(key.deviceId, key.coreId)) {
        (void)k;
        if (const Status st = releasePowerBlock(*block); st != 0) {
            apiLog(kApiLogError, " <E> Failed to destroy perf power config id %lu\n",
                   static_cast<unsigned long>(powerConfigId));
            return st;
        }
    }
    return 0;
}

} // namespace nyra::lumo::power
