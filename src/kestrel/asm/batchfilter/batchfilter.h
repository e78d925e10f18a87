#ifndef KXN_ASM_BATCHFILTER_H
#define KXN_ASM_BATCHFILTER_H

// The batch filter's block kernels: a per-channel FIR along the batch axis over crouton blocks. Output
// position p of a block combines position p of the blocks of the `taps` consecutive input batches:
//
//   acc  = bias + sum over k of x'(k) * tap(k)          32-bit integers, wrapping
//   acc1 = acc * 2^s mod 2^32                           s the scale word's low 16 bits (0 when s >= 32)
//   acc2 = floor(acc1 * M / 2^15), saturated to int32   M the scale word's high 16 bits, signed
//   out  = floor((acc2 + 2^(R - 1)) / 2^R)              exact (R = 0: acc2), clamped to the output's codes
//
// where x' is the 8-bit code zero-extended, or the 16-bit code minus 32768 (its top bit flipped).
//
// Both block layouts hold 256 bytes per block row, so rows r0 .. r1 of a block are one contiguous run of
// (r1 - r0) x 8 units (8-bit) or (r1 - r0) x 2 units (16-bit): a kernel call may cover part of a block.
//
// Readings the host chose where the device's arithmetic is silent (each pinned by a row of the kernel
// suite's exact model): a left shift of 32 or more leaves 0; the rounding add of the final shift does not
// wrap; R is at most 31 (the operator refuses other values).

#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// The lane tables of one 32-channel group, in the kernel's lane order (32 lanes for 8-bit codes, 64 for
// 16-bit ones): tap k of lane j at taps[k * lanes + j], the bias and scale words of lane j.
struct batch_filter_lanes {
    const std::int16_t *taps;
    const std::int32_t *bias;
    const std::int32_t *scale;
};

inline constexpr unsigned kBatchFilterLanesU8 = 32;
inline constexpr unsigned kBatchFilterLanesU16 = 64;

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "batchfilter/batchfilter_kernels.inc"
}
// Scalar references: each output element on its own, in 64-bit arithmetic reduced to 32 bits where the
// accumulator wraps.
namespace kxn::ref {
#include "batchfilter/batchfilter_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
