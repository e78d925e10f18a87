#ifndef KXN_ASM_FIXED16_H
#define KXN_ASM_FIXED16_H

// Fixed-point functions of unsigned 16-bit quantized codes: square root, reciprocal square root,
// exponential, natural logarithm, floor and round. Each caller derives its scale words once per execution
// (the *_params helpers below); the kernels then run integer arithmetic per code, with no float work apart
// from the reciprocal square root's float fallback. The per-code arithmetic is written out as inline
// functions in namespace kxn::fixed16 so that the kernels' loops inline it and the tests can state it.
//
// Shift counts that the scales drive outside the range a 32-bit shift allows are taken as the shift's
// limit (everything shifted out, or saturated), never as an undefined shift.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "common/code_sat.h"

namespace kxn::fixed16 {

// --- common pieces ---

using code_sat::clamp64;
using code_sat::sat16;
using code_sat::sat32;
using code_sat::sat_u16;
// An arithmetic right shift of a 64-bit value by any count from 0 on.
constexpr std::int64_t asr(std::int64_t v, int s) {
    return s >= 63 ? (v < 0 ? -1 : 0) : v >> s;
}
// A left shift of a value of at most 32 significant bits by any count from 0 on, saturated to 32 bits.
constexpr std::int64_t shl_sat32(std::int64_t v, int s) {
    v = sat32(v);
    if (v == 0) return 0;
    if (s >= 32) return v < 0 ? INT32_MIN : INT32_MAX;
    return sat32(v * (std::int64_t(1) << s));
}

// A positive float as a 15-bit mantissa (leading one at bit 14) and its biased exponent field, rounded to
// 15 significant bits: f ~ mant * 2^(exp_field - 141).
struct Split15 {
    std::uint32_t mant;
    std::int32_t exp_field;
};
inline Split15 split15(float f) {
    const std::uint32_t t = std::bit_cast<std::uint32_t>(f) + 256u;
    return {((t >> 9) & 0x3FFFu) | 0x4000u, static_cast<std::int32_t>((t >> 23) & 0xFFu)};
}
// The same with a 23-bit mantissa (leading one at bit 22) and the exponent e: f ~ mant * 2^(e - 23).
struct Split23 {
    std::uint32_t mant;
    std::int32_t exp;
};
inline Split23 split23(float f) {
    const std::uint32_t t = std::bit_cast<std::uint32_t>(f) + 1u;
    return {((t >> 1) & 0x3FFFFFu) | 0x400000u, static_cast<std::int32_t>((t >> 23) & 0xFFu) - 126};
}

// --- square root and reciprocal square root ---

// round(256 / sqrt(i + 0.5)) for i = 16..63: the seed of 2^13 / sqrt(n) for a normalized n whose top six
// bits are i (entries below 16 are never reached by a normalized value and stay 0).
inline constexpr std::uint16_t rsqrt_seed_table[64] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  63, 61, 60, 58, 57, 55,
    54, 53, 52, 51, 50, 49, 48, 47, 46, 46, 45, 44, 44, 43, 42, 42, 41, 41, 40, 40, 39, 39,
    38, 38, 38, 37, 37, 36, 36, 36, 35, 35, 35, 34, 34, 34, 33, 33, 33, 33, 32, 32,
};

// The factor f = mant * 2^(shift - 15) of a root kernel, and the left shift that decides whether the
// reciprocal square root can take it (above 16 it cannot: f reaches 2^16, or is infinite or NaN).
struct RootScale {
    std::uint32_t mant;
    std::int32_t shift; // S, in -8..16
    std::int32_t left;  // L before the clamp
};
inline RootScale root_scale(float f) {
    const Split15 s = split15(f);
    std::int32_t L = 0, R = 0;
    if (s.exp_field > 126) {
        L = s.exp_field - 126;
    } else if (s.exp_field < 126) {
        L = static_cast<std::int32_t>(clamp64(s.exp_field - 118, 0, 16));
        R = L + 126 - s.exp_field;
    }
    return {s.mant, static_cast<std::int32_t>(clamp64(L - R, -8, 16)), L};
}

