// Scalar references of the float quantizers: one std::fma, then rounding and saturation written out.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quant/fma_quantize.h"

namespace {

// Nearest integer, ties to even, of a finite float; NaN -1; saturated at the int32 limits.
std::int64_t nearest(float v) {
    if (v != v) return -1;
    if (v >= 0x1p31f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -0x1p31f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(v)));
}

template <class T> void quantize(T *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    constexpr std::int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    const float o = static_cast<float>(offset);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t v = nearest(std::fma(src[i], recip, o));
        dst[i] = static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
    }
}

// The fp16 packing written out case by case.
std::uint16_t f16_of(float f) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t field = (x >> 23) & 0xFFu, frac = x & 0x7FFFFFu;
    if (field == 255)
        return frac == 0 ? static_cast<std::uint16_t>(sign | 0x7C00u) : ((x & 0x400000u) ? 0x7E00u : 0x7D00u);
    if (f > 65504.0f || f < -65504.0f) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (field == 0) return sign;
    // The significand rounded to 11 bits, ties to even.
    std::uint32_t m = (frac | 0x800000u) >> 13;
    const std::uint32_t rest = frac & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (m & 1u))) ++m;
    int e = static_cast<int>(field) - 127;
    if (m == 0x800u) {
        m = 0x400u;
        ++e;
    }
    if (e >= 16) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (e >= -14) return static_cast<std::uint16_t>(sign | ((e + 15) << 10) | (m & 0x3FFu));
    // Below the normal range: the rounded value on the 2^-24 grid, truncated.
    const double v = std::ldexp(static_cast<double>(m), e - 10);
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(v * 0x1p24));
}

} // namespace

namespace kxn::ref {

void convert_f32_to_f16_sat(std::uint16_t *dst, const float *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = f16_of(src[i]);
}

void quantize_f32_to_u8(std::uint8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    quantize(dst, src, n, recip, offset);
}
void quantize_f32_to_i8(std::int8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    quantize(dst, src, n, recip, offset);
}
void quantize_f32_to_u16(std::uint16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    quantize(dst, src, n, recip, offset);
}
void quantize_f32_to_i16(std::int16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    quantize(dst, src, n, recip, offset);
}

} // namespace kxn::ref
