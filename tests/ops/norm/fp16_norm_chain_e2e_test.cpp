// The fp16 RMS and L2 normalizations inside whole graphs, seen only through the engine library's exported
// kestrel_nn_* functions: the caller's floats cast to a crouton of halves, normalized over depth, cast
// back to floats. Each output lies within a unit in the last place of a double-precision model of the
// halves the cast made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "models/f16act_model.h"
#include "ops/norm/fp16_norm_fixture.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using fx::chain::Step;

// Runs small operator graphs through the engine handle and environment inherited from the base
// fixture and checks every returned value against a model worked in double. Most tests hand
// fx::chain::run a serialized graph and one float input; the test with two inputs deserializes,
// executes and deletes its graph itself. The models round the input to halves first, so the loss
// in the opening cast is not counted as operator error. Graph nodes name constants and earlier
// nodes by index, so the order of the constant and node lists is part of each graph's meaning.
// Tolerances start from unit_of and widen where binary32 intermediates can cancel.
class Fp16NormChain : public fx::chain::EngineTest {};

// Spacing of binary16 values around v. A half has 10 fraction bits, so the spacing is 2^(exponent
// - 10): 1.5 gives 2^-10 and 6.0 gives 2^-8. Magnitudes below 2^-14 share the subnormal spacing
// 2^-24, and zero takes that branch too, which keeps ilogb from being called on it.
double unit_of(double v) {
    const double a = std::fabs(v);
    return a < 0x1p-14 ? 0x1p-24 : std::ldexp(1.0, std::ilogb(a) - 10);
}

