#ifndef TESTS_SUPPORT_F16UNARY_MODEL_H
#define TESTS_SUPPORT_F16UNARY_MODEL_H

// Models of the half-precision vector reciprocal and floor division written from their constructions,
// sharing nothing with the kernels: operands split with frexp, the cubic evaluated in 64-bit integers,
// the floor taken with the library on the assembled float, halves rounded back by search.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/f16act_model.h"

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

} // namespace fx::f16unary_model

#endif
