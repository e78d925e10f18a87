// The router's restore of a context's graphs in the engine and what goes with it: the option pairs and
// options of each restore, the stop at the first failing graph, deletes, the serialize pair, engine graphs
// of graphs built through the API, their node building, options, identity and I/O definitions.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/provider/KestrelRouterPort.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"
#include "nyra/lumo/router/OpTranslation.h"
#include "nyra/lumo/router/ProfileRecorder.h"
#include "nyra/lumo/router/Router.h"
#include "support/api_log_capture.h"
#include "support/copy_graph.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

using nyra::kSettingOverride;
using nyra::Status;
using nyra::lumo::GraphEnvRegistry;
using nyra::lumo::RouterKestrel;
using nyra::lumo::object::LumoContext;
using nyra::lumo::object::LumoGraph;
using nyra::lumo::object::RestoreRecord;

// Input 0 is copied to output 0 (two inputs are declared so that the definition counts differ).
fx::graph::WordStream ioGraph() {
    fx::pickle::CopyGraphSpec spec;
    spec.shape = {1, 1, 2, 4};
    spec.interface = fx::layout::InterfaceSpec{0, 7, 0.25f};
    spec.typeName = "fB";
    spec.inputKey = "*Input@fB.s4*3.";
    spec.outputKey = "*Output@fB.s4*2.";
    spec.inputs = 2;
    return fx::pickle::copy_graph(spec);
}

struct Pickle {
    fx::graph::WordStream stream;
    fx::graph::ExactBuffer buffer;
    explicit Pickle(fx::graph::WordStream s) : stream(std::move(s)), buffer(stream) {}
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(buffer.data()); }
    uint64_t size() const { return buffer.length(); }
};

class RecordingRecorder final : public nyra::lumo::ProfileRecorder {
public:
    Status resetProfile(nyra::lumo::ProfileHandle) override { return 0; }
    Status attach(nyra::lumo::ProfileHandle) override { return 0; }
    uint32_t level() override { return 1; }
    Status setEventValue(uint32_t phase, uint32_t type, uint64_t, uint32_t unit) override {
        events.push_back({phase, type, unit});
        return fail;
    }
    Status addYieldEvents(const nyra::lumo::YieldRecord *, size_t, bool) override { return 0; }
    Status addLoadTimeEvents(const nyra::lumo::RunRecord &) override { return 0; }
    Status collectDetailedOpStats(const nyra::lumo::TraceInfo &, size_t) override { return 0; }
    Status collectLintingOpStats(const nyra::lumo::TraceInfo &, const std::vector<opinfo> &,
                                 const nyra::lumo::RunInfo &, size_t, uint32_t) override {
        return 0;
    }
    Status setOpProfileEvents(const std::map<uint32_t, std::string> &, const nyra::lumo::TraceInfo &, uint32_t,
                              int64_t) override {
        return 0;
    }
    void discardOpStats() override {}
    std::vector<std::array<uint32_t, 3>> events;
    Status fail = 0;
};

std::unique_ptr<LumoGraph> makeGraph(const std::string &name, uint64_t engineId) {
    auto g = std::make_unique<LumoGraph>(name.data(), name.size(), 0, 0);
    g->engineGraphId = engineId;
    return g;
}

class RouterRestore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(envs.openDefaultEnv(router), 0u);
        env = envs.getEnv(0);
        ASSERT_NE(env, 0u);
        router.setOptionApplier([this](LumoGraph &, LumoContext *, const nyra::DeviceSettings *, uint32_t slot,
                                       const RouterKestrel::OptionSetter &) {
            applied.push_back(slot);
            return Status{0};
        });
    }
    void TearDown() override {
        for (auto &g : graphs)
            if (g->getEngineGraphHandle() != 0)
                (void)kestrel_nn_delete(env, static_cast<uint32_t>(g->engineGraphHandle));
        envs.closeDefaultEnv(router);
    }
    LumoGraph &addGraph(const std::string &name, uint64_t id) {
        graphs.push_back(makeGraph(name, id));
        return *graphs.back();
    }
    std::string option(const LumoGraph &g, const char *name) {
        char text[64] = {};
        if (kestrel_nn_get_option(env, static_cast<uint32_t>(g.engineGraphHandle), name, text, sizeof text) != 0)
            return "<none>";
        return text;
    }

    RouterKestrel router;
    GraphEnvRegistry envs;
    uint64_t env = 0;
    LumoContext context;
    std::vector<std::unique_ptr<LumoGraph>> graphs;
    std::vector<uint32_t> applied;
};

