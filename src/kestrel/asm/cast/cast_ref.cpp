// Scalar references of the fixed-rule conversions, written the long way: the float built from the
// integer's highest set bit, the integer part taken from the exponent and the fraction bits.

#include <cstring>
#include <limits>

#include "cast/cast.h"

namespace {

std::uint32_t float_bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float bits_float(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Sign, biased exponent e + 127 and the 23 bits below the leading one of |x|, shifted, never rounded.
float int_to_float_truncating(std::int32_t x) {
    // Zero has no set bit, so the search for the highest one below would run past bit 0.
    if (x == 0) return 0.0f;
    // The magnitude of the minimum does not fit in int32, so negating it would overflow. As a
    // power of two it converts exactly.
    if (x == std::numeric_limits<std::int32_t>::min()) return -2147483648.0f;
    const std::uint32_t sign = x < 0 ? 0x80000000u : 0u;
    const std::uint32_t m = x < 0 ? static_cast<std::uint32_t>(-x) : static_cast<std::uint32_t>(x);
    // With the minimum handled above, bit 30 is the highest that can be set.
    int e = 30;
    while (((m >> e) & 1u) == 0)
        --e;
    // Brings the leading one to bit 23. For 16777217, e is 24 and the right shift by one drops the
    // lowest bit, giving 16777216; this is where the truncation happens.
    const std::uint32_t mant = e < 23 ? m << (23 - e) : m >> (e - 23);
    // The mask removes the leading one, which the format implies. For 5, e is 2, so the exponent
    // field is 129 and the result 0x40A00000.
    return bits_float(sign | static_cast<std::uint32_t>(e + 127) << 23 | (mant & 0x7FFFFFu));
}

// The magnitude from the implicit one and the mantissa shifted by the exponent, saturated beyond 2^31.
std::int32_t float_to_int_truncating(float f) {
    const std::uint32_t x = float_bits(f);
    const bool neg = (x >> 31) != 0;
    const int e = static_cast<int>((x >> 23) & 0xFFu) - 127;
    // Infinity and NaN have e = 128 and are caught here as well. Exactly -2^31 also lands here,
    // and the saturated value is its correct result.
    if (e >= 31) return neg ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    // Magnitudes below 1, both zeros and subnormals included.
    if (e < 0) return 0;
    const std::uint32_t m = (x & 0x7FFFFFu) | 0x800000u;
    // With e at most 30 the left shift is at most 7, so the 24-bit significand stays within 31
    // bits. For -2.75, e is 1 and 0xB00000 >> 22 gives 2.
    const std::uint32_t mag = e >= 23 ? m << (e - 23) : m >> (23 - e);
    // The sign is applied after the shift, so negative values truncate toward zero: -2.75 gives
    // -2, not -3.
    return neg ? -static_cast<std::int32_t>(mag) : static_cast<std::int32_t>(mag);
}

// The integer part of an fp16 value in 16 signed bits (magnitudes of 32768 and above and non-finite values
// saturated by sign), then 0..255.
std::uint8_t half_to_u8(std::uint16_t h) {
    const bool neg = (h & 0x8000u) != 0;
    // Unlike in float_to_int_truncating, e keeps its bias of 15 here.
    const int e = static_cast<int>((h >> 10) & 0x1Fu);
    std::int32_t v;
    if (e == 31 || e - 15 >= 15) {
        v = neg ? -32768 : 32767;
    } else if (e - 15 < 0) {
        // Values below 1 in magnitude, including subnormals, whose exponent field is 0.
        v = 0;
    } else {
        const std::uint32_t m = (h & 0x3FFu) | 0x400u;
        const int s = e - 15;
        // The significand carries 10 fraction bits, so s = 10 needs no shift. For 300.0 (0x5CB0),
        // s is 8 and 0x4B0 >> 2 gives 300, which the final clamp turns into 255.
        const std::int32_t mag = static_cast<std::int32_t>(s >= 10 ? m << (s - 10) : m >> (10 - s));
        v = neg ? -mag : mag;
    }
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

namespace kxn::ref {

void cast_xor_u8(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] ^ 0x80u);
}
void cast_xor_u16(std::uint16_t *dst, const std::uint16_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint16_t>(src[i] ^ 0x8000u);
}
void cast_i32_to_u8_sat(std::uint8_t *dst, const std::int32_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Through signed 16 bits first, as the vector code narrows.
        const std::int32_t s16 = src[i] < -32768 ? -32768 : (src[i] > 32767 ? 32767 : src[i]);
        dst[i] = static_cast<std::uint8_t>(s16 < 0 ? 0 : (s16 > 255 ? 255 : s16));
    }
}
void cast_i32_to_u16_sat(std::uint16_t *dst, const std::int32_t *src, std::size_t n) {
    // Clamped directly from 32 bits; a signed 16-bit step as in cast_i32_to_u8_sat would cut 40000
    // to 32767.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint16_t>(src[i] < 0 ? 0 : (src[i] > 65535 ? 65535 : src[i]));
}
void cast_u8_to_i32(std::int32_t *dst, const std::uint8_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::int32_t>(src[i]);
}
void cast_u16_to_i32(std::int32_t *dst, const std::uint16_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::int32_t>(src[i]);
}
void cast_i32_to_f32_trunc(float *dst, const std::int32_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = int_to_float_truncating(src[i]);
}
void cast_f32_to_i32_trunc(std::int32_t *dst, const float *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = float_to_int_truncating(src[i]);
}
void cast_f32_to_u8_trunc(std::uint8_t *dst, const float *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Infinities, NaN and values beyond int32 arrive already saturated by sign, so they end at
        // 0 or 255.
        std::int32_t v = float_to_int_truncating(src[i]);
        v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
        dst[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}
void cast_f16_to_u8_trunc(std::uint8_t *dst, const std::uint16_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = half_to_u8(src[i]);
}
void cast_i64_to_i32(std::int32_t *dst, const std::int64_t *src, std::size_t n) {
    // Masking keeps the low 32 bits, so the sign of the result comes from bit 31 of the input and
    // not from its 64-bit sign.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::int32_t>(static_cast<std::uint64_t>(src[i]) & 0xFFFFFFFFu);
}
void cast_i32_to_i64(std::int64_t *dst, const std::int32_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Builds the sign extension by hand: for -2 the high word is all ones and the low word
        // 0xFFFFFFFE, which together are -2 in 64 bits.
        const std::uint64_t hi = src[i] < 0 ? 0xFFFFFFFF00000000ull : 0ull;
        // The cast to uint32 keeps the low word from being sign-extended, leaving the high word to
        // hi alone.
        dst[i] = static_cast<std::int64_t>(hi | static_cast<std::uint32_t>(src[i]));
    }
}
void cast_bool8_to_f16(std::uint16_t *dst, const std::uint8_t *src, std::size_t n) {
    // The test is for non-zero, so 1, 2 and 0xFF all give 1.0.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i] != 0 ? 0x3C00u : 0u;
}

} // namespace kxn::ref
