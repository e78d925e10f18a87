#include "kxn/graph_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/log.h"

namespace {

using kxn::GraphOptionType;

class GraphOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPriorityLevel(2);
        host::set_debug_sink([this](const host::DebugLine &l) { lines.push_back(l.text); });
    }
    void TearDown() override {
        host::reset_fakes();
        SetLogPriorityLevel(2);
    }
    std::string get(const GraphOptions &o, const char *name) {
        std::string out = "<untouched>";
        EXPECT_EQ(o.get_option(name, out), 0) << name;
        return out;
    }
    std::vector<std::string> lines;
};

struct ConversionCase {
    const char *name;
    std::string value;
    std::string expected;
};

// Each value type's conversion from text and its text form, including values that do not fit the type.
TEST_F(GraphOptionsTest, SetConvertsByTypeAndGetGivesTheTextForm) {
    const ConversionCase cases[] = {
        // flag: the whole 64-bit result is tested for zero
        {"op_debug", "true", "0"},
        {"op_debug", "2", "1"},
        {"op_debug", "0x10", "1"},
        {"op_debug", "", "0"},
        {"op_debug", "-1", "1"},
        {"op_debug", "0x100000000", "1"},
        {"op_debug", "0", "0"},
        {"fold_relu_flag", "0", "0"},
        // integer: strtoull base 0, low 32 bits
        {"O", "3", "3"},
        {"O", "010", "8"},
        {"O", "0x1F", "31"},
        {"O", "0X1f", "31"},
        {"O", "12abc", "12"},
        {"O", "", "0"},
        {"O", "-1", "-1"},
        {"O", "4294967295", "-1"},
        {"O", "4294967296", "0"},
        {"O", "2147483648", "-2147483648"},
        {"O", "99999999999999999999999", "-1"}, // saturates at 2^64 - 1
        {"O", "  +42", "42"},
        {"O", "08", "0"}, // octal stops at the 8
        {"O", "abc", "0"},
        {"vtcm_total_kb", "-8192", "-8192"},
        // unsigned
        {"num_rqxs", "-1", "4294967295"},
        {"num_rqxs", "0x100000005", "5"},
        {"largest_memory_alloc_size", "0", "0"},
        // real: strtod, "%f"
        {"sched_threshold_ratio", "0.5", "0.500000"},
        {"sched_threshold_ratio", "1e-7", "0.000000"},
        {"sched_threshold_ratio", "-2.25", "-2.250000"},
        {"sched_threshold_ratio", "0x1p4", "16.000000"},
        {"sched_threshold_ratio", "abc", "0.000000"},
        {"sched_threshold_ratio", "3.5kg", "3.500000"},
        {"sched_threshold_ratio", "inf", "inf"},
        {"sched_threshold_ratio", "-infinity", "-inf"},
        // single: the double rounded to the nearest single
        {"teml_bounding_teml_freq_mhz", "1747.2", "1747.199951"},
        {"teml_bounding_teml_freq_mhz", "0.1", "0.100000"},
        {"teml_bounding_teml_freq_mhz", "16777217", "16777216.000000"},
        {"teml_bounding_teml_freq_mhz", "1e39", "inf"},
        {"teml_bounding_teml_freq_mhz", "-1e39", "-inf"},
        {"teml_bounding_teml_freq_mhz", "3.4028235e38", "340282346638528859811704183484516925440.000000"},
        {"teml_bounding_teml_freq_mhz", "", "0.000000"},
        // text: stored unchanged
        {"df_pin_mode", "x,y = z&w", "x,y = z&w"},
        {"df_pin_mode", "", ""},
        {"df_pin_mode", std::string("a\0b", 3), std::string("a\0b", 3)},
        // number list: split at runs of commas
        {"pmu_sample_evt", "", ""},
        {"pmu_sample_evt", "3,,4", "3,4"},
        {"pmu_sample_evt", ",5", "0,5"},
        {"pmu_sample_evt", "5,", "5"},
        {"pmu_sample_evt", "x", "0"},
        {"pmu_sample_evt", "0x10,8", "16,8"},
        {"pmu_sample_evt", ",", "0"},
        {"pmu_sample_evt", ",,,", "0"},
        {"pmu_sample_evt", "1,2,3", "1,2,3"},
        {"pmu_sample_evt", " 7, 8", "7,8"},
        {"pmu_sample_evt", "-1,4294967296", "4294967295,0"},
        {"flarcd_buffer_output_types", "5,,,6,,", "5,6"},
        // choice: one of the table's texts, compared exactly
        {"teml_type", "bg", "bg"},
        {"teml_type", "fg", "fg"},
        {"teml_type", "none", "none"},
        {"teml_type", "BG", "unknown_option_value"},
        {"teml_type", "", "unknown_option_value"},
        {"teml_type", "bg ", "unknown_option_value"},
        {"teml_type", "b", "unknown_option_value"},
        {"teml_type", std::string("bg\0", 3), "unknown_option_value"},
        {"teml_type", "unknown_option_value", "unknown_option_value"},
        {"serialization_method", "fg", "fg"},
        {"serialization_method", "IN_MEMORY_FILE_OUT", "unknown_option_value"},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- \"" + c.value + "\"");
        GraphOptions o;
        ASSERT_EQ(o.set_option(c.name, c.value), 0);
        EXPECT_EQ(get(o, c.name), c.expected);
    }
    EXPECT_TRUE(lines.empty());
}

