#ifndef KXN_ASM_ELTWISE_MINIMAX_H
#define KXN_ASM_ELTWISE_MINIMAX_H

// The tile-loop arithmetic of the quantized multiply, the signed 16-bit add and subtract, and the quantized
// minimum / maximum: flat buffers of
// n codes (a 2048-byte tile, or whole tensors). Plain loops in 32- and 64-bit lanes, exact as written; the
// models below state each element and the references apply them one at a time. Writes exactly n codes.
//
// Notation as in eltwise.h, plus RS(v, s) = round_shift(v, s) with s taken up to 16 (beyond, every 16-bit
// value gives 0 or less, so the clamp makes it 0).
//
//   8-bit multiply, rounded form   D = (C + a b - a x0 - b x1) mod 2^16 as signed (x0, x1 bytes 0, 1 of the
//                                  zero-point word); y = sat16((D m + O 2^15 + 16383) >> 15) with m, O
//                                  their low 16 bits signed (the sum never leaves 32 bits);
//                                  out = sat_u8(RS(y, s))
//   16-bit signed multiply         out = sat16(q31_mul(a b, m)) but with m unsigned, its high half too
//                                  (0..65535): the gain m / 2^31 reaches 1 and beyond, up to 2, as an output
//                                  scale below the product of the input scales needs
//   16-bit masked add              eltwise.h's flat 16-bit add of a and b ^ bmask (its low 16 bits), with
//                                  the flat add's precondition
//   16-bit signed add / subtract   out = sat16(sat32(a ma + b mb) >> s), arithmetic shift, ma and mb the
//                                  even or the odd multiplier by the parity of the code's index (low 16
//                                  bits, signed), s taken up to 31
//   8-bit bcd1 multiply            the rounded form on 2048-byte crouton blocks: group g (of n_groups) is
//                                  blocks g d .. g d + d - 1 of out and a (d = n_dchunks) against block g
//                                  of b, whose channel 0 of each of the 64 positions stands for all 32
//                                  channels of that position (eltwise.h's bcd1)
//   8-bit minimum / maximum        per input x with its group (m8, s, i, m16, o): t = (i + x m8) mod 2^16
//                                  as signed, y = q15_mul(t, m16), z = sat16(y + o), x' = sat_u8(RS(z, s));
//                                  out = min(a', b') when select_min, else max(a', b')
//   16-bit minimum / maximum       as = a - 32768, bs = b - 32768; a is taken when
//                                  sat32(T + as C_a) > bs C_b, else b; with its (R, O, xs):
//                                  v = sat32(floor(R xs / 2^15)); out = sat_u16((sat32(v + O) + 4) >> 3)

#include <cstdint>

#include "dispatch/kernel_list.h"

#include "eltwise/eltwise.h"

namespace kxn {

struct MinimaxU8Group {
    std::int32_t m8;     // signed 8-bit
    std::uint32_t shift; // unsigned 8-bit
    std::int32_t init;   // signed 16-bit
    std::int32_t m16;    // signed 16-bit
    std::int32_t offset; // signed 16-bit
};
struct MinimaxU8Params {
    MinimaxU8Group a, b;
    std::uint32_t select_min; // non-zero: the minimum
};
struct MinimaxU16Params {
    std::int32_t ra, oa, rb, ob; // requantization multiplier and offset of each input
    std::int32_t ca, cb;         // signed 16-bit comparison multipliers
    std::int32_t t;              // comparison bias
};

} // namespace kxn

extern "C" {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise/eltwise_minimax_kernels.inc"
#undef KXN_KERNEL
}

namespace kxn {

namespace minimax_model {

using namespace elt_model;

constexpr std::int64_t rs16(std::int64_t v, std::uint32_t s) {
    return round_shift(v, s > 16 ? 16 : s);
}
constexpr std::uint8_t mul_rounded_u8(std::int64_t a, std::int64_t b, std::int32_t m, std::uint32_t zero_points,
                                      std::int32_t c, std::int32_t offset, std::uint32_t shift) {
    const std::int64_t x0 = zero_points & 0xFF, x1 = (zero_points >> 8) & 0xFF;
    const std::int64_t d = low16(static_cast<std::int32_t>(low16(c) + a * b - a * x0 - b * x1));
    const std::int64_t y = sat16(sat32(d * low16(m) + std::int64_t(low16(offset)) * 32768 + 16383) >> 15);
    return static_cast<std::uint8_t>(sat_u8(rs16(y, shift)));
}
constexpr std::int16_t mul_i16(std::int64_t a, std::int64_t b, std::uint32_t m) {
    const std::int64_t p = a * b, m_lo = m & 0xFFFFu, m_hi = m >> 16;
    return static_cast<std::int16_t>(sat16(sat32((2 * (((p * m_lo) >> 16) + p * m_hi) + 32768) >> 16)));
}
constexpr std::int16_t addsub_i16(std::int64_t a, std::int64_t b, std::int32_t ma, std::int32_t mb,
                                  std::uint32_t shift) {
    return static_cast<std::int16_t>(sat16(sat32(a * low16(ma) + b * low16(mb)) >> (shift > 31 ? 31 : shift)));
}
constexpr std::int64_t minimax_u8_input(std::int64_t x, const MinimaxU8Group &g) {
    const std::int64_t t = low16(static_cast<std::int32_t>(low16(g.init) + x * static_cast<std::int8_t>(g.m8)));
    const std::int64_t y = q15_mul(t, low16(g.m16));
    return sat_u8(rs16(sat16(y + low16(g.offset)), g.shift & 0xFF));
}
constexpr std::uint8_t minimax_u8(std::int64_t a, std::int64_t b, const MinimaxU8Params &p) {
    const std::int64_t x = minimax_u8_input(a, p.a), y = minimax_u8_input(b, p.b);
    return static_cast<std::uint8_t>(p.select_min != 0 ? (x < y ? x : y) : (x > y ? x : y));
}
constexpr std::uint16_t minimax_u16(std::int64_t a, std::int64_t b, const MinimaxU16Params &p) {
    const std::int64_t as = a - 32768, bs = b - 32768;
    const bool take_a = sat32(p.t + as * low16(p.ca)) > bs * low16(p.cb);
    const std::int64_t r = take_a ? p.ra : p.rb, o = take_a ? p.oa : p.ob, xs = take_a ? as : bs;
    const std::int64_t v = sat32((r * xs) >> 15);
    return static_cast<std::uint16_t>(sat_u16((sat32(v + o) + 4) >> 3));
}

} // namespace minimax_model

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise/eltwise_minimax_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn

#endif
