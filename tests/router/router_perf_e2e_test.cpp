// Performance items, the compression status, the operator trace and operator information of a graph the
// engine restored and ran, as the router reads them out.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/op_registration.h"
#include "nyra/kestrel_nn.h"
#include "nyra/kestrel_nn_perf.h"
#include "nyra/lumo/router/Router.h"
#include "support/api_log_capture.h"
#include "support/pickle_writer.h"

namespace {

// An operator that does no work, so that a run leaves only the trace and the operator information
// to look at. Its constructor has to read exactly the two body words that noteGraph writes for
// each record; reading more or fewer would leave the stream at the wrong place for whatever
// follows.
struct NoteOp : kxn::MetaOpBase {
    explicit NoteOp(kxn::Deserz &d) : MetaOpBase(d) { (void)d.deserialize_uint32_x2(); }
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
};
// Ties the type to the key "RtNote@", the same string the records in noteGraph carry.
inline constexpr kxn::OpImplDef kNoteOps[] = {kxn::op_entry<NoteOp>("v::RtNote", "RtNote@")};

} // namespace

KXN_OP_FILE("test/router_perf_test", kNoteOps)

namespace {

using nyra::lumo::RouterKestrel;
using nyra::lumo::TraceInfo;

// Called from SetUp before every test, but the static initialiser runs a single time per process,
// so the files are registered once. The comma expression only supplies a value to initialise it
// with.
void registerNoteOps() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/router_perf_test">};
    static const bool once = (kxn::register_op_files(files), true);
    (void)once;
}

constexpr std::uint32_t kOpIds[] = {41, 42, 43};

// Three main-list entries, one after the other.
fx::graph::WordStream noteGraph() {
    fx::pickle::PickleSpec spec;
    spec.checkpoints = {0, 1, 1, 1};
    for (std::uint32_t i = 0; i < 3; ++i) {
        fx::runlist::RecordSpec r;
        r.key = "RtNote@";
        r.list = GraphData::kMainList;
        r.header.id = kOpIds[i];
        r.header.mode = fx::op::CheckpointMode::both;
        // Each entry waits for the number its predecessor signals: 41 waits for 0 and signals 1,
        // 42 waits for 1 and signals 2, 43 waits for 2 and signals 3. This fixes the order the
        // trace test expects.
        r.header.wait = i;
        r.header.signal = i + 1;
        r.body = {0, 0};
        spec.records.push_back(r);
    }
    return fx::pickle::pickle(spec);
}

// Holds an open environment for each test. A test calls restore first and then run, since run
// needs the graph handle that restore fills in. A graph of 0 means that nothing was restored.
class RouterReadOuts : public ::testing::Test {
protected:
    void SetUp() override {
        registerNoteOps();
        const nyra::lumo::OpenedEnvironment opened = router.openEnvironment(nyra::lumo::kPriorityNormal);
        ASSERT_EQ(opened.status, 0u);
        env = opened.handle;
    }
    // The graph goes before the environment it was created in. A test that never restored one
    // skips the deletion.
    void TearDown() override {
        if (graph != 0) {
            EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        }
        router.closeEnvironment(env);
    }

    // Tracing is chosen when the graph is restored, not when it runs. The option pointer and the
    // count switch together, so without tracing the engine gets null and 0.
    void restore(bool trace) {
        const fx::graph::WordStream pickle = noteGraph();
        const fx::graph::ExactBuffer buf(pickle);
        const optionpair options[] = {{"enable_lumocore_optrace", "1"}};
        ASSERT_EQ(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), trace ? options : nullptr, trace ? 1 : 0),
                  0);
        ASSERT_NE(graph, 0u);
    }
    void run() {
        std::vector<kestrel_nn_tensordef> in, out;
        std::uint64_t elapsed = 0;
        ASSERT_EQ(router.executeBatches(graph, in, out, 1, elapsed, env), 0u);
    }

    RouterKestrel router;
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
};

TEST_F(RouterReadOuts, TraceAndOperatorInformationOfARun) {
    restore(true);
    run();

    const TraceInfo trace = router.getTraceInfo(graph, env);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.traceParameter, 256u); // the caller's thread ran the main list
    EXPECT_EQ(trace.traceFunction, reinterpret_cast<std::uintptr_t>(&kestrel_nn_get_trace_info));
    ASSERT_NE(trace.referenceText, 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(trace.referenceText), "kestrel_nn_reference_string");
    std::vector<std::uint64_t> traced;
    // Entries whose exec_addr is 0 or 2 are left out, and what remains must be the three operators
    // in running order.
    for (const traceevent &t : trace.records)
        if (t.exec_addr != 0 && t.exec_addr != 2) traced.push_back(t.op_id);
    EXPECT_EQ(traced, (std::vector<std::uint64_t>{41, 42, 43}));

    const std::vector<opinfo> info = router.getOpInfo(graph, env);
    // Has to stop the test on a mismatch, because the loop below uses the same index into kOpIds,
    // which has three elements.
    ASSERT_EQ(info.size(), 3u);
    for (std::size_t i = 0; i < info.size(); ++i)
        EXPECT_EQ(info[i].op_id, kOpIds[i]) << i;
}

