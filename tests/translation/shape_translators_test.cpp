// The shape, layout and reduction translators against the recording engine: their parameter inputs in order
// (given ones, defaults with their bytes and engine element types), the lines they log and the axis shim.

#include <cstring>

#include "translation/translation_fixture.h"

namespace {

using support::OpConfigBuilder;
using support::RecordedNode;

// Lays 32-bit values out as little-endian bytes, for comparison with a constant's recorded data: 1
// becomes 01 00 00 00, and 0xFFFFFFFF (-1 as a signed value) becomes four FF bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(x >> (8 * k)));
    return out;
}
// One byte, not four: the data vectors are compared whole, so `words({0})` would not match a
// byte-sized default.
const std::vector<uint8_t> kFalseByte{0};
// Engine element types of the defaults: 32-bit integers (either sign), float, byte.
constexpr uint32_t kInt = 5, kFloat = 4, kByte = 1;

// One expected parameter input of the node. With `given` set, the constant must hold 1, and
// `bytes` and `elementType` go unused; with `given` empty, those two describe the default the
// translator must supply.
struct Param {
    std::string given; // a parameter of the configuration, given as the UINT_32 scalar 1
    std::vector<uint8_t> bytes{};
    uint32_t elementType = 0;
    bool shimmed = false;
};
// One row per operation. The order of `params` is the order of the node's inputs after the data
// input, so moving an entry changes what is expected.
struct Translator {
    const char *type;
    std::vector<Param> params;
    std::vector<std::string> lines; // in the order logged
};

// The table behind the loops below. ReduceSumShimsByRank picks its row by position, so a row
// inserted before ReduceSum shifts that index.
std::vector<Translator> translators() {
    // Builds a row whose first parameter is given and shimmed, followed by `rest`. For Argmax it
    // expects the inputs axis, then keepDims, with the mandatory-param line logged ahead of the
    // shim line.
    const auto axisOp = [](const char *type, const char *name, std::vector<Param> rest) {
        std::vector<Param> params{{name, {}, 0, true}};
        params.insert(params.end(), rest.begin(), rest.end());
        return Translator{type,
                          params,
                          {std::string(" <V> Op ") + type + " adding mandatory param " + name + "\n",
                           std::string(" <V> Op ") + type + " shim added for param " + name + "\n"}};
    };
    // An empty name means the configuration leaves this parameter out, so the translator must add
    // a false byte itself.
    const Param keepDims{"", kFalseByte, kByte};
    return {
        axisOp("Argmax", "axis", {keepDims}),
        axisOp("Argmin", "axis", {keepDims}),
        axisOp("ReduceMax", "axes", {keepDims}),
        axisOp("ReduceMean", "axes", {keepDims}),
        axisOp("ReduceMin", "axes", {keepDims}),
        axisOp("ReduceSum", "axes", {keepDims}),
        axisOp("CumulativeSum", "axis", {{"", kFalseByte, kByte}, {"", kFalseByte, kByte}}),
        axisOp("Pack", "axis", {}),
        axisOp("UnPack", "axis", {}),
        axisOp("Transpose", "perm", {}),
        {"Split",
         {{"axis", {}, 0, true}, {"split_index"}},
         {" <V> Op Split adding mandatory param axis\n", " <V> Op Split shim added for param axis\n",
          " <V> Op Split adding mandatory param split_index\n"}},
        {"BatchToSpace",
         {{"block_size"}, {"", words({0, 0, 0, 0}), kInt}},
         {" <V> Op BatchToSpace adding mandatory param block_size\n",
          " <V> Op BatchToSpace adding array param crops\n"}},
        {"SpaceToBatch",
         {{"block_size"}, {"", words({0, 0, 0, 0}), kInt}},
         {" <V> Op SpaceToBatch adding mandatory param block_size\n",
          " <V> Op SpaceToBatch adding array param pad_amount\n"}},
        {"DepthToSpace",
         {{"block_size"}, {"", words({0}), kInt}},
         {" <V> Op DepthToSpace adding mandatory param block_size\n"}},
        {"SpaceToDepth",
         {{"block_size"}, {"", words({0}), kInt}},
         {" <V> Op SpaceToDepth adding mandatory param block_size\n"}},
        // The axis defaults to the last dimension of the rank-2 input.
        {"ChannelShuffle",
         {{"num_groups"}, {"", words({1}), kInt, true}},
         {" <V> Op ChannelShuffle adding mandatory param num_groups\n", " <V> Op ChannelShuffle set axis param\n",
          " <V> Op ChannelShuffle shim added for param axis\n"}},
        {"Concat",
         {{"", words({0}), kInt, true}},
         {" <V> Op Concat adding hard-coded param axis\n", " <V> Op Concat shim added for param axis\n"}},
        {"Squeeze",
         {{"", words({0xFFFFFFFF}), kInt, true}},
         {" <V> Op Squeeze set string type axes param\n", " <V> Op Squeeze shim added for param axes\n"}},
        {"ExpandDims",
         {{"", words({0}), kInt, true}, {"", words({0xFFFFFFFF}), kInt, true}},
         {" <V> Op ExpandDims shim added for param axis\n", " <V> Op ExpandDims set string type axes param\n",
          " <V> Op ExpandDims shim added for param axes\n"}},
        {"Tile", {{"multiples"}}, {" <V> Op Tile adding mandatory param multiples\n"}},
        {"StridedSlice",
         {{"ranges"}, {"", words({0}), kInt}, {"", words({0}), kInt}, {"", words({0}), kInt}, {"", words({0}), kInt}},
         {" <V> Op StridedSlice adding mandatory param ranges\n"}},
        {"Convert", {{"", kFalseByte, kByte}, {"", kFalseByte, kByte}}, {}},
        // A float input pads with 0.0 and logs no offset line.
        {"Pad",
         {{"", words({0}), kInt}, {"pad_amount"}, {"", words({0}), kFloat}},
         {" <V> Op Pad adding scalar param scheme\n", " <V> Op Pad adding mandatory param pad_amount\n"}},
    };
}