// RMS norm (gamma per channel) and the L2 norm over depth: both scale each position by a root of its mean
// or sum of squares.
TEST_F(Fp16NormChain, CastNormalizeCast) {
    // The salt taken from the test name is mixed with a constant of this test's own, so the tests
    // of this suite do not draw from one shared generator.
    support::Rng rng(0xF16A0, support::Rng::test_name_salt());
    const float eps = 1e-5f;
    for (const bool rms : {true, false})
        for (const Dims &dims : {Dims{1, 5, 7, 40}, Dims{1, 1, 4, 768}, Dims{2, 3, 6, 33}}) {
            // Depth rounded up to whole chunks of 32 channels: 40 gives 2 chunks, 33 gives 2 and
            // 768 gives 24.
            const std::size_t D = dims[3], chunks = (D + 31) / 32;
            std::vector<std::uint16_t> gamma;
            std::vector<double> g(D, 1.0);
            // Gamma has to cover the lanes past the depth in the last chunk as well. At depth 40
            // the loop makes 64 codes, stored twice each as 128, while the model's g takes just
            // the first 40.
            for (std::size_t c = 0; c < 32 * chunks; ++c) {
                const std::uint16_t code = m::nearest(rng.uniform_real(-2.0f, 2.0f));
                // The model multiplies by the value of the rounded code, not by the float that was
                // drawn, because the code is what the operator reads.
                if (c < D) g[c] = m::value(code);
                gamma.insert(gamma.end(), {code, code});
            }
            const fx::TensorArg eps_arg = fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{eps});
            // Both steps leave out the running input and list just the operands after it. The RMS
            // form takes gamma pairs and epsilon; the L2 form takes the axis list {3}, meaning
            // depth, then five plan words and epsilon.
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
            // Widened before the first multiplication, so the product is formed in size_t and not
            // in 32 bits.
            const std::size_t n = std::size_t(dims[0]) * dims[1] * dims[2] * D;
            std::vector<float> x(n);
            for (auto &v : x)
                v = rng.uniform_real(-6.0f, 6.0f);
            const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
            // p is the index of a position's first channel, so p + c addresses channel c and p / D
            // is the position number printed on failure.
            for (std::size_t p = 0; p < n; p += D) {
                double s = 0;
                for (std::size_t c = 0; c < D; ++c)
                    s += m::value(m::nearest(x[p + c])) * m::value(m::nearest(x[p + c]));
                // Epsilon enters the two forms differently. RMS adds it to the mean under the
                // root. L2 caps the factor instead: with epsilon 1e-5 the factor never exceeds
                // about 316.2, and it is 1 / sqrt(s) whenever s is at least 1e-5.
                const double f = rms ? 1.0 / std::sqrt(s / double(D) + eps)
                                     : std::min(1.0 / std::sqrt(s), 1.0 / std::sqrt(double(eps)));
                for (std::size_t c = 0; c < D; ++c) {
                    const double want = m::value(m::nearest(x[p + c])) * (rms ? g[c] : 1.0) * f;
                    // One unit of the expected half, plus one percent of a unit for error that
                    // arises before the final rounding.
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
        // Cp is the channel count padded to whole chunks and P the number of positions averaged
        // over. For 9x7x40 that is Cp = 64 and P = 63; for 14x14x64 it is Cp = 64 and P = 196.
        const std::uint32_t H = dims[1], W = dims[2], C = dims[3], Cp = (C + 31) / 32 * 32, P = H * W;
        std::vector<float> weights, beta(Cp), gamma_f(Cp);
        std::vector<std::uint16_t> gamma_h(Cp);
        // Row k holds 1 / (k + 1) in 32 lanes, the step of Welford's running mean when sample k +
        // 1 arrives: mean += (x - mean) / (k + 1). With 63 positions this makes 63 rows, 2016
        // floats.
        for (std::uint32_t k = 0; k < P; ++k)
            weights.insert(weights.end(), 32, 1.0f / float(k + 1));
        for (std::uint32_t c = 0; c < Cp; ++c) {
            gamma_h[c] = m::nearest(rng.uniform_real(-2.0f, 2.0f));
            // Gamma goes into the graph twice, as floats for the merge that forms mean x gamma and
            // as halves for the pairs used by the apply step. Both must hold the same value, or
            // the subtracted mean term would be scaled differently from x.
            gamma_f[c] = float(m::value(gamma_h[c]));
            beta[c] = rng.uniform_real(-1.0f, 1.0f);
        }
        const auto ff = [](const Dims &d, const std::vector<float> &v) { return fx::TensorArg("ff", d).data(v); };
        // The position in this list is the index used by Ref::constant below: 0 weights, 1 and 2
        // zero rows, 3 the reciprocal of the position count, 4 epsilon, 5 gamma as floats, 6 gamma
        // as halves, 7 beta. An insertion anywhere but at the end shifts the references.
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
        // Ref::node counts entries of this list from 0. The cast halves of node 0 are used twice,
        // by the moments in node 1 and again by the apply step in node 4, which also takes the
        // merged moments of node 2 and the gamma pairs of node 3.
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
        // The caller's buffer is dense in C, not padded to Cp; the lanes past C exist just in the
        // constants and moments.
        std::vector<float> x(std::size_t(P) * C);
        for (auto &v : x)
            v = rng.uniform_real(-6.0f, 6.0f);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, consts, nodes), dims, dims, x);
        // Statistics run over positions with the channel fixed, so the samples of channel c lie C
        // floats apart.
        for (std::uint32_t c = 0; c < C; ++c) {
            double mu = 0, ss = 0;
            for (std::uint32_t p = 0; p < P; ++p)
                mu += m::value(m::nearest(x[p * C + c]));
            mu /= P;
            for (std::uint32_t p = 0; p < P; ++p) {
                const double d = m::value(m::nearest(x[p * C + c])) - mu;
                ss += d * d;
            }
            // The variance divides by P and not by P - 1, matching the 1 / P constant given to the
            // merge, and epsilon is added under the root.
            const double r = 1.0 / std::sqrt(ss / P + eps);
            for (std::uint32_t p = 0; p < P; ++p) {
                const double xv = m::value(m::nearest(x[p * C + c]));
                const double want = gamma_f[c] * (xv - mu) * r + beta[c];
                // A unit of the half, and what the binary32 moments (the tile's running mean, rstd by its
                // iteration) and the roundings of the terms that cancel before it leave in the sum.
                const double t = std::fabs(gamma_f[c] * (xv - mu) * r);
                // The extra terms matter where gamma (x - mean) and beta nearly cancel. If t is 1
                // and the result is 0.001, the unit of the result is 2^-20, about 9.5e-7, while a
                // relative error of 1e-5 in rstd already moves the sum by 1e-5.
                const double allowed = 1.01 * unit_of(want) + t * 1e-5 +
                                       (std::fabs(mu) + std::fabs(xv)) * std::fabs(gamma_f[c]) * r * 0x1p-22 +
                                       std::fabs(beta[c]) * 0x1p-23;
                ASSERT_NEAR(z[p * C + c], want, allowed) << "channel " << c << " position " << p;
            }
        }
    }
}

} // namespace

