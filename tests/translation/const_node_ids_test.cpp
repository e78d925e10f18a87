// The node ids of the constants the router builds for a graph tensor reach the tensor: op translation reports
// the ids of the nodes it appended, the router passes them on, and the graph-building port hands each to the
// tensor setting that keeps it.

#include <gtest/gtest.h>

#include <memory>

#include "nyra/lumo/provider/RouterGraphBuildPort.h"
#include "support/fixed_answer_router.h"
#include "translation/translation_fixture.h"

namespace {

using nyra::lumo::ConstNodeIds;
using nyra::lumo::ConstNodeKind;
using support::RecordedNode;

TEST_F(TranslationTest, ConstantCallsReportTheNodesTheyBuilt) {
    const auto translation = tr::makeOpTranslation(nullptr, 73);
    const nyra::lumo::EngineNodeTarget target{5, 7, &engine.functions(), &graph};
    support::OpConfigBuilder b("X");
    const float values[4] = {1.0f, -2.0f, 0.5f, 8.0f};
    const Nyra_Tensor_t data = b.withData(b.tensor(NYRA_DATATYPE_FLOAT_32, {1, 1, 1, 4}), values, sizeof values);
    const Nyra_Tensor_t axis =
        b.axisScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {3}), 0, {{0.5f, 0}, {0.25f, 0}, {2.0f, 0}});
    const Nyra_Tensor_t bwAxis =
        b.bwAxisScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {2}), 4, 0, {0.75f, 3.0f}, {0, 0});
    const Nyra_Tensor_t block =
        b.blockEncoding(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {2, 8}), {2, 4}, {{0.5f, 0}, {4.0f, 0}});
    std::vector<uint8_t> blockScales(32, 7);
    const Nyra_Tensor_t expansion =
        b.blockwiseExpansion(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {2, 8}), 1,
                             std::vector<Nyra_ScaleOffset_t>(8, {0.5f, 0}), 4, 2, blockScales);
    const Nyra_Tensor_t vector =
        b.vectorEncoding(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {4, 4}), 3, {11, 12, 13}, 70, 80, {1, 2, 250});
    // What each node holds tells which id it is: the data or scales, the block scales, the parameters.
    struct Case {
        const char *what;
        const Nyra_Tensor_t &tensor;
        ConstNodeKind kind;
        std::vector<float> first;
        bool blockScaleNode;
        std::vector<uint32_t> params;
    };
    const Case cases[] = {
        {"data", data, ConstNodeKind::Data, {1.0f, -2.0f, 0.5f, 8.0f}, false, {}},
        {"per-axis", axis, ConstNodeKind::PerAxis, {0.5f, 0.25f, 2.0f}, false, {}},
        {"bit-width per-axis", bwAxis, ConstNodeKind::PerAxis, {0.75f, 3.0f}, false, {}},
        {"block", block, ConstNodeKind::Block, {0.5f, 4.0f}, false, {2, 4}},
        {"blockwise expansion",
         expansion,
         ConstNodeKind::BlockwiseExpansion,
         std::vector<float>(8, 0.5f),
         true,
         {4, 2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        engine.nodes.clear();
        ConstNodeIds ids{9, 9, 9};
        ASSERT_EQ(translation->appendConstNodes(target, c.tensor, c.kind, ids), 0u);
        ASSERT_NE(ids[0], 0u);
        const RecordedNode *first = engine.byId(ids[0]);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(support::valuesOf<float>(first->data), c.first);
        if (c.blockScaleNode) {
            ASSERT_NE(engine.byId(ids[1]), nullptr);
            EXPECT_EQ(engine.byId(ids[1])->data, blockScales);
        } else {
            EXPECT_EQ(ids[1], 0u);
        }
        if (c.params.empty()) {
            EXPECT_EQ(ids[2], 0u);
        } else {
            ASSERT_NE(engine.byId(ids[2]), nullptr);
            EXPECT_EQ(support::valuesOf<uint32_t>(engine.byId(ids[2])->data), c.params);
        }
        // Every node the call built is one of the ids.
        size_t named = 0;
        for (const auto &n : engine.nodes)
            named += n.id == ids[0] || n.id == ids[1] || n.id == ids[2] ? 1 : 0;
        EXPECT_EQ(named, engine.nodes.size());
    }
    ConstNodeIds ids{};
    ASSERT_EQ(translation->appendConstNodes(target, vector, ConstNodeKind::Vector, ids), 0u);
    EXPECT_EQ(support::valuesOf<uint32_t>(engine.byId(ids[0])->data), (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_EQ(support::valuesOf<uint32_t>(engine.byId(ids[2])->data), (std::vector<uint32_t>{70, 80, 1, 2, 250}));

    // A refused node leaves no id behind, as the calls without ids do.
    engine.constAnswers[0] = -1;
    engine.nodes.clear();
    ids = {9, 9, 9};
    EXPECT_EQ(translation->appendConstNodes(target, block, ConstNodeKind::Block, ids), 1100u);
    EXPECT_EQ(ids, (ConstNodeIds{0, 0, 0}));
}

// A router that built its constants as nodes 21, 22 and 23.
class IdRouter final : public nyra::lumo::FixedAnswerRouter {
public:
    nyra::Status appendConstNodes(obj::LumoGraph &, const Nyra_Tensor_t &, ConstNodeKind kind, uint64_t,
                                  ConstNodeIds &ids) override {
        kinds.push_back(kind);
        ids = {21, 22, 23};
        return 0;
    }
    std::vector<ConstNodeKind> kinds;
};

TEST(GraphBuildPort, TheTensorGetsTheIdsOfItsConstants) {
    std::unique_ptr<nyra::lumo::RouterPort> router = std::make_unique<IdRouter>();
    const auto port = nyra::lumo::makeRouterGraphBuildPort(router);
    obj::LumoGraph graph;
    support::OpConfigBuilder b("X");
    obj::LumoTensor tensor(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {2, 8}));
    uint32_t one = 0, two = 0, three[3] = {0, 0, 0};
    EXPECT_EQ(port->appendConstNode(graph, tensor, 0, &one), 0u);
    EXPECT_EQ(one, 21u);
    EXPECT_EQ(port->appendQuantizedConstNode(graph, tensor, 0, &one), 0u);
    EXPECT_EQ(one, 21u);
    EXPECT_EQ(port->appendBlockQuantConstNode(graph, tensor, 0, &one, &two), 0u);
    EXPECT_EQ(one, 21u);
    EXPECT_EQ(two, 23u);
    EXPECT_EQ(port->appendBlockExpansionConstNode(graph, tensor, 0, three), 0u);
    EXPECT_EQ(std::vector<uint32_t>(three, three + 3), (std::vector<uint32_t>{21, 22, 23}));
    EXPECT_EQ(static_cast<IdRouter &>(*router).kinds,
              (std::vector<ConstNodeKind>{ConstNodeKind::Data, ConstNodeKind::PerAxis, ConstNodeKind::Block,
                                          ConstNodeKind::BlockwiseExpansion}));

    // A router that reports no ids answers through its plain calls, ids 0.
    router = std::make_unique<nyra::lumo::FixedAnswerRouter>();
    one = 5;
    EXPECT_EQ(port->appendConstNode(graph, tensor, 0, &one), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(one, 0u);
}

} // namespace
