#ifndef KXN_ASM_CROUTON_WALK_H
#define KXN_ASM_CROUTON_WALK_H

// The block walk the crouton conversions share, with every target's build of the 16-bit bodies: which
// blocks a region touches and how much of each lies inside it.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crouton/crouton.h"

namespace kxn::crouton_walk {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

// The block at (block row, block column, depth block) of a batch.
inline void *block_at(const crouton_conv_desc &dsc, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
    return dsc.blocks[hb * dsc.row_blocks + wb * dsc.depth_blocks + db];
}

// Rows, columns and channels of one block that lie inside the region (the rest of the block is outside).
struct BlockSpan {
    unsigned rows, cols, chans;
    bool full(unsigned bw) const { return rows == 8 && cols == bw && chans == 32; }
};
inline BlockSpan span_of(const crouton_conv_desc &dsc, std::uint64_t hb, std::uint64_t wb, std::uint64_t db,
                         unsigned bw) {
    auto part = [](std::uint64_t n, std::uint64_t at, unsigned side) {
        return static_cast<unsigned>(std::min<std::uint64_t>(side, n - at));
    };
    return {part(dsc.height, hb * 8, 8), part(dsc.width, wb * bw, bw), part(dsc.depth, db * 32, 32)};
}

// Calls f(block, hb, wb, db) for every block the region touches, block row by block row.
template <unsigned BW, typename F> void for_each_block(const crouton_conv_desc &dsc, F &&f) {
    const std::uint64_t hb_n = (std::uint64_t{dsc.height} + 7) / 8, wb_n = (std::uint64_t{dsc.width} + BW - 1) / BW,
                        db_n = (std::uint64_t{dsc.depth} + 31) / 32;
    for (std::uint64_t hb = 0; hb < hb_n; ++hb)
        for (std::uint64_t wb = 0; wb < wb_n; ++wb)
            for (std::uint64_t db = 0; db < db_n; ++db)
                f(block_at(dsc, hb, wb, db), hb, wb, db);
}

} // namespace kxn::crouton_walk

namespace kxn::crouton_detail {
// The 16-bit bodies, built per vector target and chosen at run time (dispatch/crouton_dispatch.cpp).
void to_blocks_h(const crouton_conv_desc &dsc, const std::uint16_t *src);
void from_blocks_h(std::uint16_t *dst, const crouton_conv_desc &dsc, std::int64_t pitch);
} // namespace kxn::crouton_detail

#endif