namespace {

using fx::chain::Node;
using fx::chain::Ref;

// Float tensor of shape d whose missing tail is zero. The vector is resized to the product of the
// dimensions, so an empty list for {1, 1, 1, 32} yields 32 zeros, and values beyond the element
// count would be dropped.
fx::TensorArg floats_arg(const std::string &code, const Dims &d, std::vector<float> v) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    v.resize(n, 0.0f);
    return fx::TensorArg(code, d).data(v);
}
// The chunk weights and lane-merge tables of the Welford moments over a depth.
std::vector<fx::TensorArg> welford_tables(std::uint32_t D) {
    // Callers rely on the order returned: 0 chunk weights, 1 mean factors, 2 M2 factors, with
    // their own constants following from 3. The 160 floats are five merge levels of 32 lanes. At
    // depth 768 a lane holds 24 channels, so the first level has mean factor 0.5 and M2 factor 24
    // * 24 / 48 = 12.
    const std::vector<float> weights = fp16norm_fx::chunk_weights(D);
    return {floats_arg("ff", {1, 1, 1, std::uint32_t(weights.size())}, weights),
            floats_arg("ff", {1, 1, 1, 160}, fp16norm_fx::lane_tables(D, false)),
            floats_arg("ff", {1, 1, 1, 160}, fp16norm_fx::lane_tables(D, true))};
}

