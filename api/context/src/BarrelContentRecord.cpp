/*
 * Locates the weight bytes of a serialized graph and, on request, the shared-weight records inside
 * them. findContent settles which bytes to examine, the blob itself or the content a barrel points
 * to, and getBarrelContentRecord walks that content's sections before it reads the size record in
 * its header. Entry numbers gathered behind the end tag then select the records that
 * collectSharedWeightRecords turns into offset and size pairs. Failures come back as result codes,
 * except that a barrel without a usable content record throws.
 */
#include <algorithm>
#include <stdexcept>

#include "nyra/context/EngineBlob.h"

namespace nyra {

namespace {

constexpr int kWeightsFound = 0;
constexpr int kNoWeightSection = 1;
constexpr int kNotAnEngineBlob = 2;

[[noreturn]] void noContentRecord() {
    throw std::runtime_error("Unable to get content record from barrel.");
}

// The serialized graph whose header is examined: a pickle is its own content; a barrel's content record
// names it by its position in 16-byte units (word 2), and it must start with one of the two magics.
bool findContent(const uint8_t *blob, uint64_t size, uint64_t *offset, uint64_t *length, int *result) {
    const uint32_t magic = engineBlobWord(blob, 0);
    if (magic == kPickleMagic) {
        *offset = 0;
        *length = size;
        return true;
    }
    *result = kNotAnEngineBlob;
    if (magic != kBarrelMagic) return false;
    // The low 16 bits of word 1 count header words and the mask drops the upper half: 0x00010008 *
    // 4 = 0x40020 becomes 0x20, or 32 bytes.
    const uint64_t headerBytes = (uint64_t{engineBlobWord(blob, 1)} * 4) & 0x3fffc;
    if (headerBytes < 7) return false;
    // A header of at most 31 bytes is not searched; its empty record leads to the throw below.
    const EngineHeaderRecord record =
        headerBytes <= 31 ? EngineHeaderRecord{} : findEngineHeaderRecord(blob, size, kTagContentRecord);
    if (!record.found || record.length <= 4) noContentRecord();
    const uint64_t at = 16 * uint64_t{engineBlobWord(blob, record.index + 2)};
    // Eight bytes must remain, because the caller reads words 0 and 1 of the content.
    if (at > size || size - at < 8) return false;
    const uint32_t first = engineBlobWord(blob + at, 0);
    if (first != kPickleMagic && first != kBarrelMagic) return false;
    *offset = at;
    *length = size - at;
    return true;
}

} // namespace

int getBarrelContentRecord(uint64_t *weightOffset, uint64_t *weightSize, const uint8_t *blob, uint64_t blobSize,
                           BarrelWeightLists *lists) {
    if (blob == nullptr || blobSize < 8) return kNotAnEngineBlob;
    uint64_t contentOffset = 0;
    uint64_t contentSize = 0;
    int result = kNotAnEngineBlob;
    if (!findContent(blob, blobSize, &contentOffset, &contentSize, &result)) return result;
    const uint8_t *content = blob + contentOffset;
    const uint64_t words = contentSize / 4;
    if (words < 2) return kNotAnEngineBlob;
    const uint64_t headerWords = engineBlobWord(content, 1) & 0xFFFF;
    if (headerWords < 7 || headerWords > words) return kNotAnEngineBlob;

    // Sections behind the header: tag, length in words, payload; up to the end tag.
    bool haveWeights = false;
    bool haveEnd = false;
    uint64_t end = 0;
    for (uint64_t i = headerWords; i < words;) {
        const uint32_t tag = engineBlobWord(content, i);
        if (tag == kSectionEndTag) {
            haveEnd = true;
            end = i;
            break;
        }
        if (words - i < 2) break;
        // Noted before the length check, so a weight section that is cut short still counts as
        // present.
        if (tag == kConstExtentSectionTag) haveWeights = true;
        const uint64_t length = engineBlobWord(content, i + 1);
        if (length > words - i - 2) break;
        i += 2 + length;
    }
    if (!haveWeights) return kNoWeightSection;

    // Record ids of the shared-weight entries listed behind the end tag (1-based entry numbers).
    std::vector<uint32_t> ids;
    if (haveEnd && words - end > 3) {
        const uint64_t count = engineBlobWord(content, end + 3);
        // Entries are three words apart: with the end tag at word 20 the kinds sit at words 26, 29
        // and 32, and a match at 29 records id 2. The test against words stops a count larger than
        // the content.
        for (uint64_t k = 0; k < count && end + 6 + 3 * k < words; ++k)
            if (engineBlobWord(content, end + 6 + 3 * k) == kSharedWeightEntryKind)
                ids.push_back(static_cast<uint32_t>(k + 1));
    }

    // The size record follows the optional identity record at word 2.
    uint64_t at = 2;
    const uint32_t word2 = engineBlobWord(content, 2);
    if ((word2 >> 16) == kTagIdentityRecord) {
        const uint64_t n = word2 & 0xFFFF;
        if (n != 0 && n < headerWords - 2) at = 2 + n;
    }
    const uint32_t sizeWord = engineBlobWord(content, at);
    // The outputs are written only past this check. The offset counts words from the content and
    // the size 64-byte units: content at 48 with words 100 and 2 gives offset 448 and 128 bytes.
    if ((sizeWord >> 16) != kTagSizeRecord || (sizeWord & 0xFFFF) < 6 || at + 6 > headerWords) return kNotAnEngineBlob;
    *weightOffset = contentOffset + uint64_t{engineBlobWord(content, at + 1)} * 4;
    *weightSize = uint64_t{engineBlobWord(content, at + 5)} * 64;
    // Lists that already hold offsets are not extended.
    if (*weightSize != 0 && lists != nullptr && lists->offsets.empty() && *weightOffset <= blobSize &&
        *weightSize <= blobSize - *weightOffset)
        collectSharedWeightRecords(blob + *weightOffset, *weightSize, ids, &lists->offsets, &lists->sizes);
    return kWeightsFound;
}

bool collectSharedWeightRecords(const uint8_t *blob, uint64_t size, const std::vector<uint32_t> &ids,
                                std::vector<uint64_t> *offsets, std::vector<uint64_t> *sizes) {
    if (blob == nullptr || size < 16 || engineBlobWord(blob, 0) != kConstExtentMagic) return false;
    const uint64_t words = size / 4;
    const uint64_t records = engineBlobWord(blob, 3) & 0xFFFFFF;
    if (records == 0) return true;
    const uint64_t a = engineBlobWord(blob, 1) >> 24;
    const uint64_t b = uint64_t{blob[8]} | uint64_t{blob[9]} << 8;
    const uint64_t table = 4 * (a + b); // in words
    for (uint64_t r = 0; r < records; ++r) {
        const uint64_t w = table + 4 * r;
        if (w > words || words - w < 4) break;
        for (uint32_t id : ids) {
            const uint64_t section = engineBlobWord(blob, w + 1) & 0xFFFFFF;
            if ((engineBlobWord(blob, w) & 0xFFFFFF) != id || section > b) continue;
            // With a = 1 and section = 2, base is 12 and word 9 holds the section's start. If that
            // is 5 and the record's word 2 is 3, the offset is (5 + 3) * 64 = 512.
            const uint64_t base = 4 * (section + a);
            if (base < 3 || base - 3 >= words) continue;
            offsets->push_back((uint64_t{engineBlobWord(blob, base - 3)} + engineBlobWord(blob, w + 2)) * 64);
            sizes->push_back(uint64_t{engineBlobWord(blob, w + 3)} * 64);
        }
    }
    return true;
}

} // namespace nyra
