// Binary-information structures: copies, release, code conversions and their trip through the record.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "nyra/context/BinaryInfoRecord.h"
#include "nyra/context/Serializer.h"
#include "support/context_writer.h"

namespace {

namespace fb = flatbuffers;
namespace bi = nyra::binfo;
namespace st = nyra::status;
using support::Bytes;

// Writes the structure into a version-2.3 container with the serializer and parses it with another.
struct RoundTrip {
    // Tests look at this first: when the build fails, container stays empty and info stays null.
    // info comes from reader, which is therefore kept beside it for as long as the result is used,
    // and the tests do not free it.
    nyra::Status writeStatus = st::kSuccess;
    nyra::Serializer reader;
    Bytes container;
    const NyraSystemContext_BinaryInfo_t *info = nullptr;
};

// Returns void and fills out because the ASSERT macros need a void function. A failed ASSERT
// leaves this helper alone and not the calling test, so callers check writeStatus before they
// follow info.
void roundTrip(const NyraSystemContext_BinaryInfo_t &in, RoundTrip &out,
               const std::function<void(nyra::Serializer &)> &extend = nullptr) {
    nyra::Serializer writer;
    ASSERT_EQ(writer.setBinaryInfo(&in), st::kSuccess);
    // The extra data has to be set before buildBinaryInfo, which fixes the size of the container.
    if (extend) extend(writer);
    const Bytes blob = support::sampleBlob(24);
    ASSERT_EQ(writer.setContextBlob(blob.data(), blob.size(), 0), st::kSuccess);
    uint64_t total = 0;
    // The build reports the number of bytes needed. The container is sized from it, and only then
    // does writeContextBinary fill it.
    out.writeStatus = writer.buildBinaryInfo(&total);
    if (out.writeStatus != st::kSuccess) return;
    out.container.resize(total);
    ASSERT_EQ(writer.writeContextBinary(out.container.data(), total, &total), st::kSuccess);
    // Parsing with a second serializer shows that the bytes alone carry the information, with
    // nothing left over from the writer's own state.
    ASSERT_EQ(out.reader.parseContextBinary(out.container.data(), out.container.size()), st::kSuccess);
    uint64_t size = 0;
    ASSERT_EQ(out.reader.getBinaryInfo(&out.info, &size), st::kSuccess);
}

TEST(BinaryInfo, EveryVersionRoundTripsThroughAContainer) {
    for (uint32_t version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        support::OwnedBinaryInfo info;
        support::fillSampleBinaryInfo(info.get(), version);
        RoundTrip rt;
        roundTrip(*info, rt);
        ASSERT_EQ(rt.writeStatus, st::kSuccess);
        EXPECT_EQ(support::diffBinaryInfo(*info, *rt.info), "");
    }
}

TEST(BinaryInfo, ExtensionBytesTravelBesideTheStructures) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 3);
    const uint8_t deviceExt[] = {1, 2, 3};
    const uint8_t coreExt[] = {9, 9};
    RoundTrip rt;
    roundTrip(*info, rt, [&](nyra::Serializer &s) {
        ASSERT_EQ(s.setDeviceInfoExtension(7, deviceExt, sizeof(deviceExt)), st::kSuccess);
        ASSERT_EQ(s.setCoreInfoExtension(7, 2, coreExt, sizeof(coreExt)), st::kSuccess);
        ASSERT_EQ(s.setCoreInfoExtension(99, 1, coreExt, 1), st::kSuccess); // no such device: not written
    });
    ASSERT_EQ(rt.writeStatus, st::kSuccess);
    const auto &dev = rt.reader.deviceInfoExtensions();
    const auto &core = rt.reader.coreInfoExtensions();
    ASSERT_EQ(dev.size(), 1u);
    EXPECT_EQ(dev.at(7), Bytes(deviceExt, deviceExt + 3));
    ASSERT_EQ(core.size(), 1u);
    // The map key joins the device id in the upper 32 bits and the core id in the lower: device 7
    // and core 2 give 0x700000002. The ull suffix is needed, as shifting a 32-bit int by 32 is
    // undefined.
    EXPECT_EQ(core.at((7ull << 32) | 2), Bytes(coreExt, coreExt + 2));
    const auto *platform = rt.info->contextBinaryInfoV3.platformInfo;
    ASSERT_NE(platform, nullptr);
    // The bytes are handed out through the two maps alone. The extension pointers inside the
    // structures stay null on each device and core, so code that walks the structures finds no
    // extension there.
    for (uint32_t d = 0; d < platform->v1.numHwDevices; ++d) {
        EXPECT_EQ(platform->v1.hwDevices[d].v1.deviceInfoExtension, nullptr);
        for (uint32_t c = 0; c < platform->v1.hwDevices[d].v1.numCores; ++c)
            EXPECT_EQ(platform->v1.hwDevices[d].v1.cores[c].v1.coreInfoExtension, nullptr);
    }
}

// Version 3 lays its body out differently from versions 1 and 2.
Nyra_Tensor_t *contextTensors(NyraSystemContext_BinaryInfo_t &b) {
    // Version 2 is read through the version-1 member, so contextTensors must lie at the same place
    // in both bodies.
    return b.version == NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3 ? b.contextBinaryInfoV3.contextTensors
                                                                  : b.contextBinaryInfoV1.contextTensors;
}

