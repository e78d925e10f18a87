// Per-target bodies of the 8-bit depth argmax over crouton views whose depth fits one block and of the fp16
// resize and argmax (see below); included only by the kernel dispatch, once per target. On AVX2 each
// column's 32 channel bytes are one vector: the key (the code, or its complement for argmin; lanes past the
// depth 0) is folded to its largest value in every lane by swapping halves, quarters and so on down to
// neighbouring bytes, and the first lane equal to it is the index. Lanes past the depth are 0 and come after
// every real one, so a largest key of 0 still names a real lane. Other targets, and deeper views, run the
// element loops. The packed depth arg-max of the detection operators (below the resize) runs on every target.

#if defined(KXN_ASM_ARGMAX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ARGMAX_INL_H_
#undef KXN_ASM_ARGMAX_INL_H_
#else
#define KXN_ASM_ARGMAX_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "argmax/argmax.h"
#include "common/crouton_desc.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::argmax::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The element loops of the dispatched kernels, built per target in argmax.cpp: their bodies on targets
// without the wide lanes (and for views deeper than one block, or input columns the wide resize form does not
// take).
namespace loops {
void vexa_argminmax_depth_crouton_b(std::int32_t *out, const kxn::crouton_argminmax_params *params,
                                    std::int32_t block_rows, std::int32_t is_max);
void vexa_argminmax_depth_dLE32_crouton_b(std::int32_t *out, const kxn::crouton_argminmax_params *params,
                                          std::int32_t block_rows, std::int32_t is_max);
void argmax_resize_bilinear_depth_fp16_vexa(const kxn::crouton_argminmax_params *out_params, std::int32_t *out,
                                            const kxn::crouton_argminmax_params *in_params, const std::int32_t *flags,
                                            std::int32_t first_row);
// The 16 results of input column c0 between input rows r0 and r1 (output row 4 q + k and column 4 c0 + fx at
// k * 4 + fx), as the resize kernel computes them.
void resize_argmax_column(const kxn::crouton_argminmax_params &in, std::uint32_t r0, std::uint32_t r1, std::uint32_t c0,
                          std::int32_t (&idx)[16]);
} // namespace loops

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
                row_extremes<kFlip>(blk + kxn::crouton_offset(1, r, 0, 0), n, cols, o + std::size_t(r) * v.width);
        }
}

