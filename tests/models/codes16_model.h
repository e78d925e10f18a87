#ifndef TESTS_SUPPORT_CODES16_MODEL_H
#define TESTS_SUPPORT_CODES16_MODEL_H

// A model of the 16-bit elu, hard sigmoid, hard swish and softplus written apart from the engine: integer
// steps as exact arithmetic on doubles (every value below 2^53) with floor for each shift, the words and
// factors derived here from the float bits, and the float-bit exponential in 64-bit integers. It shares no
// code with the kernels, so that a wrong width, wrap or rounding in them shows as a difference.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace model16 {

inline double clampd(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
inline double s16(double v) {
    return clampd(v, -32768, 32767);
}
inline double s32(double v) {
    return clampd(v, -2147483648.0, 2147483647.0);
}
inline double u16(double v) {
    return clampd(v, 0, 65535);
}
// floor(v 2^s) for any integer s.
inline double fl2(double v, int s) {
    return std::floor(std::ldexp(v, s));
}

// A positive factor as mantissa m (15 bits, leading one at bit 14) and the shift difference L - R, from
// the float's bits plus 256: v ~ m 2^(L - R - 15).
struct Word {
    double m;
    int L, R;
};
inline Word word15(float v) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v) + 256u;
    const int e = int((b >> 23) & 255u);
    Word w{double(((b >> 9) & 0x3FFFu) | 0x4000u), 0, 0};
    if (e >= 127)
        w.L = e - 126;
    else if (e >= 112 && e <= 125)
        w.L = 1, w.R = 127 - e;
    else if (e < 112)
        w.R = 126 - e;
    return w;
}

// --- elu ---
inline std::uint16_t elu(std::uint16_t q, float s_in, std::int32_t z_in, float s_out_recip, std::int32_t z_out,
                         float alpha) {
    const Word w1 = word15(s_in * s_out_recip), w2 = word15(s_in / 0.693147182464599609375f),
               w3 = word15(alpha * s_out_recip);
    if (q >= z_in) {
        const double d = double(q) - z_in;
        double v = fl2(d * w1.m * 2, -16);
        v = fl2(v, w1.L - w1.R);
        return std::uint16_t(u16(z_out + clampd(v, 0, 65535)));
    }
    const double d = double(z_in) - q;
    const double P = d * w2.m;
    const double Yq = fl2(P, w2.L - w2.R + 1);
    const double F = Yq - 65536.0 * std::floor(Yq / 65536.0);
    const double I = clampd(fl2(P, w2.L - w2.R - 15), 0, 65535);
    const double f = std::min(65536 - F, 65535.0);
    static const double c3[4] = {987, 1180, 1401, 1676}, c2[4] = {7850, 7560, 6894, 5648},
                        c1[4] = {22715, 22791, 23130, 24076}, c0[4] = {1, 8, 66, 307};
    const int k = int(f) >> 14;
    double y = c3[k];
    y = s16(fl2(y * f + c2[k] * 32768, -16));
    y = s16(fl2(y * f + c1[k] * 32768, -16));
    y = s16(fl2(y * f - c0[k] * 32768, -16));
    const double E = std::min(65535.0, 16384 + s16(y + 1));
    const double s = s16((w3.L - w3.R - 15) - I);
    double T = fl2(E * w3.m * 2, -16);
    T = s > 16 ? 65535 : s < -16 ? 0 : clampd(fl2(T, int(s)), 0, 65535);
    const double B = std::trunc(double(std::fmaf(-alpha, s_out_recip, float(z_out))));
    return std::uint16_t(u16(T + B));
}

// --- hard sigmoid (output scale 2^-16, zero point 0) ---
inline std::uint16_t hardsigmoid(std::uint16_t q, float s_in, std::int32_t z_in, float alpha, float beta) {
    const float K = s_in * alpha * 65536.0f;
    const int E = K > 1.0f ? int((std::bit_cast<std::uint32_t>(K) >> 23) & 255u) - 126 : 0;
    const double M = std::min(2147483647.0, std::max(0.0, double(std::round(K * std::ldexp(1.0f, 31 - E)))));
    const double Bq = std::min(2147483647.0, std::max(0.0, double(std::round(beta * 65536.0f))));
    const double d = double(q) - (z_in & 0xFFFF);
    const double t = s32(std::ldexp(d, E));
    const double m_hi = std::floor(M / 65536), m_lo = M - 65536 * m_hi;
    const double p = s32(fl2((t * m_hi + fl2(t * m_lo, -16)) * 2 + 32768, -16));
    return std::uint16_t(u16(s32(p + Bq)));
}