// x = (q - o_in) mod 2^16 normalized: c leading zeros (even; 16 for x = 0) and n = x << c.
struct Normalized {
    std::uint32_t n;
    int c;
};
inline Normalized normalize_even(std::uint32_t x) {
    const int c = std::countl_zero(static_cast<std::uint16_t>(x)) & ~1;
    return {(x << c) & 0xFFFFu, c};
}
// About 2^17 / sqrt(n) for n in 0x4000..0xFFFF (0 for n = 0): the table seed and one Newton step.
inline std::uint32_t rsqrt_newton(std::uint32_t n) {
    const std::int32_t y0 = rsqrt_seed_table[n >> 10];
    const std::uint32_t p = n * static_cast<std::uint32_t>(y0 * y0);
    const std::int32_t e = static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 8));
    const std::int64_t d = sat16((std::int64_t(y0) * e * 2 + 0x8000) >> 16);
    return static_cast<std::uint16_t>(16 * y0 - d);
}
// (W + 2 o_out + 1) >> 1, the sum saturated at 32 bits, clamped to a code.
inline std::uint16_t root_output(std::int64_t w, std::int32_t o_out) {
    return static_cast<std::uint16_t>(sat_u16(sat32(w + 2 * std::int64_t(o_out) + 1) >> 1));
}
inline std::uint16_t rsqrt_lane(std::uint16_t q, std::uint16_t o_in, std::uint32_t mant, std::int32_t shift,
                                std::int32_t o_out) {
    const Normalized v = normalize_even(static_cast<std::uint16_t>(q - o_in));
    const std::uint64_t y = rsqrt_newton(v.n);
    const int s = (62 - 2 * shift - v.c) / 2; // 7..39
    // A zero input has no seed: its reciprocal root is +infinity, the largest code (as on the float form).
    return v.n == 0 ? std::uint16_t{65535} : root_output(static_cast<std::int64_t>((mant * y) >> s), o_out);
}
inline std::uint16_t sqrt_lane(std::uint16_t q, std::uint16_t o_in, std::uint32_t mant, std::int32_t shift,
                               std::int32_t o_out) {
    const Normalized v = normalize_even(static_cast<std::uint16_t>(q - o_in));
    const std::uint64_t p = std::uint64_t(v.n) * rsqrt_newton(v.n);
    const std::int64_t qv = sat32(static_cast<std::int64_t>((p * mant * 2 + 0x8000) >> 16));
    const int s = (32 - 2 * shift + v.c) / 2; // 0..32
    return root_output(qv >> s, o_out);
}
// The float form: a bit-trick seed and two Newton steps in single precision, rounded half away from zero.
inline std::uint16_t rsqrt_float_lane(std::uint16_t q, std::uint16_t o_in, float s_in, float r_out,
                                      std::int32_t o_out) {
    const float v = static_cast<float>(std::int32_t(q) - std::int32_t(o_in)) * s_in;
    const std::int32_t vb = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v)) >> 1;
    float y = std::bit_cast<float>(0x5F375A86u - static_cast<std::uint32_t>(vb));
    const float h = 0.5f * v;
    y = y * (1.5f - (h * y) * y);
    y = y * (1.5f - (h * y) * y);
    float r = y * r_out;
    r = r + (r < 0.0f ? -0.5f : 0.5f);
    std::int64_t i;
    if (r != r)
        i = 0;
    else if (r >= 2147483648.0f)
        i = INT32_MAX;
    else if (r <= -2147483648.0f)
        i = INT32_MIN;
    else
        i = static_cast<std::int32_t>(r);
    return static_cast<std::uint16_t>(sat_u16(sat32(i + o_out)));
}

// --- exponential ---

struct ExpParams {
    std::uint32_t mant_a, mant_b;
    std::int32_t shift_a, shift_b;
};
// a = s_in / ln 2 and b = r_out split; the output's exponent taken 14 lower for the polynomial's units.
inline ExpParams exp_q16_params(float s_in, float r_out) {
    const Split15 a = split15(s_in / 0.6931471824645996f);
    const Split15 b = split15(r_out);
    return {a.mant, b.mant, a.exp_field - 126, b.exp_field - 126 - 14};
}
inline constexpr std::uint16_t exp2_poly_table[4][4] = {
    {987, 7850, 22715, 1},
    {1180, 7560, 22791, 8},
    {1401, 6894, 23130, 66},
    {1676, 5648, 24076, 307},
};
// m shifted left by k (right, arithmetic, for negative k), as a 64-bit value; m below 2^31.
constexpr std::uint64_t shift_u31(std::uint64_t m, int k) {
    if (k >= 0) return k >= 33 ? (m != 0 ? UINT64_MAX : 0) : m << k;
    return -k >= 63 ? 0 : m >> -k;
}
inline std::uint16_t exp_lane(std::uint16_t q, std::uint16_t o_in, const ExpParams &p, std::uint16_t o_out) {
    const bool neg = o_in > q;
    const std::uint32_t d = neg ? o_in - q : q - o_in;
    const std::uint64_t m = std::uint64_t(d) * p.mant_a;
    const std::uint32_t f =
        p.shift_a + 1 >= 16 ? 0u : static_cast<std::uint32_t>(shift_u31(m, p.shift_a + 1) & 0xFFFFu);
    const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(shift_u31(m, p.shift_a - 15), 65535));
    const std::int64_t F = neg ? std::min<std::int64_t>(65536 - f, 65535) : f;
    const std::int64_t E = neg ? sat16(p.shift_b - 1 - n) : sat16(p.shift_b + n);
    const std::uint16_t *c = exp2_poly_table[F >> 14];
    std::int64_t v = c[0];
    v = sat16((v * F + std::int64_t(c[1]) * 32768) >> 16);
    v = sat16((v * F + std::int64_t(c[2]) * 32768) >> 16);
    v = sat16((v * F - std::int64_t(c[3]) * 32768) >> 16);
    const std::int64_t P = sat_u16(v + 1 + 16384);
    const std::int64_t w = (P * p.mant_b * 2) >> 16;
    std::int64_t r;
    if (E > 16)
        r = 65535;
    else if (E < -16)
        r = 0;
    else
        r = sat_u16(E >= 0 ? w << E : w >> -E);
    return static_cast<std::uint16_t>(std::min<std::int64_t>(r + o_out, 65535));
}

