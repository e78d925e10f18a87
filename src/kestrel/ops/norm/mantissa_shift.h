#ifndef KXN_OPS_NORM_MANTISSA_SHIFT_H
#define KXN_OPS_NORM_MANTISSA_SHIFT_H

// Mantissa–shift numbers of the fixed-point normalization precalculation: a value v is a signed 16-bit
// mantissa m and a signed shift s with v = m 2^(-15 - s). A normalized mantissa has its leading one at bit
// 14 (|m| in 16384 .. 32767); 0 is (0, 0). Products and sums keep 15 significant bits, rounded to nearest
// once per operation; 1/sqrt starts from a 16-entry table over the four mantissa bits after the leading
// one, interpolates linearly over the lower bits and takes one Newton step, which leaves it within one
// unit of the 15-bit mantissa of the exact value (odd exponents take the factor sqrt(1/2) as 23171 / 2^15).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

namespace kxn::mshift {

struct Pair {
    std::int32_t m = 0, s = 0;
};

// v 2^(-15 - s) for any 64-bit v, normalized: the bits below the mantissa rounded to nearest (halves away
// from zero), a carry past bit 14 taken into the shift.
inline Pair normalize(std::int64_t v, std::int64_t s) {
    if (v == 0) return {};
    const bool neg = v < 0;
    std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    int shift = std::bit_width(a) - 15;
    if (shift > 0) {
        a = (a + (std::uint64_t(1) << (shift - 1))) >> shift;
        if (a == 32768) {
            a = 16384;
            ++shift;
        }
    } else {
        a <<= -shift;
    }
    const std::int64_t m = static_cast<std::int64_t>(a);
    return {static_cast<std::int32_t>(neg ? -m : m), static_cast<std::int32_t>(s - shift)};
}

// A float's pair: the top 16 bits of its 31-bit mantissa word, rounded; s = 126 - e. A rounding that
// carries to 2^15 (a mantissa of all ones) is taken into the shift, so that the word keeps its sign.
// A float 0 gives (16384, 126), the value 2^-127.
inline Pair from_float(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::int64_t e = (bits >> 23) & 0xFFu;
    const std::int64_t word = std::int64_t((bits & 0x7FFFFFu) << 7) | (std::int64_t(1) << 30);
    std::int64_t m = ((bits >> 31 ? -word : word) + 32768) >> 16;
    std::int64_t s = 126 - e;
    if (m == 32768) {
        m = 16384;
        --s;
    }
    return {static_cast<std::int32_t>(m), static_cast<std::int32_t>(s)};
}

inline Pair from_uint(std::uint64_t v) {
    // Above 2^62 the top bit would be the sign: take one bit off first.
    if (v >> 62) return normalize(static_cast<std::int64_t>(v >> 1), -16);
    return normalize(static_cast<std::int64_t>(v), -15);
}

inline Pair mul(Pair a, Pair b) {
    if (a.m == 0 || b.m == 0) return {};
    return normalize(std::int64_t(a.m) * b.m, std::int64_t(15) + a.s + b.s);
}

// a - b, the operand of the smaller exponent (the larger shift) shifted right onto the other, by at most
// 15 bits (further, it is 0).
inline Pair sub(Pair a, Pair b) {
    if (b.m == 0) return a;
    if (a.m == 0) return normalize(-std::int64_t(b.m), b.s);
    const std::int64_t diff = std::int64_t(a.s) - b.s;
    std::int64_t ma = a.m, mb = b.m;
    if (diff > 0)
        ma = diff > 15 ? 0 : ma >> diff;
    else
        mb = -diff > 15 ? 0 : mb >> -diff;
    return normalize(ma - mb, std::min(a.s, b.s));
}

inline Pair neg(Pair a) {
    return a.m == 0 ? a : normalize(-std::int64_t(a.m), a.s);
}

// 2^15 / sqrt(2 + k / 8) rounded, k = 0 .. 16 (the last closes the interpolation at 4).
inline constexpr std::int32_t kRsqrtTable[17] = {23170, 22479, 21845, 21263, 20724, 20225, 19760, 19325, 18919,
                                                 18536, 18176, 17837, 17515, 17211, 16921, 16646, 16384};
inline constexpr std::int32_t kSqrtHalf = 23171;

// 1/sqrt(a) for a > 0 (a normalized mantissa; (0, 0) otherwise). With X = m / 2^13 in [2, 4) and
// a = X 2^n (n = -2 - s): 1/sqrt(X) is R / 2^15, R from the table, then for odd n times sqrt(1/2).
inline Pair rsqrt(Pair a) {
    if (a.m < 16384) return {};
    const std::int64_t m = a.m;
    const unsigned k = static_cast<unsigned>((m >> 10) & 15);
    const std::int64_t lo = m & 0x3FF;
    const std::int64_t y0 = kRsqrtTable[k] + (((kRsqrtTable[k + 1] - kRsqrtTable[k]) * lo + 512) >> 10);
    // y1 = y0 (3 - X y0^2 / 2^30) / 2 with X y0^2 / 2^30 = m y0^2 / 2^43, kept to 8 bits below the
    // mantissa so that the odd exponent's factor and the final rounding each cost at most half a unit.
    const std::int64_t e = m * y0 * y0;
    const std::int64_t r = (y0 * ((std::int64_t(3) << 43) - e) + (std::int64_t(1) << 35)) >> 36;
    const std::int64_t n = -2 - std::int64_t(a.s);
    if ((n & 1) == 0) return normalize(r, n / 2 + 8);
    return normalize(r * kSqrtHalf, 23 + ((n - 1) >> 1));
}

// The 16-bit words a pair is stored as: the mantissa's two's complement, the shift modulo 2^16.
inline std::uint16_t word(std::int32_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
}
inline std::int32_t signed_word(std::uint16_t w) {
    return static_cast<std::int16_t>(w);
}

} // namespace kxn::mshift

#endif
