// The kernel dispatch of the 8-bit multiply and minimum / maximum tile arithmetic: a sibling of
// dispatch.cpp, compiled once per target of dispatch.h's set.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "eltwise/eltwise_minimax.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/eltwise_minimax_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "eltwise/eltwise_minimax-inl.h"
#include "hwy/highway.h"

#if HWY_ONCE

namespace kxn::eltwise_minimax {
HWY_EXPORT(mul_rounded_u8);
HWY_EXPORT(minimax_u8);
} // namespace kxn::eltwise_minimax

using namespace kxn::eltwise_minimax;

extern "C" {

void elementwise_mul_rounded_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n,
                                std::int32_t m, std::uint32_t zero_points, std::int32_t c, std::int32_t offset,
                                std::uint32_t shift) {
    HWY_DYNAMIC_DISPATCH(mul_rounded_u8)(out, a, b, n, m, zero_points, c, offset, shift);
}
void elementwise_minimax_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n,
                            const kxn::MinimaxU8Params *p) {
    HWY_DYNAMIC_DISPATCH(minimax_u8)(out, a, b, n, p);
}

} // extern "C"

#endif
