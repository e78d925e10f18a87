// The gelu scale words and the crouton kernels of the 16-bit smooth activations, which hand each block's
// rows to the dispatched flat kernels (act_16-inl.h).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "act_16/act_16.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "act_16/act_16.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::act16 {

#if HWY_ONCE

GeluWords gelu_words(float in_scale, float out_scale_recip) {
    const float a = in_scale * out_scale_recip;
    const auto b = static_cast<float>(static_cast<double>(in_scale) / 1.41421356237 * 32768.0);
    return {gelu_scale_word(std::bit_cast<std::uint32_t>(a)), gelu_scale_word(std::bit_cast<std::uint32_t>(b))};
}

GeluParams gelu_params(std::uint32_t word_a, std::uint32_t word_b, std::int32_t z_in, std::int32_t z_out) {
    return {decode_scale_word(word_a), decode_scale_word(word_b), z_in, z_out};
}

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

// A block's vectors through the dispatched flat kernel, whose coefficient vector is tanh_poly_coeffs; another
// vector goes code by code.
void swish_u16_crouton(void *const *out_blocks, const void *const *in_blocks, const std::int16_t *coeffs,
                       std::uint32_t n_blocks, std::uint32_t h, std::uint32_t z, std::uint32_t M, std::uint32_t S,
                       std::int32_t A, std::int32_t m, std::int32_t B) {
    const SwishParams q{M, S, z, m, A, B};
    const std::size_t n = std::size_t(crouton_row_vectors(h)) * 64;
    const bool shared = std::memcmp(coeffs, tanh_poly_coeffs, sizeof tanh_poly_coeffs) == 0;
    for (std::uint32_t k = 0; k < n_blocks; ++k) {
        auto *o = static_cast<std::uint16_t *>(out_blocks[k]);
        const auto *x = static_cast<const std::uint16_t *>(in_blocks[k]);
        if (shared) {
            swish_u16(o, x, n, q);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i)
            o[i] = swish_u16_code(x[i], q, coeffs);
    }
}
void gelu_u16_crouton(void *const *out_blocks, const void *const *in_blocks, std::uint32_t n_blocks, std::uint32_t h,
                      std::uint32_t word_A, std::uint32_t word_B, std::int32_t z_in, std::int32_t z_out) {
    const GeluParams q = gelu_params(word_A, word_B, z_in, z_out);
    const std::size_t n = std::size_t(crouton_row_vectors(h)) * 64;
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        gelu_u16(static_cast<std::uint16_t *>(out_blocks[k]), static_cast<const std::uint16_t *>(in_blocks[k]), n, q);
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

} // namespace kxn::act16
