// Operations become engine nodes: ids, inputs with casts and reshapes, default biases, scale inputs,
// translators' parameters and the engine's answer.

#include <cstring>

#include "translation/translation_fixture.h"

namespace {

using support::OpConfigBuilder;
using support::RecordedNode;
using Defs = std::vector<kestrel_nn_inputdef>;

// A 1x4x4x3 Conv2d of the weight (made by the caller from a 1x1x3x2 tensor) with a 32-bit bias and scalar
// stride and pad_amount.
void conv2d(OpConfigBuilder &b, const Nyra_Tensor_t &weight,
            Nyra_DataType_t activation = NYRA_DATATYPE_UFIXED_POINT_8) {
    b.input(activation, {1, 4, 4, 3});
    b.input(weight);
    // The bias is passed explicitly, one value for each of the 2 output channels, so no default
    // bias constant gets built for these nodes. DefaultBiases covers the cases where it is absent
    // or null.
    b.input(b.tensor(NYRA_DATATYPE_SFIXED_POINT_32, {2}));
    b.output(activation, {1, 4, 4, 2});
    b.scalarU32("stride", 1);
    b.scalarU32("pad_amount", 0);
}

TEST_F(TranslationTest, BlockWeightOfFullyConnectedTakesScaleAndParameterInputs) {
    OpConfigBuilder b("FullyConnected");
    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 64});
    // A 32x64 weight cut into 1x32 blocks gives 32 * 2 = 64 blocks, which is why 64 scale and
    // offset pairs are supplied. Changing the weight or block dimensions means changing this count
    // too.
    const size_t w = b.input(b.blockEncoding(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {32, 64}), {1, 32},
                                             std::vector<Nyra_ScaleOffset_t>(64, {0.5f, 0})));
    b.input(b.tensor(NYRA_DATATYPE_SFIXED_POINT_32, {32}));
    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 32});
    addAll(b);
    // The settings live on the graph's own tensor, so the lookup has to follow addAll; at() throws
    // if the weight has not been registered. The values 90 and 91 are arbitrary node ids that no
    // recorded node has to match: the test only follows them into the input list, as the scale
    // input and the parameter input.
    obj::LumoTensor &weight = *graph.tensors.at(b.inputAt(w).v1.id);
    weight.settings.setUint32(obj::tensor_setting::kFirstConstNode, 90, nyra::kSettingOverride, nyra::kKeepMark);
    weight.settings.setUint32(obj::tensor_setting::kLastConstNode, 91, nyra::kSettingOverride, nyra::kKeepMark);
    uint32_t id = 0;
    ASSERT_EQ(build(b, &id), 0u);
    const RecordedNode &node = engine.lastOp();
    EXPECT_EQ(node.name, "NYRA_FullyConnected_w_blk_scale");
    // The cast has to exist before the node that reads it, so it is the first recorded Op while
    // the FullyConnected node is the last. Both come out of the single build call.
    const RecordedNode *cast = engine.of(RecordedNode::Op).front();
    EXPECT_EQ(cast->name, "NYRA_CastInt4ToInt8");
    const RecordedNode *keepDims = engine.of(RecordedNode::Const).back();
    // The order is positional. Data is {2, 0} and bias {2, 2}, both straight from the graph; the
    // weight's own {2, 1} is replaced by output 0 of the cast. The one default parameter takes
    // index 3, and the two ids from the weight's settings follow at 4 and 5, the indexes that the
    // log lines below name.
    EXPECT_EQ(node.inputs, (Defs{{2, 0}, {cast->id, 0}, {2, 2}, {keepDims->id, 0}, {90, 0}, {91, 0}}));
    EXPECT_TRUE(logged(" <V> block (or vector) quant tensor for op FullyConnected\n"));
    EXPECT_TRUE(logged(" <V> TypicalOp FullyConnected_w_blk_scale appending scale input index 4\n"));
    EXPECT_TRUE(logged(" <V> TypicalOp FullyConnected_w_blk_scale appending params input index 5\n"));
}

// Both types get the same configuration, so the different outcomes come from the op type alone:
// Conv2d takes a per-channel weight and ElementWiseAdd is refused for it.
TEST_F(TranslationTest, PerChannelWeightIsAcceptedByItsListOnly) {
    for (const char *type : {"Conv2d", "ElementWiseAdd"}) {
        OpConfigBuilder b(type);
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 3});
        // The quantized axis is 3, whose length is 2, hence two scale and offset pairs.
        const size_t w = b.input(
            b.axisScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {1, 1, 3, 2}), 3, {{0.5f, 0}, {0.25f, 0}}));
        b.input(b.tensor(NYRA_DATATYPE_SFIXED_POINT_32, {2}));
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 2});
        b.tensorU32("stride", {1, 1});
        b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
        // The fixture is shared by both passes of the loop. Tensors, recorded nodes and log are
        // emptied each time, or the second pass would find the Conv2d node of the first one and
        // its check for no Op nodes would fail.
        graph.tensors.clear();
        addAll(b);
        // Tensor parameters need a producing node just as inputs do, or the translation fails when
        // it maps them. Parameter 0 (stride) becomes {60, 0} and parameter 1 (pad_amount) {61, 0},
        // which are the defs expected at inputs 3 and 4.
        for (uint32_t p = 0; p < 2; ++p)
            add(b.paramAt(p).tensorParam, {60 + p, 0});
        graph.tensors.at(b.inputAt(w).v1.id)
            ->settings.setUint32(obj::tensor_setting::kFirstConstNode, 95, nyra::kSettingOverride, nyra::kKeepMark);
        engine.nodes.clear();
        log.clear();
        const nyra::Status st = build(b);
        if (std::string(type) == "ElementWiseAdd") {
            // The refusal comes before anything is appended as an operation, so the engine must
            // hold no Op node at all, not merely lack the final one.
            EXPECT_EQ(st, 1000u);
            EXPECT_TRUE(logged(" <E> Op ElementWiseAdd does not support per-channel quant tensor\n"));
            EXPECT_TRUE(engine.of(RecordedNode::Op).empty());
            continue;
        }
        ASSERT_EQ(st, 0u);
        const RecordedNode &node = engine.lastOp();
        EXPECT_EQ(node.name, "NYRA_Conv2d_w_scale");
        // The scale node goes after the parameters, so it is looked up from the back; its id is
        // the 95 stored in the weight's setting. The name gains the suffix _w_scale, where a block
        // encoding gives _w_blk_scale.
        EXPECT_EQ(node.inputs.back(), (kestrel_nn_inputdef{95, 0}));
        // data, weight, bias, stride, pad, group, dilation, reuse_sparse_indices, scale
        EXPECT_EQ(node.inputs.size(), 9u);
        EXPECT_EQ(node.inputs[3], (kestrel_nn_inputdef{60, 0}));
        EXPECT_EQ(node.inputs[4], (kestrel_nn_inputdef{61, 0}));
    }
}

