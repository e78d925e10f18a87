// The backend context blob: a context of a pickle, a barrel and shared weights written through the system's
// writer and read back along the road of context creation, then the version rule, the record checks, the
// converters and the chain's failure rows.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "nyra/context/ContextBlob.h"
#include "nyra/context/Serializer.h"
#include "support/api_log_capture.h"
#include "support/context_blob_writer.h"

namespace {

using support::Bytes;
using support::composeBarrel;
using support::composePickle;
namespace st = nyra::status;
namespace cb = nyra::cblob;

// Keeps the parts next to the blob built from them, so that the tests can compare payloads byte
// for byte. composeContextBlob is handed raw graph pointers, and the graphs stay owned here.
struct SampleContext {
    std::unique_ptr<support::ComposedGraph> pickleGraph;
    std::unique_ptr<support::ComposedGraph> barrelGraph;
    Bytes corePickle0, corePickle1, metadata;
    std::vector<Bytes> shared;
    Bytes blob;
};

SampleContext makeSample() {
    SampleContext s;
    // Spill-fill units are 256 bytes and weight units 64: the 4 and 2 here read back as 1024 and
    // 128.
    s.pickleGraph = support::makeGraph("conv_net", composePickle({.spillFillUnits = 4, .weightUnits = 2}));
    auto &g = s.pickleGraph->graph;
    s.pickleGraph
        ->input({.id = 1,
                 .name = "in",
                 .type = 0,
                 .dataType = 0x0108,
                 .dims = {1, 8, 8},
                 .dynamicFlags = {0, 1, 0},
                 .producerId = 7,
                 .outputIndex = 0})
        .output({.id = 2,
                 .name = "out",
                 .type = 1,
                 .dataType = 0x0216,
                 .dims = {1, 10},
                 .producerId = 9,
                 .outputIndex = 1,
                 .sparse = true});
    g.nodeNames = {{3, "conv"}, {1, "input"}};
    g.graphWord = 0x1122334455667788ull;
    g.graphWords = {1, 2, 3, 0xFFFFFFFFu};
    g.quantParamsHash = 0xABCDEF;
    g.setPriority(150);
    // Wider than 32 bits: the record keeps the low half, so 0x100000007 reads back as vexaThreads
    // 7. Of the settings below, 37 comes back as vtcmTotalSize, 36 as vtcmOffset and 16 as
    // flarcMarks.
    g.settings.setUint64(43, 0x100000007ull, nyra::kSettingOverride, nyra::kKeepMark);
    g.settings.setBool(11, true, nyra::kSettingOverride, nyra::kKeepMark);
    g.settings.setUint32(37, 4096, nyra::kSettingOverride, nyra::kKeepMark);
    g.settings.setUint32(36, 128, nyra::kSettingOverride, nyra::kKeepMark);
    g.settings.setUint32(16, 5, nyra::kSettingOverride, nyra::kKeepMark);
    // Different values for the requested and the configured side expose a reader that mixes the
    // two up.
    g.requestedFeatures.setValue(nyra::lumo::object::feature::kDlbcWeights, 44);
    g.configuredFeatures.setValue(nyra::lumo::object::feature::kDlbcWeights, 45);
    g.configuredFeatures.setValue(nyra::lumo::object::feature::kSlcAllocator, 77);

    s.corePickle0 = composePickle({.spillFillUnits = 1, .weightUnits = 1});
    s.corePickle1 = composePickle({.spillFillUnits = 2});
    s.metadata = support::composeMcMetadataBlob({{'M', 0, 1, {3}}, {'S', 1, 1, {0, 64, 0}}});
    // Blob identifiers 1 and 2 are cores 0 and 1; the metadata blob has an identifier of its own.
    // The final 8 is the shared spill-fill size in units, 8 * 256 = 2048 bytes.
    s.barrelGraph = support::makeGraph(
        "multi", composeBarrel({{1, s.corePickle0}, {2, s.corePickle1}, {nyra::kMcMetadataBlobId, s.metadata}}, 8));
    s.barrelGraph->graph.setPriority(200);

    s.shared = {support::composeSharedWeightBlob(64, true), support::composeSharedWeightBlob(16, false)};
    // The chain holds the engine blobs in graph order and then the shared weights, which is why
    // scanning needs the graph count and lookup the graph index.
    s.blob = support::composeContextBlob({{s.pickleGraph.get(), s.barrelGraph.get()}, s.shared, 100, true});
    return s;
}

// Goes stage by stage: version, record check, header, shared weights, features, graphs, engine
// blobs. The ASSERTs stop at the first failing stage because later steps rely on its results.
TEST(ContextBlob, WrittenContextReadsBackAlongTheCreationRoad) {
    SampleContext s = makeSample();
    const uint8_t *b = s.blob.data();
    const uint64_t size = s.blob.size();
    // The three version numbers 3.2.3 sit in 8-byte words of their own, at 0, 8 and 16; the word
    // at 24 is the chain offset, which makes a header of 32 bytes.
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(b[16], 3);

    bool legacy = false;
    ASSERT_EQ(nyra::checkContextBlobVersion(b, size, &legacy), st::kSuccess);
    EXPECT_FALSE(legacy);
    ASSERT_EQ(nyra::parseContextBlob(b, size), st::kSuccess);

    uint64_t graphs = 0;
    uint32_t priority = 0;
    bool flag = false;
    ASSERT_EQ(nyra::readContextBlobHeaderInfo(b, size, &graphs, &priority, &flag), st::kSuccess);
    EXPECT_EQ(graphs, 2u);
    EXPECT_EQ(priority, 100u);
    EXPECT_TRUE(flag);

    std::vector<uint64_t> sizes, offsets;
    std::vector<bool> nearFar;
    // graphs tells the scan how many engine blobs to pass over before the shared weights: here
    // entries 0 and 1 are skipped, 2 and 3 listed.
    ASSERT_EQ(nyra::scanSharedWeightBlobs(b, size, graphs, sizes, offsets, nearFar), st::kSuccess);
    EXPECT_EQ(sizes, (std::vector<uint64_t>{64, 16}));
    EXPECT_EQ(nearFar, (std::vector<bool>{true, false}));
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(std::memcmp(b + offsets[0], s.shared[0].data(), 64), 0);
    // Offsets point at the payload, behind its 8-byte size word. The last payload ends the blob,
    // so its 16 bytes start 16 before the end.
    EXPECT_EQ(offsets[1], size - 16);

    // One element per graph has to exist before the call; a vector of another length is refused.
    std::vector<nyra::LumoFeatures> requested(2, nyra::LumoFeatures::makeDefault());
    std::vector<nyra::LumoFeatures> configured(2, nyra::LumoFeatures::makeDefault());
    ASSERT_EQ(nyra::readContextBlobInfo(b, size, requested, configured), st::kSuccess);
    // 4 and 7 are the numeric identifiers of kDlbcWeights and kSlcAllocator, so renumbering those
    // features would fail here.
    EXPECT_EQ(requested[0].value(4), 44u);
    EXPECT_EQ(configured[0].value(4), 45u);
    EXPECT_EQ(configured[0].value(7), 77u);
    EXPECT_EQ(requested[1].value(nyra::lumo::object::feature::kNumCores), 1u);

    nyra::LumoGraph graph;
    nyra::BlobGraphDescription d;
    nyra::TensorList tensors;
    // Fills three things at once: the graph, its description and the list owning the tensors that
    // graph.inputs and graph.outputs point at, so tensors has to outlive any use of them.
    ASSERT_EQ(nyra::readContextBlobGraphs(b, size, 0, graph, &d, tensors), st::kSuccess);
    EXPECT_EQ(d.name, "conv_net");
    EXPECT_EQ(d.graphWord, 0x1122334455667788ull);
    EXPECT_EQ(d.priority, 150u);
    EXPECT_EQ(d.vexaThreads, 7u) << "the low 32 bits are stored";
    EXPECT_TRUE(d.dynamicInputs);
    EXPECT_FALSE(d.dynamicOutputs);
    EXPECT_EQ(d.vtcmTotalSize, 4096u);
    EXPECT_EQ(d.vtcmOffset, 128u);
    EXPECT_EQ(d.flarcMarks, 5u);
    EXPECT_EQ(d.inputCount, 1u);
    EXPECT_EQ(d.outputCount, 1u);
    EXPECT_EQ(graph.nodeNames, (std::map<uint32_t, std::string>{{1, "input"}, {3, "conv"}}));
    EXPECT_EQ(graph.graphWords, (std::array<uint32_t, 4>{1, 2, 3, 0xFFFFFFFFu}));
    EXPECT_EQ(graph.quantParamsHash, 0xABCDEFu);
    ASSERT_EQ(tensors.size(), 2u);
    ASSERT_EQ(graph.inputs.size(), 1u);
    const Nyra_TensorV2_t &in = graph.inputs[0]->description.v2;
    EXPECT_STREQ(in.name, "in");
    EXPECT_EQ(in.rank, 3u);
    EXPECT_EQ(in.dimensions[2], 8u);
    ASSERT_NE(in.isDynamicDimensions, nullptr);
    EXPECT_EQ(in.isDynamicDimensions[1], 1);
    EXPECT_EQ(graph.inputs[0]->inputDef.producerId, 7u);
    const Nyra_TensorV2_t &out = graph.outputs[0]->description.v2;
    EXPECT_EQ(out.dataType, NYRA_DATATYPE_FLOAT_16);
    EXPECT_EQ(out.isDynamicDimensions, nullptr);
    EXPECT_EQ(out.sparseParams.hybridCoo.numSpecifiedElements, 7u);
    EXPECT_EQ(out.sparseParams.hybridCoo.numSparseDimensions, 2u);

    // Engine blobs in lookup mode, whole and per core.
    const uint8_t *payload = nullptr;
    uint64_t payloadSize = 0;
    ASSERT_EQ(nyra::getEngineBlobDataOffset(b, size, 0, &payloadSize, &payload, -1), st::kSuccess);
    ASSERT_EQ(payloadSize, s.pickleGraph->engineBlob.size());
    EXPECT_EQ(std::memcmp(payload, s.pickleGraph->engineBlob.data(), payloadSize), 0);
    uint64_t wOffset = 0, wSize = 0;
    EXPECT_EQ(nyra::checkEngineBlobWeights(payloadSize, payload, &wOffset, &wSize, nullptr), st::kSuccess);
    EXPECT_EQ(wSize, 128u);
    nyra::SpillFillSizes pickleSpill;
    ASSERT_EQ(nyra::getCoreSpillFillBufferSize(payload, payloadSize, 1, &pickleSpill), st::kSuccess);
    EXPECT_EQ(pickleSpill.total, 1024u);

    ASSERT_EQ(nyra::getEngineBlobDataOffset(b, size, 1, &payloadSize, &payload, -1), st::kSuccess);
    ASSERT_EQ(payloadSize, s.barrelGraph->engineBlob.size());
    EXPECT_EQ(nyra::getEngineBlobKind(payload, payloadSize), nyra::kEngineBlobBarrel);
    EXPECT_EQ(nyra::checkEngineBlobWeights(payloadSize, payload, &wOffset, &wSize, nullptr), st::kSuccess);
    // Weights of the core pickles: 1 unit for core 0 and none for core 1, so 64 bytes.
    EXPECT_EQ(wSize, 64u);
    nyra::SpillFillSizes barrelSpill;
    // For a barrel the third argument is the number of cores to report: core 0 needs 1 * 256 bytes
    // and core 1 needs 2 * 256. The total adds them to the shared 2048, giving 2816.
    ASSERT_EQ(nyra::getCoreSpillFillBufferSize(payload, payloadSize, 2, &barrelSpill), st::kSuccess);
    EXPECT_EQ(barrelSpill.sharedSize, 2048u);
    EXPECT_EQ(barrelSpill.perCoreSizes, (std::vector<uint64_t>{256, 512}));
    EXPECT_EQ(barrelSpill.total, 2048u + 768);
    uint64_t mdOffset = 0, mdSize = 0;
    // The offset is relative to the engine blob, not to the context blob, hence payload + mdOffset
    // below.
    nyra::locateMcMetadataBlob(payload, payloadSize, &mdOffset, &mdSize);
    ASSERT_EQ(mdSize, s.metadata.size());
    EXPECT_EQ(std::memcmp(payload + mdOffset, s.metadata.data(), mdSize), 0);

    const Bytes *cores[] = {&s.corePickle0, &s.corePickle1};
    for (int64_t core = 0; core < 2; ++core) {
        // Core index 0 selects blob identifier 1 and index 1 identifier 2. The range returned is
        // the core's pickle alone, without the rest of the barrel.
        ASSERT_EQ(nyra::getEngineBlobDataOffset(b, size, 1, &payloadSize, &payload, core), st::kSuccess);
        ASSERT_EQ(payloadSize, cores[core]->size());
        EXPECT_EQ(std::memcmp(payload, cores[core]->data(), payloadSize), 0) << "core " << core;
    }
    // A pickle asked for a core is itself.
    ASSERT_EQ(nyra::getEngineBlobDataOffset(b, size, 0, &payloadSize, &payload, 1), st::kSuccess);
    EXPECT_EQ(payloadSize, s.pickleGraph->engineBlob.size());
}

TEST(ContextBlob, ContextBinaryCarriesTheBlobAtAnyAlignment) {
    SampleContext s = makeSample();
    for (uint64_t padding : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(padding);
        // The padding shifts the start of the blob: 0 and 8 share an alignment, 1 and 3 move it,
        // so in at least two of the runs the header words and the record do not start on an 8-byte
        // boundary.
        const Bytes binary = support::composeContextBinary(s.blob, 3, padding);
        const void *found = nullptr;
        uint64_t size = 0;
        ASSERT_EQ(nyra::Serializer::getContextBlob(binary.data(), binary.size(), &found, &size), st::kSuccess);
        ASSERT_EQ(size, s.blob.size());
        const auto *b = static_cast<const uint8_t *>(found);
        ASSERT_EQ(nyra::parseContextBlob(b, size), st::kSuccess);
        nyra::LumoGraph graph;
        nyra::BlobGraphDescription d;
        nyra::TensorList tensors;
        ASSERT_EQ(nyra::readContextBlobGraphs(b, size, 0, graph, &d, tensors), st::kSuccess);
        EXPECT_EQ(d.name, "conv_net");
        EXPECT_EQ(graph.inputs.at(0)->dimensions.at(1), 8u);
        const uint8_t *payload = nullptr;
        uint64_t payloadSize = 0;
        ASSERT_EQ(nyra::getEngineBlobDataOffset(b, size, 1, &payloadSize, &payload, 1), st::kSuccess);
        EXPECT_EQ(payloadSize, s.corePickle1.size());
    }
}

// A composed context binary's binary information describes the blob it carries: its size and version, and
// the graphs of its record with their inputs and outputs as they were written (makeSample's first graph and
// one more).
TEST(ContextBlob, ContextBinaryInformationDescribesItsOwnGraphs) {
    SampleContext s = makeSample();
    auto small = support::makeGraph("small", composePickle());
    small
        ->input({.id = 5,
                 .name = "x",
                 .type = NYRA_TENSOR_TYPE_APP_WRITE,
                 .dataType = NYRA_DATATYPE_FLOAT_32,
                 .dims = {2, 3}})
        .output({.id = 6,
                 .name = "y",
                 .type = NYRA_TENSOR_TYPE_APP_READ,
                 .dataType = NYRA_DATATYPE_UFIXED_POINT_8,
                 .dims = {2, 3, 4}});
    const support::ContextBlobSpec spec{{s.pickleGraph.get(), small.get()}, {}, 100, false};
    struct Tensor {
        uint32_t id;
        const char *name;
        uint32_t type, dataFormat, dataType;
        std::vector<uint32_t> dims;
        std::vector<uint8_t> dynamic;
    };
    struct Graph {
        const char *name;
        std::vector<Tensor> inputs, outputs;
    };
    const std::vector<Graph> expected = {
        {"conv_net",
         {{1, "in", 0, NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER, 0x0108, {1, 8, 8}, {0, 1, 0}}},
         {{2, "out", 1, NYRA_TENSOR_DATA_FORMAT_SPARSE, 0x0216, {1, 10}, {}}}},
        {"small",
         {{5,
           "x",
           NYRA_TENSOR_TYPE_APP_WRITE,
           NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER,
           NYRA_DATATYPE_FLOAT_32,
           {2, 3},
           {}}},
         {{6,
           "y",
           NYRA_TENSOR_TYPE_APP_READ,
           NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER,
           NYRA_DATATYPE_UFIXED_POINT_8,
           {2, 3, 4},
           {}}}},
    };
    const Bytes blob = support::composeContextBlob(spec);
    auto check = [](const Tensor &want, const Nyra_Tensor_t &got) {
        SCOPED_TRACE(want.name);
        // The fields up to the dimensions are read through v2 whatever the tensor's version, which
        // works because both structures of the union begin with them. The dynamic flags exist from
        // version 2 on, hence the version check before they are touched.
        const Nyra_TensorV2_t &v = got.v2;
        EXPECT_EQ(v.id, want.id);
        EXPECT_STREQ(v.name, want.name);
        EXPECT_EQ(static_cast<uint32_t>(v.type), want.type);
        EXPECT_EQ(static_cast<uint32_t>(v.dataFormat), want.dataFormat);
        EXPECT_EQ(static_cast<uint32_t>(v.dataType), want.dataType);
        // The copy in the next statement reads rank elements, so a wrong rank must stop here.
        // ASSERT leaves the lambda alone; the remaining tensors are still checked.
        ASSERT_EQ(v.rank, want.dims.size());
        EXPECT_EQ(std::vector<uint32_t>(v.dimensions, v.dimensions + v.rank), want.dims);
        if (want.dynamic.empty()) return;
        ASSERT_EQ(got.version, NYRA_TENSOR_VERSION_2);
        ASSERT_NE(v.isDynamicDimensions, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(v.isDynamicDimensions, v.isDynamicDimensions + v.rank), want.dynamic);
    };
    for (uint32_t version = 1; version <= 3; ++version) {
        SCOPED_TRACE("binary information " + std::to_string(version));
        // Declared before reader and so destroyed after it, which keeps the parsed bytes alive
        // while reader is used.
        const Bytes binary = support::composeContextBinary(blob, version);
        nyra::Serializer reader;
        ASSERT_EQ(reader.parseContextBinary(binary.data(), binary.size()), st::kSuccess);
        const NyraSystemContext_BinaryInfo_t *info = nullptr;
        uint64_t size = 0;
        ASSERT_EQ(reader.getBinaryInfo(&info, &size), st::kSuccess);
        ASSERT_EQ(static_cast<uint32_t>(info->version), version);
        // Versions 1 and 2 share one layout up to the graphs; version 3 has its own.
        const auto &v2 = info->contextBinaryInfoV2;
        const auto &v3 = info->contextBinaryInfoV3;
        const uint64_t blobSize = version == 3 ? v3.contextBlobSize : v2.contextBlobSize;
        const Nyra_Version_t blobVersion = version == 3 ? v3.contextBlobVersion : v2.contextBlobVersion;
        const uint32_t contextTensors = version == 3 ? v3.numContextTensors : v2.numContextTensors;
        const uint32_t count = version == 3 ? v3.numGraphs : v2.numGraphs;
        const NyraSystemContext_GraphInfo_t *graphs = version == 3 ? v3.graphs : v2.graphs;
        EXPECT_EQ(blobSize, blob.size());
        EXPECT_EQ(blobVersion.major, 3u);
        EXPECT_EQ(blobVersion.minor, 2u);
        EXPECT_EQ(blobVersion.patch, 3u);
        EXPECT_EQ(contextTensors, 0u);
        ASSERT_EQ(count, expected.size());
        for (size_t g = 0; g < expected.size(); ++g) {
            SCOPED_TRACE(expected[g].name);
            // Every graph-information version begins with the same fields.
            const NyraSystemContext_GraphInfoV1_t &gi = graphs[g].graphInfoV1;
            EXPECT_STREQ(gi.graphName, expected[g].name);
            ASSERT_EQ(gi.numGraphInputs, expected[g].inputs.size());
            ASSERT_EQ(gi.numGraphOutputs, expected[g].outputs.size());
            for (size_t k = 0; k < expected[g].inputs.size(); ++k)
                check(expected[g].inputs[k], gi.graphInputs[k]);
            for (size_t k = 0; k < expected[g].outputs.size(); ++k)
                check(expected[g].outputs[k], gi.graphOutputs[k]);
        }
    }
}

// Sizing comes first: calculateContextBlobSize builds and finishes the record and computes the
// total, and serializeContextBlob then writes into memory the caller allocated from that total.
TEST(ContextBlob, SizeIsHeaderRecordAndChain) {
    support::ApiLogCapture quiet;
    SampleContext s = makeSample();
    nyra::ContextBlob blob;
    std::vector<const nyra::LumoGraph *> graphs{&s.pickleGraph->graph};
    uint64_t total = 0;
    ASSERT_EQ(nyra::calculateContextBlobSize(blob, 1, 100, graphs, {10, 20}, false, &total), st::kSuccess);
    // Two chain entries with an 8-byte size word in front of each, 8 + 10 and 8 + 20, after the
    // 32-byte header and the record.
    EXPECT_EQ(total, 32 + blob.recordSize + 18 + 28);

    support::ApiLogCapture log;
    uint64_t again = 0;
    // A finished FlatBuffers builder takes no more data, so one ContextBlob can be sized once. A
    // second attempt fails and needs a fresh object, as overflow below.
    EXPECT_EQ(nyra::calculateContextBlobSize(blob, 1, 100, graphs, {10, 20}, false, &again),
              st::kContextGetBinaryFailed);
    EXPECT_TRUE(log.contains(" <D> Context blob flatbuffer already finished, cannot reserialize\n"));

    // One byte short of the total is refused; the null destination, in contrast, is an argument
    // error, although its size would be enough.
    std::vector<uint8_t> small(total - 1);
    EXPECT_EQ(nyra::serializeContextBlob(blob, small.data(), small.size()), st::kContextGetBinaryFailed);
    EXPECT_TRUE(log.contains("Please allocate larger memory"));
    EXPECT_EQ(nyra::serializeContextBlob(blob, nullptr, total), st::kSystemInvalidArgument);
    std::vector<uint8_t> buffer(total);
    ASSERT_EQ(nyra::serializeContextBlob(blob, buffer.data(), buffer.size()), st::kSuccess);
    EXPECT_EQ(support::getU64(buffer, 24), 32 + blob.recordSize);

    // UINT64_MAX - 4 plus the 8-byte size word wraps to 3, which would give a small total for an
    // enormous blob.
    nyra::ContextBlob overflow;
    EXPECT_EQ(nyra::calculateContextBlobSize(overflow, 1, 100, graphs, {UINT64_MAX - 4}, false, &again),
              st::kContextGetBinaryFailed)
        << "a chain that cannot be laid out";
}

TEST(ContextBlob, SerializeWithEngineBlobsCopiesHeaderRecordAndBlobs) {
    SampleContext s = makeSample();
    // The sizes cover all four chain entries, while pointers are given for the two engine blobs
    // alone; the last two entries are the shared weights.
    std::vector<uint64_t> sizes{s.pickleGraph->engineBlob.size(), s.barrelGraph->engineBlob.size(), 64, 16};
    Bytes dest(s.blob.size(), 0);
    ASSERT_EQ(nyra::serializeContextBlobWithEngineBlobs(
                  dest.data(), dest.size(), s.blob.data(), s.blob.size(),
                  {s.pickleGraph->engineBlob.data(), s.barrelGraph->engineBlob.data()}, sizes, -1),
              st::kSuccess);
    // Cuts off both shared entries: payloads of 64 and 16 bytes and two 8-byte size words. Up to
    // there the result must equal the composed blob.
    const uint64_t weightsStart = s.blob.size() - 64 - 16 - 16;
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + static_cast<long>(weightsStart), s.blob.begin()));
}

