#ifndef KXN_OPS_FP_FP16_MAXPOOL_H
#define KXN_OPS_FP_FP16_MAXPOOL_H

// fp16 crouton max pooling (main memory and TCM), defined with its operators.

#include "kxn/shape_tensor.h"

namespace kxn::fp16_maxpool {

template <typename Ttype>
int fp16_maxpool_opt(Ttype &out, const Ttype &in, const TensorShape<4> &window, const TensorShape<4> &stride);

} // namespace kxn::fp16_maxpool

#endif
