// Per-target body of the float softmax kernel; included only by its kernel dispatch, once per target.
//
// Each row's maximum, exponentials and products go in lanes over its channels. The exponential must be the C
// library's, bit for bit: the lanes form e^t in double precision, far closer than the float steps, and keep the
// float it rounds to wherever nothing nearer than the library's own error could round otherwise; the few lanes
// near the middle of two floats ask std::exp. The sum must add a row's channels in order, so where eight float
// lanes exist eight rows are summed at once, one row to a lane: each eight-channel stretch of the eight rows is
// turned so that one vector holds one channel of every row, and the vectors are added channel after channel.
// Rows past the last whole eight, the channels past the last whole stretch and narrower targets add one element
// at a time in the same order.

#if defined(KXN_ASM_SOFTMAX_F32_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_SOFTMAX_F32_INL_H_
#undef KXN_ASM_SOFTMAX_F32_INL_H_
#else
#define KXN_ASM_SOFTMAX_F32_INL_H_
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "hwy/highway.h"
#include "softmax/softmax.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::softmax_f32_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// e^t over double lanes (t within [-150, 100]), within 1.2e-12 relatively: k = t log2 e rounded by the 1.5 x 2^52
// sum, r = t - k ln2 (off by at most 150 ulps of ln2 in all), e^r by a polynomial of degree 8 fitted over
// |r| <= 0.35, and k added to its exponent field (k in the low bits of the sum). `open` marks the lanes whose
// value lies within 2^-31 of its own size from the middle of two floats (about one in sixty): the 29 bits below a
// float's fraction within 2^22 of half their range.
template <class DD> HWY_INLINE hn::Vec<DD> exp_wide(DD dd, hn::Vec<DD> t, hn::Mask<DD> &open) {
    const hn::RebindToUnsigned<DD> du;
    constexpr double kP[9] = {0x1.0000000000000p+0,  0x1.ffffffffcfe7ap-1,  0x1.fffffffff6629p-2,
                              0x1.555555a71eff0p-3,  0x1.555555760904ep-5,  0x1.11107ae0d01d6p-7,
                              0x1.6c164950bdeabp-10, 0x1.a1b277bf05163p-13, 0x1.a160af3b486d9p-16};
    const auto magic = hn::Set(dd, 0x1.8p52);
    const auto big = hn::MulAdd(t, hn::Set(dd, 0x1.71547652b82fep0), magic);
    const auto r = hn::NegMulAdd(hn::Sub(big, magic), hn::Set(dd, 0x1.62e42fefa39efp-1), t);
    auto p = hn::Set(dd, kP[8]);
    for (int i = 7; i >= 0; --i)
        p = hn::MulAdd(p, r, hn::Set(dd, kP[i]));
    const auto y = hn::Add(hn::BitCast(du, p), hn::ShiftLeft<52>(hn::BitCast(du, big)));
    const auto low = hn::And(hn::Sub(y, hn::Set(du, (std::uint64_t{1} << 28) - (1u << 22))),
                             hn::Set(du, (std::uint64_t{1} << 29) - 1));
    open = hn::RebindMask(
        dd, hn::Lt(hn::BitCast(hn::RebindToSigned<DD>(), low), hn::Set(hn::RebindToSigned<DD>(), (1 << 23) + 1)));
    return hn::BitCast(dd, y);
}

