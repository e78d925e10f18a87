// Scalar references of the gather-elements kernels: each position split by division, the index checked,
// the unit read byte by byte.

#include <cstdint>

#include "gather/gather.h"

namespace kxn::gather::ref {

// Works out the gather-elements results position by position: the first function fetches one
// 16-bit unit per output position, and the second keeps each unit's low byte as 8-bit output.
void gather_elements_units(std::uint16_t *units, const unsigned char *in, const std::int32_t *idx,
                           const gather_elements_geom &ge, std::uint64_t count) {
    const std::uint32_t *od = ge.out_dims, *id = ge.in_dims;
    for (std::uint64_t p = 0; p < count; ++p) {
        // With out_dims (2, 3, 4, 5), position 67 splits into coordinates (1, 0, 1, 2).
        std::uint64_t c[4] = {p / od[3] / od[2] / od[1], p / od[3] / od[2] % od[1], p / od[3] % od[2], p % od[3]};
        const std::int64_t n = id[ge.axis], i = idx[p];
        // On an axis of 4, index -1 selects 3, while 4 and -5 both select 0.
        c[ge.axis] = i >= 0 && i < n    ? static_cast<std::uint64_t>(i)
                     : i < 0 && i >= -n ? static_cast<std::uint64_t>(i + n)
                                        : 0;
        const std::uint64_t e = ((c[0] * id[1] + c[1]) * id[2] + c[2]) * id[3] + c[3];
        const std::uint64_t b = e * ge.in_elem_bytes;
        // The bound keeps the input's last byte from pulling in one beyond it.
        units[p] = static_cast<std::uint16_t>(in[b] + (b + 1 < ge.in_bytes ? in[b + 1] * 256u : 0u));
    }
}

void gather_elements_pack_low(unsigned char *out, const std::uint16_t *units, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(units[i] & 0xFF);
}

} // namespace kxn::gather::ref
