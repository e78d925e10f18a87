#ifndef KXN_OPS_INT_DYNAMIC_TENSORS_UTILS_H
#define KXN_OPS_INT_DYNAMIC_TENSORS_UTILS_H

// The wrapper of "_dyn" operators that have a scalar fallback: the validation sets the output's dims and
// dynamic state from the inputs and answers a state; 0 and 1 run the operation, 4 the fallback (announced
// on every run), 5 fails with 103, anything else (an empty result) computes nothing.

#include "kxn/log.h"

namespace kxn {

inline constexpr int kDynValidationFailed = 103;

template <auto Operation, auto Validation, auto Fallback> struct dyn_validation_fallback {
    template <typename Out, typename... In> static int wrapper_impl(Out &out, const In &...in) {
        const unsigned s = static_cast<unsigned>(Validation(out, in...)) & 0xFFu;
        if (s < 2) return Operation(out, in...);
        if (s == 4) {
            NN_LOG(1, "%s:41:WARNING:Using fallback impl... %s\n", "dynamic_tensors_utils", __PRETTY_FUNCTION__);
            return Fallback(out, in...);
        }
        if (s == 5) return kDynValidationFailed;
        return 0;
    }
};

} // namespace kxn

#endif
