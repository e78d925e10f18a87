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

// The output rows of a gather-elements call, in position order, by coordinate counters: fn(p, len, base,
// step) for the len positions from p along the last dim, base the input element of the first with its axis
// coordinate left out, step the input pitch along the last dim (0 where that is the axis). A row's lanes
// then sit at base + l * step + index * axis_stride(ge).
inline std::uint64_t gather_elements_axis_stride(const gather_elements_geom &ge) {
    std::uint64_t s = 1;
    for (unsigned k = 3; k > ge.axis; --k)
        s *= ge.in_dims[k];
    return s;
}
template <class Fn> void for_each_gather_elements_row(const gather_elements_geom &ge, std::uint64_t count, Fn &&fn) {
    const std::uint32_t *od = ge.out_dims, *id = ge.in_dims;
    if (od[3] == 0) return;
    std::uint64_t stride[4] = {std::uint64_t{id[1]} * id[2] * id[3], std::uint64_t{id[2]} * id[3], id[3], 1};
    stride[ge.axis] = 0; // the axis coordinate comes from the index
    std::uint64_t p = 0;
    for (std::uint32_t c0 = 0; c0 < od[0] && p < count; ++c0)
        for (std::uint32_t c1 = 0; c1 < od[1] && p < count; ++c1)
            for (std::uint32_t c2 = 0; c2 < od[2] && p < count; ++c2) {
                const std::uint64_t len = count - p < od[3] ? count - p : od[3];
                fn(p, len, c0 * stride[0] + c1 * stride[1] + c2 * stride[2], stride[3]);
                p += len;
            }
}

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
// One row of a gather-elements call (see for_each_gather_elements_row), lane by lane.
void gather_elements_row(std::uint16_t *units, const unsigned char *in, const std::int32_t *idx, std::uint64_t len,
                         std::uint64_t base, std::uint64_t step, const gather_elements_geom &ge);
} // namespace loops

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "gather/gather_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::gather

#endif
