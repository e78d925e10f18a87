// Per-target bodies of the float quantizers; included only by the kernel dispatch, once per target. The
// multiply-add must be fused, which the compiler does not do under -ffp-contract=off and the baseline x86
// target cannot do in vectors, so these are written with Highway operations (fused on the vector targets;
// the scalar fallback calls std::fma).

#if defined(KXN_ASM_QUANTIZE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_QUANTIZE_INL_H_
#undef KXN_ASM_QUANTIZE_INL_H_
#else
#define KXN_ASM_QUANTIZE_INL_H_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::quantize_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Clamping to the code range before rounding gives what rounding then clamping gives (the bounds are
// integers and rounding is monotonic), and keeps the conversion inside the int32 range; a NaN is replaced by
// -1 first, as the element path's rounding does.
template <class T>
void quantize(T *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n, float recip, std::int32_t offset) {
    constexpr float lo = static_cast<float>(std::numeric_limits<T>::min());
    constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
#if HWY_TARGET == HWY_SCALAR
    // Highway's scalar multiply-add is not fused.
    const float o = static_cast<float>(offset);
    for (std::size_t i = 0; i < n; ++i) {
        float v = std::fma(src[i], recip, o);
        v = v != v ? -1.0f : v;
        v = v < lo ? lo : (v > hi ? hi : v);
        dst[i] = static_cast<T>(std::nearbyint(v));
    }
#else
    const hn::ScalableTag<float> df;
    const hn::Rebind<T, decltype(df)> dn;
    const hn::Rebind<std::int16_t, decltype(df)> d16;
    const std::size_t N = hn::Lanes(df);
    const auto r = hn::Set(df, recip);
    const auto o = hn::Set(df, static_cast<float>(offset));
    const auto vlo = hn::Set(df, lo), vhi = hn::Set(df, hi), minus1 = hn::Set(df, -1.0f);
    const auto code = [&](hn::Vec<decltype(df)> x) {
        auto v = hn::MulAdd(x, r, o);
        v = hn::IfThenElse(hn::Eq(v, v), v, minus1);
        const auto q = hn::NearestInt(hn::Min(hn::Max(v, vlo), vhi));
        if constexpr (sizeof(T) == 2) {
            return hn::DemoteTo(dn, q);
        } else {
            // Through 16 bits, as the narrows do: the values are in range, and this keeps clear of the
            // direct 32-to-8-bit unsigned demotion.
            return hn::DemoteTo(dn, hn::DemoteTo(d16, q));
        }
    };
    std::size_t i = 0;
    for (; i + 2 * N <= n; i += 2 * N) {
        const auto a = hn::LoadU(df, src + i);
        const auto b = hn::LoadU(df, src + i + N);
        hn::StoreU(code(a), dn, dst + i);
        hn::StoreU(code(b), dn, dst + i + N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(code(hn::LoadU(df, src + i)), dn, dst + i);
    if (i < n) {
        // The last partial vector goes through a buffer: nothing outside the arrays is read or written.
        const std::size_t rest = n - i;
        HWY_ALIGN float in[HWY_MAX_BYTES / sizeof(float)] = {};
        HWY_ALIGN T out[HWY_MAX_BYTES / sizeof(float)];
        std::memcpy(in, src + i, rest * sizeof(float));
        hn::Store(code(hn::Load(df, in)), dn, out);
        std::memcpy(dst + i, out, rest * sizeof(T));
    }
#endif
}

// The fp16 packing without branches, in 32-bit lanes: round the significand to 11 bits in place (a carry
// moves into the exponent), rebias, saturate; below 2^-14 the rounded value scaled by 2^24 and truncated
// (exact, and zero for float zeros and subnormals); NaN and the saturation beyond 65504 last.
void f32_to_f16(std::uint16_t *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n) {
    const hn::ScalableTag<std::int32_t> di;
    const hn::Rebind<float, decltype(di)> df;
    const hn::Rebind<std::uint16_t, decltype(di)> dh;
    const std::size_t N = hn::Lanes(di);
    const auto convert = [&](hn::Vec<decltype(df)> f) {
        const auto x = hn::BitCast(di, f);
        const auto sign = hn::And(hn::ShiftRight<16>(x), hn::Set(di, 0x8000));
        const auto ax = hn::And(x, hn::Set(di, 0x7FFFFFFF));
        const auto r =
            hn::And(hn::Add(hn::Add(ax, hn::Set(di, 0xFFF)), hn::And(hn::ShiftRight<13>(ax), hn::Set(di, 1))),
                    hn::Set(di, ~0x1FFF));
        // r >> 13 is below 2^18, so the rebiased value compares correctly as a signed number once values
        // below the bias (the small ones, replaced next) are out of the way.
        const auto normal = hn::Min(hn::Sub(hn::ShiftRight<13>(r), hn::Set(di, 112 << 10)), hn::Set(di, 0x7C00));
        const auto small = hn::Lt(r, hn::Set(di, 0x38800000));
        const auto scaled = hn::Mul(hn::BitCast(df, hn::IfThenElseZero(small, r)), hn::Set(df, 0x1p24f));
        const auto h = hn::Or(hn::IfThenElse(small, hn::ConvertTo(di, scaled), normal), sign);
        const auto nan = hn::Add(hn::Set(di, 0x7D00), hn::And(hn::ShiftRight<14>(ax), hn::Set(di, 0x100)));
        const auto inf = hn::Or(sign, hn::Set(di, 0x7C00));
        const auto out = hn::IfThenElse(hn::Gt(ax, hn::Set(di, 0x7F800000)), nan,
                                        hn::IfThenElse(hn::Gt(ax, hn::Set(di, 0x477FE000)), inf, h));
        return hn::DemoteTo(dh, out);
    };
    std::size_t i = 0;
    for (; i + 2 * N <= n; i += 2 * N) {
        const auto a = hn::LoadU(df, src + i);
        const auto b = hn::LoadU(df, src + i + N);
        hn::StoreU(convert(a), dh, dst + i);
        hn::StoreU(convert(b), dh, dst + i + N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(convert(hn::LoadU(df, src + i)), dh, dst + i);
    if (i < n) {
        const std::size_t rest = n - i;
        HWY_ALIGN float in[HWY_MAX_BYTES / sizeof(float)] = {};
        HWY_ALIGN std::uint16_t out[HWY_MAX_BYTES / sizeof(float)];
        std::memcpy(in, src + i, rest * sizeof(float));
        hn::Store(convert(hn::Load(df, in)), dh, out);
        std::memcpy(dst + i, out, rest * sizeof(std::uint16_t));
    }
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
