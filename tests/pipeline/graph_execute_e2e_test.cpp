// Graphs restored in the engine, executed through the graph pipeline on the caller's tensors: the results
// against the model of the graph (a copy), batches as separate engine runs, and aborts by signals that
// end a run with the status the caller gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "kxn/graph_core.h"
#include "kxn/op.h"
#include "kxn/op_registration.h"
#include "kxn/status.h"
#include "pipeline/pipeline_fixture.h"
#include "support/copy_graph.h"
#include "support/layout_writer.h"
#include "support/poll.h"
#include "support/threads.h"

namespace {

std::atomic<int> g_waitRuns{0};
std::atomic<int> g_waitOnRun{0};
std::atomic<int> g_waitMaxMs{20000};

// Counts its runs; the run the test names holds until the engine's abort flag is seen (at most for the
// test's time).
struct WaitOp : kxn::MetaOpBase {
    explicit WaitOp(kxn::Deserz &d) : MetaOpBase(d) { (void)d.deserialize_uint32_x2(); }
    int execute(kxn::OpGraph *view, kxn::OsS) const override {
        kxn::GraphCore *const g = kxn::graph_core_of(view);
        const int run = ++g_waitRuns;
        if (run != g_waitOnRun.load()) return 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_waitMaxMs.load());
        while (std::chrono::steady_clock::now() < deadline) {
            if (__atomic_load_n(&g->exec_flags, __ATOMIC_ACQUIRE) & kxn::kExecFlagAbort) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return 0;
    }
};
inline constexpr kxn::OpImplDef kWaitOps[] = {kxn::op_entry<WaitOp>("v::PlWait", "PlWait@")};

} // namespace

KXN_OP_FILE("test/pipeline_execute_test", kWaitOps)

namespace {

using namespace pipeline_test;
using nyra::lumo::pipeline::signalFree;
using nyra::lumo::pipeline::signalTrigger;

void registerWaitOps() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/pipeline_execute_test">};
    static const bool once = (kxn::register_op_files(files), true);
    (void)once;
}

// Graph input copied by an input operator into a graph tensor and by an output operator into the output;
// with a wait, the waiting operator runs last.
fx::graph::WordStream copyGraph(bool withWait) {
    fx::pickle::CopyGraphSpec spec;
    spec.shape = kPreparedDims;
    spec.typeName = "fi";
    spec.inputKey = "*Input@t.s4*3.";
    spec.outputKey = "*Output@fi.s4*2.";
    if (withWait) spec.trailingOps = {"PlWait@"};
    return fx::pickle::copy_graph(spec);
}

class RestoredGraphExecution : public PipelineTest {
protected:
    void SetUp() override {
        registerWaitOps();
        g_waitRuns = 0;
        g_waitOnRun = 0;
        g_waitMaxMs = 20000;
        PipelineTest::SetUp();
    }
    uint32_t restoredCopyGraph(bool withWait) {
        const fx::graph::WordStream pickle = copyGraph(withWait);
        CallerTensor in(1, kPreparedDims, kBatchBytes);
        CallerTensor out(2, kPreparedDims, kBatchBytes, NYRA_TENSOR_TYPE_APP_READ);
        return addGraph("copy", {in.t}, {out.t}, &pickle);
    }
    // Batches of distinct values.
    static void fill(CallerTensor &t) {
        for (size_t i = 0; i < t.data.size(); ++i)
            t.data[i] = static_cast<int32_t>(1000 + 7 * i);
    }
    // The execution on another thread, so that this one can trigger or free the signal meanwhile.
    std::future<Status> executeAsync(uint32_t graph, CallerTensor &in, CallerTensor &out, Nyra_SignalHandle_t s) {
        return std::async(std::launch::async, [this, graph, &in, &out, s] { return execute(graph, {&in}, {&out}, s); });
    }
};

TEST_F(RestoredGraphExecution, OneBatchGivesTheModelsResult) {
    const uint32_t g = restoredCopyGraph(false);
    CallerTensor in(1, kPreparedDims, kBatchBytes);
    CallerTensor out(2, kPreparedDims, kBatchBytes, NYRA_TENSOR_TYPE_APP_READ);
    fill(in);
    LogLines log;
    ASSERT_EQ(execute(g, {&in}, {&out}), 0u) << log.all();
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(router.lastBatches.load(), 1u);
    EXPECT_FALSE(log.contains("finished dynamic execution")) << "one batch is not a dynamic execution";
    EXPECT_TRUE(graph(g).settings.getBool(gs::kExecuted));
}

