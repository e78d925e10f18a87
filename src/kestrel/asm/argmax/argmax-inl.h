// Per-target bodies of the 8-bit depth argmax over crouton views whose depth fits one block and of the fp16
// resize and argmax (see below); included only by the kernel dispatch, once per target. On AVX2 each
// column's 32 channel bytes are one vector: the key (the code, or its complement for argmin; lanes past the
// depth 0) is folded to its largest value in every lane by swapping halves, quarters and so on down to
// neighbouring bytes, and the first lane equal to it is the index. Lanes past the depth are 0 and come after
// every real one, so a largest key of 0 still names a real lane. Other targets, and deeper views, run the
// element loops.

#if defined(KXN_ASM_ARGMAX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ARGMAX_INL_H_
#undef KXN_ASM_ARGMAX_INL_H_
#else
#define KXN_ASM_ARGMAX_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "argmax/argmax.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::argmax::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX2
#define KXN_ARGMAX_WIDE 1

using D8 = hn::Full256<std::uint8_t>;

// Every lane of k set to the largest lane of k: the lanes i and i ^ 16, i ^ 8, i ^ 4, i ^ 2, i ^ 1 folded in
// turn (the last two by byte lookups: pairs of 16-bit lanes, then the bytes of each).
HWY_INLINE hn::Vec<D8> broadcast_max(hn::Vec<D8> k) {
    const D8 d8;
    const hn::Full256<std::uint32_t> d32;
    const hn::Full256<std::uint64_t> d64;
    alignas(32) static constexpr std::uint8_t kSwap2[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                            2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
    alignas(32) static constexpr std::uint8_t kSwap1[32] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                                            1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
    auto m = hn::Max(k, hn::SwapAdjacentBlocks(k));
    m = hn::Max(m, hn::BitCast(d8, hn::Shuffle01(hn::BitCast(d64, m))));
    m = hn::Max(m, hn::BitCast(d8, hn::Shuffle2301(hn::BitCast(d32, m))));
    m = hn::Max(m, hn::TableLookupBytes(m, hn::Load(d8, kSwap2)));
    return hn::Max(m, hn::TableLookupBytes(m, hn::Load(d8, kSwap1)));
}

// The first extreme channel of each of the `cols` columns of a block row (32 bytes each), n channels.
template <bool kFlip>
HWY_INLINE void row_extremes(const std::uint8_t *HWY_RESTRICT row, unsigned n, unsigned cols,
                             std::int32_t *HWY_RESTRICT out) {
    const D8 d8;
    const auto valid = hn::VecFromMask(d8, hn::FirstN(d8, n));
    const auto flip = hn::Set(d8, kFlip ? 0xFF : 0);
    for (unsigned x = 0; x < cols; ++x) {
        auto k = hn::LoadU(d8, row + 32 * x);
        if constexpr (kFlip) k = hn::Xor(k, flip);
        k = hn::And(k, valid);
        out[x] = static_cast<std::int32_t>(hn::FindFirstTrue(d8, hn::Eq(k, broadcast_max(k))));
    }
}

// One batch of a view of depth <= 32 (its first depth block), block by block.
template <bool kFlip> HWY_INLINE void depth_one_block(std::int32_t *out, const crouton_argminmax_params &v) {
    const unsigned n = std::min<std::uint32_t>(v.depth, 32);
    for (std::uint32_t yb = 0; yb * 8 < v.height; ++yb)
        for (std::uint32_t xb = 0; xb * 8 < v.width; ++xb) {
            const unsigned rows = std::min<std::uint32_t>(8, v.height - yb * 8);
            const unsigned cols = std::min<std::uint32_t>(8, v.width - xb * 8);
            const auto *blk = static_cast<const std::uint8_t *>(
                v.blocktab[std::size_t(yb) * v.row_blocks + std::size_t(xb) * v.depth_blocks]);
            std::int32_t *o = out + std::size_t(yb) * 8 * v.width + xb * 8;
            for (unsigned r = 0; r < rows; ++r)
                row_extremes<kFlip>(blk + r * 256, n, cols, o + std::size_t(r) * v.width);
        }
}

// ---- the fp16 resize and argmax ----
//
// A chunk of 32 output columns reads input columns c .. c + 8 (c = x0 / 4) of two input rows. The wide form
// holds each channel of the eight columns c .. c + 7 in one float vector (lanes are input columns) and runs
// the Float16 steps on all sixteen (row, column) phases at once, the argmax being a running maximum per
// lane over the channels in order. The steps give the Float16 results exactly when every corner value of a
// column is 0 or has magnitude in [2^-10, 2^14]:
// - the corners are then multiples of 2^-20, the differences too, their quarter to three-quarter products
//   and the row values multiples of 2^-22, and the vertical products and sums multiples of 2^-24: every
//   result below 2^-14 is an exact subnormal, which truncation and rounding leave alike, and nothing
//   reaches 2^15, so nothing overflows;
// - products by 1/4 and 1/2 are then exact floats; 3/4 x (exact in float) rounded once to nearest even is
//   the Float16 product (its first rounding to an integer significand makes no tie for the second);
// - a sum is the exact float sum rounded once to nearest even, except where the operands' exponents lie
//   more than 11 apart, where Float16 keeps the larger operand as it stands (selected per lane).
// The rounding to nearest even is that of the float significand to 11 bits, which is the fp16 rounding of
// every normal value and leaves the exact subnormal ones alone. Columns with any other corner value (NaN
// and infinities among them) are computed again by the element form.

using DF = hn::Full256<float>;
using DI = hn::Full256<std::int32_t>;
using DU = hn::Full256<std::uint32_t>;

// The significand rounded to 11 bits, to nearest even.
HWY_INLINE hn::Vec<DF> rne16(hn::Vec<DF> x) {
    const DU du;
    const auto u = hn::BitCast(du, x);
    const auto odd = hn::And(hn::ShiftRight<13>(u), hn::Set(du, 1u));
    return hn::BitCast(DF(), hn::And(hn::Add(u, hn::Add(odd, hn::Set(du, 0xFFFu))), hn::Set(du, ~0x1FFFu)));
}
HWY_INLINE hn::Vec<DI> exponent(hn::Vec<DF> x) {
    return hn::BitCast(DI(), hn::ShiftRight<23>(hn::BitCast(DU(), hn::Abs(x))));
}
HWY_INLINE hn::Vec<DF> add16(hn::Vec<DF> a, hn::Vec<DF> b) {
    const DI di;
    const auto e = hn::Sub(exponent(a), exponent(b));
    const auto r = hn::IfThenElse(hn::RebindMask(DF(), hn::Gt(e, hn::Set(di, 11))), a, rne16(hn::Add(a, b)));
    return hn::IfThenElse(hn::RebindMask(DF(), hn::Lt(e, hn::Set(di, -11))), b, r);
}
HWY_INLINE hn::Vec<DF> mul075(hn::Vec<DF> x) {
    return rne16(hn::Mul(hn::Set(DF(), 0.75f), x));
}

// Corner values the wide form takes (see above), lane by lane.
HWY_INLINE hn::Mask<DF> corner_fits(hn::Vec<DF> v) {
    const DF df;
    const auto a = hn::Abs(v);
    return hn::Or(hn::Eq(a, hn::Zero(df)), hn::And(hn::Ge(a, hn::Set(df, 0x1p-10f)), hn::Le(a, hn::Set(df, 0x1p14f))));
}

// Channel ch (8 g + i, i < 8) of the eight columns c .. c + 7 of one input row: the four 2-column units
// hold, per channel, a 32-bit pair (even column, odd column); transposed four units by eight channels.
HWY_INLINE void load_row_channels(const crouton_argminmax_params &in, std::uint32_t r, std::uint32_t c, unsigned d,
                                  hn::Vec<DF> (&out)[32]) {
    const DU du;
    const hn::Full128<hwy::float16_t> dh;
    const std::uint32_t *unit[4];
    for (unsigned p = 0; p < 4; ++p) {
        const std::uint32_t x = c + 2 * p;
        const auto *blk =
            static_cast<const std::uint16_t *>(in.blocktab[(r / 8) * in.row_blocks + (x / 4) * in.depth_blocks]);
        unit[p] = reinterpret_cast<const std::uint32_t *>(blk + (r % 8) * 128 + ((x / 2) % 2) * 64);
    }
    for (unsigned g = 0; 8 * g < d; ++g) {
        const auto a0 = hn::LoadU(du, unit[0] + 8 * g), a1 = hn::LoadU(du, unit[1] + 8 * g);
        const auto a2 = hn::LoadU(du, unit[2] + 8 * g), a3 = hn::LoadU(du, unit[3] + 8 * g);
        const auto d64 = hn::Full256<std::uint64_t>();
        const auto lo01 = hn::BitCast(d64, hn::InterleaveLower(du, a0, a1));
        const auto hi01 = hn::BitCast(d64, hn::InterleaveUpper(du, a0, a1));
        const auto lo23 = hn::BitCast(d64, hn::InterleaveLower(du, a2, a3));
        const auto hi23 = hn::BitCast(d64, hn::InterleaveUpper(du, a2, a3));
        // Channels (0 | 4), (1 | 5), (2 | 6), (3 | 7) of the group, one per 128-bit block.
        const hn::Vec<decltype(d64)> q[4] = {hn::InterleaveLower(d64, lo01, lo23), hn::InterleaveUpper(d64, lo01, lo23),
                                             hn::InterleaveLower(d64, hi01, hi23),
                                             hn::InterleaveUpper(d64, hi01, hi23)};
        for (unsigned i = 0; i < 4; ++i) {
            const auto h = hn::BitCast(hn::Full256<hwy::float16_t>(), q[i]);
            out[8 * g + i] = hn::PromoteTo(DF(), hn::LowerHalf(dh, h));
            out[8 * g + 4 + i] = hn::PromoteTo(DF(), hn::UpperHalf(dh, h));
        }
    }
}

// The 16 results of the eight input columns c .. c + 7 (c + 7 < width) between rows r0 and r1, as
// idx[(k * 4 + fx) * 8 + column], and the columns the wide form does not take, as a lane mask.
HWY_INLINE std::uint32_t resize_columns8(const crouton_argminmax_params &in, std::uint32_t r0, std::uint32_t r1,
                                         std::uint32_t c, std::int32_t *HWY_RESTRICT idx) {
    const DF df;
    const DI di;
    const unsigned d = std::min<std::uint32_t>(in.depth, 32);
    hn::Vec<DF> left[2][32], right[2][32];
    load_row_channels(in, r0, c, d, left[0]);
    load_row_channels(in, r1, c, d, left[1]);
    // The right neighbours: the next lane, the last one from column c + 8 (or the edge column).
    const std::uint32_t c8 = std::min(c + 8, in.width - 1);
    alignas(32) static constexpr std::int32_t kNext[8] = {1, 2, 3, 4, 5, 6, 7, 7};
    const auto next = hn::SetTableIndices(df, kNext);
    const auto last = hn::FirstN(df, 7);
    auto fits = hn::FirstN(df, 8);
    const std::uint32_t rows[2] = {r0, r1};
    for (unsigned q = 0; q < 2; ++q) {
        const auto *blk =
            static_cast<const std::uint16_t *>(in.blocktab[(rows[q] / 8) * in.row_blocks + (c8 / 4) * in.depth_blocks]);
        const std::uint16_t *unit = blk + (rows[q] % 8) * 128 + ((c8 / 2) % 2) * 64 + c8 % 2;
        for (unsigned ch = 0; ch < d; ++ch) {
            const auto edge = hn::PromoteTo(
                df, hn::BitCast(hn::Full128<hwy::float16_t>(), hn::Set(hn::Full128<std::uint16_t>(), unit[2 * ch])));
            right[q][ch] = hn::IfThenElse(last, hn::TableLookupLanes(left[q][ch], next), edge);
            fits = hn::And(fits, hn::And(corner_fits(left[q][ch]), corner_fits(right[q][ch])));
        }
    }
    hn::Vec<DF> best[16];
    hn::Vec<DI> arg[16];
    const auto quarter = hn::Set(df, 0.25f), half = hn::Set(df, 0.5f);
    for (unsigned ch = 0; ch < d; ++ch) {
        hn::Vec<DF> h[2][4];
        for (unsigned q = 0; q < 2; ++q) {
            const auto l = left[q][ch];
            const auto diff = add16(right[q][ch], hn::Neg(l));
            h[q][0] = l;
            h[q][1] = add16(l, hn::Mul(quarter, diff));
            h[q][2] = add16(l, hn::Mul(half, diff));
            h[q][3] = add16(l, mul075(diff));
        }
        const auto chv = hn::Set(di, static_cast<std::int32_t>(ch));
        for (unsigned fx = 0; fx < 4; ++fx) {
            const auto t = h[0][fx], u = h[1][fx];
            const hn::Vec<DF> v[4] = {t, add16(mul075(t), hn::Mul(quarter, u)), hn::Mul(half, add16(t, u)),
                                      add16(hn::Mul(quarter, t), mul075(u))};
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned p = k * 4 + fx;
                if (ch == 0) {
                    best[p] = v[k];
                    arg[p] = hn::Zero(di);
                } else {
                    const auto up = hn::Gt(v[k], best[p]);
                    best[p] = hn::IfThenElse(up, v[k], best[p]);
                    arg[p] = hn::IfThenElse(hn::RebindMask(di, up), chv, arg[p]);
                }
            }
        }
    }
    for (unsigned p = 0; p < 16; ++p)
        hn::Store(arg[p], di, idx + 8 * p);
    alignas(32) std::int32_t ok[8];
    hn::Store(hn::VecFromMask(di, hn::RebindMask(di, fits)), di, ok);
    std::uint32_t redo = 0;
    for (unsigned i = 0; i < 8; ++i)
        redo |= ok[i] == 0 ? 1u << i : 0u;
    return redo;
}

