// The context-binary container: layout written, every minor version and byte order read, failure codes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nyra/context/BinaryInfoRecord.h"
#include "nyra/context/Serializer.h"
#include "support/context_writer.h"

namespace {

using nyra::Serializer;
using support::Bytes;
namespace st = nyra::status;

uint64_t le64(const Bytes &b, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | b[at + k];
    return v;
}

// A serializer holding the sample binary information and blob, with the total size it reported.
struct Written {
    Bytes container;
    uint64_t recordSize = 0;
};

Written writeWithSerializer(uint32_t version, const Bytes &blob, uint32_t alignment = 1) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), version);
    Serializer s;
    EXPECT_EQ(s.setBinaryInfo(info.get()), st::kSuccess);
    EXPECT_EQ(s.setContextBlob(blob.data(), blob.size(), 0), st::kSuccess);
    EXPECT_EQ(s.setBlobAlignment(alignment), st::kSuccess);
    uint64_t total = 0;
    EXPECT_EQ(s.buildBinaryInfo(&total), st::kSuccess);
    Written w;
    w.container.resize(total);
    uint64_t written = 0;
    EXPECT_EQ(s.writeContextBinary(w.container.data(), total, &written), st::kSuccess);
    EXPECT_EQ(written, total);
    w.recordSize = le64(w.container, 16);
    return w;
}

TEST(SerializerWrite, HeaderLayoutOfAWrittenContainer) {
    const Bytes blob = support::sampleBlob(77);
    for (uint32_t version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        const Written w = writeWithSerializer(version, blob);
        const Bytes &c = w.container;
        for (size_t i = 0; i < 16; ++i) {
            const uint8_t expected = i == 3 ? 2 : i == 7 ? 3 : i == 15 ? 1 : 0;
            EXPECT_EQ(c[i], expected) << "byte " << i;
        }
        EXPECT_EQ(w.recordSize % 8, 0u);
        EXPECT_EQ(le64(c, 24), 40 + w.recordSize);
        EXPECT_EQ(le64(c, 32), blob.size());
        EXPECT_EQ(le64(c, 24) + le64(c, 32), c.size());
        EXPECT_EQ(0, std::memcmp(c.data() + le64(c, 24), blob.data(), blob.size()));
    }
}

TEST(SerializerWrite, WrittenRecordHoldsOnlyItsBinaryInformation) {
    const Written w = writeWithSerializer(3, support::sampleBlob(8));
    const uint8_t *record = w.container.data() + 40;
    ASSERT_EQ(nyra::verifyBinaryInfoRecord(record, w.recordSize), nyra::kRecordOk);
    const auto *root = nyra::binfo::GetBinaryInfoRecord(record);
    EXPECT_NE(root->info(), nullptr);
    EXPECT_EQ(root->blob(), nullptr);
    EXPECT_EQ(nyra::asTable(root)->GetOptionalFieldOffset(nyra::binfo::BinaryInfoRecord::VT_BLOB64), 0);
    // Its root vtable ends before field 1: no embedded blob to be found in it.
    const uint8_t *blob = nullptr;
    uint64_t size = 0;
    EXPECT_NE(nyra::getBlobFromRecord(record, w.recordSize, &blob, &size, nullptr, nullptr), nyra::kRecordOk);
}

TEST(SerializerWrite, BlobAlignmentPadsWithZeros) {
    const Bytes blob = support::sampleBlob(10);
    for (uint32_t alignment : {1u, 16u, 64u, 4096u}) {
        SCOPED_TRACE(alignment);
        const Written w = writeWithSerializer(2, blob, alignment);
        const uint64_t offset = le64(w.container, 24);
        EXPECT_EQ(offset % alignment, 0u);
        EXPECT_LT(offset - (40 + w.recordSize), alignment);
        for (uint64_t i = 40 + w.recordSize; i < offset; ++i)
            EXPECT_EQ(w.container[i], 0) << i;
        const void *found = nullptr;
        uint64_t size = 0;
        ASSERT_EQ(Serializer::getContextBlob(w.container.data(), w.container.size(), &found, &size), st::kSuccess);
        EXPECT_EQ(found, w.container.data() + offset);
        EXPECT_EQ(size, blob.size());
    }
}

