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

// How the index sets of a gather-nd become slices of a flat four-dimensional input. Set i lies at
// position (b, h, w) of a (Bi, Hi, Wi) grid, its `depth` components at idx + i x depth; entry e of its
// coordinate vector is position coordinate src[e] (0 b, 1 h, 2 w), index component src[e] - 3, or 0 when
// src[e] is negative. The slice is slice_elems elements from the linear offset of the coordinates.
struct gather_nd_plan {
    std::uint32_t in_dims[4] = {}; // B, H, W, D
    std::uint32_t sets[3] = {};    // Bi, Hi, Wi
    std::uint32_t depth = 0;       // components per set, 1 to 4
    std::uint32_t index_bytes = 4; // 4: Int32 components; 1: unsigned codes
    std::int32_t src[4] = {-1, -1, -1, -1};
    std::uint64_t slice_elems = 0; // Se
    std::uint32_t elem_bytes = 1;

    std::uint64_t set_count() const { return std::uint64_t{sets[0]} * sets[1] * sets[2]; }
};

// The offsets of one group of up to 64 transposed index sets m, m + 1, ...: row k of the group (component k
// of each set) lies at rows + k x row_pitch. Lane i starts at base + (m + i) x lane_stride and adds
// component k x stride[k] for each k; products keep their low 32 bits and sums saturate at 2^32 - 1, so
// that a negative component gives an offset near 2^32.
struct gather_nd_group {
    const std::int32_t *rows = nullptr;
    std::size_t row_pitch = 0;
    std::uint32_t lanes = 0, depth = 0, first = 0;
    std::uint32_t base = 0, lane_stride = 0;
    std::uint32_t stride[4] = {};
};

// Gather-elements over flat rank-4 tensors: output position p of out_dims takes the input element at p
// with its axis coordinate replaced by the checked index[p] (-n <= i < n, negatives from the end, any
// other index 0). The fetched unit is the 16 bits from the element's first byte: the element itself for
// 16-bit data, the element as low byte and the next input byte (0 past the input) as high byte for 8-bit.
struct gather_elements_geom {
    std::uint32_t out_dims[4] = {};
    std::uint32_t in_dims[4] = {};
    std::uint32_t axis = 0;
    std::uint32_t in_elem_bytes = 1; // 1 or 2
    std::uint64_t in_bytes = 0;      // the input's storage
};

// The depth columns of a 32-bit crouton (blocks of 8 x 2 x 32 elements, 128-byte rows of 32 depth values)
// named by position records (b, h, w, unused), each column's depth values written one after another.
struct crouton_columns {
    void *const *blocks = nullptr;
    std::uint32_t h_blocks = 0, w_blocks = 0, d_blocks = 0; // the stored grid in blocks
    std::uint32_t depth = 0;                                // D: values per column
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
