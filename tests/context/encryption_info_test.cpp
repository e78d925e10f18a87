// Encryption information of context and section records: the readers of both forms and their failure rows,
// and the rebuild that adds the information to an existing record and keeps everything else.

#include <gtest/gtest.h>

#include <cstring>

#include "nyra/context/EncryptionInfo.h"
#include "support/api_log_capture.h"
#include "support/context_blob_writer.h"
#include "support/section_writer.h"

namespace {

using support::Bytes;
namespace st = nyra::status;

// Ten bytes with no terminating zero, so the tests compare it by size and content and not as a C
// string.
const Bytes kMetadata = {'m', 'd', 't', '-', 's', 'e', 'c', 'r', 'e', 't'};

// The record comes entirely from the spec, including whether it is marked encrypted: the section
// rebuild test passes a spec without that flag. The one engine blob is the two bytes {9, 9}, which
// is why locateSectionGraphBlob is expected to report size 2.
Bytes encryptedSection(const support::SectionRecordSpec &spec) {
    return support::composeSectionBlobFromRecord(support::composeSectionRecord(spec), {{9, 9}});
}

// The rebuild test looks for these values again: hash 77, node name 3, feature 7 set to 5 and the
// sparse output. Priority 200 differs from the 150 that test gives the context, so mixing the two
// up would show.
std::unique_ptr<support::ComposedGraph> sampleGraph() {
    auto g = support::makeGraph("enc_net", support::composePickle({.spillFillUnits = 2}));
    g->input({.id = 1, .name = "in", .dims = {1, 4}, .dynamicFlags = {0, 1}, .producerId = 3})
        .output({.id = 2, .name = "out", .type = 1, .dims = {1, 2}, .producerId = 4, .sparse = true});
    g->graph.nodeNames = {{3, "conv"}};
    g->graph.quantParamsHash = 77;
    g->graph.setPriority(200);
    g->graph.configuredFeatures.setValue(7, 5);
    return g;
}

TEST(EncryptionInfo, SectionRecordHandsOutFlagSegmentsAndMetadataInPlace) {
    const Bytes blob = encryptedSection({.entries = {{"net", 1, 1}},
                                         .encrypted = true,
                                         .segments = {{{1, 2, 3, 4, 5, 6, 7}, {10, 20, 30, 40, 50, 60, 70}}},
                                         .metadata = kMetadata});
    bool flag = false;
    ASSERT_EQ(nyra::readEncryptionFlag(blob.data(), blob.size(), true, &flag), st::kSuccess);
    EXPECT_TRUE(flag);
    std::vector<nyra::SegmentInfo> segments;
    ASSERT_EQ(nyra::readSegmentInfo(blob.data(), blob.size(), true, segments), st::kSuccess);
    ASSERT_EQ(segments.size(), 2u);
    // The record stores seven numbers per segment. The reader puts the seventh into slot 7 and
    // leaves slot 6 at 0, so 1 to 7 come back as 1, 2, 3, 4, 5, 6, 0, 7.
    EXPECT_EQ(segments[0].values, (std::array<uint64_t, 8>{1, 2, 3, 4, 5, 6, 0, 7}));
    EXPECT_EQ(segments[1].values, (std::array<uint64_t, 8>{10, 20, 30, 40, 50, 60, 0, 70}));
    EXPECT_TRUE(segments[0].name.empty());
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(nyra::readSecurityMetadata(blob.data(), blob.size(), true, &data, &size), st::kSuccess);
    ASSERT_EQ(size, kMetadata.size());
    // The metadata is handed out without a copy, so the pointer is good only while the caller
    // keeps the blob. Both ends of the range are checked against the blob's bounds.
    EXPECT_GE(data, blob.data());
    EXPECT_LE(data + size, blob.data() + blob.size()) << "the pointer is into the caller's blob";
    EXPECT_EQ(std::memcmp(data, kMetadata.data(), size), 0);
}

TEST(EncryptionInfo, ReaderFailureRows) {
    // The two results are separate because the readers fail independently: a record without a
    // segment list still gives its metadata, and one without metadata still gives its segment.
    // message is null for the row where nothing fails.
    struct Case {
        const char *what;
        support::SectionRecordSpec spec;
        bool segmentsOk;
        size_t segmentCount;
        bool metadataOk;
        const char *message;
    };
    // An empty list and a missing list differ: {{}} stores a list of length 0 and reads
    // successfully as no segments, while leaving segments out makes the reader fail. A metadata
    // table without bytes and one with zero bytes both fail, each with its own message.
    const Case cases[] = {
        {"empty segment list", {.encrypted = true, .segments = {{}}, .metadata = kMetadata}, true, 0, true, nullptr},
        {"no segment list", {.encrypted = true, .metadata = kMetadata}, false, 0, true, "number of segment info"},
        {"no metadata table", {.encrypted = true, .segments = {{{1}}}}, true, 1, false, "parse security_metadata"},
        {"table without bytes",
         {.encrypted = true, .segments = {{{1}}}, .metadataTable = true},
         true,
         1,
         false,
         "security_metadata of security_metadata"},
        {"zero-length bytes",
         {.encrypted = true, .segments = {{{1}}}, .metadata = Bytes{}},
         true,
         1,
         false,
         "Failed to parse mdtblob ("},
    };
    for (const Case &c : cases) {
        support::ApiLogCapture log;
        const Bytes blob = encryptedSection(c.spec);
        std::vector<nyra::SegmentInfo> segments;
        EXPECT_EQ(nyra::readSegmentInfo(blob.data(), blob.size(), true, segments) == 0, c.segmentsOk) << c.what;
        EXPECT_EQ(segments.size(), c.segmentCount) << c.what;
        // Both outputs start with values that are not empty, so a size of 0 after a failure proves
        // that the reader reset it.
        const uint8_t *data = reinterpret_cast<const uint8_t *>(1);
        uint32_t size = 1;
        EXPECT_EQ(nyra::readSecurityMetadata(blob.data(), blob.size(), true, &data, &size) == 0, c.metadataOk)
            << c.what;
        if (!c.metadataOk) {
            EXPECT_EQ(size, 0u) << c.what;
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << c.what << "\n" << log.all();
        }
    }
    // A damaged record is refused by every reader with the access message.
    Bytes blob = encryptedSection({.encrypted = true});
    // The section header holds the record's size at byte 16, counted from byte 24 where the record
    // starts. Storing the whole blob's size there makes the record end 24 bytes past the blob: for
    // a blob of 200 bytes it would end at 224.
    nyra::writeLe64(blob.data() + 16, blob.size());
    support::ApiLogCapture log;
    bool flag = true;
    EXPECT_EQ(nyra::readEncryptionFlag(blob.data(), blob.size(), true, &flag), st::kContextCreateFromBinary);
    EXPECT_TRUE(log.contains("Unable to access Context Blob contents"));
}

TEST(EncryptionInfo, PlainContextRecordReadsUnencrypted) {
    auto g = sampleGraph();
    const Bytes blob = support::composeContextBlob({{g.get()}, {}, 100, false});
    // Starts as true, so the false checked below has to come from the reader.
    bool flag = true;
    ASSERT_EQ(nyra::readEncryptionFlag(blob.data(), blob.size(), false, &flag), st::kSuccess);
    EXPECT_FALSE(flag);
    support::ApiLogCapture log;
    std::vector<nyra::SegmentInfo> segments;
    // An unencrypted record carries no segment list, so asking for one is an error and not an
    // empty result. The flag has to be read first to tell the two kinds of record apart.
    EXPECT_EQ(nyra::readSegmentInfo(blob.data(), blob.size(), false, segments), st::kContextCreateFromBinary);
    EXPECT_TRUE(log.contains("Failed to parse number of segment info"));
}

// A context blob rebuilt with encryption information: the new record in front of the old chain.
Bytes rebuildContextBlob(const Bytes &old, nyra::ContextBlob &writer, uint64_t recordEnd) {
    // The context header is 32 bytes, and its last 8, at byte 24, give the absolute end of the
    // record, which is where the chain begins. The old value is needed to find the chain, the new
    // one goes into the rebuilt header. With a new record of 200 bytes, recordEnd is 232.
    const uint64_t oldChain = support::getU64(old, 24);
    Bytes out(old.begin(), old.begin() + 24);
    // Growing to 32 bytes first gives putU64 its eight bytes to fill and makes the record,
    // appended next, start at byte 32.
    out.resize(32);
    support::putU64(out, 24, recordEnd);
    const uint8_t *r = writer.recordBuilder.GetBufferPointer();
    out.insert(out.end(), r, r + writer.recordBuilder.GetSize());
    // The chain is copied unchanged behind the new record, so only its distance from the blob's
    // start changes.
    out.insert(out.end(), old.begin() + static_cast<long>(oldChain), old.end());
    return out;
}

TEST(EncryptionInfo, RebuiltContextRecordKeepsGraphsAndAddsTheInformation) {
    auto g = sampleGraph();
    const Bytes old = support::composeContextBlob({{g.get()}, {support::composeSharedWeightBlob(32, true)}, 150, true});
    std::vector<nyra::SegmentInfo> segments(1);
    // 999 sits in slot 6, for which the record has no place, so it must come back as 0 while the
    // 17 in slot 7 survives.
    segments[0].values = {11, 12, 13, 14, 15, 16, 999, 17};
    nyra::ContextBlob writer;
    uint64_t end = 0, shift = 0;
    // The last argument picks the form: false for a context record, true for a section record. end
    // comes back counted from the start of the rebuilt blob, header included, and the zero in
    // shift asks for the shift to be computed.
    ASSERT_EQ(nyra::writeEncryptionInfo(writer, segments, kMetadata, &end, &shift, old.data(), old.size(), false),
              st::kSuccess);
    EXPECT_EQ(end, writer.recordBuilder.GetSize() + 32);
    EXPECT_EQ(shift, end - support::getU64(old, 24));
    const Bytes blob = rebuildContextBlob(old, writer, end);

    ASSERT_EQ(nyra::parseContextBlob(blob.data(), blob.size()), st::kSuccess);
    uint64_t graphs = 0;
    uint32_t priority = 0;
    bool contextFlag = false;
    ASSERT_EQ(nyra::readContextBlobHeaderInfo(blob.data(), blob.size(), &graphs, &priority, &contextFlag), 0u);
    EXPECT_EQ(graphs, 1u);
    EXPECT_EQ(priority, 150u);
    EXPECT_TRUE(contextFlag);
    nyra::LumoGraph graph;
    nyra::BlobGraphDescription d;
    nyra::TensorList tensors;
    ASSERT_EQ(nyra::readContextBlobGraphs(blob.data(), blob.size(), 0, graph, &d, tensors), st::kSuccess);
    EXPECT_EQ(d.name, "enc_net");
    EXPECT_EQ(d.priority, 200u);
    EXPECT_EQ(graph.quantParamsHash, 77u);
    EXPECT_EQ(graph.nodeNames, (std::map<uint32_t, std::string>{{3, "conv"}}));
    ASSERT_EQ(graph.inputs.size(), 1u);
    EXPECT_STREQ(graph.inputs[0]->description.v2.name, "in");
    ASSERT_EQ(graph.outputs.size(), 1u);
    EXPECT_EQ(graph.outputs[0]->description.v2.dataFormat, NYRA_TENSOR_DATA_FORMAT_SPARSE);
    // Both lists already hold one entry for the blob's single graph when they are passed in.
    std::vector<nyra::LumoFeatures> requested(1, nyra::LumoFeatures::makeDefault()), configured = requested;
    ASSERT_EQ(nyra::readContextBlobInfo(blob.data(), blob.size(), requested, configured), 0u);
    EXPECT_EQ(configured[0].value(7), 5u);
    std::vector<uint64_t> sizes, offsets;
    std::vector<bool> nearFar;
    // The shared weight blob of 32 bytes lies in the chain, outside the rebuilt record, so finding
    // it shows that the header's new record end leads to the chain.
    ASSERT_EQ(nyra::scanSharedWeightBlobs(blob.data(), blob.size(), 1, sizes, offsets, nearFar), 0u);
    EXPECT_EQ(sizes, std::vector<uint64_t>{32});

    bool flag = false;
    ASSERT_EQ(nyra::readEncryptionFlag(blob.data(), blob.size(), false, &flag), 0u);
    EXPECT_TRUE(flag);
    std::vector<nyra::SegmentInfo> read;
    ASSERT_EQ(nyra::readSegmentInfo(blob.data(), blob.size(), false, read), 0u);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].values, (std::array<uint64_t, 8>{11, 12, 13, 14, 15, 16, 0, 17})) << "value 6 is not stored";
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(nyra::readSecurityMetadata(blob.data(), blob.size(), false, &data, &size), 0u);
    EXPECT_EQ(Bytes(data, data + size), kMetadata);

    // The same object cannot rebuild twice.
    support::ApiLogCapture log;
    // The first call finished the builder, and a finished FlatBufferBuilder takes no new tables
    // until it is cleared, so each rebuild needs a fresh ContextBlob.
    EXPECT_EQ(nyra::writeEncryptionInfo(writer, segments, kMetadata, &end, &shift, old.data(), old.size(), false),
              st::kContextBinaryConfiguration);
    EXPECT_TRUE(log.contains("Writing encryption info to blob flatbuffer already finished, cannot reserialize"));
}