TEST_F(RestoredGraphExecution, ThreeBatchesAreThreeEngineRunsAtTheirOffsets) {
    const uint32_t g = restoredCopyGraph(false);
    CallerTensor in(1, {3, 1, 2, 3}, 3 * kBatchBytes);
    CallerTensor out(2, {3, 1, 2, 3}, 3 * kBatchBytes, NYRA_TENSOR_TYPE_APP_READ);
    fill(in);
    LogLines log;
    ASSERT_EQ(execute(g, {&in}, {&out}), 0u) << log.all();
    // Each run copied its own slice: a run at a wrong offset would leave a slice unwritten or repeated.
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(router.lastBatches.load(), 3u);
    EXPECT_EQ(log.count("finished dynamic execution"), 3u) << log.all();
    // The engine saw per-batch shapes; the caller's description is unchanged.
    EXPECT_EQ(graph(g).inputBindings[0][0].v1.dimensions[0], 1u);
    EXPECT_EQ(in.dims[0], 3u);

    // The next call with one batch reuses the records and runs once.
    CallerTensor in1(1, kPreparedDims, kBatchBytes);
    CallerTensor out1(2, kPreparedDims, kBatchBytes, NYRA_TENSOR_TYPE_APP_READ);
    fill(in1);
    ASSERT_EQ(execute(g, {&in1}, {&out1}), 0u);
    EXPECT_EQ(out1.data, in1.data);
    EXPECT_EQ(router.lastBatches.load(), 1u);
}

TEST_F(RestoredGraphExecution, AbortDuringTheSecondBatchEndsTheCallAsAborted) {
    const uint32_t g = restoredCopyGraph(true);
    g_waitOnRun = 2;
    const Nyra_SignalHandle_t s = makeSignal(nyra::lumo::object::kSignalOptionAbort, 0);
    CallerTensor in(1, {3, 1, 2, 3}, 3 * kBatchBytes);
    CallerTensor out(2, {3, 1, 2, 3}, 3 * kBatchBytes, NYRA_TENSOR_TYPE_APP_READ);
    fill(in);
    LogLines log;
    std::future<Status> done = executeAsync(g, in, out, s);
    ASSERT_TRUE(support::eventually([] { return g_waitRuns.load() >= 2; })) << log.all();
    EXPECT_EQ(signalFree(bundle, s), 9000u) << "bound to the running execution";
    EXPECT_EQ(signalTrigger(bundle, s), 0u) << log.all();
    ASSERT_EQ(done.get(), 6031u) << log.all();
    EXPECT_EQ(g_waitRuns.load(), 2) << "the third batch is not run";
    EXPECT_TRUE(log.contains("Execute Aborted due to user triggered abort")) << log.all();
    // The first batch's output stays written.
    EXPECT_TRUE(std::equal(in.data.begin(), in.data.begin() + 6, out.data.begin()));
    EXPECT_EQ(graph(g).abortFlag.load(), 0) << "cleared with the binding";
    EXPECT_EQ(signalFree(bundle, s), 0u);
}

