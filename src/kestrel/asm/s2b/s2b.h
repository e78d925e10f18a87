#ifndef KXN_ASM_S2B_H
#define KXN_ASM_S2B_H

// Moving space into batch on crouton blocks, one input batch per call; each kernel has its scalar
// reference in kxn::ref with the same arguments.
//
// Output group k = i * bw + j (block offset (i, j), i < bh, j < bw) lies k * group stride block-table
// entries after the output descriptor's blocktab. Its element (r, c, d), for r below the output height,
// c below the output width and d below ceil(output depth / 32) * 32 (whole depth blocks are moved), is
// the input element at row r0 + i + r * bh, column c0 + j + c * bw, channel d, counted from the origin
// of the input's first block; (r0, c0) is the origin code: 8-bit r0 = start / 8, c0 = start % 8, 16-bit
// r0 = start / 4, c0 = start % 4. The output is written from its first block's origin. The kernels check
// nothing else: their callers have sized both block tables for what is read and written.
//
// Columns past the output width, inside the vector that holds the last one:
// - spaceTobatch_b: zero up to the next multiple of 4; spacetobatch_h: zero up to the next even column;
// - the square 16-bit kernels: up to the next even column, a copy of the last column (the pair's filler);
// - the 2x2 kernels: the mapping continued, up to the end of the output block (8 columns for 8-bit, 4 for
//   16-bit) when the start is not 0, up to the next multiple of 4 (8-bit) or 2 (16-bit) in their aligned
//   bodies (_00); a source outside the input's valid extent (width and height from the origin) gives 0.
// Guards: the general kernels return at once when bh is 0 and write nothing when bw, the output height or
// the output depth is 0; the square kernels return at once when the output depth is 0.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "s2b/s2b_kernels.inc"
}
namespace kxn::ref {
#include "s2b/s2b_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
