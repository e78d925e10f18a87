#ifndef NYRA_CONTEXT_ENCRYPTIONINFO_H
#define NYRA_CONTEXT_ENCRYPTIONINFO_H

// The encryption information a context record or a section record may carry: a flag, segment descriptions
// and a security-metadata byte block. Nothing here decrypts or checks them; they are read, handed on as they
// stand and written into a rebuilt record. The metadata bytes are never logged.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nyra/context/ContextBlob.h"
#include "nyra/context/SectionBlob.h"

namespace nyra {

// One segment as read: values 0 to 5 and 7 are record slots 0 to 6 widened; value 6 is not stored.
struct SegmentInfo {
    std::array<uint64_t, 8> values{};
    std::string name;
};

// Readers of a verified record's view (a creation reads all three through its one view). Each gives 0 or
// 5005; *data points into the caller's blob.
Status readEncryptionFlag(const ContextRecordView &view, bool *flag);
Status readSegmentInfo(const ContextRecordView &view, std::vector<SegmentInfo> &segments);
Status readSecurityMetadata(const ContextRecordView &view, const uint8_t **data, uint32_t *length);
Status readEncryptionFlag(const SectionRecordView &view, bool *flag);
Status readSegmentInfo(const SectionRecordView &view, std::vector<SegmentInfo> &segments);
Status readSecurityMetadata(const SectionRecordView &view, const uint8_t **data, uint32_t *length);

// Blob-level readers: the blob and the bytes the caller holds of it; the section form reads the record of a
// section blob (at 24), the other form the context blob's record. Each gives 0 or 5005.
Status readEncryptionFlag(const uint8_t *blob, uint64_t size, bool sectionForm, bool *flag);
Status readSegmentInfo(const uint8_t *blob, uint64_t size, bool sectionForm, std::vector<SegmentInfo> &segments);
// *data points into the caller's blob.
Status readSecurityMetadata(const uint8_t *blob, uint64_t size, bool sectionForm, const uint8_t **data,
                            uint32_t *length);

// Record-level readers of a verified record (null gives the access message); true on success.
bool readEncryptionFlagFromRecord(const uint8_t *record, bool *flag);
bool readSegmentInfoFromRecord(const uint8_t *record, std::vector<SegmentInfo> &segments);
bool readSecurityMetadataFromRecord(const uint8_t *record, const uint8_t **data, uint32_t *length);
bool readEncryptionFlagFromSectionRecord(const uint8_t *record, bool *flag);
bool readSegmentInfoFromSectionRecord(const uint8_t *record, std::vector<SegmentInfo> &segments);
bool readSecurityMetadataFromSectionRecord(const uint8_t *record, const uint8_t **data, uint32_t *length);

// Rebuilds the existing record (verified, `length` bytes) in `builder` with the encryption information
// added; `finished` is the builder's flag. True on success with *recordSize the new record's size.
bool writeEncryptionInfoRecord(flatbuffers::FlatBufferBuilder &builder, bool &finished, const uint8_t *record,
                               uint64_t length, const std::vector<SegmentInfo> &segments,
                               const std::vector<uint8_t> &metadata, uint64_t *recordSize, bool sectionForm);
// The same on the object's context-record builder for the record of an existing blob of `existingSize` bytes.
// *recordEnd becomes the new record's end offset; a *shift of 0 becomes how far the end moved.
Status writeEncryptionInfo(ContextBlob &blob, const std::vector<SegmentInfo> &segments,
                           const std::vector<uint8_t> &metadata, uint64_t *recordEnd, uint64_t *shift,
                           const uint8_t *existing, uint64_t existingSize, bool sectionForm);

// Copy routines of the rebuild; each gives a null offset (after its message) when a union is not of type 1.
flatbuffers::Offset<cblob::GraphSettingsPair> copyGraphSettingsRecord(flatbuffers::FlatBufferBuilder &b,
                                                                      const cblob::GraphSettingsPair *pair, bool *ok);
flatbuffers::Offset<cblob::BlobGraphMetadata> copyGraphMetadataRecord(flatbuffers::FlatBufferBuilder &b,
                                                                      const cblob::BlobGraphMetadata *meta, bool *ok);
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<cblob::BlobTensorEntry>>>
copyTensorList(flatbuffers::FlatBufferBuilder &b,
               const flatbuffers::Vector<flatbuffers::Offset<cblob::BlobTensorEntry>> *list, bool *ok);
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<sblob::SectionGraphEntry>>>
copySectionGraphEntries(flatbuffers::FlatBufferBuilder &b,
                        const flatbuffers::Vector<flatbuffers::Offset<sblob::SectionGraphEntry>> *entries);
flatbuffers::Offset<sblob::SectionHeader> copySectionHeaderRecord(flatbuffers::FlatBufferBuilder &b,
                                                                  const sblob::SectionHeader *header);

} // namespace nyra

#endif
