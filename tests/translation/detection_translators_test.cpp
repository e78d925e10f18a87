// The translators of the detection, sampling, resize and recurrent ops against the recording engine: the
// parameter inputs each appends in its order (given ones as given, absent ones as constants of their default
// bytes and element type), the line before each mandatory lookup, and a missing mandatory parameter.

#include <cstring>

#include "translation/translation_fixture.h"

namespace {

using support::OpConfigBuilder;
using support::RecordedNode;

std::vector<uint8_t> words(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(x >> (8 * k)));
    return out;
}
std::vector<uint8_t> floatWord(float f) {
    uint32_t w = 0;
    std::memcpy(&w, &f, 4);
    return words({w});
}
const std::vector<uint8_t> kFalse{0}, kTrue{1};
// Engine element types of the defaults: 32-bit integers (signed or unsigned), floats, booleans.
constexpr uint32_t kInt = 5, kFloat = 4, kByte = 1;

struct Expected {
    std::string given; // a parameter the configuration holds (a UINT_32 scalar of 1), or "" for a default
    std::vector<uint8_t> bytes = {};
    uint32_t elementType = 0;
};
Expected given(const char *name) {
    return {name};
}
Expected byDefault(std::vector<uint8_t> bytes, uint32_t elementType) {
    return {"", std::move(bytes), elementType};
}

struct TranslatorCase {
    const char *type;
    std::vector<Expected> params; // in the order the node takes them
};

// The defaults as the translators' tables state them.
const TranslatorCase kCases[] = {
    {"DetectionOutput",
     {given("delta_scaling_factors"), given("confidence_threshold"), given("iou_threshold"),
      byDefault(words({0}), kInt), byDefault(words({0}), kInt), byDefault(kFalse, kByte), byDefault(kTrue, kByte),
      byDefault(kTrue, kByte), byDefault(floatWord(1.0f), kFloat), byDefault(words({0xFFFFFFFF}), kInt)}},
    {"MultiClassNms", {given("iou_threshold"), byDefault(floatWord(0.0f), kFloat), byDefault(floatWord(0.0f), kFloat)}},
    {"NonMaxSuppression", {given("iou_threshold"), byDefault(floatWord(0.0f), kFloat), byDefault(words({0}), kInt)}},
    {"RoiAlign",
     {given("img_size_ratio"), byDefault(words({0xFFFFFFFF}), kInt), byDefault(words({0xFFFFFFFF}), kInt),
      byDefault(kFalse, kByte), byDefault(kFalse, kByte)}},
    {"ExtractGlimpse", {given("size"), byDefault(kTrue, kByte), byDefault(kTrue, kByte), byDefault(words({0}), kInt)}},
    {"ExtractPatches", {given("size"), given("stride"), given("rate"), byDefault(words({0}), kInt)}},
    {"GridSample", {byDefault(kFalse, kByte), byDefault(words({0}), kInt), byDefault(words({0}), kInt)}},
    {"Resize",
     {byDefault(kFalse, kByte), byDefault(words({0}), kInt), byDefault(words({0}), kInt), byDefault(words({0}), kInt),
      byDefault(floatWord(-0.75f), kFloat)}},
    {"ResizeBilinear", {byDefault(kFalse, kByte), byDefault(kFalse, kByte), byDefault(kFalse, kByte)}},
    {"ResizeNearestNeighbor", {byDefault(kFalse, kByte), byDefault(kFalse, kByte)}},
    {"Gru", {byDefault(words({0}), kInt), byDefault(words({0}), kInt), byDefault(kTrue, kByte)}},
    {"Lstm",
     {byDefault(words({0}), kInt), byDefault(floatWord(0.0f), kFloat), byDefault(floatWord(0.0f), kFloat),
      byDefault(kTrue, kByte), byDefault(floatWord(0.0f), kFloat), byDefault(floatWord(0.0f), kFloat),
      byDefault(floatWord(0.0f), kFloat), byDefault(floatWord(0.0f), kFloat), byDefault(floatWord(0.0f), kFloat),
      byDefault(floatWord(0.0f), kFloat)}},
    {"Buffer",
     {given("buffer_size"), given("buffer_dim"), byDefault(words({1}), kInt), byDefault(words({0}), kInt),
      byDefault(words({0}), kInt)}},
};

class DetectionTranslators : public TranslationTest {
protected:
    // Three rank-4 inputs and one output, then the parameters.
    void operands(OpConfigBuilder &b) {
        for (int i = 0; i < 3; ++i)
            b.input(NYRA_DATATYPE_FLOAT_32, {2, 2, 2, 2});
        b.output(NYRA_DATATYPE_FLOAT_32, {2, 2, 2, 2});
    }
    nyra::Status translate(OpConfigBuilder &b) {
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        log.clear();
        return build(b);
    }
    // The constant behind parameter input k of the node.
    const RecordedNode *paramConstant(const RecordedNode &node, size_t k) { return engine.byId(node.inputs[3 + k].id); }
};

