#ifndef KXN_ASM_ARGMAX_FP16_LANES_H
#define KXN_ASM_ARGMAX_FP16_LANES_H

// fp16 arithmetic in float lanes, giving exactly what the project's Float16 add and mul give (kxn::fp16) for
// fp16 operands held as floats, without branches so that array loops over them vectorise: the float
// operation is exact for these operands, and one rounding to fp16 follows, except where the Float16 rule
// is not a single rounding (a sum whose operands lie more than 11 binades apart keeps the larger one; 3/4
// of a subnormal is truncated without the rounding to 11 bits). The interpolation steps use only products
// by 0, 1/4, 1/2 and 3/4.

#include <bit>
#include <cstdint>

namespace kxn::fp16_lanes {

inline std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}
inline float from_bits(std::uint32_t u) {
    return std::bit_cast<float>(u);
}
inline std::uint32_t mask(bool c) {
    return 0u - static_cast<std::uint32_t>(c);
}

// A float rounded to fp16: 11 significant bits to nearest even, 65520 and up to infinity, and below 2^-14 the
// rounded value truncated to a multiple of 2^-24. NaN stays NaN.
inline float round16(float x) {
    const std::uint32_t u = bits(x), s = u & 0x80000000u, a = u & 0x7FFFFFFFu;
    std::uint32_t r = (a + 0xFFFu + ((a >> 13) & 1u)) & ~0x1FFFu;
    const std::uint32_t big = mask(r >= 0x47800000u);
    r = (0x7F800000u & big) | (r & ~big);
    const std::uint32_t small = mask(r < 0x38800000u);
    const float scaled = from_bits(r & small) * 0x1p24f;
    const std::uint32_t sub = bits(static_cast<float>(static_cast<std::int32_t>(scaled)) * 0x1p-24f);
    r = (sub & small) | (r & ~small);
    const std::uint32_t nan = mask(a > 0x7F800000u);
    return from_bits((u & nan) | ((r | s) & ~nan));
}
// The sum: an operand more than 11 binades above the other is the result as it stands.
inline float add16(float a, float b) {
    const std::int32_t ea = static_cast<std::int32_t>((bits(a) >> 23) & 0xFFu);
    const std::int32_t eb = static_cast<std::int32_t>((bits(b) >> 23) & 0xFFu);
    const float s = round16(a + b);
    const std::uint32_t pick_a = mask(ea - eb > 11), pick_b = mask(eb - ea > 11);
    return from_bits((bits(a) & pick_a) | (bits(b) & pick_b) | (bits(s) & ~(pick_a | pick_b)));
}
// Products by 0, 1/4 and 1/2 are exact before the rounding.
inline float mul16(float f, float x) {
    return round16(f * x);
}
// 3/4 of a subnormal is truncated to the subnormal grid without the rounding to 11 bits.
inline float mul075(float x) {
    const float p = 0.75f * x;
    const std::uint32_t sub = mask((bits(x) & 0x7FFFFFFFu) < 0x38800000u);
    const float t = static_cast<float>(static_cast<std::int32_t>(from_bits(bits(p) & sub) * 0x1p24f)) * 0x1p-24f;
    const std::uint32_t tt = bits(t) | (bits(p) & 0x80000000u);
    return from_bits((tt & sub) | (bits(round16(p)) & ~sub));
}

} // namespace kxn::fp16_lanes

#endif
