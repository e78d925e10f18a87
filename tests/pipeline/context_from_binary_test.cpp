// Contexts created from context binaries whose graphs the engine restores, and their free.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nyra/context/ContextBlobRecord.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "pipeline/context_pipeline_fixture.h"
#include "support/api_log_capture.h"

using namespace pipeline_test;
using nyra::lumo::handleKey;
namespace gs = nyra::lumo::object::graph_setting;
namespace cs = nyra::lumo::object::context_setting;
namespace pl = nyra::lumo::pipeline;

namespace {

struct EngineGraph {
    uint64_t env;
    uint32_t id;
};

} // namespace

TEST_F(ContextPipelineTest, RestoresEveryGraphAndFreeDeletesThemAndRecyclesHandles) {
    const Exact binary(binaryOf({{"first"}, {"second"}}));
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(create(binary, &ctx), 0u);
    ASSERT_EQ(handleKey(ctx), 1u);
    auto *c = context(ctx);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isCreateInProgress());
    EXPECT_TRUE(c->settings.getBool(cs::kCreatedFromBinary));
    EXPECT_TRUE(c->isCreatedWithConfig());
    EXPECT_TRUE(c->settings.getBool(cs::kOwnsDefaultDevice));
    EXPECT_EQ(c->getPriority(), 100u);
    EXPECT_EQ(c->getApiVersion().major, 5u);
    EXPECT_FALSE(c->getDeviceKeys().empty());

    const std::set<uint32_t> handles = c->getGraphHandles();
    ASSERT_EQ(handles.size(), 2u);
    std::vector<EngineGraph> engine;
    std::vector<std::string> names;
    for (uint32_t h : handles) {
        auto *g = graphs_->lookup(h).first;
        ASSERT_NE(g, nullptr);
        names.push_back(g->name);
        EXPECT_NE(g->getEngineGraphHandle(), 0u);
        EXPECT_TRUE(g->settings.getBool(gs::kFinalized));
        EXPECT_TRUE(g->settings.getBool(gs::kRestored));
        EXPECT_EQ(g->contextHandle, 1u);
        // Both graphs have priority 100 and so share one environment.
        EXPECT_EQ(g->settings.getUint32(gs::kEnvId),
                  graphs_->lookup(*handles.begin()).first->settings.getUint32(gs::kEnvId));
        const uint64_t env = bundle_.graphEnvs->getEnv(g->settings.getUint32(gs::kEnvId));
        uint32_t id = 0;
        ASSERT_EQ(kestrel_nn_get_id_from_graph(env, &id, static_cast<uint32_t>(g->getEngineGraphHandle())), 0);
        engine.push_back({env, id});
    }
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));

    ASSERT_EQ(free(ctx), 0u);
    for (const EngineGraph &e : engine) {
        uint32_t graph = 0;
        EXPECT_EQ(kestrel_nn_get_graph_from_id(e.env, &graph, e.id), -1) << "engine graph " << e.id << " survived";
    }
    expectEmpty();
    EXPECT_EQ(free(ctx), NYRA_CONTEXT_ERROR_INVALID_HANDLE);

    Nyra_ContextHandle_t again = nullptr;
    ASSERT_EQ(create(binary, &again), 0u);
    EXPECT_EQ(handleKey(again), 1u);
    for (uint32_t h : context(again)->getGraphHandles())
        EXPECT_TRUE(handles.count(h)) << "graph handle " << h << " was not reused";
    ASSERT_EQ(free(again), 0u);
    expectEmpty();
}

TEST_F(ContextPipelineTest, LegacyTaggedBlobRestoresItsGraphs) {
    auto g = support::makeGraph("tagged", restorablePickle());
    const Exact binary(containerAround(support::composeTaggedBlob({{g.get(), 7, 100, 4, {}}})));
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(create(binary, &ctx), 0u);
    auto *c = context(ctx);
    ASSERT_EQ(c->getGraphCount(), 1u);
    auto *graph = graphs_->lookup(*c->getGraphHandles().begin()).first;
    EXPECT_EQ(graph->name, "tagged");
    EXPECT_NE(graph->getEngineGraphHandle(), 0u);
    ASSERT_EQ(free(ctx), 0u);
    expectEmpty();
}

