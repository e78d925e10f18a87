#ifndef KXN_ASM_RESIZE_CUBIC_H
#define KXN_ASM_RESIZE_CUBIC_H

// Cubic-convolution upsampling of 16-bit crouton tensors by exactly 2 or 4 on both axes, asymmetric or with
// half-pixel centres, in 32-bit integers, one batch per call, requantized once per output.
//
// Geometry (r = 2 or 4): output row o sits at row_offset + o / r (asymmetric) or row_offset + (o + 1/2) / r
// - 1/2 (half-pixel); its floor i and fraction t (a multiple of 1/8) select the taps i - 1 .. i + 2, each
// clamped to [0, H - 1]. Columns alike without the offset, clamped to [0, W - 1]. Rows 0 .. Ho - 1 and
// columns 0 .. Wo - 1 of the output view are written (every channel group, 32 lanes), nothing else.
//
// One 1-D pass over taps p0 .. p3 (codes less the input zero point, 32-bit) at phase t = k / 8 gives
//   (p1 2^s + T(c1 / 2, 2 t) + T(c2 / 2, 2 t^2) + T(c3 / 2, 2 t^3)) >> s   (arithmetic)
// with the half-coefficients in Q(s), each product of a tap combination x and a Q(s) coefficient k rounded
// as R(x, k) = (x k + 1) >> 1 (exact):
//   c1 / 2 = R(p0 - p2, A)
//   c2 / 2 = R(-p0, 2A) + R(-p1, A + 3) + R(p2, 2A + 3) + R(p3, A)
//   c3 / 2 = R(p0 - p3, A) + R(p1 - p2, A + 2)
// (A + 2, A + 3, 2A, 2A + 3 formed exactly from A_q and 2^s). T(h, n / 2^m) is the sum, over the set bits
// b of n, of h << (b - m) for b >= m and h >> (m - b) (arithmetic) below: 2 t^i is n / 2^m with n = 2 k^i
// and m = 3 i. The columns are blended first, for each of the four rows, then the rows.
// Requantize: y = sat32((v M 2 + 2^15) >> 16), then y << lsh (saturated) when lsh is not 0, y + out_offset
// (saturated), the code y clamped to [0, 65535].

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {

struct resize_cubic_params {
    std::int32_t a_q;        // A in Q(s)
    std::int32_t s;          // fraction bits of A_q
    std::int32_t row_offset; // first input row of the band
    std::int32_t m;          // requantize multiplier (15 fraction bits)
    std::int32_t lsh;        // left shift of the requantized product, 0 for ratios up to 1
    std::int32_t in_offset, out_offset;
};

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "resize/resize_cubic_kernels.inc"
}
namespace kxn::ref {
#include "resize/resize_cubic_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
