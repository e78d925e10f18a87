#ifndef KXN_ASM_CLIP_H
#define KXN_ASM_CLIP_H

// Linear clip and code clamp kernels: unsigned 8- and 16-bit codes mapped through one affine fixed-point
// transform and bounded by output codes, flat or by 2048-byte crouton blocks, and the plain clamps of
// codes and 32-bit words between two limits.
//
// The transform's numbers are words 1 to 5 of the operator's parameter block (LinearClipWords). Per code x
// (sat16/sat32 clamp to the signed ranges, usat8/usat16 to the code ranges, >> is floor division, a
// round-shift by s adds 2^(s-1) first when s >= 1):
//   8 to 8:   a = (a0 + x k) mod 2^16 as signed; t = sat16((2 a m + 2^15) >> 16); u = sat16(t + o);
//             v = usat8(round-shift(u, s)); y = min(max(v, L), U), L = bits 0-7 of w5, U = min(w5 >> 16, 255)
//             (m, a0, o the signed low halves of w1, w2, w3; k the signed byte at bits 16-23 of w3; s = w4)
//   16 to 16: z = x - 32768; t = sat32((2 M z + r) >> 16), r = 2^15 at even positions and 0 at odd ones;
//             u = sat32(t + (M + B mod 2^32)); v = usat16((u + 4) >> 3); bounds the halves of w5
//             (M = w1, B = w2, both whole signed words)
//   8 to 16:  p = x k m (m the unsigned low half of w1); q = (p + C) >> 1 (C = w2); v = usat16(round-shift(q, s));
//             bounds the halves of w5 (k and s as for 8 to 8)
//   16 to 8:  z = 32767 - x; t = sat16((2 z m + 2^15) >> 16); u = sat16(t + o); v = usat8(round-shift(u, s));
//             y = min(max(v, L), U), L = bits 0-7 and U = bits 16-23 of w5 (m, o the signed low halves of
//             w1, w2; s = w4)
// The lower bound applies first, so L > U gives U everywhere. A shift word outside 0..15 counts as the
// nearer end of that range (the words come from a serialized graph; a shift of 32 or a negative one has
// no meaning in 32-bit arithmetic). Positions in a 16-bit crouton block have the parity of their column.
//
// Block kernels follow the crouton orders: an 8-bit block is 8 rows x 8 columns x 32 channels, byte
// r 256 + c 32 + ch; a 16-bit block 8 rows x 4 columns x 32 channels, halfword
// r 128 + (c / 2) 64 + ch 2 + c % 2. The fast forms are plain loops the compiler vectorises (the Q15
// products are taken in 32-bit lanes as (a m + 2^14) >> 15, the same value without the doubling that
// overflows at -32768 x -32768); namespace ref holds the scalar references in 64-bit arithmetic.

#include <cstddef>
#include <cstdint>

namespace kxn {

// Words 1 to 5 of a linear clip parameter block, as stored.
struct LinearClipWords {
    std::uint32_t w1, w2, w3, w4, w5;
};

// One batch of a crouton tensor for the crouton kernels (pointer-width block table, then five words).
struct crouton_batch_desc {
    void *const *blocks;                // the block table advanced to the batch's first entry
    std::uint32_t depth_chunks;         // padded depth / 32
    std::uint32_t blocks_per_row;       // (padded width / block width) x depth_chunks
    std::uint32_t width, height, depth; // the operator input's valid dims
};

} // namespace kxn

#include "dispatch/kernel_list.h"

namespace kxn {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "clip/clip_kernels.inc"
namespace ref {
#include "clip/clip_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

namespace clip_detail {
inline std::uint32_t shift_of(std::uint32_t w4) {
    const auto s = static_cast<std::int32_t>(w4);
    return s < 0 ? 0u : s > 15 ? 15u : static_cast<std::uint32_t>(s);
}
// The bounds argument of the 16-to-8 kernels from word 5: the lower bound in bits 16-23, the upper in 0-7.
constexpr std::uint32_t u16tou8_bounds(std::uint32_t w5) {
    return (w5 & 0xFFFFu) << 16 | (w5 >> 16);
}
} // namespace clip_detail

// The crouton walks over one batch, built on the block kernels above. Block (r, j, c) of a descriptor is
// blocks[r blocks_per_row + j depth_chunks + c].
//   16 to 8: input column block j < ceil(w / 4) fills half j % 2 of output column block j / 2; of each block
//   min(h - 8 r, 8) rows, at least 3, are converted.
void linearclip_u16tou8_crouton(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc,
                                std::uint32_t mult, std::uint32_t shift, std::uint32_t offset, std::uint32_t bounds);
//   8 to 16: output column block j < ceil(w / 4) from half j % 2 of input column block j / 2, all 8 rows.
void convert_b_h_same_quant(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc);
void convert_b_h_x256(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc);
//   16 to 8: input column block j into half j % 2 of output column block j / 2; all 8 rows (same
//   quantization) or min(h - 8 r, 8) rounded up to even (divide by 256).
void convert_h_b_same_quant(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc);
void convert_h_b_div_256(const crouton_batch_desc *out_desc, const crouton_batch_desc *in_desc);

} // namespace kxn

#endif