// ---- the fp16 resize and argmax ----
//
// A chunk of 32 output columns reads input columns c .. c + 8 (c = x0 / 4) of two input rows. The wide form
// holds each channel of the eight columns c .. c + 7 in one float vector (lanes are input columns). The walk
// goes down the rows chunk by chunk, so each input row's horizontal step is done once and serves both row
// groups that read it: per channel a quarter of the row values at the four column phases and their 3/4
// products are kept (ResizeRow). A row group then runs the vertical step and a running maximum per lane over the
// channels in order. The steps give the Float16 results exactly when every corner value of a column is 0 or has
// magnitude in [2^-10, 2^14]:
// - the corners are then multiples of 2^-20, the differences too, their quarter to three-quarter products
//   and the row values multiples of 2^-22, and the vertical products and sums multiples of 2^-24: every
//   result below 2^-14 is an exact subnormal, which truncation and rounding leave alike, and nothing
//   reaches 2^15, so nothing overflows;
// - products by 1/4 and 1/2 are then exact floats; 3/4 x (exact in float) rounded once to nearest even is
//   the Float16 product (its first rounding to an integer significand makes no tie for the second);
// - a sum is the float sum rounded once to nearest even (exact in float while the exponents lie at most 13
//   apart; further apart, the float sum stays within a quarter of the larger operand's spacing, so the
//   rounding gives that operand), except where the exponents lie more than 11 apart, where Float16 keeps the
//   larger operand. The two differ only when the larger operand is a power of two, the other of opposite
//   sign and exactly 12 binades below (the sum lies then more than half a spacing below the power of two,
//   whose lower neighbour is only half a spacing away; everywhere else the smaller operand is under half a
//   spacing of the larger on its side). There the plain rounding gives the largest fp16 value of the binade
//   below the power of two (every fraction bit set). So the sums are rounded plainly, and where one of a
//   channel's plain sums of a row, or of a group at one column phase, has every fraction bit set, that
//   channel's sums are taken again with the exponent rule.
// The rounding to nearest even is that of the float significand to 11 bits, which is the fp16 rounding of
// every normal value and leaves the exact subnormal ones alone. Columns with any other corner value (NaN
// and infinities among them) are computed again by the element form.
//
// Channels that cannot win: in that range every result of a channel lies between the smallest and the
// largest of its four corners, so a channel whose largest corner is below the largest of the channels'
// smallest corners (M, held by channel c*) is below c* at every output of the cell and cannot be the first
// largest; it is skipped (a channel whose largest corner equals M may tie and stays). Why the results stay
// between the corners, all operations being monotone roundings that keep representable values:
// - row value h = L + p, p = f (R - L) rounded twice (f <= 3/4): take L <= R (the steps are symmetric in
//   sign). The rounded difference is at most (R - L)(1 + 2^-10) (nearest rounding, or the exponent rule's
//   keeping R when L is tiny), p at most 3/4 of it times (1 + 2^-10), so 0 <= p < R - L and L <= L + p < R,
//   and rounding L + p to nearest cannot leave [L, R]; where the rule keeps L, h = L; where it keeps p (L
//   tiny against p), p < R as well;
// - vertical value v(t, u) for k = 1..3: each step is monotone in t and in u, and v(x, x) = x for every row
//   value x of the range (3/4 x + 1/4 x rounded: the first rounding moves by at most half a spacing of x,
//   and where it moves by exactly half, at an even significand, the sum rounds back to x; 1/2 (x + x) and
//   k = 0 are exact), so v(min, min) <= v(t, u) <= v(max, max) gives min(t, u) <= v <= max(t, u).
// Where, in every lane that the wide form takes, only one channel remains, the cell is that channel.

using DF = hn::Full256<float>;
using DI = hn::Full256<std::int32_t>;
using DU = hn::Full256<std::uint32_t>;

// x rounded to an 11-bit significand, to nearest even: added to 1.5 x 2^(e + 13), e its exponent, the
// float sum keeps the multiples of 2^(e - 10) (in range: |x| < 2^16).
HWY_INLINE hn::Vec<DF> rne16(hn::Vec<DF> x) {
    const DU du;
    const auto c =
        hn::BitCast(DF(), hn::Add(hn::And(hn::BitCast(du, x), hn::Set(du, 0x7F800000u)), hn::Set(du, 0x06C00000u)));
    return hn::Sub(hn::Add(x, c), c);
}
// The sum rounded once (the exponent rule aside).
HWY_INLINE hn::Vec<DF> add16_plain(hn::Vec<DF> a, hn::Vec<DF> b) {
    return rne16(hn::Add(a, b));
}
// The sum with the exponent rule.
HWY_INLINE hn::Vec<DF> add16(hn::Vec<DF> a, hn::Vec<DF> b) {
    const DU du;
    const DI di;
    const auto em = hn::Set(du, 0x7F800000u);
    const auto e = hn::BitCast(di, hn::Sub(hn::And(hn::BitCast(du, a), em), hn::And(hn::BitCast(du, b), em)));
    const auto s = hn::IfThenElse(hn::RebindMask(DF(), hn::Gt(e, hn::Set(di, 11 << 23))), a, add16_plain(a, b));
    return hn::IfThenElse(hn::RebindMask(DF(), hn::Lt(e, hn::Set(di, -(11 << 23)))), b, s);
}
HWY_INLINE hn::Vec<DF> mul075(hn::Vec<DF> x) {
    return rne16(hn::Mul(hn::Set(DF(), 0.75f), x));
}
// The top ten fraction bits: all set (0x7FE000) where x is the largest fp16 value of its binade, as is every
// plain sum that the exponent rule would have kept at the power of two above; the largest of several is
// 0x7FE000 when one is.
HWY_INLINE hn::Vec<DU> top_fraction(hn::Vec<DF> x) {
    return hn::And(hn::BitCast(DU(), x), hn::Set(DU(), 0x007FE000u));
}
HWY_INLINE hn::Mask<DF> any_top(hn::Vec<DU> f) {
    return hn::RebindMask(DF(), hn::Eq(f, hn::Set(DU(), 0x007FE000u)));
}
HWY_INLINE std::uint32_t lane_bits(hn::Mask<DF> m) {
    alignas(32) std::uint8_t b[8];
    return static_cast<std::uint32_t>(hn::StoreMaskBits(DF(), m, b) ? b[0] : 0);
}