// Neither tensor is given a per-axis or block encoding here. A first constant node recorded in the
// settings of both inputs (80 and 81) is enough to bring about the refusal, so the rule counts
// inputs by that setting.
TEST_F(TranslationTest, TwoInputsWithScaleNodesAreRefused) {
    OpConfigBuilder b("Conv2d");
    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 3});
    b.input(NYRA_DATATYPE_SFIXED_POINT_8, {1, 1, 3, 2});
    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 2});
    b.scalarU32("stride", 1);
    b.scalarU32("pad_amount", 0);
    addAll(b);
    for (uint32_t i = 0; i < 2; ++i)
        graph.tensors.at(b.inputAt(i).v1.id)
            ->settings.setUint32(obj::tensor_setting::kFirstConstNode, 80 + i, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(build(b), 1000u);
    EXPECT_TRUE(logged(" <E> Support only one input having per-axis, block-wise or vector quantization encodings "
                       "or  2\n"));
}

TEST_F(TranslationTest, LowBitEncodingsAreValidated) {
    // A null line means that no message is checked, and a null cast that no cast node is looked
    // for. The refused flag makes the engine turn down the first operation, which for a low-bit
    // weight is the cast.
    struct Case {
        const char *what;
        uint32_t bits;
        uint64_t status;
        const char *line;
        const char *cast;
        bool refused = false;
    };
    // The weight's data type is 8-bit signed in every case and only the encoding's bit width
    // varies. Widths 2 and 4 are widened by a cast node, while 8 is rejected as a configuration
    // with 6005. A cast that the engine turns down gives 6020, not the 6007 of a refused main
    // node.
    const Case cases[] = {
        {"8-bit", 8, 6005, " <E> Invalid 8bit configuration\n", nullptr},
        {"2-bit", 2, 0, nullptr, "NYRA_CastInt2ToInt8"},
        {"4-bit", 4, 0, nullptr, "NYRA_CastInt4ToInt8"},
        {"cast refused", 2, 6020, " <E> Unable to create qint2->qint8 cast op\n", nullptr, true},
    };
    for (const Case &c : cases) {
        OpConfigBuilder b("Conv2d");
        conv2d(b, b.bwScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {1, 1, 3, 2}), c.bits, 0.5f, 0));
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        // Answers are keyed by the position of the operation, so an entry left behind would also
        // refuse the first operation of a later case. They are cleared before the refusing case
        // sets its own.
        engine.opAnswers.clear();
        if (c.refused) engine.opAnswers[0] = -1;
        log.clear();
        EXPECT_EQ(build(b), c.status) << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << c.what;
        }
        if (c.cast != nullptr) {
            EXPECT_EQ(engine.of(RecordedNode::Op).front()->name, c.cast) << c.what;
        }
    }
}

TEST_F(TranslationTest, MultiClassNmsReshapesItsLowRankInputs) {
    OpConfigBuilder b("MultiClassNms");
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 10, 4});
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 10});
    b.input(NYRA_DATATYPE_FLOAT_32, {6, 7});
    // Five outputs are declared so that index 4, the first one aligned differently, exists next to
    // index 3.
    for (int j = 0; j < 5; ++j)
        b.output(NYRA_DATATYPE_FLOAT_32, {1, 3});
    b.scalarF32("iou_threshold", 0.5f);
    addAll(b);
    ASSERT_EQ(build(b), 0u);
    const auto ops = engine.of(RecordedNode::Op);
    // Just one reshape is expected, for input 2. Input 1 has rank 2 as well but goes to the node
    // as it is, so low rank alone does not decide it.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0]->name, "NYRA_Reshape");
    EXPECT_EQ(ops[0]->inputs, (Defs{{2, 2}}));
    // The reshape pads on the left: 6x7 becomes {1, 1, 6, 7}. The main node then reads the
    // reshape's output 0 in place of {2, 2}.
    EXPECT_EQ(dimsOf(ops[0]->outputs[0]), (std::vector<uint32_t>{1, 1, 6, 7}));
    const RecordedNode &node = *ops[1];
    EXPECT_EQ(node.inputs[2], (kestrel_nn_inputdef{ops[0]->id, 0}));
    // Outputs 4 and above are left-aligned.
    EXPECT_EQ(dimsOf(node.outputs[3]), (std::vector<uint32_t>{1, 1, 1, 3}));
    EXPECT_EQ(dimsOf(node.outputs[4]), (std::vector<uint32_t>{1, 3, 1, 1}));
    // The shape record attached to the reshaped value pads on the right instead, giving {6, 7, 1,
    // 1}. The two layouts hold the same 42 elements, but swapping them would tell the engine other
    // dimensions for the same data.
    const auto shapes = engine.of(RecordedNode::Shape);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0]->inputs[0], (kestrel_nn_inputdef{ops[0]->id, 0}));
    EXPECT_EQ(shapes[0]->dims, (std::vector<uint32_t>{6, 7, 1, 1}));
}

