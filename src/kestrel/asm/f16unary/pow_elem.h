#ifndef KXN_ASM_F16UNARY_POW_ELEM_H
#define KXN_ASM_F16UNARY_POW_ELEM_H

// The power construction of one fp16 base and exponent, for positive finite bases and finite exponents:
// ln x from a range reduction about 2/3 and a polynomial in float, t = y ln x, and e^t built on the
// bits of a float (|t| log2 e in Q23 added to the pattern of 1.0, then a cubic correction of the linear
// mantissa in integers), rounded to half. Its exponential serves the fp16 exponential as well.

#include <bit>
#include <cstdint>

namespace kxn::f16unary::detail {

inline constexpr std::uint32_t kTwoThirds = 0x3F2AAAABu;
inline constexpr std::uint32_t kLogCoeff[4] = {0x3E6C6089u, 0xBE8EF46Du, 0x3EA9E519u, 0xBEFF712Du};
inline constexpr std::uint32_t kLn2 = 0x3F317215u;
inline constexpr std::int64_t kLog2eQ30 = 0x5C551D80;

// ln x of a positive finite float by the reduction and polynomial.
inline float log_reduced(float xf) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(xf);
    const std::uint32_t e = (b - kTwoThirds) & 0xFF800000u;
    const float m = std::bit_cast<float>(b - e);
    const float k = float(std::int32_t(e)) * 0x1p-23f;
    const float f = m - 1.0f;
    const float f2 = f * f;
    const float A = std::bit_cast<float>(kLogCoeff[0]) * f + std::bit_cast<float>(kLogCoeff[1]);
    const float B = std::bit_cast<float>(kLogCoeff[2]) * f + std::bit_cast<float>(kLogCoeff[3]);
    const float C = A * f2 + B;
    const float ln_m = C * f2 + f;
    return k * std::bit_cast<float>(kLn2) + ln_m;
}

// e^t as a float pattern: |t| log2 e in Q23 on the pattern of 1.0, then the mantissa correction. The
// host saturates where the pattern would leave the float range: +infinity above, +0 below.
inline std::uint32_t exp_pattern(float t) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(t);
    const bool negative = (b >> 31) != 0;
    const int E = int((b >> 23) & 0xFFu);
    const std::int64_t M = std::int64_t((b & 0x7FFFFFu) | 0x800000u);
    std::int64_t z = (M * kLog2eQ30 + (std::int64_t(1) << 30)) >> 31;
    const int shift = 126 - E;
    // Beyond 2^40 in Q23 the result has long left the half range either way.
    z = shift >= 0 ? z >> (shift < 31 ? shift : 31) : (-shift > 16 ? (std::int64_t(1) << 40) : z << -shift);
    if (!negative && z >= 0x40000000) return 0x7F800000u;
    if (negative && z >= 0x3F800000) return 0;
    const std::int64_t pat = negative ? 0x3F800000 - z : 0x3F800000 + z;
    const std::int64_t u = (pat >> 7) & 0xFFFF;
    const std::int64_t p1 = 0x1CF480 + ((u * 1277) >> 7);
    const std::int64_t p2 = ((p1 * u) >> 16) - 0x26F0A0;
    const std::int64_t p3 = ((p2 * u) >> 16) - 626;
    return std::uint32_t(pat + p3);
}

} // namespace kxn::f16unary::detail

#endif