// --- natural logarithm ---

struct LogParams {
    std::uint32_t mant_a, mant_b;
    std::int32_t left_a, right_a, left_b, right_b;
};
inline LogParams log_q16_params(float s_in, float r_out) {
    const float a = s_in * 32768.0f;
    const float b = (r_out * 0x1p-15f) * 0.9999899864196777f;
    const Split15 sa = split15(a), sb = split15(b);
    LogParams p{sa.mant, sb.mant, 0, 0, 0, 0};
    if (sa.exp_field > 126) {
        p.left_a = sa.exp_field - 126;
    } else if (sa.exp_field < 126) {
        p.left_a = sa.exp_field >= 112 ? 1 : 0;
        p.right_a = p.left_a + 126 - sa.exp_field;
    }
    p.left_b = sb.exp_field > 126 ? sb.exp_field - 126 : 0;
    p.right_b = sb.exp_field < 126 ? 126 - sb.exp_field : 0;
    return p;
}
inline constexpr std::int32_t ln_poly_table[4][5] = {
    {-5209, 20701, 32674, 65535, 45425},
    {-2353, 15522, 30820, 65224, 45405},
    {-1199, 11112, 27621, 64179, 45275},
    {-671, 8025, 24218, 62502, 44964},
};
// 32768 ln(x s_in) in fixed point: the leading one's position and a quartic of the 16 bits after it.
inline std::int64_t log_lambda(std::uint32_t x, const LogParams &p) {
    const std::uint64_t xs = shift_u31(x, p.left_a);
    const std::int64_t t0 = xs == UINT64_MAX ? INT32_MAX : sat32(static_cast<std::int64_t>((xs * p.mant_a) >> 15));
    const std::uint32_t t = static_cast<std::uint32_t>(asr(t0, p.right_a));
    const int c = std::countl_zero(t);
    const std::int64_t k = 17 - c;
    const std::uint32_t top = c >= 32 ? 0u : t << c;
    const std::int64_t F = static_cast<std::uint32_t>(top << 1) >> 16;
    const std::int32_t *co = ln_poly_table[F >> 14];
    std::int64_t v = co[0];
    v = sat16((v * F + std::int64_t(co[1]) * 32768) >> 16);
    v = sat16((v * F - std::int64_t(co[2]) * 32768) >> 16);
    v = sat16((v * F + std::int64_t(co[3]) * 32768) >> 16);
    v = sat16((v * F - std::int64_t(co[4]) * 32768) >> 16);
    return k * 22713 + v;
}
inline std::uint16_t log_lane(std::uint16_t q, std::uint16_t o_in, const LogParams &p, std::int32_t o_out) {
    const std::uint32_t x = q > o_in ? std::uint32_t(q - o_in) : 0u;
    const std::int64_t lambda = log_lambda(x, p);
    const std::int64_t u = shl_sat32(sat32((lambda * p.mant_b * 2) >> 16), p.left_b);
    const int rb = p.right_b;
    const std::int64_t base = rb >= 32 ? (o_out < 0   ? INT64_MIN / 4
                                          : o_out > 0 ? INT64_MAX / 4
                                                      : 0)
                                       : std::int64_t(o_out) * (std::int64_t(1) << rb);
    const std::int64_t round = rb == 0 ? 0 : rb >= 62 ? 0 : std::int64_t(1) << (rb - 1);
    return static_cast<std::uint16_t>(sat_u16(asr(sat32(u + base + round), rb)));
}

// --- floor and round ---

