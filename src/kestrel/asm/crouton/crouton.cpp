// Crouton conversions: each pixel's channels move as 32-element runs between the flat row and the block
// row. The 8-bit forms are plain fixed-size copies that g++ turns into vector moves at -O3; the 16-bit
// forms, which interleave (or separate) the two columns of a pair, run through the kernel dispatch.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crouton/crouton.h"
#include "crouton/crouton_walk.h"

namespace {

using kxn::crouton_conv_desc;
using namespace kxn::crouton_walk;

void to_blocks_b(const crouton_conv_desc &dsc, const u8 *src) {
    const std::uint64_t W = dsc.width, D = dsc.depth;
    const u8 *end = src + std::uint64_t{dsc.height} * W * D;
    for_each_block<8>(dsc, [&](void *block, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
        u8 *blk = static_cast<u8 *>(block);
        const BlockSpan sp = span_of(dsc, hb, wb, db, 8);
        const u8 *s0 = src + ((hb * 8) * W + wb * 8) * D + db * 32;
        if (sp.full(8)) {
            for (unsigned r = 0; r < 8; ++r) {
                const u8 *s = s0 + r * W * D;
                u8 *o = blk + r * 256;
                if (D == 32) {
                    std::memcpy(o, s, 256); // the block row's 8 pixels lie side by side
                } else {
                    for (unsigned c = 0; c < 8; ++c)
                        std::memcpy(o + c * 32, s + c * D, 32);
                }
            }
            return;
        }
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned c = 0; c < 8; ++c) {
                u8 *o = blk + r * 256 + c * 32;
                const unsigned n = r < sp.rows && c < sp.cols ? sp.chans : 0;
                const u8 *s = s0 + (r * W + c) * D;
                if (n != 0 && s + 32 <= end) {
                    // A whole run read (it ends inside the source) and the lanes past the depth zeroed.
                    u8 t[32];
                    std::memcpy(t, s, 32);
                    for (unsigned k = 0; k < 32; ++k)
                        o[k] = k < n ? t[k] : 0;
                    continue;
                }
                if (n != 0) std::memcpy(o, s, n);
                std::memset(o + n, 0, 32 - n);
            }
    });
}

void from_blocks_b(u8 *dst, const crouton_conv_desc &dsc, std::int64_t pitch) {
    const std::uint64_t D = dsc.depth;
    for_each_block<8>(dsc, [&](void *block, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
        const u8 *blk = static_cast<const u8 *>(block);
        const BlockSpan sp = span_of(dsc, hb, wb, db, 8);
        u8 *d0 = dst + static_cast<std::int64_t>(hb * 8) * pitch + wb * 8 * D + db * 32;
        if (sp.full(8)) {
            for (unsigned r = 0; r < 8; ++r) {
                u8 *o = d0 + r * pitch;
                if (D == 32) {
                    std::memcpy(o, blk + r * 256, 256);
                } else {
                    for (unsigned c = 0; c < 8; ++c)
                        std::memcpy(o + c * D, blk + r * 256 + c * 32, 32);
                }
            }
            return;
        }
        for (unsigned r = 0; r < sp.rows; ++r)
            for (unsigned c = 0; c < sp.cols; ++c)
                std::memcpy(d0 + r * pitch + c * D, blk + r * 256 + c * 32, sp.chans);
    });
}

} // namespace

extern "C" {

void convert_to_crouton_b(const kxn::crouton_conv_desc *desc, int block_width, const void *src) {
    if (block_width == 8) to_blocks_b(*desc, static_cast<const u8 *>(src));
}
void convert_to_crouton_h(const kxn::crouton_conv_desc *desc, const void *src) {
    kxn::crouton_detail::to_blocks_h(*desc, static_cast<const u16 *>(src));
}
// On the host the general loop already takes the whole-run path wherever it can; the two named forms
// keep the dispatch visible and share it.
void convert_to_crouton_h_dLE32(const kxn::crouton_conv_desc *desc, const void *src) {
    kxn::crouton_detail::to_blocks_h(*desc, static_cast<const u16 *>(src));
}
void convert_to_crouton_h_dEQ64m(const kxn::crouton_conv_desc *desc, const void *src) {
    kxn::crouton_detail::to_blocks_h(*desc, static_cast<const u16 *>(src));
}
void convert_to_crouton_h_wrapper(const kxn::crouton_conv_desc *desc, const void *src) {
    switch (kxn::crouton_h_kernel_for(desc->depth)) {
    case kxn::crouton_h_kernel::small_depth:
        convert_to_crouton_h_dLE32(desc, src);
        break;
    case kxn::crouton_h_kernel::depth_multiple_of_64:
        convert_to_crouton_h_dEQ64m(desc, src);
        break;
    case kxn::crouton_h_kernel::general:
        convert_to_crouton_h(desc, src);
        break;
    }
}

void convert_from_crouton_b(void *dst, const kxn::crouton_conv_desc *desc, int block_height, std::int32_t row_pitch) {
    if (block_height == 8) from_blocks_b(static_cast<u8 *>(dst), *desc, row_pitch);
}
void convert_from_crouton_h(void *dst, const kxn::crouton_conv_desc *desc, std::int32_t row_pitch) {
    kxn::crouton_detail::from_blocks_h(static_cast<u16 *>(dst), *desc, row_pitch);
}

} // extern "C"