TEST(SerializerWrite, RecordOfAMultipleOf16GetsEightBytesOfPadding) {
    // With alignment 16 a record of 16k bytes ends at 40 + 16k, 8 short of a multiple of 16 (a record of 96
    // bytes puts the blob at 144). A bare version-1 binary information; the build id moves the record size.
    const Bytes blob = support::sampleBlob(4);
    for (size_t len = 0; len < 64; ++len) {
        support::OwnedBinaryInfo info;
        info->version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1;
        info->contextBinaryInfoV1.buildId = strdup(std::string(len, 'b').c_str());
        Serializer s;
        ASSERT_EQ(s.setBinaryInfo(info.get()), st::kSuccess);
        ASSERT_EQ(s.setContextBlob(blob.data(), blob.size(), 0), st::kSuccess);
        ASSERT_EQ(s.setBlobAlignment(16), st::kSuccess);
        uint64_t total = 0;
        ASSERT_EQ(s.buildBinaryInfo(&total), st::kSuccess);
        Bytes out(total, 0xaa);
        uint64_t written = 0;
        ASSERT_EQ(s.writeContextBinary(out.data(), total, &written), st::kSuccess);
        const uint64_t recordSize = le64(out, 16);
        if (recordSize % 16 != 0) continue;
        EXPECT_EQ(le64(out, 24), 40 + recordSize + 8);
        EXPECT_EQ(total, 40 + recordSize + 8 + blob.size());
        for (uint64_t i = 40 + recordSize; i < 48 + recordSize; ++i)
            EXPECT_EQ(out[i], 0);
        return;
    }
    FAIL() << "no build id length gave a record of a multiple of 16 bytes";
}

TEST(SerializerWrite, CopiedBlobOutlivesTheCallersMemory) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 1);
    Serializer s;
    ASSERT_EQ(s.setBinaryInfo(info.get()), st::kSuccess);
    Bytes blob = support::sampleBlob(32);
    const Bytes original = blob;
    ASSERT_EQ(s.setContextBlob(blob.data(), blob.size(), Serializer::kCopyBlob), st::kSuccess);
    std::fill(blob.begin(), blob.end(), 0);
    uint64_t total = 0;
    ASSERT_EQ(s.buildBinaryInfo(&total), st::kSuccess);
    Bytes out(total);
    uint64_t written = 0;
    ASSERT_EQ(s.writeContextBinary(out.data(), out.size(), &written), st::kSuccess);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), out.end() - 32));
}

TEST(SerializerWrite, BufferSizesAroundTheTotal) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 3);
    const Bytes blob = support::sampleBlob(100);
    Serializer s;
    ASSERT_EQ(s.setBinaryInfo(info.get()), st::kSuccess);
    ASSERT_EQ(s.setContextBlob(blob.data(), blob.size(), 0), st::kSuccess);
    uint64_t total = 0;
    ASSERT_EQ(s.buildBinaryInfo(&total), st::kSuccess);

    // Too small for the blob: refused rather than written with a blob cut short.
    Bytes small(total - 1);
    uint64_t written = 0;
    EXPECT_EQ(s.writeContextBinary(small.data(), small.size(), &written), st::kSystemInvalidArgument);
    EXPECT_EQ(s.writeContextBinary(small.data(), 39, &written), st::kSystemInvalidArgument);
    EXPECT_EQ(s.writeContextBinary(nullptr, total, &written), st::kSystemInvalidArgument);

    // Larger: the container still ends with the blob.
    Bytes large(total + 50, 0xee);
    ASSERT_EQ(s.writeContextBinary(large.data(), large.size(), &written), st::kSuccess);
    EXPECT_EQ(written, total);
    const void *found = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(Serializer::getContextBlob(large.data(), written, &found, &size), st::kSuccess);
    EXPECT_EQ(size, blob.size());
}

