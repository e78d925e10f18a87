/*
 * Declares reduction entry points as function templates without bodies and marks chosen
 * instantiations extern, so including it generates no kernel code and callers link to
 * instantiations compiled once elsewhere. A call with other template arguments still compiles, but
 * links only if that combination is explicitly instantiated somewhere. Layout and element type are
 * fixed by the template arguments, while an Int32 descriptor passed at run time accompanies the
 * tensors in every call.
 */
#ifndef KXN_OPS_REDUCE_REDUCE_OPT_H
#define KXN_OPS_REDUCE_REDUCE_OPT_H

// The vector-path reductions that callers outside the operator file (the benchmarks) run directly: Sum and
// Mean, the rank-5 Mean, the Int32 code sums, and the flat and crouton Max of 8-bit codes.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

namespace kxn::ops::reduce {

// MEAN follows two deducible types, so a caller has to spell out OutType and InType to set it; I32
// can still be deduced. The generic reductions take axes and no descriptor, hence both are passed.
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

using CT32 = ConcreteTensor<Tdefs::Int32>;

// T types both tensors, so output and input share one class.
template <typename T, bool MEAN> int reduce_sum_5D_opt(T &out, const T &in, const CT32 &descriptor, const Tensor &);
extern template int reduce_sum_5D_opt<ConcreteTensor<Tdefs::QuantUint8_5D>, true>(
    ConcreteTensor<Tdefs::QuantUint8_5D> &, const ConcreteTensor<Tdefs::QuantUint8_5D> &, const CT32 &, const Tensor &);

// All template arguments are deducible here. An Int32 element can hold the sum of 8421504 codes of
// 255 (2147483520); one more such code overflows it.
template <typename OutType, typename InType>
int reduce_sum_qu8_to_i32_opt(OutType &out, const InType &in, const CT32 &descriptor);
extern template int reduce_sum_qu8_to_i32_opt<ConcreteTensor<Tdefs::Int32>, ConcreteTensor<Tdefs::QuantUint8>>(
    ConcreteTensor<Tdefs::Int32> &, const ConcreteTensor<Tdefs::QuantUint8> &, const CT32 &);

// The Min and Max operators' element functors.
template <typename E> struct functor_min_Vub_t { static constexpr bool is_min = true; };
// Stateless: the choice is read from is_min at compile time, whatever E is.
template <typename E> struct functor_max_Vub_t { static constexpr bool is_min = false; };
template <typename E> struct functor_min_Vuh_t { static constexpr bool is_min = true; };
template <typename E> struct functor_max_Vuh_t { static constexpr bool is_min = false; };

// Functor and ElementType appear in no parameter, so callers must write all three arguments.
template <typename Functor, typename TensorType, typename ElementType>
int reduce_minmax_opt(TensorType &out, const TensorType &in, const CT32 &descriptor);
extern template int
reduce_minmax_opt<functor_max_Vub_t<unsigned char>, ConcreteTensor<Tdefs::QuantUint8>, unsigned char>(
    ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::QuantUint8> &, const CT32 &);

// Nothing in the signature tells the layouts apart: the caller picks this form for crouton tensors
// by name.
template <typename Functor, typename TensorType, typename ElementType>
int reduce_minmax_crouton_impl(TensorType &out, const TensorType &in, const CT32 &descriptor);
extern template int
reduce_minmax_crouton_impl<functor_max_Vub_t<unsigned char>, ConcreteTensor<Tdefs::QUint8Crouton>, unsigned char>(
    ConcreteTensor<Tdefs::QUint8Crouton> &, const ConcreteTensor<Tdefs::QUint8Crouton> &, const CT32 &);

} // namespace kxn::ops::reduce

#endif
