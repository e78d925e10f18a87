#ifndef KXN_ASM_COMMON_F16_CONVERT_H
#define KXN_ASM_COMMON_F16_CONVERT_H

// The half-precision conversions of the fp16 element loops, branch-free so that loops over them vectorise:
// widening is exact, narrowing rounds to nearest even with subnormal results rounded (not flushed),
// overflow gives signed infinity and every NaN the quiet NaN 0x7E00. The families that state their fp16
// steps as float arithmetic followed by a conversion to half use these.

#include <bit>
#include <cstdint>

namespace kxn::half::convert {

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

} // namespace kxn::half::convert

namespace kxn::half {

// The references' conversions: exponent and mantissa arithmetic, the model the others must equal.
namespace ref {
float half_to_float(std::uint16_t h);
std::uint16_t float_to_half(float f);
} // namespace ref

// The conversions of element loops (branch-free) and of references (exponent arithmetic), for the fp16
// families whose per-element arithmetic is written once over either.
struct LoopConvert {
    static float widen(std::uint16_t h) { return convert::widen(h); }
    static std::uint16_t narrow(float f) { return convert::narrow(f); }
};
struct RefConvert {
    static float widen(std::uint16_t h) { return ref::half_to_float(h); }
    static std::uint16_t narrow(float f) { return ref::float_to_half(f); }
};

// The rectifier on a narrowed code: +0 for a NaN or a code with the sign bit.
inline std::uint16_t relu_code(std::uint16_t h) {
    return (convert::is_nan(h) || (h & 0x8000u) != 0) ? std::uint16_t(0) : h;
}

// 32 float lanes added as the adjacent tree (lane j with j + 1, then j + 2, ..., then j + 16): the order in
// which the fp16 families' vector sums reach one value.
inline float adjacent_tree(float (&lanes)[32]) {
    for (unsigned s = 1; s < 32; s *= 2)
        for (unsigned j = 0; j < 32; j += 2 * s)
            lanes[j] = lanes[j] + lanes[j + s];
    return lanes[0];
}

} // namespace kxn::half

#endif