TEST_F(RouterReadOuts, CompressionStatusPutsTheSelectionBack) {
    restore(false);
    run();
    // Item 0 selected: the engine answers with the last run's measure.
    ASSERT_EQ(router.setPerfItem(graph, nyra::lumo::kPerfItemNone, env), 0u);
    // Reference reading taken under the plain selection, to compare with the one after the status
    // query.
    std::uint64_t before = 0;
    ASSERT_EQ(router.getPerfItem(graph, before, env), 0u);

    support::ApiLogCapture log;
    EXPECT_EQ(router.getCompressionStatus(graph, env), 0u) << "a graph without compressed data";

    // Weights compression on, activations off.
    const std::shared_ptr<KestrelNNGraph> found = kxn::c_api_find_graph(graph);
    auto *g = dynamic_cast<Graph *>(found.get());
    ASSERT_NE(g, nullptr);
    // Set directly because the restored graph has no compressed data that would turn it on.
    g->dlbc_weights_active = true;
    const std::uint64_t status = router.getCompressionStatus(graph, env);
    // The upper 32 bits stand for weights and the lower 32 for activations, so weights alone give
    // 1 in the upper half and 0 in the lower.
    EXPECT_EQ(status, 0x0000000100000000u);
    EXPECT_FALSE(nyra::lumo::activationCompressionActive(status));
    EXPECT_TRUE(nyra::lumo::weightCompressionActive(status));
    EXPECT_FALSE(log.contains("compression enable")) << log.all();

    std::uint64_t after = 0;
    // Read without selecting an item again. It can match the first reading only if
    // getCompressionStatus put the earlier selection back; the last check rules out that the
    // status itself is being read.
    ASSERT_EQ(router.getPerfItem(graph, after, env), 0u);
    EXPECT_EQ(after, before);
    EXPECT_NE(after, status);
}

TEST_F(RouterReadOuts, AGraphTheEngineDoesNotKnow) {
    const std::uint32_t unknown = 0xDEAD0;
    support::ApiLogCapture log;
    std::uint64_t value = 7;
    EXPECT_EQ(router.getPerfItem(unknown, value, env), 1100u);
    EXPECT_EQ(router.setPerfItem(unknown, nyra::lumo::kPerfItemCompressionEnable, env), 1100u);
    const TraceInfo trace = router.getTraceInfo(unknown, env);
    EXPECT_TRUE(trace.records.empty());
    EXPECT_EQ(trace.traceParameter, 0u);
    EXPECT_EQ(trace.traceFunction, 0u);
    EXPECT_EQ(trace.referenceText, 0u);
    EXPECT_TRUE(router.getOpInfo(unknown, env).empty());
    // Drops what the calls above logged, so the checks below see only the lines of
    // getCompressionStatus.
    log.clear();
    // A failure returns 0 just like a graph without compression, so only the log tells the two
    // apart.
    EXPECT_EQ(router.getCompressionStatus(unknown, env), 0u);
    // The first step failed: nothing is read or reset.
    EXPECT_TRUE(log.contains(" <E> Failed to set perf info for compression enable\n")) << log.all();
    EXPECT_FALSE(log.contains("compression enable status")) << log.all();
    EXPECT_FALSE(log.contains("Failed to reset perf info")) << log.all();
}

TEST(CompressionStatus, WordsSayWhichCompressionIsActive) {
    struct Case {
        std::uint64_t status;
        bool activations;
        bool weights;
    };
    // Any nonzero half counts as active, not just the value 1. The rows with one half all ones and
    // the other zero show that neither half leaks into the other's answer.
    const Case cases[] = {{0, false, false},
                          {1, true, false},
                          {0x0000000100000000u, false, true},
                          {0x0000000100000001u, true, true},
                          {0xFFFFFFFF00000000u, false, true},
                          {0x00000000FFFFFFFFu, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(nyra::lumo::activationCompressionActive(c.status), c.activations);
        EXPECT_EQ(nyra::lumo::weightCompressionActive(c.status), c.weights);
    }
}

} // namespace
