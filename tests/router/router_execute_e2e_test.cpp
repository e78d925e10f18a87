// The router's side of an execution against the engine: the engine definitions built from the caller's
// tensors, the batch loop that hands the engine each slice of the caller's buffers, the mapping of the
// engine's abort, time-out and failure statuses, and the profiling read-outs after a successful run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/op_registration.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/ProfileRecorder.h"
#include "nyra/lumo/router/Router.h"
#include "support/api_log_capture.h"
#include "support/copy_graph.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

// What the step operator does on its n-th run (counting from 1 over a test): trigger an abort of the graph,
// or answer a status.
struct StepScript {
    // Atomic, so the count holds whichever thread the engine runs the operator on.
    std::atomic<int> runs{0};
    // Runs count from 1, so 0 in abortAt or failAt means never.
    int abortAt = 0;
    int failAt = 0;
    int failStatus = 0;
    // The operator needs both handles to abort the graph it is running in. They are known only
    // after the graph is loaded, so restore fills them in.
    uint64_t env = 0;
    uint32_t graph = 0;
};
StepScript g_step;

struct StepOp : kxn::MetaOpBase {
    // The pair read here is not used; reading it moves the stream past it.
    explicit StepOp(kxn::Deserz &d) : MetaOpBase(d) { (void)d.deserialize_uint32_x2(); }
    int execute(kxn::OpGraph *, kxn::OsS) const override {
        // Takes the new count once, so both comparisons below see the same run number.
        const int n = ++g_step.runs;
        // The abort comes from inside the run, and the operator still answers 0. The status the
        // router sees is thus the engine's own for an aborted graph, not one made up by this
        // operator.
        if (n == g_step.abortAt) (void)kestrel_nn_trigger_graph_abort(g_step.env, g_step.graph);
        return n == g_step.failAt ? g_step.failStatus : 0;
    }
};
inline constexpr kxn::OpImplDef kStepOps[] = {kxn::op_entry<StepOp>("v::RtStep", "RtStep@")};

} // namespace

KXN_OP_FILE("test/router_execute_test", kStepOps)

namespace {

using nyra::lumo::ExecuteTensor;
using nyra::lumo::ProfileRecorder;
using nyra::lumo::RouterKestrel;
using nyra::lumo::RunInfo;
using nyra::lumo::TraceInfo;
using nyra::lumo::YieldRecord;

// Called from the set-up of every test. The static local makes the registration happen on the
// first call only, so the operator is not registered twice.
void registerStepOps() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/router_execute_test">};
    static const bool once = (kxn::register_op_files(files), true);
    (void)once;
}

constexpr uint32_t kBytes = 4; // one batch: 1x1x1x4 quantized bytes

// Input 0 is copied to output 0; then the step operator runs.
fx::graph::WordStream copyGraph() {
    // Input and output share one shape and one quantization, so the copy must give identical bytes
    // and the tests can compare the buffers directly.
    fx::pickle::CopyGraphSpec spec;
    spec.shape = {1, 1, 1, kBytes};
    spec.interface = fx::layout::InterfaceSpec{0, 7, 0.25f};
    spec.typeName = "fB";
    spec.inputKey = "*Input@fB.s4*3.";
    spec.outputKey = "*Output@fB.s4*2.";
    // Must match the tag in the operator table above, or the step operator would not be the one
    // that runs after the copy.
    spec.trailingOps = {"RtStep@"};
    return fx::pickle::copy_graph(spec);
}

// An API tensor record over a caller buffer.
struct CallerTensor {
    std::vector<uint32_t> dims;
    std::vector<uint8_t> bytes;
    // Holds raw pointers into the two vectors above. They must outlive the record and must not be
    // reallocated while it is in use. A shape written back through the record shows up in dims.
    ExecuteTensor record{};

