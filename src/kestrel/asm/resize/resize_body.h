#ifndef KXN_ASM_RESIZE_BODY_H
#define KXN_ASM_RESIZE_BODY_H

// The two slice bodies over a set of steps (the dispatched kernels, or their references), so that the fast
// forms and the references walk the slice the same way and differ only in the steps.

#include <algorithm>
#include <cstdint>

#include "common/crouton_desc.h"
#include "kxn/log.h"
#include "resize/resize.h"

namespace kxn::resize_body {

// The slice operators' source-file name, which their log lines carry.
inline constexpr const char *kLogFile = "resize_bilinear_general";

// The vertical weight of a height coordinate over h rows (scale 240 or 32768): the fraction is dropped
// below row 0 and at or beyond the last row, where the clamped row is used alone.
struct RowAt {
    unsigned i0;
    std::uint32_t w;
};
inline RowAt row_at(std::int64_t c, unsigned h, std::uint32_t scale) {
    const std::int64_t ip = c >> 32;
    if (ip < 0) return {0, 0};
    if (ip >= std::int64_t(h) - 1) return {h - 1, 0};
    const std::uint64_t f = static_cast<std::uint32_t>(c);
    return {static_cast<unsigned>(ip), static_cast<std::uint32_t>((f * scale) >> 32)};
}

// The first input column any output column of the slice blends (its lowest coordinate, clamped to the
// window): the columns before it are neither read nor blended.
inline unsigned first_column(const ResizeSliceArgs &a, std::int64_t x0) {
    const std::int64_t last = resize_coord_at(x0, a.out_w - 1, a.w_step);
    const std::int64_t lo = (last < x0 ? last : x0) >> 32;
    return lo < 0 ? 0u : lo >= std::int64_t(a.in_cols) ? a.in_cols - 1 : unsigned(lo);
}

// Input rows [first, first + count) held by tiles, one tile of block-width columns per slot.
template <unsigned Slots> struct RowTiles {
    alignas(128) std::uint8_t slots[Slots][kResizeTileSlotBytes];
    const std::uint8_t *tile[Slots] = {};
    unsigned first = 0, count = 0;

    // Rows lo..hi must be held; when they are not, min(H - lo, 4) rows from lo are read.
    void hold(const ResizeSliceArgs &a, unsigned lo, unsigned hi, unsigned b, unsigned d, unsigned t0, unsigned ntiles,
              unsigned bw) {
        if (count != 0 && lo >= first && hi < first + count) return;
        first = lo;
        count = std::min(a.in_h - lo, kResizeTileRows);
        for (unsigned t = t0; t < ntiles; ++t)
            tile[t] = a.in->read(count, slots[t], b, int(lo), int(t * bw), int(d));
    }
    const std::uint8_t *row(unsigned t, unsigned r) const { return tile[t] + (r - first) * 256u; }
};

template <class Steps> void slice_u8(const ResizeSliceArgs &a) {
    constexpr unsigned kSlots = kResizeMaxInColsU8 / 8;
    RowTiles<kSlots> in;
    alignas(128) std::uint16_t vert[kResizeMaxInColsU8 * 64];
    alignas(128) std::uint8_t blocks[kResizeMaxCols / 8][2048];
    const unsigned n = a.in_cols, ntiles = (n + 7) / 8, nblocks = (a.out_w + 7) / 8;
    if (a.out_h == 0 || a.out_w == 0 || a.in_h == 0 || n == 0) return;
    std::uint8_t *block_ptrs[kResizeMaxCols / 8];
    for (unsigned k = 0; k < nblocks; ++k)
        block_ptrs[k] = blocks[k];
    const std::int64_t x0 = resize_coord_add(a.w_start, kResizeWBiasU8);
    const unsigned t0 = first_column(a, x0) / 8;
    ResizeColumnU8 cols[kResizeMaxCols];
    for (unsigned j = 0; j < a.out_w; ++j)
        cols[j] = resize_column_u8(resize_coord_at(x0, j, a.w_step), n);
    for (unsigned b = 0; b < a.batches; ++b)
        for (unsigned d = 0; d < a.depth; d += 32) {
            // The output's own blocks where it lends them all and nothing is requantized (a requantize pass
            // covers whole blocks), so that the rows land in place rather than through a copy of each block
            // at the end; else the stack's.
            std::uint8_t *dst[kResizeMaxCols / 8];
            bool lent = !a.requantize;
            for (unsigned k = 0; k < nblocks && lent; ++k)
                lent = (dst[k] = a.out->lend(b, int(8 * k), int(d))) != nullptr;
            std::uint8_t *const *rows = lent ? dst : block_ptrs;
            const auto blend = [&](unsigned row, std::uint32_t half) {
                Steps::hblend_u8(rows, row, vert, half, cols, a.out_w);
            };
            in.count = 0;
            std::int64_t c = resize_coord_add(a.h_start, kResizeHBiasU8);
            for (unsigned r = 0; r < a.out_h;) {
                const RowAt p = row_at(c, a.in_h, 240);
                const std::int64_t c1 = resize_coord_add(c, a.h_step);
                // An even row and the next share one pass when their coordinates have the same integer part.
                const bool pair = (r & 1u) == 0 && r + 1 < a.out_h && (c1 >> 32) == (c >> 32);
                const RowAt q = pair ? row_at(c1, a.in_h, 240) : p;
                const bool second = p.w != 0 || q.w != 0;
                in.hold(a, p.i0, second ? p.i0 + 1 : p.i0, b, d, t0, ntiles, 8);
                if (a.trace)
                    NN_LOG(11,
                           "%s:1277:qu8 resize_bilinear_slice: output row %u of %u, offs=0x%llx; starting input "
                           "row=%u next input row=%d; nwide=%u input tiles have h [%d,%d)\n",
                           kLogFile, r, a.out_h, static_cast<unsigned long long>(c), p.i0,
                           int(second ? p.i0 + 1 : p.i0), n, int(in.first), int(in.first + in.count));
                const std::uint32_t off0 = (p.i0 - in.first) * 256u, off1 = second ? off0 + 256u : off0;
                Steps::vblend_u8(vert + 64 * 8 * t0, in.tile + t0, off0, off1, p.w, q.w, n - 8 * t0);
                blend(r, 0);
                if (pair) blend(r + 1, 1);
                r += pair ? 2 : 1;
                c = pair ? resize_coord_add(c1, a.h_step) : c1;
            }
            if (lent) continue;
            if (a.requantize) Steps::requant_u8(block_ptrs, block_ptrs, nblocks, a.scale_word, a.offset_word);
            for (unsigned k = 0; k < nblocks; ++k)
                a.out->write(a.out_h, blocks[k], b, 0, int(8 * k), int(d));
        }
}

template <class Steps> void slice_u16(const ResizeSliceArgs &a) {
    constexpr unsigned kSlots = kResizeMaxInColsU16 / 4;
    RowTiles<kSlots> in;
    alignas(128) std::uint32_t vert[kResizeMaxInColsU16 * 32];
    alignas(128) std::uint16_t blocks[kResizeMaxCols / 4][1024];
    const unsigned n = a.in_cols, ntiles = (n + 3) / 4, nblocks = (a.out_w + 3) / 4;
    if (a.out_h == 0 || a.out_w == 0 || a.in_h == 0 || n == 0) return;
    std::uint16_t *block_ptrs[kResizeMaxCols / 4];
    for (unsigned k = 0; k < nblocks; ++k)
        block_ptrs[k] = blocks[k];
    const std::int64_t x0 = resize_coord_add(a.w_start, kResizeBiasU16);
    const unsigned t0 = first_column(a, x0) / 4;
    for (unsigned b = 0; b < a.batches; ++b)
        for (unsigned d = 0; d < a.depth; d += 32) {
            in.count = 0;
            std::int64_t c = resize_coord_add(a.h_start, kResizeBiasU16);
            for (unsigned r = 0; r < a.out_h; ++r, c = resize_coord_add(c, a.h_step)) {
                const RowAt p = row_at(c, a.in_h, 32768);
                in.hold(a, p.i0, p.w != 0 ? p.i0 + 1 : p.i0, b, d, t0, ntiles, 4);
                if (a.trace)
                    NN_LOG(11,
                           "%s:1430:qu16 resize_bilinear_slice: output row %u of %u, offs=0x%llx; starting input "
                           "row = %u, next input row %d; nwide=%u input tiles have h [%d,%d)\n",
                           kLogFile, r, a.out_h, static_cast<unsigned long long>(c), p.i0,
                           int(p.w != 0 ? p.i0 + 1 : p.i0), n, int(in.first), int(in.first + in.count));
                for (unsigned t = t0; t < ntiles; ++t) {
                    const auto *r0 = reinterpret_cast<const std::uint16_t *>(in.row(t, p.i0));
                    const auto *r1 = p.w != 0 ? reinterpret_cast<const std::uint16_t *>(in.row(t, p.i0 + 1)) : r0;
                    Steps::vblend_u16(vert + 32 * 4 * t, r0, r1, p.w, std::min(4u, n - 4 * t));
                }
                Steps::hblend_u16(&blocks[0][0] + r * kxn::crouton_row_pitch(2), vert, a.out_w, x0, a.w_step, n);
            }
            if (a.requantize) Steps::requant_u16(block_ptrs, block_ptrs, nblocks, a.scale_word, a.offset_word, 1);
            for (unsigned k = 0; k < nblocks; ++k)
                a.out->write(a.out_h, reinterpret_cast<const std::uint8_t *>(blocks[k]), b, 0, int(4 * k), int(d));
        }
}

} // namespace kxn::resize_body

#endif
