// Per-target bodies of the fp16 activation kernels; included only by the kernel dispatch, once per target.
// On the wide x86 targets eight halves at a time widen to float lanes with the processor's conversions and
// narrow back with them (round to nearest even, subnormals kept, overflow to infinity), NaN results made
// 0x7E00 as in the element loops; the tanh polynomial and the float-bit exponential run in 32-bit integer
// lanes, the polynomial's coefficients looked up by segment from two registers. Minimum and maximum against 0, 1 and 6
// are taken on the float before it narrows, which gives the same half: the narrowing is monotonic and keeps those
// values. Targets without such conversions, and every tail shorter than a vector, run the element loops.

#if defined(KXN_ASM_F16ACT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16ACT_INL_H_
#undef KXN_ASM_F16ACT_INL_H_
#else
#define KXN_ASM_F16ACT_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "act_f16/act_f16.h"
#include "common/f16_lanes-inl.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16act::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_F16ACT_WIDE 1

namespace wide {

using namespace half::HWY_NAMESPACE::lanes::codes;

// One coefficient of every segment, split into the two halves a lane lookup reaches.
struct SegmentTable {
    alignas(32) std::int32_t lo[8];
    alignas(32) std::int32_t hi[8];
};
constexpr SegmentTable segment_table(unsigned base, unsigned offset) {
    SegmentTable t{};
    for (unsigned s = 0; s < 8; ++s) {
        t.lo[s] = approx::tanh_poly_coeffs[base + 2 * s + offset];
        t.hi[s] = approx::tanh_poly_coeffs[base + 2 * (s + 8) + offset];
    }
    return t;
}
inline constexpr SegmentTable kC3 = segment_table(0, 0), kC1 = segment_table(0, 1), kC2 = segment_table(32, 0),
                              kC0 = segment_table(32, 1);

HWY_INLINE VI lookup(const SegmentTable &t, VI s) {
    const DI di;
    const auto idx = hn::IndicesFromVec(di, hn::And(s, hn::Set(di, 7)));
    const auto lo = hn::TableLookupLanes(hn::Load(di, t.lo), idx);
    const auto hi = hn::TableLookupLanes(hn::Load(di, t.hi), idx);
    return hn::IfThenElse(hn::Gt(s, hn::Set(di, 7)), hi, lo);
}

HWY_INLINE VI tanh_core(VI h) {
    const DI di;
    const DU du;
    const VI sign = hn::And(h, hn::Set(di, 0x8000));
    const VI a = hn::Min(hn::And(h, hn::Set(di, 0x7FFF)), hn::Set(di, kTanhLimit));
    const auto big = hn::Gt(a, hn::Set(di, kSmallLimit));
    // The polynomial: |h| in Q12 times 3, the change of variable, the segment and its position.
    const VI m = hn::Or(hn::And(a, hn::Set(di, 0x3FF)), hn::Set(di, 0x400));
    const VI sh = hn::Max(hn::Sub(hn::ShiftRight<10>(a), hn::Set(di, 13)), hn::Zero(di));
    const VI u = hn::Mul(hn::Shl(m, sh), hn::Set(di, 3));
    const auto w = hn::BitCast(du, hn::Sub(hn::Set(di, 65535), u));
    const VI v = hn::BitCast(di, hn::ShiftRight<16>(hn::Mul(w, w)));
    const VI s = hn::ShiftRight<12>(v);
    const VI t = hn::And(v, hn::Set(di, 4095));
    const auto step = [&](VI acc, VI x, VI c) {
        const VI r = hn::ShiftRight<16>(hn::Add(hn::ShiftLeft<1>(hn::Mul(acc, x)), hn::Set(di, 32768)));
        return hn::Min(hn::Max(hn::Add(r, c), hn::Set(di, -32768)), hn::Set(di, 32767));
    };
    VI p = lookup(kC3, s);
    p = step(p, t, lookup(kC2, s));
    p = step(p, t, lookup(kC1, s));
    p = step(p, hn::Add(t, t), lookup(kC0, s));
    // Back to half, rounding half up at the eleventh significant bit (lanes of the other path kept in
    // range).
    p = hn::Max(p, hn::Set(di, 1));
    p = hn::Add(p, hn::Shr(hn::Set(di, 16), leading_zeros16(p)));
    const VI z = leading_zeros16(p);
    const VI big_r = hn::Sub(hn::Or(hn::ShiftRight<5>(hn::Shl(p, z)), hn::Set(di, 0x3C00)), hn::ShiftLeft<10>(z));
    // The odd cubic, each step rounded to half.
    const VF x = widen(a);
    const VF t1 = round16(hn::Mul(x, half_constant(kOddCubic)));
    const VF t2 = round16(hn::Mul(x, x));
    const VF t3 = round16(hn::Mul(t1, t2));
    const VI small_r = narrow(hn::Add(x, t3));
    return hn::Or(hn::IfThenElse(big, big_r, small_r), sign);
}

// (1 + tanh(h)) / 2 of a half h; never above 1.0, so the limit needs no step.
HWY_INLINE VI sigmoid_of_half(VI h) {
    const DF df;
    const VF s = round16(hn::Add(widen(tanh_core(h)), hn::Set(df, 1.0f)));
    return narrow(hn::Mul(s, hn::Set(df, 0.5f)));
}

// Whole vectors of n codes through f(codes, values); returns how many were done.
template <class F> HWY_INLINE std::size_t each(std::uint16_t *out, const std::uint16_t *in, std::size_t n, F f) {
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        // The codes once, widened both ways: as the integer lanes and, through the conversion, as values.
        const auto raw = hn::LoadU(D16(), in + i);
        store_codes(out + i, f(hn::PromoteTo(DI(), raw), hn::PromoteTo(DF(), hn::BitCast(DH(), raw))));
    }
    return i;
}

