// Scalar references of the crouton conversions: every element of every touched block placed by its
// in-block index.

#include <cstdint>
#include <cstring>

#include "crouton/crouton.h"

namespace {

using kxn::crouton_desc;

// Element index of (row, column, channel) inside a block.
unsigned in_block_b(unsigned r, unsigned c, unsigned k) {
    return kxn::crouton_offset(1, r, c, k);
}
unsigned in_block_h(unsigned r, unsigned c, unsigned k) {
    return kxn::crouton_offset(2, r, c, k);
}
// The first argument has to equal the size of the element type this index is paired with, here the
// 32-bit one. Blocks then narrow to two columns, since 8 x 2 x 32 elements of 4 bytes fill the
// same 2048 bytes as 8 x 8 x 32 single bytes.
unsigned in_block_w(unsigned r, unsigned c, unsigned k) {
    return kxn::crouton_offset(4, r, c, k);
}

// Walks blocks rather than flat elements, so each touched block is written in full and positions
// outside the region become zero. With H = 9 there are two block rows, and the second holds one
// real row and seven zero rows.
template <typename T, unsigned BW, unsigned (*InBlock)(unsigned, unsigned, unsigned)>
void to_blocks(const crouton_desc &dsc, const void *src) {
    const T *s = static_cast<const T *>(src);
    const std::uint64_t H = dsc.height, W = dsc.width, D = dsc.depth;
    const std::uint64_t hb_n = (H + 7) / 8, wb_n = (W + BW - 1) / BW, db_n = (D + 31) / 32;
    for (std::uint64_t hb = 0; hb < hb_n; ++hb)
        for (std::uint64_t wb = 0; wb < wb_n; ++wb)
            for (std::uint64_t db = 0; db < db_n; ++db) {
                T *blk = static_cast<T *>(dsc.blocktab[hb * dsc.row_blocks + wb * dsc.depth_blocks + db]);
                for (unsigned r = 0; r < 8; ++r)
                    for (unsigned c = 0; c < BW; ++c)
                        for (unsigned k = 0; k < 32; ++k) {
                            const std::uint64_t h = hb * 8 + r, w = wb * BW + c, d = db * 32 + k;
                            T v{};
                            // The flat source is packed without row padding: W = 3 and D = 40 put
                            // (1, 2, 5) at (1 * 3 + 2) * 40 + 5 = 205. All three bounds must be
                            // tested before the read, because a column or channel past its limit
                            // would otherwise alias an element further along.
                            if (h < H && w < W && d < D) std::memcpy(&v, &s[(h * W + w) * D + d], sizeof(T));
                            blk[InBlock(r, c, k)] = v;
                        }
            }
}

// Walks the region's elements, so block padding is never read and the gap between a row's end and
// the next pitch is never written. The pitch is added to an index on a T pointer and therefore
// counts elements, not bytes.
template <typename T, unsigned BW, unsigned (*InBlock)(unsigned, unsigned, unsigned)>
void from_blocks(void *dst, const crouton_desc &dsc, std::int64_t pitch) {
    T *o = static_cast<T *>(dst);
    for (std::uint64_t h = 0; h < dsc.height; ++h)
        for (std::uint64_t w = 0; w < dsc.width; ++w)
            for (std::uint64_t d = 0; d < dsc.depth; ++d) {
                const T *blk = static_cast<const T *>(
                    dsc.blocktab[(h / 8) * dsc.row_blocks + (w / BW) * dsc.depth_blocks + d / 32]);
                o[h * pitch + w * dsc.depth + d] = blk[InBlock(h % 8, w % BW, d % 32)];
            }
}

} // namespace

namespace kxn::ref {

void convert_to_crouton_b(const crouton_desc *desc, int block_width, const void *src) {
    // Any width other than 8 leaves the blocks untouched.
    if (block_width == 8) to_blocks<std::uint8_t, 8, in_block_b>(*desc, src);
}
void convert_to_crouton_h(const crouton_desc *desc, const void *src) {
    to_blocks<std::uint16_t, 4, in_block_h>(*desc, src);
}
void convert_from_crouton_b(void *dst, const crouton_desc *desc, int block_height, std::int32_t row_pitch) {
    // Blocks of bh rows of 2048 / bh bytes, 64 / bh columns of 32 channels.
    const crouton_desc &dsc = *desc;
    // block_height must be nonzero and divide 64, as nothing here checks it. A value of 8 gives 8
    // columns and 256-byte rows; 2 gives 32 columns and 1024-byte rows. Either way a block holds
    // 2048 bytes.
    const std::uint64_t bh = static_cast<unsigned>(block_height), bw = 64 / bh, row_bytes = 2048 / bh;
    auto *o = static_cast<std::uint8_t *>(dst);
    for (std::uint64_t h = 0; h < dsc.height; ++h)
        for (std::uint64_t w = 0; w < dsc.width; ++w)
            for (std::uint64_t d = 0; d < dsc.depth; ++d) {
                const auto *blk = static_cast<const std::uint8_t *>(
                    dsc.blocktab[(h / bh) * dsc.row_blocks + (w / bw) * dsc.depth_blocks + d / 32]);
                o[static_cast<std::int64_t>(h) * row_pitch + w * dsc.depth + d] =
                    blk[(h % bh) * row_bytes + (w % bw) * 32 + d % 32];
            }
}
// A row_pitch of 128 advances 256 bytes per row here, because it counts 16-bit elements.
void convert_from_crouton_h(void *dst, const crouton_desc *desc, std::int32_t row_pitch) {
    from_blocks<std::uint16_t, 4, in_block_h>(dst, *desc, row_pitch);
}
void convert_from_crouton_b_wrapper(void *dst, const crouton_desc *desc, int block_height, std::int32_t row_pitch) {
    convert_from_crouton_b(dst, desc, block_height, row_pitch);
}
void convert_from_crouton_b_align(void *dst, const crouton_desc *desc, int block_height, std::int32_t row_pitch) {
    convert_from_crouton_b(dst, desc, block_height, row_pitch);
}
void convert_from_crouton_w(void *dst, const crouton_desc *desc, std::int32_t row_pitch) {
    from_blocks<std::uint32_t, 2, in_block_w>(dst, *desc, row_pitch);
}
// Gathers n single-position items into packed rows of depth bytes, reading only row 0, column 0 of
// each block. Every item owns a run of consecutive table entries. With depth = 40 a run is two
// blocks, so item 1, channel 35 comes from entry 3, channel 3, and lands at byte 75.
void flatten_crouton_b_1x1(void *dst, void *const *blocktab, std::uint32_t depth, std::uint32_t n) {
    auto *o = static_cast<std::uint8_t *>(dst);
    // Widening before the addition keeps a depth close to the 32-bit limit from wrapping.
    const std::uint64_t per = (std::uint64_t{depth} + 31) / 32;
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t k = 0; k < depth; ++k)
            o[i * depth + k] = static_cast<const std::uint8_t *>(blocktab[i * per + k / 32])[in_block_b(0, 0, k % 32)];
}

} // namespace kxn::ref
