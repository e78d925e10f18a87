#ifndef KXN_OPS_INT_SOFTMAX_OPS_H
#define KXN_OPS_INT_SOFTMAX_OPS_H

// What the softmax operator files share, and the implementations that callers outside them (the
// benchmarks) run directly.

#include "kxn/concrete_tensor.h"
#include "kxn/executable.h"
#include "kxn/tensor.h"

namespace kxn::ops::softmax {

// Operands the walks cannot take (shapes, a depth beyond the scratch, empty parameters): logged, refused.
inline constexpr int kRefused = 255;

template <typename T> int softmax_crouton_impl(T &out, const T &in, const Tensor &beta, kxn::OsS slice);
template <typename Out, typename In> int softmax_fast_impl(Out &out, const In &in, const Tensor &beta, kxn::OsS slice);

extern template int softmax_crouton_impl(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                         const ConcreteTensor<Tdefs::QUint8Crouton> &, const Tensor &, kxn::OsS);
extern template int softmax_crouton_impl(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                         const ConcreteTensor<Tdefs::QUint16Crouton> &, const Tensor &, kxn::OsS);
extern template int softmax_fast_impl(ConcreteTensor<Tdefs::PlainFloat> &, const ConcreteTensor<Tdefs::QuantUint8> &,
                                      const Tensor &, kxn::OsS);

} // namespace kxn::ops::softmax

#endif
