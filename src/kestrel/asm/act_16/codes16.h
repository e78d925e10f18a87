#ifndef KXN_ASM_ACT16_CODES16_H
#define KXN_ASM_ACT16_CODES16_H

// The exponential and piecewise-linear activations of 16-bit codes: elu, hard sigmoid, hard swish and
// softplus. Part of act_16.h, which includes it after its own pieces (the scale words and the saturations
// are those of gelu); include act_16.h, not this file.
//
// Every per-code model runs in 64-bit integers (softplus in single precision), so that nothing wraps by
// accident: products the vector unit would keep in 32-bit lanes are kept whole, and shift counts that the
// scales drive beyond what a shift allows saturate or shift everything out.

#include <cstddef>
#include <cstdint>

#include "common/exp_poly.h"

namespace kxn::act16 {

using approx::fast_exp_f32;
using approx::softplus_poly;

// v 2^s for v >= 0 and any s (a right shift when s < 0), saturated at limit (below 2^62).
constexpr std::int64_t shift_sat(std::int64_t v, std::int64_t s, std::int64_t limit) {
    if (s < 0) return -s >= 63 ? 0 : v >> -s;
    if (v == 0) return 0;
    if (s >= 62 || v > (limit >> s)) return limit;
    return v << s;
}

// --- elu ---
// Three scale words (mantissa and L - R only) and B, the output code of -alpha.
struct EluParams {
    std::int32_t m1 = 0x4000, e1 = 0; // s_in r_out
    std::int32_t m2 = 0x4000, e2 = 0; // s_in / ln 2
    std::int32_t m3 = 0x4000, e3 = 0; // alpha r_out
    std::int32_t z_in = 0, z_out = 0, B = 0;
};
EluParams elu_params(float in_scale, std::int32_t z_in, float out_scale_recip, std::int32_t z_out, float alpha);

// 2^(f / 65536) in Q14 (16384 .. 32767) on four segments of f.
inline constexpr std::int32_t kPow2C3[4] = {987, 1180, 1401, 1676};
inline constexpr std::int32_t kPow2C2[4] = {7850, 7560, 6894, 5648};
inline constexpr std::int32_t kPow2C1[4] = {22715, 22791, 23130, 24076};
inline constexpr std::int32_t kPow2C0[4] = {1, 8, 66, 307};
constexpr std::int64_t elu_pow2_q14(std::int64_t f) {
    const unsigned k = static_cast<unsigned>(f >> 14) & 3u;
    std::int64_t y = kPow2C3[k];
    y = sat16((y * f + std::int64_t(kPow2C2[k]) * 32768) >> 16);
    y = sat16((y * f + std::int64_t(kPow2C1[k]) * 32768) >> 16);
    y = sat16((y * f - std::int64_t(kPow2C0[k]) * 32768) >> 16);
    const std::int64_t E = 16384 + sat16(y + 1);
    return E > 65535 ? 65535 : E;
}

constexpr std::uint16_t elu_u16_code(std::uint16_t q, const EluParams &p) {
    if (q >= p.z_in) {
        const std::int64_t d = std::int64_t(q) - p.z_in;
        const std::int64_t v = shift_sat((d * p.m1 * 2) >> 16, p.e1, 65535);
        return static_cast<std::uint16_t>(sat_u16(std::int64_t(p.z_out) + v));
    }
    const std::int64_t d = std::int64_t(p.z_in) - q;
    const std::int64_t P = d * p.m2;
    // |x| log2 e in Q16: its fraction F and integer part I.
    const std::int64_t k = std::int64_t(p.e2) + 1;
    const std::int64_t F = k >= 16 ? 0 : k >= 0 ? (P << k) & 0xFFFF : -k >= 63 ? 0 : (P >> -k) & 0xFFFF;
    const std::int64_t I = shift_sat(P, std::int64_t(p.e2) - 15, 65535);
    const std::int64_t f = 65536 - F > 65535 ? 65535 : 65536 - F;
    const std::int64_t E = elu_pow2_q14(f);
    const std::int64_t s = sat16((std::int64_t(p.e3) - 15) - I);
    const std::int64_t T0 = (E * p.m3 * 2) >> 16;
    const std::int64_t T = s > 16 ? 65535 : s < -16 ? 0 : shift_sat(T0, s, 65535);
    // B is signed: an output range that does not reach -alpha clamps at code 0.
    return static_cast<std::uint16_t>(sat_u16(T + p.B));
}

// --- hard sigmoid ---
// 65536 (alpha x + beta) clamped to 0 .. 65535: the input step d 2^E times the Q31 multiplier M, plus Bq.
struct HardSigmoidParams {
    std::int32_t z_in = 0; // the low 16 bits of the zero point
    std::int32_t E = 0;
    std::int32_t M = 0;
    std::int32_t Bq = 0;
};
HardSigmoidParams hardsigmoid_params(float in_scale, std::int32_t z_in, float alpha, float beta);

// The rounded Q31 product of v and m by m's signed upper and unsigned lower halves, saturated to 32 bits.
constexpr std::int64_t q31_halves_product(std::int64_t v, std::int64_t m) {
    const std::int64_t m_hi = m >> 16, m_lo = m & 0xFFFF;
    return sat32(((v * m_hi + ((v * m_lo) >> 16)) * 2 + 32768) >> 16);
}

constexpr std::uint16_t hardsigmoid_u16_code(std::uint16_t q, const HardSigmoidParams &p) {
    const std::int64_t d = std::int64_t(q) - p.z_in;
    const std::int64_t t = d < 0 ? -shift_sat(-d, p.E, 0x80000000ll) : shift_sat(d, p.E, INT32_MAX);
    const std::int64_t r = q31_halves_product(t, p.M);
    return static_cast<std::uint16_t>(sat_u16(sat32(r + p.Bq)));
}

// --- hard swish ---
// A word: a signed 16-bit mantissa in bits 0 to 15, R in bits 16 to 23, L in bits 24 to 31; its value is
// mantissa 2^(L - R - 15). v is encoded with L at most Lmax and R at most Rmax.
std::uint32_t hardswish_word(float v, std::uint32_t Lmax, std::uint32_t Rmax);
// Word A from s_in r_out (L at most 6, R at most 15), word B from s_in / (3 2^-15) (14 and 31).
struct HardSwishWords {
    std::uint32_t A, B;
};
HardSwishWords hardswish_words(float in_scale, float out_scale_recip);
// The ratio s_in r_out that the fixed-point form covers: [2^-15, 64).
inline bool hardswish_fixed_covers(float ratio) {
    return ratio < 64.0f && ratio >= 3.0517578125e-05f;
}

struct HardSwishParams {
    std::int32_t z_in = 0, z_out = 0;
    std::int32_t mA = 0, LA = 0, RA = 0;
    std::int32_t mB = 0, LB = 0, RB = 0;
};
constexpr HardSwishParams hardswish_params(std::int32_t z_in, std::int32_t z_out, std::uint32_t word_A,
                                           std::uint32_t word_B) {
    // The encoder's caps (L at most 14, R at most 31) bound the shifts of words from elsewhere too.
    const auto L = [](std::uint32_t w) { return static_cast<std::int32_t>(w >> 24 > 14 ? 14 : w >> 24); };
    const auto R = [](std::uint32_t w) {
        return static_cast<std::int32_t>(((w >> 16) & 0xFFu) > 31 ? 31 : (w >> 16) & 0xFFu);
    };
    return {z_in,      z_out,     static_cast<std::int16_t>(word_A & 0xFFFFu),
            L(word_A), R(word_A), static_cast<std::int16_t>(word_B & 0xFFFFu),
            L(word_B), R(word_B)};
}

// x clamp(x + 3, 0, 6) / 6 in output codes for a code q (its value, signed or unsigned), clamped to lo..hi.
constexpr std::int32_t hardswish_value_code(std::int64_t q, const HardSwishParams &p, std::int64_t lo,
                                            std::int64_t hi) {
    const std::int64_t d = q - p.z_in;
    const std::int64_t xo = sat32(((d << p.LA) * p.mA * 2 + 32768) >> 16);
    const std::int64_t a = sat32(((d << p.LB) * p.mB * 2 + 32768) >> 16) >> p.RB;
    const std::int64_t r0 = sat16((sat32(a + 32768) + 1) >> 1);
    const std::int64_t r = r0 < 0 ? 0 : r0;
    const std::int64_t pr = sat32((xo * r * 2 + 32768) >> 16);
    const std::int64_t y = sat32(pr + (std::int64_t(p.z_out) << p.RA));
    const std::int64_t o = p.RA == 0 ? y : (y + (std::int64_t(1) << (p.RA - 1))) >> p.RA;
    return static_cast<std::int32_t>(clamp64(o, lo, hi));
}
constexpr std::uint16_t hardswish_u16_code(std::uint16_t q, const HardSwishParams &p) {
    return static_cast<std::uint16_t>(hardswish_value_code(q, p, 0, 65535));
}
// Signed codes keep their sign and saturate to the signed range.
constexpr std::int16_t hardswish_s16_code(std::int16_t q, const HardSwishParams &p) {
    return static_cast<std::int16_t>(hardswish_value_code(q, p, -32768, 32767));
}

// The fixed-point form with its words as the graph's code passes them: n codes of a flat tensor, and the
// first vectors_per_block vectors (at most 16) of each crouton block, block k of in into block k of out.
void vexa_hardswish_flat_u16(const std::uint16_t *in, std::uint16_t *out, std::size_t n, std::int32_t z_in,
                             std::int32_t z_out, std::uint32_t word_A, std::uint32_t word_B);
void vexa_hardswish_crouton_u16(void *const *out_blocks, const void *const *in_blocks, std::uint32_t n_blocks,
                                std::int32_t z_in, std::int32_t z_out, std::uint32_t word_A, std::uint32_t word_B,
                                std::uint32_t vectors_per_block);

// --- softplus ---
struct SoftplusParams {
    float k_in = 0, k_out = 0, c = 0.5f, T = 5;
    std::int32_t z_in = 0;
};
SoftplusParams softplus_params(float in_scale, std::int32_t z_in, float out_scale_recip, std::int32_t z_out, float beta,
                               float threshold);
// ln(1 + e^t) in three regions: t itself above T, e^t below -2, the quartic between.
inline float softplus_regions(float t, float T) {
    return t > T ? t : t < -2.0f ? fast_exp_f32(t) : softplus_poly(t);
}
inline std::uint16_t softplus_u16_code(std::uint16_t q, const SoftplusParams &p) {
    const float t = p.k_in * static_cast<float>(std::int32_t(q) - p.z_in);
    const float v = softplus_regions(t, p.T) * p.k_out + p.c;
    // Truncation toward zero after the clamp (NaN gives 0), so that + 0.5 in c rounds half up.
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(v);
}

} // namespace kxn::act16

#endif
