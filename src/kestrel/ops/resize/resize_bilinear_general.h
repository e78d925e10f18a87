#ifndef KXN_OPS_INT_RESIZE_BILINEAR_GENERAL_H
#define KXN_OPS_INT_RESIZE_BILINEAR_GENERAL_H

// The quantized bilinear slice operators' implementations, for callers outside the registration table
// (benchmarks): output slice and input window of one tensor type (8-bit codes: flat or crouton; 16-bit
// likewise), the height and width descriptors.

#include "kxn/concrete_tensor.h"

namespace kxn::resize_bilinear {

template <typename T>
int slice_qu8(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &hd, const ConcreteTensor<Tdefs::Int32> &wd);
template <typename T>
int slice_qu16(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &hd, const ConcreteTensor<Tdefs::Int32> &wd);

} // namespace kxn::resize_bilinear

#endif
