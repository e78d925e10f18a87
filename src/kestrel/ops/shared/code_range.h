#ifndef KXN_OPS_SHARED_CODE_RANGE_H
#define KXN_OPS_SHARED_CODE_RANGE_H

// The range of unsigned quantized codes that results are clamped to, and a real value placed in it.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kxn::ops {

// The largest code of an 8- or 16-bit unsigned quantized element E.
template <typename E> constexpr std::uint32_t max_code() {
    static_assert(sizeof(E) == 1 || sizeof(E) == 2, "8- or 16-bit codes");
    if constexpr (sizeof(E) == 1)
        return std::numeric_limits<std::uint8_t>::max();
    else
        return std::numeric_limits<std::uint16_t>::max();
}

// A real value as a code of 0..max_code: one fused multiply-add with the reciprocal scale, rounded to
// nearest (ties to even), clamped; NaN gives 0.
inline std::int64_t real_to_code(float r, float scale_recip, std::int32_t offset, std::int64_t max_code) {
    const float v = std::fmaf(r, scale_recip, static_cast<float>(offset));
    if (std::isnan(v)) return 0;
    const float n = std::nearbyint(v);
    if (n <= 0.0f) return 0;
    if (n >= static_cast<float>(max_code)) return max_code;
    return static_cast<std::int64_t>(n);
}

} // namespace kxn::ops

#endif
