#ifndef KXN_ASM_SLICE_H
#define KXN_ASM_SLICE_H

// The slice copies. The strided-slice copy takes a regular sub-grid of a flat row-major rank-5 tensor
// and writes it densely into the output. Output element (i0 .. i4) takes input element (b0 + i0 s0, .., b4 + i4 s4);
// strides may be negative (walking backwards) or zero (repeating one element). One instance per element size: 1, 2 and
// 4 bytes. The batch runs copy one run per batch of a contiguous slice.
//
// The kernels trust their geometry: the caller establishes with stridedslice_window_fits that every
// element they read lies inside the input. Each has a scalar reference in the nested ref namespace that
// gives the same bytes.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn::slice {

// Output dims, input dims (id[0] is not needed for addressing), begin and stride per axis, outermost first.
struct slice5d {
    std::int32_t od[5];
    std::int32_t id[5];
    std::int32_t b[5];
    std::int32_t s[5];
};

// Whether every element that the copy reads lies inside the input: on each axis of a non-empty output,
// the first and the last coordinate taken are inside 0 .. id - 1. An output with a zero (or negative) dim
// reads nothing and fits.
inline bool stridedslice_window_fits(const slice5d &g) {
    for (int k = 0; k < 5; ++k)
        if (g.od[k] <= 0) return true;
    for (int k = 0; k < 5; ++k) {
        const std::int64_t first = g.b[k];
        const std::int64_t last = first + std::int64_t{g.od[k] - 1} * g.s[k];
        if (first < 0 || first >= g.id[k] || last < 0 || last >= g.id[k]) return false;
    }
    return true;
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "slice/slice_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "slice/slice_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::slice

#endif
