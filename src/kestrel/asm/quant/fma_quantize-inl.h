// Per-target bodies of the float copies' fused quantizers (the rule of fma_quantize.h) and their fp16
// narrowing; included only by the kernel dispatch, once per target. The multiply-add must be fused, which the
// compiler does not do under -ffp-contract=off and the baseline x86 target cannot do in vectors, so these are
// written with Highway operations (fused on the vector targets; the scalar and emulated fallbacks call std::fma).

#if defined(KXN_ASM_FMA_QUANTIZE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_FMA_QUANTIZE_INL_H_
#undef KXN_ASM_FMA_QUANTIZE_INL_H_
#else
#define KXN_ASM_FMA_QUANTIZE_INL_H_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "dispatch/x86_lanes-inl.h"
#include "hwy/highway.h"
#include "quant/quant_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::quantize_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace kxn::quant_lanes::HWY_NAMESPACE;
using namespace kxn::x86_lanes::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX2
// Unsigned bytes 64 at a time: the multiply-add, the upper clamp and the conversion (nearest even, as the
// element path rounds), then the saturating packs put each code in its byte; below zero and the conversion's
// out-of-range answer, INT_MIN, both give 0. The clamp takes the bound as its first operand, so that a NaN
// passes through (minps answers its second operand then) and converts to INT_MIN: the NaN's code, 0. Above
// 255 nothing reaches the conversion. Returns the elements done.
std::size_t quantize_u8_by_64(std::uint8_t *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n, float recip,
                              std::int32_t offset) {
    const __m256 r = _mm256_set1_ps(recip), o = _mm256_set1_ps(static_cast<float>(offset));
    const __m256 hi = _mm256_set1_ps(255.0f);
    const auto code = [&](const float *p) {
        const __m256 v = _mm256_min_ps(hi, _mm256_fmadd_ps(_mm256_loadu_ps(p), r, o));
        return hn::Vec256<std::int32_t>{_mm256_cvtps_epi32(v)};
    };
    const auto four = [&](std::size_t at) {
        StoreCodes4(code(src + at), code(src + at + 8), code(src + at + 16), code(src + at + 24), dst + at);
    };
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        four(i);
        four(i + 32);
    }
    if (i + 32 <= n) {
        four(i);
        i += 32;
    }
    return i;
}
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
// The same 64 at a time on 16-lane vectors. The generic form's separate NaN select, clamps and narrowing cost
// about twice as much on this target.
std::size_t quantize_u8_by_64(std::uint8_t *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n, float recip,
                              std::int32_t offset) {
    const __m512 r = _mm512_set1_ps(recip), o = _mm512_set1_ps(static_cast<float>(offset));
    const __m512 hi = _mm512_set1_ps(255.0f);
    const auto code = [&](const float *p) {
        return hn::Vec512<std::int32_t>{
            _mm512_cvtps_epi32(_mm512_min_ps(hi, _mm512_fmadd_ps(_mm512_loadu_ps(p), r, o)))};
    };
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64)
        StoreCodes4(code(src + i), code(src + i + 16), code(src + i + 32), code(src + i + 48), dst + i);
    return i;
}
#endif

// Clamping to the code range before rounding gives what rounding then clamping gives (the bounds are
// integers and rounding is monotonic), and keeps the conversion inside the int32 range; a NaN is replaced by
// -1 first, as the element path's rounding does.
template <class T>
void quantize(T *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n, float recip, std::int32_t offset) {
    constexpr float lo = static_cast<float>(std::numeric_limits<T>::min());
    constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    // The multiply-add of Highway's scalar and emulated targets is not fused.
    const float o = static_cast<float>(offset);
    for (std::size_t i = 0; i < n; ++i) {
        float v = std::fma(src[i], recip, o);
        v = v != v ? -1.0f : v;
        v = v < lo ? lo : (v > hi ? hi : v);
        dst[i] = static_cast<T>(std::nearbyint(v));
    }
#else
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        const std::size_t done = quantize_u8_by_64(dst, src, n, recip, offset);
        dst += done;
        src += done;
        n -= done;
    }
#endif
    const hn::ScalableTag<float> df;
    const hn::Rebind<T, decltype(df)> dn;
    const auto r = hn::Set(df, recip);
    const auto o = hn::Set(df, static_cast<float>(offset));
    const auto vlo = hn::Set(df, lo), vhi = hn::Set(df, hi), minus1 = hn::Set(df, -1.0f);
    for_each_vector(df, dn, dst, src, n, [&](hn::Vec<decltype(df)> x) {
        auto v = hn::MulAdd(x, r, o);
        v = hn::IfThenElse(hn::Eq(v, v), v, minus1);
        return demote_sat<T>(df, hn::NearestInt(hn::Min(hn::Max(v, vlo), vhi)));
    });
#endif
}

// The engine's fp16 narrowing, and beyond +-65504 (where it would still round to 65504) the infinity of the
// sign; NaN patterns keep their own result.
void f32_to_f16(std::uint16_t *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n) {
    const hn::ScalableTag<std::int32_t> di;
    const hn::Rebind<float, decltype(di)> df;
    const hn::Rebind<std::uint16_t, decltype(di)> dh;
    for_each_vector(df, dh, dst, src, n, [&](hn::Vec<decltype(df)> f) {
        const auto x = hn::BitCast(di, f);
        const auto ax = hn::And(x, hn::Set(di, 0x7FFFFFFF));
        const auto inf = hn::Or(hn::And(hn::ShiftRight<16>(x), hn::Set(di, 0x8000)), hn::Set(di, 0x7C00));
        const auto beyond = hn::And(hn::Gt(ax, hn::Set(di, 0x477FE000)), hn::Lt(ax, hn::Set(di, 0x7F800001)));
        return hn::DemoteTo(dh, hn::IfThenElse(beyond, inf, f16_from_f32_bits(di, x)));
    });
}

void f32_to_u8(std::uint8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    quantize(dst, src, n, recip, offset);
}
void f32_to_i8(std::int8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    quantize(dst, src, n, recip, offset);
}
void f32_to_u16(std::uint16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    quantize(dst, src, n, recip, offset);
}
void f32_to_i16(std::int16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    quantize(dst, src, n, recip, offset);
}

} // namespace kxn::quantize_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
