// The normalization, softmax, parameterised activation and generic elementwise translators: the parameter
// inputs each appends in order (given ones, defaults with their bytes and element types), the lines each
// logs around them, and the axis fix-ups of the shimmed parameters.

#include <cstring>
#include <string>
#include <vector>

#include "translation/translation_fixture.h"

using support::OpConfigBuilder;
using support::RecordedNode;

namespace {

std::vector<uint8_t> words(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(x >> (8 * k)));
    return out;
}
std::vector<uint8_t> floats(float f) {
    uint32_t w = 0;
    std::memcpy(&w, &f, 4);
    return words({w});
}
const std::vector<uint8_t> kTrue{1};
constexpr uint32_t kInt = 5, kFloat = 4, kByte = 1;

// A parameter the configuration gives (a UINT_32 1 under that name) or a default: its bytes and engine type.
struct Param {
    std::string given;
    std::vector<uint8_t> bytes;
    uint32_t elementType = 0;
};
Param given(const std::string &name) {
    return {name, words({1}), 0};
}

struct TranslatorCase {
    const char *what;
    const char *type;
    std::vector<std::string> givenNames;
    std::vector<Param> params;
    std::vector<std::string> lines;       // in this order among the log's lines
    std::vector<uint32_t> backfills = {}; // of the axis fix-ups, in order
    uint32_t inputRank = 4;
    size_t inputs = 1;
};

// Whether want appears in lines in order (other lines may come between).
bool inOrder(const std::vector<std::string> &lines, const std::vector<std::string> &want) {
    size_t k = 0;
    for (const std::string &l : lines)
        if (k < want.size() && l == want[k]) ++k;
    return k == want.size();
}

TEST_F(TranslationTest, NormalizationAndActivationTranslatorsAppendTheirParameters) {
    const TranslatorCase cases[] = {
        {"InstanceNorm with normalize_variance, not appended",
         "InstanceNorm",
         {"normalize_variance"},
         {{"", words({0x2B8CBCCC}), kFloat}, {"", words({0}), kInt}, {"", words({0}), kInt}},
         {" <V> Op InstanceNorm adding scalar param epsilon\n", " <V> Op InstanceNorm adding scalar param mode\n",
          " <V> Op InstanceNorm adding scalar param region\n"}},
        {"L2Norm without axes or axis: axis 0",
         "L2Norm",
         {},
         {{"", words({0}), kInt}, {"", words({0x2B8CBCCC}), kFloat}},
         {" <V> Op L2Norm adding param axes\n", " <V> Fail to find param axes\n",
          " <V> Op L2Norm adding mandatory param axis\n", " <V> Op L2Norm shim added for param axis\n",
          " <V> Op L2Norm adding scalar param epsilon\n"},
         {}},
        {"L2Norm with axes",
         "L2Norm",
         {"axes"},
         {given("axes"), {"", words({0x2B8CBCCC}), kFloat}},
         {" <V> Op L2Norm adding param axes\n", " <V> Op L2Norm shim added for param axes\n",
          " <V> Op L2Norm adding scalar param epsilon\n"},
         {}},
        {"LayerNorm on rank 3: backfill 1",
         "LayerNorm",
         {"axes"},
         {{"", words({0x3A83126F}), kFloat}, given("axes")},
         {" <V> Op LayerNorm adding mandatory param axes\n", " <V> Op LayerNorm shim added for param axes\n"},
         {1},
         3},
        {"RmsNorm on rank 3: backfill 1",
         "RmsNorm",
         {"axes"},
         {{"", words({0x358637BD}), kFloat}, given("axes")},
         {" <V> Op RmsNorm adding mandatory param axes\n", " <V> Op RmsNorm shim added for param axes\n"},
         {1},
         3},
        {"Lrn",
         "Lrn",
         {"radius"},
         {{"", floats(1.0f), kFloat},
          {"", floats(0.5f), kFloat},
          {"", floats(1.0f), kFloat},
          given("radius"),
          {"", words({0}), kInt}},
         {" <V> Op Lrn adding mandatory param radius\n"}},
        {"Softmax on rank 4: axis 3, no fix-up",
         "Softmax",
         {},
         {{"", floats(1.0f), kFloat}, {"", words({3}), kInt}},
         {" <V> Op Softmax adding scalar param beta\n", " <V> Op Softmax adding mandatory param axis\n",
          " <V> Op Softmax shim added for param axis\n"},
         {}},
        {"Softmax on rank 2: axis 1, backfill 2",
         "Softmax",
         {},
         {{"", floats(1.0f), kFloat}, {"", words({1}), kInt}},
         {" <V> Op Softmax adding mandatory param axis\n", " <V> Op Softmax shim added for param axis\n"},
         {2},
         2},
        {"LogSoftmax on rank 2: axis first, backfill 2",
         "LogSoftmax",
         {"axis"},
         {given("axis"), {"", floats(1.0f), kFloat}},
         {" <V> Op LogSoftmax adding mandatory param axis\n", " <V> Op LogSoftmax shim added for param axis\n"},
         {2},
         2},
        {"Elu", "Elu", {}, {{"", floats(1.0f), kFloat}}, {}},
        {"ReluMinMax",
         "ReluMinMax",
         {"min_value", "max_value"},
         {given("min_value"), given("max_value")},
         {" <V> Op ReluMinMax adding mandatory param min_value\n",
          " <V> Op ReluMinMax adding mandatory param max_value\n"}},
        {"ElementWiseBinary", "ElementWiseBinary", {}, {{"", words({0}), kInt}}, {}, {}, 4, 2},
        {"ElementWiseUnary", "ElementWiseUnary", {}, {{"", words({0}), kInt}}, {}},
        {"IsInf", "IsInf", {}, {{"", kTrue, kByte}, {"", kTrue, kByte}}, {}},
        {"ElementWiseNeuron operation 1 (given as 1): defaults 0.0",
         "ElementWiseNeuron",
         {"operation"},
         {given("operation"),
          {"", floats(0.0f), kFloat},
          {"", floats(0.0f), kFloat},
          {"", floats(0.0f), kFloat},
          {"", floats(0.0f), kFloat},
          {"", floats(-1.0f), kFloat}},
         {" <V> Op ElementWiseNeuron adding mandatory scalar param operation\n",
          " <V> Op ElementWiseNeuron checking optional scalar param alpha based on operation value\n",
          " <V> Op ElementWiseNeuron: operation 1, adding param alpha 0.000000\n",
          " <V> Op ElementWiseNeuron checking optional scalar param beta based on operation value\n",
          " <V> Op ElementWiseNeuron: operation 1, adding param beta 0.000000\n",
          " <V> Op ElementWiseNeuron adding scalar param min_value = None\n",
          " <V> Op ElementWiseNeuron adding scalar param max_value = None\n",
          " <V> Op ElementWiseNeuron adding scalar param threshold = -1.0\n"}},
        {"GroupNorm with one input",
         "GroupNorm",
         {"epsilon", "group"},
         {given("epsilon"), given("group")},
         {" <V> Handling Optional Input Tensor begins\n", " <V> AppendInputParams_GroupNorm begins\n",
          " <V> Op GroupNorm adding mandatory param epsilon\n", " <V> Op GroupNorm adding mandatory param group\n",
          " <V> AppendInputParams_GroupNorm complete\n"}},
    };
    for (const TranslatorCase &c : cases) {
        SCOPED_TRACE(c.what);
        OpConfigBuilder b(c.type);
        for (size_t i = 0; i < c.inputs; ++i)
            b.input(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(c.inputRank, 2));
        b.output(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(c.inputRank, 2));
        for (const std::string &name : c.givenNames)
            b.scalarU32(name, 1);
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        log.clear();
        ASSERT_EQ(build(b), 0u);
        const RecordedNode &node = engine.lastOp();
        // GroupNorm's defaults for gamma and beta stand between its input and its parameters.
        const size_t first = std::string(c.type) == "GroupNorm" ? 3 : c.inputs;
        ASSERT_EQ(node.inputs.size(), first + c.params.size());
        for (size_t k = 0; k < c.params.size(); ++k) {
            SCOPED_TRACE("parameter " + std::to_string(k));
            uint32_t id = node.inputs[first + k].id;
            for (const RecordedNode *fix : engine.of(RecordedNode::Axis))
                if (fix->id == id) id = fix->source;
            const RecordedNode *constant = engine.byId(id);
            ASSERT_NE(constant, nullptr);
            const Param &want = c.params[k];
            EXPECT_EQ(constant->data, want.bytes);
            if (want.given.empty()) {
                EXPECT_EQ(constant->outputs[0].elementtype, want.elementType);
            }
        }
        std::vector<uint32_t> backfills;
        for (const RecordedNode *fix : engine.of(RecordedNode::Axis))
            backfills.push_back(fix->backfill);
        EXPECT_EQ(backfills, c.backfills);
        EXPECT_TRUE(inOrder(log.texts(4), c.lines));
    }
}

