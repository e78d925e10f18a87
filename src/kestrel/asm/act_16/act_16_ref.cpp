// Scalar references of the 16-bit smooth activation kernels: the header's per-code model, one code at a time.

#include <cstddef>
#include <cstdint>

#include "act_16/act_16.h"

namespace kxn::act16::ref {

// Signed codes travel in unsigned 16-bit storage: 0xFFFF is read as -1, and the signed result's
// bits are stored back unchanged.
void tanh_sigmoid_s16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const TanhParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(tanh_sigmoid_s16_code(static_cast<std::int16_t>(in[i]), p));
}
// Only the low 16 bits of p.z serve as the zero point, and a code equal to it takes the
// non-negative branch.
void tanh_sigmoid_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const TanhParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = tanh_sigmoid_u16_code(in[i], p);
}
// Uses the default tanh_poly_coeffs, where the crouton form below takes its caller's vector.
void swish_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const SwishParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = swish_u16_code(in[i], p);
}
void swish_u16_crouton(void *const *out_blocks, const void *const *in_blocks, const std::int16_t *coeffs,
                       std::uint32_t n_blocks, std::uint32_t h, std::uint32_t z, std::uint32_t M, std::uint32_t S,
                       std::int32_t A, std::int32_t m, std::int32_t B) {
    // Initialised by position, and the arguments arrive in another order: A and m share a type, so
    // swapping them would still compile.
    const SwishParams q{M, S, z, m, A, B};
    // h = 3 gives 6 vectors, 384 codes a block; h of 0 or 1 still gives 192, and h of 8 or more
    // stops at 1024. Later codes stay unwritten.
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::size_t i = 0; i < std::size_t(crouton_row_vectors(h)) * 64; ++i)
            static_cast<std::uint16_t *>(out_blocks[k])[i] =
                swish_u16_code(static_cast<const std::uint16_t *>(in_blocks[k])[i], q, coeffs);
}
void gelu_u16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const GeluParams &p) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = gelu_u16_code(in[i], p);
}
void gelu_u16_crouton(void *const *out_blocks, const void *const *in_blocks, std::uint32_t n_blocks, std::uint32_t h,
                      std::uint32_t word_A, std::uint32_t word_B, std::int32_t z_in, std::int32_t z_out) {
    // Decoded once for all blocks; for example 0x01004000 gives m = 16384, L = 1, R = 0, a factor
    // of 1.
    const GeluParams q = gelu_params(word_A, word_B, z_in, z_out);
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::size_t i = 0; i < std::size_t(crouton_row_vectors(h)) * 64; ++i)
            static_cast<std::uint16_t *>(out_blocks[k])[i] =
                gelu_u16_code(static_cast<const std::uint16_t *>(in_blocks[k])[i], q);
}

} // namespace kxn::act16::ref
