#ifndef KXN_ASM_ELTWISE_F32_H
#define KXN_ASM_ELTWISE_F32_H

// Single-precision elementwise kernels on flat float buffers: the binary arithmetic of two spans or of a
// span and one value, and the rectifiers, clamps and square root of one span. Each writes exactly n floats,
// whatever the alignment; in and out may be the same buffer (an operand read lane for lane as it is
// written), nothing else may overlap. The per-element operations below are the references' (and the
// operators' functors'): the fast forms give the same bits for every input, NaNs and signed zeros included.
//
//   add, sub, mul       a + b, a - b, a b (of two NaNs a's, quieted)
//   div                 b == 0 (either sign) ? 255 : a / b; the kernel answers the count of zero divisors
//   minimum, maximum    b < a ? b : a, a < b ? b : a (an unordered or equal pair gives a)
//   sqdiff              t = a - b, then t t
//   relu                x > 0 ? x : +0
//   clamp               x < lo ? lo : x < hi ? x : hi (the Clamp operator's: a NaN x gives hi)
//   relu_minmax         m = x > lower ? x : lower, then m < upper ? m : upper
//   sqrt                std::sqrt(x)

#include <bit>
#include <cmath>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise/eltwise_f32_kernels.inc"
#undef KXN_KERNEL

namespace f32_model {

// Two NaN operands give a's, quieted (bit 22 set), as the processor's first source; a commuting operation
// gives no order of its own, so the rule is stated here rather than left to the compiler.
inline bool both_nan(float a, float b) {
    return std::isnan(a) && std::isnan(b);
}
inline float quieted(float a) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) | 0x00400000u);
}
inline float add(float a, float b) {
    return both_nan(a, b) ? quieted(a) : a + b;
}
inline float sub(float a, float b) {
    return a - b;
}
inline float mul(float a, float b) {
    return both_nan(a, b) ? quieted(a) : a * b;
}
inline float div(float a, float b) {
    return b == 0.0f ? 255.0f : a / b;
}
inline float minimum(float a, float b) {
    return b < a ? b : a;
}
inline float maximum(float a, float b) {
    return a < b ? b : a;
}
inline float sqdiff(float a, float b) {
    const float t = a - b;
    return t * t;
}
inline float relu(float x) {
    return x > 0.0f ? x : 0.0f;
}
inline float clamp(float x, float lo, float hi) {
    return x < lo ? lo : x < hi ? x : hi;
}
inline float relu_minmax(float x, float lower, float upper) {
    const float m = x > lower ? x : lower;
    return m < upper ? m : upper;
}

} // namespace f32_model

// Scalar references: one element at a time with the model above.
namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise/eltwise_f32_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn

#endif
