#ifndef KXN_ASM_ELTWISE_H
#define KXN_ASM_ELTWISE_H

// Elementwise add, subtract and multiply kernels on quantized and integer buffers: flat element buffers or
// tables of 2048-byte crouton blocks. The caller derives every scalar parameter from the tensors'
// quantization; the kernels know nothing of tensors, check nothing and cannot fail.
//
// Notation (exact integer arithmetic unless a width is named):
//   sat_u8, sat_u16, sat16, sat32   clamp to 0..255, 0..65535, -32768..32767, -2^31..2^31-1
//   round_shift(v, s)               v for s = 0, else floor((v + 2^(s-1)) / 2^s): ties upward
//   q15_mul(P, m)                   sat16(floor((2 P m + 32768) / 65536))
//   q31_mul(P, m)                   e = floor(P (m & 0xFFFF) / 65536);
//                                   sat32(floor((2 (e + P (m >> 16)) + 32768) / 65536))
//
// Per element, codes a and b:
//   8-bit add          out = sat_u8(round_shift(sat16(floor((a ma + b mb) / 256) + offset), shift & 7))
//   16-bit add         t = floor((a ma + b mb) / 2)   (flat; ma, mb, a, b unsigned 16-bit)
//   16-bit subtract    t = floor((a ma - b mb) / 2)   (flat; each product read as signed 32-bit)
//   16-bit crouton     t = (((a ^ amask) ma + (b ^ bmask) mb) mod 2^32) >> 1
//                      out = sat_u16(round_shift(sat32(t + offset), shift & 15))
//   32-bit add, sub    sat32(a + b), sat32(a - b)
//   8-bit multiply     P = (C + a b - a x0 - b x1) mod 2^16 as signed, x0 / x1 bytes 0 / 1 of the zero-point
//                      word; out = sat_u8(round_shift(sat16(q15_mul(P, m) + offset), shift & 7))
//   16-bit multiply    P = (a b + C - b za - a zb) mod 2^32 as signed;
//                      out = sat_u16(round_shift(sat32(q31_mul(P, m) + offset), 3))
//   32-bit multiply    sat32(a b); with scaling: the 64-bit product divided by 2^shift, truncated toward
//                      zero, then saturated
// The 8-bit kernels take offset, m and C as their low 16 bits, signed; the 16-bit kernels take ma, mb,
// masks, codes and zero points as their low 16 bits.
//
// Preconditions the fast forms rely on (outside them the result is undefined): 8-bit add multipliers in
// -16384..16383 with |ma| + |mb| < 16384 when both have one sign (the 8-bit crouton add gets them split:
// the lo word holds ma & 127 in bytes 0 and 2 and mb & 127 in bytes 1 and 3, the hi word (ma >> 7) & 255
// and (mb >> 7) & 255 alike); flat 16-bit add a ma + b mb below 2^32; flat 16-bit subtract each product
// below 2^31.
//
// Flat kernels write exactly n elements, whatever the alignment. Crouton block tables list 128-byte
// aligned blocks; a block is 16 vectors of 128 bytes (64 16-bit codes, two columns of 32 channels
// interleaved channel by channel). "Vectors per block" stops a block early: the kernels that work on pairs
// of vectors (addsub, mul_crouton, mul111d) round it up to even; every kernel takes at most 16. Counts of
// zero or below process nothing.
//
// Broadcast second operands: 1111 one code; 111d one block per channel chunk, whose row 0 column 0 (the
// first 32 bytes for 8-bit codes, the even halfwords of the first vector for 16-bit codes) is repeated over
// every column of every block of that chunk; bcd1 one block per spatial block, whose channel 0 of each
// column is repeated over the 32 channels of that column.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/code_sat.h"
#include "dispatch/kernel_list.h"

extern "C" {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise/eltwise_kernels.inc"
#undef KXN_KERNEL
}

