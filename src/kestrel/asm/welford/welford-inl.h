// Per-target bodies of the Welford moment kernels; included only by the kernel dispatch, once per target.
// On the wide x86 targets a crouton half-row of 64 codes is split into its two columns (LoadInterleaved2),
// so that eight channel lanes of one column share a vector and every lane keeps the reference's chain; the
// halves widen and narrow with the processor's conversions (NaN results made 0x7E00 as in the element
// loops), and results are interleaved back for the store. The lane merges and trees, a few scalar steps per
// position, run as the references run them. Targets without such conversions run the element loops.

#if defined(KXN_ASM_WELFORD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_WELFORD_INL_H_
#undef KXN_ASM_WELFORD_INL_H_
#else
#define KXN_ASM_WELFORD_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "common/f16_lanes-inl.h"
#include "hwy/highway.h"
#include "welford/welford.h"

// Highway compiles the functions from here to HWY_AFTER_NAMESPACE with the instruction set of the
// current target, and HWY_NAMESPACE gives each target its own copy of the names.
HWY_BEFORE_NAMESPACE();
namespace kxn::welford::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
// Highway numbers better targets lower, so this test takes AVX2 and the x86 targets above it. The
// macro is undefined at the end so that the next inclusion decides afresh.
#define KXN_WELFORD_WIDE 1

