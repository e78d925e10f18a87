// The tagged context blob: written by the system's writers and read back in the pipeline's order, items written
// by hand for the older versions of its tags, and damage at every byte.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "nyra/context/ContextBlob.h"
#include "nyra/context/GraphRecord.h"
#include "support/api_log_capture.h"
#include "support/context_blob_writer.h"

namespace {

using nyra::GraphRecord;
using nyra::NyraLumoBinaryBuffer;
using support::Bytes;
using support::TaggedWriter;
namespace tg = nyra::tagged;

// The composed graphs stay next to the blob because the tests compare what they read with the
// names and engine blobs held there.
struct Sample {
    std::unique_ptr<support::ComposedGraph> a, b;
    Bytes blob;
};

Sample makeSample() {
    Sample s;
    s.a = support::makeGraph("first", support::composePickle({.spillFillUnits = 1}));
    s.a->input({.id = 10,
                .name = "image",
                .type = 0,
                .dataType = 0x0408,
                .dims = {1, 224, 224, 3},
                .flagWords = {0x11, 0x22}})
        .output({.id = 11, .name = "scores", .type = 1, .dataType = 0x0232, .dims = {1, 1000}});
    s.a->graph.requestedFeatures.setValue(2, 9);
    s.b = support::makeGraph("second", support::composePickle({.streamWords = 24}));
    // Behind each graph come its id, priority, thread count and strings; the final 200 is the
    // context's priority. The strings go in with key 2 before key 1 and come back as a table
    // ordered by key.
    s.blob =
        support::composeTaggedBlob({{s.a.get(), 7, 150, 6, {{2, "two"}, {1, "one"}}}, {s.b.get(), 8, 50, 2, {}}}, 200);
    return s;
}

TEST(GraphRecord, WrittenBlobReadsInThePipelineOrder) {
    Sample s = makeSample();
    bool legacy = false;
    ASSERT_EQ(nyra::checkContextBlobVersion(s.blob.data(), s.blob.size(), &legacy), 0u);
    EXPECT_TRUE(legacy) << "the tagged form is version 2.2.0";

    // The buffer keeps one position that each read moves on, so the calls must follow the blob's
    // order: version, header, feature version, then the feature lists of all graphs, and only
    // after those the graph records.
    NyraLumoBinaryBuffer b(s.blob.data(), s.blob.size(), 0);
    ASSERT_TRUE(GraphRecord::readVersion(b));
    uint64_t graphs = 0;
    uint32_t priority = 0;
    ASSERT_TRUE(GraphRecord::readHeader(b, &graphs, &priority));
    EXPECT_EQ(graphs, 2u);
    EXPECT_EQ(priority, 200u);
    uint32_t featureVersion = 0;
    ASSERT_TRUE(GraphRecord::readFeatureVersion(b, &featureVersion));
    EXPECT_EQ(featureVersion, 1u);
    std::vector<nyra::FeatureSlots> slots(graphs);
    for (auto &sl : slots) {
        uint32_t count = 0;
        ASSERT_TRUE(GraphRecord::readGraphFeatures(b, sl, &count));
        EXPECT_EQ(count, 8u);
    }
    // A slot holds the pair of feature id and value. Feature 2 of the first graph was set to 9 in
    // makeSample; feature 6 of the second graph was not set there and still reads 1, so unset
    // features are written too.
    EXPECT_EQ(slots[0][2], (std::pair<uint32_t, uint32_t>{2, 9}));
    EXPECT_EQ(slots[1][6], (std::pair<uint32_t, uint32_t>{6, 1}));

    const support::ComposedGraph *expected[] = {s.a.get(), s.b.get()};
    const uint32_t priorities[] = {150, 0x7FFFFFFF};
    for (int i = 0; i < 2; ++i) {
        std::string name;
        uint64_t id = 0, threads = 0, blobSize = 0;
        uint32_t graphPriority = 0;
        // This list owns the tensors, while inputs and outputs only point at them, so it has to
        // outlive both.
        nyra::TensorList all;
        std::vector<nyra::LumoTensor *> inputs, outputs;
        nyra::StringTable strings;
        const uint8_t *engine = nullptr;
        ASSERT_TRUE(GraphRecord::readGraph(b, &name, &id, &graphPriority, &threads, all, inputs, outputs, &strings,
                                           &blobSize, &engine));
        EXPECT_EQ(name, expected[i]->graph.name);
        EXPECT_EQ(id, 7u + i);
        EXPECT_EQ(graphPriority, priorities[i]) << "50 is no API priority";
        EXPECT_EQ(threads, i == 0 ? 6u : 2u);
        ASSERT_EQ(blobSize, expected[i]->engineBlob.size());
        // The engine blob is handed out in place and not copied, so the pointer must lie within
        // s.blob and is good only as long as that is.
        EXPECT_TRUE(engine >= s.blob.data() && engine + blobSize <= s.blob.data() + s.blob.size());
        EXPECT_EQ(std::memcmp(engine, expected[i]->engineBlob.data(), blobSize), 0);
        if (i == 0) {
            EXPECT_EQ(strings, (nyra::StringTable{{1, "one"}, {2, "two"}}));
            ASSERT_EQ(inputs.size(), 1u);
            ASSERT_EQ(outputs.size(), 1u);
            EXPECT_EQ(all.size(), 2u);
            const auto &in = *inputs[0];
            EXPECT_EQ(in.description.version, NYRA_TENSOR_VERSION_2);
            EXPECT_STREQ(in.description.v2.name, "image");
            EXPECT_EQ(in.description.v2.dataType, NYRA_DATATYPE_UFIXED_POINT_8);
            EXPECT_EQ(in.description.v2.memType, NYRA_TENSORMEMTYPE_RAW);
            ASSERT_EQ(in.description.v2.rank, 4u);
            // The description points at the tensor's own list of dimensions, so the tensor must be
            // kept for as long as its description is used.
            EXPECT_EQ(in.description.v2.dimensions, in.dimensions.data()) << "copied out of the blob";
            EXPECT_EQ(in.dimensions[1], 224u);
            EXPECT_EQ(in.flagWords[0], 0x11u);
            EXPECT_EQ(in.flagWords[1], 0x22u);
        } else {
            EXPECT_TRUE(strings.empty());
            EXPECT_TRUE(all.empty());
        }
    }
    // Nothing may be left over: a reader that took too few bytes of the last graph would show up
    // at this check.
    EXPECT_EQ(b.remaining(), 0u);
}

TEST(GraphRecord, SummarySkipsTheMetadataSection) {
    Sample s = makeSample();
    NyraLumoBinaryBuffer b(s.blob.data(), s.blob.size(), 0);
    uint64_t graphs = 0;
    uint32_t priority = 0, version = 0, count = 0;
    nyra::FeatureSlots slots;
    // The && chain runs the reads from left to right and stops at the first failure. Both feature
    // lists go into the same slots because they are read only to get past them.
    ASSERT_TRUE(GraphRecord::readVersion(b) && GraphRecord::readHeader(b, &graphs, &priority) &&
                GraphRecord::readFeatureVersion(b, &version) && GraphRecord::readGraphFeatures(b, slots, &count) &&
                GraphRecord::readGraphFeatures(b, slots, &count));
    std::string name;
    uint64_t id = 0, threads = 0, size = 0;
    uint32_t graphPriority = 0;
    const uint8_t *engine = nullptr;
    // The summary has no outputs for tensors or strings: it jumps over that section by the size
    // stored under tag 10. The next call finds the second graph only if this one ended exactly at
    // the next record.
    ASSERT_TRUE(GraphRecord::readGraphSummary(b, &name, &id, &graphPriority, &threads, &size, &engine));
    EXPECT_EQ(name, "first");
    EXPECT_EQ(size, s.a->engineBlob.size());
    ASSERT_TRUE(GraphRecord::readGraphSummary(b, &name, &id, &graphPriority, &threads, &size, &engine));
    EXPECT_EQ(name, "second");
}

TEST(GraphRecord, VersionRule) {
    support::ApiLogCapture quiet;
    // The first of the three words decides: 0, 2 and 3 pass, 1 and 4 do not, and a minor number of
    // 5 is no obstacle.
    const struct {
        uint32_t major;
        bool ok;
    } rows[] = {{0, true}, {1, false}, {2, true}, {3, true}, {4, false}};
    for (const auto &r : rows) {
        TaggedWriter w;
        w.u32(r.major).u32(5).u32(0);
        Bytes d = w.data();
        NyraLumoBinaryBuffer b(d.data(), d.size(), 0);
        EXPECT_EQ(GraphRecord::readVersion(b), r.ok) << r.major;
    }
    TaggedWriter shortVersion;
    // Two words where the version needs three: the major number is acceptable, but the read must
    // still fail.
    shortVersion.u32(2).u32(2);
    Bytes d = shortVersion.data();
    NyraLumoBinaryBuffer b(d.data(), d.size(), 0);
    EXPECT_FALSE(GraphRecord::readVersion(b));
}

TEST(GraphRecord, TagHeaderChecks) {
    // The low 32 bits hold the marker 0xBD in the top byte, the tag in the middle 16 bits and the
    // version in the last byte, so 0xBD000904 is tag 9, version 4. Older versions pass, which is
    // why 1 is accepted and 5 is not. Marker 0xBC and tag 10 are refused.
    const struct {
        uint64_t word;
        bool ok;
    } rows[] = {
        {0xBD000904, true},  {0xBD000901, true},  {0xBD000905, false},
        {0xBC000904, false}, {0xBD000A04, false}, {0x12345678BD000904ull, true} /* upper word not looked at */,
    };
    for (const auto &r : rows) {
        TaggedWriter w;
        w.u64(r.word);
        Bytes d = w.data();
        NyraLumoBinaryBuffer b(d.data(), d.size(), 0);
        nyra::TagHeader h;
        EXPECT_EQ(GraphRecord::readTag(b, tg::kGraphStart, &h), r.ok) << std::hex << r.word;
        if (r.ok) {
            // The header hands back all 64 bits as they were read, although only the lower half
            // was checked.
            EXPECT_EQ(h.word, r.word);
        }
    }
    Bytes d(8, 0);
    NyraLumoBinaryBuffer b(d.data(), d.size(), 0);
    EXPECT_FALSE(GraphRecord::readTag(b, 22)) << "a tag outside the table";
    EXPECT_EQ(b.offset(), 0u) << "nothing is read for it";
    NyraLumoBinaryBuffer c(d.data(), d.size(), 0);
    EXPECT_FALSE(GraphRecord::writeTaggedU32(c, 40, 1));
    EXPECT_EQ(c.offset(), 0u) << "nothing is written for it";
}

// A graph record written by hand with the given tag-9 and tensor-body versions.
Bytes handGraph(uint8_t graphVersion, uint8_t bodyVersion, uint8_t blobVersion = 1, uint64_t blobSize = 3) {
    TaggedWriter w;
    // The metadata size is written as 0 although a string table and tensors follow. readGraph
    // works through that section item by item and must succeed without the size, which
    // readGraphSummary needs for its jump.
    w.tag(tg::kGraphStart, graphVersion).tag(tg::kMetadataSize, 1).u64(0);
    w.tag(tg::kStringTable, 1).u64(2).u32(5).str("x").u32(5).str("y");
    w.tag(tg::kInputTensors, 2).u64(1);
    w.tag(tg::kTensorStart, 2).tag(tg::kTensorFlags, 1).u32(1).u32(2);
    w.tag(tg::kTensorBody, bodyVersion).u32(3).u32(0).u32(0).u32(0x0108);
    // The three body versions differ in what stands before the rank: version 1 has 40 filler bytes
    // and no name, version 2 the filler and then the name, version 3 only the name.
    if (bodyVersion <= 2) w.bytes(Bytes(40, 0xCC));
    if (bodyVersion >= 2) w.str("t");
    w.u32(2).words({5, 6});
    w.tag(tg::kOutputTensors, 2).u64(0);
    w.tag(tg::kGraphName, 1).str("hand").tag(tg::kGraphId, 1).u64(42);
    // The priority exists from graph version 2 on and the thread count from version 4, so version
    // 3 has the first without the second.
    if (graphVersion > 1) w.tag(tg::kGraphPriority, 1).u32(100);
    if (graphVersion > 3) w.tag(tg::kVectorThreads, 1).u64(3);
    // blobSize is only the size claimed. Three bytes are written in any case, which lets a test
    // claim more than is there.
    w.tag(tg::kEngineBlob, blobVersion).u64(blobSize).bytes({1, 2, 3});
    return w.data();
}

// 0xDEAD and 0xBEEF are starting values that the written records do not contain, so finding them
// after a read shows that the reader left the field alone.
struct ReadResult {
    bool ok = false;
    std::string tensorName;
    uint32_t priority = 0xDEAD;
    uint64_t threads = 0xBEEF;
    uint64_t blobSize = 0;
    nyra::StringTable strings;
};

ReadResult readHandGraph(const Bytes &bytes) {
    // The allocation has the exact size, or one byte for empty input, so that no spare room hides
    // a read past the end. The copy is skipped for empty input because data() may then be null.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() == 0 ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    NyraLumoBinaryBuffer b(exact.get(), bytes.size(), 0);
    ReadResult r;
    std::string name;
    uint64_t id = 0;
    nyra::TensorList all;
    std::vector<nyra::LumoTensor *> in, out;
    const uint8_t *engine = nullptr;
    r.ok =
        GraphRecord::readGraph(b, &name, &id, &r.priority, &r.threads, all, in, out, &r.strings, &r.blobSize, &engine);
    if (r.ok) {
        EXPECT_TRUE(engine >= exact.get() && r.blobSize <= bytes.size() - static_cast<uint64_t>(engine - exact.get()));
        // The name is copied into the result because the tensors that hold it are gone when this
        // function returns.
        if (!in.empty() && in[0]->description.v2.name != nullptr) r.tensorName = in[0]->description.v2.name;
    }
    // This runs after a failed read as well: a tensor that is already in the list must have as
    // many dimensions as its rank says.
    for (const auto &t : all)
        EXPECT_EQ(t->dimensions.size(), t->description.v2.rank);
    return r;
}

TEST(GraphRecord, OlderVersionsOfTheGraphAndTensorTags) {
    support::ApiLogCapture log;
    const struct {
        uint8_t graph, body;
        bool priority, threads;
        const char *tensorName;
    } rows[] = {
        {1, 3, false, false, "t"}, {2, 3, true, false, "t"}, {3, 3, true, false, "t"},
        {4, 3, true, true, "t"},   {4, 2, true, true, "t"},  {4, 1, true, true, ""},
    };
    for (const auto &row : rows) {
        // A field that the version lacks keeps its starting value: graph version 1 sets neither
        // field, versions 2 and 3 set only the priority, version 4 sets both. With body version 1
        // the tensor name stays empty.
        const ReadResult r = readHandGraph(handGraph(row.graph, row.body));
        ASSERT_TRUE(r.ok) << int(row.graph) << "/" << int(row.body) << log.all();
        EXPECT_EQ(r.priority, row.priority ? 100u : 0xDEADu) << int(row.graph);
        EXPECT_EQ(r.threads, row.threads ? 3u : 0xBEEFu) << int(row.graph);
        EXPECT_EQ(r.tensorName, row.tensorName) << int(row.body);
        EXPECT_EQ(r.strings.at(5), "y") << "a repeated key keeps the later string";
    }
}

TEST(GraphRecord, EngineBlobHeaderMustMatchExactly) {
    support::ApiLogCapture log;
    // The graph tag accepts older versions, but the engine blob's header is compared as a whole,
    // so version 0 is refused just as version 2 is. The expected 0xbd000e01 is tag 14, version 1.
    EXPECT_FALSE(readHandGraph(handGraph(4, 3, 0)).ok);
    EXPECT_TRUE(log.contains(" <E> Magic check failed. Expecting bd000e01 got bd000e00\n"));
    EXPECT_FALSE(readHandGraph(handGraph(4, 3, 2)).ok);
    log.clear();
    EXPECT_FALSE(readHandGraph(handGraph(4, 3, 1, 1u << 20)).ok) << "an engine blob larger than what is left";
    EXPECT_TRUE(log.contains("BinaryBuffer Overflow occurred!"));
    // UINT64_MAX - 2 rounded up to a multiple of 4 or 8 would be 2 to the power of 64, which is 0
    // in 64 bits and would pass a plain comparison with the bytes left.
    EXPECT_FALSE(readHandGraph(handGraph(4, 3, 1, UINT64_MAX - 2)).ok) << "a size that wraps when rounded";
}

TEST(GraphRecord, PriorityConversion) {
    // A priority outside the known values is not an error: the read succeeds and 50 and 256 both
    // become 0x7FFFFFFF, while 0, 150 and 200 pass unchanged.
    const struct { uint32_t in, out; } rows[] = {{50, 0x7FFFFFFF}, {256, 0x7FFFFFFF}, {150, 150}, {0, 0}, {200, 200}};
    for (const auto &r : rows) {
        TaggedWriter w;
        w.tag(tg::kBlobHeader, 1).tag(tg::kGraphCount, 1).u64(1).tag(tg::kContextPriority, 1).u32(r.in);
        Bytes d = w.data();
        NyraLumoBinaryBuffer b(d.data(), d.size(), 0);
        uint64_t graphs = 0;
        uint32_t priority = 0;
        ASSERT_TRUE(GraphRecord::readHeader(b, &graphs, &priority));
        EXPECT_EQ(priority, r.out) << r.in;
    }
}

TEST(GraphRecord, FeatureListsStayInsideTheirSlots) {
    TaggedWriter w;
    // Nine entries are one more than the eight of a written graph. The read has to fail, yet count
    // already reports 9, so a caller must go by the return value and not take count as the number
    // of filled slots.
    w.tag(tg::kFeatureCount, 1).u32(9);
    for (uint32_t i = 0; i < 9; ++i)
        w.tag(tg::kFeatureId, 1).u32(i).tag(tg::kFeatureValue, 1).u32(i * 10);
    Bytes d = w.data();
    NyraLumoBinaryBuffer b(d.data(), d.size(), 0);
    nyra::FeatureSlots slots{};
    uint32_t count = 0;
    EXPECT_FALSE(GraphRecord::readGraphFeatures(b, slots, &count));
    EXPECT_EQ(count, 9u);

    TaggedWriter empty;
    empty.tag(tg::kFeatureCount, 1).u32(0);
    Bytes e = empty.data();
    NyraLumoBinaryBuffer eb(e.data(), e.size(), 0);
    EXPECT_TRUE(GraphRecord::readGraphFeatures(eb, slots, &count));
    EXPECT_EQ(count, 0u);
}

TEST(GraphRecord, WritersOfEmptyTablesAndListsAndTheCountingPass) {
    // The 0xAA filling makes the zeros checked below proof of a write. An empty string table is a
    // single zero word without a tag header, while an empty tensor list keeps its header and adds
    // a count of 0, so the two take 8 + 16 = 24 bytes.
    Bytes mem(64, 0xAA);
    NyraLumoBinaryBuffer b(mem.data(), mem.size(), 0);
    ASSERT_TRUE(GraphRecord::writeStringTable(b, {}));
    ASSERT_TRUE(GraphRecord::writeTensorList(b, tg::kInputTensors, {}));
    EXPECT_EQ(b.offset(), 24u);
    EXPECT_EQ(support::getU64(mem, 0), 0u);
    EXPECT_EQ(support::getU64(mem, 8), 0xBD001202u);
    EXPECT_EQ(support::getU64(mem, 16), 0u);
    EXPECT_FALSE(GraphRecord::writeTensor(b, nullptr));

    // Counting: the size that the real pass then fills exactly, no engine blob pointer, tag 10 left at 0.
    auto g = support::makeGraph("g", support::composePickle({}));
    g->input({.id = 1, .name = "i", .dims = {2}});
    // A buffer without memory only counts: writeGraph runs as usual, and size() then tells how
    // many bytes the real pass needs. place starts as a value that is not null, so the check below
    // shows that the counting pass sets it to null.
    NyraLumoBinaryBuffer counting(nullptr, 0, 0);
    uint8_t *place = reinterpret_cast<uint8_t *>(1);
    ASSERT_TRUE(GraphRecord::writeGraph(counting, "g", 1, 100, 4, g->graph.inputs, {}, {{1, "a"}}, 48, &place));
    EXPECT_EQ(place, nullptr);
    Bytes out(counting.size(), 0);
    NyraLumoBinaryBuffer real(out.data(), out.size(), 0);
    // The arguments must equal those of the counting pass, or the buffer would not fit. writeGraph
    // receives only the engine blob's size: it reserves the last 48 bytes and returns their
    // address in place, and filling them is left to the caller.
    ASSERT_TRUE(GraphRecord::writeGraph(real, "g", 1, 100, 4, g->graph.inputs, {}, {{1, "a"}}, 48, &place));
    EXPECT_EQ(place, out.data() + out.size() - 48);
    EXPECT_EQ(real.remaining(), 0u);
    // Tag 10's value is the size of the string table and the tensor lists.
    const uint64_t metadata = support::getU64(out, 16);
    NyraLumoBinaryBuffer skip(out.data(), out.size(), 0);
    std::string name;
    uint64_t id = 0, threads = 0, size = 0;
    uint32_t priority = 0;
    const uint8_t *engine = nullptr;
    ASSERT_TRUE(GraphRecord::readGraphSummary(skip, &name, &id, &priority, &threads, &size, &engine));
    EXPECT_GT(metadata, 0u);
    EXPECT_EQ(name, "g");
    EXPECT_EQ(engine, place);
}

// Every truncation and every flipped byte of a written tagged blob: the readers fail or succeed, inside it.
TEST(GraphRecord, DamageAtEveryByte) {
    support::ApiLogCapture log;
    Sample s = makeSample();
    auto readAll = [](const Bytes &bytes) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() == 0 ? 1 : bytes.size()]);
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        NyraLumoBinaryBuffer b(exact.get(), bytes.size(), 0);
        uint64_t graphs = 0;
        uint32_t priority = 0, version = 0;
        // The walk ends at the first failed read, because the position is then no longer at a
        // known item. For damaged bytes this early return is an accepted outcome.
        if (!GraphRecord::readVersion(b) || !GraphRecord::readHeader(b, &graphs, &priority) ||
            !GraphRecord::readFeatureVersion(b, &version))
            return;
        // Damage can turn the graph count into a huge number, so the walk is limited to four
        // graphs to keep each run short. The sample itself has two.
        const uint64_t g = std::min<uint64_t>(graphs, 4);
        for (uint64_t i = 0; i < g; ++i) {
            nyra::FeatureSlots slots{};
            uint32_t count = 0;
            if (!GraphRecord::readGraphFeatures(b, slots, &count)) return;
        }
        for (uint64_t i = 0; i < g; ++i) {
            std::string name;
            uint64_t id = 0, threads = 0, size = 0;
            uint32_t gp = 0;
            nyra::TensorList all;
            std::vector<nyra::LumoTensor *> in, out;
            nyra::StringTable strings;
            const uint8_t *engine = nullptr;
            if (!GraphRecord::readGraph(b, &name, &id, &gp, &threads, all, in, out, &strings, &size, &engine)) return;
            EXPECT_TRUE(engine >= exact.get() && size <= bytes.size() - static_cast<uint64_t>(engine - exact.get()));
        }
    };
    // The lengths run from 0 to one byte less than the whole blob, so each call lacks at least its
    // last byte.
    for (uint64_t cut = 0; cut < s.blob.size(); ++cut)
        readAll(Bytes(s.blob.begin(), s.blob.begin() + static_cast<long>(cut)));
    for (uint64_t at = 0; at < s.blob.size(); ++at) {
        Bytes b = s.blob;
        // The first run inverts the whole byte. XOR with 0xFE on top of 0xFF then leaves only the
        // lowest bit changed: 0x04 becomes 0xFB and after that 0x05. Such a small change can still
        // look like a plausible version or count and so get further into the readers.
        b[at] ^= 0xFF;
        readAll(b);
        b[at] ^= 0xFE;
        readAll(b);
    }
}

} // namespace