// Data format codes are copied as they stand, those without a name included; a code beyond the enum's range
// (one a fuzzer found) is stored as its bits, never cast.
TEST(BinaryInfo, DataFormatCodesTravelUnchanged) {
    for (const uint32_t code : {2u, 3u, 8u, 11265u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        support::OwnedBinaryInfo info;
        support::fillSampleBinaryInfo(info.get(), 1);
        // Writing and reading go through memcpy, so 0xFFFFFFFF is never handled as an enum value.
        // This relies on the field being four bytes wide, the size of code.
        std::memcpy(&info->contextBinaryInfoV1.contextTensors[0].v1.dataFormat, &code, sizeof code);
        RoundTrip rt;
        roundTrip(*info, rt);
        ASSERT_EQ(rt.writeStatus, st::kSuccess);
        uint32_t read = 0;
        std::memcpy(&read, &rt.info->contextBinaryInfoV1.contextTensors[0].v1.dataFormat, sizeof read);
        EXPECT_EQ(read, code);
        EXPECT_EQ(support::diffBinaryInfo(*info, *rt.info), "");
    }
}

TEST(BinaryInfo, DeepCopyOwnsEverything) {
    for (uint32_t version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        // reference is a third structure filled in the same way. It stands in for the source in
        // the last comparison, when the source is already gone, which works only if the sample
        // filler gives equal content for equal versions.
        support::OwnedBinaryInfo reference, copy;
        support::fillSampleBinaryInfo(reference.get(), version);
        {
            support::OwnedBinaryInfo source;
            support::fillSampleBinaryInfo(source.get(), version);
            // Client data of a raw tensor is duplicated; a memory handle is kept as it is.
            auto &t = contextTensors(*source)[0].v1;
            // The size of 8 counts the terminator after the seven letters, so the duplicated bytes
            // can be compared as a C string.
            t.clientBuf.data = strdup("payload");
            t.clientBuf.dataSize = 8;
            auto &h = contextTensors(*source)[1].v1;
            h.memHandle = reinterpret_cast<Nyra_MemHandle_t>(0x1234);
            ASSERT_TRUE(nyra::deepCopyBinaryInfo(copy.get(), source.get()));
            auto &ct = contextTensors(*copy)[0].v1;
            // A different address with the same content proves a duplicate. The handle, by
            // contrast, must compare equal, because copying it does not create a second memory
            // registration.
            EXPECT_NE(ct.clientBuf.data, t.clientBuf.data);
            EXPECT_STREQ(static_cast<const char *>(ct.clientBuf.data), "payload");
            EXPECT_EQ(contextTensors(*copy)[1].v1.memHandle, h.memHandle);
            EXPECT_NE(ct.name, t.name);
            // The number is no real handle. It is removed before the copy is compared with
            // reference, where the field was never set.
            contextTensors(*copy)[1].v1.memHandle = nullptr;
        } // the source is released here; the copy must not refer to it
        auto &ct = contextTensors(*copy)[0].v1;
        // The client data of the copy is released by hand and the field reset, both to match
        // reference and to leave no dangling pointer in a structure that is still to be released.
        free(ct.clientBuf.data);
        ct.clientBuf = Nyra_ClientBuffer_t{nullptr, 0};
        EXPECT_EQ(support::diffBinaryInfo(*reference, *copy), "");
    }
}

TEST(BinaryInfo, CopyOfANullNameStaysNull) {
    support::OwnedBinaryInfo source, copy;
    support::fillSampleBinaryInfo(source.get(), 1);
    auto &t = source->contextBinaryInfoV1.contextTensors[0].v1;
    // The name is heap memory owned by the sample although its type is const, so it is freed
    // before the pointer is cleared. The copy must then hold null and not an empty string.
    free(const_cast<char *>(t.name));
    t.name = nullptr;
    ASSERT_TRUE(nyra::deepCopyBinaryInfo(copy.get(), source.get()));
    EXPECT_EQ(copy->contextBinaryInfoV1.contextTensors[0].v1.name, nullptr);
}

// Called for versions 2 and 3 alone, the ones whose body is read here for a platform. A version-1
// structure would be read through the wrong member.
NyraDevice_PlatformInfo_t *platformOf(NyraSystemContext_BinaryInfo_t &b) {
    return b.version == NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3 ? b.contextBinaryInfoV3.platformInfo
                                                                  : b.contextBinaryInfoV2.platformInfo;
}

TEST(BinaryInfo, CopyFailures) {
    // Each damage gives back what undoes it, so that the source is then released by its own version.
    struct Case {
        const char *name;
        uint32_t version;
        // damage returns its own undo as a function. The undo holds a reference or pointer into
        // the structure, so it has to run while source still exists.
        std::function<std::function<void()>(NyraSystemContext_BinaryInfo_t &)> damage;
    };
    const std::vector<Case> cases = {
        {"unknown binary-information version", 1,
         [](NyraSystemContext_BinaryInfo_t &b) {
             b.version = static_cast<NyraSystemContext_BinaryInfoVersion_t>(4);
             return std::function<void()>([&b] { b.version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1; });
         }},
        {"graph of an unknown version", 1,
         [](NyraSystemContext_BinaryInfo_t &b) {
             auto &g = b.contextBinaryInfoV1.graphs[1];
             // The second graph is damaged, not the first, so a valid graph stands in front of the
             // broken one and the failing copy has something to give back.
             g.version = static_cast<NyraSystemContext_GraphInfoVersion_t>(9);
             return std::function<void()>([&g] { g.version = NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2; });
         }},
        {"platform of version 2", 2,
         [](NyraSystemContext_BinaryInfo_t &b) {
             auto *p = platformOf(b);
             p->version = 2;
             return std::function<void()>([p] { p->version = 1; });
         }},
        {"device of version 0", 3,
         [](NyraSystemContext_BinaryInfo_t &b) {
             auto *p = platformOf(b);
             // Here too the damage sits on the second entry, behind a valid device. The core case
             // below does the same with the second core of the first device.
             p->v1.hwDevices[1].version = 0;
             return std::function<void()>([p] { p->v1.hwDevices[1].version = 1; });
         }},
        {"core of version 2", 3,
         [](NyraSystemContext_BinaryInfo_t &b) {
             auto *p = platformOf(b);
             p->v1.hwDevices[0].v1.cores[1].version = 2;
             return std::function<void()>([p] { p->v1.hwDevices[0].v1.cores[1].version = 1; });
         }},
        {"devices without a count", 3,
         [](NyraSystemContext_BinaryInfo_t &b) {
             auto *p = platformOf(b);
             // The count drops to 0 while the pointer stays set. The copy must treat this
             // contradiction as an error and not as an empty list. The undo puts back 2, the
             // number of devices in the sample.
             p->v1.numHwDevices = 0;
             return std::function<void()>([p] { p->v1.numHwDevices = 2; });
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        support::OwnedBinaryInfo source, copy;
        support::fillSampleBinaryInfo(source.get(), c.version);
        auto undo = c.damage(*source);
        // EXPECT and not ASSERT here and below: an ASSERT would leave the test before undo runs,
        // and source would be released with its damaged version or count.
        EXPECT_FALSE(nyra::deepCopyBinaryInfo(copy.get(), source.get()));
        // Nothing is left half-copied.
        EXPECT_EQ(copy->version, NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED);
        undo();
    }
}

TEST(BinaryInfo, ReleaseOfAnUnknownVersionDoesNothing) {
    NyraSystemContext_BinaryInfo_t info;
    std::memset(&info, 0, sizeof(info));
    info.version = static_cast<NyraSystemContext_BinaryInfoVersion_t>(4);
    // A string literal must never reach free, so this would go badly if the release touched any
    // member before it had recognised the version. The text is compared afterwards to show that it
    // was left alone.
    info.contextBinaryInfoV1.buildId = "not owned";
    EXPECT_FALSE(nyra::freeBinaryInfo(&info));
    EXPECT_STREQ(info.contextBinaryInfoV1.buildId, "not owned");
}

TEST(BinaryInfo, CodeConversions) {
    struct Case {
        uint32_t (*convert)(uint32_t);
        // record is the code expected in the file format. 0x7fffffff comes back for API codes that
        // have no counterpart there, such as tensor type 14 or data type 0x0009. Tensor types 11
        // and 12 trade places, so converting either one twice gives the first code back.
        uint32_t api, record;
    };
    const Case cases[] = {
        {nyra::convertTensorTypeCode, 0, 0},
        {nyra::convertTensorTypeCode, 10, 10},
        {nyra::convertTensorTypeCode, 11, 12},
        {nyra::convertTensorTypeCode, 12, 11},
        {nyra::convertTensorTypeCode, 13, 13},
        {nyra::convertTensorTypeCode, 14, 0x7fffffff},
        {nyra::convertDataTypeCode, 0x0008, 0x0008},
        {nyra::convertDataTypeCode, 0x0608, 0x0608},
        {nyra::convertDataTypeCode, 0x0508, 0x0508},
        {nyra::convertDataTypeCode, 0x0009, 0x7fffffff},
        {nyra::convertDefinitionCode, 1, 1},
        {nyra::convertDefinitionCode, 2, 0x7fffffff},
        {nyra::convertMemTypeCode, 1, 1},
        {nyra::convertMemTypeCode, NYRA_TENSORMEMTYPE_RETRIEVE_RAW, 0x7fffffff},
        {nyra::convertSparseLayoutCode, 0, 0},
        {nyra::convertSparseLayoutCode, 1, 0x7fffffff},
        {nyra::convertQuantizationEncodingCode, 3, 3},
        {nyra::convertQuantizationEncodingCode, NYRA_QUANTIZATION_ENCODING_BLOCK, 0x7fffffff},
        {nyra::convertQuantizationEncodingCode, NYRA_QUANTIZATION_ENCODING_VECTOR, 0x7fffffff},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.convert(c.api), c.record) << c.api;
}

// One context tensor changed, written, read back: what the reader gives for it.
struct TensorCase {
    const char *name;
    // change works on a structure that still owns its memory, so whatever it replaces must be
    // freed and the pointers and counts must stay in step. check sees the tensor made by the
    // reader.
    std::function<void(Nyra_Tensor_t &)> change;
    std::function<void(const Nyra_Tensor_t &)> check;
};

TEST(BinaryInfo, TensorsThroughTheRecord) {
    const std::vector<TensorCase> cases = {
        {"version 2 without dynamic dimensions and not sparse reads as version 1",
         [](Nyra_Tensor_t &t) {
             Nyra_Tensor_t v2 = support::makeTensor(2, 5, "plain", {3});
             // The old contents are released before the assignment, which copies the struct member
             // by member. The memory of the new tensor then belongs to the sample, so v2 must not
             // be freed as well.
             nyra::freeTensorContents(t);
             t = v2;
         },
         [](const Nyra_Tensor_t &t) { EXPECT_EQ(t.version, NYRA_TENSOR_VERSION_1); }},
        {"block encoding has no place in the record",
         [](Nyra_Tensor_t &t) { t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_BLOCK; },
         [](const Nyra_Tensor_t &t) {
             // The encoding and its definition are both lost, so the reader never reports a
             // defined quantization without an encoding. The rest of the structure still goes
             // through.
             EXPECT_EQ(t.v1.quantizeParams.quantizationEncoding, NYRA_QUANTIZATION_ENCODING_UNDEFINED);
             EXPECT_EQ(t.v1.quantizeParams.encodingDefinition, NYRA_DEFINITION_UNDEFINED);
         }},
        {"vector encoding likewise",
         [](Nyra_Tensor_t &t) { t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_VECTOR; },
         [](const Nyra_Tensor_t &t) {
             EXPECT_EQ(t.v1.quantizeParams.quantizationEncoding, NYRA_QUANTIZATION_ENCODING_UNDEFINED);
         }},
        {"retrieve-raw memory is not carried", [](Nyra_Tensor_t &t) { t.v1.memType = NYRA_TENSORMEMTYPE_RETRIEVE_RAW; },
         [](const Nyra_Tensor_t &t) { EXPECT_EQ(t.v1.memType, NYRA_TENSORMEMTYPE_UNDEFINED); }},
        {"optional app-write", [](Nyra_Tensor_t &t) { t.v1.type = NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE; },
         [](const Nyra_Tensor_t &t) { EXPECT_EQ(t.v1.type, NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE); }},
        {"unknown data type", [](Nyra_Tensor_t &t) { t.v1.dataType = static_cast<Nyra_DataType_t>(0x0777); },
         [](const Nyra_Tensor_t &t) { EXPECT_EQ(t.v1.dataType, NYRA_DATATYPE_UNDEFINED); }},
        {"scalar tensor",
         [](Nyra_Tensor_t &t) {
             // Rank and pointer are cleared together, which makes a valid scalar. A null pointer
             // with the rank left in place is an error, as BuildFailures shows.
             free(t.v1.dimensions);
             t.v1.dimensions = nullptr;
             t.v1.rank = 0;
         },
         [](const Nyra_Tensor_t &t) {
             EXPECT_EQ(t.v1.rank, 0u);
             EXPECT_EQ(t.v1.dimensions, nullptr);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        support::OwnedBinaryInfo info;
        support::fillSampleBinaryInfo(info.get(), 1);
        c.change(info->contextBinaryInfoV1.contextTensors[0]);
        RoundTrip rt;
        roundTrip(*info, rt);
        ASSERT_EQ(rt.writeStatus, st::kSuccess);
        c.check(rt.info->contextBinaryInfoV1.contextTensors[0]);
    }
}

const bi::TensorInfo *firstContextTensorOf(const Bytes &container) {
    // The record is read from byte 40 of the container. The version-1 accessor returns null when
    // the union holds another type, so this helper suits version-1 containers only.
    const auto *root = bi::GetBinaryInfoRecord(container.data() + 40);
    return root->info()->info_as_BinaryInfoV1()->contextTensors()->Get(0);
}

TEST(BinaryInfo, RecordStoresSwappedTensorTypesAndOmitsDefaults) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 1);
    auto &t = info->contextBinaryInfoV1.contextTensors[0].v1;
    t.type = NYRA_TENSOR_TYPE_OPTIONAL_APP_READ;
    t.memType = NYRA_TENSORMEMTYPE_UNDEFINED;
    t.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
    RoundTrip rt;
    roundTrip(*info, rt);
    const bi::TensorInfo *r = firstContextTensorOf(rt.container);
    // The stored number is the swapped one. The last check of this test shows that the reader
    // swaps it back, so a change to one direction alone would break the round trip.
    EXPECT_EQ(r->type(), 11u);
    const auto *table = nyra::asTable(r);
    // CheckField asks whether the field is physically present. The accessor could not show this,
    // since it returns the default for a missing field.
    EXPECT_FALSE(table->CheckField(bi::TensorInfo::VT_MEMTYPE));
    EXPECT_FALSE(table->CheckField(bi::TensorInfo::VT_QUANTIZATIONENCODING));
    // The union is still written as a scale and offset although the encoding is undefined, so the
    // union type on its own does not say which encoding applies.
    EXPECT_EQ(r->encoding_type(), bi::QuantizationUnion_ScaleOffset);
    EXPECT_EQ(rt.info->contextBinaryInfoV1.contextTensors[0].v1.type, NYRA_TENSOR_TYPE_OPTIONAL_APP_READ);
}

TEST(BinaryInfo, TensorOfAnUnknownVersionIsLeftOutAndTheRecordStillReads) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 1);
    info->contextBinaryInfoV1.contextTensors[0].version = static_cast<Nyra_TensorVersion_t>(3);
    RoundTrip rt;
    roundTrip(*info, rt);
    ASSERT_EQ(rt.writeStatus, st::kSuccess);
    // The sample has two context tensors and one is dropped. The written count has to fall to 1
    // with it, because the parser refuses a record whose count and list differ. The tensor that
    // remains is the second one, with id 11.
    ASSERT_EQ(rt.info->contextBinaryInfoV1.numContextTensors, 1u);
    EXPECT_EQ(rt.info->contextBinaryInfoV1.contextTensors[0].v1.id, 11u);
    // The version is restored so that the release at the end of the test recognises the tensor and
    // can free its contents.
    info->contextBinaryInfoV1.contextTensors[0].version = NYRA_TENSOR_VERSION_1;
}

TEST(BinaryInfo, BuildFailures) {
    struct Case {
        const char *name;
        uint32_t version;
        // No undo is returned here, unlike in CopyFailures: each damage frees what it takes out,
        // and the structure can be released as it then stands.
        std::function<void(NyraSystemContext_BinaryInfo_t &)> damage;
    };
    const std::vector<Case> cases = {
        {"graph without inputs", 1,
         [](NyraSystemContext_BinaryInfo_t &b) {
             auto &g = b.contextBinaryInfoV1.graphs[0].graphInfoV1;
             // The count is cleared after the release, which needs it to know how many tensors to
             // free.
             nyra::freeTensorArray(g.graphInputs, g.numGraphInputs);
             g.numGraphInputs = 0;
         }},
        {"graph without a name", 3,
         [](NyraSystemContext_BinaryInfo_t &b) {
             auto &g = b.contextBinaryInfoV3.graphs[2].graphInfoV3;
             free(const_cast<char *>(g.graphName));
             g.graphName = nullptr;
         }},
        {"dimensions missing for a rank", 1,
         [](NyraSystemContext_BinaryInfo_t &b) {
             // The rank stays as it was, so the tensor announces dimensions that it does not have.
             auto &t = b.contextBinaryInfoV1.contextTensors[0].v1;
             free(t.dimensions);
             t.dimensions = nullptr;
         }},
        {"axis pairs missing for their count", 1,
         [](NyraSystemContext_BinaryInfo_t &b) {
             // The first input of the first graph is used because its sample encoding is per axis.
             // The pair count is left in place while the pairs are removed.
             auto &q = b.contextBinaryInfoV1.graphs[0].graphInfoV1.graphInputs[0].v1.quantizeParams;
             free(q.axisScaleOffsetEncoding.scaleOffsets);
             q.axisScaleOffsetEncoding.scaleOffsets = nullptr;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        support::OwnedBinaryInfo info;
        support::fillSampleBinaryInfo(info.get(), c.version);
        c.damage(*info);
        RoundTrip rt;
        roundTrip(*info, rt);
        EXPECT_EQ(rt.writeStatus, st::kSystemOperationFailed);
    }
}

// ---- records made by hand, as another writer might make them ----

fb::Offset<bi::TensorInfo> plainTensor(fb::FlatBufferBuilder &b, uint32_t id) {
    // Two dimensions match the rank of 2, and a scale and offset is present. The tensor is
    // consistent in itself, so a record built from it is refused for the fault of its own case and
    // not because of the tensor.
    std::vector<uint32_t> dims{2, 2};
    return bi::CreateTensorInfoDirect(b, id, 0, 0, NYRA_DATATYPE_UINT_8, 1, 0, 2, &dims, nullptr, "t", 0, nullptr, 0, 0,
                                      bi::QuantizationUnion_ScaleOffset, bi::CreateScaleOffset(b, 1.0f, 0).Union());
}

// version and type are separate arguments so that a case can make them disagree, for example
// version 2 or 4 around a version-1 body.
Bytes finishV1(fb::FlatBufferBuilder &b, fb::Offset<bi::BinaryInfoV1> v1, uint32_t version = 1,
               bi::BinaryInfoUnion type = bi::BinaryInfoUnion_BinaryInfoV1) {
    auto info = bi::CreateBinaryInfo(b, version, type, v1.Union());
    b.Finish(bi::CreateBinaryInfoRecord(b, info));
    // The bytes are copied because the builder is a local of the calling lambda and takes its
    // buffer with it.
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

struct RecordCase {
    const char *name;
    std::function<Bytes()> make;
    // parses is the expected result of the parser, not of the verifier. check is left null for
    // records that must be refused.
    bool parses;
    std::function<void(const NyraSystemContext_BinaryInfo_t &)> check;
};

TEST(BinaryInfoRecord, HandMadeRecords) {
    const std::vector<RecordCase> cases = {
        {"three context tensors where two are counted",
         [] {
             fb::FlatBufferBuilder b;
             // Three tensors are listed and the count passed below is 2. The list and the count
             // must be equal, so a surplus is refused just as a shortage is.
             std::vector<fb::Offset<bi::TensorInfo>> ts{plainTensor(b, 1), plainTensor(b, 2), plainTensor(b, 3)};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 2, &ts));
         },
         false, nullptr},
        {"a graph whose input list is short",
         [] {
             fb::FlatBufferBuilder b;
             std::vector<fb::Offset<bi::TensorInfo>> in{plainTensor(b, 1)}, out{plainTensor(b, 2)};
             // The graph counts two inputs and lists one. The outputs agree, one against one, so
             // the inputs alone cause the refusal.
             auto g1 = bi::CreateGraphInfoV1Direct(b, "g", 2, &in, 1, &out);
             std::vector<fb::Offset<bi::GraphInfo>> gs{
                 bi::CreateGraphInfo(b, 1, bi::GraphInfoUnion_GraphInfoV1, g1.Union())};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 0, nullptr, 1, &gs));
         },
         false, nullptr},
        {"a graph whose version and union disagree",
         [] {
             fb::FlatBufferBuilder b;
             std::vector<fb::Offset<bi::TensorInfo>> in{plainTensor(b, 1)}, out{plainTensor(b, 2)};
             // The graph body is version 1, while the graph around it is given version 2. The
             // parser must compare the two before it reads the body as either one.
             auto g1 = bi::CreateGraphInfoV1Direct(b, "g", 1, &in, 1, &out);
             std::vector<fb::Offset<bi::GraphInfo>> gs{
                 bi::CreateGraphInfo(b, 2, bi::GraphInfoUnion_GraphInfoV1, g1.Union())};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 0, nullptr, 1, &gs));
         },
         false, nullptr},
        {"binary information of version 2 holding a version-1 body",
         [] {
             fb::FlatBufferBuilder b;
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id"), 2);
         },
         false, nullptr},
        {"binary information of version 4",
         [] {
             fb::FlatBufferBuilder b;
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id"), 4);
         },
         false, nullptr},
        {"hardware bytes shorter than their size",
         [] {
             fb::FlatBufferBuilder b;
             // Two bytes are stored and the size passed below is 3. Copying by the size alone
             // would read one byte past the vector.
             std::vector<uint8_t> hw{1, 2};
             return finishV1(
                 b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 3, &hw));
         },
         false, nullptr},
        {"dimensions shorter than the rank",
         [] {
             fb::FlatBufferBuilder b;
             // One dimension is stored for a rank of 2, so a loop over the rank would run past the
             // end of the vector.
             std::vector<uint32_t> dims{2};
             std::vector<fb::Offset<bi::TensorInfo>> ts{bi::CreateTensorInfoDirect(b, 1, 0, 0, 0, 0, 0, 2, &dims)};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 1, &ts));
         },
         false, nullptr},
        {"fewer dynamic flags than dimensions",
         [] {
             fb::FlatBufferBuilder b;
             std::vector<uint32_t> dims{2, 3};
             // One flag is stored for two dimensions. The flags must cover the rank, as the
             // dimensions do.
             std::vector<uint8_t> dyn{1};
             std::vector<fb::Offset<bi::TensorInfo>> ts{
                 bi::CreateTensorInfoDirect(b, 1, 0, 0, 0, 0, 0, 2, &dims, nullptr, nullptr, 0, &dyn)};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 1, &ts));
         },
         false, nullptr},
        {"older scale and offset without a union",
         [] {
             fb::FlatBufferBuilder b;
             // The pair is passed in the table's own scale-offset field and no union is given. The
             // reader falls back to that field and fills in a scale of 0.5, an offset of 9 and the
             // scale-offset encoding.
             auto old = bi::CreateScaleOffset(b, 0.5f, 9);
             std::vector<fb::Offset<bi::TensorInfo>> ts{bi::CreateTensorInfoDirect(b, 1, 0, 0, 0, 1, old)};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 1, &ts));
         },
         true,
         [](const NyraSystemContext_BinaryInfo_t &i) {
             const auto &q = i.contextBinaryInfoV1.contextTensors[0].v1.quantizeParams;
             EXPECT_EQ(q.quantizationEncoding, NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET);
             EXPECT_EQ(q.encodingDefinition, NYRA_DEFINITION_DEFINED);
             EXPECT_EQ(q.scaleOffsetEncoding.scale, 0.5f);
             EXPECT_EQ(q.scaleOffsetEncoding.offset, 9);
         }},
        {"neither a union nor the older scale and offset",
         [] {
             fb::FlatBufferBuilder b;
             // The definition is set to 1 with no values behind it. The reader drops the
             // definition to undefined, and the record still parses.
             std::vector<fb::Offset<bi::TensorInfo>> ts{bi::CreateTensorInfoDirect(b, 1, 0, 0, 0, 1)};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 1, &ts));
         },
         true,
         [](const NyraSystemContext_BinaryInfo_t &i) {
             const auto &q = i.contextBinaryInfoV1.contextTensors[0].v1.quantizeParams;
             EXPECT_EQ(q.quantizationEncoding, NYRA_QUANTIZATION_ENCODING_UNDEFINED);
             EXPECT_EQ(q.encodingDefinition, NYRA_DEFINITION_UNDEFINED);
         }},
        {"axis encoding held in a scale-offset table",
         [] {
             fb::FlatBufferBuilder b;
             // The encoding field asks for axis data while the union holds a plain scale and
             // offset. A mismatch in the quantization makes that encoding undefined but does not
             // refuse the record, unlike a wrong count of tensors or dimensions.
             std::vector<fb::Offset<bi::TensorInfo>> ts{
                 bi::CreateTensorInfoDirect(b, 1, 0, 0, 0, 1, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 1,
                                            bi::QuantizationUnion_ScaleOffset, bi::CreateScaleOffset(b, 2.0f).Union())};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 1, &ts));
         },
         true,
         [](const NyraSystemContext_BinaryInfo_t &i) {
             EXPECT_EQ(i.contextBinaryInfoV1.contextTensors[0].v1.quantizeParams.quantizationEncoding,
                       NYRA_QUANTIZATION_ENCODING_UNDEFINED);
         }},
        {"fewer axis pairs than counted",
         [] {
             fb::FlatBufferBuilder b;
             // One pair is stored where four are counted. None is taken over: the encoding becomes
             // undefined and the pointer stays null, so no caller can walk a half-filled array.
             std::vector<fb::Offset<bi::ScaleOffset>> pairs{bi::CreateScaleOffset(b, 1.0f, 1)};
             auto axis = bi::CreateAxisScaleOffsetDirect(b, 0, 4, &pairs);
             std::vector<fb::Offset<bi::TensorInfo>> ts{
                 bi::CreateTensorInfoDirect(b, 1, 0, 0, 0, 1, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 1,
                                            bi::QuantizationUnion_AxisScaleOffset, axis.Union())};
             return finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                             nullptr, 0, 1, &ts));
         },
         true,
         [](const NyraSystemContext_BinaryInfo_t &i) {
             const auto &q = i.contextBinaryInfoV1.contextTensors[0].v1.quantizeParams;
             EXPECT_EQ(q.quantizationEncoding, NYRA_QUANTIZATION_ENCODING_UNDEFINED);
             EXPECT_EQ(q.axisScaleOffsetEncoding.scaleOffsets, nullptr);
         }},
        {"platform information of an unknown union type",
         [] {
             fb::FlatBufferBuilder b;
             auto v1 = bi::CreateBinaryInfoV1Direct(b, 6, "id");
             auto platform = bi::CreatePlatformInfoV1(b);
             // FlatBuffers does not allow tables to be nested while they are built, so v1 and
             // platform are finished before this builder starts, and the body is finished before
             // the table that holds it.
             bi::BinaryInfoV2Builder v2(b);
             v2.add_infoV1(v1);
             // The generated verifier accepts union types that it does not know, so this record
             // passes verification and the parser has to refuse it.
             v2.add_platformInfo_type(static_cast<bi::PlatformInfoUnion>(2));
             v2.add_platformInfo(platform.Union());
             auto body = v2.Finish();
             auto info = bi::CreateBinaryInfo(b, 2, bi::BinaryInfoUnion_BinaryInfoV2, body.Union());
             b.Finish(bi::CreateBinaryInfoRecord(b, info));
             return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
         },
         false, nullptr},
        {"no binary information at all",
         [] {
             fb::FlatBufferBuilder b;
             // The info field is optional to the verifier, so a record without it is well formed.
             // The parser must test for null before it follows the field.
             b.Finish(bi::CreateBinaryInfoRecord(b));
             return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
         },
         false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes record = c.make();
        // Each record has to pass the structural check first. A refusal further down then comes
        // from the parser comparing versions, counts and lists, which the verifier does not do.
        ASSERT_EQ(nyra::verifyBinaryInfoRecord(record.data(), record.size()), nyra::kRecordOk);
        NyraSystemContext_BinaryInfo_t info;
        const uint8_t *blob = nullptr;
        uint64_t blobSize = 0;
        nyra::DeviceInfoExtensions dev;
        nyra::CoreInfoExtensions core;
        const int result =
            nyra::parseBinaryInfoRecord(record.data(), record.size(), false, &info, &blob, &blobSize, dev, core);
        EXPECT_EQ(result == nyra::kRecordOk, c.parses);
        // After a refusal info is neither read nor freed. It starts uninitialised, and a
        // successful parse is what hands over contents to release.
        if (result != nyra::kRecordOk) continue;
        if (c.check) c.check(info);
        nyra::freeBinaryInfo(&info);
    }
}

