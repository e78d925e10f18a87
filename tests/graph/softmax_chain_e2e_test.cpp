// Softmax heads of prepared models, seen only through the engine library's exported kestrel_nn_*
// functions: the caller's scores quantized, moved into the crouton layout, turned into 8-bit probability
// codes and dequantized; quantized to 16-bit crouton codes and turned into probabilities by an operator
// that a slice dispatcher runs as two slices; quantized to 8 bits and turned into float probabilities on
// the flat path. Each output lies within the fixed point's error of a double softmax and, for the crouton
// forms, matches a scalar model of the integer arithmetic code for code.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/softmax_model.h"
#include "nyra/kestrel_nn.h"
#include "quant/quant.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Step;
namespace sm = fx::softmax;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}
using fx::chain::graph;

std::vector<float> run(fx::EngineClient &e, std::uint64_t env, const fx::graph::WordStream &stream, const Dims &dims,
                       const std::vector<float> &x, bool self_slicing = false) {
    return fx::chain::run(e, env, stream, dims, dims, x, self_slicing);
}

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
// Attention-like scores: rows of a few large values over a spread of small ones.
std::vector<float> scores(std::uint32_t n, std::uint32_t depth) {
    std::vector<float> x(n);
    for (std::uint32_t i = 0; i < n; ++i)
        x[i] = -3.1f + 0.0411f * static_cast<float>((i * 53 + i / depth * 7) % 151) +
               ((i % depth) % 17 == 3 ? 2.5f : 0.0f);
    return x;
}

class SoftmaxChainE2E : public fx::chain::EngineTest {
protected:
    // Each output against the model of its codes (code for code) and a double softmax of the quantized
    // inputs (within tol).
    void check_crouton(const Dims &dims, const std::vector<float> &x, const std::vector<float> &z,
                       const std::vector<std::uint32_t> &q, float in_scale, std::int32_t in_offset, float out_scale,
                       float beta, bool wide, double tol) {
        const std::uint32_t D = dims[3];
        const sm::Folded f = sm::fold(beta, in_scale, out_scale, wide);
        for (std::uint32_t p = 0; p * D < x.size(); ++p) {
            const std::vector<std::uint32_t> row(q.begin() + p * D, q.begin() + (p + 1) * D);
            const std::vector<std::uint32_t> want = sm::crouton_codes(row, f, wide);
            std::vector<double> real(D);
            for (std::uint32_t c = 0; c < D; ++c)
                real[c] = double(in_scale) * (double(row[c]) - in_offset);
            const std::vector<double> y = sm::exact(real, beta);
            for (std::uint32_t c = 0; c < D; ++c) {
                const float v = z[p * D + c];
                ASSERT_EQ(static_cast<std::uint32_t>(std::nearbyint(v / out_scale)), want[c])
                    << "position " << p << " channel " << c << ": input " << x[p * D + c];
                ASSERT_NEAR(v, y[c], tol) << "position " << p << " channel " << c;
            }
        }
    }
};

TEST_F(SoftmaxChainE2E, EightBitCroutonProbabilities) {
    const float in_scale = 8.0f / 255, out_scale = 1.0f / 256, beta = 1.0f;
    const std::int32_t in_offset = 128;
    for (const Dims &dims : {Dims{1, 9, 13, 49}, Dims{2, 3, 5, 32}, Dims{1, 2, 3, 300}}) {
        SCOPED_TRACE(std::to_string(dims[1]) + "x" + std::to_string(dims[2]) + "x" + std::to_string(dims[3]));
        const std::vector<Step> steps = {
            {"Quantize@fB.ff", fx::TensorArg("fB", dims).quant(in_scale, in_offset), {}},
            {"qu8_to_crt@cB.fB", fx::TensorArg("cB", dims).quant(in_scale, in_offset), {}},
            {"Softmax_Crouton@cB*2.t", fx::TensorArg("cB", dims).quant(out_scale, 0), {scalar(beta)}},
            {"Dequantize@ff.cB", fx::TensorArg("ff", dims), {}},
        };
        const std::uint32_t n = count(dims);
        const std::vector<float> x = scores(n, dims[3]);
        const std::vector<float> z = run(e, env, graph(dims, steps), dims, x);
        std::vector<std::uint8_t> q8(n);
        kxn::ref::quantize_sf_to_u8(q8.data(), 1.0f / in_scale, in_offset, x.data(), n);
        check_crouton(dims, x, z, std::vector<std::uint32_t>(q8.begin(), q8.end()), in_scale, in_offset, out_scale,
                      beta, false, 2.5 / 256);
    }
}

