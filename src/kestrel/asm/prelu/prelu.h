#ifndef KXN_ASM_PRELU_H
#define KXN_ASM_PRELU_H

// Parametric rectifier kernels: out = x where x is not below the zero point (fp16: not below zero),
// alpha x below it, on 8-bit and 16-bit codes in fixed point and on IEEE half-precision values, and the
// half-precision clamp between two limits.
//
// Notation: sat16 / sat32 clamp to the signed ranges, usat8 / usat16 to the code ranges; >> is floor
// division by a power of two; rq31(v, m) = sat32((v m + 2^30) >> 31) on the exact product;
// rq15(t, m) = sat16((t m + 2^14) >> 15); rsh(v, n) = (v + 2^(n-1)) >> n, the rounding term only for n > 0.
// A left shift v << s of a difference is taken on the exact value and saturated to 32 bits: the words come
// from a serialized graph, and s is limited to 0..31 first.
//
//   16-bit per-channel (prelu_h_111d), channel c's word: P = bits 0-15 (unsigned), N = bits 16-31 (signed):
//       acc = N max(zi - x, 0) + P max(x - zi, 0) + zo 2^sh; out = usat16(rsh(acc, sh))
//       acc is the exact sum: where a 32-bit sum would wrap, the true result lies above 65535 and saturates.
//   8-bit, unscaled (p0..p11 the parameter words, a the alpha code, d = x - p4):
//       x >= p4: v = rq31(d << p2, p0);  x < p4: v = rq31((d (a - p6)) << p3, p1);  out = usat8(v + p5)
//   8-bit, scaled (s the signed 16-bit prescaled alpha; p8 and the addend taken as their low 16 bits):
//       t = 128 (x - p4); v = rq15(t, x < p4 ? s : p8); w = sat16(v + low16(p5 2^p10)); out = usat8(rsh(w, p10))
//       with p10 limited to 0..15.
//   16-bit (P0..P8 the parameter words, a the alpha code):
//       x >= P4: out = usat16(rq31((x - P4) << P2, P0) + P5)
//       x <  P4: t = (x a - (x P6 + a P4) + P7) mod 2^32 as signed; u = sat32(rq31(t, P1) + P8);
//                out = usat16((u + 4) >> 3)
//   fp16: products x alpha are exact in binary32 and narrowed once to half, round to nearest even with
//       subnormals kept; a NaN product becomes the quiet NaN 0x7E00. The full-alpha tile keeps x unless
//       x < 0, the per-channel and scalar forms multiply unless x > 0 (a zero passes through the product).
//       The clamp is max(x, lower) then min(., upper) on half values without widening: a NaN operand gives
//       the other operand, -0 orders below +0, so lower > upper gives upper everywhere.
//
// Block layouts: an 8-bit crouton block is 8 rows x 8 columns x 32 channels (byte (r 8 + c) 32 + ch); a
// 16-bit block or tile 8 x 4 x 32 with two columns interleaved, halfword (r 4 + (c / 2) 2) 32 + 2 ch + c % 2.
// The fast forms are plain loops the compiler vectorises, and Highway for the fp16 products (with the
// processor's half conversions) and the 8-bit per-channel blocks (a block row in 16-bit lanes, the unscaled
// branches as rounded products corrected by their exact remainders' signs, words beyond that form in 32-bit
// lanes with exact 64-bit products); namespace kxn::ref holds the scalar references in exact 64-bit
// arithmetic.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// The twelve words of the 8-bit parameter block and the nine read of the 16-bit one.
struct PreluU8Words {
    std::int32_t p[12];
};
struct PreluU16Words {
    std::int32_t P[9];
};

// Mode bits of the fp16 tile kernel.
inline constexpr std::uint32_t kPreluFirstVector = 1;
inline constexpr std::uint32_t kPreluUnlessPositive = 2;

} // namespace kxn

extern "C" {

// One batch of a 16-bit crouton tensor for the per-channel fp16 kernel (pointer-width table, five words).
struct prelu_crouton_desc {
    void *const *blocks;    // the block table advanced to the batch's first block
    std::uint32_t dblocks;  // depth blocks of the tensor (padded depth / 32)
    std::uint32_t row_skip; // (padded width / 4 - ceil(w / 4)) dblocks: blocks passed over after a block row
    std::uint32_t w, h, d;  // valid width, height, depth
};

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "prelu/prelu_kernels.inc"
#undef KXN_KERNEL
}

namespace kxn {

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "prelu/prelu_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

// The element loops of the fp16 kernels, compiled once: the bodies of targets without half conversions.
namespace prelu_loops {
void prelu_crouton_scalar_fp16_block(void *const *out, void *const *in, std::uint32_t n, std::uint32_t alpha16);
void prelu_crouton_d(const prelu_crouton_desc *out, const prelu_crouton_desc *in, const std::uint16_t *alpha);
void prelu_fp16_tile(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha, std::uint32_t mode);
// The 8-bit per-channel blocks by tabulated codes, for targets without the wide integer lanes.
void vexa_prelu_u8(void *const *out, void *const *in, const std::uint8_t *alpha, std::uint32_t columns,
                   std::uint32_t dblocks, std::uint32_t offsets, std::int32_t p1, std::int32_t p0,
                   std::uint32_t shifts);
void vexa_prelu_u8_scaled(void *const *out, void *const *in, const std::int16_t *alpha, std::uint32_t columns,
                          std::uint32_t dblocks, std::uint32_t offsets, std::int32_t p8, std::uint32_t p10);
} // namespace prelu_loops

} // namespace kxn

#endif
