// The C interface's environment queries, thread counts, graph options, run information, controls, the
// graph-building refusals and the entries this build answers as unavailable, over the engine's registry.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_registry.h"
#include "kxn/op_registry.h"
#include "nyra/kestrel_nn.h"
#include "support/log_capture.h"

namespace {

// Calls the C entry points directly and checks their return codes, the values they write through
// out parameters and the exact text they log. Two fixtures open an environment before each test
// and close it afterwards. The graph fixture also creates a graph and looks up the engine object
// behind its handle, so a test can set state through the interface and read it in the engine, or
// the other way round. Log captures sit in narrow scopes because a capture must hold only the
// messages of the calls it checks. The graph and operator registries are shared by the whole
// process, so tests remove what they add.
TEST(CApiEnvironment, VersionPreemptionAndArchitecture) {
    std::uint32_t v = 0;
    EXPECT_EQ(kestrel_nn_version(0, &v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(kestrel_nn_version(0, nullptr), -1);
    // Starts away from the expected 0, so the later check shows that the call wrote the value.
    std::uint32_t p = 7;
    {
        // The capture level has to admit the message looked for: captures for ERROR lines use the
        // default, those for WARNING lines pass 1, and this line without a severity word needs 3.
        support::LogCapture log(3);
        EXPECT_EQ(kestrel_nn_preemption_support(0, &p), 0);
        EXPECT_TRUE(log.contains("c_interface:233:Preemption support: 0\n"));
    }
    EXPECT_EQ(p, 0u);
    std::uint8_t d = 7;
    EXPECT_EQ(kestrel_nn_device_preemption_support(0, &d), 0);
    EXPECT_EQ(d, 0u);
    std::uint32_t arch = 0;
    EXPECT_EQ(kestrel_nn_get_arch_version(0, &arch), 0);
    EXPECT_EQ(arch, 73u);
    EXPECT_EQ(kestrel_nn_set_prof_filename(0, "profile.out"), 0);
}

class CApiThreads : public ::testing::Test {
protected:
    // ASSERT makes a failed open skip the test body, so no test runs on an environment that was
    // never opened.
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("", &env_), 0); }
    void TearDown() override { kestrel_nn_close(env_); }
    // Reads a count back through the interface. The odd start value makes a call that fails to
    // write stand out, and EXPECT is used because ASSERT cannot appear in a function that returns
    // a value.
    std::uint32_t get(std::uint32_t kind) {
        std::uint32_t n = 0xDEAD;
        EXPECT_EQ(kestrel_nn_get_thread_count(env_, kind, &n), 0);
        return n;
    }
    std::uint64_t env_ = 0;
};

TEST_F(CApiThreads, CountsRoundTripPerKind) {
    const kxn::HwThreadMaxima &hw = kxn::hw_thread_maxima();
    // With a maximum of 1, setting the count to 1 after selecting the maximum would change
    // nothing, and the check after it would prove nothing.
    ASSERT_GE(hw.vexa, 2u) << "the host offers at least two vector workers";
    // The platform-maximum value selects the maximum; a count in range is kept as given.
    EXPECT_EQ(kestrel_nn_set_thread_count(env_, KESTREL_NN_THREADS_VEXA, KESTREL_NN_THREADS_MAX), 0);
    EXPECT_EQ(get(KESTREL_NN_THREADS_VEXA), hw.vexa);
    EXPECT_EQ(kestrel_nn_set_thread_count(env_, KESTREL_NN_THREADS_VEXA, 1), 0);
    EXPECT_EQ(get(KESTREL_NN_THREADS_VEXA), 1u);
    // Zero is a valid count for SARN and TEML, while the refusal table below expects it to be
    // rejected for VEXA.
    EXPECT_EQ(kestrel_nn_set_thread_count(env_, KESTREL_NN_THREADS_SARN, 0), 0);
    EXPECT_EQ(get(KESTREL_NN_THREADS_SARN), 0u);
    EXPECT_EQ(kestrel_nn_set_thread_count(env_, KESTREL_NN_THREADS_TEML, 0), 0);
    EXPECT_EQ(get(KESTREL_NN_THREADS_TEML), 0u);
    EXPECT_EQ(kestrel_nn_set_thread_count(env_, KESTREL_NN_THREADS_TEML, KESTREL_NN_THREADS_MAX), 0);
    EXPECT_EQ(get(KESTREL_NN_THREADS_TEML), hw.teml);

    // Refusals keep the count the environment had, with the environment's reason.
    struct Refused {
        std::uint32_t kind, count;
        std::string line;
    };
    // The limits depend on the host, so the expected lines are built at run time. With a VEXA
    // maximum of 4, the second row asks for 5 and expects "config: 5. Must be less or equal to 4
    // and greater than 0." The SARN text has no lower bound, in keeping with the zero accepted
    // above.
    const Refused refused[] = {
        {KESTREL_NN_THREADS_VEXA, 0,
         "kestrel_nn_env:850::ERROR:Invalid number of VEXA thread config: 0. Must be less or equal to " +
             std::to_string(hw.vexa) + " and greater than 0.\n"},
        {KESTREL_NN_THREADS_VEXA, hw.vexa + 1,
         "kestrel_nn_env:850::ERROR:Invalid number of VEXA thread config: " + std::to_string(hw.vexa + 1) +
             ". Must be less or equal to " + std::to_string(hw.vexa) + " and greater than 0.\n"},
        {KESTREL_NN_THREADS_SARN, hw.sarn + 1,
         "kestrel_nn_env:900::ERROR:Invalid number of SARN thread config: " + std::to_string(hw.sarn + 1) +
             ". Must be less or equal to " + std::to_string(hw.sarn) + ".\n"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.line);
        // Read before the capture starts. The steps above left VEXA at 1, below the maximum, so a
        // refusal that clamped the count to the maximum or stored the zero would show up in the
        // last check.
        const std::uint32_t before = get(r.kind);
        support::LogCapture log;
        EXPECT_EQ(kestrel_nn_set_thread_count(env_, r.kind, r.count), -1);
        EXPECT_TRUE(log.contains(r.line)) << log.all();
        EXPECT_EQ(get(r.kind), before);
    }
}

// Covers both ways a call can miss its target, a kind outside the range and a handle that names no
// open environment. A failed read must also leave the caller's variable alone, which is why n
// keeps its 77 throughout.
TEST_F(CApiThreads, KindsAboveTwoAndUnknownEnvironmentsAreRefused) {
    std::uint32_t n = 77;
    EXPECT_EQ(kestrel_nn_set_thread_count(env_, 3, 1), -1);
    EXPECT_EQ(kestrel_nn_get_thread_count(env_, 3, &n), -1);
    EXPECT_EQ(n, 77u);
    // The environment and kind are valid here, so the missing out pointer is what is refused.
    EXPECT_EQ(kestrel_nn_get_thread_count(env_, KESTREL_NN_THREADS_VEXA, nullptr), -1);
    EXPECT_EQ(kestrel_nn_set_thread_count(0x1234, KESTREL_NN_THREADS_VEXA, 1), -1);
    EXPECT_EQ(kestrel_nn_get_thread_count(0x1234, KESTREL_NN_THREADS_VEXA, &n), -1);
    EXPECT_EQ(n, 77u);
}

// Runs a table of entries that have to fail whatever the build is asked, each with its own message
// or with silence. A new row needs the message text exactly, including the source position and the
// final newline.
TEST(CApiUnavailable, EveryEntryAnswersMinusOneWithItsMessage) {
    struct Case {
        const char *what;
        // Wrapping each call in a function without arguments lets entries with different parameter
        // lists share one table.
        std::function<int()> call;
        const char *line; // null: no message
    };
    // The two graph tee rows expect the same position, 2101, so that message does not tell which
    // of the two was called; the trace label does.
    const Case cases[] = {
        {"init_apirec", [] { return kestrel_nn_init_apirec(1, 2, 3); },
         "c_interface:306::ERROR:API reader not configured\n"},
        {"serialize", [] { return kestrel_nn_serialize(1, nullptr); },
         "c_interface:438::ERROR:kestrel_nn_serialize not configured\n"},
        {"serialize_file", [] { return kestrel_nn_serialize_file(0); },
         "c_interface:479::ERROR:serialize_file not configured\n"},
        {"serialize_to_mem", [] { return kestrel_nn_serialize_to_mem(0, 5); },
         "c_interface:497::ERROR:kestrel_nn_serialize_to_mem not configured\n"},
        {"bin_container_erase", [] { return kestrel_nn_bin_container_erase(0); }, nullptr},
        {"bin_container_get", [] { return kestrel_nn_bin_container_get(0); }, nullptr},
        {"create_graph_recorder", [] { return kestrel_nn_create_graph_recorder(0); },
         "c_interface:546::ERROR:API recorder not configured.\n"},
        {"destroy_graph_recorder", [] { return kestrel_nn_destroy_graph_recorder(0); },
         "c_interface:564::ERROR:API recorder not configured.\n"},
        {"set_wtshare_metadata_filename", [] { return kestrel_nn_set_wtshare_metadata_filename(0, "x"); },
         "c_interface:664::ERROR:Only allowed during prepare time\n"},
        {"multigraph_serialize", [] { return kestrel_nn_multigraph_serialize(0); },
         "c_interface:833::ERROR:not configured\n"},
        {"get_kestimate_output", [] { return kestrel_nn_get_kestimate_output(0); },
         "c_interface:1855::ERROR:Kestimate not configured\n"},
        {"set_file_io", [] { return kestrel_nn_set_file_io(0); },
         "c_interface:1871::ERROR:Kestimate set file io is not configured\n"},
        {"create_graph_tee_with_options", [] { return kestrel_nn_create_graph_tee_with_options(0); },
         "c_interface:2101::ERROR:API recorder not configured.\n"},
        {"create_graph_tee", [] { return kestrel_nn_create_graph_tee(0); },
         "c_interface:2101::ERROR:API recorder not configured.\n"},
        {"init_apirec_tee", [] { return kestrel_nn_init_apirec_tee(0); },
         "c_interface:2143::ERROR:API recorder not configured.\n"},
        {"get_aux_apirec_offset", [] { return kestrel_nn_get_aux_apirec_offset(0); },
         "c_interface:2225::ERROR:kestrel_nn_get_aux_apirec_offset not yet implemented\n"},
        {"get_aux_apirec_size", [] { return kestrel_nn_get_aux_apirec_size(0); },
         "c_interface:2231::ERROR:kestrel_nn_get_aux_apirec_size not yet implemented\n"},
        {"get_patched_apirec", [] { return kestrel_nn_get_patched_apirec(0); },
         "c_interface:2328::ERROR:not configured\n"},
        {"load_replacement_plan", [] { return kestrel_nn_load_replacement_plan(0); },
         "c_interface:2345::ERROR:not configured\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row keeps the previous row's message out of the line count below.
        support::LogCapture log;
        EXPECT_EQ(c.call(), -1);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << log.all();
            // Finding the text is not enough: a second message from the same call would also be a
            // failure.
            EXPECT_EQ(log.lines().size(), 1u);
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// Covers entries that need no graph and no open environment of the test's own; the calls that take
// an environment pass 0.
TEST(CApiProcessWide, ClockVotesPackageNamesAndOperatorQueries) {
    {
        support::LogCapture log(1);
        // The expected answer is 10, neither success nor the usual -1, and it comes with a warning
        // instead of an error.
        EXPECT_EQ(kestrel_nn_set_clk_level(0, 1, 2, 3), 10);
        EXPECT_TRUE(log.contains("os_ostra:851:WARNING:Voting for clocks is not enabled by default\n")) << log.all();
        EXPECT_EQ(kestrel_nn_set_clk_teml(0, 1, 2, 3, 4, 5, 6), 10);
        EXPECT_TRUE(log.contains("os_ostra:902:WARNING:Voting for clocks is not enabled by default\n"));
    }
    // The copy rule: a buffer the text fills without room for the NUL is a cut.
    char name[4];
    // The filler shows which bytes the call writes: a NUL found later must have come from the
    // copy.
    std::memset(name, 'x', sizeof name);
    // The name is the single character "v", so two bytes are exactly enough for the text and its
    // NUL.
    EXPECT_EQ(kestrel_nn_get_default_pkg_name(name, 2), 0);
    EXPECT_STREQ(name, "v");
    {
        support::LogCapture log;
        std::memset(name, 'x', sizeof name);
        // One byte has room for the NUL alone, so the result is an empty string, an error line and
        // -1.
        EXPECT_EQ(kestrel_nn_get_default_pkg_name(name, 1), -1);
        EXPECT_EQ(name[0], '\0');
        EXPECT_TRUE(log.contains("c_interface:1786::ERROR:Truncation occurred when copying package name to buffer\n"));
        name[0] = 'x';
        // With size 0 there is no room even for the NUL, so the buffer must stay untouched and the
        // call still fails.
        EXPECT_EQ(kestrel_nn_get_default_pkg_name(name, 0), -1);
        EXPECT_EQ(name[0], 'x');
    }
    // Operators registered for graph building are what the query sees.
    const kxn::string_tag_t probe = kxn::string_tag_t::map_str("v::CApiQueryProbe");
    // Seven is neither of the two possible answers, so both the 0 and the 1 checked below must
    // have been written by the query.
    std::uint32_t registered = 7;
    EXPECT_EQ(kestrel_nn_query_op(0, "v::CApiQueryProbe", &registered), 0);
    // Not knowing the operator is an answer and not an error: the call succeeds and reports 0.
    EXPECT_EQ(registered, 0u);
    kxn::register_op(probe, nullptr, nullptr, false);
    EXPECT_EQ(kestrel_nn_query_op(0, "v::CApiQueryProbe", &registered), 0);
    EXPECT_EQ(registered, 1u);
    // The registry outlives this test. A probe left in it would turn the first query's expected 0
    // into 1 if the test ran again in the same process.
    kxn::get_registered_ops().erase(probe);
    EXPECT_EQ(kestrel_nn_query_op(0, "v::CApiQueryProbe", nullptr), -1);
    {
        support::LogCapture log;
        EXPECT_EQ(kestrel_nn_register_op_pkg(nullptr), -1);
        EXPECT_TRUE(log.contains("c_interface:1800::ERROR:Error registering op package.\n"));
    }
    char pkg[16];
    EXPECT_EQ(kestrel_nn_load_op_pkg(0, pkg, sizeof pkg, "/nonexistent/libNoPackage.so"), -1);
    // The failed file is not tried again by the next load.
    EXPECT_TRUE(kxn::graph_id_registry().op_packages().pending_files().empty());
    // Unloading a package that was never loaded counts as success, unlike loading a file that does
    // not exist.
    EXPECT_EQ(kestrel_nn_unload_op_pkg(0, "no_such_package"), 0);
    EXPECT_EQ(kestrel_nn_configure_teml_timeout_interval_us(250000), 0);
    EXPECT_EQ(kestrel_nn_use_dual_barrier(0, 0), 0);
    std::uint8_t line[64];
    EXPECT_EQ(kestrel_nn_os_dcache_inv(line, sizeof line), 0);
}

// Graphs created through the interface into the engine's registry.
class CApiGraphControls : public ::testing::Test {
protected:
    // The order is fixed: the graph is created inside the open environment, and the lookup needs
    // the handle that creation returns. Each step is an ASSERT because the next one depends on it.
    void SetUp() override {
        ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env_), 0);
        ASSERT_EQ(kestrel_nn_init(env_, &handle_, 0, nullptr, 0), 0);
        // The pointer is borrowed from the registry. The graph is deleted through its handle in
        // TearDown, so graph_ must not be used after that.
        graph_ = kxn::graph_id_registry().find_graph(handle_);
        ASSERT_NE(graph_, nullptr);
    }
    // The graph goes first, because deleting it still takes the environment's handle.
    void TearDown() override {
        EXPECT_EQ(kestrel_nn_delete(env_, handle_), 0);
        kestrel_nn_close(env_);
    }
    std::uint64_t env_ = 0;
    std::uint32_t handle_ = 0;
    Graph *graph_ = nullptr;
};

// Calls each entry in the table with two handles that name no graph: 0, and one far above the
// fixture's own. The text is the same for all of them, so the source position in it is what ties a
// message to its entry.
TEST_F(CApiGraphControls, MissingGraphsGetTheirEntrysAnswer) {
    std::uint32_t a = 0, b = 0;
    char buf[8];
    kestrel_nn_iodef def{};
    const kestrel_nn_inputdef in{1, 0};
    const std::uint32_t dims[1] = {1};
    // Eighty bytes hold one yield record as the interface delivers it: five timers and five cycle
    // counts of eight bytes each.
    std::uint8_t yields[80];
    kxn::RunTraceRecord runs[1];
    std::uint64_t env = env_;
    struct Case {
        const char *what;
        std::function<int(std::uint32_t)> call;
        int line;
    };
    const Case cases[] = {
        {"set_option", [&](std::uint32_t g) { return kestrel_nn_set_option(env, g, "run_trace_size", "4"); }, 823},
        {"get_option", [&](std::uint32_t g) { return kestrel_nn_get_option(env, g, "run_trace_size", buf, 8); }, 859},
        {"get_run_info_size", [&](std::uint32_t g) { return kestrel_nn_get_run_info_size(env, g, &a, &b); }, 1348},
        {"get_run_info", [&](std::uint32_t g) { return kestrel_nn_get_run_info(env, g, runs, 1, yields, 1, 0); }, 1391},
        {"get_info_log_size", [&](std::uint32_t g) { return kestrel_nn_get_info_log_size(env, g, &a); }, 1471},
        {"get_info_log", [&](std::uint32_t g) { return kestrel_nn_get_info_log(env, g, buf, 8); }, 1488},
        {"set_teml_power", [&](std::uint32_t g) { return kestrel_nn_set_teml_power(env, g, 1); }, 1208},
        {"set_teml_implicit_power", [&](std::uint32_t g) { return kestrel_nn_set_teml_implicit_power(env, g, 1); },
         1225},
        {"set_retention_mode", [&](std::uint32_t g) { return kestrel_nn_set_retention_mode(env, g, 1); }, 1743},
        {"cached_release_explicit", [&](std::uint32_t g) { return kestrel_nn_cached_release_explicit(env, g); }, 1754},
        {"check_yield_cached_release", [&](std::uint32_t g) { return kestrel_nn_check_yield_cached_release(env, g); },
         1769},
        {"append_node", [&](std::uint32_t g) { return kestrel_nn_append_node(env, g, 5, "v::Check", &in, 1, &def, 1); },
         725},
        {"append_const_node",
         [&](std::uint32_t g) { return kestrel_nn_append_const_node(env, g, 5, &def, nullptr, 0); }, 755},
        {"fixup_node_shape", [&](std::uint32_t g) { return kestrel_nn_fixup_node_shape(env, g, &in, dims, 1); }, 771},
        {"fixup_axis_const_node", [&](std::uint32_t g) { return kestrel_nn_fixup_axis_const_node(env, g, 1, 2, 3); },
         796},
        {"prepare", [&](std::uint32_t g) { return kestrel_nn_prepare(env, g); }, 807},
        {"set_mc_shared_buffer", [&](std::uint32_t g) { return kestrel_nn_set_mc_shared_buffer(env, g, 0, 0); }, 1727},
        {"set_shared_spillfill", [&](std::uint32_t g) { return kestrel_nn_set_shared_spillfill(env, g, 0, 0); }, 1738},
        {"trigger_recompile", [&](std::uint32_t g) { return kestrel_nn_trigger_recompile(env, g); }, 2262},
    };
    for (const Case &c : cases) {
        for (std::uint32_t g : {0u, handle_ + 5000}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(g));
            support::LogCapture log;
            EXPECT_EQ(c.call(g), -1);
            // For the first row this builds "c_interface:823::ERROR:No graph specified.\n". These
            // positions have to follow when the reported numbers change.
            EXPECT_TRUE(log.contains("c_interface:" + std::to_string(c.line) + "::ERROR:No graph specified.\n"))
                << log.all();
        }
    }
    support::LogCapture log;
    // Kept out of the table because this entry words its refusal differently.
    EXPECT_EQ(kestrel_nn_apply_graph_patch(env_, 0, nullptr, 0), -1);
    EXPECT_TRUE(log.contains("c_interface:2243::ERROR:kestrel_nn_apply_graph_patch no graph specified.\n"));
}

// Sets an option as text and checks it twice, in the size of the engine's ring and in the text
// read back. Unlike the package name, an option value that is cut short still returns 0 and only
// logs a warning.
TEST_F(CApiGraphControls, OptionsSetByNameAndCopiedByTheCopyRule) {
    EXPECT_EQ(kestrel_nn_set_option(env_, handle_, "run_trace_size", "300"), 0);
    EXPECT_EQ(graph_->run_lists.run_trace.records.size(), 300u);
    EXPECT_EQ(kestrel_nn_set_option(env_, handle_, "no_such_option", "1"), -1);
    char buf[8];
    EXPECT_EQ(kestrel_nn_get_option(env_, handle_, "run_trace_size", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "300");
    {
        // A buffer of exactly the text's length: one character less, the NUL, a warning, and success.
        support::LogCapture log(1);
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(kestrel_nn_get_option(env_, handle_, "run_trace_size", buf, 3), 0);
        EXPECT_STREQ(buf, "30");
        EXPECT_TRUE(log.contains("c_interface:867:WARNING:Truncation occurred when copying value of option "
                                 "'run_trace_size' to buffer\n"));
        // Without clearing, the warning from the previous call would satisfy the next check.
        log.clear();
        buf[0] = 'x';
        // Size 0 writes nothing, not even a NUL, yet the call still reports success with the same
        // warning.
        EXPECT_EQ(kestrel_nn_get_option(env_, handle_, "run_trace_size", buf, 0), 0);
        EXPECT_EQ(buf[0], 'x');
        EXPECT_TRUE(log.contains("c_interface:867:WARNING:Truncation occurred when copying value of option "
                                 "'run_trace_size' to buffer\n"));
    }
    // Only a nonzero answer is required here; the exact code is left open.
    EXPECT_NE(kestrel_nn_get_option(env_, handle_, "no_such_option", buf, sizeof buf), 0);
}

// A ring size is allocated whole when it is set: sizes above the cap are refused, and the ring stays.
TEST_F(CApiGraphControls, RingSizesAboveTheirCapsAreRefused) {
    struct Case {
        const char *option;
        // A function and not a stored number, because the size has to be read again after each
        // attempt to set it.
        std::function<std::size_t()> capacity;
        std::string line;
    };
    const Case cases[] = {
        {"run_trace_size", [&] { return graph_->run_lists.run_trace.records.size(); },
         "graph:607::ERROR:run_trace_size 2000000000 is above the maximum of 65536 records\n"},
        {"yield_stats_size", [&] { return graph_->run_lists.yield_stats.records.size(); },
         "graph:613::ERROR:yield_stats_size 2000000000 is above the maximum of 65536 records\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        const std::size_t before = c.capacity();
        support::LogCapture log;
        // The refused value must leave the ring at the size read just before, neither cut to the
        // cap nor emptied.
        EXPECT_EQ(kestrel_nn_set_option(env_, handle_, c.option, "2000000000"), -1);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        EXPECT_EQ(c.capacity(), before);
        // The cap itself is allowed, so 65536 is the largest size that passes.
        EXPECT_EQ(kestrel_nn_set_option(env_, handle_, c.option, "65536"), 0);
        EXPECT_EQ(c.capacity(), 65536u);
    }
    // A graph created with a refused size keeps the default ring.
    const std::string big = "2000000000";
    // The pair holds a bare pointer into the string, so the string has to stay alive until the
    // graph has been created.
    const optionpair opts[1] = {{"run_trace_size", big.c_str()}};
    std::uint32_t other = 0;
    // A refused option does not make creation fail: the call returns 0 and the ring has its
    // default 128 records.
    ASSERT_EQ(kestrel_nn_init(env_, &other, 0, opts, 1), 0);
    EXPECT_EQ(kxn::graph_id_registry().find_graph(other)->run_lists.run_trace.records.size(), 128u);
    // TearDown deletes only the fixture's own graph, so this second one has to be removed here.
    EXPECT_EQ(kestrel_nn_delete(env_, other), 0);
}

// Fills the engine's rings by hand and reads them through the interface, since no graph is run
// here.
TEST_F(CApiGraphControls, RunInformationOldestFirstAndReset) {
    kxn::RunLists &rl = graph_->run_lists;
    // Replacing the rings with very small ones lets a handful of records wrap around.
    rl.run_trace = kxn::RecordRing<kxn::RunTraceRecord>(3);
    rl.yield_stats = kxn::RecordRing<kxn::YieldStatsRecord>(2);
    std::uint32_t n_runs = 9, n_yields = 9;
    EXPECT_EQ(kestrel_nn_get_run_info_size(env_, handle_, &n_runs, &n_yields), 0);
    EXPECT_EQ(n_runs, 0u);
    EXPECT_EQ(n_yields, 0u);
    // Five runs into three slots: the ring keeps runs 3, 4 and 5.
    for (std::uint32_t run = 1; run <= 5; ++run)
        rl.run_trace.take_slot().num_run = run;
    // One record in a ring of two, so the yield count reported below must be the records in use
    // and not the capacity.
    kxn::YieldStatsRecord &y = rl.yield_stats.take_slot();
    for (unsigned k = 0; k < 5; ++k) {
        // Timers become 100 to 104 and cycles 200 to 204, so a value in the output tells both its
        // field and its index.
        y.timer[k] = 100 + k;
        y.cycles[k] = 200 + k;
    }
    // A marker in a field that is not delivered: the output holds the five timers followed
    // directly by the five cycle counts.
    y.diffs[0] = 999;
    EXPECT_EQ(kestrel_nn_get_run_info_size(env_, handle_, &n_runs, &n_yields), 0);
    EXPECT_EQ(n_runs, 3u);
    EXPECT_EQ(n_yields, 1u);

    kxn::RunTraceRecord runs[3];
    std::uint64_t yields[10] = {};
    // Asks for two of the three runs held and gets the oldest two, 3 and 4. The yield buffer is
    // passed as bytes, while its counts are in records.
    EXPECT_EQ(kestrel_nn_get_run_info(env_, handle_, runs, 2, reinterpret_cast<std::uint8_t *>(yields), 1, 0), 0);
    EXPECT_EQ(runs[0].num_run, 3u);
    EXPECT_EQ(runs[1].num_run, 4u);
    EXPECT_EQ(yields[0], 100u);
    EXPECT_EQ(yields[4], 104u);
    // Index 5 is the first cycle count, directly after the last timer at index 4.
    EXPECT_EQ(yields[5], 200u);
    EXPECT_EQ(yields[9], 204u);
    // Without reset the rings are left as they were; with it both are empty.
    EXPECT_EQ(kestrel_nn_get_run_info(env_, handle_, runs, 3, reinterpret_cast<std::uint8_t *>(yields), 1, 1), 0);
    // Run 5 arrives even though this call also resets, so the records are copied out before the
    // rings are emptied.
    EXPECT_EQ(runs[2].num_run, 5u);
    EXPECT_EQ(kestrel_nn_get_run_info_size(env_, handle_, &n_runs, &n_yields), 0);
    EXPECT_EQ(n_runs, 0u);
    EXPECT_EQ(n_yields, 0u);
    // A count of one run with no buffer to put it in is refused.
    EXPECT_EQ(kestrel_nn_get_run_info(env_, handle_, nullptr, 1, nullptr, 0, 0), -1);
    support::LogCapture log;
    EXPECT_EQ(kestrel_nn_get_info_log_size(env_, handle_, &n_runs), -1);
    EXPECT_TRUE(log.contains("c_interface:1480::ERROR:Only implemented during prepare time\n"));
    EXPECT_EQ(kestrel_nn_get_info_log(env_, handle_, nullptr, 0), -1);
    EXPECT_TRUE(log.contains("c_interface:1505::ERROR:Only implemented during prepare time\n"));
}

// Walks through switches whose effect depends on the ones set before them, so the order of the
// calls matters.
TEST_F(CApiGraphControls, RetentionPowerAndRecompile) {
    // Any expectation of reading back 5 would be wrong: the mode is kept as a flag, and 5 becomes
    // 1.
    EXPECT_EQ(kestrel_nn_set_retention_mode(env_, handle_, 5), 0);
    EXPECT_EQ(graph_->get_retention_mode(), 1u);
    // Retained, but nothing held: nothing to release, nothing pending for a yield.
    EXPECT_EQ(kestrel_nn_cached_release_explicit(env_, handle_), 0);
    EXPECT_EQ(kestrel_nn_check_yield_cached_release(env_, handle_), 0);
    EXPECT_EQ(kestrel_nn_set_retention_mode(env_, handle_, 0), 0);
    {
        // The same release succeeded while retention was on. Now the failure is logged twice,
        // first by the graph with the reason and then by the interface.
        support::LogCapture log;
        EXPECT_EQ(kestrel_nn_cached_release_explicit(env_, handle_), -1);
        EXPECT_TRUE(log.contains("graph:1788::ERROR:Not in resource retention mode.\n"));
        EXPECT_TRUE(log.contains("c_interface:1759::ERROR:Failed to release vtcm cache.\n"));
    }
    EXPECT_EQ(kestrel_nn_set_teml_implicit_power(env_, handle_, 0), 0);
    EXPECT_EQ(graph_->run_lists.teml_implicit_power, 0u);
    // Implicit power has to be on at this point, or the 0 checked after the explicit switch would
    // prove nothing.
    EXPECT_EQ(kestrel_nn_set_teml_implicit_power(env_, handle_, 1), 0);
    EXPECT_EQ(kestrel_nn_set_teml_power(env_, handle_, 1), 0);
    EXPECT_EQ(graph_->run_lists.teml_implicit_power, 0u); // switched by hand from now on
    EXPECT_EQ(kestrel_nn_set_teml_power(env_, handle_, 0), 0);
    EXPECT_EQ(kestrel_nn_trigger_recompile(env_, handle_), 0);
    // The recompiling mark must not stay set once the call has returned.
    EXPECT_EQ(graph_->run_lists.recompiling, 0u);
    support::LogCapture log;
    // The graph exists here, so the missing patch leads to a different message from the one for a
    // missing graph.
    EXPECT_EQ(kestrel_nn_apply_graph_patch(env_, handle_, nullptr, 0), -1);
    EXPECT_TRUE(log.contains("c_interface:2253::ERROR:Failed to apply graph patch.\n"));
}

// The fixture's graph is in execute mode from its creation, so the building calls must reach it
// and be turned down with the graph's own message.
TEST_F(CApiGraphControls, GraphBuildingIsRefusedInExecuteMode) {
    kestrel_nn_iodef def{};
    def.rank = 4;
    // Type 4 lies within the accepted range of up to 9, so the interface passes the definition on
    // and the graph gives the refusal.
    def.elementtype = 4;
    const kestrel_nn_inputdef in{1, 0};
    const std::uint32_t dims[4] = {1, 1, 1, 1};
    struct Case {
        const char *what;
        std::function<int()> call;
        const char *line;
    };
    std::uint64_t env = env_;
    std::uint32_t h = handle_;
    const Case cases[] = {
        {"append_node", [&] { return kestrel_nn_append_node(env, h, 5, "v::Check", &in, 1, &def, 1); },
         "graph:3589::ERROR:Oops, append_node() is called in execute mode.\n"},
        {"append_const_node", [&] { return kestrel_nn_append_const_node(env, h, 6, &def, nullptr, 0); },
         "graph:3595::ERROR:Oops, append_const_node() is called in execute mode.\n"},
        {"fixup_node_shape", [&] { return kestrel_nn_fixup_node_shape(env, h, &in, dims, 4); },
         "graph:3607::ERROR:Oops, fixup_node_shape() is called in execute mode.\n"},
        {"fixup_axis_const_node", [&] { return kestrel_nn_fixup_axis_const_node(env, h, 1, 2, 3); },
         "graph:3601::ERROR:Oops, fixup_axis_const_node() is called in execute mode.\n"},
        {"prepare", [&] { return kestrel_nn_prepare(env, h); },
         "graph:3582::ERROR:Oops, prepare() is called in execute mode.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
    // An element type above 9 is refused before the graph is asked.
    def.elementtype = 10;
    support::LogCapture log;
    EXPECT_EQ(kestrel_nn_append_node(env_, handle_, 5, "v::Check", &in, 1, &def, 1), -1);
    EXPECT_TRUE(log.contains("c_interface:696::ERROR:Invalid element type 10\n"));
    // The missing graph message proves the order of the checks: the interface stopped the call
    // before the graph saw it.
    EXPECT_FALSE(log.contains("graph:3589::ERROR:Oops, append_node() is called in execute mode.\n"));
    EXPECT_EQ(kestrel_nn_append_const_node(env_, handle_, 6, &def, nullptr, 0), -1);
}

// Opens its own environment because it needs no graph, and so has to close it itself at the end.
TEST(CApiMultiCore, InformationReachesTheEnvironment) {
    std::uint64_t env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
    // The four values all differ, so two arguments stored in each other's place would fail a check
    // below.
    EXPECT_EQ(kestrel_nn_set_mc_info(env, 1, 2, 4, 9), 0);
    // Resolves the handle to the engine's environment object, which is read only before the close
    // at the end of the test.
    const KestrelNNEnv *e = kxn::c_api_find_env(env);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->is_mc_enabled());
    EXPECT_EQ(e->get_core_id(), 2u);
    EXPECT_EQ(e->get_num_cores(), 4u);
    EXPECT_EQ(e->get_mc_extra(), 9u);
    EXPECT_EQ(kestrel_nn_set_mc_info(0x1234, 1, 2, 4, 9), -1);
    kestrel_nn_close(env);
}

} // namespace