TEST_F(TranslationTest, RefusedShapeFixupFailsTheNode) {
    OpConfigBuilder b("MultiClassNms");
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 10, 4});
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 10});
    b.input(NYRA_DATATYPE_FLOAT_32, {6, 7});
    b.output(NYRA_DATATYPE_FLOAT_32, {1, 3});
    b.scalarF32("iou_threshold", 0.5f);
    addAll(b);
    // Only the shape fix-up is turned down; the reshape before it succeeds. The build has to stop
    // there with the status used for a refused node, so the count below finds the reshape and no
    // MultiClassNms operation.
    engine.shapeAnswers[0] = -1;
    EXPECT_EQ(build(b), 6007u);
    EXPECT_EQ(engine.of(RecordedNode::Op).size(), 1u); // the reshape only
}

TEST_F(TranslationTest, EngineRefusalOfTheNodeIs6007) {
    OpConfigBuilder b("ElementWiseAdd");
    b.input(NYRA_DATATYPE_FLOAT_32, {4});
    b.input(NYRA_DATATYPE_FLOAT_32, {4});
    b.output(NYRA_DATATYPE_FLOAT_32, {4});
    addAll(b);
    // The op has no cast or reshape, so position 0 is the ElementWiseAdd node itself.
    engine.opAnswers[0] = -1;
    EXPECT_EQ(build(b), 6007u);
    EXPECT_TRUE(logged(" <E> Failed to append node vosk.corvex::NYRA_ElementWiseAdd\n"));
    // The recorder keeps a node even when its answer is a refusal, which lets the test inspect the
    // inputs that were offered. Parameter appending had already finished by then, so both its
    // begin and complete lines are in the log.
    const RecordedNode &node = engine.lastOp();
    EXPECT_EQ(node.inputs, (Defs{{2, 0}, {2, 1}}));
    EXPECT_TRUE(logged(" <V> AppendInputParams_ElementWiseAdd begin\n"));
    EXPECT_TRUE(logged(" <V> AppendInputParams_ElementWiseAdd complete\n"));
}

TEST_F(TranslationTest, MissingTensorsAreRefused) {
    OpConfigBuilder b("ElementWiseAdd");
    b.input(NYRA_DATATYPE_FLOAT_32, {4});
    b.input(NYRA_DATATYPE_FLOAT_32, {4});
    b.output(NYRA_DATATYPE_FLOAT_32, {4});
    // Only the first input is registered, so the lookup stops at the second, tensor 2. Once that
    // is added too, the same call gets as far as the output, tensor 3. Inputs are thus resolved
    // before outputs, and both failures share status 6000 and differ only in their message.
    add(b.inputAt(0), {2, 0});
    EXPECT_EQ(build(b), 6000u);
    EXPECT_TRUE(logged(" <E> Failed to find tensor 2 in graph 42 during constructing graph nodes\n"));
    add(b.inputAt(1), {2, 1});
    EXPECT_EQ(build(b), 6000u);
    EXPECT_TRUE(logged(" <E> Unable to find output tensor 3\n"));
}

TEST_F(TranslationTest, DefaultBiases) {
    struct Case {
        const char *type;
        uint32_t inType;
        bool nullBias;
        uint32_t length;
        uint32_t elementType;
        size_t bytes;
    };
    // FullyConnected takes its length from dimension 0 of the 256x1024 weight, and the other two
    // from the output's last dimension, 8. The byte counts follow from the element size: 256 * 4 =
    // 1024 and 8 * 4 = 32 for the quantized types, 8 * 2 = 16 for FLOAT_16.
    const Case cases[] = {
        {"FullyConnected", NYRA_DATATYPE_UFIXED_POINT_8, false, 256, 6, 1024},
        {"Conv2d", NYRA_DATATYPE_UFIXED_POINT_8, true, 8, 6, 32},
        {"Batchnorm", NYRA_DATATYPE_FLOAT_16, false, 8, 8, 16},
    };
    for (const Case &c : cases) {
        OpConfigBuilder b(c.type);
        b.input(static_cast<Nyra_DataType_t>(c.inType), {1, 4, 4, 1024});
        b.input(static_cast<Nyra_DataType_t>(c.inType), {256, 1024});
        // A bias can be missing in two ways: no third input at all, or a third input that is a
        // null tensor. Both must end with the default at input 2.
        if (c.nullBias) b.input(b.nullTensor());
        b.output(static_cast<Nyra_DataType_t>(c.inType), {1, 4, 4, 8});
        // Conv2d fails without these two parameters. The other types are given them as well and
        // still build.
        b.scalarU32("stride", 1);
        b.scalarU32("pad_amount", 0);
        graph.tensors.clear();
        addAll(b);
        // The null tensor gets a graph entry of its own, {4, 0}, so that the test can see it being
        // dropped: the node must read the new constant instead of this def, and the entry must be
        // gone from the graph after the build.
        if (c.nullBias) add(b.inputAt(2), {4, 0});
        engine.nodes.clear();
        ASSERT_EQ(build(b), 0u) << c.type;
        // The bias is created before the constants of the parameters, so it is the first Const
        // node of the pass. This holds only because the recorded nodes were cleared just above.
        const RecordedNode *bias = engine.of(RecordedNode::Const).front();
        EXPECT_EQ(dimsOf(bias->outputs[0]), (std::vector<uint32_t>{1, 1, 1, c.length})) << c.type;
        EXPECT_EQ(bias->outputs[0].elementtype, c.elementType) << c.type;
        EXPECT_EQ(bias->data, std::vector<uint8_t>(c.bytes, 0)) << c.type;
        const RecordedNode &node = engine.lastOp();
        EXPECT_EQ(node.inputs.at(2), (kestrel_nn_inputdef{bias->id, 0})) << c.type;
        if (c.nullBias) {
            EXPECT_EQ(graph.tensors.count(b.inputAt(2).v1.id), 0u);
        }
    }
    // Another package never gets one.
    OpConfigBuilder other("Conv2d", "op0", "P");
    other.input(NYRA_DATATYPE_FLOAT_32, {1, 2});
    other.input(NYRA_DATATYPE_FLOAT_32, {1, 2});
    EXPECT_FALSE(tr::needsDefaultBias(other.config()));
    OpConfigBuilder three("BboxTransform");
    // For BboxTransform the answer depends on the number of inputs: with three a default bias is
    // needed, with two it is not.
    for (int i = 0; i < 3; ++i)
        three.input(NYRA_DATATYPE_FLOAT_32, {2});
    EXPECT_TRUE(tr::needsDefaultBias(three.config()));
    OpConfigBuilder two("BboxTransform");
    for (int i = 0; i < 2; ++i)
        two.input(NYRA_DATATYPE_FLOAT_32, {2});
    EXPECT_FALSE(tr::needsDefaultBias(two.config()));
}