// Runs one table row at a time through the shared graph, engine and log. Each translate call
// starts these afresh, so a check made after it concerns that translation alone.
class ShapeTranslators : public TranslationTest {
protected:
    // One input of the rank (dimensions 2), one output, the given parameters as UINT_32 1; all but `skip`.
    nyra::Status translate(const Translator &t, uint32_t rank, const std::string &skip = "") {
        // The builder is a member, so the configuration outlives this call until the next
        // translate replaces it.
        builder = std::make_unique<OpConfigBuilder>(t.type);
        builder->input(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(rank, 2));
        builder->output(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(rank, 2));
        // Defaulted parameters are never put in the configuration. Naming one in `skip` drops a
        // given parameter, which is how the missing-parameter test makes its cases.
        for (const Param &p : t.params)
            if (!p.given.empty() && p.given != skip) builder->scalarU32(p.given, 1);
        // Without these clears, tensors, nodes and lines of the previous row would remain, and a
        // lookup such as lastOp or an ordered log search could match stale records.
        graph.tensors.clear();
        addAll(*builder);
        engine.nodes.clear();
        log.clear();
        return build(*builder);
    }
    // The lines appear in this order among everything logged.
    void expectInOrder(const std::vector<std::string> &lines) {
        // Other lines may stand between the expected ones. The search resumes after each match, so
        // a line listed twice must also be logged twice. A failed ASSERT here leaves only this
        // helper; the calling test goes on.
        const auto all = log.texts();
        auto at = all.begin();
        for (const std::string &line : lines) {
            at = std::find(at, all.end(), line);
            ASSERT_NE(at, all.end()) << line;
            ++at;
        }
    }
    std::unique_ptr<OpConfigBuilder> builder;
};

TEST_F(ShapeTranslators, ParametersInOrderWithDefaultsLinesAndShims) {
    for (const Translator &t : translators()) {
        SCOPED_TRACE(t.type);
        ASSERT_EQ(translate(t, 2), 0u);
        // The row's own lines must fall between the begin and complete lines of the same
        // operation.
        std::vector<std::string> lines = {std::string(" <V> AppendInputParams_") + t.type + " begin\n"};
        lines.insert(lines.end(), t.lines.begin(), t.lines.end());
        lines.push_back(std::string(" <V> AppendInputParams_") + t.type + " complete\n");
        expectInOrder(lines);
        const RecordedNode &node = engine.lastOp();
        // Input 0 is the data tensor and the parameters follow: Split has two, so three inputs;
        // Pad has three, so four.
        ASSERT_EQ(node.inputs.size(), 1 + t.params.size());
        size_t shims = 0;
        for (size_t k = 0; k < t.params.size(); ++k) {
            SCOPED_TRACE(k);
            const Param &want = t.params[k];
            // A shimmed parameter reaches the node through an Axis record, so the input id is that
            // record's id and not the constant's. Finding no such record means the constant is
            // wired in directly.
            uint32_t id = node.inputs[1 + k].id;
            const RecordedNode *fix = nullptr;
            for (const RecordedNode *f : engine.of(RecordedNode::Axis))
                if (f->id == id) fix = f;
            // A rank-2 input backfills a shimmed parameter by two dimensions.
            ASSERT_EQ(fix != nullptr, want.shimmed);
            if (fix != nullptr) {
                EXPECT_EQ(fix->backfill, 2u);
                // Steps back from the shim to the constant it was made from, so the data check
                // below serves both cases.
                id = fix->source;
                ++shims;
            }
            const RecordedNode *constant = engine.byId(id);
            ASSERT_NE(constant, nullptr);
            // Given parameters were all passed as the scalar 1 by translate, hence `words({1})`.
            EXPECT_EQ(constant->data, want.given.empty() ? want.bytes : words({1}));
            if (want.given.empty()) {
                EXPECT_EQ(constant->outputs[0].elementtype, want.elementType);
            }
        }
        // Every recorded shim must be one the node uses: ExpandDims has two, Tile none. A surplus
        // one would pass the loop above but fail here.
        EXPECT_EQ(engine.of(RecordedNode::Axis).size(), shims);
        // A float input's pad constant is the plain default: no line names it.
        const auto all = log.texts();
        EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const std::string &l) {
            return l.find("pad_constant_value") != std::string::npos;
        }));
    }
}

