#ifndef KXN_ASM_SCATTER_H
#define KXN_ASM_SCATTER_H

// The scatter kernels: index tuples turned into element offsets of a windowed rank-4 output, slices and
// halfwords written at those offsets. Each has a scalar reference in the nested ref namespace that gives
// the same results. Every write is bounded by the output size the kernel is given: a lane whose target
// lies outside it does nothing.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn::scatter {

// The per-axis tables of a windowed rank-4 output: its current dims, the global coordinate of its first
// element on each axis, and its element pitches.
struct scatternd_tables {
    std::int32_t dims[4] = {};
    std::int32_t window_lo[4] = {};
    std::int32_t pitches[4] = {};
};

// Scatter-elements on the vector unit: position p of the index tensor (dims idx_dims, row-major) names
// the output element with p's coordinates, the one on `axis` replaced by the lane's index, at the output
// pitches; a target outside out_elems is neither read nor written. Lanes go in position order, so within
// a group a later lane sees (and, for replace, overwrites) an earlier one's result.
struct scatterel_geom {
    std::uint32_t idx_dims[4] = {};
    std::uint64_t pitches[4] = {}; // of the output: H'W'D', W'D', D', 1
    std::uint32_t axis = 3;
    std::uint64_t first = 0; // the position of the call's first lane
};
// The 15-bit requantize multiplier of ratio m: mant (0x4000 | 14 fraction bits, rounded at bit 8),
// left shift ls and right shift rs.
struct mult15 {
    std::uint32_t mant = 0x4000, ls = 0, rs = 0;
};
mult15 make_mult15(float m);

// The reduce stage's fixed-point ratio: shift 0 for a ratio up to 1, else its biased exponent - 126;
// multiplier roundf(ratio x 2^(31 - shift)), truncated to unsigned and limited to 0x7FFFFFFF.
struct reduce_ratio {
    std::uint32_t shift = 0, mult = 0;
};
reduce_ratio make_reduce_ratio(float ratio);

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "scatter/scatter_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "scatter/scatter_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::scatter

#endif