TEST(BinaryInfoRecord, ShortHeadersTakeTheLegacyBlobSize) {
    fb::FlatBufferBuilder b;
    // The record carries two blob sizes, 77 and 2 to the power of 32. The larger does not fit in
    // 32 bits, so a reader that cut it would show 0.
    auto v1 = bi::CreateBinaryInfoV1Direct(b, 6, "id", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 77, 0,
                                           nullptr, 0, nullptr, 0x1'0000'0000ull);
    const Bytes record = finishV1(b, v1);
    // The bytes are the same in both passes. The flag alone decides which of the two sizes is
    // reported.
    for (bool shortHeader : {true, false}) {
        NyraSystemContext_BinaryInfo_t info;
        const uint8_t *blob = nullptr;
        uint64_t blobSize = 0;
        nyra::DeviceInfoExtensions dev;
        nyra::CoreInfoExtensions core;
        ASSERT_EQ(
            nyra::parseBinaryInfoRecord(record.data(), record.size(), shortHeader, &info, &blob, &blobSize, dev, core),
            nyra::kRecordOk);
        EXPECT_EQ(info.contextBinaryInfoV1.contextBlobSize, shortHeader ? 77u : 0x1'0000'0000ull);
        // The size stated in the body does not make a blob: the record holds no blob bytes, so the
        // pointer is null and the separate size is 0 in both passes.
        EXPECT_EQ(blob, nullptr);
        EXPECT_EQ(blobSize, 0u);
        nyra::freeBinaryInfo(&info);
    }
}

