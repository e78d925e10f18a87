// The parameter translators of the convolutions, the matrix products and the pools against the recording
// engine: the parameter inputs in order with their defaults' element types and bytes, a client's value in
// place of a default, the translators' lines, and the refusal of a missing mandatory parameter.

#include <cstring>
#include <string>
#include <vector>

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

// The engine's element types of the defaults' constants.
constexpr uint32_t kEngineUint32 = 5, kEngineBool = 1;

// One parameter of a translator: mandatory ones have no default; a line is logged before the lookup.
struct Param {
    const char *name;
    bool mandatory;
    bool boolean; // BOOL_8 rather than UINT_32
    std::vector<uint32_t> defaults;
    const char *line;
};
struct Translator {
    const char *type;
    uint32_t rank;
    std::vector<Param> params;
    bool outputPaddingWarning = false;
};

const Translator kTranslators[] = {
    {"Conv2d",
     4,
     {{"stride", true, false, {}, " <V> Op Conv2d adding mandatory param stride\n"},
      {"pad_amount", true, false, {}, " <V> Op Conv2d adding mandatory param pad_amount\n"},
      {"group", false, false, {1}, nullptr},
      {"dilation", false, false, {1, 1}, " <V> Op Conv2d adding array param dilation\n"},
      {"reuse_sparse_indices", false, true, {0}, nullptr}}},
    {"Conv3d",
     5,
     {{"stride", true, false, {}, " <V> Op Conv3d adding mandatory param stride\n"},
      {"pad_amount", true, false, {}, " <V> Op Conv3d adding mandatory param pad_amount\n"},
      {"group", false, false, {1}, nullptr},
      {"dilation", false, false, {1, 1, 1}, " <V> Op Conv3d adding array param dilation\n"},
      {"reuse_sparse_indicies", false, true, {0}, nullptr}}},
    {"DepthWiseConv2d",
     4,
     {{"stride", true, false, {}, " <V> Op DepthWiseConv2d adding mandatory param stride\n"},
      {"pad_amount", true, false, {}, " <V> Op DepthWiseConv2d adding mandatory param pad_amount\n"},
      {"dilation", false, false, {1, 1}, " <V> Op DepthWiseConv2d adding array param dilation\n"}}},
    {"TransposeConv2d",
     4,
     {{"stride", true, false, {}, " <V> Op TransposeConv2d adding mandatory param stride\n"},
      {"pad_amount", true, false, {}, " <V> Op TransposeConv2d adding mandatory param pad_amount\n"},
      {"group", false, false, {1}, nullptr}},
     true},
    {"TransposeConv3d",
     5,
     {{"stride", true, false, {}, " <V> Op TransposeConv3d adding mandatory param stride\n"},
      {"pad_amount", true, false, {}, " <V> Op TransposeConv3d adding mandatory param pad_amount\n"},
      {"dilation", false, false, {1, 1, 1}, " <V> Op TransposeConv3d adding array param dilation\n"},
      {"group", false, false, {1}, nullptr}},
     true},
    {"FullyConnected", 2, {{"keep_dims", false, true, {0}, nullptr}}},
    {"MatMul", 2, {{"transpose_in0", false, true, {0}, nullptr}, {"transpose_in1", false, true, {0}, nullptr}}},
    {"PoolAvg2d",
     4,
     {{"filter_size", true, false, {}, " <V> Op PoolAvg2d adding mandatory param filter_size\n"},
      {"stride", true, false, {}, " <V> Op PoolAvg2d adding mandatory param stride\n"},
      {"pad_amount", true, false, {}, " <V> Op PoolAvg2d adding mandatory param pad_amount\n"},
      {"count_pad_for_edges", false, true, {0}, nullptr},
      {"rounding_mode", false, false, {0}, nullptr}}},
    {"PoolAvg3d",
     5,
     {{"filter_size", true, false, {}, " <V> Op PoolAvg3d adding mandatory param filter_size\n"},
      {"stride", true, false, {}, " <V> Op PoolAvg3d adding mandatory param stride\n"},
      {"pad_amount", true, false, {}, " <V> Op PoolAvg3d adding mandatory param pad_amount\n"},
      {"count_pad_for_edges", false, true, {0}, nullptr},
      {"rounding_mode", false, false, {0}, nullptr}}},
    {"PoolMax2d",
     4,
     {{"filter_size", true, false, {}, " <V> Op PoolMax2d adding mandatory param filter_size\n"},
      {"stride", true, false, {}, " <V> Op PoolMax2d adding mandatory param stride\n"},
      {"pad_amount", true, false, {}, " <V> Op PoolMax2d adding mandatory param pad_amount\n"},
      {"rounding_mode", false, false, {0}, nullptr}}},
};

