#ifndef KXN_ASM_F16ACT_H
#define KXN_ASM_F16ACT_H

// Smooth and piecewise-linear activations of IEEE half-precision codes: tanh, sigmoid, gelu (tanh form),
// swish, elu, softplus, hard sigmoid and hard swish, over element arrays and whole crouton blocks.
//
// Arithmetic: every step the functions state in half precision is float32 arithmetic on exactly widened
// halves followed by a conversion to half (round to nearest even, subnormal results rounded, overflow to
// infinity, every NaN the quiet NaN 0x7E00); steps stated in single precision stay float32. The scale
// factors a caller reduces to half first (swish and softplus beta, hard sigmoid alpha) are converted by
// the engine's float_to_fp16_rne before the kernel is called. Minimum and maximum of halves order them
// by value, -0 below +0, and a NaN operand yields the other one.
//
// Where the activation leaves a NaN input undecided, the codes below answer: tanh and sigmoid clamp its
// pattern as a magnitude (plus or minus one, one or zero: sigmoid keeps the NaN's sign when it halves);
// elu and hard sigmoid give the quiet NaN; gelu, swish, softplus and hard swish carry it through their
// arithmetic to the quiet NaN.
//
// The element functions are written once, over a conversion policy, for the fast forms' element loops and
// the references; the references convert with the fp16 binary family's exponent arithmetic instead of its
// branch-free form, and the fast forms equal them bit for bit on every target.

#include <cstddef>
#include <cstdint>

#include "common/exp_poly.h"
#include "common/f16_convert.h"
#include "common/tanh_poly.h"
#include "dispatch/kernel_list.h"

