// Per-target bodies of the fp16 local-response kernels; included only by the kernel dispatch, once per
// target. The window and column sums run in chunks of 64 lanes, one lane per channel, each lane's chain in
// the reference's order. On the wide x86 targets eight channels at a time then take the power in float lanes
// by the same steps as approx::lrn_half_power (the logarithm's bit reduction and quartic, the product with
// -beta, the exponential's integer steps in 32-bit lanes), with the processor's half conversions (every NaN
// result 0x7E00, as the element steps give it); the channels past a multiple of eight, and every channel on
// the other targets (whose emulated conversions do not round as the element steps do), take the element steps.

#if defined(KXN_ASM_SQNORM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_SQNORM_INL_H_
#undef KXN_ASM_SQNORM_INL_H_
#else
#define KXN_ASM_SQNORM_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/exp_poly.h"
#include "common/f16_convert.h"
#include "common/f16_lanes-inl.h"
#include "hwy/highway.h"
#include "sqnorm/sqnorm.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::sqnorm::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#undef KXN_SQ_HALF_LANES
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_SQ_HALF_LANES 1

namespace power_lanes {

using namespace kxn::half::HWY_NAMESPACE::lanes;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using VI = hn::Vec<DI>;
using VU = hn::Vec<DU>;

// approx::poly_ln lane by lane.
HWY_INLINE VF poly_ln(VF y) {
    const DF df;
    const DU du;
    const DI di;
    const VU b = hn::BitCast(du, y);
    const VU k = hn::And(hn::Sub(b, hn::Set(du, 0x3F2AAAABu)), hn::Set(du, 0xFF800000u));
    const VF m = hn::BitCast(df, hn::Sub(b, k));
    const VF e = hn::ConvertTo(df, hn::ShiftRight<23>(hn::BitCast(di, k)));
    const VF f = hn::Sub(m, hn::Set(df, 1.0f));
    const VF f2 = hn::Mul(f, f);
    const VF c3 = hn::BitCast(df, hn::Set(du, 0x3EA9E519u)), c2 = hn::BitCast(df, hn::Set(du, 0xBEFF712Du));
    const VF c5 = hn::BitCast(df, hn::Set(du, 0x3E6C6089u)), c4 = hn::BitCast(df, hn::Set(du, 0xBE8EF46Du));
    const VF ln2 = hn::BitCast(df, hn::Set(du, 0x3F317215u));
    const VF p =
        hn::Add(f, hn::Mul(f2, hn::Add(hn::Add(hn::Mul(c3, f), c2), hn::Mul(f2, hn::Add(hn::Mul(c5, f), c4)))));
    return hn::Add(hn::Mul(e, ln2), p);
}

// (a f) >> 16 with a = ah 2^16 + al, al unsigned: approx::fast_exp_f32's split product.
HWY_INLINE VI mul_f(VI a, VI f) {
    const DI di;
    const DU du;
    const VI ah = hn::ShiftRight<16>(a);
    const VU al = hn::And(hn::BitCast(du, a), hn::Set(du, 0xFFFFu));
    return hn::Add(hn::Mul(ah, f), hn::BitCast(di, hn::ShiftRight<16>(hn::Mul(al, hn::BitCast(du, f)))));
}

// approx::fast_exp_f32 lane by lane: every product and shift on 32-bit lanes as the scalar steps take them.
HWY_INLINE VF fast_exp(VF t) {
    const DF df;
    const DU du;
    const DI di;
    const VU b = hn::BitCast(du, t);
    const VU m = hn::Or(hn::And(b, hn::Set(du, 0x7FFFFFu)), hn::Set(du, 0x800000u));
    const VI e = hn::BitCast(di, hn::And(hn::ShiftRight<23>(b), hn::Set(du, 0xFFu)));
    const auto negative = hn::RebindMask(du, hn::Lt(hn::BitCast(di, b), hn::Zero(di)));
    const auto huge = hn::RebindMask(du, hn::Gt(e, hn::Set(di, 133)));
    const VU mh = hn::ShiftRight<15>(m), ml = hn::And(m, hn::Set(du, 0x7FFFu));
    const VU c = hn::Set(du, 0x5C55u);
    const VU lo =
        hn::Add(hn::Add(hn::Mul(ml, c), hn::ShiftRight<9>(hn::Mul(m, hn::Set(du, 59u)))), hn::Set(du, 16384u));
    VU k = hn::Add(hn::Mul(mh, c), hn::ShiftRight<15>(lo));
    const VI s = hn::Min(hn::Sub(hn::Set(di, 126), e), hn::Set(di, 31));
    const VU down = hn::BitCast(du, hn::Max(s, hn::Zero(di)));
    const VU up = hn::IfThenZeroElse(huge, hn::BitCast(du, hn::Max(hn::Neg(s), hn::Zero(di))));
    k = hn::operator<<(hn::operator>>(k, down), up);
    const VU one = hn::Set(du, 0x3F800000u);
    const VU v0 = hn::IfThenElse(negative, hn::Sub(one, k), hn::Add(one, k));
    const VI f = hn::BitCast(di, hn::And(hn::ShiftRight<7>(v0), hn::Set(du, 0xFFFFu)));
    VI a = hn::Add(hn::Set(di, 1897600), hn::ShiftRight<7>(hn::Mul(f, hn::Set(di, 1277))));
    a = mul_f(a, f);
    a = hn::Sub(a, hn::Set(di, 2551968));
    a = mul_f(a, f);
    const VU v = hn::Add(v0, hn::BitCast(du, hn::Sub(a, hn::Set(di, 626))));
    const auto below = hn::RebindMask(du, hn::Lt(hn::BitCast(di, v), hn::Set(di, 0x00800000)));
    // v above 0x7F7FFFFF as unsigned: with the top bit flipped, above 0x7F7FFFFF - 2^31 as signed.
    const VI flipped = hn::BitCast(di, hn::Xor(v, hn::Set(du, 0x80000000u)));
    const auto above = hn::RebindMask(du, hn::Gt(flipped, hn::Set(di, std::int32_t(0x7F7FFFFFu - 0x80000000u))));
    const auto out_of_range = hn::Or(huge, hn::Or(hn::And(negative, below), hn::AndNot(negative, above)));
    VU r = hn::IfThenElse(out_of_range, hn::IfThenZeroElse(negative, hn::Set(du, 0x7F800000u)), v);
    const auto nan =
        hn::RebindMask(du, hn::Gt(hn::BitCast(di, hn::And(b, hn::Set(du, 0x7FFFFFFFu))), hn::Set(di, 0x7F800000)));
    r = hn::IfThenElse(nan, b, r);
    return hn::BitCast(df, r);
}

// approx::lrn_half_power(u, beta) lane by lane, nb = -beta: every NaN enters the logarithm as the one quiet NaN.
HWY_INLINE VF half_power(VF u, VF nb) {
    const DF df;
    const VF v = hn::IfThenElse(hn::IsNaN(u), hn::BitCast(df, hn::Set(DU(), 0x7FC00000u)), u);
    return fast_exp(hn::Mul(nb, poly_ln(v)));
}

} // namespace power_lanes
#else
#define KXN_SQ_HALF_LANES 0
#endif