namespace wide {

using namespace half::HWY_NAMESPACE::lanes;
constexpr std::size_t kGroups = kLanes / N; // vectors of one column's 32 lanes

// Lanes 8 k .. 8 k + 7 of both columns of a half-row.
HWY_INLINE void columns(const std::uint16_t *pair, std::size_t k, VF &c0, VF &c1) {
    V16 even, odd;
    // Channel j of column c sits at code 2 j + c, so the even codes are column 0 and the odd ones
    // column 1. With eight lanes, k = 1 reads codes 16 to 31, channels 8 to 15.
    hn::LoadInterleaved2(D16(), pair + 2 * N * k, even, odd);
    c0 = widen(even);
    c1 = widen(odd);
}
// Steps 32 independent channel chains by one or two elements. Column 0 goes first because column 1
// takes its delta from the mean that column 0 has just updated.
HWY_INLINE void update_pair(float *mean, float *m2, const std::uint16_t *pair, std::uint32_t cols, const float *rows) {
    // The loop takes column 0 without a test, so zero columns must leave here with the state
    // untouched.
    if (cols == 0) return;
    for (std::size_t k = 0; k < kGroups; ++k) {
        VF x0, x1;
        columns(pair, k, x0, x1);
        VF m = hn::LoadU(DF(), mean + N * k), s = hn::LoadU(DF(), m2 + N * k);
        // d is taken before the mean moves, and the second factor of m2 after it. Starting from
        // zeros, x = 2 with weight 1 gives mean 2 and m2 0; then x = 4 with weight 1/2 gives d =
        // 2, mean 3 and m2 = 2 * (4 - 3) = 2. Separate Mul and Add keep the two roundings of the
        // reference; a fused step would round once and change bits.
        VF d = hn::Sub(x0, m);
        m = hn::Add(m, hn::Mul(d, hn::LoadU(DF(), rows + N * k)));
        s = hn::Add(s, hn::Mul(d, hn::Sub(x0, m)));
        if (cols >= 2) {
            d = hn::Sub(x1, m);
            // The second column's weights start 32 floats further on, so rows must hold 64 values
            // when cols is 2 or more.
            m = hn::Add(m, hn::Mul(d, hn::LoadU(DF(), rows + kLanes + N * k)));
            s = hn::Add(s, hn::Mul(d, hn::Sub(x1, m)));
        }
        hn::StoreU(m, DF(), mean + N * k);
        hn::StoreU(s, DF(), m2 + N * k);
    }
}

HWY_INLINE void apply_block(void *out_block, const void *in_block, const std::uint16_t *gamma, const float *m,
                            const float *r, const float *beta, std::uint32_t rows, std::uint32_t relu) {
    auto *o = static_cast<std::uint16_t *>(out_block);
    const auto *in = static_cast<const std::uint16_t *>(in_block);
    // These factors are the same for each row and half-row, so they are loaded once. gamma is
    // interleaved by column like the data, while m, r and beta have one value per channel for both
    // columns.
    VF g[kGroups], g1[kGroups], mv[kGroups], rv[kGroups], bv[kGroups];
    for (std::size_t k = 0; k < kGroups; ++k) {
        columns(gamma, k, g[k], g1[k]);
        mv[k] = hn::LoadU(DF(), m + N * k);
        rv[k] = hn::LoadU(DF(), r + N * k);
        bv[k] = hn::LoadU(DF(), beta + N * k);
    }
    for (std::uint32_t row = 0; row < rows && row < 8; ++row)
        for (std::size_t half = 0; half < 2; ++half) {
            // Row 3, second half, starts at code 3 * 128 + 64 = 448.
            const std::size_t at = row * kRowCodes + half * kPairCodes;
            for (std::size_t k = 0; k < kGroups; ++k) {
                VF x0, x1;
                columns(in + at, k, x0, x1);
                V16 y0 = narrow(hn::Add(hn::Mul(hn::Sub(hn::Mul(x0, g[k]), mv[k]), rv[k]), bv[k]));
                V16 y1 = narrow(hn::Add(hn::Mul(hn::Sub(hn::Mul(x1, g1[k]), mv[k]), rv[k]), bv[k]));
                // The rectifier works on the narrowed codes, after rounding, as the element loop
                // does.
                if (relu != 0) {
                    y0 = relu_codes(y0);
                    y1 = relu_codes(y1);
                }
                hn::StoreInterleaved2(y0, y1, D16(), o + at + 2 * N * k);
            }
        }
}

// Gives the moments of the four columns of one row over all channels: full chunks of 32 run as
// vectors, the partial chunk as scalars, then lane_merge folds the 32 lanes into lane 0. Column c
// of half h lands at index 2 h + c.
HWY_INLINE void ln_moments_row(float *mean4, float *m2_4, void *const *in_pos, const float *weights,
                               const float *lane_mean, const float *lane_m2, std::uint32_t depth, std::uint32_t row) {
    const auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    // Depth 72 gives two full chunks and a rest of 8, so lanes 0 to 7 take three elements and the
    // others two. The merge factors must be made for those counts.
    const std::uint32_t full = depth / 32, rest = depth % 32;
    for (unsigned half = 0; half < 2; ++half) {
        const std::size_t at = row * kRowCodes + half * kPairCodes;
        VF m[2][kGroups], s[2][kGroups];
        for (std::size_t k = 0; k < kGroups; ++k)
            m[0][k] = m[1][k] = s[0][k] = s[1][k] = hn::Zero(DF());
        // Chunks run in rising order because each lane is a chain: chunk q supplies its element q
        // and uses weight row q.
        for (std::uint32_t q = 0; q < full; ++q)
            for (std::size_t k = 0; k < kGroups; ++k) {
                VF x[2];
                columns(in[q] + at, k, x[0], x[1]);
                const VF r = hn::LoadU(DF(), weights + std::size_t(q) * kLanes + N * k);
                for (unsigned c = 0; c < 2; ++c) {
                    const VF d = hn::Sub(x[c], m[c][k]);
                    m[c][k] = hn::Add(m[c][k], hn::Mul(d, r));
                    s[c][k] = hn::Add(s[c][k], hn::Mul(hn::Sub(x[c], m[c][k]), d));
                }
            }
        for (unsigned c = 0; c < 2; ++c) {
            float mean[kLanes], m2[kLanes];
            for (std::size_t k = 0; k < kGroups; ++k) {
                hn::StoreU(m[c][k], DF(), mean + N * k);
                hn::StoreU(s[c][k], DF(), m2 + N * k);
            }
            // The partial chunk in its lanes below rest, as the reference steps them.
            const float *r = weights + std::size_t(full) * kLanes;
            // With rest 0 the body does not run, so in[full] is not read when depth is a multiple
            // of 32.
            for (unsigned j = 0; j < rest; ++j) {
                const float x = half::convert::widen(in[full][at + 2 * j + c]);
                const float d = x - mean[j];
                mean[j] = mean[j] + d * r[j];
                m2[j] = m2[j] + (x - mean[j]) * d;
            }
            lane_merge(mean, m2, lane_mean, lane_m2);
            mean4[2 * half + c] = mean[0];
            m2_4[2 * half + c] = m2[0];
        }
    }
}

// Sums x and x * x per lane over the chunks, then folds the lanes with the same adjacent_tree as
// the element loop, so the order of additions and the rounding agree.
HWY_INLINE void ln_sums_row(float *s1_4, float *s2_4, void *const *in_pos, std::uint32_t depth, std::uint32_t row) {
    const auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    const std::uint32_t chunks = (depth + 31) / 32, rest = depth % 32;
    const auto iota = hn::Iota(D16(), 0);
    for (unsigned half = 0; half < 2; ++half) {
        const std::size_t at = row * kRowCodes + half * kPairCodes;
        VF a[2][kGroups], b[2][kGroups];
        for (std::size_t k = 0; k < kGroups; ++k)
            a[0][k] = a[1][k] = b[0][k] = b[1][k] = hn::Zero(DF());
        for (std::uint32_t q = 0; q < chunks; ++q)
            for (std::size_t k = 0; k < kGroups; ++k) {
                V16 even, odd;
                hn::LoadInterleaved2(D16(), in[q] + at + 2 * N * k, even, odd);
                // Only a partial last chunk needs the mask. With rest 11 and eight lanes, k = 1
                // compares 8 to 15 with 11 and keeps channels 8, 9 and 10.
                if (q + 1 == chunks && rest != 0) {
                    // The channels at and past depth add +0, whatever the padding holds.
                    const auto keep = hn::Lt(hn::Add(iota, hn::Set(D16(), std::uint16_t(N * k))),
                                             hn::Set(D16(), std::uint16_t(rest)));
                    // Clearing the codes before widening keeps a NaN or infinity in the padding
                    // out of both sums. The sums start at +0, so adding +0 leaves them as they
                    // were.
                    even = hn::IfThenElseZero(keep, even);
                    odd = hn::IfThenElseZero(keep, odd);
                }
                const VF x[2] = {widen(even), widen(odd)};
                for (unsigned c = 0; c < 2; ++c) {
                    a[c][k] = hn::Add(a[c][k], x[c]);
                    b[c][k] = hn::Add(b[c][k], hn::Mul(x[c], x[c]));
                }
            }
        for (unsigned c = 0; c < 2; ++c) {
            float s1[kLanes], s2[kLanes];
            for (std::size_t k = 0; k < kGroups; ++k) {
                hn::StoreU(a[c][k], DF(), s1 + N * k);
                hn::StoreU(b[c][k], DF(), s2 + N * k);
            }
            s1_4[2 * half + c] = half::adjacent_tree(s1);
            s2_4[2 * half + c] = half::adjacent_tree(s2);
        }
    }
}

// Normalizes one row with the column order of the moment kernels: mean4 and rstd4 are indexed by 2
// * half + column.
HWY_INLINE void ln_normalize_row(void *const *out_pos, void *const *in_pos, const float *gamma, const float *beta,
                                 const float *mean4, const float *rstd4, std::uint32_t depth, std::uint32_t row) {
    auto *const *out = reinterpret_cast<std::uint16_t *const *>(out_pos);
    const auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    // The last chunk is processed whole, padding lanes included, so gamma and beta are read up to
    // a multiple of 32: depth 40 reads 64 values of each.
    const std::uint32_t chunks = (depth + 31) / 32;
    for (std::uint32_t q = 0; q < chunks; ++q)
        for (unsigned half = 0; half < 2; ++half) {
            const std::size_t at = row * kRowCodes + half * kPairCodes;
            const VF m0 = hn::Set(DF(), mean4[2 * half]), m1 = hn::Set(DF(), mean4[2 * half + 1]);
            const VF r0 = hn::Set(DF(), rstd4[2 * half]), r1 = hn::Set(DF(), rstd4[2 * half + 1]);
            for (std::size_t k = 0; k < kGroups; ++k) {
                const std::size_t c = std::size_t(q) * kLanes + N * k;
                const VF g = hn::LoadU(DF(), gamma + c), b = hn::LoadU(DF(), beta + c);
                VF x0, x1;
                columns(in[q] + at, k, x0, x1);
                // gamma * rstd is formed first and then multiplied in; another grouping would
                // round differently from the reference.
                const V16 y0 = narrow(hn::Add(hn::Mul(hn::Sub(x0, m0), hn::Mul(g, r0)), b));
                const V16 y1 = narrow(hn::Add(hn::Mul(hn::Sub(x1, m1), hn::Mul(g, r1)), b));
                hn::StoreInterleaved2(y0, y1, D16(), out[q] + at + 2 * N * k);
            }
        }
}

} // namespace wide
#endif

