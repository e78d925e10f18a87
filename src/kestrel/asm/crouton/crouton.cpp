// Crouton conversions: each pixel's channels move as 32-element runs between the flat row and the block
// row; the 16-bit forms interleave (or separate) the two columns of a pair in one pass over the run.
// Plain loops over fixed-size runs, which g++ turns into vector moves and unpacks at -O3.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crouton/crouton.h"

namespace {

using kxn::crouton_conv_desc;
using u8 = std::uint8_t;
using u16 = std::uint16_t;

void to_blocks_b(const crouton_conv_desc &dsc, const u8 *src) {
    const std::uint64_t H = dsc.height, W = dsc.width, D = dsc.depth;
    const std::uint64_t hb_n = (H + 7) / 8, wb_n = (W + 7) / 8, db_n = (D + 31) / 32, db_full = D / 32;
    const unsigned tail = static_cast<unsigned>(D % 32);
    for (std::uint64_t hb = 0; hb < hb_n; ++hb) {
        void *const *row_tab = dsc.blocks + hb * dsc.row_blocks;
        for (unsigned r = 0; r < 8; ++r) {
            const std::uint64_t h = hb * 8 + r;
            for (std::uint64_t wb = 0; wb < wb_n; ++wb) {
                void *const *tab = row_tab + wb * dsc.depth_blocks;
                for (unsigned c = 0; c < 8; ++c) {
                    const std::uint64_t w = wb * 8 + c;
                    const std::size_t off = r * 256 + c * 32;
                    if (h >= H || w >= W) {
                        for (std::uint64_t db = 0; db < db_n; ++db)
                            std::memset(static_cast<u8 *>(tab[db]) + off, 0, 32);
                        continue;
                    }
                    const u8 *px = src + (h * W + w) * D;
                    for (std::uint64_t db = 0; db < db_full; ++db)
                        std::memcpy(static_cast<u8 *>(tab[db]) + off, px + db * 32, 32);
                    if (tail != 0) {
                        u8 *o = static_cast<u8 *>(tab[db_full]) + off;
                        std::memcpy(o, px + db_full * 32, tail);
                        std::memset(o + tail, 0, 32 - tail);
                    }
                }
            }
        }
    }
}

// One column pair of one block row: a and b are the two columns' 32-channel runs.
inline void interleave32(u16 *o, const u16 *a, const u16 *b) {
    for (unsigned k = 0; k < 32; ++k) {
        o[2 * k] = a[k];
        o[2 * k + 1] = b[k];
    }
}
inline void separate32(u16 *a, u16 *b, const u16 *in) {
    for (unsigned k = 0; k < 32; ++k) {
        a[k] = in[2 * k];
        b[k] = in[2 * k + 1];
    }
}

void to_blocks_h(const crouton_conv_desc &dsc, const u16 *src) {
    const std::uint64_t H = dsc.height, W = dsc.width, D = dsc.depth;
    const std::uint64_t hb_n = (H + 7) / 8, wb_n = (W + 3) / 4, db_n = (D + 31) / 32;
    static constexpr u16 kZero[32] = {};
    for (std::uint64_t hb = 0; hb < hb_n; ++hb) {
        void *const *row_tab = dsc.blocks + hb * dsc.row_blocks;
        for (unsigned r = 0; r < 8; ++r) {
            const std::uint64_t h = hb * 8 + r;
            for (std::uint64_t wb = 0; wb < wb_n; ++wb) {
                void *const *tab = row_tab + wb * dsc.depth_blocks;
                for (unsigned pair = 0; pair < 2; ++pair) {
                    const std::uint64_t w = wb * 4 + pair * 2;
                    const std::size_t off = r * 128 + pair * 64;
                    const bool has_a = h < H && w < W, has_b = h < H && w + 1 < W;
                    const u16 *pa = has_a ? src + (h * W + w) * D : nullptr;
                    const u16 *pb = has_b ? pa + D : nullptr;
                    for (std::uint64_t db = 0; db < db_n; ++db) {
                        u16 *o = static_cast<u16 *>(tab[db]) + off;
                        const std::uint64_t d0 = db * 32;
                        if (has_b && d0 + 32 <= D) {
                            interleave32(o, pa + d0, pb + d0);
                            continue;
                        }
                        // Partial runs go through zeroed copies so the missing lanes come out 0.
                        u16 a[32] = {}, b[32] = {};
                        const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(32, D - d0));
                        if (has_a) std::memcpy(a, pa + d0, n * 2);
                        if (has_b) std::memcpy(b, pb + d0, n * 2);
                        interleave32(o, has_a ? a : kZero, has_b ? b : kZero);
                    }
                }
            }
        }
    }
}

