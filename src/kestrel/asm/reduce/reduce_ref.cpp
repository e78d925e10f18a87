// Scalar references of the reduce-sum kernels: each output element summed on its own through the block
// or row-major index rule, and requantized step by step in 128-bit arithmetic.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/crouton_desc.h"
#include "reduce/reduce.h"

namespace {

using i128 = __int128;

// Clips an intermediate to the 32-bit range. The argument is computed in 128 bits, so the true
// value reaches the clamp instead of a wrapped one.
i128 sat32(i128 v) {
    return std::clamp<i128>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}
// floor(x * 2^s) for a shift of either sign.
i128 scale_pow2(i128 x, int s) {
    // The left case multiplies because x may be negative. The right shift rounds towards minus
    // infinity, so x = -5 with s = -1 gives -3, not -2.
    return s >= 0 ? x * (i128(1) << s) : (x >> -s);
}

// A negative shift becomes 0 here, so requant never shifts left at its last step, unlike
// vexa_reducesum_depth_u8, which accepts negative values.
int clamp_shift(int s) {
    return std::clamp(s, 0, 40);
}

// The six steps with the case kernels' order; n is the kernel's reduction count.
std::int32_t requant(std::uint64_t sum, std::int64_t n, std::uint32_t offset_word, std::uint32_t scale_word,
                     bool wide) {
    // Computes about (sum - n * in_offset) * m * 2^(L - 15 - R) + out_offset, clipped between
    // steps. With m = 16384, L = R = 0, sum 10, n 2, in_offset 1 and out_offset 3: P = 10, A = 5,
    // C = 3 - 1 = 2, and the result is 7.
    const kxn::ReduceWords w = kxn::reduce_words(offset_word, scale_word, wide);
    const int L = std::clamp(w.l, -40, 40), R = clamp_shift(w.r);
    // A 64-bit sum shifted left by at most 40 stays below 2^104, so it cannot overflow before the
    // clip. For a negative L the low bits are dropped here, before the multiplication.
    const i128 P = sat32(scale_pow2(i128(sum), L));
    const i128 A = sat32((P * w.m + (1 << 14)) >> 15);
    // Both offsets are gathered in one term that does not depend on the sum. The output offset is
    // scaled up by 2^R because the last shift divides by 2^R.
    const i128 C = sat32(i128(w.out_offset) * (i128(1) << R) - scale_pow2(i128(n) * w.in_offset * w.m, L - 15));
    // Adds half of the final divisor so that the shift rounds to nearest, with halves going up:
    // for R = 2, 6 becomes (6 + 2) >> 2 = 2. At R = 0 there is nothing to round, and R - 1 would
    // be an invalid shift count. The order of the two clips matters near the 32-bit limits.
    const i128 B = sat32(sat32(A + C) + (R > 0 ? (i128(1) << (R - 1)) : 0));
    const i128 y = B >> R;
    return static_cast<std::int32_t>(std::clamp<i128>(y, 0, wide ? 65535 : 255));
}

template <class E> struct Layout { static constexpr unsigned bw = kxn::crouton_block_cols(sizeof(E)); };

// Finds the block through the pointer table, then the element inside it, so blocks need not be
// adjacent in memory. Depth moves to the next table entry every 32 channels: d = 33 adds 1.
template <class E>
E *crouton_at(const kxn::CroutonView *v, std::uint64_t batch_base, unsigned h, unsigned w, unsigned d) {
    const std::uint64_t block =
        batch_base + std::uint64_t(h / 8) * v->row_blocks + std::uint64_t(w / Layout<E>::bw) * v->depth_blocks + d / 32;
    return static_cast<E *>(v->blocktab[block]) + kxn::crouton_offset(sizeof(E), h, w, d);
}

// Reduces the axes of `mask` (1 b, 2 h, 4 w, 8 d); out_base(k) is the block index of output batch k.
template <class E, class OutBase>
void crouton_case(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches, unsigned mask,
                  std::uint32_t in_batch_blocks, OutBase out_base, std::uint32_t offset_word,
                  std::uint32_t scale_word) {
    // The order of the axes must match the mask bits, since bit a selects dims[a]. With mask 6,
    // height 3 and width 5, the output keeps batch and depth, and n = 15.
    const unsigned dims[4] = {batches, in->height, in->width, in->depth};
    unsigned od[4];
    std::int64_t n = 1;
    for (unsigned a = 0; a < 4; ++a) {
        const bool red = (mask >> a) & 1;
        od[a] = red ? 1 : dims[a];
        if (red) n *= dims[a];
    }
    // An empty axis, reduced or kept, leaves the output untouched. This differs from flat, which
    // still writes a requantized zero sum when only a reduced axis is empty.
    for (unsigned a = 0; a < 4; ++a)
        if (dims[a] == 0) return;
    // Output channels are written in full groups of 32. When depth is reduced, od[3] is 1, so
    // channel 0 holds the result and channels 1 to 31 are zeroed.
    const unsigned lanes = (od[3] + 31) / 32 * 32;
    for (unsigned b = 0; b < od[0]; ++b)
        for (unsigned h = 0; h < od[1]; ++h)
            for (unsigned w = 0; w < od[2]; ++w)
                for (unsigned c = 0; c < lanes; ++c) {
                    E *dst = crouton_at<E>(out, out_base(b), h, w, c);
                    if (c >= od[3]) {
                        *dst = 0;
                        continue;
                    }
                    std::uint64_t s = 0;
                    // A reduced axis runs its own loop; a kept axis runs once and takes the
                    // output's coordinate in the lookup below.
                    for (unsigned kb = 0; kb < ((mask & 1) ? dims[0] : 1); ++kb)
                        for (unsigned kh = 0; kh < ((mask & 2) ? dims[1] : 1); ++kh)
                            for (unsigned kw = 0; kw < ((mask & 4) ? dims[2] : 1); ++kw)
                                for (unsigned kd = 0; kd < ((mask & 8) ? dims[3] : 1); ++kd) {
                                    const unsigned bb = (mask & 1) ? kb : b;
                                    s += *crouton_at<E>(in, std::uint64_t(bb) * in_batch_blocks, (mask & 2) ? kh : h,
                                                        (mask & 4) ? kw : w, (mask & 8) ? kd : c);
                                }
                    *dst = static_cast<E>(requant(s, n, offset_word, scale_word, sizeof(E) == 2));
                }
}

template <class E>
void case_1(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
            std::uint32_t out_row_blocks, std::uint32_t out_depth_blocks, std::uint32_t in_batch_blocks,
            std::uint32_t offset_word, std::uint32_t scale_word) {
    // Batch 0 of the output, with the block counts the caller gave.
    kxn::CroutonView o = *out;
    // Changing the copy leaves the caller's view as it was, while the copied table pointer still
    // leads to the same output blocks.
    o.row_blocks = out_row_blocks;
    o.depth_blocks = out_depth_blocks;
    // Mask 1 leaves a single output batch, so the base is always 0.
    crouton_case<E>(
        &o, in, batches, 1, in_batch_blocks, [](unsigned) { return std::uint64_t{0}; }, offset_word, scale_word);
}

template <class E>
void case_n(unsigned mask, const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
            std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t offset_word,
            std::uint32_t scale_word) {
    // The masks used with this function keep the batch axis, so output batch b starts b *
    // out_batch_blocks entries into the table. The product is widened first to avoid 32-bit
    // wrapping.
    crouton_case<E>(
        out, in, batches, mask, in_batch_blocks,
        [out_batch_blocks](unsigned b) { return std::uint64_t(b) * out_batch_blocks; }, offset_word, scale_word);
}

// [k][i0][i1][i2][i3][i4] into [i0][i2][i4], summing k, i1 and i3.
template <class E>
void flat(E *out, const E *in, std::int64_t kred, std::int64_t outer, std::int64_t ored, std::int64_t middle,
          std::int64_t ired, std::int64_t inner, std::uint32_t offset_word, std::uint32_t scale_word) {
    // Negative counts become 0 before n is formed. Otherwise counts of 1, -2 and -3 would give n =
    // 6 although the loops add nothing, and requant would subtract an input offset for six
    // elements that were never summed.
    kred = std::max<std::int64_t>(kred, 0);
    ored = std::max<std::int64_t>(ored, 0);
    ired = std::max<std::int64_t>(ired, 0);
    const std::int64_t n = kred * ored * ired;
    for (std::int64_t i0 = 0; i0 < outer; ++i0)
        for (std::int64_t i2 = 0; i2 < middle; ++i2)
            for (std::int64_t i4 = 0; i4 < inner; ++i4) {
                std::uint64_t s = 0;
                for (std::int64_t k = 0; k < kred; ++k)
                    for (std::int64_t i1 = 0; i1 < ored; ++i1)
                        for (std::int64_t i3 = 0; i3 < ired; ++i3)
                            s += in[((((k * outer + i0) * ored + i1) * middle + i2) * ired + i3) * inner + i4];
                // The requantization needs n, the number of elements behind each sum, to remove
                // the input offset once per element.
                out[(i0 * middle + i2) * inner + i4] =
                    static_cast<E>(requant(s, n, offset_word, scale_word, sizeof(E) == 2));
            }
}

} // namespace

