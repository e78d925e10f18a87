#ifndef TESTS_SUPPORT_LINEARCLIP_PARAMS_H
#define TESTS_SUPPORT_LINEARCLIP_PARAMS_H

// The linear clip's parameter block as a graph's preparation would make it, from the quantizations it
// maps between and the clip limits as real values, and a model of the per-code arithmetic the block
// drives, written from the block's meaning in exact rational steps (floor division in double precision,
// exact for every value these pipelines form).

#include <cstdint>
#include <limits>
#include <vector>

namespace fx::clip {

enum class Widths { u8_u8, u16_u16, u8_u16, u16_u8 };

struct Quant {
    float scale = 1.0f;
    std::int32_t offset = 0;
};

struct Spec {
    Widths widths = Widths::u8_u8;
    Quant in, out;
    float lower = -std::numeric_limits<float>::infinity();
    float upper = std::numeric_limits<float>::infinity();
};

// 13 words: 1 to 5 the pipeline's numbers and bounds (output codes of the limits, rounded to nearest and
// limited to the code range), 6 the ratio of scales as a float, 10 and 11 the requantize words of the two
// quantizations, 12 the output-offset factor 1.
std::vector<std::int32_t> params(const Spec &s);

// The output code of input code x under words w (at least 6), even: whether x sits at an even position
// (16 to 16 only).
std::uint32_t model(Widths widths, const std::vector<std::int32_t> &w, std::uint32_t x, bool even);

// The shared requantize kernels' meaning for the scale word, offset word and factor g (crouton forms).
std::uint32_t requant_model(bool wide, std::uint32_t scale_word, std::uint32_t offset_word, std::int64_t g,
                            std::uint32_t x);

} // namespace fx::clip

#endif
