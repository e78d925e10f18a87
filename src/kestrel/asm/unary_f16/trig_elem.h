#ifndef KXN_ASM_F16UNARY_TRIG_ELEM_H
#define KXN_ASM_F16UNARY_TRIG_ELEM_H

// The trigonometric constructions of one fp16 code, over a conversion policy C (widen, narrow): the
// 16-bit working format is carried in float between the points where a construction rounds to half (its
// stated values, atan(1) = 0x3A49 among them, need the wider chain), the 32-bit steps stay float. Sine and cosine
// reduce the argument to a 16-bit phase of a turn and evaluate a four-segment cubic in 16-bit fixed point (products
// truncated to their upper 16 bits, coefficients at half weight); arcsine interpolates in two 32-entry tables (beyond 1
// it extrapolates the last segment); arctangent folds arguments of 1 and above through the reciprocal's construction
// and evaluates a two-segment quadratic. Infinities and NaN get the IEEE results: NaN for sine, cosine and arcsine,
// +-pi/2 for the arctangent of +-infinity, a quiet NaN for the arctangent of NaN.

#include <bit>
#include <cstdint>

namespace kxn::f16unary::detail {

inline constexpr std::uint16_t kSinSegments[4][4] = {
    {0xEBB3, 0x0022, 0x648A, 0x0001},
    {0xEECB, 0x0506, 0x65E2, 0x0021},
    {0xF479, 0x163E, 0x6EAE, 0x01A5},
    {0xFC31, 0x3932, 0x8935, 0x0864},
};
inline constexpr std::uint16_t kCosSegments[4][4] = {
    {0x079E, 0xA019, 0x0018, 0x8001},
    {0x170E, 0xB6D1, 0x05F6, 0x7F7A},
    {0x2269, 0xD886, 0x16D6, 0x7CA0},
    {0x289A, 0xF3E0, 0x2B15, 0x779B},
};
// asin(i / 32) and asin((i + 1) / 32) - asin(i / 32), each the nearest half (checked against the formula
// by the kernel tests).
inline constexpr std::uint16_t kAsinA[32] = {0x0000, 0x2800, 0x2C01, 0x2E02, 0x3003, 0x3105, 0x3209, 0x330F,
                                             0x340B, 0x3490, 0x3516, 0x359D, 0x3626, 0x36B2, 0x373F, 0x37CE,
                                             0x3830, 0x387B, 0x38C7, 0x3916, 0x3967, 0x39BA, 0x3A10, 0x3A6B,
                                             0x3AC9, 0x3B2C, 0x3B96, 0x3C04, 0x3C43, 0x3C8A, 0x3CDD, 0x3D48};
inline constexpr std::uint16_t kAsinB[32] = {0x2800, 0x2801, 0x2803, 0x2806, 0x280A, 0x2810, 0x2816, 0x281D,
                                             0x2826, 0x2830, 0x283C, 0x2849, 0x2858, 0x286A, 0x287D, 0x2893,
                                             0x28AB, 0x28C7, 0x28E7, 0x290C, 0x2936, 0x2967, 0x29A1, 0x29E5,
                                             0x2A39, 0x2AA0, 0x2B25, 0x2BD6, 0x2C69, 0x2D30, 0x2EB4, 0x3403};
// Arctangent sets (a, b, c) for z <= 0.25 and z > 0.25, and pi/2.
inline constexpr std::uint16_t kAtanLow[3] = {0xB005, 0x3C0C, 0x8665};
inline constexpr std::uint16_t kAtanHigh[3] = {0xB4E9, 0x3C6A, 0xA204};
inline constexpr std::uint16_t kHalfPi = 0x3E48;
inline constexpr std::uint32_t kInvTwoPi = 0x3E22F987u;
inline constexpr std::uint32_t kTrigScale = 0x38800006u;

// The segment cubic on t16: c from the set's start, then three steps c <- hi16(c t16) +- coefficient / 2
// with the signs given, saturated to 16 bits.
inline std::int32_t segment_cubic(std::uint32_t t16, const std::uint16_t (&co)[4], int s1, int s2, int s3) {
    const int signs[3] = {s1, s2, s3};
    std::int32_t c = std::int16_t(co[0]);
    for (int k = 0; k < 3; ++k) {
        std::int32_t v = ((c * std::int32_t(t16)) >> 16) + signs[k] * std::int32_t(co[k + 1] >> 1);
        c = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    }
    return c;
}

template <class C, bool Cos> inline std::uint16_t sin_cos_elem(std::uint16_t x) {
    const std::uint16_t a = x & 0x7FFFu;
    if (a >= 0x7C00u) return 0x7E00u;
    const std::uint16_t v = C::narrow(C::widen(a) * std::bit_cast<float>(kInvTwoPi));
    // The whole turns by the floor's construction (v is not negative).
    const int E = int((v >> 10) & 0x1F) - 15;
    const std::uint16_t n =
        E < 0 ? std::uint16_t(0) : (E >= 10 ? v : std::uint16_t(v & ((0xFFFFu << (10 - E)) | 0xFC00u)));
    const float f = C::widen(C::narrow(C::widen(v) - C::widen(n)));
    const float pf = f * 65536.0f;
    std::int32_t p = pf >= 65535.0f ? 65535 : std::int32_t(pf + 0.5f);
    p = p < 0 ? 0 : p;
    const std::uint32_t pp = std::uint32_t(p) & 0x7FFFu;
    const bool upper = p > 0x7FFF, second = pp > 0x3FFFu;
    const std::uint32_t t16 = (second ? 0x7FFFu - pp : pp) << 2;
    const float scale = std::bit_cast<float>(kTrigScale);
    std::uint16_t mag;
    bool negative;
    if constexpr (Cos) {
        const std::int32_t c = segment_cubic(t16, kCosSegments[t16 >> 14], -1, 1, 1);
        mag = C::narrow(float(c) * scale);
        negative = p >= 0x4000 && p <= 0xBFFF;
    } else {
        const std::int32_t c = segment_cubic(t16, kSinSegments[t16 >> 14], -1, 1, -1);
        mag = C::narrow(float((c + 1) * 2) * scale);
        negative = ((x & 0x8000u) != 0) != upper;
    }
    return negative ? std::uint16_t(mag ^ 0x8000u) : mag;
}

template <class C> inline std::uint16_t asin_elem(std::uint16_t x) {
    const std::uint16_t s = x & 0x8000u, a = x & 0x7FFFu;
    if (a >= 0x7C00u) return 0x7E00u;
    const float y = C::widen(C::narrow(32.0f * C::widen(a)));
    const float whole = y >= 31.0f ? 31.0f : float(std::int32_t(y));
    const unsigned i = unsigned(whole);
    const float f = C::widen(C::narrow(y - whole));
    return std::uint16_t(C::narrow(C::widen(kAsinA[i]) + f * C::widen(kAsinB[i])) | s);
}

template <class C, std::uint16_t (*Recip)(std::uint16_t)> inline std::uint16_t atan_elem(std::uint16_t x) {
    const std::uint16_t a = x & 0x7FFFu;
    if (a > 0x7C00u) return static_cast<std::uint16_t>(x | 0x0200u);
    if (a == 0x7C00u) return std::uint16_t(kHalfPi | (x & 0x8000u));
    const bool folded = ((a >> 10) & 0x1F) > 14;
    const std::uint16_t zh = folded ? Recip(a) : a;
    const float z = C::widen(zh);
    const std::uint16_t *k = z <= 0.25f ? kAtanLow : kAtanHigh;
    const float p = (C::widen(k[0]) * z + C::widen(k[1])) * z + C::widen(k[2]);
    const std::uint16_t r = folded ? C::narrow(C::widen(kHalfPi) - p) : C::narrow(p);
    return (x & 0x8000u) ? std::uint16_t(r | 0x8000u) : r;
}

} // namespace kxn::f16unary::detail

#endif