void from_blocks_b(u8 *dst, const crouton_conv_desc &dsc, std::int64_t pitch) {
    const std::uint64_t H = dsc.height, W = dsc.width, D = dsc.depth, db_full = D / 32;
    const unsigned tail = static_cast<unsigned>(D % 32);
    for (std::uint64_t h = 0; h < H; ++h) {
        void *const *row_tab = dsc.blocks + (h / 8) * dsc.row_blocks;
        u8 *row = dst + static_cast<std::int64_t>(h) * pitch;
        const std::size_t r_off = (h % 8) * 256;
        for (std::uint64_t w = 0; w < W; ++w) {
            void *const *tab = row_tab + (w / 8) * dsc.depth_blocks;
            const std::size_t off = r_off + (w % 8) * 32;
            u8 *px = row + w * D;
            for (std::uint64_t db = 0; db < db_full; ++db)
                std::memcpy(px + db * 32, static_cast<const u8 *>(tab[db]) + off, 32);
            if (tail != 0) std::memcpy(px + db_full * 32, static_cast<const u8 *>(tab[db_full]) + off, tail);
        }
    }
}

void from_blocks_h(u16 *dst, const crouton_conv_desc &dsc, std::int64_t pitch) {
    const std::uint64_t H = dsc.height, W = dsc.width, D = dsc.depth, db_n = (D + 31) / 32;
    for (std::uint64_t h = 0; h < H; ++h) {
        void *const *row_tab = dsc.blocks + (h / 8) * dsc.row_blocks;
        u16 *row = dst + static_cast<std::int64_t>(h) * pitch;
        const std::size_t r_off = (h % 8) * 128;
        for (std::uint64_t w = 0; w < W; w += 2) {
            void *const *tab = row_tab + (w / 4) * dsc.depth_blocks;
            const std::size_t off = r_off + ((w / 2) % 2) * 64;
            const bool has_b = w + 1 < W;
            u16 *pa = row + w * D;
            u16 *pb = pa + D;
            for (std::uint64_t db = 0; db < db_n; ++db) {
                const u16 *in = static_cast<const u16 *>(tab[db]) + off;
                const std::uint64_t d0 = db * 32;
                if (has_b && d0 + 32 <= D) {
                    separate32(pa + d0, pb + d0, in);
                    continue;
                }
                u16 a[32], b[32];
                separate32(a, b, in);
                const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(32, D - d0));
                std::memcpy(pa + d0, a, n * 2);
                if (has_b) std::memcpy(pb + d0, b, n * 2);
            }
        }
    }
}

} // namespace

extern "C" {

void convert_to_crouton_b(const kxn::crouton_conv_desc *desc, int block_width, const void *src) {
    if (block_width == 8) to_blocks_b(*desc, static_cast<const u8 *>(src));
}
void convert_to_crouton_h(const kxn::crouton_conv_desc *desc, const void *src) {
    to_blocks_h(*desc, static_cast<const u16 *>(src));
}
// On the host the general loop already takes the whole-run path wherever it can; the two named forms
// keep the dispatch visible and share it.
void convert_to_crouton_h_dLE32(const kxn::crouton_conv_desc *desc, const void *src) {
    to_blocks_h(*desc, static_cast<const u16 *>(src));
}
void convert_to_crouton_h_dEQ64m(const kxn::crouton_conv_desc *desc, const void *src) {
    to_blocks_h(*desc, static_cast<const u16 *>(src));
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
    from_blocks_h(static_cast<u16 *>(dst), *desc, row_pitch);
}

} // extern "C"
