#ifndef KXN_OPS_SHARED_RESHAPE_DIMS_H
#define KXN_OPS_SHARED_RESHAPE_DIMS_H

// The mapping of current (valid) dims across a reshape, which the reshape operators and the dynamic graph
// output slices share.

#include <cstdint>

// The current dims of a tensor of max dims out_max that holds, in row-major order, the elements of a tensor
// of current dims in_dims and max dims in_max (n dims each). Axes are taken in groups whose max products
// agree; within a group the current element count lands on the group's output axis of the largest max
// extent (the lowest index on a tie), the group's other output axes keep their max dims. True with out_dims
// written; false (logged) when a group's count is not a whole multiple of its other axes, when the max dims
// do not group up within n axes, or when a max dim is 0.
bool reshape_valid_dims(std::uint32_t *out_dims, unsigned n, const std::uint32_t *in_dims, const std::uint32_t *in_max,
                        const std::uint32_t *out_max);

#endif