// The exponentials of the lanes of t as std::exp gives them, wherever e^t lies far enough from the middle of two
// floats: the C library's own value before its rounding lies closer to e^t than 2^-31 of it (by far), so both
// round to one float. The lanes too near such a middle, and those whose results are subnormal or past the largest
// float (whose roundings the check does not follow), mark `open` (in double lanes for the lower and upper half of
// t, and in float lanes), for the caller to take from std::exp. A NaN comes back quieted, as from std::exp;
// below -104 the result is 0. Plain: every t is a number within [-87.3, 88.7], whose result is a normal float, and
// none of that is needed.
template <class D> struct ExpLanes {
    hn::Vec<D> e;
    hn::Mask<hn::Repartition<double, D>> open_lo, open_hi;
    hn::Mask<D> open_edge;
};
template <bool Plain, class D> HWY_INLINE ExpLanes<D> exp_lanes(D d, hn::Vec<D> t) {
    const hn::Half<D> dh;
    const hn::Repartition<double, D> dd;
    ExpLanes<D> x;
    const auto tc = Plain ? t : hn::Min(hn::Max(t, hn::Set(d, -150.0f)), hn::Set(d, 100.0f));
    const auto y_lo = exp_wide(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, tc)), x.open_lo);
    const auto y_hi = exp_wide(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, tc)), x.open_hi);
    x.e = hn::Combine(d, hn::DemoteTo(dh, y_hi), hn::DemoteTo(dh, y_lo));
    if constexpr (!Plain) {
        x.e = hn::IfThenElse(hn::Eq(t, t), x.e, hn::Add(t, t));
        x.open_edge = hn::Or(hn::And(hn::Lt(t, hn::Set(d, -87.3f)), hn::Ge(t, hn::Set(d, -104.0f))),
                             hn::Gt(t, hn::Set(d, 88.7f)));
    } else {
        x.open_edge = hn::FirstN(d, 0);
    }
    return x;
}

// y[i] = std::exp(t_i) for the n <= Lanes(d) lanes of t that y takes (Plain as for exp_lanes).
template <bool Plain, class D> HWY_INLINE void store_exp(D d, hn::Vec<D> t, float *y, std::size_t n) {
    const hn::Repartition<double, D> dd;
    const ExpLanes<D> x = exp_lanes<Plain>(d, t);
    if (n == hn::Lanes(d)) {
        hn::StoreU(x.e, d, y);
    } else {
        HWY_ALIGN float lanes[hn::MaxLanes(d)];
        hn::Store(x.e, d, lanes);
        std::copy_n(lanes, n, y);
    }
    if (hn::AllFalse(dd, hn::Or(x.open_lo, x.open_hi)) && (Plain || hn::AllFalse(d, x.open_edge))) return;
    HWY_ALIGN float tv[hn::MaxLanes(d)];
    hn::Store(t, d, tv);
    std::uint8_t edge[(hn::MaxLanes(d) + 7) / 8] = {}, lo[(hn::MaxLanes(dd) + 7) / 8] = {},
                                              hi[(hn::MaxLanes(dd) + 7) / 8] = {};
    hn::StoreMaskBits(d, x.open_edge, edge);
    hn::StoreMaskBits(dd, x.open_lo, lo);
    hn::StoreMaskBits(dd, x.open_hi, hi);
    const std::size_t half = hn::Lanes(dd);
    const auto bit = [](const std::uint8_t *bits, std::size_t i) { return ((bits[i / 8] >> (i % 8)) & 1u) != 0; };
    for (std::size_t i = 0; i < n; ++i)
        if (bit(edge, i) || (i < half ? bit(lo, i) : bit(hi, i - half))) y[i] = std::exp(tv[i]);
}
#endif

// A row's largest value, NaN ignored, taken as the scalar rule m = m < x ? x : m does (the order only decides
// which zero a row of zeros keeps, and both give the same differences); and whether its values are all numbers
// (x - x adds up to 0) with the smallest of them.
struct RowRange {
    float max, min;
    bool finite;
};
template <class D> HWY_INLINE RowRange row_range(D d, const float *HWY_RESTRICT x, std::size_t depth) {
    const std::size_t N = hn::Lanes(d);
    float m = -INFINITY, lo = INFINITY, zero = 0.0f;
    std::size_t c = 0;
    if (depth >= N) {
        auto mv = hn::Set(d, -INFINITY), lv = hn::Set(d, INFINITY), zv = hn::Zero(d);
        for (; c + N <= depth; c += N) {
            const auto v = hn::LoadU(d, x + c);
            mv = hn::IfThenElse(hn::Lt(mv, v), v, mv);
            lv = hn::Min(lv, v);
            zv = hn::Add(zv, hn::Sub(v, v));
        }
        HWY_ALIGN float lanes[hn::MaxLanes(d)], lows[hn::MaxLanes(d)], zeros[hn::MaxLanes(d)];
        hn::Store(mv, d, lanes);
        hn::Store(lv, d, lows);
        hn::Store(zv, d, zeros);
        for (std::size_t i = 0; i < N; ++i) {
            m = m < lanes[i] ? lanes[i] : m;
            lo = std::min(lo, lows[i]);
            zero += zeros[i];
        }
    }
    for (; c < depth; ++c) {
        m = m < x[c] ? x[c] : m;
        lo = std::min(lo, x[c]);
        zero += x[c] - x[c];
    }
    return {m, lo, zero == 0.0f};
}

