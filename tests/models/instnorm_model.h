#ifndef TESTS_SUPPORT_INSTNORM_MODEL_H
#define TESTS_SUPPORT_INSTNORM_MODEL_H

// A scalar model of the quantized instance and group normalization chain, written from the steps'
// arithmetic on its own: exact sums of raw codes in 128 bits, the parameter step's three methods one
// channel at a time (single-precision rounding of the sums spelled out on the exact value, reciprocal
// square roots as the bit estimate and its Newton steps), and the apply steps' roundings (binary16 through
// the compiler's half type, ties to even in the reference).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace fx::inorm {

struct Sums {
    std::uint64_t s1 = 0, s2 = 0;
};
template <typename E> Sums sums(const std::vector<E> &codes) {
    unsigned __int128 a = 0, b = 0;
    for (E x : codes) {
        a += x;
        b += static_cast<unsigned __int128>(x) * x;
    }
    return {static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)};
}

// The four words of (b, d) of a partial-sums tensor [B, T, 4, D] (row t), flat.
inline void put(std::vector<std::int32_t> &w, std::uint32_t T, std::uint32_t D, std::uint32_t b, std::uint32_t t,
                std::uint32_t d, Sums s) {
    const std::size_t base = (std::size_t(b) * T + t) * 4 * D + d;
    w[base] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.s1));
    w[base + D] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.s1 >> 32));
    w[base + 2 * D] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.s2));
    w[base + 3 * D] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.s2 >> 32));
}

struct Quant {
    float eps, s_in, s_out;
    std::int32_t z_out;
};
struct AB {
    float a, b;
};

inline float rsqrt_newton(float x, int steps) {
    float y = std::bit_cast<float>(0x5f375a86u - (std::bit_cast<std::uint32_t>(x) >> 1));
    for (int i = 0; i < steps; ++i)
        y = y * (1.5f - ((0.5f * x) * y) * y);
    return y;
}
// v truncated to `keep` bits after its leading one, as the exact integer.
inline std::uint64_t keep_bits(std::uint64_t v, int keep) {
    const int top = 63 - std::countl_zero(v | 1);
    return top > keep ? v >> (top - keep) << (top - keep) : v;
}

// One channel's a and b. selector 0: single precision; otherwise exact variance for n <= 65535 (s1 then
// the saturated sum of the rows' low words), double precision above.
inline AB params(Sums s, std::uint64_t s1_low, std::uint64_t n, unsigned selector, float gamma, float beta,
                 const Quant &q) {
    const float e = q.eps / (q.s_in * q.s_in);
    const float fn = float(n), inv_s = 1.0f / q.s_out, z = float(q.z_out);
    if (selector == 0) {
        // 33 bits kept, then to 24 with halves up.
        const std::uint64_t t33 = keep_bits(s.s1, 32);
        const int top = 63 - std::countl_zero(t33 | 1);
        std::uint64_t r = t33;
        if (top > 23) {
            const std::uint64_t ulp = std::uint64_t(1) << (top - 23);
            r = (t33 + ulp / 2) / ulp * ulp;
        }
        const float f1 = float(r), f2 = float(keep_bits(s.s2, 22));
        const float mean = f1 * (1.0f / fn);
        const float t = std::max(f2 - f1 * mean, 0.0f);
        if (t == 0.0f) return {0.0f, beta * inv_s + z};
        const float a = rsqrt_newton(t * (1.0f / fn) + e, 2) * (gamma * inv_s);
        return {a, (beta * inv_s - a * mean) + z};
    }
    if (n <= 65535) {
        const unsigned __int128 num128 =
            static_cast<unsigned __int128>(n) * s.s2 - static_cast<unsigned __int128>(s1_low) * s1_low;
        const auto num = static_cast<std::uint64_t>(num128);
        const float inv_n2 = 1.0f / (fn * fn);
        float v = 0.0f, k = inv_n2;
        for (int i = 0; i < 4; ++i, k *= 65536.0f)
            v += float((num >> (16 * i)) & 0xFFFF) * k;
        const float mean = float(s1_low & 0xFFFF) * (1.0f / fn) + float((s1_low >> 16) & 0xFFFF) * (65536.0f / fn);
        const float x = v + e;
        float r = 0.0f;
        if (num != 0)
            r = x < std::numeric_limits<float>::min() ? rsqrt_newton(std::ldexp(x, 24), 3) * 4096.0f
                                                      : rsqrt_newton(x, 3);
        const float a = (gamma * inv_s) * r;
        return {a, (beta * inv_s - a * mean) + z};
    }
    // 1/N and 1/s_out as doubles, the statistics by products with them.
    const double inv_n = 1.0 / double(fn), inv_so = 1.0 / double(q.s_out), mean = double(s.s1) * inv_n;
    const double g = double(gamma) / std::sqrt(double(s.s2) * inv_n - mean * mean + double(e));
    return {float(g * inv_so), float((double(beta) - g * mean) * inv_so + double(q.z_out))};
}

// The apply steps: reference (double, then float, ties to even), 8-bit vector (through binary16, then
// truncated), 16-bit vector (truncated). All clamp to the code range; NaN gives 0.
inline std::uint32_t apply_ref(std::uint32_t x, AB p, std::uint32_t top) {
    const float v = float(double(x) * double(p.a) + double(p.b));
    if (std::isnan(v)) return 0;
    return static_cast<std::uint32_t>(std::clamp(double(std::nearbyint(v)), 0.0, double(top)));
}
inline std::uint32_t apply_u8(std::uint32_t x, AB p) {
    const float t = p.a * float(x) + (p.b + 0.5f);
    const float h = static_cast<float>(static_cast<_Float16>(t));
    if (!(h > 0.0f)) return 0;
    return h >= 255.0f ? 255u : static_cast<std::uint32_t>(h);
}
inline std::uint32_t apply_u16(std::uint32_t x, AB p) {
    const float t = p.a * float(x) + (p.b + 0.5f);
    if (!(t > 0.0f)) return 0;
    return t >= 65535.0f ? 65535u : static_cast<std::uint32_t>(t);
}

} // namespace fx::inorm

#endif