TEST_F(RouterRestore, EveryGraphGetsItsEngineGraphWithItsOptions) {
    const Pickle a(ioGraph()), b(ioGraph());
    LumoGraph &ga = addGraph("a", 11);
    LumoGraph &gb = addGraph("b", 12);
    ga.settings.setUint64(43, 2, kSettingOverride, nyra::kKeepMark);
    gb.settings.setUint32(52, 2, kSettingOverride, nyra::kKeepMark); // only the value 1 allocates
    gb.settings.setBool(27, true, kSettingOverride, nyra::kKeepMark);
    ga.deviceKey = {1, 2, 3};
    gb.deviceKey = {4, 5, 6};
    RecordingRecorder rec;
    support::ApiLogCapture log;
    ASSERT_EQ(router.deserializeGraphs(context, {{&ga, a.data(), a.size()}, {&gb, b.data(), b.size()}}, &rec, envs), 0u)
        << log.all();
    for (LumoGraph *g : {&ga, &gb}) {
        EXPECT_NE(g->getEngineGraphHandle(), 0u);
        EXPECT_TRUE(g->settings.getBool(5));
        EXPECT_EQ(g->settings.getStatus(5), kSettingOverride);
    }
    EXPECT_EQ(option(ga, "vexa_threads"), "2");
    EXPECT_EQ(option(gb, "vexa_threads"), "0");
    // Priority only where it was not applied already, then the two compressions and the cache allocation.
    EXPECT_EQ(applied, (std::vector<uint32_t>{25, 21, 22, 52, 21, 22, 52}));
    // The context's graphs live where the last one does.
    EXPECT_EQ(context.getDeviceKeys(), (std::vector<nyra::LumoDeviceKey>{{4, 5, 6}}));
    ASSERT_EQ(rec.events.size(), 2u);
    for (const auto &e : rec.events)
        EXPECT_EQ(e, (std::array<uint32_t, 3>{0, 1004, 1}));
    EXPECT_TRUE(log.contains(" <D> Accelerator (load binary) time time: ")) << log.all();
}

