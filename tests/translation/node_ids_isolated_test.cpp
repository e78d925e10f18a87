// Node ids are process-wide: the first node this process builds is 16, and the nodes a translation inserts
// in front of its main node take the ids after it.

#include "support/fresh_process.h"
#include "translation/translation_fixture.h"

namespace {

using support::OpConfigBuilder;
using support::RecordedNode;
using Defs = std::vector<kestrel_nn_inputdef>;

TEST_F(TranslationTest, FirstNodeIsSixteenAndItsCastTakesTheNextId) {
    // The ids count on for the process.
    support::in_fresh_process([&] {
        // A type without parameters: no constant is drawn before the inputs are walked.
        OpConfigBuilder b("ElementWiseMultiply");
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1024});
        b.input(b.bwScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {1, 1024}), 4, 0.5f, 0));
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1024});
        addAll(b);
        uint32_t id = 0;
        ASSERT_EQ(build(b, &id), 0u);
        EXPECT_EQ(id, 16u);
        const RecordedNode *cast = engine.byId(17);
        ASSERT_NE(cast, nullptr);
        EXPECT_EQ(cast->name, "NYRA_CastInt4ToInt8");
        EXPECT_EQ(cast->inputs, (Defs{{2, 1}}));
        const RecordedNode &node = engine.lastOp();
        EXPECT_EQ(node.id, 16u);
        EXPECT_EQ(node.name, "NYRA_ElementWiseMultiply");
        EXPECT_EQ(node.inputs, (Defs{{2, 0}, {17, 0}}));
        EXPECT_EQ(graph.tensors.at(b.config().v1.outputTensors[0].v1.id)->inputDef.producerId, 16u);
        // The next operation's node takes the next id.
        OpConfigBuilder c("Relu");
        c.input(NYRA_DATATYPE_FLOAT_32, {4});
        c.output(NYRA_DATATYPE_FLOAT_32, {4});
        graph.tensors.clear();
        addAll(c);
        ASSERT_EQ(build(c, &id), 0u);
        EXPECT_EQ(id, 18u);
    });
}

} // namespace
