// The router's node-building calls through op translation into the real engine, which builds graphs in
// execute mode only: an added node is refused with 6007, a constant with 1100, never with the engine's -1.

#include <gtest/gtest.h>

#include <memory>

#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"
#include "nyra/lumo/router/Router.h"
#include "nyra/lumo/translation/OpPackageManager.h"
#include "nyra/lumo/translation/Translation.h"
#include "support/api_log_capture.h"
#include "support/op_config_builder.h"

namespace {

using namespace nyra::lumo;

// Runs the router's node calls against an engine graph that SetUp really creates. The same handle
// goes into the object graph, so what the router appends to `graph` is aimed at that engine graph.
class RouterTranslation : public ::testing::Test {
protected:
    // The order matters: the environment must be open before getEnv can hand out its handle, and
    // creating the graph needs that handle.
    void SetUp() override {
        ASSERT_EQ(envs.openDefaultEnv(router), 0u);
        env = envs.getEnv(0);
        uint32_t handle = 0;
        ASSERT_EQ(router.createEngineGraph("built", handle, env), 0u);
        graph.engineGraphHandle = handle;
        graph.engineGraphId = router.getEngineGraphId(handle, env);
    }
    // The engine graph goes first because deleting it still needs `env`; after closeDefaultEnv
    // that handle is no longer open.
    void TearDown() override {
        (void)kestrel_nn_delete(env, static_cast<uint32_t>(graph.engineGraphHandle));
        envs.closeDefaultEnv(router);
    }
    // Registers a tensor as a graph input: its source is output `index` of node 2, and `true`
    // marks that source as assigned. The map is keyed by tensor id, so a second tensor with the
    // same id replaces the first.
    void add(const Nyra_Tensor_t &t, uint32_t index) {
        auto tensor = std::make_unique<object::LumoTensor>(t);
        tensor->initSettings(false);
        tensor->inputDef = {2, index, true};
        graph.tensors[t.v1.id] = std::move(tensor);
    }

    RouterKestrel router;
    GraphEnvRegistry envs;
    uint64_t env = 0;
    object::LumoGraph graph;
    translation::OpPackageManager packages;
    std::unique_ptr<OpTranslation> translation = translation::makeOpTranslation(&packages, 73);
};

TEST_F(RouterTranslation, TheEnginesRefusalReachesTheCallerAsTheTranslationsStatus) {
    support::OpConfigBuilder b("ElementWiseAdd");
    add(b.inputAt(b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 4})), 0);
    add(b.inputAt(b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 4})), 1);
    const size_t out = b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 4});
    // The output gets no inputDef, since no node has produced it yet.
    graph.tensors[b.outputAt(out).v1.id] = std::make_unique<object::LumoTensor>(b.outputAt(out));
    support::ApiLogCapture log;
    // The begin line checked next shows that translation had started on the node's parameters, so
    // 6007 is not an early rejection of the configuration.
    EXPECT_EQ(router.appendOpNode(graph, b.config(), translation.get(), env), 6007u);
    EXPECT_TRUE(log.contains(" <V> AppendInputParams_ElementWiseAdd begin\n"));
    EXPECT_TRUE(log.contains(" <E> Failed to append node vosk.corvex::NYRA_ElementWiseAdd\n"));
    EXPECT_TRUE(log.contains(" <E> Failed to construct common node for graph "));

    // The shape 1*2*2*4 holds 16 floats, so `sizeof values` is 64 bytes, exactly the tensor's data
    // size.
    const float values[16] = {};
    Nyra_Tensor_t constant = b.withData(b.tensor(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 4}), values, sizeof values);
    constant.v1.type = NYRA_TENSOR_TYPE_STATIC;
    EXPECT_EQ(router.appendConstNode(graph, constant, translation.get(), env), 1100u);
    EXPECT_TRUE(log.contains(" <E> Failed to construct const for graph "));
}

} // namespace
