#ifndef KXN_ASM_NARROW_H
#define KXN_ASM_NARROW_H

// Requantizing narrows: 32-bit accumulators to 16- and 8-bit outputs.
//
// dst[i] = saturate((src[i] + 2^(shift - 1)) >> shift) for i < n: an arithmetic right shift rounding half
// up, taken without overflow as if in 64 bits, then clamped to the destination type's range. A shift of 0
// only saturates; a shift above 31 counts as 31. dst and src must not overlap. Each fast form runs on the
// target the kernel dispatch chose; the ref namespace holds the scalar references.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "narrow/narrow_kernels.inc"
namespace ref {
#include "narrow/narrow_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

} // namespace kxn

#endif