    CallerTensor(std::vector<uint32_t> d, size_t size, uint8_t fill) : dims(std::move(d)), bytes(size, fill) {
        record.version = NYRA_TENSOR_VERSION_2;
        Nyra_TensorV1_t &t = record.v1;
        t.id = 1;
        t.type = NYRA_TENSOR_TYPE_APP_WRITE;
        t.dataType = NYRA_DATATYPE_UFIXED_POINT_8;
        t.rank = static_cast<uint32_t>(dims.size());
        // Rank 0 gets an explicit null, since data() of an empty vector need not be null.
        t.dimensions = dims.empty() ? nullptr : dims.data();
        t.memType = NYRA_TENSORMEMTYPE_RAW;
        t.clientBuf.data = bytes.data();
        t.clientBuf.dataSize = static_cast<uint32_t>(bytes.size());
    }
};

// Records what the router hands the profiling back end; each step can be made to fail.
class FakeRecorder final : public ProfileRecorder {
public:
    struct Event {
        uint32_t phase, type;
        uint64_t value;
        uint32_t unit;
    };
    nyra::Status resetProfile(nyra::lumo::ProfileHandle) override { return failReset; }
    nyra::Status attach(nyra::lumo::ProfileHandle) override { return failAttach; }
    uint32_t level() override { return boundLevel; }
    nyra::Status setEventValue(uint32_t phase, uint32_t type, uint64_t value, uint32_t unit) override {
        // Stored before the preset status is returned, so an event that is made to fail is still
        // recorded.
        events.push_back({phase, type, value, unit});
        return failEvents;
    }
    nyra::Status addYieldEvents(const YieldRecord *, size_t count, bool detailed) override {
        yieldCalls.push_back({count, detailed});
        return 0;
    }
    nyra::Status addLoadTimeEvents(const nyra::lumo::RunRecord &) override {
        ++loadTimeCalls;
        return 0;
    }
    nyra::Status collectDetailedOpStats(const TraceInfo &trace, size_t capacity) override {
        detailedCapacity = capacity;
        traceRecords = trace.records.size();
        return 0;
    }
    nyra::Status collectLintingOpStats(const TraceInfo &, const std::vector<opinfo> &ops, const RunInfo &,
                                       size_t capacity, uint32_t) override {
        lintingCapacity = capacity;
        opInfos = ops.size();
        return 0;
    }
    nyra::Status setOpProfileEvents(const std::map<uint32_t, std::string> &, const TraceInfo &, uint32_t,
                                    int64_t parent) override {
        opEventParent = parent;
        ++opEventCalls;
        return 0;
    }
    void discardOpStats() override { ++discards; }

    nyra::Status failReset = 0, failAttach = 0, failEvents = 0;
    // What level() reports, the level bound to the profile. It is separate from the level a test
    // passes to the execution.
    uint32_t boundLevel = 1;
    std::vector<Event> events;
    std::vector<std::pair<size_t, bool>> yieldCalls;
    int loadTimeCalls = 0, opEventCalls = 0, discards = 0;
    size_t detailedCapacity = 0, lintingCapacity = 0, traceRecords = 0, opInfos = 0;
    int64_t opEventParent = 0;
};

