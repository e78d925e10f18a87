#ifndef TESTS_SUPPORT_ACT16_MODEL_H
#define TESTS_SUPPORT_ACT16_MODEL_H

// The 16-bit smooth activations as a graph's preparation and a reader of their arithmetic see them: the
// parameter tensors made from the quantizations (tanh and sigmoid [M, S, z, selector], swish
// [M, S, z, m, A, B]), and a model of each function's per-code steps written from their statement in exact
// rational arithmetic (floor division in double precision, exact for every value these steps form).

#include <cstdint>
#include <vector>

namespace fx::act16 {

// M / 2^S nearest to f with M below 2^16 and S in 0 .. 15 (the largest S that keeps M in range).
struct MulShift {
    std::int32_t M = 0, S = 0;
};
MulShift mul_shift(double f);

// [M, S, z, selector]: M / 2^S = s_in 12288 for tanh, s_in 6144 for the sigmoid.
std::vector<std::int32_t> tanh_words(float in_scale, std::int32_t in_offset, bool sigmoid);
// [M, S, z, m, A, B]: M / 2^S = s_in 6144, m / 2^31 / 8 = s_in / (65536 s_out), B = 8 z_out.
std::vector<std::int32_t> swish_words(float in_scale, std::int32_t in_offset, float out_scale, std::int32_t out_offset,
                                      std::int32_t A = 0);

// tanh(u / 65536 16 / 3) in Q15 by the segment table.
std::int32_t tanh_poly(std::uint32_t u);
// Output codes under the words w.
std::int32_t tanh_signed(std::int32_t q, const std::vector<std::int32_t> &w);
std::uint32_t tanh_unsigned(std::uint32_t q, const std::vector<std::int32_t> &w);
std::uint32_t swish(std::uint32_t q, const std::vector<std::int32_t> &w);
// gelu's code from the two quantizations (scale words made from them here).
std::uint32_t gelu(std::uint32_t q, float in_scale, std::int32_t in_offset, float out_scale_recip,
                   std::int32_t out_offset);
// A scale word's parts: v ~ m 2^(L - R - 15).
struct Word {
    std::int64_t m, L, R;
};
Word gelu_word(float v);

} // namespace fx::act16

#endif