TEST_F(ContextPipelineTest, ArgumentAndBlobErrorsLeaveNothingBehind) {
    const Bytes good = binaryOf({{"g"}});
    // Written by a build whose backend API is newer than this one's.
    const Exact newer(containerAround(contextBlobOf({{"g"}}), {5, 37, 0}));
    struct Case {
        const char *what;
        const void *data;
        uint64_t size;
        Status expected;
        const char *line;
    };
    const Exact exact(good);
    const Bytes emptyBlob = containerAround(Bytes{});
    const Exact empty(emptyBlob);
    const Case cases[] = {
        {"null binary", nullptr, good.size(), NYRA_CONTEXT_ERROR_INVALID_ARGUMENT, " <E> nullptr input parameter\n"},
        {"zero size", exact.data(), 0, NYRA_CONTEXT_ERROR_INVALID_ARGUMENT, " <E> invalid binary buffer size passed\n"},
        {"empty blob", empty.data(), empty.size(), NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY, ""},
        {"newer binary", newer.data(), newer.size(), NYRA_CONTEXT_ERROR_INVALID_ARGUMENT,
         " <E> Using newer context binary on old SDK\n"},
    };
    for (const Case &k : cases) {
        support::ApiLogCapture log;
        Nyra_ContextHandle_t ctx = nullptr;
        EXPECT_EQ(pl::contextCreateFromBinary(bundle_, backend_, nullptr, nullptr, k.data, k.size, &ctx, nullptr),
                  k.expected)
            << k.what;
        EXPECT_EQ(ctx, nullptr) << k.what;
        if (*k.line) {
            EXPECT_TRUE(log.contains(k.line)) << k.what;
        }
        expectEmpty();
    }
    {
        support::ApiLogCapture log;
        EXPECT_EQ(pl::contextCreateFromBinary(bundle_, nullptr, nullptr, nullptr, exact.data(), exact.size(), nullptr,
                                              nullptr),
                  NYRA_CONTEXT_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(log.contains(" <E> NULL context handle.\n"));
    }
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(pl::contextCreateFromBinary(bundle_, nyra::lumo::keyHandle<Nyra_BackendHandle_t>(77), nullptr, nullptr,
                                          exact.data(), exact.size(), &ctx, nullptr),
              NYRA_CONTEXT_ERROR_INVALID_HANDLE);
    expectEmpty();
}

TEST_F(ContextPipelineTest, SharedWeightBlobsAreRecordedThenRefusedByTheRouter) {
    const Exact binary(binaryOf({{"g"}}, {support::composeSharedWeightBlob(64, true)}));
    support::ApiLogCapture log;
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(create(binary, &ctx), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains(" <E> Shared weights buffer isn't supported on this platform\n"));
    EXPECT_EQ(ctx, nullptr);
    expectEmpty();
}

TEST_F(ContextPipelineTest, RefusedPreLoadConfigurationRemovesTheContext) {
    // A context that failed before it was bound to its backend could never be freed: it goes at once.
    const Exact binary(binaryOf({{"g"}}));
    NyraContext_Config_t hint{};
    hint.option = NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT;
    hint.memoryLimitHint = 1;
    const NyraContext_Config_t *list[] = {&hint, nullptr};
    support::ApiLogCapture log;
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(create(binary, &ctx, list), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains(" <E> Unable to set configs when creating context from binary.\n"));
    EXPECT_EQ(ctx, nullptr);
    expectEmpty();
}

TEST_F(ContextPipelineTest, SecondGraphUnreadableFreesTheWholeContext) {
    // Empty the second graph's engine blob: its record still reads, its serialized graph is gone.
    const Bytes binary = containerAround(contextBlobOf({{"first"}, {"second", Bytes{}}}));
    support::ApiLogCapture log;
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(create(Exact(binary), &ctx), NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
    EXPECT_TRUE(log.contains(" <E> Failed to read out graph 1.\n"));
    EXPECT_EQ(ctx, nullptr);
    expectEmpty();
}

TEST_F(ContextPipelineTest, AGraphNameHoldingAZeroByteRefusesTheBinary) {
    // Such a graph could never be retrieved by name; a name with the same bytes before the zero still restores.
    support::ApiLogCapture log;
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(create(Exact(binaryOf({{"first"}, {std::string("sec\0ond", 7)}})), &ctx),
              NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
    EXPECT_TRUE(log.contains(" <E> Failed to read out metadata of graph 1.\n"));
    EXPECT_EQ(ctx, nullptr);
    expectEmpty();
    ASSERT_EQ(create(Exact(binaryOf({{"first"}, {"sec"}})), &ctx), 0u);
    EXPECT_EQ(context(ctx)->getGraphHandles().size(), 2u);
}

TEST_F(ContextPipelineTest, DeferredInitKeepsTheTaskAndAnswersMemoryProperties) {
    const Exact binary(binaryOf({{"g"}}, {support::composeSharedWeightBlob(16, false)}));
    NyraContext_Config_t defer{};
    defer.option = NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT;
    defer.deferGraphInit = 1;
    const NyraContext_Config_t *list[] = {&defer, nullptr};
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(create(binary, &ctx, list), 0u);
    auto *c = context(ctx);
    ASSERT_TRUE(c->deferredInit.has_value());
    EXPECT_TRUE(c->deferredInit->armed);
    EXPECT_FALSE(c->deferredInit->finalized);
    EXPECT_EQ(c->getGraphCount(), 0u);

    NyraContext_CustomProperty_t values[3] = {{1, 0}, {2, 0}, {3, 0}};
    NyraContext_Property_t props[3];
    const NyraContext_Property_t *plist[4];
    for (int i = 0; i < 3; ++i) {
        props[i] = {NYRA_CONTEXT_PROPERTY_OPTION_CUSTOM, &values[i]};
        plist[i] = &props[i];
    }
    plist[3] = nullptr;
    ASSERT_EQ(pl::contextGetProperty(bundle_, ctx, plist), 0u);
    EXPECT_EQ(values[0].value, 4096u);
    // A shared-weight blob of 16 bytes counts 2 MiB; the graph has no weights.
    EXPECT_EQ(values[2].value, 2097152u);
    EXPECT_EQ(pl::contextFinalize(bundle_, ctx, nullptr), NYRA_COMMON_ERROR_NOT_SUPPORTED);

    ASSERT_EQ(free(ctx), 0u);
    expectEmpty();
}

TEST_F(ContextPipelineTest, DeferredMulticoreGraphUndoesTheWholeBinding) {
    std::unique_ptr<support::ComposedGraph> g = support::makeGraph("mc", restorablePickle());
    g->graph.requestedFeatures.setValue(nyra::lumo::object::feature::kNumCores, 2);
    g->graph.configuredFeatures.setValue(nyra::lumo::object::feature::kNumCores, 2);
    support::ContextBlobSpec spec;
    spec.graphs = {g.get()};
    const Exact binary(containerAround(support::composeContextBlob(spec)));
    NyraContext_Config_t defer{};
    defer.option = NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT;
    defer.deferGraphInit = 1;
    const NyraContext_Config_t *list[] = {&defer, nullptr};
    // The device offers two cores, so the request passes the feature check and meets the deferred one.
    for (auto &[coreType, record] : *bundle_.supportedFeatures)
        record.features[6] = {6, 2};
    support::ApiLogCapture log;
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(create(binary, &ctx, list), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains(" <E> Deferred graph init is not supported with multicore graphs. graphId:0, cores:2\n"));
    EXPECT_EQ(ctx, nullptr);
    expectEmpty();
}

TEST_F(ContextPipelineTest, FreeRefusals) {
    support::ApiLogCapture log;
    EXPECT_EQ(free(nullptr), NYRA_CONTEXT_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(log.contains(" <E> Invalid context handle\n"));
    EXPECT_EQ(free(nyra::lumo::keyHandle<Nyra_ContextHandle_t>(9)), NYRA_CONTEXT_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(log.contains(" <E> Invalid context handle 0x9\n"));

    const Exact binary(binaryOf({{"g"}}));
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(create(binary, &ctx), 0u);
    context(ctx)->tryBeginCreate();
    EXPECT_EQ(free(ctx), NYRA_CONTEXT_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(log.contains("create in progress"));
    context(ctx)->clearCreateInProgress();
    context(ctx)->tryBeginFree();
    EXPECT_EQ(free(ctx), NYRA_CONTEXT_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(log.contains("free in progress"));
    context(ctx)->clearFreeInProgress();
    EXPECT_EQ(free(ctx), 0u);
    expectEmpty();
}

TEST_F(ContextPipelineTest, FreeOfAContextWithAMissingGraphStillTearsDownTheRest) {
    const Exact binary(binaryOf({{"a"}, {"b"}}));
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(create(binary, &ctx), 0u);
    auto *c = context(ctx);
    const uint32_t first = *c->getGraphHandles().begin();
    // A graph the registry lost: its handle stays in the context.
    auto *lost = graphs_->lookup(first).first;
    const uint64_t env = bundle_.graphEnvs->getEnv(lost->settings.getUint32(gs::kEnvId));
    kestrel_nn_delete(env, static_cast<uint32_t>(lost->getEngineGraphHandle()));
    bundle_.graphEnvs->releaseEnv(*bundle_.router, lost->settings.getUint32(gs::kEnvId));
    graphs_->handles().remove(first);
    support::ApiLogCapture log;
    EXPECT_EQ(free(ctx), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(" <E> Failed to get graph id from context: 6000\n"));
    expectEmpty();
}

TEST_F(ContextPipelineTest, SetConfigAndPropertiesOnARestoredContext) {
    const Exact binary(binaryOf({{"g"}}));
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(create(binary, &ctx), 0u);
    NyraContext_Config_t hint{};
    hint.option = NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT;
    const NyraContext_Config_t *hints[] = {&hint, nullptr};
    // Created from a binary: the creation-time options are accepted silently.
    EXPECT_EQ(pl::contextSetConfig(bundle_, ctx, hints, false), 0u);
    NyraContext_Config_t prio{};
    prio.option = NYRA_CONTEXT_CONFIG_OPTION_PRIORITY;
    prio.priority = NYRA_PRIORITY_HIGH;
    const NyraContext_Config_t *prios[] = {&prio, nullptr};
    EXPECT_EQ(pl::contextSetConfig(bundle_, ctx, prios, false), 0u);
    auto *g = graphs_->lookup(*context(ctx)->getGraphHandles().begin()).first;
    EXPECT_EQ(g->getApiPriority(), 200u);
    EXPECT_EQ(pl::contextSetConfig(bundle_, ctx, nullptr, false), NYRA_CONTEXT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(pl::contextGetProperty(bundle_, ctx, nullptr), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    uint64_t size = 0;
    EXPECT_EQ(pl::contextGetBinarySize(bundle_, ctx, &size), NYRA_COMMON_ERROR_OPERATION_NOT_PERMITTED);
    uint8_t buf[16];
    EXPECT_EQ(pl::contextGetBinary(bundle_, ctx, buf, sizeof buf, &size), NYRA_COMMON_ERROR_OPERATION_NOT_PERMITTED);
    ASSERT_EQ(free(ctx), 0u);
    expectEmpty();
}

TEST_F(ContextPipelineTest, FailuresAfterBindingFreeEverythingTheCreationMade) {
    // The engine refuses the second graph: the first one's engine graph and both graph objects go with the
    // context, and so does the default device.
    fx::pickle::PickleSpec foreign;
    foreign.header.magic = 0x12345678;
    const fx::graph::WordStream refused = fx::pickle::pickle(foreign);
    const Exact engineRefuses(
        binaryOf({{"first"}, {"second", Bytes(refused.char_data(), refused.char_data() + refused.size_bytes())}}));
    // The device cannot give what the graph asks for.
    std::unique_ptr<support::ComposedGraph> greedy = support::makeGraph("greedy", restorablePickle());
    greedy->graph.requestedFeatures.setValue(nyra::lumo::object::feature::kVtcmSize, 0xFFFFFFFFu);
    support::ContextBlobSpec spec;
    spec.graphs = {greedy.get()};
    const Exact featureRefused(containerAround(support::composeContextBlob(spec)));
    struct Case {
        const char *what;
        const Exact &binary;
        Status expected;
        const char *line;
    };
    const Case cases[] = {
        {"engine refuses a graph", engineRefuses, NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY,
         " <E> Fail to create context from binary with err 5005\n"},
        {"unsupported feature", featureRefused, NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY,
         " <E> Request feature vtcm size with value -1 unsupported\n"},
    };
    for (const Case &k : cases) {
        support::ApiLogCapture log;
        Nyra_ContextHandle_t ctx = nullptr;
        EXPECT_EQ(create(k.binary, &ctx), k.expected) << k.what;
        EXPECT_TRUE(log.contains(k.line)) << k.what << "\n" << log.all();
        EXPECT_EQ(ctx, nullptr) << k.what;
        expectEmpty();
    }
}

TEST_F(ContextPipelineTest, TaggedBlobWithAnotherFeatureVersionIsRefused) {
    auto g = support::makeGraph("tagged", restorablePickle());
    Bytes blob = support::composeTaggedBlob({{g.get(), 7, 100, 4, {}}});
    // The feature version is the version byte of its tag word; 0 reads (the reader knows up to 1) but is not
    // the version this backend understands.
    const uint64_t tag = 0xBD000000ull | uint64_t{5} << 8 | 1;
    bool patched = false;
    for (size_t at = 0; at + 8 <= blob.size() && !patched; at += 8) {
        if (support::getU64(blob, at) == tag) {
            support::putU64(blob, at, tag - 1);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    support::ApiLogCapture log;
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(create(Exact(containerAround(blob)), &ctx), NYRA_CONTEXT_ERROR_GET_BINARY_FAILED);
    EXPECT_TRUE(log.contains(" <E> Invalid nyra lumo feature version\n"));
    expectEmpty();
}

TEST_F(ContextPipelineTest, FreeWaitsForAnExecutionThatHoldsTheGraph) {
    const Exact binary(binaryOf({{"running"}}));
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(create(binary, &ctx), 0u);
    auto *graph = graphs_->lookup(*context(ctx)->getGraphHandles().begin()).first;
    // An execution past its checks holds the graph's execution mutex until the engine run ends.
    graph->executionMutex.lock();
    std::atomic<bool> done{false};
    Status freed = 1;
    std::thread t([&] {
        freed = free(ctx);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load()) << "the graph was deleted under a running execution";
    graph->executionMutex.unlock();
    t.join();
    EXPECT_EQ(freed, 0u);
    expectEmpty();
}

TEST_F(ContextPipelineTest, RestoreStoppedEarlyFreesEverythingTheCreationMade) {
    // A graph asking for Flarc decoding on a device without it, and graphs asking for an address-space
    // reservation, which this router does not make: the restore stops at once, yet the call frees the context
    // and the graphs that had joined it, as every other failure does.
    std::unique_ptr<support::ComposedGraph> flarc = support::makeGraph("flarc", restorablePickle());
    flarc->graph.settings.setUint32(gs::kFlarcMarks, 1, nyra::kSettingOverride, nyra::kKeepMark);
    std::unique_ptr<support::ComposedGraph> plain = support::makeGraph("plain", restorablePickle());
    std::unique_ptr<support::ComposedGraph> reserving = support::makeGraph("reserving", restorablePickle());
    reserving->graph.graphWords[0] = 4096;
    struct Case {
        const char *what;
        std::vector<const support::ComposedGraph *> graphs;
        Status expected;
    };
    const Case cases[] = {
        {"flarc refused", {plain.get(), flarc.get()}, NYRA_COMMON_ERROR_NOT_SUPPORTED},
        {"reservation refused", {plain.get(), reserving.get()}, NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY},
    };
    for (const Case &k : cases) {
        support::ContextBlobSpec spec;
        spec.graphs = k.graphs;
        const Exact binary(containerAround(support::composeContextBlob(spec)));
        Nyra_ContextHandle_t ctx = nullptr;
        EXPECT_EQ(create(binary, &ctx), k.expected) << k.what;
        EXPECT_EQ(ctx, nullptr) << k.what;
        expectEmpty();
    }
}

TEST_F(ContextPipelineTest, AGraphRecordWithTwoTensorsOfOneIdIsRefused) {
    // The graph keeps its tensors by id: a second tensor under one id would leave a definition pointing at a
    // tensor that was replaced.
    std::unique_ptr<support::ComposedGraph> g = support::makeGraph("twins", restorablePickle());
    g->input({1, "a", 0, 0x0108, {1, 4}}).input({1, "b", 0, 0x0108, {1, 4}});
    support::ContextBlobSpec spec;
    spec.graphs = {g.get()};
    const Exact binary(containerAround(support::composeContextBlob(spec)));
    support::ApiLogCapture log;
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(create(binary, &ctx), NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
    EXPECT_TRUE(log.contains(" <E> Failed to read out metadata of graph 0.\n"));
    EXPECT_EQ(ctx, nullptr);
    expectEmpty();
}

TEST_F(ContextPipelineTest, CreationVerifiesTheContextRecordOnce) {
    // Every step of a creation (meta information, features, encryption information, each graph's record and
    // engine blob, the deferred accounting) reads the record that was verified first, however many graphs
    // the binary holds and whether the restore runs at once or later from the kept task.
    std::vector<std::unique_ptr<support::ComposedGraph>> owned;
    support::ContextBlobSpec spec;
    for (int i = 0; i < 50; ++i) {
        owned.push_back(support::makeGraph("g" + std::to_string(i), restorablePickle()));
        spec.graphs.push_back(owned.back().get());
    }
    NyraContext_Config_t defer{};
    defer.option = NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT;
    defer.deferGraphInit = 1;
    const NyraContext_Config_t *deferred[] = {&defer, nullptr};
    struct Case {
        const char *what;
        Bytes blob;
        const NyraContext_Config_t **config;
    };
    const Case cases[] = {
        {"chained", support::composeContextBlob(spec), nullptr},
        {"unchained", support::composeUnchainedContextBlob(spec), nullptr},
        {"chained, restore deferred", support::composeContextBlob(spec), deferred},
    };
    for (const Case &k : cases) {
        const Exact binary(containerAround(k.blob));
        const uint64_t before = nyra::contextRecordVerifications();
        Nyra_ContextHandle_t ctx = nullptr;
        ASSERT_EQ(create(binary, &ctx, k.config), 0u) << k.what;
        if (k.config != nullptr) {
            // What a finalize would run: the kept task, long after the creation call returned.
            ASSERT_EQ(context(ctx)->deferredInit->initFunction(0, 0), 0u) << k.what;
        }
        EXPECT_EQ(context(ctx)->getGraphCount(), 50u) << k.what;
        EXPECT_EQ(nyra::contextRecordVerifications() - before, 1u) << k.what;
        ASSERT_EQ(free(ctx), 0u) << k.what;
        expectEmpty();
    }
}

TEST_F(ContextPipelineTest, DeferredLegacyBlobIsRefusedWhenItsGraphsCannotBeCounted) {
    // A legacy blob has no context record: the deferred accounting looks its engine blobs up in the blob
    // itself, finds none there, and the creation undoes its binding.
    auto g = support::makeGraph("tagged", restorablePickle());
    const Exact binary(containerAround(support::composeTaggedBlob({{g.get(), 7, 100, 4, {}}})));
    NyraContext_Config_t defer{};
    defer.option = NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT;
    defer.deferGraphInit = 1;
    const NyraContext_Config_t *list[] = {&defer, nullptr};
    support::ApiLogCapture log;
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(create(binary, &ctx, list), NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY);
    EXPECT_TRUE(log.contains(" <E> Failed to read out graph 0.\n"));
    EXPECT_EQ(ctx, nullptr);
    expectEmpty();
}