constexpr const char *kOutputPaddingWarning = " <W> Output padding param cannot be set explicitly. Skipping param\n";

// How the client gives the parameters: only the mandatory ones (as scalars 7), every one as a tensor
// produced by another node, or every one as a scalar of a value no default has.
enum class Given { Mandatory, AllProduced, AllScalars };

class ConvTranslatorsTest : public TranslationTest {
protected:
    // Three data operands (the optional-bias types get no default bias) and one output, then the parameters.
    void operands(OpConfigBuilder &b, const Translator &t) {
        for (int i = 0; i < 3; ++i)
            b.input(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(t.rank, 2));
        b.output(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(t.rank, 2));
    }
    void fresh() {
        graph.tensors.clear();
        engine.nodes.clear();
        log.clear();
    }
    // The translator's own lines, in order: begin, the per-parameter lines, the warning, complete.
    std::vector<std::string> ownLines(const Translator &t) const {
        const std::string begin = std::string(" <V> AppendInputParams_") + t.type;
        const std::string adding = std::string(" <V> Op ") + t.type + " adding";
        std::vector<std::string> out;
        for (const std::string &line : log.texts())
            if (line.rfind(begin, 0) == 0 || line.rfind(adding, 0) == 0 || line == kOutputPaddingWarning)
                out.push_back(line);
        return out;
    }
    static std::vector<std::string> expectedLines(const Translator &t, size_t upTo, bool complete) {
        std::vector<std::string> out{std::string(" <V> AppendInputParams_") + t.type + " begin\n"};
        for (size_t k = 0; k < upTo; ++k)
            if (t.params[k].line != nullptr) out.push_back(t.params[k].line);
        if (!complete) return out;
        if (t.outputPaddingWarning) out.push_back(kOutputPaddingWarning);
        out.push_back(std::string(" <V> AppendInputParams_") + t.type + " complete\n");
        return out;
    }
};

TEST_F(ConvTranslatorsTest, ParametersInOrderWithTheirDefaultsOrTheClientsValues) {
    for (const Translator &t : kTranslators) {
        for (Given given : {Given::Mandatory, Given::AllProduced, Given::AllScalars}) {
            SCOPED_TRACE(std::string(t.type) + " given " + std::to_string(static_cast<int>(given)));
            OpConfigBuilder b(t.type);
            operands(b, t);
            // The client's parameters in reverse order: the translator's order is its own.
            for (size_t k = t.params.size(); k-- > 0;) {
                const Param &p = t.params[k];
                if (given == Given::Mandatory && !p.mandatory) continue;
                if (given == Given::AllProduced) {
                    b.tensorU32(p.name, {1, 1}, {}, p.boolean ? NYRA_DATATYPE_BOOL_8 : NYRA_DATATYPE_UINT_32);
                } else if (p.boolean) {
                    b.scalarBool(p.name, true);
                } else {
                    b.scalarU32(p.name, 7);
                }
            }
            fresh();
            addAll(b);
            // A produced parameter is the output of node 60 + its position in the translator's order.
            if (given == Given::AllProduced) {
                for (size_t i = 0; i < t.params.size(); ++i)
                    for (size_t k = 0; k < t.params.size(); ++k)
                        if (std::strcmp(b.paramAt(i).name, t.params[k].name) == 0)
                            add(b.paramAt(i).tensorParam, {static_cast<uint32_t>(60 + k), 0});
            }
            ASSERT_EQ(build(b), 0u);
            const RecordedNode &node = engine.lastOp();
            ASSERT_EQ(node.inputs.size(), 3 + t.params.size());
            for (size_t k = 0; k < t.params.size(); ++k) {
                SCOPED_TRACE(t.params[k].name);
                const Param &p = t.params[k];
                const kestrel_nn_inputdef in = node.inputs[3 + k];
                if (given == Given::AllProduced) {
                    EXPECT_EQ(in, (kestrel_nn_inputdef{static_cast<uint32_t>(60 + k), 0}));
                    continue;
                }
                const RecordedNode *constant = engine.byId(in.id);
                ASSERT_NE(constant, nullptr);
                ASSERT_EQ(constant->kind, RecordedNode::Const);
                const bool fromClient = given == Given::AllScalars || p.mandatory;
                std::vector<uint8_t> bytes;
                if (fromClient) {
                    bytes = p.boolean ? std::vector<uint8_t>{1} : words({7});
                } else if (p.boolean) {
                    for (uint32_t v : p.defaults)
                        bytes.push_back(static_cast<uint8_t>(v));
                } else {
                    for (uint32_t v : p.defaults) {
                        const auto w = words({v});
                        bytes.insert(bytes.end(), w.begin(), w.end());
                    }
                }
                EXPECT_EQ(constant->data, bytes);
                EXPECT_EQ(constant->outputs[0].elementtype, p.boolean ? kEngineBool : kEngineUint32);
            }
            EXPECT_EQ(ownLines(t), expectedLines(t, t.params.size(), true));
        }
    }
}