TEST_F(TranslationTest, SixteenBitActivationWithSixteenBitWeightByArchitecture) {
    struct Case {
        uint32_t weightType, arch;
        uint64_t status;
    };
    // The refusal needs both a 16-bit weight and an architecture below 73: 68 and 72 fail, 73
    // builds. The last row keeps the lowest architecture but narrows the weight to 8 bits, which
    // shows that the architecture alone is not refused.
    const Case cases[] = {{NYRA_DATATYPE_UFIXED_POINT_16, 68, 6005},
                          {NYRA_DATATYPE_UFIXED_POINT_16, 72, 6005},
                          {NYRA_DATATYPE_UFIXED_POINT_16, 73, 0},
                          {NYRA_DATATYPE_UFIXED_POINT_8, 68, 0}};
    for (const Case &c : cases) {
        OpConfigBuilder b("Conv2d");
        conv2d(b, b.tensor(static_cast<Nyra_DataType_t>(c.weightType), {1, 1, 3, 2}), NYRA_DATATYPE_UFIXED_POINT_16);
        graph.tensors.clear();
        addAll(b);
        // The first and last cases both use architecture 68 and so would look for the same
        // message. Without clearing, the line logged by the first would be found in the last,
        // where it must be absent.
        log.clear();
        EXPECT_EQ(build(b, nullptr, nullptr, c.arch), c.status) << c.arch;
        // Comparing two booleans checks both directions at once: the message has to be there when
        // the build fails and must not be there when it succeeds.
        EXPECT_EQ(logged(" <E> Op Conv2d does not support A16W16 for dsp arch v" + std::to_string(c.arch) + "\n"),
                  c.status != 0);
    }
}

// The parameters one translator appends when the configuration has none but its mandatory ones.
struct ParamCase {
    const char *type;
    std::vector<std::string> given; // mandatory scalars given as UINT_32 1
    // Expected parameter inputs: the given name, or a default's bytes and engine type.
    struct Param {
        // A non-empty name marks a parameter taken from the configuration, and its bytes and
        // element type are then left unread, so rows fill them with {} and 0. An empty name marks
        // a default, for which both are compared.
        std::string given;
        std::vector<uint8_t> bytes;
        uint32_t elementType;
    };
    std::vector<Param> params;
    // Some defaults depend on the rank, so a row can choose it. Softmax appears twice for this
    // reason: rank 4 gives 3 and rank 2 gives 1, the last axis in each case.
    uint32_t inputRank = 4;
};

// Lays out each word lowest byte first, the way the constants hold it: 0x80 becomes 80 00 00 00.
// The result does not depend on the byte order of the machine that runs the test.
std::vector<uint8_t> u32(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(x >> (8 * k)));
    return out;
}
// Copies the bits of the float rather than converting its value, so 1.0f becomes the word
// 0x3F800000 and the bytes 00 00 80 3F.
std::vector<uint8_t> f32(float f) {
    uint32_t w = 0;
    std::memcpy(&w, &f, 4);
    return u32({w});
}
const std::vector<uint8_t> kFalse{0}, kTrue{1};
constexpr uint32_t kInt = 5, kFloat = 4, kByte = 1;

