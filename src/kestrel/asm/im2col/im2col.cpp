// The first-layer gathers: each output cell is assembled from one contiguous run of the flat input per
// window row (fw din elements, or t din in the two-row form), then stored as one 32-channel run. The walk
// goes output block by output block (block pointers looked up once per block); a full block is gathered in a
// buffer and streamed out whole (common/block_stream.h).

#include <algorithm>
#include <cstring>

#include "common/block_stream.h"
#include "common/crouton_desc.h"
#include "im2col/im2col.h"

namespace {

using kxn::crouton_desc;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

template <typename E> inline E *cell_at(const crouton_desc &d, u32 y, u32 x) {
    if constexpr (sizeof(E) == 1) {
        E *b = static_cast<E *>(d.blocktab[std::size_t{y / 8} * d.row_blocks + std::size_t{x / 8} * d.depth_blocks]);
        return b + kxn::crouton_offset(1, y, x, 0);
    } else {
        E *b = static_cast<E *>(d.blocktab[std::size_t{y / 8} * d.row_blocks + std::size_t{x / 4} * d.depth_blocks]);
        return b + kxn::crouton_offset(2, y, x, 0);
    }
}

// A 16-bit cell's channels are every other halfword, the halfwords between the neighbouring column's: they
// are stored as the low (even column) or high (odd column) halves of whole words, which vectorise.
template <bool High> inline void merge_halves(std::uint32_t *__restrict words, const u16 *__restrict run) {
    for (unsigned c = 0; c < 32; ++c)
        words[c] = High ? (words[c] & 0xFFFFu) | (std::uint32_t{run[c]} << 16) : (words[c] & 0xFFFF0000u) | run[c];
}

template <typename E> inline void store_cell(E *dst, const E *run) {
    if constexpr (sizeof(E) == 1) {
        std::memcpy(dst, run, 32);
    } else {
        // Blocks are word aligned: an odd column's cell starts in a word's high half.
        const bool odd = (reinterpret_cast<std::uintptr_t>(dst) & 2u) != 0;
        if (odd)
            merge_halves<true>(reinterpret_cast<std::uint32_t *>(dst - 1), run);
        else
            merge_halves<false>(reinterpret_cast<std::uint32_t *>(dst), run);
    }
}

// One output cell from `rows` runs of `run` elements: run r from input row Y0 + r at column X0, placed at
// channel r run; input past its rows or columns reads as 0.
template <typename E>
void gather_cell(E *dst, const E *in, u32 in_h, u32 in_w, u32 din, u32 rows, std::uint64_t Y0, std::uint64_t X0,
                 u32 run) {
    E cell[32] = {};
    const std::size_t pitch = std::size_t{in_w} * din;
    const u32 avail = X0 >= in_w ? 0u : static_cast<u32>(std::min<std::uint64_t>(run, (in_w - X0) * din));
    // A few elements a row: copied in place rather than through a call.
    for (u32 r = 0; r < rows && avail != 0; ++r)
        if (Y0 + r < in_h) {
            const E *src = in + (Y0 + r) * pitch + X0 * din;
            for (u32 k = 0; k < avail; ++k)
                cell[r * run + k] = src[k];
        }
    store_cell(dst, cell);
}

// Calls cell(dst, y, x) for every output position, output block by output block, so that each full block is
// gathered whole in the first-level cache and streamed out in one go.
template <typename E, class Cell> void each_block(const crouton_desc &o, Cell cell) {
    constexpr u32 BW = sizeof(E) == 1 ? 8 : 4;
    kxn::stream::BlockWriter writer;
    for (u32 by = 0; by < (o.height + 7) / 8; ++by)
        for (u32 bx = 0; bx < (o.width + BW - 1) / BW; ++bx) {
            const u32 y_end = std::min<u32>(8, o.height - 8 * by), x_end = std::min<u32>(BW, o.width - BW * bx);
            E *block = writer.begin(cell_at<E>(o, 8 * by, BW * bx), y_end == 8 && x_end == BW);
            for (u32 r = 0; r < y_end; ++r)
                for (u32 j = 0; j < x_end; ++j)
                    cell(block + kxn::crouton_offset(sizeof(E), r, j, 0), 8 * by + r, BW * bx + j);
            writer.end();
        }
}

// Output (y, x) takes the runs from input row row_step y and column col_step x.
template <typename E>
void gather(const crouton_desc &o, const E *in, u32 in_h, u32 in_w, u32 din, u32 rows, u32 row_step, u32 col_step,
            u32 run) {
    if (std::uint64_t{rows} * run > 32 || din == 0) return;
    each_block<E>(o, [&](E *dst, u32 y, u32 x) {
        gather_cell(dst, in, in_h, in_w, din, rows, std::uint64_t{row_step} * y, std::uint64_t{col_step} * x, run);
    });
}

template <typename E>
void one_row(const crouton_desc *o, const E *in, u32 in_h, u32 in_w, u32 din, u32 fh, u32 fw, u32 sh, u32 sw) {
    // A window past one cell is no one-row gather (the product is taken wide, so that no shape wraps into one).
    if (std::uint64_t{fh} * fw * din > 32) return;
    gather<E>(*o, in, in_h, in_w, din, fh, sh, sw, fw * din);
}

// The fixed 8-bit shapes: where the whole window lies inside the input, its FH runs of FW DIN bytes are
// copied straight into the cell with sizes known at compile time; the positions at the input's edge take
// the general cell.
template <u32 FH, u32 FW, u32 DIN, u32 S> void fixed_b(const crouton_desc *o, const u8 *in, u32 row_bytes, u32 in_h) {
    constexpr u32 run = FW * DIN, used = FH * run;
    static_assert(used <= 32);
    const u32 in_w = row_bytes / DIN;
    const u32 rows_in = in_h >= FH ? std::min<u32>(o->height, (in_h - FH) / S + 1) : 0;
    const u32 cols_in = in_w >= FW ? std::min<u32>(o->width, (in_w - FW) / S + 1) : 0;
    each_block<u8>(*o, [&](u8 *dst, u32 y, u32 x) {
        if (y >= rows_in || x >= cols_in)
            return gather_cell(dst, in, in_h, in_w, DIN, FH, std::uint64_t{S} * y, std::uint64_t{S} * x, run);
        const u8 *src = in + std::size_t{S} * y * row_bytes + std::size_t{S} * x * DIN;
        for (u32 r = 0; r < FH; ++r)
            std::memcpy(dst + r * run, src + std::size_t{r} * row_bytes, run);
        std::memset(dst + used, 0, 32 - used);
    });
}

// The fixed 16-bit shapes, by pairs of neighbouring columns, whose cells share their words (the even column's
// channel in the low half, the odd column's in the high half): where both windows lie inside the input, each
// word is made from the two windows' elements with sizes known at compile time and stored once; other
// positions take the general cell.
template <u32 FH, u32 FW, u32 DIN, u32 S>
void fixed_h(const crouton_desc *o, const u16 *in, u32 row_elements, u32 in_h) {
    constexpr u32 run = FW * DIN, used = FH * run;
    static_assert(used <= 32);
    const u32 in_w = row_elements / DIN;
    const u32 rows_in = in_h >= FH ? std::min<u32>(o->height, (in_h - FH) / S + 1) : 0;
    const u32 cols_in = in_w >= FW ? std::min<u32>(o->width, (in_w - FW) / S + 1) : 0;
    const auto general = [&](u16 *dst, u32 y, u32 x) {
        gather_cell(dst, in, in_h, in_w, DIN, FH, std::uint64_t{S} * y, std::uint64_t{S} * x, run);
    };
    kxn::stream::BlockWriter writer;
    for (u32 by = 0; by < (o->height + 7) / 8; ++by)
        for (u32 bx = 0; bx < (o->width + 3) / 4; ++bx) {
            const u32 y_end = std::min<u32>(8, o->height - 8 * by), x_end = std::min<u32>(4, o->width - 4 * bx);
            u16 *block = writer.begin(cell_at<u16>(*o, 8 * by, 4 * bx), y_end == 8 && x_end == 4);
            for (u32 r = 0; r < y_end; ++r)
                for (u32 j = 0; j < x_end; j += 2) {
                    u16 *at = block + kxn::crouton_run_offset(2, r, j);
                    const u32 y = 8 * by + r, x = 4 * bx + j;
                    if (j + 1 >= x_end) {
                        general(at, y, x);
                    } else if (y >= rows_in || x + 1 >= cols_in) {
                        general(at, y, x);
                        general(at + 1, y, x + 1);
                    } else {
                        const u16 *a = in + std::size_t{S} * y * row_elements + std::size_t{S} * x * DIN;
                        const u16 *b = a + S * DIN;
                        auto *words = reinterpret_cast<std::uint32_t *>(at);
                        for (u32 fr = 0; fr < FH; ++fr)
                            for (u32 k = 0; k < run; ++k) {
                                const std::size_t e = std::size_t{fr} * row_elements + k;
                                words[fr * run + k] = a[e] | (std::uint32_t{b[e]} << 16);
                            }
                        for (u32 c = used; c < 32; ++c)
                            words[c] = 0;
                    }
                }
            writer.end();
        }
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
    fixed_b<3, 3, 3, 2>(out, in, row_bytes, in_h);
}
void im2col_b_2x2x3_stride2(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h) {
    fixed_b<2, 2, 3, 2>(out, in, row_bytes, in_h);
}
void im2col_b_4x4xn_stride4(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h, u32 n) {
    if (n == 1) fixed_b<4, 4, 1, 4>(out, in, row_bytes, in_h);
    if (n == 2) fixed_b<4, 4, 2, 4>(out, in, row_bytes, in_h);
}
void im2col_b_3x3x3_stride1(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h) {
    fixed_b<3, 3, 3, 1>(out, in, row_bytes, in_h);
}
void im2col_b_3x3x1_stride2(const crouton_desc *out, const u8 *in, u32 row_bytes, u32 in_h) {
    fixed_b<3, 3, 1, 2>(out, in, row_bytes, in_h);
}
void im2col_u16(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w, u32 din, u32 fh, u32 fw, u32 sh, u32 sw) {
    one_row<u16>(out, in, in_h, in_w, din, fh, fw, sh, sw);
}
void im2col_h_3x3x3_stride2(const crouton_desc *out, const u16 *in, u32 row_elements, u32 in_h) {
    fixed_h<3, 3, 3, 2>(out, in, row_elements / 3 * 3, in_h);
}
void im2col_h_4x4x1_stride4(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    fixed_h<4, 4, 1, 4>(out, in, in_w, in_h);
}
void im2col_h_3x3x3_stride1(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    fixed_h<3, 3, 3, 1>(out, in, in_w * 3, in_h);
}
void im2col_h_3x3x1_stride1(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    fixed_h<3, 3, 1, 1>(out, in, in_w, in_h);
}
void im2col_h_1x1x2_stride1(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    fixed_h<1, 1, 2, 1>(out, in, in_w * 2, in_h);
}
void im2col_h_1x1x3_stride1(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    fixed_h<1, 1, 3, 1>(out, in, in_w * 3, in_h);
}
void im2col_h_2x2x1_stride2(const crouton_desc *out, const u16 *in, u32 in_h, u32 in_w) {
    fixed_h<2, 2, 1, 2>(out, in, in_w, in_h);
}

void im2col_h_1x1x4_stride1(const crouton_desc *out, const u16 *src) {
    const u32 W = out->width, H = out->height, wide = (W + 3) / 4 * 4;
    for (u32 y = 0; y < H; ++y) {
        const u16 *row = src + std::size_t{y} * W * 4;
        for (u32 x = 0; x < wide; ++x) {
            u16 cell[32] = {};
            if (x < W) std::memcpy(cell, row + std::size_t{x} * 4, 8);
            u16 *b = static_cast<u16 *>(out->blocktab[std::size_t{y / 8} * out->row_blocks + x / 4]);
            store_cell(b + kxn::crouton_offset(2, y, x, 0), cell);
        }
    }
}

} // extern "C"
