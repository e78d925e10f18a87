#ifndef KXN_ASM_WELFORD_H
#define KXN_ASM_WELFORD_H

// Per-channel moments by Welford's method for the fp16 normalizations, in 32 channel lanes of binary32
// (every step one float32 operation with round to nearest even, in the order written, no fused steps;
// halves widen exactly):
// - Merge step (parallel Welford rule): delta = p_mean - mean; m2 = (m2 + p_m2) + (delta delta) r_m2;
//   mean = mean + delta r_mean.
// - Online update by one element x with weight row value r (1 / (k + 1) at the k-th element):
//   delta = x - mean; mean = mean + delta r; m2 = m2 + delta (x - mean).
// - Lane merge in five levels: level L merges lane groups of 2^(L-1) pairwise (group i's first lane takes the
//   next group's), merge i with the factors at lane i of the tables' vector L - 1: delta = mean_hi - mean_lo;
//   mean = mean_lo + delta f_mean; m2 = (m2_lo + m2_hi) + (delta delta) f_m2. Lane 0 ends with the result.
// - Layer-norm normalize: y = ((x - mean) (gamma rstd)) + beta, narrowed to half.
// - Instance-norm apply: p = x g (exact), y = ((p - m) r) + beta, narrowed to half with round to nearest
//   even (every NaN 0x7E00); the rectifier form takes +0 for a NaN or any code with the sign bit.
// The references define these values; the fast forms equal them bit for bit.
//
// The kernels check nothing: the lanes, rows and blocks exist (the operators check).

#include <cstddef>
#include <cstdint>

#include "common/f16_convert.h"
#include "dispatch/kernel_list.h"

namespace kxn::welford {

inline constexpr unsigned kLanes = 32;
inline constexpr std::size_t kRowCodes = 128, kPairCodes = 64;

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "welford/welford_kernels.inc"
#undef KXN_KERNEL

// The element loops, compiled once for the baseline: the bodies of the targets without hardware half
// conversions.
namespace loops {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "welford/welford_kernels.inc"
#undef KXN_KERNEL
} // namespace loops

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
            o[row * kRowCodes + e] = relu != 0 ? half::relu_code(h) : h;
        }
}

// Lane merge of 32 (mean, m2) lanes into lane 0, levels 1 to 5.
inline void lane_merge(float *mean, float *m2, const float *f_mean, const float *f_m2) {
    for (unsigned level = 1, s = 1; level <= 5; ++level, s *= 2)
        for (unsigned i = 0, lo = 0; lo < kLanes; ++i, lo += 2 * s) {
            const unsigned hi = lo + s;
            const float delta = mean[hi] - mean[lo];
            mean[lo] = mean[lo] + delta * f_mean[(level - 1) * kLanes + i];
            m2[lo] = (m2[lo] + m2[hi]) + (delta * delta) * f_m2[(level - 1) * kLanes + i];
        }
}

template <class C>
void ln_moments_row(float *mean4, float *m2_4, void *const *in_pos, const float *weights, const float *lane_mean,
                    const float *lane_m2, std::uint32_t depth, std::uint32_t row) {
    const auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    const std::uint32_t full = depth / 32, rest = depth % 32;
    for (unsigned col = 0; col < 4; ++col) {
        const std::size_t at = row * kRowCodes + (col / 2) * kPairCodes + col % 2;
        float mean[kLanes] = {}, m2[kLanes] = {};
        for (std::uint32_t q = 0; q <= full; ++q) {
            const float *r = weights + std::size_t(q) * kLanes;
            for (unsigned j = 0; j < (q < full ? kLanes : rest); ++j) {
                const float x = C::widen(in[q][at + 2 * j]);
                const float d = x - mean[j];
                mean[j] = mean[j] + d * r[j];
                m2[j] = m2[j] + (x - mean[j]) * d;
            }
        }
        lane_merge(mean, m2, lane_mean, lane_m2);
        mean4[col] = mean[0];
        m2_4[col] = m2[0];
    }
}

template <class C>
void ln_sums_row(float *s1_4, float *s2_4, void *const *in_pos, std::uint32_t depth, std::uint32_t row) {
    const auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    const std::uint32_t chunks = (depth + 31) / 32;
    for (unsigned col = 0; col < 4; ++col) {
        const std::size_t at = row * kRowCodes + (col / 2) * kPairCodes + col % 2;
        float s1[kLanes] = {}, s2[kLanes] = {};
        for (std::uint32_t q = 0; q < chunks; ++q)
            for (unsigned j = 0; j < kLanes && std::uint64_t(q) * 32 + j < depth; ++j) {
                const float x = C::widen(in[q][at + 2 * j]);
                s1[j] = s1[j] + x;
                s2[j] = s2[j] + x * x;
            }
        s1_4[col] = half::adjacent_tree(s1);
        s2_4[col] = half::adjacent_tree(s2);
    }
}

template <class C>
void ln_normalize_row(void *const *out_pos, void *const *in_pos, const float *gamma, const float *beta,
                      const float *mean4, const float *rstd4, std::uint32_t depth, std::uint32_t row) {
    auto *const *out = reinterpret_cast<std::uint16_t *const *>(out_pos);
    const auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    const std::uint32_t chunks = (depth + 31) / 32;
    for (std::uint32_t q = 0; q < chunks; ++q)
        for (std::size_t e = 0; e < kRowCodes; ++e) {
            const unsigned col = unsigned(e / kPairCodes) * 2 + unsigned(e % 2);
            const std::size_t c = std::size_t(q) * kLanes + (e % kPairCodes) / 2, at = row * kRowCodes + e;
            const float s = gamma[c] * rstd4[col];
            out[q][at] = C::narrow((C::widen(in[q][at]) - mean4[col]) * s + beta[c]);
        }
}

} // namespace kxn::welford

#endif
