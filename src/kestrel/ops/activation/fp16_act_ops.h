#ifndef KXN_OPS_ACTIVATION_FP16_ACT_OPS_H
#define KXN_OPS_ACTIVATION_FP16_ACT_OPS_H

// The implementations of the half-precision activations that callers outside their files (the benchmarks,
// the tests of the block walks) run directly; each file instantiates the crouton forms named below.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

namespace kxn::f16act_ops {

using F16CroutonTensor = ConcreteTensor<Tdefs::F16Crouton>;

template <typename X, bool Sigmoid> int tanh_by_fp16_fast(X &out, const X &in);
template <typename X> int fp16_gelu(X &out, const X &in);
template <typename X> int hardswish_fp16(X &out, const X &in);
template <typename X> int Swish_fp16_impl(X &out, const X &in);
template <typename X> int Hardsigmoid_fp16_impl(X &out, const X &in, const Tensor &alpha, const Tensor &beta);

extern template int tanh_by_fp16_fast<F16CroutonTensor, false>(F16CroutonTensor &, const F16CroutonTensor &);
extern template int tanh_by_fp16_fast<F16CroutonTensor, true>(F16CroutonTensor &, const F16CroutonTensor &);
extern template int fp16_gelu(F16CroutonTensor &, const F16CroutonTensor &);
extern template int hardswish_fp16(F16CroutonTensor &, const F16CroutonTensor &);
extern template int Swish_fp16_impl(F16CroutonTensor &, const F16CroutonTensor &);
extern template int Hardsigmoid_fp16_impl(F16CroutonTensor &, const F16CroutonTensor &, const Tensor &, const Tensor &);

} // namespace kxn::f16act_ops

#endif
