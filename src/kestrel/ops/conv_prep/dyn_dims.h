#ifndef KXN_OPS_CONV_PREP_DYN_DIMS_H
#define KXN_OPS_CONV_PREP_DYN_DIMS_H

// The dynamic-shape step of the convolution family's validations: the output's dims and state from the
// dims computed for it, and the state's low byte for the run decision.

#include <array>

#include "kxn/tensor.h"

namespace kxn::conv {

// Empty when a dim is 0, partial when one is below the output's allocation, full otherwise; 5 (refused)
// when a dim exceeds the allocation, which would address blocks the output does not have.
template <typename O> int set_dynamic_dims(O &out, const std::array<unsigned, 4> &n) {
    bool empty = false, partial = false;
    for (unsigned i = 0; i < 4; ++i) {
        if (n[i] > out.max_dim(i)) return 5;
        empty |= n[i] == 0;
        partial |= n[i] < out.max_dim(i);
    }
    out.dynshape_ptr->set_state(empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full);
    out.dynshape_ptr->set_dims(n);
    return static_cast<int>(static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu);
}

} // namespace kxn::conv

#endif
