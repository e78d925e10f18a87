#ifndef KXN_OPS_SLICE_PAD_PAD_GENERIC_H
#define KXN_OPS_SLICE_PAD_PAD_GENERIC_H

// The constant pad of any tensor, for callers outside its file (the benchmarks and the suites that hold the
// row-wise form to the element form): the output takes the computed dims; the result is the operator's.

#include "kxn/tensor.h"

namespace kxn::ops {

enum class PadForm {
    fastest,  // whole rows where the tensors allow it, else element by element
    elements, // element by element through the tensors' accessors: the reference
};

int pad_generic(Tensor &out, const Tensor &in, const Tensor &paddings, float value, PadForm form = PadForm::fastest);

} // namespace kxn::ops

#endif
