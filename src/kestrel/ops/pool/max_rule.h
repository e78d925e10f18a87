#ifndef KXN_OPS_POOL_MAX_RULE_H
#define KXN_OPS_POOL_MAX_RULE_H

// The pooling maximum of two floats: a NaN operand is ignored (NaN only when both are), +0 above -0.

#include <cmath>

namespace kxn::ops {

inline float max_rule(float acc, float x) {
    if (std::isnan(x)) return acc;
    if (std::isnan(acc)) return x;
    if (x == acc) return std::signbit(acc) ? x : acc;
    return x > acc ? x : acc;
}

} // namespace kxn::ops

#endif
