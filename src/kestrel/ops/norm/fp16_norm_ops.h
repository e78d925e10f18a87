/*
 * Declares the normalization templates without their bodies and names the instantiations that
 * callers link against. An extern template line keeps the including file from instantiating that
 * signature itself, so the source file that holds the body has to instantiate the same signature
 * explicitly. Changing a parameter type here therefore means changing the definition and its
 * instantiation together.
 */
#ifndef KXN_OPS_NORM_FP16_NORM_OPS_H
#define KXN_OPS_NORM_FP16_NORM_OPS_H

// The fp16 normalization implementations that callers outside their files (the benchmarks) run directly.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

namespace kxn::fp16norm {

template <typename IO, typename WT> int rmsnorm_fp16(IO &out, const IO &x, const WT &gamma, const Tensor &epsilon);
template <bool Scalar, bool Relu, typename IO, typename ST, typename BT>
int batch_norm_fp16(IO &out, const IO &x, const ST &scale, const BT &bias);

// K appears in no parameter, so it cannot be deduced: a caller has to write it out, as in
// fp16_layernorm_short_depth<4>(...).
template <unsigned K>
int fp16_layernorm_short_depth(ConcreteTensor<Tdefs::F16Crouton_TCM> &out,
                               const ConcreteTensor<Tdefs::F16Crouton_TCM> &x,
                               const ConcreteTensor<Tdefs::PlainFloat_TCM> &gamma,
                               const ConcreteTensor<Tdefs::PlainFloat_TCM> &beta, const Tensor &epsilon);
extern template int fp16_layernorm_short_depth<4>(ConcreteTensor<Tdefs::F16Crouton_TCM> &,
                                                  const ConcreteTensor<Tdefs::F16Crouton_TCM> &,
                                                  const ConcreteTensor<Tdefs::PlainFloat_TCM> &,
                                                  const ConcreteTensor<Tdefs::PlainFloat_TCM> &, const Tensor &);

extern template int rmsnorm_fp16(ConcreteTensor<Tdefs::F16Crouton> &, const ConcreteTensor<Tdefs::F16Crouton> &,
                                 const ConcreteTensor<Tdefs::PlainFloat16> &, const Tensor &);
// Scale and bias are deduced separately because their element types differ here: PlainFloat16_TCM
// for scale, PlainFloat_TCM for bias.
extern template int batch_norm_fp16<false, false>(ConcreteTensor<Tdefs::F16Crouton_TCM> &,
                                                  const ConcreteTensor<Tdefs::F16Crouton_TCM> &,
                                                  const ConcreteTensor<Tdefs::PlainFloat16_TCM> &,
                                                  const ConcreteTensor<Tdefs::PlainFloat_TCM> &);

} // namespace kxn::fp16norm

#endif
