// Per-target bodies of the single-precision convolution; included only by its kernel dispatch, once per
// target. An output row is computed in register tiles of up to 6 pixels by a panel of output channels (4
// vectors where the vectors have 16 lanes, 2 where they have 8), each lane one output's chain over the taps
// in order, from its start value to the multiplier and the activation, then stored. The pixels whose window
// reaches past the input's right edge (the last ones of a row) are taken one at a time with their taps cut
// where the edge is; a row whose window reaches past the bottom edge cuts its filter rows the same way. The
// last panel, narrower than the rest, loads and stores through lane masks. Targets without a fused vector
// multiply-add take the scalar chain.
#if defined(KXN_ASM_CONVF32_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_CONVF32_INL_H_
#undef KXN_ASM_CONVF32_INL_H_
#else
#define KXN_ASM_CONVF32_INL_H_
#endif

#include <algorithm>
#include <cstddef>

#include "hwy/highway.h"
#include "teml/convf32.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::convf32::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_NATIVE_FMA

using DF = hn::ScalableTag<float>;
constexpr std::size_t kLanes = hn::MaxLanes(DF());
// Vectors of a panel: the tile's sums, the panel's filter vectors and a broadcast fit the registers.
constexpr std::size_t kPanelVectors = kLanes >= 16 ? 4 : 2;
constexpr std::size_t kRows = 6; // pixels of a full tile

// What the tiles of one output row share.
struct RowView {
    const float *in;      // the row's batch of the input
    float *out;           // the row's first output element
    std::size_t origin_y; // the input row of the row's window
    std::size_t fy_end;   // filter rows inside the input
};

// MR pixels from x0 (each with the filter columns [0, fx_end)) by NV vectors of output channels from o0;
// with Masked, only the first `lanes` of those channels exist.
template <std::size_t MR, std::size_t NV, bool Masked>
HWY_INLINE void tile(const ConvF32Plan &p, const RowView &r, std::size_t x0, std::size_t fx_end, std::size_t o0,
                     std::size_t lanes) {
    const DF d;
    using V = hn::Vec<DF>;
    using M = hn::Mask<DF>;
    M mask[NV];
    if constexpr (Masked)
        for (std::size_t q = 0; q < NV; ++q)
            mask[q] = hn::FirstN(d, lanes > q * kLanes ? std::min(kLanes, lanes - q * kLanes) : 0);
    const auto load = [&](const float *at, std::size_t q) {
        if constexpr (Masked)
            return hn::MaskedLoad(mask[q], d, at + q * kLanes);
        else
            return hn::LoadU(d, at + q * kLanes);
    };
    V acc[MR][NV];
    for (std::size_t q = 0; q < NV; ++q) {
        const V s = p.start != nullptr ? load(p.start + o0, q) : hn::Zero(d);
        for (std::size_t j = 0; j < MR; ++j)
            acc[j][q] = s;
    }
    const std::size_t step = (p.phases ? 1 : p.stride_w) * p.in_c, fo = p.f_o;
    // k channels of a tap, the pixels' channel 0 at a[j step], the filter's at w.
    const auto chain = [&](const float *a, const float *w, std::size_t k) {
        for (std::size_t c = 0; c < k; ++c) {
            V wv[NV];
            for (std::size_t q = 0; q < NV; ++q)
                wv[q] = load(w + c * fo, q);
            for (std::size_t j = 0; j < MR; ++j) {
                const V av = hn::Set(d, a[j * step + c]);
                for (std::size_t q = 0; q < NV; ++q)
                    acc[j][q] = hn::MulAdd(av, wv[q], acc[j][q]);
            }
        }
    };
    const std::size_t origin_x = (p.phases ? 1 : p.stride_w) * x0;
    // No depth to take: the operands may have no storage to point into.
    for (std::size_t fy = 0; p.k_count != 0 && fy < r.fy_end; ++fy) {
        const std::size_t iy = r.origin_y + (p.phases ? fy / 2 : fy * p.dil_h);
        const float *row = r.in + iy * p.in_w * p.in_c;
        for (std::size_t fx = 0; fx < fx_end; ++fx) {
            const std::size_t ix = origin_x + (p.phases ? (fx + 1) / 2 : fx * p.dil_w);
            const float *a = row + ix * p.in_c;
            const float *w = p.filter + (fy * p.f_w + fx) * p.f_c * fo + o0;
            if (!p.phases) {
                chain(a, w, p.k_count);
                continue;
            }
            // Channel k of group k / 32 sits in the tap's phase block of that group's 128 channels.
            a += 64 * (fy % 2) + 32 * (fx % 2);
            for (std::size_t k0 = 0; k0 < p.k_count; k0 += 32)
                chain(a + 4 * k0, w + k0 * fo, std::min<std::size_t>(32, p.k_count - k0));
        }
    }
    const V zero = hn::Zero(d), six = hn::Set(d, 6.0f);
    for (std::size_t q = 0; q < NV; ++q) {
        const V s = load(p.scale + o0, q);
        for (std::size_t j = 0; j < MR; ++j) {
            V v = hn::Mul(s, acc[j][q]);
            // The comparisons are false for NaN and for -0, which become +0.
            if (p.act == 1) v = hn::IfThenElse(v > zero, v, zero);
            if (p.act == 2) v = hn::IfThenElse(v > zero, hn::IfThenElse(v < six, v, six), zero);
            float *at = r.out + (x0 + j) * p.out_d + o0 + q * kLanes;
            if constexpr (Masked)
                hn::BlendedStore(v, mask[q], d, at);
            else
                hn::StoreU(v, d, at);
        }
    }
}

