#include "IndexScans.h"

#include <algorithm>

#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation::scan {

std::optional<Words> indexWords(const Nyra_Tensor_t &t) {
    const void *data = tensorRawData(t);
    const uint32_t size = dataTypeSize(t);
    const uint64_t bytes = body(t).clientBuf.dataSize;
    if (data == nullptr || size == 0 || size > bytes) return std::nullopt;
    // An element narrower than a word would make the element count run past the buffer's end.
    return Words{static_cast<const unsigned char *>(data), std::min<uint64_t>(bytes / size, bytes / 4)};
}

namespace {
// Blocks keep the accumulated test in registers while letting an early block stop the pass.
constexpr uint64_t kBlock = 4096;

template <typename Outside> uint64_t firstOutside(const Words &w, Outside outside) {
    for (uint64_t start = 0; start < w.count; start += kBlock) {
        const uint64_t end = std::min(w.count, start + kBlock);
        uint32_t any = 0;
        for (uint64_t i = start; i < end; ++i)
            any |= static_cast<uint32_t>(outside(w.word(i)));
        if (any == 0) continue;
        for (uint64_t i = start; i < end; ++i)
            if (outside(w.word(i))) return i;
    }
    return w.count;
}
} // namespace

uint64_t firstOutsideSigned(const Words &w, uint32_t d) {
    // -d <= v < d as one unsigned comparison of v + d against 2d, in 64 bits so that nothing wraps.
    const uint64_t span = 2ull * d;
    return firstOutside(w, [d, span](uint32_t word) {
        const int64_t v = static_cast<int32_t>(word);
        return static_cast<uint64_t>(v + static_cast<int64_t>(d)) >= span;
    });
}

uint64_t firstNotBelow(const Words &w, uint32_t d) {
    return firstOutside(w, [d](uint32_t word) { return word >= d; });
}

uint64_t firstTupleWordOutside(const Words &w, uint64_t tuples, const std::vector<uint32_t> &bounds) {
    const uint64_t k = bounds.size();
    for (uint64_t start = 0; start < tuples; start += kBlock) {
        const uint64_t end = std::min(tuples, start + kBlock);
        uint32_t any = 0;
        for (uint64_t t = start; t < end; ++t)
            for (uint64_t j = 0; j < k; ++j)
                any |= static_cast<uint32_t>(w.word(t * k + j) >= bounds[j]);
        if (any == 0) continue;
        for (uint64_t i = start * k; i < end * k; ++i)
            if (w.word(i) >= bounds[i % k]) return i;
    }
    return tuples * k;
}

std::optional<Duplicate> firstDuplicateBelow(const Words &w, uint32_t limit) {
    // (value, position) in one word each: sorted, equal values are neighbours in input order.
    std::vector<uint64_t> pairs(w.count);
    for (uint64_t i = 0; i < w.count; ++i)
        pairs[i] = (static_cast<uint64_t>(w.word(i)) << 32) | i;
    std::sort(pairs.begin(), pairs.end());
    for (uint64_t i = 1; i < pairs.size(); ++i) {
        const uint32_t value = static_cast<uint32_t>(pairs[i] >> 32);
        if (value >= limit) break;
        if (static_cast<uint32_t>(pairs[i - 1] >> 32) == value) return Duplicate{value, pairs[i] & 0xFFFFFFFFu};
    }
    return std::nullopt;
}

std::optional<uint64_t> firstDuplicateTuple(const Words &w, uint64_t tuples, uint32_t k) {
    if (tuples < 2) return std::nullopt;
    if (k <= 2) {
        // Short tuples sort as one 64-bit key each, the first word the most significant.
        std::vector<uint64_t> keys(tuples);
        for (uint64_t t = 0; t < tuples; ++t) {
            const uint64_t hi = w.word(t * k);
            keys[t] = k == 2 ? (hi << 32) | w.word(t * k + 1) : hi;
        }
        std::sort(keys.begin(), keys.end());
        for (uint64_t t = 1; t < tuples; ++t)
            if (keys[t] == keys[t - 1]) {
                for (uint64_t s = 0; s < tuples; ++s) {
                    const uint64_t hi = w.word(s * k);
                    if ((k == 2 ? (hi << 32) | w.word(s * k + 1) : hi) == keys[t]) return s * k;
                }
            }
        return std::nullopt;
    }
    std::vector<uint64_t> starts(tuples);
    for (uint64_t t = 0; t < tuples; ++t)
        starts[t] = t * k;
    const auto less = [&w, k](uint64_t a, uint64_t b) {
        for (uint32_t j = 0; j < k; ++j) {
            const uint32_t x = w.word(a + j), y = w.word(b + j);
            if (x != y) return x < y;
        }
        return false;
    };
    std::sort(starts.begin(), starts.end(), less);
    for (uint64_t t = 1; t < tuples; ++t)
        if (!less(starts[t - 1], starts[t])) return starts[t];
    return std::nullopt;
}

} // namespace nyra::corevalidation::scan