// The size check wants the three version words, 3 * 8 = 24 bytes, so 23 fails. Then the major
// number decides: below 3 the blob is legacy and accepted, above 3 refused. At 3 the minor number
// may be at most 2, and the patch number has no say.
TEST(ContextBlob, VersionRule) {
    support::ApiLogCapture quiet;
    const struct {
        uint64_t size;
        uint8_t major, minor, patch;
        nyra::Status status;
        bool legacy;
    } rows[] = {
        {24, 3, 2, 3, st::kSuccess, false},
        {23, 3, 2, 3, st::kSystemInvalidArgument, false},
        {64, 3, 3, 0, st::kSystemInvalidArgument, false},
        {64, 4, 0, 0, st::kSystemInvalidArgument, false},
        {64, 3, 2, 99, st::kSuccess, false},
        {64, 2, 7, 1, st::kSuccess, true},
        {64, 0, 0, 0, st::kSuccess, true},
        {64, 3, 0, 0, st::kSuccess, false},
    };
    for (const auto &r : rows) {
        support::ApiLogCapture log;
        Bytes b(64, 0);
        nyra::writeContextBlobVersion(b.data(), r.major, r.minor, r.patch);
        bool legacy = false;
        EXPECT_EQ(nyra::checkContextBlobVersion(b.data(), r.size, &legacy), r.status)
            << int(r.major) << "." << int(r.minor) << "." << int(r.patch) << " in " << r.size;
        EXPECT_EQ(legacy, r.legacy);
        if (r.major > 3 || (r.major == 3 && r.minor > 2)) {
            EXPECT_TRUE(log.contains("Newest blob version supported: 3.2.3. Current blob version: " +
                                     std::to_string(r.major) + "." + std::to_string(r.minor)));
        }
        if (r.size == 23) {
            EXPECT_TRUE(log.contains(" <E> Invalid context blob. Context blob is too small\n"));
        }
    }
    bool legacy = false;
    EXPECT_EQ(nyra::checkContextBlobVersion(nullptr, 64, &legacy), st::kSystemInvalidArgument);
}

