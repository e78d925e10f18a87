// Scalar references of the Welford moment kernels: the scalar forms one lane at a time, converting with
// exponent and mantissa arithmetic.

#include <cstddef>
#include <cstdint>

#include "welford/welford.h"

namespace kxn::welford::ref {

// Forwards the Welford moment kernels to shared templates, passing the arguments on in the order
// received. The half::RefConvert template argument selects the conversion for the hf functions,
// while the lane merge takes only float arrays and calls merge without one. No state is kept
// between calls.
void welford_merge_lanes(float *mean, float *m2, const float *p_mean, const float *p_m2, const float *r_mean,
                         const float *r_m2, std::size_t n) {
    // Each mean array comes before its m2 array. All six share the float type, so the compiler
    // would accept a swapped pair.
    merge(mean, m2, p_mean, p_m2, r_mean, r_m2, n);
}
void welford_update_pair_hf(float *mean, float *m2, const std::uint16_t *pair, std::uint32_t cols, const float *rows) {
    update_pair<half::RefConvert>(mean, m2, pair, cols, rows);
}
void instnorm_apply_hf_block(void *out_block, const void *in_block, const std::uint16_t *gamma, const float *m,
                             const float *r, const float *beta, std::uint32_t rows, std::uint32_t relu) {
    apply_block<half::RefConvert>(out_block, in_block, gamma, m, r, beta, rows, relu);
}

void ln_moments_hf_row(float *mean4, float *m2_4, void *const *in_pos, const float *weights, const float *lane_mean,
                       const float *lane_m2, std::uint32_t depth, std::uint32_t row) {
    ln_moments_row<half::RefConvert>(mean4, m2_4, in_pos, weights, lane_mean, lane_m2, depth, row);
}
void ln_sums_hf_row(float *s1_4, float *s2_4, void *const *in_pos, std::uint32_t depth, std::uint32_t row) {
    // Unlike ln_moments_hf_row, this takes no weights and no lane moments.
    ln_sums_row<half::RefConvert>(s1_4, s2_4, in_pos, depth, row);
}
void ln_normalize_hf_row(void *const *out_pos, void *const *in_pos, const float *gamma, const float *beta,
                         const float *mean4, const float *rstd4, std::uint32_t depth, std::uint32_t row) {
    // Here gamma is float, not the 16-bit gamma of instnorm_apply_hf_block.
    ln_normalize_row<half::RefConvert>(out_pos, in_pos, gamma, beta, mean4, rstd4, depth, row);
}

} // namespace kxn::welford::ref
