// The reduce-sum kernels as plain loops: codes are added block by block into narrow partial sums (16-bit
// lanes for 8-bit codes within one block, 32-bit for 16-bit codes) with constant trip counts the compiler
// vectorises, the partials go into 64-bit totals, and the totals are requantized once per output. Built
// once per dispatch target.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "reduce/reduce.h"

#undef HWY_TARGET_INCLUDE
// Sums quantized codes over chosen axes and writes each total back as a requantized code, for
// tensors stored in blocks reached through a pointer table and for flat arrays. Block sums go
// through CroutonSum, flat ones through flat, and both hand exact 64-bit totals to a Requant built
// once per call from the two parameter words; the depth kernel with flat output has its own
// arithmetic. Narrow partials must be emptied into the totals before they can overflow, which sets
// the flush counts throughout. Highway's foreach_target re-includes the file for the other
// targets, so it carries no include guard.
#define HWY_TARGET_INCLUDE "reduce/reduce.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// From here to HWY_AFTER_NAMESPACE the code is compiled with the current target's instruction set.
// Its names live in HWY_NAMESPACE, which differs per target, so that the repeated inclusions do
// not collide.
HWY_BEFORE_NAMESPACE();
namespace kxn::reduce::HWY_NAMESPACE {

namespace {

using i128 = __int128;
// Held as 64-bit values so that clamps compare in 64 bits and a sum outside the int32 range is
// seen before it is narrowed.
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();

std::int64_t sat32(std::int64_t v) {
    return std::clamp(v, kMin32, kMax32);
}

// The requantization of one call, its per-call terms computed once.
struct Requant {
    // m is the multiplier in units of 2^-15, c the constant that folds in both offsets, half the
    // rounding term of the last shift, and hi the largest output code.
    std::int64_t m, c, half, hi;
    std::uint64_t lim; // largest sum whose scaled form fits 31 bits
    // l scales the sum before the multiplication and shifts right when negative; r is the final
    // right shift and is never negative here.
    int l, r;