// Corner values the wide form takes (see above): 0, or magnitudes from 2^-10 (0x3A800000 as float bits,
// 0x1400 as fp16 bits) to 2^14 (0x46800000, 0x7400).
HWY_INLINE bool corner_fits(std::uint16_t h) {
    const unsigned a = h & 0x7FFFu;
    return a == 0 || (a >= 0x1400u && a <= 0x7400u);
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
        unit[p] = reinterpret_cast<const std::uint32_t *>(blk + kxn::crouton_run_offset(2, r, x));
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

// One input row's horizontal step over the eight columns c .. c + 7 (c + 7 < width), per channel: the row
// values at the four phases (times 1/4) and their 3/4 products, the smaller and larger corner, and the lanes whose
// corners the wide form takes.
struct ResizeRow {
    std::uint32_t row;
    std::uint32_t fits;
    alignas(32) float q[32][4][8]; // the row values times 1/4 (exact)
    alignas(32) float m[32][4][8];
    alignas(32) float lo[32][8];
    alignas(32) float hi[32][8];
};

HWY_INLINE void resize_row(const crouton_argminmax_params &in, std::uint32_t r, std::uint32_t c, unsigned d,
                           ResizeRow &row) {
    const DF df;
    const DU du;
    hn::Vec<DF> left[32];
    load_row_channels(in, r, c, d, left);
    // The right neighbours: the next lane, the last one from column c + 8 (or the edge column).
    const std::uint32_t c8 = std::min(c + 8, in.width - 1);
    const auto *blk =
        static_cast<const std::uint16_t *>(in.blocktab[(r / 8) * in.row_blocks + (c8 / 4) * in.depth_blocks]);
    const std::uint16_t *unit = blk + kxn::crouton_offset(2, r, c8, 0);
    alignas(16) std::uint16_t edge_bits[32];
    alignas(32) float edge[32];
    bool edge_fits = true;
    for (unsigned ch = 0; ch < d; ++ch) {
        edge_bits[ch] = unit[2 * ch];
        edge_fits = edge_fits && corner_fits(edge_bits[ch]);
    }
    for (unsigned g = 0; 8 * g < d; ++g)
        hn::Store(hn::PromoteTo(df, hn::BitCast(hn::Full128<hwy::float16_t>(),
                                                hn::Load(hn::Full128<std::uint16_t>(), edge_bits + 8 * g))),
                  df, edge + 8 * g);
    alignas(32) static constexpr std::int32_t kNext[8] = {1, 2, 3, 4, 5, 6, 7, 7};
    const auto next = hn::SetTableIndices(df, kNext);
    const auto last = hn::FirstN(df, 7);
    const auto quarter = hn::Set(df, 0.25f), half = hn::Set(df, 0.5f);
    const auto magnitude = hn::Set(du, 0x7FFFFFFFu), one = hn::Set(du, 1u);
    // The largest magnitude and the smallest nonzero one (0 counted as the largest unsigned value) per lane.
    auto top = hn::Zero(du), bottom = hn::Set(du, ~0u);
    for (unsigned ch = 0; ch < d; ++ch) {
        const auto l = left[ch], rr = hn::IfThenElse(last, hn::TableLookupLanes(l, next), hn::Set(df, edge[ch]));
        const auto a = hn::And(hn::BitCast(du, l), magnitude);
        top = hn::Max(top, a);
        bottom = hn::Min(bottom, hn::Sub(a, one));
        hn::Store(hn::Min(l, rr), df, row.lo[ch]);
        hn::Store(hn::Max(l, rr), df, row.hi[ch]);
        auto diff = add16_plain(rr, hn::Neg(l));
        auto p3 = mul075(diff);
        hn::Vec<DF> h[4] = {l, add16_plain(l, hn::Mul(quarter, diff)), add16_plain(l, hn::Mul(half, diff)),
                            add16_plain(l, p3)};
        const auto f =
            hn::Max(hn::Max(top_fraction(diff), top_fraction(h[1])), hn::Max(top_fraction(h[2]), top_fraction(h[3])));
        if (!hn::AllFalse(df, any_top(f))) {
            diff = add16(rr, hn::Neg(l));
            p3 = mul075(diff);
            h[1] = add16(l, hn::Mul(quarter, diff));
            h[2] = add16(l, hn::Mul(half, diff));
            h[3] = add16(l, p3);
        }
        for (unsigned fx = 0; fx < 4; ++fx) {
            hn::Store(hn::Mul(quarter, h[fx]), df, row.q[ch][fx]);
            hn::Store(mul075(h[fx]), df, row.m[ch][fx]);
        }
    }
    // Lane i takes columns c + i and c + i + 1 (the edge column for the last lane).
    const auto col_fits = hn::And(hn::RebindMask(df, hn::Eq(hn::Min(top, hn::Set(du, 0x46800000u)), top)),
                                  hn::RebindMask(df, hn::Eq(hn::Max(bottom, hn::Set(du, 0x3A7FFFFFu)), bottom)));
    const std::uint32_t cols = lane_bits(col_fits);
    row.fits = cols & ((cols >> 1) | (edge_fits ? 0x80u : 0u));
    row.row = r;
}

// The four phases' results (x = 0..7 lanes, one vector per fx) of output row k as 32 output columns.
HWY_INLINE void store_columns(const hn::Vec<DI> (&a)[4], std::int32_t *HWY_RESTRICT out) {
    const DI di;
    const hn::Full256<std::int64_t> d64;
    const auto b0 = hn::BitCast(d64, hn::InterleaveLower(di, a[0], a[1]));
    const auto b1 = hn::BitCast(d64, hn::InterleaveUpper(di, a[0], a[1]));
    const auto b2 = hn::BitCast(d64, hn::InterleaveLower(di, a[2], a[3]));
    const auto b3 = hn::BitCast(d64, hn::InterleaveUpper(di, a[2], a[3]));
    // Columns (0 | 4), (1 | 5), (2 | 6), (3 | 7), each four phases.
    const auto c0 = hn::BitCast(di, hn::InterleaveLower(d64, b0, b2));
    const auto c1 = hn::BitCast(di, hn::InterleaveUpper(d64, b0, b2));
    const auto c2 = hn::BitCast(di, hn::InterleaveLower(d64, b1, b3));
    const auto c3 = hn::BitCast(di, hn::InterleaveUpper(d64, b1, b3));
    hn::StoreU(hn::ConcatLowerLower(di, c1, c0), di, out);
    hn::StoreU(hn::ConcatLowerLower(di, c3, c2), di, out + 8);
    hn::StoreU(hn::ConcatUpperUpper(di, c1, c0), di, out + 16);
    hn::StoreU(hn::ConcatUpperUpper(di, c3, c2), di, out + 24);
}

// Channel numbers in every lane.
struct ChannelLanes {
    alignas(32) std::int32_t v[32][8];
    constexpr ChannelLanes() : v() {
        for (int ch = 0; ch < 32; ++ch)
            for (int i = 0; i < 8; ++i)
                v[ch][i] = ch;
    }
};
alignas(32) inline constexpr ChannelLanes kChannelLanes{};

// One row group of the eight columns from the rows' horizontal steps a (upper) and b (lower): res for the
// lanes the wide form takes; returns those lanes.
HWY_INLINE std::uint32_t resize_group8(const ResizeRow &a, const ResizeRow &b, unsigned d, std::int32_t (&res)[4][32]) {
    const DF df;
    const DI di;
    const std::uint32_t fits = a.fits & b.fits;
    if (fits == 0 || d == 0) return 0;
    // M and c* per lane, then the channels that can win in some lane taken, and how many per lane.
    auto top = hn::Load(df, a.lo[0]);
    top = hn::Min(top, hn::Load(df, b.lo[0]));
    auto first = hn::Zero(di);
    for (unsigned ch = 1; ch < d; ++ch) {
        const auto lo = hn::Min(hn::Load(df, a.lo[ch]), hn::Load(df, b.lo[ch]));
        first = hn::IfThenElse(hn::RebindMask(di, hn::Gt(lo, top)), hn::Set(di, static_cast<std::int32_t>(ch)), first);
        top = hn::Max(top, lo);
    }
    std::uint8_t list[32];
    unsigned n = 0;
    auto count = hn::Zero(di);
    for (unsigned ch = 0; ch < d; ++ch) {
        const auto may = hn::Ge(hn::Max(hn::Load(df, a.hi[ch]), hn::Load(df, b.hi[ch])), top);
        if ((lane_bits(may) & fits) == 0) continue;
        count = hn::Sub(count, hn::VecFromMask(di, hn::RebindMask(di, may)));
        list[n++] = static_cast<std::uint8_t>(ch);
    }
    if ((lane_bits(hn::RebindMask(df, hn::Eq(count, hn::Set(di, 1)))) & fits) == fits) {
        const hn::Vec<DI> one[4] = {first, first, first, first};
        for (unsigned k = 0; k < 4; ++k)
            store_columns(one, res[k]);
        return fits;
    }
    // Output row k compares the channels' values times 1/4, 1, 1/2, 1 for k = 0..3 (exact, and no order
    // between channels changes): t / 4 = qt, and 1/2 of the sum t + u is twice the sum qt + qu rounded
    // alike (the exponent rule and the rounding do not see the common factor).
    for (unsigned fx = 0; fx < 4; ++fx) {
        hn::Vec<DF> best[4];
        hn::Vec<DI> arg[4];
        for (unsigned k = 0; k < 4; ++k) {
            best[k] = hn::Set(df, -std::numeric_limits<float>::infinity());
            arg[k] = hn::Zero(di);
        }
        for (unsigned i = 0; i < n; ++i) {
            const unsigned ch = list[i];
            const auto qt = hn::Load(df, a.q[ch][fx]), qu = hn::Load(df, b.q[ch][fx]);
            const auto mt = hn::Load(df, a.m[ch][fx]), mu = hn::Load(df, b.m[ch][fx]);
            hn::Vec<DF> v[4] = {qt, add16_plain(mt, qu), add16_plain(qt, qu), add16_plain(qt, mu)};
            if (!hn::AllFalse(df,
                              any_top(hn::Max(hn::Max(top_fraction(v[1]), top_fraction(v[2])), top_fraction(v[3]))))) {
                v[1] = add16(mt, qu);
                v[2] = add16(qt, qu);
                v[3] = add16(qt, mu);
            }
            const auto chv = hn::Load(di, kChannelLanes.v[ch]);
            // The channels come in increasing order: a strictly larger value's channel is above arg.
            for (unsigned k = 0; k < 4; ++k) {
                const auto up = hn::Gt(v[k], best[k]);
                best[k] = hn::Max(v[k], best[k]);
                arg[k] = hn::Max(arg[k], hn::And(hn::VecFromMask(di, hn::RebindMask(di, up)), chv));
            }
        }
        for (unsigned k = 0; k < 4; ++k)
            hn::StoreU(arg[k], di, &res[k][8 * fx]);
    }
    // res[k] holds the phases one after another (8 lanes each): interleaved into output columns.
    for (unsigned k = 0; k < 4; ++k) {
        const hn::Vec<DI> ph[4] = {hn::LoadU(di, &res[k][0]), hn::LoadU(di, &res[k][8]), hn::LoadU(di, &res[k][16]),
                                   hn::LoadU(di, &res[k][24])};
        store_columns(ph, res[k]);
    }
    return fits;
}

// The chunk's input rows r0 and r1 from the cache of the last two rows of this column strip (the walk
// goes down the rows chunk by chunk), the wide form where it applies, the element form for the rest.
struct ResizeRows {
    ResizeRow slot[2];
    std::uint32_t x0 = ~0u;
    const ResizeRow &get(const crouton_argminmax_params &in, std::uint32_t r, std::uint32_t c, unsigned d,
                         const ResizeRow *keep) {
        for (auto &s : slot)
            if (s.row == r) return s;
        ResizeRow &s = &slot[0] == keep ? slot[1] : slot[0];
        resize_row(in, r, c, d, s);
        return s;
    }
};

HWY_INLINE void resize_chunk(const crouton_argminmax_params &in, ResizeRows &rows, std::uint32_t r0, std::uint32_t r1,
                             std::uint32_t x0, std::uint32_t cols, std::int32_t (&res)[4][32]) {
    const std::uint32_t c = x0 / 4, ncols = (cols + 3) / 4;
    std::uint32_t redo = (1u << ncols) - 1;
    if (c + 7 < in.width && in.depth > 0) {
        if (rows.x0 != x0) {
            rows.x0 = x0;
            rows.slot[0].row = rows.slot[1].row = ~0u;
        }
        const unsigned d = std::min<std::uint32_t>(in.depth, 32);
        const ResizeRow &a = rows.get(in, r0, c, d, nullptr);
        const ResizeRow &b = rows.get(in, r1, c, d, &a);
        redo &= ~resize_group8(a, b, d, res);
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
    ResizeRows rows;
    resize_argmax_walk(*out_params, out, in, flags, first_row,
                       [&](std::uint32_t r0, std::uint32_t r1, std::uint32_t x0, std::uint32_t cols,
                           std::int32_t(&res)[4][32]) { resize_chunk(in, rows, r0, r1, x0, cols, res); });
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

// ---- the packed depth arg-max of the detection operators ----
//
// One row at a time over whole vectors of widened codes. 8-bit rows: 16-bit keys (code, or its complement for
// the minimum, above 255 - the position within a run of 256), whose largest gives the code and its first
// position at once; runs of 256 are compared by code, an earlier run keeping a tie. 16-bit rows: 32-bit words
// (the code, complemented for the maximum, above the 16-bit index start + j), whose smallest gives the
// result as the reference's reduction does. A vector is read whole while it ends before the last row's last
// value; beyond that through a zeroed copy, so nothing past the last row is read.

namespace depth_words {

// Elements off .. off + lanes - 1 of in widened into d's lanes: read whole when they end at or before
// `limit`, else the ones before limit from a zeroed copy.
template <class D, typename T>
HWY_INLINE hn::Vec<D> load_widened(D d, const T *HWY_RESTRICT in, std::int64_t off, std::int64_t limit) {
    const hn::Rebind<T, D> dn;
    constexpr std::size_t kMax = hn::MaxLanes(dn);
    const auto N = static_cast<std::int64_t>(hn::Lanes(dn));
    if (off + N <= limit) return hn::PromoteTo(d, hn::LoadU(dn, in + off));
    alignas(64) T tail[kMax] = {};
    std::memcpy(tail, in + off, static_cast<std::size_t>(limit - off) * sizeof(T));
    return hn::PromoteTo(d, hn::Load(dn, tail));
}

// One past the last value the rows read (the row farther from `in` is the first for a negative stride).
inline std::int64_t read_limit(std::int32_t rows, std::int32_t row_stride, std::int32_t start, std::int32_t count) {
    const std::int64_t first = std::int64_t{start} + count;
    return std::max(first, first + std::int64_t{rows - 1} * row_stride);
}

} // namespace depth_words

inline void vexa_find_max_and_index_in_depth_b_body(std::int32_t *out, const std::uint8_t *in, std::int32_t rows,
                                                    std::int32_t row_stride, std::int32_t start, std::int32_t count,
                                                    std::int32_t is_max, std::int32_t with_value) {
    if (rows <= 0) return;
    if (count <= 0) {
        const auto word = static_cast<std::int32_t>(static_cast<std::uint32_t>(start) & 0xFFFFFFu);
        for (std::int32_t r = 0; r < rows; ++r)
            out[r] = word;
        return;
    }
    const hn::ScalableTag<std::uint16_t> d;
    const auto N = static_cast<std::int64_t>(hn::Lanes(d));
    const std::int64_t limit = depth_words::read_limit(rows, row_stride, start, count);
    const std::uint16_t flip = is_max ? 0 : 0xFF;
    const auto vflip = hn::Set(d, flip);
    const auto first_rank = hn::Sub(hn::Set(d, 255), hn::Iota(d, 0));
    const auto step = hn::Set(d, static_cast<std::uint16_t>(N));
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int64_t base = std::int64_t{r} * row_stride + start;
        std::uint32_t best = 0;
        std::int64_t at = -1;
        for (std::int64_t run = 0; run < count; run += 256) {
            const std::int64_t len = std::min<std::int64_t>(256, count - run);
            auto top = hn::Zero(d);
            auto rank = first_rank; // 255 - the position within the run
            for (std::int64_t j = 0; j < len; j += N) {
                auto key = hn::Or(
                    hn::ShiftLeft<8>(hn::Xor(depth_words::load_widened(d, in, base + run + j, limit), vflip)), rank);
                if (len - j < N) key = hn::IfThenElseZero(hn::FirstN(d, static_cast<std::size_t>(len - j)), key);
                top = hn::Max(top, key);
                rank = hn::Sub(rank, step);
            }
            const std::uint32_t k = hn::GetLane(hn::MaxOfLanes(d, top));
            if (at < 0 || (k >> 8) > best) {
                best = k >> 8;
                at = run + 255 - (k & 0xFFu);
            }
        }
        const std::uint32_t code = best ^ flip;
        out[r] = static_cast<std::int32_t>((static_cast<std::uint32_t>(start + at) & 0xFFFFFFu) |
                                           (with_value ? code << 24 : 0u));
    }
}

inline void vexa_find_max_and_index_in_depth_h_body(std::int32_t *out, const std::uint16_t *in, std::int32_t rows,
                                                    std::int32_t row_stride, std::int32_t start, std::int32_t count,
                                                    std::int32_t is_max, std::int32_t with_value) {
    if (rows <= 0) return;
    const hn::ScalableTag<std::uint32_t> d;
    const auto N = static_cast<std::int64_t>(hn::Lanes(d));
    const std::int64_t limit = depth_words::read_limit(rows, row_stride, start, count);
    const std::uint32_t flip = is_max ? 0xFFFFu : 0u;
    const auto vflip = hn::Set(d, flip), low16 = hn::Set(d, 0xFFFFu), none = hn::Set(d, ~0u);
    const auto first_index = hn::Add(hn::Set(d, static_cast<std::uint32_t>(start)), hn::Iota(d, 0));
    const auto step = hn::Set(d, static_cast<std::uint32_t>(N));
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int64_t base = std::int64_t{r} * row_stride + start;
        auto low = none; // no value: the word of a padding lane
        auto index = first_index;
        for (std::int64_t j = 0; j < count; j += N) {
            auto word = hn::Or(hn::ShiftLeft<16>(hn::Xor(depth_words::load_widened(d, in, base + j, limit), vflip)),
                               hn::And(index, low16));
            if (count - j < N) word = hn::IfThenElse(hn::FirstN(d, static_cast<std::size_t>(count - j)), word, none);
            low = hn::Min(low, word);
            index = hn::Add(index, step);
        }
        const std::uint32_t w = hn::GetLane(hn::MinOfLanes(d, low));
        const std::uint32_t code = (w >> 16) ^ flip;
        out[r] = static_cast<std::int32_t>((w & 0xFFFFu) | (with_value ? code << 16 : 0u));
    }
}

#undef KXN_ARGMAX_WIDE

} // namespace kxn::argmax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