namespace kxn {

inline constexpr std::uint32_t kEltBlockBytes = 2048;
inline constexpr std::uint32_t kEltVectorBytes = 128;
inline constexpr std::int32_t kEltVectorsPerBlock = 16;

// The multiplier words of the 8-bit crouton add for multipliers ma (full operand) and mb (broadcast one).
struct AddU8SplitWords {
    std::uint32_t lo, hi;
};
constexpr AddU8SplitWords add_u8_split_words(std::int32_t ma, std::int32_t mb) {
    const auto pair = [](std::uint32_t x, std::uint32_t y) { return x | y << 8 | x << 16 | y << 24; };
    return {pair(static_cast<std::uint32_t>(ma) & 127u, static_cast<std::uint32_t>(mb) & 127u),
            pair(static_cast<std::uint32_t>(ma >> 7) & 255u, static_cast<std::uint32_t>(mb >> 7) & 255u)};
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise/eltwise_loop_kernels.inc"
#undef KXN_KERNEL

// The fixed-point parameters of a quantized add (or subtract) out = A (a - a_off) +- B (b - b_off) + out_off,
// A and B the real ratios of the input scales (times their weights) to the output scale, all in float
// arithmetic in the stated order.
//
// 8-bit: g = A + B (max(A, B) for subtraction) scaled by 1 + 2^-12 + 2^-23; its biased exponent e decides:
// above 132 (g of 64 or more, infinite or NaN) the ratios are too large; else shift = min(132 - e, 7),
// multipliers rint(A 2^(8 + shift)) and rint(+-B 2^(8 + shift)) saturated to 16 bits, and the zero points
// folded into one offset term out_off 2^shift - ((ma a_off + mb b_off + 128) >> 8).
// 16-bit: k = max(-1, e - 126) for e the biased exponent of max(A, B) scaled by 1.00004005, shift
// 14 - k, unsigned multipliers rint(A 2^(shift + 1)) at most 32767 (negative ones 0), offset term
// out_off 2^shift - ((ma a_off +- mb b_off) >> 1). A shift below 0 (max(A, B) of 2^14 or more) has no
// kernel form.
//
// The offset term is computed exactly and has to fit the kernel's width (signed 16 bits for 8-bit codes,
// signed 32 bits for 16-bit ones). It grows with 2^shift, and a small gain with a large offset of b (a
// subtraction 0.1 a - 0.4 (b - 200) into offset 200 at shift 7 makes it 35840) leaves that width, where a
// wrapped term would make every code wrong. So the shift is lowered one step at a time until the term fits,
// each step costing the multipliers one bit; none fitting at shift 0 leaves no kernel parameters (too_large,
// a shift of -1), and callers take the real-value reference.
struct AddU8Scaling {
    bool too_large = false;
    std::int32_t ma = 0, mb = 0;
    std::uint32_t shift = 0;
    std::int32_t offset = 0;
};
struct AddU16Scaling {
    std::int32_t shift = 0;
    std::uint32_t ma = 0, mb = 0;
    std::int32_t offset = 0;
};

namespace elt_detail {
inline unsigned biased_exponent(float f) {
    return (std::bit_cast<std::uint32_t>(f) >> 23) & 0xFFu;
}
// Round to nearest even, clamped to lo..hi; NaN gives 0.
inline std::int64_t rint_clamped(float v, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(v)) return 0;
    const float r = std::nearbyint(v);
    if (r <= static_cast<float>(lo)) return lo;
    if (r >= static_cast<float>(hi)) return hi;
    return static_cast<std::int64_t>(r);
}
constexpr bool fits(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v >= lo && v <= hi;
}
} // namespace elt_detail

inline AddU8Scaling add_u8_scaling(float A, float B, bool subtract, std::int32_t a_offset, std::int32_t b_offset,
                                   std::int32_t out_offset) {
    const float g = subtract ? (A < B ? B : A) : A + B;
    const unsigned e = elt_detail::biased_exponent(g * std::bit_cast<float>(0x3F800801u));
    AddU8Scaling p;
    if (e > 132) {
        p.too_large = true;
        return p;
    }
    for (int shift = static_cast<int>(std::min(132u - e, 7u)); shift >= 0; --shift) {
        const float f = std::ldexp(1.0f, 8 + shift);
        const std::int64_t ma = elt_detail::rint_clamped(A * f, -32768, 32767);
        const std::int64_t mb = elt_detail::rint_clamped((subtract ? -B : B) * f, -32768, 32767);
        // Products of 16-bit multipliers and 32-bit offsets stay far inside 64 bits; >> is the floor.
        const std::int64_t offset =
            std::int64_t(out_offset) * (std::int64_t(1) << shift) - ((ma * a_offset + mb * b_offset + 128) >> 8);
        if (!elt_detail::fits(offset, INT16_MIN, INT16_MAX)) continue;
        p.shift = static_cast<std::uint32_t>(shift);
        p.ma = static_cast<std::int32_t>(ma);
        p.mb = static_cast<std::int32_t>(mb);
        p.offset = static_cast<std::int32_t>(offset);
        return p;
    }
    p.too_large = true;
    return p;
}

inline AddU16Scaling add_u16_scaling(float A, float B, bool subtract, std::int32_t a_offset, std::int32_t b_offset,
                                     std::int32_t out_offset) {
    const float m = (A < B ? B : A) * std::bit_cast<float>(0x3F800150u);
    const int k = std::max(-1, static_cast<int>(elt_detail::biased_exponent(m)) - 126);
    AddU16Scaling p;
    p.shift = 14 - k;
    if (p.shift < 0) return p;
    for (int shift = p.shift; shift >= 0; --shift) {
        const float f = std::ldexp(1.0f, shift + 1);
        const std::int64_t ma = elt_detail::rint_clamped(A * f, 0, 32767);
        const std::int64_t mb = elt_detail::rint_clamped(B * f, 0, 32767);
        const std::int64_t folded = (ma * a_offset + (subtract ? -mb : mb) * b_offset) >> 1;
        const std::int64_t offset = std::int64_t(out_offset) * (std::int64_t(1) << shift) - folded;
        if (!elt_detail::fits(offset, INT32_MIN, INT32_MAX)) continue;
        p.shift = shift;
        p.ma = static_cast<std::uint32_t>(ma);
        p.mb = static_cast<std::uint32_t>(mb);
        p.offset = static_cast<std::int32_t>(offset);
        return p;
    }
    p.shift = -1;
    return p;
}

// The per-element arithmetic in 64-bit integers, as the notation above states it: the references and the
// tests build on these.
namespace elt_model {

using code_sat::clamp64;
using code_sat::round_shift;
using code_sat::sat16;
using code_sat::sat32;
using code_sat::sat_u16;
using code_sat::sat_u8;
constexpr std::int64_t q15_mul(std::int64_t p, std::int64_t m) {
    return sat16((2 * p * m + 32768) >> 16);
}
constexpr std::int64_t q31_mul(std::int64_t p, std::int32_t m) {
    const std::int64_t m_lo = m & 0xFFFF, m_hi = m >> 16;
    const std::int64_t e = (p * m_lo) >> 16;
    return sat32((2 * (e + p * m_hi) + 32768) >> 16);
}
constexpr std::int16_t low16(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu));
}

