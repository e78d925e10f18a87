// Two environments of different priorities, opened through the graph environment registry, execute
// serialized graphs through the router at the same time: neither environment's workers wait for the other
// one to go away.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/ostra.h"
#include "kxn/c_api.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/op_registration.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"
#include "support/api_log_capture.h"
#include "support/pickle_writer.h"

namespace {

// Where each run of the marking operator happened: which graph (its body word) on which thread.
struct Mark {
    std::uint32_t graph;
    std::uint32_t list;
    std::uint32_t thread;
};
std::mutex g_marksMutex;
std::vector<Mark> g_marks;

struct MarkOp : kxn::MetaOpBase {
    explicit MarkOp(kxn::Deserz &d) : MetaOpBase(d) {
        const auto w = d.deserialize_uint32_x2();
        graph = w[0];
        list = w[1];
    }
    int execute(kxn::OpGraph *, kxn::OsS) const override {
        std::lock_guard<std::mutex> lock(g_marksMutex);
        g_marks.push_back({graph, list, static_cast<std::uint32_t>(ostra_thread_get_id())});
        return 0;
    }
    std::uint32_t graph = 0;
    std::uint32_t list = 0;
};
inline constexpr kxn::OpImplDef kMarkOps[] = {kxn::op_entry<MarkOp>("v::RtMark", "RtMark@")};

} // namespace

KXN_OP_FILE("test/router_two_environments_test", kMarkOps)

namespace {

using nyra::lumo::GraphEnvConfig;
using nyra::lumo::GraphEnvRegistry;
using nyra::lumo::RouterKestrel;

void registerMarkOps() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/router_two_environments_test">};
    static const bool once = (kxn::register_op_files(files), true);
    (void)once;
}

fx::runlist::RecordSpec mark(std::uint32_t id, std::uint32_t list, std::uint32_t wait, std::uint32_t signal,
                             std::uint32_t graph) {
    fx::runlist::RecordSpec r;
    r.key = "RtMark@";
    r.list = list;
    r.header.id = id;
    r.header.mode = fx::op::CheckpointMode::both;
    r.header.wait = wait;
    r.header.signal = signal;
    r.body = {graph, list};
    return r;
}

// A main-list entry opens checkpoint 1 for two vector-list entries, which a last main entry waits for.
fx::graph::WordStream markGraph(std::uint32_t graph) {
    fx::pickle::PickleSpec spec;
    spec.checkpoints = {0, 1, 2, 1};
    spec.records = {mark(1, GraphData::kMainList, 0, 1, graph), mark(10, GraphData::kVectorList, 1, 2, graph),
                    mark(11, GraphData::kVectorList, 1, 2, graph), mark(2, GraphData::kMainList, 2, 3, graph)};
    return fx::pickle::pickle(spec);
}

struct Restored {
    std::uint32_t envId = 0;
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
};

class TwoEnvironments : public ::testing::Test {
protected:
    void SetUp() override {
        registerMarkOps();
        std::lock_guard<std::mutex> lock(g_marksMutex);
        g_marks.clear();
    }
    void TearDown() override {
        if (stuck) return;
        for (const Restored &r : restored) {
            if (r.graph != 0) (void)kestrel_nn_delete(r.env, r.graph);
            registry.releaseEnv(router, r.envId);
        }
        registry.closeDefaultEnv(router);
    }

    // Joins a graph of that priority to its environment and restores the graph in it.
    Restored restore(std::uint32_t priority, std::uint32_t graphMark) {
        GraphEnvConfig config;
        config.priority = priority;
        const nyra::lumo::EnvResult joined = registry.addGraphToEnv(router, config);
        EXPECT_EQ(joined.status, 0u);
        Restored r;
        r.envId = joined.id;
        r.env = registry.getEnv(joined.id);
        restored.push_back(r);
        const fx::graph::WordStream pickle = markGraph(graphMark);
        const fx::graph::ExactBuffer buf(pickle);
        EXPECT_EQ(kestrel_nn_deserialize(r.env, &r.graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), nullptr, 0),
                  0);
        restored.back() = r;
        return r;
    }

    std::vector<std::uint32_t> workerThreads(std::uint64_t env) {
        KestrelNNEnv *e = kxn::c_api_find_env(env);
        if (e == nullptr) return {};
        std::vector<std::uint32_t> ids(e->get_num_thread_ids());
        e->get_thread_ids(ids.data());
        return ids;
    }

    RouterKestrel router;
    GraphEnvRegistry registry;
    std::vector<Restored> restored;
    bool stuck = false;
};