TEST(BinaryInfoRecord, VerificationRefusesBadRoots) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 1);
    Bytes record = support::writeBinaryInfoRecord(*info, support::BlobPlacement::InBlobField, support::sampleBlob(4));
    ASSERT_EQ(nyra::verifyBinaryInfoRecord(record.data(), record.size()), nyra::kRecordOk);
    EXPECT_NE(nyra::verifyBinaryInfoRecord(record.data(), 11), nyra::kRecordOk);
    EXPECT_NE(nyra::verifyBinaryInfoRecord(nullptr, record.size()), nyra::kRecordOk);
    // The claimed size is far larger than the memory behind it, so it must be refused by its
    // value, before anything is read near that end.
    EXPECT_NE(nyra::verifyBinaryInfoRecord(record.data(), (1ull << 31)), nyra::kRecordOk);
    Bytes zeroRoot = record;
    // The first four bytes hold the offset of the root table. An offset of 0 would make the root
    // start on the offset itself.
    std::memset(zeroRoot.data(), 0, 4);
    EXPECT_NE(nyra::verifyBinaryInfoRecord(zeroRoot.data(), zeroRoot.size()), nyra::kRecordOk);
    Bytes pastEnd = record;
    // An offset equal to the record size points just behind the last byte, the smallest offset
    // that lies outside.
    const uint32_t past = static_cast<uint32_t>(record.size());
    std::memcpy(pastEnd.data(), &past, 4);
    EXPECT_NE(nyra::verifyBinaryInfoRecord(pastEnd.data(), pastEnd.size()), nyra::kRecordOk);
}

