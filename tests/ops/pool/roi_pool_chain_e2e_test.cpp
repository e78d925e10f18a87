// Region-of-interest align and the volume pools between layers of prepared models, seen only through the
// engine library's exported kestrel_nn_* functions: 8-bit crouton features through the one-step RoiAlign and
// through the Pre/Post pair (which must agree code for code and lie within a code of a float model of the
// sample-table rule), and a flat 8-bit volume through the valid 3-D max pool then the padded 3-D average
// (against float models of the two pools requantized by their rules). Inputs are exact codes (scales that
// are powers of two), so that the quantizer gives the codes the models start from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/chain_graph.h"
#include "support/rng.h"
#include "support/roi_operands.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
using fx::chain::Step;
using fx::roi::BoxF;

using RoiPoolChainE2E = fx::chain::EngineTest;

std::int64_t code_of(float v, float scale, int offset) {
    return std::llround(double(v) / scale) + offset;
}

TEST_F(RoiPoolChainE2E, RoiAlignAndThePrePostPairAgree) {
    support::Rng rng(0xE2E1, support::Rng::test_name_salt());
    const Dims dims{1, 16, 16, 40};
    const float si = 1.0f / 16, so = 0.05f;
    const int oi = 100, oo = 30;
    std::vector<float> x(16 * 16 * 40);
    std::vector<int> q(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        q[i] = int(rng() % 256);
        x[i] = si * float(q[i] - oi);
    }
    const std::vector<BoxF> boxes{{0, 0, 15, 15}, {2.5f, 3, 9, 12.5f}, {10, 1, 18, 7}};
    const Dims od{3, 2, 2, 40};
    const TensorArg bx = fx::roi::boxes_arg(boxes), bi = fx::roi::ints_arg({0, 0, 0}), ratio = fx::roi::ratio_arg(1, 1),
                    two = fx::roi::ints_arg({2}), oh = fx::roi::scalar_f(2), sel = fx::roi::scalar_f(-1);
    const std::uint32_t words = 8 * 2 * 2 * 4;
    const auto features = [&] {
        return std::vector<Node>{
            {"Quantize@fB.ff", TensorArg("fB", dims).quant(si, oi), {Ref::x()}},
            {"qu8_to_crt@cB.fB", TensorArg("cB", dims).quant(si, oi), {Ref::node(0)}},
        };
    };
    std::vector<Node> one = features();
    one.push_back(
        {"RoiAlign@cB*2.t.fi.t.fi*2",
         TensorArg("cB", od).quant(so, oo),
         {Ref::node(1), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(3)}});
    one.push_back({"Dequantize@ff.cB", TensorArg("ff", od), {Ref::node(2)}});
    std::vector<Node> pair = features();
    pair.push_back({"RoiAlignPre@fi.cB.t*2.fi*2.t*2",
                    TensorArg("fi", {3, 1, 1, words}),
                    {Ref::node(1), Ref::constant(0), Ref::constant(2), Ref::constant(3), Ref::constant(3),
                     Ref::constant(4), Ref::constant(4)}});
    pair.push_back({"RoiAlignPost@cB*2.t.fi.t.fi*2.t.fi",
                    TensorArg("cB", od).quant(so, oo),
                    {Ref::node(1), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3),
                     Ref::constant(3), Ref::constant(5), Ref::node(2)}});
    pair.push_back({"Dequantize@ff.cB", TensorArg("ff", od), {Ref::node(3)}});
    const std::vector<TensorArg> consts{bx, bi, ratio, two, oh, sel};
    const std::vector<float> z1 = fx::chain::run(e, env, fx::chain::dag(dims, consts, one), dims, od, x);
    const std::vector<float> z2 = fx::chain::run(e, env, fx::chain::dag(dims, consts, pair), dims, od, x);
    // The float rule: records of the sample table, real weights on real values, requantized to nearest.
    std::size_t o = 0;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const auto m = fx::roi::map_box(boxes[k], 1, 1, 2, 2, 2, 2);
        const auto rec = fx::roi::box_records(16, 16, 2, 2, m);
        for (int b = 0; b < 4; ++b)
            for (int d = 0; d < 40; ++d, ++o) {
                double acc = 0;
                for (int s = 0; s < 4; ++s) {
                    const fx::roi::Record &r = rec[std::size_t(b * 4 + s)];
                    const auto f = [&](int y, int xx) {
                        return double(si) * (q[(std::size_t(y) * 16 + xx) * 40 + d] - oi);
                    };
                    acc += r.w[0] * f(r.y0, r.x0) + r.w[1] * f(r.y0, r.x1) + r.w[2] * f(r.y1, r.x0) +
                           r.w[3] * f(r.y1, r.x1);
                }
                const double want = std::clamp(std::nearbyint(acc / 4 / so + oo), 0.0, 255.0);
                ASSERT_EQ(code_of(z1[o], so, oo), code_of(z2[o], so, oo)) << "element " << o;
                ASSERT_LE(std::abs(double(code_of(z1[o], so, oo)) - want), 1.0) << "element " << o;
            }
    }
}