TEST_F(TranslationTest, TranslatorsAppendTheirParametersInOrderWithDefaults) {
    // Order within a row is what is being tested: parameter k must sit at node input 3 + k,
    // whether it was given or defaulted. Lrn shows the mix, with three defaults ahead of the given
    // radius. Defaults that follow the rank include ChannelShuffle, 2 at rank 3, and ScatterNd, 3
    // at rank 3. Cast and Moments have empty rows, which means that nothing may be appended after
    // the inputs.
    const ParamCase cases[] = {
        {"Argmax", {"axis"}, {{"axis", {}, 0}, {"", kFalse, kByte}}},
        {"Conv2d",
         {"stride", "pad_amount"},
         {{"stride", {}, 0},
          {"pad_amount", {}, 0},
          {"", u32({1}), kInt},
          {"", u32({1, 1}), kInt},
          {"", kFalse, kByte}}},
        {"Conv3d",
         {"stride", "pad_amount"},
         {{"stride", {}, 0},
          {"pad_amount", {}, 0},
          {"", u32({1}), kInt},
          {"", u32({1, 1, 1}), kInt},
          {"", kFalse, kByte}}},
        {"TransposeConv3d",
         {"stride", "pad_amount"},
         {{"stride", {}, 0}, {"pad_amount", {}, 0}, {"", u32({1, 1, 1}), kInt}, {"", u32({1}), kInt}}},
        {"FullyConnected", {}, {{"", kFalse, kByte}}},
        {"PoolAvg2d",
         {"filter_size", "stride", "pad_amount"},
         {{"filter_size", {}, 0}, {"stride", {}, 0}, {"pad_amount", {}, 0}, {"", kFalse, kByte}, {"", u32({0}), kInt}}},
        {"InstanceNorm", {}, {{"", u32({0x2B8CBCCC}), kFloat}, {"", u32({0}), kInt}, {"", u32({0}), kInt}}},
        {"Softmax", {}, {{"", f32(1.0f), kFloat}, {"", u32({3}), kInt}}},
        {"Softmax", {}, {{"", f32(1.0f), kFloat}, {"", u32({1}), kInt}}, 2},
        {"Lrn",
         {"radius"},
         {{"", f32(1.0f), kFloat},
          {"", f32(0.5f), kFloat},
          {"", f32(1.0f), kFloat},
          {"radius", {}, 0},
          {"", u32({0}), kInt}}},
        {"IsInf", {}, {{"", kTrue, kByte}, {"", kTrue, kByte}}},
        {"BatchToSpace", {"block_size"}, {{"block_size", {}, 0}, {"", u32({0, 0, 0, 0}), kInt}}},
        {"ChannelShuffle", {"num_groups"}, {{"num_groups", {}, 0}, {"", u32({2}), kInt}}, 3},
        {"Concat", {}, {{"", u32({0}), kInt}}},
        {"Squeeze", {}, {{"", u32({0xFFFFFFFF}), kInt}}},
        {"ExpandDims", {}, {{"", u32({0}), kInt}, {"", u32({0xFFFFFFFF}), kInt}}},
        {"StridedSlice",
         {"ranges"},
         {{"ranges", {}, 0}, {"", u32({0}), kInt}, {"", u32({0}), kInt}, {"", u32({0}), kInt}, {"", u32({0}), kInt}}},
        {"GatherNd", {}, {{"", u32({0}), kInt}, {"", u32({4}), kInt}, {"", u32({4}), kInt}}},
        {"ScatterNd", {}, {{"", u32({0}), kInt}, {"", u32({3}), kInt}}, 3},
        {"TopK", {"k"}, {{"k", {}, 0}, {"", kTrue, kByte}}},
        {"DetectionOutput",
         {"delta_scaling_factors", "confidence_threshold", "iou_threshold"},
         {{"delta_scaling_factors", {}, 0},
          {"confidence_threshold", {}, 0},
          {"iou_threshold", {}, 0},
          {"", u32({0}), kInt},
          {"", u32({0}), kInt},
          {"", kFalse, kByte},
          {"", kTrue, kByte},
          {"", kTrue, kByte},
          {"", f32(1.0f), kFloat},
          {"", u32({0xFFFFFFFF}), kInt}}},
        {"Resize",
         {},
         {{"", kFalse, kByte},
          {"", u32({0}), kInt},
          {"", u32({0}), kInt},
          {"", u32({0}), kInt},
          {"", f32(-0.75f), kFloat}}},
        {"Lstm",
         {},
         {{"", u32({0}), kInt},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat},
          {"", kTrue, kByte},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat}}},
        {"Buffer",
         {"buffer_size", "buffer_dim"},
         {{"buffer_size", {}, 0},
          {"buffer_dim", {}, 0},
          {"", u32({1}), kInt},
          {"", u32({0}), kInt},
          {"", u32({0}), kInt}}},
        {"ElementWiseNeuron",
         {"operation"},
         {{"operation", {}, 0},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat},
          {"", f32(0), kFloat},
          {"", f32(-1.0f), kFloat}}},
        {"L2Norm", {}, {{"", u32({0}), kInt}, {"", u32({0x2B8CBCCC}), kFloat}}},
        {"Pad", {"pad_amount"}, {{"", u32({0}), kInt}, {"pad_amount", {}, 0}, {"", f32(0), kFloat}}},
        {"OneHot",
         {"depth", "axis"},
         {{"depth", {}, 0}, {"axis", {}, 0}, {"", f32(1.0f), kFloat}, {"", f32(0), kFloat}}},
        {"Cast", {}, {}},
        {"Moments", {}, {}},
    };
    for (const ParamCase &c : cases) {
        OpConfigBuilder b(c.type);
        // Three inputs: the optional-bias types get no default bias.
        for (int i = 0; i < 3; ++i)
            b.input(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(c.inputRank, 2));
        // All dimensions are 2, so a default that varies between rows reflects the op type or the
        // rank, not a dimension.
        b.output(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(c.inputRank, 2));
        for (const std::string &name : c.given)
            b.scalarU32(name, 1);
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        ASSERT_EQ(build(b), 0u) << c.type;
        const RecordedNode &node = engine.lastOp();
        // The exact size rules out extra parameters at the end and also keeps the indexing in the
        // loop below within bounds.
        ASSERT_EQ(node.inputs.size(), 3 + c.params.size()) << c.type;
        for (size_t k = 0; k < c.params.size(); ++k) {
            const auto &want = c.params[k];
            const kestrel_nn_inputdef in = node.inputs[3 + k];
            // A shimmed parameter is read through its fixed-up copy.
            uint32_t id = in.id;
            // An axis parameter reaches the node through an Axis record whose id differs from that
            // of the constant. Following source leads back to the constant, so the same comparison
            // serves direct and shimmed parameters.
            for (const RecordedNode *fix : engine.of(RecordedNode::Axis))
                if (fix->id == id) id = fix->source;
            const RecordedNode *constant = engine.byId(id);
            ASSERT_NE(constant, nullptr) << c.type << " param " << k;
            // Given parameters were all set to the scalar 1 above, so their constant must hold the
            // word 1. Finding it at this position shows that the given value was used there.
            EXPECT_EQ(constant->data, want.given.empty() ? want.bytes : u32({1})) << c.type << " param " << k;
            if (want.given.empty()) {
                EXPECT_EQ(constant->outputs[0].elementtype, want.elementType) << c.type << k;
            }
        }
    }
}

