#ifndef NYRA_CONTEXT_SECTIONBLOB_H
#define NYRA_CONTEXT_SECTIONBLOB_H

// The binary-section blob: a 16-byte version header, the record size R, the section record and a chain of
// size-prefixed per-graph payloads. It is written with the second record builder of a ContextBlob; every
// reader takes the size of the bytes the caller holds and refuses what lies outside them.

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/context/AlignedRecord.h"
#include "nyra/context/ContextBlob.h"
#include "nyra/context/LeWords.h"
#include "nyra/context/section_blob_generated.h"

namespace nyra {

constexpr uint64_t kSectionVersionSize = 16;
constexpr uint64_t kSectionSizeWordOffset = 16;
constexpr uint64_t kSectionRecordOffset = 24;
constexpr uint8_t kSectionBlobMajor = 1;
constexpr uint8_t kSectionBlobMinor = 0;
constexpr uint8_t kSectionBlobPatch = 0;
// What this backend writes into a section header.
constexpr uint32_t kSectionBackendId = 6;
constexpr uint32_t kSectionApiMajor = 5;
constexpr uint32_t kSectionApiMinor = 36;
constexpr uint32_t kSectionApiPatch = 0;

struct SectionApiVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    bool operator==(const SectionApiVersion &) const = default;
};

struct SectionGraphRecord {
    std::string name;
    uint64_t graphNumber = 0;
    uint64_t quantParamsHash = 0;
};

// What parseSectionBlob reads; owned by the caller.
struct SectionDescription {
    uint64_t status = 0;
    uint32_t backendId = 0;
    SectionApiVersion apiVersion;
    uint64_t graphCount = 0;
    uint32_t sectionFlag = 0;
    // 1 (whole adapter) until the header is read.
    uint32_t sectionType = 1;
    std::vector<SectionGraphRecord> graphs;
};

// Where a graph's payload lies inside a section blob.
struct SectionPayload {
    Status status = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

Status writeSectionBlobVersion(uint8_t *header, const uint8_t *major, const uint8_t *minor, const uint8_t *patch);
// The version bytes of the first `size` bytes of a section blob (or of a container, whose bytes 3, 7 and 11
// are its own version).
Status readSectionBlobVersion(const uint8_t *header, uint64_t size, uint8_t *major, uint8_t *minor, uint8_t *patch);

bool buildSectionRecord(ContextBlob &blob, uint64_t graphCount, uint32_t backendId, const SectionApiVersion &api,
                        bool sectionFlag, uint32_t sectionType, const std::vector<const LumoGraph *> &graphs);
Status calculateSectionBlobSize(ContextBlob &blob, uint64_t graphCount, uint32_t backendId,
                                const SectionApiVersion &api, bool sectionFlag, uint32_t sectionType,
                                const std::vector<const LumoGraph *> &graphs, const std::vector<uint64_t> &payloadSizes,
                                uint64_t *total);
Status serializeSectionBlob(ContextBlob &blob, uint8_t *buffer, uint64_t bufferSize, uint8_t major, uint8_t minor,
                            uint8_t patch);
bool copyFinishedSectionRecord(ContextBlob &blob, uint8_t *dest, uint64_t destSize);
bool getSectionRecordSize(const ContextBlob &blob, uint64_t *size);
Status placeSectionGraphBlob(uint8_t *buffer, uint64_t *payloadOffset, uint64_t graphIndex,
                             const std::vector<uint64_t> &payloadSizes, uint64_t bufferSize);

void parseSectionBlob(SectionDescription &out, const uint8_t *blob, uint64_t size);
// A record that verifySectionRecord accepted; fills what it can read and reports whether all of it was.
bool readSectionRecord(SectionDescription &out, const uint8_t *record);
SectionPayload locateSectionGraphBlob(const uint8_t *blob, uint64_t size, uint64_t graphIndex);

// FlatBuffers verification of a section record with the context record's limits.
bool verifySectionRecord(const uint8_t *record, uint64_t length);

// The record of a section blob: R from the size word, bounded by the blob, aligned and verified.
class SectionRecordView {
public:
    SectionRecordView(const uint8_t *blob, uint64_t size);
    bool ok() const { return ok_; }
    const uint8_t *record() const { return ok_ ? aligned_.data() : nullptr; }
    uint64_t length() const { return length_; }
    const uint8_t *toBlob(const uint8_t *p) const { return aligned_.toOriginal(p); }

private:
    static uint64_t lengthFor(const uint8_t *blob, uint64_t size);
    uint64_t length_;
    AlignedRecord aligned_;
    bool ok_ = false;
};

} // namespace nyra

#endif
