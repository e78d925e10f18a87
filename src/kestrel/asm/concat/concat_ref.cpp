// Scalar references of the concatenation kernels: one element at a time, each addressed by the in-block
// index of its element size.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "concat/concat.h"

namespace {

using u8 = unsigned char;

// Both element sizes give a 256-byte block row: 8 columns x 32 channels x 1 byte, or 4 x 32 x 2.
unsigned block_width(unsigned es) {
    return es == 1 ? 8 : 4;
}
u8 *blk(const kxn::crouton_desc *d, std::size_t i) {
    return static_cast<u8 *>(d->blocktab[i]);
}

// The offset o splits into q whole depth blocks and a shift r inside a block. With o = 40, q = 1
// and r = 8, so input block j lands in output blocks j + 1 and, for what crosses the group, j + 2.
// Inputs go in ascending offset order, because each call also copies the padding of its last depth
// block.
void depth_ref(unsigned es, const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::int32_t o) {
    const int h = int(in->height), w = int(in->width), d = int(in->depth);
    if (h <= 0) return;
    const unsigned bw = block_width(es), r = unsigned(o) % 32, q = unsigned(o) / 32;
    for (int R = 0; R * 8 < h; ++R) {
        // The last block row may be short: h = 10 gives m = 8, then 2. Rows past the height are
        // not written, while columns always go out a full block wide.
        const int m = h - 8 * R < 8 ? h - 8 * R : 8;
        for (int C = 0; C * int(bw) < w; ++C)
            for (int j = 0; j * 32 < d; ++j) {
                const int rem = d - 32 * j;
                const u8 *src = blk(in, std::size_t(R) * in->row_blocks + std::size_t(C) * in->depth_blocks + j);
                const std::size_t a = std::size_t(R) * out->row_blocks + std::size_t(C) * out->depth_blocks + q + j;
                for (int y = 0; y < m; ++y)
                    for (unsigned x = 0; x < bw; ++x)
                        for (unsigned k = 0; k < 32; ++k) {
                            // With r = 8, input channels 0..23 go to channels 8..31 of block a and
                            // 24..31 to channels 0..7 of block a + 1. The next block's table entry
                            // is looked up only when valid channels reach it: 8 valid channels at
                            // r = 8 end at 16, so a + 1 is left alone and need not exist.
                            const unsigned c = r + k;
                            if (c < 32)
                                std::memcpy(blk(out, a) + kxn::crouton_byte_offset(es, y, x, c),
                                            src + kxn::crouton_byte_offset(es, y, x, k), es);
                            else if (r != 0 && rem + int(r) > 32)
                                std::memcpy(blk(out, a + 1) + kxn::crouton_byte_offset(es, y, x, c - 32),
                                            src + kxn::crouton_byte_offset(es, y, x, k), es);
                        }
            }
    }
}

void n2_ref(unsigned es, const kxn::crouton_desc *out, const kxn::crouton_desc *in0, const kxn::crouton_desc *in1) {
    const int h = int(in0->height), w = int(in0->width);
    const unsigned d0 = in0->depth, bw = block_width(es);
    if (h <= 0) return;
    for (int R = 0; R * 8 < h; ++R) {
        const int m = h - 8 * R < 8 ? h - 8 * R : 8;
        for (int C = 0; C * int(bw) < w; ++C) {
            // One index serves both inputs, so in1 must share in0's block layout; its own
            // descriptor fields are not consulted here.
            const std::size_t ii = std::size_t(R) * in0->row_blocks + std::size_t(C) * in0->depth_blocks;
            const std::size_t oi = std::size_t(R) * out->row_blocks + std::size_t(C) * out->depth_blocks;
            const u8 *a = blk(in0, ii), *b = blk(in1, ii);
            u8 *dst = blk(out, oi);
            for (int y = 0; y < m; ++y)
                for (unsigned x = 0; x < bw; ++x)
                    for (unsigned c = 0; c < 32; ++c) {
                        u8 *p = dst + kxn::crouton_byte_offset(es, y, x, c);
                        // For d0 = 12, channels 0..11 come from in0 and 12..23 from in1. Channels
                        // 24..31 then differ by element size: the 8-bit form carries on into in1's
                        // channels 12..19, the 16-bit form writes zeros.
                        if (c < d0)
                            std::memcpy(p, a + kxn::crouton_byte_offset(es, y, x, c), es);
                        else if (es == 1 || c < 2 * d0)
                            std::memcpy(p, b + kxn::crouton_byte_offset(es, y, x, c - d0), es);
                        else
                            std::memset(p, 0, es);
                    }
        }
    }
}

// Channel maps within one tile of count 128-byte vectors: dst channel c takes src channel c - shift when
// that lies in 0..31 and take(c) holds.
template <typename Take> void tile_ref(unsigned es, u8 *dst, const u8 *src, int shift, std::int32_t count, Take take) {
    // A 128-byte vector holds four columns of 8-bit elements or two of 16-bit ones, addressed as
    // the start of block row 0.
    const unsigned cols = 128 / (32 * es);
    for (std::int32_t v = 0; v < count; ++v)
        for (unsigned x = 0; x < cols; ++x)
            for (unsigned c = 0; c < 32; ++c) {
                const int k = int(c) - shift;
                // A skipped channel keeps what dst already holds, which lets the two merges of one
                // shift share a destination tile.
                if (!take(c) || k < 0 || k >= 32) continue;
                std::memcpy(dst + std::size_t(v) * 128 + kxn::crouton_byte_offset(es, 0, x, c),
                            src + std::size_t(v) * 128 + kxn::crouton_byte_offset(es, 0, x, unsigned(k)), es);
            }
}

} // namespace

