// Gelu and swish of 16-bit quantized models seen only through the engine library's exported kestrel_nn_*
// functions: the caller's floats quantized to 16-bit crouton codes, through the activation, dequantized.
// Each output matches the model of the fixed-point arithmetic code for code and lies within the fixed
// point's error of the double-precision function.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/act16_model.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Step;

class Act16ChainE2E : public fx::chain::EngineTest {
protected:
    // Inputs on the input grid, spread over the codes, so that each one's code is known.
    void inputs(const Dims &dims, float scale, std::int32_t offset, std::vector<std::uint32_t> &q,
                std::vector<float> &x) {
        std::uint32_t n = 1;
        for (auto d : dims)
            n *= d;
        q.resize(n);
        x.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            q[i] = (i * 7919u + 13u * (i / 64)) % 65536u;
            x[i] = scale * static_cast<float>(static_cast<std::int32_t>(q[i]) - offset);
        }
    }
    template <typename Model, typename Real>
    void check(const std::vector<float> &z, const std::vector<std::uint32_t> &q, float out_scale,
               std::int32_t out_offset, Model model, Real real, double codes_tolerance) {
        for (std::size_t i = 0; i < z.size(); ++i) {
            const std::uint32_t want = model(q[i]);
            const double got = std::nearbyint(z[i] / out_scale) + out_offset;
            ASSERT_EQ(got, double(want)) << "element " << i << " code " << q[i];
            const double exact = std::min(65535.0, std::max(0.0, std::nearbyint(real(q[i]) / out_scale) + out_offset));
            ASSERT_LE(std::fabs(got - exact), codes_tolerance) << "element " << i << " code " << q[i];
        }
    }
};

TEST_F(Act16ChainE2E, GeluOnCroutonCodes) {
    const float in_scale = 12.0f / 65535, out_scale = 7.0f / 65535;
    const std::int32_t in_offset = 32000, out_offset = 2000;
    for (const Dims &dims : {Dims{1, 9, 13, 49}, Dims{2, 3, 5, 32}}) {
        SCOPED_TRACE(std::to_string(dims[1]) + "x" + std::to_string(dims[2]) + "x" + std::to_string(dims[3]));
        const std::vector<Step> steps = {
            {"Quantize@cH.ff", fx::TensorArg("cH", dims).quant(in_scale, in_offset), {}},
            {"gelu_16_crt@cH*2", fx::TensorArg("cH", dims).quant(out_scale, out_offset), {}},
            {"Dequantize@ff.cH", fx::TensorArg("ff", dims), {}},
        };
        std::vector<std::uint32_t> q;
        std::vector<float> x;
        inputs(dims, in_scale, in_offset, q, x);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
        // erf within 4 of 2048 gives 0.002 of |x| (6 at most here) on top of the two roundings.
        check(
            z, q, out_scale, out_offset,
            [&](std::uint32_t c) { return fx::act16::gelu(c, in_scale, in_offset, 1.0f / out_scale, out_offset); },
            [&](std::uint32_t c) {
                const double v = double(in_scale) * (double(c) - in_offset);
                return v * 0.5 * std::erfc(-v / std::sqrt(2.0));
            },
            6.0 * 0.002 / out_scale + 3);
    }
}

TEST_F(Act16ChainE2E, SwishOnCroutonCodes) {
    const float in_scale = 16.0f / 65535, out_scale = 9.0f / 65535;
    const std::int32_t in_offset = 30000, out_offset = 4000;
    const std::vector<std::int32_t> w = fx::act16::swish_words(in_scale, in_offset, out_scale, out_offset);
    for (const Dims &dims : {Dims{1, 9, 13, 49}, Dims{1, 1, 3, 40}}) {
        SCOPED_TRACE(std::to_string(dims[1]) + "x" + std::to_string(dims[2]) + "x" + std::to_string(dims[3]));
        const std::vector<Step> steps = {
            {"Quantize@cH.ff", fx::TensorArg("cH", dims).quant(in_scale, in_offset), {}},
            {"Swish_16@cH*2.fi",
             fx::TensorArg("cH", dims).quant(out_scale, out_offset),
             {fx::TensorArg("fi", {1, 1, 1, 6}).data(w)}},
            {"Dequantize@ff.cH", fx::TensorArg("ff", dims), {}},
        };
        std::vector<std::uint32_t> q;
        std::vector<float> x;
        inputs(dims, in_scale, in_offset, q, x);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
        // The sigmoid within 2^-14 (plus the argument's rounding) of |x| (9 at most here).
        check(
            z, q, out_scale, out_offset, [&](std::uint32_t c) { return fx::act16::swish(c, w); },
            [&](std::uint32_t c) {
                const double v = double(in_scale) * (double(c) - in_offset);
                return v / (1 + std::exp(-v));
            },
            9.0 * 2e-4 / out_scale + 3);
    }
}

} // namespace