class RouterExecute : public ::testing::Test {
protected:
    void SetUp() override {
        registerStepOps();
        // The script is global, so counts and planned failures of an earlier test have to be
        // cleared.
        g_step.runs = 0;
        g_step.abortAt = g_step.failAt = g_step.failStatus = 0;
        const nyra::lumo::OpenedEnvironment opened = router.openEnvironment(nyra::lumo::kPriorityNormal);
        ASSERT_EQ(opened.status, 0u);
        env = opened.handle;
    }
    void TearDown() override {
        // A test that never loaded a graph leaves 0 here. A loaded graph is deleted before its
        // environment is closed, as it lives inside it.
        if (graph != 0) {
            EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        }
        router.closeEnvironment(env);
    }
    void restore(bool trace = false) {
        const fx::graph::WordStream pickle = copyGraph();
        // Lives only until this function returns, whereas the graph runs later, so loading must
        // have taken all it needs from these bytes by then.
        const fx::graph::ExactBuffer buf(pickle);
        const optionpair options[] = {{"enable_lumocore_optrace", "1"}};
        ASSERT_EQ(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const uint8_t *>(buf.data()),
                                         static_cast<uint32_t>(buf.length()), trace ? options : nullptr, trace ? 1 : 0),
                  0);
        ASSERT_NE(graph, 0u);
        g_step.env = env;
        g_step.graph = graph;
    }
    nyra::Status run(uint64_t batches, CallerTensor &in, CallerTensor &out, bool dynamic = false,
                     nyra::lumo::ProfileHandle profile = 0, ProfileRecorder *recorder = nullptr,
                     uint32_t level = nyra::lumo::kProfilingBasic) {
        // The router gets copies of the records, but the pointers in them still lead to the
        // caller's buffers and dimensions. Output bytes and shapes therefore appear in the
        // CallerTensor objects.
        std::vector<ExecuteTensor> ins{in.record}, outs{out.record};
        return router.executeEngineGraph(graph, opNames, batches, ins, outs, dynamic, profile, recorder, level, env);
    }

    RouterKestrel router;
    uint64_t env = 0;
    uint32_t graph = 0;
    // Its size matters too: the statistics test derives the expected capacity from the three
    // entries.
    std::map<uint32_t, std::string> opNames{{100, "in"}, {101, "out"}, {102, "step"}};
};

TEST(RouterTensorDefs, ShapesSizesAndRefusals) {
    struct Case {
        const char *what;
        std::vector<uint32_t> dims;
        uint32_t size;
        uint64_t batches;
        bool ok;
        std::vector<uint32_t> engineDims;
        uint32_t engineRank;
        uint32_t dataLen;
    };
    // The length comes from the buffer, not from the shape: 3x5 is 15 elements, yet the 60 bytes
    // given are kept. With batches it is an integer division, so 97 bytes over 3 batches give 32
    // each and the last byte is unused. For 0 batches the length is 0 and nothing is divided.
    // Ranks below 4 get leading 1s; unused words are 0.
    const Case cases[] = {
        {"rank 2 padded with leading 1s", {3, 5}, 60, 1, true, {1, 1, 3, 5, 0, 0, 0, 0}, 4, 60},
        {"rank 0 becomes 1x1x1x1", {}, 4, 1, true, {1, 1, 1, 1, 0, 0, 0, 0}, 4, 4},
        {"rank 6 kept", {1, 2, 3, 4, 5, 6}, 720, 1, true, {1, 2, 3, 4, 5, 6, 0, 0}, 6, 720},
        {"rank 8 fills every word", {1, 1, 1, 1, 1, 1, 2, 2}, 4, 1, true, {1, 1, 1, 1, 1, 1, 2, 2}, 8, 4},
        {"three batches of 96 bytes", {1, 32}, 96, 3, true, {1, 1, 1, 32, 0, 0, 0, 0}, 4, 32},
        {"uneven batches round down", {1, 32}, 97, 3, true, {1, 1, 1, 32, 0, 0, 0, 0}, 4, 32},
        {"no batches divides nothing", {1, 32}, 96, 0, true, {1, 1, 1, 32, 0, 0, 0, 0}, 4, 0},
        {"rank 9 does not fit", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 1, false, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CallerTensor t(c.dims, c.size, 0);
        // Not initialised here, so the zeros expected in the unused words have to be written by
        // makeTensorDef.
        kestrel_nn_tensordef d;
        ASSERT_EQ(RouterKestrel::makeTensorDef(t.record, c.batches, d), c.ok);
        // After a refusal the definition is not looked at, as nothing is expected of its content.
        if (!c.ok) continue;
        EXPECT_EQ(std::vector<uint32_t>(d.dims, d.dims + 8), c.engineDims);
        EXPECT_EQ(d.rank, c.engineRank);
        EXPECT_EQ(d.data, t.bytes.data());
        EXPECT_EQ(d.data_len, c.dataLen);
        EXPECT_EQ(d.data_valid_len, 0u);
        EXPECT_EQ(d.elementtype, 1u); // unsigned 8-bit fixed point
    }

    CallerTensor noDims({2, 2}, 4, 0);
    // Rank 2 without a dimension array is refused instead of being read through the null pointer.
    noDims.record.v1.dimensions = nullptr;
    kestrel_nn_tensordef d;
    EXPECT_FALSE(RouterKestrel::makeTensorDef(noDims.record, 1, d));
    CallerTensor handle({1, 4}, 4, 0);
    // A tensor backed by a memory handle is refused as well; the accepted ones above all use raw
    // client buffers.
    handle.record.v1.memType = NYRA_TENSORMEMTYPE_MEMHANDLE;
    EXPECT_FALSE(RouterKestrel::makeTensorDef(handle.record, 1, d));
}

TEST(RouterTensorDefs, EngineElementTypes) {
    // Types without an engine counterpart, here string and 64-bit float, give 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {NYRA_DATATYPE_UFIXED_POINT_8, 1}, {NYRA_DATATYPE_UFIXED_POINT_16, 2}, {NYRA_DATATYPE_SFIXED_POINT_16, 3},
        {NYRA_DATATYPE_FLOAT_32, 4},       {NYRA_DATATYPE_INT_32, 5},          {NYRA_DATATYPE_SFIXED_POINT_32, 6},
        {NYRA_DATATYPE_SFIXED_POINT_8, 7}, {NYRA_DATATYPE_FLOAT_16, 8},        {NYRA_DATATYPE_INT_64, 9},
        {NYRA_DATATYPE_STRING, 0},         {NYRA_DATATYPE_FLOAT_64, 0},
    };
    for (const auto &[api, engine] : cases)
        EXPECT_EQ(RouterKestrel::toEngineDataType(api), engine) << std::hex << api;
}

