/*
 * Turns stored graph, context and device settings into engine options, passed one by one as name
 * and text through a GraphOptionSetter. applyAll walks the slots and hands each to applyOption,
 * which resolves a value by precedence and formats it; some slots have their own helpers because
 * they depend on other slots or on the SoC. applyCustomConfig works the other way: it checks a
 * caller's request and stores it in the graph, for a later applyAll to send. LumoDevice fills in
 * the SoC model and arch that the helpers read.
 */
#include "nyra/lumo/object/GraphSettings.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/soc/SocInfo.h"

namespace nyra::lumo::object {

namespace gs = graph_setting;
namespace cs = context_setting;

namespace {

namespace ds = device_setting;

// A slot's value type; a slot without an option rule resolves as a bool (and is refused).
SettingType slotType(uint32_t slot) {
    return gs::hasOptionRule(slot) ? gs::kFacts[slot].type : SettingType::Bool;
}

// The engine option of a slot's rule.
const char *optionOf(uint32_t slot) {
    // The table is indexed by slot here, while graphSlotMap keys its entries on row.slot. Both
    // agree only as long as each row of kFacts sits at the index of its own slot, so a new slot
    // must be inserted at the matching position.
    return gs::kFacts[slot].option;
}

// The getter is picked at compile time from T. The last branch takes whatever is neither bool nor
// uint32_t, so a new value type would be read as 64 bits unless it gets a branch of its own.
template <typename T> T readAs(const auto &table, uint32_t slot) {
    if constexpr (std::is_same_v<T, bool>)
        return table.getBool(slot);
    else if constexpr (std::is_same_v<T, uint32_t>)
        return table.getUint32(slot);
    else
        return table.getUint64(slot);
}

// The first OVERRIDE source in graph, context, device order, else the first DEFAULT one.
template <typename T>
Status resolveTyped(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device, uint32_t slot, T *value,
                    bool *found) {
    // The map gives the matching context and device slots of a graph slot. A slot that is missing
    // from it has no option rule and is an error, unlike a slot that is merely unset, which ends
    // in success with found false.
    const auto &map = graphSlotMap();
    const auto it = map.find(slot);
    *found = false;
    if (it == map.end()) {
        apiLog(kApiLogError, " <E> Unexpected GraphLumoSettings option %zu\n", static_cast<size_t>(slot));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t ctxSlot = it->second.first;
    const uint32_t devSlot = it->second.second;
    // The status is the outer loop, so strength beats position. With a DEFAULT in the graph and an
    // OVERRIDE in the device, the first pass skips the graph and returns the device value; the
    // graph's DEFAULT would win only if no source held an OVERRIDE.
    for (uint32_t wanted : {kSettingOverride, kSettingDefault}) {
        if (graph.settings.getStatus(slot) == wanted) {
            *value = readAs<T>(graph.settings, slot);
            *found = true;
            return NYRA_SUCCESS;
        }
        if (context != nullptr && ctxSlot < cs::kNone) {
            // Status and value are read under one lock, so they belong together even if another
            // thread changes the context under the same mutex. The guard ends with this block,
            // before the device is looked at.
            DspLockGuard lock(context->mutex);
            if (context->settings.getStatus(ctxSlot) == wanted) {
                *value = readAs<T>(context->settings, ctxSlot);
                *found = true;
                return NYRA_SUCCESS;
            }
        }
        // The comparison with kNone filters out graph slots that have no device counterpart; the
        // context branch does the same with its own kNone.
        if (device != nullptr && devSlot < ds::kNone && device->getStatus(devSlot) == wanted) {
            *value = readAs<T>(*device, devSlot);
            *found = true;
            return NYRA_SUCCESS;
        }
    }
    // No source holds the slot: *value is left untouched, so callers initialise it first and test
    // *found rather than the status alone.
    return NYRA_SUCCESS;
}

std::string decimal(uint64_t v) {
    return std::to_string(v);
}

const char *boolText(bool v) {
    return v ? "1" : "0";
}

std::string floatText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

int graphIdInt(const LumoGraph &g) {
    return static_cast<int>(g.engineGraphId);
}

unsigned long long graphIdLong(const LumoGraph &g) {
    return static_cast<unsigned long long>(g.engineGraphId);
}

const void *graphPointer(const LumoGraph &g) {
    // The handle is an integer; it becomes a pointer only to be printed with %p and is not
    // dereferenced here.
    return reinterpret_cast<const void *>(static_cast<uintptr_t>(g.engineGraphHandle));
}

uint32_t deviceU32(const DeviceSettings *device, uint32_t slot) {
    // A missing device reads as 0, so comparisons such as arch > 80 or model == 72 are simply
    // false without a null check at each caller.
    return device == nullptr ? 0 : device->getUint32(slot);
}

bool hasDeviceSocModel(const DeviceSettings *device) {
    // A model counts only if it was set and is not 0, because a device can hold 0 as a default
    // that names no SoC. Callers then fall back to the platform's current model.
    return device != nullptr && device->getStatus(ds::kSocModel) != kSettingUnset &&
           device->getUint32(ds::kSocModel) != 0;
}

// Sets one option; a refusal logs the line and gives 6000.
template <typename... Args>
Status setOrFail(const GraphOptionSetter &set, const char *name, const std::string &value, const char *failure,
                 Args... args) {
    // The failure text is used as a format string, so args must match its conversions in number
    // and type. Nothing checks this here; a caller that changes a message has to change its
    // arguments too.
    if (set(name, value.c_str()) == NYRA_SUCCESS) return NYRA_SUCCESS;
    apiLog(kApiLogError, failure, args...);
    return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
}

Status applyMinArch(LumoGraph &g, const DeviceSettings *device, uint32_t value, const GraphOptionSetter &set) {
    // An arch of 0 means no minimum was asked for, and the engine is not called at all.
    if (value == 0) return NYRA_SUCCESS;
    const std::string text = decimal(value);
    apiLog(kApiLogVerbose, " <%c> Setting graph %llu min_arch to %s\n", 'V', graphIdLong(g), text.c_str());
    if (Status st = setOrFail(set, optionOf(gs::kMinArch), text,
                              " <E> Failed to set graph option min arch with value %s\n", text.c_str());
        st != NYRA_SUCCESS)
        return st;
    // The two thread options below go out only for arch 81. With 79, for example, the function
    // ends here after the single min arch option.
    if (value != 81) return NYRA_SUCCESS;
    std::string type = "bg";
    std::string threads = "1";
    // The defaults above, bg with 1 thread, hold when the device names no SoC. Otherwise the first
    // DSP decides: 2 background threads give "bg" and "2", while 0 gives "fg" and "0". A record
    // without any DSP counts as 0 threads.
    if (hasDeviceSocModel(device)) {
        const SocRecord &soc = socRecordById(socInfoInstance(), static_cast<int32_t>(device->getUint32(ds::kSocModel)));
        const uint32_t bg = soc.dspInfos.empty() ? 0 : soc.dspInfos.front().temlBackgroundThreads();
        type = bg != 0 ? "bg" : "fg";
        threads = decimal(bg);
    }
    if (Status st = setOrFail(set, "teml_type", type, " <E> Failed to set teml_type for graph %d\n", graphIdInt(g));
        st != NYRA_SUCCESS)
        return st;
    return setOrFail(set, "teml_bg_threads", threads, " <E> Failed to set teml_bg_threads for graph %d\n",
                     graphIdInt(g));
}

Status applyVtcm(LumoGraph &g, LumoContext *context, const DeviceSettings *device, const GraphOptionSetter &set) {
    uint32_t size = 0;
    bool found = false;
    // Only the size goes through graph, context and device. If none of them holds one, the
    // function returns success and neither the check nor the option is carried out.
    if (Status st = GraphLumoSettings::resolveUint32(g, context, device, gs::kVtcmSize, &size, &found);
        st != NYRA_SUCCESS || !found)
        return st;
    const uint64_t offset = g.settings.getUint32(gs::kVtcmOffset);
    uint64_t total = g.settings.getUint32(gs::kVtcmTotalSize);
    // A total of 0 stands for not given and becomes the size itself. Size 4194304 with offset 0
    // then passes, but the same size with offset 65536 fails, because an offset needs an explicit
    // total of at least 4259840.
    if (total == 0) total = size;
    // The sum is formed in 64 bits: two large 32-bit values would otherwise wrap round and slip
    // under the total.
    if (total < uint64_t{size} + offset) {
        apiLog(kApiLogError, " <E> Violated VTCM constraint that vtcm size + offset <= total size\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Offset and total reach the engine only with the VTCM request mode, which this build does not offer.
    return setOrFail(set, optionOf(gs::kVtcmSize), decimal(size), " <E> Failed to set VTCM size for graph %d\n",
                     graphIdInt(g));
}

Status applyTemlOpBounding(LumoGraph &g, LumoContext *context, const DeviceSettings *device,
                           const GraphOptionSetter &set) {
    bool on = false;
    bool found = false;
    if (Status st = GraphLumoSettings::resolveBool(g, context, device, gs::kTemlOpBounding, &on, &found);
        st != NYRA_SUCCESS)
        return st;
    // Three outcomes follow. A setting that is on uses the graph's own frequencies; an unset or
    // false one leads to the SoC check, where model 72 keeps the built-in frequencies above; any
    // other model gets one option that turns bounding off.
    const bool byGraph = found && on;
    float teml = 1574.4f;
    float cpu = 1747.2f;
    if (byGraph) {
        apiLog(kApiLogVerbose, " <V> TEML Op Bounding enabled by graph settings\n");
        teml = g.temlFreqMhz;
        cpu = g.cpuFreqMhz;
    } else if (deviceU32(device, ds::kSocModel) == 72) {
        apiLog(kApiLogVerbose, " <V> TEML Op Bounding enabled by default\n");
    } else {
        return setOrFail(set, "teml_bounding_enable", "0", " <E> Failed to set teml_bounding_enable for graph %d\n",
                         graphIdInt(g));
    }
    // The texts for both frequencies are built before the first option is sent, and the steps run
    // in this order. The first refusal ends the loop, so options accepted before it stay set in
    // the engine.
    const struct {
        const char *name;
        std::string value;
        const char *failure;
    } steps[] = {
        {"teml_bounding_enable", "1", " <E> Failed to set teml_bounding_enable for graph %d\n"},
        {"teml_bounding_maxtime_us", "50", " <E> Failed to set teml_bounding_maxtime_us for graph %d\n"},
        {"teml_bounding_is_hard", "1", " <E> Failed to set teml_bounding_is_hard for graph %d\n"},
        {"teml_bounding_teml_freq_mhz", floatText(teml),
         " <E> Failed to set teml_bounding_teml_freq_mhz for graph %d\n"},
        {"teml_bounding_cpu_freq_mhz", floatText(cpu), " <E> Failed to set teml_bounding_cpu_freq_mhz for graph %d\n"},
    };
    for (const auto &s : steps)
        if (Status st = setOrFail(set, s.name, s.value, s.failure, graphIdInt(g)); st != NYRA_SUCCESS) return st;
    return NYRA_SUCCESS;
}

Status applyExtendedUdma(LumoContext *context, const DeviceSettings *device, const GraphOptionSetter &set) {
    if (context == nullptr) return NYRA_SUCCESS;
    bool requested = false;
    {
        // The value comes straight from the context, not through the graph, context, device order.
        // The inner block releases the mutex before the setter runs, so the engine is not called
        // with the context locked.
        DspLockGuard lock(context->mutex);
        requested = context->settings.getBool(context_setting::kExtendedUdma);
    }
    if (!requested) return NYRA_SUCCESS;
    // Model 72 qualifies whatever its arch; other models need 81 or more. A missing device reads
    // as 0 for both values and ends in the error below, since the feature was asked for and is not
    // silently dropped.
    if (deviceU32(device, ds::kArch) > 80 || deviceU32(device, ds::kSocModel) == 72) {
        if (set(optionOf(gs::kExtendedUdma), "1") != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Failed to enable extended UDMA\n");
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        apiLog(kApiLogVerbose, " <V> Enabled extended UDMA successfully\n");
        return NYRA_SUCCESS;
    }
    apiLog(kApiLogError, " <E> Failed to enable extended UDMA which is only available for DSP architectures >= 81\n");
    return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
}

Status applySocType(LumoGraph &g, LumoContext *context, const DeviceSettings *device, const GraphOptionSetter &set) {
    uint32_t model = 0;
    bool found = false;
    // This helper runs for the performance estimation slot but first resolves the SoC model slot.
    // If no source holds a model, neither the SoC name nor the estimation flag is sent.
    if (Status st = GraphLumoSettings::resolveUint32(g, context, device, gs::kSocModel, &model, &found);
        st != NYRA_SUCCESS || !found)
        return st;
    // A device whose configuration named no SoC holds model 0 by default: its graphs run on the platform's SoC,
    // the one the router chose at start-up.
    if (model == 0) model = static_cast<uint32_t>(currentSocModel(socInfoInstance()));
    // Models outside the known ids become 0 here, so 97 leads to the placeholder record and the
    // error below. The log prints the value before translation, which is the one the caller can
    // recognise.
    const uint32_t id = toSocModelId(model);
    // The table answers an unknown model with its placeholder record (model 0).
    const SocRecord &soc = socRecordById(socInfoInstance(), static_cast<int32_t>(id));
    const std::string name = soc.model == 0 ? std::string() : soc.name;
    if (name.empty()) {
        apiLog(kApiLogError, " <E> SoC model name not found for socModel: %u\n", static_cast<unsigned>(model));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // The option tied to the slot carries the SoC name as text. The slot's own boolean is sent
    // afterwards under the separate name kestimate, and only if a source holds it.
    if (Status st = setOrFail(set, optionOf(gs::kPerfEstimation), name,
                              " <E> Failed to set graph option soc_type with value %s\n", name.c_str());
        st != NYRA_SUCCESS)
        return st;
    bool estimate = false;
    bool estimateFound = false;
    // The status can be ignored, because a failed lookup leaves estimateFound false and the next
    // line ends the work.
    GraphLumoSettings::resolveBool(g, context, device, gs::kPerfEstimation, &estimate, &estimateFound);
    if (!estimateFound) return NYRA_SUCCESS;
    return setOrFail(set, "kestimate", boolText(estimate), " <E> Failed to set kestimate for graph %d\n",
                     graphIdInt(g));
}

} // namespace

const std::map<uint32_t, std::pair<uint32_t, uint32_t>> &graphSlotMap() {
    // The map is built once, on first use, and C++ makes that initialisation thread-safe. Later
    // calls only read it, so the returned reference stays valid and needs no lock.
    static const std::map<uint32_t, std::pair<uint32_t, uint32_t>> map = [] {
        std::map<uint32_t, std::pair<uint32_t, uint32_t>> m;
        for (const SettingFacts &row : gs::kFacts)
            if (gs::hasOptionRule(row.slot)) m[row.slot] = {row.contextSlot, row.deviceSlot};
        return m;
    }();
    return map;
}

bool isFeatureValueSupported(const LumoFeatures &supported, uint32_t feature, uint32_t value) {
    // The supported value is a ceiling, which fits sizes and switches alike: a limit of 8388608
    // admits a size of 4194304, and a switch limit of 0 admits 0 but refuses 1.
    return supported.value(feature) >= value;
}

uint32_t toSocModelId(uint32_t apiSocModel) {
    // Values from 0x7fffff00 to 0x7fffffff are a reserved range. Only the last one is passed
    // through as 0x7fffffff; the others give 0, the id for unknown. This test comes first, though
    // the range below would not overlap with it.
    if ((apiSocModel >> 8) == 0x7fffffu) return (apiSocModel & 0xffu) == 0xffu ? 0x7fffffffu : 0;
    // API models 1 to 96 are the SoC table's own ids.
    if (apiSocModel >= 1 && apiSocModel <= 96) return apiSocModel;
    return 0;
}

void resolveVexaThreadCount(uint64_t &count) {
    const uint32_t maximum = getVexaUnitCount();
    // The count is changed in place. With 4 units available, 0 and 1001 both become 4 without a
    // warning, 6 is cut to 4 with a warning, and 3 stays 3. Testing 1001 first keeps it from being
    // reported as too large.
    if (count == 0 || count == 1001) {
        apiLog(kApiLogVerbose,
               " <%c> Number of VEXA threads to be used not explicitly specified. Max available (%u) will be used.\n",
               'V', static_cast<unsigned>(maximum));
        count = maximum;
    } else if (count > maximum) {
        apiLog(kApiLogWarning,
               " <%c> Invalid number of VEXA thread configuration (%llu) for this SoC. It should be less than or "
               "equal to %u, will clip it to the maximum supported number.\n",
               'W', static_cast<unsigned long long>(count), static_cast<unsigned>(maximum));
        count = maximum;
    }
}

Status GraphLumoSettings::resolveBool(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device,
                                      uint32_t slot, bool *value, bool *found) {
    // The type of the value pointer selects the template instance, and with it the getter used on
    // each table. The caller must ask with the type that the slot stores; resolve does this by
    // looking the type up.
    return resolveTyped(graph, context, device, slot, value, found);
}

Status GraphLumoSettings::resolveUint32(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device,
                                        uint32_t slot, uint32_t *value, bool *found) {
    return resolveTyped(graph, context, device, slot, value, found);
}

Status GraphLumoSettings::resolveUint64(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device,
                                        uint32_t slot, uint64_t *value, bool *found) {
    return resolveTyped(graph, context, device, slot, value, found);
}

Status GraphLumoSettings::resolve(const LumoGraph &graph, LumoContext *context, const DeviceSettings *device,
                                  uint32_t slot, ResolvedValue *out) {
    // The declared type of the slot picks the typed call, so the variant in out tells the caller
    // how to read it. When nothing is found the variant still gets a zero of that type, so found
    // has to be checked before the value is used.
    switch (slotType(slot)) {
    case SettingType::Bool: {
        bool v = false;
        const Status st = resolveBool(graph, context, device, slot, &v, &out->found);
        out->value = v;
        return st;
    }
    case SettingType::U32: {
        uint32_t v = 0;
        const Status st = resolveUint32(graph, context, device, slot, &v, &out->found);
        out->value = v;
        return st;
    }
    // This branch serves the 64-bit slots and would also take any further type added to
    // SettingType.
    default: {
        uint64_t v = 0;
        const Status st = resolveUint64(graph, context, device, slot, &v, &out->found);
        out->value = v;
        return st;
    }
    }
}

Status GraphLumoSettings::applyOption(LumoGraph &g, LumoContext *context, const DeviceSettings *device, uint32_t s,
                                      const GraphOptionSetter &set) {
    // This test guards the code below: optionOf reads the fact table by slot without a bounds
    // check, so a number that is not a known slot must be refused before it gets there.
    if (graphSlotMap().count(s) == 0) {
        apiLog(kApiLogError, " <E> Unexpected GraphLumoSettings option %zu\n", static_cast<size_t>(s));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Having an option rule is not enough. Slots below the VTCM request mode are refused here and
    // reach the engine only through functions of their own, if they have one.
    if (s < gs::kVtcmRequestMode || s >= gs::kCount) {
        apiLog(kApiLogError, " <E> Input GraphLumoSetting value %lu is out of bound\n", static_cast<unsigned long>(s));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Slots whose rule resolves other slots, or acts when unset.
    switch (s) {
    case gs::kPerfEstimation:
        return applySocType(g, context, device, set);
    case gs::kVtcmSize:
    // All three VTCM slots lead to the same helper, since the constraint ties them together.
    // Changing only the offset therefore checks all three again and sends the size again.
    case gs::kVtcmOffset:
    case gs::kVtcmTotalSize:
        return applyVtcm(g, context, device, set);
    case gs::kTemlOpBounding:
        return applyTemlOpBounding(g, context, device, set);
    default:
        break;
    }
    ResolvedValue r;
    // An unset slot ends here with success and no option, so the engine keeps whatever value it
    // already has.
    if (Status st = resolve(g, context, device, s, &r); st != NYRA_SUCCESS || !r.found) return st;
    // The variant is flattened into two views. A bool slot gives b and v as 0 or 1; an integer
    // slot gives v while b stays false. Cases that use b therefore work only for slots declared as
    // bool.
    const bool b = std::holds_alternative<bool>(r.value) && std::get<bool>(r.value);
    const uint64_t v = std::holds_alternative<uint32_t>(r.value)   ? std::get<uint32_t>(r.value)
                       : std::holds_alternative<uint64_t>(r.value) ? std::get<uint64_t>(r.value)
                                                                   : (b ? 1 : 0);
    const int id = graphIdInt(g);
    const unsigned long long idl = graphIdLong(g);
    switch (s) {
    case gs::kCostBased:
        return setOrFail(set, optionOf(s), boolText(b),
                         " <E> Failed to set graph option enable_cost_based to value %s for graph %d\n", boolText(b),
                         id);
    case gs::kDlbc:
        return setOrFail(set, optionOf(s), boolText(b), " <E> Failed to set DLBC setting for graph %d\n", id);
    case gs::kDlbcWeights:
        return setOrFail(set, optionOf(s), boolText(b), " <E> Failed to set DLBC_WEIGHTS setting for graph %d\n", id);
    case gs::kMinArch:
        return applyMinArch(g, device, static_cast<uint32_t>(v), set);
    case gs::kGatherScatterDisabled:
        // False is not sent for this slot, so an option already turned on in the engine is not
        // turned off here. The share buffer and same quant slots below work the same way.
        if (!b) return NYRA_SUCCESS;
        return setOrFail(set, optionOf(s), "1.0",
                         " <E> Failed to set graph option is_gather_scatter_disabled with value 1.0 for graph %d\n",
                         id);
    case gs::kPriority: {
        // A recorder graph keeps the engine's own priority.
        bool recorder = false;
        bool found = false;
        // The recorder flag is resolved through the same precedence, so a context or device value
        // can also hold the priority back, provided the slot has counterparts there.
        resolveBool(g, context, device, gs::kBuiltThroughRecorder, &recorder, &found);
        if (found && recorder) return NYRA_SUCCESS;
        char text[5];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(enginePriorityOf(static_cast<uint32_t>(v))));
        apiLog(kApiLogVerbose, " <%c> Attempting to set graph execution priority to %s\n", 'V', text);
        return setOrFail(set, optionOf(s), text, " <E> Failed to set priority for graph %d\n", id);
    }
    case gs::kMemoryAllocLimit:
        return setOrFail(set, optionOf(s), decimal(v), " <E> Failed to set memory allocation limit for graph %llu\n",
                         idl);
    case gs::kScatterKv:
        return setOrFail(set, optionOf(s), boolText(b), " <E> Failed to set SCATTER_KV_ENABLE setting for graph %d\n",
                         id);
    case gs::kOutputNativeKv:
        return setOrFail(set, optionOf(s), boolText(b), " <E> Failed to set OUTPUT_NATIVE_KV setting for graph %d\n",
                         id);
    case gs::kBusVoltageCorner:
        return setOrFail(set, optionOf(s), decimal(v), " <E> Failed to set bus voltage for graph %d\n", id);
    case gs::kCoreVoltageCorner:
        return setOrFail(set, optionOf(s), decimal(v), " <E> Failed to set core voltage for graph %d\n", id);
    case gs::kSparseWeights:
        return setOrFail(set, optionOf(s), boolText(b),
                         " <E> Failed to set SPARSE_WEIGHTS_COMPRESSION setting for graph %d\n", id);
    case gs::kWeightSharing: {
        const uint32_t arch = deviceU32(device, ds::kArch);
        // Arch 68 and 69 skip weight sharing silently and report success. This comes before the
        // conflict check, so on those two the combination with DLBC weights is not an error.
        if (!b || arch == 68 || arch == 69) return NYRA_SUCCESS;
        bool dlbcWeights = false;
        bool found = false;
        // The other slot is resolved from all sources, so the conflict is found even if one of the
        // two settings comes from the graph and the other from the context or device.
        resolveBool(g, context, device, gs::kDlbcWeights, &dlbcWeights, &found);
        if (found && dlbcWeights) {
            apiLog(kApiLogError, " <E> Weight sharing feature with DLBC Weights is not supported. These cannot be set "
                                 "together. Provide one of the two options during prepare.\n");
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        return setOrFail(set, optionOf(s), "1",
                         " <E> Failed to set graph option WEIGHT SHARING with value %d for graph %p\n", 1,
                         graphPointer(g));
    }
    case gs::kOptimizationLevel: {
        const float level = static_cast<float>(v);
        // The level is sent in decimal notation with six places, so 2 becomes "2.000000".
        return setOrFail(set, optionOf(s), floatText(level),
                         " <E> Failed to set graph option Optimization with value %f for graph %llu\n",
                         static_cast<double>(level), idl);
    }
    case gs::kRelaxedPrecision:
        // This slot only logs. The precision flag is sent by applyRelaxedPrecision, which does not
        // go through applyOption.
        apiLog(kApiLogVerbose, " <V> Precision custom config and fp16_relaxed_precision values are ignored in LUMO "
                               "backend. LUMO backend uses fp16 math for fp operations on SoCs with FP support.\n");
        return NYRA_SUCCESS;
    case gs::kFoldRelu:
        return setOrFail(set, optionOf(s), boolText(b),
                         " <E> Failed to set graph option fold_relu with value %lu for graph %llu\n",
                         static_cast<unsigned long>(b), idl);
    case gs::kTemlShortConv:
        return setOrFail(set, optionOf(s), boolText(b),
                         " <E> Failed to set graph option teml_short_conv with value %lu for graph %llu\n",
                         static_cast<unsigned long>(b), idl);
    case gs::kVexaThreads: {
        uint64_t threads = v;
        // One unsigned comparison accepts exactly 1 to 0x7fffffff. For 4 it tests 3 and passes;
        // for 0 the subtraction wraps to the largest 64-bit value and fails, as does 0x80000000.
        if (threads - 1 > 0x7ffffffeull) {
            apiLog(kApiLogWarning, " <W> Sanitizing the value for vexa_threads and setting to default\n");
            threads = static_cast<uint64_t>(-1);
        }
        // The narrowing turns the all-ones default into -1, so a rejected count is sent as "-1",
        // while 4 is sent as "4".
        const std::string text = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(threads)));
        return setOrFail(set, optionOf(s), text,
                         " <E> Failed to set graph option vexa_threads with value %llu for graph %llu\n",
                         static_cast<unsigned long long>(threads), idl);
    }
    case gs::kNumCores:
        return setOrFail(set, optionOf(s), decimal(v),
                         " <E> Failed to set graph option num_cores with value %lu for graph %llu\n",
                         static_cast<unsigned long>(v), idl);
    case gs::kAssumeSameQuant:
        if (!b) return NYRA_SUCCESS;
        return setOrFail(set, optionOf(s), "1", " <E> Failed to set graph option assume same quant for graph %p\n",
                         graphPointer(g));
    case gs::kShareIoBuffer:
        if (!b) return NYRA_SUCCESS;
        return setOrFail(set, optionOf(s), "1", " <E> Failed to set graph option share io buffer for graph %p\n",
                         graphPointer(g));
    case gs::kConstTracking:
        // Const tracking belongs to the binary-section generator, which this build does not carry.
        return NYRA_SUCCESS;
    case gs::kCompressWeights:
        return setOrFail(set, optionOf(s), boolText(b),
                         " <E> Failed to set weights packing with value %lu for graph %llu\n",
                         static_cast<unsigned long>(b), idl);
    case gs::kExtendedUdma:
        // The case is reached only if the slot resolved from some source, but the helper then
        // reads the context's own value to decide.
        return applyExtendedUdma(context, device, set);
    case gs::kSlcAllocate:
        // Only exactly 1 enables the allocator; a stored 2 is sent as "0".
        return setOrFail(set, optionOf(s), v == 1 ? "1" : "0",
                         " <E> Failed to set SLC Allocator setting for graph %d\n", id);
    default:
        // 8 (no VTCM request mode here), 27 and 33 (read by other slots), 44 (not configurable here).
        return NYRA_SUCCESS;
    }
}

Status GraphLumoSettings::applyAll(LumoGraph *graph, LumoContext *context, const DeviceSettings *device,
                                   const GraphOptionSetter &set, const LumoFeatures *supported, bool force) {
    if (graph == nullptr || context == nullptr || device == nullptr) {
        apiLog(kApiLogError, " <E> Invalid graph, context, or device! Cannot apply all graph settings.\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Without an engine graph there is nothing to receive options. This counts as success, so
    // settings can be stored first and applied once a handle exists.
    if (graph->engineGraphHandle == 0) {
        apiLog(kApiLogVerbose, " <V> No kestrel graph handle found - skip setting graph options\n");
        return NYRA_SUCCESS;
    }
    const bool finalized = graph->isFinalized();
    for (uint32_t slot = gs::kCostBased; slot < gs::kCount; ++slot) {
        // On a finalized graph only slots with a nonzero mark are sent again, unless force is set.
        // Before finalization the marks are ignored and each slot is tried.
        if (finalized && !force && graph->settings.getMark(slot) == 0) continue;
        // The size is checked here, before its option goes out, because applyVtcm knows nothing of
        // the supported features. A null feature set skips the check, and a size of 0 is let
        // through.
        if (slot == gs::kVtcmSize && supported != nullptr) {
            uint32_t size = 0;
            bool found = false;
            resolveUint32(*graph, context, device, gs::kVtcmSize, &size, &found);
            if (found && size != 0 && !isFeatureValueSupported(*supported, feature::kVtcmSize, size)) {
                apiLog(kApiLogError, " <E> VTCM size %lu not supported\n", static_cast<unsigned long>(size));
                return NYRA_COMMON_ERROR_NOT_SUPPORTED;
            }
        }
        // The first failure ends the walk, and options sent earlier stay in the engine. Since
        // applyOption fails for a slot without a rule, each slot in the loop's range needs one; a
        // gap in the table would make the whole call fail.
        if (Status st = applyOption(*graph, context, device, slot, set); st != NYRA_SUCCESS) return st;
    }
    // Both values are read from the graph alone, so context or device settings do not trigger the
    // conflict. A total of 0 passes with any core count, and a core count of 0 or 1 passes with
    // any total.
    if (graph->settings.getUint32(gs::kVtcmTotalSize) != 0 && graph->settings.getUint32(gs::kNumCores) > 1) {
        apiLog(kApiLogError, " <E> PGE and MultiCore are mutually exclusive features\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    return NYRA_SUCCESS;
}

Status GraphLumoSettings::applyDynamicIo(LumoGraph &g, const GraphOptionSetter &set) {
    // Both flags come from the graph only, and a false one sends nothing. The input side goes
    // first; if the engine refuses it, the output side is not tried.
    if (g.settings.getBool(gs::kDynamicInputs)) {
        apiLog(kApiLogVerbose, " <V> Set dynamic input graph option\n");
        if (Status st = setOrFail(set, optionOf(gs::kDynamicInputs), "1",
                                  " <E> Failed to set dynamic input for graph %d\n", graphIdInt(g));
            st != NYRA_SUCCESS)
            return st;
    }
    if (g.settings.getBool(gs::kDynamicOutputs)) {
        apiLog(kApiLogVerbose, " <V> Set dynamic output graph option\n");
        return setOrFail(set, optionOf(gs::kDynamicOutputs), "1", " <E> Failed to set dynamic output for graph %d\n",
                         graphIdInt(g));
    }
    return NYRA_SUCCESS;
}

Status GraphLumoSettings::applyNativeKv(LumoGraph &g, const GraphOptionSetter &set) {
    // These are the same two options that applyOption handles, but here they come from the graph's
    // own slots and are sent only when true, so the call adds to the engine's state and does not
    // clear it.
    if (g.settings.getBool(gs::kScatterKv)) {
        apiLog(kApiLogVerbose, " <V> Set nativeKV input graph option\n");
        if (Status st = setOrFail(set, optionOf(gs::kScatterKv), "1",
                                  " <E> Failed to set nativeKV input tensor for graph %d\n", graphIdInt(g));
            st != NYRA_SUCCESS)
            return st;
    }
    if (g.settings.getBool(gs::kOutputNativeKv)) {
        apiLog(kApiLogVerbose, " <V> Set nativeKV output graph option\n");
        return setOrFail(set, optionOf(gs::kOutputNativeKv), "1",
                         " <E> Failed to set nativeKV output tensor for graph %d\n", graphIdInt(g));
    }
    return NYRA_SUCCESS;
}

Status GraphLumoSettings::applyFlarcDecode(LumoGraph &g, const GraphOptionSetter &set) {
    const struct {
        const std::string &list;
        uint32_t mark;
        const char *logLine;
        const char *option;
        const char *failure;
    } sides[] = {
        {g.flarcInputs, 0x101, " <V> FLARC_D input string = %s, FLARC enable = %d\n", "flarcd_buffer_input_types",
         " <E> Failed to set FLARC for input tensors\n"},
        {g.flarcOutputs, 0x102, " <V> FLARC_D output string = %s, FLARC enable = %d\n", "flarcd_buffer_output_types",
         " <E> Failed to set FLARC for output tensors\n"},
    };
    for (const auto &side : sides) {
        if (side.list.empty()) continue;
        // Marks accumulate across both sides and earlier calls. Starting from 0, the inputs give
        // 0x101, and adding the outputs gives 0x101 | 0x102 = 0x103. They are stored before the
        // engine is asked, so they remain when it refuses.
        const uint32_t marks = g.settings.getUint32(gs::kFlarcMarks) | side.mark;
        g.settings.setUint32(gs::kFlarcMarks, marks, kSettingOverride, kKeepMark);
        // The list ends in a separator; the graph keeps its own copy for later tensors.
        const std::string text = side.list.substr(0, side.list.size() - 1);
        apiLog(kApiLogVerbose, side.logLine, text.c_str(), static_cast<int>(marks));
        if (set(side.option, text.c_str()) != NYRA_SUCCESS) {
            apiLog(kApiLogError, "%s", side.failure);
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
    }
    return NYRA_SUCCESS;
}

Status GraphLumoSettings::applyRelaxedPrecision(LumoGraph &g, const GraphOptionSetter &set, bool fp16) {
    // Both the slot and socFp16 are written before the option is sent, so on an error the graph
    // already holds the new value.
    g.settings.setBool(gs::kRelaxedPrecision, fp16, kSettingOverride, kKeepMark);
    g.socFp16 = fp16;
    if (set("relaxed_precision_flag", boolText(fp16)) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Graph flag setting failed\n");
        return NYRA_COMMON_ERROR_GENERAL;
    }
    apiLog(kApiLogVerbose, " <V> SocModel %s FP16\n", fp16 ? "supports" : "doesn't support");
    return NYRA_SUCCESS;
}

Status GraphLumoSettings::applyConstTracking(const GraphOptionSetter &set, const char *config, bool keepQuant) {
    // The || chain stops at the first failure, so tracking is not enabled unless the engine took
    // the config. The last option is the inverse of its parameter: keepQuant true sends "0".
    if (config == nullptr || set("const_tracking_config", config) != NYRA_SUCCESS ||
        set("const_tracking_enable", "1") != NYRA_SUCCESS ||
        set("quant_is_updateable", keepQuant ? "0" : "1") != NYRA_SUCCESS)
        return NYRA_COMMON_ERROR_GENERAL;
    return NYRA_SUCCESS;
}

uint32_t GraphLumoSettings::defaultMemoryLimit(const DeviceSettings *device) {
    SocInfo &info = socInfoInstance();
    // If the SoC was explicitly given as "any", the limit comes from the placeholder record and
    // the device is not consulted. A placeholder without a DSP gives 0.
    if (explicitSocModel(info) == kAnySocModel) {
        const SocRecord &placeholder = socRecordById(info, kAnySocModel);
        return placeholder.dspInfos.empty() ? 0 : placeholder.dspInfos.front().memoryLimit();
    }
    const uint32_t arch = deviceU32(device, ds::kArch);
    const uint32_t model =
        hasDeviceSocModel(device) ? device->getUint32(ds::kSocModel) : static_cast<uint32_t>(currentSocModel(info));
    // Arch up to 72 takes the lower limit, and this includes 0, the value read when the device is
    // null or its arch is unset. Some models take it whatever their arch: arch 75 with model 45
    // gives 2048, with model 57 it gives 3584.
    if (arch <= 72 || model == 45 || model == 46 || model == 50 || model == 58 || model == 64) return 2048;
    return 3584;
}

Status GraphLumoSettings::writeSchematic(uint32_t *state, const LumoGraph &graph, uint32_t flags) {
    // The state is written before the checks, so it is set even if the name is refused later.
    // Flags of 1 give 0x101.
    if (state != nullptr) *state = flags | 0x100;
    // Only bit 0 asks for a schematic. Without it the name does not matter and is not checked.
    if ((flags & 1) == 0) return NYRA_SUCCESS;
    // The name becomes a file name: it must not leave the working directory.
    const std::string &n = graph.name;
    // The test looks for ".." anywhere, so a name like "a..b" is refused as well, not just a path
    // step.
    if (n.empty() || n.find('/') != std::string::npos || n.find("..") != std::string::npos) {
        apiLog(kApiLogError, " <E> Graph name %s cannot name a schematic file\n", n.c_str());
        return NYRA_GRAPH_ERROR_INVALID_NAME;
    }
    // No schematic writer is linked into this build.
    return NYRA_SUCCESS;
}

bool GraphLumoSettings::vtcmSizeBytes(uint32_t option, uint32_t value, uint32_t *bytes) {
    if (option != kGraphConfigVtcmSizeMb) {
        *bytes = value;
        return true;
    }
    // 4095 is the last value whose byte count fits in 32 bits: 4095 * 1048576 = 4293918720, while
    // 4096 would wrap to 0. On failure *bytes is left as it was.
    if (value > 4095) {
        apiLog(kApiLogError, " <E> vtcmSizeInMB: %d; Value would cause overflow once converted to bytes\n",
               static_cast<int>(value));
        return false;
    }
    *bytes = value * 1048576u;
    return true;
}

Status GraphLumoSettings::applyCustomConfig(const LumoGraphCustomConfig &config, LumoGraph &g, LumoContext *,
                                            const DeviceSettings *device, const LumoFeatures *supported,
                                            LumoFeatures *configured) {
    // Both feature sets are needed whatever the option, since some cases check against one and
    // record the accepted value in the other. The context parameter is not used.
    if (supported == nullptr || configured == nullptr) {
        apiLog(kApiLogError, " <E> Invalid request feature or configured feature handle\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const bool finalized = g.isFinalized();
    switch (config.option) {
    case kGraphConfigUndefined:
        apiLog(kApiLogError, " <E> Cannot apply unknown graph config\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    case kGraphConfigOptimization: {
        // Membership in this table decides whether a type is accepted. Of the accepted types, 3, 4
        // and 7 change a setting below; the others return success after the log line.
        static const std::map<uint32_t, const char *> kTypes = {
            {1, "sched_threshold_ratio"},
            {3, "O"},
            {4, "enable_dlbc"},
            {7, "slc_allocate"},
            {64, "collect_timing"},
            {65, "skip_optimize"},
            {66, "sched_timeout"},
            {67, "sched_full_retries"},
            {68, "sched_afterburner"},
            {69, "sched_outer_timeout"},
            {70, "sched_abort_on_mistake"},
            {71, "sched_threshold_ratio"},
            {72, "sched_early_out"},
            {73, "sched_hint_depthwise"},
            {74, "sched_delay_dma"},
            {75, "sched_lower_threshold_ratio"},
            {76, "relaxed_precision_flag"},
        };
        const uint32_t type = config.optimizationOption.type;
        const float value = config.optimizationOption.value;
        if (kTypes.count(type) == 0) {
            apiLog(kApiLogError, " <E> Failed to set option %d with value %f\n", static_cast<int>(type),
                   static_cast<double>(value));
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        apiLog(kApiLogVerbose, " <V> Set option %d : %f\n", static_cast<int>(type), static_cast<double>(value));
        if (type == 3) {
            // Among the optimization types only the level is refused on a finalized graph; types 4
            // and 7 are still stored.
            if (finalized) {
                apiLog(kApiLogError, " <E> Cannot set the graph optimization custom config on a finalized graph\n");
                return NYRA_GRAPH_ERROR_GRAPH_FINALIZED;
            }
            uint32_t level = 2;
            // Only the exact values 1, 2 and 3 are taken over. Anything else, such as 0 or 2.5, is
            // not an error but becomes level 2 with a log line.
            if (value == 1.0f || value == 2.0f || value == 3.0f) {
                level = static_cast<uint32_t>(value);
            } else {
                apiLog(kApiLogVerbose, " <V> Set option %d : %f is out of range, set to default value 2\n",
                       static_cast<int>(type), static_cast<double>(value));
            }
            g.settings.setUint32(gs::kOptimizationLevel, level, kSettingOverride, kKeepMark);
        } else if (type == 4) {
            // Checked before writing: a refused request must not reach a later application of the settings.
            const uint32_t requested = value != 0.0f ? 1 : 0;
            if (!isFeatureValueSupported(*supported, feature::kDlbc, requested)) {
                apiLog(kApiLogError, " <E> DLBC feature not supported\n");
                return NYRA_COMMON_ERROR_NOT_SUPPORTED;
            }
            g.settings.setBool(gs::kDlbc, requested != 0, kSettingOverride, kKeepMark);
            configured->setValue(feature::kDlbc, requested);
        } else if (type == 7) {
            const uint32_t requested = static_cast<uint32_t>(value);
            if (!isFeatureValueSupported(*supported, feature::kSlcAllocator, requested)) {
                apiLog(kApiLogError, " <E> SLC Allocator feature not supported\n");
                return NYRA_COMMON_ERROR_NOT_SUPPORTED;
            }
            g.settings.setUint32(gs::kSlcAllocate, requested, kSettingOverride, kKeepMark);
            configured->setValue(feature::kSlcAllocator, requested);
        }
        return NYRA_SUCCESS;
    }
    case kGraphConfigVtcmSizeMb:
    case kGraphConfigVtcmSizeBytes: {
        if (config.option == kGraphConfigVtcmSizeBytes) {
            const int32_t model = hasDeviceSocModel(device) ? static_cast<int32_t>(device->getUint32(ds::kSocModel))
                                                            : currentSocModel(socInfoInstance());
            const SocRecord &soc = socRecordById(socInfoInstance(), model);
            // A size in bytes is honoured only if the SoC's first DSP permits it. Otherwise the
            // request is ignored with success and the graph keeps its former size. The test comes
            // before the finalized check, so such a SoC reports no error there either.
            if (soc.dspInfos.empty() || !soc.dspInfos.front().vtcmSizeInBytesAllowed()) return NYRA_SUCCESS;
        }
        if (finalized) {
            apiLog(kApiLogError, " <E> Cannot set graph vtcm size custom config on a finalized graph\n");
            return NYRA_GRAPH_ERROR_GRAPH_FINALIZED;
        }
        uint32_t size = 0;
        const uint32_t raw = config.option == kGraphConfigVtcmSizeMb ? config.vtcmSizeInMb : config.vtcmSizeInBytes;
        if (!vtcmSizeBytes(config.option, raw, &size)) return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        // The low 16 bits must be zero, which means a multiple of 65536. 131072 passes; 100000
        // leaves 34464 and fails. Sizes given in MB pass by construction, as 1048576 is 16 *
        // 65536.
        if ((size & 0xffffu) != 0) {
            apiLog(kApiLogError, " <E> vtcm size: %d, is not %dk aligned!\n", static_cast<int>(size), 64);
            return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        if (!isFeatureValueSupported(*supported, feature::kVtcmSize, size)) {
            apiLog(kApiLogError, " <E> Custom config VTCM size %d not supported\n", static_cast<int>(size));
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        }
        configured->setValue(feature::kVtcmSize, size);
        g.settings.setUint32(gs::kVtcmSize, size, kSettingOverride, kKeepMark);
        // Offset and total belong to the former size and are cleared with it. An old total of 2 MB
        // would make applyVtcm refuse a new size of 4 MB; with 0 it takes the size as the total.
        g.settings.setUint32(gs::kVtcmOffset, 0, kSettingOverride, kKeepMark);
        g.settings.setUint32(gs::kVtcmTotalSize, 0, kSettingOverride, kKeepMark);
        return NYRA_SUCCESS;
    }
    case kGraphConfigFoldReluOff:
        if (finalized) {
            apiLog(kApiLogError, " <E> Cannot set fold relu activation into conv off option on a finalized graph\n");
            return NYRA_GRAPH_ERROR_GRAPH_FINALIZED;
        }
        // The option can only switch folding off. A false request leaves the stored setting alone,
        // so it does not undo an earlier one; the short depth conv case below behaves alike.
        if (config.foldReluActivationIntoConvOff) {
            g.settings.setBool(gs::kFoldRelu, false, kSettingOverride, kKeepMark);
            apiLog(kApiLogVerbose, " <V> set graph fold relu flag as false\n");
        }
        return NYRA_SUCCESS;
    case kGraphConfigShortDepthConvOff:
        if (finalized) {
            apiLog(kApiLogError, " <E> Cannot set short depth conv on hxm off option on a finalized graph\n");
            return NYRA_GRAPH_ERROR_GRAPH_FINALIZED;
        }
        if (config.shortDepthConvOnTemlOff) {
            g.settings.setBool(gs::kTemlShortConv, false, kSettingOverride, kKeepMark);
            apiLog(kApiLogVerbose, " <V> set graph teml short conv flag as 0\n");
        }
        return NYRA_SUCCESS;
    case kGraphConfigNumVexaThreads:
        // The thread count is frozen once the graph has run, synchronously or not. A later request
        // is dropped with a warning but still returns success, so the status does not show whether
        // it took effect.
        if (!g.settings.getBool(gs::kExecuted) && !g.settings.getBool(gs::kExecutedAsync)) {
            g.settings.setUint64(gs::kVexaThreads, config.numVexaThreads, kSettingOverride, kKeepMark);
            uint64_t count = config.numVexaThreads;
            // The count is made concrete before the final store: on a SoC with 4 units a request
            // of 0 ends up as 4, so applyOption later sends "4" and not its own fallback of "-1".
            resolveVexaThreadCount(count);
            g.settings.setUint64(gs::kVexaThreads, count, kSettingOverride, kKeepMark);
            apiLog(kApiLogVerbose, " <V> set number of VEXA threads for graph to %d\n", static_cast<int>(count));
        } else {
            apiLog(kApiLogWarning, " <W> NYRA_LUMO_GRAPH_CONFIG_OPTION_NUM_VEXA_THREADS set config can only be set "
                                   "at graph creation\n");
        }
        return NYRA_SUCCESS;
    case kGraphConfigTemlOpBounding:
        apiLog(kApiLogError, " <E> TEML Op bounding configs are not supported. TEML Op Bounding requires deferred "
                             "preemption.\n");
        apiLog(kApiLogError, " <E> Failed to set teml op bounding config option for graph %llu\n", graphIdLong(g));
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    default:
        // Includes the VTCM window, which needs the extended VTCM configuration this build does not offer.
        return NYRA_SUCCESS;
    }
}

Status GraphLumoSettings::applyFinalizeConfig(const LumoGraphFinalizeConfig *config, LumoGraph &g,
                                              const GraphOptionSetter &set) {
    if (config == nullptr || config->name == nullptr || g.engineGraphHandle == 0) {
        apiLog(kApiLogError, " <E> Invalid arguments passed for finalize config\n");
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (g.isFinalized()) {
        apiLog(kApiLogError, " <E> Cannot set finalize config option on a finalized graph\n");
        return NYRA_GRAPH_ERROR_GRAPH_FINALIZED;
    }
    // The second byte of the type is the category and the low byte the width, written so that its
    // hex digits read as the number of bits. 0x0232 splits into category 2 and width 0x32, a
    // 32-bit float.
    const uint32_t category = (config->dataType >> 8) & 0xffu;
    const uint32_t width = config->dataType & 0xffu;
    std::string text;
    // The two helpers below report an unknown width by clearing this flag, since an empty string
    // alone would look like a valid result. All failing paths meet in the single check after the
    // chain.
    bool ok = true;
    auto signedOf = [&]() -> std::string {
        switch (width) {
        case 0x08:
            return std::to_string(config->i8);
        case 0x16:
            return std::to_string(config->i16);
        case 0x32:
            return std::to_string(config->i32);
        default:
            ok = false;
            return {};
        }
    };
    auto unsignedOf = [&]() -> std::string {
        switch (width) {
        case 0x08:
            return std::to_string(config->u8);
        case 0x16:
            return std::to_string(config->u16);
        case 0x32:
            return std::to_string(config->u32);
        default:
            ok = false;
            return {};
        }
    };
    // Higher bits would be lost in the split above and could make an unknown type look like a
    // known one: 0x10232 would pass as 0x0232.
    if ((config->dataType >> 16) != 0) {
        ok = false;
    } else if (category == 0) {
        // The 64-bit width is handled here and not in the helper, because categories 3 and 4 share
        // the helpers but do not accept 64 bits. So 0x0064 is valid and 0x0364 is refused.
        text = width == 0x64 ? std::to_string(config->i64) : signedOf();
    } else if (category == 1) {
        text = width == 0x64 ? std::to_string(config->u64) : unsignedOf();
    } else if (category == 2 && (width == 0x16 || width == 0x32)) {
        // Both accepted float widths read the same f32 member, so the caller fills that one in
        // either case. 1.5 becomes "1.500000".
        text = floatText(config->f32);
    } else if (category == 3) {
        text = signedOf();
    } else if (category == 4) {
        text = unsignedOf();
    } else if (category == 5 && width == 0x08) {
        text = config->b8 ? "1.0" : "0.0";
    } else if (category == 6 && width == 0x08 && config->text != nullptr) {
        text = config->text;
    } else {
        ok = false;
    }
    if (!ok) {
        apiLog(kApiLogError, " <E> Invalid scalar data type passed: %d\n", static_cast<int>(config->dataType));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (set(config->name, text.c_str()) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> Failed to set finalize config graph option %s with value %s\n", config->name,
               text.c_str());
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    return NYRA_SUCCESS;
}

Status LumoDevice::applySocModel(DeviceSettings &device, uint32_t socModel, uint32_t coreType) {
    // 0 is also what toSocModelId returns for an unknown API model, so such requests coming
    // through applyApiSocModel end here.
    if (socModel == 0) {
        apiLog(kApiLogError, " <E> Unknown config socModel %u\n", static_cast<unsigned>(socModel));
        return NYRA_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const SocRecord &soc = socRecordById(socInfoInstance(), static_cast<int32_t>(socModel));
    // All three conditions are tested before the first write, so a refused model leaves the device
    // unchanged. The test for an empty DSP list also makes the call to front() below valid.
    if (soc.model == 0 || soc.name.empty() || soc.dspInfos.empty()) {
        apiLog(kApiLogError, " <E> SoC model name not found for config socModel: %u\n",
               static_cast<unsigned>(socModel));
        return NYRA_DEVICE_ERROR_INVALID_CONFIG;
    }
    device.setUint32(ds::kSocModel, socModel, kSettingOverride, kKeepMark);
    // A core type beyond the list falls back to the first DSP instead of failing. With one DSP,
    // both 0 and 5 pick entry 0.
    const DspInfo &core = coreType < soc.dspInfos.size() ? soc.dspInfos[coreType] : soc.dspInfos.front();
    const uint32_t current = device.getUint32(ds::kArch);
    // The SoC has the last word on the arch. An unset arch is filled in; a custom 73 on a core
    // with 75 is replaced by 75 with a warning; an equal value is not written again.
    if (current == 0) {
        device.setUint32(ds::kArch, core.arch, kSettingOverride, kKeepMark);
        apiLog(kApiLogVerbose, " <V> LUMO ARCH not specified. Setting to default value %u according to soc %s\n",
               static_cast<unsigned>(core.arch), soc.name.c_str());
    } else if (current != core.arch) {
        apiLog(kApiLogWarning,
               " <W> Arch %u set by custom config is different from arch associated with SoC %u, will overwrite it "
               "to %u\n",
               static_cast<unsigned>(current), static_cast<unsigned>(socModel), static_cast<unsigned>(core.arch));
        device.setUint32(ds::kArch, core.arch, kSettingOverride, kKeepMark);
    }
    // The default is switched off as an override, so it beats DEFAULT values elsewhere. The device
    // is asked last among overrides, however, so one in the graph or context still comes first.
    if (!core.costBasedSupported()) {
        device.setBool(ds::kCostBased, false, kSettingOverride, kKeepMark);
        apiLog(kApiLogWarning, " <W> Cost Based unsupported on soc %s\n", soc.name.c_str());
    }
    return NYRA_SUCCESS;
}

Status LumoDevice::applyApiSocModel(DeviceSettings &device, uint32_t apiSocModel, uint32_t coreType) {
    return applySocModel(device, toSocModelId(apiSocModel), coreType);
}

} // namespace nyra::lumo::object
