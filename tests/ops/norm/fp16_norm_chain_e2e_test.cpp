// The fp16 RMS and L2 normalizations inside whole graphs, seen only through the engine library's exported
// kestrel_nn_* functions: the caller's floats cast to a crouton of halves, normalized over depth, cast
// back to floats. Each output lies within a unit in the last place of a double-precision model of the
// halves the cast made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/chain_graph.h"
#include "support/f16act_model.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using fx::chain::Step;

class Fp16NormChain : public fx::chain::EngineTest {};

double unit_of(double v) {
    const double a = std::fabs(v);
    return a < 0x1p-14 ? 0x1p-24 : std::ldexp(1.0, std::ilogb(a) - 10);
}

// RMS norm (gamma per channel) and the L2 norm over depth: both scale each position by a root of its mean
// or sum of squares.
TEST_F(Fp16NormChain, CastNormalizeCast) {
    support::Rng rng(0xF16A0, support::Rng::test_name_salt());
    const float eps = 1e-5f;
    for (const bool rms : {true, false})
        for (const Dims &dims : {Dims{1, 5, 7, 40}, Dims{1, 1, 4, 768}, Dims{2, 3, 6, 33}}) {
            const std::size_t D = dims[3], chunks = (D + 31) / 32;
            std::vector<std::uint16_t> gamma;
            std::vector<double> g(D, 1.0);
            for (std::size_t c = 0; c < 32 * chunks; ++c) {
                const std::uint16_t code = m::nearest(rng.uniform_real(-2.0f, 2.0f));
                if (c < D) g[c] = m::value(code);
                gamma.insert(gamma.end(), {code, code});
            }
            const fx::TensorArg eps_arg = fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{eps});
            const Step norm =
                rms ? Step{"rmsnorm_fp16@ce*2.fe.t",
                           fx::TensorArg("ce", dims),
                           {fx::TensorArg("fe", {1, 1, 1, std::uint32_t(gamma.size())}).data(gamma), eps_arg}}
                    : Step{"norm.fp16@ce*2.fi*2.ff",
                           fx::TensorArg("ce", dims),
                           {fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{3}),
                            fx::TensorArg("fi", {1, 1, 1, 5}).data(std::vector<std::int32_t>{0, 1, 1, 1, 1}), eps_arg}};
            const std::vector<Step> steps = {
                {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {}},
                norm,
                {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {}},
            };
            const std::size_t n = std::size_t(dims[0]) * dims[1] * dims[2] * D;
            std::vector<float> x(n);
            for (auto &v : x)
                v = rng.uniform_real(-6.0f, 6.0f);
            const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
            for (std::size_t p = 0; p < n; p += D) {
                double s = 0;
                for (std::size_t c = 0; c < D; ++c)
                    s += m::value(m::nearest(x[p + c])) * m::value(m::nearest(x[p + c]));
                const double f = rms ? 1.0 / std::sqrt(s / double(D) + eps)
                                     : std::min(1.0 / std::sqrt(s), 1.0 / std::sqrt(double(eps)));
                for (std::size_t c = 0; c < D; ++c) {
                    const double want = m::value(m::nearest(x[p + c])) * (rms ? g[c] : 1.0) * f;
                    ASSERT_NEAR(z[p + c], want, 1.01 * unit_of(want))
                        << (rms ? "rms" : "l2") << " depth " << D << " position " << p / D << " channel " << c;
                }
            }
        }
}

} // namespace
