// Elu, hard sigmoid, hard swish and softplus of 16-bit codes: the words of one execution, and one loop per
// kernel over the per-code model with the words held in registers, built for AVX2 and the baseline.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "act_16/act_16.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "act_16/codes16.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::act16 {

#if HWY_ONCE

namespace {
// A float truncated toward zero into 32 bits, saturated; NaN gives 0.
std::int32_t trunc_sat32(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}
// A rounded non-negative float as a count below 2^31: negative values and NaN give 0.
std::int32_t round_nonneg31(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    if (r >= 2147483647.0f) return INT32_MAX;
    return static_cast<std::int32_t>(r);
}
void split_word(float v, std::int32_t &m, std::int32_t &e) {
    const ScaleWord w = decode_scale_word(gelu_scale_word(std::bit_cast<std::uint32_t>(v)));
    m = static_cast<std::int32_t>(w.m);
    e = static_cast<std::int32_t>(w.L) - static_cast<std::int32_t>(w.R);
}
} // namespace

EluParams elu_params(float in_scale, std::int32_t z_in, float out_scale_recip, std::int32_t z_out, float alpha) {
    EluParams p;
    split_word(in_scale * out_scale_recip, p.m1, p.e1);
    split_word(in_scale / std::bit_cast<float>(0x3F317218u), p.m2, p.e2);
    split_word(alpha * out_scale_recip, p.m3, p.e3);
    p.z_in = z_in;
    p.z_out = z_out;
    p.B = trunc_sat32(std::fmaf(-alpha, out_scale_recip, static_cast<float>(z_out)));
    return p;
}

HardSigmoidParams hardsigmoid_params(float in_scale, std::int32_t z_in, float alpha, float beta) {
    HardSigmoidParams p;
    const float K = in_scale * alpha * 65536.0f;
    p.E = K > 1.0f ? static_cast<std::int32_t>((std::bit_cast<std::uint32_t>(K) >> 23) & 0xFFu) - 126 : 0;
    p.M = round_nonneg31(K * std::ldexp(1.0f, 31 - p.E));
    p.Bq = round_nonneg31(beta * 65536.0f);
    p.z_in = z_in & 0xFFFF;
    return p;
}

std::uint32_t hardswish_word(float v, std::uint32_t Lmax, std::uint32_t Rmax) {
    const auto e = static_cast<std::int32_t>((std::bit_cast<std::uint32_t>(v * 1.000030517578125f) >> 23) & 0xFFu);
    const auto cap = [](std::int32_t x, std::uint32_t c) {
        return x < 0 ? 0u : static_cast<std::uint32_t>(x) > c ? c : static_cast<std::uint32_t>(x);
    };
    const std::uint32_t L = cap(e - 126, Lmax), R = cap(126 - e, Rmax);
    const float s = std::round(std::ldexp(v, 15 + static_cast<int>(R) - static_cast<int>(L)));
    const std::int32_t m = !(s == s)        ? 0
                           : s >= 32767.0f  ? 32767
                           : s <= -32768.0f ? -32768
                                            : static_cast<std::int32_t>(s);
    return (static_cast<std::uint32_t>(m) & 0xFFFFu) | R << 16 | L << 24;
}

HardSwishWords hardswish_words(float in_scale, float out_scale_recip) {
    return {hardswish_word(in_scale * out_scale_recip, 6, 15), hardswish_word(in_scale * 32768.0f / 3.0f, 14, 31)};
}

SoftplusParams softplus_params(float in_scale, std::int32_t z_in, float out_scale_recip, std::int32_t z_out, float beta,
                               float threshold) {
    SoftplusParams p;
    p.T = threshold >= 0.0f && threshold < 5.0f ? threshold : 5.0f;
    p.k_in = beta * in_scale;
    p.k_out = (1.0f / beta) * out_scale_recip;
    p.c = static_cast<float>(static_cast<double>(z_out) + 0.5);
    p.z_in = z_in;
    return p;
}

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

