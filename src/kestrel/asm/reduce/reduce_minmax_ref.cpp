// Scalar references of the minimum, maximum and code-sum kernels: each output element folded on its own
// through the row-major or block index rule, sums in 64 bits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/crouton_desc.h"
#include "reduce/reduce.h"

namespace {

// The start value of a fold loses to or ties with every code: for std::uint8_t it is 255 for a
// minimum and 0 for a maximum. A fold that sees no input ends at this value, so it is also the
// result of an empty reduction in flat and width.
template <class E> E identity(bool is_min) {
    return is_min ? std::numeric_limits<E>::max() : E{0};
}
template <class E> E pick(bool is_min, E a, E b) {
    return is_min ? std::min(a, b) : std::max(a, b);
}

// The input is read as [k][i0][i1][i2][i3][i4] and the output as [i0][i2][i4]; k, i1 and i3 are
// folded away. The counts are 64-bit so that the index products are not formed in 32 bits.
template <class E>
void flat(bool is_min, E *out, const E *in, std::int64_t kred, std::int64_t outer, std::int64_t ored,
          std::int64_t middle, std::int64_t ired, std::int64_t inner) {
    for (std::int64_t i0 = 0; i0 < outer; ++i0)
        for (std::int64_t i2 = 0; i2 < middle; ++i2)
            for (std::int64_t i4 = 0; i4 < inner; ++i4) {
                // If kred, ored or ired is zero or negative, the loops below do not run and the
                // output element is the identity.
                E v = identity<E>(is_min);
                for (std::int64_t k = 0; k < kred; ++k)
                    for (std::int64_t i1 = 0; i1 < ored; ++i1)
                        for (std::int64_t i3 = 0; i3 < ired; ++i3)
                            v = pick(is_min, v,
                                     in[(((((k * outer + i0) * ored + i1) * middle + i2) * ired + i3) * inner) + i4]);
                // With middle 3 and inner 4, the element i0 = 1, i2 = 2, i4 = 3 lands at (1 * 3 +
                // 2) * 4 + 3 = 23.
                out[(i0 * middle + i2) * inner + i4] = v;
            }
}

// A block spans 8 rows, 32 channels and 8 columns of bytes or 4 columns of 16-bit codes. For
// bytes, h = 9, w = 10, d = 40 selects block base + row_blocks + depth_blocks + 1. The reference
// is writable although the view is const, because the same lookup serves inputs and outputs.
template <class E> E &element(const kxn::CroutonView *v, std::uint64_t base, unsigned h, unsigned w, unsigned d) {
    constexpr unsigned bw = sizeof(E) == 1 ? 8 : 4;
    const std::uint64_t block =
        base + std::uint64_t(h / 8) * v->row_blocks + std::uint64_t(w / bw) * v->depth_blocks + d / 32;
    // The full coordinates are passed, not the remainders within the block, so this relies on
    // crouton_offset to reduce them.
    const unsigned off = kxn::crouton_offset(sizeof(E), h, w, d);
    return static_cast<E *>(v->blocktab[block])[off];
}

// Folds the columns of each row and channel, then stores the result in column 0. The neighbouring
// columns are written too, and what they receive depends on the element size and on whether the
// 32-channel group is full.
template <class E>
void width(bool is_min, const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
           std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks) {
    // Rounded up to full groups of 32, so depth 40 gives 64 lanes. Lanes 40 to 63 are folded like
    // the others, but zero is stored for them.
    const unsigned lanes = (in->depth + 31) / 32 * 32;
    for (std::uint64_t b = 0; b < batches; ++b)
        for (unsigned r = 0; r < in->height; ++r)
            for (unsigned ch = 0; ch < lanes; ++ch) {
                E v = identity<E>(is_min);
                for (unsigned x = 0; x < in->width; ++x)
                    v = pick(is_min, v, element<E>(in, b * in_batch_blocks, r, x, ch));
                const bool valid = ch < in->depth;
                // With depth 40, channels 0 to 31 form a whole group (32 <= 40) and channels 32 to
                // 39 do not (64 > 40). For bytes, a whole group repeats the result in columns 0 to
                // 3, while a partial group keeps it in column 0 and zeroes columns 1 to 3. For
                // 16-bit codes, column 1 is zero either way.
                const bool whole = (ch / 32 + 1) * 32 <= in->depth;
                const unsigned cols = sizeof(E) == 1 ? 4 : 2;
                for (unsigned c = 0; c < cols; ++c)
                    element<E>(out, b * out_batch_blocks, r, c, ch) =
                        valid && (c == 0 || (sizeof(E) == 1 && whole)) ? v : E{0};
            }
}

void batch(bool is_min, const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
           std::uint32_t in_batch_blocks) {
    // With no batches the output is left untouched. Without this return a minimum would store its
    // start value, 255, in every valid channel.
    if (batches == 0) return;
    const unsigned rows = (in->height + 7) / 8 * 8, cols = (in->width + 7) / 8 * 8;
    const unsigned lanes = (in->depth + 31) / 32 * 32;
    // Past the valid height only one row can be handled, the odd row that completes a pair. Height
    // 5 rounds up to 8 rows: row 5 is folded from the input's own row 5, and rows 6 and 7 are
    // skipped. An even height adds no row.
    for (unsigned r = 0; r < rows; ++r) {
        // Rows of the last block past the valid height up to the next pair.
        if (r >= in->height && (r % 2 == 0 || r - 1 >= in->height)) continue;
        for (unsigned x = 0; x < cols; ++x)
            for (unsigned ch = 0; ch < lanes; ++ch) {
                std::uint8_t v = identity<std::uint8_t>(is_min);
                // Columns past the width fold zeros instead of reading the input, so they end at 0
                // for the minimum as well as the maximum.
                for (std::uint64_t b = 0; b < batches; ++b)
                    v = pick<std::uint8_t>(
                        is_min, v, x < in->width ? element<std::uint8_t>(in, b * in_batch_blocks, r, x, ch) : 0);
                element<std::uint8_t>(out, 0, r, x, ch) = ch < in->depth ? v : 0;
            }
    }
}

} // namespace

