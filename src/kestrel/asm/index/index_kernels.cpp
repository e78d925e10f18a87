// The index kernels' fast forms. The one-hot scatter forms 64 places per step from running quotient and
// remainder counters (exact at every position, with no division per element) and then stores the lanes
// that land inside the output.

#include <cstdint>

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

} // namespace kxn::index