// h = 12: slice 0 takes rows 0-5 and 8-13 of the row groups, slice 1 rows 6-7 and 14-15; together every row.
TEST_F(SoftmaxChainE2E, SixteenBitCroutonInTwoSlices) {
    const float in_scale = 16.0f / 65535, out_scale = 1.0f / 65536, beta = 0.8f;
    const std::int32_t in_offset = 30000;
    for (const std::uint32_t slices : {1u, 2u}) {
        const Dims dims = {1, 12, 7, 40};
        SCOPED_TRACE(std::to_string(slices) + " slices");
        const std::vector<Step> steps = {
            {"Quantize@cH.ff", fx::TensorArg("cH", dims).quant(in_scale, in_offset), {}},
            {"Softmax_Crouton@cH*2.t", fx::TensorArg("cH", dims).quant(out_scale, 0), {scalar(beta)}, slices},
            {"Dequantize@ff.cH", fx::TensorArg("ff", dims), {}},
        };
        const std::uint32_t n = count(dims);
        // Scores on the input's grid, so that each one's code is known.
        std::vector<std::uint32_t> q(n);
        std::vector<float> x(n);
        const std::vector<float> s = scores(n, dims[3]);
        for (std::uint32_t i = 0; i < n; ++i) {
            q[i] = static_cast<std::uint32_t>(std::lround(s[i] / in_scale) + in_offset);
            x[i] = in_scale * static_cast<float>(static_cast<std::int32_t>(q[i]) - in_offset);
        }
        const std::vector<float> z = run(e, env, graph(dims, steps), dims, x, slices > 1);
        check_crouton(dims, x, z, q, in_scale, in_offset, out_scale, beta, true, 1e-3);
    }
}

TEST_F(SoftmaxChainE2E, EightBitToFloatProbabilities) {
    const float in_scale = 8.0f / 255, beta = 1.0f;
    const std::int32_t in_offset = 128;
    for (const Dims &dims : {Dims{1, 6, 7, 50}, Dims{1, 4, 4, 9}, Dims{1, 1, 1, 300}}) {
        const std::vector<Step> steps = {
            {"Quantize@fB.ff", fx::TensorArg("fB", dims).quant(in_scale, in_offset), {}},
            {"Softmax@ff.fB.t", fx::TensorArg("ff", dims), {scalar(beta)}},
        };
        const std::uint32_t n = count(dims);
        const std::vector<float> x = scores(n, dims[3]);
        const std::vector<float> z = run(e, env, graph(dims, steps), dims, x);
        std::vector<std::uint8_t> q8(n);
        kxn::ref::quantize_sf_to_u8(q8.data(), 1.0f / in_scale, in_offset, x.data(), n);
        const std::uint32_t D = dims[3];
        for (std::uint32_t p = 0; p * D < n; ++p) {
            std::vector<double> real(D);
            for (std::uint32_t c = 0; c < D; ++c)
                real[c] = double(in_scale) * (double(q8[p * D + c]) - in_offset);
            const std::vector<double> y = sm::exact(real, beta);
            for (std::uint32_t c = 0; c < D; ++c)
                ASSERT_NEAR(z[p * D + c], y[c], 2e-4) << "position " << p << " channel " << c;
        }
    }
}

} // namespace
