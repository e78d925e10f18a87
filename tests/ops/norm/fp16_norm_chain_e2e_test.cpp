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

namespace {

// Instance norm as prepared graphs hold it: the whole input as one tile of Welford moments, their merge
// into mean x gamma and rstd, gamma's pairs, and the apply step. Each output lies within a half unit (and
// the rounding of mean x gamma scaled by rstd) of the double-precision normalization of the cast halves.
TEST_F(Fp16NormChain, InstanceNormChain) {
    support::Rng rng(0xF16A1, support::Rng::test_name_salt());
    const float eps = 1e-5f;
    for (const Dims &dims : {Dims{1, 9, 7, 40}, Dims{1, 14, 14, 64}}) {
        const std::uint32_t H = dims[1], W = dims[2], C = dims[3], Cp = (C + 31) / 32 * 32, P = H * W;
        std::vector<float> weights, beta(Cp), gamma_f(Cp);
        std::vector<std::uint16_t> gamma_h(Cp);
        for (std::uint32_t k = 0; k < P; ++k)
            weights.insert(weights.end(), 32, 1.0f / float(k + 1));
        for (std::uint32_t c = 0; c < Cp; ++c) {
            gamma_h[c] = m::nearest(rng.uniform_real(-2.0f, 2.0f));
            gamma_f[c] = float(m::value(gamma_h[c]));
            beta[c] = rng.uniform_real(-1.0f, 1.0f);
        }
        const auto ff = [](const Dims &d, const std::vector<float> &v) { return fx::TensorArg("ff", d).data(v); };
        const std::vector<fx::TensorArg> consts = {
            ff({1, 1, P, 32}, weights),
            ff({1, 1, 1, 32}, std::vector<float>(32, 0.0f)),
            ff({1, 1, 1, 32}, std::vector<float>(32, 0.0f)),
            ff({1, 1, 1, 1}, {1.0f / float(P)}),
            ff({1, 1, 1, 1}, {eps}),
            ff({1, 1, 1, Cp}, gamma_f),
            fx::TensorArg("fe", {1, 1, 1, Cp}).data(gamma_h),
            ff({1, 1, 1, Cp}, beta),
        };
        using fx::chain::Node;
        using fx::chain::Ref;
        const std::vector<Node> nodes = {
            {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::x()}},
            {"InstanceNorm.fp16.compute_welford_partial_sums_sf@ff.ce.ff",
             fx::TensorArg("ff", {1, 1, 2, Cp}),
             {Ref::node(0), Ref::constant(0)}},
            {"va_wf32_parallel_welford_sf@ff*3.t.ff*4",
             fx::TensorArg("ff", {1, 1, 2, Cp}),
             {Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::constant(5), Ref::node(1)},
             true},
            {"preprocess_gamma.fp16@fe*2", fx::TensorArg("fe", {1, 1, 1, 2 * Cp}), {Ref::constant(6)}},
            {"InstanceNorm_sf.fp16@ce*2.ff.fe.ff",
             fx::TensorArg("ce", dims),
             {Ref::node(0), Ref::node(2), Ref::node(3), Ref::constant(7)}},
            {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {Ref::node(4)}},
        };
        std::vector<float> x(std::size_t(P) * C);
        for (auto &v : x)
            v = rng.uniform_real(-6.0f, 6.0f);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, consts, nodes), dims, dims, x);
        for (std::uint32_t c = 0; c < C; ++c) {
            double mu = 0, ss = 0;
            for (std::uint32_t p = 0; p < P; ++p)
                mu += m::value(m::nearest(x[p * C + c]));
            mu /= P;
            for (std::uint32_t p = 0; p < P; ++p) {
                const double d = m::value(m::nearest(x[p * C + c])) - mu;
                ss += d * d;
            }
            const double r = 1.0 / std::sqrt(ss / P + eps);
            for (std::uint32_t p = 0; p < P; ++p) {
                const double xv = m::value(m::nearest(x[p * C + c]));
                const double want = gamma_f[c] * (xv - mu) * r + beta[c];
                // A unit of the half, and what the binary32 moments (the tile's running mean, rstd by its
                // iteration) and the roundings of the terms that cancel before it leave in the sum.
                const double t = std::fabs(gamma_f[c] * (xv - mu) * r);
                const double allowed = 1.01 * unit_of(want) + t * 1e-5 +
                                       (std::fabs(mu) + std::fabs(xv)) * std::fabs(gamma_f[c]) * r * 0x1p-22 +
                                       std::fabs(beta[c]) * 0x1p-23;
                ASSERT_NEAR(z[p * C + c], want, allowed) << "channel " << c << " position " << p;
            }
        }
    }
}

} // namespace