TEST_F(DetectionTranslators, ParametersInOrderWithTheirDefaultsAndLines) {
    for (const TranslatorCase &c : kCases) {
        SCOPED_TRACE(c.type);
        OpConfigBuilder b(c.type);
        operands(b);
        std::vector<std::string> mandatoryLines;
        for (const Expected &p : c.params) {
            if (p.given.empty()) continue;
            b.scalarU32(p.given, 1);
            mandatoryLines.push_back(std::string(" <V> Op ") + c.type + " adding mandatory param " + p.given + "\n");
        }
        ASSERT_EQ(translate(b), 0u);
        const RecordedNode &node = engine.lastOp();
        ASSERT_EQ(node.inputs.size(), 3 + c.params.size());
        for (size_t k = 0; k < c.params.size(); ++k) {
            SCOPED_TRACE(k);
            const RecordedNode *constant = paramConstant(node, k);
            ASSERT_NE(constant, nullptr);
            if (c.params[k].given.empty()) {
                EXPECT_EQ(constant->data, c.params[k].bytes);
                EXPECT_EQ(constant->outputs[0].elementtype, c.params[k].elementType);
            } else {
                EXPECT_EQ(constant->data, words({1}));
            }
        }
        // Each mandatory lookup's line, in the table's order, between the translator's begin and end.
        const auto lines = log.texts();
        const auto begin =
            std::find(lines.begin(), lines.end(), std::string(" <V> AppendInputParams_") + c.type + " begin\n");
        const auto end =
            std::find(lines.begin(), lines.end(), std::string(" <V> AppendInputParams_") + c.type + " complete\n");
        ASSERT_NE(begin, lines.end());
        ASSERT_NE(end, lines.end());
        std::vector<std::string> found;
        for (auto it = begin; it != end; ++it)
            if (it->find(" adding mandatory param ") != std::string::npos) found.push_back(*it);
        EXPECT_EQ(found, mandatoryLines);
    }
}

// The two suppressions share their first two parameters and differ in the third.
TEST_F(DetectionTranslators, TheSuppressionsThirdParameters) {
    {
        OpConfigBuilder b("NonMaxSuppression");
        operands(b);
        b.scalarF32("iou_threshold", 0.5f);
        b.scalarU32("max_boxes_selected", 100);
        ASSERT_EQ(translate(b), 0u);
        const RecordedNode &node = engine.lastOp();
        ASSERT_EQ(node.inputs.size(), 6u);
        EXPECT_EQ(paramConstant(node, 0)->data, floatWord(0.5f));
        EXPECT_EQ(paramConstant(node, 1)->data, floatWord(0.0f));
        EXPECT_EQ(paramConstant(node, 2)->data, words({100}));
    }
    {
        OpConfigBuilder b("MultiClassNms");
        operands(b);
        b.scalarF32("iou_threshold", 0.5f);
        b.scalarF32("soft_nms_sigma", 0.25f);
        b.scalarU32("max_boxes_selected", 100); // not a parameter of this op: never appended
        ASSERT_EQ(translate(b), 0u);
        const RecordedNode &node = engine.lastOp();
        ASSERT_EQ(node.inputs.size(), 6u);
        EXPECT_EQ(paramConstant(node, 0)->data, floatWord(0.5f));
        EXPECT_EQ(paramConstant(node, 1)->data, floatWord(0.0f));
        EXPECT_EQ(paramConstant(node, 2)->data, floatWord(0.25f));
    }
}

TEST_F(DetectionTranslators, AMissingMandatoryParameterIs6000) {
    for (const TranslatorCase &c : kCases) {
        std::vector<std::string> mandatory;
        for (const Expected &p : c.params)
            if (!p.given.empty()) mandatory.push_back(p.given);
        if (mandatory.empty()) {
            // Every parameter has a default: nothing given still translates.
            SCOPED_TRACE(c.type);
            OpConfigBuilder b(c.type);
            operands(b);
            EXPECT_EQ(translate(b), 0u);
            continue;
        }
        for (size_t left = 0; left < mandatory.size(); ++left) {
            SCOPED_TRACE(std::string(c.type) + " without " + mandatory[left]);
            OpConfigBuilder b(c.type);
            operands(b);
            for (size_t k = 0; k < mandatory.size(); ++k)
                if (k != left) b.scalarU32(mandatory[k], 1);
            EXPECT_EQ(translate(b), 6000u);
            EXPECT_TRUE(logged(std::string(" <E> Failed to set the params for the op: ") + c.type + "\n"));
            EXPECT_TRUE(engine.of(RecordedNode::Op).empty());
        }
    }
}

} // namespace