// --- hard swish ---
struct SwishWord {
    double m;
    int L, R;
};
inline SwishWord swish_word(float v, int Lmax, int Rmax) {
    const int e = int((std::bit_cast<std::uint32_t>(v * 1.000030517578125f) >> 23) & 255u);
    SwishWord w{0, std::min(std::max(e - 126, 0), Lmax), std::min(std::max(126 - e, 0), Rmax)};
    w.m = s16(std::round(double(v) * std::ldexp(1.0, 15 + w.R - w.L)));
    return w;
}
// q is the code's value (signed codes as negative numbers); the result clamped to lo..hi.
inline std::int32_t hardswish(std::int32_t q, float s_in, std::int32_t z_in, float s_out_recip, std::int32_t z_out,
                              double lo, double hi) {
    const SwishWord A = swish_word(s_in * s_out_recip, 6, 15), B = swish_word(s_in * 32768.0f / 3.0f, 14, 31);
    const double d = double(q) - z_in;
    const double xo = s32(fl2(std::ldexp(d, A.L) * A.m * 2 + 32768, -16));
    const double a = fl2(s32(fl2(std::ldexp(d, B.L) * B.m * 2 + 32768, -16)), -B.R);
    const double r = std::max(0.0, s16(fl2(s32(a + 32768) + 1, -1)));
    const double p = s32(fl2(xo * r * 2 + 32768, -16));
    const double y = s32(p + std::ldexp(double(z_out), A.R));
    const double o = A.R == 0 ? y : fl2(y + std::ldexp(1.0, A.R - 1), -A.R);
    return std::int32_t(clampd(o, lo, hi));
}
// The float form that takes over outside the fixed-point ratios.
inline std::int32_t hardswish_float(std::int32_t q, float s_in, std::int32_t z_in, float s_out_recip,
                                    std::int32_t z_out, double lo, double hi) {
    const float x = s_in * float(q - z_in);
    const float g = x + 3.0f;
    const float y = x * (g < 0.0f ? 0.0f : g > 6.0f ? 6.0f : g) / 6.0f;
    return std::int32_t(clampd(std::nearbyint(double(std::fmaf(y, s_out_recip, float(z_out)))), lo, hi));
}

// --- the float-bit exponential, 64-bit integers as written ---
inline float exp_bits(float t) {
    const std::int64_t b = std::bit_cast<std::uint32_t>(t);
    const std::int64_t m = (b & 0x7FFFFF) | 0x800000, e = (b >> 23) & 0xFF;
    const std::int64_t s = std::min<std::int64_t>(126 - e, 31);
    std::int64_t k = ((m * 0x5C55 + ((m * 0x1D80) >> 16)) * 2 + 32768) >> 16;
    k = s >= 0 ? k >> s : k << -s;
    std::int64_t v = (b >> 31) != 0 ? 0x3F800000 - k : 0x3F800000 + k;
    const std::int64_t f = (v >> 7) & 0xFFFF;
    std::int64_t a = 1897600 + ((f * 1277) >> 7);
    a = (a * f) >> 16;
    a = a - 2551968;
    a = (a * f) >> 16;
    v = v + a - 626;
    return std::bit_cast<float>(static_cast<std::uint32_t>(v));
}
inline float quartic(float t) {
    return (((-0.00066643988f * t - 0.0046107173f) * t + 0.10882615f) * t + 0.51270437f) * t + 0.70310849f;
}

// --- softplus of unsigned codes ---
inline std::uint16_t softplus(std::uint16_t q, float s_in, std::int32_t z_in, float s_out_recip, std::int32_t z_out,
                              float beta, float threshold) {
    const float T = threshold >= 0.0f && threshold < 5.0f ? threshold : 5.0f;
    const float k_in = beta * s_in, k_out = (1.0f / beta) * s_out_recip;
    const auto c = float(double(z_out) + 0.5);
    const float t = k_in * float(std::int32_t(q) - z_in);
    // Below -87 e^t is taken as 0, where the bit construction leaves the float range.
    const float y = t > T ? t : t < -87.0f ? 0.0f : t < -2.0f ? exp_bits(t) : quartic(t);
    const float v = y * k_out + c;
    return std::uint16_t(clampd(std::trunc(double(v)), 0, 65535));
}

} // namespace model16

#endif