TEST(SerializerWrite, StepByStepWriteMatchesTheWholeWrite) {
    const Bytes blob = support::sampleBlob(64);
    const Written whole = writeWithSerializer(2, blob);

    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 2);
    Serializer s;
    ASSERT_EQ(s.setBinaryInfo(info.get()), st::kSuccess);
    ASSERT_EQ(s.setContextBlob(blob.data(), blob.size(), 0), st::kSuccess);
    uint64_t total = 0;
    ASSERT_EQ(s.buildBinaryInfo(&total), st::kSuccess);
    Bytes out(total, 0xcc);
    EXPECT_EQ(s.setOutputBuffer(out.data(), 40), st::kSystemInvalidArgument);
    ASSERT_EQ(s.setOutputBuffer(out.data(), total), st::kSuccess);
    ASSERT_EQ(s.writeHeaderAndInfo(), st::kSuccess);
    ASSERT_EQ(s.writeContextBlobAt(blob.data(), 40, 0), st::kSuccess);
    ASSERT_EQ(s.writeContextBlobAt(blob.data() + 40, 24, 40), st::kSuccess);
    EXPECT_EQ(s.writeContextBlobAt(blob.data(), 1, 64), st::kSystemInvalidArgument);
    EXPECT_EQ(s.writeContextBlobAt(blob.data(), 2, 63), st::kSystemInvalidArgument);
    EXPECT_EQ(s.writeContextBlobAt(blob.data(), UINT64_MAX, 1), st::kSystemInvalidArgument);
    EXPECT_EQ(s.writeContextBlobAt(nullptr, 1, 0), st::kSystemInvalidArgument);
    EXPECT_EQ(out, whole.container);
}

TEST(SerializerWrite, SetterAndBuildFailures) {
    Serializer s;
    uint64_t total = 0;
    const uint8_t byte = 1;
    EXPECT_EQ(s.buildBinaryInfo(&total), st::kSystemMalformedBinary);
    EXPECT_EQ(s.writeHeaderAndInfo(), st::kSystemMalformedBinary);
    EXPECT_EQ(s.setBinaryInfo(nullptr), st::kSystemInvalidArgument);
    EXPECT_EQ(s.setContextBlob(nullptr, 4, 0), st::kSystemInvalidArgument);
    EXPECT_EQ(s.setContextBlob(&byte, 0, 0), st::kSystemInvalidArgument);
    EXPECT_EQ(s.setBlobAlignment(0), st::kSystemInvalidArgument);
    EXPECT_EQ(s.setDeviceInfoExtension(1, nullptr, 1), st::kSystemInvalidArgument);
    EXPECT_EQ(s.setDeviceInfoExtension(1, &byte, 0), st::kSystemInvalidArgument);
    EXPECT_EQ(s.setDeviceInfoExtension(1, &byte, 1), st::kSuccess);
    EXPECT_EQ(s.setDeviceInfoExtension(1, &byte, 1), st::kSystemInvalidArgument);
    EXPECT_EQ(s.setCoreInfoExtension(1, 2, &byte, 1), st::kSuccess);
    EXPECT_EQ(s.setCoreInfoExtension(1, 2, &byte, 1), st::kSystemInvalidArgument);
    EXPECT_EQ(s.setCoreInfoExtension(2, 1, &byte, 1), st::kSuccess);
    EXPECT_EQ(s.zeroPadding(nullptr), st::kSystemInvalidArgument);
    EXPECT_EQ(s.writeBaseHeader(nullptr), st::kSystemInvalidArgument);
    EXPECT_EQ(s.writeExtendedHeader(nullptr), st::kSystemInvalidArgument);

    // An unknown version cannot be copied; the serializer then holds nothing.
    support::OwnedBinaryInfo bad;
    bad->version = static_cast<NyraSystemContext_BinaryInfoVersion_t>(4);
    EXPECT_EQ(s.setBinaryInfo(bad.get()), st::kSystemOperationFailed);
    EXPECT_EQ(s.buildBinaryInfo(&total), st::kSystemMalformedBinary);

    // A graph without outputs copies, but cannot be built.
    support::OwnedBinaryInfo noOutputs;
    support::fillSampleBinaryInfo(noOutputs.get(), 1);
    auto &g = noOutputs->contextBinaryInfoV1.graphs[0].graphInfoV1;
    nyra::freeTensorArray(g.graphOutputs, g.numGraphOutputs);
    g.numGraphOutputs = 0;
    ASSERT_EQ(s.setBinaryInfo(noOutputs.get()), st::kSuccess);
    EXPECT_EQ(s.buildBinaryInfo(&total), st::kSystemOperationFailed);
}

// ---- reading ----

struct MinorCase {
    uint8_t minor;
    support::BlobPlacement placement;
    uint64_t recordOffset;
};

void PrintTo(const MinorCase &c, std::ostream *os) {
    *os << "minor " << int(c.minor) << " placement " << static_cast<int>(c.placement);
}

