#ifndef TESTS_SUPPORT_F16ACT_MODEL_H
#define TESTS_SUPPORT_F16ACT_MODEL_H

// A model of the half-precision activations written from their definitions, sharing nothing with the
// kernels: halves are read as exact doubles and rounded back by search over the codes; each step the
// activations state in half precision is a float operation rounded to half; the tanh polynomial is
// evaluated from its table by segment rows in 64-bit integers and rounded back to half from its value.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fx::f16model {

inline double value(std::uint16_t h) {
    const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    if (e == 31) return m ? std::numeric_limits<double>::quiet_NaN() : ((h & 0x8000) ? -INFINITY : INFINITY);
    const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(m + 1024, e - 25);
    return (h & 0x8000) ? -v : v;
}
inline bool is_nan(std::uint16_t h) {
    return (h & 0x7FFF) > 0x7C00;
}
// Nearest half, ties to the even code, beyond the range infinity, NaN the quiet NaN 0x7E00.
inline std::uint16_t nearest(double v) {
    if (std::isnan(v)) return 0x7E00;
    const std::uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    const double m = std::fabs(v);
    if (m >= 65520.0) return sign | 0x7C00;
    unsigned lo = 0, hi = 0x7BFF; // the largest code whose value is at most m
    while (lo < hi) {
        const unsigned mid = (lo + hi + 1) / 2;
        if (value(static_cast<std::uint16_t>(mid)) <= m)
            lo = mid;
        else
            hi = mid - 1;
    }
    unsigned c = lo;
    if (c < 0x7BFF) {
        const double below = m - value(static_cast<std::uint16_t>(c));
        const double above = value(static_cast<std::uint16_t>(c + 1)) - m;
        if (above < below || (above == below && (c & 1))) ++c;
    }
    return static_cast<std::uint16_t>(sign | c);
}
// A float result as a half.
inline std::uint16_t half(float f) {
    return nearest(static_cast<double>(f));
}
inline float fv(std::uint16_t h) {
    return static_cast<float>(value(h));
}
// The value order of halves (NaN excluded): -0 below +0.
inline bool before(std::uint16_t a, std::uint16_t b) {
    const double x = value(a), y = value(b);
    return x < y || (x == y && (a & 0x8000) && !(b & 0x8000));
}
inline std::uint16_t hmin(std::uint16_t a, std::uint16_t b) {
    if (is_nan(a)) return b;
    if (is_nan(b)) return a;
    return before(b, a) ? b : a;
}
inline std::uint16_t hmax(std::uint16_t a, std::uint16_t b) {
    if (is_nan(a)) return b;
    if (is_nan(b)) return a;
    return before(a, b) ? b : a;
}

// The tanh polynomial's segments, as its table lists them: c3, c2, c1, c0.
inline constexpr int kSegments[16][4] = {
    {-1125, -36, -58, 32766},      {-742, -390, -117, 32746},     {-1192, -672, -250, 32702},
    {-1725, -1115, -475, 32613},   {-2424, -1760, -837, 32453},   {-3266, -2667, -1392, 32179},
    {-4178, -3894, -2214, 31735},  {-5006, -5465, -3385, 31044},  {-5405, -7354, -4987, 30007},
    {-4952, -9406, -7078, 28509},  {-3158, -11296, -9658, 26426}, {262, -12509, -12622, 23647},
    {4941, -12443, -15726, 20101}, {9594, -10586, -18595, 15800}, {12789, -6953, -20788, 10858},
    {13087, -2101, -21927, 5494}};

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
inline std::int64_t sat16(std::int64_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}
inline std::int64_t poly_q15(std::int64_t u) {
    const std::int64_t w = 65535 - u;
    const std::int64_t v = floor_div(w * w, 65536);
    const int *c = kSegments[v / 4096];
    const std::int64_t t = v % 4096;
    const auto r = [](std::int64_t p) { return floor_div(2 * p + 32768, 65536); };
    std::int64_t a = c[0];
    a = sat16(r(a * t) + c[1]);
    a = sat16(r(a * t) + c[2]);
    a = sat16(r(a * 2 * t) + c[3]);
    return a;
}
// p / 32768 (p > 0) as a half, its eleventh significant bit rounded half up.
inline std::uint16_t q15_to_half(std::int64_t p) {
    int e = 0;
    while (std::ldexp(1.0, e + 1) <= static_cast<double>(p))
        ++e; // 2^e <= p < 2^(e+1)
    double m = std::floor(std::ldexp(static_cast<double>(p), 10 - e) + 0.5);
    if (m == 2048.0) {
        m = 1024.0;
        ++e;
    }
    return nearest(std::ldexp(m, e - 10 - 15));
}

inline std::uint16_t tanh_core(std::uint16_t h) {
    const bool negative = (h & 0x8000) != 0;
    std::uint16_t a = h & 0x7FFF;
    if (a > 0x4500) a = 0x4500;
    std::uint16_t r;
    if (a > 0x33FF) {
        const std::int64_t q = static_cast<std::int64_t>(value(a) * 4096.0);
        r = q15_to_half(poly_q15(3 * q));
    } else {
        const float x = fv(a);
        const float c = fv(0xB533);
        r = half(x + fv(half(fv(half(x * c)) * fv(half(x * x)))));
    }
    return negative ? (r | 0x8000) : r;
}

