#ifndef KXN_ASM_S2D_H
#define KXN_ASM_S2D_H

// Space-to-depth over crouton blocks, one image per call: every output position gathers a small window of
// input positions and lays the window's channel blocks side by side in depth, so that a strided convolution
// with a small filter becomes a stride-1 one. Each kernel has its scalar reference in kxn::ref with the same
// arguments.
//
//   out[y][x][32 (n k + dy ww + dx) + c] = in[s y + dy][s x + dx][32 k + c]
//
// for input channel block k < ceil32(in depth) / 32, window position (dy, dx) of the wh x ww window (n of
// them), c < 32, stride s. Input coordinates count from the input's valid origin, given by the start word:
// 8-bit (row << 3) | column, 16-bit (row << 2) | column, inside the first block; they run on across block
// boundaries. Output coordinates start at row 0, column 0 of the output's first block.
//
// The input descriptor states the valid width, height and depth. The stride-2 kernels write ceil(h / 2)
// rows and (w + e + 1) / 2 columns (e the shift flag where the kernel takes one, else 0); the stride-4
// kernels write the rows and columns of the output descriptor. Every position written gets all n ceil32(d)
// / 32 output channel blocks.
//
// Shift: with the flag set, one column phase is delayed by a column: output column x of the phase dx reads
// input column s (x - 1) + dx, and column 0 of the phase holds zeros. The plain forms delay the odd phase
// (dx = 1), the _wtile forms the even one (dx = 0).
//
// Window positions outside the valid input (a last odd row or column, the delayed phase's column 0) are
// written as code 0. The kernels check nothing: their callers have sized both block tables for what is
// written and read.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

// name, element bytes, window rows x columns, stride, what it serves.
#define KXN_S2D_KERNELS(X)                                                                                             \
    X(space2x2todepth_b_stride2, 1, 2, 2, 2, "2x2, odd phase delayed by the shift flag")                               \
    X(space2x2todepth_b_stride2_wtile, 1, 2, 2, 2, "2x2, even phase delayed by the shift flag")                        \
    X(space2x1wtTodepth_b_stride2, 1, 2, 1, 2, "2x1, odd columns dropped")                                             \
    X(space1x2wtTodepth_b_stride2, 1, 1, 2, 2, "1x2, odd rows dropped, odd phase delayed by the shift flag")           \
    X(space3x3todepth_b_stride4, 1, 3, 3, 4, "3x3 at stride 4 over the output descriptor's extent")                    \
    X(space2x2todepth_h_stride2, 2, 2, 2, 2, "2x2, odd phase delayed by the shift flag")                               \
    X(space2x2todepth_h_stride2_wtile, 2, 2, 2, 2, "2x2, even phase delayed by the switch")                            \
    X(space2x2todepth_h_stride2_align, 2, 2, 2, 2, "2x2, odd phase delayed by the shift flag")                         \
    X(space2x1todepth_h_stride2, 2, 2, 1, 2, "2x1, odd columns dropped, the flag ignored")                             \
    X(space1x2todepth_h_stride2, 2, 1, 2, 2, "1x2, odd rows dropped, odd phase delayed by the shift flag")             \
    X(space3x3todepth_h_stride4, 2, 3, 3, 4, "3x3 at stride 4 over the output descriptor's extent, 16-bit and fp16")

