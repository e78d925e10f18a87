// Reductions inside whole graphs, seen only through the engine library's exported kestrel_nn_* functions.
// One graph quantizes the caller's floats, moves them into the crouton layout, takes the 8-bit mean over
// height and width (a classifier head's global pool) and dequantizes; another sums float inputs over
// height and depth with the reference reduction. The mean equals a model of the fixed-point rule code for
// code and the float mean within one output step; the sums are exact (the inputs are chosen so that every
// partial sum is a float).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/reduce_model.h"
#include "support/chain_graph.h"
#include "support/reduce_descriptor.h"

namespace {

using Dims = std::vector<std::uint32_t>;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

using ReduceChainE2E = fx::chain::EngineTest;

TEST_F(ReduceChainE2E, QuantizedMeanOverHeightAndWidth) {
    // Inputs on the input grid (a power-of-two step): the quantizer gives their codes exactly, so the
    // model starts from known codes.
    constexpr float kInScale = 1.0f / 16, kOutScale = 1.0f / 64;
    constexpr std::int32_t kInOff = 128, kOutOff = 100;
    for (const Dims &dims : {Dims{1, 9, 13, 40}, Dims{2, 16, 16, 32}, Dims{1, 7, 7, 64}}) {
        SCOPED_TRACE(std::to_string(dims[0]) + "x" + std::to_string(dims[1]) + "x" + std::to_string(dims[2]) + "x" +
                     std::to_string(dims[3]));
        const Dims od = {dims[0], 1, 1, dims[3]};
        const std::vector<fx::chain::Step> steps = {
            {"Quantize@fB.ff", fx::TensorArg("fB", dims).quant(kInScale, kInOff), {}},
            {"qu8_to_crt@cB.fB", fx::TensorArg("cB", dims).quant(kInScale, kInOff), {}},
            {"Mean@cB*2.fi.t",
             fx::TensorArg("cB", od).quant(kOutScale, kOutOff),
             {fx::TensorArg("fi", {1, 1, 1, 7}).data(fx::make_descriptor(dims, {1, 2})), fx::reduce_axes({1, 2})}},
            {"Dequantize@ff.cB", fx::TensorArg("ff", od), {}},
        };
        const std::uint32_t n = count(dims);
        std::vector<std::uint32_t> codes(n);
        std::vector<float> x(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            codes[i] = (i * 97 + i / 7 * 13) % 256;
            x[i] = static_cast<float>(static_cast<std::int32_t>(codes[i]) - kInOff) * kInScale;
        }
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, od, x);
        const std::uint32_t hw = dims[1] * dims[2];
        const fx::reduce::Words w =
            fx::reduce::words_model((kInScale / static_cast<float>(hw)) * (1.0f / kOutScale), hw, false, false);
        for (std::uint32_t b = 0; b < dims[0]; ++b)
            for (std::uint32_t d = 0; d < dims[3]; ++d) {
                std::uint64_t sum = 0;
                double real = 0;
                for (std::uint32_t p = 0; p < hw; ++p) {
                    const std::uint32_t i = (b * hw + p) * dims[3] + d;
                    sum += codes[i];
                    real += x[i];
                }
                const std::int64_t want = fx::reduce::requant_model(sum, hw, w, kInOff, kOutOff, 255);
                const float got = z[b * dims[3] + d];
                const double code = std::nearbyint(got / kOutScale) + kOutOff;
                ASSERT_EQ(code, static_cast<double>(want)) << "batch " << b << " channel " << d << " sum " << sum;
                EXPECT_NEAR(got, real / hw, kOutScale) << "batch " << b << " channel " << d;
            }
    }
}

TEST_F(ReduceChainE2E, FloatSumOverHeightAndDepth) {
    const Dims dims = {2, 5, 7, 33}, od = {2, 1, 7, 1};
    const std::vector<fx::chain::Step> steps = {{"Sum@t*3", fx::TensorArg("ff", od), {fx::reduce_axes({1, 3})}}};
    const std::uint32_t n = count(dims);
    std::vector<float> x(n);
    for (std::uint32_t i = 0; i < n; ++i) // eighths below 32 in magnitude: every partial sum is exact
        x[i] = static_cast<float>(static_cast<std::int32_t>((i * 131) % 509) - 254) / 8;
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, od, x);
    for (std::uint32_t b = 0; b < dims[0]; ++b)
        for (std::uint32_t col = 0; col < dims[2]; ++col) {
            double want = 0;
            for (std::uint32_t h = 0; h < dims[1]; ++h)
                for (std::uint32_t d = 0; d < dims[3]; ++d)
                    want += x[((b * dims[1] + h) * dims[2] + col) * dims[3] + d];
            EXPECT_EQ(z[b * dims[2] + col], static_cast<float>(want)) << "batch " << b << " column " << col;
        }
}

} // namespace