// A later set replaces the whole value, including a longer list or text.
TEST_F(GraphOptionsTest, SetReplacesThePreviousValue) {
    GraphOptions o;
    ASSERT_EQ(o.set_option("pmu_sample_evt", "1,2,3,4,5"), 0);
    ASSERT_EQ(o.set_option("pmu_sample_evt", "9"), 0);
    EXPECT_EQ(o.pmu_sample_evt, std::vector<std::uint32_t>{9});
    ASSERT_EQ(o.set_option("pmu_sample_evt", ""), 0);
    EXPECT_TRUE(o.pmu_sample_evt.empty());
    ASSERT_EQ(o.set_option("df_pin_mode", std::string(1000, 'q')), 0);
    ASSERT_EQ(o.set_option("df_pin_mode", "p"), 0);
    EXPECT_EQ(o.df_pin_mode, "p");
    ASSERT_EQ(o.set_option("teml_type", "bg"), 0);
    ASSERT_EQ(o.set_option("teml_type", "zz"), 0);
    EXPECT_EQ(o.teml_type.text(), "unknown_option_value");
}

// The members the engine reads directly hold the converted values.
TEST_F(GraphOptionsTest, MembersHoldTheConvertedValues) {
    GraphOptions o;
    ASSERT_EQ(o.set_option("O", "7"), 0);
    ASSERT_EQ(o.set_option("P", "-3"), 0);
    ASSERT_EQ(o.set_option("vexa_threads", "2"), 0);
    ASSERT_EQ(o.set_option("deser_write_to_const", "5"), 0);
    ASSERT_EQ(o.set_option("num_rqxs", "-1"), 0);
    ASSERT_EQ(o.set_option("merge_factor", "2.5"), 0);
    ASSERT_EQ(o.set_option("sim_default_cost", "1747.2"), 0);
    ASSERT_EQ(o.set_option("vtcm_off_whence", "end"), 0);
    ASSERT_EQ(o.set_option("flarcd_buffer_input_types", "0,2"), 0);
    ASSERT_EQ(o.set_option("teml_type", "fg"), 0);
    EXPECT_EQ(o.O, 7);
    EXPECT_EQ(o.P, -3);
    EXPECT_EQ(o.vexa_threads, 2);
    EXPECT_EQ(o.deser_write_to_const, 1);
    EXPECT_EQ(o.num_rqxs, 4294967295u);
    EXPECT_EQ(o.merge_factor, 2.5);
    EXPECT_EQ(o.sim_default_cost, 1747.2f);
    EXPECT_EQ(o.vtcm_off_whence, "end");
    EXPECT_EQ(o.flarcd_buffer_input_types, (std::vector<std::uint32_t>{0, 2}));
    // A choice points into the table rather than owning a copy.
    EXPECT_EQ(o.teml_type.start, kxn::kOptionChoiceTable[3].data());
}

struct DefaultCase {
    const char *name;
    const char *expected;
};

TEST_F(GraphOptionsTest, DefaultsReadBack) {
    const DefaultCase cases[] = {
        {"vexa_threads", "-1"},
        {"sarn_threads", "-1"},
        {"teml_bg_threads", "-1"},
        {"vtcm_total_size", "-1"},
        {"vtcm_total_mb", "0"},
        {"vtcm_mb", "4"},
        {"sched_threshold_ratio", "0.750000"},
        {"df_max_tcm_ratio", "0.937500"},
        {"df_max_ddr_ratio", "1.000000"},
        {"train_core_freq", "0.000000"},
        {"largest_memory_alloc_size", "1073741824"},
        {"cb_flat_tensor_inflation_size_threshold", "100000"},
        {"slc_size", "0"},
        {"relaxed_precision_flag", "1"},
        {"perf_hysteresis", "1"},
        {"disable_wide_croutons", "1"},
        {"disable_tall_croutons", "0"},
        {"validate_graph_patch", "1"},
        {"op_debug", "0"},
        {"force_subgraph_exit", "1"},
        {"O", "2"},
        {"P", "0"},
        {"fuse_memgroups", "-4"},
        {"min_arch", "68"},
        {"execution_priority", "192"},
        {"io_dma_bypass", "1"},
        {"sched_timeout", "1200000"},
        {"start_main_vec_threads", "4"},
        {"concurrent_deserialize_enable", "0"},
        {"sim_missing_cost_weight", "0.040000"},
        {"teml_bounding_teml_freq_mhz", "1747.199951"},
        {"teml_bounding_cpu_freq_mhz", "0.000000"},
        {"sim_trace_simple", "simple_flow_kestimate_trace.json"},
        {"sim_cost_csv_cost_column_name", "used cost"},
        {"sched_threshold_reduction_list", "0.15,0.15,0.15,0.15"},
        {"vtcm_off_whence", ""},
        {"soc_type", ""},
        {"flarcd_buffer_input_types", ""},
        {"pmu_sample_evt", ""},
        {"teml_type", ""},
        {"serialization_method", "IN_MEMORY_FILE_OUT"},
    };
    const GraphOptions o;
    for (const DefaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(o, c.name), c.expected);
    }
}

