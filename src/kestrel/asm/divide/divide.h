#ifndef KXN_ASM_DIVIDE_H
#define KXN_ASM_DIVIDE_H

// Elementwise division kernels without a divider: quantized 8- and 16-bit codes through a fixed-point
// reciprocal of the normalized divisor (a four-segment quadratic), signed 32-bit integers through a
// single-precision reciprocal refined by Newton-Raphson steps.
//
// Quantized kernels: a is the dividend, b the divisor. The zero-point word holds zb in bits 0-15 and za in
// bits 16-31 (the 8-bit kernels use the low byte of each half); zo is the output zero point (low 16 bits).
// A scale word holds a mantissa m (16384..32767) in bits 0-15 and a signed exponent e in bits 16-31 and
// stands for m x 2^(e - 15). The divides take one word, a_scale / (b_scale x out_scale); the floor divides
// two, a_scale / b_scale and 1 / out_scale. They process ceil(n / 128) whole 128-byte vectors, every byte
// of them (n is the byte count; n of 0 or below processes nothing): the caller's buffers cover whole
// vectors. A zero divisor gives the largest code for a non-negative quotient and 0 for a negative one;
// a quotient beyond the scale's shift range gives zo.
//
// The 32-bit kernel writes exactly n elements: round(a / b) (ties away from zero) in single precision,
// exact while both magnitudes are below 2^23 (larger operands keep 24 significant bits, truncated toward
// minus infinity). A zero divisor gives 0.

#include <bit>
#include <cstdint>

#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "divide/divide_kernels.inc"
}
namespace kxn::ref {
#include "divide/divide_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

namespace kxn {

// The scale word of a positive factor, as the operators build it: 256 added to its single-precision bits
// rounds the fraction to 14 bits; m = 16384 + bits 9-22, e = bits 23-30 - 126.
std::uint32_t divide_scale_word(float factor);

// The four segments of the reciprocal: c0, c1, c2 of each.
inline constexpr std::int32_t kDivideRecip[4][3] = {
    {0x2E12, 0x7D56, 0x8001},
    {0x199B, 0x6AB6, 0x7DE8},
    {0x0F69, 0x5751, 0x794E},
    {0x09E2, 0x472E, 0x736C},
};

// What the 16-bit floor division adds to the magnitude of a negative fractional quotient: one real unit
// in output steps, the whole part of m 2^(e - 15) of the output scale word. Beyond 16 bits it saturates
// (the code then saturates as the exact floor does) instead of wrapping.
constexpr std::uint32_t floor_divide_unit_u16(std::uint32_t m, std::int32_t e) {
    const std::int32_t s = e - 15;
    if (s < 0) return s <= -16 ? 0u : m >> -s;
    const std::uint32_t unit = s >= 16 ? 65535u : m << s;
    return unit < 65535u ? unit : 65535u;
}

// How many codes the quantized kernels touch for a count n (bytes).
constexpr std::int64_t divide_bytes_touched(std::int32_t n) {
    return n <= 0 ? 0 : (std::int64_t(n) + 127) / 128 * 128;
}

namespace divide_detail {

// v as single precision keeping its 24 most significant bits (sign included), truncated toward minus
// infinity: exact below 2^23 in magnitude.
inline float to_float_24(std::int32_t v) {
    const int cls = v == 0 ? 0 : __builtin_clrsb(v);
    const std::int32_t top = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << cls) >> 8;
    return static_cast<float>(top) * std::bit_cast<float>(static_cast<std::uint32_t>(127 + 8 - cls) << 23);
}

// One 32-bit quotient by the single-precision steps; shared by the kernel's loop and its reference.
inline std::int32_t divide_i32(std::int32_t a, std::int32_t b) {
    if (b == 0 || a == 0) return 0;
    const std::uint32_t fa = std::bit_cast<std::uint32_t>(to_float_24(a));
    const std::uint32_t fb = std::bit_cast<std::uint32_t>(to_float_24(b));
    // Significands in [0.5, 1) and the exponents that go with them.
    const float sa = std::bit_cast<float>((fa & 0x007FFFFFu) | 126u << 23);
    const float y = std::bit_cast<float>((fb & 0x007FFFFFu) | 126u << 23);
    const int ea = static_cast<int>((fa >> 23) & 0xFF), eb = static_cast<int>((fb >> 23) & 0xFF);
    float x = 48.0f / 17.0f - (32.0f / 17.0f) * y;
    for (int i = 0; i < 3; ++i)
        x = x * (2.0f - y * x);
    const float qs = sa * x;
    // ea - eb lies in -31..31: the power of two is exact and so is the product.
    const float q = qs * std::bit_cast<float>(static_cast<std::uint32_t>(127 + ea - eb) << 23);
    const bool neg = (a < 0) != (b < 0);
    const float r = neg ? -q - 0.5f : q + 0.5f;
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

} // namespace divide_detail

} // namespace kxn

#endif
