#ifndef NYRA_LUMO_OBJECT_GRAPHSETTINGS_H
#define NYRA_LUMO_OBJECT_GRAPHSETTINGS_H

// How a graph's settings become engine graph options: resolution across the graph's, its context's and its
// device's tables, the per-slot option rules, the custom graph configurations of the backend and the SoC
// model of a device configuration.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <variant>

#include "nyra/foundation/SettingsTable.h"
#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/Priority.h"

namespace nyra {
class DeviceRecord;
}

namespace nyra::lumo::object {

// Sets one named engine option on the graph's engine graph (environment and engine graph bound by the
// caller); 0 on success, the engine's answer otherwise.
using GraphOptionSetter = std::function<Status(const char *name, const char *value)>;

// A resolved slot: the value in the slot's type, and whether any source had it.
struct ResolvedValue {
    std::variant<bool, uint32_t, uint64_t> value;
    bool found = false;
};

// The backend's custom graph configuration: an option and its value.
inline constexpr uint32_t kGraphConfigOptimization = 1;
inline constexpr uint32_t kGraphConfigVtcmSizeMb = 3;
inline constexpr uint32_t kGraphConfigFoldReluOff = 4;
inline constexpr uint32_t kGraphConfigShortDepthConvOff = 5;
inline constexpr uint32_t kGraphConfigNumVexaThreads = 6;
inline constexpr uint32_t kGraphConfigVtcmWindow = 9;
inline constexpr uint32_t kGraphConfigVtcmSizeBytes = 10;
inline constexpr uint32_t kGraphConfigTemlOpBounding = 11;
inline constexpr uint32_t kGraphConfigUndefined = 0x7fffffff;

struct LumoGraphCustomConfig {
    uint32_t option = kGraphConfigUndefined;
    union {
        struct {
            uint32_t type;
            float value;
        } optimizationOption;
        uint32_t vtcmSizeInMb;
        uint32_t vtcmSizeInBytes;
        bool foldReluActivationIntoConvOff;
        bool shortDepthConvOnTemlOff;
        uint64_t numVexaThreads;
        struct {
            uint32_t mode;
            uint32_t size;
            uint32_t offset;
            uint32_t total;
        } vtcmWindow;
        struct {
            float temlFreqMhz;
            float cpuFreqMhz;
        } temlOpBounding;
    };
};

// A finalize-time option: a name and a typed scalar.
struct LumoGraphFinalizeConfig {
    const char *name = nullptr;
    uint32_t dataType = 0x7fffffff;
    union {
        int8_t i8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        float f32;
        bool b8;
        const char *text;
    };
};

// True when the supported value of the feature (1 vtcm size, 3 dlbc, 4 dlbc weights, 5 sparse weights,
// 7 slc allocator, ...) is at least the requested one.
bool isFeatureValueSupported(const LumoFeatures &supported, uint32_t feature, uint32_t value);

// SoC table id of an API SoC model.
uint32_t toSocModelId(uint32_t apiSocModel);

// Clips a Vexa thread count to the DSP's units (0 and 1001 mean "all").
void resolveVexaThreadCount(uint64_t &count);

// Graph slot -> (context slot, device slot); 19 and 11 mean no inheritance.
const std::map<uint32_t, std::pair<uint32_t, uint32_t>> &graphSlotMap();

// The graph option operations; every table argument may be null where said.
struct GraphLumoSettings {
    static Status resolveBool(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device, uint32_t slot,
                              bool *value, bool *found);
    static Status resolveUint32(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device,
                                uint32_t slot, uint32_t *value, bool *found);
    static Status resolveUint64(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device,
                                uint32_t slot, uint64_t *value, bool *found);
    static Status resolve(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device, uint32_t slot,
                          ResolvedValue *out);

    static Status applyOption(LumoGraph &graph, LumoContext *context, const DeviceSettings *device, uint32_t slot,
                              const GraphOptionSetter &set);
    // All slots 20 to 52; a finalized graph without force applies only the marked ones. A VTCM size that the
    // supported features refuse stops with 1000 before any later slot.
    static Status applyAll(LumoGraph *graph, LumoContext *context, const DeviceSettings *device,
                           const GraphOptionSetter &set, const LumoFeatures *supported, bool force);

    static Status applyDynamicIo(LumoGraph &graph, const GraphOptionSetter &set);
    static Status applyNativeKv(LumoGraph &graph, const GraphOptionSetter &set);
    static Status applyFlarcDecode(LumoGraph &graph, const GraphOptionSetter &set);
    static Status applyRelaxedPrecision(LumoGraph &graph, const GraphOptionSetter &set, bool socSupportsFp16);
    static Status applyConstTracking(const GraphOptionSetter &set, const char *config, bool keepQuant);
    // Default of slot 28 for a device.
    static uint32_t defaultMemoryLimit(const DeviceSettings *device);
    // Flag bit 0 asks for a schematic; this build writes none (see the .cpp).
    static Status writeSchematic(uint32_t *state, const LumoGraph &graph, uint32_t flags);

    static Status applyCustomConfig(const LumoGraphCustomConfig &config, LumoGraph &graph, LumoContext *context,
                                    const DeviceSettings *device, const LumoFeatures *supported,
                                    LumoFeatures *configured);
    static Status applyFinalizeConfig(const LumoGraphFinalizeConfig *config, LumoGraph &graph,
                                      const GraphOptionSetter &set);
    // Bytes of a VTCM size option (option 3 is in MB, at most 4095); false on overflow.
    static bool vtcmSizeBytes(uint32_t option, uint32_t value, uint32_t *bytes);
};

// SoC model of a device configuration.
struct LumoDevice {
    static Status applySocModel(DeviceSettings &device, uint32_t socModel, uint32_t coreType = 0);
    static Status applyApiSocModel(DeviceSettings &device, uint32_t apiSocModel, uint32_t coreType = 0);
};

} // namespace nyra::lumo::object

#endif