constexpr std::uint32_t kHalfChunk = 64;

// out[j] = half(x[j] P(bias + alpha s[j])) for j < len (in place allowed).
HWY_INLINE void half_power_apply(std::uint16_t *out, const std::uint16_t *x, const float *s, std::uint32_t len,
                                 const kxn::LrnHalfConsts &k) {
    std::uint32_t j = 0;
#if KXN_SQ_HALF_LANES
    {
        using namespace power_lanes;
        const DF df;
        const VF alpha = hn::Set(df, k.alpha), bias = hn::Set(df, k.bias), nb = hn::Set(df, -k.beta);
        for (; j + N <= len; j += N) {
            const VF u = hn::Add(bias, hn::Mul(alpha, hn::LoadU(df, s + j)));
            hn::StoreU(narrow(hn::Mul(load_halves(x + j), half_power(u, nb))), D16(), out + j);
        }
    }
#endif
    namespace cv = kxn::half::convert;
    for (; j < len; ++j)
        out[j] = cv::narrow(cv::widen(x[j]) * approx::lrn_half_power(k.bias + k.alpha * s[j], k.beta));
}

// sq[j] = x[j] x[j] for j < n.
HWY_INLINE void half_squares(float *sq, const std::uint16_t *x, std::uint32_t n) {
    std::uint32_t j = 0;
#if KXN_SQ_HALF_LANES
    {
        using namespace power_lanes;
        for (; j + N <= n; j += N) {
            const VF v = load_halves(x + j);
            hn::StoreU(hn::Mul(v, v), DF(), sq + j);
        }
    }
#endif
    namespace cv = kxn::half::convert;
    for (; j < n; ++j) {
        const float v = cv::widen(x[j]);
        sq[j] = v * v;
    }
}

