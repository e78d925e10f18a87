// Scalar references of the index kernels, from their meaning: each place from the exact quotient and
// remainder of the element's position.

#include <cstdint>

#include "index/index.h"

namespace kxn::index::ref {

void onehot_fill_u16(std::uint16_t *out, std::uint64_t count, std::uint16_t value) {
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = value;
}

void onehot_scatter_u16(std::uint16_t *out, std::uint64_t out_elems, const std::int32_t *idx, std::uint64_t n,
                        const onehot_geom &g, std::uint16_t value) {
    for (std::uint64_t pos = 0; pos < n; ++pos) {
        const std::int64_t c = idx[pos];
        if (c < 0 || c >= std::int64_t{g.depth}) continue;
        std::uint64_t at;
        if (g.p == 3) {
            at = pos * g.depth + static_cast<std::uint64_t>(c);
        } else {
            const std::uint64_t q = pos / g.inner, r = pos % g.inner;
            at = q * g.depth * g.inner + static_cast<std::uint64_t>(c) * g.inner + r;
        }
        if (at < out_elems) out[at] = value;
    }
}

// The search as a halving of [lo, hi] written recursively, the row byte by byte.
namespace {
std::int64_t search(const std::int32_t *keys, std::int64_t lo, std::int64_t hi, std::int32_t t) {
    if (lo > hi) return -1;
    const std::int64_t mid = (lo + hi) / 2;
    const std::int32_t k = lookup_key(keys[mid]);
    return k == t ? mid : k < t ? search(keys, mid + 1, hi, t) : search(keys, lo, mid - 1, t);
}
} // namespace

void hashtable_lookup_rows(unsigned char *out, unsigned char *hits, const std::int32_t *lookups, std::uint64_t n,
                           const std::int32_t *keys, std::uint32_t m, const unsigned char *values,
                           std::size_t row_bytes, std::uint8_t hit_code, std::uint8_t miss_code) {
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int64_t r = search(keys, 0, std::int64_t{m} - 1, lookup_key(lookups[i]));
        for (std::size_t b = 0; b < row_bytes; ++b)
            out[i * row_bytes + b] = r < 0 ? 0 : values[static_cast<std::size_t>(r) * row_bytes + b];
        hits[i] = r < 0 ? miss_code : hit_code;
    }
}

} // namespace kxn::index::ref