TEST_F(TranslationTest, TranslatorSpecialCases) {
    // GroupNorm with one input: gamma 1.0 then beta 0.0, C of each, before its parameters.
    {
        OpConfigBuilder b("GroupNorm");
        b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 6});
        b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 6});
        b.scalarF32("epsilon", 0.5f);
        b.scalarU32("group", 2);
        addAll(b);
        ASSERT_EQ(build(b), 0u);
        const RecordedNode &node = engine.lastOp();
        // The five inputs are the data, gamma, beta, and then epsilon and group. Both defaults
        // have 6 elements, the last dimension of the input.
        ASSERT_EQ(node.inputs.size(), 5u);
        EXPECT_EQ(support::valuesOf<float>(engine.byId(node.inputs[1].id)->data), std::vector<float>(6, 1.0f));
        EXPECT_EQ(support::valuesOf<float>(engine.byId(node.inputs[2].id)->data), std::vector<float>(6, 0.0f));
        EXPECT_TRUE(logged(" <V> AppendInputParams_GroupNorm begins\n"));
    }
    // Without gamma, beta keeps the third place.
    {
        OpConfigBuilder b("GroupNorm");
        b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 6});
        // The null tensor holds the second place, so beta stays input 2 of the configuration and
        // is registered as {2, 2}. Leaving it out would make beta the second of two inputs, which
        // is refused in the next block.
        b.input(b.nullTensor());
        b.input(NYRA_DATATYPE_FLOAT_32, {6});
        b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 6});
        b.scalarF32("epsilon", 0.5f);
        b.scalarU32("group", 2);
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        ASSERT_EQ(build(b), 0u);
        const RecordedNode &node = engine.lastOp();
        ASSERT_EQ(node.inputs.size(), 5u);
        EXPECT_EQ(node.inputs[0], (kestrel_nn_inputdef{2, 0}));
        EXPECT_EQ(support::valuesOf<float>(engine.byId(node.inputs[1].id)->data), std::vector<float>(6, 1.0f));
        EXPECT_EQ(node.inputs[2], (kestrel_nn_inputdef{2, 2}));
    }
    // Two inputs are refused; a failed default is logged by the filler and by GroupNorm.
    {
        OpConfigBuilder b("GroupNorm");
        b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 6});
        b.input(NYRA_DATATYPE_FLOAT_32, {6});
        b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 6});
        graph.tensors.clear();
        addAll(b);
        EXPECT_EQ(build(b), 6004u);
        EXPECT_TRUE(logged(" <E> Invalid input tensors for GroupNorm\n"));
        OpConfigBuilder one("GroupNorm");
        one.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 6});
        one.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 6});
        graph.tensors.clear();
        addAll(one);
        // Nodes have not been cleared since the previous block, so the number of constants
        // recorded so far is the position of the next one, the gamma default. A fixed 0 would
        // refer to a constant that already exists.
        engine.constAnswers[engine.of(RecordedNode::Const).size()] = -1;
        log.clear();
        EXPECT_EQ(build(one), 1100u);
        EXPECT_EQ(count(" <E> Failed to create default optional tensor\n"), 2u);
        // Later blocks clear the recorded nodes and count from zero again, so a refusal left here
        // could hit one of their constants.
        engine.constAnswers.clear();
    }
    // ElementWiseNeuron's defaults follow its operation.
    struct Neuron {
        uint32_t operation;
        float alpha, beta;
    };
    // Operation 0 defaults alpha to 1 and beta to 0, operation 2 to 0.2 and 0.5, and operation 7
    // to 0 and 1. The node has 7 inputs: the data, the operation and five defaults, with alpha at
    // 2 and beta at 3.
    for (const Neuron &n : {Neuron{0, 1.0f, 0.0f}, Neuron{2, 0.2f, 0.5f}, Neuron{7, 0.0f, 1.0f}}) {
        OpConfigBuilder b("ElementWiseNeuron");
        b.input(NYRA_DATATYPE_FLOAT_32, {4});
        b.output(NYRA_DATATYPE_FLOAT_32, {4});
        b.scalarU32("operation", n.operation);
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        ASSERT_EQ(build(b), 0u);
        const RecordedNode &node = engine.lastOp();
        ASSERT_EQ(node.inputs.size(), 7u);
        EXPECT_EQ(support::valuesOf<float>(engine.byId(node.inputs[2].id)->data), std::vector<float>{n.alpha});
        EXPECT_EQ(support::valuesOf<float>(engine.byId(node.inputs[3].id)->data), std::vector<float>{n.beta});
    }
    EXPECT_TRUE(logged(" <V> Op ElementWiseNeuron: operation 2, adding param alpha 0.200000\n"));
    // L2Norm falls back from axes to axis.
    {
        OpConfigBuilder b("L2Norm");
        b.input(NYRA_DATATYPE_FLOAT_32, {2, 4});
        b.output(NYRA_DATATYPE_FLOAT_32, {2, 4});
        // Only axis is given. The translator looks for axes first, logs that it is not there, and
        // then takes this one.
        b.scalarU32("axis", 1);
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        log.clear();
        ASSERT_EQ(build(b), 0u);
        EXPECT_TRUE(logged(" <V> Fail to find param axes\n"));
        const auto fixes = engine.of(RecordedNode::Axis);
        ASSERT_EQ(fixes.size(), 1u);
        // The tensor has rank 2, and the backfill of 2 equals the dimensions it lacks to reach
        // four. The source constant still holds the original axis 1, so the adjustment is made by
        // the Axis record and not by rewriting the value.
        EXPECT_EQ(fixes[0]->backfill, 2u);
        EXPECT_EQ(engine.byId(fixes[0]->source)->data, u32({1}));
    }
    // Pad of a quantized input: the negated offset as an integer word.
    {
        OpConfigBuilder b("Pad");
        b.input(b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 1}), 0.5f, -128));
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 1});
        // One before and after pair for each of the four dimensions. Height and width get 1 on
        // both sides, so 2 becomes 1 + 2 + 1 = 4, which matches the declared output.
        b.tensorU32("pad_amount", {0, 0, 1, 1, 1, 1, 0, 0}, {4, 2});
        graph.tensors.clear();
        addAll(b);
        add(b.paramAt(0).tensorParam, {70, 0});
        engine.nodes.clear();
        ASSERT_EQ(build(b), 0u);
        const RecordedNode &node = engine.lastOp();
        ASSERT_EQ(node.inputs.size(), 4u);
        EXPECT_EQ(node.inputs[2], (kestrel_nn_inputdef{70, 0}));
        // The encoding's offset is -128, so the padding value is 128, or 0x80, stored as a full
        // 32-bit word although the tensor is 8-bit. With a float input the same parameter defaults
        // to the float 0.
        EXPECT_EQ(engine.byId(node.inputs[3].id)->data, u32({0x80}));
        EXPECT_TRUE(logged(" <V> Set pad_constant_value value to input's offset: 128\n"));
    }
    // OneHot types its values after a quantized output, and gives up on types it has no code for.
    struct Hot {
        uint32_t outType;
        std::vector<uint8_t> on, off;
        uint32_t elementType;
    };
    // The width of the values follows the output type: 1 is one byte for the 8-bit type and the
    // bytes 1, 0 for the 16-bit one. Empty vectors mark the type for which neither value can be
    // made.
    for (const Hot &h :
         {Hot{NYRA_DATATYPE_UFIXED_POINT_8, {1}, {0}, 1}, Hot{NYRA_DATATYPE_UFIXED_POINT_16, {1, 0}, {0, 0}, 2},
          Hot{NYRA_DATATYPE_SFIXED_POINT_16, {}, {}, 0}}) {
        OpConfigBuilder b("OneHot");
        b.input(NYRA_DATATYPE_INT_32, {4});
        b.output(static_cast<Nyra_DataType_t>(h.outType), {4, 3});
        b.scalarU32("depth", 3);
        b.scalarU32("axis", 1);
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        log.clear();
        // The build succeeds even when the on and off values cannot be typed. Those two inputs are
        // then left off, so the node ends after the data, depth and axis, and the error lines are
        // the only sign.
        ASSERT_EQ(build(b), 0u);
        const RecordedNode &node = engine.lastOp();
        if (h.on.empty()) {
            EXPECT_EQ(node.inputs.size(), 3u);
            EXPECT_TRUE(logged(" <E> OneHot failed to append param on_value\n"));
            EXPECT_TRUE(logged(" <E> OneHot failed to append param off_value\n"));
            continue;
        }
        ASSERT_EQ(node.inputs.size(), 5u);
        EXPECT_EQ(engine.byId(node.inputs[3].id)->data, h.on);
        EXPECT_EQ(engine.byId(node.inputs[4].id)->data, h.off);
        EXPECT_EQ(engine.byId(node.inputs[4].id)->outputs[0].elementtype, h.elementType);
    }
}