// mr (1 .. kRows) pixels from x0 by one panel: nv vectors from o0, the last `lanes` wide when masked.
template <std::size_t NV, bool Masked>
HWY_INLINE void tile_of(std::size_t mr, const ConvF32Plan &p, const RowView &r, std::size_t x0, std::size_t fx_end,
                        std::size_t o0, std::size_t lanes) {
    switch (mr) {
    case 1:
        return tile<1, NV, Masked>(p, r, x0, fx_end, o0, lanes);
    case 2:
        return tile<2, NV, Masked>(p, r, x0, fx_end, o0, lanes);
    case 3:
        return tile<3, NV, Masked>(p, r, x0, fx_end, o0, lanes);
    case 4:
        return tile<4, NV, Masked>(p, r, x0, fx_end, o0, lanes);
    case 5:
        return tile<5, NV, Masked>(p, r, x0, fx_end, o0, lanes);
    default:
        return tile<kRows, NV, Masked>(p, r, x0, fx_end, o0, lanes);
    }
}

// The last panel: as many vectors as its channels need, through masks.
template <std::size_t NV>
HWY_INLINE void tail_of(std::size_t mr, const ConvF32Plan &p, const RowView &r, std::size_t x0, std::size_t fx_end,
                        std::size_t o0, std::size_t lanes) {
    if constexpr (NV > 1) {
        if (lanes <= (NV - 1) * kLanes) return tail_of<NV - 1>(mr, p, r, x0, fx_end, o0, lanes);
    }
    tile_of<NV, true>(mr, p, r, x0, fx_end, o0, lanes);
}

// One output row: per panel, the pixels whose whole window lies inside the input columns ([0, inside)) in
// full tiles, then each of the others with its taps cut.
HWY_INLINE void row(const ConvF32Plan &p, const RowView &r, std::size_t inside) {
    constexpr std::size_t kPanel = kPanelVectors * kLanes;
    const std::size_t sx = p.phases ? 1 : p.stride_w;
    for (std::size_t o0 = 0; o0 < p.out_d; o0 += kPanel) {
        const std::size_t lanes = std::min(kPanel, p.out_d - o0);
        const auto run = [&](std::size_t mr, std::size_t x0, std::size_t fx_end) {
            if (lanes == kPanel)
                tile_of<kPanelVectors, false>(mr, p, r, x0, fx_end, o0, lanes);
            else
                tail_of<kPanelVectors>(mr, p, r, x0, fx_end, o0, lanes);
        };
        for (std::size_t x0 = 0; x0 < inside; x0 += kRows)
            run(std::min(kRows, inside - x0), x0, p.f_w);
        for (std::size_t x = inside; x < p.out_w; ++x)
            run(1, x, conv_f32_taps_inside(x * sx, p.f_w, p.dil_w, p.phases, true, p.in_w));
    }
}

inline void f32_rows(const ConvF32Plan *plan, std::size_t row0, std::size_t row1) {
    const ConvF32Plan &p = *plan;
    if (p.out_w == 0 || p.out_d == 0) return;
    const std::size_t sx = p.phases ? 1 : p.stride_w, sy = p.phases ? 1 : p.stride_h;
    // The window origins grow with x, so the pixels with every filter column inside come first.
    std::size_t inside = 0;
    while (inside < p.out_w && conv_f32_taps_inside(inside * sx, p.f_w, p.dil_w, p.phases, true, p.in_w) == p.f_w)
        ++inside;
    for (std::size_t rr = row0; rr < row1; ++rr) {
        const std::size_t b = rr / p.out_h, y = rr % p.out_h;
        RowView r{p.in + b * p.in_h * p.in_w * p.in_c, p.out + rr * p.out_w * p.out_d, y * sy, 0};
        r.fy_end = conv_f32_taps_inside(r.origin_y, p.f_h, p.dil_h, p.phases, false, p.in_h);
        row(p, r, inside);
    }
}

#else

inline void f32_rows(const ConvF32Plan *plan, std::size_t row0, std::size_t row1) {
    kxn::ref::conv_f32_rows(plan, row0, row1);
}

#endif

} // namespace kxn::convf32::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
