#ifndef KXN_ASM_RESIZE_FLAT_H
#define KXN_ASM_RESIZE_FLAT_H

// Bilinear slice resize of flat 8-bit tensors straight from flat input to flat output: element (b, h, w, d)
// of a (B, H, W, D) tensor at byte b H W D + h W D + w D + d, batch by batch (input stride H W D, output
// stride Ho Wo D). Each writes exactly the B x Ho x Wo x D bytes of its output and reads nothing outside the
// B x H x W x D bytes of its input.
//
// resizebilin_b_x4_flat: an upscale by 4 from input row start_row and column 0. Output rows come in groups
// of four; group g reads input rows r = start_row + g and r + 1, each clamped to H - 1 (so a start row past
// the input reads its last row); output column 4c + kx reads columns c and c + 1 (clamped to W - 1). Output
// (4g + ky, 4c + kx) = ((4 - ky)(4 - kx) p(r, c) + (4 - ky) kx p(r, c1) + ky (4 - kx) p(r1, c) + ky kx p(r1, c1)
// + 8) >> 4. Rows at or beyond Ho are not stored.
//
// resizebilin_b_general_flat: rows and columns from two tables the graph prepares, each row of a table an
// array of 16-bit entries:
// - height: weights w (fractions of 0x8000) and input row indices, taken from entry first_entry on, one per
//   output row; output row r reads window row first_row + (index[first_entry + r] - index[first_entry]) and
//   the row below it, each clamped to [0, H - 1];
// - width: per output column j (from entry 0) its weight u (of the left pixel, a fraction of 0x8000) and its
//   gather position: the input column of the pair's left pixel (element units), the right pixel the next
//   column, each clamped to [0, W - 1].
// Per channel, with pA, pB the upper and lower row's pixels: v = sat16((pA 128 (0x8000 - w) + pB 128 w +
// 0x8000) >> 16) (the blend times 64, in signed 32 bits), then h = va u + vb max(0x8000 - u, 0) in unsigned 32
// bits (wrapping), and the code is the low byte of sat16(((h >> 5) + 0x8000) >> 16).
// Words 7 and 9 of the height descriptor (word7, word9) bound the device's staging of input rows in TCM;
// this kernel stages nothing in the caller's memory (scratch is not written, so the in-place form, scratch
// equal to out, is safe for any batch count) and does not read them. An input depth of 4 takes the same
// path as any other.

#include <cstdint>

#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "resize/resize_flat_kernels.inc"
}
namespace kxn::ref {
#include "resize/resize_flat_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
