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

template <std::uint32_t kPairs>
HWY_INLINE void pixel(std::uint32_t *acc, const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh,
                      std::uint32_t pairs, std::size_t at) {
    const D32 d;
    const D16 d16;
    const hn::RebindToUnsigned<D32> du;
    V32 sum[kVecs];
    for (std::size_t k = 0; k < kVecs; ++k)
        sum[k] = hn::BitCast(d, hn::LoadU(du, acc + k * (kLanes16 / 2)));
    const std::uint32_t np = kPairs != 0 ? kPairs : pairs;
    for (std::uint32_t fy = 0; fy < fh; ++fy)
        for (std::uint32_t j = 0; j < np; ++j) {
            const std::int16_t *p = pr[fy] + at + 128 * std::size_t{j};
            const std::int16_t *t = w + (std::size_t{fy} * np + j) * 64;
            for (std::size_t k = 0; k < kVecs; ++k) {
                V32 unused = hn::Zero(d);
                const V32 prod = hn::ReorderWidenMulAccumulate(d, hn::LoadU(d16, p + k * kLanes16),
                                                               hn::LoadU(d16, t + k * kLanes16), hn::Zero(d), unused);
                sum[k] = hn::Add(sum[k], hn::RearrangeToOddPlusEven(prod, unused));
            }
        }
    for (std::size_t k = 0; k < kVecs; ++k)
        hn::StoreU(hn::BitCast(du, sum[k]), du, acc + k * (kLanes16 / 2));
}

void dwconv_rows_u8(std::uint32_t *acc, const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh,
                    std::uint32_t pairs, std::uint32_t stride, std::uint32_t n) {
    for (std::uint32_t x = 0; x < n; ++x) {
        const std::size_t at = std::size_t{x} * stride * 64;
        if (fh == 3 && pairs == 2)
            pixel<2>(acc + 32 * x, pr, w, 3, 2, at);
        else
            pixel<0>(acc + 32 * x, pr, w, fh, pairs, at);
    }
}

#endif

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::dwconv_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
