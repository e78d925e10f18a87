#ifndef KXN_ASM_CUMSUM_H
#define KXN_ASM_CUMSUM_H

// Cumulative-sum kernels.
//
// Crouton scans compute what the scalar reference computes, lane by lane: an element without predecessor
// along the axis stores its own value (8-bit: the input's real value requantized; 32-bit: the integer
// copied; 8-bit into 32-bit: the real value rounded), every other element the single-precision sum of its
// input's value and its predecessor's stored value, stored in the output's encoding (8-bit:
// fma(total, 1 / out_scale, out_offset) rounded to nearest even and clamped, NaN giving 0; 32-bit: rounded
// to nearest even and saturated). So the running sum is carried in output codes, and a 32-bit scan saturates
// rather than wraps. The views address the valid region from element (0, 0, 0, 0) of block 0 of each batch
// (pad offsets 0); only valid elements are written.
//
// Batch scans follow the fixed-point rule: T(x) = sat32(((x - in_offset) << k) x m + 2^30) >> 31) with a
// 32-bit left shift; slice 0 stores out_offset + T (8-bit, clamped to 0..255) or T, every later slice the
// previous slice's stored value plus T with 32-bit saturation (8-bit then clamped to 0..255).
//
// The kernels check nothing: the views and counts fit the tensors (the operators check them).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {

using CroutonView = crouton_desc;

// The quantizations a crouton scan reads (1 and 0 for a plain integer side).
struct CumsumQuant {
    float in_scale, out_scale, out_scale_recip;
    std::int32_t in_offset, out_offset;
};

// The batch scans' multiplier and shift of a ratio: k = 0 up to 1.0, else its exponent field minus 126;
// m = roundf(ratio x 2^(31 - k)) as unsigned, at most 2^31 - 1.
struct CumsumFixed {
    std::uint32_t m;
    std::int32_t k;
};
CumsumFixed cumsum_fixed(float ratio);

// The element arithmetic both forms share: a code's real value, a real value's 8-bit code, a float's int32.
inline float cumsum_real(std::int32_t code, float scale, std::int32_t offset) {
    return scale * static_cast<float>(code - offset);
}
inline std::uint8_t cumsum_code_u8(float v, const CumsumQuant &q) {
    const float r = std::nearbyint(std::fma(v, q.out_scale_recip, static_cast<float>(q.out_offset)));
    if (!(r >= 0.0f)) return 0; // NaN and negatives
    return static_cast<std::uint8_t>(std::min(r, 255.0f));
}
inline std::int32_t cumsum_int32(float v) {
    const float r = std::nearbyint(v);
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r < -2147483648.0f) return INT32_MIN;
    return std::isnan(r) ? 0 : static_cast<std::int32_t>(r);
}
// The batch scans' term of one code.
inline std::int32_t cumsum_term(std::uint8_t x, std::int32_t in_offset, std::int32_t k, std::uint32_t m) {
    const auto a = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::int32_t(x) - in_offset) << k);
    const std::int64_t p =
        (static_cast<std::int64_t>(a) * static_cast<std::int64_t>(m) + (std::int64_t(1) << 30)) >> 31;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, INT32_MIN, INT32_MAX));
}
inline std::int32_t cumsum_sat_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(a) + b, INT32_MIN, INT32_MAX));
}

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "cumsum/cumsum_kernels.inc"
}
// Scalar references, element by element through the block and row-major index rules.
namespace kxn::ref {
#include "cumsum/cumsum_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