// A chained blob around a record built by hand.
Bytes blobAround(flatbuffers::FlatBufferBuilder &fbb, const Bytes &chain = {}) {
    Bytes out(32 + fbb.GetSize(), 0);
    nyra::writeContextBlobVersion(out.data(), 3, 2, 3);
    // Taken before the chain is appended, so it points right behind the record. With an empty
    // chain it equals the size of the blob, which the scan accepts as no entries.
    support::putU64(out, 24, out.size());
    std::memcpy(out.data() + 32, fbb.GetBufferPointer(), fbb.GetSize());
    out.insert(out.end(), chain.begin(), chain.end());
    return out;
}

// Describes one hand-built record. The defaults already hold two odd values, two dynamic flags for
// rank 3 and tensor type 14, and the booleans leave out or change single fields.
struct HandGraph {
    bool configured = true;
    // True leaves the core count out so that the reader supplies 1; false stores an explicit 0.
    bool slot8 = true;
    bool word3 = true;
    std::vector<uint32_t> dims{2, 3, 4};
    uint32_t rank = 3;
    std::vector<uint8_t> dynamicFlags{1, 1};
    uint32_t type = 14;
};

// One graph with one input tensor, two id names sharing an identifier.
Bytes handBlob(const HandGraph &h, uint8_t rootType = 1, uint64_t graphCount = 1, int settingsCount = 1,
               int pickles = -1) {
    flatbuffers::FlatBufferBuilder fbb(1024);
    cb::BlobGraphSettingsBuilder sb(fbb);
    sb.add_arch(5);
    if (!h.slot8) sb.add_num_cores(0);
    // FlatBuffers does not allow one table to be built inside another, so sb is finished before
    // the next Create call.
    const auto requested = sb.Finish();
    const auto conf = cb::CreateBlobGraphSettings(fbb, 9);
    std::vector<flatbuffers::Offset<cb::GraphSettingsPair>> pairs;
    for (int k = 0; k < settingsCount; ++k)
        pairs.push_back(
            h.configured
                ? cb::CreateGraphSettingsPair(fbb, cb::GraphSettingsUnion_BlobGraphSettings, requested.Union(),
                                              cb::GraphSettingsUnion_BlobGraphSettings, conf.Union())
                : cb::CreateGraphSettingsPair(fbb, cb::GraphSettingsUnion_BlobGraphSettings, requested.Union()));
    const auto tensor = cb::CreateBlobTensor(fbb, 1, 0, 0, h.type, 0, 0x0108, fbb.CreateString("t"), h.rank,
                                             fbb.CreateVector(h.dims), 0, fbb.CreateVector(h.dynamicFlags));
    const std::vector<flatbuffers::Offset<cb::BlobTensorEntry>> inputs{
        cb::CreateBlobTensorEntry(fbb, cb::TensorUnion_BlobTensor, tensor.Union())};
    // Both carry identifier 4; the reader keeps the first.
    const std::vector<flatbuffers::Offset<cb::BlobIdName>> names{
        cb::CreateBlobIdName(fbb, 4, fbb.CreateString("first")),
        cb::CreateBlobIdName(fbb, 4, fbb.CreateString("second"))};
    // Vectors and strings have to be complete before ib opens its table, for the same nesting
    // rule.
    const auto namesV = fbb.CreateVector(names);
    const auto inputsV = fbb.CreateVector(inputs);
    const auto gname = fbb.CreateString("hand");
    cb::BlobGraphInfoBuilder ib(fbb);
    ib.add_id_names(namesV);
    ib.add_inputs(inputsV);
    ib.add_name(gname);
    if (!h.word3)
        ib.add_graph_word_3(-1);
    else
        ib.add_graph_word_3(6);
    const auto info = ib.Finish();
    const std::vector<flatbuffers::Offset<cb::BlobGraphMetadata>> meta{
        cb::CreateBlobGraphMetadata(fbb, cb::GraphInfoUnion_BlobGraphInfo, info.Union())};
    // Offset 0 leaves the field out of the record. That is the case for a negative pickles,
    // whereas 0 would write an empty vector.
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<cb::BlobPickle>>> pickleV = 0;
    if (pickles >= 0) {
        std::vector<flatbuffers::Offset<cb::BlobPickle>> ps;
        for (int k = 0; k < pickles; ++k)
            ps.push_back(cb::CreateBlobPickle(fbb, fbb.CreateVector(std::vector<uint8_t>{1, 2, 3})));
        pickleV = fbb.CreateVector(ps);
    }
    const auto contents =
        cb::CreateContextBlobContents(fbb, graphCount, 100, fbb.CreateVector(pairs), fbb.CreateVector(meta), pickleV);
    // The contents are the same table for any rootType, so a value of 2 changes the union's type
    // tag alone.
    fbb.Finish(cb::CreateContextBlobRoot(fbb, static_cast<cb::ContextBlobUnion>(rootType), contents.Union()));
    return blobAround(fbb, {});
}