std::string minorCaseName(const testing::TestParamInfo<MinorCase> &info) {
    const char *placement = "AfterRecord";
    switch (info.param.placement) {
    case support::BlobPlacement::AfterRecord:
        break;
    case support::BlobPlacement::InBlobField:
        placement = "InBlobField";
        break;
    case support::BlobPlacement::InBlob64Field:
        placement = "InBlob64Field";
        break;
    case support::BlobPlacement::EmptyBlobAndBlob64:
        placement = "EmptyBlobAndBlob64";
        break;
    }
    return "Minor" + std::to_string(info.param.minor) + "_" + placement;
}

class OlderMinor : public testing::TestWithParam<MinorCase> {};

TEST_P(OlderMinor, BlobComesFromInsideTheRecord) {
    const MinorCase c = GetParam();
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 2);
    const Bytes blob = support::sampleBlob(301);
    const Bytes container = support::composeContainer({2, c.minor}, *info, blob, c.placement);

    const void *found = nullptr;
    uint64_t size = 0;
    Nyra_Version_t core{}, backend{};
    ASSERT_EQ(Serializer::getContextBlob(container.data(), container.size(), &found, &size, &core, &backend),
              st::kSuccess);
    ASSERT_EQ(size, blob.size());
    const auto *p = static_cast<const uint8_t *>(found);
    EXPECT_GE(p, container.data() + c.recordOffset);
    EXPECT_LE(p + size, container.data() + container.size());
    EXPECT_EQ(0, std::memcmp(p, blob.data(), size));
    EXPECT_EQ(core.major, 2u);
    EXPECT_EQ(core.minor, 27u);
    EXPECT_EQ(backend.major, 5u);
    EXPECT_EQ(backend.minor, 36u);

    Serializer s;
    ASSERT_EQ(s.parseContextBinary(container.data(), container.size()), st::kSuccess);
    const void *parsed = nullptr;
    uint64_t parsedSize = 0;
    ASSERT_EQ(s.getParsedContextBlob(&parsed, &parsedSize), st::kSuccess);
    EXPECT_EQ(parsed, found);
    EXPECT_EQ(parsedSize, size);
    const NyraSystemContext_BinaryInfo_t *got = nullptr;
    uint64_t infoSize = 1;
    ASSERT_EQ(s.getBinaryInfo(&got, &infoSize), st::kSuccess);
    // The record runs from the header to the end of the container.
    EXPECT_EQ(infoSize, container.size() - c.recordOffset);
    // Short headers carry only the 32-bit blob size, which this writer leaves 0.
    const uint64_t expectedBlobSize = c.minor < 2 ? 0 : info->contextBinaryInfoV2.contextBlobSize;
    EXPECT_EQ(got->contextBinaryInfoV2.contextBlobSize, expectedBlobSize);
    info->contextBinaryInfoV2.contextBlobSize = expectedBlobSize;
    EXPECT_EQ(support::diffBinaryInfo(*info, *got), "");
}

INSTANTIATE_TEST_SUITE_P(Containers, OlderMinor,
                         testing::Values(MinorCase{0, support::BlobPlacement::InBlobField, 12},
                                         MinorCase{1, support::BlobPlacement::InBlobField, 12},
                                         MinorCase{2, support::BlobPlacement::InBlobField, 16},
                                         MinorCase{0, support::BlobPlacement::InBlob64Field, 12},
                                         MinorCase{1, support::BlobPlacement::EmptyBlobAndBlob64, 12},
                                         MinorCase{2, support::BlobPlacement::InBlob64Field, 16},
                                         MinorCase{2, support::BlobPlacement::EmptyBlobAndBlob64, 16}),
                         minorCaseName);

TEST(SerializerRead, ByteOrderFlagChoosesTheSizeFields) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 3);
    const Bytes blob = support::sampleBlob(999);
    for (bool bigEndian : {false, true}) {
        for (uint8_t flag : {1, 2, 0x80}) {
            if (bigEndian && flag != 1) continue;
            SCOPED_TRACE(testing::Message() << "bigEndian " << bigEndian << " flag " << int(flag));
            support::ContainerLayout layout;
            layout.bigEndian = bigEndian;
            layout.padding = 24;
            Bytes c = support::composeContainer(layout, *info, blob);
            if (!bigEndian) c[15] = flag; // any non-zero flag means little-endian
            const void *found = nullptr;
            uint64_t size = 0;
            Nyra_Version_t core{};
            ASSERT_EQ(Serializer::getContextBlob(c.data(), c.size(), &found, &size, &core, nullptr), st::kSuccess);
            EXPECT_EQ(size, blob.size());
            EXPECT_EQ(found, c.data() + c.size() - blob.size());
            EXPECT_EQ(core.minor, 27u);
            Serializer s;
            ASSERT_EQ(s.parseContextBinary(c.data(), c.size()), st::kSuccess);
            const NyraSystemContext_BinaryInfo_t *got = nullptr;
            uint64_t ignored = 0;
            ASSERT_EQ(s.getBinaryInfo(&got, &ignored), st::kSuccess);
            EXPECT_EQ(support::diffBinaryInfo(*info, *got), "");
        }
    }
}

