#ifndef KXN_ASM_F16BIN_CONVERT_H
#define KXN_ASM_F16BIN_CONVERT_H

// The half-precision conversions of the fp16 element loops, branch-free so that loops over them vectorise:
// widening is exact, narrowing rounds to nearest even with subnormal results rounded (not flushed),
// overflow gives signed infinity and every NaN the quiet NaN 0x7E00. The families that state their fp16
// steps as float arithmetic followed by a conversion to half use these.

#include <bit>
#include <cstdint>

namespace kxn::f16bin::convert {

// Branch-free choice (c ? t : f) on 32-bit lanes, so that g++ keeps the loops straight-line and vectorises
// them (a conditional expression around float arithmetic stays a branch under trapping math).
inline std::uint32_t pick(bool c, std::uint32_t t, std::uint32_t f) {
    const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
    return (t & m) | (f & ~m);
}

inline float widen(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t em = h & 0x7FFFu;
    // Normals and subnormals: the bits shifted into place as a float, rescaled by 2^112 (exact).
    const std::uint32_t finite = std::bit_cast<std::uint32_t>(std::bit_cast<float>(em << 13) * 0x1p112f);
    const std::uint32_t special = (em << 13) | 0x7F800000u;
    return std::bit_cast<float>(sign | pick(em >= 0x7C00u, special, finite));
}

inline std::uint16_t narrow(float fin) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(fin);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t f = bits & 0x7FFFFFFFu;
    // Below 2^-14 the float sum with 0.5 rounds the value to a multiple of 2^-24 (ties to even): the low
    // bits of the sum are the subnormal code.
    constexpr float kDenormMagic = 0.5f;
    const std::uint32_t sub = std::bit_cast<std::uint32_t>(std::bit_cast<float>(f) + kDenormMagic) -
                              std::bit_cast<std::uint32_t>(kDenormMagic);
    // Normal range: rebias and round at bit 13, ties to even.
    const std::uint32_t norm = (f + 0xC8000FFFu + ((f >> 13) & 1u)) >> 13;
    std::uint32_t o = pick(f < 0x38800000u, sub, norm);
    o = pick(f >= 0x477FF000u, 0x7C00u, o);
    o |= sign;
    o = pick(f > 0x7F800000u, 0x7E00u, o);
    return static_cast<std::uint16_t>(o);
}

// Minimum and maximum of two halves as values: a NaN operand gives the other operand, -0 orders below +0,
// equal codes give that code.
inline std::uint16_t order_key(std::uint16_t h) {
    return (h & 0x8000u) ? static_cast<std::uint16_t>(~h) : static_cast<std::uint16_t>(h | 0x8000u);
}
inline bool is_nan(std::uint16_t h) {
    return (h & 0x7FFFu) > 0x7C00u;
}
inline std::uint16_t min_of(std::uint16_t a, std::uint16_t b) {
    const std::uint16_t m = order_key(a) <= order_key(b) ? a : b;
    return is_nan(a) ? b : (is_nan(b) ? a : m);
}
inline std::uint16_t max_of(std::uint16_t a, std::uint16_t b) {
    const std::uint16_t m = order_key(a) >= order_key(b) ? a : b;
    return is_nan(a) ? b : (is_nan(b) ? a : m);
}

} // namespace kxn::f16bin::convert

#endif
