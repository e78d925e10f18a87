// The reference half-precision conversions: exponent and mantissa arithmetic, one value at a time, the
// model that the branch-free conversions and the processor's must equal.

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/f16_convert.h"

namespace kxn::half::ref {

float half_to_float(std::uint16_t h) {
    const bool neg = (h & 0x8000u) != 0;
    const int e = (h >> 10) & 0x1F;
    const int m = h & 0x3FF;
    float v;
    if (e == 0x1F) {
        if (m == 0) {
            v = INFINITY;
        } else {
            const std::uint32_t bits = 0x7F800000u | (std::uint32_t(m) << 13);
            v = std::bit_cast<float>(bits);
        }
    } else if (e == 0) {
        v = std::ldexp(static_cast<float>(m), -24);
    } else {
        v = std::ldexp(static_cast<float>(m + 1024), e - 25);
    }
    return neg ? -v : v;
}

std::uint16_t float_to_half(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t mag = bits & 0x7FFFFFFFu;
    if (mag > 0x7F800000u) return 0x7E00u;
    if (mag == 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7C00u);
    // |f| = q * 2^-24 exactly as a double; round q to an integer, ties to even.
    const double q = std::ldexp(static_cast<double>(std::bit_cast<float>(mag)), 24);
    if (q < 2048.0) { // subnormal or smallest normals: the code is the rounded count of 2^-24 steps
        const double r = std::nearbyint(q); // the default mode rounds ties to even
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(r));
    }
    int e = 0;
    const double fr = std::frexp(static_cast<double>(std::bit_cast<float>(mag)), &e); // [0.5, 1)
    // Eleven significant bits: significand s in [1024, 2048) scaled by 2^(e - 11).
    double s = std::nearbyint(std::ldexp(fr, 11));
    if (s == 2048.0) {
        s = 1024.0;
        ++e;
    }
    const int biased = e - 1 + 15;
    if (biased >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    return static_cast<std::uint16_t>(sign | (biased << 10) | (static_cast<int>(s) - 1024));
}

} // namespace kxn::half::ref
