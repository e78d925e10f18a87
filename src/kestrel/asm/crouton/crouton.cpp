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

// The block at (block row, block column, depth block) of a batch.
inline void *block_at(const crouton_conv_desc &dsc, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
    return dsc.blocks[hb * dsc.row_blocks + wb * dsc.depth_blocks + db];
}

// Rows, columns and channels of one block that lie inside the region (the rest of the block is outside).
struct BlockSpan {
    unsigned rows, cols, chans;
    bool full(unsigned bw) const { return rows == 8 && cols == bw && chans == 32; }
};
inline BlockSpan span_of(const crouton_conv_desc &dsc, std::uint64_t hb, std::uint64_t wb, std::uint64_t db,
                         unsigned bw) {
    auto part = [](std::uint64_t n, std::uint64_t at, unsigned side) {
        return static_cast<unsigned>(std::min<std::uint64_t>(side, n - at));
    };
    return {part(dsc.height, hb * 8, 8), part(dsc.width, wb * bw, bw), part(dsc.depth, db * 32, 32)};
}

// Calls f(block, hb, wb, db) for every block the region touches, block row by block row.
template <unsigned BW, typename F> void for_each_block(const crouton_conv_desc &dsc, F &&f) {
    const std::uint64_t hb_n = (std::uint64_t{dsc.height} + 7) / 8, wb_n = (std::uint64_t{dsc.width} + BW - 1) / BW,
                        db_n = (std::uint64_t{dsc.depth} + 31) / 32;
    for (std::uint64_t hb = 0; hb < hb_n; ++hb)
        for (std::uint64_t wb = 0; wb < wb_n; ++wb)
            for (std::uint64_t db = 0; db < db_n; ++db)
                f(block_at(dsc, hb, wb, db), hb, wb, db);
}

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

// n channels of a run into t (zeroed past n): a whole run read where it ends inside the source.
inline void load_run(u16 *t, const u16 *s, unsigned n, const u16 *end) {
    if (n == 0) return;
    if (s + 32 <= end) {
        u16 w[32];
        std::memcpy(w, s, 64);
        for (unsigned k = 0; k < 32; ++k)
            t[k] = k < n ? w[k] : 0;
    } else {
        std::memcpy(t, s, n * 2);
    }
}

void to_blocks_h(const crouton_conv_desc &dsc, const u16 *src) {
    const std::uint64_t W = dsc.width, D = dsc.depth;
    const u16 *end = src + std::uint64_t{dsc.height} * W * D;
    for_each_block<4>(dsc, [&](void *block, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
        u16 *blk = static_cast<u16 *>(block);
        const BlockSpan sp = span_of(dsc, hb, wb, db, 4);
        const u16 *s0 = src + ((hb * 8) * W + wb * 4) * D + db * 32;
        if (sp.full(4)) {
            for (unsigned r = 0; r < 8; ++r) {
                const u16 *s = s0 + r * W * D;
                interleave32(blk + r * 128, s, s + D);
                interleave32(blk + r * 128 + 64, s + 2 * D, s + 3 * D);
            }
            return;
        }
        // Partial runs go through zeroed copies so the missing lanes come out 0.
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned pair = 0; pair < 2; ++pair) {
                u16 a[32] = {}, b[32] = {};
                const unsigned c = pair * 2;
                load_run(a, s0 + (r * W + c) * D, r < sp.rows && c < sp.cols ? sp.chans : 0, end);
                load_run(b, s0 + (r * W + c + 1) * D, r < sp.rows && c + 1 < sp.cols ? sp.chans : 0, end);
                interleave32(blk + r * 128 + pair * 64, a, b);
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

void from_blocks_h(u16 *dst, const crouton_conv_desc &dsc, std::int64_t pitch) {
    const std::uint64_t D = dsc.depth;
    for_each_block<4>(dsc, [&](void *block, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
        const u16 *blk = static_cast<const u16 *>(block);
        const BlockSpan sp = span_of(dsc, hb, wb, db, 4);
        u16 *d0 = dst + static_cast<std::int64_t>(hb * 8) * pitch + wb * 4 * D + db * 32;
        if (sp.full(4)) {
            for (unsigned r = 0; r < 8; ++r) {
                u16 *o = d0 + r * pitch;
                separate32(o, o + D, blk + r * 128);
                separate32(o + 2 * D, o + 3 * D, blk + r * 128 + 64);
            }
            return;
        }
        for (unsigned r = 0; r < sp.rows; ++r)
            for (unsigned pair = 0; pair < 2; ++pair) {
                const unsigned c = pair * 2;
                if (c >= sp.cols) break;
                u16 a[32], b[32];
                separate32(a, b, blk + r * 128 + pair * 64);
                u16 *o = d0 + r * pitch + c * D;
                std::memcpy(o, a, sp.chans * 2);
                if (c + 1 < sp.cols) std::memcpy(o + D, b, sp.chans * 2);
            }
    });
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
