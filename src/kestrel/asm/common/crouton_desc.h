#ifndef KXN_ASM_COMMON_CROUTON_DESC_H
#define KXN_ASM_COMMON_CROUTON_DESC_H

// Where an element of a crouton tensor lies, for every family that walks crouton blocks. A block holds 8 rows x
// BW columns x 32 channels: BW = 8 for 1-byte elements, channel-fastest; BW = 4 for 2-byte ones, whose column
// pairs are interleaved channel by channel (element (r, c, k) at 128 r + 64 (c / 2) + 2 k + c % 2); BW = 2 for
// 4-byte ones, channel-fastest. The blocks
// of a batch are reached through its block table in the order block row, block column, depth block.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kxn {

// The parameter block of the kernels that walk a batch's blocks, built by the caller per batch: the batch's
// first block-table entry, D / 32, (W / BW) x (D / 32), then the region's width, height and depth. Callers
// looping over batches advance blocktab by (H / 8) x row_blocks entries.
struct crouton_desc {
    void *const *blocktab;
    std::uint32_t depth_blocks;
    std::uint32_t row_blocks;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
};

inline constexpr std::size_t kCroutonBlockBytes = 2048;

// Columns of a block for elements of elem_bytes bytes (1, 2 or 4).
constexpr unsigned crouton_block_cols(unsigned elem_bytes) {
    return elem_bytes == 1 ? 8u : elem_bytes == 2 ? 4u : 2u;
}

// The index (in elements) inside its block of the element at row, column and channel of a crouton tensor
// with elem_bytes-byte elements (1, 2 or 4; 4-byte blocks hold 2 columns, channel-fastest). Only the place
// inside the block counts: the row modulo 8, the column modulo the block's columns, the channel modulo 32.
constexpr std::uint32_t crouton_offset(unsigned elem_bytes, std::uint32_t row, std::uint32_t col, std::uint32_t chan) {
    return elem_bytes == 1   ? (row % 8) * 256 + (col % 8) * 32 + chan % 32
           : elem_bytes == 2 ? (row % 8) * 128 + ((col / 2) % 2) * 64 + (chan % 32) * 2 + col % 2
                             : (row % 8) * 64 + (col % 2) * 32 + chan % 32;
}

// The same place in bytes from the block's start.
constexpr std::uint32_t crouton_byte_offset(unsigned elem_bytes, std::uint32_t row, std::uint32_t col,
                                            std::uint32_t chan) {
    return elem_bytes * crouton_offset(elem_bytes, row, col, chan);
}

// Elements from one block row to the next, for loops that step a row index already inside its block.
constexpr std::uint32_t crouton_row_pitch(unsigned elem_bytes) {
    return crouton_offset(elem_bytes, 1, 0, 0);
}

// The first element of the channel run that holds column col of row: the column's 32 channels, or for 2-byte
// elements the 64 of its column pair, interleaved.
constexpr std::uint32_t crouton_run_offset(unsigned elem_bytes, std::uint32_t row, std::uint32_t col) {
    return crouton_offset(elem_bytes, row, elem_bytes == 2 ? col & ~1u : col, 0);
}

} // namespace kxn

namespace kxn::crouton_pos {

template <unsigned ES> constexpr unsigned kBW = crouton_block_cols(ES);

// The first element of the 32-channel run of pixel (y, x) in depth block db of a batch, extra entries on from
// the descriptor's first block-table entry.
template <unsigned ES>
inline auto *run_at(const kxn::crouton_desc &d, std::uint64_t extra, unsigned y, unsigned x, unsigned db) {
    using E = std::conditional_t<ES == 1, std::uint8_t, std::uint16_t>;
    E *b = static_cast<E *>(
        d.blocktab[extra + (y / 8) * std::uint64_t{d.row_blocks} + (x / kBW<ES>)*std::uint64_t{d.depth_blocks} + db]);
    return b + crouton_offset(ES, y, x, 0);
}

// The bytes of element (y, x, c) of a batch, extra entries on from the descriptor's first block-table entry.
template <unsigned ES>
inline unsigned char *elem_at(const kxn::crouton_desc &d, std::uint64_t extra, unsigned y, unsigned x, unsigned c) {
    static_assert(ES == 1 || ES == 2, "run_at walks 1- and 2-byte blocks");
    return reinterpret_cast<unsigned char *>(run_at<ES>(d, extra, y, x, c / 32)) + crouton_byte_offset(ES, 0, 0, c);
}

} // namespace kxn::crouton_pos

#endif
