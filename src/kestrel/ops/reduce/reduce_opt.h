#ifndef KXN_OPS_INT_REDUCE_OPT_H
#define KXN_OPS_INT_REDUCE_OPT_H

// The vector-path Sum and Mean that callers outside the operator file (the benchmarks) run directly.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

namespace kxn::ops::reduce {

template <typename OutType, typename InType, bool MEAN, typename I32>
int reduce_sum_opt(OutType &out, const InType &in, const I32 &descriptor, const Tensor &axes);

extern template int reduce_sum_opt<ConcreteTensor<Tdefs::QUint8Crouton>, ConcreteTensor<Tdefs::QUint8Crouton>, true,
                                   ConcreteTensor<Tdefs::Int32>>(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                                                 const ConcreteTensor<Tdefs::QUint8Crouton> &,
                                                                 const ConcreteTensor<Tdefs::Int32> &, const Tensor &);
extern template int reduce_sum_opt<ConcreteTensor<Tdefs::QuantUint8>, ConcreteTensor<Tdefs::QuantUint8>, false,
                                   ConcreteTensor<Tdefs::Int32>>(ConcreteTensor<Tdefs::QuantUint8> &,
                                                                 const ConcreteTensor<Tdefs::QuantUint8> &,
                                                                 const ConcreteTensor<Tdefs::Int32> &, const Tensor &);

} // namespace kxn::ops::reduce

#endif