// The text a round trip through each type is expected to give, for a value no default has.
std::string probe_value(GraphOptionType t) {
    switch (t) {
    case GraphOptionType::Flag:
        return "7";
    case GraphOptionType::Integer:
        return "-123456";
    case GraphOptionType::Unsigned:
        return "3000000000";
    case GraphOptionType::Real:
        return "12.125";
    case GraphOptionType::Single:
        return "0.375";
    case GraphOptionType::Text:
        return "probe text";
    case GraphOptionType::NumberList:
        return "11,,22";
    case GraphOptionType::Choice:
        return "none";
    }
    return {};
}
std::string probe_text(GraphOptionType t) {
    switch (t) {
    case GraphOptionType::Flag:
        return "1";
    case GraphOptionType::Integer:
        return "-123456";
    case GraphOptionType::Unsigned:
        return "3000000000";
    case GraphOptionType::Real:
        return "12.125000";
    case GraphOptionType::Single:
        return "0.375000";
    case GraphOptionType::Text:
        return "probe text";
    case GraphOptionType::NumberList:
        return "11,22";
    case GraphOptionType::Choice:
        return "none";
    }
    return {};
}

// Every name reaches its own member and no other: setting one option changes only what that option reads
// back. Flags that default to 1 are first cleared, so that the probe changes them.
TEST_F(GraphOptionsTest, EveryOptionSetsOnlyItsOwnMember) {
    const auto list = kxn::graph_option_list();
    ASSERT_EQ(list.size(), 436u);
    const GraphOptions defaults;
    std::vector<std::string> before(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        before[i] = get(defaults, list[i].name);

    for (std::size_t i = 0; i < list.size(); ++i) {
        const kxn::GraphOptionInfo &opt = list[i];
        SCOPED_TRACE(opt.name);
        EXPECT_EQ(kxn::find_graph_option(opt.name), &opt);
        GraphOptions o;
        if (opt.type == GraphOptionType::Flag) {
            ASSERT_EQ(o.set_option(opt.name, "0"), 0);
            EXPECT_EQ(get(o, opt.name), "0");
        }
        ASSERT_EQ(o.set_option(opt.name, probe_value(opt.type)), 0);
        EXPECT_EQ(get(o, opt.name), probe_text(opt.type));
        for (std::size_t j = 0; j < list.size(); ++j) {
            if (j == i) continue;
            std::string now;
            ASSERT_EQ(o.get_option(list[j].name, now), 0);
            if (now != before[j]) ADD_FAILURE() << "setting " << opt.name << " changed " << list[j].name;
        }
    }
}

TEST_F(GraphOptionsTest, NamesAreUniqueAndCaseSensitive) {
    const auto list = kxn::graph_option_list();
    std::map<std::string, int> seen;
    for (const auto &o : list)
        EXPECT_EQ(++seen[o.name], 1) << o.name;
    GraphOptions o;
    std::string out;
    EXPECT_EQ(o.get_option("O", out), 0);
    EXPECT_EQ(o.get_option("P", out), 0);
    EXPECT_EQ(o.get_option("p", out), -1);
    EXPECT_EQ(o.get_option("VEXA_THREADS", out), -1);
}

TEST_F(GraphOptionsTest, UnknownNameOnSetIsLoggedAndChangesNothing) {
    const char *unknown[] = {"o", "", "O ", " O", "vexa_thread", "vexa_threadss", "Vexa_threads"};
    for (const char *name : unknown) {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        lines.clear();
        GraphOptions o;
        EXPECT_EQ(o.set_option(name, "3"), -1);
        EXPECT_EQ(lines, std::vector<std::string>{std::string("options:92::ERROR:Option ") + name + " not found\n"});
        EXPECT_EQ(o.O, 2);
        EXPECT_EQ(o.vexa_threads, -1);
    }
    // Errors are emitted whatever the priority level.
    SetLogPriorityLevel(-1);
    lines.clear();
    GraphOptions o;
    EXPECT_EQ(o.set_option("nope", ""), -1);
    EXPECT_EQ(lines.size(), 1u);
    // A null name is an unknown name, not a crash.
    EXPECT_EQ(o.set_option(nullptr, "1"), -1);
}

TEST_F(GraphOptionsTest, UnknownNameOnGetLeavesTheOutputAsItWas) {
    const GraphOptions o;
    std::string out = "old contents";
    EXPECT_EQ(o.get_option("no_such_option", out), -1);
    EXPECT_EQ(out, "old contents");
    EXPECT_EQ(lines, std::vector<std::string>{"options:131:WARNING:Option no_such_option not found\n"});
    EXPECT_EQ(o.get_option(nullptr, out), -1);
    EXPECT_EQ(out, "old contents");

    // The warning is a level-1 message: not emitted at priority 0.
    SetLogPriorityLevel(0);
    lines.clear();
    EXPECT_EQ(o.get_option("no_such_option", out), -1);
    EXPECT_TRUE(lines.empty());

    // A get that succeeds replaces the old contents completely.
    out = std::string(100, 'x');
    EXPECT_EQ(o.get_option("O", out), 0);
    EXPECT_EQ(out, "2");
}

TEST_F(GraphOptionsTest, DetailLinesOnlyAbovePriorityTen) {
    GraphOptions o;
    std::string out;
    SetLogPriorityLevel(10);
    ASSERT_EQ(o.set_option("O", "3"), 0);
    ASSERT_EQ(o.get_option("O", out), 0);
    EXPECT_TRUE(lines.empty());
    SetLogPriorityLevel(11);
    ASSERT_EQ(o.set_option("O", "3"), 0);
    ASSERT_EQ(o.get_option("O", out), 0);
    ASSERT_EQ(o.set_option("zzz", "4"), -1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "options:83:Setting option <O> to <3>\n", "options:122:Getting option <O>\n",
                         "options:83:Setting option <zzz> to <4>\n", "options:92::ERROR:Option zzz not found\n"}));
}

