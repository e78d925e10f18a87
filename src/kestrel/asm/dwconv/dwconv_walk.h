#ifndef KXN_ASM_DWCONV_WALK_H
#define KXN_ASM_DWCONV_WALK_H

// What each depthwise kernel is: input layout, filter, stride, where its body expects the input's valid
// origin, and its output unit. The fast forms and the references read the same table, so a kernel's name
// means the same walk in both. Not for callers.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dwconv/dwconv.h"

namespace kxn::dwconv_walk {

enum class In { u8, u8_2x2, u16 };

struct Geometry {
    In in;
    unsigned fh, fw, stride;
    unsigned unit_h, unit_w;
};

constexpr Geometry k3x3s2_u8{In::u8, 3, 3, 2, 2, 4};
constexpr Geometry k3x3s1_u8{In::u8, 3, 3, 1, 2, 4};
constexpr Geometry k5x5s2_2x2{In::u8_2x2, 5, 5, 2, 2, 4};
constexpr Geometry k7x7s2_2x2{In::u8_2x2, 7, 7, 2, 1, 4};
constexpr Geometry k3x3s2_u16{In::u16, 3, 3, 2, 2, 2};
constexpr Geometry k3x3s1_u16{In::u16, 3, 3, 1, 2, 2};
constexpr Geometry k5x5s2_u16{In::u16, 5, 5, 2, 2, 2};
constexpr Geometry k7x7s2_u16{In::u16, 7, 7, 2, 2, 2};
constexpr Geometry k2x2s2_u16{In::u16, 2, 2, 2, 2, 2};

// Where the valid origin lies inside the first block: rows and columns of padding.
struct Origin {
    unsigned ph, pw;
};
constexpr Origin origin_u8(std::uint32_t phase) {
    return {(phase >> 3) & 7u, phase & 7u};
}
constexpr Origin origin_u16(std::uint32_t phase) {
    return {(phase >> 2) & 7u, phase & 3u};
}

// Groups of 4 columns per filter row.
constexpr unsigned groups_per_row(unsigned fw) {
    return fw / 2 < 1 ? 1 : fw / 2;
}
constexpr bool is_u16(In in) {
    return in == In::u16;
}
constexpr unsigned block_width(In in) {
    return in == In::u16 ? 4 : 8;
}

// Element offset of stored (row, column, channel) inside its block.
constexpr unsigned in_block(In in, unsigned r, unsigned w, unsigned c) {
    switch (in) {
    case In::u8:
        return kxn::crouton_offset(1, r, w, c);
    case In::u8_2x2:
        return ((r >> 1) & 3) * 512 + ((w >> 1) & 3) * 128 + c * 4 + (r & 1) * 2 + (w & 1);
    default:
        return kxn::crouton_offset(2, r, w, c);
    }
}

// The block of stored (row, column) in channel group g.
inline const void *block_of(const dwconv_tensor_desc &d, unsigned bw, unsigned r, unsigned w, unsigned g) {
    return d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{w / bw} * d.depth_blocks + g];
}

// dwconv_requant in 32-bit lanes, for the fast forms: the scale word as a left shift ls (0..31), an arithmetic
// right shift rs (0..31) and the multiplier m (0 for shifts of 32 and more). With t = th 2^16 + tl (tl
// unsigned), (m t) >> 15 = 2 m th + ((m tl) >> 15) exactly, both products fit, and c = m th + (b >> 1)
// saturates the doubled sum without a wider lane. Then the rounding shift by sh with half = 2^(sh - 1).
inline std::int32_t dwconv_requant_lane(std::uint32_t acc, std::int32_t ls, std::int32_t rs, std::int32_t m,
                                        std::int32_t half, unsigned sh) {
    constexpr std::int32_t kHalfRange = 1 << 30;
    const std::int32_t t = static_cast<std::int32_t>(acc << ls) >> rs;
    const std::int32_t th = t >> 16, tl = t & 0xFFFF;
    const std::int32_t b = (m * tl) >> 15;
    const std::int32_t c = m * th + (b >> 1);
    const std::int32_t v = c > kHalfRange - 1 ? INT32_MAX : c < -kHalfRange ? INT32_MIN : 2 * c + (b & 1);
    const std::int32_t s = v > INT32_MAX - half ? INT32_MAX : v + half;
    return s >> sh;
}

#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "dwconv/dwconv_rows_kernels.inc"
#undef KXN_KERNEL_PART

} // namespace kxn::dwconv_walk

#endif
