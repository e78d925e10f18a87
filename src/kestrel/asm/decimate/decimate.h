#ifndef KXN_ASM_DECIMATE_H
#define KXN_ASM_DECIMATE_H

// Decimation of crouton blocks, one batch per call: output element (i, j, c), for i below the output
// descriptor's height, j below its width and c below ceil(depth / 32) * 32 (whole depth blocks), is input
// element (r0 + i sh, c0 + j sw, c). (r0, c0) is (0, 0) except for decimate_general_b, whose start is
// r0 * 8 + c0. The strides: 1x2 (sh 1, sw 2), 2x2, hx2 (sh given, sw 2), 2x1 (sh 2, sw 1), general (both
// given); decimate_h_stride2x2_00 is 2x2 on 16-bit blocks and copies.
//
// The 8-bit kernels copy codes when scalew is 0 and requantize otherwise, with lsh, rsh and m the bits
// 24-31, 16-23 and 0-15 of scalew and the offset word out_offset << 16 | in_offset (its low byte used):
//   x = (q - in_offset) << lsh, y = round(x m / 2^15), z = y + (out_offset << rsh), each saturated to 16
//   bits; out = z / 2^rsh rounded half up, saturated to 0..255.
// decimate2x2_b_00 continues in decimate2x2_b_withscaling_00 when scalew is not 0, whose last division
// truncates toward minus infinity instead.
//
// 8-bit blocks hold P rows x 64 / P columns x 32 channels (P = rows_per_block, 8 for the ordinary crouton;
// the entries without "wt" take 8); 16-bit blocks 8 x 4 x 32 with column pairs interleaved. The kernels
// check nothing: their callers have sized both block tables for what is read and written.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {
#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "decimate/decimate_kernels.inc"
}
#undef KXN_KERNEL
} // namespace kxn

namespace kxn::ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "decimate/decimate_kernels.inc"
#undef KXN_KERNEL
} // namespace kxn::ref

#endif
