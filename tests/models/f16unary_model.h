#ifndef TESTS_SUPPORT_F16UNARY_MODEL_H
#define TESTS_SUPPORT_F16UNARY_MODEL_H

// Models of the half-precision vector reciprocal and floor division written from their constructions,
// sharing nothing with the kernels: operands split with frexp, the cubic evaluated in 64-bit integers,
// the floor taken with the library on the assembled float, halves rounded back by search.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "models/f16act_model.h"

namespace fx::f16unary_model {

namespace m = fx::f16model;

// The fixed-point cubic, rounded products, coefficients at rounded half weight.
inline std::uint16_t recip(std::uint16_t x) {
    const std::uint16_t sign = x & 0x8000, a = x & 0x7FFF;
    if (a > 0x7C00) return static_cast<std::uint16_t>(x | 0x200);
    if (a == 0x7C00) return sign;
    if (a < 0x0101) return static_cast<std::uint16_t>(sign | 0x7BFF);
    static const std::int64_t kC[4][4] = {{-10589, 31252, 32706, 32769},
                                          {-4493, 22793, 30635, 32590},
                                          {-2348, 16481, 27505, 32066},
                                          {-1306, 11849, 24054, 31205}};
    int ex = 0;
    const double fr = std::frexp(m::value(a), &ex);            // |x| = fr 2^ex, fr in [0.5, 1)
    const std::int64_t t = std::int64_t((fr * 2 - 1) * 65536); // exact: at most 10 fraction bits
    const int E = ex - 1 + 127;
    const std::int64_t *c = kC[t >> 14];
    const auto hi = [t](std::int64_t p) { return (p * t + 32768) >> 16; };
    const auto sat = [](std::int64_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); };
    std::int64_t p = sat(hi(c[0]) + (c[1] + 1) / 2);
    p = sat(hi(p) - (c[2] + 1) / 2);
    p = sat(hi(p) + (c[3] + 1) / 2);
    int z = 0;
    while (z < 16 && !((p << z) & 0x8000))
        ++z;
    const unsigned mant = unsigned(((p << z) & 0xFFFF) >> 5) & 0x3FF;
    const int field = 143 - E - z;
    const unsigned r =
        field >= 1 ? (unsigned(field) << 10) | mant : (1 - field > 15 ? 0 : (0x400 | mant) >> (1 - field));
    return static_cast<std::uint16_t>(r | sign);
}

