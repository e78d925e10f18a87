#ifndef KXN_ASM_COMMON_EXP_POLY_H
#define KXN_ASM_COMMON_EXP_POLY_H

// The float approximations that several families share, one copy of each: the exponential built on a
// float's bits and the quartic of ln(1 + e^t) (the softplus of 16-bit codes, the fp16 elu and softplus, the
// local-response factors), the polynomial logarithm and the two-step reciprocal square root (the 8-, 16-bit
// and fp16 normalizations).
//
// fast_exp_f32 scales |t| by log2(e) as a Q31 product of t's mantissa, shifts it by t's exponent into units
// of 2^-23, adds or subtracts it from the bits of 1.0 (2^(t log2 e) with a linear mantissa) and corrects
// the mantissa by a quadratic in its top 16 bits. Its products reach 39 bits; they are split here so that
// every step is exact in 32-bit lanes and a loop over it vectorises. Where the construction would leave
// the normal float range the result saturates: 0 below (about t < -87.3, so that an elu there gives
// -alpha) and infinity above (about t > 88.7); a NaN stays a NaN.

#include <algorithm>
#include <bit>
#include <cstdint>

namespace kxn::approx {

inline float fast_exp_f32(float t) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(t);
    const std::uint32_t m = (b & 0x7FFFFFu) | 0x800000u;
    const auto e = static_cast<std::int32_t>((b >> 23) & 0xFFu);
    const bool negative = (b >> 31) != 0;
    // |t| of 128 or more (and infinities and NaNs) lies far outside the range: answered below.
    const bool huge = e >= 134;
    // k = (m 0x5C55 + ((m 0x1D80) >> 16)) * 2 + 32768 >> 16 with m = mh 2^15 + ml; 0x1D80 = 59 * 2^7.
    const std::uint32_t mh = m >> 15, ml = m & 0x7FFFu;
    const std::uint32_t lo = ml * 0x5C55u + ((m * 59u) >> 9) + 16384u;
    std::uint32_t k = mh * 0x5C55u + (lo >> 15); // below 2^24
    const std::int32_t s = 126 - e < 31 ? 126 - e : 31;
    const auto down = static_cast<std::uint32_t>(std::max(s, 0));
    // At most 7 (k stays below 2^31) but for huge |t|.
    const auto up = static_cast<std::uint32_t>(std::max(-s, 0)) & (0u - std::uint32_t(!huge));
    k = (k >> down) << up;
    // 1.0's bits plus or minus k: below 2^32 for t >= 0, above -2^31 for t < 0, so the 32 bits of either
    // hold it whole; the correction below moves it by less than 2^22.
    const std::uint32_t v0 = negative ? 0x3F800000u - k : 0x3F800000u + k;
    const auto f = static_cast<std::int32_t>((v0 >> 7) & 0xFFFFu);
    // (a f) >> 16 with a = ah 2^16 + al, al unsigned, exact for either sign of a.
    const auto mul_f = [f](std::int32_t a) {
        const std::int32_t ah = a >> 16;
        const std::uint32_t al = static_cast<std::uint32_t>(a) & 0xFFFFu;
        return ah * f + static_cast<std::int32_t>((al * static_cast<std::uint32_t>(f)) >> 16);
    };
    std::int32_t a = 1897600 + ((f * 1277) >> 7);
    a = mul_f(a);
    a = a - 2551968;
    a = mul_f(a);
    const std::uint32_t v = v0 + static_cast<std::uint32_t>(a - 626);
    // Outside the normal floats: below them (read as signed) for t < 0, above them for t >= 0. The choices
    // are on integer bits, so that a loop over this stays free of branches.
    const bool below = static_cast<std::int32_t>(v)<0x00800000, above = v> 0x7F7FFFFFu;
    const bool out_of_range = huge | (negative & below) | (!negative & above);
    std::uint32_t r = out_of_range ? (negative ? 0u : 0x7F800000u) : v;
    r = (b & 0x7FFFFFFFu) > 0x7F800000u ? b : r; // a NaN stays itself
    return std::bit_cast<float>(r);
}

// ln(1 + e^t) on [-2, 5] within 0.0124: Horner in single precision.
inline float softplus_poly(float t) {
    float p = -0.00066643988f * t - 0.0046107173f;
    p = p * t + 0.10882615f;
    p = p * t + 0.51270437f;
    p = p * t + 0.70310849f;
    return p;
}

// ln y for a positive normal y: y = 2^e m with m in [2/3, 4/3), f = m - 1, and a quartic in f in single
// precision (within about 1e-6).
inline float poly_ln(float y) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(y);
    const std::uint32_t k = (b - 0x3F2AAAABu) & 0xFF800000u;
    const float m = std::bit_cast<float>(b - k);
    const float e = static_cast<float>(static_cast<std::int32_t>(k) >> 23);
    const float f = m - 1.0f;
    const float f2 = f * f;
    const float c3 = std::bit_cast<float>(0x3EA9E519u), c2 = std::bit_cast<float>(0xBEFF712Du),
                c5 = std::bit_cast<float>(0x3E6C6089u), c4 = std::bit_cast<float>(0xBE8EF46Du),
                ln2 = std::bit_cast<float>(0x3F317215u);
    const float p = f + f2 * ((c3 * f + c2) + f2 * (c5 * f + c4));
    return e * ln2 + p;
}

// The fp16 local response forms' power u^(-beta): the logarithm times -beta through the float-bit
// exponential. The logarithm's bit steps would read a NaN's payload, which depends on which NaN an addition
// kept (an operand order the compiler may swap) and on how a half NaN widened: every NaN enters them as the
// one quiet NaN, so that the result does not.
inline float lrn_half_power(float u, float beta) {
    const std::uint32_t nan = 0u - static_cast<std::uint32_t>(u != u);
    const float v = std::bit_cast<float>((0x7FC00000u & nan) | (std::bit_cast<std::uint32_t>(u) & ~nan));
    return fast_exp_f32(-beta * poly_ln(v));
}

// 1 / sqrt(s): the bit estimate and two Newton steps, each product rounded to single precision.
inline float rsqrt_two_steps(float s) {
    const float y0 = std::bit_cast<float>(0x5F375A86u - (std::bit_cast<std::uint32_t>(s) >> 1));
    const float h = s * 0.5f;
    const float y1 = y0 * (1.5f - (h * y0) * y0);
    return y1 * (1.5f - (h * y1) * y1);
}

} // namespace kxn::approx

#endif
