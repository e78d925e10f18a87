// The kernel dispatch of the quant family: the operators' quantize and dequantize kernels and the float
// copies' fused quantizers. A sibling of dispatch.cpp, compiled once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "quant/fma_quantize.h"
#include "quant/quant.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/quant_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "quant/fma_quantize-inl.h"
#include "quant/quant-inl.h"

#if HWY_ONCE

namespace kxn::quant_kernels {
HWY_EXPORT(sf_to_u8);
HWY_EXPORT(hf_to_u8);
HWY_EXPORT(u8_exact_f);
HWY_EXPORT(u16_to_hf);
} // namespace kxn::quant_kernels

namespace kxn {

void quantize_sf_to_u8(std::uint8_t *dst, float scale_recip, std::int32_t offset, const float *src, std::uint32_t n) {
    using namespace quant_kernels;
    HWY_DYNAMIC_DISPATCH(sf_to_u8)(dst, scale_recip, offset, src, n);
}
void quantize_hf_to_u8(std::uint8_t *dst, float scale_recip, std::int32_t offset, const std::uint16_t *src,
                       std::size_t n) {
    using namespace quant_kernels;
    HWY_DYNAMIC_DISPATCH(hf_to_u8)(dst, scale_recip, offset, src, n);
}

void dequantize_u8_exact_f(float *dst, const std::uint8_t *src, std::size_t n, std::int32_t offset, float scale,
                           const float *lut) {
    using namespace quant_kernels;
    HWY_DYNAMIC_DISPATCH(u8_exact_f)(dst, src, n, offset, scale, lut);
}

void dequantize_u16_to_hf(std::uint16_t *dst, const std::uint16_t *src, std::size_t n, std::int32_t offset,
                          float scale) {
    using namespace quant_kernels;
    HWY_DYNAMIC_DISPATCH(u16_to_hf)(dst, src, n, offset, scale);
}

} // namespace kxn

namespace kxn::quantize_kernels {
HWY_EXPORT(f32_to_u8);
HWY_EXPORT(f32_to_i8);
HWY_EXPORT(f32_to_u16);
HWY_EXPORT(f32_to_i16);
HWY_EXPORT(f32_to_f16);
} // namespace kxn::quantize_kernels

namespace kxn {

void quantize_f32_to_u8(std::uint8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    using namespace quantize_kernels;
    HWY_DYNAMIC_DISPATCH(f32_to_u8)(dst, src, n, recip, offset);
}
void quantize_f32_to_i8(std::int8_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    using namespace quantize_kernels;
    HWY_DYNAMIC_DISPATCH(f32_to_i8)(dst, src, n, recip, offset);
}
void quantize_f32_to_u16(std::uint16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    using namespace quantize_kernels;
    HWY_DYNAMIC_DISPATCH(f32_to_u16)(dst, src, n, recip, offset);
}
void quantize_f32_to_i16(std::int16_t *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    using namespace quantize_kernels;
    HWY_DYNAMIC_DISPATCH(f32_to_i16)(dst, src, n, recip, offset);
}
void convert_f32_to_f16_sat(std::uint16_t *dst, const float *src, std::size_t n) {
    using namespace quantize_kernels;
    HWY_DYNAMIC_DISPATCH(f32_to_f16)(dst, src, n);
}

} // namespace kxn

#endif // HWY_ONCE
