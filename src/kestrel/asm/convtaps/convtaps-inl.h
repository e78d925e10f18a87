// Per-target bodies of the reference-ordered convolutions' kernels; included only by their kernel dispatch, once per
// target. A run's pixels are taken in tiles of up to 6, its output channels in groups of whole vectors, each
// lane one output's chain of fused multiply-adds over the taps and channels in order; the weights of a
// channel are loaded once per tile and serve all its pixels. Channels past the last whole vector, and
// targets without a fused vector multiply-add, take the scalar chain.
#if defined(KXN_ASM_CONVTAPS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_CONVTAPS_INL_H_
#undef KXN_ASM_CONVTAPS_INL_H_
#else
#define KXN_ASM_CONVTAPS_INL_H_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "convtaps/convtaps.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::convtaps::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The sums as the reference writes them, over the channels [c0, c1).
HWY_INLINE void scalar_columns(float *out, std::size_t out_step, const float *const *in, std::size_t in_step,
                               const float *const *w, std::size_t ldw, std::size_t taps, std::size_t ci,
                               const float *bias, const float *mult, std::size_t c0, std::size_t c1, std::size_t n) {
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = c0; c < c1; ++c) {
            float s = bias[c];
            for (std::size_t t = 0; t < taps; ++t)
                for (std::size_t i = 0; i < ci; ++i)
                    s = std::fma(in[t][r * in_step + i], w[t][i * ldw + c], s);
            out[r * out_step + c] = s * mult[c];
        }
}

// 8-bit codes to floats: widened to 32-bit lanes, the offset taken off with wrapping, converted to the nearest
// float and scaled, as the element read does one code at a time.
inline void u8_reals(float *HWY_RESTRICT dst, const std::uint8_t *HWY_RESTRICT src, std::size_t n, std::int32_t offset,
                     float scale) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::Rebind<std::uint8_t, decltype(df)> d8;
    const std::size_t N = hn::Lanes(df);
    const auto off = hn::Set(du, static_cast<std::uint32_t>(offset));
    const auto s = hn::Set(df, scale);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto diff = hn::BitCast(di, hn::Sub(hn::PromoteTo(du, hn::LoadU(d8, src + i)), off));
        hn::StoreU(hn::Mul(s, hn::ConvertTo(df, diff)), df, dst + i);
    }
    for (; i < n; ++i)
        dst[i] = scale * static_cast<float>(
                             static_cast<std::int32_t>(std::uint32_t{src[i]} - static_cast<std::uint32_t>(offset)));
}

#if HWY_NATIVE_FMA

constexpr std::size_t kRows = 6; // pixels of a full tile

// What a tile reads: the taps' input and weight rows, their strides and extents.
struct Taps {
    const float *const *in;
    std::size_t in_step;
    const float *const *w;
    std::size_t ldw, taps, ci;
};

// MR pixels by Q vectors of channels from c0.
template <std::size_t MR, std::size_t Q>
HWY_INLINE void tile(float *out, std::size_t out_step, const Taps &tp, std::size_t r0, const float *bias,
                     const float *mult, std::size_t c0) {
    const hn::ScalableTag<float> d;
    constexpr std::size_t L = hn::MaxLanes(d);
    hn::Vec<decltype(d)> acc[MR][Q];
    for (std::size_t q = 0; q < Q; ++q) {
        const auto b = hn::LoadU(d, bias + c0 + q * L);
        for (std::size_t r = 0; r < MR; ++r)
            acc[r][q] = b;
    }
    for (std::size_t t = 0; t < tp.taps; ++t) {
        const float *x = tp.in[t] + r0 * tp.in_step;
        const float *wt = tp.w[t] + c0;
        for (std::size_t i = 0; i < tp.ci; ++i) {
            hn::Vec<decltype(d)> wv[Q];
            for (std::size_t q = 0; q < Q; ++q)
                wv[q] = hn::LoadU(d, wt + i * tp.ldw + q * L);
            for (std::size_t r = 0; r < MR; ++r) {
                const auto xv = hn::Set(d, x[r * tp.in_step + i]);
                for (std::size_t q = 0; q < Q; ++q)
                    acc[r][q] = hn::MulAdd(xv, wv[q], acc[r][q]);
            }
        }
    }
    for (std::size_t q = 0; q < Q; ++q) {
        const auto m = hn::LoadU(d, mult + c0 + q * L);
        for (std::size_t r = 0; r < MR; ++r)
            hn::StoreU(hn::Mul(acc[r][q], m), d, out + (r0 + r) * out_step + c0 + q * L);
    }
}