// The wide form over the chunk's eight input columns where they exist, the element form for the columns it
// does not take.
HWY_INLINE void resize_chunk(const crouton_argminmax_params &in, std::uint32_t r0, std::uint32_t r1, std::uint32_t x0,
                             std::uint32_t cols, std::int32_t (&res)[4][32]) {
    const std::uint32_t c = x0 / 4, ncols = (cols + 3) / 4;
    std::uint32_t redo = (1u << ncols) - 1;
    if (c + 7 < in.width && in.depth > 0) {
        alignas(32) std::int32_t idx[128];
        redo &= resize_columns8(in, r0, r1, c, idx);
        for (unsigned p = 0; p < 16; ++p)
            for (unsigned cx = 0; cx < 8; ++cx)
                res[p / 4][cx * 4 + p % 4] = idx[8 * p + cx];
    }
    for (std::uint32_t cx = 0; cx < ncols; ++cx) {
        if (!((redo >> cx) & 1u)) continue;
        std::int32_t one[16];
        loops::resize_argmax_column(in, r0, r1, c + cx, one);
        for (unsigned p = 0; p < 16; ++p)
            res[p / 4][cx * 4 + p % 4] = one[p];
    }
}

#endif

inline void argmax_resize_bilinear_depth_fp16_vexa_body(const crouton_argminmax_params *out_params, std::int32_t *out,
                                                        const crouton_argminmax_params *in_params,
                                                        const std::int32_t *flags, std::int32_t first_row) {
#ifdef KXN_ARGMAX_WIDE
    const crouton_argminmax_params &in = *in_params;
    resize_argmax_walk(*out_params, out, in, flags, first_row,
                       [&](std::uint32_t r0, std::uint32_t r1, std::uint32_t x0, std::uint32_t cols,
                           std::int32_t(&res)[4][32]) { resize_chunk(in, r0, r1, x0, cols, res); });
#else
    loops::argmax_resize_bilinear_depth_fp16_vexa(out_params, out, in_params, flags, first_row);
#endif
}

inline void vexa_argminmax_depth_dLE32_crouton_b_body(std::int32_t *out, const crouton_argminmax_params *params,
                                                      std::int32_t block_rows, std::int32_t is_max) {
#ifdef KXN_ARGMAX_WIDE
    (void)block_rows;
    if (is_max)
        depth_one_block<false>(out, *params);
    else
        depth_one_block<true>(out, *params);
#else
    loops::vexa_argminmax_depth_dLE32_crouton_b(out, params, block_rows, is_max);
#endif
}

inline void vexa_argminmax_depth_crouton_b_body(std::int32_t *out, const crouton_argminmax_params *params,
                                                std::int32_t block_rows, std::int32_t is_max) {
#ifdef KXN_ARGMAX_WIDE
    if (params->depth <= 32) {
        vexa_argminmax_depth_dLE32_crouton_b_body(out, params, block_rows, is_max);
        return;
    }
#endif
    loops::vexa_argminmax_depth_crouton_b(out, params, block_rows, is_max);
}

#undef KXN_ARGMAX_WIDE

} // namespace kxn::argmax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
