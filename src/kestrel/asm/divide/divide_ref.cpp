// Scalar references of the division kernels: the stated steps per element in 64-bit integers.

#include <cstdint>

#include "divide/divide.h"

namespace {

using i64 = std::int64_t;

i64 clamp(i64 v, i64 lo, i64 hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
i64 sat16(i64 v) {
    return clamp(v, -32768, 32767);
}
i64 sat_u16(i64 v) {
    return clamp(v, 0, 65535);
}
// Rounds halves up, also for negative v: -3 by 1 gives -1. A count of 0 is taken apart because 1
// << (s - 1) would shift by -1.
i64 round_shift(i64 v, int s) {
    return s == 0 ? v : (v + (i64(1) << (s - 1))) >> s;
}
// Same value as (p x m + 16384) >> 15. Only -32768 x -32768 reaches 32768 and is saturated.
i64 q15_mul(i64 p, i64 m) {
    return sat16((2 * p * m + 32768) >> 16);
}
i64 as_i16(i64 v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}
// Redundant sign bits of a signed 16-bit value: 15 for 0 and -1.
int cls16(i64 v) {
    // Counts how far v can move left in 16 bits and still come back unchanged: 100 survives a
    // shift by 8 (25600) but not by 9, so the count is 8.
    int n = 0;
    while (n < 15 && as_i16(v << (n + 1)) >> (n + 1) == v)
        ++n;
    return n;
}
int clz16(i64 v) {
    // v must not be negative: the right shift would settle at -1 and the loop would not end.
    int n = 16;
    while (v != 0) {
        v >>= 1;
        --n;
    }
    return n;
}
// The result of __builtin_clz is undefined for 0.
int clz32(std::uint32_t v) {
    return v == 0 ? 32 : __builtin_clz(v);
}

i64 reciprocal(i64 dn) {
    // For dn = 32767, x = 65532 selects segment 3; y goes to -6582, then 8192, against 2^28 /
    // 32767 = 8192.25.
    const i64 x = (dn << 2) & 0xFFFF, s = x >> 14;
    const auto &c = kxn::kDivideRecip[s];
    i64 y = c[0];
    y = sat16((y * x - i64(c[1]) * 32768) >> 16);
    return sat16((y * x + i64(c[2]) * 32768) >> 16);
}

struct Scale {
    i64 m, e;
};
Scale scale_of(std::uint32_t w) {
    return {as_i16(w), static_cast<std::int16_t>(w >> 16)};
}
// The same word with an unsigned mantissa, as the 16-bit kernels multiply it.
Scale scale_u_of(std::uint32_t w) {
    return {w & 0xFFFF, static_cast<std::int16_t>(w >> 16)};
}

// Shift v (a signed 16-bit quantity) by sh with the saturation and underflow rules of the 8-bit kernels.
i64 shift_u8(i64 v, i64 sh, i64 d, i64 num) {
    // The side of the saturation follows num, so a zero numerator over a zero divisor saturates
    // upward.
    const i64 sat = num >= 0 ? 32767 : -32768;
    i64 r;
    if (d == 0 || sh > cls16(v))
        r = sat;
    else
        r = sh >= 0 ? v << sh : v >> (-sh > 62 ? 62 : -sh);
    // The underflow test overrides the saturation, so a count below -15 gives 0 even for a zero
    // divisor.
    return sh < -15 ? 0 : r;
}

struct U8Parts {
    i64 num, d, nd, na, num_n, r;
};
U8Parts u8_parts(i64 a, i64 b, std::uint32_t zp) {
    const i64 zb = zp & 0xFF, za = (zp >> 16) & 0xFF;
    U8Parts p;
    // With za = 10 and zb = 5, a = 20 and b = 1 give num = -10 and d = 4: the divisor's sign moves
    // into num.
    p.num = b >= zb ? a - za : za - a;
    p.d = b >= zb ? b - zb : zb - b;
    p.nd = cls16(p.d);
    p.na = cls16(p.num);
    p.num_n = as_i16(p.num << p.na);
    p.r = reciprocal(as_i16(p.d << p.nd));
    return p;
}
std::uint8_t u8_out(i64 v, std::uint32_t zo) {
    // v counts half codes, hence the doubled zero point and the rounding shift by one.
    return static_cast<std::uint8_t>(clamp(round_shift(sat16(v + 2 * as_i16(zo)), 1), 0, 255));
}

// r = -1 marks a zero divisor; a real reciprocal is positive, so the kernels only test its sign.
struct U16Parts {
    bool neg;
    i64 ln, ld, an_n, r;
};
i64 norm16(i64 v) {
    return v >= 32768 ? v >> 1 : (v << (clz16(v) - 1)) & 0x7FFF;
}
U16Parts u16_parts(i64 a, i64 b, std::uint32_t zp) {
    const i64 zb = zp & 0xFFFF, za = zp >> 16;
    const i64 an = a >= za ? a - za : za - a, d = b >= zb ? b - zb : zb - b;
    return {(a < za) != (b < zb), clz16(an), clz16(d), norm16(an), d == 0 ? -1 : reciprocal(norm16(d))};
}
// X shifted by sh as a 32-bit unsigned value; 0 below -31.
i64 shift_u32(i64 x, i64 sh) {
    // Callers first reject a count above clz32(x), so the left shift loses no set bit; x = 0
    // allows 32, which 64-bit arithmetic handles.
    if (sh < -31) return 0;
    return sh >= 0 ? (x << sh) & 0xFFFFFFFF : x >> -sh;
}
std::uint16_t u16_out(bool neg, i64 q, std::uint32_t zo) {
    const i64 z = zo & 0xFFFF;
    return static_cast<std::uint16_t>(neg ? sat_u16(z - q) : sat_u16(z + q));
}

} // namespace

namespace kxn::ref {

void vexa_divide_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::int32_t n,
                    std::uint32_t zero_points, std::uint32_t zo, std::uint32_t scale) {
    const Scale s = scale_of(scale);
    for (i64 i = 0; i < divide_bytes_touched(n); ++i) {
        const U8Parts p = u8_parts(a[i], b[i], zero_points);
        const i64 P = q15_mul(q15_mul(p.num_n, s.m), p.r);
        // 90 / 3 at factor 0.5 (m = 16384, e = 0): P = 3841, count 13 - 8 - 12 = -7, 30 half
        // codes, code 15 plus zo.
        out[i] = u8_out(shift_u8(P, p.nd - p.na - 12 + s.e, p.d, p.num), zo);
    }
}

void vexa_floor_divide_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::int32_t n,
                          std::uint32_t zero_points, std::uint32_t zo, std::uint32_t quotient_scale,
                          std::uint32_t out_scale) {
    const Scale s1 = scale_of(quotient_scale), s2 = scale_of(out_scale);
    for (i64 i = 0; i < divide_bytes_touched(n); ++i) {
        const U8Parts p = u8_parts(a[i], b[i], zero_points);
        const i64 P = q15_mul(q15_mul(p.num_n, p.r), s1.m);
        const i64 k = p.na - p.nd + 13 - s1.e;
        const i64 kc = clamp(k, 0, 15); // no fraction bits below 0
        // The arithmetic shift floors toward minus infinity: -7 / 2 at factor 1 has P = -7168 with
        // k = 11, and F = -8192 stands for -4.
        const i64 F = (P >> kc) << kc;
        const i64 G = q15_mul(F, s2.m);
        const i64 sh = k >= 15 ? s2.e - 14 : p.nd - p.na - 12 + s1.e + s2.e;
        out[i] = u8_out(shift_u8(G, sh, p.d, p.num), zo);
    }
}

