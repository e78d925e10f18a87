// Per-target bodies of the average-pooling kernels' dispatched pieces; included only by the kernel dispatch,
// once per target.

#if defined(KXN_ASM_POOL_AVGPOOL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_POOL_AVGPOOL_INL_H_
#undef KXN_ASM_POOL_AVGPOOL_INL_H_
#else
#define KXN_ASM_POOL_AVGPOOL_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Every step in 16-bit lanes: the rounded Q15 product, the saturating offset, and the rounding shift as
// floor(v / 2^r) plus bit r - 1 of v, which is floor((v + 2^(r-1)) / 2^r) without leaving the lane.
void codes_u8(std::uint8_t *HWY_RESTRICT dst, const std::uint16_t *HWY_RESTRICT sums, std::size_t n, std::uint16_t off,
              unsigned lsh, std::int16_t m, unsigned rsh, std::int16_t term) {
    const hn::ScalableTag<std::int16_t> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const auto voff = hn::Set(du, off);
    const auto vm = hn::Set(d, m), vterm = hn::Set(d, term), one = hn::Set(d, 1);
    const auto zero = hn::Zero(d), top = hn::Set(d, 255);
    const int ls = static_cast<int>(lsh), rs = static_cast<int>(rsh), r1 = rsh == 0 ? 0 : static_cast<int>(rsh) - 1;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto s = hn::BitCast(d, hn::ShiftLeftSame(hn::Sub(hn::LoadU(du, sums + i), voff), ls));
        auto v = hn::SaturatedAdd(hn::MulFixedPoint15(s, vm), vterm);
        if (rsh != 0) v = hn::Add(hn::ShiftRightSame(v, rs), hn::And(hn::ShiftRightSame(v, r1), one));
        hn::StoreU(hn::DemoteTo(d8, hn::Min(hn::Max(v, zero), top)), d8, dst + i);
    }
    for (; i < n; ++i) {
        const auto s =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(sums[i] - off) << lsh));
        const std::int32_t t = (std::int32_t{s} * m + (1 << 14)) >> 15;
        std::int32_t v = std::min(t + term, 32767);
        if (rsh != 0) v = (v >> rs) + ((v >> r1) & 1);
        dst[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
