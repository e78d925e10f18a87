// Per-target bodies of the fp32 first-layer gathers and the fp32-to-fp16 crouton rows (im2colcast.h states
// what each writes). Included only by the kernel dispatch, once per target.
//
// Each output cell's 32 floats are staged (the window's runs of contiguous floats, zeros past them), or read in
// place where a pixel holds 32 channels; a column pair's two cells are narrowed together and meet in 32-bit
// lanes, the even column in the low half of each word and the odd one in the high half, which is the pair's
// order in its block. A lone even column at the end of the output keeps the high halves it finds. Channels past
// the window or the depth are stored as zeros without a conversion. The one-lane target converts in a plain
// loop, which the compiler widens.

#if defined(KXN_ASM_IM2COLCAST_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_IM2COLCAST_INL_H_
#undef KXN_ASM_IM2COLCAST_INL_H_
#else
#define KXN_ASM_IM2COLCAST_INL_H_
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "common/f16_exact-inl.h"
#include "hwy/highway.h"
#include "kxn/float16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::im2colcast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace fe = kxn::f16exact::HWY_NAMESPACE;

namespace detail {

using u32 = std::uint32_t;

inline constexpr float kZeros[32] = {};

// The pair of columns x & ~1 of row y: 64 halves, channel k of the even column at 2k, of the odd one at 2k + 1.
inline std::uint32_t *pair_of(const kxn::crouton_desc *d, u32 y, u32 x) {
    return reinterpret_cast<std::uint32_t *>(kxn::crouton_pos::run_at<2>(*d, 0, y, x & ~1u, 0));
}

// Channels 0-31 of the even column from a, of the odd one from b, those from `used` up zeros (a and b are read
// below `used` rounded up to whole vectors, and lanes from `used` up are not used); with b null the odd column
// stays.
inline void put_pair(std::uint32_t *HWY_RESTRICT dst, const float *a, const float *b, u32 used) {
#if HWY_TARGET == HWY_SCALAR
    // The one-lane target: a plain loop of the scalar conversion, which the compiler widens to the baseline's
    // vectors.
    for (u32 k = 0; k < 32; ++k) {
        const std::uint32_t lo = k < used ? kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(a[k])) : 0u;
        const std::uint32_t hi =
            b == nullptr ? dst[k] & 0xFFFF0000u
            : k < used   ? std::uint32_t{kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(b[k]))} << 16
                         : 0u;
        dst[k] = lo | hi;
    }
#else
    const hn::ScalableTag<float> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const std::size_t N = hn::Lanes(df);
    const auto keep = hn::Set(du, 0xFFFF0000u);
    std::size_t k = 0;
    for (; k < used; k += N) {
        auto va = hn::LoadU(df, a + k), vb = b != nullptr ? hn::LoadU(df, b + k) : va;
        if (k + N > used) {
            const auto lanes = hn::FirstN(df, used - k);
            va = hn::IfThenElseZero(lanes, va);
            vb = hn::IfThenElseZero(lanes, vb);
        }
        const auto lo = hn::PromoteTo(du, fe::to_half_lanes(df, va));
        const auto hi = b != nullptr ? hn::ShiftLeft<16>(hn::PromoteTo(du, fe::to_half_lanes(df, vb)))
                                     : hn::And(hn::LoadU(du, dst + k), keep);
        hn::StoreU(hn::Or(lo, hi), du, dst + k);
    }
    for (; k < 32; k += N)
        hn::StoreU(b != nullptr ? hn::Zero(du) : hn::And(hn::LoadU(du, dst + k), keep), du, dst + k);
#endif
}

// Cell (y, x)'s floats of the gather below `used` (rows x taps x din, at most 32), staged in f, whose floats
// from `used` up are zeros already. Run, where not 0, is taps x din known at compile time.
template <u32 Run>
inline void stage_window(float *HWY_RESTRICT f, const float *in, u32 in_h, u32 in_w, u32 din, u32 rows, u32 taps,
                         u32 sh, u32 sw, u32 y, u32 x) {
    const u32 run = Run != 0 ? Run : taps * din, used = std::min<u32>(32, rows * run);
    const std::uint64_t X0 = std::uint64_t{sw} * x, Y0 = std::uint64_t{sh} * y;
    if (Run != 0 && X0 + taps <= in_w && Y0 + rows <= in_h && rows * Run <= 32) {
        // Inside the image: whole runs of a length the compiler sees.
        for (u32 r = 0; r < rows; ++r) {
            const float *src = in + ((Y0 + r) * in_w + X0) * din;
            for (u32 i = 0; i < Run; ++i)
                f[r * Run + i] = src[i];
        }
        return;
    }
    std::fill(f, f + used, 0.0f);
    if (din == 0 || X0 >= in_w) return;
    // The taps inside the input: a run of contiguous floats per row.
    const u32 n = static_cast<u32>(std::min<std::uint64_t>(taps, in_w - X0)) * din;
    for (u32 r = 0; r < rows && r * run < 32; ++r) {
        const std::uint64_t Y = Y0 + r;
        if (Y >= in_h) break;
        const float *src = in + (Y * in_w + X0) * din;
        std::copy(src, src + std::min(n, used - r * run), f + r * run);
    }
}

