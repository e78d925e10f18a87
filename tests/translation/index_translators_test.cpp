// The parameter translators of the indexing operators (Gather, GatherElements, GatherNd, ScatterElements,
// ScatterNd, TopK, OneHot) against the recording engine: the parameter inputs each appends, in order, with
// their defaults and engine-only ranks, the shim of their axis and the lines they log.

#include <cstring>

#include "translation_fixture.h"

using support::OpConfigBuilder;
using support::RecordedNode;

namespace {

std::vector<uint8_t> u32(uint32_t x) {
    std::vector<uint8_t> out;
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(x >> (8 * k)));
    return out;
}
std::vector<uint8_t> f32(float f) {
    uint32_t w = 0;
    std::memcpy(&w, &f, 4);
    return u32(w);
}
// Engine element types of the appended constants.
constexpr uint32_t kInt = 5, kFloat = 4, kByte = 1, kHalfWord = 2;

struct Given {
    std::string name;
    Nyra_DataType_t type;
    uint32_t value;
};
// A parameter input: its constant's bytes and engine type.
struct Appended {
    std::vector<uint8_t> bytes;
    uint32_t elementType;
};
struct IndexCase {
    const char *what;
    const char *type;
    std::vector<uint32_t> inputRanks;
    Nyra_DataType_t outType;
    std::vector<Given> given;
    uint64_t status;
    std::vector<Appended> params;
    // Lines that must appear, in this order, and how many axis fix-ups the translator asks for.
    std::vector<std::string> lines;
    size_t shims = 0;
};

const auto U32 = NYRA_DATATYPE_UINT_32;
const auto I32 = NYRA_DATATYPE_INT_32;
const auto F32 = NYRA_DATATYPE_FLOAT_32;

const IndexCase kCases[] = {
    {"Gather with an INT_32 axis",
     "Gather",
     {3, 2},
     F32,
     {{"axis", I32, 1}},
     0,
     {{u32(1), kInt}},
     {" <V> Op Gather adding mandatory param axis\n", " <V> Op Gather shim added for param axis\n"},
     1},
    {"Gather with a UINT_32 axis",
     "Gather",
     {3, 2},
     F32,
     {{"axis", U32, 1}},
     0,
     {{u32(1), kInt}},
     {" <V> Op Gather adding mandatory param axis\n",
      " <V> mismatch between scalar datatype and op definition 306 vs 50\n",
      " <V> Op Gather shim added for param axis\n"},
     1},
    {"Gather without an axis", "Gather", {3, 2}, F32, {}, 6000, {}, {" <V> Op Gather adding mandatory param axis\n"}},
    {"GatherElements by default",
     "GatherElements",
     {3, 3},
     F32,
     {},
     0,
     {{u32(0), kInt}},
     {" <V> Op GatherElements shim added for param axis\n"},
     1},
    {"ScatterElements by default",
     "ScatterElements",
     {2, 2, 2},
     F32,
     {},
     0,
     {{u32(0), kInt}, {u32(0), kInt}},
     {" <V> Op ScatterElements shim added for param axis\n"},
     1},
    {"ScatterElements with its reduction",
     "ScatterElements",
     {2, 2, 2},
     F32,
     {{"reduction", U32, 2}},
     0,
     {{u32(0), kInt}, {u32(2), kInt}},
     {" <V> Op ScatterElements shim added for param axis\n"},
     1},
    {"GatherNd of ranks 4 and 2",
     "GatherNd",
     {4, 2},
     F32,
     {},
     0,
     {{u32(0), kInt}, {u32(4), kInt}, {u32(2), kInt}},
     {" <V> Op GatherNd adding LUMO custom param input_rank\n",
      " <V> Op GatherNd adding LUMO custom param indices_rank\n"}},
    {"GatherNd with its own input_rank",
     "GatherNd",
     {4, 2},
     F32,
     {{"input_rank", U32, 7}},
     0,
     {{u32(0), kInt}, {u32(7), kInt}, {u32(2), kInt}},
     {" <V> Op GatherNd adding LUMO custom param input_rank\n"}},
    {"ScatterNd of rank 3",
     "ScatterNd",
     {3, 2, 2},
     F32,
     {},
     0,
     {{u32(0), kInt}, {u32(3), kInt}},
     {" <V> Op ScatterNd adding LUMO custom param input_real_rank\n"}},
    {"TopK's largest by default",
     "TopK",
     {2},
     F32,
     {{"k", U32, 3}},
     0,
     {{u32(3), kInt}, {{1}, kByte}},
     {" <V> Op TopK adding mandatory param k\n"}},
    {"TopK without k", "TopK", {2}, F32, {}, 6000, {}, {" <V> Op TopK adding mandatory param k\n"}},
    {"OneHot to floats",
     "OneHot",
     {1},
     F32,
     {{"depth", U32, 3}, {"axis", U32, 1}},
     0,
     {{u32(3), kInt}, {u32(1), kInt}, {f32(1.0f), kFloat}, {f32(0.0f), kFloat}},
     {" <V> Op OneHot adding mandatory param depth\n", " <V> Op OneHot adding mandatory param axis\n",
      " <V> Op OneHot shim added for param axis\n", " <V> AppendInputParams_OneHot complete\n"},
     1},
    {"OneHot to unsigned 8-bit codes",
     "OneHot",
     {1},
     NYRA_DATATYPE_UFIXED_POINT_8,
     {{"depth", U32, 3}, {"axis", U32, 1}},
     0,
     {{u32(3), kInt}, {u32(1), kInt}, {{1}, kByte}, {{0}, kByte}},
     {" <V> Op OneHot adding param on_value\n", " <V> Op OneHot adding param off_value\n",
      " <V> AppendInputParams_OneHot complete\n"},
     1},
    {"OneHot to unsigned 16-bit codes",
     "OneHot",
     {1},
     NYRA_DATATYPE_UFIXED_POINT_16,
     {{"depth", U32, 3}, {"axis", U32, 1}},
     0,
     {{u32(3), kInt}, {u32(1), kInt}, {{1, 0}, kHalfWord}, {{0, 0}, kHalfWord}},
     {" <V> AppendInputParams_OneHot complete\n"},
     1},
    {"OneHot to signed 16-bit codes",
     "OneHot",
     {1},
     NYRA_DATATYPE_SFIXED_POINT_16,
     {{"depth", U32, 3}, {"axis", U32, 1}},
     0,
     {{u32(3), kInt}, {u32(1), kInt}},
     {" <V> Op OneHot adding param on_value\n", " <E> OneHot failed to append param on_value\n",
      " <V> Op OneHot adding param off_value\n", " <E> OneHot failed to append param off_value\n",
      " <V> AppendInputParams_OneHot complete\n"},
     1},
    {"OneHot without depth",
     "OneHot",
     {1},
     F32,
     {{"axis", U32, 1}},
     6000,
     {},
     {" <V> Op OneHot adding mandatory param depth\n"}},
};

