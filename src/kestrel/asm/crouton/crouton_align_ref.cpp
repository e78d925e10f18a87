// Scalar references of the realignment kernels: every element of every written block row fetched by its
// source coordinates through the in-block index.

#include <cstdint>
#include <cstring>

#include "crouton/crouton.h"

namespace {

using kxn::crouton_desc;

// Rows and columns shift by r0 and c0 while channels keep their place. Columns and channels run to
// the next whole block, but rows stop at H, so later rows of the last block row are left as they
// were.
template <typename T, unsigned BW>
void align(const crouton_desc &dst, const crouton_desc &src, unsigned r0, unsigned c0,
           unsigned (*in_block)(unsigned, unsigned, unsigned)) {
    const std::uint64_t H = dst.height, W = dst.width, D = dst.depth;
    for (std::uint64_t h = 0; h < H; ++h)
        for (std::uint64_t x = 0; x < (W + BW - 1) / BW * BW; ++x)
            for (std::uint64_t d = 0; d < (D + 31) / 32 * 32; ++d) {
                T *ob = static_cast<T *>(dst.blocktab[h / 8 * dst.row_blocks + x / BW * dst.depth_blocks + d / 32]);
                T v{};
                // Only columns past W become zero: with W = 5 and BW = 8, columns 5 to 7. Channels
                // past D in a valid column are copied from the source block's own padding.
                if (x < W) {
                    // The start is added before splitting into block and in-block parts, so a read
                    // can cross into the next block: c0 = 6 and x = 3 with BW = 8 give sx = 9,
                    // which is column 1 of block column 1.
                    const std::uint64_t sh = h + r0, sx = x + c0;
                    const T *sb = static_cast<const T *>(
                        src.blocktab[sh / 8 * src.row_blocks + sx / BW * src.depth_blocks + d / 32]);
                    std::memcpy(&v, &sb[in_block(sh % 8, sx % BW, d % 32)], sizeof(T));
                }
                ob[in_block(h % 8, x % BW, d % 32)] = v;
            }
}

unsigned in_block_b(unsigned r, unsigned c, unsigned k) {
    return kxn::crouton_offset(1, r, c, k);
}
unsigned in_block_h(unsigned r, unsigned c, unsigned k) {
    return kxn::crouton_offset(2, r, c, k);
}

} // namespace

namespace kxn::ref {

void align_crouton_b(const crouton_desc *dst, const crouton_desc *src, std::uint32_t start_unit) {
    // The low three bits of start_unit pick the column and the next three the row, so 29 means row
    // 3, column 5. Higher bits drop out, so src must already begin at the block holding the start.
    align<std::uint8_t, 8>(*dst, *src, (start_unit / 8) % 8, start_unit % 8, in_block_b);
}

void align_crouton_h(const crouton_desc *dst, const crouton_desc *src, std::uint32_t start_col,
                     std::uint32_t start_row) {
    align<std::uint16_t, 4>(*dst, *src, start_row % 8, start_col % 4, in_block_h);
}

} // namespace kxn::ref
