// The 8-bit crouton-to-flat conversion. Channel runs are whole 32-byte moves that the compiler turns into
// vector loads and stores, short last runs included where the row has room; a region exactly one depth
// block deep copies each block row as one run, since its columns then lie back to back in both layouts.

#include <algorithm>
#include <cstring>

#include "crouton_flat/crouton_flat.h"

namespace kxn {

void convert_from_crouton_b(void *dst, const CroutonDesc &desc, unsigned block_height, std::size_t row_pitch) {
    const unsigned bh = block_height;
    if (bh < 1 || bh > 64 || (bh & (bh - 1)) != 0) return;
    const std::size_t bw = 64 / bh, row_bytes = 2048 / bh;
    const std::size_t W = desc.width, H = desc.height, D = desc.depth;
    const std::size_t n_db = (D + 31) / 32, tail = D - (n_db - 1) * 32;
    auto *out = static_cast<unsigned char *>(dst);
    // One block column of one block row at a time, so that its blocks stay in cache while their rows are
    // taken. In a row the short last runs go first, as whole 32-byte moves where the row has room: what
    // they spill lands in channels of later columns or of the whole runs, all written after them.
    for (std::size_t h0 = 0, hb = 0; h0 < H; h0 += bh, ++hb) {
        void *const *brow = desc.blocks + hb * desc.row_blocks;
        const std::size_t rows = std::min<std::size_t>(bh, H - h0);
        for (std::size_t w0 = 0, wb = 0; w0 < W; w0 += bw, ++wb) {
            const std::size_t cols = std::min(bw, W - w0);
            void *const *blocks = brow + wb * desc.depth_blocks;
            for (std::size_t r = 0; r < rows; ++r) {
                unsigned char *o = out + (h0 + r) * row_pitch + w0 * D;
                const std::size_t in_row = r * row_bytes;
                if (D == 32) {
                    // Columns lie back to back in both layouts.
                    std::memcpy(o, static_cast<const unsigned char *>(blocks[0]) + in_row, cols * 32);
                    continue;
                }
                std::size_t full = n_db;
                if (tail != 32) {
                    --full;
                    const unsigned char *src = static_cast<const unsigned char *>(blocks[full]) + in_row;
                    unsigned char *to = o + full * 32;
                    for (std::size_t c = 0; c < cols; ++c) {
                        if ((W - (w0 + c)) * D >= n_db * 32)
                            std::memcpy(to + c * D, src + c * 32, 32);
                        else
                            std::memcpy(to + c * D, src + c * 32, tail);
                    }
                }
                for (std::size_t db = 0; db < full; ++db) {
                    const unsigned char *src = static_cast<const unsigned char *>(blocks[db]) + in_row;
                    unsigned char *to = o + db * 32;
                    for (std::size_t c = 0; c < cols; ++c)
                        std::memcpy(to + c * D, src + c * 32, 32);
                }
            }
        }
    }
}

} // namespace kxn
