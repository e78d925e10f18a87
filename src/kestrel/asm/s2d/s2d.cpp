// The space-to-depth kernels: whole 32-channel runs moved cell by cell, the block pointers of a row looked up
// once per cell, never per element. 16-bit runs are every other halfword of their column pair.

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/block_stream.h"
#include "common/crouton_desc.h"
#include "s2d/s2d.h"

namespace {

using kxn::crouton_desc;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

template <unsigned ES> constexpr unsigned kBW = ES == 1 ? 8 : 4;

template <unsigned ES, typename E> inline void copy_run(E *dst, const E *src) {
    if constexpr (ES == 1) {
        std::memcpy(dst, src, 32);
    } else {
        for (unsigned c = 0; c < 32; ++c)
            dst[2 * c] = src[2 * c];
    }
}
template <unsigned ES, typename E> inline void zero_run(E *dst) {
    if constexpr (ES == 1) {
        std::memset(dst, 0, 32);
    } else {
        for (unsigned c = 0; c < 32; ++c)
            dst[2 * c] = 0;
    }
}

constexpr int kNoDelay = -1;
constexpr u32 kNoSource = ~u32{0};

// Output rows [y0, y1) of the wh x ww window at stride s over rows x cols output positions; phase `delayed`
// (or none) shifted by a column. The walk goes output block by output block, so that each block's rows are
// written whole while they are in cache (and the whole lines of them streamed out), and looks up where each
// column's cells come from once per block column, not per cell.
template <unsigned ES, unsigned WH, unsigned WW, unsigned S>
void gather(const crouton_desc &o, const crouton_desc &in, u32 start, int delayed, u32 rows, u32 cols, u32 y0, u32 y1) {
    using E = std::conditional_t<ES == 1, u8, u16>;
    constexpr u32 BW = kBW<ES>, n = WH * WW;
    const u32 r0 = ES == 1 ? (start >> 3) & 7 : (start >> 2) & 7, c0 = start & (BW - 1);
    const u32 blocks = (in.depth + 31) / 32;
    y1 = std::min(y1, rows);
    kxn::stream::BlockWriter writer;
    for (u32 by = y0 / 8; by * 8 < y1; ++by) {
        const u32 ra = std::max(y0, by * 8) - by * 8, rb = std::min(y1, by * 8 + 8) - by * 8;
        for (u32 bx = 0; bx < (cols + BW - 1) / BW; ++bx) {
            const u32 x_end = std::min<u32>(BW, cols - bx * BW);
            // The columns that fill whole cache lines of each row (pairs of 8-bit runs, whole 16-bit column
            // pairs) and those lines' bytes: what may be streamed.
            const u32 line_cols = x_end & ~1u, lines = ES == 1 ? line_cols * 32 : line_cols * 64;
            // Per column phase and column: the input block's place in its row of the table and the cell's
            // offset in that block's row, or no source (code 0).
            u32 tab[WW][BW], off[WW][BW];
            bool full[WW];
            for (u32 dx = 0; dx < WW; ++dx) {
                full[dx] = x_end == BW;
                for (u32 j = 0; j < x_end; ++j) {
                    const u32 x = bx * BW + j;
                    const bool late = static_cast<int>(dx) == delayed;
                    const u32 X = late ? S * (x - 1) + dx : S * x + dx;
                    if ((late && x == 0) || X >= in.width) {
                        tab[dx][j] = kNoSource;
                        off[dx][j] = 0;
                        full[dx] = false;
                        continue;
                    }
                    const u32 C = c0 + X;
                    tab[dx][j] = C / BW * in.depth_blocks;
                    off[dx][j] = kxn::crouton_offset(ES, 0, C, 0);
                }
            }
            for (u32 k = 0; k < blocks; ++k)
                for (u32 p = 0; p < n; ++p) {
                    const u32 dy = p / WW, dx = p % WW;
                    E *const block = static_cast<E *>(
                        o.blocktab[std::size_t{by} * o.row_blocks + std::size_t{bx} * o.depth_blocks + n * k + p]);
                    E *out = writer.begin(block, ra, rb, lines);
                    for (u32 r = ra; r < rb; ++r) {
                        const u32 Y = S * (by * 8 + r) + dy;
                        E *row = out + r * kxn::crouton_row_pitch(ES);
                        // Columns past the streamed lines are written in place.
                        E *const row_in_place = block + r * kxn::crouton_row_pitch(ES);
                        const auto cell = [&](u32 j) {
                            E *base = j < line_cols ? row : row_in_place;
                            return base + kxn::crouton_offset(ES, 0, j, 0);
                        };
                        if (Y >= in.height) {
                            for (u32 j = 0; j < x_end; ++j)
                                zero_run<ES>(cell(j));
                            continue;
                        }
                        const u32 R = r0 + Y;
                        void *const *in_row = in.blocktab + std::size_t{R / 8} * in.row_blocks + k;
                        const u32 row_off = kxn::crouton_offset(ES, R, 0, 0);
                        if (full[dx]) {
                            // Every cell has a source: a fixed count of straight copies.
                            for (u32 j = 0; j < BW; ++j)
                                copy_run<ES>(row + kxn::crouton_offset(ES, 0, j, 0),
                                             static_cast<const E *>(in_row[tab[dx][j]]) + row_off + off[dx][j]);
                            continue;
                        }
                        for (u32 j = 0; j < x_end; ++j) {
                            E *dst = cell(j);
                            if (tab[dx][j] == kNoSource) {
                                zero_run<ES>(dst);
                                continue;
                            }
                            copy_run<ES>(dst, static_cast<const E *>(in_row[tab[dx][j]]) + row_off + off[dx][j]);
                        }
                    }
                    writer.end();
                }
        }
    }
}

template <unsigned ES, unsigned WH, unsigned WW>
void stride2(const crouton_desc *o, const crouton_desc *in, u32 start, int delayed, u32 e, u32 y0 = 0,
             u32 y1 = ~u32{0}) {
    gather<ES, WH, WW, 2>(*o, *in, start, delayed, kxn::s2d::stride2_rows(in->height),
                          kxn::s2d::stride2_cols(in->width, e), y0, y1);
}

thread_local volatile std::uint64_t warm_sink = 0;

} // namespace

