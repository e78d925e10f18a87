// Per-target bodies of the flat float32 pooling rows (poolf32_kernels.inc states the arithmetic); included only
// by the kernel dispatch, once per target.
//
// Each output pixel's window columns are clipped once, then its channels go a few whole vectors at a time
// through every counted cell, each vector its own running value, so the vectors' chains overlap. A depth that is
// not a whole number of vectors ends with one vector laid over the last channels (their values written twice,
// equal), a depth below one vector is taken channel by channel with the same steps.
//
// The maximum takes x where x > acc: a NaN never passes and a tie keeps the first of equal values, which is the
// rule's bits except where -0 came before +0; a result of -0 is rare, so only a vector holding one is walked
// again by the full rule. Where windows overlap (wider than the stride), the maximum first takes each column's
// over the window rows once, whole pixels at a time, into a tile small enough to stay in the first-level cache,
// and each output then takes its columns' from the tile. The average adds in the reference's order from +0 and
// divides once.

#if defined(KXN_ASM_POOL_POOLF32_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_POOL_POOLF32_INL_H_
#undef KXN_ASM_POOL_POOLF32_INL_H_
#else
#define KXN_ASM_POOL_POOLF32_INL_H_
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dispatch/x86_lanes-inl.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace xl = kxn::x86_lanes::HWY_NAMESPACE;

namespace f32detail {

constexpr float kLowest = -3.4028235e38f;

// The window's counted columns [first, first + cols) of output x.
struct Cols {
    std::uint64_t first, cols;
};
inline Cols cols_of(std::uint64_t x, std::uint32_t in_w, std::uint32_t ww, std::uint32_t sw, std::uint32_t left) {
    const std::uint64_t start = x * sw, lo = std::max<std::uint64_t>(start, left);
    const std::uint64_t hi = std::min<std::uint64_t>(start + ww, std::uint64_t{in_w} + left);
    return hi > lo ? Cols{lo - left, hi - lo} : Cols{0, 0};
}

inline float max_rule(float acc, float x) {
    if (std::isnan(x)) return acc;
    if (x == acc) return std::signbit(acc) ? x : acc;
    return x > acc ? x : acc;
}

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

HWY_INLINE V max_step(V acc, V x) {
    return xl::GreaterElseKeep(x, acc);
}
// The full rule: a tie takes the bits both share, +0 where the two zeros differ.
HWY_INLINE V max_exact(V acc, V x) {
    return hn::IfThenElse(hn::Gt(x, acc), x, hn::IfThenElse(hn::Eq(x, acc), hn::And(x, acc), acc));
}
HWY_INLINE bool has_negative_zero(V v) {
    const hn::RebindToUnsigned<D> du;
    return !hn::AllFalse(du, hn::Eq(hn::BitCast(du, v), hn::Set(du, 0x80000000u)));
}

// Whether any of K vectors holds -0 (one test for all of them).
template <int K> HWY_INLINE bool any_negative_zero(const V *v) {
    const hn::RebindToUnsigned<D> du;
    const auto neg = hn::Set(du, 0x80000000u);
    auto m = hn::Eq(hn::BitCast(du, v[0]), neg);
    for (int k = 1; k < K; ++k)
        m = hn::Or(m, hn::Eq(hn::BitCast(du, v[k]), neg));
    return !hn::AllFalse(du, m);
}

// K vectors of -0-free maxima into o, the vectors that hold -0 walked again by the full rule over the window's
// cells at p (rows x cols, pixels depth apart).
template <int K>
HWY_INLINE void store_max(float *HWY_RESTRICT o, V *acc, const float *p, std::uint64_t row_stride, std::uint32_t rows,
                          std::uint64_t cols, std::uint32_t depth) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    if (HWY_UNLIKELY(any_negative_zero<K>(acc)))
        for (int k = 0; k < K; ++k) {
            if (!has_negative_zero(acc[k])) continue;
            acc[k] = hn::Set(d, kLowest);
            for (std::uint32_t r = 0; r < rows; ++r)
                for (std::uint64_t j = 0; j < cols; ++j)
                    acc[k] = max_exact(acc[k], hn::LoadU(d, p + r * row_stride + j * depth + k * N));
        }
    for (int k = 0; k < K; ++k)
        hn::StoreU(acc[k], d, o + k * N);
}

// Overlapping windows (ww > sw): each needed column's maximum over the window rows, every channel of it, once
// into buf (columns in tiles that fit it), then each output's over its columns from buf: a column that several
// windows share is read from the rows once, whole pixels at a time. The maximum's bits do not depend on the
// order.
constexpr std::size_t kColumnFloats = 8192;
// The columns of a tile, where a window allows: few enough to stay in the first-level cache beside the rows.
constexpr std::size_t kTileFloats = 2048;

