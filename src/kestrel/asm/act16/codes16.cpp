// Elu, hard sigmoid, hard swish and softplus of 16-bit codes: the words of one execution, and one loop per
// kernel over the per-code model with the words held in registers, built for AVX2 and the baseline.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "act16/act16.h"

#define KXN_CODES16_CLONES __attribute__((target_clones("avx2", "default")))

namespace kxn::act16 {

namespace {
// A float truncated toward zero into 32 bits, saturated; NaN gives 0.
std::int32_t trunc_sat32(float v) {
    if (!(v == v)) return 0;
    // The bound is 2^31, which a float holds exactly, unlike INT32_MAX. Testing before the cast
    // matters because converting an out-of-range float is undefined.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}
// A rounded non-negative float as a count below 2^31: negative values and NaN give 0.
std::int32_t round_nonneg31(float v) {
    // Halves round away from zero, so 2.5 gives 3 and 0.4 gives 0. The negated comparison that
    // follows also catches NaN.
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    if (r >= 2147483647.0f) return INT32_MAX;
    return static_cast<std::int32_t>(r);
}
void split_word(float v, std::int32_t &m, std::int32_t &e) {
    const ScaleWord w = decode_scale_word(gelu_scale_word(std::bit_cast<std::uint32_t>(v)));
    m = static_cast<std::int32_t>(w.m);
    // The two shifts fold into one signed exponent, positive for a net left shift.
    e = static_cast<std::int32_t>(w.L) - static_cast<std::int32_t>(w.R);
}
} // namespace

// Splits elu's float factors into integer mantissas and exponents: m1 and e1 for the
// input-to-output ratio, m2 and e2 for the exponential's argument, m3 and e3 for alpha in output
// steps.
EluParams elu_params(float in_scale, std::int32_t z_in, float out_scale_recip, std::int32_t z_out, float alpha) {
    EluParams p;
    split_word(in_scale * out_scale_recip, p.m1, p.e1);
    split_word(in_scale / std::bit_cast<float>(0x3F317218u), p.m2, p.e2);
    split_word(alpha * out_scale_recip, p.m3, p.e3);
    p.z_in = z_in;
    p.z_out = z_out;
    // The constant part of alpha * (e^x - 1) in output codes. The fused multiply-add rounds once
    // before truncation: alpha 1, reciprocal 100.5 and z_out 1000 give 899.5, stored as 899.
    p.B = trunc_sat32(std::fmaf(-alpha, out_scale_recip, static_cast<float>(z_out)));
    return p;
}

HardSigmoidParams hardsigmoid_params(float in_scale, std::int32_t z_in, float alpha, float beta) {
    HardSigmoidParams p;
    const float K = in_scale * alpha * 65536.0f;
    // E is the smallest shift that brings K / 2^E to at most 1, so M uses the full 31 bits. K = 6
    // has biased exponent 129, hence E = 3 and M = 6 * 2^28 = 1610612736. K = 1 keeps E = 0, and M
    // saturates at INT32_MAX.
    p.E = K > 1.0f ? static_cast<std::int32_t>((std::bit_cast<std::uint32_t>(K) >> 23) & 0xFFu) - 126 : 0;
    p.M = round_nonneg31(K * std::ldexp(1.0f, 31 - p.E));
    // Beta with 16 fractional bits: 0.5 becomes 32768, and a negative beta becomes 0.
    p.Bq = round_nonneg31(beta * 65536.0f);
    p.z_in = z_in & 0xFFFF;
    return p;
}

std::uint32_t hardswish_word(float v, std::uint32_t Lmax, std::uint32_t Rmax) {
    // The factor is 1 + 2^-15. It lifts values just under a power of two into the next exponent,
    // so the mantissa does not round up to 32768 and saturate: 0.99999 gets L = 1 and mantissa
    // 16384.
    const auto e = static_cast<std::int32_t>((std::bit_cast<std::uint32_t>(v * 1.000030517578125f) >> 23) & 0xFFu);
    const auto cap = [](std::int32_t x, std::uint32_t c) {
        return x < 0 ? 0u : static_cast<std::uint32_t>(x) > c ? c : static_cast<std::uint32_t>(x);
    };
    // Biased exponent 126 covers 0.5 up to 1 and needs no shift; larger values take L, smaller
    // ones R. So 6.0 gives L = 3 and m = 24576, and 0.1 gives R = 3 and m = 26214. Past the cap
    // the mantissa absorbs the rest: 100 with Lmax 6 saturates at 32767.
    const std::uint32_t L = cap(e - 126, Lmax), R = cap(126 - e, Rmax);
    const float s = std::round(std::ldexp(v, 15 + static_cast<int>(R) - static_cast<int>(L)));
    const std::int32_t m = !(s == s)        ? 0
                           : s >= 32767.0f  ? 32767
                           : s <= -32768.0f ? -32768
                                            : static_cast<std::int32_t>(s);
    // The mask keeps a negative mantissa's sign bits out of the shift fields above it.
    return (static_cast<std::uint32_t>(m) & 0xFFFFu) | R << 16 | L << 24;
}

HardSwishWords hardswish_words(float in_scale, float out_scale_recip) {
    // The second word scales the input so that a real value of 3 becomes 32768.
    return {hardswish_word(in_scale * out_scale_recip, 6, 15), hardswish_word(in_scale * 32768.0f / 3.0f, 14, 31)};
}

SoftplusParams softplus_params(float in_scale, std::int32_t z_in, float out_scale_recip, std::int32_t z_out, float beta,
                               float threshold) {
    SoftplusParams p;
    // NaN, a negative threshold or one of 5 and above all end up as 5.
    p.T = threshold >= 0.0f && threshold < 5.0f ? threshold : 5.0f;
    p.k_in = beta * in_scale;
    p.k_out = (1.0f / beta) * out_scale_recip;
    p.c = static_cast<float>(static_cast<double>(z_out) + 0.5);
    p.z_in = z_in;
    return p;
}

KXN_CODES16_CLONES void elu_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const EluParams &p) {
    const EluParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = elu_u16_code(in[i], q);
}
KXN_CODES16_CLONES void hardsigmoid_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n,
                                        const HardSigmoidParams &p) {
    const HardSigmoidParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardsigmoid_u16_code(in[i], q);
}
KXN_CODES16_CLONES void hardswish_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n,
                                      const HardSwishParams &p) {
    const HardSwishParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = hardswish_u16_code(in[i], q);
}
KXN_CODES16_CLONES void hardswish_s16(std::uint16_t *out, const std::uint16_t *in, std::size_t n,
                                      const HardSwishParams &p) {
    const HardSwishParams q = p;
    // The model sees the same 16 bits as a signed code, and its result goes back as raw bits.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(hardswish_s16_code(static_cast<std::int16_t>(in[i]), q));
}
KXN_CODES16_CLONES void softplus_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n,
                                     const SoftplusParams &p) {
    const SoftplusParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = softplus_u16_code(in[i], q);
}

void vexa_hardswish_flat_u16(const std::uint16_t *in, std::uint16_t *out, std::size_t n, std::int32_t z_in,
                             std::int32_t z_out, std::uint32_t word_A, std::uint32_t word_B) {
    hardswish_u16(out, in, n, hardswish_params(z_in, z_out, word_A, word_B));
}
void vexa_hardswish_crouton_u16(void *const *out_blocks, const void *const *in_blocks, std::uint32_t n_blocks,
                                std::int32_t z_in, std::int32_t z_out, std::uint32_t word_A, std::uint32_t word_B,
                                std::uint32_t vectors_per_block) {
    const HardSwishParams p = hardswish_params(z_in, z_out, word_A, word_B);
    // At most 16 vectors, or 1024 codes, are processed per block: a count of 20 still gives 1024,
    // and 0 writes nothing.
    const std::size_t n = std::size_t(vectors_per_block > 16 ? 16 : vectors_per_block) * 64;
    // Each block goes through the flat kernel, so this function needs no clones of its own.
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        hardswish_u16(static_cast<std::uint16_t *>(out_blocks[k]), static_cast<const std::uint16_t *>(in_blocks[k]), n,
                      p);
}

} // namespace kxn::act16
