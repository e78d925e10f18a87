// The 32-bit division kernel (a plain loop over the single-precision steps) and the scale words of the
// quantized ones.

#include <bit>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "divide/divide.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "divide/divide.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

#if HWY_ONCE

namespace kxn {

std::uint32_t divide_scale_word(float factor) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(factor) + 256u;
    const std::uint32_t m = 16384u + ((bits >> 9) & 0x3FFFu);
    const std::int32_t e = static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 126;
    return m | (static_cast<std::uint32_t>(e) & 0xFFFFu) << 16;
}

} // namespace kxn

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::divide::HWY_NAMESPACE {

void vexa_divide_flat_i32(std::int32_t *__restrict out, const std::int32_t *__restrict a,
                          const std::int32_t *__restrict b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = kxn::divide_detail::divide_i32(a[i], b[i]);
}

} // namespace kxn::divide::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
