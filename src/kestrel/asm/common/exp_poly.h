#ifndef KXN_ASM_ACT16_EXP_POLY_H
#define KXN_ASM_ACT16_EXP_POLY_H

// The exponential built on a float's bits and the quartic of ln(1 + e^t), shared by the softplus of 16-bit
// codes and the fp16 elu and softplus.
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

namespace kxn::act16 {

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

} // namespace kxn::act16

#endif