TEST(BinaryInfoRecord, Blob64OutsideTheRecordFailsVerification) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 1);
    const Bytes blob = support::sampleBlob(40);
    const Bytes record = support::writeBinaryInfoRecord(*info, support::BlobPlacement::InBlob64Field, blob);
    ASSERT_EQ(nyra::verifyBinaryInfoRecord(record.data(), record.size()), nyra::kRecordOk);
    nyra::BlobVector64 found;
    ASSERT_TRUE(nyra::readBlobVector64(record.data(), record.size(), &found));
    ASSERT_TRUE(found.present);
    EXPECT_EQ(found.size, blob.size());
    // The length word sits just in front of the bytes: make it claim one byte more than there is.
    const size_t lengthAt = static_cast<size_t>(found.data - record.data()) - 8;
    // Each value tests a different slip: 41 is one byte too many, UINT64_MAX wraps when it is
    // added to a position, and 2 to the power of 40 has a lower word of 0 and would look empty if
    // cut to 32 bits.
    for (uint64_t bad : {uint64_t{blob.size() + 1}, uint64_t{UINT64_MAX}, uint64_t{1} << 40}) {
        Bytes damaged = record;
        std::memcpy(damaged.data() + lengthAt, &bad, 8);
        EXPECT_NE(nyra::verifyBinaryInfoRecord(damaged.data(), damaged.size()), nyra::kRecordOk) << bad;
    }
    // And a record cut before the blob's end.
    EXPECT_NE(nyra::verifyBinaryInfoRecord(record.data(), record.size() - 1), nyra::kRecordOk);
}

