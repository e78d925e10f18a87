// The graph and signal pipelines against a scripted execution: the state checks and statuses of execute,
// the matching of caller tensors to definitions, signals and their errors, graph configuration, the
// execution-environment calls, and graphs built through the API.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "nyra/NyraGraph.h"
#include "pipeline/pipeline_fixture.h"

namespace {

using namespace pipeline_test;
namespace pl = nyra::lumo::pipeline;
using nyra::kKeepMark;
using nyra::kSettingOverride;

// Rank comes from the length of dims and the record points straight into that vector, so {1, 1, 2,
// 3} gives rank 4. The caller must keep the vector alive and unresized for as long as the returned
// record is read. The name "def" and the INT_32 type are fixed here, and the test that names a
// missing definition expects them in its log line.
Nyra_Tensor_t definition(uint32_t id, std::vector<uint32_t> &dims, uint32_t type) {
    Nyra_Tensor_t t{};
    t.version = NYRA_TENSOR_VERSION_1;
    t.v1.id = id;
    t.v1.name = "def";
    t.v1.type = static_cast<Nyra_TensorType_t>(type);
    t.v1.dataType = NYRA_DATATYPE_INT_32;
    t.v1.rank = static_cast<uint32_t>(dims.size());
    t.v1.dimensions = dims.data();
    return t;
}

// Adds two ready-made graphs to the pipeline fixture. Their ids are the contract with the tests:
// caller tensors are built with the same ids, and a test that wants a mismatch picks another id or
// shape. Neither graph has an engine graph behind it, so what an execution does comes from the
// router's script.
class GraphPipeline : public PipelineTest {
protected:
    // Inputs 1 and 3, outputs 2 and 4, each 1x1x2x3 per batch, no engine graph.
    uint32_t twoByTwo(const std::string &name = "g") {
        // One vector serves all four definitions, which therefore share one dimension array until
        // the graph has been added. Changing an element between two calls to definition would
        // alter the shapes already built.
        std::vector<uint32_t> d = kPreparedDims;
        return addGraph(name, {definition(1, d, 0), definition(3, d, 0)}, {definition(2, d, 1), definition(4, d, 1)});
    }
    // The smallest graph that can be executed: input 1 and output 2. Tests of state, status and
    // signals use it so that matching succeeds and the check under test decides the result.
    uint32_t oneByOne(const std::string &name = "g") {
        std::vector<uint32_t> d = kPreparedDims;
        return addGraph(name, {definition(1, d, 0)}, {definition(2, d, 1)});
    }
};

// --- execute: state checks, in the order the pipeline makes them ---

TEST_F(GraphPipeline, ExecuteRefusesWhatTheGraphOrContextStateForbids) {
    // Each case damages one thing in an otherwise executable graph, so the status and log line can
    // only come from that check. The arrange function receives the fixture and the graph key
    // because the graph is built inside the loop.
    struct Case {
        const char *what;
        std::function<void(GraphPipeline &, uint32_t)> arrange;
        Status expected;
        const char *line;
    };
    // The expected statuses are not one per cause: 6000 covers a blocked graph, a missing context
    // and a prepare-only context, so the log line is what tells those cases apart. A missing
    // backend answers 6001 and an invalidated graph 1007.
    const Case cases[] = {
        {"adapter block", [](GraphPipeline &t, uint32_t g) { t.graph(g).adapterBlock = 1; }, 6000, "is blocked"},
        {"context gone", [](GraphPipeline &t, uint32_t g) { t.graph(g).contextHandle = 99; }, 6000,
         "Context 99 doesn't exist"},
        {"free in progress", [](GraphPipeline &t, uint32_t) { t.context().tryBeginFree(); }, 6039, "free in progress"},
        {"prepare only", [](GraphPipeline &t, uint32_t) { t.context().setPrepareOnly(true); }, 6000,
         "prepare only was enabled"},
        {"backend gone", [](GraphPipeline &t, uint32_t) { t.backends.records().remove(t.backendKey); }, 6001, ""},
        {"not finalized",
         [](GraphPipeline &t, uint32_t g) {
             t.graph(g).settings.setBool(gs::kFinalized, false, kSettingOverride, kKeepMark);
         },
         6023, "was not Finalized"},
        {"invalidated", [](GraphPipeline &t, uint32_t g) { t.graph(g).markInvalid(); }, 1007, "is invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The damage of one case, such as a removed backend or a context with a free in progress,
        // would spill into the next. Rebuilding the fixture isolates them. TearDown comes first
        // because the framework has already run SetUp for this test, and its own final TearDown
        // then pairs with the last SetUp here.
        TearDown();
        SetUp();
        const uint32_t g = oneByOne();
        c.arrange(*this, g);
        CallerTensor in(1, kPreparedDims, kBatchBytes), out(2, kPreparedDims, kBatchBytes);
        LogLines log;
        EXPECT_EQ(execute(g, {&in}, {&out}), c.expected) << log.all();
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        // A zero count shows that the refusal came before anything was handed to the router, which
        // a status alone would not prove.
        EXPECT_EQ(router.executions.load(), 0);
        // The execution request is recorded once the graph is found and not blocked.
        EXPECT_EQ(graph(g).settings.getBool(gs::kExecuted), std::string(c.what) != "adapter block");
    }
}

// Calls the pipeline directly rather than through the fixture's execute, because these argument
// mixes, such as a null output array with a count of 1, cannot be expressed with lists of caller
// tensors.
TEST_F(GraphPipeline, ExecuteNeedsInputsAndOutputsAndAKnownGraph) {
    const uint32_t g = oneByOne();
    CallerTensor in(1, kPreparedDims, kBatchBytes), out(2, kPreparedDims, kBatchBytes);
    // The unknown graph is tried with otherwise valid arguments, so 6001 can only stand for the
    // handle. The calls after it use the real graph and answer 6000 for bad arguments.
    EXPECT_EQ(pl::graphExecute(bundle, handle(99), &in.t, 1, &out.t, 1, nullptr, nullptr), 6001u);
    LogLines log;
    // A null array with a count of 1 and a valid array with a count of 0 are different failures
    // with different log lines, although both answer 6000.
    EXPECT_EQ(pl::graphExecute(bundle, handle(g), &in.t, 1, nullptr, 1, nullptr, nullptr), 6000u);
    EXPECT_TRUE(log.contains("Invalid input / output parameters"));
    EXPECT_EQ(pl::graphExecute(bundle, handle(g), &in.t, 1, &out.t, 0, nullptr, nullptr), 6000u);
    EXPECT_TRUE(log.contains("No outputs provided"));
    EXPECT_EQ(pl::graphExecute(bundle, handle(g), &in.t, 0, &out.t, 1, nullptr, nullptr), 6000u);
    EXPECT_TRUE(log.contains("No inputs provided"));
    // A profile handle that the profiling back end does not know cannot be bound.
    EXPECT_EQ(pl::graphExecute(bundle, handle(g), &in.t, 1, &out.t, 1, reinterpret_cast<void *>(0x7070), nullptr),
              6000u);
    EXPECT_EQ(router.executions.load(), 0);
}

// Every argument besides the graph is null or zero, yet the answer is 1000 and not an argument
// error, so the refusal comes before argument checks too.
TEST_F(GraphPipeline, AsyncExecutionIsRefusedBeforeTheGraphIsLookedAt) {
    const uint32_t g = oneByOne();
    LogLines log;
    EXPECT_EQ(pl::graphExecuteAsync(bundle, handle(g), nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              1000u);
    EXPECT_TRUE(log.contains(" <E> Async execution is unsupported\n"));
    // The setting must keep its default status: a recorded asynchronous request would lock the
    // graph's priority, as the configuration tests show, although nothing was ever run.
    EXPECT_EQ(graph(g).settings.getStatus(gs::kExecutedAsync), nyra::kSettingDefault);
}

// --- matching ---

TEST_F(GraphPipeline, CallerTensorsInAnotherOrderAreMatchedById) {
    const uint32_t g = twoByTwo();
    CallerTensor in1(1, kPreparedDims, kBatchBytes), in3(3, kPreparedDims, kBatchBytes);
    CallerTensor out2(2, kPreparedDims, kBatchBytes), out4(4, kPreparedDims, kBatchBytes);
    std::vector<void *> seen;
    // The script stands in for the engine and records the buffer pointers in the order the
    // pipeline passes them. It holds a reference to seen, so it may only run while this test body
    // is active, which the single execute below ensures.
    router.script = [&](LumoGraph &, uint64_t, std::vector<Nyra_Tensor_t> &in, std::vector<Nyra_Tensor_t> &out) {
        for (auto *list : {&in, &out})
            for (const Nyra_Tensor_t &t : *list)
                seen.push_back(t.v1.clientBuf.data);
        return Status{0};
    };
    // Both directions are given reversed, 3 before 1 and 4 before 2. Matching by position would
    // put the wrong buffer under each definition without any error, since all four shapes are
    // equal.
    ASSERT_EQ(execute(g, {&in3, &in1}, {&out4, &out2}), 0u);
    // Definition order: 1, 3 and 2, 4.
    EXPECT_EQ(seen, (std::vector<void *>{in1.data.data(), in3.data.data(), out2.data.data(), out4.data.data()}));
}

// Guards against binding a call by writing its buffers into the graph's own definitions. That
// would pass with a single run, but a later run could then pick up the buffers of an earlier one.
TEST_F(GraphPipeline, EachExecutionCarriesItsOwnBuffersAndTheDefinitionsKeepTheirs) {
    const uint32_t g = oneByOne();
    LumoGraph &lg = graph(g);
    // The buffer pointers held by the definitions before any run. They are compared again after
    // each execution, so a pipeline that stored the caller's pointer there would be caught on the
    // first pass.
    const std::vector<const void *> created = {lg.inputs[0]->description.v1.clientBuf.data,
                                               lg.outputs[0]->description.v1.clientBuf.data};
    std::vector<const void *> seen;
    // Assigning seen replaces the previous run's pointers, so each comparison in the loop concerns
    // the current run only.
    router.script = [&](LumoGraph &, uint64_t, std::vector<Nyra_Tensor_t> &in, std::vector<Nyra_Tensor_t> &out) {
        seen = {in[0].v1.clientBuf.data, out[0].v1.clientBuf.data};
        return Status{0};
    };
    // Two executions with buffers of their own, both alive: the second must not run on the first one's.
    CallerTensor in[2] = {{1, kPreparedDims, kBatchBytes}, {1, kPreparedDims, kBatchBytes}};
    // Both pairs are created before the loop and outlive it. With tensors made inside the loop,
    // the second run could be given the same addresses as the first, and a stale pointer would go
    // unnoticed.
    CallerTensor out[2] = {{2, kPreparedDims, kBatchBytes}, {2, kPreparedDims, kBatchBytes}};
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(execute(g, {&in[run]}, {&out[run]}), 0u) << run;
        EXPECT_EQ(seen, (std::vector<const void *>{in[run].data.data(), out[run].data.data()})) << run;
        EXPECT_EQ(lg.inputs[0]->description.v1.clientBuf.data, created[0]) << run;
        EXPECT_EQ(lg.outputs[0]->description.v1.clientBuf.data, created[1]) << run;
    }
}

// Without a profile the call still times itself for its debug line, as long as that line is written.
TEST_F(GraphPipeline, TheExecuteTimeLineCarriesTheCallsTimeWithoutAProfile) {
    const uint32_t g = oneByOne();
    router.script = [&](LumoGraph &, uint64_t, std::vector<Nyra_Tensor_t> &, std::vector<Nyra_Tensor_t> &) {
        // Sleeping gives the call a known lower bound on its duration. 2500 microseconds is 2 when
        // cut to whole milliseconds, which is why the check below asks for at least 2 and sets no
        // upper limit that a slow machine could break.
        std::this_thread::sleep_for(std::chrono::microseconds(2500));
        return Status{0};
    };
    CallerTensor in(1, kPreparedDims, kBatchBytes), out(2, kPreparedDims, kBatchBytes);
    LogLines log; // at the debug level
    ASSERT_EQ(execute(g, {&in}, {&out}), 0u);
    const std::string all = log.all();
    // The doubled word "time" is part of the logged text, and the number is read directly after
    // this prefix. A change of wording in the pipeline has to be made in both places here, the
    // search and the offset.
    const size_t at = all.find("Nyra (execute) time time: ");
    ASSERT_NE(at, std::string::npos) << all;
    EXPECT_GE(std::stoul(all.substr(at + std::strlen("Nyra (execute) time time: "))), 2u) << all;
}

TEST_F(GraphPipeline, MatchingFailuresGiveInvalidTensor) {
    const uint32_t g = twoByTwo();
    // One row gives the shapes of all four tensors, the input to leave out if there is one, the
    // lines that must be logged, and a line that must not be. The last is null when nothing has to
    // be absent.
    struct Case {
        const char *what;
        std::vector<uint32_t> in1, in3, out2, out4;
        uint32_t missingInputId; // 0: both inputs given
        std::vector<const char *> lines;
        const char *absent;
    };
    const std::vector<uint32_t> one = kPreparedDims;
    // The rows follow the stages of matching. The count is compared before tensors are paired,
    // hence no "Failed to match" in the first row. In the third row input 1 sets the batch to 2,
    // and input 3 with batch 3 is the one reported.
    const Case cases[] = {
        {"one tensor fewer",
         one,
         one,
         one,
         one,
         1,
         {"Number of tensors mismatch. Provided 1 tensors, expected 2"},
         "Failed to match"},
        {"four batches in, two out",
         {4, 1, 2, 3},
         {4, 1, 2, 3},
         {2, 1, 2, 3},
         {2, 1, 2, 3},
         0,
         {"Mismatching input and output batch sizes (4, 2)"},
         nullptr},
        // Tensors of one direction holding different batch counts would be cut into wrong slices.
        {"inputs disagree on the batch",
         {2, 1, 2, 3},
         {3, 1, 2, 3},
         {3, 1, 2, 3},
         {3, 1, 2, 3},
         0,
         {"has batch 3 unlike the other tensors (2)"},
         nullptr},
        {"a later dimension differs", one, {1, 1, 2, 4}, one, one, 0, {"dim 3 mismatch"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Buffer size follows the batch dimension only: {4, 1, 2, 3} gets four times kBatchBytes.
        // Sizes therefore agree with the batch counts, and the rows about batches fail for their
        // counts and not for a short buffer.
        auto bytes = [](const std::vector<uint32_t> &d) { return d[0] * kBatchBytes; };
        CallerTensor in1(1, c.in1, bytes(c.in1)), in3(3, c.in3, bytes(c.in3));
        CallerTensor out2(2, c.out2, bytes(c.out2)), out4(4, c.out4, bytes(c.out4));
        std::vector<CallerTensor *> ins = {&in1, &in3};
        // With input 1 left out, one tensor is offered where two are expected. The remaining
        // tensor is a valid input 3, so only the count is wrong.
        if (c.missingInputId == 1) ins = {&in3};
        LogLines log;
        EXPECT_EQ(execute(g, ins, {&out2, &out4}), 6004u) << log.all();
        for (const char *l : c.lines)
            EXPECT_TRUE(log.contains(l)) << l << "\n" << log.all();
        if (c.absent != nullptr) {
            EXPECT_FALSE(log.contains(c.absent)) << log.all();
        }
    }
    // Checked once after the loop because the count only grows: zero here means that none of the
    // rows reached the router.
    EXPECT_EQ(router.executions.load(), 0);
}

TEST_F(GraphPipeline, AMissingDefinitionIsNamedWithItsDimensions) {
    const uint32_t g = oneByOne();
    // The number of tensors is right, one for one, so the call gets past the count check and fails
    // at the lookup by id. The report names the definition that found no partner, 1, and not the
    // caller's id 9.
    CallerTensor stranger(9, kPreparedDims, kBatchBytes), out(2, kPreparedDims, kBatchBytes);
    LogLines log;
    EXPECT_EQ(execute(g, {&stranger}, {&out}), 6004u);
    EXPECT_TRUE(log.contains("Expected Tensor ID: 1 not found in user-provided tensors")) << log.all();
    EXPECT_TRUE(log.contains("Tensor ID: 1, Name: def, Version: 1, Type: 0, Data Type: 50, Dimensions: 1x1x2x3"))
        << log.all();
}

// The mark is set on a graph that could otherwise run, and the caller tensors carry plain client
// buffers. The answer is 6000, unlike the 6004 of a shape or count mismatch, although the failure
// is also logged as one of matching inputs.
TEST_F(GraphPipeline, FlarcNeedsSharedBuffers) {
    const uint32_t g = oneByOne();
    graph(g).settings.setUint32(gs::kFlarcMarks, 0x101, kSettingOverride, kKeepMark);
    CallerTensor in(1, kPreparedDims, kBatchBytes), out(2, kPreparedDims, kBatchBytes);
    LogLines log;
    EXPECT_EQ(execute(g, {&in}, {&out}), 6000u);
    EXPECT_TRUE(log.contains("Flarc feature only supported with shared_buffer"));
    EXPECT_TRUE(log.contains("Failed to match input tensors to expected values"));
}

TEST_F(GraphPipeline, DynamicOutputDimensionsReachTheTensorOfTheSameId) {
    const uint32_t g = twoByTwo();
    graph(g).settings.setBool(gs::kDynamicOutputs, true, kSettingOverride, kKeepMark);
    CallerTensor in1(1, kPreparedDims, kBatchBytes), in3(3, kPreparedDims, kBatchBytes);
    CallerTensor out2(2, kPreparedDims, kBatchBytes), out4(4, kPreparedDims, kBatchBytes);
    CallerTensor shortRank(4, {1, 2}, kBatchBytes);
    // The script writes through the dimension pointers of the records it is given, in definition
    // order: id 2 first, then id 4. The two values differ on purpose, since equal ones would hide
    // a swap.
    router.script = [](LumoGraph &, uint64_t, std::vector<Nyra_Tensor_t> &, std::vector<Nyra_Tensor_t> &out) {
        // The engine reports the actual shapes through the records' dimension arrays.
        out[0].v1.dimensions[3] = 2; // id 2
        out[1].v1.dimensions[3] = 1; // id 4
        return Status{0};
    };
    // The caller lists the outputs in the other order: each gets its own shape.
    ASSERT_EQ(execute(g, {&in1, &in3}, {&out4, &out2}), 0u);
    // Output 4 was listed first by the caller, so copying back by position would leave 2 as its
    // last dimension. Expecting 1 there and 2 in output 2 proves that the way back also goes by
    // id.
    EXPECT_EQ(out2.dims, (std::vector<uint32_t>{1, 1, 2, 2}));
    EXPECT_EQ(out4.dims, (std::vector<uint32_t>{1, 1, 2, 1}));
}

// --- signals ---

TEST_F(GraphPipeline, SignalCreateChecksItsArguments) {
    // Failures are ordered from the backend handle to the result pointer. A null backend and an
    // unknown one share status 9003 and differ only in the log, where key 77 is printed as 0x4d. A
    // null result pointer answers 9002.
    Nyra_SignalHandle_t s = nullptr;
    LogLines log;
    EXPECT_EQ(pl::signalCreate(bundle, nullptr, nullptr, &s, nullptr), 9003u);
    EXPECT_TRUE(log.contains("backend is NULL"));
    EXPECT_EQ(pl::signalCreate(bundle, nyra::lumo::keyHandle<Nyra_BackendHandle_t>(77), nullptr, &s, nullptr), 9003u);
    EXPECT_TRUE(log.contains("Invalid backend handle, Handle = 0x4d"));
    EXPECT_EQ(pl::signalCreate(bundle, backendHandle(), nullptr, nullptr, nullptr), 9002u);
    EXPECT_EQ(pl::signalCreate(bundle, backendHandle(), nullptr, &s, nullptr), 0u);
    // The first signal created gets key 1 although three calls were refused before it, so a
    // refused creation uses up no key.
    EXPECT_EQ(nyra::lumo::handleKey(s), 1u);
    EXPECT_EQ(pl::signalFree(bundle, s), 0u);
    EXPECT_EQ(pl::signalFree(bundle, s), 9003u) << "gone";
    EXPECT_EQ(pl::signalFree(bundle, nullptr), 9003u);
    EXPECT_EQ(pl::signalTrigger(bundle, nullptr), 9003u);
    EXPECT_EQ(pl::signalSetConfig(bundle, nullptr, nullptr), 9003u);
}

TEST_F(GraphPipeline, TriggerAnswersByTheSignalsKindAndState) {
    const Nyra_SignalHandle_t abort = makeSignal(nyra::lumo::object::kSignalOptionAbort, 0);
    const Nyra_SignalHandle_t timeout = makeSignal(nyra::lumo::object::kSignalOptionTimeout, 1000);
    LogLines log;
    // An abort signal that is bound to nothing answers 9001, while a time-out signal answers 9005
    // whatever its state, because its kind alone rules out a trigger.
    EXPECT_EQ(pl::signalTrigger(bundle, abort), 9001u) << "idle";
    EXPECT_EQ(pl::signalTrigger(bundle, timeout), 9005u);
    EXPECT_TRUE(log.contains("Signal trigger validation failed"));

    // Bound to an execution that has already stored its status: nothing to abort.
    const uint32_t g = oneByOne();
    // Filled in by the bind below. Binding by hand, without an execution, holds the signal in the
    // bound state so that each answer can be checked without racing another thread.
    uint32_t option = 0, value = 0;
    nyra::lumo::object::SignalObject *object = nullptr;
    ASSERT_EQ(nyra::lumo::bindSignalToGraph(bundle, nyra::lumo::handleKey(abort), graph(g), option, value, object), 0u);
    // Binding puts 0x7fffffff in the graph's status as the mark of an execution without a result
    // yet. Storing any real status replaces it, and that is how a trigger tells a finished
    // execution from a running one.
    EXPECT_EQ(graph(g).getExecuteStatus(), 0x7fffffffu);
    EXPECT_EQ(pl::signalSetConfig(bundle, abort, nullptr), 0u) << "a null list changes nothing";
    graph(g).setExecuteStatus(0);
    log.clear();
    // Success without an abort: the stored status 0 shows that the execution is over, so there is
    // nothing to wait for. If the mark were still in place, the trigger would have a running
    // execution to abort.
    EXPECT_EQ(pl::signalTrigger(bundle, abort), 0u);
    EXPECT_TRUE(log.contains(" <D> Graph execution already complete\n")) << log.all();
    // A finished execution does not unbind the signal by itself. Until releaseSignal is called,
    // freeing answers 9000, and a second release answers 9001 because the signal is idle again.
    EXPECT_EQ(pl::signalFree(bundle, abort), 9000u);
    EXPECT_EQ(nyra::lumo::releaseSignal(bundle, nyra::lumo::handleKey(abort)), 0u);
    EXPECT_EQ(nyra::lumo::releaseSignal(bundle, nyra::lumo::handleKey(abort)), 9001u);
    EXPECT_EQ(pl::signalFree(bundle, abort), 0u);
    EXPECT_EQ(pl::signalFree(bundle, timeout), 0u);
}

TEST_F(GraphPipeline, AFailedBindLeavesTheSignalFree) {
    const uint32_t g = oneByOne();
    // A time-out signal without a thread body cannot bind.
    const nyra::lumo::object::SignalConfig config{nyra::lumo::object::kSignalOptionTimeout, 0, 1000};
    // The list ends with a null pointer and carries no count, so the terminator is required.
    const nyra::lumo::object::SignalConfig *list[] = {&config, nullptr};
    Nyra_SignalHandle_t s = nullptr;
    ASSERT_EQ(
        pl::signalCreate(bundle, backendHandle(), reinterpret_cast<const NyraSignal_Config_t **>(list), &s, nullptr),
        0u);
    // An arbitrary status that is neither success nor the 0x7fffffff a bind writes. Finding 5
    // again after the failed call proves that the bind's change was undone and not merely skipped
    // over.
    graph(g).setExecuteStatus(5);
    CallerTensor in(1, kPreparedDims, kBatchBytes), out(2, kPreparedDims, kBatchBytes);
    LogLines log;
    EXPECT_EQ(execute(g, {&in}, {&out}, s), 9000u);
    EXPECT_TRUE(log.contains("couldn't acquire signal")) << log.all();
    EXPECT_EQ(graph(g).getExecuteStatus(), 5u) << "the graph's status is as before";
    EXPECT_EQ(router.executions.load(), 0);
    // A signal still held by a binding would answer 9000 here, so 0 is the proof that the failed
    // bind gave it up. Without that, the caller could neither reuse nor free it.
    EXPECT_EQ(pl::signalFree(bundle, s), 0u) << "the signal was handed back";

    // An unknown signal handle is refused the same way.
    EXPECT_EQ(execute(g, {&in}, {&out}, nyra::lumo::keyHandle<Nyra_SignalHandle_t>(42)), 9000u);
}

TEST_F(GraphPipeline, ATriggerBeforeTheRunEndsItAsAborted) {
    const uint32_t g = oneByOne();
    const Nyra_SignalHandle_t s = makeSignal(nyra::lumo::object::kSignalOptionAbort, 0);
    // The flag is already set when the pipeline looks at it after binding.
    router.script = [](LumoGraph &, uint64_t, std::vector<Nyra_Tensor_t> &, std::vector<Nyra_Tensor_t> &) {
        return Status{0};
    };
    // Setting the flag by hand reproduces a trigger that lands between the bind and the run
    // without depending on thread timing. The script would answer 0, so 6031 with no execution
    // counted can only come from the pipeline's own look at the flag.
    graph(g).abortFlag = 1;
    nyra::lumo::object::SignalObject *object = bundle.signals->get(nyra::lumo::handleKey(s));
    ASSERT_NE(object, nullptr);
    CallerTensor in(1, kPreparedDims, kBatchBytes), out(2, kPreparedDims, kBatchBytes);
    EXPECT_EQ(execute(g, {&in}, {&out}, s), 6031u);
    EXPECT_EQ(router.executions.load(), 0);
    EXPECT_EQ(graph(g).getExecuteStatus(), 6031u);
    // The request must end with the call. A flag left at 1 would abort the next execution of this
    // graph, even one that nobody triggered.
    EXPECT_EQ(graph(g).abortFlag.load(), 0);
    EXPECT_EQ(pl::signalFree(bundle, s), 0u);
}

TEST_F(GraphPipeline, RouterFailuresPassThroughTheRestartCheck) {
    const uint32_t g = oneByOne();
    // 1100 is returned by the router and must reach the caller unchanged. The two log lines show
    // the path: first the check for a restart, which finds none, then the report that names the
    // graph and the status.
    router.script = [](LumoGraph &, uint64_t, std::vector<Nyra_Tensor_t> &, std::vector<Nyra_Tensor_t> &) {
        return Status{1100};
    };
    CallerTensor in(1, kPreparedDims, kBatchBytes), out(2, kPreparedDims, kBatchBytes);
    LogLines log;
    EXPECT_EQ(execute(g, {&in}, {&out}), 1100u);
    EXPECT_TRUE(log.contains("SSR not encountered"));
    EXPECT_TRUE(log.contains("Graph g failed in execution with err 1100"));
}

// --- configuration ---

struct ConfigList {
    // Owns the records; the pointer list is derived from it. Both setters return the object itself
    // so that a list can be written as one chain, in the order the pipeline will apply it.
    std::vector<NyraGraph_Config_t> records;
    std::vector<const NyraGraph_Config_t *> pointers;
    ConfigList &priority(uint32_t p) {
        NyraGraph_Config_t c{};
        c.option = NYRA_GRAPH_CONFIG_OPTION_PRIORITY;
        c.priority = static_cast<Nyra_Priority_t>(p);
        records.push_back(c);
        return *this;
    }
    // Leaves everything but the option zeroed. That suits options that are refused by their
    // number, and it makes option(0) a custom configuration whose record pointer is null.
    ConfigList &option(uint32_t o) {
        NyraGraph_Config_t c{};
        c.option = static_cast<NyraGraph_ConfigOption_t>(o);
        records.push_back(c);
        return *this;
    }
    // Builds the pointers afresh on each call, because adding a record can move the vector's
    // storage and a copied list has records at other addresses. The result is valid until the list
    // is changed or destroyed; a temporary lasts to the end of the call it is passed to.
    const NyraGraph_Config_t **get() {
        pointers.clear();
        for (const auto &r : records)
            pointers.push_back(&r);
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

// Application is not all or nothing. With priority 150 followed by option 4, the call fails with
// 1000 but 150 stays, so a caller that gets an error cannot assume the graph is unchanged.
TEST_F(GraphPipeline, ConfigurationRecordsAreAppliedInOrderUntilOneFails) {
    const uint32_t g = oneByOne();
    struct Case {
        const char *what;
        ConfigList list;
        Status expected;
        const char *line;
        uint32_t priorityAfter;
    };
    // The range includes its upper end: 200 is accepted, 201 refused with the priority still at
    // 100. Unsupported options answer 1000, whether they are named in the log or only numbered,
    // and bad values answer 6000.
    Case cases[] = {
        {"200 is the highest", ConfigList().priority(200), 0, " <V> Graph g priority = ", 200},
        {"201 is above the range", ConfigList().priority(201), 6000,
         "Passed invalid priority value: 201. Valid range: 0-200.", 100},
        {"second record is a profile handle", ConfigList().priority(150).option(4), 1000,
         "Passed unsupported config option, 4: NYRA_GRAPH_CONFIG_OPTION_PROFILE_HANDLE", 150},
        {"profiling state", ConfigList().option(5), 1000, "5: NYRA_GRAPH_CONFIG_OPTION_SET_PROFILING_STATE", 100},
        {"profiled executions", ConfigList().option(6), 1000,
         "6: NYRA_GRAPH_CONFIG_OPTION_SET_PROFILING_NUM_EXECUTIONS", 100},
        {"undefined", ConfigList().option(0x7fffffff), 1000, "Passed Undefined config option, 2147483647", 100},
        {"unknown", ConfigList().option(0x100), 1000, "Passed unsupported config option, 256\n", 100},
        {"reserved", ConfigList().option(1), 1000, "Passed unsupported config option, 1\n", 100},
        {"custom without a record", ConfigList().option(0), 6000, "Graph custom config is NULL", 100},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the shared graph back to a known value, so priorityAfter shows the effect of this
        // row alone. An unchanged 100 means that the failing record touched nothing.
        graph(g).setPriority(100);
        LogLines log;
        EXPECT_EQ(pl::graphSetConfig(bundle, handle(g), c.list.get()), c.expected) << log.all();
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        EXPECT_EQ(graph(g).getApiPriority(), c.priorityAfter);
        if (c.expected != 0) {
            EXPECT_TRUE(log.contains("Failed to set the graph config options\n"));
        }
    }
}

TEST_F(GraphPipeline, PriorityIsFixedOnceAnAsyncExecutionWasAsked) {
    const uint32_t g = oneByOne();
    // An executed mark alone does not lock the priority, as the accepted change to 150 shows. Only
    // the asynchronous mark set next does, and it has to be set by hand because asynchronous calls
    // are refused before they record anything.
    graph(g).settings.setBool(gs::kExecuted, true, kSettingOverride, kKeepMark);
    EXPECT_EQ(pl::graphSetConfig(bundle, handle(g), ConfigList().priority(150).get()), 0u) << "a synchronous one";
    graph(g).settings.setBool(gs::kExecutedAsync, true, kSettingOverride, kKeepMark);
    LogLines log;
    EXPECT_EQ(pl::graphSetConfig(bundle, handle(g), ConfigList().priority(0).get()), 6000u);
    EXPECT_TRUE(log.contains("Priority cannot be modified after async execute started"));
    // The refused value was 0, which is inside the valid range, so the asynchronous mark was the
    // only reason for refusal and the earlier 150 has to survive.
    EXPECT_EQ(graph(g).getApiPriority(), 150u);
}

TEST_F(GraphPipeline, SetConfigChecksTheGraphAndReloadsOnlyLoadedGraphs) {
    const uint32_t g = oneByOne();
    ConfigList list;
    list.priority(150);
    EXPECT_EQ(pl::graphSetConfig(bundle, nullptr, list.get()), 6001u);
    EXPECT_EQ(pl::graphSetConfig(bundle, handle(g), nullptr), 6000u);
    EXPECT_EQ(pl::graphSetConfig(bundle, handle(99), list.get()), 6001u);

    LogLines log;
    // On a graph that is not loaded the values are only stored, and the zero switch count below
    // confirms that the router was left alone.
    ASSERT_EQ(pl::graphSetConfig(bundle, handle(g), list.get()), 0u) << log.all();
    EXPECT_TRUE(log.contains("graph is not loaded, configs are saved")) << log.all();
    EXPECT_EQ(router.switches.load(), 0);

    // From here on the graph counts as loaded, so a configuration change has to be carried to the
    // device. The same list now costs one switch, and the router's answer becomes the answer of
    // the call.
    graph(g).setLoadRequested(true);
    ASSERT_EQ(pl::graphSetConfig(bundle, handle(g), list.get()), 0u);
    EXPECT_EQ(router.switches.load(), 1);
    router.switchAnswer = 1100;
    log.clear();
    EXPECT_EQ(pl::graphSetConfig(bundle, handle(g), list.get()), 1100u);
    EXPECT_TRUE(log.contains("Fail to set graph config to DSP."));

    // A disabled graph is refused before its context is looked at.
    graph(g).contextHandle = 99;
    // The context handle is broken as well, so the two checks compete. The line about the graph
    // not being enabled shows which one comes first.
    graph(g).setEnabled(false);
    log.clear();
    EXPECT_EQ(pl::graphSetConfig(bundle, handle(g), list.get()), 6000u);
    EXPECT_TRUE(log.contains("is not enabled, can't set config"));
}

TEST_F(GraphPipeline, ExecutionEnvironmentCallsAreCheckedThenRefused) {
    const uint32_t g = oneByOne();
    auto env = [](uint32_t option) {
        NyraGraph_ExecutionEnvironment_t e{};
        e.option = static_cast<NyraGraph_ExecutionEnvironmentOption_t>(option);
        return e;
    };
    const NyraGraph_ExecutionEnvironment_t zero = env(0), one = env(1), two = env(2);
    // These lists come with a count and have no null terminator, unlike the graph configuration
    // lists. A count of 0 and a null first entry are therefore two separate errors, both 6000.
    const NyraGraph_ExecutionEnvironment_t *list0[] = {&zero}, *list1[] = {&one}, *list2[] = {&two};
    const NyraGraph_ExecutionEnvironment_t *nullFirst[] = {nullptr};
    // Both calls go through the same checks and differ in their final messages only. The parameter
    // error is expected with the name of the prepare call in both passes.
    for (const bool prepare : {true, false}) {
        SCOPED_TRACE(prepare ? "prepare" : "release");
        auto call = [&](Nyra_GraphHandle_t h, const NyraGraph_ExecutionEnvironment_t **l, uint32_t n) {
            return prepare ? pl::graphPrepareExecutionEnvironment(bundle, h, l, n)
                           : pl::graphReleaseExecutionEnvironment(bundle, h, l, n);
        };
        LogLines log;
        EXPECT_EQ(call(handle(99), list0, 1), 6001u);
        EXPECT_EQ(call(handle(g), list0, 0), 6000u);
        EXPECT_TRUE(log.contains("Invalid execution environment params being passed into "
                                 "NyraGraph_prepareExecutionEnvironment"));
        EXPECT_EQ(call(handle(g), nullFirst, 1), 6000u);
        EXPECT_EQ(call(handle(g), list1, 1), 1000u);
        EXPECT_EQ(call(handle(g), list2, 1), 6000u);
        EXPECT_TRUE(log.contains("Passed undefined execute environment option, 2"));
        // Option 1 has already answered 1000, so the log is emptied to make sure that the lines
        // checked next were written for option 0.
        log.clear();
        EXPECT_EQ(call(handle(g), list0, 1), 1000u);
        EXPECT_TRUE(log.contains(prepare ? "NyraGraph Prepare Execution Environment is not supported"
                                         : "NyraGraph Release Execution Environment is not supported"));
        EXPECT_TRUE(log.contains(prepare ? "Prepare execution environment failed with error code 1000"
                                         : "Release execution environment failed with error code 1000"));
    }
    EXPECT_EQ(pl::backendPropertyAsync(bundle), 1000u);
    EXPECT_EQ(pl::backendPropertyA(bundle), 1000u);
    EXPECT_EQ(pl::backendPropertyB(bundle), 1000u);
}

// --- graphs built through the API ---

TEST_F(GraphPipeline, CreateChecksItsArgumentsAndTheContext) {
    // Stays null through every refused creation and is checked at the end, so a failure that had
    // already written a handle would show.
    Nyra_GraphHandle_t h = nullptr;
    LogLines log;
    EXPECT_EQ(pl::graphCreate(bundle, nullptr, "a", nullptr, &h, nullptr, false), 6001u);
    EXPECT_EQ(pl::graphCreate(bundle, contextHandle(), nullptr, nullptr, &h, nullptr, false), 6003u);
    EXPECT_EQ(pl::graphCreate(bundle, nyra::lumo::keyHandle<Nyra_ContextHandle_t>(9), "a", nullptr, &h, nullptr, false),
              6000u);
    // This graph comes from the fixture and not from graphCreate, so the name check has to cover
    // all graphs of the context, however they were added.
    oneByOne("taken");
    EXPECT_EQ(pl::graphCreate(bundle, contextHandle(), "taken", nullptr, &h, nullptr, false), 6003u);
    EXPECT_TRUE(log.contains("Graph already exists"));
    // From this point the context takes no new graphs, so this case has to follow the others. Done
    // earlier, it would mask the duplicate name error.
    context().settings.setBool(0, true, kSettingOverride, kKeepMark);
    EXPECT_NE(pl::graphCreate(bundle, contextHandle(), "b", nullptr, &h, nullptr, false), 0u);
    EXPECT_TRUE(log.contains("Current context not support adding new graph"));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(pl::graphCreateSubgraph(bundle, nullptr, nullptr, nullptr), 1000u);
    EXPECT_TRUE(log.contains(" <E> Subgraphs are not supported\n"));
}

TEST_F(GraphPipeline, ACreatedGraphHasItsEngineGraphAndSettings) {
    // Has to precede the creation: with no configuration list given, the new graph starts from its
    // context's priority, and 150 is what shows that it was passed on.
    context().setPriority(150);
    Nyra_GraphHandle_t h = nullptr;
    LogLines log;
    ASSERT_EQ(pl::graphCreate(bundle, contextHandle(), "built", nullptr, &h, nullptr, false), 0u) << log.all();
    LumoGraph &g = graph(nyra::lumo::handleKey(h));
    EXPECT_NE(g.engineGraphHandle, 0u);
    EXPECT_EQ(g.name, "built");
    EXPECT_EQ(g.getApiPriority(), 150u);
    EXPECT_EQ(g.settings.getStatus(gs::kMemoryAllocLimit), nyra::kSettingOverride);
    // The status is checked as well as the value. False alone could be an untouched default, while
    // the override status proves that creation stored the false it was given as its last argument.
    EXPECT_EQ(g.settings.getStatus(gs::kBuiltThroughRecorder), nyra::kSettingOverride);
    EXPECT_FALSE(g.settings.getBool(gs::kBuiltThroughRecorder));
    EXPECT_EQ(context().getGraphHandles().count(nyra::lumo::handleKey(h)), 1u);
    {
        std::lock_guard lock(router.mutex);
        EXPECT_FALSE(router.options.empty()) << "the graph settings went to the engine graph";
    }
    // The same name in this context is taken now.
    Nyra_GraphHandle_t again = nullptr;
    EXPECT_EQ(pl::graphCreate(bundle, contextHandle(), "built", nullptr, &again, nullptr, false), 6003u);

    // A failing configuration takes the graph away again.
    ConfigList bad;
    // 300 is above the limit of 200, so the configuration fails after the graph has been made.
    // This reaches the path that has to undo a half-finished creation.
    bad.priority(300);
    Nyra_GraphHandle_t other = nullptr;
    const size_t before = graphs.size();
    EXPECT_EQ(pl::graphCreate(bundle, contextHandle(), "other", bad.get(), &other, nullptr, false), 6000u);
    EXPECT_TRUE(log.contains("Failed to apply Graph options"));
    EXPECT_EQ(graphs.size(), before);
    // Only "built" is left. The context keeps its own set of graph handles besides the graph
    // table, so the removal has to be checked in both.
    EXPECT_EQ(context().getGraphCount(), 1u);
    (void)kestrel_nn_delete(envs.getActiveEnvHandle(), static_cast<uint32_t>(g.engineGraphHandle));
    // The engine graph was just deleted by hand. Clearing the handle keeps later cleanup from
    // using an id that no longer names a graph; the other tests that create engine graphs end the
    // same way.
    g.engineGraphHandle = 0;
}

Nyra_Tensor_t opTensor(uint32_t id, uint32_t type, std::vector<uint32_t> &dims) {
    return definition(id, dims, type);
}

TEST_F(GraphPipeline, OpConfigTensorChecks) {
    // The batch dimension may be 0, any other may not. That is why {0, 8, 8, 8} is the good shape
    // and {1, 0, 8, 8} the bad one.
    std::vector<uint32_t> ok{0, 8, 8, 8}, zero{1, 0, 8, 8};
    struct Case {
        const char *what;
        uint32_t outputType;
        std::vector<uint32_t> *outputDims;
        uint32_t paramType; // 0x7fffffff: no tensor parameter
        Status expected;
    };
    // The rows vary one property at a time: the output's kind, its dimensions, then the
    // parameter's kind. Outputs must be something the graph can write, so static and app-write
    // kinds fail, while a tensor parameter may be updateable static but not native.
    const Case cases[] = {
        {"plain output", NYRA_TENSOR_TYPE_APP_READ, &ok, 0x7fffffff, 0},
        {"static output", NYRA_TENSOR_TYPE_STATIC, &ok, 0x7fffffff, 6005},
        {"app-write output", NYRA_TENSOR_TYPE_APP_WRITE, &ok, 0x7fffffff, 6005},
        {"updateable app-write output", NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE, &ok, 0x7fffffff, 6005},
        {"zero non-batch dimension", NYRA_TENSOR_TYPE_NATIVE, &zero, 0x7fffffff, 6005},
        {"updateable static parameter", NYRA_TENSOR_TYPE_NATIVE, &ok, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, 0},
        {"native parameter", NYRA_TENSOR_TYPE_NATIVE, &ok, NYRA_TENSOR_TYPE_NATIVE, 6005},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Nyra_Tensor_t out = opTensor(5, c.outputType, *c.outputDims);
        Nyra_Param_t param{};
        param.paramType = NYRA_PARAMTYPE_TENSOR;
        param.tensorParam = opTensor(6, c.paramType, ok);
        Nyra_OpConfig_t op{};
        op.version = NYRA_OPCONFIG_VERSION_1;
        op.v1.numOfOutputs = 1;
        op.v1.outputTensors = &out;
        // The parameter record is filled in every row, but with a count of 0 it is not part of the
        // operator, so its placeholder type 0x7fffffff plays no role.
        op.v1.numOfParams = c.paramType == 0x7fffffff ? 0 : 1;
        op.v1.params = &param;
        EXPECT_EQ(pl::checkOpConfigTensors(op), c.expected);
    }
}

TEST_F(GraphPipeline, AddNodeTakesRegisteredTensorsOnly) {
    Nyra_GraphHandle_t h = nullptr;
    ASSERT_EQ(pl::graphCreate(bundle, contextHandle(), "nodes", nullptr, &h, nullptr, false), 0u);
    LumoGraph &g = graph(nyra::lumo::handleKey(h));
    std::vector<uint32_t> dims = kPreparedDims;
    Nyra_Tensor_t registered = definition(1, dims, NYRA_TENSOR_TYPE_NATIVE);
    // Registers id 1 directly in the graph's table, the one adding a node looks in. The map key
    // and the id inside the record must agree.
    g.tensors[1] = std::make_unique<LumoTensor>(registered);
    Nyra_Tensor_t input = definition(1, dims, NYRA_TENSOR_TYPE_NATIVE);
    Nyra_Tensor_t unknown = definition(8, dims, NYRA_TENSOR_TYPE_NATIVE);
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1.name = "n1";
    op.v1.typeName = "Relu";
    op.v1.numOfInputs = 1;
    // The operator starts with the unregistered id 8 and is then pointed at id 1. Nothing else
    // changes between the two calls, so the tensor alone decides between 6005 and success.
    op.v1.inputTensors = &unknown;
    LogLines log;
    EXPECT_EQ(pl::graphAddNode(bundle, h, op), 6005u);
    EXPECT_TRUE(log.contains("Did not find registered tensor (input) with ID 8 for Relu")) << log.all();
    EXPECT_TRUE(log.contains("op config sanitization failed"));

    op.v1.inputTensors = &input;
    ASSERT_EQ(pl::graphAddNode(bundle, h, op), 0u) << log.all();
    EXPECT_EQ(g.nodeNames.size(), 1u);
    // Makes the router refuse the next node. The name count stays at 1 afterwards, so a node is
    // recorded only once the engine has accepted it.
    router.appendAnswer = 1100;
    EXPECT_EQ(pl::graphAddNode(bundle, h, op), 1100u);
    EXPECT_TRUE(log.contains("Failed to add node with err 1100"));
    EXPECT_EQ(g.nodeNames.size(), 1u);

    EXPECT_EQ(pl::graphAddNode(bundle, nullptr, op), 6001u);
    EXPECT_EQ(pl::graphAddNode(bundle, handle(99), op), 6001u);
    g.settings.setBool(gs::kFinalized, true, kSettingOverride, kKeepMark);
    EXPECT_EQ(pl::graphAddNode(bundle, h, op), 6031u);
    (void)kestrel_nn_delete(envs.getActiveEnvHandle(), static_cast<uint32_t>(g.engineGraphHandle));
    g.engineGraphHandle = 0;
}

TEST_F(GraphPipeline, FinalizeStopsAtTheRouterAndJoinsOneEnvironmentOnly) {
    Nyra_GraphHandle_t h = nullptr;
    ASSERT_EQ(pl::graphCreate(bundle, contextHandle(), "fin", nullptr, &h, nullptr, false), 0u);
    LumoGraph &g = graph(nyra::lumo::handleKey(h));
    LogLines log;
    // With no nodes the answer is 6022, yet the next two calls on the same empty graph answer 1000
    // and 6000. The signal and profile arguments are thus judged before the node count.
    EXPECT_EQ(pl::graphFinalize(bundle, h, nullptr, nullptr), 6022u) << "no nodes";
    EXPECT_EQ(pl::graphFinalize(bundle, h, nullptr, reinterpret_cast<void *>(3)), 1000u);
    EXPECT_TRUE(log.contains("SignalHandle not supported in NyraGraph_finalize"));
    EXPECT_EQ(pl::graphFinalize(bundle, h, reinterpret_cast<void *>(0x7070), nullptr), 6000u) << "unknown profile";

    // A recorded name is enough to pass the check for nodes, so finalizing gets as far as the
    // router without an operator having been added.
    g.setNodeName(1, "n1");
    log.clear();
    EXPECT_EQ(pl::graphFinalize(bundle, h, nullptr, nullptr), 1000u);
    EXPECT_TRUE(log.contains("NonRPC cannot construct graph as it does not support graph prepare"));
    EXPECT_TRUE(log.contains("Failed to construct input/output/nullinput graph nodes"));
    // The failed attempt has already chosen an environment and stored its id, and this is kept.
    // The membership count is read here so that a retry can be compared with it.
    const uint32_t envId = g.settings.getUint32(gs::kEnvId);
    ASSERT_EQ(g.settings.getStatus(gs::kEnvId), nyra::kSettingOverride);
    nyra::lumo::GraphEnvConfig *entry = envs.registry().findEntry(envId);
    ASSERT_NE(entry, nullptr);
    const uint32_t members = __atomic_load_n(&entry->members, __ATOMIC_ACQUIRE);
    EXPECT_EQ(g.settings.getStatus(gs::kScatterKv), nyra::kSettingOverride);

    // A second finalize fails the same way without counting the graph into the environment again.
    EXPECT_EQ(pl::graphFinalize(bundle, h, nullptr, nullptr), 1000u);
    EXPECT_EQ(g.settings.getUint32(gs::kEnvId), envId);
    // Joining again on each retry would raise the count for a single graph, and the environment
    // would then seem to have more users than it has. The stored id is what lets the second
    // attempt see that the graph has already joined.
    EXPECT_EQ(__atomic_load_n(&entry->members, __ATOMIC_ACQUIRE), members);
    EXPECT_FALSE(g.isFinalized());
    (void)kestrel_nn_delete(envs.getActiveEnvHandle(), static_cast<uint32_t>(g.engineGraphHandle));
    g.engineGraphHandle = 0;
}

TEST_F(GraphPipeline, RetrieveFindsAGraphByNameInItsContext) {
    const uint32_t g = oneByOne("restored");
    Nyra_GraphHandle_t h = nullptr;
    EXPECT_EQ(pl::graphRetrieve(bundle, contextHandle(), "restored", &h), 0u);
    EXPECT_EQ(nyra::lumo::handleKey(h), g);
    LogLines log;
    // "restore" is the beginning of "restored", so a comparison limited to the shorter name would
    // wrongly succeed.
    EXPECT_EQ(pl::graphRetrieve(bundle, contextHandle(), "restore", &h), 6003u) << "same prefix, other length";
    EXPECT_TRUE(log.contains("Failed to find graph restore in the context"));
    EXPECT_EQ(pl::graphRetrieve(bundle, nullptr, "restored", &h), 6000u);
    EXPECT_EQ(pl::graphRetrieve(bundle, contextHandle(), nullptr, &h), 6003u);
    // An unknown context answers 5002, whereas a null context handle answers 6000 and a null name
    // 6003, the same status as a name that is not found.
    EXPECT_EQ(pl::graphRetrieve(bundle, nyra::lumo::keyHandle<Nyra_ContextHandle_t>(7), "restored", &h), 5002u);
    // The graph is still present under its name, but an invalid one must not be handed out. The
    // answer is 1007 and not the 6003 of a missing graph, so callers can tell the two apart.
    graph(g).markInvalid();
    EXPECT_EQ(pl::graphRetrieve(bundle, contextHandle(), "restored", &h), 1007u);
    context().markInvalid();
    EXPECT_EQ(pl::graphRetrieve(bundle, contextHandle(), "restored", &h), 1007u);
}

TEST_F(GraphPipeline, TemlWeightLayoutTensorsMustBeUnsignedEightBitWithOffsetMinus128) {
    std::vector<uint32_t> dims = kPreparedDims;
    struct Case {
        uint32_t format, dataType;
        int32_t offset;
        Status expected;
        bool flag;
    };
    // The last two rows each break one rule: the third has the right offset but a signed type, the
    // fourth the right type but offset 0. The flat buffer row shows that neither rule applies to
    // other layouts, since INT_32 with offset 0 passes.
    const Case cases[] = {
        {NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER, NYRA_DATATYPE_INT_32, 0, 0, false},
        {NYRA_TENSOR_DATA_FORMAT_TEML_WEIGHT_LAYOUT, NYRA_DATATYPE_UFIXED_POINT_8, -128, 0, true},
        {NYRA_TENSOR_DATA_FORMAT_TEML_WEIGHT_LAYOUT, NYRA_DATATYPE_SFIXED_POINT_8, -128, 6004, false},
        {NYRA_TENSOR_DATA_FORMAT_TEML_WEIGHT_LAYOUT, NYRA_DATATYPE_UFIXED_POINT_8, 0, 6004, false},
    };
    for (const Case &c : cases) {
        Nyra_Tensor_t t = definition(1, dims, 0);
        t.v1.dataFormat = static_cast<Nyra_TensorDataFormat_t>(c.format);
        t.v1.dataType = static_cast<Nyra_DataType_t>(c.dataType);
        t.v1.quantizeParams.scaleOffsetEncoding.offset = c.offset;
        // Built only after format, type and offset have been set, so that the tensor under test is
        // described by the finished record.
        LumoTensor tensor(t);
        // Starts false in each row, so true in the second row must have been set by the check. A
        // refused tensor has to leave it false.
        bool flag = false;
        EXPECT_EQ(pl::checkTemlWeightLayout({&tensor}, flag), c.expected) << c.format << " " << c.dataType;
        EXPECT_EQ(flag, c.flag);
    }
}

} // namespace