constexpr std::uint8_t add_u8(std::int64_t a, std::int64_t b, std::int32_t ma, std::int32_t mb, std::uint32_t shift,
                              std::int32_t offset) {
    const std::int64_t t = (a * ma + b * mb) >> 8;
    return static_cast<std::uint8_t>(sat_u8(round_shift(sat16(t + low16(offset)), shift & 7)));
}
// The tail shared by the 16-bit adds and subtracts.
constexpr std::uint16_t finish_u16(std::int64_t t, std::uint32_t shift, std::int32_t offset) {
    return static_cast<std::uint16_t>(sat_u16(round_shift(sat32(t + offset), shift & 15)));
}
constexpr std::uint16_t add_flat_u16(std::int64_t a, std::int64_t b, std::uint32_t ma, std::uint32_t mb,
                                     std::uint32_t shift, std::int32_t offset) {
    return finish_u16((a * (ma & 0xFFFF) + b * (mb & 0xFFFF)) >> 1, shift, offset);
}
constexpr std::uint16_t sub_flat_u16(std::int64_t a, std::int64_t b, std::uint32_t ma, std::uint32_t mb,
                                     std::uint32_t shift, std::int32_t offset) {
    const auto as_i32 = [](std::int64_t p) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(p)));
    };
    return finish_u16((as_i32(a * (ma & 0xFFFF)) - as_i32(b * (mb & 0xFFFF))) >> 1, shift, offset);
}
constexpr std::uint16_t add_crouton_u16(std::uint32_t a, std::uint32_t b, std::uint32_t ma, std::uint32_t mb,
                                        std::uint32_t shift, std::int32_t offset, std::uint32_t a_mask,
                                        std::uint32_t b_mask) {
    const std::uint64_t s =
        std::uint64_t((a ^ a_mask) & 0xFFFF) * (ma & 0xFFFF) + std::uint64_t((b ^ b_mask) & 0xFFFF) * (mb & 0xFFFF);
    return finish_u16(static_cast<std::int64_t>((s & 0xFFFFFFFFu) >> 1), shift, offset);
}
constexpr std::int32_t add_i32(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(sat32(a + b));
}
constexpr std::int32_t sub_i32(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(sat32(a - b));
}
constexpr std::uint8_t mul_u8(std::int64_t a, std::int64_t b, std::int32_t m, std::uint32_t zero_points, std::int32_t c,
                              std::int32_t offset, std::uint32_t shift) {
    const std::int64_t x0 = zero_points & 0xFF, x1 = (zero_points >> 8) & 0xFF;
    const std::int64_t p = low16(static_cast<std::int32_t>(low16(c) + a * b - a * x0 - b * x1));
    const std::int64_t r = q15_mul(p, low16(m));
    return static_cast<std::uint8_t>(sat_u8(round_shift(sat16(r + low16(offset)), shift & 7)));
}
constexpr std::uint16_t mul_u16(std::uint32_t a, std::uint32_t b, std::int32_t m, std::uint32_t za, std::uint32_t zb,
                                std::int32_t c, std::int32_t offset) {
    const std::uint32_t a16 = a & 0xFFFF, b16 = b & 0xFFFF, za16 = za & 0xFFFF, zb16 = zb & 0xFFFF;
    const std::uint32_t pw = a16 * b16 + static_cast<std::uint32_t>(c) - b16 * za16 - a16 * zb16; // mod 2^32
    const std::int64_t r = q31_mul(static_cast<std::int32_t>(pw), m);
    return static_cast<std::uint16_t>(sat_u16(round_shift(sat32(r + offset), 3)));
}
constexpr std::int32_t mul_i32(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(sat32(a * b));
}
constexpr std::int32_t mul_i32_scaled(std::int64_t a, std::int64_t b, std::uint32_t shift) {
    const std::int64_t p = a * b;
    return shift > 62 ? 0 : static_cast<std::int32_t>(sat32(p / (std::int64_t(1) << shift)));
}
// The masking multiply of code q by its pixel's mask code k, with 8-bit (Bits 8) or 16-bit codes: both
// differences halved (floor), their product scaled by m15 / 2^15 with rounding, the output offset added at
// the scale 2^shift, then the rounding shift; saturated to the product's width (16 or 32 bits) and the codes.
template <unsigned Bits>
constexpr std::int64_t masking_mul(std::int64_t q, std::int64_t k, std::int32_t in_offset, std::int32_t out_offset,
                                   std::int32_t m15, std::uint32_t shift) {
    constexpr std::int64_t hi = Bits == 8 ? 32767 : INT32_MAX, lo = -hi - 1, max_code = (1 << Bits) - 1;
    const std::int64_t x = ((q - in_offset) >> 1) * ((k - in_offset) >> 1);
    const std::int64_t y = clamp64((2 * x * m15 + 32768) >> 16, lo, hi);
    const std::int64_t z = clamp64(y + out_offset * (std::int64_t(1) << shift), lo, hi);
    return clamp64(round_shift(z, shift), 0, max_code);
}
// Truncating signed division; a zero divisor gives 0, and -2^31 / -1 wraps to -2^31.
constexpr std::int32_t div_i32(std::int64_t a, std::int64_t b) {
    if (b == 0) return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a / b)));
}

} // namespace elt_model