namespace {
// The elu of act_16/codes16.h in 32-bit lanes, for words as elu_params makes them (mantissas below 2^15) and a
// zero point inside the code range: then every product stays below 2^31 and every shift count that the
// words drive past a lane's width is capped where the result no longer changes.
struct EluLanes {
    std::int32_t z_in, z_out, B;        // z_out and B capped at +-65536: the sums clamp alike
    std::uint32_t m1, pos_shl, pos_shr; // the positive side's word and its shift
    std::uint32_t m2, f_shl, f_shr;     // |x| log2 e in Q16: its fraction's shift
    std::uint32_t i_lim, i_shl, i_shr;  // and its integer part's, saturated at 65535
    std::int32_t s_base;                // L3 - R3 - 15
    std::uint32_t m3;
};
std::uint32_t cap_shift(std::int32_t s, std::int32_t hi) {
    return static_cast<std::uint32_t>(s < 0 ? 0 : s > hi ? hi : s);
}
bool elu_lanes(const EluParams &p, EluLanes &l) {
    const auto fits = [](std::int32_t m) { return m >= 0 && m <= 0x7FFF; };
    if (!fits(p.m1) || !fits(p.m2) || !fits(p.m3) || p.z_in < 0 || p.z_in > 65535) return false;
    const auto cap = [](std::int32_t v) { return v < -65536 ? -65536 : v > 65536 ? 65536 : v; };
    const std::int32_t e1 = p.e1, k = p.e2 + 1, j = p.e2 - 15;
    const auto bounded = [](std::int32_t e) { return e > -1000 && e < 1000; };
    if (!bounded(p.e1) || !bounded(p.e2) || !bounded(p.e3)) return false;
    l.z_in = p.z_in;
    l.z_out = cap(p.z_out);
    l.B = cap(p.B);
    l.m1 = static_cast<std::uint32_t>(p.m1);
    l.pos_shl = cap_shift(e1, 16);
    l.pos_shr = cap_shift(-e1, 31);
    l.m2 = static_cast<std::uint32_t>(p.m2);
    l.f_shl = cap_shift(k, 16);
    l.f_shr = cap_shift(-k, 31);
    l.i_lim = j >= 0 ? 65535u >> cap_shift(j, 16) : 0xFFFFFFFFu;
    l.i_shl = cap_shift(j, 16);
    l.i_shr = cap_shift(-j, 31);
    l.s_base = p.e3 - 15;
    l.m3 = static_cast<std::uint32_t>(p.m3);
    return true;
}
} // namespace

