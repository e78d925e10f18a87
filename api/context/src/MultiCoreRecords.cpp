/*
 * Answers questions about blobs built for several cores: the spill-fill memory each core needs,
 * where one core's pickle lies, and where the metadata blob is. The queries find a header record
 * by its tag, and for a barrel they turn its content record into entries and check that an entry
 * lies inside before using it. Errors are reported in different ways: by exception, by status, or
 * by a log line with zeroed outputs. The dump walks the bytes of an already located metadata blob
 * and only logs them.
 */
#include <algorithm>
#include <stdexcept>

#include "log/ApiLog.h"
#include "nyra/context/EngineBlob.h"

namespace nyra {

namespace {

[[noreturn]] void noMultiRecord() {
    throw std::runtime_error("Unable to get multi record from barrel.");
}

// Word 11 of the pickle's spill-fill record, in bytes; 0 without the record or with one of 11 words or fewer.
uint64_t pickleSpillFillSize(const uint8_t *pickle, uint64_t size) {
    if (size == 0) return 0;
    const EngineHeaderRecord r = findEngineHeaderRecord(pickle, size, kTagSpillFillRecord);
    if (!r.found || r.length <= 11) return 0;
    return uint64_t{engineBlobWord(pickle, r.index + 11)} * 256;
}

bool isBarrel(const uint8_t *blob, uint64_t size) {
    return blob != nullptr && size > 3 && engineBlobWord(blob, 0) == kBarrelMagic;
}

} // namespace

// For a barrel, the total is the shared size plus one size per core: 4 shared units and two cores
// of 8 units each give 1024 + 2048 + 2048 = 5120 bytes. Any other blob ignores coreCount and
// yields a single per-core size, which is 0 if it is no pickle, and leaves sharedSize alone. Sizes
// are appended, so perCoreSizes should come in empty.
Status getCoreSpillFillBufferSize(const uint8_t *blob, uint64_t size, uint32_t coreCount, SpillFillSizes *sizes) {
    if (isBarrel(blob, size)) {
        if (size <= 31) noMultiRecord();
        const EngineHeaderRecord multi = findEngineHeaderRecord(blob, size, kTagMultiRecord);
        // Word 2 of the record is read next, so the record needs at least three words.
        if (!multi.found || multi.length <= 2) noMultiRecord();
        sizes->sharedSize = uint64_t{engineBlobWord(blob, multi.index + 2)} * 256;
        uint64_t total = sizes->sharedSize;
        if (coreCount == 0) {
            sizes->total = total;
            return status::kSuccess;
        }
        std::vector<BarrelEntry> entries;
        // The result can be ignored: on failure entries is empty, and the first core then fails
        // the test in the loop. Core k is entry k here.
        readBarrelEntries(blob, size, &entries, nullptr);
        for (uint32_t k = 0; k < coreCount; ++k) {
            // A blob that is not there or not a pickle cannot give its size; its place would be the barrel
            // itself, which is no pickle either.
            const bool pickle = k < entries.size() && entries[k].inside && entries[k].size >= 4 &&
                                engineBlobWord(blob + entries[k].offset, 0) == kPickleMagic;
            if (!pickle) {
                apiLog(kApiLogError, " <E> Error in reading core spill-fill buffer size\n\n");
                // Sizes of earlier cores stay in perCoreSizes, but the total is not set.
                return status::kContextGetBinaryFailed;
            }
            const uint64_t s = pickleSpillFillSize(blob + entries[k].offset, entries[k].size);
            sizes->perCoreSizes.push_back(s);
            total += s;
        }
        sizes->total = total;
        return status::kSuccess;
    }
    uint64_t s = 0;
    if (blob != nullptr && size > 11 && engineBlobWord(blob, 0) == kPickleMagic) s = pickleSpillFillSize(blob, size);
    sizes->perCoreSizes.push_back(s);
    sizes->total = s;
    return status::kSuccess;
}

// Cores are counted from the first pickle in the barrel: if entry 0 is something else and entries
// 1 and 2 are pickles, core 1 is entry 2. Every failure throws, and the outputs are then
// unchanged.
void findCorePickle(const uint8_t *barrel, uint64_t size, uint64_t core, const uint8_t **pickle, uint64_t *pickleSize) {
    if (barrel == nullptr || size <= 31) throw std::runtime_error("Unable to get content record from barrel.");
    std::vector<BarrelEntry> entries;
    uint64_t count = 0;
    if (!readBarrelEntries(barrel, size, &entries, &count))
        throw std::runtime_error("Unable to get content record from barrel.");
    uint64_t first = entries.size();
    // The stored count may disagree with the number of pairs in the record, so the search stops at
    // the smaller of the two.
    for (uint64_t m = 0; m < count && m < entries.size(); ++m) {
        const BarrelEntry &e = entries[m];
        if (e.inside && e.size >= 4 && engineBlobWord(barrel + e.offset, 0) == kPickleMagic) {
            first = m;
            break;
        }
    }
    // A core beyond the contained blobs, an invalid identifier or a blob that leaves the barrel has no pickle
    // to hand out.
    if (first >= entries.size() || core >= entries.size() - first)
        throw std::runtime_error("Unable to get content record from barrel.");
    const BarrelEntry &t = entries[first + core];
    if (t.id > 0xFFFFFF || !t.inside) throw std::runtime_error("Unable to get content record from barrel.");
    *pickle = barrel + t.offset;
    *pickleSize = t.size;
}

// Both outputs are zero unless the blob is found, so callers can test the offset; failures are
// only logged.
void locateMcMetadataBlob(const uint8_t *blob, uint64_t size, uint64_t *offset, uint64_t *blobSize) {
    *offset = 0;
    *blobSize = 0;
    auto fail = [] { apiLog(kApiLogError, " <E> Failed to locate MC metadata blob.\n"); };
    if (blob == nullptr || size <= 11) return fail();
    const uint32_t magic = engineBlobWord(blob, 0);
    if (magic != kPickleMagic && magic != kBarrelMagic) return fail();
    const EngineHeaderRecord r = findEngineHeaderRecord(blob, size, kTagContentRecord);
    // At least five words are needed: the record's first word and two pairs, 5 * 4 - 4 = 16 bytes
    // after the first word.
    if (!r.found || r.length <= 4 || uint64_t{r.length} * 4 - 4 <= 15) return fail();
    std::vector<BarrelEntry> entries;
    readBarrelEntries(blob, size, &entries, nullptr);
    for (const BarrelEntry &e : entries) {
        if (e.id != kMcMetadataBlobId) continue;
        // Offset 0 would look the same as not found. The first entry with the identifier decides,
        // and later ones are not tried.
        if (e.offset == 0 || !e.inside) break;
        *offset = e.offset;
        *blobSize = e.size;
        return;
    }
    fail();
}

void dumpMcMetadataBlob(const uint8_t *blob, uint64_t size) {
    apiLog(kApiLogVerbose, " <V> MC metadata blob, ptr:%p, size:%llu\n", static_cast<const void *>(blob),
           static_cast<unsigned long long>(size));
    if (blob == nullptr || size < 4) return;
    // The blob opens with two 16-bit values, the entry count and a tag that is logged shifted up
    // into the high half.
    const uint64_t entries = uint64_t{blob[0]} | uint64_t{blob[1]} << 8;
    const uint32_t startTag = uint32_t{blob[2]} | uint32_t{blob[3]} << 8;
    apiLog(kApiLogVerbose, " <V> Magic start:0x%x\n", startTag << 16);
    apiLog(kApiLogVerbose, " <V> Num entries:%llu\n", static_cast<unsigned long long>(entries));
    using ull = unsigned long long;
    uint64_t p = 4;
    for (uint64_t k = 0; k < entries; ++k) {
        // At the top of the loop p never exceeds size, so the subtraction cannot wrap. Twelve
        // bytes cover the fields read before the entry's full size is known.
        if (size - p < 12) return;
        const uint8_t *e = blob + p;
        auto word = [&](uint64_t byteOffset) { return ull{engineBlobWord(e + byteOffset, 0)}; };
        const uint8_t kind = e[0];
        const ull core = e[4];
        const ull value = e[8];
        // Entries differ in length by kind, and this must cover the highest word printed for that
        // kind: word(20) ends at byte 24. A 'B' entry at 4 is followed by one at 16, and if that
        // is an 'S', the next starts at 40. Unknown kinds are stepped over as 12 bytes.
        const uint64_t entrySize = kind == 'D' || kind == 'M' ? 16 : kind == 'S' ? 24 : 12;
        if (size - p < entrySize) return;
        switch (kind) {
        case 'B':
            apiLog(kApiLogVerbose, " <V> Shared buffer entry, rqxId:%llu, memSize:%llu\n\n", core, value);
            break;
        case 'D':
            apiLog(kApiLogVerbose, " <V> Doorbell entry, rqxId:%llu, startIdx:%llu, stopIdx:%llu\n", core, value,
                   word(12));
            break;
        case 'M':
            apiLog(kApiLogVerbose, " <V> Master entry, rqxId:%llu, mcId:%llu, portMask:%llu\n", core, value, word(12));
            break;
        case 'O':
            apiLog(kApiLogVerbose, " <V> Op trace entry, rqxId:%llu, numEntries:%llu\n", core, value);
            break;
        case 'S':
            apiLog(kApiLogVerbose, " <V> Slave entry, rqxId:%llu, mcId:%llu, addrSpace:%llu, size:%llu, offset:%llu\n",
                   core, value, word(12), word(16), word(20));
            break;
        default:
            apiLog(kApiLogVerbose, " <V> Unknown tag:0x%x\n", kind);
            break;
        }
        p += entrySize;
    }
}

} // namespace nyra
