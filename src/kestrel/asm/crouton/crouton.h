#ifndef KXN_ASM_CROUTON_H
#define KXN_ASM_CROUTON_H

// Conversions between flat (h, w, d) rows and crouton blocks, one batch at a time. A block holds 8 rows x
// BW columns x 32 channels (BW = 8 for 1-byte elements, 4 for 2-byte ones, whose column pairs are
// interleaved channel by channel); the blocks of a batch are reached through its block table in the order
// block row, block column, depth block.
//
// The region converted is (height, width, depth) of the descriptor, starting at row, column and channel 0
// of the batch's first block. Converting into blocks writes every byte of each block that the region
// touches: the positions of those blocks outside the region are set to zero. Blocks the region does not
// touch are not written. Converting out of blocks writes the region's elements only, for any destination
// alignment and pitch.
//
// The kernels check nothing: the block table holds every block the region needs and the arguments are
// those documented below.

#include <algorithm>
#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {

// The conversions take the descriptor of common/crouton_desc.h.

// Which 16-bit kernel convert_to_crouton_h_wrapper runs for a depth.
enum class crouton_h_kernel { small_depth, depth_multiple_of_64, general };
constexpr crouton_h_kernel crouton_h_kernel_for(std::uint32_t depth) {
    return depth <= 32       ? crouton_h_kernel::small_depth
           : depth % 64 == 0 ? crouton_h_kernel::depth_multiple_of_64
                             : crouton_h_kernel::general;
}

// The paths of convert_from_crouton_b, chosen by depth, then (above 64) by the alignment of the destination
// and the pitch and by the width. On this host every path walks the depth blocks through depth_blocks, so
// each holds for any padded depth; the choice still follows the device's table.
enum class crouton_b_path : std::uint8_t { small_depth, depth_17_to_32, depth_33_to_64, aligned, general };
inline crouton_b_path crouton_b_path_for(std::uint32_t depth, std::uint32_t width, const void *dst,
                                         std::int64_t pitch) {
    if (depth <= 16) return crouton_b_path::small_depth;
    if (depth <= 32) return crouton_b_path::depth_17_to_32;
    if (depth <= 64) return crouton_b_path::depth_33_to_64;
    const bool aligned =
        depth % 128 == 0 && reinterpret_cast<std::uintptr_t>(dst) % 128 == 0 && pitch % 128 == 0 && width % 4 == 0;
    return aligned ? crouton_b_path::aligned : crouton_b_path::general;
}
// The paths of convert_from_crouton_h (pitch in elements).
enum class crouton_h_path : std::uint8_t { small_depth, depth_64_aligned, general };
inline crouton_h_path crouton_h_path_for(std::uint32_t depth, const void *dst, std::int64_t pitch) {
    if (depth <= 32) return crouton_h_path::small_depth;
    if (depth == 64 && reinterpret_cast<std::uintptr_t>(dst) % 128 == 0 && (2 * pitch) % 128 == 0)
        return crouton_h_path::depth_64_aligned;
    return crouton_h_path::general;
}
// The blocks a region of the descriptor touches (columns of bw per block), and the 8-bit flat-to-crouton
// conversion of the blocks [first, end) of them in the walk's order (block row, block column, depth block):
// each block is written whole, by the same rules as convert_to_crouton_b, and no other is touched, so
// disjoint ranges may be converted at the same time. With stream, blocks on a 64-byte line are stored past
// the caches (for an image that other cores read next: their copies of its lines need no transfer before
// the write) and the call fences those stores before it returns; the bytes are the same.
inline std::uint64_t crouton_blocks_touched(const crouton_desc &dsc, unsigned bw) {
    return (std::uint64_t{dsc.height} + 7) / 8 * ((std::uint64_t{dsc.width} + bw - 1) / bw) *
           ((std::uint64_t{dsc.depth} + 31) / 32);
}
void convert_to_crouton_b_blocks(const crouton_desc &desc, const void *src, std::uint64_t first, std::uint64_t end,
                                 bool stream = false);
