#ifndef KXN_ASM_RESIZE_FP16_H
#define KXN_ASM_RESIZE_FP16_H

// Bilinear resize of fp16 crouton tensors (blocks of 8 rows x 4 columns x 32 channels, column pairs
// interleaved channel by channel: element (h, w, d) at halfword 128 (h % 8) + 64 ((w / 2) % 2) + 2 d + w % 2
// of block w / 4 of its block row). Every kernel writes the output rows and columns of its view (words 4
// and 3) and nothing else, and reads no input row or column past the input view's height and width (an
// index beyond the last is the last: edge replicate).
//
// resizeBL_highprecision_row: one output row of one channel group in float (the vector unit's wf32). The
// row arguments are the block-table entries of the block rows holding the output row and the two input
// rows, already at the group; the groups arguments step from one block of 4 columns to the next. fy is
// the float of fy_bits less 1 (at least 0); column j sits at x = x_start + j x_step (32 fraction bits; a
// negative x is 0): c0 = its integer part (clamped to the last column), c1 = min(c0 + 1, W - 1), fx =
// the float 1.(fraction's top 23 bits) less 1. With a, b, c, e the four pixels as floats: top = a + fx (b
// - a), bottom = c + fx (e - c), out = (1 - fy) top + fy bottom, each operation rounded to float, then to
// fp16 (nearest even, overflow to infinity).
//
// resizebilin_hf_*: one batch by a fixed ratio in wf16, every sum, difference and product rounded to fp16.
// v(c) is the input pixel of column c of a row, h(r) the horizontal blend of row r:
//   _x4      h = v(c) + w (v(c + 1) - v(c)), c = o / 4, w = (o % 4) / 4; rows r = start + o / 4, weight
//            k = (o % 4) / 4 on r + 1: h(r), 3/4 h(r) + 1/4 h(r + 1), 1/2 (h(r) + h(r + 1)), 1/4 h(r) +
//            3/4 h(r + 1)
//   _x2      columns: even o v(c), odd v(c) + 1/2 (v(c + 1) - v(c)), c = o / 2; rows r = start + o / 2:
//            even h(r), odd 1/2 (h(r) + h(r + 1))
//   _hpc_x2  centres m = base + o / 2, base 0 for a start of 0, else start + 1 (rows from the start row,
//            columns from the start column); columns: even v(m - 1) + 3/4 (v(m) - v(m - 1)), odd v(m) +
//            1/4 (v(m + 1) - v(m)); rows: even 1/4 h(m - 1) + 3/4 h(m), odd 3/4 h(m) + 1/4 h(m + 1); m - 1
//            below 0 is 0
//   _x8      h = v(c) + (k / 8) (v(c + 1) - v(c)), c = o / 8, k = o % 8; rows r = start + o / 8: the
//            step (h(r + 1) - h(r)) 1/8 added to h(r) once per further row, k times for row k
//   _xhalf   the pixel (min(start row + 2 o, H - 1), min(start column + 2 o, W - 1)), copied
// The weights are exact fp16 constants.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "resize/resize_fp16_kernels.inc"
}
namespace kxn::ref {
#include "resize/resize_fp16_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
