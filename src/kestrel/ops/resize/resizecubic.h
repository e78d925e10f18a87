#ifndef KXN_OPS_RESIZE_RESIZECUBIC_H
#define KXN_OPS_RESIZE_RESIZECUBIC_H

// The fixed-ratio cubic operators' kernel choice (both step ratios 0.5 or both 0.25, asymmetric or with
// half-pixel centres; anything else none, which the operators hand to the reference) and their fixed-point
// parameters: A in Q(s) (s = 12 for |A| up to 1, else 11 less A's binary exponent), the requantize
// multiplier M with 15 fraction bits for ratios up to 1, else M = ratio 2^(14 - e) and a left shift of
// e + 1, each rounded half away from zero and saturated to 16 signed bits.

#include <cstdint>

#include "resize/resize_cubic.h"

namespace kxn::resize_cubic {

enum class CubicKernel : std::uint8_t { none, x2, x2_hpc, x4, x4_hpc };

CubicKernel choose(float step_a, float step_b, std::int32_t half_pixel);
kxn::resize_cubic_params params(float a, float ratio, std::int32_t in_offset, std::int32_t out_offset,
                                std::int32_t row_offset);

} // namespace kxn::resize_cubic

#endif
