#ifndef KXN_OPS_SPARSE_SPARSE_OPS_H
#define KXN_OPS_SPARSE_SPARSE_OPS_H

// The point-to-grid scatter as the benchmarks call it: the batched 8-bit form on its operator's operands
// (a QuantUint8_5D grid, QuantUint8 features, Int32 indices, spatial shape and batch size); 7 when an
// operand is of another class.

#include "kxn/tensor.h"

namespace kxn::ops::sparse {

int dense_batched_u8(Tensor &grid, const Tensor &features, const Tensor &indices, const Tensor &spatial,
                     const Tensor &batch_size);

} // namespace kxn::ops::sparse

#endif
