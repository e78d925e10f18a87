// The kernel dispatch of the operators' quantize and dequantize kernels: a sibling of dispatch.cpp, compiled
// once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "quant/quant.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/quant_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "quant/quant-inl.h"

#if HWY_ONCE

namespace kxn::quant_kernels {
HWY_EXPORT(sf_to_u8);
HWY_EXPORT(hf_to_u8);
HWY_EXPORT(u8_exact_f);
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

} // namespace kxn

#endif // HWY_ONCE
