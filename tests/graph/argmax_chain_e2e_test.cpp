// Argmax inside whole graphs, seen only through the engine library's exported kestrel_nn_* functions: the
// class index of every pixel of quantized and fp16 score maps (the caller's floats quantized, moved into the
// crouton layout or cast to fp16 croutons, then the argmax over depth into Int32), and the 8-bit argmax
// over height of a flat tensor. The indices equal a scalar argmax of the caller's floats with the first
// index winning ties (the inputs lie on the quantizer's grid and are fp16 values, so no conversion reorders
// or merges them).

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "support/chain_graph.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

// The first index of the largest x along `axis` for every position of the keep-dims output.
std::vector<std::int32_t> argmax(const Dims &d, unsigned axis, const std::vector<float> &x) {
    Dims od = d;
    od[axis] = 1;
    std::vector<std::int32_t> out;
    for (std::uint32_t b = 0; b < od[0]; ++b)
        for (std::uint32_t h = 0; h < od[1]; ++h)
            for (std::uint32_t w = 0; w < od[2]; ++w)
                for (std::uint32_t c = 0; c < od[3]; ++c) {
                    std::uint32_t e[4] = {b, h, w, c};
                    std::int32_t at = 0;
                    float best = 0;
                    for (std::uint32_t i = 0; i < d[axis]; ++i) {
                        e[axis] = i;
                        const float v = x[((e[0] * d[1] + e[1]) * d[2] + e[2]) * d[3] + e[3]];
                        if (i == 0 || v > best) {
                            best = v;
                            at = static_cast<std::int32_t>(i);
                        }
                    }
                    out.push_back(at);
                }
    return out;
}

std::vector<std::int32_t> as_ints(const std::vector<float> &z) {
    std::vector<std::int32_t> v;
    for (float f : z)
        v.push_back(std::bit_cast<std::int32_t>(f));
    return v;
}

// Scores on a grid of eighths with many ties: the 8-bit quantizer (1/16 steps) and fp16 hold them exactly.
std::vector<float> scores(const Dims &d) {
    std::vector<float> x(count(d));
    for (std::uint32_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(static_cast<std::int32_t>((i * 37 + i / 5 * 11) % 23) - 11) / 8;
    return x;
}

constexpr float kScale = 1.0f / 16;
constexpr std::int32_t kOffset = 128;

using ArgmaxChainE2E = fx::chain::EngineTest;

TEST_F(ArgmaxChainE2E, QuantizedCroutonClassIndexOverDepth) {
    for (const Dims &d : {Dims{1, 9, 13, 40}, Dims{2, 16, 16, 32}, Dims{1, 7, 7, 21}}) {
        SCOPED_TRACE(std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" + std::to_string(d[3]));
        const Dims od = {d[0], d[1], d[2], 1};
        const std::vector<fx::chain::Step> steps = {
            {"Quantize@fB.ff", TensorArg("fB", d).quant(kScale, kOffset), {}},
            {"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(kScale, kOffset), {}},
            {"Argmax.depth@fi.cB.t",
             TensorArg("fi", od),
             {TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0})}},
        };
        const std::vector<float> x = scores(d);
        const auto z = as_ints(fx::chain::run(e, env, fx::chain::graph(d, steps, "fi"), d, od, x));
        EXPECT_EQ(z, argmax(d, 3, x));
    }
}

TEST_F(ArgmaxChainE2E, QuantizedFlatArgmaxOverHeight) {
    for (const Dims &d : {Dims{1, 5, 13, 40}, Dims{3, 9, 7, 33}}) {
        const Dims od = {d[0], 1, d[2], d[3]};
        const std::vector<fx::chain::Step> steps = {
            {"Quantize@fB.ff", TensorArg("fB", d).quant(kScale, kOffset), {}},
            {"Argmax@fi.fB.fi",
             TensorArg("fi", od),
             {TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{1})}},
        };
        const std::vector<float> x = scores(d);
        const auto z = as_ints(fx::chain::run(e, env, fx::chain::graph(d, steps, "fi"), d, od, x));
        EXPECT_EQ(z, argmax(d, 1, x));
    }
}

TEST_F(ArgmaxChainE2E, Fp16CroutonClassIndexOverDepth) {
    for (const Dims &d : {Dims{1, 9, 13, 40}, Dims{1, 8, 8, 32}, Dims{2, 5, 6, 21}}) {
        const Dims od = {d[0], d[1], d[2], 1};
        const std::vector<fx::chain::Step> steps = {
            {"Cast_fp32_to_fp16_crouton@ce.ff", TensorArg("ce", d), {}},
            {"Argmax.fp16@fi.ce.fi",
             TensorArg("fi", od),
             {TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{3})}},
        };
        const std::vector<float> x = scores(d);
        const auto z = as_ints(fx::chain::run(e, env, fx::chain::graph(d, steps, "fi"), d, od, x));
        EXPECT_EQ(z, argmax(d, 3, x));
    }
}

} // namespace
