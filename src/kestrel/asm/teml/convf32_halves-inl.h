// Per-target bodies of the fp16 convolution's staging (convf32_halves_kernels.inc); included only by the
// convolution's kernel dispatch, once per target. On the x86 targets with half-precision conversions, eight
// lanes at a time go through the processor's conversions, which give the engine's bits for every code but
// the ones fixed here: a NaN widens with the engine's payload rule, and a vector holding a NaN or a result
// below the smallest normal half (which the engine truncates, the processor rounds) narrows lane by lane.
// Elsewhere, and for runs shorter than a vector, the reference.
#if defined(KXN_ASM_CONVF32_HALVES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_CONVF32_HALVES_INL_H_
#undef KXN_ASM_CONVF32_HALVES_INL_H_
#else
#define KXN_ASM_CONVF32_HALVES_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "teml/convf32.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::convf32_halves::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2

using DF = hn::FixedTag<float, 8>;
using DU = hn::RebindToUnsigned<DF>;
using DI = hn::RebindToSigned<DF>;
using DH = hn::Rebind<hwy::float16_t, DF>;
using D16 = hn::Rebind<std::uint16_t, DF>;
constexpr std::size_t kN = 8;

// Elements [k, k + 8): the words from src[2 k - 1] hold them in their high halves, and the last one read
// ends at src[2 k + 14], the last element's, so that nothing past the run is touched (k >= 1).
HWY_INLINE void widen8(float *dst, const std::uint16_t *src, std::size_t k) {
    const DF df;
    const DU du;
    const DI di;
    const auto words = hn::LoadU(du, reinterpret_cast<const std::uint32_t *>(src + 2 * k - 1));
    const auto codes = hn::ShiftRight<16>(words);
    const auto h = hn::BitCast(DH(), hn::DemoteTo(D16(), hn::BitCast(di, codes)));
    const auto f = hn::PromoteTo(df, h);
    // A NaN keeps its sign and the low ten bits of its payload, in the float's low bits.
    const auto em = hn::And(codes, hn::Set(du, 0x7FFFu));
    const auto is_nan = hn::RebindMask(df, hn::Gt(hn::BitCast(di, em), hn::Set(di, 0x7C00)));
    const auto nan = hn::Or(hn::Or(hn::ShiftLeft<16>(hn::And(codes, hn::Set(du, 0x8000u))), hn::Set(du, 0x7F800000u)),
                            hn::And(codes, hn::Set(du, 0x3FFu)));
    hn::StoreU(hn::IfThenElse(is_nan, hn::BitCast(df, nan), f), df, dst + k);
}

HWY_INLINE void widen_every_other_half(float *dst, const std::uint16_t *src, std::size_t n) {
    if (n <= kN) return ref::conv_f32_widen_every_other_half(dst, src, n);
    ref::conv_f32_widen_every_other_half(dst, src, 1);
    std::size_t k = 1;
    for (; k + kN <= n; k += kN)
        widen8(dst, src, k);
    // The last elements as one vector ending at the run's end, over some already written.
    if (k < n) widen8(dst, src, n - kN);
}

// Words [k, k + 8). The engine's conversion truncates results below 2^-14 and gives every NaN one of two
// codes: a vector holding such a value takes the element rule (sums are rarely that small).
HWY_INLINE void narrow8(std::uint32_t *words, const float *src, const std::uint8_t *relu, std::size_t k, bool high) {
    const DF df;
    const DU du;
    const DI di;
    auto x = hn::LoadU(df, src + k);
    const auto clamp = hn::RebindMask(
        df, hn::Ne(hn::PromoteTo(du, hn::LoadU(hn::Rebind<std::uint8_t, DF>(), relu + k)), hn::Zero(du)));
    // Not above 0 where clamped: NaN and -0 become +0.
    x = hn::IfThenZeroElse(hn::AndNot(hn::Gt(x, hn::Zero(df)), clamp), x);
    const auto ax = hn::BitCast(di, hn::And(hn::BitCast(du, x), hn::Set(du, 0x7FFFFFFFu)));
    const auto tiny = hn::And(hn::Gt(ax, hn::Zero(di)), hn::Lt(ax, hn::Set(di, 0x38800000)));
    const auto odd = hn::Or(tiny, hn::Gt(ax, hn::Set(di, 0x7F800000)));
    if (!hn::AllFalse(di, odd)) {
        alignas(32) float clamped[kN];
        alignas(32) std::uint8_t none[kN] = {};
        hn::Store(x, df, clamped);
        return ref::conv_f32_narrow_into_halves(words + k, clamped, none, kN, high);
    }
    const auto h = hn::PromoteTo(du, hn::BitCast(D16(), hn::DemoteTo(DH(), x)));
    const auto w = hn::LoadU(du, words + k);
    const auto out = high ? hn::Or(hn::And(w, hn::Set(du, 0xFFFFu)), hn::ShiftLeft<16>(h))
                          : hn::Or(hn::And(w, hn::Set(du, 0xFFFF0000u)), h);
    hn::StoreU(out, du, words + k);
}

HWY_INLINE void narrow_into_halves(std::uint32_t *words, const float *src, const std::uint8_t *relu, std::size_t n,
                                   bool high) {
    if (n < kN) return ref::conv_f32_narrow_into_halves(words, src, relu, n, high);
    std::size_t k = 0;
    for (; k + kN <= n; k += kN)
        narrow8(words, src, relu, k, high);
    // The last words as one vector ending at the run's end: merging a half again leaves it as it is.
    if (k < n) narrow8(words, src, relu, n - kN, high);
}

#else

HWY_INLINE void widen_every_other_half(float *dst, const std::uint16_t *src, std::size_t n) {
    ref::conv_f32_widen_every_other_half(dst, src, n);
}
HWY_INLINE void narrow_into_halves(std::uint32_t *words, const float *src, const std::uint8_t *relu, std::size_t n,
                                   bool high) {
    ref::conv_f32_narrow_into_halves(words, src, relu, n, high);
}

#endif

} // namespace kxn::convf32_halves::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