TEST_F(RouterExecute, EachBatchSeesItsSliceOfTheCallersBuffers) {
    restore();
    // Twelve distinct bytes, 0x10 to 0x1B, so a batch that read or wrote at the wrong offset would
    // show. Batch 0 has bytes 0 to 3, batch 1 has 4 to 7 and batch 2 has 8 to 11.
    CallerTensor in({1, 1, 1, kBytes}, 3 * kBytes, 0);
    for (size_t i = 0; i < in.bytes.size(); ++i)
        in.bytes[i] = static_cast<uint8_t>(0x10 + i);
    CallerTensor out({1, 1, 1, kBytes}, 3 * kBytes, 0xEE);
    support::ApiLogCapture log;
    ASSERT_EQ(run(3, in, out), 0u);
    EXPECT_EQ(out.bytes, in.bytes);
    EXPECT_EQ(g_step.runs, 3);
    EXPECT_TRUE(log.contains(" <V> Batch sequences determined will need: 3\n"));
    // The index counts from 0, so 2/3 is the last of three batches.
    EXPECT_TRUE(log.contains(" <V> Graph finished dynamic execution [2/3] with err 0\n"));
    // The caller's records are not moved along.
    EXPECT_EQ(in.record.v1.clientBuf.data, in.bytes.data());
}

TEST_F(RouterExecute, OneBatchLogsNoDynamicExecutionAndNoBatchesRunNothing) {
    restore();
    CallerTensor in({1, 1, 1, kBytes}, kBytes, 7);
    CallerTensor out({1, 1, 1, kBytes}, kBytes, 0xEE);
    {
        support::ApiLogCapture log;
        ASSERT_EQ(run(1, in, out), 0u);
        EXPECT_FALSE(log.contains("dynamic execution"));
        EXPECT_EQ(out.bytes, in.bytes);
    }
    // Refills at the same size, which keeps the storage and so the pointer held in the record.
    out.bytes.assign(kBytes, 0xEE);
    g_step.runs = 0;
    // Zero batches is a success, not an error: the operator does not run and the output keeps its
    // fill.
    EXPECT_EQ(run(0, in, out), 0u);
    EXPECT_EQ(g_step.runs, 0);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(kBytes, 0xEE));
}

