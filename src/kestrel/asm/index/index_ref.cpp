// Scalar references of the index kernels, from their meaning: each place from the exact quotient and
// remainder of the element's position.

#include <cstdint>

#include "index/index.h"

namespace kxn::index::ref {

void onehot_fill_u16(std::uint16_t *out, std::uint64_t count, std::uint16_t value) {
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = value;
}

// One pass over n indices: position pos together with its class c gives exactly one output place.
// Places not hit keep what out already held, so the background value must be written beforehand.
void onehot_scatter_u16(std::uint16_t *out, std::uint64_t out_elems, const std::int32_t *idx, std::uint64_t n,
                        const onehot_geom &g, std::uint16_t value) {
    for (std::uint64_t pos = 0; pos < n; ++pos) {
        const std::int64_t c = idx[pos];
        // Negative indices do not count from the end: with depth 4, both -1 and 4 leave their
        // position without a mark.
        if (c < 0 || c >= std::int64_t{g.depth}) continue;
        std::uint64_t at;
        // Here the class runs fastest, and g.inner is not read.
        if (g.p == 3) {
            at = pos * g.depth + static_cast<std::uint64_t>(c);
        } else {
            // With inner 3, depth 4, pos 5 and class 2: q = 1 and r = 2, so the place is 1 * 4 * 3
            // + 2 * 3 + 2 = 20.
            const std::uint64_t q = pos / g.inner, r = pos % g.inner;
            at = q * g.depth * g.inner + static_cast<std::uint64_t>(c) * g.inner + r;
        }
        if (at < out_elems) out[at] = value;
    }
}

// The search as a halving of [lo, hi] written recursively, the row byte by byte.
namespace {
// Both bounds are inclusive, and the keys must ascend as lookup_key gives them. Among equal keys
// the first midpoint to hit wins: four equal keys give index 1, not 0.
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
        // Widening m before the subtraction makes an empty table the range [0, -1], an immediate
        // miss, where 32-bit unsigned arithmetic would wrap.
        const std::int64_t r = search(keys, 0, std::int64_t{m} - 1, lookup_key(lookups[i]));
        // A miss writes a full row of zeros and reads nothing from values.
        for (std::size_t b = 0; b < row_bytes; ++b)
            out[i * row_bytes + b] = r < 0 ? 0 : values[static_cast<std::size_t>(r) * row_bytes + b];
        hits[i] = r < 0 ? miss_code : hit_code;
    }
}

// Every element in order; coordinates by division.
std::size_t nonzero_positions_u8(std::uint32_t *lin, std::size_t max_out, const std::uint8_t *in, std::size_t n,
                                 std::uint8_t zero) {
    std::size_t f = 0;
    // The scan ends once max_out entries are stored, so a result equal to max_out does not tell
    // whether more elements follow.
    for (std::size_t i = 0; i < n && f < max_out; ++i)
        if (in[i] != zero) lin[f++] = static_cast<std::uint32_t>(i);
    return f;
}
std::size_t nonzero_positions_u16(std::uint32_t *lin, std::size_t max_out, const std::uint16_t *in, std::size_t n,
                                  std::uint16_t zero) {
    std::size_t f = 0;
    for (std::size_t i = 0; i < n && f < max_out; ++i)
        if (in[i] != zero) lin[f++] = static_cast<std::uint32_t>(i);
    return f;
}
// Works on raw bits: both signed zeros are skipped, while subnormals and NaNs count as nonzero.
std::size_t nonzero_positions_f16(std::uint32_t *lin, std::size_t max_out, const std::uint16_t *in, std::size_t n) {
    std::size_t f = 0;
    for (std::size_t i = 0; i < n && f < max_out; ++i)
        if (in[i] != 0x0000 && in[i] != 0x8000) lin[f++] = static_cast<std::uint32_t>(i);
    return f;
}
namespace {
void decode_div(std::int32_t *out, std::size_t es, std::size_t cs, const std::uint32_t *lin, std::size_t count,
                const std::uint32_t *d, std::uint32_t first) {
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint64_t v = lin[e];
        // With d[1..3] = 2, 3, 4, position 23 gives 0, 1, 2, 3. d[0] is not read, and the
        // outermost quotient is not reduced.
        const std::uint64_t c[4] = {v / d[3] / d[2] / d[1], v / d[3] / d[2] % d[1], v / d[3] % d[2], v % d[3]};
        // Coordinates before first are dropped and the rest move down, so coordinate first lands
        // at offset 0 of its entry.
        for (std::uint32_t j = first; j < 4; ++j)
            out[e * es + (j - first) * cs] = static_cast<std::int32_t>(c[j]);
    }
}
} // namespace
void nonzero_decode_general(std::int32_t *out, std::size_t entry_stride, std::size_t coord_stride,
                            const std::uint32_t *lin, std::size_t count, const std::uint32_t *dims,
                            std::uint32_t first) {
    decode_div(out, entry_stride, coord_stride, lin, count, dims, first);
}
void nonzero_decode_fast(std::int32_t *out, std::size_t entry_stride, std::size_t coord_stride,
                         const std::uint32_t *lin, std::size_t count, const std::uint32_t *dims, std::uint32_t first) {
    decode_div(out, entry_stride, coord_stride, lin, count, dims, first);
}

} // namespace kxn::index::ref