// The same for an f of the values alone that gives the float result: narrowed straight to halves, a NaN as the
// quiet NaN.
template <class F> HWY_INLINE std::size_t each_value(std::uint16_t *out, const std::uint16_t *in, std::size_t n, F f) {
    const D16 d16;
    std::size_t i = 0;
    const DF df;
    // Every NaN as the positive quiet float NaN, which narrows to the quiet half NaN: chosen on the float side,
    // so that nothing waits on the narrowing but the store. IsNaN: the wide targets compare ordered.
    const VF quiet = hn::BitCast(df, hn::Set(DU(), 0x7FC00000u));
    for (; i + N <= n; i += N) {
        const VF y = f(hn::PromoteTo(df, hn::BitCast(DH(), hn::LoadU(d16, in + i))));
        hn::StoreU(hn::BitCast(d16, hn::DemoteTo(DH(), hn::IfThenElse(hn::IsNaN(y), quiet, y))), d16, out + i);
    }
    return i;
}

// The float-bit exponential of approx::fast_exp_f32 in 32-bit lanes, its saturation at both ends included:
// the same split products, and the range test on the exact distance from the bits of 1.0, which fits a
// signed lane where the sum itself would not.
HWY_INLINE VF exp_lanes(VF t) {
    const DI di;
    const DU du;
    const auto b = hn::BitCast(du, t);
    const auto m = hn::Or(hn::And(b, hn::Set(du, 0x7FFFFFu)), hn::Set(du, 0x800000u));
    const VI e = hn::BitCast(di, hn::And(hn::ShiftRight<23>(b), hn::Set(du, 0xFFu)));
    const auto negative = hn::RebindMask(di, hn::Ne(hn::ShiftRight<31>(b), hn::Zero(du)));
    const auto huge = hn::Gt(e, hn::Set(di, 133));
    const auto mh = hn::ShiftRight<15>(m), ml = hn::And(m, hn::Set(du, 0x7FFFu));
    const auto lo = hn::Add(hn::Add(hn::Mul(ml, hn::Set(du, 0x5C55u)), hn::ShiftRight<9>(hn::Mul(m, hn::Set(du, 59u)))),
                            hn::Set(du, 16384u));
    auto k = hn::Add(hn::Mul(mh, hn::Set(du, 0x5C55u)), hn::ShiftRight<15>(lo));
    const VI s = hn::Min(hn::Sub(hn::Set(di, 126), e), hn::Set(di, 31));
    const VI right = hn::Max(s, hn::Zero(di));
    const VI left = hn::IfThenZeroElse(huge, hn::Max(hn::Neg(s), hn::Zero(di)));
    k = hn::IfThenElse(hn::RebindMask(du, hn::Gt(s, hn::Set(di, -1))), hn::Shr(k, hn::BitCast(du, right)),
                       hn::Shl(k, hn::BitCast(du, left)));
    const VI ki = hn::BitCast(di, k);
    const VI one = hn::Set(di, 0x3F800000);
    const VI v0 = hn::IfThenElse(negative, hn::Sub(one, ki), hn::Add(one, ki));
    const VI f = hn::And(hn::ShiftRight<7>(v0), hn::Set(di, 0xFFFF));
    const auto mul_f = [&](VI a) {
        const VI ah = hn::ShiftRight<16>(a);
        const auto al = hn::BitCast(du, hn::And(a, hn::Set(di, 0xFFFF)));
        return hn::Add(hn::Mul(ah, f), hn::BitCast(di, hn::ShiftRight<16>(hn::Mul(al, hn::BitCast(du, f)))));
    };
    VI a = hn::Add(hn::Set(di, 1897600), hn::ShiftRight<7>(hn::Mul(f, hn::Set(di, 1277))));
    a = mul_f(a);
    a = hn::Sub(a, hn::Set(di, 2551968));
    a = mul_f(a);
    const VI c = hn::Sub(a, hn::Set(di, 626));
    const VI v = hn::Add(v0, c);
    // Outside the normal floats: below for a negative t (distance down from 1.0 past 0x3F000000), above
    // for a positive one (distance up past 0x3FFFFFFF).
    const auto under = hn::And(negative, hn::Gt(hn::Sub(ki, c), hn::Set(di, 0x3F000000)));
    const auto over = hn::AndNot(negative, hn::Gt(hn::Add(ki, c), hn::Set(di, 0x3FFFFFFF)));
    const VI saturated = hn::IfThenZeroElse(negative, hn::Set(di, 0x7F800000));
    const VI r = hn::IfThenElse(hn::Or(huge, hn::Or(under, over)), saturated, v);
    return hn::IfThenElse(hn::IsNaN(t), t, hn::BitCast(DF(), r));
}

} // namespace wide
#endif

