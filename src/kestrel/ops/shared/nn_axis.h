#ifndef KXN_OPS_SHARED_NN_AXIS_H
#define KXN_OPS_SHARED_NN_AXIS_H

// Axis operands: a real value truncated toward zero, then normalised for a rank-n operator (a in -n .. n-1
// gives a, or a + n when negative). Any other value logs the axis error and yields -1; the caller decides
// what that means for it.

#include <cmath>
#include <cstdint>

#include "kxn/log.h"

namespace kxn::ops {

// The value truncated toward zero; NaN and values beyond the int32 range give INT32_MIN (never a valid
// axis), so that no conversion is undefined.
inline std::int32_t truncate_axis(float v) {
    if (!(std::fabs(v) < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

inline int normalize_axis(std::int32_t a, int n) {
    if (a >= -n && a < n) return a < 0 ? a + n : a;
    NN_LOG_ERROR("%s:13::ERROR:Axis value %d is out of range. Must be in the range -%d < axis < %d\n\n", "nn_axis", a,
                 n, n);
    return -1;
}

} // namespace kxn::ops

#endif
