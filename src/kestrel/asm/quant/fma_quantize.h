#ifndef KXN_ASM_FMA_QUANTIZE_H
#define KXN_ASM_FMA_QUANTIZE_H

// The fused rule: floats to quantized codes and to fp16, for copies of float data into quantized and fp16
// tensors. (The operators' rule, which goes through an fp16 step, is quant.h's.)
//
// dst[i] = clamp(nearest(fma(src[i], recip, float(offset)))) for i < n: one fused multiply-add in single
// precision, rounding to the nearest integer with ties to even, then saturation to the destination type's
// range; a NaN gives -1 before the clamp (so 0 for unsigned codes). This is the quantization of one element
// through a quantized tensor's interface, so the codes equal those of the element-by-element path. dst and
// src must not overlap. Each fast form runs on the target the kernel dispatch chose; the ref namespace
// holds the scalar references.

#include <cstddef>
#include <cstdint>

namespace kxn {

void quantize_f32_to_u8(std::uint8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
void quantize_f32_to_i8(std::int8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
void quantize_f32_to_u16(std::uint16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
void quantize_f32_to_i16(std::int16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset);

// Floats to fp16 bits as writing a float into an fp16 element stores them: rounding to nearest even, results
// below 2^-14 truncated to the subnormal step, float zeros and subnormals to a signed zero, a NaN to 0x7E00
// when quiet and 0x7D00 when signalling, and beyond +-65504 the infinity of that sign.
void convert_f32_to_f16_sat(std::uint16_t *dst, const float *src, std::size_t n);

namespace ref {
void quantize_f32_to_u8(std::uint8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
void quantize_f32_to_i8(std::int8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
void quantize_f32_to_u16(std::uint16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
void quantize_f32_to_i16(std::int16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
void convert_f32_to_f16_sat(std::uint16_t *dst, const float *src, std::size_t n);
} // namespace ref

} // namespace kxn

#endif