// MR (1 to kRows) pixels from r0 by Q vectors of channels from c0.
template <std::size_t Q>
HWY_INLINE void tile_of(std::size_t mr, float *out, std::size_t out_step, const Taps &tp, std::size_t r0,
                        const float *bias, const float *mult, std::size_t c0) {
    switch (mr) {
    case 1:
        return tile<1, Q>(out, out_step, tp, r0, bias, mult, c0);
    case 2:
        return tile<2, Q>(out, out_step, tp, r0, bias, mult, c0);
    case 3:
        return tile<3, Q>(out, out_step, tp, r0, bias, mult, c0);
    case 4:
        return tile<4, Q>(out, out_step, tp, r0, bias, mult, c0);
    case 5:
        return tile<5, Q>(out, out_step, tp, r0, bias, mult, c0);
    default:
        return tile<kRows, Q>(out, out_step, tp, r0, bias, mult, c0);
    }
}

// Every pixel of the run over Q vectors of channels from c0, in as few tiles as hold them, their pixels shared out
// evenly: a short last tile would hold too few chains to keep the multiply-adds busy while each waits on its own.
template <std::size_t Q>
HWY_INLINE void columns(float *out, std::size_t out_step, const Taps &tp, const float *bias, const float *mult,
                        std::size_t c0, std::size_t n) {
    const std::size_t tiles = (n + kRows - 1) / kRows, base = n / tiles, longer = n % tiles;
    for (std::size_t t = 0, r = 0; t < tiles; ++t) {
        const std::size_t mr = base + (t < longer ? 1 : 0);
        tile_of<Q>(mr, out, out_step, tp, r, bias, mult, c0);
        r += mr;
    }
}

inline void f32_taps(float *out, std::size_t out_step, const float *const *in, std::size_t in_step,
                     const float *const *w, std::size_t ldw, std::size_t taps, std::size_t ci, const float *bias,
                     const float *mult, std::size_t co, std::size_t n) {
    if (n == 0 || co == 0) return;
    const hn::ScalableTag<float> d;
    constexpr std::size_t L = hn::MaxLanes(d);
    // Accumulators of a full tile, the weights of one channel and the broadcast input within the registers:
    // 6 x 2 + 2 + 1 of 16 with eight lanes, 6 x 4 + 4 + 1 of 32 otherwise.
    constexpr std::size_t kQ = L == 8 ? 2 : 4;
    const Taps tp{in, in_step, w, ldw, taps, ci};
    std::size_t c0 = 0;
    // A run of one or two pixels (an image's edge columns) takes more channels at once, for as many chains.
    if (n == 1)
        for (; c0 + 8 * L <= co; c0 += 8 * L)
            tile<1, 8>(out, out_step, tp, 0, bias, mult, c0);
    if (n == 2)
        for (; c0 + 4 * L <= co; c0 += 4 * L)
            tile<2, 4>(out, out_step, tp, 0, bias, mult, c0);
    for (; c0 + kQ * L <= co; c0 += kQ * L)
        columns<kQ>(out, out_step, tp, bias, mult, c0, n);
    for (; c0 + L <= co; c0 += L)
        columns<1>(out, out_step, tp, bias, mult, c0, n);
    if (c0 < co) scalar_columns(out, out_step, in, in_step, w, ldw, taps, ci, bias, mult, c0, co, n);
}

#else

inline void f32_taps(float *out, std::size_t out_step, const float *const *in, std::size_t in_step,
                     const float *const *w, std::size_t ldw, std::size_t taps, std::size_t ci, const float *bias,
                     const float *mult, std::size_t co, std::size_t n) {
    scalar_columns(out, out_step, in, in_step, w, ldw, taps, ci, bias, mult, 0, co, n);
}

#endif

} // namespace kxn::convtaps::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
