#ifndef KXN_OPS_CONV_DILATED_CONV_H
#define KXN_OPS_CONV_DILATED_CONV_H

// The quantized dilated convolution's parameter block as its compile step filled it, for inspection.

#include "kxn/op.h"
#include "teml/dil_conv_params.h"

namespace kxn::conv {

// The block of a quantized dilated convolution operator (null for any other operator).
const dil_conv_params *dil_conv_parameter_block(const ::Op &op);

} // namespace kxn::conv

#endif