TEST(ContextBlobRecord, VerificationRows) {
    // Each row breaks one rule: an unknown union type; a graph count of 3 that the settings pairs
    // match but the single metadata entry does not; two pickles where one graph is announced.
    const struct {
        const char *name;
        Bytes blob;
        const char *message;
    } rows[] = {
        {"union type 2", handBlob({}, 2), "Context blob contains unknown flatbuffer union type"},
        {"count 3, one settings pair", handBlob({}, 1, 3, 3),
         "Number of graph settings lists (3) / graph metadata (1) do not match the number of graphs specified: (3)"},
        {"two pickles for one graph", handBlob({}, 1, 1, 1, 2),
         "Number of pickles (2) do not match the number of graphs specified: (1)"},
    };
    for (const auto &r : rows) {
        support::ApiLogCapture log;
        EXPECT_EQ(nyra::parseContextBlob(r.blob.data(), r.blob.size()), st::kContextCreateFromBinary) << r.name;
        EXPECT_TRUE(log.contains(r.message)) << r.name << ": " << log.all();
        EXPECT_TRUE(log.contains(" <E> Malformed context blob\n")) << r.name;
    }
    Bytes ok = handBlob({}, 1, 1, 1, 1);
    EXPECT_EQ(nyra::parseContextBlob(ok.data(), ok.size()), st::kSuccess);

    const uint8_t eleven[11] = {};
    EXPECT_FALSE(nyra::verifyContextBlobRecord(eleven, 11));
    // A FlatBuffers record starts with a 32-bit offset to its root table. Here 16 points just past
    // a 16-byte record, and 0 below points back at the offset itself; both must be refused.
    Bytes rootAtEnd(16, 0);
    support::putWord(rootAtEnd, 0, 16);
    EXPECT_FALSE(nyra::verifyContextBlobRecord(rootAtEnd.data(), 16));
    Bytes rootZero(16, 0);
    EXPECT_FALSE(nyra::verifyContextBlobRecord(rootZero.data(), 16));
}

