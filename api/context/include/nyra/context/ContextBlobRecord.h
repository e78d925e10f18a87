#ifndef NYRA_CONTEXT_CONTEXTBLOBRECORD_H
#define NYRA_CONTEXT_CONTEXTBLOBRECORD_H

#include <cstdint>

#include "nyra/context/AlignedRecord.h"
#include "nyra/context/context_blob_generated.h"

namespace nyra {

// Verifier limits of the context record.
constexpr uint32_t kContextRecordMaxDepth = 64;
constexpr uint32_t kContextRecordMaxTables = 1000000;
constexpr uint64_t kContextRecordMaxSize = 2147483647u;
constexpr uint64_t kContextRecordMinSize = 12;
constexpr uint32_t kUnknownEnumValue = 0x7FFFFFFFu;

// Builders of the record's tables, fields in slot order (the generated ones; defaults are elided).
inline constexpr auto createContextBlobContents = &cblob::CreateContextBlobContents;
inline constexpr auto createGraphSettingsRecord = &cblob::CreateBlobGraphSettings;
inline constexpr auto createGraphInfoRecord = &cblob::CreateBlobGraphInfo;
inline constexpr auto createTensorRecord = &cblob::CreateBlobTensor;
inline constexpr auto createSegmentInfoRecord = &cblob::CreateBlobSegmentInfo;

// Per-table verifiers: scalars, offsets, strings, vectors and nested tables; a union value only when its type
// is 1. An absent table verifies.
template <typename Table> bool verifyRecordTable(flatbuffers::Verifier &verifier, const Table *table) {
    return table == nullptr || table->Verify(verifier);
}
#define NYRA_CONTEXT_RECORD_VERIFIER(name, table)                                                                      \
    inline bool name(flatbuffers::Verifier &verifier, const cblob::table *t) {                                         \
        return verifyRecordTable(verifier, t);                                                                         \
    }
NYRA_CONTEXT_RECORD_VERIFIER(verifyContextBlobRoot, ContextBlobRoot)
NYRA_CONTEXT_RECORD_VERIFIER(verifyContextBlobContents, ContextBlobContents)
NYRA_CONTEXT_RECORD_VERIFIER(verifyGraphSettingsPair, GraphSettingsPair)
NYRA_CONTEXT_RECORD_VERIFIER(verifyGraphSettings, BlobGraphSettings)
NYRA_CONTEXT_RECORD_VERIFIER(verifyGraphMetadata, BlobGraphMetadata)
NYRA_CONTEXT_RECORD_VERIFIER(verifyGraphInfo, BlobGraphInfo)
NYRA_CONTEXT_RECORD_VERIFIER(verifyGraphIdName, BlobIdName)
NYRA_CONTEXT_RECORD_VERIFIER(verifyTensorEntry, BlobTensorEntry)
NYRA_CONTEXT_RECORD_VERIFIER(verifyTensorRecord, BlobTensor)
NYRA_CONTEXT_RECORD_VERIFIER(verifySparseParams, BlobSparseParams)
NYRA_CONTEXT_RECORD_VERIFIER(verifyPickleRecord, BlobPickle)
NYRA_CONTEXT_RECORD_VERIFIER(verifySegmentInfo, BlobSegmentInfo)
NYRA_CONTEXT_RECORD_VERIFIER(verifySecurityMetadata, BlobSecurityMetadata)
#undef NYRA_CONTEXT_RECORD_VERIFIER

// FlatBuffers verification with the limits above, the root union and the vector lengths against graph_count.
bool verifyContextBlobRecord(const uint8_t *record, uint64_t length);
// How many records verifyContextBlobRecord has checked in this process: lets a test see that one creation
// reads its record once.
uint64_t contextRecordVerifications();

// Each maps a known API value to itself and every other value to 0x7FFFFFFF.
uint32_t toRecordTensorType(uint32_t v);
uint32_t fromRecordTensorType(uint32_t v);
uint32_t toRecordDataType(uint32_t v);
uint32_t fromRecordDataType(uint32_t v);
uint32_t toRecordMemType(uint32_t v);
uint32_t fromRecordMemType(uint32_t v);
uint32_t toRecordPriority(uint32_t v);
uint32_t fromRecordPriority(uint32_t v);
uint32_t toRecordSparseLayout(uint32_t v);
uint32_t fromRecordSparseLayout(uint32_t v);

// The record of a context blob, located by the record offset rule, aligned and verified once on construction.
// One view serves every reader of the blob, so a creation verifies its record once. Pointers that readers take
// from record() are mapped back into the blob with toBlob(). The blob itself must outlive the view.
class ContextRecordView {
public:
    ContextRecordView(const uint8_t *blob, uint64_t size);
    ContextRecordView(const ContextRecordView &) = delete;
    ContextRecordView &operator=(const ContextRecordView &) = delete;
    bool ok() const { return ok_; }
    const uint8_t *blob() const { return blob_; }
    uint64_t blobSize() const { return size_; }
    const uint8_t *record() const { return ok_ ? aligned_.data() : nullptr; }
    uint64_t length() const { return length_; }
    const uint8_t *toBlob(const uint8_t *p) const { return aligned_.toOriginal(p); }

private:
    static uint64_t lengthFor(const uint8_t *blob, uint64_t size);
    const uint8_t *blob_;
    uint64_t size_;
    uint64_t length_;
    AlignedRecord aligned_;
    bool ok_ = false;
};

// Offset of the record: 24 for an unchained 3.0 blob, 32 otherwise.
uint64_t contextRecordOffset(const uint8_t *blob);

} // namespace nyra

#endif
