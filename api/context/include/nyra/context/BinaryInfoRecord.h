#ifndef NYRA_CONTEXT_BINARYINFORECORD_H
#define NYRA_CONTEXT_BINARYINFORECORD_H

#include <cstdint>

#include "nyra/NyraSystemContext.h"
#include "nyra/context/BinaryInfoConversion.h"
#include "nyra/context/binary_info_generated.h"

namespace nyra {

// Verifier limits for every binary-information record. FlatBuffers' verifier takes buffers strictly below
// kRecordMaxSize, so a record of exactly that size is refused as well.
constexpr uint32_t kRecordMaxDepth = 64;
constexpr uint32_t kRecordMaxTables = 1000000;
constexpr uint64_t kRecordMaxSize = 2147483647u;
constexpr uint64_t kRecordMinSize = 12;

// Results of the record operations: 0 on success, non-zero on failure.
constexpr int kRecordOk = 0;
constexpr int kRecordFailed = 1;

// Builds the record into the builder; *record points into the builder and stays valid while it lives.
int buildBinaryInfoRecord(flatbuffers::FlatBufferBuilder &builder, const NyraSystemContext_BinaryInfo_t &info,
                          const uint8_t **record, uint64_t *recordSize, const DeviceInfoExtensions &deviceExtensions,
                          const CoreInfoExtensions &coreExtensions);

// The FlatBuffers verifier with the limits above, then our own bounds check of the 64-bit blob vector.
int verifyBinaryInfoRecord(const uint8_t *record, uint64_t length);

// Verifies and unpacks. *blob is a blob embedded in the record (inside [record, record + length)), or null.
int parseBinaryInfoRecord(const uint8_t *record, uint64_t length, bool shortHeader, NyraSystemContext_BinaryInfo_t *out,
                          const uint8_t **blob, uint64_t *blobSize, DeviceInfoExtensions &deviceExtensions,
                          CoreInfoExtensions &coreExtensions);

// Both take a record that verifyBinaryInfoRecord accepted with the same length.
int getBlobFromRecord(const uint8_t *record, uint64_t length, const uint8_t **blob, uint64_t *blobSize,
                      Nyra_Version_t *coreApiVersion, Nyra_Version_t *backendApiVersion);
int getVersionsFromRecord(const uint8_t *record, uint64_t length, Nyra_Version_t *coreApiVersion,
                          Nyra_Version_t *backendApiVersion);
bool getRecordVersions(const binfo::BinaryInfo *info, Nyra_Version_t *coreApiVersion,
                       Nyra_Version_t *backendApiVersion);

// Field 2 of the root: a 64-bit forward offset to a vector with a 64-bit length. FlatBuffers 2.0.8 has no
// 64-bit offsets, so this is our own reader; every offset and length is checked against the record's length.
struct BlobVector64 {
    bool present = false;
    const uint8_t *data = nullptr;
    uint64_t size = 0;
};
// false when the field is present but does not lie inside the record.
bool readBlobVector64(const uint8_t *record, uint64_t length, BlobVector64 *out);

} // namespace nyra

#endif
