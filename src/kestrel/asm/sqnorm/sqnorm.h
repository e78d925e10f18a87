#ifndef KXN_ASM_SQNORM_H
#define KXN_ASM_SQNORM_H

// Kernels of the normalizations built on exact sums of squared code differences: local response
// normalization across channels and L2 normalization over any axes of quantized codes.
//
// Squares are (q - offset)^2 of unsigned 8- or 16-bit codes, exact. Sums of squares are exact 64-bit totals
// and reach single precision by sum_to_f32_ties_up: the nearest float, a tie going up, a rounding carry
// raising the exponent. The local-response factors raise (S + c') to -beta through the polynomial
// logarithm poly_ln and the float-bit exponential (approx::fast_exp_f32, the one shared by the 16-bit and
// fp16 softplus and elu); the L2 gains are the reciprocal square root rsqrt_two_steps from the bit estimate
// 0x5F375A86 times the output's scale reciprocal. The scalar functions below are the one copy of each
// approximation: the fast kernels, their references and later fp16 forms all call them.
//
// Codes are produced with the rounding each apply kernel names: the local-response forms truncate the
// float result (8-bit: toward zero before the offset is added; 16-bit: after, clamped at 0), the L2 forms
// truncate toward zero before the offset is added, the flat 8-bit form after rounding the product to
// binary16.
//
// The kernels check nothing: arrays hold n elements (window sums: depth elements, radius 0 to 31).

#include <bit>
#include <cstdint>

#include "common/exp_poly.h"
#include "dispatch/kernel_list.h"

namespace kxn::sqnorm {

// The float nearest to t, ties upward: 0 for 0; otherwise the 32 bits after t's leading one, rounded at
// their 24th bit by adding half a unit; a carry out of the fraction gives the next power of two.
constexpr float sum_to_f32_ties_up(std::uint64_t t) {
    const auto hi = static_cast<std::uint32_t>(t >> 32), lo = static_cast<std::uint32_t>(t);
    const bool wide = hi != 0;
    const std::uint32_t top = wide ? hi : lo, rest = wide ? lo : 0u;
    if (top == 0) return 0.0f;
    const int z = std::countl_zero(top);
    const std::uint32_t n = 32u - static_cast<std::uint32_t>(z) + (wide ? 32u : 0u);
    // The 32 bits after the leading one: top's lower bits, then rest's upper ones.
    const std::uint32_t upper = z == 31 ? 0u : top << (z + 1);
    const std::uint32_t frac = upper | static_cast<std::uint32_t>(static_cast<std::uint64_t>(rest) >> (31 - z));
    const std::uint32_t m = static_cast<std::uint32_t>((static_cast<std::uint64_t>(frac) + 256u) >> 9);
    return std::bit_cast<float>(((n + 126u) << 23) + m);
}

// The lane totals of a group to one float: each lane to single precision with ties upward, then the 32
// lanes added in single precision by the rotate-and-add tree over 1, 2, 4, 8 and 16 lanes (lane 0's sum).
inline constexpr unsigned kLanes = 32;
inline float lane_tree_sum(const std::uint64_t *lanes) {
    float v[kLanes];
    for (unsigned i = 0; i < kLanes; ++i)
        v[i] = sum_to_f32_ties_up(lanes[i]);
    for (unsigned step = 1; step < kLanes; step *= 2) {
        float r[kLanes];
        for (unsigned i = 0; i < kLanes; ++i)
            r[i] = v[i] + v[(i + step) % kLanes];
        for (unsigned i = 0; i < kLanes; ++i)
            v[i] = r[i];
    }
    return v[0];
}

using approx::poly_ln;
using approx::rsqrt_two_steps;

// e^z by the bits of a float (about 1.2e-4 relative), the one copy shared with the softplus and elu forms.
inline float bit_exp(float z) {
    return approx::fast_exp_f32(z);
}

// The local-response factor of one window sum: 2^(-beta log2(s + c') - k) in natural-log form,
// (s_x / s_out) (alpha s_x^2 (s + c'))^(-beta) when k = beta ln(alpha s_x^2) - ln s_x - ln(1 / s_out).
inline float lrn_power(float s, float c, float neg_beta, float k) {
    const float y = s + c;
    const float z = neg_beta * poly_ln(y) - k;
    return bit_exp(z);
}

using approx::lrn_half_power;

} // namespace kxn::sqnorm

namespace kxn {

// The factor step's constants: c' (bias in squared code units plus 1e-7), -beta, and k.
struct LrnFactorConsts {
    float c, neg_beta, k;
};
// The fp16 forms' constants, as the operator reads them.
struct LrnHalfConsts {
    float alpha, beta, bias;
};

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "sqnorm/sqnorm_kernels.inc"
}
// Scalar references, element by element in 64-bit integers and the stated float steps.
namespace kxn::ref {
#include "sqnorm/sqnorm_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