template <int K>
HWY_INLINE void column_max(float *HWY_RESTRICT b, const float *q, std::uint64_t row_stride, std::uint32_t rows) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    V v[K];
    for (int k = 0; k < K; ++k)
        v[k] = hn::Set(d, kLowest);
    for (std::uint32_t r = 0; r < rows; ++r, q += row_stride)
        for (int k = 0; k < K; ++k)
            v[k] = max_step(v[k], hn::LoadU(d, q + k * N));
    for (int k = 0; k < K; ++k)
        hn::StoreU(v[k], d, b + k * N);
}

template <int K>
HWY_INLINE void window_max(float *HWY_RESTRICT o, const float *b, std::uint64_t cols, std::uint32_t depth,
                           const float *p, std::uint64_t row_stride, std::uint32_t rows) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    V acc[K];
    for (int k = 0; k < K; ++k)
        acc[k] = hn::Set(d, kLowest);
    for (std::uint64_t j = 0; j < cols; ++j, b += depth)
        for (int k = 0; k < K; ++k)
            acc[k] = max_step(acc[k], hn::LoadU(d, b + k * N));
    store_max<K>(o, acc, p, row_stride, rows, cols, depth);
}

// K vectors of channels from p (out at o) over rows x cols cells.
template <int K>
HWY_INLINE void max_vectors(float *HWY_RESTRICT o, const float *p, std::uint64_t row_stride, std::uint32_t rows,
                            std::uint64_t cols, std::uint32_t depth) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    V acc[K];
    for (int k = 0; k < K; ++k)
        acc[k] = hn::Set(d, kLowest);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const float *q = p + r * row_stride;
        for (std::uint64_t j = 0; j < cols; ++j, q += depth)
            for (int k = 0; k < K; ++k)
                acc[k] = max_step(acc[k], hn::LoadU(d, q + k * N));
    }
    store_max<K>(o, acc, p, row_stride, rows, cols, depth);
}

template <int K>
HWY_INLINE void avg_vectors(float *HWY_RESTRICT o, const float *p, std::uint64_t row_stride, std::uint32_t rows,
                            std::uint64_t cols, std::uint32_t depth, V count) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    V acc[K];
    for (int k = 0; k < K; ++k)
        acc[k] = hn::Zero(d);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const float *q = p + r * row_stride;
        for (std::uint64_t j = 0; j < cols; ++j, q += depth)
            for (int k = 0; k < K; ++k)
                acc[k] = hn::Add(acc[k], hn::LoadU(d, q + k * N));
    }
    for (int k = 0; k < K; ++k)
        hn::StoreU(hn::Div(acc[k], count), d, o + k * N);
}

// The channels of one output pixel: eight vectors at a time, then four, then one, then the last vector over
// the end.
template <int Widest = 8, typename Vectors, typename Channel>
HWY_INLINE void each_channel_run(std::uint32_t depth, Vectors &&vectors, Channel &&channel) {
    const std::size_t N = hn::Lanes(D());
    if (depth < N) {
        for (std::uint32_t c = 0; c < depth; ++c)
            channel(c);
        return;
    }
    std::size_t c = 0;
    if constexpr (Widest >= 16)
        for (; c + 16 * N <= depth; c += 16 * N)
            vectors(c, std::integral_constant<int, 16>());
    for (; c + 8 * N <= depth; c += 8 * N)
        vectors(c, std::integral_constant<int, 8>());
    for (; c + 4 * N <= depth; c += 4 * N)
        vectors(c, std::integral_constant<int, 4>());
    for (; c + N <= depth; c += N)
        vectors(c, std::integral_constant<int, 1>());
    if (c < depth) vectors(depth - N, std::integral_constant<int, 1>());
}