// Layer norm over depth of 196 positions of 768 channels as the prepared graphs of transformers hold it:
// Welford moments, their merge (one piece), gamma's copy and the normalize step; and the one-shot moments
// straight into the normalize step. Each output lies within a unit of the double-precision layer norm of
// the cast halves, and the binary32 moments' error in the terms that cancel.
TEST_F(Fp16NormChain, LayerNormOverDepth) {
    support::Rng rng(0xF16A2, support::Rng::test_name_salt());
    const Dims dims{1, 1, 196, 768};
    // R is the 196 positions rounded up to a multiple of 32. The moments tensor has two rows of R
    // values, the means in the first and the reciprocal deviations in the second.
    const std::uint32_t D = 768, P = 196, R = 224;
    const float eps = 1e-5f;
    // Gamma stays in binary32 here, so the model uses the drawn values directly with no rounding
    // to halves.
    std::vector<float> gamma(D), beta(D), x(std::size_t(P) * D);
    for (std::uint32_t c = 0; c < D; ++c) {
        gamma[c] = rng.uniform_real(-2.0f, 2.0f);
        beta[c] = rng.uniform_real(-1.0f, 1.0f);
    }
    for (auto &v : x)
        v = rng.uniform_real(-6.0f, 6.0f);
    for (const bool oneshot : {false, true}) {
        // Both variants build the same constant list, so the indices mean the same in either
        // branch even though the one-shot graph refers to just 4 to 7.
        std::vector<fx::TensorArg> consts = welford_tables(D);
        consts.push_back(floats_arg("ff", {1, 1, 1, 1}, {1.0f / float(D)})); // 3: scale
        consts.push_back(floats_arg("ff", {1, 1, 1, 1}, {eps}));             // 4: epsilon
        consts.push_back(floats_arg("ff", {1, 1, 1, 32}, {}));               // 5: factors of no merge step
        consts.push_back(floats_arg("ff", {1, 1, 1, D}, gamma));             // 6
        consts.push_back(floats_arg("ff", {1, 1, 1, D}, beta));              // 7
        // The integer-typed counterpart of constant 5, for the variant whose operands carry the fi
        // code. Zero has the same bits as Int32 and as float, so no conversion of the pattern is
        // needed.
        consts.push_back(fx::TensorArg("fi", {1, 1, 1, 32}).data(std::vector<std::int32_t>(32, 0))); // 8
        std::vector<Node> nodes = {{"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::x()}}};
        if (oneshot) {
            // A single operator goes from the halves to the two rows that the normalize step
            // reads, so no merge node is needed. The same zero row serves as both of its middle
            // operands.
            nodes.push_back({"layernorm_2d_fp16_oneshot_moments_sf@ff.ce.ff*3",
                             fx::TensorArg("ff", {1, 1, 2, R}),
                             {Ref::node(0), Ref::constant(5), Ref::constant(5), Ref::constant(4)}});
            nodes.push_back({"layernorm_2d_fp16_normalize_sf@ce*2.ff*3",
                             fx::TensorArg("ce", dims),
                             {Ref::node(0), Ref::constant(6), Ref::constant(7), Ref::node(1)}});
        } else {
            nodes.push_back({"layernorm_2d_fp16_moments_sf@fi.ce.ff*3",
                             fx::TensorArg("fi", {1, 1, 2, R}),
                             {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2)}});
            // With one depth piece there is nothing to combine: the factor operands are zeros, and
            // the node's work is to turn mean and M2 into mean and rstd using the 1 / 768 scale
            // and epsilon.
            nodes.push_back({"layernorm_2d_fp16_va_reduce_sf@fi.t.ff.fi*4",
                             fx::TensorArg("fi", {1, 1, 2, R}),
                             {Ref::constant(3), Ref::constant(4), Ref::constant(8), Ref::constant(8), Ref::node(1)},
                             true});
            nodes.push_back(
                {"layernorm_2d_fp16_preprocess_gamma_sf@fi.ff", fx::TensorArg("fi", {1, 1, 1, D}), {Ref::constant(6)}});
            // Operands in order are the halves, the copied gamma of node 3, beta and the merged
            // moments of node 2. Nodes 2 and 3 do not depend on each other, but their indices here
            // follow the order in which they were pushed.
            nodes.push_back({"layernorm_2d_fp16_normalize_sf@ce*2.fi.ff.fi",
                             fx::TensorArg("ce", dims),
                             {Ref::node(0), Ref::node(3), Ref::constant(7), Ref::node(2)}});
        }
        // The index is computed before push_back grows the list, so it names the normalize step:
        // node 2 in the one-shot graph and node 4 in the Welford graph.
        nodes.push_back({"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {Ref::node(nodes.size() - 1)}});
        // The moments as a layer norm's meaning has them.
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, consts, nodes), dims, dims, x);
        // Unlike the instance norm, the samples are the 768 neighbouring channels of one position,
        // and the mean and deviation are shared by that position alone.
        for (std::uint32_t p = 0; p < P; ++p) {
            double mu = 0, ss = 0;
            for (std::uint32_t c = 0; c < D; ++c)
                mu += m::value(m::nearest(x[p * D + c]));
            mu /= D;
            for (std::uint32_t c = 0; c < D; ++c) {
                const double d = m::value(m::nearest(x[p * D + c])) - mu;
                ss += d * d;
            }
            const double r = 1.0 / std::sqrt(ss / D + eps);
            for (std::uint32_t c = 0; c < D; ++c) {
                const double xv = m::value(m::nearest(x[p * D + c]));
                const double t = std::fabs((xv - mu) * gamma[c] * r);
                const double want = (xv - mu) * gamma[c] * r + beta[c];
                // Where x is close to the mean, the difference keeps the rounding of both
                // operands, so the last term scales with |x| + |mean| and not with the small
                // result.
                const double allowed = 1.01 * unit_of(want) + t * 1e-5 +
                                       (std::fabs(xv) + std::fabs(mu)) * std::fabs(gamma[c]) * r * 0x1p-22;
                ASSERT_NEAR(z[p * D + c], want, allowed)
                    << (oneshot ? "one-shot" : "Welford") << " position " << p << " channel " << c;
            }
        }
    }
}

// Two depth pieces of 384 channels, each a graph input cast to halves with its own Welford moments, merged
// into the mean and rstd of all 768 channels.
TEST_F(Fp16NormChain, TwoDepthPiecesMerge) {
    support::Rng rng(0xF16A3, support::Rng::test_name_salt());
    const Dims half{1, 1, 196, 384};
    const std::uint32_t P = 196, R = 224;
    const float eps = 1e-5f;
    // One set of tables serves both pieces because they have the same depth of 384, which gives 12
    // rows of weights.
    std::vector<fx::TensorArg> consts = welford_tables(384);
    // The scale is taken from the merged count of 768, not from a piece's 384, since it divides
    // the M2 of both pieces together.
    consts.push_back(floats_arg("ff", {1, 1, 1, 1}, {1.0f / 768}));
    consts.push_back(floats_arg("ff", {1, 1, 1, 1}, {eps}));
    // The merge adds the squared difference of the piece means times this factor to the two M2
    // sums, and moves the mean by the difference times 0.5. Piece means of 0 and 3 give a mean of
    // 1.5 and add 9 * 192 = 1728 to M2, which is 2.25 in the variance.
    consts.push_back(floats_arg("ff", {1, 1, 1, 32}, std::vector<float>(32, 192.0f))); // 5: M2 factor 384 384 / 768
    consts.push_back(floats_arg("ff", {1, 1, 1, 32}, std::vector<float>(32, 0.5f)));   // 6: mean factor
    const std::vector<Node> nodes = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", half), {Ref::input(0)}},
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", half), {Ref::input(1)}},
        {"layernorm_2d_fp16_moments_sf@ff.ce.ff*3",
         fx::TensorArg("ff", {1, 1, 2, R}),
         {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2)}},
        {"layernorm_2d_fp16_moments_sf@ff.ce.ff*3",
         fx::TensorArg("ff", {1, 1, 2, R}),
         {Ref::node(1), Ref::constant(0), Ref::constant(1), Ref::constant(2)}},
        {"layernorm_2d_fp16_va_reduce_sf@ff.t.ff*5",
         fx::TensorArg("ff", {1, 1, 2, R}),
         {Ref::constant(3), Ref::constant(4), Ref::constant(5), Ref::constant(6), Ref::node(2), Ref::node(3)},
         true},
    };
    std::vector<float> a(P * 384), b(P * 384);
    for (auto &v : a)
        v = rng.uniform_real(-6.0f, 6.0f);
    // The second piece is centred on 3 and the first on 0, so the term for the difference of the
    // means is large; pieces with equal means would hide an error in the merge factors.
    for (auto &v : b)
        v = rng.uniform_real(-3.0f, 9.0f);
    const fx::graph::ExactBuffer buf(
        fx::chain::dag({fx::TensorArg("ff", half), fx::TensorArg("ff", half)}, consts, nodes));
    std::uint32_t graph = 0;
    // A failed load ends the test here, before the graph handle is used.
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    // The fill lies far from any mean these inputs can have and is negative where rstd must be
    // positive, so a value left unwritten among the first 196 of either row fails its check.
    std::vector<float> z(2 * R, -1234.0f);
    kestrel_nn_tensordef in[2] = {fx::tensordef(half, a.data(), std::uint32_t(4 * a.size())),
                                  fx::tensordef(half, b.data(), std::uint32_t(4 * b.size()))};
    kestrel_nn_tensordef out = fx::tensordef({1, 1, 2, R}, z.data(), std::uint32_t(4 * z.size()));
    ASSERT_EQ(e.execute(env, graph, in, 2, &out, 1), 0);
    // Deletion is checked with EXPECT so that the results, which live in the caller's z, are still
    // compared if it fails.
    EXPECT_EQ(e.del(env, graph), 0);
    for (std::uint32_t p = 0; p < P; ++p) {
        double mu = 0, ss = 0;
        for (std::uint32_t c = 0; c < 384; ++c)
            mu += m::value(m::nearest(a[p * 384 + c])) + m::value(m::nearest(b[p * 384 + c]));
        mu /= 768;
        for (std::uint32_t c = 0; c < 384; ++c) {
            const double da = m::value(m::nearest(a[p * 384 + c])) - mu, db = m::value(m::nearest(b[p * 384 + c])) - mu;
            ss += da * da + db * db;
        }
        // The absolute part covers means near zero, where a relative bound alone would shrink to
        // nothing. The rstd bound below can stay relative because that value is well away from
        // zero.
        EXPECT_NEAR(z[p], mu, 1e-5 * std::fabs(mu) + 1e-5) << "mean of position " << p;
        EXPECT_NEAR(z[R + p], 1.0 / std::sqrt(ss / 768 + eps), 2e-5 / std::sqrt(ss / 768 + eps))
            << "rstd of position " << p;
    }
}