TEST(SerializerRead, ThirdVersionByteIsIgnored) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 1);
    const Bytes c = support::composeContainer({2, 3, 0xff}, *info, support::sampleBlob(5));
    const void *found = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(Serializer::getContextBlob(c.data(), c.size(), &found, &size), st::kSuccess);
    uint8_t major = 0, minor = 0, third = 0;
    EXPECT_EQ(Serializer::getHeaderVersion(c.data(), c.size(), &major, &minor, &third), st::kSuccess);
    EXPECT_EQ(third, 0xff);
}

TEST(SerializerRead, BlobWithoutVersionsIgnoresADamagedRecord) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 3);
    Bytes c = support::composeContainer({}, *info, support::sampleBlob(16));
    std::memset(c.data() + 40, 0xff, 8); // the record's root offset now points nowhere
    const void *found = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(Serializer::getContextBlob(c.data(), c.size(), &found, &size), st::kSuccess);
    EXPECT_EQ(size, 16u);
    Nyra_Version_t core{};
    EXPECT_EQ(Serializer::getContextBlob(c.data(), c.size(), &found, &size, &core, nullptr),
              st::kSystemMalformedBinary);
    Serializer s;
    EXPECT_EQ(s.parseContextBinary(c.data(), c.size()), st::kSystemOperationFailed);
}

// Failure cases of both readers, on containers that differ from a good one in one way.
struct BadContainer {
    const char *name;
    std::function<void(Bytes &)> damage;
    nyra::Status blobStatus;  // getContextBlob with versions requested
    nyra::Status parseStatus; // parseContextBinary
};

void setLe64(Bytes &c, size_t at, uint64_t v) {
    for (int k = 0; k < 8; ++k)
        c[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

TEST(SerializerRead, MalformedContainers) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 3);
    const Bytes good = support::composeContainer({}, *info, support::sampleBlob(64));
    const uint64_t recordSize = le64(good, 16);
    const std::vector<BadContainer> cases = {
        {"major 1", [](Bytes &c) { c[3] = 1; }, st::kSystemInvalidArgument, st::kSystemInvalidArgument},
        {"major 3", [](Bytes &c) { c[3] = 3; }, st::kSystemInvalidArgument, st::kSystemInvalidArgument},
        {"minor 4", [](Bytes &c) { c[7] = 4; }, st::kSystemInvalidArgument, st::kSystemInvalidArgument},
        {"blob ends before the buffer", [](Bytes &c) { c.push_back(0); }, st::kSystemMalformedBinary,
         st::kSystemMalformedBinary},
        {"blob size too large", [&](Bytes &c) { setLe64(c, 32, le64(c, 32) + 1); }, st::kSystemMalformedBinary,
         st::kSystemMalformedBinary},
        {"blob offset beyond the buffer", [&](Bytes &c) { setLe64(c, 24, c.size() + 1); }, st::kSystemMalformedBinary,
         st::kSystemMalformedBinary},
        {"offset plus size wraps",
         [&](Bytes &c) {
             setLe64(c, 24, 1ull << 63);
             setLe64(c, 32, (1ull << 63) + c.size());
         },
         st::kSystemMalformedBinary, st::kSystemMalformedBinary},
        {"record runs into the blob", [&](Bytes &c) { setLe64(c, 16, recordSize + 8); }, st::kSystemMalformedBinary,
         st::kSystemMalformedBinary},
        {"record size beyond everything", [&](Bytes &c) { setLe64(c, 16, UINT64_MAX - 8); }, st::kSystemMalformedBinary,
         st::kSystemMalformedBinary},
        {"blob offset inside the header",
         [&](Bytes &c) {
             setLe64(c, 24, 8);
             setLe64(c, 32, c.size() - 8);
         },
         st::kSystemMalformedBinary, st::kSystemMalformedBinary},
        {"record shorter than 12 bytes", [&](Bytes &c) { setLe64(c, 16, 8); }, st::kSystemMalformedBinary,
         st::kSystemOperationFailed},
        {"root offset 0", [](Bytes &c) { std::memset(c.data() + 40, 0, 4); }, st::kSystemMalformedBinary,
         st::kSystemOperationFailed},
        {"root offset past the record", [&](Bytes &c) { setLe64(c, 40, recordSize); }, st::kSystemMalformedBinary,
         st::kSystemOperationFailed},
        {"byte-order flag flipped", [](Bytes &c) { c[15] = 0; }, st::kSystemMalformedBinary,
         st::kSystemMalformedBinary},
    };
    for (const auto &bad : cases) {
        SCOPED_TRACE(bad.name);
        Bytes c = good;
        bad.damage(c);
        const void *found = nullptr;
        uint64_t size = 0;
        Nyra_Version_t core{}, backend{};
        EXPECT_EQ(Serializer::getContextBlob(c.data(), c.size(), &found, &size, &core, &backend), bad.blobStatus);
        Serializer s;
        EXPECT_EQ(s.parseContextBinary(c.data(), c.size()), bad.parseStatus);
        const void *parsed = nullptr;
        EXPECT_EQ(s.getParsedContextBlob(&parsed, &size), st::kSystemMalformedBinary);
    }
}

