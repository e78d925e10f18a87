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
// touch are not written. Converting out of blocks writes the region's elements only.

#include <cstddef>
#include <cstdint>

namespace kxn {

// The conversion descriptor: the batch's first block-table entry, D / 32, (W / BW) x (D / 32), then the
// region's width, height and depth.
struct crouton_conv_desc {
    void *const *blocks;
    std::uint32_t depth_blocks;
    std::uint32_t row_blocks;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
};

// Which 16-bit kernel convert_to_crouton_h_wrapper runs for a depth.
enum class crouton_h_kernel { small_depth, depth_multiple_of_64, general };
constexpr crouton_h_kernel crouton_h_kernel_for(std::uint32_t depth) {
    return depth <= 32       ? crouton_h_kernel::small_depth
           : depth % 64 == 0 ? crouton_h_kernel::depth_multiple_of_64
                             : crouton_h_kernel::general;
}

} // namespace kxn

extern "C" {
// 8-bit flat [h][w][d] at src into blocks; block_width must be 8 (nothing happens otherwise).
void convert_to_crouton_b(const kxn::crouton_conv_desc *desc, int block_width, const void *src);
// 16-bit flat [h][w][d] at src into interleaved blocks, any depth.
void convert_to_crouton_h(const kxn::crouton_conv_desc *desc, const void *src);
// The same for a depth of at most 32, and for a depth that is a multiple of 64.
void convert_to_crouton_h_dLE32(const kxn::crouton_conv_desc *desc, const void *src);
void convert_to_crouton_h_dEQ64m(const kxn::crouton_conv_desc *desc, const void *src);
// Picks one of the three by the region's depth (crouton_h_kernel_for).
void convert_to_crouton_h_wrapper(const kxn::crouton_conv_desc *desc, const void *src);

// Blocks into flat rows: row h of the region starts at dst + h x row pitch, its pixels d elements apart.
// The 8-bit pitch is in bytes (block_height must be 8), the 16-bit pitch in elements.
void convert_from_crouton_b(void *dst, const kxn::crouton_conv_desc *desc, int block_height, std::int32_t row_pitch);
void convert_from_crouton_h(void *dst, const kxn::crouton_conv_desc *desc, std::int32_t row_pitch);
}

// Scalar references, one element at a time by the in-block index formula.
namespace kxn::ref {
void convert_to_crouton_b(const crouton_conv_desc *desc, int block_width, const void *src);
void convert_to_crouton_h(const crouton_conv_desc *desc, const void *src);
void convert_from_crouton_b(void *dst, const crouton_conv_desc *desc, int block_height, std::int32_t row_pitch);
void convert_from_crouton_h(void *dst, const crouton_conv_desc *desc, std::int32_t row_pitch);
} // namespace kxn::ref

#endif
