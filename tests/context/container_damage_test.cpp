// Truncated and corrupted containers: every reader answers with a status, never reads outside the buffer.
// Each damaged container is copied into a buffer of exactly its size, so that a sanitizer build sees any read
// past its end.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "nyra/context/Serializer.h"
#include "support/context_writer.h"

namespace {

using nyra::Serializer;
using support::Bytes;
namespace st = nyra::status;

struct Variant {
    const char *name;
    support::ContainerLayout layout;
    support::BlobPlacement placement;
    uint32_t infoVersion;
};

const Variant kVariants[] = {
    {"2.3", {2, 3}, support::BlobPlacement::AfterRecord, 3},
    {"2.3 big-endian", {2, 3, 0, true}, support::BlobPlacement::AfterRecord, 2},
    {"2.3 padded", {2, 3, 0, false, 16}, support::BlobPlacement::AfterRecord, 1},
    {"2.0 blob", {2, 0}, support::BlobPlacement::InBlobField, 1},
    {"2.1 blob64", {2, 1}, support::BlobPlacement::InBlob64Field, 2},
    {"2.2 blob", {2, 2}, support::BlobPlacement::InBlobField, 3},
    {"2.2 empty blob and blob64", {2, 2}, support::BlobPlacement::EmptyBlobAndBlob64, 3},
};

Bytes compose(const Variant &v, const Bytes &blob) {
    support::OwnedBinaryInfo info;
    support::fillSampleBinaryInfo(info.get(), v.infoVersion);
    return support::composeContainer(v.layout, *info, blob, v.placement);
}

// Length of the header plus the record: the part every damage loop walks.
uint64_t headerAndRecordLength(const Variant &v, const Bytes &c, uint64_t blobSize) {
    if (v.layout.minor < 3) return c.size();
    return c.size() - blobSize - v.layout.padding;
}

struct Outcome {
    nyra::Status blob = 0, blobWithVersions = 0, parse = 0;
};

// Runs every reader on exactly these bytes; any pointer handed out must lie inside them.
Outcome readAll(const uint8_t *src, uint64_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(exact.get(), src, size);
    const uint8_t *begin = exact.get();
    const uint8_t *end = begin + size;
    auto inside = [&](const void *p, uint64_t n) {
        const auto *q = static_cast<const uint8_t *>(p);
        return q >= begin && q <= end && n <= static_cast<uint64_t>(end - q);
    };
    Outcome o;
    const void *blob = nullptr;
    uint64_t blobSize = 0;
    o.blob = Serializer::getContextBlob(begin, size, &blob, &blobSize);
    if (o.blob == st::kSuccess) {
        EXPECT_TRUE(inside(blob, blobSize));
    }
    Nyra_Version_t core{}, backend{};
    o.blobWithVersions = Serializer::getContextBlob(begin, size, &blob, &blobSize, &core, &backend);
    if (o.blobWithVersions == st::kSuccess) {
        EXPECT_TRUE(inside(blob, blobSize));
    }
    Serializer s;
    o.parse = s.parseContextBinary(begin, size);
    if (o.parse == st::kSuccess) {
        const void *parsed = nullptr;
        uint64_t parsedSize = 0;
        if (s.getParsedContextBlob(&parsed, &parsedSize) == st::kSuccess) {
            EXPECT_TRUE(inside(parsed, parsedSize));
        }
        const NyraSystemContext_BinaryInfo_t *info = nullptr;
        uint64_t infoSize = 0;
        EXPECT_EQ(s.getBinaryInfo(&info, &infoSize), st::kSuccess);
    }
    return o;
}

TEST(ContainerDamage, EveryTruncationFails) {
    const Bytes blob = support::sampleBlob(48);
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        const Bytes c = compose(v, blob);
        ASSERT_EQ(readAll(c.data(), c.size()).parse, st::kSuccess);
        for (uint64_t len = 0; len < c.size(); ++len) {
            SCOPED_TRACE(len);
            const Outcome o = readAll(c.data(), len);
            if (v.layout.minor == 3) {
                // The blob must end the buffer: any cut breaks that.
                EXPECT_NE(o.blob, st::kSuccess);
                EXPECT_NE(o.blobWithVersions, st::kSuccess);
                EXPECT_NE(o.parse, st::kSuccess);
            } else {
                // Older records run to the end of the buffer; a cut that keeps everything they reference (only
                // alignment padding goes) is still a whole record, but its blob must still be whole.
                if (o.blob == st::kSuccess) {
                    EXPECT_GE(len, c.size() - 8);
                }
                if (o.parse == st::kSuccess) {
                    EXPECT_GE(len, c.size() - 8);
                }
            }
        }
    }
}

TEST(ContainerDamage, EveryCorruptedByteOfHeaderAndRecordIsSurvived) {
    const Bytes blob = support::sampleBlob(48);
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        const Bytes c = compose(v, blob);
        const uint64_t walked = headerAndRecordLength(v, c, blob.size());
        for (uint64_t at = 0; at < walked; ++at) {
            for (uint8_t value : {uint8_t(c[at] ^ 0x01), uint8_t(c[at] ^ 0x80), uint8_t(0x00), uint8_t(0xff)}) {
                if (value == c[at]) continue;
                Bytes d = c;
                d[at] = value;
                SCOPED_TRACE(testing::Message() << "byte " << at << " = " << int(value));
                const Outcome o = readAll(d.data(), d.size());
                // The version bytes decide alone.
                if (at == 3 || (at == 7 && value > 3)) {
                    EXPECT_EQ(o.blob, st::kSystemInvalidArgument);
                    EXPECT_EQ(o.parse, st::kSystemInvalidArgument);
                }
                // A changed blob offset or blob size no longer ends at the end of the buffer; a cleared
                // byte-order flag reads the sizes big-endian.
                const bool sizes = v.layout.minor == 3 && (at >= 24 && at < 40);
                const bool order = v.layout.minor == 3 && at == 15 && value == 0;
                if (sizes || order) {
                    EXPECT_EQ(o.blob, st::kSystemMalformedBinary);
                    EXPECT_EQ(o.parse, st::kSystemMalformedBinary);
                }
                // Any other change may still describe a container; the readers then hand out only bytes
                // inside it (checked by readAll).
            }
        }
    }
}

TEST(ContainerDamage, SizeFieldsAtTheirExtremes) {
    const Bytes blob = support::sampleBlob(48);
    const Bytes c = compose(kVariants[0], blob);
    const uint64_t extremes[] = {0,          1,
                                 39,         40,
                                 41,         c.size() - 1,
                                 c.size(),   c.size() + 1,
                                 UINT32_MAX, uint64_t{UINT32_MAX} + 1,
                                 INT64_MAX,  UINT64_MAX - 40,
                                 UINT64_MAX};
    for (uint64_t field : {16u, 24u, 32u}) {
        for (uint64_t value : extremes) {
            Bytes d = c;
            for (int k = 0; k < 8; ++k)
                d[field + k] = static_cast<uint8_t>(value >> (8 * k));
            SCOPED_TRACE(testing::Message() << "field " << field << " = " << value);
            readAll(d.data(), d.size());
        }
    }
}

} // namespace
