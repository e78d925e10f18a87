#ifndef NYRA_COREVALIDATION_INDEXSCANS_H
#define NYRA_COREVALIDATION_INDEXSCANS_H

// The scans over index tensors that clients hand in with their data (gather, scatter and permutation
// indices), and the small checks the data-movement validators share. A scan is one pass over the raw
// 32-bit words with a range test that has no branch, so that millions of indices cost a few milliseconds;
// the first offending word is looked for only after the pass found one. Duplicate searches sort once.

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "nyra/corevalidation/ValidationCommonUtil.h"

namespace nyra::corevalidation::scan {

// The 32-bit words of an index tensor's client buffer that a scan may read: its element count
// (dataSize / element size), never more words than the buffer holds. None without raw data, for an element
// size of 0 or one above the buffer's size.
struct Words {
    const unsigned char *data = nullptr;
    uint64_t count = 0;
    uint32_t word(uint64_t i) const {
        uint32_t v;
        std::memcpy(&v, data + i * 4, sizeof v);
        return v;
    }
};
std::optional<Words> indexWords(const Nyra_Tensor_t &t);

// The position of the first word w with -d <= int32(w) < d, read as signed; n when every word is in range.
uint64_t firstOutsideSigned(const Words &w, uint32_t d);
// The position of the first word not below d (unsigned); n when every word is below it.
uint64_t firstNotBelow(const Words &w, uint32_t d);
// The position of the first word of tuples of bounds.size() words whose word j is not below bounds[j];
// the scanned count (a whole number of tuples) when none is.
uint64_t firstTupleWordOutside(const Words &w, uint64_t tuples, const std::vector<uint32_t> &bounds);

// Of the values below limit that occur more than once, the smallest one and the second position (in input
// order) at which it occurs.
struct Duplicate {
    uint32_t value;
    uint64_t position;
};
std::optional<Duplicate> firstDuplicateBelow(const Words &w, uint32_t limit);
// The lexicographically first tuple of k words that occurs more than once, as its start word.
std::optional<uint64_t> firstDuplicateTuple(const Words &w, uint64_t tuples, uint32_t k);

} // namespace nyra::corevalidation::scan

#endif
