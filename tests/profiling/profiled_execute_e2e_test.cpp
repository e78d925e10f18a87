// A profiled execution of an engine graph of several operators through the router with the profiling back
// end's recorder, as the graph execute pipeline drives it: reset and bind, the Vexa thread count, the run
// and its profiling read-outs, then the execution time. Each level leaves its events in its order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/op_registration.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/profiling/RouterProfileRecorder.h"
#include "profile_tree.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

// An operator that does no work, so the tests depend on its events and not on a result. Its
// constructor takes two words from the stream, matching the two-word body that stepsGraph writes;
// change both together, or reading goes out of step with the data.
struct ProfStepOp : kxn::MetaOpBase {
    explicit ProfStepOp(kxn::Deserz &d) : MetaOpBase(d) { (void)d.deserialize_uint32_x2(); }
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
};
// The second string is the key that stepsGraph puts in its step records, so the two must stay
// equal.
inline constexpr kxn::OpImplDef kProfStepOps[] = {kxn::op_entry<ProfStepOp>("v::ProfStep", "ProfStep@")};

} // namespace

// The name here must be the same literal that registerOps passes to op_file.
KXN_OP_FILE("test/profiled_execute_test", kProfStepOps)

namespace {

using namespace proftest;
using nyra::lumo::ExecuteTensor;
using nyra::lumo::RouterKestrel;

// Called from every SetUp, but the static initialiser runs the registration just once in the
// process.
void registerOps() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/profiled_execute_test">};
    static const bool once = (kxn::register_op_files(files), true);
    (void)once;
}

constexpr uint32_t kBytes = 4;

// Pool 0 stands for no pool and gives a null block pointer, as used for the graph's own input and
// output. Any other value points into that pool.
fx::op::TensorSpec flatBytes(uint32_t pool) {
    fx::layout::LayoutRecordSpec l;
    l.interface = fx::layout::InterfaceSpec{0, 7, 0.25f};
    l.shape = fx::tensor::plain_shape({1, 1, 1, kBytes});
    l.block_pointer = pool == 0 ? fx::tensor::bp_old_null() : fx::tensor::bp_old(pool, 0);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{"fB", w.data(), false};
}

// Input copied to output, then three step operators (ids 102, 103, 104).
fx::graph::WordStream stepsGraph() {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec work;
    work.size = 256;
    spec.pools.pools.push_back(work);
    // Taken after the push, so pool numbers start at 1 and cannot be confused with the 0 that
    // flatBytes treats as no pool.
    const uint32_t workPool = static_cast<uint32_t>(spec.pools.pools.size());
    spec.inputs.push_back(flatBytes(0));
    spec.outputs.push_back(flatBytes(0));
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor({1, 1, 1, kBytes})));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor({0, 0, 0, 0})));
    // Must be read while the list holds just the five constants. Taken after the operators are
    // appended, it would count those too.
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpRecord input;
    input.op.key = "*Input@fB.s4*3.";
    input.op.header.id = 100;
    input.op.body = {0, 3, 4, 5};
    input.tensors.push_back(flatBytes(workPool));
    spec.records.push_back(input);

    fx::pickle::OpRecord output;
    output.op.key = "*Output@fB.s4*2.";
    output.op.header.id = 101;
    output.op.body = {0, 8, 6, 7};
    spec.records.push_back(output);

    // These ids are the keys of opNames in the fixture, where 102, 103 and 104 map to "a", "b" and
    // "c".
    for (uint32_t id : {102u, 103u, 104u}) {
        fx::pickle::OpRecord step;
        step.op.key = "ProfStep@";
        step.op.header.id = id;
        step.op.body = {0, 0};
        spec.records.push_back(step);
    }
    return fx::pickle::pickle(spec);
}

// Owns the buffers that its record points into. The record may be copied as long as this object
// lives, but a copy of the whole object would still point at the buffers of the first.
struct CallerTensor {
    std::vector<uint32_t> dims{1, 1, 1, kBytes};
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kBytes, 3);
    ExecuteTensor record{};
    CallerTensor() {
        record.version = NYRA_TENSOR_VERSION_2;
        Nyra_TensorV1_t &t = record.v1;
        t.id = 1;
        t.type = NYRA_TENSOR_TYPE_APP_WRITE;
        t.dataType = NYRA_DATATYPE_UFIXED_POINT_8;
        t.rank = 4;
        t.dimensions = dims.data();
        t.memType = NYRA_TENSORMEMTYPE_RAW;
        t.clientBuf.data = bytes.data();
        t.clientBuf.dataSize = kBytes;
    }
};