// The 8-bit 1x2 and 2x1 kernels take the block width (columns per crouton block, 8) as their last argument;
// another value writes nothing.
#define KXN_S2D_DECLARE(ns_prefix)                                                                                     \
    ns_prefix void space2x2todepth_b_stride2(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                \
                                             std::uint32_t start, std::uint32_t shift);                                \
    ns_prefix void space2x2todepth_b_stride2_wtile(const kxn::crouton_desc *out, const kxn::crouton_desc *in,          \
                                                   std::uint32_t start, std::uint32_t shift);                          \
    ns_prefix void space2x1wtTodepth_b_stride2(const kxn::crouton_desc *out, const kxn::crouton_desc *in,              \
                                               std::uint32_t start, std::uint32_t shift, std::uint32_t block_width);   \
    ns_prefix void space1x2wtTodepth_b_stride2(const kxn::crouton_desc *out, const kxn::crouton_desc *in,              \
                                               std::uint32_t start, std::uint32_t shift, std::uint32_t block_width);   \
    ns_prefix void space3x3todepth_b_stride4(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                \
                                             std::uint32_t start);                                                     \
    ns_prefix void space2x2todepth_h_stride2(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                \
                                             std::uint32_t start, std::uint32_t shift);                                \
    ns_prefix void space2x2todepth_h_stride2_wtile(const kxn::crouton_desc *out, const kxn::crouton_desc *in,          \
                                                   std::uint32_t start, std::uint32_t shift);                          \
    ns_prefix void space2x2todepth_h_stride2_align(const kxn::crouton_desc *out, const kxn::crouton_desc *in,          \
                                                   std::uint32_t start, std::uint32_t shift);                          \
    ns_prefix void space2x1todepth_h_stride2(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                \
                                             std::uint32_t start, std::uint32_t shift);                                \
    ns_prefix void space1x2todepth_h_stride2(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                \
                                             std::uint32_t start, std::uint32_t shift);                                \
    ns_prefix void space3x3todepth_h_stride4(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                \
                                             std::uint32_t start);

KXN_S2D_DECLARE(extern "C")

namespace kxn::ref {
KXN_S2D_DECLARE()
} // namespace kxn::ref

// Space-to-depth 4x4 of one batch of a flat image of shallow depth into crouton blocks. The input holds
// 4 H_out rows of 4 W_out pixels of D_in = depth / 16 elements each, densely, at any alignment; the output
// descriptor states W_out, H_out and the output depth and is written from its first block's origin. Output
// channel (dy * 4 + dx) * D_in + d of pixel (r, c) is input (4 r + dy, 4 c + dx, d). One depth block is
// written for D_in <= 2, two for D_in 3 and 4; channels from 16 D_in to the end of the last block written
// are 0, and so are the columns past W_out up to the next multiple of 4. Another block size, or a deeper
// input, writes nothing. No byte past the input's last element is read.
#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "s2d/s2d_shortd_kernels.inc"
}
namespace kxn::ref {
#include "s2d/s2d_shortd_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

namespace kxn::s2d {

#define KXN_S2D_NAME(name, ...) name,
enum class kernel : unsigned { KXN_S2D_KERNELS(KXN_S2D_NAME) };
#undef KXN_S2D_NAME

// Output rows [y0, y1) of what kernel k writes for these arguments (the 1x2 and 2x1 8-bit forms at block
// width 8; the stride-4 forms take no shift), with the bytes the call over the whole image writes there, and
// nothing else: the call a share of an image spread over threads makes. Full blocks go through the calling
// thread's block stream (block_stream.h) row by row, so a share may start or end inside a block row.
void write_rows(kernel k, const crouton_desc *out, const crouton_desc *in, std::uint32_t start, std::uint32_t shift,
                std::uint32_t y0, std::uint32_t y1);

// Reads every cache line of rows [y0, y1) of an image whose rows each span col_blocks block columns of
// depth_blocks blocks (at the table's own stride): what a share streamed past the caches, or another core
// holds, is then in the calling core's cache for the step after it that reads those rows on this core.
void warm_rows(const crouton_desc &image, std::uint32_t col_blocks, std::uint32_t depth_blocks, std::uint32_t y0,
               std::uint32_t y1);

// What a stride-2 kernel writes for an input of valid width w and height h: ceil(h / 2) rows and
// (w + e + 1) / 2 columns.
constexpr std::uint32_t stride2_rows(std::uint32_t h) {
    return (h + 1) / 2;
}
constexpr std::uint32_t stride2_cols(std::uint32_t w, std::uint32_t e) {
    return (w + e + 1) / 2;
}

} // namespace kxn::s2d

#endif
