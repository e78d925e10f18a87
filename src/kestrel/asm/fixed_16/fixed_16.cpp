// The fixed-point 16-bit function kernels: one pass over the codes with the per-code arithmetic of
// fixed_16.h inlined, so that the compiler vectorises what the lanes allow.

#include "fixed_16/fixed_16.h"

using namespace kxn::fixed16;

extern "C" {

// mant and shift must come from one root_scale result whose left is at most 16; larger factors
// need the float fallback below. A code equal to o_in yields 65535 whatever o_out is.
void rsqrt_kernel_16b(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::int32_t shift,
                      std::uint32_t mant, std::uint32_t o_in, std::int32_t o_out) {
    // The lane subtracts modulo 2^16, so code 5 with offset 6 counts as 65535, not as -1.
    const auto z = static_cast<std::uint16_t>(o_in);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = rsqrt_lane(in[i], z, mant, shift, o_out);
}

// With factor 1 (mant 16384, shift 1) and a difference of 4, n is 16384, the root estimate 1024,
// and the halved, rounded result 2.
void sqrt_kernel_16b(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::int32_t shift,
                     std::uint32_t mant, std::uint32_t o_in, std::int32_t o_out) {
    const auto z = static_cast<std::uint16_t>(o_in);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = sqrt_lane(in[i], z, mant, shift, o_out);
}

// Unlike the integer roots, the difference stays signed here, and a NaN result becomes o_out
// alone.
void rsqrt_fallback_kernel_f32(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, float s_in,
                               std::uint32_t o_in, float r_out, std::int32_t o_out) {
    const auto z = static_cast<std::uint16_t>(o_in);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = rsqrt_float_lane(in[i], z, s_in, r_out, o_out);
}

void exp_q16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::uint32_t o_in,
                    std::uint32_t o_out, std::uint32_t mant_a, std::uint32_t mant_b, std::int32_t shift_a,
                    std::int32_t shift_b) {
    const ExpParams p{mant_a, mant_b, shift_a, shift_b};
    const auto z = static_cast<std::uint16_t>(o_in);
    const auto oo = static_cast<std::uint16_t>(o_out);
    // Negative exponents borrow one from the integer part to keep the fraction positive: -2.25
    // becomes -3 + 0.75.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = exp_lane(in[i], z, p, oo);
}

// Codes at or below o_in take the finite value ln(2^-16), about -11.09, before output scaling.
void log_q16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t vectors, float s_in, std::uint32_t o_in,
                    float r_out, std::int32_t o_out) {
    const LogParams p = log_q16_params(s_in, r_out);
    const auto z = static_cast<std::uint16_t>(o_in);
    // Whole vectors are read and written, so 100 codes need two vectors and room for 128.
    const std::uint32_t n = vectors * 64u;
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = log_lane(in[i], z, p, o_out);
}

void floor_q16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t vectors, std::uint32_t mant_in,
                      std::int32_t exp_in, std::uint32_t mant_out, std::int32_t exp_out, std::uint32_t o_in,
                      std::int32_t o_out) {
    const FloorRoundParams p = floor_round_derive(mant_in, exp_in, mant_out, exp_out);
    const auto z = static_cast<std::uint16_t>(o_in);
    const std::uint32_t n = vectors * 64u;
    // Rounding to k fraction bits precedes the floor: with k = 6, 2.995 becomes 192/64 and gives
    // 3.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = floor_lane(in[i], z, p, o_out);
}

void round_q16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t vectors, std::uint32_t mant_in,
                      std::int32_t exp_in, std::uint32_t mant_out, std::int32_t exp_out, std::uint32_t o_in,
                      std::int32_t o_out) {
    const FloorRoundParams p = floor_round_derive(mant_in, exp_in, mant_out, exp_out);
    const auto z = static_cast<std::uint16_t>(o_in);
    const std::uint32_t n = vectors * 64u;
    // Ties go to even: with k = 6, 2.5 is 160 and gives 2.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = round_lane(in[i], z, p, o_out);
}
}
