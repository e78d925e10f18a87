// The index kernels' fast forms. The one-hot scatter forms 64 places per step from running quotient and
// remainder counters (exact at every position, with no division per element) and then stores the lanes
// that land inside the output.

#include <cstdint>
#include <cstring>

#include "index/index.h"

namespace kxn::index {

void onehot_fill_u16(std::uint16_t *out, std::uint64_t count, std::uint16_t value) {
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = value;
}

void onehot_scatter_u16(std::uint16_t *out, std::uint64_t out_elems, const std::int32_t *idx, std::uint64_t n,
                        const onehot_geom &g, std::uint16_t value) {
    constexpr unsigned kLanes = 64;
    const std::uint64_t inner = g.p == 3 ? 1 : g.inner, depth = g.depth;
    const std::uint64_t block = depth * inner;
    std::uint64_t q = 0, r = 0; // of the group's first position
    std::uint64_t place[kLanes];
    for (std::uint64_t base = 0; base < n; base += kLanes) {
        const unsigned lanes = n - base < kLanes ? static_cast<unsigned>(n - base) : kLanes;
        for (unsigned l = 0; l < lanes; ++l) {
            const std::uint64_t c = static_cast<std::uint32_t>(idx[base + l]);
            place[l] = c < depth ? q * block + c * inner + r : out_elems;
            if (++r == inner) r = 0, ++q;
        }
        for (unsigned l = 0; l < lanes; ++l)
            if (place[l] < out_elems) out[place[l]] = value;
    }
}

void hashtable_lookup_rows(unsigned char *out, unsigned char *hits, const std::int32_t *lookups, std::uint64_t n,
                           const std::int32_t *keys, std::uint32_t m, const unsigned char *values,
                           std::size_t row_bytes, std::uint8_t hit_code, std::uint8_t miss_code) {
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int32_t t = lookup_key(lookups[i]);
        std::int64_t lo = 0, hi = std::int64_t{m} - 1, found = -1;
        while (lo <= hi) {
            const std::int64_t mid = (lo + hi) / 2;
            const std::int32_t k = lookup_key(keys[mid]);
            if (k == t) {
                found = mid;
                break;
            }
            if (k < t)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        unsigned char *row = out + i * row_bytes;
        if (found >= 0)
            std::memcpy(row, values + static_cast<std::size_t>(found) * row_bytes, row_bytes);
        else
            std::memset(row, 0, row_bytes);
        hits[i] = found >= 0 ? hit_code : miss_code;
    }
}

} // namespace kxn::index
