#ifndef KXN_ASM_GATHER_H
#define KXN_ASM_GATHER_H

// The gather kernels: slices of a flat tensor chosen by an index list, copied slab by slab into
// consecutive output positions, and the byte lookup along depth. Each has a scalar reference in the
// nested ref namespace that gives the same bytes. They move exactly the bytes of the slices: no read or
// write past a slice, the index list or a row, so tensors may end anywhere.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn::gather {

// The geometry words of the gather parameter block that the copy kernels read.
struct gather_params {
    std::uint32_t num_indices = 0;  // N
    std::uint32_t chunk_bytes = 0;  // bytes of one slice (never 0)
    std::uint32_t outer_count = 0;  // slabs
    std::uint32_t outer_stride = 0; // bytes of one input slab: axis_dim x chunk_bytes

    std::uint32_t axis_dim() const { return outer_stride / chunk_bytes; }
};

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "gather/gather_kernels.inc"
#undef KXN_KERNEL

// The element loops, compiled once for the baseline: the bodies of the dispatched kernels on targets
// without a byte shuffle and for rows deeper than their lookup holds.
namespace loops {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "gather/gather_kernels.inc"
#undef KXN_KERNEL
} // namespace loops

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "gather/gather_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::gather

#endif