TEST_F(RouterExecute, EngineStatusesMapToApiStatusesAndStopTheLoop) {
    struct Case {
        const char *what;
        int abortAt, failAt, failStatus;
        nyra::Status expected;
        const char *line;
    };
    // Three engine statuses with an answer of their own: 102 after an abort gives 6031, 24 gives
    // 6033, and any other failure, such as the 5 here, gives 1100. For that last kind the line is
    // compared only up to the number.
    const Case cases[] = {
        {"user abort in batch 2", 2, 0, 0, 6031,
         " <E> Execute Aborted due to user triggered abort, graph execute with error: 102\n"},
        {"other failure in batch 2", 0, 2, 5, 1100, " <E> Execute Aborted, graph execute with error: "},
        // Last: the engine takes 24 for a run that never got its resources and does not give them back.
        {"VTCM time-out in batch 2", 0, 2, 24, 6033,
         " <E> Execute Aborted due to timeout, graph execute with error: 24\n"},
    };
    // Loaded once and shared by all rows, which is why their order matters.
    restore();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The count must restart for each row, since abortAt and failAt refer to runs within that
        // row.
        g_step.runs = 0;
        g_step.abortAt = c.abortAt;
        g_step.failAt = c.failAt;
        g_step.failStatus = c.failStatus;
        CallerTensor in({1, 1, 1, kBytes}, 3 * kBytes, 0x42);
        CallerTensor out({1, 1, 1, kBytes}, 3 * kBytes, 0xEE);
        support::ApiLogCapture log;
        EXPECT_EQ(run(3, in, out), c.expected);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        EXPECT_EQ(g_step.runs, 2); // the third batch never ran
        // The first batch finished before the failure, so its output stays. The third slice still
        // has its fill. The middle one is not checked, as the failing run may already have written
        // it.
        EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + kBytes),
                  std::vector<uint8_t>(kBytes, 0x42));
        EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 2 * kBytes, out.bytes.end()),
                  std::vector<uint8_t>(kBytes, 0xEE));
    }
}

TEST_F(RouterExecute, TensorsTheEngineCannotTakeAreRefusedBeforeAnyRun) {
    restore();
    // Nine dimensions, one more than an engine definition holds.
    CallerTensor in({1, 1, 1, 1, 1, 1, 1, 1, kBytes}, kBytes, 1);
    CallerTensor out({1, 1, 1, kBytes}, kBytes, 0xEE);
    support::ApiLogCapture log;
    EXPECT_EQ(run(1, in, out), static_cast<nyra::Status>(NYRA_GRAPH_ERROR_INVALID_TENSOR));
    // The same two tensors with their roles swapped, so the output side is shown to be checked
    // too.
    EXPECT_EQ(run(1, out, in), static_cast<nyra::Status>(NYRA_GRAPH_ERROR_INVALID_TENSOR));
    EXPECT_EQ(g_step.runs, 0);
    // The refusal comes before the batches are even counted.
    EXPECT_FALSE(log.contains("Batch sequences"));
}

TEST_F(RouterExecute, DynamicOutputsReceiveTheEngineShapeWhereTheRanksAgree) {
    restore();
    CallerTensor in({1, 1, 1, kBytes}, kBytes, 3);
    // Starts as 9x9 so that a write-back is easy to see. The engine's 1x1x1x4 has two leading 1s
    // more than rank 2 needs; dropping them leaves 1x4.
    CallerTensor out2({9, 9}, kBytes, 0);          // rank 2: the engine's 1x1x1x4 minus its padding
    CallerTensor out5({9, 9, 9, 9, 9}, kBytes, 0); // rank 5 against the engine's 4: left alone
    ASSERT_EQ(run(1, in, out2, true), 0u);
    EXPECT_EQ(out2.dims, (std::vector<uint32_t>{1, kBytes}));
    ASSERT_EQ(run(1, in, out5, true), 0u);
    EXPECT_EQ(out5.dims, (std::vector<uint32_t>(5, 9)));
    // The same rank 2 output with the dynamic flag off: the shape stays 9x9 although it could have
    // been written.
    CallerTensor outStatic({9, 9}, kBytes, 0);
    ASSERT_EQ(run(1, in, outStatic, false), 0u);
    EXPECT_EQ(outStatic.dims, (std::vector<uint32_t>{9, 9}));
}

