#ifndef KXN_OPS_REDUCE_FP16_REDUCE_H
#define KXN_OPS_REDUCE_FP16_REDUCE_H

// The fp16 crouton vector paths that callers outside the operator files (the benchmarks) run directly: the
// Sum and Mean, and the Min and Max, over the axes of an Int32 list; the partial tile sums.

#include "kxn/concrete_tensor.h"

namespace kxn::ops::reduce {

template <typename T, bool MEAN>
int vexa_crouton_reduce_fast_impl(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axes);
extern template int vexa_crouton_reduce_fast_impl<ConcreteTensor<Tdefs::F16Crouton_TCM>, true>(
    ConcreteTensor<Tdefs::F16Crouton_TCM> &, const ConcreteTensor<Tdefs::F16Crouton_TCM> &,
    const ConcreteTensor<Tdefs::Int32> &);

template <typename T, bool MAX>
int vexa_crouton_reduce_minmax_fast_impl(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axes);
extern template int
vexa_crouton_reduce_minmax_fast_impl<ConcreteTensor<Tdefs::F16Crouton>, true>(ConcreteTensor<Tdefs::F16Crouton> &,
                                                                              const ConcreteTensor<Tdefs::F16Crouton> &,
                                                                              const ConcreteTensor<Tdefs::Int32> &);

template <typename T> int partial_sum_tile(ConcreteTensor<Tdefs::PlainFloat> &out, const T &in);
extern template int partial_sum_tile<ConcreteTensor<Tdefs::F16Crouton>>(ConcreteTensor<Tdefs::PlainFloat> &,
                                                                        const ConcreteTensor<Tdefs::F16Crouton> &);

} // namespace kxn::ops::reduce

#endif