TEST(EncryptionInfo, RebuiltSectionRecordKeepsHeaderAndEntries) {
    const Bytes old =
        encryptedSection({.sectionFlag = true, .sectionType = 3, .entries = {{"a", 1, 100}, {"b", 2, 200}}});
    nyra::ContextBlob writer;
    std::vector<nyra::SegmentInfo> segments(2);
    // Only this slot is given a value, so reading 55 back from the second segment checks the order
    // of the segments as well as that of the slots.
    segments[1].values[5] = 55;
    uint64_t end = 0, shift = 5;
    ASSERT_EQ(nyra::writeEncryptionInfo(writer, segments, kMetadata, &end, &shift, old.data(), old.size(), true), 0u);
    EXPECT_EQ(shift, 5u) << "a shift given by the caller is kept";
    const uint64_t r = writer.recordBuilder.GetSize();
    EXPECT_EQ(end, r + 24);
    // A section header stores the record's size and not its end, so the 24 header bytes are added:
    // a size of 100 means that the record ends at 124. The context header stores the end itself.
    const uint64_t oldEnd = 24 + nyra::readLe64(old.data() + 16);
    Bytes blob(old.begin(), old.begin() + 24);
    // r leaves the header bytes out while end includes them. Storing end would make the readers
    // place the record's end 24 bytes too far.
    nyra::writeLe64(blob.data() + 16, r);
    const uint8_t *p = writer.recordBuilder.GetBufferPointer();
    blob.insert(blob.end(), p, p + r);
    blob.insert(blob.end(), old.begin() + static_cast<long>(oldEnd), old.end());

    nyra::SectionDescription d;
    // The outcome is reported in d.status, so that is checked before the other fields are looked
    // at.
    nyra::parseSectionBlob(d, blob.data(), blob.size());
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.sectionType, 3u);
    EXPECT_EQ(d.sectionFlag, 1u);
    ASSERT_EQ(d.graphs.size(), 2u);
    EXPECT_EQ(d.graphs[1].name, "b");
    EXPECT_EQ(d.graphs[1].quantParamsHash, 200u);
    EXPECT_EQ(nyra::locateSectionGraphBlob(blob.data(), blob.size(), 0).size, 2u);
    bool flag = false;
    ASSERT_EQ(nyra::readEncryptionFlag(blob.data(), blob.size(), true, &flag), 0u);
    EXPECT_TRUE(flag);
    std::vector<nyra::SegmentInfo> read;
    ASSERT_EQ(nyra::readSegmentInfo(blob.data(), blob.size(), true, read), 0u);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].values[5], 55u);

    // The chain moves by the change of the record's end.
    nyra::ContextBlob again;
    // Zero asks for the shift to be computed, where the 5 of the earlier call was left alone. If
    // the old record ended at 124 and the new one ends at 204, the shift is 80.
    shift = 0;
    ASSERT_EQ(nyra::writeEncryptionInfo(again, segments, kMetadata, &end, &shift, old.data(), old.size(), true), 0u);
    EXPECT_EQ(shift, end - oldEnd);
}