TEST_F(RouterExecute, AGraphObjectRunsItsEngineGraphAndItsDynamicSlotsSelectTheWriteBack) {
    restore();
    nyra::lumo::object::LumoGraph g("g", 1, graph, 0);
    // Two batches' worth of bytes for the first run. The second run uses the same records with a
    // single batch.
    CallerTensor in({1, 1, 1, kBytes}, 2 * kBytes, 5);
    CallerTensor out({9, 9}, 2 * kBytes, 0);
    std::vector<ExecuteTensor> ins{in.record}, outs{out.record};
    ASSERT_EQ(router.executeWithProfiling(g, 2, ins, outs, 0, nullptr, 1, env), 0u);
    EXPECT_EQ(out.bytes, in.bytes);
    // No dynamic slot is set on the graph yet, so the bytes arrive but the shape is left alone.
    EXPECT_EQ(out.dims, (std::vector<uint32_t>{9, 9}));
    // Setting this slot is the only change on the graph before the second run, so it is what turns
    // the write-back on.
    g.settings.setBool(12, true, nyra::kSettingOverride, nyra::kKeepMark);
    ASSERT_EQ(router.executeWithProfiling(g, 1, ins, outs, 0, nullptr, 1, env), 0u);
    EXPECT_EQ(out.dims, (std::vector<uint32_t>{1, kBytes}));
}

TEST_F(RouterExecute, WithoutAProfileNothingIsRecorded) {
    restore();
    CallerTensor in({1, 1, 1, kBytes}, kBytes, 3), out({1, 1, 1, kBytes}, kBytes, 0);
    FakeRecorder rec;
    // The recorder is supplied but the profile handle is 0, and it is the handle that decides.
    ASSERT_EQ(run(1, in, out, false, 0, &rec), 0u);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(rec.yieldCalls.empty());
}

TEST_F(RouterExecute, BasicProfileRecordsYieldsAndAcceleratorTimeOnly) {
    restore();
    CallerTensor in({1, 1, 1, kBytes}, kBytes, 3), out({1, 1, 1, kBytes}, kBytes, 0);
    FakeRecorder rec;
    ASSERT_EQ(run(1, in, out, false, 5, &rec, nyra::lumo::kProfilingBasic), 0u);
    ASSERT_EQ(rec.yieldCalls.size(), 1u);
    // The yield events are reported even when there are none, with a count of 0 and the detailed
    // flag off.
    EXPECT_EQ(rec.yieldCalls[0], (std::pair<size_t, bool>{0, false})); // a run without yields
    EXPECT_EQ(rec.loadTimeCalls, 0);
    EXPECT_EQ(rec.opEventCalls, 0);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].type, nyra::lumo::kEventAcceleratorExecuteTime);
    EXPECT_EQ(rec.events[0].phase, nyra::lumo::kProfilePhaseExecute);
    EXPECT_EQ(rec.events[0].value, 0u);
    EXPECT_EQ(rec.events[0].unit, 1u);
}

