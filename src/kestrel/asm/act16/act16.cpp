// The 16-bit smooth activation kernels and the gelu scale words. Each kernel is one loop over the header's
// per-code model with the words held in registers, built for AVX2 and the baseline and chosen when the
// program loads.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "act16/act16.h"

#define KXN_ACT16_CLONES __attribute__((target_clones("avx2", "default")))

namespace kxn::act16 {

// Gelu needs erf(x / sqrt 2), so b carries the input step over sqrt 2 times 2^15, while a is the
// input step in output steps. The work for b is done in double and rounded to float once: an
// in_scale of 0.001 gives about 23.17.
GeluWords gelu_words(float in_scale, float out_scale_recip) {
    const float a = in_scale * out_scale_recip;
    const auto b = static_cast<float>(static_cast<double>(in_scale) / 1.41421356237 * 32768.0);
    return {gelu_scale_word(std::bit_cast<std::uint32_t>(a)), gelu_scale_word(std::bit_cast<std::uint32_t>(b))};
}

// Both words have the same type, so a swap would compile: word_a must be the input-to-output ratio
// and word_b the erf argument's scale, in the order gelu_words returns them.
GeluParams gelu_params(std::uint32_t word_a, std::uint32_t word_b, std::int32_t z_in, std::int32_t z_out) {
    return {decode_scale_word(word_a), decode_scale_word(word_b), z_in, z_out};
}

KXN_ACT16_CLONES void tanh_sigmoid_s16(std::uint16_t *out, const std::uint16_t *in, std::size_t n,
                                       const TanhParams &p) {
    // Stores through out cannot change a local copy, so its fields need no reload inside the loop.
    const TanhParams q = p;
    // Signed codes travel in unsigned buffers; the casts keep the bits, so 0xFFFF enters the model
    // as -1.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(tanh_sigmoid_s16_code(static_cast<std::int16_t>(in[i]), q));
}
KXN_ACT16_CLONES void tanh_sigmoid_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n,
                                       const TanhParams &p) {
    const TanhParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = tanh_sigmoid_u16_code(in[i], q);
}
KXN_ACT16_CLONES void swish_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const SwishParams &p) {
    const SwishParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = swish_u16_code(in[i], q);
}
KXN_ACT16_CLONES void swish_u16_crouton(void *const *out_blocks, const void *const *in_blocks,
                                        const std::int16_t *coeffs, std::uint32_t n_blocks, std::uint32_t h,
                                        std::uint32_t z, std::uint32_t M, std::uint32_t S, std::int32_t A,
                                        std::int32_t m, std::int32_t B) {
    // The field order differs from the argument order: z goes behind M and S, and m before A.
    // Neighbours share a type, so a slip here would compile silently.
    const SwishParams q{M, S, z, m, A, B};
    // The caller must supply 64 coefficients. They are copied because a store through a uint16_t
    // pointer may legally alias int16_t data, which would force the table to be reloaded after
    // each output code.
    std::int16_t c[64];
    for (int i = 0; i < 64; ++i)
        c[i] = coeffs[i];
    // Every block holds the same number of codes, 64 for each vector that h calls for; widening
    // first keeps the product in size_t.
    const std::size_t n = std::size_t(crouton_row_vectors(h)) * 64;
    for (std::uint32_t k = 0; k < n_blocks; ++k) {
        auto *o = static_cast<std::uint16_t *>(out_blocks[k]);
        const auto *x = static_cast<const std::uint16_t *>(in_blocks[k]);
        for (std::size_t i = 0; i < n; ++i)
            o[i] = swish_u16_code(x[i], q, c);
    }
}
KXN_ACT16_CLONES void gelu_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const GeluParams &p) {
    const GeluParams q = p;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = gelu_u16_code(in[i], q);
}
KXN_ACT16_CLONES void gelu_u16_crouton(void *const *out_blocks, const void *const *in_blocks, std::uint32_t n_blocks,
                                       std::uint32_t h, std::uint32_t word_A, std::uint32_t word_B, std::int32_t z_in,
                                       std::int32_t z_out) {
    // The words are decoded once, ahead of the block loop, since all blocks share one pair of
    // scales and zero points.
    const GeluParams q = gelu_params(word_A, word_B, z_in, z_out);
    const std::size_t n = std::size_t(crouton_row_vectors(h)) * 64;
    for (std::uint32_t k = 0; k < n_blocks; ++k) {
        auto *o = static_cast<std::uint16_t *>(out_blocks[k]);
        const auto *x = static_cast<const std::uint16_t *>(in_blocks[k]);
        for (std::size_t i = 0; i < n; ++i)
            o[i] = gelu_u16_code(x[i], q);
    }
}

} // namespace kxn::act16