class ProfiledExecute : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration has to come before the graph is deserialized, because the step operators
        // are looked up by their key.
        registerOps();
        const nyra::lumo::OpenedEnvironment opened = router.openEnvironment(nyra::lumo::kPriorityNormal);
        ASSERT_EQ(opened.status, 0u);
        env = opened.handle;
        const fx::graph::WordStream pickle = stepsGraph();
        const fx::graph::ExactBuffer buf(pickle);
        // The op trace is requested while the graph is built, before a test has chosen its level,
        // so it is on for all of them.
        const optionpair options[] = {{"enable_lumocore_optrace", "1"}};
        ASSERT_EQ(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const uint8_t *>(buf.data()),
                                         static_cast<uint32_t>(buf.length()), options, 1),
                  0);
    }
    void TearDown() override {
        // A graph of 0 means SetUp did not get as far as creating one. The graph goes before the
        // environment it belongs to.
        if (graph != 0) {
            EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        }
        router.closeEnvironment(env);
    }

    // What the graph execute pipeline does around the router's run.
    nyra::Status execute(ProfileHandle profile) {
        auto recorder = makeRouterProfileRecorder(kRecorderExecute);
        uint32_t level = 0;
        // Comes first because it binds the recorder to the profile and fills in level, which the
        // run below needs. Each step returns its status at once on failure, so a failed bind never
        // reaches the router.
        if (const nyra::Status st = RouterKestrel::prepareProfiling(profile, recorder.get(), level); st != 0) return st;
        if (const nyra::Status st = RouterKestrel::profileVexaThreadCount(recorder.get(), 4); st != 0) return st;
        CallerTensor in, out;
        // The records are copied, but their pointers still lead to the buffers of in and out,
        // which live until the function returns.
        std::vector<ExecuteTensor> ins{in.record}, outs{out.record};
        const nyra::Status st =
            router.executeEngineGraph(graph, opNames, 1, ins, outs, false, profile, recorder.get(), level, env);
        if (st != 0) return st;
        // Set last, which puts 400 at the end of each expected sequence. The fixed 77 lets
        // BasicLevel check for an exact value, as the thread count of 4 does above.
        return recorder->setEventValue(kRecorderExecute, 400, 77, kUnitMicroseconds);
    }

    RouterKestrel router;
    uint64_t env = 0;
    uint32_t graph = 0;
    std::map<uint32_t, std::string> opNames{{100, "in"}, {101, "out"}, {102, "a"}, {103, "b"}, {104, "c"}};
};

TEST_F(ProfiledExecute, BasicLevel) {
    ScopedProfile p(1);
    ASSERT_EQ(execute(p.handle), 0u);
    const auto top = profileTree(p.handle);
    EXPECT_EQ(typesOf(top), (std::vector<uint32_t>{8001, 3004, 400}));
    EXPECT_EQ(top[0].value, 4u);
    EXPECT_EQ(top[0].unit, kUnitCount);
    EXPECT_EQ(top[0].name, "Number of Vexa threads used");
    EXPECT_EQ(top[2].value, 77u);
    // A second execution resets the profile first.
    ASSERT_EQ(execute(p.handle), 0u);
    // Three again and not six, which is what two executions would leave if their events piled up.
    EXPECT_EQ(profileTree(p.handle).size(), 3u);
}

TEST_F(ProfiledExecute, DetailedLevelTurnsTheOpTraceIntoNodeEvents) {
    ScopedProfile p(kLevelDetailed);
    ASSERT_EQ(execute(p.handle), 0u);
    const auto top = profileTree(p.handle);
    ASSERT_EQ(typesOf(top), (std::vector<uint32_t>{8001, 3009, 3010, 3011, 3003, 3004, 400}));
    EXPECT_EQ(top[1].value, 0u); // no yields, recorded at this level all the same
    EXPECT_EQ(top[2].unit, kUnitMicroseconds);
    EXPECT_EQ(top[4].name, "Accelerator (execute) time (cycles)");
    EXPECT_EQ(top[4].unit, kUnitCycles);
    const auto &nodes = top[4].subs;
    const std::vector<std::string> names = namesOf(nodes);
    // The engine's input and output operators are not ops 2 and 3 here: empty events stand for those.
    ASSERT_GE(names.size(), 7u);
    EXPECT_EQ(names.front(), "Input OpId_2 (cycles)");
    EXPECT_EQ(names.back(), "Output OpId_3 (cycles)");
    // Searches by name, so the position of the step operators between the first and last node is
    // left open.
    for (const char *n : {"a:OpId_102 (cycles)", "b:OpId_103 (cycles)", "c:OpId_104 (cycles)"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    uint64_t sum = 0;
    for (const auto &n : nodes) {
        EXPECT_EQ(n.type, 404u);
        EXPECT_EQ(n.unit, kUnitCycles);
        EXPECT_TRUE(n.subs.empty());
        sum += n.value;
    }
    // The total at this level is the plain sum of the node values, unlike the linting total, which
    // takes in more.
    EXPECT_EQ(top[4].value, sum);
}

TEST_F(ProfiledExecute, LintingLevelGivesEachNodeItsTimelineEvents) {
    ScopedProfile p(kLevelLinting);
    ASSERT_EQ(execute(p.handle), 0u);
    const auto top = profileTree(p.handle);
    ASSERT_EQ(typesOf(top), (std::vector<uint32_t>{8001, 3009, 3010, 3011, 6001, 3004, 400}));
    const auto &nodes = top[4].subs;
    ASSERT_FALSE(nodes.empty());
    uint64_t sum = 0;
    bool stepSeen = false;
    for (const auto &n : nodes) {
        EXPECT_EQ(n.type, 404u);
        ASSERT_GE(n.subs.size(), 4u);
        std::vector<uint32_t> first = typesOf(n.subs);
        // The size check above guarantees that this only cuts the list down and never pads it with
        // zeros. Event types after the fourth are ignored.
        first.resize(4);
        EXPECT_EQ(first, (std::vector<uint32_t>{5001, 5002, 5003, 5004}));
        // A node counts with its own value plus that of its first sub-event. Nodes of 10 and 20
        // whose first sub-events are 2 and 3 must total 35, not 30.
        sum += n.value + n.subs[0].value;
        stepSeen = stepSeen || n.name == "b:OpId_103 (cycles)";
    }
    EXPECT_TRUE(stepSeen);
    EXPECT_EQ(top[4].value, sum);
}

// No call has created this handle. prepareProfiling is the first to receive it, so its error is
// what execute returns, and the graph is not run.
TEST_F(ProfiledExecute, AnUnknownProfileFailsTheBind) {
    EXPECT_EQ(execute(0x5151000), static_cast<nyra::Status>(NYRA_GRAPH_ERROR_INVALID_ARGUMENT));
}

} // namespace