namespace kxn::f16act {

inline constexpr std::uint16_t kOne = 0x3C00;
inline constexpr std::uint16_t kQuietNaN = 0x7E00;
// Constants of the functions, as halves where the arithmetic takes them as halves.
inline constexpr std::uint16_t kOddCubic = 0xB533;   // -0.32495117: tanh(x) ~ x - 0.325 x^3 below 0.25
inline constexpr std::uint16_t kGeluCubic = 0x29B9;  // 0.044708252
inline constexpr std::uint16_t kSixth = 0x3155;      // 0.16662598, the half nearest 1/6
inline constexpr float kGeluScale = 0.79788458f;     // sqrt(2 / pi), the float 0x3F4C422A
inline constexpr std::uint16_t kTanhLimit = 0x4500;  // 5.0: tanh is 1.0 in half beyond it
inline constexpr std::uint16_t kSmallLimit = 0x33FF; // 0.24987793: the odd cubic serves up to here
inline constexpr float kSoftplusLimit = 5.0f;        // the largest linear-region threshold

// Bytes and codes of a crouton block.
inline constexpr std::size_t kBlockCodes = 1024;

// The parameters of the scaled functions, fixed per execution.
struct SoftplusParams {
    std::uint16_t beta; // beta as a half
    float inv_beta;     // 1 / beta of the float beta
    float threshold;    // t above it is returned as is
};

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "act_f16/act_f16_kernels.inc"
#undef KXN_KERNEL

// The element loops, compiled once for the baseline: the bodies of the targets without hardware half
// conversions, and the tails of the others.
namespace loops {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "act_f16/act_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace loops

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "act_f16/act_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

// The element loops' and the references' conversions, the binary family's.
using half::LoopConvert;
using half::RefConvert;

// --- the element functions ---

// tanh of a half as a half: the fixed-point polynomial above a quarter, the odd cubic below, the sign
// restored; |h| (a NaN's pattern included) is limited to 5.0.
template <class C = LoopConvert> inline std::uint16_t fp16_tanh_core(std::uint16_t h) {
    const bool negative = (h & 0x8000u) != 0;
    std::uint32_t a = h & 0x7FFFu;
    a = a < kTanhLimit ? a : kTanhLimit;
    std::uint32_t r;
    if (a > kSmallLimit) {
        // |h| in Q12: the exponent field is 13 to 17 here, so the mantissa only moves left.
        const std::uint32_t m = (a & 0x3FFu) | 0x400u;
        const std::uint32_t q = m << ((a >> 10) - 13);
        std::uint32_t p = static_cast<std::uint32_t>(approx::tanh_poly_q15(3 * q));
        // Back to half, rounding half up at the eleventh significant bit.
        std::uint32_t z = static_cast<std::uint32_t>(__builtin_clz(p | 1u)) - 16;
        p += 16u >> z;
        z = static_cast<std::uint32_t>(__builtin_clz(p)) - 16;
        r = ((((p << z) & 0xFFFFu) >> 5) | 0x3C00u) - (z << 10);
    } else {
        const float x = C::widen(static_cast<std::uint16_t>(a));
        const float t1 = C::widen(C::narrow(x * C::widen(kOddCubic)));
        const float t2 = C::widen(C::narrow(x * x));
        const float t3 = C::widen(C::narrow(t1 * t2));
        r = C::narrow(x + t3);
    }
    return static_cast<std::uint16_t>(negative ? (r | 0x8000u) : r);
}

template <class C = LoopConvert> inline std::uint16_t tanh_elem(std::uint16_t x) {
    return half::convert::min_of(fp16_tanh_core<C>(x), kOne);
}

// (1 + tanh(x / 2)) / 2, every step in half precision.
template <class C = LoopConvert> inline std::uint16_t sigmoid_of_half(std::uint16_t h) {
    const float t = C::widen(fp16_tanh_core<C>(h));
    const float s = C::widen(C::narrow(t + 1.0f));
    return half::convert::min_of(C::narrow(s * 0.5f), kOne);
}
// A NaN keeps its sign through the halving, so that the core clamps it as a magnitude: 1 or 0, as tanh
// gives plus or minus one.
template <class C = LoopConvert> inline std::uint16_t sigmoid_elem(std::uint16_t x) {
    const std::uint16_t h = half::convert::is_nan(x) ? static_cast<std::uint16_t>((x & 0x8000u) | kQuietNaN)
                                                     : C::narrow(C::widen(x) * 0.5f);
    return sigmoid_of_half<C>(h);
}

// 0.5 x (1 + tanh(0.79788458 (x + 0.044708252 x^3))): the cubic and the scaling in float, the tanh of
// the scaled value as a half.
template <class C = LoopConvert> inline std::uint16_t gelu_elem(std::uint16_t h) {
    const float x = C::widen(h);
    const float c = (x * C::widen(kGeluCubic)) * (x * x) + x;
    const std::uint16_t z = C::narrow(c * kGeluScale);
    const std::uint16_t t = half::convert::min_of(fp16_tanh_core<C>(z), kOne);
    const float w = C::widen(C::narrow(C::widen(t) + 1.0f));
    return C::narrow((w * x) * 0.5f);
}

// x sigmoid(beta x), beta given as a half.
template <class C = LoopConvert> inline std::uint16_t swish_elem(std::uint16_t h, std::uint16_t beta) {
    const float x = C::widen(h);
    const std::uint16_t z = C::narrow(x * C::widen(beta));
    const std::uint16_t s = sigmoid_of_half<C>(C::narrow(C::widen(z) * 0.5f));
    return C::narrow(x * C::widen(s));
}

// max(0, x) + min(0, alpha (e^x - 1)) with the float-bit exponential (0 far below the float range).
template <class C = LoopConvert> inline std::uint16_t elu_elem(std::uint16_t h, float alpha) {
    if (half::convert::is_nan(h)) return kQuietNaN;
    const std::uint16_t p = half::convert::max_of(0, h);
    const float e = approx::fast_exp_f32(C::widen(h));
    const std::uint16_t n = half::convert::min_of(0, C::narrow((e - 1.0f) * alpha));
    return C::narrow(C::widen(p) + C::widen(n));
}

// ln(1 + e^(beta x)) / beta in three regions of t = beta x: t itself above the threshold, the exponential
// below -2, the quartic between.
template <class C = LoopConvert> inline std::uint16_t softplus_elem(std::uint16_t h, const SoftplusParams &p) {
    const float t = C::widen(h) * C::widen(p.beta);
    float y;
    if (t > p.threshold)
        y = t;
    else if (t < -2.0f)
        y = approx::fast_exp_f32(t);
    else
        y = approx::softplus_poly(t);
    return C::narrow(y * p.inv_beta);
}

// clamp(alpha x + beta, 0, 1): alpha as a half, beta a float added to the exact product.
template <class C = LoopConvert>
inline std::uint16_t hardsigmoid_elem(std::uint16_t h, std::uint16_t alpha, float beta) {
    const std::uint16_t v = C::narrow(C::widen(h) * C::widen(alpha) + beta);
    if (half::convert::is_nan(v)) return kQuietNaN;
    return half::convert::min_of(half::convert::max_of(v, 0), kOne);
}

// (x / 6) clamp(x + 3, 0, 6), each step in half precision.
template <class C = LoopConvert> inline std::uint16_t hardswish_elem(std::uint16_t h) {
    // x / 6 stays in single precision: only the sum x + 3 and the product are narrowed to fp16.
    const float x = C::widen(h);
    const float s = x * C::widen(kSixth);
    const std::uint16_t c = half::convert::min_of(half::convert::max_of(C::narrow(x + 3.0f), 0), 0x4600);
    return C::narrow(s * C::widen(c));
}

} // namespace kxn::f16act

#endif