struct FloorRoundParams {
    std::uint32_t mant_in, mant_out;
    std::int32_t exp_in, exp_out;
    // Derived shift counts: the rounding to k fraction bits, the fraction bits, the output shifts.
    std::int32_t rs, k, ls, rsh;
};
constexpr FloorRoundParams floor_round_derive(std::uint32_t mant_in, std::int32_t exp_in, std::uint32_t mant_out,
                                              std::int32_t exp_out) {
    FloorRoundParams p{mant_in, mant_out, exp_in, exp_out, 0, 0, 0, 0};
    p.rs = exp_in >= 0 ? (8 - exp_in > 0 ? 8 - exp_in : 0) : 8;
    p.k = 14 - exp_in - p.rs;
    p.ls = exp_out > 0 ? exp_out : 0;
    p.rsh = exp_out < 0 ? -exp_out : 0;
    return p;
}
inline FloorRoundParams floor_round_params(float s_in, float r_out) {
    const Split23 a = split23(s_in), b = split23(r_out);
    return floor_round_derive(a.mant, a.exp, b.mant, b.exp);
}
// The real value of code q in units of 2^-k (rounded, halves up, from 14 - exp_in fraction bits).
inline std::int64_t fixed_real(std::uint16_t q, std::uint16_t o_in, const FloorRoundParams &p) {
    const std::int64_t x = std::int64_t(q) - o_in;
    const std::int64_t a = sat32((x * 16384 * (std::int64_t(p.mant_in) << 8)) >> 31);
    return p.rs == 0 ? a : (asr(a, p.rs - 1) + 1) >> 1;
}
// An integer real value v into an output code: v r_out toward minus infinity, plus the offset.
inline std::uint16_t integer_to_code(std::int64_t v, const FloorRoundParams &p, std::int32_t o_out) {
    const std::int64_t g = sat32((shl_sat32(v, p.ls) * (std::int64_t(p.mant_out) << 8)) >> 31);
    return static_cast<std::uint16_t>(sat_u16(sat32(asr(g, p.rsh) + o_out)));
}
inline std::int64_t floor_fixed(std::int64_t y, std::int32_t k) {
    return k <= 0 ? y * (std::int64_t(1) << (k < -31 ? 31 : -k)) : asr(y, k);
}
inline std::int64_t round_fixed(std::int64_t y, std::int32_t k) {
    if (k <= 0) return y;
    if (k >= 62) return 0; // |y| < 2^32: far below one half
    const std::int64_t v = (asr(y, k - 1) + 1) >> 1;
    const std::int64_t frac = y & ((std::int64_t(1) << k) - 1);
    const bool tie_even = frac == (std::int64_t(1) << (k - 1)) && ((y >> k) & 1) == 0;
    return tie_even ? v - 1 : v;
}
inline std::uint16_t floor_lane(std::uint16_t q, std::uint16_t o_in, const FloorRoundParams &p, std::int32_t o_out) {
    return integer_to_code(floor_fixed(fixed_real(q, o_in, p), p.k), p, o_out);
}
inline std::uint16_t round_lane(std::uint16_t q, std::uint16_t o_in, const FloorRoundParams &p, std::int32_t o_out) {
    return integer_to_code(round_fixed(fixed_real(q, o_in, p), p.k), p, o_out);
}

} // namespace kxn::fixed16

extern "C" {

// n codes from in to out (the pointers may be equal). mant and shift from kxn::fixed16::root_scale.
void rsqrt_kernel_16b(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::int32_t shift,
                      std::uint32_t mant, std::uint32_t o_in, std::int32_t o_out);
void sqrt_kernel_16b(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::int32_t shift,
                     std::uint32_t mant, std::uint32_t o_in, std::int32_t o_out);
void rsqrt_fallback_kernel_f32(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, float s_in,
                               std::uint32_t o_in, float r_out, std::int32_t o_out);
void exp_q16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::uint32_t o_in,
                    std::uint32_t o_out, std::uint32_t mant_a, std::uint32_t mant_b, std::int32_t shift_a,
                    std::int32_t shift_b);
// vectors x 64 codes.
void log_q16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t vectors, float s_in, std::uint32_t o_in,
                    float r_out, std::int32_t o_out);
void floor_q16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t vectors, std::uint32_t mant_in,
                      std::int32_t exp_in, std::uint32_t mant_out, std::int32_t exp_out, std::uint32_t o_in,
                      std::int32_t o_out);
void round_q16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t vectors, std::uint32_t mant_in,
                      std::int32_t exp_in, std::uint32_t mant_out, std::int32_t exp_out, std::uint32_t o_in,
                      std::int32_t o_out);
}

#endif
