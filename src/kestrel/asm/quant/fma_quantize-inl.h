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

#include "hwy/highway.h"
#include "quant/quant_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::quantize_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace kxn::quant_lanes::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX2
// Unsigned bytes 32 at a time, in the order of their lanes: the multiply-adds and clamps of four vectors,
// each rounded by adding 1.5 x 2^23 (which rounds a value of 0..255 to an integer as the conversion would
// and leaves it in the low byte of the sum's pattern, over a zero byte); the four low bytes of each lane
// gathered into one lane by shifts and a 16-bit blend, then put in order by a byte shuffle within each
// 128-bit half and a 32-bit lane permute. On this target Max(v, 0) answers its second operand, 0, for a
// NaN v: the NaN's code. Returns the elements done.
std::size_t quantize_u8_by_32(std::uint8_t *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n, float recip,
                              std::int32_t offset) {
    const hn::Full256<float> df;
    const hn::Full256<std::uint32_t> du;
    const hn::Full256<std::uint16_t> d16;
    const hn::Full256<std::uint8_t> d8;
    const auto r = hn::Set(df, recip);
    const auto o = hn::Set(df, static_cast<float>(offset));
    const auto lo = hn::Zero(df), hi = hn::Set(df, 255.0f), magic = hn::Set(df, 0x1.8p23f);
    alignas(32) static constexpr std::uint8_t kBytes[32] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                                            0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    alignas(32) static constexpr std::uint32_t kLanes[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    const auto bytes = hn::Load(d8, kBytes);
    const auto lanes = hn::SetTableIndices(du, kLanes);
    const auto code = [&](const float *p) {
        const auto v = hn::Min(hn::Max(hn::MulAdd(hn::LoadU(df, p), r, o), lo), hi);
        return hn::BitCast(du, hn::Add(v, magic));
    };
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const auto a = code(src + i), b = code(src + i + 8), c = code(src + i + 16), d = code(src + i + 24);
        const auto low = hn::Or(a, hn::ShiftLeft<8>(b));
        const auto high = hn::Or(hn::ShiftLeft<16>(c), hn::ShiftLeft<24>(d));
        const auto quads = hn::BitCast(d8, hn::OddEven(hn::BitCast(d16, high), hn::BitCast(d16, low)));
        const auto in_halves = hn::BitCast(du, hn::TableLookupBytes(quads, bytes));
        hn::StoreU(hn::BitCast(d8, hn::TableLookupLanes(in_halves, lanes)), d8, dst + i);
    }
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
#if HWY_TARGET == HWY_AVX2
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        const std::size_t done = quantize_u8_by_32(dst, src, n, recip, offset);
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
