#ifndef KXN_OPS_CONV_PREP_PACKED_F16_WEIGHTS_CODE_H
#define KXN_OPS_CONV_PREP_PACKED_F16_WEIGHTS_CODE_H

// The start-up hook of the main-memory packed fp16 weights, "xpe". Two operator families produce that type
// (the fp16 weight packers and the grouped-convolution packers): both register it through this one function,
// so that whichever record runs first, the registry holds the same factory.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor_registry.h"

namespace kxn::conv {

inline int register_packed_f16_weights_code() {
    return register_tensor_type_hook<Tdefs::pkWeightsF16>();
}

} // namespace kxn::conv

#endif
