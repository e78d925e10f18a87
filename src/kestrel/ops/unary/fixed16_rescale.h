#ifndef KXN_OPS_FIXED16_RESCALE_H
#define KXN_OPS_FIXED16_RESCALE_H

// The tile walk shared by the 16-bit fixed-point floor and round: the real value in 32-bit fixed point from a
// 23-bit mantissa of the input scale, taken to an integer by Kernel, requantized with a 23-bit mantissa of the
// output's scale reciprocal, in tiles of up to 8 rows.

#include <algorithm>
#include <cstdint>

#include "code_op.h"
#include "fixed_16/fixed_16.h"

namespace kxn::codeop {

template <auto Kernel, typename T> void fixed16_rescale_tiles(T &out, const T &in) {
    const kxn::fixed16::Split23 a = kxn::fixed16::split23(in.interface_scale());
    const kxn::fixed16::Split23 b = kxn::fixed16::split23(out.interface_scale_recip());
    const auto o_in = static_cast<std::uint32_t>(in.interface_offset()) & 0xFFFFu;
    const std::int32_t o_out = out.interface_offset();
    const unsigned rows = std::min(in.dim(1), 8u);
    tile_walk(out, in, rows, 4, rows, rows, [&](void *dst, const void *src) {
        Kernel(static_cast<std::uint16_t *>(dst), static_cast<const std::uint16_t *>(src), 2 * rows, a.mant, a.exp,
               b.mant, b.exp, o_in, o_out);
    });
}

} // namespace kxn::codeop

#endif
