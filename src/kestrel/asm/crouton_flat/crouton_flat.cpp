// The 8-bit crouton-to-flat conversion. Channel runs are whole 32-byte moves that the compiler turns into
// vector loads and stores; a region exactly one depth block deep copies each block row as one run, since
// its columns then lie back to back in both layouts.

#include <algorithm>
#include <cstring>

#include "crouton_flat/crouton_flat.h"

namespace kxn {

void convert_from_crouton_b(void *dst, const CroutonDesc &desc, unsigned block_height, std::size_t row_pitch) {
    const unsigned bh = block_height;
    if (bh < 1 || bh > 64 || (bh & (bh - 1)) != 0) return;
    const std::size_t bw = 64 / bh, row_bytes = 2048 / bh;
    const std::size_t W = desc.width, H = desc.height, D = desc.depth;
    auto *out = static_cast<unsigned char *>(dst);
    for (std::size_t h = 0; h < H; ++h) {
        void *const *brow = desc.blocks + (h / bh) * desc.row_blocks;
        const std::size_t r = (h % bh) * row_bytes;
        unsigned char *orow = out + h * row_pitch;
        for (std::size_t w0 = 0, wb = 0; w0 < W; w0 += bw, ++wb) {
            const std::size_t cols = std::min(bw, W - w0);
            for (std::size_t d0 = 0, db = 0; d0 < D; d0 += 32, ++db) {
                const auto *src = static_cast<const unsigned char *>(brow[wb * desc.depth_blocks + db]) + r;
                unsigned char *o = orow + w0 * D + d0;
                if (D == 32) {
                    std::memcpy(o, src, cols * 32);
                } else if (D - d0 >= 32) {
                    for (std::size_t c = 0; c < cols; ++c)
                        std::memcpy(o + c * D, src + c * 32, 32);
                } else {
                    const std::size_t ch = D - d0;
                    for (std::size_t c = 0; c < cols; ++c)
                        std::memcpy(o + c * D, src + c * 32, ch);
                }
            }
        }
    }
}

} // namespace kxn
