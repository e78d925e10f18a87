// Per-target bodies of the depthwise family's dispatched piece: the 8-bit walk's multiply-adds. Included only
// by the kernel dispatch, once per target.
//
// Exact products only: codes (0..255) and 10-bit taps are 16-bit lanes, and the widening pairwise
// multiply-add gives one channel's two neighbouring taps per 32-bit lane (at most 2 x 255 x 512), from a zero
// sum; the running sums go through the wrapping Add. The static fallback's one lane cannot pair lanes: it
// takes each product on its own.

#if defined(KXN_ASM_DWCONV_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_DWCONV_INL_H_
#undef KXN_ASM_DWCONV_INL_H_
#else
#define KXN_ASM_DWCONV_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::dwconv_fast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

void dwconv_rows_u8(std::uint32_t *acc, const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh,
                    std::uint32_t pairs, std::uint32_t stride, std::uint32_t n) {
    for (std::uint32_t x = 0; x < n; ++x)
        for (std::uint32_t fy = 0; fy < fh; ++fy)
            for (std::uint32_t j = 0; j < pairs; ++j) {
                const std::int16_t *p = pr[fy] + (std::size_t{x} * stride + 2 * j) * 64;
                const std::int16_t *t = w + (std::size_t{fy} * pairs + j) * 64;
                for (unsigned c = 0; c < 32; ++c)
                    acc[32 * x + c] += static_cast<std::uint32_t>(p[2 * c] * t[2 * c] + p[2 * c + 1] * t[2 * c + 1]);
            }
}

#else

using D32 = hn::ScalableTag<std::int32_t>;
using D16 = hn::Repartition<std::int16_t, D32>;
using V32 = hn::Vec<D32>;
constexpr std::size_t kLanes16 = hn::MaxLanes(D16());
constexpr std::size_t kVecs = 64 / kLanes16; // vectors per pixel of 32 channel pairs

// P neighbouring output elements (at, at + step, ...), each weight vector loaded once for all of them.
template <std::uint32_t kPairs, int P>
HWY_INLINE void pixels(std::uint32_t *acc, const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh,
                       std::uint32_t pairs, std::size_t at, std::size_t step) {
    const D32 d;
    const D16 d16;
    const hn::RebindToUnsigned<D32> du;
    V32 sum[P][kVecs];
    for (int q = 0; q < P; ++q)
        for (std::size_t k = 0; k < kVecs; ++k)
            sum[q][k] = hn::BitCast(d, hn::LoadU(du, acc + 32 * q + k * (kLanes16 / 2)));
    const std::uint32_t np = kPairs != 0 ? kPairs : pairs;
    for (std::uint32_t fy = 0; fy < fh; ++fy)
        for (std::uint32_t j = 0; j < np; ++j) {
            const std::int16_t *p = pr[fy] + at + 128 * std::size_t{j};
            const std::int16_t *t = w + (std::size_t{fy} * np + j) * 64;
            for (std::size_t k = 0; k < kVecs; ++k) {
                const auto wv = hn::LoadU(d16, t + k * kLanes16);
                for (int q = 0; q < P; ++q) {
                    V32 unused = hn::Zero(d);
                    const V32 prod = hn::ReorderWidenMulAccumulate(d, hn::LoadU(d16, p + q * step + k * kLanes16), wv,
                                                                   hn::Zero(d), unused);
                    sum[q][k] = hn::Add(sum[q][k], hn::RearrangeToOddPlusEven(prod, unused));
                }
            }
        }
    for (int q = 0; q < P; ++q)
        for (std::size_t k = 0; k < kVecs; ++k)
            hn::StoreU(hn::BitCast(du, sum[q][k]), du, acc + 32 * q + k * (kLanes16 / 2));
}

template <std::uint32_t kPairs>
HWY_INLINE void row(std::uint32_t *acc, const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh,
                    std::uint32_t pairs, std::uint32_t stride, std::uint32_t n) {
    const std::size_t step = std::size_t{stride} * 64;
    std::uint32_t x = 0;
    for (; x + 2 <= n; x += 2)
        pixels<kPairs, 2>(acc + 32 * x, pr, w, fh, pairs, x * step, step);
    if (x < n) pixels<kPairs, 1>(acc + 32 * x, pr, w, fh, pairs, x * step, step);
}

void dwconv_rows_u8(std::uint32_t *acc, const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh,
                    std::uint32_t pairs, std::uint32_t stride, std::uint32_t n) {
    if (fh == 3 && pairs == 2)
        row<2>(acc, pr, w, 3, 2, stride, n);
    else
        row<0>(acc, pr, w, fh, pairs, stride, n);
}

#endif

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::dwconv_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
