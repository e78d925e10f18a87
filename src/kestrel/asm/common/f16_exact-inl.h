// Float lanes narrowed to half-precision bits exactly as kxn::fp16::from_float_bits narrows one value (results
// below 2^-14 truncated, not rounded; every NaN one of two quiet patterns), for bodies that must give the
// scalar conversion's bits. Included by a family's -inl.h after hwy/highway.h; the family names the namespace
// fe = kxn::f16exact::HWY_NAMESPACE.

#if defined(KXN_ASM_COMMON_F16_EXACT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_COMMON_F16_EXACT_INL_H_
#undef KXN_ASM_COMMON_F16_EXACT_INL_H_
#else
#define KXN_ASM_COMMON_F16_EXACT_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16exact::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// from_float_bits lane by lane, in the same integer steps: the significand rounded to 11 bits in place, the
// normal range saturated to the infinity pattern, results below 2^-14 as the rounded value times 2^24
// truncated, a NaN as 0x7E00 (quiet) or 0x7D00. The signed compares see the same order as the unsigned ones
// on every lane whose result they choose (only NaN lanes have the top bit set after rounding).
template <class DF> HWY_INLINE hn::Vec<hn::Rebind<std::uint16_t, DF>> from_float_lanes(DF df, hn::Vec<DF> v) {
    const hn::RebindToSigned<DF> di;
    const hn::RebindToUnsigned<DF> du;
    const hn::Rebind<std::uint16_t, DF> dh;
    const auto magnitude = hn::Set(du, 0x7FFFFFFFu), sign_bit = hn::Set(du, 0x8000u), one = hn::Set(du, 1u);
    const auto round_add = hn::Set(du, 0xFFFu), round_mask = hn::Set(du, ~0x1FFFu);
    const auto rebias = hn::Set(du, 112u << 10), inf = hn::Set(du, 0x7C00u);
    const auto small_top = hn::Set(di, 0x38800000), nan_top = hn::Set(di, 0x7F800000);
    const auto scale24 = hn::Set(df, 0x1p24f);
    const auto nan_base = hn::Set(du, 0x7D00u), quiet = hn::Set(du, 0x100u);
    const auto x = hn::BitCast(du, v);
    const auto sign = hn::And(hn::ShiftRight<16>(x), sign_bit);
    const auto ax = hn::And(x, magnitude);
    const auto r = hn::And(hn::Add(hn::Add(ax, round_add), hn::And(hn::ShiftRight<13>(ax), one)), round_mask);
    const auto normal = hn::Min(hn::Sub(hn::ShiftRight<13>(r), rebias), inf);
    const auto is_small = hn::RebindMask(du, hn::Lt(hn::BitCast(di, r), small_top));
    const auto scaled = hn::Mul(hn::BitCast(df, hn::IfThenElseZero(is_small, r)), scale24);
    const auto sub = hn::BitCast(du, hn::ConvertTo(di, scaled));
    const auto h = hn::Or(hn::Or(sub, hn::IfThenZeroElse(is_small, normal)), sign);
    const auto nan = hn::Add(nan_base, hn::And(hn::ShiftRight<14>(ax), quiet));
    const auto is_nan = hn::RebindMask(du, hn::Gt(hn::BitCast(di, ax), nan_top));
    return hn::DemoteTo(dh, hn::BitCast(di, hn::IfThenElse(is_nan, nan, h)));
}

// The same bits, through the processor's conversion where it gives them: on a vector whose lanes are all
// zeros or magnitudes from 2^-14 up to infinity (no NaN), where it too rounds to nearest even with the
// infinity from 65520. Other vectors take the integer steps.
template <class DF> HWY_INLINE hn::Vec<hn::Rebind<std::uint16_t, DF>> to_half_lanes(DF df, hn::Vec<DF> v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2 && !defined(HWY_DISABLE_F16C)
    const hn::RebindToSigned<DF> di;
    const hn::RebindToUnsigned<DF> du;
    const auto ax = hn::BitCast(di, hn::And(hn::BitCast(du, v), hn::Set(du, 0x7FFFFFFFu)));
    const auto tiny = hn::And(hn::Gt(ax, hn::Zero(di)), hn::Lt(ax, hn::Set(di, 0x38800000)));
    if (hn::AllFalse(di, hn::Or(tiny, hn::Gt(ax, hn::Set(di, 0x7F800000))))) {
        const hn::Rebind<hwy::float16_t, DF> df16;
        return hn::BitCast(hn::Rebind<std::uint16_t, DF>(), hn::DemoteTo(df16, v));
    }
#endif
    return from_float_lanes(df, v);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::f16exact::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