// The squares of the whole run first, padded with r zeros on each side (adding +0 to a sum of squares, never
// -0, leaves its bits), then per chunk the window sums in the reference's order and the power.
inline void lrn_across_hf_body(std::uint16_t *out, const std::uint16_t *x, float *sq, std::uint32_t n, std::uint32_t r,
                               const kxn::LrnHalfConsts *k) {
    r = std::min(r, n); // a wider window adds only zeros
    std::fill_n(sq, r, 0.0f);
    half_squares(sq + r, x, n);
    std::fill_n(sq + r + n, r, 0.0f);
    float s[kHalfChunk];
    for (std::uint32_t c0 = 0; c0 < n; c0 += kHalfChunk) {
        const std::uint32_t len = std::min(kHalfChunk, n - c0);
        const float *mid = sq + r + c0;
        for (std::uint32_t j = 0; j < len; ++j)
            s[j] = mid[j];
        for (std::uint32_t i = 1; i <= r; ++i) {
            const float *left = mid - i;
            for (std::uint32_t j = 0; j < len; ++j)
                s[j] = s[j] + left[j];
        }
        for (std::uint32_t i = 1; i <= r; ++i) {
            const float *right = mid + i;
            for (std::uint32_t j = 0; j < len; ++j)
                s[j] = s[j] + right[j];
        }
        half_power_apply(out + c0, x + c0, s, len, *k);
    }
}

inline void lrn_row_squares_hf_body(float *out, const std::uint16_t *const *rows, std::uint32_t n_rows,
                                    std::uint32_t n) {
    float s[kHalfChunk], sq[kHalfChunk];
    for (std::uint32_t e0 = 0; e0 < n; e0 += kHalfChunk) {
        const std::uint32_t len = std::min(kHalfChunk, n - e0);
        std::fill_n(s, len, 0.0f);
        for (std::uint32_t i = 0; i < n_rows; ++i) {
            half_squares(sq, rows[i] + e0, len);
            for (std::uint32_t j = 0; j < len; ++j)
                s[j] = s[j] + sq[j];
        }
        std::copy_n(s, len, out + e0);
    }
}

inline void lrn_cols_apply_hf_body(std::uint16_t *out, const std::uint16_t *x, const float *const *cols,
                                   std::uint32_t n_cols, std::uint32_t n, const kxn::LrnHalfConsts *k) {
    float s[kHalfChunk];
    for (std::uint32_t e0 = 0; e0 < n; e0 += kHalfChunk) {
        const std::uint32_t len = std::min(kHalfChunk, n - e0);
        std::fill_n(s, len, 0.0f);
        for (std::uint32_t i = 0; i < n_cols; ++i) {
            const float *col = cols[i] + e0;
            for (std::uint32_t j = 0; j < len; ++j)
                s[j] = s[j] + col[j];
        }
        half_power_apply(out + e0, x + e0, s, len, *k);
    }
}

} // namespace kxn::sqnorm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
