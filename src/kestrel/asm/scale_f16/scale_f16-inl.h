// Per-target bodies of the scaled fp16 conversions (scale_f16_kernels.inc); included only by the kernel
// dispatch, once per target.
//
// On the wide x86 targets eight elements a lane vector go through the processor's half conversions: widening
// is exact (a NaN only ever meets a float operation, which makes it quiet as the reference's does) and
// narrowing rounds to nearest even with subnormals kept and overflow to infinity, a NaN made 0x7E00 as the
// reference makes it. Every lane takes the reference's float steps in its order, never fused. A run of at
// least one vector ends with a vector that finishes at its last element (rewriting a few with the same
// values); shorter runs, the forms with a NaN scalar and the targets without the conversions run the
// reference.

#if defined(KXN_ASM_F16SCALE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16SCALE_INL_H_
#undef KXN_ASM_F16SCALE_INL_H_
#else
#define KXN_ASM_F16SCALE_INL_H_
#endif

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/f16_lanes-inl.h"
#include "hwy/highway.h"
#include "scale_f16/scale_f16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16scale::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A NaN scalar: the forms that widen would meet a NaN element with it in one operation.
HWY_INLINE bool any_nan(float a, float b = 0.0f, float c = 0.0f) {
    const auto nan = [](float f) { return (std::bit_cast<std::uint32_t>(f) & 0x7FFFFFFFu) > 0x7F800000u; };
    return nan(a) || nan(b) || nan(c);
}

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_F16SCALE_WIDE 1

