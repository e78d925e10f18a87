#ifndef KXN_ASM_ACT16_H
#define KXN_ASM_ACT16_H

// Smooth activations of 16-bit quantized codes: tanh and sigmoid (signed and unsigned codes), swish and
// gelu (unsigned codes). Each maps codes independently with words the caller derives once per execution
// (from a parameter tensor or from the two quantizations); the per-code arithmetic is the model below,
// written in 64-bit integers so that nothing wraps by accident: the scalar references run it, and the vector
// kernels (act_16-inl.h) give its codes.
//
// Shift counts taken from outside (the parameter words, the scale words' exponents) are taken as the
// shift's limit beyond the range a shift allows: everything shifted out, or saturated.

#include <cstddef>
#include <cstdint>

#include "common/code_sat.h"
#include "common/tanh_poly.h"
#include "dispatch/kernel_list.h"

namespace kxn::act16 {

using approx::tanh_poly_coeffs;
using approx::tanh_poly_q15;

using code_sat::clamp64;
using code_sat::sat16;
using code_sat::sat32;
using code_sat::sat_u16;
// v >> s for v >= 0 and any s.
constexpr std::int64_t shr_pos(std::int64_t v, std::uint32_t s) {
    return s >= 63 ? 0 : v >> s;
}
// v / 2^s rounded half up for v >= 0 and any s (s = 0 leaves v).
constexpr std::int64_t round_shr_pos(std::int64_t v, std::uint32_t s) {
    if (s == 0) return v;
    if (s >= 62) return 0; // callers' values stay below 2^40
    return (v + (std::int64_t(1) << (s - 1))) >> s;
}

// The polynomial's argument from a magnitude: min((m M) >> S, 65535), M the low 16 bits of its word.
constexpr std::uint32_t poly_argument(std::uint32_t m, std::uint32_t M, std::uint32_t S) {
    return static_cast<std::uint32_t>(clamp64(shr_pos(std::int64_t(m) * (M & 0xFFFFu), S), 0, 65535));
}

// --- tanh and sigmoid ---
// Words 0, 1 and 2 of the parameter tensor, and word 3 nonzero for the sigmoid.
struct TanhParams {
    std::uint32_t M = 0, S = 0, z = 0;
    bool sigmoid = false;
};
// A signed code: tanh in Q15 (zero point 0), or the sigmoid in Q15 (zero point 0).
constexpr std::int16_t tanh_sigmoid_s16_code(std::int16_t q, const TanhParams &p) {
    const std::uint32_t m = q < 0 ? static_cast<std::uint32_t>(-std::int32_t(q)) : static_cast<std::uint32_t>(q);
    const std::int32_t t = tanh_poly_q15(poly_argument(m, p.M, p.S));
    const std::int32_t y = q < 0 ? -t : t;
    return static_cast<std::int16_t>(p.sigmoid ? (y + 32768) >> 1 : y);
}
// An unsigned code about the zero point z: tanh with scale 2^-15 and zero point 32768, or the sigmoid with
// scale 2^-16 and zero point 0 (always even). Below z the result is the ones' complement of the magnitude,
// so one code either side of z is not symmetric about 32768.
constexpr std::uint16_t tanh_sigmoid_u16_code(std::uint16_t q, const TanhParams &p) {
    const std::int32_t z = static_cast<std::int32_t>(p.z & 0xFFFFu);
    const bool neg = q < z;
    const std::uint32_t m = static_cast<std::uint32_t>(neg ? z - q : q - z);
    const std::int32_t t = tanh_poly_q15(poly_argument(m, p.M, p.S));
    const std::int32_t y = neg ? -t - 1 : t;
    return static_cast<std::uint16_t>(p.sigmoid ? 2 * ((y + 32768) >> 1) : y + 32768);
}

// --- swish ---
// The six words of the parameter tensor: M, S, z scale the input to the polynomial (which sees x / 2, so
// that tanh gives the sigmoid); m (Q31), A and B requantize 8 times the output code.
struct SwishParams {
    std::uint32_t M = 0, S = 0, z = 0;
    std::int32_t m = 0, A = 0, B = 0;
};
// The sigmoid of an unsigned code in Q16 (0 .. 65534, even).
constexpr std::int64_t swish_gate(std::uint16_t q, std::uint32_t M, std::uint32_t S, std::int32_t z,
                                  const std::int16_t *coeffs) {
    const bool neg = q < z;
    const std::uint32_t d = static_cast<std::uint32_t>(neg ? z - q : q - z);
    const std::int32_t t = tanh_poly_q15(poly_argument(d, M, S), coeffs);
    const std::int32_t y = neg ? -t - 1 : t;
    return 2 * ((y + 32768) >> 1);
}
constexpr std::uint16_t swish_u16_code(std::uint16_t q, const SwishParams &p,
                                       const std::int16_t *coeffs = tanh_poly_coeffs) {
    const std::int32_t z = static_cast<std::int32_t>(p.z & 0xFFFFu);
    const std::int64_t g = swish_gate(q, p.M, p.S, z, coeffs);
    // g (q - z) reaches 2^32 for a zero point of 0: kept whole, so that large inputs do not wrap to small
    // or negative results.
    const std::int64_t acc = g * (std::int64_t(q) - z) + p.A;
    const std::int64_t m_hi = p.m >> 16, m_lo = p.m & 0xFFFF;
    const std::int64_t r = sat32(((acc * m_hi + ((acc * m_lo) >> 16)) * 2 + 32768) >> 16);
    const std::int64_t t = sat32(r + p.B);
    return static_cast<std::uint16_t>(sat_u16((t + 4) >> 3));
}

// --- gelu ---
// A positive factor v as a 15-bit mantissa (leading one at bit 14) and two shifts, v = m 2^(L - R - 15);
// the word holds m | R << 16 | L << 24.
struct ScaleWord {
    std::uint32_t m = 0x4000, L = 0, R = 0;
};
constexpr std::uint32_t gelu_scale_word(std::uint32_t float_bits) {
    const std::uint32_t b = float_bits + 256u; // rounds the fraction to 14 bits
    const std::uint32_t e = (b >> 23) & 255u;
    const std::uint32_t m = ((b >> 9) & 0x3FFFu) | 0x4000u;
    std::uint32_t L = 0, R = 0;
    if (e >= 127) {
        L = e - 126;
    } else if (e == 126) {
    } else if (e >= 112) {
        L = 1;
        R = 127 - e;
    } else {
        R = 126 - e;
    }
    return m | R << 16 | L << 24;
}
constexpr ScaleWord decode_scale_word(std::uint32_t w) {
    return {w & 0xFFFFu, (w >> 24) & 0xFFu, (w >> 16) & 0xFFu};
}
// ((x m) >> (15 - L)), for L above 15 a left shift; x m stays below 2^32 and a factor with L > 15 has R = 0,
// so a product saturated at 2^40 still saturates after the rounding shift.
constexpr std::int64_t scale_word_product(std::int64_t x, const ScaleWord &w) {
    const std::int64_t p = x * w.m;
    if (w.L <= 15) return p >> (15 - w.L);
    const std::uint32_t k = w.L - 15;
    if (p == 0) return 0;
    if (k >= 40 || p > (std::int64_t(1) << (40 - k))) return std::int64_t(1) << 40;
    return p << k;
}

struct GeluParams {
    ScaleWord a, b;
    std::int32_t z_in = 0, z_out = 0;
};
// The two scale words of one execution: A the input scale over the output scale, B the input scale over
// sqrt 2 in Q15 (the constant as written, divided in double).
struct GeluWords {
    std::uint32_t a, b;
};
GeluWords gelu_words(float in_scale, float out_scale_recip);
GeluParams gelu_params(std::uint32_t word_a, std::uint32_t word_b, std::int32_t z_in, std::int32_t z_out);

// erf on four segments of t = u / 16384 in [0, 4): c3 signed, c2, c1 and c0 unsigned.
inline constexpr std::int32_t kErfC3[4] = {-19971, 19199, 808, 8};
inline constexpr std::int32_t kErfC2[4] = {10826, 55737, 3460, 44};
inline constexpr std::int32_t kErfC1[4] = {18990, 27537, 2475, 42};
inline constexpr std::int32_t kErfC0[4] = {555, 1, 4061, 4638};
// 2048 erf(u / 16384), within 4 units.
constexpr std::int64_t gelu_erf_2048(std::int64_t u) {
    const unsigned k = static_cast<unsigned>(u >> 14) & 3u;
    std::int64_t y = kErfC3[k];
    y = sat16((y * u - std::int64_t(kErfC2[k]) * 32768) >> 16);
    y = sat16((y * u + std::int64_t(kErfC1[k]) * 32768) >> 16);
    y = sat16((y * u + std::int64_t(kErfC0[k]) * 32768) >> 16);
    return sat16(y - 277);
}
constexpr std::uint16_t gelu_u16_code(std::uint16_t q, const GeluParams &p) {
    const bool neg = q < p.z_in;
    const std::int64_t d = neg ? std::int64_t(p.z_in) - q : std::int64_t(q) - p.z_in;
    const std::int64_t u = sat_u16(round_shr_pos(scale_word_product(d, p.b), p.b.R + 1));
    const std::int64_t e = gelu_erf_2048(u);
    const std::int64_t P = neg ? (2048 - e < 0 ? 0 : 2048 - e) : 2048 + e;
    const std::int64_t w = sat_u16((d * P + 2048) >> 12);
    const std::int64_t g = sat_u16(round_shr_pos(scale_word_product(w, p.a), p.a.R));
    return static_cast<std::uint16_t>(sat_u16(neg ? p.z_out - g : p.z_out + g));
}

// Vectors of 64 codes that the row-limited crouton kernels compute in each block for a current height h:
// two per row from the block's first row, never fewer than three.
constexpr std::uint32_t crouton_row_vectors(std::uint32_t h) {
    const std::uint32_t v = 2 * (h < 8 ? h : 8);
    return v < 3 ? 3 : v;
}

} // namespace kxn::act16

// Elu, hard sigmoid, hard swish and softplus, built on the pieces above.
#include "act_16/codes16.h"

namespace kxn::act16 {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "act_16/act_16_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "act_16/act_16_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::act16

#endif
