#ifndef KXN_ASM_GRIDSAMPLE_H
#define KXN_ASM_GRIDSAMPLE_H

// Grid-sampling kernels in 16.16 fixed point: a coordinate is a signed 32-bit value whose upper 16 bits are
// the pixel index and whose lower 16 bits the fraction.
//
// Coordinate step, per axis, from a grid code q:
//   16-bit grids, and 8-bit grids under reflection: s = q - 32768 (8-bit: q - 128),
//       v = sat32(sat32((2 s mul + 2^15) >> 16) + add)
//   8-bit grids otherwise: v = sat32(s mul + add)
//   border (1): i = v >> 16, f = v & 0xFFFF; f = 0 when i < 0 or i >= size - 1; i clamped to [0, size - 1]
//   reflection (2): d = |v - origin|, parity bit 16 of d, e = d & 0xFFFF, t = (e span) >> 3,
//       r = parity ? sat32(high - t) : sat32(low + t), then i, f of r and the border clamp
//   zeros (0) and any other mode: i = v >> 16, f = v & 0xFFFF, unclamped
// Nearest: i when f < 32768, or f = 32768 and i even; i + 1 otherwise (saturating).
// Blends, with wx0 = min(65536 - fx, 65535), wy0 likewise and R16(a) = min((a + 32768) >> 16, 65535):
//   16-bit: out = R16(R16(p00 wx0 + p10 fx) wy0 + R16(p01 wx0 + p11 fx) fy)
//   8-bit: fh = fx >> 8, top = p00 (256 - fh) + p10 fh, bottom likewise,
//       out = min((R16(top wy0 + bottom fy) + 128) >> 8, 255)
//   16-bit volumes: the same pass along x for the four (z, y) pairs of corners, then along y, then along z
// fp16 sampling, in single precision, per axis of size n with the block's scale s, lower bound m, span and
// its reciprocal r (lane k / 2 for point k of a group):
//   x = s (g + 1), less 0.5 without align_corners
//   reflection (2): u = (x - m) r, k = floor(u), f = u - k; x = m + f span (k even), m + (span - f span) (odd)
//   x0 = floor(x), fx = x - x0; border (1, 2): x0 >= n - 1 gives (n - 1, 0), x0 < 0 gives (0, 0)
//   a NaN position is outside (x0 = -2, fx = 0), and x0 is held to [-2, n + 1] before it becomes an integer
//   blend: s0 = P00 (1 - fx) + P01 fx, s1 = P10 (1 - fx) + P11 fx, out = fp16(s0 (1 - fy) + s1 fy)
// The products of the coordinate step are formed in 64 bits, so a block word never wraps them.

#include <cstdint>

#include "dispatch/kernel_list.h"
#include "kxn/float16.h"

namespace kxn {

// One axis of the grid-sample parameter block, with the input's extent on that axis.
struct gridsample_axis {
    std::int32_t mul, add;
    std::int32_t origin, low, span, high;
    std::int32_t size;
};

// One axis of the fp16 block: its 32-lane vectors of scales, lower bounds, spans and reciprocal spans, the
// half-pixel shift (0.5 without align_corners, else 0) and the input's extent.
struct gridsample_f32_axis {
    const float *scale, *lower, *span, *recip;
    float shift;
    std::int32_t size;
};

// An image the row blends sample: (height, width, depth) elements from `pixels`; a corner outside it reads the
// depth elements of `outside` (the outside value in every channel).
struct gridsample_image {
    const void *pixels;
    const void *outside;
    std::uint32_t width, height, depth;
};

// The fp16 block: 128-byte vectors of 32 floats at these float offsets, 288 floats in all.
inline constexpr unsigned kGridF16Lanes = 32, kGridF16SpanX = 0, kGridF16SpanY = 32, kGridF16RecipX = 96,
                          kGridF16RecipY = 128, kGridF16Lower = 192, kGridF16ScaleX = 224, kGridF16ScaleY = 256,
                          kGridF16Floats = 288;

// Word indexes of the 2-D parameter block and its length.
inline constexpr unsigned kGridXMul = 0, kGridXAdd = 1, kGridYMul = 2, kGridYAdd = 3, kGridXOrigin = 8,
                          kGridYOrigin = 9, kGridReflLow = 11, kGridXSpan = 12, kGridYSpan = 13, kGridXHigh = 15,
                          kGridYHigh = 16, kGridBlockWords = 17;

// The volumetric block: the 2-D words with z's multiplier and addend, origin, span and high edge.
inline constexpr unsigned kGridZMul = 4, kGridZAdd = 5, kGridZOrigin = 10, kGridZSpan = 14, kGridZHigh = 17,
                          kGridBlock3Words = 18;

// Positions the coordinate step takes at a time.
inline constexpr unsigned kGridStep = 64;

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "gridsample/gridsample_kernels.inc"
}
// Scalar references: each position or channel on its own, in 64-bit arithmetic.
namespace kxn::ref {
#include "gridsample/gridsample_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
