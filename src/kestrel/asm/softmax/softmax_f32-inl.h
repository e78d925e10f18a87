// Per-target body of the float softmax kernel; included only by its kernel dispatch, once per target.
//
// Each row's maximum, exponentials and products go in lanes over its channels, the exponential being
// softmax_expf's steps lane by lane. The sum must add a row's channels in order, so where eight float lanes
// exist eight rows are summed at once, one row to a lane: each eight-channel stretch of the eight rows is turned
// so that one vector holds one channel of every row, and the vectors are added channel after channel. Rows
// past the last whole eight, the channels past the last whole stretch and narrower targets add one element at
// a time in the same order.

#if defined(KXN_ASM_SOFTMAX_F32_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_SOFTMAX_F32_INL_H_
#undef KXN_ASM_SOFTMAX_F32_INL_H_
#else
#define KXN_ASM_SOFTMAX_F32_INL_H_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "softmax/softmax.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::softmax_f32_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D> HWY_INLINE hn::Vec<D> exp_lanes(D d, hn::Vec<D> x) {
    namespace se = softmax_exp;
    const hn::RebindToSigned<D> di;
    const auto lo = hn::Set(d, se::kLo), hi = hn::Set(d, se::kHi), magic = hn::Set(d, se::kMagic);
    // Min and Max give the scalar clamp for every number; a NaN lane is replaced at the end.
    const auto xc = hn::Min(hn::Max(x, lo), hi);
    const auto big = hn::Add(hn::Mul(xc, hn::Set(d, se::kLog2e)), magic);
    const auto n = hn::Sub(big, magic);
    const auto r = hn::Sub(hn::Sub(xc, hn::Mul(n, hn::Set(d, se::kLn2Hi))), hn::Mul(n, hn::Set(d, se::kLn2Lo)));
    auto p = hn::Set(d, se::kC[7]);
    for (int i = 6; i >= 0; --i)
        p = hn::Add(hn::Mul(p, r), hn::Set(d, se::kC[i]));
    const auto k = hn::Sub(hn::BitCast(di, big), hn::Set(di, se::kMagicBits));
    const auto k1 = hn::ShiftRight<1>(k), k2 = hn::Sub(k, k1);
    const auto bias = hn::Set(di, 127);
    const auto s1 = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(k1, bias)));
    const auto s2 = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(k2, bias)));
    return hn::IfThenElse(hn::Eq(x, x), hn::Mul(hn::Mul(p, s1), s2), hn::Add(x, x));
}

// The largest of a row's values, NaN ignored, taken as the scalar rule m = m < x ? x : m does (the order only
// decides which zero a row of zeros keeps, and both give the same differences).
template <class D> HWY_INLINE float row_max(D d, const float *HWY_RESTRICT x, std::size_t depth) {
    const std::size_t N = hn::Lanes(d);
    float m = -INFINITY;
    std::size_t c = 0;
    if (depth >= N) {
        auto mv = hn::Set(d, -INFINITY);
        for (; c + N <= depth; c += N) {
            const auto v = hn::LoadU(d, x + c);
            mv = hn::IfThenElse(hn::Lt(mv, v), v, mv);
        }
        HWY_ALIGN float lanes[hn::MaxLanes(d)];
        hn::Store(mv, d, lanes);
        for (std::size_t i = 0; i < N; ++i)
            m = m < lanes[i] ? lanes[i] : m;
    }
    for (; c < depth; ++c)
        m = m < x[c] ? x[c] : m;
    return m;
}

// A row's exponentials into y (which may be x).
template <class D> HWY_INLINE void row_exp(D d, float *y, const float *x, float m, float beta, std::size_t depth) {
    const std::size_t N = hn::Lanes(d);
    const auto vm = hn::Set(d, m), vb = hn::Set(d, beta);
    std::size_t c = 0;
    for (; c + N <= depth; c += N)
        hn::StoreU(exp_lanes(d, hn::Mul(hn::Sub(hn::LoadU(d, x + c), vm), vb)), d, y + c);
    for (; c < depth; ++c)
        y[c] = softmax_expf((x[c] - m) * beta);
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

void f32_rows(float *out, const float *in, float beta, std::size_t depth, std::size_t rows) {
    const hn::ScalableTag<float> d;
    std::size_t r = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<float, 8> d8;
    if (hn::Lanes(d8) == 8) {
        for (; r + 8 <= rows; r += 8) {
            for (std::size_t k = 0; k < 8; ++k) {
                const float *x = in + (r + k) * depth;
                row_exp(d, out + (r + k) * depth, x, row_max(d, x, depth), beta, depth);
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
        row_exp(d, y, x, row_max(d, x, depth), beta, depth);
        float sum = 0.0f;
        for (std::size_t c = 0; c < depth; ++c)
            sum += y[c];
        row_scale(d, y, 1.0f / sum, depth);
    }
}

} // namespace kxn::softmax_f32_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
