#ifndef KXN_ASM_ARGMAX_FP16_LANES_H
#define KXN_ASM_ARGMAX_FP16_LANES_H

// fp16 arithmetic in float lanes, giving exactly what the project's Float16 add and mul give (kxn::fp16) for
// fp16 operands held as floats (load16), without branches so that array loops over them vectorise: the float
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

// An fp16 value as a float: exact, a NaN made quiet (so that the roundings below keep it a NaN).
inline float load16(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16, em = h & 0x7FFFu;
    const std::uint32_t normal = (em << 13) + (112u << 23);
    const std::uint32_t sub = bits(static_cast<float>(static_cast<std::int32_t>(em)) * 0x1p-24f);
    const std::uint32_t is_sub = mask(em < 0x400u), is_special = mask(em >= 0x7C00u);
    const std::uint32_t special = 0x7F800000u | (mask(em > 0x7C00u) & 0x00400000u);
    std::uint32_t r = (sub & is_sub) | (normal & ~is_sub);
    r = (special & is_special) | (r & ~is_special);
    return from_bits(sign | r);
}

// The significand rounded to 11 bits, to nearest even; infinities and quiet NaNs pass unchanged.
inline float rne11(float x) {
    const std::uint32_t u = bits(x);
    return from_bits((u + 0xFFFu + ((u >> 13) & 1u)) & ~0x1FFFu);
}
// A value below 2^-14 in magnitude truncated to a multiple of 2^-24, as the fp16 packing drops the bits
// below its subnormal step.
inline float truncate_small(float x) {
    const std::uint32_t small = mask((bits(x) & 0x7FFFFFFFu) < 0x38800000u);
    const float t = static_cast<float>(static_cast<std::int32_t>(from_bits(bits(x) & small) * 0x1p24f)) * 0x1p-24f;
    return from_bits(((bits(t) | (bits(x) & 0x80000000u)) & small) | (bits(x) & ~small));
}

// The sum: exact in float for fp16 operands within 11 binades of each other (and on the subnormal grid when
// it is that small), then rounded once, 65520 and up becoming infinity; an operand more than 11 binades above
// the other is the result as it stands.
inline float add16(float a, float b) {
    const std::int32_t ea = static_cast<std::int32_t>((bits(a) >> 23) & 0xFFu);
    const std::int32_t eb = static_cast<std::int32_t>((bits(b) >> 23) & 0xFFu);
    const float e = a + b;
    const std::uint32_t big = mask(__builtin_fabsf(e) >= 65520.0f);
    const std::uint32_t s = (bits(rne11(e)) & ~big) | ((0x7F800000u | (bits(e) & 0x80000000u)) & big);
    const std::uint32_t pick_a = mask(ea - eb > 11), pick_b = mask(eb - ea > 11);
    return from_bits((bits(a) & pick_a) | (bits(b) & pick_b) | (s & ~(pick_a | pick_b)));
}
// Products by 0, 1/4 and 1/2 are exact; only a subnormal result is truncated.
inline float mul16(float f, float x) {
    return truncate_small(f * x);
}
// 3/4 of an fp16 value: exact in float, rounded to 11 bits, a subnormal result then truncated; 3/4 of a
// subnormal is truncated without the rounding.
inline float mul075(float x) {
    const float p = 0.75f * x;
    const std::uint32_t sub = mask((bits(x) & 0x7FFFFFFFu) < 0x38800000u);
    return truncate_small(from_bits((bits(p) & sub) | (bits(rne11(p)) & ~sub)));
}

} // namespace kxn::fp16_lanes

#endif