// The same conversion without the rows past the region: in a block that the region's last rows end inside, those
// rows are left as they were (a tensor's padding holds no defined values after a conversion, so a row of tokens,
// one row in each block's eight, moves an eighth of the bytes). Columns and channels past the region in the
// region's rows are zero as convert_to_crouton_b_blocks writes them.
void convert_to_crouton_b_region_rows(const crouton_desc &desc, const void *src, std::uint64_t first, std::uint64_t end,
                                      bool stream = false);
// 8-bit blocks of 8 rows into flat rows, as convert_from_crouton_b writes them, for a depth that is a
// multiple of 32: each row is written from its first byte to its last. With stream, rows that start on a
// 16-byte boundary are stored past the caches (for rows that another core reads next: on this host a line
// that a third core holds modified reads slower than memory) and the call fences those stores before it
// returns; the bytes are the same.
void convert_from_crouton_b_runs(void *dst, const crouton_desc &desc, std::int64_t row_pitch, bool stream);

// The path the calling thread's last call of each conversion took, for tests of the choice.
crouton_b_path last_crouton_b_path();
crouton_h_path last_crouton_h_path();

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
extern "C" {
#include "crouton/crouton_kernels.inc"
}
#undef KXN_KERNEL_PART

// Scalar references, one element at a time by the in-block index formula.
#define KXN_KERNEL_PART KXN_KERNEL_SKIP
namespace kxn::ref {
#include "crouton/crouton_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL_PART
#undef KXN_KERNEL

// The family's own: the block walk its bodies share, and the 16-bit bodies built per vector target and
// chosen at run time by the kernel dispatch. Not for callers.
namespace kxn::crouton_walk {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

// The block at (block row, block column, depth block) of a batch.
inline void *block_at(const crouton_desc &dsc, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
    return dsc.blocktab[hb * dsc.row_blocks + wb * dsc.depth_blocks + db];
}

// Rows, columns and channels of one block that lie inside the region (the rest of the block is outside).
struct BlockSpan {
    unsigned rows, cols, chans;
    bool full(unsigned bw) const { return rows == 8 && cols == bw && chans == 32; }
};
inline BlockSpan span_of(const crouton_desc &dsc, std::uint64_t hb, std::uint64_t wb, std::uint64_t db, unsigned bw) {
    auto part = [](std::uint64_t n, std::uint64_t at, unsigned side) {
        return static_cast<unsigned>(std::min<std::uint64_t>(side, n - at));
    };
    return {part(dsc.height, hb * 8, 8), part(dsc.width, wb * bw, bw), part(dsc.depth, db * 32, 32)};
}

// Calls f(block, hb, wb, db) for the blocks [first, end) of those the region touches, counted block row by
// block row, block column by block column, depth block by depth block.
template <unsigned BW, typename F>
void for_blocks_in(const crouton_desc &dsc, std::uint64_t first, std::uint64_t end, F &&f) {
    const std::uint64_t wb_n = (std::uint64_t{dsc.width} + BW - 1) / BW, db_n = (std::uint64_t{dsc.depth} + 31) / 32;
    end = std::min(end, crouton_blocks_touched(dsc, BW));
    if (first >= end) return;
    std::uint64_t hb = first / (wb_n * db_n), wb = first / db_n % wb_n, db = first % db_n;
    for (std::uint64_t i = first; i < end; ++i) {
        f(block_at(dsc, hb, wb, db), hb, wb, db);
        if (++db == db_n) {
            db = 0;
            if (++wb == wb_n) wb = 0, ++hb;
        }
    }
}
// Calls f(block, hb, wb, db) for every block the region touches, in that order.
template <unsigned BW, typename F> void for_each_block(const crouton_desc &dsc, F &&f) {
    for_blocks_in<BW>(dsc, 0, crouton_blocks_touched(dsc, BW), f);
}

} // namespace kxn::crouton_walk

namespace kxn::crouton_detail {
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "crouton/crouton_walk_kernels.inc"
#undef KXN_KERNEL_PART
} // namespace kxn::crouton_detail

#endif
