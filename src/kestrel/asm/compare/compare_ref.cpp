// Scalar references of the tile comparison kernels: one code at a time, straight from the header's model.

#include <cstdint>

#include "common/crouton_desc.h"
#include "compare/compare.h"

namespace kxn::compare {

namespace ref {

namespace {
std::uint8_t one(Rel r, std::int32_t a, std::int32_t b, std::int32_t m1, std::int32_t o1, std::int32_t m2,
                 std::int32_t o2) {
    std::int32_t x = centred(a, o1), y = centred(b, o2);
    // Equal multipliers leave both values unscaled, which keeps their order. Equal scales arrive
    // as (1, 1), and rescaling by 1 would only shift the value right by 31 bits: a centred 5 (635)
    // would become 0 and compare equal to a centred 3.
    if (m1 != m2) {
        x = rescaled(x, m1);
        y = rescaled(y, m2);
    }
    return apply(r, x, y) ? 1 : 0;
}
} // namespace

void compare_tile_u8(Rel r, std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, int count, std::int32_t m1,
                     std::int32_t o1, std::int32_t m2, std::int32_t o2) {
    for (int i = 0; i < count * 128; ++i)
        out[i] = one(r, a[i], b[i], m1, o1, m2, o2);
}

void compare_tile_u16(Rel r, std::uint8_t *out, const std::uint16_t *a, const std::uint16_t *b, int count,
                      std::int32_t m1, std::int32_t o1, std::int32_t m2, std::int32_t o2) {
    for (int k = 0; k < count / 2; ++k)
        for (int p = 0; p < 128; ++p) {
            // A 16-bit row interleaves its columns in pairs, while the output lays them one after
            // another. Byte p = 33 is column 1, channel 1, and comes from code 3 of the row.
            const unsigned code = k * kxn::crouton_row_pitch(2) + kxn::crouton_offset(2, 0, p / 32, p % 32);
            out[k * kxn::crouton_row_pitch(1) + p] = one(r, a[code], b[code], m1, o1, m2, o2);
        }
}

void compare_row_i32(Rel r, std::uint8_t *out, const std::int32_t *a0, const std::int32_t *a1, const std::int32_t *b0,
                     const std::int32_t *b1) {
    for (int j = 0; j < 128; ++j)
        out[j] = apply(r, j < 64 ? a0[j] : a1[j - 64], j < 64 ? b0[j] : b1[j - 64]) ? 1 : 0;
}

} // namespace ref
} // namespace kxn::compare