void vexa_divide_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::int32_t n,
                     std::uint32_t zero_points, std::uint32_t zo, std::uint32_t scale) {
    const Scale s = scale_u_of(scale);
    // n is a byte count, so the codes are half as many: n = 130 touches 256 bytes, 128 codes.
    for (i64 i = 0; i < divide_bytes_touched(n) / 2; ++i) {
        const U16Parts p = u16_parts(a[i], b[i], zero_points);
        const i64 X = sat_u16(round_shift(p.an_n * s.m, 15)) * (p.r < 0 ? 16384 : p.r);
        const i64 sh = (p.ld - p.ln) - 13 + s.e;
        if (p.r < 0 || sh > clz32(static_cast<std::uint32_t>(X))) {
            out[i] = p.neg ? 0 : 65535;
            continue;
        }
        out[i] = u16_out(p.neg, sat_u16(round_shift(shift_u32(X, sh), 15)), zo);
    }
}

void vexa_floor_divide_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::int32_t n,
                           std::uint32_t zero_points, std::uint32_t zo, std::uint32_t quotient_scale,
                           std::uint32_t out_scale) {
    const Scale s1 = scale_u_of(quotient_scale), s2 = scale_u_of(out_scale);
    const i64 unit = floor_divide_unit_u16(static_cast<std::uint32_t>(s2.m), static_cast<std::int32_t>(s2.e));
    for (i64 i = 0; i < divide_bytes_touched(n) / 2; ++i) {
        const U16Parts p = u16_parts(a[i], b[i], zero_points);
        const i64 X = sat_u16((p.an_n * s1.m) >> 15) * (p.r < 0 ? 16384 : p.r);
        const i64 j = clamp(28 - p.ld + p.ln - s1.e, 0, 31); // no fraction bits below 0
        const i64 Xf = (X >> j) << j;
        const i64 qf = sat_u16(round_shift(Xf, 15));
        // Compared after the reduction to 16 bits, so a fraction too small to change the reduced
        // value counts as none.
        const bool fractional = qf != sat_u16(round_shift(X, 15));
        // At most 65535 x 65535, which still fits the 32 bits that clz32 sees.
        const i64 Y = qf * s2.m;
        const i64 sh = (p.ld - p.ln) - 13 + s1.e + s2.e;
        if (p.r < 0 || sh > clz32(static_cast<std::uint32_t>(Y))) {
            out[i] = p.neg ? 0 : 65535;
            continue;
        }
        i64 q = sat_u16(round_shift(shift_u32(Y, sh), 15));
        if (p.neg && fractional) q = sat_u16(q + unit);
        out[i] = u16_out(p.neg, q, zo);
    }
}

// n counts elements here, not bytes, with no rounding up to whole vectors.
void vexa_divide_flat_i32(std::int32_t *out, const std::int32_t *a, const std::int32_t *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = divide_detail::divide_i32(a[i], b[i]);
}

} // namespace kxn::ref