// The backfill is what the rank lacks to four: rank 2 gives 2, rank 4 gives 0 and so no Axis
// record at all.
TEST_F(ShapeTranslators, ReduceSumShimsByRank) {
    // Counting from 0: Argmax, Argmin, ReduceMax, ReduceMean, ReduceMin, ReduceSum. The name check
    // on the next line catches a reordered table.
    const Translator reduceSum = translators()[5];
    ASSERT_STREQ(reduceSum.type, "ReduceSum");
    ASSERT_EQ(translate(reduceSum, 2), 0u);
    // These point at recorded nodes, so they are read before the next translate clears the engine.
    const auto fixes = engine.of(RecordedNode::Axis);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0]->backfill, 2u);
    // The line says 'axis' although the parameter is called axes.
    EXPECT_TRUE(logged(" <V> Param shim applied to 'axis' id change from " + std::to_string(fixes[0]->source) + " -> " +
                       std::to_string(fixes[0]->id) + " with backfill of 2. Result: 0\n"));
    // A rank-4 input needs none: the parameter goes in as appended.
    ASSERT_EQ(translate(reduceSum, 4), 0u);
    EXPECT_TRUE(engine.of(RecordedNode::Axis).empty());
    // The shim line is logged at rank 4 too, so it alone does not prove that a shim was inserted.
    EXPECT_TRUE(logged(" <V> Op ReduceSum shim added for param axes\n"));
    EXPECT_TRUE(logged(" <V> backfill axis not required\n"));
    EXPECT_EQ(engine.byId(engine.lastOp().inputs[1].id)->data, words({1}));
}

// At rank 3 the default axis is 3 - 1 = 2 and the backfill 4 - 3 = 1, where the table's rank-2 row
// expects axis 1 and backfill 2.
TEST_F(ShapeTranslators, ChannelShuffleAxisFollowsTheRank) {
    const Translator shuffle{"ChannelShuffle", {{"num_groups"}}, {}};
    ASSERT_EQ(translate(shuffle, 3), 0u);
    const auto fixes = engine.of(RecordedNode::Axis);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0]->backfill, 1u);
    EXPECT_EQ(engine.byId(fixes[0]->source)->data, words({2}));
}

// The given 1 differs from the default 0, so the data shows which was used. At rank 4 no shim
// intervenes, and input 1 is the constant itself.
TEST_F(ShapeTranslators, ConcatTakesItsOwnAxisWhenGiven) {
    const Translator concat{"Concat", {{"axis"}}, {}};
    ASSERT_EQ(translate(concat, 4), 0u);
    const RecordedNode &node = engine.lastOp();
    ASSERT_EQ(node.inputs.size(), 2u);
    EXPECT_EQ(engine.byId(node.inputs[1].id)->data, words({1}));
}

// The inputs are data, scheme, pad_amount and pad constant, so the constant is at index 3. Its
// value comes from the input's offset: -128 negated is 128, or 0x80. Unlike the float case, the
// log must name pad_constant_value.
TEST_F(ShapeTranslators, PadOfAQuantizedInputDefaultsToTheNegatedOffset) {
    OpConfigBuilder b("Pad");
    b.input(b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4}), 0.25f, -128));
    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 7});
    b.scalarU32("pad_amount", 1);
    addAll(b);
    ASSERT_EQ(build(b), 0u);
    const RecordedNode &node = engine.lastOp();
    ASSERT_EQ(node.inputs.size(), 4u);
    const RecordedNode *constant = engine.byId(node.inputs[3].id);
    // The integer 128 in the float constant's bits, not 128.0.
    EXPECT_EQ(constant->data, words({0x00000080}));
    EXPECT_EQ(constant->outputs[0].elementtype, kFloat);
    expectInOrder({" <V> Op Pad adding scalar param scheme\n", " <V> Op Pad adding mandatory param pad_amount\n",
                   " <V> Op Pad adding scalar param pad_constant_value\n",
                   " <V> Set pad_constant_value value to input's offset: 128\n",
                   " <V> AppendInputParams_Pad complete\n"});
}

// Leaves out one given parameter at a time, so Split yields two cases, while rows with defaults
// only, such as Squeeze or Convert, yield none.
TEST_F(ShapeTranslators, EachMissingMandatoryParameterIs6000) {
    for (const Translator &t : translators()) {
        for (const Param &p : t.params) {
            if (p.given.empty()) continue;
            SCOPED_TRACE(std::string(t.type) + " without " + p.given);
            EXPECT_EQ(translate(t, 4, p.given), 6000u);
            // The failure must come before the operation node is added; only Op records are
            // checked, not constants.
            EXPECT_TRUE(engine.of(RecordedNode::Op).empty());
            EXPECT_TRUE(logged(std::string(" <E> Failed to set the params for the op: ") + t.type + "\n"));
        }
    }
}

} // namespace
