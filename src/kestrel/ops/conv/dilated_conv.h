#ifndef KXN_OPS_CONV_DILATED_CONV_H
#define KXN_OPS_CONV_DILATED_CONV_H

// The quantized dilated convolution's parameter block as its compile step filled it, for inspection, and the
// reading of the dilated convolutions' scalar operands.

#include <cstdint>

#include "kxn/op.h"
#include "teml/dil_conv_params.h"

namespace kxn::conv {

// The block of a quantized dilated convolution operator (null for any other operator).
const dil_conv_params *dil_conv_parameter_block(const ::Op &op);

// Element (0, 0, 0, k) of a dilation or flag tensor as an unsigned word: its real value truncated toward zero;
// false for a value that is none (NaN, infinite, negative or past 32 bits) or an element the tensor lacks.
bool dilation_word_at(const Tensor &t, long k, std::uint32_t &v);

// The fp16 dilated convolution's parameter block as its compile step filled it (null for any other operator).
const dil_conv_params *fp16_dil_conv_parameter_block(const ::Op &op);

} // namespace kxn::conv

#endif
