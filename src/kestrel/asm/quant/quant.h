#ifndef KXN_ASM_QUANT_H
#define KXN_ASM_QUANT_H

// Quantize and dequantize kernels: float32 and fp16 values to unsigned 8- and 16-bit codes and back, each
// with its own rounding (see the element rules in quant_detail). The vector unit's wide float formats
// are taken as IEEE single precision with round-to-nearest-even narrowing. These are the operators' rules;
// the float copies' fused rule, with no fp16 step, is fma_quantize.h's. The fast forms are plain loops that
// g++ vectorises, or Highway bodies behind the kernel dispatch (quant-inl.h); namespace ref holds scalar
// references that define the arithmetic bit for bit.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dispatch/kernel_list.h"
#include "kxn/float16.h"

namespace kxn {

// The tiled 16-bit quantizer's parameters, built from the output's quantization. Unusable (ok false) for
// scales that are not positive normal floats or whose multiplier would not fit; callers then use the
// reference rule.
struct TileQuant16 {
    bool ok = false;
    std::int32_t c = 0;     // biased offset
    std::uint32_t r = 0;    // bit pattern of the magnitude limit R
    std::int32_t m = 0;     // multiplier M
    std::uint32_t mask = 0; // XORed into every result
    std::int32_t e_r = 0;   // exponent field of R
};
TileQuant16 make_tile_quant16(float scale, std::int32_t offset, bool is_signed);

#define KXN_KERNEL KXN_KERNEL_DECLARE
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "quant/quant_kernels.inc"
#undef KXN_KERNEL_PART
#define KXN_KERNEL_PART KXN_KERNEL_SKIP
namespace ref {
#include "quant/quant_kernels.inc"
// The bit construction of one code, step by step (normalize, integer product, round half up, assemble),
// as the fast forms' check: 8-bit differences with the 24-bit significand, 16-bit ones with the Q30 one.
float dequant8_bit_construction(std::int32_t d, float scale);
float dequant16_bit_construction(std::int32_t d, float scale);
} // namespace ref
#undef KXN_KERNEL_PART
#undef KXN_KERNEL

// 8-bit codes through a table of their 256 results (index: the code's byte).
void dequantize_u8_lut_f(float *dst, const std::uint8_t *src, std::size_t n, const float *lut);
void dequantize_u8_lut_h(std::uint16_t *dst, const std::uint8_t *src, std::size_t n, const std::uint16_t *lut);

// The tables. Signed codes index by their byte (code & 0xFF).
enum class Dequant8Rule {
    exact, // the exact product rounded with ties away from zero
    half,  // (q - offset) formed in fp16 around 1024, times the scale rounded to fp16, in float
};
void dequant8_table_f(float *lut, std::int32_t offset, float scale, bool is_signed, Dequant8Rule rule);
// fp16 results: the half rule's product narrowed to fp16.
void dequant8_table_h(std::uint16_t *lut, std::int32_t offset, float scale, bool is_signed);

namespace quant_detail {

inline constexpr float kRound64 = 196608.0f; // 1.5 x 2^17: its unit in the last place is 1/64

// Steps 2 and 3 of the 8-bit rule for an fp16 product h whose float sign is neg.
constexpr std::uint8_t u8_from_half(std::uint16_t h, bool neg, std::int32_t offset) {
    const bool big = ((h >> 10) & 0x1Fu) >= 30;
    const float y = std::bit_cast<float>(fp16::to_float_bits(static_cast<std::uint16_t>(big ? 0 : h)));
    const std::int32_t m = std::bit_cast<std::int32_t>(y + kRound64) - std::bit_cast<std::int32_t>(kRound64);
    const std::int32_t q = big ? (neg ? -32768 : 32767) : (m + 32) >> 6;
    const std::int32_t v = q + static_cast<std::int16_t>(static_cast<std::uint16_t>(offset & 0xFFFF));
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
constexpr std::uint8_t u8_from_product(float y32, std::int32_t offset) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(y32);
    return u8_from_half(fp16::from_float_bits(b), (b >> 31) != 0, offset);
}

// Truncation toward zero saturated to int32; NaN gives 0.
constexpr std::int32_t trunc_sat(float v) {
    const float c = v > -0x1p31f ? (v < 0x1p31f ? v : 0.0f) : 0.0f; // NaN and the ends to 0
    const std::int32_t t = static_cast<std::int32_t>(c);
    return v >= 0x1p31f ? std::numeric_limits<std::int32_t>::max()
                        : (v <= -0x1p31f ? std::numeric_limits<std::int32_t>::min() : t);
}
constexpr std::uint16_t clamp_u16(std::int64_t v) {
    return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// |d| x scale, exact in double, rounded to 24 bits with ties away from zero by its bit pattern.
constexpr float exact_product(std::int32_t d, float scale) {
    const double p = static_cast<double>(d) * static_cast<double>(scale);
    const std::uint64_t b =
        (std::bit_cast<std::uint64_t>(p) + (std::uint64_t(1) << 28)) & ~((std::uint64_t(1) << 29) - 1);
    return d == 0 ? 0.0f : static_cast<float>(std::bit_cast<double>(b));
}

// The tiled quantizer's conversion of one float's bit pattern.
constexpr std::uint16_t x16_from_bits(std::uint32_t xb, const TileQuant16 &p) {
    std::uint32_t a = xb & 0x7FFFFFFFu;
    a = a > p.r ? p.r : a;
    const std::int32_t e = static_cast<std::int32_t>(a >> 23);
    std::int64_t s = static_cast<std::int64_t>(0x40000000u | (a & 0x7FFFFFu) << 7);
    s = (xb >> 31) != 0 ? -s : s;
    const std::int32_t sh = p.e_r - e > 31 ? 31 : p.e_r - e;
    s = e == 0 ? 0 : s >> sh;
    const std::int64_t t = (s * p.m + (std::int64_t(1) << 30)) >> 31;
    const std::int64_t q = (t + std::int64_t(p.c) * 64 + 32) >> 6;
    return static_cast<std::uint16_t>(clamp_u16(q) ^ p.mask);
}

constexpr std::uint8_t u8_from_i16(std::int16_t x, std::int32_t m, unsigned s, std::int32_t o) {
    std::int32_t p = (static_cast<std::int32_t>(x) * m + 0x4000) >> 15;
    p = p < -32768 ? -32768 : (p > 32767 ? 32767 : p);
    std::int32_t t = p + o;
    t = t < -32768 ? -32768 : (t > 32767 ? 32767 : t);
    const std::int32_t y = s == 0 ? t : (t + (1 << (s - 1))) >> s;
    return static_cast<std::uint8_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
}

} // namespace quant_detail

} // namespace kxn

#endif