// The short-depth operator in TCM between the block moves, with the valid region at padded coordinates.
TEST_F(Fp16NormChain, ShortDepthThroughTcm) {
    support::Rng rng(0xF16A4, support::Rng::test_name_salt());
    for (const std::uint32_t D : {4u, 8u, 16u}) {
        const Dims dims{1, 5, 7, D};
        // Gamma and beta fill a whole chunk of 32 lanes although the depth is 4, 8 or 16; the
        // model reads just the first D of them.
        std::vector<float> gamma(32), beta(32), x(5 * 7 * D);
        for (unsigned c = 0; c < 32; ++c) {
            gamma[c] = rng.uniform_real(-2.0f, 2.0f);
            beta[c] = rng.uniform_real(-1.0f, 1.0f);
        }
        for (auto &v : x)
            v = rng.uniform_real(-6.0f, 6.0f);
        const std::vector<fx::TensorArg> consts = {floats_arg("Ff", {1, 1, 1, 32}, gamma),
                                                   floats_arg("Ff", {1, 1, 1, 32}, beta),
                                                   floats_arg("ff", {1, 1, 1, 1}, {1e-5f})};
        fx::TensorArg normalized("Ce", dims);
        // Offsets are in batch, height, width, channel order, so the operator's output starts at
        // row 1, column 2, lane 3 while its input starts at the origin. At depth 16 the output
        // occupies lanes 3 to 18 of its chunk. The move out of TCM must undo this for z to line
        // up.
        normalized.pad_before({0, 1, 2, 3});
        // The depth is part of the operator's name, so each round of the loop runs a different
        // operator.
        const std::vector<Node> nodes = {
            {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::x()}},
            {"ConvLayer.opt.activations_to_vtcm@Ce.ce.", fx::TensorArg("Ce", dims), {Ref::node(0)}},
            {"fp16_layernorm_short_depth_" + std::to_string(D) + ".tcm@Ce*2.Ff*2.t",
             normalized,
             {Ref::node(1), Ref::constant(0), Ref::constant(1), Ref::constant(2)}},
            {"ConvLayer.opt.activations_from_vtcm@ce.Ce.", fx::TensorArg("ce", dims), {Ref::node(2)}},
            {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {Ref::node(3)}},
        };
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, consts, nodes), dims, dims, x);
        for (std::size_t p = 0; p < 35; ++p) {
            double mu = 0, ss = 0;
            for (unsigned c = 0; c < D; ++c)
                mu += m::value(m::nearest(x[p * D + c]));
            mu /= D;
            for (unsigned c = 0; c < D; ++c) {
                const double d = m::value(m::nearest(x[p * D + c])) - mu;
                ss += d * d;
            }
            const double r = 1.0 / std::sqrt(ss / D + 1e-5);
            for (unsigned c = 0; c < D; ++c) {
                const double xv = m::value(m::nearest(x[p * D + c]));
                const double want = (xv - mu) * gamma[c] * r + beta[c];
                // The relative term is 1e-6, ten times tighter than in the tests that go through
                // Welford moments.
                const double allowed = 1.01 * unit_of(want) + std::fabs((xv - mu) * gamma[c] * r) * 1e-6 +
                                       (std::fabs(xv) + std::fabs(mu)) * std::fabs(gamma[c]) * r * 0x1p-22;
                ASSERT_NEAR(z[p * D + c], want, allowed) << "depth " << D << " position " << p << " channel " << c;
            }
        }
    }
}

} // namespace