TEST_F(RoiPoolChainE2E, AVolumeThroughTheMaxThenTheAveragePool) {
    support::Rng rng(0xE2E2, support::Rng::test_name_salt());
    const Dims dims{6, 8, 8, 5}, mid{3, 4, 4, 5}, od{2, 2, 2, 5};
    const float si = 0.5f, sm = 0.25f, so = 0.125f;
    const int oi = 60, om = 20, oo = 100;
    std::vector<float> x(6 * 8 * 8 * 5);
    std::vector<int> q(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        q[i] = int(rng() % 256);
        x[i] = si * float(q[i] - oi);
    }
    const auto s4 = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return TensorArg("s4", {a, b, c, d});
    };
    const std::vector<Step> steps = {
        {"Quantize@fB.ff", TensorArg("fB", dims).quant(si, oi), {}},
        {"MaxPool3d_valid@fB*2.s4*2", TensorArg("fB", mid).quant(sm, om), {s4(2, 2, 2, 1), s4(2, 2, 2, 1)}},
        {"AvgPool3d_with_pad@fB*2.s4*5",
         TensorArg("fB", od).quant(so, oo),
         {s4(2, 3, 3, 1), s4(2, 2, 2, 1), s4(1, 1, 1, 0), s4(0, 0, 0, 0), s4(4, 5, 5, 5)}},
        {"Dequantize@ff.fB", TensorArg("ff", od), {}},
    };
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, od, x);
    // The max pool's codes, then the padded average over them.
    std::vector<double> m(3 * 4 * 4 * 5);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c)
                for (int d = 0; d < 5; ++d) {
                    double best = -FLT_MAX;
                    for (int i = 0; i < 2; ++i)
                        for (int j = 0; j < 2; ++j)
                            for (int k = 0; k < 2; ++k)
                                best = std::max(
                                    best, si * double(q[(((2 * a + i) * 8 + 2 * b + j) * 8 + 2 * c + k) * 5 + d] - oi));
                    const double code = std::clamp(std::nearbyint(best / sm + om), 0.0, 255.0);
                    m[((a * 4 + b) * 4 + c) * 5 + d] = sm * (code - om);
                }
    std::size_t o = 0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c)
                for (int d = 0; d < 5; ++d, ++o) {
                    double sum = 0;
                    int n = 0;
                    for (int i = 0; i < 2; ++i)
                        for (int j = 0; j < 3; ++j)
                            for (int k = 0; k < 3; ++k) {
                                const int z0 = 2 * a - 1 + i, z1 = 2 * b - 1 + j, z2 = 2 * c - 1 + k;
                                if (z0 < 0 || z1 < 0 || z2 < 0 || z0 >= 3 || z1 >= 4 || z2 >= 4) continue;
                                sum += m[((z0 * 4 + z1) * 4 + z2) * 5 + d];
                                ++n;
                            }
                    const double want = std::clamp(std::nearbyint((n ? sum / n : 0.0) / so + oo), 0.0, 255.0);
                    ASSERT_EQ(double(code_of(z[o], so, oo)), want) << "element " << o;
                }
}

} // namespace
