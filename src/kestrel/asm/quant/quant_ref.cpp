// Scalar references of the quantize and dequantize kernels, written step by step from their rules.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quant/quant.h"

namespace kxn::ref {

namespace {

// Works out, one element at a time, the code that a float, half or 16-bit integer quantizes to,
// and the float or half that a 16-bit code stands for. The quantizers scale, round, apply an
// offset and clamp, but they differ in tie rule and in whether the offset goes in before or after
// rounding, so their bodies are not interchangeable. The dequantizers take the offset off first,
// then assemble the product from integer bits or multiply in float and pack to half. No state is
// kept between elements.
std::uint8_t u8_rule(float y32, std::int32_t offset) {
    const std::uint16_t h = fp16::from_float_bits_ref(std::bit_cast<std::uint32_t>(y32));
    std::int32_t q;
    // An exponent field of 30 or 31 means a magnitude of at least 32768, an infinity or a NaN.
    // These saturate by sign bit, a NaN included, which also keeps the int32 cast below in range.
    if (((h >> 10) & 0x1F) >= 30) {
        q = std::signbit(y32) ? -32768 : 32767;
    } else {
        // To a multiple of 1/64 (ties to even), then to an integer with ties upward.
        const double sixtyfourths =
            std::nearbyint(static_cast<double>(static_cast<float>(Float16::from_bits(h))) * 64.0);
        // Two roundings can differ from one: 0.49609375 is 31.75 sixty-fourths, which becomes 32
        // and then 1. Ties go upward, so 2.5 gives 3 and -2.5 gives -2.
        q = static_cast<std::int32_t>(std::floor((sixtyfourths + 32.0) / 64.0));
    }
    // The offset counts by its low 16 bits, read as signed: 40000 acts as -25536.
    std::int32_t v = q + static_cast<std::int16_t>(offset & 0xFFFF);
    if (v < -32768) v = -32768;
    if (v > 32767) v = 32767;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

std::int64_t trunc_or_sat(float v) {
    if (std::isnan(v)) return 0;
    // 2^31 is exact as a float and 2^31 - 1 is not, hence the bound; the largest float below it,
    // 2147483520, still converts.
    if (v >= 2147483648.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int64_t>(std::trunc(v));
}

std::uint16_t clamp16(std::int64_t v) {
    if (v < 0) return 0;
    if (v > 65535) return 65535;
    return static_cast<std::uint16_t>(v);
}

} // namespace

void quantize_sf_to_u8(std::uint8_t *dst, float scale_recip, std::int32_t offset, const float *src, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        dst[i] = u8_rule(src[i] * scale_recip, offset);
}

void quantize_sf_to_u16(std::uint16_t *dst, float scale_recip, std::int32_t offset, const float *src, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const float v = src[i] * scale_recip;
        // Half a unit away from zero followed by truncation rounds ties away from zero: -2.5
        // becomes -3.0 and then -3.
        const float r = std::signbit(v) ? v - 0.5f : v + 0.5f;
        std::int64_t t = trunc_or_sat(r) + offset;
        if (t > 2147483647) t = 2147483647;
        if (t < -2147483647 - 1) t = -2147483647 - 1;
        dst[i] = clamp16(t);
    }
}

void quantize_hf_to_u8(std::uint8_t *dst, float scale_recip, std::int32_t offset, const std::uint16_t *src,
                       std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = u8_rule(static_cast<float>(Float16::from_bits(src[i])) * scale_recip, offset);
}

void quantize_hf_to_u16(std::uint16_t *dst, float scale_recip, std::int32_t offset, const std::uint16_t *src,
                        std::size_t n) {
    // Rounding and offset share one float addition, and truncation follows: 10.0 with offset 3
    // gives 13.5 and then 13. Truncation toward zero differs from flooring just below 0, where the
    // clamp returns 0 anyway.
    const float bias = static_cast<float>(offset) + 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(Float16::from_bits(src[i])) * scale_recip + bias;
        dst[i] = clamp16(trunc_or_sat(v));
    }
}

void convert_hf_to_f32(float *dst, const std::uint16_t *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t sign = src[i] >> 15, e = (src[i] >> 10) & 0x1F, frac = src[i] & 0x3FF;
        float v;
        if (e == 31)
            v = std::bit_cast<float>(0x7F800000u | frac); // infinity, or NaN with the fraction in the low bits
        else
            v = e == 0 ? std::ldexp(static_cast<float>(frac), -24)
                       : std::ldexp(static_cast<float>(1024 + frac), int(e) - 25);
        dst[i] = sign != 0 ? -v : v;
    }
}

void quantize_f_to_x16_bits(std::uint16_t *dst, const float *src, std::size_t n, const TileQuant16 &p) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t xb = std::bit_cast<std::uint32_t>(src[i]);
        std::uint32_t a = xb & 0x7FFFFFFFu;
        if (a > p.r) a = p.r; // NaN and infinities too
        const int e = static_cast<int>(a >> 23);
        std::int64_t s = 0;
        // Zeros and subnormals, with exponent field 0, count as 0.
        if (e != 0) {
            // The significand with its hidden bit at bit 30, then aligned to exponent p.e_r. The
            // shift stays non-negative only if p.e_r is not below the exponent field of p.r, the
            // cap on a.
            s = 0x40000000 | static_cast<std::int64_t>(a & 0x7FFFFF) << 7;
            if (xb >> 31) s = -s;
            int sh = p.e_r - e;
            if (sh > 31) sh = 31;
            s >>= sh;
        }
        const std::int64_t t = (s * p.m + (std::int64_t(1) << 30)) >> 31;
        // t carries six fraction bits, so p.c is scaled by 64 and 32 rounds ties upward: t = 160
        // (2.5) with c = 3 gives 384 >> 6 = 6.
        const std::int64_t q = (t + std::int64_t(p.c) * 64 + 32) >> 6;
        dst[i] = static_cast<std::uint16_t>(clamp16(q) ^ p.mask);
    }
}