inline std::uint16_t tanh(std::uint16_t x) {
    return hmin(tanh_core(x), 0x3C00);
}
// A NaN gives 1 or 0 by its sign, as tanh gives plus or minus one.
inline std::uint16_t sigmoid(std::uint16_t x) {
    const std::uint16_t h = is_nan(x) ? static_cast<std::uint16_t>(0x7E00 | (x & 0x8000)) : half(fv(x) * 0.5f);
    return hmin(half(fv(half(fv(tanh_core(h)) + 1.0f)) * 0.5f), 0x3C00);
}
inline std::uint16_t gelu(std::uint16_t h) {
    const float x = fv(h);
    const float c = (x * fv(0x29B9)) * (x * x) + x;
    const std::uint16_t z = half(c * 0.79788458f);
    const std::uint16_t t = hmin(tanh_core(z), 0x3C00);
    return half((fv(half(fv(t) + 1.0f)) * x) * 0.5f);
}
inline std::uint16_t swish(std::uint16_t h, std::uint16_t beta) {
    const float x = fv(h);
    const std::uint16_t z = half(x * fv(beta));
    const std::uint16_t hh = half(fv(z) * 0.5f);
    const std::uint16_t s = hmin(half(fv(half(fv(tanh_core(hh)) + 1.0f)) * 0.5f), 0x3C00);
    return half(x * fv(s));
}

// The float-bit exponential as its construction states it, in 64-bit integers; 0 where the result would
// fall below the normal floats, infinity above them.
inline float fast_exp(float t) {
    if (std::isnan(t)) return t;
    std::uint32_t b;
    std::memcpy(&b, &t, 4);
    const std::int64_t m = (b & 0x7FFFFF) | 0x800000;
    const int e = (b >> 23) & 0xFF;
    const int s = std::min(126 - e, 31);
    if (e >= 134) return (b >> 31) ? 0.0f : INFINITY;
    std::int64_t k = floor_div((m * 0x5C55 + floor_div(m * 0x1D80, 65536)) * 2 + 32768, 65536);
    k = s >= 0 ? floor_div(k, std::int64_t{1} << s) : k * (std::int64_t{1} << -s);
    const std::int64_t v0 = (b >> 31) ? 0x3F800000 - k : 0x3F800000 + k;
    const std::int64_t f = floor_div(v0, 128) & 0xFFFF;
    std::int64_t a = 1897600 + floor_div(f * 1277, 128);
    a = floor_div(a * f, 65536);
    a = a - 2551968;
    a = floor_div(a * f, 65536);
    const std::int64_t v = v0 + a - 626;
    if (v < 0x00800000) return 0.0f;
    if (v > 0x7F7FFFFF) return INFINITY;
    const auto bits = static_cast<std::uint32_t>(v);
    float r;
    std::memcpy(&r, &bits, 4);
    return r;
}

inline std::uint16_t elu(std::uint16_t h, float alpha) {
    if (is_nan(h)) return 0x7E00;
    const std::uint16_t p = hmax(0, h);
    const float e = fast_exp(fv(h));
    const std::uint16_t n = hmin(0, half((e - 1.0f) * alpha));
    return half(fv(p) + fv(n));
}

inline float softplus_quartic(float t) {
    return (((-0.00066643988f * t - 0.0046107173f) * t + 0.10882615f) * t + 0.51270437f) * t + 0.70310849f;
}
// beta as a half by the engine's conversion (results below 2^-14 truncated), the threshold as the
// operator takes it (outside [0, 5) it is 5).
inline std::uint16_t beta_half(float beta) {
    if (std::isnan(beta)) return 0x7E00;
    const double m = std::fabs(static_cast<double>(beta));
    const std::uint16_t sign = std::signbit(beta) ? 0x8000 : 0;
    if (m < std::ldexp(1.0, -14)) return static_cast<std::uint16_t>(sign | static_cast<unsigned>(std::ldexp(m, 24)));
    return nearest(beta);
}
inline std::uint16_t softplus(std::uint16_t h, float beta, float threshold) {
    const float T = (threshold >= 0.0f && threshold < 5.0f) ? threshold : 5.0f;
    const float t = fv(h) * fv(beta_half(beta));
    const float y = t > T ? t : (t < -2.0f ? fast_exp(t) : softplus_quartic(t));
    return half(y * (1.0f / beta));
}
inline std::uint16_t hardsigmoid(std::uint16_t h, float alpha, float beta) {
    const std::uint16_t v = half(fv(h) * fv(beta_half(alpha)) + beta);
    if (is_nan(v)) return 0x7E00;
    return hmin(hmax(v, 0), 0x3C00);
}
inline std::uint16_t hardswish(std::uint16_t h) {
    const float x = fv(h);
    const float s = x * fv(0x3155); // single precision: only x + 3 and the product become halves
    const std::uint16_t c = hmin(hmax(half(x + 3.0f), 0), 0x4600);
    return half(s * fv(c));
}

} // namespace fx::f16model

#endif
