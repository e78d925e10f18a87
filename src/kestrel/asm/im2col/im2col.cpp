// The first-layer gathers: each output cell is assembled from one contiguous run of the flat input per
// window row (fw din elements, or t din in the two-row form), then stored as one 32-channel run. Block
// pointers are looked up once per cell.

#include <algorithm>
#include <cstring>

#include "im2col/im2col.h"

namespace {

using kxn::crouton_desc;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

template <typename E> inline E *cell_at(const crouton_desc &d, u32 y, u32 x) {
    if constexpr (sizeof(E) == 1) {
        E *b = static_cast<E *>(d.blocktab[std::size_t{y / 8} * d.row_blocks + std::size_t{x / 8} * d.depth_blocks]);
        return b + (y % 8) * 256 + (x % 8) * 32;
    } else {
        E *b = static_cast<E *>(d.blocktab[std::size_t{y / 8} * d.row_blocks + std::size_t{x / 4} * d.depth_blocks]);
        return b + (y % 8) * 128 + ((x / 2) % 2) * 64 + (x % 2);
    }
}

template <typename E> inline void store_cell(E *dst, const E *run) {
    if constexpr (sizeof(E) == 1) {
        std::memcpy(dst, run, 32);
    } else {
        for (unsigned c = 0; c < 32; ++c)
            dst[2 * c] = run[c];
    }
}

// Output (y, x) takes `rows` runs of `run` elements: run r from input row row_step y + r at column
// col_step x, placed at channel r run. Input past its rows or columns reads as 0.
template <typename E>
void gather(const crouton_desc &o, const E *in, u32 in_h, u32 in_w, u32 din, u32 rows, u32 row_step, u32 col_step,
            u32 run) {
    if (std::uint64_t{rows} * run > 32 || din == 0) return;
    const std::size_t pitch = std::size_t{in_w} * din;
    for (u32 y = 0; y < o.height; ++y)
        for (u32 x = 0; x < o.width; ++x) {
            E cell[32] = {};
            const std::uint64_t X0 = std::uint64_t{col_step} * x;
            const u32 avail = X0 >= in_w ? 0u : static_cast<u32>(std::min<std::uint64_t>(run, (in_w - X0) * din));
            for (u32 r = 0; r < rows; ++r) {
                const std::uint64_t Y = std::uint64_t{row_step} * y + r;
                if (Y >= in_h || avail == 0) continue;
                std::memcpy(cell + r * run, in + Y * pitch + X0 * din, avail * sizeof(E));
            }
            store_cell(cell_at<E>(o, y, x), cell);
        }
}

template <typename E>
void one_row(const crouton_desc *o, const E *in, u32 in_h, u32 in_w, u32 din, u32 fh, u32 fw, u32 sh, u32 sw) {
    gather<E>(*o, in, in_h, in_w, din, fh, sh, sw, fw * din);
}

} // namespace

extern "C" {

void im2col_u8(const crouton_desc *out, u32 rows_per_block, u32 in_h, const u8 *in, u32 in_w, u32 din, u32 fh, u32 fw,
               u32 sh, u32 sw) {
    if (rows_per_block == 8) one_row<u8>(out, in, in_h, in_w, din, fh, fw, sh, sw);
}
void im2col_u8_och_gt_32(const crouton_desc *out, u32 rows_per_block, u32 in_h, const u8 *in, u32 in_w, u32 din,
                         u32 /*fh*/, u32 fw, u32 /*sh*/, u32 /*sw*/) {
    const u32 t = kxn::im2col::two_row_taps(din, fw);
    if (rows_per_block == 8) gather<u8>(*out, in, in_h, in_w, din, 2, 2, 2, t * din);
}
void im2col_b_3x3x3_stride2(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h) {
    one_row<u8>(out, in, in_h, row_bytes / 3, 3, 3, 3, 2, 2);
}
void im2col_b_2x2x3_stride2(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h) {
    one_row<u8>(out, in, in_h, row_bytes / 3, 3, 2, 2, 2, 2);
}
void im2col_b_4x4xn_stride4(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h, u32 n) {
    if (n == 1 || n == 2) one_row<u8>(out, in, in_h, row_bytes / n, n, 4, 4, 4, 4);
}
void im2col_b_3x3x3_stride1(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h) {
    one_row<u8>(out, in, in_h, row_bytes / 3, 3, 3, 3, 1, 1);
}
void im2col_b_3x3x1_stride2(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h) {
    one_row<u8>(out, in, in_h, row_bytes, 1, 3, 3, 2, 2);
}
void im2col_u16(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w, u32 din, u32 fh, u32 fw, u32 sh, u32 sw) {
    one_row<u16>(out, in, in_h, in_w, din, fh, fw, sh, sw);
}
void im2col_h_3x3x3_stride2(const crouton_desc *out, const u16 *in, u32 row_elements, u32 in_h) {
    one_row<u16>(out, in, in_h, row_elements / 3, 3, 3, 3, 2, 2);
}
void im2col_h_4x4x1_stride4(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    one_row<u16>(out, in, in_h, in_w, 1, 4, 4, 4, 4);
}
void im2col_h_3x3x3_stride1(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    one_row<u16>(out, in, in_h, in_w, 3, 3, 3, 1, 1);
}
void im2col_h_3x3x1_stride1(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    one_row<u16>(out, in, in_h, in_w, 1, 3, 3, 1, 1);
}
void im2col_h_1x1x2_stride1(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    one_row<u16>(out, in, in_h, in_w, 2, 1, 1, 1, 1);
}
void im2col_h_1x1x3_stride1(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    one_row<u16>(out, in, in_h, in_w, 3, 1, 1, 1, 1);
}
void im2col_h_2x2x1_stride2(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    one_row<u16>(out, in, in_h, in_w, 1, 2, 2, 2, 2);
}

void im2col_h_1x1x4_stride1(const crouton_desc *out, const u16 *src) {
    const u32 W = out->width, H = out->height, wide = (W + 3) / 4 * 4;
    for (u32 y = 0; y < H; ++y) {
        const u16 *row = src + std::size_t{y} * W * 4;
        for (u32 x = 0; x < wide; ++x) {
            u16 cell[32] = {};
            if (x < W) std::memcpy(cell, row + std::size_t{x} * 4, 8);
            u16 *b = static_cast<u16 *>(out->blocktab[std::size_t{y / 8} * out->row_blocks + x / 4]);
            store_cell(b + (y % 8) * 128 + ((x / 2) % 2) * 64 + (x % 2), cell);
        }
    }
}

} // extern "C"
