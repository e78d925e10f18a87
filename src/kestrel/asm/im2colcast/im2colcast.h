#ifndef KXN_ASM_IM2COLCAST_H
#define KXN_ASM_IM2COLCAST_H

// First-layer gathers from fp32 images into fp16 crouton blocks, and the fp32-to-fp16 crouton row conversion.
// Each kernel has its scalar reference in kxn::ref with the same arguments (the list: im2colcast_kernels.inc).
//
// im2col_cast_f32 writes what im2col_u16 writes (im2col/im2col.h) from a flat fp32 image, each value rounded to
// fp16 through the Float16 conversion on the way: for R rows and K taps (R K din <= 32),
//   out[y][x][(r K + t) din + c] = fp16(in[sh y + r][sw x + t][c]),   out[y][x][k] = 0 for R K din <= k < 32,
// input rows and columns past the input reading as 0; positions y < height, x < width of the descriptor from row
// 0, column 0 of its first block, channels 0-31 of depth block 0. The fixed kernels compute the same for 3x3x3
// at strides 2 and 1 and 3x3x1 at stride 1 (row length = width x depth elements).
//
// cast_fp32_to_fp16_crouton_rows_vexa(descriptor, source, height, width, depth): a flat fp32 image of `width`
// pixels of `depth` channels per row (at most 32 used) into the descriptor's blocks (words 0, 2, 3 and 4 read):
// per band of 8 rows and block of 4 columns, each row's 4 pixels rounded to fp16, channels at and above depth 0.
// Where 2 or fewer columns remain in the last block, its columns 2 and 3 hold columns 0 and 1 again (those of
// them inside the width); every other column past the width holds zeros (the source has no pixel there).
// Rows past height are not written.
// The kernels check nothing: their callers have sized the block table for what is written.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

extern "C" {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "im2colcast/im2colcast_kernels.inc"
#undef KXN_KERNEL
}

namespace kxn::ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "im2colcast/im2colcast_kernels.inc"
#undef KXN_KERNEL
} // namespace kxn::ref

#endif
