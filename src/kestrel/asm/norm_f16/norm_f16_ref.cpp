// Scalar references of the fp16 normalization kernels: the scalar forms one code at a time, converting
// with exponent and mantissa arithmetic.

#include <cstddef>
#include <cstdint>

#include "norm_f16/norm_f16.h"

namespace kxn::f16norm::ref {

// Each kernel runs the header's scalar template with the RefConvert conversions, so the order of
// operations is fixed there and a call keeps no state for the next one. The sum kernels add into
// what the caller's float lanes already hold; the others write half codes.
void sumsq_hf(float *sums, const std::uint16_t *x, std::size_t n) {
    sumsq<RefConvert>(sums, x, n);
}
void abssum_hf(float *sums, const std::uint16_t *x, std::size_t n) {
    abssum<RefConvert>(sums, x, n);
}
void scale_hf(std::uint16_t *out, const std::uint16_t *x, float f, std::size_t n) {
    scale<RefConvert>(out, x, f, n);
}
void scale_hf_lanes(std::uint16_t *out, const std::uint16_t *x, const float *f, std::size_t n) {
    scale_lanes<RefConvert>(out, x, f, n);
}
void batchnorm_hf_block(void *out_block, const void *in_block, const std::uint16_t *scale_codes, const float *bias,
                        std::uint32_t rows, std::uint32_t relu) {
    batchnorm_block<RefConvert>(out_block, in_block, scale_codes, bias, rows, relu);
}
// Whole chunks are written, so gamma needs codes for the padding channels too: depth 40 gives 2
// chunks and reads 128 codes per call.
void rmsnorm_hf_crouton(void *const *out_pos, void *const *in_pos, const std::uint16_t *gamma, float inv, float eps,
                        std::uint32_t depth, std::uint32_t row) {
    rmsnorm_row<RefConvert>(out_pos, in_pos, gamma, inv, eps, depth, row);
}

void scale_hf_block(void *out_block, const void *in_block, const std::uint16_t *weights, std::uint32_t rows) {
    scale_block<RefConvert>(out_block, in_block, weights, rows);
}

// k must be 1 to 4, since the template holds at most 16 widened values per position.
void ln_short_hf(std::uint16_t *const *out_pos, const std::uint16_t *const *in_pos, std::uint32_t n, std::uint32_t k,
                 const float *gamma, const float *beta, float inv, float eps) {
    ln_short<RefConvert>(out_pos, in_pos, n, k, gamma, beta, inv, eps);
}

// The column goes unused because the chunk pointers already address its first lane. With lo 30 and
// depth 4, a nonzero fold adds into sums 30, 31, 0 and 1, otherwise into 30 to 33.
void crouton_sumsq_hf(float *sums, const std::uint16_t *const *chunks, std::uint32_t /*column*/, std::uint32_t lo,
                      std::uint32_t depth, std::uint32_t fold) {
    crouton_sums<RefConvert, false>(sums, chunks, lo, lo + depth, fold);
}
void crouton_abssum_hf(float *sums, const std::uint16_t *const *chunks, std::uint32_t /*column*/, std::uint32_t lo,
                       std::uint32_t depth, std::uint32_t fold) {
    crouton_sums<RefConvert, true>(sums, chunks, lo, lo + depth, fold);
}
// Per-channel factors follow the source lane: with lo 5 and out_lo 0, channel 0 reads lane 5,
// takes factors[5] and writes lane 0.
void crouton_scale_hf(std::uint16_t *const *out_chunks, std::uint32_t /*out_column*/, std::uint32_t out_lo,
                      const std::uint16_t *const *chunks, std::uint32_t /*column*/, std::uint32_t lo,
                      std::uint32_t depth, const float *factors, std::uint32_t per_channel) {
    crouton_scale<RefConvert>(out_chunks, out_lo, chunks, lo, 0, depth, factors, per_channel);
}

} // namespace kxn::f16norm::ref