TEST_F(RouterRestore, RefusalsAndTheFirstFailingGraph) {
    const Pickle good(ioGraph());
    std::vector<uint8_t> garbage(64, 0x5a);
    struct Case {
        const char *what;
        int failAt; // index of the failing record, -1 for none
        const uint8_t *data;
        uint64_t size;
    };
    const Case cases[] = {
        {"not a serialized graph", 1, garbage.data(), garbage.size()},
        {"no serialized graph", 1, nullptr, 64},
        {"a size the engine cannot take", 1, good.data(), uint64_t{1} << 32},
        {"an empty serialized graph", 0, good.data(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        graphs.clear();
        LumoGraph &g0 = addGraph("g0", 21);
        LumoGraph &g1 = addGraph("g1", 22);
        LumoGraph &g2 = addGraph("g2", 23);
        std::vector<RestoreRecord> records{
            {&g0, good.data(), good.size()}, {&g1, good.data(), good.size()}, {&g2, good.data(), good.size()}};
        records[c.failAt].serializedGraph = c.data;
        records[c.failAt].serializedSize = c.size;
        support::ApiLogCapture log;
        EXPECT_EQ(router.deserializeGraphs(context, records, nullptr, envs), 5005u);
        const std::string id = std::to_string(21 + c.failAt);
        EXPECT_TRUE(log.contains(" <E> Failed to create graph " + id + " from binary.\n")) << log.all();
        EXPECT_TRUE(log.contains(" <E> Failed to create graph " + id + " from buffer with err 5005\n"));
        EXPECT_TRUE(log.contains(" <E> Context create from binary failed 5005\n"));
        // Graphs before the failing one keep their engine graphs; none after it is tried.
        EXPECT_EQ(g0.getEngineGraphHandle() != 0, c.failAt > 0);
        EXPECT_EQ(g2.getEngineGraphHandle(), 0u);
        EXPECT_FALSE(g2.settings.getBool(5));
        for (auto &g : graphs)
            if (g->getEngineGraphHandle() != 0) {
                EXPECT_EQ(kestrel_nn_delete(env, static_cast<uint32_t>(g->engineGraphHandle)), 0);
            }
        graphs.clear();
    }
}

TEST_F(RouterRestore, SharedWeightsAreRefusedBeforeAnyEngineCallAndNoRecordsIsNothingToDo) {
    const Pickle good(ioGraph());
    LumoGraph &g = addGraph("g", 1);
    EXPECT_EQ(router.deserializeGraphs(context, {}, nullptr, envs), 0u);
    context.addSharedWeightsBuffer("w", 1, 2, false);
    support::ApiLogCapture log;
    EXPECT_EQ(router.deserializeGraphs(context, {{&g, good.data(), good.size()}}, nullptr, envs), 1000u);
    EXPECT_TRUE(log.contains(" <E> Shared weights buffer isn't supported on this platform\n"));
    EXPECT_EQ(g.getEngineGraphHandle(), 0u);
}

TEST_F(RouterRestore, AFailedLoadEventStopsTheRestore) {
    const Pickle good(ioGraph());
    LumoGraph &g0 = addGraph("g0", 1);
    LumoGraph &g1 = addGraph("g1", 2);
    RecordingRecorder rec;
    rec.fail = 1004;
    EXPECT_EQ(router.deserializeGraphs(context, {{&g0, good.data(), good.size()}, {&g1, good.data(), good.size()}},
                                       &rec, envs),
              5009u);
    EXPECT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(g1.getEngineGraphHandle(), 0u);
}

TEST_F(RouterRestore, DeleteTwiceWarnsAndAnUnknownEngineGraphFails) {
    const Pickle good(ioGraph());
    LumoGraph &g = addGraph("g", 1);
    ASSERT_EQ(router.deserializeGraphs(context, {{&g, good.data(), good.size()}}, nullptr, envs), 0u);
    support::ApiLogCapture log;
    EXPECT_EQ(router.deleteGraph(g, env), 0u);
    EXPECT_EQ(g.getEngineGraphHandle(), 0u);
    EXPECT_EQ(router.deleteGraph(g, env), 0u);
    EXPECT_TRUE(log.contains(" <W> kesNNGraphHandle is already destroyed!\n"));
    g.engineGraphHandle = 0x7777;
    EXPECT_EQ(router.deleteGraph(g, env), 6001u);
    EXPECT_TRUE(log.contains(" <E> Failed to destroy kesNNGraphHandle 0x7777\n"));
    g.engineGraphHandle = 0;
}

TEST_F(RouterRestore, SerializeFailsForEveryGraphInThisBuild) {
    const Pickle good(ioGraph());
    LumoGraph &one = addGraph("one", 1);
    LumoGraph &two = addGraph("two", 2);
    ASSERT_EQ(router.deserializeGraphs(context, {{&one, good.data(), good.size()}}, nullptr, envs), 0u);
    two.settings.setUint32(45, 2, kSettingOverride, nyra::kKeepMark);
    std::vector<uint64_t> sizes;
    support::ApiLogCapture log;
    EXPECT_EQ(router.getSerializedGraphSize(two, sizes, env), 30001u);
    EXPECT_TRUE(log.contains(" <E> Invalid number of cores (2) specified for the graph two\n"));
    EXPECT_EQ(router.serializeGraph(two, nullptr, 0, env), 0u); // skipped: its size query failed
    EXPECT_EQ(router.getSerializedGraphSize(one, sizes, env), 1002u);
    EXPECT_TRUE(log.contains(" <E> Failed to serialize kesNNGraphHandle 0x"));
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(router.serializeGraph(one, buffer.data(), buffer.size(), env), 1002u);
    EXPECT_TRUE(log.contains(" <E> Graph one serialization failed\n"));
    EXPECT_TRUE(sizes.empty());
}

TEST_F(RouterRestore, PriorityBeforeABinary) {
    LumoGraph &done = addGraph("done", 1);
    LumoGraph &open = addGraph("open", 2);
    LumoGraph &recorded = addGraph("recorded", 3);
    done.settings.setBool(0, true, kSettingOverride, nyra::kKeepMark);
    recorded.settings.setBool(0, true, kSettingOverride, nyra::kKeepMark);
    recorded.settings.setBool(27, true, kSettingOverride, nyra::kKeepMark);
    support::ApiLogCapture log;
    EXPECT_EQ(router.applyPriorityBeforeBinary({&done, &recorded}, env), 0u);
    EXPECT_EQ(applied, (std::vector<uint32_t>{25}));
    EXPECT_EQ(router.applyPriorityBeforeBinary({&done, &open}, env), 5000u);
    EXPECT_TRUE(log.contains(" <E> Graph open was not finalized. Cannot create binary\n"));
    EXPECT_EQ(router.applyPriorityBeforeBinary({&done, nullptr}, env), 5000u);
    EXPECT_TRUE(log.contains(" <E> Graph does not exist. Cannot create binary\n"));
}

TEST_F(RouterRestore, EngineGraphsOfGraphsBuiltThroughTheApi) {
    uint32_t handle = 0;
    support::ApiLogCapture log;
    ASSERT_EQ(router.createEngineGraph("built", handle, env), 0u);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(router.getEngineGraphId(handle, env), 0u);
    EXPECT_EQ(kestrel_nn_delete(env, handle), 0);
    EXPECT_EQ(router.createEngineGraph("nowhere", handle, 0), 1002u);
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(log.contains(" <E> RouterKestrel graphCreate failed for graph nowhere\n"));
    EXPECT_EQ(router.createGraphRecorder("rec", env), 1002u);
    EXPECT_TRUE(log.contains(" <E> RouterKestrel graphApiRecorderCreate failed for graph rec\n"));
    EXPECT_EQ(router.getEngineGraphId(0, env), 0u);
}

TEST_F(RouterRestore, IoDefinitionsNeedTheGraphsOwnCount) {
    const Pickle good(ioGraph());
    LumoGraph &g = addGraph("g", 1);
    ASSERT_EQ(router.deserializeGraphs(context, {{&g, good.data(), good.size()}}, nullptr, envs), 0u);
    const auto h = static_cast<uint32_t>(g.getEngineGraphHandle());
    kestrel_nn_iodef defs[4] = {};
    ASSERT_EQ(router.getInputDefs(h, defs, 2, env), 0u);
    EXPECT_EQ(defs[0].rank, 4u);
    EXPECT_EQ(std::vector<uint32_t>(defs[1].max_sizes, defs[1].max_sizes + 4), (std::vector<uint32_t>{1, 1, 2, 4}));
    ASSERT_EQ(router.getOutputDefs(h, defs, 1, env), 0u);
    // A count other than the graph's would let the engine write past the caller's array, or leave it short.
    for (uint32_t count : {0u, 1u, 3u})
        EXPECT_EQ(router.getInputDefs(h, defs, count, env), 1100u) << count;
    EXPECT_EQ(router.getOutputDefs(h, defs, 2, env), 1100u);
    EXPECT_EQ(router.getOutputDefs(h, nullptr, 1, env), 1100u);
    EXPECT_EQ(router.getOutputDefs(0, defs, 1, env), 1100u);
}

TEST_F(RouterRestore, VtcmTimeoutAbortAndEnvironmentSwitch) {
    const Pickle good(ioGraph());
    LumoGraph &g = addGraph("timed", 1);
    ASSERT_EQ(router.deserializeGraphs(context, {{&g, good.data(), good.size()}}, nullptr, envs), 0u);
    EXPECT_EQ(router.setVtcmRequestTimeout(g, 500, env), 0u);
    EXPECT_EQ(option(g, "vtcm_request_timeout"), "500");
    EXPECT_EQ(router.abortGraph(g, env), 0u);

    LumoGraph &none = addGraph("none", 2);
    support::ApiLogCapture log;
    EXPECT_EQ(router.setVtcmRequestTimeout(none, 7, env), static_cast<Status>(int64_t{-1}));
    EXPECT_TRUE(log.contains(" <E> Graph none failed to set graph option - vtcm_request_timeout to 7\n"));
    EXPECT_EQ(router.abortGraph(none, env), 0u); // the engine's answer is not looked at

    g.setPriority(200);
    ASSERT_EQ(router.switchGraphEnvironment(g, envs), 0u);
    const uint32_t envId = g.settings.getUint32(2);
    ASSERT_NE(envId, 0u);
    const nyra::lumo::GraphEnvConfig *entry = envs.find(envId);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->handle, env);
    EXPECT_EQ(entry->priority, 200u);
    // A second graph of that priority shares the environment.
    LumoGraph &other = addGraph("other", 3);
    other.setPriority(200);
    ASSERT_EQ(router.switchGraphEnvironment(other, envs), 0u);
    EXPECT_EQ(other.settings.getUint32(2), envId);
    envs.releaseEnv(router, envId);
    envs.releaseEnv(router, envId);
}

TEST(RouterPortRestore, TheProvidersRouterAppliesTheGraphOptionsOfARestore) {
    nyra::lumo::KestrelRouterPort port;
    nyra::lumo::KestrelGraphEnvPort envs;
    ASSERT_EQ(envs.openDefaultEnv(port), 0u);
    const uint64_t env = envs.getEnv(0);
    const Pickle good(ioGraph());
    auto g = makeGraph("options", 1);
    g->setPriority(200);
    g->settings.setBool(21, true, kSettingOverride, nyra::kKeepMark);
    LumoContext context;
    ASSERT_EQ(port.deserializeGraphs(context, {{g.get(), good.data(), good.size()}}, nullptr, envs, nullptr), 0u);
    const auto h = static_cast<uint32_t>(g->getEngineGraphHandle());
    char text[32] = {};
    ASSERT_EQ(kestrel_nn_get_option(env, h, "execution_priority", text, sizeof text), 0);
    EXPECT_STREQ(text, "187");
    ASSERT_EQ(kestrel_nn_get_option(env, h, "enable_dlbc", text, sizeof text), 0);
    EXPECT_STREQ(text, "1");
    EXPECT_EQ(port.deleteGraph(*g, env), 0u);
    EXPECT_EQ(envs.closeDefaultEnv(port), 0u);
}

class FakeTranslation final : public nyra::lumo::OpTranslation {
public:
    Status record(const char *what, const nyra::lumo::EngineNodeTarget &t) {
        calls.push_back(what);
        target = t;
        return answer;
    }
    Status appendTypicalOpNode(const nyra::lumo::EngineNodeTarget &t, const Nyra_OpConfig_t &) override {
        return record("typical", t);
    }
    Status appendConstNodeByDtype(const nyra::lumo::EngineNodeTarget &t, const Nyra_Tensor_t &) override {
        return record("const", t);
    }
    Status appendAxisScaleOffsetConstNode(const nyra::lumo::EngineNodeTarget &t, const Nyra_Tensor_t &) override {
        return record("axis", t);
    }
    Status appendBwAxisScaleOffsetConstNode(const nyra::lumo::EngineNodeTarget &t, const Nyra_Tensor_t &) override {
        return record("bwaxis", t);
    }
    Status appendBlockQuantConstNode(const nyra::lumo::EngineNodeTarget &t, const Nyra_Tensor_t &) override {
        return record("block", t);
    }
    Status appendBlockwiseExpansionConstNode(const nyra::lumo::EngineNodeTarget &t, const Nyra_Tensor_t &) override {
        return record("expansion", t);
    }
    Status appendVectorQuantConstNode(const nyra::lumo::EngineNodeTarget &t, const Nyra_Tensor_t &) override {
        return record("vector", t);
    }
    Status initInputDef(const Nyra_Tensor_t &, kestrel_nn_inputdef &out) override {
        out = {7, 1};
        return answer;
    }
    std::vector<std::string> calls;
    nyra::lumo::EngineNodeTarget target;
    Status answer = 0;
};

TEST(RouterNodes, NodesGoThroughOpTranslationByEncoding) {
    RouterKestrel router;
    auto g = makeGraph("built", 42);
    g->engineGraphHandle = 9;
    FakeTranslation t;
    Nyra_OpConfig_t op{};
    Nyra_Tensor_t tensor{};
    tensor.version = NYRA_TENSOR_VERSION_2;
    ASSERT_EQ(router.appendOpNode(*g, op, &t, 5), 0u);
    EXPECT_EQ(t.target.env, 5u);
    EXPECT_EQ(t.target.engineGraph, 9u);
    ASSERT_NE(t.target.functions, nullptr);
    EXPECT_EQ(t.target.functions->appendNode, &kestrel_nn_append_node);
    EXPECT_EQ(router.appendConstNode(*g, tensor, &t, 5), 0u);

    struct Case {
        Nyra_QuantizationEncoding_t encoding;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET, {}},
        {NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET, {"axis"}},
        {NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET, {"bwaxis"}},
        {NYRA_QUANTIZATION_ENCODING_BLOCK, {"block"}},
        {NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION, {"expansion"}},
        {NYRA_QUANTIZATION_ENCODING_VECTOR, {"vector"}},
    };
    for (const Case &c : cases) {
        t.calls.clear();
        tensor.v2.quantizeParams.quantizationEncoding = c.encoding;
        EXPECT_EQ(router.appendQuantizedConstNode(*g, tensor, &t, 5), 0u);
        EXPECT_EQ(router.appendBlockQuantConstNode(*g, tensor, &t, 5), 0u);
        EXPECT_EQ(router.appendBlockExpansionConstNode(*g, tensor, &t, 5), 0u);
        EXPECT_EQ(router.appendVectorQuantConstNode(*g, tensor, &t, 5), 0u);
        EXPECT_EQ(t.calls, c.calls) << c.encoding;
    }

    t.answer = 6005;
    support::ApiLogCapture log;
    EXPECT_EQ(router.appendOpNode(*g, op, &t, 5), 6005u);
    EXPECT_TRUE(log.contains(" <E> Failed to construct common node for graph 42\n"));
    EXPECT_EQ(router.appendConstNode(*g, tensor, &t, 5), 6005u);
    EXPECT_TRUE(log.contains(" <E> Failed to construct const for graph 42\n"));
    tensor.v2.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_VECTOR;
    EXPECT_EQ(router.appendVectorQuantConstNode(*g, tensor, &t, 5), 6005u);
    EXPECT_TRUE(log.contains(" <E> Failed to construct const vector quantization\n"));
    // Without op translation nothing can be appended.
    EXPECT_EQ(router.appendOpNode(*g, op, nullptr, 5), 1000u);
    kestrel_nn_inputdef def{};
    EXPECT_EQ(RouterKestrel::initInputDef(tensor, def, &t), 6005u);
    EXPECT_EQ(def.id, 7u);
    EXPECT_EQ(RouterKestrel::initInputDef(tensor, def, nullptr), 1000u);
}

} // namespace
