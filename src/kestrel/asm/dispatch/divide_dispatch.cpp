// The kernel dispatch of the quantized division kernels: a sibling of dispatch.cpp, compiled once per
// target of dispatch.h's set.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "divide/divide.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/divide_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "divide/divide-inl.h"
#include "hwy/highway.h"

#if HWY_ONCE

namespace kxn::divide {
HWY_EXPORT(divide_u8);
HWY_EXPORT(floor_divide_u8);
HWY_EXPORT(divide_u16);
HWY_EXPORT(floor_divide_u16);
} // namespace kxn::divide

using namespace kxn::divide;

extern "C" {

void vexa_divide_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::int32_t n,
                    std::uint32_t zero_points, std::uint32_t zo, std::uint32_t scale) {
    HWY_DYNAMIC_DISPATCH(divide_u8)(out, a, b, n, zero_points, zo, scale);
}
void vexa_floor_divide_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::int32_t n,
                          std::uint32_t zero_points, std::uint32_t zo, std::uint32_t quotient_scale,
                          std::uint32_t out_scale) {
    HWY_DYNAMIC_DISPATCH(floor_divide_u8)(out, a, b, n, zero_points, zo, quotient_scale, out_scale);
}
void vexa_divide_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::int32_t n,
                     std::uint32_t zero_points, std::uint32_t zo, std::uint32_t scale) {
    HWY_DYNAMIC_DISPATCH(divide_u16)(out, a, b, n, zero_points, zo, scale);
}
void vexa_floor_divide_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::int32_t n,
                           std::uint32_t zero_points, std::uint32_t zo, std::uint32_t quotient_scale,
                           std::uint32_t out_scale) {
    HWY_DYNAMIC_DISPATCH(floor_divide_u16)(out, a, b, n, zero_points, zo, quotient_scale, out_scale);
}

} // extern "C"

#endif // HWY_ONCE
