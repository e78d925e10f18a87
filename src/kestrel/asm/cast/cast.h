#ifndef KXN_ASM_CAST_H
#define KXN_ASM_CAST_H

// Fixed-rule conversions of stored codes, n elements from src to dst (which must not overlap). No scale
// or offset enters: each output code follows from the input code alone.
//
// - xor: the sign flip between unsigned and signed codes (x ^ 0x80, x ^ 0x8000).
// - saturating narrows of int32 to 0..255 and 0..65535; zero extension of 8- and 16-bit codes.
// - int32 to float truncating toward zero: magnitudes of more than 24 significant bits lose their low bits
//   (16777217 gives 16777216, 2147483647 gives 2147483520), never rounded up.
// - float to int32 truncating toward zero and saturating: magnitudes of 2^31 and above, infinities and NaN
//   give INT32_MAX when the sign bit is clear and INT32_MIN when it is set; float to 0..255 clamps that.
// - fp16 bits to 0..255: the integer part toward zero, clamped; a non-finite value follows its sign bit.
// - int64 to int32 keeps the low word; int32 to int64 sign-extends.
// - bytes as truth values to fp16 bits: 0x3C00 for non-zero, 0 for zero.
//
// The fast forms are plain loops the compiler vectorises (no rounding mode is involved: every result is
// built with integer operations and exact conversions); the ref namespace holds literal scalar forms.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "cast/cast_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "cast/cast_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

// One element each, as the fast loops compute it; for callers converting inside their own loops.
namespace cast_elem {

inline std::uint32_t mask_if(bool c) {
    return 0u - static_cast<std::uint32_t>(c);
}

inline std::int32_t f32_bits_to_i32_trunc(std::uint32_t x) {
    const std::uint32_t big = mask_if((x & 0x7FFFFFFFu) >= 0x4F000000u); // |x| >= 2^31, infinity, NaN
    float f;
    const std::uint32_t kept = x & ~big; // big lanes convert 0.0 instead, inside the int range
    __builtin_memcpy(&f, &kept, 4);
    const auto t = static_cast<std::uint32_t>(static_cast<std::int32_t>(f));
    const std::uint32_t sat = 0x7FFFFFFFu + (x >> 31);
    return static_cast<std::int32_t>((t & ~big) | (sat & big));
}

// The nearest float, then one step toward zero when that rounded away from zero. Only 2^31 itself lies
// outside the int range among the rounded values, and its truncation is the float below it.
inline float i32_to_f32_trunc(std::int32_t x) {
    const float f = static_cast<float>(x);
    const float fc = f < 2147483520.0f ? f : 2147483520.0f;
    const auto g = static_cast<std::int32_t>(fc);
    const std::uint32_t away = mask_if(x >= 0 ? g > x : g < x);
    std::uint32_t bits;
    __builtin_memcpy(&bits, &fc, 4);
    bits -= away & 1u;
    float r;
    __builtin_memcpy(&r, &bits, 4);
    return r;
}

// value = m x 2^(e - 25) with the implicit one; the integer part is m >> (25 - e), and every exponent of
// 24 and above (infinity and NaN included) is beyond 255.
inline std::uint8_t f16_bits_to_u8_trunc(std::uint16_t h) {
    const std::uint32_t e = (h >> 10) & 0x1Fu;
    const std::uint32_t m = (h & 0x3FFu) | 0x400u;
    const std::uint32_t ec = e < 24u ? e : 24u;
    const std::uint32_t v = m >> (25u - ec);
    const std::uint32_t c = v < 255u ? v : 255u;
    return static_cast<std::uint8_t>(c & ~mask_if((h & 0x8000u) != 0));
}

} // namespace cast_elem

} // namespace kxn

#endif
