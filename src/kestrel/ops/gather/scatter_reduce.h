#ifndef KXN_OPS_GATHER_SCATTER_REDUCE_H
#define KXN_OPS_GATHER_SCATTER_REDUCE_H

// How a scatter combines the value already in place with an update, on real values.

#include <cmath>

namespace kxn::ops {

template <typename T> struct scatter_update {
    T operator()(T /*old*/, T update) const { return update; }
};
template <typename T> struct scatter_add_reduction {
    T operator()(T old, T update) const { return old + update; }
};
template <typename T> struct scatter_mul_reduction {
    T operator()(T old, T update) const { return old * update; }
};
// IEEE maximum: a NaN operand yields the other operand, two NaNs a NaN, +0 is greater than -0.
template <typename T> struct scatter_max_reduction {
    T operator()(T old, T update) const {
        if (std::isnan(old)) return update;
        if (std::isnan(update)) return old;
        if (old == update) return std::signbit(old) ? update : old;
        return old > update ? old : update;
    }
};

} // namespace kxn::ops

#endif