TEST(EncryptionInfo, RebuildRefusesRecordsWhoseUnionsAreNotTheirTables) {
    // One writer serves all three refusals. A refused rebuild must not finish the builder, or the
    // later calls would stop with the already-finished message and not with the one expected.
    nyra::ContextBlob writer;
    support::ApiLogCapture log;
    uint64_t end = 0, shift = 0;
    // Whichever header field is read as a size or position, 0x11 in each byte gives a number far
    // beyond these 64 bytes.
    const Bytes junk(64, 0x11);
    EXPECT_EQ(nyra::writeEncryptionInfo(writer, {}, kMetadata, &end, &shift, junk.data(), junk.size(), true),
              st::kContextBinaryConfiguration);
    EXPECT_EQ(nyra::writeEncryptionInfo(writer, {}, kMetadata, &end, &shift, junk.data(), junk.size(), false),
              st::kContextBinaryConfiguration);
    EXPECT_TRUE(log.contains("failed to parse context_blob"));

    // A settings pair whose configured settings are missing.
    flatbuffers::FlatBufferBuilder b;
    namespace cb = nyra::cblob;
    // Only the first union of the pair is given; the configured one keeps its default of no table,
    // which the rebuild must notice. Child tables are created before their parents because
    // FlatBuffers does not allow one table to be built inside another.
    const auto s = cb::CreateBlobGraphSettings(b);
    const auto pair = cb::CreateGraphSettingsPair(b, cb::GraphSettingsUnion_BlobGraphSettings, s.Union());
    const auto info = cb::CreateBlobGraphInfo(b);
    const auto meta = cb::CreateBlobGraphMetadata(b, cb::GraphInfoUnion_BlobGraphInfo, info.Union());
    const auto contents =
        cb::CreateContextBlobContents(b, 1, 100, b.CreateVector(std::vector{pair}), b.CreateVector(std::vector{meta}));
    b.Finish(cb::CreateContextBlobRoot(b, cb::ContextBlobUnion_ContextBlobContents, contents.Union()));
    // A header written by hand, with the record's end at byte 24 as in rebuildContextBlob. It has
    // to pass, otherwise the rebuild would stop at context_blob before it reaches the settings
    // pair.
    Bytes blob(32, 0);
    blob[0] = 3;
    blob[8] = 2;
    blob[16] = 3;
    support::putU64(blob, 24, 32 + b.GetSize());
    blob.insert(blob.end(), b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    EXPECT_EQ(nyra::writeEncryptionInfo(writer, {}, kMetadata, &end, &shift, blob.data(), blob.size(), false),
              st::kContextBinaryConfiguration);
    EXPECT_TRUE(log.contains("failed to parse graph_configured_settings"));
}

} // namespace