// The column pass for depths of at least one vector whose tile of columns holds a window.
HWY_INLINE void max_columns(float *HWY_RESTRICT out, const float *in, std::uint64_t row_stride, std::uint32_t rows,
                            std::uint32_t in_w, std::uint32_t out_w, std::uint32_t ww, std::uint32_t sw,
                            std::uint32_t depth) {
    HWY_ALIGN float buf[kColumnFloats];
    const std::uint64_t cap = std::max<std::uint64_t>(ww, kTileFloats / depth);
    // Outputs per tile: their columns x0 sw .. (x1 - 1) sw + ww - 1 fit buf.
    const std::uint64_t per_tile = (cap - ww) / sw + 1;
    const auto none = [](std::uint32_t) {};
    for (std::uint64_t x0 = 0; x0 < out_w; x0 += per_tile) {
        const std::uint64_t x1 = std::min<std::uint64_t>(out_w, x0 + per_tile), j0 = x0 * sw;
        if (j0 >= in_w) {
            std::fill(out + x0 * depth, out + x1 * depth, kLowest);
            continue;
        }
        const std::uint64_t j1 = std::min<std::uint64_t>((x1 - 1) * sw + ww, in_w);
        for (std::uint64_t j = j0; j < j1; ++j) {
            float *b = buf + (j - j0) * depth;
            const float *q = in + j * depth;
            each_channel_run(
                depth, [&](std::size_t c, auto k) { column_max<decltype(k)::value>(b + c, q + c, row_stride, rows); },
                none);
        }
        for (std::uint64_t x = x0; x < x1; ++x) {
            const Cols w = cols_of(x, in_w, ww, sw, 0);
            float *o = out + x * depth;
            if (w.cols == 0) {
                std::fill(o, o + depth, kLowest);
                continue;
            }
            const float *b = buf + (w.first - j0) * depth, *p = in + w.first * depth;
            each_channel_run(
                depth,
                [&](std::size_t c, auto k) {
                    window_max<decltype(k)::value>(o + c, b + c, w.cols, depth, p + c, row_stride, rows);
                },
                none);
        }
    }
}

} // namespace f32detail

HWY_NOINLINE void maxpool_f32_row(float *out, const float *in, std::uint64_t row_stride, std::uint32_t rows,
                                  std::uint32_t in_w, std::uint32_t out_w, std::uint32_t ww, std::uint32_t sw,
                                  std::uint32_t depth) {
    namespace fd = f32detail;
    if (ww > sw && sw > 0 && rows > 1 && depth >= hn::Lanes(fd::D()) && std::uint64_t{ww} * depth <= fd::kColumnFloats)
        return fd::max_columns(out, in, row_stride, rows, in_w, out_w, ww, sw, depth);
    for (std::uint64_t x = 0; x < out_w; ++x) {
        float *o = out + x * depth;
        const fd::Cols w = fd::cols_of(x, in_w, ww, sw, 0);
        // No cell (and perhaps no rows to point at): the start value.
        if (w.cols == 0 || rows == 0) {
            std::fill(o, o + depth, fd::kLowest);
            continue;
        }
        const float *p = in + w.first * depth;
        const std::uint32_t n_rows = rows;
        fd::each_channel_run(
            depth,
            [&](std::size_t c, auto k) {
                fd::max_vectors<decltype(k)::value>(o + c, p + c, row_stride, n_rows, w.cols, depth);
            },
            [&](std::uint32_t c) {
                float acc = fd::kLowest;
                for (std::uint32_t r = 0; r < n_rows; ++r)
                    for (std::uint64_t j = 0; j < w.cols; ++j)
                        acc = fd::max_rule(acc, p[r * row_stride + j * depth + c]);
                o[c] = acc;
            });
    }
}

HWY_NOINLINE void avgpool_f32_row(float *out, const float *in, std::uint64_t row_stride, std::uint32_t rows,
                                  std::uint32_t in_w, std::uint32_t out_w, std::uint32_t ww, std::uint32_t sw,
                                  std::uint32_t left, std::uint32_t depth) {
    namespace fd = f32detail;
    const fd::D d;
    for (std::uint64_t x = 0; x < out_w; ++x) {
        float *o = out + x * depth;
        const fd::Cols w = fd::cols_of(x, in_w, ww, sw, left);
        const std::uint64_t count = w.cols * rows;
        if (count == 0) {
            std::fill(o, o + depth, 0.0f);
            continue;
        }
        const float *p = in + w.first * depth;
        // The reference's divisor: the unsigned count converted to float.
        const float divisor = static_cast<float>(static_cast<unsigned>(count));
        const fd::V vcount = hn::Set(d, divisor);
        fd::each_channel_run<16>(
            depth,
            [&](std::size_t c, auto k) {
                fd::avg_vectors<decltype(k)::value>(o + c, p + c, row_stride, rows, w.cols, depth, vcount);
            },
            [&](std::uint32_t c) {
                float sum = 0.0f;
                for (std::uint32_t r = 0; r < rows; ++r)
                    for (std::uint64_t j = 0; j < w.cols; ++j)
                        sum += p[r * row_stride + j * depth + c];
                o[c] = sum / divisor;
            });
    }
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