TEST(ContextBlobRecord, ReadersApplyDefaultsAndSafeLengths) {
    support::ApiLogCapture log;
    // Three departures from the default record: no configured settings, a stored core count of 0
    // and a fourth graph word of -1, which reads back as 0xFFFFFFFF.
    const Bytes blob = handBlob({.configured = false, .slot8 = false, .word3 = false});
    std::vector<nyra::LumoFeatures> req(1, nyra::LumoFeatures::makeDefault()), conf = req;
    ASSERT_EQ(nyra::readContextBlobInfo(blob.data(), blob.size(), req, conf), st::kSuccess);
    EXPECT_EQ(req[0].value(nyra::lumo::object::feature::kArch), 5u);
    EXPECT_EQ(conf[0].value(0), 5u) << "configured settings absent: the requested ones";
    EXPECT_EQ(req[0].value(nyra::lumo::object::feature::kNumCores), 0u) << "slot 8 stored as 0";

    nyra::LumoGraph graph;
    nyra::BlobGraphDescription d;
    nyra::TensorList tensors;
    ASSERT_EQ(nyra::readContextBlobGraphs(blob.data(), blob.size(), 0, graph, &d, tensors), st::kSuccess);
    EXPECT_EQ(graph.nodeNames.at(4), "first");
    EXPECT_EQ(graph.graphWords[3], 0xFFFFFFFFu);
    const Nyra_TensorV2_t &t = graph.inputs.at(0)->description.v2;
    EXPECT_EQ(t.type, NYRA_TENSOR_TYPE_UNDEFINED) << "tensor type 14";
    EXPECT_EQ(t.isDynamicDimensions, nullptr) << "two flags for rank 3 are ignored";

    const Bytes withDefaultSlot8 = handBlob({});
    std::vector<nyra::LumoFeatures> r2(1, nyra::LumoFeatures::makeDefault()), c2 = r2;
    // Cleared first: the 1 found afterwards must come from the reader applying the record's
    // default, not from makeDefault.
    r2[0].setValue(nyra::lumo::object::feature::kNumCores, 0);
    ASSERT_EQ(nyra::readContextBlobInfo(withDefaultSlot8.data(), withDefaultSlot8.size(), r2, c2), st::kSuccess);
    EXPECT_EQ(r2[0].value(nyra::lumo::object::feature::kNumCores), 1u);

    // Accepting this would leave a tensor of rank 3 over a single dimension, and a caller walking
    // rank elements would run past it.
    const Bytes shortDims = handBlob({.dims = {2}, .rank = 3});
    nyra::LumoGraph g2;
    nyra::TensorList t2;
    EXPECT_EQ(nyra::readContextBlobGraphs(shortDims.data(), shortDims.size(), 0, g2, &d, t2),
              st::kContextCreateFromBinary)
        << "fewer dimensions than the rank";
    // A failed read does not empty the list: the caller has to expect a tensor in it.
    EXPECT_EQ(t2.size(), 1u) << "the tensor read so far stays owned";

    log.clear();
    EXPECT_EQ(nyra::readGraphInfo(blob.data(), blob.size(), 1, &d), st::kContextCreateFromBinary);
    EXPECT_TRUE(log.contains(" <D> Trying to get graphIndex 1 but only 1 graphs exist\n"));

    std::vector<nyra::LumoFeatures> wrong(2, nyra::LumoFeatures::makeDefault());
    log.clear();
    EXPECT_EQ(nyra::readContextBlobInfo(blob.data(), blob.size(), wrong, wrong), st::kContextCreateFromBinary);
    EXPECT_TRUE(log.contains("There are 1 graphs but 2 sets of nyra::lumo::object::LumoFeatures were initialized"));
}

