#ifndef KXN_ASM_WELFORD_H
#define KXN_ASM_WELFORD_H

// Per-channel moments by Welford's method for the fp16 normalizations, in 32 channel lanes of binary32
// (every step one float32 operation with round to nearest even, in the order written, no fused steps;
// halves widen exactly):
// - Merge step (parallel Welford rule): delta = p_mean - mean; m2 = (m2 + p_m2) + (delta delta) r_m2;
//   mean = mean + delta r_mean.
// - Online update by one element x with weight row value r (1 / (k + 1) at the k-th element):
//   delta = x - mean; mean = mean + delta r; m2 = m2 + delta (x - mean).
// - Instance-norm apply: p = x g (exact), y = ((p - m) r) + beta, narrowed to half with round to nearest
//   even (every NaN 0x7E00); the rectifier form takes +0 for a NaN or any code with the sign bit.
// The references define these values; the fast forms equal them bit for bit.
//
// The kernels check nothing: the lanes, rows and blocks exist (the operators check).

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"
#include "f16bin/f16bin.h"

namespace kxn::welford {

inline constexpr unsigned kLanes = 32;
inline constexpr std::size_t kRowCodes = 128, kPairCodes = 64;

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "welford/welford_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "welford/welford_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

// --- the scalar forms, over a conversion policy ---

inline void merge(float *mean, float *m2, const float *p_mean, const float *p_m2, const float *r_mean,
                  const float *r_m2, std::size_t n) {
    for (std::size_t e = 0; e < n; ++e) {
        const float delta = p_mean[e] - mean[e];
        m2[e] = (m2[e] + p_m2[e]) + (delta * delta) * r_m2[e];
        mean[e] = mean[e] + delta * r_mean[e];
    }
}

template <class C>
void update_pair(float *mean, float *m2, const std::uint16_t *pair, std::uint32_t cols, const float *rows) {
    for (std::uint32_t col = 0; col < cols && col < 2; ++col)
        for (unsigned j = 0; j < kLanes; ++j) {
            const float x = C::widen(pair[2 * j + col]);
            const float delta = x - mean[j];
            mean[j] = mean[j] + delta * rows[col * kLanes + j];
            m2[j] = m2[j] + delta * (x - mean[j]);
        }
}

template <class C>
void apply_block(void *out_block, const void *in_block, const std::uint16_t *gamma, const float *m, const float *r,
                 const float *beta, std::uint32_t rows, std::uint32_t relu) {
    auto *o = static_cast<std::uint16_t *>(out_block);
    const auto *in = static_cast<const std::uint16_t *>(in_block);
    for (std::uint32_t row = 0; row < rows && row < 8; ++row)
        for (std::size_t e = 0; e < kRowCodes; ++e) {
            const std::size_t k = e % kPairCodes, c = k / 2;
            const float p = C::widen(in[row * kRowCodes + e]) * C::widen(gamma[k]);
            const std::uint16_t h = C::narrow(((p - m[c]) * r[c]) + beta[c]);
            o[row * kRowCodes + e] =
                (relu != 0 && (f16bin::convert::is_nan(h) || (h & 0x8000u) != 0)) ? std::uint16_t(0) : h;
        }
}

} // namespace kxn::welford

#endif
