// The space-to-depth kernels: whole 32-channel runs moved cell by cell, the block pointers of a row looked up
// once per cell, never per element. 16-bit runs are every other halfword of their column pair.

#include <cstring>

#include "s2d/s2d.h"

namespace {

using kxn::crouton_desc;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

template <unsigned ES> constexpr unsigned kBW = ES == 1 ? 8 : 4;

// The run of cell (row, column) of depth block db, in the block's element type.
template <unsigned ES> inline auto *run_at(const crouton_desc &d, u32 row, u32 col, u32 db) {
    using E = std::conditional_t<ES == 1, u8, u16>;
    E *b = static_cast<E *>(
        d.blocktab[std::size_t{row / 8} * d.row_blocks + std::size_t{col / kBW<ES>} * d.depth_blocks + db]);
    if constexpr (ES == 1)
        return b + (row % 8) * 256 + (col % 8) * 32;
    else
        return b + (row % 8) * 128 + ((col / 2) % 2) * 64 + (col % 2);
}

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

// The wh x ww window at stride s over rows x cols output positions; phase `delayed` (or none) shifted by a
// column.
template <unsigned ES, unsigned WH, unsigned WW, unsigned S>
void gather(const crouton_desc &o, const crouton_desc &in, u32 start, int delayed, u32 rows, u32 cols) {
    const u32 r0 = ES == 1 ? (start >> 3) & 7 : (start >> 2) & 7, c0 = start & (kBW<ES> - 1);
    const u32 blocks = (in.depth + 31) / 32;
    constexpr u32 n = WH * WW;
    // Each input row is read once per window row, the window's columns of one position side by side.
    for (u32 k = 0; k < blocks; ++k)
        for (u32 dy = 0; dy < WH; ++dy)
            for (u32 y = 0; y < rows; ++y) {
                const u32 Y = S * y + dy;
                const bool row_in = Y < in.height;
                for (u32 x = 0; x < cols; ++x)
                    for (u32 dx = 0; dx < WW; ++dx) {
                        auto *dst = run_at<ES>(o, y, x, n * k + dy * WW + dx);
                        const bool late = static_cast<int>(dx) == delayed;
                        const u32 X = late ? S * (x - 1) + dx : S * x + dx;
                        if (!row_in || (late && x == 0) || X >= in.width)
                            zero_run<ES>(dst);
                        else
                            copy_run<ES>(dst, run_at<ES>(in, r0 + Y, c0 + X, k));
                    }
            }
}

template <unsigned ES, unsigned WH, unsigned WW>
void stride2(const crouton_desc *o, const crouton_desc *in, u32 start, int delayed, u32 e) {
    gather<ES, WH, WW, 2>(*o, *in, start, delayed, kxn::s2d::stride2_rows(in->height),
                          kxn::s2d::stride2_cols(in->width, e));
}

} // namespace

extern "C" {

void space2x2todepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2<1, 2, 2>(out, in, start, shift != 0 ? 1 : kNoDelay, shift != 0 ? 1 : 0);
}
void space2x2todepth_b_stride2_wtile(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2<1, 2, 2>(out, in, start, shift != 0 ? 0 : kNoDelay, shift != 0 ? 1 : 0);
}
void space2x1wtTodepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 /*shift*/,
                                 u32 block_width) {
    if (block_width == 8) stride2<1, 2, 1>(out, in, start, kNoDelay, 0);
}
void space1x2wtTodepth_b_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift,
                                 u32 block_width) {
    if (block_width == 8) stride2<1, 1, 2>(out, in, start, shift != 0 ? 1 : kNoDelay, shift != 0 ? 1 : 0);
}
void space3x3todepth_b_stride4(const crouton_desc *out, const crouton_desc *in, u32 start) {
    gather<1, 3, 3, 4>(*out, *in, start, kNoDelay, out->height, out->width);
}
void space2x2todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2<2, 2, 2>(out, in, start, shift != 0 ? 1 : kNoDelay, shift != 0 ? 1 : 0);
}
void space2x2todepth_h_stride2_wtile(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2<2, 2, 2>(out, in, start, shift != 0 ? 0 : kNoDelay, shift != 0 ? 1 : 0);
}
void space2x2todepth_h_stride2_align(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2<2, 2, 2>(out, in, start, shift != 0 ? 1 : kNoDelay, shift != 0 ? 1 : 0);
}
void space2x1todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 /*shift*/) {
    stride2<2, 2, 1>(out, in, start, kNoDelay, 0);
}
void space1x2todepth_h_stride2(const crouton_desc *out, const crouton_desc *in, u32 start, u32 shift) {
    stride2<2, 1, 2>(out, in, start, shift != 0 ? 1 : kNoDelay, shift != 0 ? 1 : 0);
}
void space3x3todepth_h_stride4(const crouton_desc *out, const crouton_desc *in, u32 start) {
    gather<2, 3, 3, 4>(*out, *in, start, kNoDelay, out->height, out->width);
}

} // extern "C"