// Values far longer than any real option are converted without trouble.
TEST_F(GraphOptionsTest, LongValues) {
    GraphOptions o;
    std::string commas(1 << 20, ',');
    ASSERT_EQ(o.set_option("pmu_sample_evt", commas + "5" + commas), 0);
    EXPECT_EQ(get(o, "pmu_sample_evt"), "0,5");
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "1,";
    ASSERT_EQ(o.set_option("pmu_sample_evt", many), 0);
    EXPECT_EQ(o.pmu_sample_evt.size(), 100000u);
    ASSERT_EQ(o.set_option("O", std::string(100000, '9')), 0);
    EXPECT_EQ(o.O, -1);
    ASSERT_EQ(o.set_option("merge_factor", "1" + std::string(400, '0')), 0);
    EXPECT_EQ(get(o, "merge_factor"), "inf");
    ASSERT_EQ(o.set_option("merge_factor", "1e308"), 0);
    EXPECT_EQ(get(o, "merge_factor").size(), 309u + 7u);
}

// The graph's entries: an unknown name fails before anything is applied; a known one returns what
// applying the immediate options gives.
class FinalizeCountingGraph : public Graph {
public:
    int set_option_finalize(KestrelNNEnv &) override {
        ++finalize_calls;
        return finalize_result;
    }
    int finalize_calls = 0;
    int finalize_result = 0;
};

TEST_F(GraphOptionsTest, GraphSetOptionItemAppliesAfterEachSuccessfulSet) {
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(false, 0));
    ASSERT_NE(env, nullptr);
    FinalizeCountingGraph g;
    EXPECT_EQ(g.set_option_item(*env, "vtcm_mb", "8"), 0);
    EXPECT_EQ(g.finalize_calls, 1);
    EXPECT_EQ(g.set_option_item(*env, "not_an_option", "2"), -1);
    EXPECT_EQ(g.finalize_calls, 1);
    g.finalize_result = -1;
    EXPECT_EQ(g.set_option_item(*env, "vexa_threads", "2"), -1);
    EXPECT_EQ(g.finalize_calls, 2);
    EXPECT_EQ(g.options.vexa_threads, 2); // the value is stored even when applying it fails

    std::string out = "kept";
    EXPECT_EQ(g.get_option_item("vtcm_mb", out), 0);
    EXPECT_EQ(out, "8");
    EXPECT_EQ(g.get_option_item("VTCM_MB", out), -1);
    EXPECT_EQ(out, "8");
    std::string trace;
    EXPECT_EQ(g.get_option_item("enable_lumocore_optrace", trace), 0);
    EXPECT_EQ(trace, "0");
}

} // namespace
