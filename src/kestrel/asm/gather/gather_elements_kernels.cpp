// The gather-elements vector form: positions are walked by coordinate counters (exact at every position,
// where the fixed-point reciprocals of the vector unit are exact only up to a bound), 64 lanes of byte
// offsets formed per step and then fetched; the pack keeps low bytes in a loop the compiler vectorises.

#include <cstdint>

#include "gather/gather.h"

namespace kxn::gather {

namespace {

inline std::uint32_t checked_index(std::int32_t i, std::uint32_t n) {
    const std::int64_t v = i < 0 ? std::int64_t{i} + n : std::int64_t{i};
    return v >= 0 && v < std::int64_t{n} ? static_cast<std::uint32_t>(v) : 0u;
}

} // namespace

void gather_elements_units(std::uint16_t *units, const unsigned char *in, const std::int32_t *idx,
                           const gather_elements_geom &ge, std::uint64_t count) {
    constexpr unsigned kLanes = 64;
    const std::uint32_t *od = ge.out_dims, *id = ge.in_dims;
    const std::uint64_t stride[4] = {std::uint64_t{id[1]} * id[2] * id[3], std::uint64_t{id[2]} * id[3], id[3], 1};
    const std::uint32_t n = id[ge.axis];
    const std::uint64_t ax_stride = stride[ge.axis];
    std::uint32_t c[4] = {0, 0, 0, 0};
    std::uint64_t bytes[kLanes];
    for (std::uint64_t p = 0; p < count; p += kLanes) {
        const unsigned lanes = count - p < kLanes ? static_cast<unsigned>(count - p) : kLanes;
        for (unsigned l = 0; l < lanes; ++l) {
            std::uint64_t e = 0;
            for (unsigned k = 0; k < 4; ++k)
                e += k == ge.axis ? 0 : c[k] * stride[k];
            e += checked_index(idx[p + l], n) * ax_stride;
            bytes[l] = e * ge.in_elem_bytes;
            if (++c[3] == od[3]) {
                c[3] = 0;
                if (++c[2] == od[2]) {
                    c[2] = 0;
                    if (++c[1] == od[1]) c[1] = 0, ++c[0];
                }
            }
        }
        for (unsigned l = 0; l < lanes; ++l) {
            const std::uint64_t b = bytes[l];
            const std::uint16_t hi = b + 1 < ge.in_bytes ? in[b + 1] : 0;
            units[p + l] = static_cast<std::uint16_t>(in[b] | hi << 8);
        }
    }
}

void gather_elements_pack_low(unsigned char *out, const std::uint16_t *units, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(units[i]);
}

} // namespace kxn::gather
