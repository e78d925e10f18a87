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

// e^x of a half: the exponential construction on the widened value, saturating (an infinity or a
// pattern beyond the float range gives +infinity, below it +0), a NaN made quiet.
template <class C> inline std::uint16_t exp_elem(std::uint16_t x) {
    if ((x & 0x7FFFu) > 0x7C00u) return static_cast<std::uint16_t>(x | 0x0200u);
    return C::narrow(std::bit_cast<float>(exp_pattern(C::widen(x) * 1.0f)) + 0.0f);
}

// The logarithm's table of exponent shares by fp16 exponent field.
struct LogTable {
    float t[32];
};
constexpr LogTable make_log_table() {
    LogTable l{};
    l.t[0] = std::bit_cast<float>(0x00C601D0u);
    for (int e = 1; e <= 30; ++e)
        l.t[e] = float(e - 14) * std::bit_cast<float>(0x3F317218u);
    l.t[31] = 0.0f;
    return l;
}
inline constexpr LogTable kLogTable = make_log_table();
inline constexpr std::uint32_t kLogPoly[5] = {0x3F802599u, 0xBEF38329u, 0x3F04D8E2u, 0x3EB6AD33u, 0x3F7ECCF1u};
inline constexpr std::uint32_t kTenLn2 = 0x40DDCE9Eu;

// ln x of a half: subnormals scaled by 1024 first, the exponent's share from the table, the mantissa's
// from the degree-5 polynomial, exactly +0 at 1.0. Where the construction does not apply the IEEE
// results: -infinity for either zero, NaN for negative values, +infinity for +infinity, a NaN made quiet.
template <class C> inline std::uint16_t log_elem(std::uint16_t x) {
    const std::uint16_t a = x & 0x7FFFu;
    if (a > 0x7C00u) return static_cast<std::uint16_t>(x | 0x0200u);
    if (a == 0) return 0xFC00u;
    if (x & 0x8000u) return 0x7E00u;
    if (a == 0x7C00u) return 0x7C00u;
    if (x == 0x3C00u) return 0;
    const bool scaled = (x & 0x7C00u) == 0;
    const std::uint16_t q = scaled ? C::narrow(C::widen(x) * 1024.0f) : x;
    const unsigned e = (q & 0x7C00u) >> 10;
    const float m = C::widen(static_cast<std::uint16_t>((q & 0x83FFu) | 0x3800u));
    const float u = m * 1.0f - 1.0f;
    float p = std::bit_cast<float>(kLogPoly[4]);
    for (int i = 3; i >= 0; --i)
        p = p * u + std::bit_cast<float>(kLogPoly[i]);
    p = p * u;
    const float r = (p + kLogTable.t[e]) - (scaled ? std::bit_cast<float>(kTenLn2) : 0.0f);
    return C::narrow(r);
}

} // namespace kxn::f16unary::detail

#endif