namespace kxn::ref {

void concat_depth_crouton_b(const crouton_desc *out, const crouton_desc *in, std::int32_t o) {
    depth_ref(1, out, in, o);
}
void concat_depth_crouton_h(const crouton_desc *out, const crouton_desc *in, std::int32_t o) {
    depth_ref(2, out, in, o);
}
void concat_depth_crouton_n2_b(const crouton_desc *out, const crouton_desc *in0, const crouton_desc *in1) {
    n2_ref(1, out, in0, in1);
}
void concat_depth_crouton_n2_h(const crouton_desc *out, const crouton_desc *in0, const crouton_desc *in1) {
    n2_ref(2, out, in0, in1);
}
void concat_depth_tile_b(unsigned char *dst, const unsigned char *src, std::int32_t o, std::int32_t count) {
    const unsigned r = unsigned(o) % 32;
    tile_ref(1, dst, src, int(r), count, [r](unsigned c) { return c >= r; });
}
void concat_depth_tile_h(unsigned char *dst, const unsigned char *src, std::int32_t o, std::int32_t count) {
    const unsigned r = unsigned(o) % 32;
    tile_ref(2, dst, src, int(r), count, [r](unsigned c) { return c >= r; });
}
void concat_depth_tile_spill_b(unsigned char *dst, const unsigned char *src, std::int32_t o, std::int32_t count) {
    const unsigned r = unsigned(o) % 32;
    // The negative shift selects the source's tail: with r = 8, dst channels 0..7 take source
    // channels 24..31. With r = 0 nothing is written.
    tile_ref(1, dst, src, int(r) - 32, count, [r](unsigned c) { return c < r; });
}
void concat_depth_tile_spill_h(unsigned char *dst, const unsigned char *src, std::int32_t o, std::int32_t count) {
    const unsigned r = unsigned(o) % 32;
    tile_ref(2, dst, src, int(r) - 32, count, [r](unsigned c) { return c < r; });
}

void concat_height_crouton_b(const crouton_desc *out, const crouton_desc *in, std::int32_t r, std::int32_t start) {
    const int h = int(in->height), w = int(in->width), d = int(in->depth);
    if (h <= 0) return;
    // For example, start = 19 gives column 3 and row 2 of the first block.
    const unsigned col0 = unsigned(start) % 8, row0 = (unsigned(start) / 8) % 8;
    const unsigned in_cols = in->row_blocks / in->depth_blocks;
    for (int i = 0; i < h; ++i) {
        // Rows are walked singly because the two sides cross block rows at different times: with
        // row0 = 2 and r = 5, the output moves to its next block row at i = 3 and the input at i =
        // 6.
        const unsigned yi = unsigned(i) + row0, yo = unsigned(r + i);
        for (int C = 0; C * 8 < w; ++C)
            for (int j = 0; j * 32 < d; ++j) {
                u8 *dst = blk(out, std::size_t(yo / 8) * out->row_blocks + std::size_t(C) * out->depth_blocks + j);
                for (unsigned x = 0; x < 8; ++x) {
                    // With col0 = 3, output columns 0..4 read input columns 3..7 of the same block
                    // column, and columns 5..7 read from the next one.
                    unsigned xi = 8 * unsigned(C) + col0 + x, bc = xi / 8;
                    // The clamp keeps the table lookup inside the input's own block row; only the
                    // block changes, as xi still supplies the column for the in-block offset.
                    if (bc >= in_cols) bc = in_cols - 1;
                    const u8 *src =
                        blk(in, std::size_t(yi / 8) * in->row_blocks + std::size_t(bc) * in->depth_blocks + j);
                    for (unsigned c = 0; c < 32; ++c)
                        dst[kxn::crouton_byte_offset(1, yo, x, c)] = src[kxn::crouton_byte_offset(1, yi, xi, c)];
                }
            }
    }
}

// Elements are copied as bytes, so neither dst nor the sources need alignment. With n = 3 and s =
// 2, pixel 4 of source 1 goes from byte 8 to byte (4 x 3 + 1) x 2 = 26.
int concat_depth1_interleave(std::int32_t n, std::int32_t s, std::uint32_t count, void *dst, const void *const *srcs) {
    auto *d = static_cast<u8 *>(dst);
    for (std::uint32_t p = 0; p < count; ++p)
        for (std::int32_t k = 0; k < n; ++k)
            std::memcpy(d + (std::size_t(p) * n + k) * s, static_cast<const u8 *>(srcs[k]) + std::size_t(p) * s, s);
    return 0;
}

// Joins byte runs of differing widths, pixel by pixel. Each source is packed at its own width,
// while dst advances by dst_stride, and bytes between the summed widths and the stride stay
// untouched. With widths 3 and 5 and stride 8, pixel 2 takes bytes 6..8 and 10..14 into dst
// 16..23.
void concat_depth_runs(std::uint8_t *dst, std::size_t dst_stride, const std::uint8_t *const *srcs,
                       const std::size_t *widths, std::uint32_t n, std::size_t first, std::size_t count) {
    // The index p is absolute, so dst and srcs point at pixel 0 even when first is not 0, and a
    // range can be split across calls.
    for (std::size_t p = first; p < first + count; ++p) {
        std::size_t at = p * dst_stride;
        for (std::uint32_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < widths[k]; ++i)
                dst[at++] = srcs[k][p * widths[k] + i];
    }
}

} // namespace kxn::ref