TEST(BinaryInfoRecord, VersionsOfEveryVariant) {
    for (uint32_t version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        support::OwnedBinaryInfo info;
        support::fillSampleBinaryInfo(info.get(), version);
        const Bytes record = support::writeBinaryInfoRecord(*info, support::BlobPlacement::InBlobField, {1});
        Nyra_Version_t core{}, backend{};
        // The versions are read straight from the record bytes, without a full parse. The sample
        // holds the same numbers in all three layouts, so a lookup in the wrong body would show up
        // as a failure or as other values.
        ASSERT_EQ(nyra::getVersionsFromRecord(record.data(), record.size(), &core, &backend), nyra::kRecordOk);
        EXPECT_EQ(core.major, 2u);
        EXPECT_EQ(core.minor, 27u);
        EXPECT_EQ(backend.major, 5u);
        EXPECT_EQ(backend.minor, 36u);
    }
    // Versions missing from the body make the read fail.
    fb::FlatBufferBuilder b;
    // The same kind of body, without versions, is accepted by parseBinaryInfoRecord in the legacy
    // blob size test above. The version query is stricter and reports an error, so callers cannot
    // take 0.0 for a real version.
    const Bytes bare = finishV1(b, bi::CreateBinaryInfoV1Direct(b, 6, "id"));
    Nyra_Version_t core{};
    EXPECT_NE(nyra::getVersionsFromRecord(bare.data(), bare.size(), &core, nullptr), nyra::kRecordOk);
}

} // namespace