TEST(ContextBlobRecord, WriterRefusals) {
    support::ApiLogCapture log;
    auto g = support::makeGraph("g", composePickle({}));
    g->input({.id = 4, .name = "x", .dims = {1}});
    // An input has to know its producer before it is written; without an assigned inputDef the
    // writer refuses the whole record instead of storing default identifiers.
    g->tensors.back()->inputDef.assigned = false;
    nyra::ContextBlob blob;
    uint64_t total = 0;
    EXPECT_EQ(nyra::calculateContextBlobSize(blob, 1, 0, {&g->graph}, {8}, false, &total), st::kContextGetBinaryFailed);
    EXPECT_TRUE(log.contains(" <E> Tensor 4 never assigned an InputDef\n"));

    // A sparse version-1 tensor is written without sparse parameters, and then cannot be read back.
    auto v1 = support::makeGraph("v1", composePickle({}));
    v1->input({.id = 5, .name = "s", .dims = {4}, .sparse = true});
    // Lowered after input() has filled the tensor, so the sparse data format stays while the
    // version no longer carries sparse parameters. Composing succeeds; the contradiction surfaces
    // on reading.
    v1->tensors.back()->description.version = NYRA_TENSOR_VERSION_1;
    const Bytes written = support::composeContextBlob({{v1.get()}, {}, 0, false});
    nyra::LumoGraph graph;
    nyra::BlobGraphDescription d;
    nyra::TensorList tensors;
    log.clear();
    EXPECT_EQ(nyra::readContextBlobGraphs(written.data(), written.size(), 0, graph, &d, tensors),
              st::kContextCreateFromBinary);
    EXPECT_TRUE(log.contains(" <E> Tensor data format is sparse but sparse layout is undefined\n"));

    auto noTensors = support::makeGraph("empty", composePickle({}));
    const Bytes empty = support::composeContextBlob({{noTensors.get()}, {}, 0, false});
    nyra::LumoGraph eg;
    nyra::TensorList et;
    // A graph without tensors is valid: the read succeeds with both counts 0 and nothing to own.
    ASSERT_EQ(nyra::readContextBlobGraphs(empty.data(), empty.size(), 0, eg, &d, et), st::kSuccess);
    EXPECT_EQ(d.inputCount + d.outputCount, 0u);
    EXPECT_TRUE(et.empty());
}

