/*
 * Declares templates whose bodies stay in .cpp files, so a caller links against the explicit
 * instantiations that match the extern template lines; a line without its match leaves an
 * unresolved symbol.
 */
#ifndef KXN_OPS_ACTIVATION_PRELU_OPS_H
#define KXN_OPS_ACTIVATION_PRELU_OPS_H

// The implementations of the parametric rectifiers and the fp16 clamp that callers outside their files (the
// benchmarks) run directly; each file instantiates the forms named below.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

// params must hold at least twelve words, else kBadShape; an alpha with element type short is
// taken as already prescaled.
template <typename TIO, typename TA>
int prelu_opt_impl(TIO &out, const TIO &in, const TA &alpha, const ConcreteTensor<Tdefs::Int32> &params);
// Reads nine words. An alpha of height, width and depth 1 is read once at its origin and serves
// every batch.
template <typename TIO, typename TA>
int prelu_16b_opt_impl(TIO &out, const TIO &in, const TA &alpha, const ConcreteTensor<Tdefs::Int32> &params);
// Typed appears in no parameter, so it cannot be deduced and callers spell out the template
// arguments.
template <typename T, typename TA, bool Typed> int prelu_crouton_depth(T &out, const T &in, const TA &alpha);
template <typename T> int relu_minmax_fp16(T &out, const T &in, const Tensor &lo, const Tensor &hi);

extern template int prelu_opt_impl(ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::QuantUint8> &,
                                   const ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::Int32> &);
// Crouton data with flat alpha can reach the block kernel, which reads alpha in groups of 32:
// depth 40 needs 64 stored values, else kBadShape.
extern template int prelu_opt_impl(ConcreteTensor<Tdefs::QUint8Crouton> &, const ConcreteTensor<Tdefs::QUint8Crouton> &,
                                   const ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::Int32> &);
extern template int prelu_16b_opt_impl(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                       const ConcreteTensor<Tdefs::QUint16Crouton> &,
                                       const ConcreteTensor<Tdefs::QuantUint16> &,
                                       const ConcreteTensor<Tdefs::Int32> &);
extern template int prelu_crouton_depth<ConcreteTensor<Tdefs::F16Crouton>, ConcreteTensor<Tdefs::PlainFloat16>, true>(
    ConcreteTensor<Tdefs::F16Crouton> &, const ConcreteTensor<Tdefs::F16Crouton> &,
    const ConcreteTensor<Tdefs::PlainFloat16> &);
extern template int relu_minmax_fp16(ConcreteTensor<Tdefs::F16Crouton> &, const ConcreteTensor<Tdefs::F16Crouton> &,
                                     const Tensor &, const Tensor &);

#endif