// The neuron's defaults come from its first parameter's 32-bit value, whatever that parameter is: a threshold
// whose bits are 7 asks for the SOFTPLUS defaults although the operation is ELU.
TEST_F(TranslationTest, NeuronDefaultsFollowTheFirstParameter) {
    OpConfigBuilder b("ElementWiseNeuron");
    b.input(NYRA_DATATYPE_FLOAT_32, {4});
    b.output(NYRA_DATATYPE_FLOAT_32, {4});
    float seven;
    const uint32_t bits = 7;
    std::memcpy(&seven, &bits, 4);
    b.scalarF32("threshold", seven);
    b.scalarU32("operation", 0);
    addAll(b);
    ASSERT_EQ(build(b), 0u);
    const RecordedNode &node = engine.lastOp();
    ASSERT_EQ(node.inputs.size(), 7u);
    EXPECT_EQ(engine.byId(node.inputs[2].id)->data, floats(0.0f));
    EXPECT_EQ(engine.byId(node.inputs[3].id)->data, floats(1.0f));
    EXPECT_TRUE(logged(" <V> Op ElementWiseNeuron: operation 7, adding param beta 1.000000\n"));
}

TEST_F(TranslationTest, NormalizationTranslatorsRefuseAMissingMandatoryParameter) {
    struct Missing {
        const char *type;
        std::vector<std::string> givenNames;
    };
    for (const Missing &m : {Missing{"LayerNorm", {"epsilon"}}, Missing{"RmsNorm", {}}, Missing{"LogSoftmax", {"beta"}},
                             Missing{"Lrn", {"alpha"}}, Missing{"ReluMinMax", {"min_value"}},
                             Missing{"ReluMinMax", {"max_value"}}, Missing{"GroupNorm", {"epsilon"}}}) {
        SCOPED_TRACE(m.type);
        OpConfigBuilder b(m.type);
        b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 4});
        b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 4});
        for (const std::string &name : m.givenNames)
            b.scalarF32(name, 0.5f);
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        EXPECT_EQ(build(b), 6000u);
        EXPECT_TRUE(engine.of(RecordedNode::Op).empty());
    }
}

} // namespace