TEST_F(TwoEnvironments, GraphsOfDifferentPrioritiesExecuteAtTheSameTime) {
    ASSERT_EQ(registry.openDefaultEnv(router), 0u);
    const Restored low = restore(nyra::lumo::kPriorityLow, 1);
    const Restored high = restore(nyra::lumo::kPriorityHigh, 2);
    ASSERT_NE(low.graph, 0u);
    ASSERT_NE(high.graph, 0u);
    ASSERT_NE(low.envId, high.envId);
    ASSERT_NE(low.env, high.env);

    constexpr int kRuns = 40;
    std::atomic<bool> go{false};
    auto runMany = [this, &go](const Restored &r) {
        while (!go.load())
            std::this_thread::yield();
        std::vector<kestrel_nn_tensordef> in, out;
        for (int i = 0; i < kRuns; ++i) {
            std::uint64_t elapsed = 0;
            const nyra::Status s = router.executeBatches(r.graph, in, out, 1, elapsed, r.env);
            if (s != 0) return s;
        }
        return nyra::Status{0};
    };
    struct Runner {
        std::promise<nyra::Status> result;
        std::future<nyra::Status> done = result.get_future();
    };
    auto lowRuns = std::make_shared<Runner>();
    auto highRuns = std::make_shared<Runner>();
    std::thread lowThread([=] { lowRuns->result.set_value(runMany(low)); });
    std::thread highThread([=] { highRuns->result.set_value(runMany(high)); });
    go = true;
    // A run that cannot get its workers never ends: bounded here, so that a hang becomes a failure. The stuck
    // threads are then left behind with the environments they use.
    const auto limit = std::chrono::seconds(60);
    const bool lowDone = lowRuns->done.wait_for(limit) == std::future_status::ready;
    const bool highDone = highRuns->done.wait_for(limit) == std::future_status::ready;
    if (!lowDone || !highDone) {
        lowThread.detach();
        highThread.detach();
        stuck = true;
        FAIL() << "an execution did not end: low " << lowDone << ", high " << highDone;
    }
    lowThread.join();
    highThread.join();
    EXPECT_EQ(lowRuns->done.get(), 0u);
    EXPECT_EQ(highRuns->done.get(), 0u);

    // Every vector entry ran on a worker of its own graph's environment.
    const std::vector<std::uint32_t> lowWorkers = workerThreads(low.env);
    const std::vector<std::uint32_t> highWorkers = workerThreads(high.env);
    std::lock_guard<std::mutex> lock(g_marksMutex);
    unsigned vectorRuns[3] = {0, 0, 0};
    for (const Mark &m : g_marks) {
        if (m.list != GraphData::kVectorList) continue;
        ++vectorRuns[m.graph];
        const std::vector<std::uint32_t> &own = m.graph == 1 ? lowWorkers : highWorkers;
        EXPECT_NE(std::find(own.begin(), own.end(), m.thread), own.end()) << "graph " << m.graph;
    }
    EXPECT_EQ(vectorRuns[1], 2u * kRuns);
    EXPECT_EQ(vectorRuns[2], 2u * kRuns);
}

TEST_F(TwoEnvironments, BatchesAndEngineFailuresThroughTheRouter) {
    const Restored r = restore(nyra::lumo::kPriorityNormalHigh, 1);
    ASSERT_NE(r.graph, 0u);
    auto marks = [] {
        std::lock_guard<std::mutex> lock(g_marksMutex);
        return g_marks.size();
    };
    std::vector<kestrel_nn_tensordef> in, out;
    std::uint64_t elapsed = 0;
    support::ApiLogCapture log;
    // No batch: no engine call.
    EXPECT_EQ(router.executeBatches(r.graph, in, out, 0, elapsed, r.env), 0u);
    EXPECT_EQ(marks(), 0u);
    EXPECT_TRUE(log.contains(" <V> Batch sequences determined will need: 0\n"));
    // One run per batch, each logged as a step of a dynamic execution.
    EXPECT_EQ(router.executeBatches(r.graph, in, out, 3, elapsed, r.env), 0u);
    EXPECT_EQ(marks(), 3u * 4u);
    EXPECT_TRUE(log.contains(" <V> Graph finished dynamic execution [2/3] with err 0\n"));
    log.clear();
    EXPECT_EQ(router.executeBatches(r.graph, in, out, 1, elapsed, r.env), 0u);
    EXPECT_FALSE(log.contains("dynamic execution")) << log.all();
    // A graph the engine does not know: its failure becomes the general error.
    EXPECT_EQ(router.executeBatches(r.graph + 1000, in, out, 2, elapsed, r.env), 1100u);
    EXPECT_TRUE(log.contains(" <E> Execute Aborted, graph execute with error: -1\n"));
    EXPECT_EQ(marks(), 4u * 4u);
}

} // namespace

namespace {

TEST_F(TwoEnvironments, RunRecordsAreCopiedOutAndResetOnRequest) {
    const Restored r = restore(nyra::lumo::kPriorityNormalHigh, 1);
    ASSERT_NE(r.graph, 0u);
    std::vector<kestrel_nn_tensordef> in, out;
    std::uint64_t elapsed = 0;
    ASSERT_EQ(router.executeBatches(r.graph, in, out, 2, elapsed, r.env), 0u);

    const nyra::lumo::RunInfo kept = router.getRunInfoNoReset(r.graph, r.env);
    ASSERT_EQ(kept.runs.size(), 2u);
    const nyra::lumo::RunInfo taken = router.getRunInfo(r.graph, 1, r.env);
    ASSERT_EQ(taken.runs.size(), 2u);
    EXPECT_EQ(taken.runs, kept.runs);
    EXPECT_EQ(taken.yields.size(), kept.yields.size());
    EXPECT_TRUE(router.getRunInfoNoReset(r.graph, r.env).empty()) << "the reset emptied the engine's records";

    // A graph the engine does not know, and the information log this build never keeps: empty answers.
    EXPECT_TRUE(router.getRunInfo(r.graph + 1000, 0, r.env).empty());
    EXPECT_TRUE(router.getInfoLog(r.graph, r.env).empty());
}

} // namespace