namespace kxn::ref {

void vexa_reduce_sum_u8_case_1(const CroutonView *out, const CroutonView *in, std::uint32_t batches,
                               std::uint32_t out_row_blocks, std::uint32_t out_depth_blocks,
                               std::uint32_t in_batch_blocks, std::uint32_t offset_word, std::uint32_t scale_word) {
    case_1<std::uint8_t>(out, in, batches, out_row_blocks, out_depth_blocks, in_batch_blocks, offset_word, scale_word);
}
void vexa_reduce_sum_u16_case_1(const CroutonView *out, const CroutonView *in, std::uint32_t batches,
                                std::uint32_t out_row_blocks, std::uint32_t out_depth_blocks,
                                std::uint32_t in_batch_blocks, std::uint32_t offset_word, std::uint32_t scale_word) {
    case_1<std::uint16_t>(out, in, batches, out_row_blocks, out_depth_blocks, in_batch_blocks, offset_word, scale_word);
}
// The mask picks the reduced axes: 2 is height, 4 is width, 6 is both and 8 is depth. Unlike
// case_1, these forms use the row and depth block counts stored in the output view.
#define KXN_REF_CASE(name, type, mask)                                                                                 \
    void name(const CroutonView *out, const CroutonView *in, std::uint32_t batches, std::uint32_t out_batch_blocks,    \
              std::uint32_t in_batch_blocks, std::uint32_t offset_word, std::uint32_t scale_word) {                    \
        case_n<type>(mask, out, in, batches, out_batch_blocks, in_batch_blocks, offset_word, scale_word);              \
    }
KXN_REF_CASE(vexa_reduce_sum_u8_case_2, std::uint8_t, 2)
KXN_REF_CASE(vexa_reduce_sum_u8_case_4, std::uint8_t, 4)
KXN_REF_CASE(vexa_reduce_sum_u8_case_6, std::uint8_t, 6)
KXN_REF_CASE(vexa_reduce_sum_u8_case_8, std::uint8_t, 8)
KXN_REF_CASE(vexa_reduce_sum_u16_case_2, std::uint16_t, 2)
KXN_REF_CASE(vexa_reduce_sum_u16_case_4, std::uint16_t, 4)
KXN_REF_CASE(vexa_reduce_sum_u16_case_6, std::uint16_t, 6)
KXN_REF_CASE(vexa_reduce_sum_u16_case_8, std::uint16_t, 8)
#undef KXN_REF_CASE

void vexa_reducesum_depth_u8(std::uint8_t *out, const CroutonView *in, std::uint32_t offset_word,
                             std::uint32_t scale_word) {
    // Handles a single batch, starting at block 0, and writes a dense row-major plane of height by
    // width bytes. The rounding differs from requant, so the two cannot be exchanged.
    const ReduceWords w = reduce_words(offset_word, scale_word, false);
    for (unsigned h = 0; h < in->height; ++h)
        for (unsigned x = 0; x < in->width; ++x) {
            // Signed, because subtracting the offsets can take the sum below zero.
            std::int64_t s = 0;
            for (unsigned d = 0; d < in->depth; ++d)
                s += *crouton_at<std::uint8_t>(in, 0, h, x, d);
            // The input offset is taken off once, before the scaling.
            const i128 X = i128(s - std::int64_t(in->depth) * w.in_offset) * w.m;
            // Here R may be negative, in which case the later step multiplies by 2^-R instead of
            // dividing.
            const int L = std::clamp(w.l, -40, 40), R = std::clamp(w.r, -40, 40);
            // Scaling by 2^L and dividing by 2^15 share one rounding. With L = -1, m = 24576, a
            // sum of 7 and no input offset, X = 172032 and (172032 + 32768) >> 16 = 3. In requant,
            // P would first drop to 3 and A would be 2.
            const i128 a =
                sat32(L >= 0 ? ((X * (i128(1) << L) + (1 << 14)) >> 15) : ((X + (i128(1) << (14 - L))) >> (15 - L)));
            // A positive R rounds to nearest, so a = 5 with R = 1 gives 3. With R = -2 the same a
            // becomes 20, clipped to 32 bits.
            const i128 y = R > 0 ? (sat32(a + (i128(1) << (R - 1))) >> R) : sat32(a * (i128(1) << -R));
            // The output offset is added after the last shift, so it is not scaled by 2^R as it is
            // in requant.
            const i128 z = sat32(y + w.out_offset);
            out[std::size_t(h) * in->width + x] = static_cast<std::uint8_t>(std::clamp<i128>(z, 0, 255));
        }
}

// The outermost reduction count is fixed at 1, so only outer_red and inner_red contribute to n.
#define KXN_REF_FLAT(name, type)                                                                                       \
    void name(type *out, const type *in, std::int32_t outer, std::int32_t outer_red, std::int32_t middle,              \
              std::int32_t inner_red, std::int32_t inner, std::uint32_t offset_word, std::uint32_t scale_word) {       \
        flat<type>(out, in, 1, outer, outer_red, middle, inner_red, inner, offset_word, scale_word);                   \
    }
KXN_REF_FLAT(vexa_reduce_sum_5d_u8, std::uint8_t)
KXN_REF_FLAT(vexa_reduce_sum_5d_u16, std::uint16_t)
#undef KXN_REF_FLAT
// The rank-4 flat forms have one outer block whatever the count says.
void vexa_reduce_sum_flat_u8(std::uint8_t *out, const std::uint8_t *in, std::int32_t, std::int32_t outer_red,
                             std::int32_t middle, std::int32_t inner_red, std::int32_t inner, std::uint32_t offset_word,
                             std::uint32_t scale_word) {
    // The two 1s are the outermost reduction and the outer block; the unnamed count is not used.
    flat<std::uint8_t>(out, in, 1, 1, outer_red, middle, inner_red, inner, offset_word, scale_word);
}
void vexa_reduce_sum_flat_u16(std::uint16_t *out, const std::uint16_t *in, std::int32_t, std::int32_t outer_red,
                              std::int32_t middle, std::int32_t inner_red, std::int32_t inner,
                              std::uint32_t offset_word, std::uint32_t scale_word) {
    flat<std::uint16_t>(out, in, 1, 1, outer_red, middle, inner_red, inner, offset_word, scale_word);
}
void vexa_reduce_sum_rows_u8(std::uint8_t *out, const std::uint8_t *in, std::int32_t outer, std::int32_t outer_red,
                             std::int32_t middle, std::int32_t inner_red, std::uint32_t offset_word,
                             std::uint32_t scale_word) {
    // With inner fixed at 1, the reduced inner axis is the contiguous one: each output sums runs
    // of inner_red neighbouring codes, and its index is i0 * middle + i2.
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
    // Adds the outermost reduction to the row form: counts of 2, 3 and 4 for outermost_red,
    // outer_red and inner_red make n = 24.
    flat<std::uint8_t>(out, in, outermost_red, outer, outer_red, middle, inner_red, 1, offset_word, scale_word);
}
void vexa_reduce_sum_rows_5d_u16(std::uint16_t *out, const std::uint16_t *in, std::int32_t outermost_red,
                                 std::int32_t outer, std::int32_t outer_red, std::int32_t middle,
                                 std::int32_t inner_red, std::uint32_t offset_word, std::uint32_t scale_word) {
    flat<std::uint16_t>(out, in, outermost_red, outer, outer_red, middle, inner_red, 1, offset_word, scale_word);
}

} // namespace kxn::ref
