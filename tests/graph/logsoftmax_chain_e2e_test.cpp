// Log-softmax heads of prepared models, seen only through the engine library's exported kestrel_nn_*
// functions: the caller's scores quantized to 8 bits, turned into log-probability codes on the flat fast
// path and dequantized. Each output lies within the fixed point's error of a double log-softmax of the
// quantized scores.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/softmax_model.h"
#include "quant/quant.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Step;
namespace sm = fx::softmax;

class LogSoftmaxChainE2E : public fx::chain::EngineTest {};

TEST_F(LogSoftmaxChainE2E, EightBitLogProbabilities) {
    // Scores of -4 to 4 over 255 codes; log-probabilities of -16 to 0 over 256 codes (offset 255).
    const float in_scale = 8.0f / 255, out_scale = 1.0f / 16, beta = 1.0f;
    const std::int32_t in_offset = 128, out_offset = 255;
    for (const Dims &dims : {Dims{1, 6, 7, 50}, Dims{2, 3, 1, 9}, Dims{1, 1, 1, 300}, Dims{1, 2, 2, 1}}) {
        SCOPED_TRACE(std::to_string(dims[1]) + "x" + std::to_string(dims[2]) + "x" + std::to_string(dims[3]));
        const fx::TensorArg scalar_beta = fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{beta});
        const std::vector<Step> steps = {
            {"Quantize@fB.ff", fx::TensorArg("fB", dims).quant(in_scale, in_offset), {}},
            {"LogSoftmax@fB*2.t", fx::TensorArg("fB", dims).quant(out_scale, out_offset), {scalar_beta}},
            {"Dequantize@ff.fB", fx::TensorArg("ff", dims), {}},
        };
        std::uint32_t n = 1;
        for (auto d : dims)
            n *= d;
        std::vector<float> x(n);
        for (std::uint32_t i = 0; i < n; ++i)
            x[i] = -3.9f + 0.0537f * static_cast<float>((i * 61 + i / dims[3] * 5) % 149) +
                   ((i % dims[3]) % 13 == 2 ? 1.7f : 0.0f);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x, false);
        std::vector<std::uint8_t> q8(n);
        kxn::ref::quantize_sf_to_u8(q8.data(), 1.0f / in_scale, in_offset, x.data(), n);
        const std::uint32_t D = dims[3];
        for (std::uint32_t p = 0; p * D < n; ++p) {
            std::vector<double> real(D);
            for (std::uint32_t c = 0; c < D; ++c)
                real[c] = double(in_scale) * (double(q8[p * D + c]) - in_offset);
            const std::vector<double> y = sm::exact_log(real, beta);
            for (std::uint32_t c = 0; c < D; ++c) {
                const double want = std::max(y[c], -out_offset * double(out_scale));
                // Rounding (half a code) and the factors' folding and fixed point (one code more).
                ASSERT_NEAR(z[p * D + c], want, 1.5 * out_scale) << "position " << p << " channel " << c;
            }
        }
    }
}

} // namespace
