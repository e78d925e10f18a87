// Scalar references of the crouton-to-flat conversions, one element at a time.

#include <cstring>

#include "crouton_flat/crouton_flat.h"

namespace kxn::ref {

namespace {
// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
// Zero would pass that test as well, so the lower bound has to exclude it.
bool valid_block_height(unsigned bh) {
    return bh >= 1 && bh <= 64 && (bh & (bh - 1)) == 0;
}
} // namespace

void convert_from_crouton_b(void *dst, const CroutonDesc &desc, unsigned block_height, std::size_t row_pitch) {
    // Must come before the divisions by bh below.
    if (!valid_block_height(block_height)) return;
    const unsigned bh = block_height, bw = 64 / bh, row_bytes = 2048 / bh;
    auto *out = static_cast<unsigned char *>(dst);
    for (std::size_t h = 0; h < desc.height; ++h)
        for (std::size_t w = 0; w < desc.width; ++w)
            for (std::size_t d = 0; d < desc.depth; ++d) {
                const std::size_t block = (h / bh) * desc.row_blocks + (w / bw) * desc.depth_blocks + d / 32;
                const auto *b = static_cast<const unsigned char *>(desc.blocks[block]);
                // With bh = 2, element (3, 33, 40) lies in block row 1, block column 1, depth
                // block 1, at byte 1 * 1024 + 1 * 32 + 8 = 1064.
                out[h * row_pitch + w * desc.depth + d] = b[(h % bh) * row_bytes + (w % bw) * 32 + d % 32];
            }
}

void convert_from_crouton_h(void *dst, const CroutonDesc &desc, std::size_t row_pitch) {
    auto *out = static_cast<std::uint16_t *>(dst);
    for (std::size_t h = 0; h < desc.height; ++h)
        for (std::size_t w = 0; w < desc.width; ++w)
            for (std::size_t d = 0; d < desc.depth; ++d) {
                const std::size_t block = (h / 8) * desc.row_blocks + (w / 4) * desc.depth_blocks + d / 32;
                const auto *b = static_cast<const unsigned char *>(desc.blocks[block]);
                // A row has 128 elements, 64 for each column pair, with the pair's two columns
                // alternating. Element (1, 3, 5) is at 128 + 64 + 10 + 1 = 203.
                const std::size_t at = (h % 8) * 128 + ((w >> 1) & 1) * 64 + (d % 32) * 2 + (w & 1);
                std::uint16_t v;
                // The index counts elements and the pointer counts bytes, hence the doubling;
                // copying bytes asks no alignment of the block.
                std::memcpy(&v, b + at * 2, 2);
                out[h * row_pitch + w * desc.depth + d] = v;
            }
}

} // namespace kxn::ref