inline void tanh_fp16_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    std::size_t i = 0;
#ifdef KXN_F16ACT_WIDE
    // The limit at 1.0 is never reached: the core gives at most 1.0.
    i = wide::each(out, in, n, [](wide::VI c, wide::VF) { return wide::tanh_core(c); });
#endif
    if (i < n) loops::tanh_fp16(out + i, in + i, n - i);
}

inline void sigmoid_fp16_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    std::size_t i = 0;
#ifdef KXN_F16ACT_WIDE
    i = wide::each(out, in, n, [](wide::VI c, wide::VF x) {
        const wide::DI di;
        const wide::VI h = wide::narrow(hn::Mul(x, hn::Set(wide::DF(), 0.5f)));
        const wide::VI signed_nan = hn::Or(hn::And(c, hn::Set(di, 0x8000)), hn::Set(di, kQuietNaN));
        return wide::sigmoid_of_half(hn::IfThenElse(hn::RebindMask(di, hn::IsNaN(x)), signed_nan, h));
    });
#endif
    if (i < n) loops::sigmoid_fp16(out + i, in + i, n - i);
}

inline void gelu_fp16_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    std::size_t i = 0;
#ifdef KXN_F16ACT_WIDE
    i = wide::each(out, in, n, [](wide::VI, wide::VF x) {
        const wide::DF df;
        const wide::VF c = hn::Add(hn::Mul(hn::Mul(x, wide::half_constant(kGeluCubic)), hn::Mul(x, x)), x);
        const wide::VI z = wide::narrow(hn::Mul(c, hn::Set(df, kGeluScale)));
        const wide::VF w = wide::round16(hn::Add(wide::widen(wide::tanh_core(z)), hn::Set(df, 1.0f)));
        return wide::narrow(hn::Mul(hn::Mul(w, x), hn::Set(df, 0.5f)));
    });
#endif
    if (i < n) loops::gelu_fp16(out + i, in + i, n - i);
}

inline void swish_fp16_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n, std::uint16_t beta) {
    std::size_t i = 0;
#ifdef KXN_F16ACT_WIDE
    const wide::VF b = wide::half_constant(beta);
    i = wide::each(out, in, n, [b](wide::VI, wide::VF x) {
        const wide::DF df;
        const wide::VI z = wide::narrow(hn::Mul(x, b));
        const wide::VI h = wide::narrow(hn::Mul(wide::widen(z), hn::Set(df, 0.5f)));
        return wide::narrow(hn::Mul(x, wide::widen(wide::sigmoid_of_half(h))));
    });
#endif
    if (i < n) loops::swish_fp16(out + i, in + i, n - i, beta);
}

inline void elu_fp16_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n, float alpha) {
    std::size_t i = 0;
#ifdef KXN_F16ACT_WIDE
    i = wide::each(out, in, n, [alpha](wide::VI, wide::VF x) {
        const wide::DF df;
        const wide::DI di;
        const wide::VF zero = hn::Zero(df);
        const wide::VF p = hn::IfThenElse(hn::Gt(x, zero), x, zero);
        const wide::VF e = wide::exp_lanes(x);
        const wide::VI nh = wide::narrow(hn::Mul(hn::Sub(e, hn::Set(df, 1.0f)), hn::Set(df, alpha)));
        // min(0, nh): the negative codes (-0 among them); a NaN narrows to the positive 0x7E00.
        const wide::VI neg = hn::IfThenElseZero(hn::Ne(hn::And(nh, hn::Set(di, 0x8000)), hn::Zero(di)), nh);
        const wide::VI y = wide::narrow(hn::Add(p, wide::widen(neg)));
        return hn::IfThenElse(hn::RebindMask(di, hn::IsNaN(x)), hn::Set(di, kQuietNaN), y);
    });
#endif
    if (i < n) loops::elu_fp16(out + i, in + i, n - i, alpha);
}