// A missing mandatory parameter ends the translation with 6000: nothing is appended after it and no node.
TEST_F(ConvTranslatorsTest, AMissingMandatoryParameterEndsTheTranslation) {
    for (const Translator &t : kTranslators) {
        for (size_t missing = 0; missing < t.params.size(); ++missing) {
            if (!t.params[missing].mandatory) continue;
            SCOPED_TRACE(std::string(t.type) + " without " + t.params[missing].name);
            OpConfigBuilder b(t.type);
            operands(b, t);
            size_t given = 0;
            for (size_t k = 0; k < t.params.size(); ++k) {
                if (!t.params[k].mandatory || k == missing) continue;
                b.scalarU32(t.params[k].name, 1);
                ++given;
            }
            fresh();
            addAll(b);
            EXPECT_EQ(build(b), 6000u);
            EXPECT_TRUE(engine.of(RecordedNode::Op).empty());
            EXPECT_EQ(engine.of(RecordedNode::Const).size(), missing) << "the parameters before it only";
            EXPECT_TRUE(logged(std::string(" <V> Op op0:") + t.type + " has " + std::to_string(given) +
                               " params: " + t.params[missing].name + " not found\n"));
            EXPECT_EQ(ownLines(t), expectedLines(t, missing + 1, false));
        }
    }
}

TEST_F(ConvTranslatorsTest, DepthWiseConv2dTakesNoGroup) {
    const Translator &t = kTranslators[2];
    ASSERT_STREQ(t.type, "DepthWiseConv2d");
    OpConfigBuilder b(t.type);
    operands(b, t);
    b.scalarU32("stride", 1);
    b.scalarU32("group", 2);
    b.scalarU32("pad_amount", 1);
    fresh();
    addAll(b);
    ASSERT_EQ(build(b), 0u);
    EXPECT_EQ(engine.lastOp().inputs.size(), 3u + 3u);
    for (const RecordedNode *c : engine.of(RecordedNode::Const))
        EXPECT_NE(c->data, words({2})) << "the group's value is appended nowhere";
    for (const std::string &line : log.texts())
        EXPECT_EQ(line.find("group"), std::string::npos) << line;
}

// The transposed convolutions warn once, at level 2, that an output padding is not passed on: with or
// without one in the configuration, and none is appended.
TEST_F(ConvTranslatorsTest, TransposedConvolutionsSkipTheOutputPadding) {
    for (const Translator &t : kTranslators) {
        if (!t.outputPaddingWarning) continue;
        for (bool withOutputPadding : {false, true}) {
            SCOPED_TRACE(std::string(t.type) + (withOutputPadding ? " with" : " without") + " output_padding");
            OpConfigBuilder b(t.type);
            operands(b, t);
            b.scalarU32("stride", 2);
            b.scalarU32("pad_amount", 0);
            if (withOutputPadding) b.tensorU32("output_padding", std::vector<uint32_t>(t.rank - 2, 1));
            fresh();
            addAll(b);
            if (withOutputPadding) add(b.paramAt(2).tensorParam, {70, 0});
            ASSERT_EQ(build(b), 0u);
            size_t warnings = 0;
            for (const auto &line : log.lines())
                if (line.text == kOutputPaddingWarning) {
                    ++warnings;
                    EXPECT_EQ(line.level, 2);
                }
            EXPECT_EQ(warnings, 1u);
            const RecordedNode &node = engine.lastOp();
            EXPECT_EQ(node.inputs.size(), 3 + t.params.size());
            for (const kestrel_nn_inputdef &in : node.inputs)
                EXPECT_NE(in.id, 70u);
        }
    }
}

} // namespace
