#ifndef KXN_ASM_CONVTAPS_H
#define KXN_ASM_CONVTAPS_H

// Kernels of the reference-ordered convolutions over single-precision operands (the transposed 2-D and the
// 3-D convolution): each output pixel sums the taps that reach the input, tap after tap and channel after
// channel, so runs of pixels that take the same taps (away from the edges, within one phase of a transposed
// convolution's stride) share one call. Highway bodies over register tiles of pixels by output channels;
// namespace ref holds the scalar references. A second list holds what prepares their operands: 8-bit codes
// turned into the floats the chains read.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "convtaps/convtaps_codes_kernels.inc"
#include "convtaps/convtaps_kernels.inc"
namespace ref {
#include "convtaps/convtaps_codes_kernels.inc"
#include "convtaps/convtaps_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

} // namespace kxn

#endif
