// Realignment of crouton data that starts inside a block: each output block row is built from whole
// column runs of the source block rows (8-bit: two contiguous pieces per row; 16-bit: whole 128-byte column
// pairs for even start columns, the odd-column recombination otherwise).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "crouton/crouton.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "crouton/crouton_align.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::crouton::HWY_NAMESPACE {

namespace {

using kxn::crouton_desc;
using u8 = std::uint8_t;
using u16 = std::uint16_t;

// Source row (relative to the start block) of output row r of block row hb, as (block row, row in block).
struct RowAt {
    std::uint64_t block_row;
    unsigned row;
};
inline RowAt source_row(std::uint64_t hb, unsigned r, unsigned r0) {
    const std::uint64_t sr = r0 + hb * 8 + r;
    return {sr / 8, static_cast<unsigned>(sr % 8)};
}

inline const u8 *src_block(const crouton_desc &s, std::uint64_t br, std::uint64_t bc, std::uint64_t db) {
    return static_cast<const u8 *>(s.blocktab[br * s.row_blocks + bc * s.depth_blocks + db]);
}

} // namespace

void align_crouton_b(const crouton_desc *dst, const crouton_desc *src, std::uint32_t start_unit) {
    const unsigned r0 = (start_unit / 8) % 8, c0 = start_unit % 8;
    const std::uint64_t H = dst->height, W = dst->width, D = dst->depth;
    const std::uint64_t hb_n = (H + 7) / 8, wb_n = (W + 7) / 8, db_n = (D + 31) / 32;
    for (std::uint64_t hb = 0; hb < hb_n; ++hb) {
        const unsigned rows = static_cast<unsigned>(std::min<std::uint64_t>(8, H - hb * 8));
        for (std::uint64_t wb = 0; wb < wb_n; ++wb) {
            const unsigned cols = static_cast<unsigned>(std::min<std::uint64_t>(8, W - wb * 8));
            const unsigned first = std::min(cols, 8 - c0); // columns from the source's block column wb
            for (std::uint64_t db = 0; db < db_n; ++db) {
                u8 *out = static_cast<u8 *>(dst->blocktab[hb * dst->row_blocks + wb * dst->depth_blocks + db]);
                for (unsigned r = 0; r < rows; ++r) {
                    const RowAt sr = source_row(hb, r, r0);
                    u8 *o = out + kxn::crouton_offset(1, r, 0, 0);
                    const u8 *a = src_block(*src, sr.block_row, wb, db) + kxn::crouton_offset(1, sr.row, c0, 0);
                    std::memcpy(o, a, first * 32);
                    if (cols > first) {
                        const u8 *b = src_block(*src, sr.block_row, wb + 1, db) + kxn::crouton_offset(1, sr.row, 0, 0);
                        std::memcpy(o + first * 32, b, (cols - first) * 32);
                    }
                    if (cols < 8) std::memset(o + cols * 32, 0, (8 - cols) * 32);
                }
            }
        }
    }
}

void align_crouton_h(const crouton_desc *dst, const crouton_desc *src, std::uint32_t start_col,
                     std::uint32_t start_row) {
    const unsigned r0 = start_row % 8, c0 = start_col % 4;
    const std::uint64_t H = dst->height, W = dst->width, D = dst->depth;
    const std::uint64_t hb_n = (H + 7) / 8, wb_n = (W + 3) / 4, db_n = (D + 31) / 32;
    for (std::uint64_t hb = 0; hb < hb_n; ++hb) {
        const unsigned rows = static_cast<unsigned>(std::min<std::uint64_t>(8, H - hb * 8));
        for (std::uint64_t wb = 0; wb < wb_n; ++wb) {
            const unsigned cols = static_cast<unsigned>(std::min<std::uint64_t>(4, W - wb * 4));
            for (std::uint64_t db = 0; db < db_n; ++db) {
                u8 *out = static_cast<u8 *>(dst->blocktab[hb * dst->row_blocks + wb * dst->depth_blocks + db]);
                for (unsigned r = 0; r < rows; ++r) {
                    const RowAt sr = source_row(hb, r, r0);
                    for (unsigned p = 0; p < 2; ++p) {
                        u16 *op = reinterpret_cast<u16 *>(out) + kxn::crouton_run_offset(2, r, 2 * p);
                        const unsigned x0 = 2 * p; // first column of the pair in the block
                        if (c0 % 2 == 0 && x0 + 1 < cols) {
                            // Both columns of the pair come from one source pair.
                            const unsigned sc = c0 + x0;
                            const u16 *sb =
                                reinterpret_cast<const u16 *>(src_block(*src, sr.block_row, wb + sc / 4, db)) +
                                kxn::crouton_run_offset(2, sr.row, sc);
                            std::memcpy(op, sb, 128);
                            continue;
                        }
                        for (unsigned e = 0; e < 2; ++e) {
                            const unsigned x = x0 + e;
                            if (x >= cols) {
                                for (unsigned k = 0; k < 32; ++k)
                                    op[k * 2 + e] = 0;
                                continue;
                            }
                            const unsigned sc = c0 + x;
                            const u16 *sp =
                                reinterpret_cast<const u16 *>(src_block(*src, sr.block_row, wb + sc / 4, db)) +
                                kxn::crouton_run_offset(2, sr.row, sc);
                            const unsigned se = sc % 2;
                            for (unsigned k = 0; k < 32; ++k)
                                op[k * 2 + e] = sp[k * 2 + se];
                        }
                    }
                }
            }
        }
    }
}

} // namespace kxn::crouton::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