namespace kxn::s2d {

void warm_rows(const crouton_desc &image, u32 col_blocks, u32 depth_blocks, u32 y0, u32 y1) {
    // One word of each line, the loads independent of each other so that their misses overlap; the sum goes
    // to a volatile so that they are made.
    std::uint64_t sum = 0;
    for (u32 y = y0; y < y1; ++y) {
        void *const *row = image.blocktab + std::size_t{y / 8} * image.row_blocks;
        const std::size_t at = std::size_t{y % 8} * stream::kBlockRowBytes;
        for (u32 bx = 0; bx < col_blocks; ++bx)
            for (u32 k = 0; k < depth_blocks; ++k) {
                const auto *p = static_cast<const u8 *>(row[std::size_t{bx} * image.depth_blocks + k]) + at;
                for (std::size_t line = 0; line < stream::kBlockRowBytes; line += 64) {
                    std::uint64_t w;
                    std::memcpy(&w, p + line, sizeof w);
                    sum += w;
                }
            }
    }
    warm_sink = sum;
}
} // namespace kxn::s2d

namespace kxn::s2d {

void write_rows(kernel k, const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift, u32 y0, u32 y1) {
    const int odd = shift != 0 ? 1 : kNoDelay, even = shift != 0 ? 0 : kNoDelay;
    const u32 e = shift != 0 ? 1 : 0;
    switch (k) {
    case kernel::space2x2todepth_b_stride2:
        return stride2<1, 2, 2>(out, in, start, odd, e, y0, y1);
    case kernel::space2x2todepth_b_stride2_wtile:
        return stride2<1, 2, 2>(out, in, start, even, e, y0, y1);
    case kernel::space2x1wtTodepth_b_stride2:
        return stride2<1, 2, 1>(out, in, start, kNoDelay, 0, y0, y1);
    case kernel::space1x2wtTodepth_b_stride2:
        return stride2<1, 1, 2>(out, in, start, odd, e, y0, y1);
    case kernel::space3x3todepth_b_stride4:
        return gather<1, 3, 3, 4>(*out, *in, start, kNoDelay, out->height, out->width, y0, y1);
    case kernel::space2x2todepth_h_stride2:
    case kernel::space2x2todepth_h_stride2_align:
        return stride2<2, 2, 2>(out, in, start, odd, e, y0, y1);
    case kernel::space2x2todepth_h_stride2_wtile:
        return stride2<2, 2, 2>(out, in, start, even, e, y0, y1);
    case kernel::space2x1todepth_h_stride2:
        return stride2<2, 2, 1>(out, in, start, kNoDelay, 0, y0, y1);
    case kernel::space1x2todepth_h_stride2:
        return stride2<2, 1, 2>(out, in, start, odd, e, y0, y1);
    case kernel::space3x3todepth_h_stride4:
        return gather<2, 3, 3, 4>(*out, *in, start, kNoDelay, out->height, out->width, y0, y1);
    }
}

} // namespace kxn::s2d

extern "C" {

using kxn::s2d::kernel;
using kxn::s2d::write_rows;
constexpr u32 kAll = ~u32{0};

void space2x2todepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    write_rows(kernel::space2x2todepth_b_stride2, out, in, start, shift, 0, kAll);
}
void space2x2todepth_b_stride2_wtile(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    write_rows(kernel::space2x2todepth_b_stride2_wtile, out, in, start, shift, 0, kAll);
}
void space2x1wtTodepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift,
                                 u32 block_width) {
    if (block_width == 8) write_rows(kernel::space2x1wtTodepth_b_stride2, out, in, start, shift, 0, kAll);
}
void space1x2wtTodepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift,
                                 u32 block_width) {
    if (block_width == 8) write_rows(kernel::space1x2wtTodepth_b_stride2, out, in, start, shift, 0, kAll);
}
void space3x3todepth_b_stride4(const crouton_desc *out, const crouton_desc *in, u32 start) {
    write_rows(kernel::space3x3todepth_b_stride4, out, in, start, 0, 0, kAll);
}
void space2x2todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    write_rows(kernel::space2x2todepth_h_stride2, out, in, start, shift, 0, kAll);
}
void space2x2todepth_h_stride2_wtile(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    write_rows(kernel::space2x2todepth_h_stride2_wtile, out, in, start, shift, 0, kAll);
}
void space2x2todepth_h_stride2_align(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    write_rows(kernel::space2x2todepth_h_stride2_align, out, in, start, shift, 0, kAll);
}
void space2x1todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    write_rows(kernel::space2x1todepth_h_stride2, out, in, start, shift, 0, kAll);
}
void space1x2todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    write_rows(kernel::space1x2todepth_h_stride2, out, in, start, shift, 0, kAll);
}
void space3x3todepth_h_stride4(const crouton_desc *out, const crouton_desc *in, u32 start) {
    write_rows(kernel::space3x3todepth_h_stride4, out, in, start, 0, 0, kAll);
}

} // extern "C"
