#ifndef NYRA_CONTEXT_ENGINEBLOB_H
#define NYRA_CONTEXT_ENGINEBLOB_H

// What the context blob reads of the engine's serialized graphs (pickles and barrels) without handing them to
// the engine: the header records, the weight section, the per-core pickles and spill-fill sizes, and the
// multi-core metadata blob. Every walk stays inside the bytes it is given.

#include <cstdint>
#include <vector>

#include "nyra/foundation/StatusCodes.h"

namespace nyra {

constexpr uint32_t kPickleMagic = 0x7309f72bu;
constexpr uint32_t kBarrelMagic = 0x3790fa5cu;
constexpr uint32_t kConstExtentMagic = 0x71c43c9bu;
constexpr uint32_t kMcMetadataBlobId = 0xFFFFF0u;

constexpr uint32_t kTagContentRecord = 0x6354;
constexpr uint32_t kTagMultiRecord = 0x754d;
constexpr uint32_t kTagSpillFillRecord = 0x6d4d;
constexpr uint32_t kTagSizeRecord = 0x7a53;
constexpr uint32_t kTagIdentityRecord = 0x6449;
constexpr uint32_t kSectionEndTag = 0xfa0000fau;
constexpr uint32_t kConstExtentSectionTag = 0x414bbeb4u;
constexpr uint32_t kSharedWeightEntryKind = 2063;

// Little-endian 32-bit word i of a blob; the caller has checked that it lies inside.
uint32_t engineBlobWord(const uint8_t *blob, uint64_t index);

// One header record: the word index of its tag word and its length in words.
struct EngineHeaderRecord {
    bool found = false;
    uint64_t index = 0;
    uint32_t length = 0;
};
// The first record with the tag among the records from word 2 up to word min(size / 4, H). A record of
// length 0 or one that ends past that limit ends the walk.
EngineHeaderRecord findEngineHeaderRecord(const uint8_t *blob, uint64_t size, uint32_t tag);

// Contained blobs of a barrel, from its content record, each checked to lie inside the barrel.
struct BarrelEntry {
    uint32_t id = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    bool inside = false; // offset + size within the barrel
};
// Every pair inside the content record, and the record's blob count; false when the barrel has no readable
// content record (length above 4).
bool readBarrelEntries(const uint8_t *barrel, uint64_t size, std::vector<BarrelEntry> *entries, uint64_t *count);

// Weight lists of the shared-weight records a weight section refers to.
struct BarrelWeightLists {
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> sizes;
};

// 0: the weight section's offset and size in bytes (from the blob start); 1: the blob has no const-extent
// section; 2: not a pickle or barrel, or a malformed header. Throws std::runtime_error("Unable to get content
// record from barrel.") for a barrel without a content record.
int getBarrelContentRecord(uint64_t *weightOffset, uint64_t *weightSize, const uint8_t *blob, uint64_t blobSize,
                           BarrelWeightLists *lists);

// Appends the offsets and sizes of the shared-weight records with the given ids; false for a blob that does
// not start with the const-extent magic.
bool collectSharedWeightRecords(const uint8_t *blob, uint64_t size, const std::vector<uint32_t> &ids,
                                std::vector<uint64_t> *offsets, std::vector<uint64_t> *sizes);

struct SpillFillSizes {
    uint64_t sharedSize = 0;
    std::vector<uint64_t> perCoreSizes;
    uint64_t total = 0;
};

// 0 or 5007; throws std::runtime_error("Unable to get multi record from barrel.").
Status getCoreSpillFillBufferSize(const uint8_t *blob, uint64_t size, uint32_t coreCount, SpillFillSizes *sizes);

// The pickle of core `core` in a barrel, counted from the first contained pickle. Throws
// std::runtime_error("Unable to get content record from barrel.") when it cannot be found inside the barrel.
void findCorePickle(const uint8_t *barrel, uint64_t size, uint64_t core, const uint8_t **pickle, uint64_t *pickleSize);

// Offset from the blob start and size of the multi-core metadata blob; (0, 0) when absent.
void locateMcMetadataBlob(const uint8_t *blob, uint64_t size, uint64_t *offset, uint64_t *blobSize);
void dumpMcMetadataBlob(const uint8_t *blob, uint64_t size);

} // namespace nyra

#endif
