// If and Loop: what they queue, in the order the queued subgraphs run, through a directory that records
// every subgraph the running graph asks for and answers with one restored do-nothing graph.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "kxn/graph.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_directory_stub.h"
#include "support/op_tester.h"

namespace {

// Restores a single If or Loop from its signature, runs it with float operands and checks which
// subgraphs it looked up, in which order and in which pass. The fixture restores one small body
// graph, and the recording directory answers each lookup with it, except for offsets listed as
// missing. The directory therefore has to know the running graph before the first lookup, which
// run() arranges through a hook. Since the directory outlives a single run, its record is cleared
// between runs of one test.
fx::TensorArg scalar(float v) {
    return fx::TensorArg("nf", {}).data<float>({v});
}

// (id offset from the running graph, pass) of each subgraph, in the order they run.
// Graph status 255, as the C interface passes it on (sign-extended from 8 bits).
constexpr int kFailed = -1;

using Runs = std::vector<std::pair<std::int64_t, std::uint32_t>>;

class RecordingDirectory : public support::ForwardingDirectory {
public:
    std::shared_ptr<Graph> find_graph(unsigned long id) override {
        // Both ids are widened to signed before the subtraction, so a graph two ids below the
        // running one gives -2 and not a huge unsigned value.
        const std::int64_t offset = static_cast<std::int64_t>(id) - static_cast<std::int64_t>(main->get_graph_id());
        // The pass comes from the top of the running graph's stack, so the lookup must happen
        // while its entry is still there.
        runs.emplace_back(offset, main->run_lists.subgraph_stack.back().pass);
        // The request is already recorded here, so a missing graph still shows up in runs.
        if (missing.count(offset) != 0) return nullptr;
        // The requested id is replaced by the body's, so cases can name offsets at which no graph
        // was restored.
        return ForwardingDirectory::find_graph(body_id);
    }
    // Not owned; run() sets it before each execution, and find_graph dereferences it.
    Graph *main = nullptr;
    std::uint32_t body_id = 0;
    std::set<std::int64_t> missing;
    Runs runs;
};

class ControlFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // The subgraph: an If that queues nothing.
        fx::OpTester sub("If@t*4.");
        // The condition 0 selects the else branch, whose id is -1, and the continuation is -1 too,
        // so nested lookups cannot add to the record.
        sub.param(scalar(0)).param(scalar(-1)).param(scalar(-1)).param(scalar(-1));
        const fx::graph::ExactBuffer buf(sub.stream());
        ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
        ASSERT_EQ(kestrel_nn_deserialize(env, &body, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), nullptr, 0),
                  0);
        dir.body_id = body;
    }
    void TearDown() override {
        // A failed ASSERT in SetUp still leads here, so a zero handle marks what was never
        // created. The graph goes before the environment it was restored into.
        if (body != 0) kestrel_nn_delete(env, body);
        if (env != 0) kestrel_nn_close(env);
    }

    ::testing::AssertionResult run(const char *sig, const std::vector<float> &in, int status = 0) {
        fx::OpTester t(sig);
        for (float v : in)
            t.param(scalar(v));
        // The graph exists only once the tester has restored it, hence a hook and not a plain
        // assignment.
        t.before_execution([this](Graph &g) { dir.main = &g; }).expect_status(status);
        const support::ScopedGraphDirectory scoped(dir);
        return t.run();
    }

    std::uint64_t env = 0;
    std::uint32_t body = 0;
    RecordingDirectory dir;
};

TEST_F(ControlFlow, IfRunsTheChosenBranchThenTheContinuation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN counts as true and -0.0 as false. Ids are truncated, so 1.7 names offset 1. Only -1
    // means no graph: with a then id of -1 the continuation at 4 still runs, while -2 is a real
    // offset.
    const struct {
        float cond, then_id, else_id, cont;
        Runs runs;
    } cases[] = {
        {0.0f, 3, -1, -1, {}},        {2.5f, 3, 7, 5, {{3, 1}, {5, 1}}}, {0.0f, 3, 7, 5, {{7, 1}, {5, 1}}},
        {-0.0f, 3, 7, -1, {{7, 1}}},  {nan, 3, 7, -1, {{3, 1}}},         {1.0f, 1.7f, 7, -1, {{1, 1}}},
        {1.0f, -2, 7, -1, {{-2, 1}}}, // offsets below the running graph's id
        {1.0f, -1, 7, 4, {{4, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cond << " " << c.then_id << " " << c.else_id << " " << c.cont);
        dir.runs.clear();
        ASSERT_TRUE(run("If@t*4.", {c.cond, c.then_id, c.else_id, c.cont}));
        EXPECT_EQ(dir.runs, c.runs);
    }
}

TEST_F(ControlFlow, LoopRunsPassesInOrderThenTheContinuation) {
    // The count is truncated, so 2.9 gives passes 1 and 2. A count of 0 or -2 runs no pass but
    // still reaches the continuation, which is recorded as pass 1.
    const struct {
        float count, body_id, cont;
        Runs runs;
    } cases[] = {
        {3, 2, 4, {{2, 1}, {2, 2}, {2, 3}, {4, 1}}},
        {0, 2, 4, {{4, 1}}},
        {-2, 2, 4, {{4, 1}}},
        {2.9f, 2, -1, {{2, 1}, {2, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " " << c.body_id << " " << c.cont);
        dir.runs.clear();
        ASSERT_TRUE(run("Loop@t*3.", {c.count, c.body_id, c.cont}));
        EXPECT_EQ(dir.runs, c.runs);
    }
}

TEST_F(ControlFlow, AnIdNamingNoGraphEndsTheRun) {
    dir.missing = {6};
    // The continuation (queued first) never runs.
    EXPECT_TRUE(run("If@t*4.", {1, 6, -1, 5}, kFailed));
    EXPECT_EQ(dir.runs, (Runs{{6, 1}}));
    dir.runs.clear();
    // Two passes are asked for, but the failed lookup in pass 1 ends the run, so no {6, 2} is
    // recorded.
    EXPECT_TRUE(run("Loop@t*3.", {2, 6, -1}, kFailed));
    EXPECT_EQ(dir.runs, (Runs{{6, 1}}));
}

TEST_F(ControlFlow, ACountNoStackCanHoldFailsTheRun) {
    EXPECT_TRUE(run("Loop@t*3.", {1e9f, 2, -1}, kFailed));
    // An empty record shows that the run failed before the first pass was looked up.
    EXPECT_TRUE(dir.runs.empty());
}

TEST(ControlFlowRestore, AnInputWithoutAnElementIsRefused) {
    for (const char *sig : {"If@t*4.", "Loop@t*3."}) {
        SCOPED_TRACE(sig);
        fx::OpTester t(sig);
        t.param(fx::TensorArg("ff", {1, 1, 1, 0}).data<float>({}));
        // The empty tensor takes the first operand's place; If needs three more and Loop two.
        for (int i = sig[0] == 'I' ? 3 : 2; i > 0; --i)
            t.param(scalar(-1));
        const fx::graph::ExactBuffer buf(t.stream());
        std::uint64_t env = 0;
        std::uint32_t graph = 0;
        ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
        // EXPECT and not ASSERT, so that the handles below are released even when the restore
        // wrongly succeeds.
        EXPECT_NE(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), nullptr, 0),
                  0);
        if (graph != 0) kestrel_nn_delete(env, graph);
        kestrel_nn_close(env);
    }
}

} // namespace
