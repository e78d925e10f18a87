/*
 * Declares three function templates without bodies and marks four argument combinations as extern,
 * so code including this header emits no copy of them and links to the instantiations compiled in
 * the operators' own files. A call with other tensor types still compiles here, but links only if
 * some source file instantiates that form.
 */
#ifndef KXN_OPS_INT_CLIP_OPS_H
#define KXN_OPS_INT_CLIP_OPS_H

// The implementations of the linear clip, ReluMinMax and table lookup operators that callers outside
// their files (the benchmarks) run directly; each file instantiates the forms named below.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

// Output and input types are separate parameters because one form below takes 16-bit codes in and
// gives 8-bit codes out.
template <typename TO, typename TI>
int linearclip_opt_impl(TO &out, const TI &in, const ConcreteTensor<Tdefs::Int32> &params);
template <typename TI, typename TX> int relu_minmax_impl(TI &out, const TI &in, const TX &lo, const TX &hi);
template <typename T> int table_lookup_impl_vexa(T &out, const T &in, const ConcreteTensor<Tdefs::QuantUint8> &table);

extern template int linearclip_opt_impl(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                        const ConcreteTensor<Tdefs::QUint8Crouton> &,
                                        const ConcreteTensor<Tdefs::Int32> &);
extern template int linearclip_opt_impl(ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::QuantUint16> &,
                                        const ConcreteTensor<Tdefs::Int32> &);
extern template int relu_minmax_impl(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                     const ConcreteTensor<Tdefs::QUint8Crouton> &, const Tensor &, const Tensor &);
extern template int table_lookup_impl_vexa(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                           const ConcreteTensor<Tdefs::QUint8Crouton> &,
                                           const ConcreteTensor<Tdefs::QuantUint8> &);

#endif
