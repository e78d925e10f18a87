// The half-precision activations inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: floats cast to a crouton of halves, gelu, sigmoid and hard swish in a row, cast
// back to floats. The output equals the model of the three functions code for code and lies near their
// composition in double precision.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "models/f16act_model.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using fx::chain::Step;

class Fp16ActivationChain : public fx::chain::EngineTest {};

TEST_F(Fp16ActivationChain, GeluSigmoidHardSwish) {
    support::Rng rng(0xF16E2E, support::Rng::test_name_salt());
    for (const Dims &dims : {Dims{1, 5, 7, 40}, Dims{2, 9, 4, 64}}) {
        const std::vector<Step> steps = {
            {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {}},
            {"Gelu.fp16@ce*2", fx::TensorArg("ce", dims), {}},
            {"Sigmoid.fp16@ce*2", fx::TensorArg("ce", dims), {}},
            {"Hardswish.fp16@ce*2", fx::TensorArg("ce", dims), {}},
            {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {}},
        };
        const std::size_t n = std::size_t(dims[0]) * dims[1] * dims[2] * dims[3];
        std::vector<float> x(n);
        for (auto &v : x) // halves of both signs, normal, up to 8
            v = m::fv(m::nearest(rng.uniform_real(-8.0f, 8.0f)));
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t want = m::hardswish(m::sigmoid(m::gelu(m::nearest(x[i]))));
            ASSERT_EQ(m::nearest(z[i]), want) << "element " << i << ": input " << x[i];
            const double g = 0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0)));
            const double s = 1.0 / (1.0 + std::exp(-g));
            const double h = s / 6 * std::fmin(std::fmax(s + 3, 0.0), 6.0);
            EXPECT_NEAR(z[i], h, 4e-3) << "element " << i << ": input " << x[i];
        }
    }
}

} // namespace