inline void softplus_fp16_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n, SoftplusParams p) {
    std::size_t i = 0;
#ifdef KXN_F16ACT_WIDE
    const wide::VF b = wide::half_constant(p.beta);
    i = wide::each(out, in, n, [b, p](wide::VI, wide::VF x) {
        const wide::DF df;
        const wide::VF t = hn::Mul(x, b);
        wide::VF q = hn::Sub(hn::Mul(hn::Set(df, -0.00066643988f), t), hn::Set(df, 0.0046107173f));
        q = hn::Add(hn::Mul(q, t), hn::Set(df, 0.10882615f));
        q = hn::Add(hn::Mul(q, t), hn::Set(df, 0.51270437f));
        q = hn::Add(hn::Mul(q, t), hn::Set(df, 0.70310849f));
        const wide::VF low = hn::IfThenElse(hn::Lt(t, hn::Set(df, -2.0f)), wide::exp_lanes(t), q);
        const wide::VF y = hn::IfThenElse(hn::Gt(t, hn::Set(df, p.threshold)), t, low);
        return wide::narrow(hn::Mul(y, hn::Set(df, p.inv_beta)));
    });
#endif
    if (i < n) loops::softplus_fp16(out + i, in + i, n - i, p);
}

inline void hardsigmoid_fp16_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n, std::uint16_t alpha,
                                  float beta) {
    std::size_t i = 0;
#ifdef KXN_F16ACT_WIDE
    const wide::VF a = wide::half_constant(alpha);
    i = wide::each(out, in, n, [a, beta](wide::VI, wide::VF x) {
        const wide::DF df;
        const wide::VF v = hn::Add(hn::Mul(x, a), hn::Set(df, beta));
        const wide::VF zero = hn::Zero(df);
        // A NaN fails the comparison and clamps to 0 here; the narrowing then makes it the quiet NaN.
        const wide::VF c = hn::Min(hn::IfThenElse(hn::Gt(v, zero), v, zero), hn::Set(df, 1.0f));
        return wide::narrow(hn::IfThenElse(hn::IsNaN(v), v, c));
    });
#endif
    if (i < n) loops::hardsigmoid_fp16(out + i, in + i, n - i, alpha, beta);
}

inline void hard_swish_fp16_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    std::size_t i = 0;
#ifdef KXN_F16ACT_WIDE
    i = wide::each_value(out, in, n, [](wide::VF x) {
        const wide::DF df;
        const wide::VF s = hn::Mul(x, wide::half_constant(kSixth));
        const wide::VF v = hn::Add(x, hn::Set(df, 3.0f));
        const wide::VF zero = hn::Zero(df);
        // A NaN sum (x NaN) may clamp to anything: x / 6 is NaN then, and so is the product.
        const wide::VF k = hn::Min(hn::Max(v, zero), hn::Set(df, 6.0f));
        // k is 0 or at least 2^-9 (a half within 2 of -3 is a multiple of 2^-9), so its nearest half is a
        // normal one: rounding the float's significand to 10 bits, ties to even, gives it without the two
        // conversions.
        const wide::DU du;
        const auto b = hn::BitCast(du, k);
        const auto odd = hn::And(hn::ShiftRight<13>(b), hn::Set(du, 1u));
        const wide::VF c =
            hn::BitCast(df, hn::And(hn::Add(hn::Add(b, hn::Set(du, 0xFFFu)), odd), hn::Set(du, 0xFFFFE000u)));
        return hn::Mul(s, c);
    });
#endif
    if (i < n) loops::hard_swish_fp16(out + i, in + i, n - i);
}

inline void hard_swish_fp16_block_body(void *const *out_blocks, void *const *in_blocks, unsigned n_blocks) {
    for (unsigned k = 0; k < n_blocks; ++k)
        hard_swish_fp16_body(static_cast<std::uint16_t *>(out_blocks[k]),
                             static_cast<const std::uint16_t *>(in_blocks[k]), kBlockCodes);
}

#undef KXN_F16ACT_WIDE

} // namespace kxn::f16act::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