namespace kxn::ref {

// The 32-bit counts widen to 64 bits in the call to flat.
#define KXN_REF_FLAT(name, is_min, type)                                                                               \
    void name(type *out, const type *in, std::int32_t outermost_red, std::int32_t outer, std::int32_t outer_red,       \
              std::int32_t middle, std::int32_t inner_red, std::int32_t inner) {                                       \
        flat<type>(is_min, out, in, outermost_red, outer, outer_red, middle, inner_red, inner);                        \
    }
KXN_REF_FLAT(vexa_reduce_min_flat_u8, true, std::uint8_t)
KXN_REF_FLAT(vexa_reduce_max_flat_u8, false, std::uint8_t)
KXN_REF_FLAT(vexa_reduce_min_flat_u16, true, std::uint16_t)
KXN_REF_FLAT(vexa_reduce_max_flat_u16, false, std::uint16_t)
#undef KXN_REF_FLAT

void vexa_reduce_code_sums_u8_i32(std::int32_t *out, const std::uint8_t *in, std::int32_t outer, std::int32_t outer_red,
                                  std::int32_t middle, std::int32_t inner_red, std::int32_t inner) {
    // There is no outermost reduction here, so the input is [i0][i1][i2][i3][i4], with i1 and i3
    // summed.
    for (std::int64_t i0 = 0; i0 < outer; ++i0)
        for (std::int64_t i2 = 0; i2 < middle; ++i2)
            for (std::int64_t i4 = 0; i4 < inner; ++i4) {
                std::uint64_t s = 0;
                for (std::int64_t i1 = 0; i1 < outer_red; ++i1)
                    for (std::int64_t i3 = 0; i3 < inner_red; ++i3)
                        s += in[(((i0 * outer_red + i1) * middle + i2) * inner_red + i3) * inner + i4];
                // Saturates before narrowing: 8421505 codes of 255 add up to 2147483775 and are
                // stored as 2147483647. The comparison is made in 64 bits, so the cast receives a
                // value that fits.
                out[(i0 * middle + i2) * inner + i4] =
                    static_cast<std::int32_t>(std::min<std::uint64_t>(s, std::numeric_limits<std::int32_t>::max()));
            }
}

#define KXN_REF_WIDTH(name, is_min, type)                                                                              \
    void name(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,                          \
              std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks) {                                         \
        width<type>(is_min, out, in, batches, out_batch_blocks, in_batch_blocks);                                      \
    }
KXN_REF_WIDTH(vexa_reduce_min_crouton_width_u8, true, std::uint8_t)
KXN_REF_WIDTH(vexa_reduce_max_crouton_width_u8, false, std::uint8_t)
KXN_REF_WIDTH(vexa_reduce_min_crouton_width_u16, true, std::uint16_t)
KXN_REF_WIDTH(vexa_reduce_max_crouton_width_u16, false, std::uint16_t)
#undef KXN_REF_WIDTH

void vexa_reduce_min_crouton_batch_u8(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                                      std::uint32_t in_batch_blocks) {
    batch(true, out, in, batches, in_batch_blocks);
}
void vexa_reduce_max_crouton_batch_u8(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                                      std::uint32_t in_batch_blocks) {
    batch(false, out, in, batches, in_batch_blocks);
}
// The output is dense, not in blocks: one byte per batch, row and column. Only valid channels are
// read, so depth padding cannot affect the maximum, and a depth of 0 gives 0.
void vexa_reduce_max_depth_flat_u8(std::uint8_t *out, const kxn::CroutonView *in, std::uint32_t batches,
                                   std::uint32_t in_batch_blocks) {
    for (std::uint64_t k = 0; k < batches; ++k)
        for (unsigned r = 0; r < in->height; ++r)
            for (unsigned x = 0; x < in->width; ++x) {
                std::uint8_t m = 0;
                for (unsigned ch = 0; ch < in->depth; ++ch)
                    m = std::max(m, element<std::uint8_t>(in, k * in_batch_blocks, r, x, ch));
                out[(k * in->height + r) * in->width + x] = m;
            }
}

void vexa_top1_qu8_dLE32_cr2flt(std::uint8_t *values, std::int32_t *indices, const kxn::top1_cr2flt_params *params,
                                std::int32_t /*block_geometry*/, std::int32_t largest) {
    const unsigned W = params->width;
    for (unsigned h = 0; h < params->height; ++h)
        for (unsigned w = 0; w < W; ++w) {
            // The block index has no depth term and the channels are read as consecutive bytes
            // from channel 0, so depth must not exceed the 32 channels of one block.
            const auto *col =
                static_cast<const std::uint8_t *>(params->block_table[(h / 8) * params->row_blocks + w / 8]) +
                kxn::crouton_offset(1, h, w, 0);
            std::uint8_t best = largest ? 0 : 255;
            std::int32_t at = 0;
            // The comparisons include equality, so the last of several equal codes wins: 7, 9, 9,
            // 3 gives value 9 at index 2 for the largest.
            for (unsigned d = 0; d < params->depth; ++d)
                if (largest ? col[d] >= best : col[d] <= best) {
                    best = col[d];
                    at = std::int32_t(d);
                }
            values[h * W + w] = best;
            indices[h * W + w] = at;
        }
}

// Packed keys, the code above the depth index (D - d in the smallest form, so that the smaller key is the larger
// index among equal codes), by a running signed maximum (minimum) from the empty key.
void top1_qu8_rows(std::uint8_t *values, std::uint32_t value_stride, std::int32_t *indices, std::uint32_t index_stride,
                   const std::uint8_t *in, std::uint32_t rows, std::uint32_t depth, std::int32_t largest) {
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t *row = in + std::size_t(r) * depth;
        std::int32_t best = largest != 0 ? 0 : 0x7FFFFFFF;
        for (std::uint32_t d = 0; d < depth; ++d) {
            // The code fills bits 23 to 30 and the index the 23 bits below, so the key stays
            // non-negative as long as the low part is at most 0x7FFFFF; a deeper row would carry
            // into the code. For the smallest of 5, 3, 3, 8, the two 3s have low parts 3 and 2;
            // the minimum keeps 2, and 4 - 2 gives index 2.
            const std::int32_t key = (std::int32_t(row[d]) << 23) + std::int32_t(largest != 0 ? d : depth - d);
            best = largest != 0 ? std::max(best, key) : std::min(best, key);
        }
        // The strides count elements, and the elements between the strided positions are not
        // written.
        values[std::size_t(r) * value_stride] = static_cast<std::uint8_t>(std::min(best >> 23, 255));
        indices[std::size_t(r) * index_stride] =
            largest != 0 ? (best & 0x7FFFFF) : std::int32_t(depth) - (best & 0x7FFFFF);
    }
}

} // namespace kxn::ref
