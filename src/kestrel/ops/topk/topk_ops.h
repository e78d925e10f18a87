#ifndef KXN_OPS_TOPK_TOPK_OPS_H
#define KXN_OPS_TOPK_TOPK_OPS_H

// The heap top-k implementations that callers outside their file (the benchmarks) run directly.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

namespace kxn::ops::topk {

template <bool Largest>
int topk_heap_impl(Tensor &values, ConcreteTensor<Tdefs::Int32> &indices, const Tensor &data,
                   const ConcreteTensor<Tdefs::Int32> &k);
template <bool Largest, unsigned Bits, typename V, typename X>
int topk_heap_packed(V &values, ConcreteTensor<Tdefs::Int32> &indices, const X &data,
                     const ConcreteTensor<Tdefs::Int32> &k);

extern template int topk_heap_impl<true>(Tensor &, ConcreteTensor<Tdefs::Int32> &, const Tensor &,
                                         const ConcreteTensor<Tdefs::Int32> &);
extern template int topk_heap_packed<true, 24>(ConcreteTensor<Tdefs::QuantUint8> &, ConcreteTensor<Tdefs::Int32> &,
                                               const ConcreteTensor<Tdefs::QuantUint8> &,
                                               const ConcreteTensor<Tdefs::Int32> &);

} // namespace kxn::ops::topk

#endif
