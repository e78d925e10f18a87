// The fixed-rule conversions as plain loops. Each body is branch-free so that the compiler vectorises it;
// each is built once per dispatch target (the x86-64 baseline lacks the variable shifts and packs these
// want).

#include "cast/cast.h"

#include "dispatch/dispatch.h"
#include <algorithm>
#include <cstring>

#undef HWY_TARGET_INCLUDE
// Names this very file, because foreach_target.h includes it again for each further target. The
// path must follow the file if it moves, and must be set before that include.
#define HWY_TARGET_INCLUDE "cast/cast.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Functions from here to HWY_AFTER_NAMESPACE are compiled with the current target's instruction
// set; the HWY_NAMESPACE part of the name keeps the copies apart.
HWY_BEFORE_NAMESPACE();
namespace kxn::cast::HWY_NAMESPACE {

// Flipping the top bit equals adding 128 modulo 256, so 0 becomes 0x80 and a second pass restores
// the input.
void cast_xor_u8(std::uint8_t *__restrict dst, const std::uint8_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] ^ 0x80u);
}

void cast_xor_u16(std::uint16_t *__restrict dst, const std::uint16_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint16_t>(src[i] ^ 0x8000u);
}

// The clamp comes before the narrowing, which alone would wrap: 256 would become 0 instead of 255.
void cast_i32_to_u8_sat(std::uint8_t *__restrict dst, const std::int32_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(std::min(std::max(src[i], 0), 255));
}

// 70000 gives 65535; without the clamp it would wrap to 4464.
void cast_i32_to_u16_sat(std::uint16_t *__restrict dst, const std::int32_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint16_t>(std::min(std::max(src[i], 0), 65535));
}

void cast_u8_to_i32(std::int32_t *__restrict dst, const std::uint8_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

void cast_u16_to_i32(std::int32_t *__restrict dst, const std::uint16_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

// 16777219 first rounds to 16777220, which lies away from zero, and is then stepped back to
// 16777218.
void cast_i32_to_f32_trunc(float *__restrict dst, const std::int32_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = cast_elem::i32_to_f32_trunc(src[i]);
}

void cast_f32_to_i32_trunc(std::int32_t *__restrict dst, const float *__restrict src, std::size_t n) {
    // The helper takes bit patterns, so NaN and out-of-range values are found by an integer
    // compare and never reach the float conversion.
    const auto *bits = reinterpret_cast<const std::uint32_t *>(src);
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = cast_elem::f32_bits_to_i32_trunc(bits[i]);
}

void cast_f32_to_u8_trunc(std::uint8_t *__restrict dst, const float *__restrict src, std::size_t n) {
    const auto *bits = reinterpret_cast<const std::uint32_t *>(src);
    // Saturating to int32 first gives the clamp a defined input: 300.7 becomes 300 and then 255, a
    // NaN with a clear sign bit gives 255, and one with the sign set gives 0.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(std::min(std::max(cast_elem::f32_bits_to_i32_trunc(bits[i]), 0), 255));
}

// 3.5 is 0x4300: exponent field 16 and significand 0x700, shifted right by 9, give 3.
void cast_f16_to_u8_trunc(std::uint8_t *__restrict dst, const std::uint16_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = cast_elem::f16_bits_to_u8_trunc(src[i]);
}

void cast_i64_to_i32(std::int32_t *__restrict dst, const std::int64_t *__restrict src, std::size_t n) {
    // Going through unsigned types drops the high word without saturating: 0x100000005 gives 5.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(src[i])));
}

void cast_i32_to_i64(std::int64_t *__restrict dst, const std::int32_t *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

void cast_bool8_to_f16(std::uint16_t *__restrict dst, const std::uint8_t *__restrict src, std::size_t n) {
    // Any non-zero byte, not just 1, gives the fp16 pattern of 1.0.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint16_t>(src[i] != 0 ? 0x3C00u : 0u);
}

} // namespace kxn::cast::HWY_NAMESPACE
// Must pair with HWY_BEFORE_NAMESPACE, so that the target's instruction set does not apply to code
// after this point.
HWY_AFTER_NAMESPACE();
