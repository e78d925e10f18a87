/*
 * Builds, verifies and reads the flatbuffers record that describes a context binary. Building
 * converts a C structure into the caller's builder and hands back pointers into that builder.
 * Reading goes through an AlignedRecord made for the duration of the call, so blob pointers found
 * there are mapped back onto the caller's bytes before they are returned. The blob may sit in an
 * ordinary vector or in one with 64-bit offset and size, which generated code does not follow here
 * and readBlobVector64 bounds by hand. Outcomes are kRecordOk or kRecordFailed, with plain bool in
 * the helpers.
 */
#include "nyra/context/BinaryInfoRecord.h"
#include "nyra/context/LeWords.h"

#include "nyra/context/AlignedRecord.h"

#include <cstring>
#include <memory>

#include "nyra/foundation/BoundedCopy.h"

namespace nyra {

namespace fb = flatbuffers;
using namespace binfo;

namespace {

int verifyAligned(const uint8_t *record, uint64_t length) {
    if (record == nullptr || length < kRecordMinSize || length >= kRecordMaxSize) return kRecordFailed;
    const uint32_t root = fb::ReadScalar<fb::uoffset_t>(record);
    // The first word is the offset of the root table. Zero would make the offset its own table and
    // a value at or past the end leaves the record, so both are refused before the verifier
    // starts.
    if (root == 0 || root >= length) return kRecordFailed;
    fb::Verifier::Options options;
    options.max_depth = kRecordMaxDepth;
    options.max_tables = kRecordMaxTables;
    options.check_alignment = true;
    options.check_nested_flatbuffers = true;
    fb::Verifier verifier(record, static_cast<size_t>(length), options);
    if (!VerifyBinaryInfoRecordBuffer(verifier)) return kRecordFailed;
    BlobVector64 blob64;
    // The 64-bit vector is followed here as well, so a record that passes is one on which a later
    // readBlobVector64 over the same bytes also succeeds.
    return readBlobVector64(record, length, &blob64) ? kRecordOk : kRecordFailed;
}

const BinaryInfoRecord *rootOf(const uint8_t *record) {
    return GetBinaryInfoRecord(record);
}

} // namespace

// An absent field is success with out->present left false; false means the field exists but its
// offset or size is bad. The stored offset counts from the slot that holds it. With length 200,
// slot 40 and offset 64, the vector starts at 104, its size word ends at 112, and at most 88 bytes
// of data may follow.
bool readBlobVector64(const uint8_t *record, uint64_t length, BlobVector64 *out) {
    *out = BlobVector64{};
    const BinaryInfoRecord *root = rootOf(record);
    const fb::voffset_t field = asTable(root)->GetOptionalFieldOffset(BinaryInfoRecord::VT_BLOB64);
    if (field == 0) return true;
    // The verifier checked that the 8-byte slot lies inside the record and is aligned.
    const uint64_t slot = static_cast<uint64_t>(reinterpret_cast<const uint8_t *>(root) + field - record);
    const uint64_t offset = readLe64(record + slot);
    if (offset == 0 || offset > length - slot) return false;
    const uint64_t vector = slot + offset;
    if (vector % 8 != 0 || length - vector < 8) return false;
    const uint64_t size = readLe64(record + vector);
    // Comparing with the bytes that remain, instead of adding to size, keeps a huge stored size
    // from wrapping around and passing.
    if (size > length - vector - 8) return false;
    out->present = true;
    out->data = record + vector + 8;
    out->size = size;
    return true;
}

// On success *record points into the builder's own buffer, so the builder must stay alive and
// unchanged for as long as the record is used.
int buildBinaryInfoRecord(fb::FlatBufferBuilder &builder, const NyraSystemContext_BinaryInfo_t &info,
                          const uint8_t **record, uint64_t *recordSize, const DeviceInfoExtensions &deviceExtensions,
                          const CoreInfoExtensions &coreExtensions) {
    if (record == nullptr || recordSize == nullptr) return kRecordFailed;
    fb::Offset<BinaryInfo> body;
    if (!binaryInfoToRecord(builder, info, &body, deviceExtensions, coreExtensions)) return kRecordFailed;
    // Only field 0: the blob follows the record in the container.
    BinaryInfoRecordBuilder root(builder);
    root.add_info(body);
    auto done = root.Finish();
    // The blob follows the record, so the record must end on a multiple of 8. Our builder reaches that
    // alignment by itself only when a 64-bit field was stored; ask for it explicitly.
    builder.TrackMinAlign(8);
    builder.Finish(done);
    if (builder.GetBufferMinAlignment() != 8 || builder.GetSize() % 8 != 0) return kRecordFailed;
    *record = builder.GetBufferPointer();
    *recordSize = builder.GetSize();
    return kRecordOk;
}

int verifyBinaryInfoRecord(const uint8_t *record, uint64_t length) {
    if (record == nullptr || length < kRecordMinSize || length >= kRecordMaxSize) return kRecordFailed;
    AlignedRecord aligned(record, length);
    if (aligned.data() == nullptr) return kRecordFailed;
    return verifyAligned(aligned.data(), length);
}

// A record without a blob still parses: *blob becomes null and *blobSize 0. getBlobFromRecord
// treats the same record as a failure.
int parseBinaryInfoRecord(const uint8_t *record, uint64_t length, bool shortHeader, NyraSystemContext_BinaryInfo_t *out,
                          const uint8_t **blob, uint64_t *blobSize, DeviceInfoExtensions &deviceExtensions,
                          CoreInfoExtensions &coreExtensions) {
    if (record == nullptr || out == nullptr || blob == nullptr || blobSize == nullptr) return kRecordFailed;
    AlignedRecord aligned(record, length);
    if (aligned.data() == nullptr || verifyAligned(aligned.data(), length) != kRecordOk) return kRecordFailed;
    const BinaryInfoRecord *root = rootOf(aligned.data());
    if (!recordToBinaryInfo(root->info(), out, deviceExtensions, coreExtensions, shortHeader)) return kRecordFailed;
    *blob = nullptr;
    *blobSize = 0;
    // An empty 32-bit vector counts as no blob, so the 64-bit field still gets its turn.
    if (const auto *b32 = root->blob(); b32 != nullptr && b32->size() != 0) {
        *blob = aligned.toOriginal(b32->data());
        *blobSize = b32->size();
        return kRecordOk;
    }
    BlobVector64 b64;
    // The result can be dropped because verifyAligned has already made the same call on these
    // bytes and would have failed the parse.
    readBlobVector64(aligned.data(), length, &b64);
    if (b64.present) {
        *blob = aligned.toOriginal(b64.data);
        *blobSize = b64.size;
    }
    return kRecordOk;
}

// Either output may be null, and neither is written unless both versions were found.
bool getRecordVersions(const BinaryInfo *info, Nyra_Version_t *coreApiVersion, Nyra_Version_t *backendApiVersion) {
    if (info == nullptr || info->info() == nullptr) return false;
    const Version *core = nullptr;
    const Version *backend = nullptr;
    // Read the value only as the table the verifier checked it as.
    if (static_cast<uint32_t>(info->info_type()) != info->version()) return false;
    switch (info->version()) {
    case 1: {
        const BinaryInfoV1 *v1 = info->info_as_BinaryInfoV1();
        if (v1 == nullptr) return false;
        core = v1->coreApiVersion();
        backend = v1->backendApiVersion();
        break;
    }
    case 2: {
        const BinaryInfoV2 *v2 = info->info_as_BinaryInfoV2();
        // Version 2 wraps a version 1 table, so its API versions lie one level deeper than in
        // versions 1 and 3.
        if (v2 == nullptr || v2->infoV1() == nullptr) return false;
        core = v2->infoV1()->coreApiVersion();
        backend = v2->infoV1()->backendApiVersion();
        break;
    }
    case 3: {
        const BinaryInfoV3 *v3 = info->info_as_BinaryInfoV3();
        if (v3 == nullptr) return false;
        core = v3->coreApiVersion();
        backend = v3->backendApiVersion();
        break;
    }
    default:
        return false;
    }
    if (core == nullptr || backend == nullptr) return false;
    if (coreApiVersion != nullptr) *coreApiVersion = Nyra_Version_t{core->major(), core->minor(), core->patch()};
    if (backendApiVersion != nullptr)
        *backendApiVersion = Nyra_Version_t{backend->major(), backend->minor(), backend->patch()};
    return true;
}

int getVersionsFromRecord(const uint8_t *record, uint64_t length, Nyra_Version_t *coreApiVersion,
                          Nyra_Version_t *backendApiVersion) {
    if (record == nullptr) return kRecordFailed;
    AlignedRecord aligned(record, length);
    if (aligned.data() == nullptr) return kRecordFailed;
    return getRecordVersions(rootOf(aligned.data())->info(), coreApiVersion, backendApiVersion) ? kRecordOk
                                                                                                : kRecordFailed;
}

// Runs no verifier of its own, so the record must already have passed verifyBinaryInfoRecord.
int getBlobFromRecord(const uint8_t *record, uint64_t length, const uint8_t **blob, uint64_t *blobSize,
                      Nyra_Version_t *coreApiVersion, Nyra_Version_t *backendApiVersion) {
    if (record == nullptr || blob == nullptr || blobSize == nullptr) return kRecordFailed;
    AlignedRecord aligned(record, length);
    if (aligned.data() == nullptr) return kRecordFailed;
    const BinaryInfoRecord *root = rootOf(aligned.data());
    if ((coreApiVersion != nullptr || backendApiVersion != nullptr) &&
        !getRecordVersions(root->info(), coreApiVersion, backendApiVersion))
        return kRecordFailed;
    // A vtable that stops before field 1 cannot hold a blob.
    const uint8_t *vtable = asTable(root)->GetVTable();
    // A vtable starts with its own size in bytes, and field n has its entry at 4 + 2n. Field 1 is
    // therefore at 6: a vtable of 6 bytes ends before it and fails, one of 8 bytes contains it.
    if (fb::ReadScalar<fb::voffset_t>(vtable) <= BinaryInfoRecord::VT_BLOB) return kRecordFailed;
    if (const auto *b32 = root->blob(); b32 != nullptr && b32->size() != 0) {
        *blob = aligned.toOriginal(b32->data());
        *blobSize = b32->size();
        return kRecordOk;
    }
    BlobVector64 b64;
    if (!readBlobVector64(aligned.data(), length, &b64) || !b64.present) return kRecordFailed;
    *blob = aligned.toOriginal(b64.data);
    *blobSize = b64.size;
    return kRecordOk;
}

} // namespace nyra