// Values without a counterpart become 0x7FFFFFFF, the others pass unchanged; there is no status
// for it. Several rows sit at a border: tensor type 13 passes and 14 does not, memory type 1
// passes and 2 does not.
TEST(ContextBlobRecord, Converters) {
    const struct {
        uint32_t (*to)(uint32_t);
        uint32_t in, out;
    } rows[] = {
        {nyra::toRecordDataType, 0x0208, 0x7FFFFFFF},
        {nyra::toRecordDataType, 0x0216, 0x0216},
        {nyra::toRecordDataType, 0x0708, 0x7FFFFFFF},
        {nyra::toRecordDataType, 0x0608, 0x0608},
        {nyra::toRecordDataType, 0x0304, 0x0304},
        {nyra::toRecordDataType, 0x0104, 0x7FFFFFFF},
        {nyra::fromRecordDataType, 0x0164, 0x0164},
        {nyra::toRecordPriority, 50, 0x7FFFFFFF},
        {nyra::toRecordPriority, 150, 150},
        {nyra::fromRecordPriority, 0, 0},
        {nyra::toRecordTensorType, 13, 13},
        {nyra::toRecordTensorType, 14, 0x7FFFFFFF},
        {nyra::toRecordMemType, 1, 1},
        {nyra::toRecordMemType, 2, 0x7FFFFFFF},
        {nyra::toRecordSparseLayout, 1, 0x7FFFFFFF},
        {nyra::fromRecordSparseLayout, 0, 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.to(r.in), r.out) << std::hex << r.in;
}

TEST(ContextBlobChain, FailureRows) {
    SampleContext s = makeSample();
    // Position of the last entry's size word: 16 bytes of payload and the 8-byte word itself back
    // from the end.
    const uint64_t lastEntry = s.blob.size() - 16 - 8;
    struct Row {
        const char *name;
        std::function<void(Bytes &)> damage;
        const char *message;
    };
    // The first two rows keep the chain in bounds and fail on the shared blob itself, the others
    // on the chain walk. A size of 17 with 16 bytes left is one too many; UINT64_MAX - 7 plus the
    // 8-byte word wraps to 0, so an added-up position would look valid.
    const Row rows[] = {
        {"shared blob of 15 bytes",
         [&](Bytes &b) {
             support::putU64(b, lastEntry, 15);
             // Dropping a byte makes 15 the true remaining length, so the walk succeeds and the
             // size check of the shared blob decides.
             b.pop_back();
         },
         "NEAR/FAR mappability, err: 2"},
        {"shared blob without magic", [&](Bytes &b) { b[lastEntry + 8] ^= 1; }, "NEAR/FAR mappability, err: 3"},
        {"last entry past the end", [&](Bytes &b) { support::putU64(b, lastEntry, 17); },
         "recorded blob sizes exceed context blob boundary"},
        {"entry size that wraps", [&](Bytes &b) { support::putU64(b, lastEntry, UINT64_MAX - 7); },
         "recorded blob sizes exceed context blob boundary"},
        {"chain offset past the end", [&](Bytes &b) { support::putU64(b, 24, b.size() + 1); },
         "recorded blob sizes exceed context blob boundary"},
    };
    for (const Row &r : rows) {
        support::ApiLogCapture log;
        Bytes b = s.blob;
        r.damage(b);
        std::vector<uint64_t> sizes, offsets;
        std::vector<bool> nearFar;
        EXPECT_EQ(nyra::scanSharedWeightBlobs(b.data(), b.size(), 2, sizes, offsets, nearFar),
                  st::kContextCreateFromBinary)
            << r.name;
        EXPECT_TRUE(log.contains(r.message)) << r.name << ": " << log.all();
    }
}

TEST(ContextBlobChain, EveryGraphNeedsItsEngineBlob) {
    support::ApiLogCapture quiet;
    // A record of two graphs whose chain holds one entry: neither the scan nor the lookup may reach past it.
    auto a = support::makeGraph("a", composePickle({}));
    auto b = support::makeGraph("b", composePickle({}));
    Bytes blob = support::composeContextBlob({{a.get(), b.get()}, {}, 0, false});
    // Cuts the second graph's size word and engine blob, leaving a chain that ends exactly after
    // entry 0.
    blob.resize(blob.size() - 8 - b->engineBlob.size());
    std::vector<uint64_t> sizes, offsets;
    std::vector<bool> nearFar;
    // Fails although no shared weights are expected: the scan has to pass two engine blobs and
    // finds one.
    EXPECT_EQ(nyra::scanSharedWeightBlobs(blob.data(), blob.size(), 2, sizes, offsets, nearFar),
              st::kContextCreateFromBinary);
    const uint8_t *p = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(nyra::getEngineBlobDataOffset(blob.data(), blob.size(), 0, &size, &p, -1), st::kSuccess);
    EXPECT_EQ(nyra::getEngineBlobDataOffset(blob.data(), blob.size(), 1, &size, &p, -1), st::kContextCreateFromBinary);

    // No chain at all and no graphs: empty lists.
    auto none = support::composeContextBlob({{}, {}, 0, false});
    EXPECT_EQ(support::getU64(none, 24), none.size());
    EXPECT_EQ(nyra::scanSharedWeightBlobs(none.data(), none.size(), 0, sizes, offsets, nearFar), st::kSuccess);
    EXPECT_TRUE(sizes.empty());
}

// Passing the list of sizes and a writable pointer makes the same function lay the chain out: it
// writes the size words and hands back the place where the caller has to put the payload.
TEST(ContextBlobChain, PlacementMode) {
    support::ApiLogCapture quiet;
    Bytes buffer(256, 0);
    nyra::writeContextBlobVersion(buffer.data(), 3, 2, 3);
    support::putU64(buffer, 24, 40);
    const std::vector<uint64_t> sizes{16, 2};
    uint8_t *p = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(nyra::getEngineBlobDataOffset(buffer.data(), buffer.size(), 0, &size, &p, -1, sizes), st::kSuccess);
    // Entry 0 has its size word at 40 and its payload from 48 to 64.
    EXPECT_EQ(p, buffer.data() + 48);
    ASSERT_EQ(nyra::getEngineBlobDataOffset(buffer.data(), buffer.size(), 1, &size, &p, -1, sizes), st::kSuccess);
    // Entry 1 begins at 64, right after the 16 bytes of entry 0, so its payload is at 72.
    EXPECT_EQ(p, buffer.data() + 40 + 8 + 16 + 8);
    EXPECT_EQ(support::getU64(buffer, 64), 2u);
    EXPECT_THROW(nyra::getEngineBlobDataOffset(buffer.data(), buffer.size(), 2, &size, &p, -1, sizes),
                 std::out_of_range);
    // Entry 1 ends at 72 + 2 = 74, beyond the 60 bytes announced.
    EXPECT_EQ(nyra::getEngineBlobDataOffset(buffer.data(), 60, 1, &size, &p, -1, sizes), st::kContextGetBinaryFailed)
        << "a payload beyond the buffer is never handed out";
    // In lookup mode an engine blob of 2 bytes comes back as it is.
    buffer[72] = 0x2b;
    const uint8_t *q = nullptr;
    // Reads the size words left by the calls above: 16 at position 40 leads to the entry at 64,
    // whose 2 bytes end exactly at 74.
    ASSERT_EQ(nyra::getEngineBlobDataOffset(buffer.data(), 74, 1, &size, &q, 0), st::kSuccess);
    EXPECT_EQ(size, 2u);
}

TEST(ContextBlobWeights, PickleMustEndWithItsWeightsBarrelNeedOnlyHoldThem) {
    support::ApiLogCapture log;
    const Bytes pickle = composePickle({.weightUnits = 1});
    uint64_t o = 0, s = 0;
    // For a pickle, the end of the weights must equal the size given, so even one byte less is
    // refused.
    EXPECT_EQ(nyra::checkEngineBlobWeights(pickle.size() - 1, pickle.data(), &o, &s, nullptr), st::kGraphAborted);
    EXPECT_TRUE(log.contains("sizes != total pickle size"));
    const Bytes barrel = composeBarrel({{1, pickle}}, 0);
    // A barrel just has to contain the weights; a spare byte at its end is accepted.
    EXPECT_EQ(nyra::checkEngineBlobWeights(barrel.size() + 1, barrel.data(), &o, &s, nullptr), st::kSuccess);
    Bytes heavy = barrel;
    // Word 4 of the barrel gives the pickle's start in 16-byte units; times 16 it is a byte
    // offset, and over 4 a word index. For a value of 3 that is word 12, and the changed word is
    // 12 + 2 + 5 = 19. 1000 units of 64 bytes exceed the barrel by far.
    support::putWord(heavy, 16 * support::getWord(heavy, 4) / 4 + 2 + 5, 1000); // the pickle's weight units
    EXPECT_EQ(nyra::checkEngineBlobWeights(heavy.size(), heavy.data(), &o, &s, nullptr), st::kGraphAborted);
    EXPECT_TRUE(log.contains("sizes > total barrel size"));
    const Bytes plain = composePickle({});
    EXPECT_EQ(nyra::checkEngineBlobWeights(plain.size(), plain.data(), &o, &s, nullptr), st::kSuccess);
    // Without weights the offset is the end of the pickle and the size 0, and this is a success.
    EXPECT_EQ(o, plain.size());
    EXPECT_EQ(s, 0u);
    EXPECT_TRUE(log.contains(" <V> Non const-extent case detected"));
    const uint8_t junk[16] = {1};
    EXPECT_EQ(nyra::checkEngineBlobWeights(16, junk, &o, &s, nullptr), st::kGraphAborted);
    EXPECT_TRUE(log.contains(" <E> Issue reading weight offset\n"));
}

TEST(ContextBlob, UnchainedBlobReads) {
    support::ApiLogCapture log;
    auto a = support::makeGraph("old", composePickle({.spillFillUnits = 1}));
    // A blob without a chain: the engine blobs lie inside the record, and there is no chain offset
    // to read. It still counts as a 3.x blob, not as a legacy one.
    const Bytes blob = support::composeUnchainedContextBlob({{a.get()}, {}, 200, false});
    bool legacy = false;
    ASSERT_EQ(nyra::checkContextBlobVersion(blob.data(), blob.size(), &legacy), st::kSuccess);
    EXPECT_FALSE(legacy);
    EXPECT_TRUE(nyra::isUnchainedContextBlob(blob.data()));
    ASSERT_EQ(nyra::parseContextBlob(blob.data(), blob.size()), st::kSuccess);
    uint64_t graphs = 0;
    uint32_t priority = 0;
    // Starts as true, so the false below shows that the reader wrote it.
    bool flag = true;
    ASSERT_EQ(nyra::readContextBlobHeaderInfo(blob.data(), blob.size(), &graphs, &priority, &flag), st::kSuccess);
    EXPECT_EQ(graphs, 1u);
    EXPECT_EQ(priority, 200u);
    EXPECT_FALSE(flag);
    std::vector<uint64_t> sizes, offsets;
    std::vector<bool> nearFar;
    // Shared weights live in the chain, so there are none to list; that is a success, not a
    // failure.
    EXPECT_EQ(nyra::scanSharedWeightBlobs(blob.data(), blob.size(), 1, sizes, offsets, nearFar), st::kSuccess);
    EXPECT_TRUE(sizes.empty());
    const uint8_t *p = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(nyra::getEngineBlobDataOffset(blob.data(), blob.size(), 0, &size, &p, -1), st::kSuccess);
    ASSERT_EQ(size, a->engineBlob.size());
    EXPECT_TRUE(p > blob.data() && p + size <= blob.data() + blob.size());
    EXPECT_EQ(std::memcmp(p, a->engineBlob.data(), size), 0);
    uint64_t chain = 0;
    // Asking for the chain offset directly is an argument error, while scan and lookup above
    // handle the missing chain themselves.
    EXPECT_EQ(nyra::getChainOffset(blob.data(), blob.size(), &chain), st::kSystemInvalidArgument);
    EXPECT_TRUE(log.contains(" <E> Pickle data offset doesn't exist.\n"));
    Bytes dest(blob.size());
    uint8_t *w = nullptr;
    // The sizes list selects placement, which needs a chain to write into and is refused. dest is
    // not empty, so the conditional yields the blob pointer; const_cast is needed because
    // placement takes writable memory.
    EXPECT_EQ(nyra::getEngineBlobDataOffset(dest.data() == nullptr ? nullptr : const_cast<uint8_t *>(blob.data()),
                                            blob.size(), 0, &size, &w, -1, {size}),
              st::kSystemInvalidArgument);
    EXPECT_TRUE(log.contains(" <E> Unable to get kesNN blob data offset.\n"));
    // The lookup is bounded by the record's graph count, here 1, so index 1 is already past the
    // end.
    EXPECT_EQ(nyra::getEngineBlobDataOffset(blob.data(), blob.size(), 1, &size, &p, -1), st::kContextCreateFromBinary);
    EXPECT_TRUE(log.contains("Trying to get graph at index 1 but there are only 1 graphs"));
}

} // namespace