#ifdef KXN_WELFORD_WIDE
// Takes both names because the vector and loop forms are named differently; their argument lists
// match.
#define KXN_WELFORD_BODY(wide_call, loop_call) wide::wide_call
#else
#define KXN_WELFORD_BODY(wide_call, loop_call) loops::loop_call
#endif

// mean and m2 are updated in place and carry the running state from one call to the next.
inline void welford_update_pair_hf_body(float *mean, float *m2, const std::uint16_t *pair, std::uint32_t cols,
                                        const float *rows) {
    KXN_WELFORD_BODY(update_pair, welford_update_pair_hf)(mean, m2, pair, cols, rows);
}
inline void instnorm_apply_hf_block_body(void *out_block, const void *in_block, const std::uint16_t *gamma,
                                         const float *m, const float *r, const float *beta, std::uint32_t rows,
                                         std::uint32_t relu) {
    KXN_WELFORD_BODY(apply_block, instnorm_apply_hf_block)(out_block, in_block, gamma, m, r, beta, rows, relu);
}
inline void ln_moments_hf_row_body(float *mean4, float *m2_4, void *const *in_pos, const float *weights,
                                   const float *lane_mean, const float *lane_m2, std::uint32_t depth,
                                   std::uint32_t row) {
    KXN_WELFORD_BODY(ln_moments_row, ln_moments_hf_row)(mean4, m2_4, in_pos, weights, lane_mean, lane_m2, depth, row);
}
inline void ln_sums_hf_row_body(float *s1_4, float *s2_4, void *const *in_pos, std::uint32_t depth, std::uint32_t row) {
    KXN_WELFORD_BODY(ln_sums_row, ln_sums_hf_row)(s1_4, s2_4, in_pos, depth, row);
}
inline void ln_normalize_hf_row_body(void *const *out_pos, void *const *in_pos, const float *gamma, const float *beta,
                                     const float *mean4, const float *rstd4, std::uint32_t depth, std::uint32_t row) {
    KXN_WELFORD_BODY(ln_normalize_row, ln_normalize_hf_row)(out_pos, in_pos, gamma, beta, mean4, rstd4, depth, row);
}

#undef KXN_WELFORD_BODY
#undef KXN_WELFORD_WIDE

} // namespace kxn::welford::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
