#ifndef KXN_DYN_VALIDATION_H
#define KXN_DYN_VALIDATION_H

// The wrapper of the "_dyn" registrations: the validation runs first and leaves the dynamic state of the
// operator's outputs (taken from its inputs' current dims), answering that state as read back; the
// implementation then runs only for the states that hold data to work on. Both take the same arguments.
//
//     states 0, 1, 4  the implementation runs and its result is returned
//     state 5         103, without running it
//     other states    0, without running it (the output stays as the validation left it)
//     negative        a validation that refused its operands: returned as it stands

namespace kxn {

inline constexpr int kDynStateRefused = 103;

template <auto Impl, auto Validate> struct dyn_validation_general {
    template <typename... Args> static int wrapper_impl(Args &&...args) {
        const int state = Validate(args...);
        if (state < 0) return state;
        if (state == 5) return kDynStateRefused;
        if (state != 0 && state != 1 && state != 4) return 0;
        return Impl(args...);
    }
};

} // namespace kxn

#endif