template <u32 Run>
inline void gather(const kxn::crouton_desc *out, const float *in, u32 in_h, u32 in_w, u32 din, u32 rows, u32 taps,
                   u32 sh, u32 sw) {
    const u32 used = din == 0 ? 0 : static_cast<u32>(std::min<std::uint64_t>(32, std::uint64_t{rows} * taps * din));
    alignas(64) float a[32] = {}, b[32] = {};
    for (u32 y = 0; y < out->height; ++y)
        for (u32 x = 0; x < out->width; x += 2) {
            stage_window<Run>(a, in, in_h, in_w, din, rows, taps, sh, sw, y, x);
            const bool pair = x + 1 < out->width;
            if (pair) stage_window<Run>(b, in, in_h, in_w, din, rows, taps, sh, sw, y, x + 1);
            put_pair(pair_of(out, y, x), a, pair ? b : nullptr, used);
        }
}

} // namespace detail

void im2col_cast_f32_body(const kxn::crouton_desc *out, const float *in, std::uint32_t in_h, std::uint32_t in_w,
                          std::uint32_t din, std::uint32_t rows, std::uint32_t taps, std::uint32_t sh,
                          std::uint32_t sw) {
    detail::gather<0>(out, in, in_h, in_w, din, rows, taps, sh, sw);
}

void im2col_cast_3x3x3_stride2_body(const kxn::crouton_desc *out, const float *in, std::uint32_t row_elements,
                                    std::uint32_t in_h) {
    detail::gather<9>(out, in, in_h, row_elements / 3, 3, 3, 3, 2, 2);
}
void im2col_cast_3x3x3_stride1_body(const kxn::crouton_desc *out, const float *in, std::uint32_t row_elements,
                                    std::uint32_t in_h) {
    detail::gather<9>(out, in, in_h, row_elements / 3, 3, 3, 3, 1, 1);
}
void im2col_cast_3x3x1_stride1_body(const kxn::crouton_desc *out, const float *in, std::uint32_t row_elements,
                                    std::uint32_t in_h) {
    detail::gather<3>(out, in, in_h, row_elements, 1, 3, 3, 1, 1);
}

void cast_fp32_to_fp16_crouton_rows_body(const kxn::crouton_desc *out, const float *src, std::uint32_t height,
                                         std::uint32_t width, std::uint32_t depth) {
    const std::uint32_t used = std::min<std::uint32_t>(depth, 32), padded = (width + 3) / 4 * 4;
    // A pixel's channels are read in place (the lanes from `used` up are not used) but where those reads would
    // pass the image's end: the last pixels are staged.
    const std::size_t reach = (used + 15) / 16 * 16;
    const float *end = src + std::size_t{height} * width * depth;
    alignas(64) float stage[2][32] = {};
    // Column x's floats; past the width, the block's first two columns again where 2 or fewer remain (those
    // inside the width), zeros elsewhere.
    const auto column = [&](const float *row, std::uint32_t x, unsigned j) -> const float * {
        std::uint32_t from = x;
        if (x >= width) {
            const std::uint32_t left = width - x / 4 * 4;
            if (left > 2 || x % 4 < 2 || x % 4 - 2 >= left) return detail::kZeros;
            from = x - 2;
        }
        const float *p = row + std::size_t{from} * depth;
        if (HWY_TARGET != HWY_SCALAR && reach <= static_cast<std::size_t>(end - p)) return p;
        std::copy(p, p + used, stage[j]);
        return stage[j];
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const float *row = src + std::size_t{y} * width * depth;
        for (std::uint32_t x = 0; x < padded; x += 2)
            detail::put_pair(detail::pair_of(out, y, x), column(row, x, 0), column(row, x + 1, 1), used);
    }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::im2colcast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