void elu_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const EluParams &p) {
    EluLanes l;
    if (!elu_lanes(p, l)) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = elu_u16_code(in[i], p);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t q = in[i];
        // x >= 0: the step times word 1.
        const std::uint32_t dp = static_cast<std::uint32_t>(q - l.z_in);
        const std::uint32_t v = std::min((((dp * l.m1) >> 15) << l.pos_shl) >> l.pos_shr, 65535u);
        const std::int32_t pos = std::min(std::max(l.z_out + static_cast<std::int32_t>(v), 0), 65535);
        // x < 0: 2^-(I + 1) 2^(f / 65536) alpha r_out, plus the code of -alpha.
        const std::uint32_t dn = static_cast<std::uint32_t>(l.z_in - q);
        const std::uint32_t P = dn * l.m2;
        const std::uint32_t F = ((P << l.f_shl) >> l.f_shr) & 0xFFFFu;
        std::uint32_t I = std::min((P << l.i_shl) >> l.i_shr, 65535u);
        I = P > l.i_lim ? 65535u : I;
        const std::uint32_t f = std::min(65536u - F, 65535u);
        const std::uint32_t seg = f >> 14;
        // The segment's coefficients as sums of steps (selections a loop cannot vectorise as loads).
        const std::int32_t g1 = seg >= 1, g2 = seg >= 2, g3 = seg >= 3;
        const std::int32_t c3 = 987 + 193 * g1 + 221 * g2 + 275 * g3;
        const std::int32_t c2 = 7850 - 290 * g1 - 666 * g2 - 1246 * g3;
        const std::int32_t c1 = 22715 + 76 * g1 + 339 * g2 + 946 * g3;
        const std::int32_t c0 = 1 + 7 * g1 + 58 * g2 + 241 * g3;
        // Every partial sum stays below 1.2e9 for f below 2^16 and these coefficients.
        const auto fi = static_cast<std::int32_t>(f);
        std::int32_t y = (c3 * fi + c2 * 32768) >> 16;
        y = (y * fi + c1 * 32768) >> 16;
        y = (y * fi - c0 * 32768) >> 16;
        const std::uint32_t E = static_cast<std::uint32_t>(16384 + y + 1);
        const std::int32_t s = l.s_base - static_cast<std::int32_t>(I);
        const std::uint32_t T0 = (E * l.m3) >> 15;
        const auto sl = static_cast<std::uint32_t>(std::min(std::max(s, 0), 16));
        const auto sr = static_cast<std::uint32_t>(std::min(std::max(-s, 0), 16));
        std::uint32_t T = std::min((T0 << sl) >> sr, 65535u);
        T = s < -16 ? 0u : T;
        T = s > 16 ? 65535u : T;
        const std::int32_t neg = std::min(std::max(static_cast<std::int32_t>(T) + l.B, 0), 65535);
        out[i] = static_cast<std::uint16_t>(q >= l.z_in ? pos : neg);
    }
}
void hardsigmoid_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const HardSigmoidParams &p) {
    // The Q31 product of t = d 2^E and M, its two rounded halves taken together, is r = floor(w) with
    // w = (t M + 2^30) / 2^31, and the code clamp(r + Bq, 0, 65535) is the truncation of w + Bq clamped to
    // [0, 65535]. In double lanes t M is exact below 2^53, and w + Bq is exact wherever it lies in [0, 2^16);
    // elsewhere rounding keeps it on its side of the clamp: above 2^53, |w| exceeds 2^22 while a Bq below
    // 2^21 moves it less. Larger Bq (beta of 32 or more) take the 64-bit form.
    if (p.Bq < 0 || p.Bq >= (1 << 21) || p.M < 0 || p.E < 0 || p.E > 200) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = hardsigmoid_u16_code(in[i], p);
        return;
    }
    const std::int32_t z = p.z_in;
    const double scale = std::ldexp(1.0, p.E), m = p.M, bq = p.Bq;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(std::int32_t(in[i]) - z) * scale;
        t = t < -2147483648.0 ? -2147483648.0 : t;
        t = t > 2147483647.0 ? 2147483647.0 : t;
        double y = (t * m + 1073741824.0) * (1.0 / 2147483648.0) + bq;
        y = y < 0.0 ? 0.0 : y;
        y = y > 65535.0 ? 65535.0 : y;
        out[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(y));
    }
}
void hardswish_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const HardSwishParams &p) {
    const HardSwishParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardswish_u16_code(in[i], q);
}
void hardswish_s16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const HardSwishParams &p) {
    const HardSwishParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(hardswish_s16_code(static_cast<std::int16_t>(in[i]), q));
}
void softplus_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const SoftplusParams &p) {
    const SoftplusParams q = p;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = q.k_in * static_cast<float>(std::int32_t(in[i]) - q.z_in);
        // softplus_regions with every region computed and chosen by masks on the bits, so that no region is
        // left to a branch the loop cannot vectorise.
        const std::uint32_t linear = 0u - std::uint32_t(t > q.T), low = 0u - std::uint32_t(t < -2.0f);
        std::uint32_t yb = (std::bit_cast<std::uint32_t>(softplus_poly(t)) & ~low) |
                           (std::bit_cast<std::uint32_t>(fast_exp_f32(t)) & low);
        yb = (yb & ~linear) | (std::bit_cast<std::uint32_t>(t) & linear);
        const float y = std::bit_cast<float>(yb);
        const float v = y * q.k_out + q.c;
        // As softplus_u16_code: NaN and below zero give 0, then the clamp and the truncation.
        float c = v < 65535.0f ? v : 65535.0f;
        c = v > 0.0f ? c : 0.0f;
        out[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(c));
    }
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

void vexa_hardswish_flat_u16(const std::uint16_t *in, std::uint16_t *out, std::size_t n, std::int32_t z_in,
                             std::int32_t z_out, std::uint32_t word_A, std::uint32_t word_B) {
    hardswish_u16(out, in, n, hardswish_params(z_in, z_out, word_A, word_B));
}
void vexa_hardswish_crouton_u16(void *const *out_blocks, const void *const *in_blocks, std::uint32_t n_blocks,
                                std::int32_t z_in, std::int32_t z_out, std::uint32_t word_A, std::uint32_t word_B,
                                std::uint32_t vectors_per_block) {
    const HardSwishParams p = hardswish_params(z_in, z_out, word_A, word_B);
    const std::size_t n = std::size_t(vectors_per_block > 16 ? 16 : vectors_per_block) * 64;
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        hardswish_u16(static_cast<std::uint16_t *>(out_blocks[k]), static_cast<const std::uint16_t *>(in_blocks[k]), n,
                      p);
}

#endif // HWY_ONCE

} // namespace kxn::act16
