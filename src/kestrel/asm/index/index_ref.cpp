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

} // namespace kxn::index::ref