TEST(SerializerRead, ArgumentAndSizeFailures) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 1);
    const Bytes good = support::composeContainer({}, *info, support::sampleBlob(8));
    const void *found = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(Serializer::getContextBlob(nullptr, 100, &found, &size), st::kSystemInvalidArgument);
    EXPECT_EQ(Serializer::getContextBlob(good.data(), good.size(), nullptr, &size), st::kSystemInvalidArgument);
    EXPECT_EQ(Serializer::getContextBlob(good.data(), 4, &found, &size), st::kSystemMalformedBinary);
    EXPECT_EQ(Serializer::getContextBlob(good.data(), 39, &found, &size), st::kSystemMalformedBinary);

    Serializer s;
    EXPECT_EQ(s.parseContextBinary(nullptr, good.size()), st::kSystemInvalidArgument);
    EXPECT_EQ(s.parseContextBinary(good.data(), 40), st::kSystemInvalidArgument);
    Bytes forty(good.begin(), good.begin() + 40);
    EXPECT_EQ(s.parseContextBinary(forty.data(), forty.size()), st::kSystemInvalidArgument);
    const NyraSystemContext_BinaryInfo_t *got = nullptr;
    uint64_t infoSize = 7;
    EXPECT_EQ(s.getBinaryInfo(nullptr, &infoSize), st::kSystemInvalidArgument);
    EXPECT_EQ(infoSize, 0u);
    EXPECT_EQ(s.getBinaryInfo(&got, nullptr), st::kSuccess);

    // Older minors: a record too short to verify.
    Bytes shortOld(14, 0);
    shortOld[3] = 2;
    shortOld[7] = 1;
    EXPECT_EQ(Serializer::getContextBlob(shortOld.data(), shortOld.size(), &found, &size), st::kSystemMalformedBinary);
}

TEST(SerializerRead, OlderRecordWithoutABlobFails) {
    // A record that stops before field 1, as this backend writes them, in an older container.
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), 1);
    nyra::Serializer writer;
    ASSERT_EQ(writer.setBinaryInfo(info.get()), st::kSuccess);
    const Bytes blob = support::sampleBlob(3);
    ASSERT_EQ(writer.setContextBlob(blob.data(), blob.size(), 0), st::kSuccess);
    uint64_t total = 0;
    ASSERT_EQ(writer.buildBinaryInfo(&total), st::kSuccess);
    Bytes written(total);
    ASSERT_EQ(writer.writeContextBinary(written.data(), total, &total), st::kSuccess);
    const Bytes record(written.begin() + 40, written.begin() + 40 + le64(written, 16));
    const Bytes c = support::writeContainer({2, 2}, record, {});
    const void *found = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(Serializer::getContextBlob(c.data(), c.size(), &found, &size), st::kSystemOperationFailed);
    // The full reader takes the record and finds no blob in it.
    Serializer s;
    ASSERT_EQ(s.parseContextBinary(c.data(), c.size()), st::kSuccess);
    EXPECT_EQ(s.getParsedContextBlob(&found, &size), st::kSystemMalformedBinary);
}

