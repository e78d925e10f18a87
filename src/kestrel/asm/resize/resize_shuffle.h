#ifndef KXN_ASM_RESIZE_SHUFFLE_H
#define KXN_ASM_RESIZE_SHUFFLE_H

// Nearest-neighbour upsampling of crouton tensors by exactly 2, 4 or 8 on both axes, block by block: every
// output pixel (32 channels) is a copy of one input pixel, made by duplicating loaded input vectors, with no
// index arithmetic per pixel. One call serves one batch.
//
// Descriptors (crouton_desc): the output's gives the block table of its batch, its channel groups, its block
// pointers per block row, and the width Wo, height Ho and depth to produce; the input's the block table,
// channel groups and block pointers per block row of its batch (its width, height and depth are not read).
// Both are addressed from their first block: row r, column c of a tensor lie in block (r / 8, c / BW) at
// row r % 8, column c % BW (BW = 8 for 1-byte, 4 for 2-byte codes, whose column pairs are interleaved
// channel by channel). For every channel group below the depth, with s the start row:
//
//   kernel            writes                        out[r, c] =
//   resizenear_b_x2   rows to a multiple of 4       in[s + floor(r / 2), floor(c / 2)]
//   resizenear_b_x4   rows to a multiple of 8       in[s + floor(r / 4), floor(c / 4)]
//   resizenear_b_x8   rows to a multiple of 8       in[s + floor(r / 8), c0 + floor(c / 8)]
//   resizenear_h_x2   rows to a multiple of 2       in[s + floor(r / 2), floor(c / 2)]
//
// and columns to a multiple of 8 (4 for resizenear_h_x2), all inside the output's blocks. c0 is 8 x (start
// column >> 3), plus 4 when the start column's low three bits are not 0: the start column itself when it is
// a multiple of 4. The kernels check nothing: the caller gives a start row that is
// not negative and even for the x2 and x4 kernels of 1-byte codes (they read an input row and the next one
// from one block), a start column that is a multiple of 4, an output whose blocks cover the written extent
// and an input whose blocks hold every row and column read.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "resize/resize_shuffle_kernels.inc"
}
namespace kxn::ref {
#include "resize/resize_shuffle_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

namespace kxn {

// The output rows and columns a kernel of this factor and code width writes for Ho x Wo outputs.
constexpr std::uint32_t resizenear_rows_written(unsigned factor, unsigned bytes, std::uint32_t ho) {
    const std::uint32_t unit = bytes == 2 ? 2 : factor == 2 ? 4 : 8;
    return (ho + unit - 1) / unit * unit;
}
constexpr std::uint32_t resizenear_cols_written(unsigned bytes, std::uint32_t wo) {
    const std::uint32_t unit = bytes == 2 ? 4 : 8;
    return (wo + unit - 1) / unit * unit;
}

} // namespace kxn

#endif
