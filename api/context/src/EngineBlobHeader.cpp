/*
 * Reads the word-based headers of engine blobs: one helper decodes a word, a second walks the
 * header's records until a tag matches, and a third turns a barrel's content record into a list of
 * contained blobs. Positions and lengths are counted in 32-bit words, except in that list, which
 * holds byte values converted from 16-byte units.
 */
#include <algorithm>
#include <stdexcept>

#include "nyra/context/EngineBlob.h"

namespace nyra {

// Assembles the bytes in little-endian order whatever the host or alignment; index counts words
// and is not checked here, so callers must bound it.
uint32_t engineBlobWord(const uint8_t *blob, uint64_t index) {
    const uint8_t *p = blob + 4 * index;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

EngineHeaderRecord findEngineHeaderRecord(const uint8_t *blob, uint64_t size, uint32_t tag) {
    EngineHeaderRecord r;
    if (blob == nullptr || size < 8) return r;
    const uint64_t end = std::min<uint64_t>(size / 4, engineBlobWord(blob, 1) & 0xFFFF);
    uint64_t i = 2;
    while (i < end) {
        const uint32_t word = engineBlobWord(blob, i);
        const uint32_t length = word & 0xFFFF;
        // Length includes the record's own first word, so zero would loop forever. A found record
        // lies wholly inside the blob.
        if (length == 0 || length > end - i) break;
        if ((word >> 16) == tag) {
            r.found = true;
            r.index = i;
            r.length = length;
            return r;
        }
        i += length;
    }
    return r;
}

bool readBarrelEntries(const uint8_t *barrel, uint64_t size, std::vector<BarrelEntry> *entries, uint64_t *count) {
    entries->clear();
    if (count != nullptr) *count = 0;
    const EngineHeaderRecord r = findEngineHeaderRecord(barrel, size, kTagContentRecord);
    if (!r.found || r.length <= 4) return false;
    // Pair j is (word 1 + 2j, word 2 + 2j) of the record; pair 0 describes the barrel's own header.
    const uint64_t pairs = (uint64_t{r.length} - 1) / 2;
    if (count != nullptr) *count = engineBlobWord(barrel, r.index + 1);
    // Offsets are a running sum that starts with the header: a 4-unit header and blobs of 10 and 3
    // units give offsets 64 and 224.
    uint64_t units = engineBlobWord(barrel, r.index + 2);
    for (uint64_t j = 1; j < pairs; ++j) {
        BarrelEntry e;
        e.id = engineBlobWord(barrel, r.index + 1 + 2 * j);
        const uint64_t sizeUnits = engineBlobWord(barrel, r.index + 2 + 2 * j);
        // 32-bit unit counts summed in 64 bits cannot wrap; the byte values fit as well.
        e.offset = 16 * units;
        e.size = 16 * sizeUnits;
        // Comparing offset first keeps the subtraction from wrapping. Outside entries are kept, so
        // list positions still match the record.
        e.inside = e.offset <= size && e.size <= size - e.offset;
        entries->push_back(e);
        units += sizeUnits;
    }
    return true;
}

} // namespace nyra