TEST_F(RouterExecute, DetailedAndLintingProfilesCollectOperatorStatistics) {
    // Loaded with the trace option on, as the detailed level expects trace records from the run.
    restore(true);
    for (const uint32_t level : {nyra::lumo::kProfilingDetailed, nyra::lumo::kProfilingLinting}) {
        SCOPED_TRACE(level);
        CallerTensor in({1, 1, 1, kBytes}, kBytes, 3), out({1, 1, 1, kBytes}, kBytes, 0);
        FakeRecorder rec;
        rec.boundLevel = level;
        ASSERT_EQ(run(1, in, out, false, 5, &rec, level), 0u);
        EXPECT_EQ(rec.loadTimeCalls, 1);
        ASSERT_EQ(rec.yieldCalls.size(), 1u);
        EXPECT_TRUE(rec.yieldCalls[0].second);
        // With three names this is (36 + 36) / 10, and the integer division makes it 7.
        const size_t capacity = (12 * opNames.size() + 36) / 10;
        // The two levels use different collectors: detailed works from the trace, linting from the
        // operator infos.
        if (level == nyra::lumo::kProfilingDetailed) {
            EXPECT_EQ(rec.detailedCapacity, capacity);
            EXPECT_NE(rec.traceRecords, 0u);
        } else {
            EXPECT_EQ(rec.lintingCapacity, capacity);
            EXPECT_NE(rec.opInfos, 0u);
        }
        EXPECT_EQ(rec.opEventCalls, 1);
        EXPECT_EQ(rec.opEventParent, -1);
        // The collected statistics are given up once per run, after the operator events were made
        // from them.
        EXPECT_EQ(rec.discards, 1);
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].type, nyra::lumo::kEventAcceleratorExecuteTime);
    }
}

TEST_F(RouterExecute, AFailedEventAfterTheRunIsAProfilingFailure) {
    restore();
    CallerTensor in({1, 1, 1, kBytes}, kBytes, 3), out({1, 1, 1, kBytes}, kBytes, 0);
    FakeRecorder rec;
    // The run itself succeeds and only the recorder fails. The caller gets the general profiling
    // error, not this 1004.
    rec.failEvents = 1004;
    support::ApiLogCapture log;
    EXPECT_EQ(run(1, in, out, false, 5, &rec), static_cast<nyra::Status>(NYRA_GRAPH_ERROR_SET_PROFILE));
    EXPECT_TRUE(log.contains(" <E> fail to set event value for execute accel time\n"));
}

TEST(RouterProfiling, PrepareProfilingLevelsAndFailures) {
    struct Case {
        const char *what;
        nyra::lumo::ProfileHandle profile;
        nyra::Status failReset, failAttach;
        uint32_t bound;
        nyra::Status expected;
        uint32_t level;
    };
    // In the first row reset and attach are both set to fail, yet the result is 0: without a
    // profile the recorder is not asked. A failed reset gives 6006 and a failed attach 6000, and
    // both leave the level at 1 although the recorder is bound to 2.
    const Case cases[] = {
        {"no profile", 0, 1, 1, 2, 0, 1},
        {"basic", 7, 0, 0, 1, 0, 1},
        {"detailed", 7, 0, 0, 2, 0, 2},
        {"linting", 7, 0, 0, 7001, 0, 7001},
        {"other levels count as basic", 7, 0, 0, 3, 0, 1},
        {"reset fails", 7, 1, 0, 2, 6006, 1},
        {"attach fails", 7, 0, 1, 2, 6000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeRecorder rec;
        rec.failReset = c.failReset;
        rec.failAttach = c.failAttach;
        rec.boundLevel = c.bound;
        // No valid level, so the check shows that every path writes the result, the failing ones
        // included.
        uint32_t level = 99;
        EXPECT_EQ(RouterKestrel::prepareProfiling(c.profile, &rec, level), c.expected);
        EXPECT_EQ(level, c.level);
    }
}

TEST(RouterProfiling, VexaThreadCountEvent) {
    FakeRecorder rec;
    EXPECT_EQ(RouterKestrel::profileVexaThreadCount(&rec, 6), 0u);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].type, 8001u);
    EXPECT_EQ(rec.events[0].value, 6u);
    EXPECT_EQ(rec.events[0].unit, 4u);
    rec.failEvents = 1004;
    // The recorder's own 1004 is replaced by 6006, and a missing recorder gives the same status.
    EXPECT_EQ(RouterKestrel::profileVexaThreadCount(&rec, 6), 6006u);
    EXPECT_EQ(RouterKestrel::profileVexaThreadCount(nullptr, 6), 6006u);
}

} // namespace