TEST_F(TranslationTest, TranslatorTableHoldsTheDefaultPackagesTypes) {
    size_t n = 0;
    const tr::TranslatorRow *rows = tr::translatorRows(n);
    ASSERT_EQ(n, 119u);
    // A strictly negative comparison requires ascending byte order and rules out duplicate types
    // at the same time. A new row has to go in at its sorted place, and the expected count above
    // has to change with it.
    for (size_t i = 1; i < n; ++i)
        EXPECT_LT(std::strcmp(rows[i - 1].type, rows[i].type), 0);
    // The package name is matched with its case: a capital V makes it another package, which is
    // handled by declared order instead of by the table. Moments in the default package yields an
    // empty entry, in line with its empty parameter row above.
    OpConfigBuilder lower("ElementWiseAdd", "op0", "Vosk.corvex");
    EXPECT_EQ(tr::appendInputParamsMap(lower.config()).fn, &tr::appendInputParamsByOrder);
    OpConfigBuilder moments("Moments");
    EXPECT_FALSE(tr::appendInputParamsMap(moments.config()));
}

TEST_F(TranslationTest, MissingMandatoryParameterFailsTheTranslation) {
    OpConfigBuilder b("Conv2d");
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 1});
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 1, 1, 1});
    b.input(NYRA_DATATYPE_FLOAT_32, {1});
    b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 1});
    b.scalarU32("stride", 1);
    addAll(b);
    EXPECT_EQ(build(b), 6000u);
    EXPECT_TRUE(logged(" <V> Op op0:Conv2d has 1 params: pad_amount not found\n"));
    EXPECT_TRUE(logged(" <E> Failed to set the params for the op: Conv2d\n"));
    // Parameters are resolved before the node is handed to the engine, so a missing one leaves no
    // operation behind.
    EXPECT_TRUE(engine.of(RecordedNode::Op).empty());
    // A tensor parameter that no node produced.
    OpConfigBuilder t("Transpose");
    t.input(NYRA_DATATYPE_FLOAT_32, {2, 2, 2, 2});
    t.output(NYRA_DATATYPE_FLOAT_32, {2, 2, 2, 2});
    t.tensorU32("perm", {0, 1, 2, 3});
    graph.tensors.clear();
    addAll(t);
    // The tensor is known to the graph but marked as having no def. The failure therefore arises
    // while the parameter is mapped, and the message names perm along with the tensor id.
    add(t.paramAt(0).tensorParam, {}, false);
    log.clear();
    EXPECT_EQ(build(t), 6000u);
    EXPECT_TRUE(logged(" <E> Tensor " + std::to_string(t.paramAt(0).tensorParam.v1.id) +
                       " was never assigned an InputDef, unable to map param perm\n"));
}