    // n is the number of codes behind one output. Each of them carries the input offset, so n
    // times that offset is scaled like the sum and folded into c together with the output offset,
    // leaving one addition per output.
    Requant(std::int64_t n, std::uint32_t offset_word, std::uint32_t scale_word, bool wide) {
        const kxn::ReduceWords w = kxn::reduce_words(offset_word, scale_word, wide);
        // The bounds keep the shifts below valid for their 64-bit and 128-bit operands.
        l = std::clamp(w.l, -40, 40);
        r = std::clamp(w.r, 0, 40);
        m = w.m;
        hi = wide ? 65535 : 255;
        // With l = 3 the limit is 268435455, which scales to 2147483640; one more would reach
        // 2^31. A right shift needs no such limit, as its result is capped instead.
        lim = l >= 0 ? static_cast<std::uint64_t>(kMax32) >> l : std::numeric_limits<std::uint64_t>::max();
        // Done in 128 bits, since the product of count, offset and multiplier followed by a left
        // shift can pass 64 bits.
        const i128 x = i128(n) * w.in_offset * w.m;
        const i128 t = l >= 15 ? x * (i128(1) << (l - 15)) : (x >> (15 - l));
        // The output offset is raised by r bits because c is added before the final shift. With n
        // = 8, input offset 5, m = 16384, l = 0, r = 2 and output offset 10, t is 20 and c is 40 -
        // 20 = 20.
        const i128 cc = i128(w.out_offset) * (i128(1) << r) - t;
        c = static_cast<std::int64_t>(std::clamp<i128>(cc, kMin32, kMax32));
        half = r > 0 ? std::int64_t(1) << (r - 1) : 0;
    }
    // Scales, multiplies with rounding, adds the constant and shifts, saturating to 32 bits
    // between the steps. Continuing the constructor's numbers, a sum of 1000 gives a = 500, then
    // 500 + 20 + 2 = 522, and 522 >> 2 = 130, which matches (1000 - 40) / 8 + 10.
    std::int64_t operator()(std::uint64_t s) const {
        // The limit is tested before the left shift, because a large total could lose its high
        // bits in the shift and then pass for a small one.
        const std::int64_t p = l < 0     ? static_cast<std::int64_t>(std::min<std::uint64_t>(s >> -l, kMax32))
                               : s > lim ? kMax32
                                         : static_cast<std::int64_t>(s) << l;
        const std::int64_t a = std::min((p * m + (1 << 14)) >> 15, kMax32);
        const std::int64_t b = sat32(sat32(a + c) + half);
        return std::clamp<std::int64_t>(b >> r, 0, hi);
    }
};

// One output block's sums: rows x cols x 32 channels (1 on a reduced axis).
template <class E, bool RB, bool RH, bool RW, bool RD> struct CroutonSum {
    static constexpr unsigned BW = kxn::crouton_block_cols(sizeof(E));
    // Elements from one channel of a column to the next, and from one block row to the next.
    static constexpr unsigned kStep = kxn::crouton_offset(sizeof(E), 0, 0, 1),
                              kPitch = kxn::crouton_row_pitch(sizeof(E));
    // Extents of the accumulator array for one output block. A reduced axis shrinks to 1, so its
    // codes land in the same lane.
    static constexpr unsigned OR = RH ? 1 : 8, OC = RW ? 1 : BW, OD = RD ? 1 : 32;
    using Part = std::conditional_t<sizeof(E) == 1, std::uint16_t, std::uint32_t>;

    static constexpr unsigned kOut = OR * OC * OD;
    // Blocks whose sums the narrow partials hold exactly: a lane takes at most this many codes per block.
    static constexpr std::uint64_t kLaneCodes = (RH ? 8 : 1) * (RW ? BW : 1) * (RD ? 32 : 1);
    static constexpr std::uint64_t kCodeMax = sizeof(E) == 1 ? 255 : 65535;
    // Blocks that may be added before a flush. For 8-bit codes summed over depth a lane gains up
    // to 32 * 255 = 8160 per block, so 65535 / 8160 gives 8 blocks; with only the batch axis
    // reduced it gains 255, which gives 257.
    static constexpr unsigned kPartBlocks =
        static_cast<unsigned>(std::max<std::uint64_t>(1, std::numeric_limits<Part>::max() / (kCodeMax * kLaneCodes)));

    // Adds the valid rows and columns of one input block (channels below vd) into the partials.
    static void add_block(Part *part, const E *blk, unsigned vr, unsigned vc, unsigned vd) {
        for (unsigned r = 0; r < vr; ++r)
            for (unsigned c = 0; c < vc; ++c) {
                // An index on a reduced axis is replaced by 0, so the rows or columns along it
                // accumulate into one place.
                Part *p = part + ((RH ? 0 : r) * OC + (RW ? 0 : c)) * OD;
                const E *q = blk + r * kPitch + kxn::crouton_offset(sizeof(E), 0, c, 0);
                if constexpr (RD) {
                    Part s = 0;
                    // Stops at the valid depth: here padding channels would enter the one sum that
                    // is kept.
                    for (unsigned d = 0; d < vd; ++d)
                        s += q[d * kStep];
                    p[0] += s;
                } else {
                    // All 32 lanes: channels beyond the valid depth only feed lanes that are written 0.
                    for (unsigned d = 0; d < 32; ++d)
                        p[d] += q[d * kStep];
                }
            }
    }

    // Walks the output blocks and, for each, gathers the input blocks that feed it, flushes the
    // partials, then requantizes. The outer loops run over kept axes and the inner ones over
    // reduced axes; a kept axis pins its inner loop to the output's own block. Input and output
    // must not share blocks unless an output block is read by no later step.
    static void run(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                    std::uint64_t out_batch_blocks, std::uint32_t out_row_blocks, std::uint32_t out_depth_blocks,
                    std::uint64_t in_batch_blocks, std::uint32_t offset_word, std::uint32_t scale_word) {
        const unsigned h = in->height, w = in->width, d = in->depth;
        // An empty extent returns with the output untouched.
        if (batches == 0 || h == 0 || w == 0 || d == 0) return;
        // Block counts round up: a depth of 40 takes two blocks, the second with 8 valid channels.
        const unsigned HB = (h + 7) / 8, WB = (w + BW - 1) / BW, DB = (d + 31) / 32;
        // Counts real extents and no padding, because Requant takes the input offset off once per
        // code summed.
        std::int64_t n = 1;
        if (RB) n *= batches;
        if (RH) n *= h;
        if (RW) n *= w;
        if (RD) n *= d;
        const Requant rq(n, offset_word, scale_word, sizeof(E) == 2);
        for (unsigned ob = 0; ob < (RB ? 1u : batches); ++ob)
            for (unsigned ohb = 0; ohb < (RH ? 1u : HB); ++ohb)
                for (unsigned owb = 0; owb < (RW ? 1u : WB); ++owb)
                    for (unsigned ocb = 0; ocb < (RD ? 1u : DB); ++ocb) {
                        std::uint64_t tot[kOut] = {};
                        Part part[kOut] = {};
                        unsigned part_blocks = 0;
                        for (unsigned b = RB ? 0 : ob; b < (RB ? batches : ob + 1); ++b)
                            for (unsigned hb = RH ? 0 : ohb; hb < (RH ? HB : ohb + 1); ++hb)
                                for (unsigned wb = RW ? 0 : owb; wb < (RW ? WB : owb + 1); ++wb)
                                    for (unsigned cb = RD ? 0 : ocb; cb < (RD ? DB : ocb + 1); ++cb) {
                                        // Blocks are found through the pointer table, so they need
                                        // not be adjacent in memory; the index combines batch,
                                        // block row, block column and depth block.
                                        const E *blk = static_cast<const E *>(
                                            in->blocktab[b * in_batch_blocks + std::uint64_t(hb) * in->row_blocks +
                                                         std::uint64_t(wb) * in->depth_blocks + cb]);
                                        // The last block along an axis may be partly filled: for a
                                        // height of 13, hb = 1 passes 5 rows.
                                        add_block(part, blk, std::min(8u, h - hb * 8), std::min(BW, w - wb * BW),
                                                  std::min(32u, d - cb * 32));
                                        // The flush falls on the last block the partials can hold:
                                        // 257 blocks of one code of 255 make exactly 65535. The
                                        // exchange also clears the lane for the next run.
                                        if (++part_blocks == kPartBlocks) {
                                            for (unsigned i = 0; i < kOut; ++i)
                                                tot[i] += std::exchange(part[i], Part{0});
                                            part_blocks = 0;
                                        }
                                    }
                        // Adds what has gathered since the last flush; without it, a sum of fewer
                        // than kPartBlocks blocks would come out as 0.
                        for (unsigned i = 0; i < kOut; ++i)
                            tot[i] += part[i];
                        E *dst =
                            static_cast<E *>(out->blocktab[ob * out_batch_blocks + std::uint64_t(ohb) * out_row_blocks +
                                                           std::uint64_t(owb) * out_depth_blocks + ocb]);
                        const unsigned vr = RH ? 1 : std::min(8u, h - ohb * 8);
                        const unsigned vc = RW ? 1 : std::min(BW, w - owb * BW);
                        const unsigned vd = RD ? 1 : std::min(32u, d - ocb * 32);
                        // Rows and columns past the valid extent are left as they were, whereas
                        // the channel loop writes all 32 channels and puts 0 past the valid depth.
                        // With depth reduced, channel 0 holds the result and the other 31 are 0.
                        for (unsigned r = 0; r < vr; ++r)
                            for (unsigned c = 0; c < vc; ++c) {
                                const std::uint64_t *t = tot + (r * OC + c) * OD;
                                for (unsigned ch = 0; ch < 32; ++ch)
                                    dst[kxn::crouton_offset(sizeof(E), r, c, ch)] =
                                        static_cast<E>(ch < vd ? rq(t[RD ? 0 : ch]) : 0);
                            }
                    }
    }
};

template <class E, unsigned Mask>
void case_n(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
            std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t offset_word,
            std::uint32_t scale_word) {
    // Mask bits select the reduced axes: 1 batch, 2 height, 4 width, 8 depth. Output strides
    // within a batch come from the output view itself.
    CroutonSum<E, (Mask & 1) != 0, (Mask & 2) != 0, (Mask & 4) != 0, (Mask & 8) != 0>::run(
        out, in, batches, out_batch_blocks, out->row_blocks, out->depth_blocks, in_batch_blocks, offset_word,
        scale_word);
}

// Totals of 8-bit codes stay exact in 32 bits for 2^24 codes, of 16-bit codes for 2^16.
template <class E> constexpr std::int64_t kPartRun = sizeof(E) == 1 ? (1 << 24) : (1 << 16);

// The sum of a contiguous run of codes. 8-bit codes go into 32 lanes of 16-bit partials, 32 codes at a
// time (exact for 257 groups of 255s), folded every 256 groups; 16-bit codes into 32-bit partials, exact
// for 2^16 codes.
template <class E> std::uint64_t row_sum(const E *row, std::int64_t n) {
    // A count of zero or less skips both loops and returns 0.
    std::uint64_t tot = 0;
    std::int64_t x = 0;
    if constexpr (sizeof(E) == 1) {
        constexpr std::int64_t kLanes = 32, kGroups = 256;
        while (n - x >= kLanes) {
            // Capped at 256 groups because a 16-bit lane then holds at most 256 * 255 = 65280.
            const std::int64_t groups = std::min((n - x) / kLanes, kGroups);
            std::uint16_t lanes[kLanes] = {};
            for (std::int64_t g = 0; g < groups; ++g)
                for (std::int64_t k = 0; k < kLanes; ++k)
                    lanes[k] = static_cast<std::uint16_t>(lanes[k] + row[x + g * kLanes + k]);
            x += groups * kLanes;
            std::uint32_t s = 0;
            for (std::int64_t k = 0; k < kLanes; ++k)
                s += lanes[k];
            tot += s;
        }
    }
    // Takes the last codes, fewer than 32, of an 8-bit row, and the whole of a 16-bit row. A full
    // 16-bit run reaches at most 65536 * 65535 = 4294901760, which still fits 32 bits.
    for (; x < n; x += kPartRun<E>) {
        const std::int64_t len = std::min(n - x, kPartRun<E>);
        std::uint32_t s = 0;
        for (std::int64_t k = 0; k < len; ++k)
            s += row[x + k];
        tot += s;
    }
    return tot;
}

// [k][i0][i1][i2][i3][i4] into [i0][i2][i4], summing k, i1 and i3.
template <class E>
void flat(E *out, const E *in, std::int64_t kred, std::int64_t outer, std::int64_t ored, std::int64_t middle,
          std::int64_t ired, std::int64_t inner, std::uint32_t offset_word, std::uint32_t scale_word) {
    // A negative reduced count is treated as 0. The sums are then empty and the outputs are still
    // written, with the code that a total of 0 requantizes to; a kept extent of 0 or less returns
    // below without writing.
    kred = std::max<std::int64_t>(kred, 0);
    ored = std::max<std::int64_t>(ored, 0);
    ired = std::max<std::int64_t>(ired, 0);
    if (outer <= 0 || middle <= 0 || inner <= 0) return;
    const Requant rq(kred * ored * ired, offset_word, scale_word, sizeof(E) == 2);
    // Strides in elements, from the innermost axis outward. With inner = 4, ired = 3, middle = 2,
    // ored = 5 and outer = 2 they are s3 = 4, s2 = 12, s1 = 24, s0 = 120 and sk = 240.
    const std::size_t s3 = static_cast<std::size_t>(inner), s2 = s3 * ired, s1 = s2 * middle, s0 = s1 * ored,
                      sk = s0 * outer;
    if constexpr (sizeof(E) == 1) {
        // With k and i1 both of extent 1, stepping i2 and then i0 moves through memory by exactly
        // s2, so the outputs can be numbered by one running row index.
        if (inner == 1 && kred == 1 && ored == 1) {
            // Each output sums one row, the rows one after another: their sums a stretch of rows at a time.
            constexpr std::int64_t kStretch = 64;
            std::uint64_t sums[kStretch];
            const std::int64_t n = outer * middle;
            // 150 rows go as stretches of 64, 64 and 22, which keeps the sums in a small fixed
            // buffer.
            for (std::int64_t r0 = 0; r0 < n; r0 += kStretch) {
                const std::int64_t len = std::min(n - r0, kStretch);
                kxn::reduce_row_sums_u8(sums, in + r0 * s2, static_cast<std::size_t>(len),
                                        static_cast<std::size_t>(ired));
                for (std::int64_t k = 0; k < len; ++k)
                    out[r0 + k] = static_cast<E>(rq(sums[k]));
            }
            return;
        }
    }
    if (inner == 1) {
        // Rows: each output sums kred x ored contiguous rows of ired codes.
        for (std::int64_t i0 = 0; i0 < outer; ++i0)
            for (std::int64_t i2 = 0; i2 < middle; ++i2) {
                // The total is 64 bits wide and row_sum flushes its own partials, so no flush
                // count is needed across rows.
                std::uint64_t tot = 0;
                for (std::int64_t k = 0; k < kred; ++k)
                    for (std::int64_t i1 = 0; i1 < ored; ++i1) {
                        const E *row = in + k * sk + i0 * s0 + i1 * s1 + i2 * s2;
                        tot += row_sum(row, ired);
                    }
                out[i0 * middle + i2] = static_cast<E>(rq(tot));
            }
        return;
    }
    // The inner axis is kept here, so whole rows are added side by side, 256 positions at a time,
    // which bounds the accumulators on the stack.
    constexpr std::int64_t chunk = 256;
    for (std::int64_t i0 = 0; i0 < outer; ++i0)
        for (std::int64_t i2 = 0; i2 < middle; ++i2)
            for (std::int64_t c0 = 0; c0 < inner; c0 += chunk) {
                const std::int64_t len = std::min(inner - c0, chunk);
                std::uint64_t tot[chunk] = {};
                std::uint32_t part[chunk] = {};
                std::int64_t rows = 0;
                for (std::int64_t k = 0; k < kred; ++k)
                    for (std::int64_t i1 = 0; i1 < ored; ++i1)
                        for (std::int64_t i3 = 0; i3 < ired; ++i3) {
                            const E *row = in + k * sk + i0 * s0 + i1 * s1 + i2 * s2 + i3 * s3 + c0;
                            // Both branches compute the same sums; the full chunk has a constant
                            // trip count for the compiler to vectorise.
                            if (len == chunk) {
                                for (std::int64_t x = 0; x < chunk; ++x)
                                    part[x] += row[x];
                            } else {
                                for (std::int64_t x = 0; x < len; ++x)
                                    part[x] += row[x];
                            }
                            // Each row adds one code to a lane, so the row count is also the
                            // number of codes a lane holds. The flush comes at the last count for
                            // which 32 bits are sure to be enough.
                            if (++rows == kPartRun<E>) {
                                for (std::int64_t x = 0; x < chunk; ++x)
                                    tot[x] += part[x];
                                std::memset(part, 0, sizeof part);
                                rows = 0;
                            }
                        }
                E *o = out + (i0 * middle + i2) * inner + c0;
                // Adds the rows since the last flush to the totals while requantizing.
                for (std::int64_t x = 0; x < len; ++x)
                    o[x] = static_cast<E>(rq(tot[x] + part[x]));
            }
}

} // namespace

// Reduces the batch axis, so there is a single output batch and its stride is passed as 0. The
// output strides come from the arguments here, not from the view.
void vexa_reduce_sum_u8_case_1(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                               std::uint32_t out_row_blocks, std::uint32_t out_depth_blocks,
                               std::uint32_t in_batch_blocks, std::uint32_t offset_word, std::uint32_t scale_word) {
    CroutonSum<std::uint8_t, true, false, false, false>::run(out, in, batches, 0, out_row_blocks, out_depth_blocks,
                                                             in_batch_blocks, offset_word, scale_word);
}
void vexa_reduce_sum_u16_case_1(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                                std::uint32_t out_row_blocks, std::uint32_t out_depth_blocks,
                                std::uint32_t in_batch_blocks, std::uint32_t offset_word, std::uint32_t scale_word) {
    CroutonSum<std::uint16_t, true, false, false, false>::run(out, in, batches, 0, out_row_blocks, out_depth_blocks,
                                                              in_batch_blocks, offset_word, scale_word);
}
// Defines an exported kernel that fixes the element type and the mask at compile time, so the axis
// tests inside CroutonSum are settled per instantiation.
#define KXN_FAST_CASE(name, type, mask)                                                                                \
    void name(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,                          \
              std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t offset_word,                \
              std::uint32_t scale_word) {                                                                              \
        case_n<type, mask>(out, in, batches, out_batch_blocks, in_batch_blocks, offset_word, scale_word);              \
    }
// The number in the name is the axis mask: 2 sums over height, 4 over width, 6 over both and 8
// over depth.
KXN_FAST_CASE(vexa_reduce_sum_u8_case_2, std::uint8_t, 2)
KXN_FAST_CASE(vexa_reduce_sum_u8_case_4, std::uint8_t, 4)
KXN_FAST_CASE(vexa_reduce_sum_u8_case_6, std::uint8_t, 6)
KXN_FAST_CASE(vexa_reduce_sum_u8_case_8, std::uint8_t, 8)
KXN_FAST_CASE(vexa_reduce_sum_u16_case_2, std::uint16_t, 2)
KXN_FAST_CASE(vexa_reduce_sum_u16_case_4, std::uint16_t, 4)
KXN_FAST_CASE(vexa_reduce_sum_u16_case_6, std::uint16_t, 6)
KXN_FAST_CASE(vexa_reduce_sum_u16_case_8, std::uint16_t, 8)
#undef KXN_FAST_CASE

void vexa_reducesum_depth_u8(std::uint8_t *out, const kxn::CroutonView *in, std::uint32_t offset_word,
                             std::uint32_t scale_word) {
    // Does not go through Requant: the offset is removed before the product is rounded, and the
    // output offset is added after the last shift, so results may differ in the last unit from the
    // depth case above.
    const kxn::ReduceWords w = kxn::reduce_words(offset_word, scale_word, false);
    const unsigned h = in->height, wd = in->width, d = in->depth;
    if (h == 0 || wd == 0 || d == 0) return;
    const unsigned DB = (d + 31) / 32;
    // Unlike in Requant, R may be negative here, which makes the last step a saturating left
    // shift.
    const int L = std::clamp(w.l, -40, 40), R = std::clamp(w.r, -40, 40);
    const i128 sub = i128(d) * w.in_offset;
    std::uint32_t sums[8];
    for (unsigned r = 0; r < h; ++r)
        for (unsigned wb = 0; wb * 8 < wd; ++wb) {
            const unsigned vc = std::min(8u, wd - wb * 8);
            for (unsigned c = 0; c < 8; ++c)
                sums[c] = 0;
            for (unsigned cb = 0; cb < DB; ++cb) {
                const auto *blk = static_cast<const std::uint8_t *>(
                    in->blocktab[std::uint64_t(r / 8) * in->row_blocks + std::uint64_t(wb) * in->depth_blocks + cb]);
                // Limits the sum to valid channels, as padding bytes in the last depth block would
                // otherwise count.
                const unsigned vd = std::min(32u, d - cb * 32);
                for (unsigned c = 0; c < vc; ++c) {
                    const std::uint8_t *q = blk + kxn::crouton_offset(1, r, c, 0);
                    std::uint32_t s = 0;
                    for (unsigned ch = 0; ch < vd; ++ch)
                        s += q[ch];
                    sums[c] += s;
                }
            }
            for (unsigned c = 0; c < vc; ++c) {
                // The input offset is taken off once, before the scaling.
                const i128 x = (i128(sums[c]) - sub) * w.m;
                // For a negative L the right shift is merged with the division by 2^15, so the
                // value is rounded once: L = -1 adds 2^15 and shifts by 16.
                const i128 a = std::clamp<i128>(L >= 0 ? ((x * (i128(1) << L) + (1 << 14)) >> 15)
                                                       : ((x + (i128(1) << (14 - L))) >> (15 - L)),
                                                kMin32, kMax32);
                // A sum of 1000 with sub = 40, m = 16384, L = 0 and R = 2 gives a = 480 and y =
                // 482 >> 2 = 120; an output offset of 10 then makes 130.
                const i128 y = R > 0 ? (std::clamp<i128>(a + (i128(1) << (R - 1)), kMin32, kMax32) >> R)
                                     : std::clamp<i128>(a * (i128(1) << -R), kMin32, kMax32);
                const i128 z = std::clamp<i128>(y + w.out_offset, kMin32, kMax32);
                // The output is a plain row-major array of height by width bytes, not blocks; vc
                // keeps the last block from writing past the row's end.
                out[std::size_t(r) * wd + wb * 8 + c] = static_cast<std::uint8_t>(std::clamp<i128>(z, 0, 255));
            }
        }
}

// k is the extent of the outermost reduced axis, and outer_arg is what flat receives as outer. The
// cast to void covers the forms that pass a constant and leave the parameter unread.
#define KXN_FAST_FLAT(name, type, k, outer_arg)                                                                        \
    void name(type *out, const type *in, std::int32_t outer, std::int32_t outer_red, std::int32_t middle,              \
              std::int32_t inner_red, std::int32_t inner, std::uint32_t offset_word, std::uint32_t scale_word) {       \
        (void)outer;                                                                                                   \
        flat<type>(out, in, k, outer_arg, outer_red, middle, inner_red, inner, offset_word, scale_word);               \
    }
// The rank-4 flat forms have one outer block whatever the count says.
KXN_FAST_FLAT(vexa_reduce_sum_flat_u8, std::uint8_t, 1, 1)
KXN_FAST_FLAT(vexa_reduce_sum_flat_u16, std::uint16_t, 1, 1)
KXN_FAST_FLAT(vexa_reduce_sum_5d_u8, std::uint8_t, 1, outer)
KXN_FAST_FLAT(vexa_reduce_sum_5d_u16, std::uint16_t, 1, outer)
#undef KXN_FAST_FLAT

void vexa_reduce_sum_rows_u8(std::uint8_t *out, const std::uint8_t *in, std::int32_t outer, std::int32_t outer_red,
                             std::int32_t middle, std::int32_t inner_red, std::uint32_t offset_word,
                             std::uint32_t scale_word) {
    // An inner extent of 1 makes flat take one of its row paths, where the codes of a sum lie next
    // to each other.
    flat<std::uint8_t>(out, in, 1, outer, outer_red, middle, inner_red, 1, offset_word, scale_word);
}
void vexa_reduce_sum_rows_u16(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer, std::int32_t outer_red,
                              std::int32_t middle, std::int32_t inner_red, std::uint32_t offset_word,
                              std::uint32_t scale_word) {
    flat<std::uint16_t>(out, in, 1, outer, outer_red, middle, inner_red, 1, offset_word, scale_word);
}
void vexa_reduce_sum_rows_5d_u8(std::uint8_t *out, const std::uint8_t *in, std::int32_t outermost_red,
                                std::int32_t outer, std::int32_t outer_red, std::int32_t middle, std::int32_t inner_red,
                                std::uint32_t offset_word, std::uint32_t scale_word) {
    // outermost_red becomes the k axis of flat, whose blocks lie sk elements apart and add into
    // the same outputs.
    flat<std::uint8_t>(out, in, outermost_red, outer, outer_red, middle, inner_red, 1, offset_word, scale_word);
}
void vexa_reduce_sum_rows_5d_u16(std::uint16_t *out, const std::uint16_t *in, std::int32_t outermost_red,
                                 std::int32_t outer, std::int32_t outer_red, std::int32_t middle,
                                 std::int32_t inner_red, std::uint32_t offset_word, std::uint32_t scale_word) {
    flat<std::uint16_t>(out, in, outermost_red, outer, outer_red, middle, inner_red, 1, offset_word, scale_word);
}

} // namespace kxn::reduce::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