class IndexTranslators : public TranslationTest {};

TEST_F(IndexTranslators, AppendWhatTheirRowsSay) {
    for (const IndexCase &c : kCases) {
        SCOPED_TRACE(c.what);
        OpConfigBuilder b(c.type);
        for (uint32_t rank : c.inputRanks)
            b.input(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(rank, 2));
        b.output(c.outType, {2, 2});
        for (const Given &g : c.given) {
            Nyra_Scalar_t s{};
            s.dataType = g.type;
            s.uint32Value = g.value;
            b.scalar(g.name, s);
        }
        graph.tensors.clear();
        addAll(b);
        engine.nodes.clear();
        log.clear();
        ASSERT_EQ(build(b), c.status);
        // The lines in their order.
        const auto lines = log.texts();
        auto at = lines.begin();
        for (const std::string &want : c.lines) {
            at = std::find(at, lines.end(), want);
            EXPECT_NE(at, lines.end()) << want;
            if (at == lines.end()) break;
            ++at;
        }
        if (c.status != 0) {
            EXPECT_TRUE(engine.of(RecordedNode::Op).empty());
            continue;
        }
        EXPECT_EQ(engine.of(RecordedNode::Axis).size(), c.shims);
        const RecordedNode &node = engine.lastOp();
        const size_t data = c.inputRanks.size();
        ASSERT_EQ(node.inputs.size(), data + c.params.size());
        for (size_t k = 0; k < c.params.size(); ++k) {
            SCOPED_TRACE(k);
            // A shimmed parameter is read through its fixed-up copy.
            uint32_t id = node.inputs[data + k].id;
            for (const RecordedNode *fix : engine.of(RecordedNode::Axis))
                if (fix->id == id) id = fix->source;
            const RecordedNode *constant = engine.byId(id);
            ASSERT_NE(constant, nullptr);
            EXPECT_EQ(constant->data, c.params[k].bytes);
            EXPECT_EQ(constant->outputs[0].elementtype, c.params[k].elementType);
        }
    }
}

} // namespace
