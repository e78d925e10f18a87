// The local-response and L2 normalizations as graphs run through the exported kestrel_nn_* functions: float
// input quantized to 8-bit codes, the crouton conversion, the LRN chain's vector steps (against the double-
// precision meaning, and against the single operator's graph on the same codes), and the flat L2
// normalization over depth (code for code against the scalar model of the codes, within one code of the
// meaning).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "models/sqnorm_model.h"
#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
namespace sq = fx::sqnorm;
using Dims = std::vector<std::uint32_t>;

class SqnormChain : public fx::chain::EngineTest {};

std::vector<std::uint32_t> draw(std::size_t n, support::Rng &rng) {
    std::vector<std::uint32_t> c(n);
    for (auto &x : c)
        x = rng() % 256;
    return c;
}

TEST_F(SqnormChain, LocalResponseChainAgainstTheMeaningAndTheSingleOperator) {
    support::Rng rng(0x87D1, support::Rng::test_name_salt());
    for (const Dims &d : {Dims{1, 3, 5, 40}, Dims{1, 9, 10, 96}, Dims{2, 2, 3, 33}}) {
        const float sx = 0.05f, so = 0.02f;
        const std::int32_t ox = std::int32_t(rng() % 256), oo = 128;
        const sq::LrnParams p{2, 1e-2f, 1.0f, 0.75f};
        const auto codes = draw(std::size_t(d[0]) * d[1] * d[2] * d[3], rng);
        std::vector<float> x(codes.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = sx * (float(codes[i]) - float(ox));
        const std::vector<TensorArg> constants = {
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({p.radius}),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({p.alpha}),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({p.bias}),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({p.beta}),
            TensorArg("nf", {}).data<float>({so}),
            TensorArg("nf", {}).data<float>({sx}),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}), // region: across channels
        };
        const std::vector<Node> chain = {
            {"Quantize@fB.ff", TensorArg("fB", d).quant(sx, ox), {Ref::x()}},
            {"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(sx, ox), {Ref::node(0)}},
            {"LRN.Square@fi.cB", TensorArg("fi", d), {Ref::node(1)}},
            {"LRN.Sum@ff.fi*2", TensorArg("ff", d), {Ref::node(2), Ref::constant(0)}},
            {"LRN.ReduceParams@ff*5.nf*2",
             TensorArg("ff", d),
             {Ref::node(3), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::constant(5)}},
            {"LRN.Apply_q8@cB*2.ff", TensorArg("cB", d).quant(so, oo), {Ref::node(1), Ref::node(4)}},
            {"Dequantize@ff.cB", TensorArg("ff", d), {Ref::node(5)}},
        };
        const std::vector<float> y = fx::chain::run(e, env, fx::chain::dag(d, constants, chain), d, d, x);
        const std::vector<Node> single = {
            {"Quantize@fB.ff", TensorArg("fB", d).quant(sx, ox), {Ref::x()}},
            {"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(sx, ox), {Ref::node(0)}},
            {"LRN@cB*2.fi.ff*3.t",
             TensorArg("cB", d).quant(so, oo),
             {Ref::node(1), Ref::constant(0), Ref::constant(2), Ref::constant(1), Ref::constant(3), Ref::constant(6)}},
            {"Dequantize@ff.cB", TensorArg("ff", d), {Ref::node(2)}},
        };
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(d, constants, single), d, d, x);
        const auto exact = sq::lrn_exact(codes, {d[0], d[1], d[2], d[3]}, p, sx, ox, so, oo);
        // The dequantized reals back to codes (the output scale is not a power of two).
        for (std::size_t i = 0; i < y.size(); ++i) {
            const double want = std::clamp(exact[i], 0.0, 255.0);
            // The vector apply truncates (one code), its factor is within about 1e-4 of the power.
            const double allowed = 1.0 + 2e-4 * std::fabs(exact[i] - oo);
            ASSERT_NEAR(std::nearbyint(y[i] / so) + oo, want, allowed) << "chain at " << i << " code " << codes[i];
            // The single operator rounds to nearest: half a code from the meaning, plus its float sums.
            ASSERT_NEAR(std::nearbyint(z[i] / so) + oo, want, 0.5 + 1e-4 * std::fabs(exact[i] - oo))
                << "single at " << i;
        }
    }
}

TEST_F(SqnormChain, FlatL2OverDepth) {
    support::Rng rng(0x87D2, support::Rng::test_name_salt());
    for (const Dims &d : {Dims{1, 1, 1000, 512}, Dims{1, 2, 3, 129}, Dims{2, 1, 3, 1}}) {
        const float sx = 0.1f, so = 1 / 128.0f;
        const std::int32_t ox = std::int32_t(rng() % 256), oo = 128;
        const auto codes = draw(std::size_t(d[0]) * d[1] * d[2] * d[3], rng);
        std::vector<float> x(codes.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = sx * (float(codes[i]) - float(ox));
        const sq::Dims4 d4{d[0], d[1], d[2], d[3]};
        const std::vector<TensorArg> constants = {
            TensorArg("fi", {1, 1, 1, 12}).data(sq::l2_plan(d4, {3})),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}),
        };
        const std::vector<Node> nodes = {
            {"Quantize@fB.ff", TensorArg("fB", d).quant(sx, ox), {Ref::x()}},
            {"L2Norm_opt_flat@fB*2.fi.ff",
             TensorArg("fB", d).quant(so, oo),
             {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
            {"Dequantize@ff.fB", TensorArg("ff", d), {Ref::node(1)}},
        };
        const std::vector<float> y = fx::chain::run(e, env, fx::chain::dag(d, constants, nodes), d, d, x);
        const sq::L2Quant q{ox, oo, 1.0f / so};
        const auto model = sq::l2_model(codes, d4, {3}, q, sq::L2Form::flat8);
        const auto exact = sq::l2_exact(codes, d4, {3}, q, 255.0);
        for (std::size_t i = 0; i < y.size(); ++i) {
            ASSERT_EQ(y[i], so * (float(model[i]) - float(oo))) << "at " << i;
            ASSERT_NEAR(double(model[i]), exact[i], 1.0) << "at " << i;
        }
    }
}

} // namespace