namespace wide {

using namespace half::HWY_NAMESPACE::lanes;

// out[i] = f(x[i] widened) for n >= N, four vectors a step.
template <class F> HWY_INLINE void widen_each(float *out, const std::uint16_t *x, std::size_t n, F f) {
    const DF df;
    std::size_t i = 0;
    for (; i + 4 * N <= n; i += 4 * N) {
        const VF a = f(load_halves(x + i)), b = f(load_halves(x + i + N));
        const VF c = f(load_halves(x + i + 2 * N)), d = f(load_halves(x + i + 3 * N));
        hn::StoreU(a, df, out + i);
        hn::StoreU(b, df, out + i + N);
        hn::StoreU(c, df, out + i + 2 * N);
        hn::StoreU(d, df, out + i + 3 * N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(f(load_halves(x + i)), df, out + i);
    if (i < n) hn::StoreU(f(load_halves(x + n - N)), df, out + n - N);
}

// A NaN in any of four vectors: one unordered comparison covers two of them (Highway's IsNaN takes one).
HWY_INLINE bool any_nan4(VF a, VF b, VF c, VF d) {
    const __m256 u = _mm256_or_ps(_mm256_cmp_ps(a.raw, b.raw, _CMP_UNORD_Q), _mm256_cmp_ps(c.raw, d.raw, _CMP_UNORD_Q));
    return _mm256_movemask_ps(u) != 0;
}

// out[i] = half(f(x[i])) for n >= N, four vectors a step.
template <class F> HWY_INLINE void narrow_each(std::uint16_t *out, const float *x, std::size_t n, F f) {
    const DF df;
    const D16 d16;
    std::size_t i = 0;
    for (; i + 4 * N <= n; i += 4 * N) {
        const VF a = f(hn::LoadU(df, x + i)), b = f(hn::LoadU(df, x + i + N));
        const VF c = f(hn::LoadU(df, x + i + 2 * N)), d = f(hn::LoadU(df, x + i + 3 * N));
        // The NaN rule only for steps that hold a NaN.
        if (HWY_UNLIKELY(any_nan4(a, b, c, d))) {
            hn::StoreU(narrow(a), d16, out + i);
            hn::StoreU(narrow(b), d16, out + i + N);
            hn::StoreU(narrow(c), d16, out + i + 2 * N);
            hn::StoreU(narrow(d), d16, out + i + 3 * N);
            continue;
        }
        hn::StoreU(hn::BitCast(d16, hn::DemoteTo(DH(), a)), d16, out + i);
        hn::StoreU(hn::BitCast(d16, hn::DemoteTo(DH(), b)), d16, out + i + N);
        hn::StoreU(hn::BitCast(d16, hn::DemoteTo(DH(), c)), d16, out + i + 2 * N);
        hn::StoreU(hn::BitCast(d16, hn::DemoteTo(DH(), d)), d16, out + i + 3 * N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(narrow(f(hn::LoadU(df, x + i))), d16, out + i);
    if (i < n) hn::StoreU(narrow(f(hn::LoadU(df, x + n - N))), d16, out + n - N);
}

// Halves a and b of elements [i, i + N) interleaved into out[2 i, 2 i + 2 N).
HWY_INLINE void store_pair(std::uint16_t *out, std::size_t i, V16 a, V16 b) {
    const D16 d16;
    hn::StoreU(hn::InterleaveLower(d16, a, b), d16, out + 2 * i);
    hn::StoreU(hn::InterleaveUpper(d16, a, b), d16, out + 2 * i + N);
}

// Column pairs for n >= N: out[2 i] = half(first(i)), out[2 i + 1] = half(second(i)).
template <class F, class G> HWY_INLINE void narrow_pairs(std::uint16_t *out, std::size_t n, F first, G second) {
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        store_pair(out, i, narrow(first(i)), second(i));
    if (i < n) store_pair(out, n - N, narrow(first(n - N)), second(n - N));
}

} // namespace wide
#endif

inline void widen_scale_f16_body(float *out, const std::uint16_t *x, std::size_t n, float s) {
#ifdef KXN_F16SCALE_WIDE
    if (n >= wide::N && !any_nan(s)) {
        const wide::VF vs = hn::Set(wide::DF(), s);
        return wide::widen_each(out, x, n, [vs](wide::VF v) { return hn::Mul(v, vs); });
    }
#endif
    ref::widen_scale_f16(out, x, n, s);
}

inline void widen_add_half_scale_f16_body(float *out, const std::uint16_t *x, std::size_t n, float c, float s) {
#ifdef KXN_F16SCALE_WIDE
    if (n >= wide::N && !any_nan(c, s)) {
        const wide::DF df;
        const wide::VF vc = hn::Set(df, c), vs = hn::Set(df, s);
        // The sum as a half (a NaN sum 0x7E00), widened again.
        return wide::widen_each(out, x, n,
                                [=](wide::VF v) { return hn::Mul(wide::widen(wide::narrow(hn::Add(v, vc))), vs); });
    }
#endif
    ref::widen_add_half_scale_f16(out, x, n, c, s);
}

inline void widen_scale_add_f16_body(float *out, const std::uint16_t *x, std::size_t n, float s, float c) {
#ifdef KXN_F16SCALE_WIDE
    if (n >= wide::N && !any_nan(s, c)) {
        const wide::DF df;
        const wide::VF vs = hn::Set(df, s), vc = hn::Set(df, c);
        return wide::widen_each(out, x, n, [=](wide::VF v) { return hn::Add(hn::Mul(v, vs), vc); });
    }
#endif
    ref::widen_scale_add_f16(out, x, n, s, c);
}

inline void widen_scale_add_scale_f16_body(float *out, const std::uint16_t *x, std::size_t n, float s, float c,
                                           float m) {
#ifdef KXN_F16SCALE_WIDE
    if (n >= wide::N && !any_nan(s, c, m)) {
        const wide::DF df;
        const wide::VF vs = hn::Set(df, s), vc = hn::Set(df, c), vm = hn::Set(df, m);
        return wide::widen_each(out, x, n, [=](wide::VF v) { return hn::Mul(hn::Add(hn::Mul(v, vs), vc), vm); });
    }
#endif
    ref::widen_scale_add_scale_f16(out, x, n, s, c, m);
}

inline void narrow_scale_add_f16_body(std::uint16_t *out, const float *x, std::size_t n, float s, float c) {
#ifdef KXN_F16SCALE_WIDE
    if (n >= wide::N) {
        const wide::DF df;
        const wide::VF vs = hn::Set(df, s), vc = hn::Set(df, c);
        return wide::narrow_each(out, x, n, [=](wide::VF v) { return hn::Add(hn::Mul(v, vs), vc); });
    }
#endif
    ref::narrow_scale_add_f16(out, x, n, s, c);
}

inline void narrow_scale_column_f16_body(std::uint16_t *out, const float *v, std::size_t n, float s) {
#ifdef KXN_F16SCALE_WIDE
    if (n >= wide::N) {
        const wide::DF df;
        const wide::VF vs = hn::Set(df, s);
        return wide::narrow_pairs(
            out, n, [=](std::size_t i) { return hn::Mul(hn::LoadU(df, v + i), vs); },
            [](std::size_t) { return hn::Zero(wide::D16()); });
    }
#endif
    ref::narrow_scale_column_f16(out, v, n, s);
}

inline void narrow_add_pair_f16_body(std::uint16_t *out, const float *x0, const float *x1, const float *v,
                                     std::size_t n) {
#ifdef KXN_F16SCALE_WIDE
    if (n >= wide::N) {
        const wide::DF df;
        const auto first = [=](std::size_t i) { return hn::Add(hn::LoadU(df, x0 + i), hn::LoadU(df, v + i)); };
        if (!x1) return wide::narrow_pairs(out, n, first, [](std::size_t) { return hn::Zero(wide::D16()); });
        return wide::narrow_pairs(out, n, first, [=](std::size_t i) {
            return wide::narrow(hn::Add(hn::LoadU(df, x1 + i), hn::LoadU(df, v + i)));
        });
    }
#endif
    ref::narrow_add_pair_f16(out, x0, x1, v, n);
}

#undef KXN_F16SCALE_WIDE

} // namespace kxn::f16scale::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
