#include "kxn/float16.h"

#include <cmath>

Float16 operator-(Float16 a) {
    return Float16::from_bits(static_cast<std::uint16_t>(a.bits ^ 0x8000u));
}
Float16 operator+(Float16 a, Float16 b) {
    return Float16::from_bits(kxn::fp16::add(a.bits, b.bits));
}
Float16 operator-(Float16 a, Float16 b) {
    return Float16::from_bits(kxn::fp16::add(a.bits, static_cast<std::uint16_t>(b.bits ^ 0x8000u)));
}
Float16 operator*(Float16 a, Float16 b) {
    return Float16::from_bits(kxn::fp16::mul(a.bits, b.bits));
}

Float16 Float16::from_float_alt(float x) {
    if (std::isnan(x)) return from_bits(0x7FFF);
    const float ax = std::fabs(x);
    if (ax < 65520.0f) return Float16(x);
    const std::uint16_t sign = x < 0.0f ? 0x8000u : 0u;
    if (ax > 131008.0f) return from_bits(static_cast<std::uint16_t>(sign | 0x7FFFu));
    // The nearest multiple of 64, ties to even; q is 1024..2047, so its bit 10 lands in the exponent field.
    const float biased = ax + 32.0f;
    auto q = static_cast<std::uint32_t>(biased * (1.0f / 64.0f));
    if ((q & 1u) && biased == static_cast<float>(q) * 64.0f) --q;
    return from_bits(static_cast<std::uint16_t>(sign | 0x7C00u | q));
}

float Float16::to_float_alt() const {
    if ((bits & 0x7C00u) != 0x7C00u) return static_cast<float>(*this);
    float v = static_cast<float>(bits & 0x7FFu);
    if (bits & 0x8000u) v = -v;
    return v * 64.0f;
}

namespace kxn {
namespace {
// Whole chunks have a fixed trip count, which the vectoriser takes even at -O2; the tail runs scalar.
constexpr std::size_t kChunk = 32;
} // namespace

// The x86-64 baseline has no 32-to-16-bit pack and only 4 lanes; an AVX2 clone is picked at load time
// where the processor has it.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
convert_float_to_fp16(Float16 *__restrict dst, const float *__restrict src, std::size_t n) {
    std::size_t i = 0;
    for (; i + kChunk <= n; i += kChunk)
        for (std::size_t j = 0; j < kChunk; ++j)
            dst[i + j].bits = fp16::from_float_bits(std::bit_cast<std::uint32_t>(src[i + j]));
    for (; i < n; ++i)
        dst[i].bits = fp16::from_float_bits(std::bit_cast<std::uint32_t>(src[i]));
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
convert_fp16_to_float(float *__restrict dst, const Float16 *__restrict src, std::size_t n) {
    std::size_t i = 0;
    for (; i + kChunk <= n; i += kChunk)
        for (std::size_t j = 0; j < kChunk; ++j)
            dst[i + j] = std::bit_cast<float>(fp16::to_float_bits(src[i + j].bits));
    for (; i < n; ++i)
        dst[i] = std::bit_cast<float>(fp16::to_float_bits(src[i].bits));
}

} // namespace kxn