// A row's exponentials into y (which may be x); the channels past the last whole vector go through one more,
// from a copy.
template <bool Plain, class D>
HWY_INLINE void row_exp_as(D d, float *y, const float *x, float m, float beta, std::size_t depth) {
    const std::size_t N = hn::Lanes(d);
    const auto vm = hn::Set(d, m), vb = hn::Set(d, beta);
    const auto t_at = [&](hn::Vec<D> v) { return hn::Mul(hn::Sub(v, vm), vb); };
    std::size_t c = 0;
    for (; c + N <= depth; c += N)
        store_exp<Plain>(d, t_at(hn::LoadU(d, x + c)), y + c, N);
    if (c == depth) return;
    // The copy's lanes past the row repeat its last value, so that their t lies among the row's own.
    HWY_ALIGN float rest[hn::MaxLanes(d)];
    std::fill_n(rest, N, x[depth - 1]);
    std::copy(x + c, x + depth, rest);
    store_exp<Plain>(d, t_at(hn::Load(d, rest)), y + c, depth - c);
}

// A row whose values are all numbers and whose t = (x - m) beta all lie within [-87.3, 88.7] (the rounded
// difference and product keep the order of the values, so the smallest value's t bounds them) takes the plain
// exponential.
template <class D> HWY_INLINE void row_exp(D d, float *y, const float *x, float beta, std::size_t depth) {
    const RowRange rr = row_range(d, x, depth);
#if HWY_TARGET == HWY_SCALAR
    (void)d;
    for (std::size_t c = 0; c < depth; ++c)
        y[c] = std::exp((x[c] - rr.max) * beta);
#else
    const float t_far = (rr.min - rr.max) * beta;
    if (rr.finite && t_far >= -87.3f && t_far <= 88.7f)
        row_exp_as<true>(d, y, x, rr.max, beta, depth);
    else
        row_exp_as<false>(d, y, x, rr.max, beta, depth);
#endif
}

template <class D> HWY_INLINE void row_scale(D d, float *y, float recip, std::size_t depth) {
    const std::size_t N = hn::Lanes(d);
    const auto vr = hn::Set(d, recip);
    std::size_t c = 0;
    for (; c + N <= depth; c += N)
        hn::StoreU(hn::Mul(hn::LoadU(d, y + c), vr), d, y + c);
    for (; c < depth; ++c)
        y[c] *= recip;
}