float dequant8_bit_construction(std::int32_t d, float scale) {
    if (d == 0) return 0.0f;
    const std::uint32_t sb = std::bit_cast<std::uint32_t>(scale);
    const std::uint32_t E = (sb >> 23) & 0xFF;
    const std::uint64_t sig = (sb & 0x7FFFFF) | 0x800000;
    const std::uint64_t mag = static_cast<std::uint64_t>(d < 0 ? -static_cast<std::int64_t>(d) : d);
    const std::uint64_t P = mag * sig; // below 2^32 for 8-bit differences
    // Normalises the product to bit 31. For d = 3 and scale 1.0, P is 3 * 2^23, z is 7 and e is
    // 127 + 8 - 7 = 128, which encodes 1.5 * 2.
    const int z = std::countl_zero(static_cast<std::uint32_t>(P));
    std::uint64_t m = ((P << z) & 0xFFFFFFFFu) + 0x80;
    int e = static_cast<int>(E) + 8 - z;
    m >>= 8;
    // Rounding an all-ones significand carries into bit 24; halving it loses nothing, as its low
    // bits are then zero.
    if (m >= (1u << 24)) {
        m >>= 1;
        ++e;
    }
    if (e >= 255) return std::copysign(INFINITY, static_cast<float>(d));
    const std::uint32_t sign = (d < 0) != ((sb >> 31) != 0) ? 0x80000000u : 0u;
    if (e <= 0) return static_cast<float>(d) * scale; // below the construction's range
    return std::bit_cast<float>(sign | static_cast<std::uint32_t>(e) << 23 |
                                (static_cast<std::uint32_t>(m) & 0x7FFFFF));
}

float dequant16_bit_construction(std::int32_t d, float scale) {
    if (d == 0) return 0.0f;
    const std::uint32_t sb = std::bit_cast<std::uint32_t>(scale);
    const int E = static_cast<int>((sb >> 23) & 0xFF);
    const std::uint64_t sig = 0x40000000u | (sb & 0x7FFFFF) << 7;
    const std::uint32_t mag = static_cast<std::uint32_t>(d < 0 ? -d : d);
    // Leading zeros within 16 bits. A magnitude above 65535 would make this negative and the shift
    // below invalid, so callers must keep the difference in 16 bits.
    const int z = std::countl_zero(mag) - 16;
    const std::uint64_t nrm = static_cast<std::uint64_t>(mag) << z;
    std::uint64_t p = (nrm * sig) >> 16;
    int e = E + 16 - z;
    // A product in the lower octave is doubled. Those within 32 of 2^30 are left alone because
    // they round up to 2^30 either way.
    if (p < (1u << 30) - 32) {
        p <<= 1;
        --e;
    }
    std::uint64_t m = (p + 0x40) >> 7;
    if (m >= (1u << 24)) {
        m >>= 1;
        ++e;
    }
    const bool neg = (d < 0) != ((sb >> 31) != 0);
    if (e >= 255) return neg ? -INFINITY : INFINITY;
    if (e <= 0) return static_cast<float>(d) * scale;
    return std::bit_cast<float>((neg ? 0x80000000u : 0u) | static_cast<std::uint32_t>(e) << 23 |
                                (static_cast<std::uint32_t>(m) & 0x7FFFFF));
}

void dequantize_u16_to_f_exact(float *dst, const std::uint16_t *src, std::size_t n, std::int32_t offset, float scale) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = dequant16_bit_construction(static_cast<std::int32_t>(src[i]) - offset, scale);
}

void dequantize_u16_to_hf(std::uint16_t *dst, const std::uint16_t *src, std::size_t n, std::int32_t offset,
                          float scale) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = fp16::from_float_bits_ref(
            std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<std::int32_t>(src[i]) - offset) * scale));
}

void requantize_i16_to_u8(std::uint8_t *dst, const std::int16_t *src, std::size_t n, std::int16_t m, unsigned s,
                          std::int32_t out_offset) {
    // The offset is shifted up front so that it joins before the final rounding shift, and it
    // wraps to 16 bits.
    const std::int64_t o = static_cast<std::int16_t>(static_cast<std::uint16_t>(out_offset << s));
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t p = (std::int64_t(src[i]) * m * 2 + 0x8000) >> 16;
        // Needed for -32768 * -32768, which comes out as 32768.
        p = std::clamp<std::int64_t>(p, -32768, 32767);
        std::int64_t t = std::clamp<std::int64_t>(p + o, -32768, 32767);
        // With s = 0 the rounding term would shift by a wrapped count, hence the test. For p =
        // 500, s = 2 and offset 10, t is 540 and the result is 542 >> 2 = 135.
        if (s != 0) t = (t + (std::int64_t(1) << (s - 1))) >> s;
        dst[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(t, 0, 255));
    }
}

} // namespace kxn::ref