// Stands in for the tables of a package other than the default one. The package name is ignored:
// type T has a declared order and accepts per-channel tensors, any other type has neither, and a
// parameter counts as an axis by its name alone.
class OrderTables : public tr::PackageTables {
public:
    // Hands out a pointer to the member, so a test can fill order after construction, and the
    // tables must outlive the build. Null means that the type has no declared order, and the
    // parameters then follow the configuration.
    const std::vector<tr::ParamOrderEntry> *getParamOrder(std::string_view, std::string_view type) const override {
        return type == "T" ? &order : nullptr;
    }
    bool isAxisParam(std::string_view, std::string_view param) const override { return param == "axis"; }
    bool isPerChannelQuantOp(std::string_view, std::string_view type) const override { return type == "T"; }
    tr::DefaultAxisQuantCache &defaultAxisCache() override { return cache; }
    std::vector<tr::ParamOrderEntry> order;
    tr::DefaultAxisQuantCache cache;
};

TEST_F(TranslationTest, OtherPackagesFollowTheirDeclaredOrder) {
    OrderTables tables;
    // The order entry keeps a pointer to this parameter, so it has to stay alive until the build
    // is done.
    Nyra_Param_t fallback{};
    fallback.paramType = NYRA_PARAMTYPE_SCALAR;
    fallback.name = "beta";
    fallback.scalarParam.dataType = NYRA_DATATYPE_FLOAT_32;
    fallback.scalarParam.floatValue = 2.5f;
    // Each entry is a name, whether it is mandatory, and an optional default. Here axis must come
    // from the configuration, beta falls back to 2.5, and gamma has neither a value nor a default
    // and is skipped. The configured parameter other is not in the order and is dropped, so the
    // node has 3 inputs: data, axis and beta.
    tables.order = {{"axis", true, nullptr}, {"beta", false, &fallback}, {"gamma", false, nullptr}};
    OpConfigBuilder b("T", "op0", "P");
    b.input(NYRA_DATATYPE_FLOAT_32, {3, 5});
    b.output(NYRA_DATATYPE_FLOAT_32, {3, 5});
    b.scalarF32("other", 9.0f);
    b.scalarU32("axis", 1);
    addAll(b);
    ASSERT_EQ(build(b, nullptr, &tables), 0u);
    const RecordedNode &node = engine.lastOp();
    EXPECT_EQ(node.name, "P::T");
    ASSERT_EQ(node.inputs.size(), 3u);
    const auto fixes = engine.of(RecordedNode::Axis);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(node.inputs[1].id, fixes[0]->id);
    // The input has rank 2, so the axis gets the same backfill of 2 as in the L2Norm case, this
    // time because the tables name it as an axis parameter.
    EXPECT_EQ(fixes[0]->backfill, 2u);
    EXPECT_EQ(engine.byId(fixes[0]->source)->data, u32({1}));
    EXPECT_EQ(support::valuesOf<float>(engine.byId(node.inputs[2].id)->data), std::vector<float>{2.5f});
    EXPECT_TRUE(logged(" <V> Op P::op0 shim added for param axis\n"));

    // Without a declared order: configuration order.
    OpConfigBuilder u("U", "op0", "P");
    u.input(NYRA_DATATYPE_FLOAT_32, {3, 5, 1, 1});
    u.output(NYRA_DATATYPE_FLOAT_32, {3, 5, 1, 1});
    u.scalarF32("x", 1.0f);
    u.scalarF32("y", 2.0f);
    graph.tensors.clear();
    addAll(u);
    engine.nodes.clear();
    ASSERT_EQ(build(u, nullptr, &tables), 0u);
    const RecordedNode &plain = engine.lastOp();
    EXPECT_EQ(plain.name, "P::U");
    ASSERT_EQ(plain.inputs.size(), 3u);
    EXPECT_EQ(support::valuesOf<float>(engine.byId(plain.inputs[2].id)->data), std::vector<float>{2.0f});

    // A missing mandatory parameter, and no manager.
    OpConfigBuilder m("T", "op0", "P");
    m.input(NYRA_DATATYPE_FLOAT_32, {3, 5});
    m.output(NYRA_DATATYPE_FLOAT_32, {3, 5});
    graph.tensors.clear();
    addAll(m);
    // The order makes axis mandatory and this configuration has no parameters, so the build fails
    // with 6000. The next call passes no tables at all and fails with 1002 instead.
    EXPECT_EQ(build(m, nullptr, &tables), 6000u);
    EXPECT_TRUE(logged(" <E> Op P:T parameter axis not found\n"));
    EXPECT_EQ(build(m), 1002u);
    EXPECT_TRUE(logged(" <E> Invalid OpPackage manager, cannot append input params\n"));
}

TEST_F(TranslationTest, OtherPackagesScalesByTheirPerChannelList) {
    OrderTables tables;
    for (const char *type : {"T", "V"}) {
        OpConfigBuilder b(type, "op0", "P");
        const size_t in = b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 8});
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 16});
        graph.tensors.clear();
        addAll(b);
        // The input's encoding is left plain; the setting alone makes it count as per-channel. For
        // V the tables say that such inputs are not supported, so the build is refused.
        graph.tensors.at(b.inputAt(in).v1.id)
            ->settings.setUint32(obj::tensor_setting::kFirstConstNode, 99, nyra::kSettingOverride, nyra::kKeepMark);
        engine.nodes.clear();
        log.clear();
        const nyra::Status st = build(b, nullptr, &tables);
        if (std::string(type) == "V") {
            EXPECT_EQ(st, 1000u);
            EXPECT_TRUE(logged(" <E> Op P::V does not support per-channel quant tensor\n"));
            continue;
        }
        ASSERT_EQ(st, 0u);
        const RecordedNode &node = engine.lastOp();
        // input, the output's default scales (16 ones), the input's own scale node
        ASSERT_EQ(node.inputs.size(), 3u);
        EXPECT_EQ(support::valuesOf<float>(engine.byId(node.inputs[1].id)->data), std::vector<float>(16, 1.0f));
        EXPECT_EQ(node.inputs[2], (kestrel_nn_inputdef{99, 0}));
    }
}

} // namespace