TEST(SerializerRead, SecondParseReplacesTheFirst) {
    support::OwnedBinaryInfo v1, v3;
    support::fillSampleBinaryInfo(v1.get(), 1);
    support::fillSampleBinaryInfo(v3.get(), 3);
    const Bytes a = support::composeContainer({}, *v1, support::sampleBlob(8));
    const Bytes b = support::composeContainer({}, *v3, support::sampleBlob(9));
    Serializer s;
    ASSERT_EQ(s.parseContextBinary(a.data(), a.size()), st::kSuccess);
    ASSERT_EQ(s.parseContextBinary(b.data(), b.size()), st::kSuccess);
    const NyraSystemContext_BinaryInfo_t *got = nullptr;
    uint64_t ignored = 0;
    ASSERT_EQ(s.getBinaryInfo(&got, &ignored), st::kSuccess);
    EXPECT_EQ(support::diffBinaryInfo(*v3, *got), "");
    const void *blob = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(s.loadBinaryInfo(a.data(), a.size()), st::kSuccess);
    ASSERT_EQ(s.getParsedContextBlob(&blob, &size), st::kSuccess);
    EXPECT_EQ(size, 8u);

    // A parse that fails on the record keeps what the last good one unpacked.
    Bytes damaged = b;
    std::memset(damaged.data() + 40, 0, 4);
    EXPECT_EQ(s.parseContextBinary(damaged.data(), damaged.size()), st::kSystemOperationFailed);
    ASSERT_EQ(s.getBinaryInfo(&got, &ignored), st::kSuccess);
    EXPECT_EQ(support::diffBinaryInfo(*v1, *got), "");
    ASSERT_EQ(s.getParsedContextBlob(&blob, &size), st::kSuccess);
    EXPECT_EQ(blob, a.data() + a.size() - 8);
}

TEST(SerializerHeader, VersionHelpers) {
    struct Case {
        uint8_t major, minor;
        bool supported, shortHeader, sizes;
    };
    const Case cases[] = {{2, 0, true, true, false},   {2, 1, true, true, false},  {2, 2, true, false, false},
                          {2, 3, true, false, true},   {2, 4, false, false, true}, {1, 3, false, true, false},
                          {3, 0, false, false, false}, {0, 0, false, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
        Bytes h(16, 0);
        h[3] = c.major;
        h[7] = c.minor;
        EXPECT_EQ(Serializer::checkHeaderVersion(h.data(), h.size()) == st::kSuccess, c.supported);
        EXPECT_EQ(Serializer::isShortHeader(h.data(), h.size()), c.shortHeader);
        EXPECT_EQ(Serializer::hasHeaderSizes(h.data(), h.size()), c.sizes);
    }
    EXPECT_EQ(Serializer::checkHeaderVersion(nullptr, 0), st::kSystemInvalidArgument);
    EXPECT_TRUE(Serializer::isShortHeader(nullptr, 0));
    EXPECT_EQ(Serializer::getHeaderVersion(nullptr, 16, nullptr, nullptr, nullptr), st::kSystemInvalidArgument);
}

TEST(SerializerHeader, SizeFieldsInBothByteOrders) {
    Bytes h(40, 0);
    h[15] = 0;
    const uint8_t be[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    std::memcpy(&h[16], be, 8);
    std::memcpy(&h[24], be, 8);
    std::memcpy(&h[32], be, 8);
    uint64_t r = 0, o = 0, b = 0;
    ASSERT_EQ(Serializer::readHeaderSizes(h.data(), h.size(), &r, &o, &b), st::kSuccess);
    EXPECT_EQ(r, 0x0102030405060708ull);
    h[15] = 1;
    ASSERT_EQ(Serializer::readHeaderSizes(h.data(), h.size(), &r, &o, &b), st::kSuccess);
    EXPECT_EQ(r, 0x0807060504030201ull);
    ASSERT_EQ(Serializer::setHeaderBlobSize(h.data(), h.size(), 0x1122), st::kSuccess);
    EXPECT_EQ(h[32], 0x22);
    EXPECT_EQ(h[33], 0x11);
    h[15] = 0;
    ASSERT_EQ(Serializer::setHeaderBlobSize(h.data(), h.size(), 0x1122), st::kSuccess);
    EXPECT_EQ(h[39], 0x22);
    EXPECT_EQ(h[38], 0x11);
    EXPECT_EQ(Serializer::readHeaderSizes(h.data(), 39, &r, &o, &b), st::kSystemMalformedBinary);
}

} // namespace