// Scalar references: one element at a time with the model above, in the kernels' own walk order.
namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise/eltwise_kernels.inc"
#include "eltwise/eltwise_loop_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

// Shared by the fast forms and the references: how many vectors of a block a kernel processes.
namespace elt_detail {
constexpr std::int32_t vectors_clamped(std::int32_t v) {
    return v < 0 ? 0 : v > kEltVectorsPerBlock ? kEltVectorsPerBlock : v;
}
constexpr std::int32_t vector_pairs_clamped(std::int32_t v) {
    return vectors_clamped(v < 0 ? 0 : v > kEltVectorsPerBlock ? kEltVectorsPerBlock : (v + 1) / 2 * 2);
}
// The multipliers of the 8-bit crouton add, rebuilt from their split: signed high byte, unsigned low byte.
constexpr std::int32_t split_mult(std::uint32_t lo_word, std::uint32_t hi_word, unsigned byte) {
    const auto lo = static_cast<std::int32_t>((lo_word >> (8 * byte)) & 0xFF);
    const auto hi = static_cast<std::int32_t>(static_cast<std::int8_t>((hi_word >> (8 * byte)) & 0xFF));
    return hi * 128 + lo;
}
// The rows of each block the depth-vector add computes, r = min(height, 8): both vectors of rows
// 0 .. max(r, 2) - 1 when the valid width is above 4, else the first vector (columns 0-3) of rows
// 0 .. max(2 ceil(r / 2), 4) - 1.
struct Addflat111dRows {
    std::int32_t rows;
    bool both_vectors;
};
constexpr Addflat111dRows addflat111d_rows(std::uint32_t height, std::uint32_t width) {
    const std::int32_t r = height > 8 ? 8 : static_cast<std::int32_t>(height);
    if (width > 4) return {r < 2 ? 2 : r, true};
    const std::int32_t even = (r + 1) / 2 * 2;
    return {even < 4 ? 4 : even, false};
}
} // namespace elt_detail

} // namespace kxn

#endif
