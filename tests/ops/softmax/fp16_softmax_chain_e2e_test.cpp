// The half-precision softmax inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: the caller's floats cast to a crouton of halves, softmax over depth (the row
// kernel, and the block routine of depths up to 4), cast back to floats. Each probability lies within a few
// half units of a double softmax of the halves the cast made.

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

class Fp16SoftmaxChain : public fx::chain::EngineTest {};

TEST_F(Fp16SoftmaxChain, CastSoftmaxCast) {
    support::Rng rng(0xF16C2E, support::Rng::test_name_salt());
    const float beta = 0.9f;
    for (const Dims &dims : {Dims{1, 5, 7, 40}, Dims{2, 9, 4, 64}, Dims{1, 3, 6, 4}, Dims{1, 2, 3, 130}}) {
        const std::vector<Step> steps = {
            {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {}},
            {"Softmax@ce*2.t",
             fx::TensorArg("ce", dims),
             {fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{beta})}},
            {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {}},
        };
        const std::size_t D = dims[3], n = std::size_t(dims[0]) * dims[1] * dims[2] * D;
        std::vector<float> x(n);
        for (auto &v : x)
            v = rng.uniform_real(-6.0f, 6.0f);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
        for (std::size_t p = 0; p < n; p += D) {
            double top = -INFINITY, s = 0;
            std::vector<double> t(D);
            for (std::size_t c = 0; c < D; ++c)
                top = std::fmax(top, t[c] = beta * m::value(m::nearest(x[p + c])));
            for (double &v : t)
                s += std::exp(v -= top);
            for (std::size_t c = 0; c < D; ++c) {
                const double want = std::exp(t[c]) / s;
                const double unit = want < 0x1p-14 ? 0x1p-24 : std::ldexp(1.0, std::ilogb(want) - 10);
                ASSERT_NEAR(z[p + c], want, 5 * unit) << "depth " << D << " position " << p / D << " channel " << c;
            }
        }
    }
}

} // namespace