inline float as_float(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
inline std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// floor(a / b) by the construction: Newton reciprocal of the divisor's mantissa in float, the quotient's
// exponent in integers, the floor on the assembled float.
inline std::uint16_t floor_div(std::uint16_t ah, std::uint16_t bh) {
    struct Op {
        bool neg;
        int e;
        float m;
    };
    const auto split = [](std::uint16_t h) {
        float v = m::fv(h);
        int c = 0;
        if ((bits(v) & 0x7F000000u) == 0) {
            v = std::ldexp(v, 23);
            c = 23;
        }
        const std::uint32_t p = bits(v);
        return Op{(p >> 31) != 0, int((p >> 23) & 0xFF) - c, as_float((p & 0x7FFFFF) | (126u << 23))};
    };
    const Op x = split(ah), y = split(bh);
    float r = as_float(0x4034B4B5u) + as_float(0xBFF0F0F1u) * y.m;
    for (int i = 0; i < 3; ++i) {
        const float my_r = y.m * r;
        r = r * (2.0f - my_r);
    }
    const float qm = x.m * r;
    const int e = x.e - y.e + int((bits(qm) >> 23) & 0xFF) - 127;
    const std::uint32_t M = bits(qm) & 0x7FFFFF, s = x.neg != y.neg ? 0x80000000u : 0;
    std::uint32_t q;
    if (e > 127)
        q = s | 0x7FFFFFFF;
    else if (e < -126)
        q = s | ((0x800000u | M) >> std::min(-126 - e, 24));
    else
        q = s | (std::uint32_t(e + 127) << 23) | M;
    if (q == 0x80000000u) return 0x8000;
    const int ef = int((q >> 23) & 0xFF) - 127;
    float f;
    if (ef < 0) {
        f = s ? -1.0f : 0.0f;
    } else if (ef == 128) { // the saturated magnitude: its mantissa cleared gives the infinity
        f = as_float(q & 0xFF800000u);
    } else {
        f = std::floor(as_float(q)); // the library's floor is the cleared bits, less one below zero
    }
    return m::half(f);
}

// e^t as the construction builds it on the bits of a float: |t| log2 e in Q23 added to (or taken from)
// the pattern of 1.0, then the cubic correction of the mantissa; beyond the float range +inf or +0.
inline float exp_bits(float t) {
    const std::uint32_t b = bits(t);
    const int E = int((b >> 23) & 0xFF);
    const std::int64_t M = std::int64_t(b & 0x7FFFFF) + 0x800000;
    std::int64_t z = (M * 0x5C551D80LL + (1LL << 30)) / (1LL << 31); // positive: floor
    const int sh = 126 - E;
    if (sh >= 0)
        z >>= std::min(sh, 31);
    else if (-sh > 16)
        z = 1LL << 40;
    else
        z *= std::int64_t(1) << -sh;
    const bool neg = (b >> 31) != 0;
    if (!neg && z >= (1LL << 30)) return as_float(0x7F800000u);
    if (neg && z >= 0x3F800000LL) return 0.0f;
    const std::int64_t p = neg ? 0x3F800000LL - z : 0x3F800000LL + z;
    const std::int64_t u = (p / 128) % 65536;
    const std::int64_t p1 = 1897600 + (u * 1277) / 128;
    const auto fl = [](std::int64_t v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); }; // floor
    const std::int64_t p2 = fl(p1 * u) - 0x26F0A0;
    const std::int64_t p3 = fl(p2 * u) - 626;
    return as_float(std::uint32_t(p + p3));
}
// ln x of a positive float: e = (bits - bits(2/3)) with the mantissa cleared, m = x / 2^k in [2/3, 4/3),
// the polynomial C f^2 + f in f = m - 1 with C = A f^2 + B.
inline float log_reduced(float x) {
    const std::uint32_t b = bits(x);
    const std::uint32_t e = (b - 0x3F2AAAABu) & 0xFF800000u;
    const float m = as_float(b - e), k = float(std::int32_t(e) / 8388608);
    const float f = m - 1.0f, f2 = f * f;
    const float A = as_float(0x3E6C6089u) * f + as_float(0xBE8EF46Du);
    const float B = as_float(0x3EA9E519u) * f + as_float(0xBEFF712Du);
    return k * as_float(0x3F317215u) + ((A * f2 + B) * f2 + f);
}
inline std::uint16_t pow(std::uint16_t x, std::uint16_t y) {
    if (x == 0) return 0;
    const float xf = m::fv(x), yf = m::fv(y);
    if ((x & 0x8000) || (x & 0x7C00) == 0x7C00 || (y & 0x7C00) == 0x7C00) return m::half(std::pow(xf, yf));
    return m::half(exp_bits(yf * log_reduced(xf)));
}
inline std::uint16_t exp(std::uint16_t x) {
    if (m::is_nan(x)) return static_cast<std::uint16_t>(x | 0x200);
    return m::half(exp_bits(m::fv(x)));
}
inline std::uint16_t log(std::uint16_t x) {
    if (m::is_nan(x)) return static_cast<std::uint16_t>(x | 0x200);
    if ((x & 0x7FFF) == 0) return 0xFC00;
    if (x & 0x8000) return 0x7E00;
    if (x == 0x7C00) return 0x7C00;
    if (x == 0x3C00) return 0;
    const bool sub = (x & 0x7C00) == 0;
    const std::uint16_t q = sub ? m::half(m::fv(x) * 1024.0f) : x;
    const int e = (q >> 10) & 0x1F;
    const float u = m::fv(static_cast<std::uint16_t>((q & 0x83FF) | 0x3800)) - 1.0f;
    const float c[5] = {as_float(0x3F802599u), as_float(0xBEF38329u), as_float(0x3F04D8E2u), as_float(0x3EB6AD33u),
                        as_float(0x3F7ECCF1u)};
    const float P = u * (c[0] + u * (c[1] + u * (c[2] + u * (c[3] + u * c[4]))));
    const float T = e == 0 ? as_float(0x00C601D0u) : (e == 31 ? 0.0f : float(e - 14) * as_float(0x3F317218u));
    return m::half((P + T) - (sub ? as_float(0x40DDCE9Eu) : 0.0f));
}
inline std::uint16_t root(std::uint16_t x, bool sqrt) {
    if (m::is_nan(x)) return static_cast<std::uint16_t>(x | 0x200);
    if ((x & 0x7FFF) == 0) return sqrt ? x : static_cast<std::uint16_t>(0x7C00 | x);
    if (x & 0x8000) return 0x7E00;
    if (x == 0x7C00) return sqrt ? 0x7C00 : 0;
    const bool sub = (x & 0x7C00) == 0;
    const std::uint16_t q = sub ? m::half(m::fv(x) * 1024.0f) : x;
    const float y0 = m::fv(static_cast<std::uint16_t>(0x5994 - q / 2)), h = m::fv(q) * 0.5f, c = sub ? 32.0f : 1.0f;
    const float y1 = y0 * (1.5f - h * (y0 * y0));
    const float y2 = y1 * (1.5f - h * (y1 * y1));
    return m::half(sqrt ? y2 * (c * m::fv(x)) : y2 * c);
}
// The segment cubic: c from the start coefficient, three steps of the upper 16 bits of c t16 plus or minus
// half a coefficient, saturated.
inline std::int64_t segment(std::int64_t t16, const int (&co)[4], const int (&sg)[3]) {
    std::int64_t c = co[0];
    const auto hi = [](std::int64_t v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); };
    for (int k = 0; k < 3; ++k)
        c = std::clamp<std::int64_t>(hi(c * t16) + sg[k] * (co[k + 1] / 2), -32768, 32767);
    return c;
}
inline std::uint16_t sin(std::uint16_t x) {
    if ((x & 0x7FFF) >= 0x7C00) return 0x7E00;
    static const int kS[4][4] = {{-5197, 0x0022, 0x648A, 0x0001},
                                 {-4405, 0x0506, 0x65E2, 0x0021},
                                 {-2951, 0x163E, 0x6EAE, 0x01A5},
                                 {-975, 0x3932, 0x8935, 0x0864}};
    const std::uint16_t v = m::half(m::fv(x & 0x7FFF) * as_float(0x3E22F987u));
    const float f = m::fv(m::half(m::fv(v) - std::floor(m::fv(v))));
    const std::int64_t p = std::min<std::int64_t>(std::int64_t(std::floor(double(f) * 65536 + 0.5)), 65535);
    const std::int64_t pp = p % 32768, q = pp > 0x3FFF ? 0x7FFF - pp : pp, t16 = q * 4;
    const std::int64_t c = segment(t16, kS[t16 / 16384], {-1, 1, -1});
    const std::uint16_t mag = m::half(float((c + 1) * 2) * as_float(0x38800006u));
    return ((x & 0x8000) != 0) != (p > 0x7FFF) ? static_cast<std::uint16_t>(mag ^ 0x8000) : mag;
}
inline std::uint16_t atan(std::uint16_t x) {
    const std::uint16_t a = x & 0x7FFF;
    if (a > 0x7C00) return static_cast<std::uint16_t>(x | 0x200);
    if (a == 0x7C00) return static_cast<std::uint16_t>(0x3E48 | (x & 0x8000));
    const bool folded = ((a >> 10) & 0x1F) > 14;
    const float z = m::fv(folded ? recip(a) : a);
    const std::uint16_t *k = nullptr;
    static const std::uint16_t lo[3] = {0xB005, 0x3C0C, 0x8665}, hi[3] = {0xB4E9, 0x3C6A, 0xA204};
    k = z <= 0.25f ? lo : hi;
    const float p = (m::fv(k[0]) * z + m::fv(k[1])) * z + m::fv(k[2]);
    const std::uint16_t r = folded ? m::half(m::fv(0x3E48) - p) : m::half(p);
    return (x & 0x8000) ? static_cast<std::uint16_t>(r | 0x8000) : r;
}

} // namespace fx::f16unary_model

#endif