namespace {

// Local response normalization within a channel as prepared graphs hold it: the height pass into a crouton
// of binary32 sums and the width pass, in TCM between the block moves.
TEST_F(Fp16NormChain, LrnWithinChannelThroughTcm) {
    support::Rng rng(0xF16A5, support::Rng::test_name_salt());
    const Dims dims{1, 9, 7, 40};
    // Alpha multiplies the plain sum of squares, with no division by the window size. Inputs up to
    // 4 in a full window of 25 give a sum of at most 400, hence a base of 1 + 4 = 5 and a factor
    // of 5^-0.75, about 0.30, so the test covers factors from there up to 1.
    const float alpha = 1e-2f, beta = 0.75f, bias = 1.0f;
    const std::int32_t r = 2;
    std::vector<float> x(9 * 7 * 40);
    for (auto &v : x)
        v = rng.uniform_real(-4.0f, 4.0f);
    const auto ff = [](float v) { return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v}); };
    const std::vector<fx::TensorArg> consts = {ff(alpha), ff(beta), ff(bias),
                                               fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{r})};
    using fx::chain::Node;
    using fx::chain::Ref;
    // The halves in TCM, node 1, feed both passes: the height pass sums their squares by column,
    // and the width pass needs the original values again to scale them once its sums are complete.
    // Both passes must get the same radius, constant 3.
    const std::vector<Node> nodes = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::x()}},
        {"ConvLayer.opt.activations_to_vtcm@Ce.ce.", fx::TensorArg("Ce", dims), {Ref::node(0)}},
        {"SummationAlongHeight.fp16.tcm@Ci.Ce.fi", fx::TensorArg("Ci", dims), {Ref::node(1), Ref::constant(3)}},
        {"SummationAlongWidth.fp16.tcm@Ce*2.Ci.ff*3.fi",
         fx::TensorArg("Ce", dims),
         {Ref::node(1), Ref::node(2), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3)}},
        {"ConvLayer.opt.activations_from_vtcm@ce.Ce.", fx::TensorArg("ce", dims), {Ref::node(3)}},
        {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {Ref::node(4)}},
    };
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, consts, nodes), dims, dims, x);
    // Reads outside the image count as zero, so windows shrink at the border: at the corner (0, 0)
    // just 9 of the 25 terms contribute. The indices are signed so that h - r can go below zero
    // and be tested.
    const auto h16 = [&](long h, long w, long c) -> double {
        if (h < 0 || w < 0 || h >= 9 || w >= 7) return 0.0;
        return m::value(m::nearest(x[(h * 7 + w) * 40 + c]));
    };
    for (long h = 0; h < 9; ++h)
        for (long w = 0; w < 7; ++w)
            for (long c = 0; c < 40; ++c) {
                double s = 0;
                for (long i = -r; i <= r; ++i)
                    for (long j = -r; j <= r; ++j)
                        s += h16(h + i, w + j, c) * h16(h + i, w + j, c);
                const double want = h16(h, w, c) * std::pow(bias + alpha * s, -double(beta));
                // The relative term allows for error in the power function. A unit of a normal
                // half is between 2^-11 and 2^-10 of its value, so 1.2e-4 adds at most about a
                // quarter of a unit.
                ASSERT_NEAR(z[(h * 7 + w) * 40 + c], want, 1.01 * unit_of(want) + 1.2e-4 * std::fabs(want))
                    << "h " << h << " w " << w << " c " << c;
            }
}

} // namespace
