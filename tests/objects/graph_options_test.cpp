/*
 * Checks how the settings of a graph, its context and its device turn into name and value texts
 * for an engine graph, and how custom configurations are written back into those settings.
 * OptionLog plays the engine: its setter records the pairs it accepts and returns 1 for names it
 * refuses. applyOption resolves and translates one slot, while applyAll walks the slots in order
 * and stops at a failure. applyCustomConfig goes the other way, testing a request against the
 * supported features before it changes the graph's slot and the configured features. Graph flags
 * such as finalized and executed change what these calls accept or send, so tests set them midway
 * on purpose.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "nyra/NyraError.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "support/api_log_capture.h"

using namespace nyra::lumo::object;
namespace gs = graph_setting;

namespace {

// Records the options set on one engine graph; names in `refuse` are refused.
struct OptionLog {
    // Keeps order and repeats, so a test can compare the whole sequence of calls.
    std::vector<std::pair<std::string, std::string>> set;
    std::set<std::string> refuse;
    // The returned function holds a pointer to this log, so the log must outlive it. Refusal is
    // tested first, which keeps refused pairs out of the record.
    GraphOptionSetter setter() {
        return [this](const char *n, const char *v) -> nyra::Status {
            if (refuse.count(n)) return 1;
            set.emplace_back(n, v);
            return 0;
        };
    }
    // Searches from the back because an option may be set more than once and the latest value
    // counts. "<unset>" lets a test state that nothing was sent.
    std::string last(const std::string &name) const {
        for (auto it = set.rbegin(); it != set.rend(); ++it)
            if (it->first == name) return it->second;
        return "<unset>";
    }
};

void override32(LumoGraph &g, uint32_t slot, uint32_t v) {
    g.settings.setUint32(slot, v, nyra::kSettingOverride, nyra::kKeepMark);
}

LumoFeatures supportedAll() {
    LumoFeatures f = LumoFeatures::makeDefault();
    for (uint32_t i = 0; i < LumoFeatures::kCount; ++i)
        f.setValue(i, 1);
    // Must follow the loop: this entry is a size in bytes, not a flag. Left at 1 it would make
    // every real size too large, whereas 8 << 20 allows up to 8388608 bytes.
    f.setValue(nyra::lumo::object::feature::kVtcmSize, 8u << 20);
    return f;
}

} // namespace

TEST(GraphOptions, ResolutionPrefersAnyOverrideThenAnyDefault) {
    LumoGraph g;
    LumoContext c;
    nyra::DeviceSettings d;
    bool v = false, found = false;

    // Slot 21 has a graph DEFAULT (false); a context OVERRIDE wins over it.
    c.settings.setBool(context_setting::kDlbc, true, nyra::kSettingOverride, nyra::kKeepMark);
    // The graph's own slot holds only a default, so the override further out is taken although the
    // graph is asked first.
    ASSERT_EQ(GraphLumoSettings::resolveBool(g, &c, &d, gs::kDlbc, &v, &found), 0u);
    EXPECT_TRUE(found && v);

    // Slot 20 is unset in the graph: the device's DEFAULT is taken.
    d.setBool(3, true, nyra::kSettingDefault, 0);
    ASSERT_EQ(GraphLumoSettings::resolveBool(g, &c, &d, gs::kCostBased, &v, &found), 0u);
    EXPECT_TRUE(found && v);

    // Nothing anywhere: not found.
    ASSERT_EQ(GraphLumoSettings::resolveBool(g, &c, &d, gs::kAssumeSameQuant - 6, &v, &found), 0u);
    // A value found nowhere is no error: the status is 0 and only the found flag tells, so callers
    // must test it before using v.
    EXPECT_FALSE(found);

    support::ApiLogCapture log;
    // Slot 5 has no entry in graphSlotMap, and such a slot is an error, unlike a known slot
    // without a value.
    EXPECT_EQ(GraphLumoSettings::resolveBool(g, &c, &d, 5, &v, &found), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(" <E> Unexpected GraphLumoSettings option 5\n"));
}

TEST(GraphOptions, ContextDefaultIsInheritedWhenTheGraphSlotIsUnset) {
    // Slot 51 has no graph default: the context's DEFAULT of slot 18 is found.
    LumoGraph g;
    LumoContext c;
    // Both start at the opposite of what is expected, so the test passes only if the call writes
    // both. The device may be null.
    bool v = true, found = false;
    ASSERT_EQ(GraphLumoSettings::resolveBool(g, &c, nullptr, gs::kExtendedUdma, &v, &found), 0u);
    EXPECT_TRUE(found);
    EXPECT_FALSE(v);
}

TEST(GraphOptions, SingleSlotRules) {
    // Each row names one option to look up, since a slot may send several. Many values change on
    // the way: priority 150 is sent as 189, 0 threads as -1, level 2 as the float text 2.000000,
    // and slc_allocate 2 as 0.
    const struct {
        const char *name;
        uint32_t slot;
        std::function<void(LumoGraph &)> setup;
        const char *option;
        const char *value;
    } rows[] = {
        {"priority 150", gs::kPriority, [](LumoGraph &g) { g.setPriority(150); }, "execution_priority", "189"},
        {"priority 0", gs::kPriority, [](LumoGraph &g) { g.setPriority(0); }, "execution_priority", "197"},
        {"vexa threads 0", gs::kVexaThreads, [](LumoGraph &) {}, "vexa_threads", "-1"},
        {"vexa threads 4", gs::kVexaThreads,
         [](LumoGraph &g) { g.settings.setUint64(gs::kVexaThreads, 4, nyra::kSettingOverride, nyra::kKeepMark); },
         "vexa_threads", "4"},
        {"optimization 2", gs::kOptimizationLevel, [](LumoGraph &g) { override32(g, gs::kOptimizationLevel, 2); }, "O",
         "2.000000"},
        {"slc 1", gs::kSlcAllocate, [](LumoGraph &g) { override32(g, gs::kSlcAllocate, 1); }, "slc_allocate", "1"},
        {"slc 2", gs::kSlcAllocate, [](LumoGraph &g) { override32(g, gs::kSlcAllocate, 2); }, "slc_allocate", "0"},
        {"min arch 81 without soc", gs::kMinArch, [](LumoGraph &g) { override32(g, gs::kMinArch, 81); },
         "teml_bg_threads", "1"},
        {"memory limit", gs::kMemoryAllocLimit, [](LumoGraph &) {}, "memory_alloc_limit", "2048"},
        {"dlbc default", gs::kDlbc, [](LumoGraph &) {}, "enable_dlbc", "0"},
        {"op bounding off", gs::kTemlOpBounding, [](LumoGraph &) {}, "teml_bounding_enable", "0"},
        {"op bounding by graph", gs::kTemlOpBounding,
         [](LumoGraph &g) { g.settings.setBool(gs::kTemlOpBounding, true, nyra::kSettingOverride, 0); },
         "teml_bounding_cpu_freq_mhz", "1747.199951"},
    };
    for (const auto &r : rows) {
        // Fresh objects for each row keep one row's overrides from reaching the next.
        LumoGraph g;
        LumoContext c;
        r.setup(g);
        OptionLog opts;
        EXPECT_EQ(GraphLumoSettings::applyOption(g, &c, nullptr, r.slot, opts.setter()), 0u) << r.name;
        EXPECT_EQ(opts.last(r.option), r.value) << r.name;
    }
}

TEST(GraphOptions, VtcmSizeOffsetAndTotal) {
    const uint32_t mb = 1u << 20;
    const struct {
        uint32_t total;
        nyra::Status expected;
    } rows[] = {{0, NYRA_GRAPH_ERROR_INVALID_ARGUMENT}, {6 * mb, 0}};
    // The size of 4 MB and offset of 2 MB need a total of 6 MB. A total of 0 is refused, while
    // exactly 6 MB passes, so the upper bound is inclusive.
    for (const auto &r : rows) {
        LumoGraph g;
        override32(g, gs::kVtcmSize, 4 * mb);
        override32(g, gs::kVtcmOffset, 2 * mb);
        override32(g, gs::kVtcmTotalSize, r.total);
        OptionLog opts;
        EXPECT_EQ(GraphLumoSettings::applyOption(g, nullptr, nullptr, gs::kVtcmSize, opts.setter()), r.expected);
        // On a refusal the size must not have been sent, so the engine isn't left with a size
        // whose offset was rejected.
        EXPECT_EQ(opts.last("vtcm_size"), r.expected == 0 ? std::to_string(4 * mb) : "<unset>");
    }
}

TEST(GraphOptions, EngineRefusalBecomes6000WithItsLine) {
    support::ApiLogCapture log;
    LumoGraph g;
    g.engineGraphId = 7;
    OptionLog opts;
    // The setter answers 1, but the caller receives the API's own error code, and the log line
    // names the graph by its engine id, 7.
    opts.refuse = {"execution_priority"};
    EXPECT_EQ(GraphLumoSettings::applyOption(g, nullptr, nullptr, gs::kPriority, opts.setter()),
              NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(" <E> Failed to set priority for graph 7\n"));
}

TEST(GraphOptions, ApplyAllHonoursMarksOnFinalizedGraphs) {
    LumoGraph g;
    LumoContext c;
    nyra::DeviceSettings d;
    OptionLog none;
    // Without an engine graph handle there is nothing to send to, so the call succeeds and sends
    // nothing.
    EXPECT_EQ(GraphLumoSettings::applyAll(&g, &c, &d, none.setter(), nullptr, false), 0u);
    EXPECT_TRUE(none.set.empty()) << "no engine graph yet";
    // The null context is refused even though the graph has no engine handle yet, so the argument
    // check comes first.
    EXPECT_EQ(GraphLumoSettings::applyAll(&g, nullptr, &d, none.setter(), nullptr, false),
              NYRA_GRAPH_ERROR_INVALID_ARGUMENT);

    // Any nonzero handle makes the graph count as created; it is not used as an address here.
    g.engineGraphHandle = 0x1000;
    OptionLog all;
    ASSERT_EQ(GraphLumoSettings::applyAll(&g, &c, &d, all.setter(), nullptr, false), 0u);
    EXPECT_EQ(all.last("vexa_threads"), "-1");
    // Comes from the graph's own default, 4 MB in slot 35, as nothing overrides it.
    EXPECT_EQ(all.last("vtcm_size"), "4194304");

    // Once the graph is finalized, a normal pass sends only the marked slots, which leaves five
    // options out of the full set.
    g.settings.setBool(gs::kFinalized, true, nyra::kSettingOverride, nyra::kKeepMark);
    OptionLog marked;
    ASSERT_EQ(GraphLumoSettings::applyAll(&g, &c, &d, marked.setter(), nullptr, false), 0u);
    // A set drops order and repeats, so the comparison is about which options were sent and not
    // how often.
    std::set<std::string> names;
    for (const auto &[n, v] : marked.set)
        names.insert(n);
    EXPECT_EQ(names, (std::set<std::string>{"enable_dlbc", "dlbc_weight_compression", "execution_priority",
                                            "sparsity_weight_compression", "slc_allocate"}));

    // A VTCM size above the supported one stops the loop.
    LumoFeatures small = supportedAll();
    // 1 MB is supported while the graph still asks for its default of 4 MB.
    small.setValue(nyra::lumo::object::feature::kVtcmSize, 1u << 20);
    // The final argument, true, sends unmarked slots despite the finalized flag:
    // memory_alloc_limit, absent from the marked set, appears again. It sits in slot 28, before
    // the failing slot 35, so it was sent before the loop stopped; nothing is rolled back.
    OptionLog forced;
    EXPECT_EQ(GraphLumoSettings::applyAll(&g, &c, &d, forced.setter(), &small, true), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(forced.last("num_rqxs"), "<unset>") << "slots after 35 are not reached";
    EXPECT_EQ(forced.last("memory_alloc_limit"), "2048");

    // No feature table is passed below, so the supported-size comparison cannot be the cause; an
    // explicit total size combined with two cores is what gets refused.
    override32(g, gs::kVtcmTotalSize, 8u << 20);
    override32(g, gs::kNumCores, 2);
    OptionLog pge;
    EXPECT_EQ(GraphLumoSettings::applyAll(&g, &c, &d, pge.setter(), nullptr, true), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(GraphOptions, FlarcDecodeKeepsTheGraphsList) {
    LumoGraph g;
    // The trailing comma is dropped from the text that is sent, while the graph's own string keeps
    // it. The output list is empty, so no output option goes out.
    g.flarcInputs = "1,0,";
    OptionLog opts;
    ASSERT_EQ(GraphLumoSettings::applyFlarcDecode(g, opts.setter()), 0u);
    EXPECT_EQ(opts.last("flarcd_buffer_input_types"), "1,0");
    EXPECT_EQ(opts.last("flarcd_buffer_output_types"), "<unset>");
    EXPECT_EQ(g.settings.getUint32(gs::kFlarcMarks), 0x101u);
    EXPECT_EQ(g.flarcInputs, "1,0,");
}

TEST(CustomGraphConfig, OptimizationAndVtcmRules) {
    support::ApiLogCapture log;
    const LumoFeatures supported = supportedAll();
    LumoFeatures configured = LumoFeatures::makeDefault();
    LumoGraph g;
    LumoGraphCustomConfig cfg{};
    cfg.option = kGraphConfigOptimization;
    // 2.5 is out of range for option 3. The call still succeeds, stores 2 instead and mentions it
    // only in the log, so a caller cannot tell from the status.
    cfg.optimizationOption = {3, 2.5f};
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured), 0u);
    EXPECT_EQ(g.settings.getUint32(gs::kOptimizationLevel), 2u);
    EXPECT_TRUE(log.contains(" <V> Set option 3 : 2.500000 is out of range, set to default value 2\n"));

    // 65 is accepted while the smaller 2 is refused, so the option check is not a plain upper
    // bound.
    cfg.optimizationOption = {65, 1.0f};
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured), 0u);
    cfg.optimizationOption = {2, 1.0f};
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured),
              NYRA_GRAPH_ERROR_INVALID_ARGUMENT);

    // Resets the whole configuration before another member is used, so no part of the optimization
    // option carries over.
    cfg = {};
    cfg.option = kGraphConfigVtcmSizeMb;
    // 4096 MB is 2^32 bytes, one more than 32 bits can hold, and would wrap to 0. The check
    // therefore has to come before the conversion.
    cfg.vtcmSizeInMb = 4096;
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured),
              NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("vtcmSizeInMB: 4096; Value would cause overflow once converted to bytes"));
    // 3 MB becomes 3145728 bytes and is written to two places, the graph slot and the configured
    // features, which have to stay in step.
    cfg.vtcmSizeInMb = 3;
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured), 0u);
    EXPECT_EQ(g.settings.getUint32(gs::kVtcmSize), 3u << 20);
    EXPECT_EQ(configured.value(nyra::lumo::object::feature::kVtcmSize), 3u << 20);
    // 9 MB converts without overflow but exceeds the supported 8 MB, hence a different status from
    // the overflow case.
    cfg.vtcmSizeInMb = 9;
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured),
              NYRA_COMMON_ERROR_NOT_SUPPORTED);

    // cfg still asks for 9 MB, so the new status shows that the finalized check comes before the
    // size check. The null feature table below is in turn caught before the finalized flag.
    g.settings.setBool(gs::kFinalized, true, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured),
              NYRA_GRAPH_ERROR_GRAPH_FINALIZED);
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, nullptr, &configured),
              NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(CustomGraphConfig, RefusedFeatureLeavesItsSlot) {
    support::ApiLogCapture log;
    LumoFeatures supported = supportedAll();
    // Every other feature stays supported, so the two refusals below can only come from these
    // entries.
    supported.setValue(nyra::lumo::object::feature::kDlbc, 0);
    supported.setValue(nyra::lumo::object::feature::kSlcAllocator, 0);
    LumoFeatures configured = LumoFeatures::makeDefault();
    LumoGraph g;
    LumoGraphCustomConfig cfg{};
    cfg.option = kGraphConfigOptimization;
    cfg.optimizationOption = {4, 1.0f};
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured),
              NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains(" <E> DLBC feature not supported\n"));
    cfg.optimizationOption = {7, 1.0f};
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured),
              NYRA_COMMON_ERROR_NOT_SUPPORTED);
    // A later application of all settings must not enable what was refused.
    g.engineGraphHandle = 1;
    LumoContext c;
    nyra::DeviceSettings d;
    OptionLog opts;
    // No feature table is given, so this pass has no support check to fall back on. The options
    // stay at 0 only because the refused requests never reached the graph's slots.
    ASSERT_EQ(GraphLumoSettings::applyAll(&g, &c, &d, opts.setter(), nullptr, true), 0u);
    EXPECT_EQ(opts.last("enable_dlbc"), "0");
    EXPECT_EQ(opts.last("slc_allocate"), "0");
    EXPECT_EQ(configured.value(nyra::lumo::object::feature::kDlbc), 0u);

    // The same request passes once the feature is supported, and both the slot and the configured
    // table change; the earlier refusal left nothing behind that blocks it.
    supported.setValue(nyra::lumo::object::feature::kDlbc, 1);
    cfg.optimizationOption = {4, 1.0f};
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured), 0u);
    EXPECT_TRUE(g.settings.getBool(gs::kDlbc));
    EXPECT_EQ(configured.value(nyra::lumo::object::feature::kDlbc), 1u);
}

TEST(CustomGraphConfig, VexaThreadsOnlyBeforeExecution) {
    support::ApiLogCapture log;
    const LumoFeatures supported = supportedAll();
    LumoFeatures configured = LumoFeatures::makeDefault();
    LumoGraph g;
    LumoGraphCustomConfig cfg{};
    cfg.option = kGraphConfigNumVexaThreads;
    // Far more threads than units, so the stored number is the unit count. That count depends on
    // the machine, hence the comparison with a call and not a constant.
    cfg.numVexaThreads = 1000000;
    ASSERT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured), 0u);
    EXPECT_EQ(g.settings.getUint64(gs::kVexaThreads), nyra::getVexaUnitCount()) << "clipped to the units";

    // After execution the request is ignored: the status is still 0, the slot keeps its value and
    // only the log tells. A finalized graph, by contrast, returns an error for the VTCM size.
    g.settings.setBool(gs::kExecuted, true, nyra::kSettingOverride, nyra::kKeepMark);
    cfg.numVexaThreads = 1;
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured), 0u);
    EXPECT_EQ(g.settings.getUint64(gs::kVexaThreads), nyra::getVexaUnitCount()) << "unchanged after execution";
    EXPECT_TRUE(log.contains("NYRA_LUMO_GRAPH_CONFIG_OPTION_NUM_VEXA_THREADS set config can only be set"));

    // Refused as unsupported even though supportedAll sets every feature flag. An undefined option
    // below gets the other code, invalid argument.
    cfg.option = kGraphConfigTemlOpBounding;
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured),
              NYRA_COMMON_ERROR_NOT_SUPPORTED);
    cfg.option = kGraphConfigUndefined;
    EXPECT_EQ(GraphLumoSettings::applyCustomConfig(cfg, g, nullptr, nullptr, &supported, &configured),
              NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(CustomGraphConfig, FinalizeConfigTexts) {
    LumoGraph g;
    g.engineGraphHandle = 1;
    // The type code selects which value member is read and how it is printed: 0x0032 reads i32 as
    // a decimal, 0x0232 reads f32 with six decimals, and 0x0508 turns true into 1.0, not 1.
    const struct {
        uint32_t type;
        LumoGraphFinalizeConfig value;
        const char *text;
    } rows[] = {
        {0x0032,
         [] {
             // Each value is zeroed and then gets only the member that its type code reads, so
             // picking the wrong member would show in the text.
             LumoGraphFinalizeConfig c{};
             c.i32 = -5;
             return c;
         }(),
         "-5"},
        {0x0108,
         [] {
             LumoGraphFinalizeConfig c{};
             c.u8 = 200;
             return c;
         }(),
         "200"},
        {0x0232,
         [] {
             LumoGraphFinalizeConfig c{};
             c.f32 = 0.5f;
             return c;
         }(),
         "0.500000"},
        {0x0508,
         [] {
             LumoGraphFinalizeConfig c{};
             c.b8 = true;
             return c;
         }(),
         "1.0"},
        {0x0608,
         [] {
             LumoGraphFinalizeConfig c{};
             c.text = "abc";
             return c;
         }(),
         "abc"},
    };
    for (const auto &r : rows) {
        // The rows are const, so the name and type are filled into a copy.
        LumoGraphFinalizeConfig c = r.value;
        c.name = "opt";
        c.dataType = r.type;
        OptionLog opts;
        EXPECT_EQ(GraphLumoSettings::applyFinalizeConfig(&c, g, opts.setter()), 0u) << r.type;
        EXPECT_EQ(opts.last("opt"), r.text) << r.type;
    }
    support::ApiLogCapture log;
    LumoGraphFinalizeConfig bad{};
    bad.name = "opt";
    // The log prints the code in decimal: 0x0264 is 512 + 96 + 4 = 612.
    bad.dataType = 0x0264;
    OptionLog opts;
    EXPECT_EQ(GraphLumoSettings::applyFinalizeConfig(&bad, g, opts.setter()), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(" <E> Invalid scalar data type passed: 612\n"));
}

TEST(CustomGraphConfig, SocModelOfADevice) {
    support::ApiLogCapture log;
    nyra::DeviceSettings d;
    EXPECT_EQ(LumoDevice::applySocModel(d, 0), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    // Zero and an unknown model fail with different codes, so a caller can tell a missing model
    // from a wrong one.
    EXPECT_EQ(LumoDevice::applySocModel(d, 0x7ffffff0), NYRA_DEVICE_ERROR_INVALID_CONFIG);
    ASSERT_EQ(LumoDevice::applySocModel(d, 72), 0u);
    EXPECT_EQ(d.getUint32(9), 72u);
    EXPECT_EQ(d.getUint32(6), 73u) << "the SoC's architecture fills an unset one";
    // Even an explicit override of the architecture gives way to the SoC: 81 is replaced by 73,
    // with a log line.
    d.setUint32(6, 81, nyra::kSettingOverride, nyra::kKeepMark);
    ASSERT_EQ(LumoDevice::applySocModel(d, 72), 0u);
    EXPECT_EQ(d.getUint32(6), 73u) << "and overwrites a different one";
    EXPECT_TRUE(log.contains("is different from arch associated with SoC 72, will overwrite it to 73"));

    // Slot 26 names the SoC of slot 33 to the engine.
    LumoGraph g;
    // The engine receives the model as text padded to three digits, so 72 becomes PM072. An
    // unknown model such as 3000 fails the option.
    override32(g, gs::kSocModel, 72);
    g.settings.setBool(gs::kPerfEstimation, true, nyra::kSettingOverride, nyra::kKeepMark);
    OptionLog opts;
    ASSERT_EQ(GraphLumoSettings::applyOption(g, nullptr, nullptr, gs::kPerfEstimation, opts.setter()), 0u);
    EXPECT_EQ(opts.last("soc_type"), "PM072");
    EXPECT_EQ(opts.last("kestimate"), "1");
    override32(g, gs::kSocModel, 3000);
    EXPECT_EQ(GraphLumoSettings::applyOption(g, nullptr, nullptr, gs::kPerfEstimation, opts.setter()),
              NYRA_GRAPH_ERROR_INVALID_ARGUMENT);

    // Recognised ids and 0x7fffffff pass through unchanged, while others, such as 97, become 0,
    // the value that applySocModel refuses.
    EXPECT_EQ(toSocModelId(0x7fffffff), 0x7fffffffu);
    EXPECT_EQ(toSocModelId(0x7fffff01), 0u);
    EXPECT_EQ(toSocModelId(30), 30u);
    EXPECT_EQ(toSocModelId(97), 0u);
}

TEST(GraphOptions, SmallerSettersAndDefaults) {
    support::ApiLogCapture log;
    LumoGraph g;
    g.settings.setBool(gs::kDynamicOutputs, true, nyra::kSettingOverride, nyra::kKeepMark);
    g.settings.setBool(gs::kScatterKv, true, nyra::kSettingOverride, nyra::kKeepMark);
    OptionLog opts;
    EXPECT_EQ(GraphLumoSettings::applyDynamicIo(g, opts.setter()), 0u);
    EXPECT_EQ(GraphLumoSettings::applyNativeKv(g, opts.setter()), 0u);
    EXPECT_EQ(GraphLumoSettings::applyRelaxedPrecision(g, opts.setter(), true), 0u);
    EXPECT_EQ(GraphLumoSettings::applyConstTracking(opts.setter(), "cfg", true), 0u);
    // The exact order matters here. One applyConstTracking call sends three options, beginning
    // with the configuration text.
    EXPECT_EQ(opts.set, (std::vector<std::pair<std::string, std::string>>{{"dynamic_graph_output", "1"},
                                                                          {"scatter_kv_enable", "1"},
                                                                          {"relaxed_precision_flag", "1"},
                                                                          {"const_tracking_config", "cfg"},
                                                                          {"const_tracking_enable", "1"},
                                                                          {"quant_is_updateable", "0"}}));
    // applyRelaxedPrecision also stores the value in the graph's slot; it doesn't only send it.
    EXPECT_TRUE(g.settings.getBool(gs::kRelaxedPrecision));
    opts.refuse = {"relaxed_precision_flag", "dynamic_graph_output"};
    // A refusal is not reported the same way everywhere: this call returns the general error,
    // applyDynamicIo an invalid argument.
    EXPECT_EQ(GraphLumoSettings::applyRelaxedPrecision(g, opts.setter(), false), NYRA_COMMON_ERROR_GENERAL);
    EXPECT_EQ(GraphLumoSettings::applyDynamicIo(g, opts.setter()), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);

    nyra::DeviceSettings d;
    // Slot 6 holds the architecture and slot 9 the SoC, and both decide the limit. With SoC 57,
    // going from architecture 68 to 73 raises it from 2048 to 3584; SoC 64 with the same 73 brings
    // it back to 2048.
    d.setUint32(6, 68, nyra::kSettingOverride, nyra::kKeepMark);
    d.setUint32(9, 57, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(GraphLumoSettings::defaultMemoryLimit(&d), 2048u);
    d.setUint32(6, 73, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(GraphLumoSettings::defaultMemoryLimit(&d), 3584u);
    d.setUint32(9, 64, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(GraphLumoSettings::defaultMemoryLimit(&d), 2048u);
}

TEST(GraphOptions, SchematicNamesStayInTheWorkingDirectory) {
    const struct {
        const char *name;
        nyra::Status expected;
    } rows[] = {{"net", 0},
                {"../net", NYRA_GRAPH_ERROR_INVALID_NAME},
                {"/tmp/net", NYRA_GRAPH_ERROR_INVALID_NAME},
                {"a/b", NYRA_GRAPH_ERROR_INVALID_NAME},
                {"", NYRA_GRAPH_ERROR_INVALID_NAME}};
    support::ApiLogCapture log;
    for (const auto &r : rows) {
        LumoGraph g(r.name, std::strlen(r.name), 0, 0);
        uint32_t state = 0;
        // A name with a path separator is refused, so output can't land in another directory, and
        // an empty name is refused too.
        EXPECT_EQ(GraphLumoSettings::writeSchematic(&state, g, 1), r.expected) << r.name;
        // The state is updated even when the name was refused, so it can't be read as a sign that
        // a schematic was written.
        EXPECT_EQ(state, 0x101u);
        // With 0 as the last argument the name isn't judged at all, so even the bad names succeed.
        EXPECT_EQ(GraphLumoSettings::writeSchematic(&state, g, 0), 0u) << "no schematic asked for";
    }
}