#if HWY_TARGET != HWY_SCALAR
// Lane r of the result is row r's sum of its depth values, each row added in channel order: eight rows, depth
// apart from y. Each stretch of eight channels is turned by interleaving within the 128-bit halves, then as
// pairs, then across the halves.
template <class D8> HWY_INLINE void sums_of_eight(D8 d, const float *y, std::size_t depth, float *sums) {
    const hn::Repartition<double, D8> dd;
    const auto lo64 = [&](hn::Vec<D8> a, hn::Vec<D8> b) {
        return hn::BitCast(d, hn::InterleaveLower(dd, hn::BitCast(dd, a), hn::BitCast(dd, b)));
    };
    const auto hi64 = [&](hn::Vec<D8> a, hn::Vec<D8> b) {
        return hn::BitCast(d, hn::InterleaveUpper(dd, hn::BitCast(dd, a), hn::BitCast(dd, b)));
    };
    auto acc = hn::Zero(d);
    std::size_t c = 0;
    for (; c + 8 <= depth; c += 8) {
        const float *p = y + c;
        const auto r0 = hn::LoadU(d, p), r1 = hn::LoadU(d, p + depth), r2 = hn::LoadU(d, p + 2 * depth),
                   r3 = hn::LoadU(d, p + 3 * depth), r4 = hn::LoadU(d, p + 4 * depth), r5 = hn::LoadU(d, p + 5 * depth),
                   r6 = hn::LoadU(d, p + 6 * depth), r7 = hn::LoadU(d, p + 7 * depth);
        // t0: rows 0, 1 of channels 0, 1 | 4, 5; t1: channels 2, 3 | 6, 7; likewise for the other row pairs.
        const auto t0 = hn::InterleaveLower(d, r0, r1), t1 = hn::InterleaveUpper(d, r0, r1);
        const auto t2 = hn::InterleaveLower(d, r2, r3), t3 = hn::InterleaveUpper(d, r2, r3);
        const auto t4 = hn::InterleaveLower(d, r4, r5), t5 = hn::InterleaveUpper(d, r4, r5);
        const auto t6 = hn::InterleaveLower(d, r6, r7), t7 = hn::InterleaveUpper(d, r6, r7);
        // u_k: rows 0 to 3 (u0 to u3) or 4 to 7 (u4 to u7) of channel k | k + 4.
        const auto u0 = lo64(t0, t2), u1 = hi64(t0, t2), u2 = lo64(t1, t3), u3 = hi64(t1, t3);
        const auto u4 = lo64(t4, t6), u5 = hi64(t4, t6), u6 = lo64(t5, t7), u7 = hi64(t5, t7);
        acc = hn::Add(acc, hn::ConcatLowerLower(d, u4, u0));
        acc = hn::Add(acc, hn::ConcatLowerLower(d, u5, u1));
        acc = hn::Add(acc, hn::ConcatLowerLower(d, u6, u2));
        acc = hn::Add(acc, hn::ConcatLowerLower(d, u7, u3));
        acc = hn::Add(acc, hn::ConcatUpperUpper(d, u4, u0));
        acc = hn::Add(acc, hn::ConcatUpperUpper(d, u5, u1));
        acc = hn::Add(acc, hn::ConcatUpperUpper(d, u6, u2));
        acc = hn::Add(acc, hn::ConcatUpperUpper(d, u7, u3));
    }
    hn::StoreU(acc, d, sums);
    for (std::size_t r = 0; r < 8; ++r)
        for (std::size_t k = c; k < depth; ++k)
            sums[r] += y[r * depth + k];
}
#endif

void f32_exp(float *y, const float *t, std::size_t n) {
#if HWY_TARGET == HWY_SCALAR
    for (std::size_t i = 0; i < n; ++i)
        y[i] = std::exp(t[i]);
#else
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        store_exp<false>(d, hn::LoadU(d, t + i), y + i, N);
    if (i == n) return;
    HWY_ALIGN float rest[hn::MaxLanes(d)] = {};
    std::copy(t + i, t + n, rest);
    store_exp<false>(d, hn::Load(d, rest), y + i, n - i);
#endif
}

void f32_rows(float *out, const float *in, float beta, std::size_t depth, std::size_t rows) {
    const hn::ScalableTag<float> d;
    std::size_t r = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<float, 8> d8;
    if (hn::Lanes(d8) == 8) {
        for (; r + 8 <= rows; r += 8) {
            for (std::size_t k = 0; k < 8; ++k) {
                const float *x = in + (r + k) * depth;
                row_exp(d, out + (r + k) * depth, x, beta, depth);
            }
            float sums[8];
            sums_of_eight(d8, out + r * depth, depth, sums);
            for (std::size_t k = 0; k < 8; ++k)
                row_scale(d, out + (r + k) * depth, 1.0f / sums[k], depth);
        }
    }
#endif
    for (; r < rows; ++r) {
        const float *x = in + r * depth;
        float *y = out + r * depth;
        row_exp(d, y, x, beta, depth);
        float sum = 0.0f;
        for (std::size_t c = 0; c < depth; ++c)
            sum += y[c];
        row_scale(d, y, 1.0f / sum, depth);
    }
}

} // namespace kxn::softmax_f32_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
