#ifndef KXN_ASM_REGION_REGION_H
#define KXN_ASM_REGION_REGION_H

// Region-of-interest align on quantized codes, one sample record at a time: each record's four pixels,
// weighted by its integer weights, are added to 32-bit channel accumulators, and a bin's accumulators are
// requantized once with a 31-bit multiplier. Each kernel has its scalar reference in kxn::ref with the same
// arguments.
//
// Accumulation, per channel (q_i the pixels' codes, w_i the weights, offset_term = S * in_offset with S the
// sum of the four weights):
// - 8-bit: acc = sat32((acc + w1 q1 + w2 q2 + w3 q3 + w4 q4) - offset_term), the products' sum added with
//   32-bit wrapping, the subtraction saturated;
// - 16-bit: acc = sat32(acc + (w1 q1 + w2 q2 + w3 q3 + w4 q4 - offset_term)), the term formed exactly.
// Store, per channel: r = sat32((acc * mult * 2^(1 + shift) + 2^31) >> 32) (round half up), v = sat32(r +
// out_offset), the code v clamped to 0 .. 255 or 0 .. 65535. A shift of 0 is the plain 31-bit multiplier;
// a larger one carries a multiplier of 1 or more.
//
// Region max pooling takes the largest code of each channel over a bin's pixels, compared as unsigned bytes.
//
// The kernels check nothing: every pointer reaches 32 channels of its group and acc holds 32 x groups words;
// a pooled bin's pixels are all inside the map and its output apart from them.

#include <cstdint>

#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "region/region_kernels.inc"
}
namespace kxn::ref {
#include "region/region_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
