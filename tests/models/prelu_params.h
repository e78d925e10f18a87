#ifndef TESTS_SUPPORT_PRELU_PARAMS_H
#define TESTS_SUPPORT_PRELU_PARAMS_H

// The parametric rectifiers' parameter words as a graph's preparation would make them, from the
// quantizations of input, output and alpha, and models of the per-code arithmetic written from the words'
// meaning on exact 64-bit values (floor shifts, each saturation where the arithmetic states it).

#include <cstdint>
#include <vector>

namespace fx::prelu {

struct Quant {
    float scale = 1.0f;
    std::int32_t offset = 0;
};

// The twelve 8-bit words p0..p11: both modes' multipliers and shifts (s_in / s_out on the positive branch,
// s_in s_alpha / s_out on the unscaled negative one), the offsets, and the prescale's words for alphas up
// to max_abs_alpha in magnitude.
std::vector<std::int32_t> words8(Quant in, Quant out, Quant alpha, double max_abs_alpha = 4.0);
// The nine 16-bit words P0..P8 (P3 unused, P7 = P4 P6).
std::vector<std::int32_t> words16(Quant in, Quant out, Quant alpha);

// Output codes under the words, x the input code, a the alpha code (s the prescaled alpha value).
std::uint8_t model8_unscaled(const std::vector<std::int32_t> &p, std::int64_t x, std::int64_t a);
std::uint8_t model8_scaled(const std::vector<std::int32_t> &p, std::int64_t x, std::int64_t s);
std::int16_t model_prescale(const std::vector<std::int32_t> &p, float alpha_scale, std::int32_t alpha_offset,
                            std::int64_t code);
std::uint16_t model16(const std::vector<std::int32_t> &P, std::int64_t x, std::int64_t a);

// The 16-bit per-channel block's code for multiplier word `word`, shift sh and the offsets (exact sum).
std::uint16_t model_fastprelu(std::uint32_t word, unsigned sh, std::int64_t zi, std::int64_t zo, std::int64_t x);

} // namespace fx::prelu

#endif