// An abort that reaches the engine when no run of the call is going, after the pipeline's look at the abort
// flag: before the first run starts, or between two batches. The engine clears its flags as a run starts,
// so only the API's pending request can end the call as aborted.
TEST_F(RestoredGraphExecution, AbortBetweenRunsEndsTheCallAsAborted) {
    const struct {
        const char *what;
        const char *line; // logged on the executing thread at the moment the abort fires
        uint32_t batches;
        int runsBefore; // engine runs the call makes before it sees the abort
    } cases[] = {
        {"before the engine run starts", "Batch sequences determined will need: 1", 1, 0},
        {"between the first and second of three batches", "finished dynamic execution [0/3]", 3, 1},
    };
    const uint32_t g = restoredCopyGraph(true); // its waiting operator counts the engine runs
    for (const auto &c : cases) {
        g_waitRuns = 0;
        const Nyra_SignalHandle_t s = makeSignal(nyra::lumo::object::kSignalOptionAbort, 0);
        CallerTensor in(1, {c.batches, 1, 2, 3}, c.batches * kBatchBytes);
        CallerTensor out(2, {c.batches, 1, 2, 3}, c.batches * kBatchBytes, NYRA_TENSOR_TYPE_APP_READ);
        fill(in);
        const int abortsBefore = router.aborts.load();
        std::future<Status> trigger;
        bool held = false;
        LogLines log;
        log.onLine(c.line, [&] {
            trigger = std::async(std::launch::async, [&] { return signalTrigger(bundle, s); });
            // The engine holds the abort before the execution goes on.
            held = support::eventually([&] { return router.aborts.load() > abortsBefore; });
        });
        const Status status = execute(g, {&in}, {&out}, s);
        ASSERT_TRUE(trigger.valid()) << c.what << log.all();
        EXPECT_TRUE(held) << c.what;
        EXPECT_EQ(status, 6031u) << c.what << log.all();
        EXPECT_EQ(trigger.get(), 0u) << c.what << ": the trigger sees the execution end aborted";
        EXPECT_EQ(g_waitRuns.load(), c.runsBefore) << c.what;
        const size_t written = static_cast<size_t>(c.runsBefore) * kBatchBytes / sizeof(int32_t);
        EXPECT_TRUE(std::equal(in.data.begin(), in.data.begin() + written, out.data.begin())) << c.what;
        EXPECT_TRUE(std::all_of(out.data.begin() + written, out.data.end(), [](int32_t v) { return v == 0; }))
            << c.what << ": no run after the abort";
        EXPECT_EQ(graph(g).abortFlag.load(), 0) << c.what << ": the request ends with the call";

        // The next call on the same signal, with no trigger, runs every batch.
        g_waitRuns = 0;
        ASSERT_EQ(execute(g, {&in}, {&out}, s), 0u) << c.what;
        EXPECT_EQ(out.data, in.data) << c.what;
        EXPECT_EQ(g_waitRuns.load(), static_cast<int>(c.batches)) << c.what;
        EXPECT_EQ(signalFree(bundle, s), 0u) << c.what;
    }
}

TEST_F(RestoredGraphExecution, TimeOutSignalEndsALongRunAsTimedOutAndLeavesNoThread) {
    const uint32_t g = restoredCopyGraph(true);
    g_waitOnRun = 1;
    const unsigned threadsBefore = support::baseline_thread_count();
    const Nyra_SignalHandle_t s = makeSignal(nyra::lumo::object::kSignalOptionTimeout, 20000);
    CallerTensor in(1, kPreparedDims, kBatchBytes);
    CallerTensor out(2, kPreparedDims, kBatchBytes, NYRA_TENSOR_TYPE_APP_READ);
    LogLines log;
    std::future<Status> done = executeAsync(g, in, out, s);
    ASSERT_TRUE(support::eventually([] { return g_waitRuns.load() >= 1; }));
    EXPECT_EQ(signalFree(bundle, s), 9000u);
    EXPECT_EQ(signalTrigger(bundle, s), 9005u) << "a time-out signal cannot be triggered";
    ASSERT_EQ(done.get(), 6033u) << log.all();
    EXPECT_TRUE(log.contains("timer expired")) << log.all();
    EXPECT_EQ(router.aborts.load(), 1);
    {
        std::lock_guard lock(router.mutex);
        EXPECT_EQ(router.vtcmTimeouts, (std::vector<uint32_t>{20000, 0})) << "set for the run, reset after";
    }
    EXPECT_TRUE(support::thread_count_settles_at(threadsBefore)) << "the time-out thread ended";

    // The expired thread's wake must not reach the next binding: a run of 100 ms well inside its time-out
    // completes.
    g_waitRuns = 0;
    g_waitOnRun = 1;
    g_waitMaxMs = 100;
    const nyra::lumo::object::SignalConfig longer{nyra::lumo::object::kSignalOptionTimeout, 0, 20000000};
    const nyra::lumo::object::SignalConfig *list[] = {&longer, nullptr};
    ASSERT_EQ(nyra::lumo::pipeline::signalSetConfig(bundle, s, reinterpret_cast<const NyraSignal_Config_t **>(list)),
              0u);
    fill(in);
    ASSERT_EQ(execute(g, {&in}, {&out}, s), 0u) << log.all();
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(signalFree(bundle, s), 0u);
    EXPECT_TRUE(support::thread_count_settles_at(threadsBefore));
}

} // namespace
