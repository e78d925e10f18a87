/*
 * Declares templates without their bodies and pairs each with an extern instantiation, so an
 * including file links to an instance compiled elsewhere. A call with other tensor types still
 * compiles, but links only if that instance is also emitted where the body is visible. The axis
 * and the flags arrive as tensors, not as plain integers.
 */
#ifndef KXN_OPS_REDUCE_CUMSUM_H
#define KXN_OPS_REDUCE_CUMSUM_H

// The running-sum vector paths that callers outside the operator files (the benchmarks) run directly: the
// 8-bit and Int32 crouton scans and the fp16 scan.

#include "kxn/concrete_tensor.h"

namespace kxn::ops::reduce {

template <typename OutType, typename InType>
int vexa_cumsum_u8(OutType &out, const InType &in, const ConcreteTensor<Tdefs::Int32> &axis,
                   const ConcreteTensor<Tdefs::QuantUint8> &exclusive,
                   const ConcreteTensor<Tdefs::QuantUint8> &reverse);
extern template int vexa_cumsum_u8<ConcreteTensor<Tdefs::QUint8Crouton>, ConcreteTensor<Tdefs::QUint8Crouton>>(
    ConcreteTensor<Tdefs::QUint8Crouton> &, const ConcreteTensor<Tdefs::QUint8Crouton> &,
    const ConcreteTensor<Tdefs::Int32> &, const ConcreteTensor<Tdefs::QuantUint8> &,
    const ConcreteTensor<Tdefs::QuantUint8> &);

template <typename OutType, typename InType>
int vexa_cumsum_i32(OutType &out, const InType &in, const ConcreteTensor<Tdefs::Int32> &axis,
                    const ConcreteTensor<Tdefs::QuantUint8> &exclusive,
                    const ConcreteTensor<Tdefs::QuantUint8> &reverse);
extern template int vexa_cumsum_i32<ConcreteTensor<Tdefs::Int32Crouton>, ConcreteTensor<Tdefs::Int32Crouton>>(
    ConcreteTensor<Tdefs::Int32Crouton> &, const ConcreteTensor<Tdefs::Int32Crouton> &,
    const ConcreteTensor<Tdefs::Int32> &, const ConcreteTensor<Tdefs::QuantUint8> &,
    const ConcreteTensor<Tdefs::QuantUint8> &);

// Axis 1 runs the vector path; every other value goes to the double-precision reference. A
// negative axis becomes 0, so -1 sums along the batch, not the depth. The result is -1 when the
// two shapes differ.
template <typename T> int cumsum_fp16_opt(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &axis);
extern template int cumsum_fp16_opt<ConcreteTensor<Tdefs::PlainFloat16>>(ConcreteTensor<Tdefs::PlainFloat16> &,
                                                                         const ConcreteTensor<Tdefs::PlainFloat16> &,
                                                                         const ConcreteTensor<Tdefs::Int32> &);

} // namespace kxn::ops::reduce

#endif
