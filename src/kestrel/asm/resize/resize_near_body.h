#ifndef KXN_ASM_RESIZE_NEAR_BODY_H
#define KXN_ASM_RESIZE_NEAR_BODY_H

// The nearest-neighbour slice body over a gather step (the fast copies, or their element-by-element
// references), so that both walk the slice the same way and differ only in the step.

#include <algorithm>
#include <cstdint>

#include "kxn/log.h"
#include "resize/resize.h"

namespace kxn::resize_near_body {

inline constexpr const char *kLogFile = "resizenear_opt";

// E-byte codes: a tile is Bw columns of 32 channels, a tile row 256 bytes.
template <unsigned E> struct Geometry {
    static constexpr unsigned kBlockCols = E == 1 ? 8 : 4;
    static constexpr unsigned kLimit = E == 1 ? kResizeMaxInColsU8 : kResizeMaxInColsU16;
    static constexpr unsigned kSlots = kLimit / kBlockCols;
    static constexpr unsigned kBlocks = kResizeMaxCols / kBlockCols;
};

// Gather: output rows r .. r + rows - 1 of the blocks from input rows held by tiles (row r + t at offset
// rofs[t] in each tile), the window column cols[j] for output column j < wo. Steps::gather_uE(blocks, r, rows,
// tiles, rofs, cols, wo).
template <class Steps, unsigned E> void slice(const ResizeNearArgs &a) {
    using G = Geometry<E>;
    alignas(128) std::uint8_t slots[G::kSlots][kResizeTileSlotBytes];
    const std::uint8_t *tile[G::kSlots]; // set for every tile of the window before a gather reads it
    alignas(128) std::uint8_t blocks[G::kBlocks][2048];
    std::uint32_t cols[kResizeMaxCols];
    const unsigned n = a.in_cols, ntiles = (n + G::kBlockCols - 1) / G::kBlockCols,
                   nblocks = (a.out_w + G::kBlockCols - 1) / G::kBlockCols;
    if (a.out_b == 0 || a.out_h == 0 || a.out_w == 0 || a.in_b == 0 || a.in_h == 0 || n == 0 || a.depth == 0) return;
    std::int64_t x = resize_coord_add(a.w_start, kResizeNearBias);
    for (unsigned j = 0; j < a.out_w; ++j, x = resize_coord_add(x, a.w_step))
        cols[j] = resize_near_index(x, n);
    std::int64_t cb = resize_coord_add(a.b_start, kResizeNearBatchBias);
    for (unsigned ob = 0; ob < a.out_b; ++ob, cb = resize_coord_add(cb, a.b_step)) {
        const unsigned ib = a.in_b == a.out_b ? ob : resize_near_index(cb, a.in_b);
        for (unsigned d = 0; d < a.depth; d += 32) {
            // The output's own blocks where it lends them all and nothing is requantized (a requantize pass
            // covers whole blocks), else the stack's, written by tiles at the end.
            std::uint8_t *dst[G::kBlocks];
            bool lent = !a.requantize;
            for (unsigned k = 0; k < nblocks && lent; ++k)
                lent = (dst[k] = a.out->lend(ob, int(G::kBlockCols * k), int(d))) != nullptr;
            if (!lent)
                for (unsigned k = 0; k < nblocks; ++k)
                    dst[k] = blocks[k];
            unsigned first = 0, count = 0;
            std::int64_t c = resize_coord_add(a.h_start, kResizeNearBias);
            for (unsigned r = 0; r < a.out_h;) {
                unsigned ih = resize_near_index(c, a.in_h);
                if (count == 0 || ih < first || ih >= first + count) {
                    first = ih;
                    count = std::min(a.in_h - ih, kResizeTileRows);
                    for (unsigned t = 0; t < ntiles; ++t)
                        tile[t] = a.in->read(count, slots[t], ib, int(first), int(t * G::kBlockCols), int(d));
                }
                if (a.trace)
                    NN_LOG(11,
                           "%s:%d:%s resize_near_slice: output row %u of %u, offs=0x%llX; starting input row = %u; "
                           "nwide=%u input tiles have h [%u,%u)\n",
                           kLogFile, E == 1 ? 558 : 511, E == 1 ? "qu8" : "16b", r, a.out_h,
                           static_cast<unsigned long long>(c), ih, ntiles, first, first + count);
                // The following rows whose input rows the tiles hold go in one gather; traced, an even row
                // and the next that reads the same input row, so that each gather has its line.
                std::uint32_t rofs[kResizeMaxRows];
                unsigned rows = 0;
                const unsigned ih0 = ih;
                const unsigned most = !a.trace ? a.out_h - r : (r & 1u) == 0 && r + 1 < a.out_h ? 2 : 1;
                do {
                    rofs[rows++] = (ih - first) * 256u;
                    c = resize_coord_add(c, a.h_step);
                    if (rows == most) break;
                    ih = resize_near_index(c, a.in_h);
                } while (ih >= first && ih < first + count && (!a.trace || ih == ih0));
                if constexpr (E == 1)
                    Steps::gather_u8(dst, r, rows, tile, rofs, cols, a.out_w);
                else
                    Steps::gather_u16(reinterpret_cast<std::uint16_t *const *>(dst), r, rows, tile, rofs, cols,
                                      a.out_w);
                r += rows;
            }
            if (a.requantize) {
                if constexpr (E == 1)
                    Steps::requant_u8(dst, dst, nblocks, a.scale_word, a.offset_word);
                else
                    Steps::requant_u16(reinterpret_cast<std::uint16_t *const *>(dst),
                                       reinterpret_cast<const std::uint16_t *const *>(dst), nblocks, a.scale_word,
                                       a.offset_word, 1);
            }
            if (!lent)
                for (unsigned k = 0; k < nblocks; ++k)
                    a.out->write(a.out_h, blocks[k], ob, 0, int(G::kBlockCols * k), int(d));
        }
    }
}

} // namespace kxn::resize_near_body

#endif
