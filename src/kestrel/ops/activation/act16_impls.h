#ifndef KXN_OPS_ACTIVATION_ACT16_IMPLS_H
#define KXN_OPS_ACTIVATION_ACT16_IMPLS_H

// The crouton implementations of the 16-bit tanh, swish and gelu operators that callers outside their files
// (the benchmarks) run directly; each file instantiates the forms named below.

#include "kxn/concrete_tensor.h"

template <typename T> int tanh_16_impl_crouton(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &params);
template <typename T> int Swish_16_impl_crouton(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &params);
template <typename T> int gelu_impl_crt(T &out, const T &in);

extern template int tanh_16_impl_crouton(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                         const ConcreteTensor<Tdefs::QUint16Crouton> &,
                                         const ConcreteTensor<Tdefs::Int32> &);
extern template int Swish_16_impl_crouton(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                          const ConcreteTensor<Tdefs::QUint16Crouton> &,
                                          const ConcreteTensor<Tdefs::Int32> &);
extern template int gelu_impl_crt(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                  const ConcreteTensor<Tdefs::QUint16Crouton> &);

#endif
