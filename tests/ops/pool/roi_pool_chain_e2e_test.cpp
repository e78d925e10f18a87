// Region-of-interest operators and the pools between layers of prepared models, seen only through the engine
// library's exported kestrel_nn_* functions: 8-bit crouton features (in main memory or moved to TCM) through the
// one-step RoiAlign and through the Pre/Post pair in one graph (which must agree code for code, equal a model of
// the integer arithmetic and lie within a code of the float sample-table rule); fp16 maps between the casts
// through the fp16 RoiAlign; region max pooling of flat features; Int32 partial sums finished into the global
// average; the channel maximum of a map in TCM; and a flat 8-bit volume through the valid 3-D max pool then the
// padded 3-D average (against float models of the two pools requantized by their rules). Inputs are exact codes
// (scales that are powers of two, fp16 values on a 1/16 grid), so that the quantizer or the cast gives the codes
// the models start from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "models/pool_partials.h"
#include "models/roi_models.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/rng.h"
#include "support/roi_operands.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
using fx::chain::Step;
using fx::partials::Made;
using fx::partials::Split;
using fx::roi::FCase;
using fx::roi::integer_model;
using fx::roi::PoolCase;
using fx::roi::QCase;

using RoiPoolChainE2E = fx::chain::EngineTest;

std::int64_t code_of(float v, float scale, int offset) {
    return std::llround(double(v) / scale) + offset;
}
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto v : d)
        n *= v;
    return n;
}

// One graph, two outputs: the Pre/Post pair (selector -1) into output 0 and the one-step RoiAlign on the same
// boxes into output 1, with the features in main memory (converted to croutons) or moved to TCM.
TEST_F(RoiPoolChainE2E, RoiAlignAndThePrePostPairAgree) {
    support::Rng rng(0xE2E1, support::Rng::test_name_salt());
    const QCase c{"",
                  {1, 16, 16, 40},
                  {{0, 0, 15, 15}, {2.5f, 3, 9, 12.5f}, {10, 1, 18, 7}},
                  {0, 0, 0},
                  1,
                  2,
                  2,
                  2,
                  2,
                  {1.0f / 16, 0.05f, 100, 30}};
    const Dims &dims = c.feat;
    const Dims od{3, 2, 2, 40};
    std::vector<float> x(16 * 16 * 40);
    std::vector<std::int64_t> q(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        q[i] = std::int64_t(rng() % 256);
        x[i] = c.q.in_scale * float(q[i] - c.q.in_off);
    }
    const std::uint32_t words = 8 * 2 * 2 * 4;
    const std::vector<TensorArg> consts{fx::roi::boxes_arg(c.boxes), fx::roi::ints_arg(c.batch),
                                        fx::roi::ratio_arg(1, 1),    fx::roi::ints_arg({2}),
                                        fx::roi::scalar_f(2),        fx::roi::scalar_f(-1)};
    const auto cst = [](std::uint32_t k) { return Ref::constant(k); };
    const std::vector<std::int64_t> want = integer_model(c, q, true), near = integer_model(c, q, true, -1, true);
    for (const bool tcm : {false, true}) {
        SCOPED_TRACE(tcm ? "features moved to TCM" : "features in main memory");
        const std::string m = tcm ? "CB" : "cB";
        std::vector<Node> nodes{
            {"Quantize@fB.ff", TensorArg("fB", dims).quant(c.q.in_scale, c.q.in_off), {Ref::x()}},
            {tcm ? "ConvLayer.opt.activations_to_vtcm@CB.fB." : "qu8_to_crt@cB.fB",
             TensorArg(m, dims).quant(c.q.in_scale, c.q.in_off),
             {Ref::node(0)}},
            {"RoiAlignPre@fi." + m + ".t*2.fi*2.t*2",
             TensorArg("fi", {3, 1, 1, words}),
             {Ref::node(1), cst(0), cst(2), cst(3), cst(3), cst(4), cst(4)}},
        };
        // A crouton result to the caller: back to main memory when it is in TCM, then dequantized.
        const auto to_caller = [&](std::uint32_t from, bool out) {
            if (tcm) {
                nodes.push_back({"ConvLayer.opt.activations_from_vtcm@cB.CB.",
                                 TensorArg("cB", od).quant(c.q.out_scale, c.q.out_off),
                                 {Ref::node(from)}});
                from = std::uint32_t(nodes.size() - 1);
            }
            nodes.push_back({"Dequantize@ff.cB", TensorArg("ff", od), {Ref::node(from)}});
            if (out) nodes.back().graph_outs = {0};
        };
        nodes.push_back({"RoiAlign@" + m + "*2.t.fi.t.fi*2",
                         TensorArg(m, od).quant(c.q.out_scale, c.q.out_off),
                         {Ref::node(1), cst(0), cst(1), cst(2), cst(3), cst(3)}});
        to_caller(3, true);
        nodes.push_back({"RoiAlignPost@" + m + "*2.t.fi.t.fi*2.t.fi",
                         TensorArg(m, od).quant(c.q.out_scale, c.q.out_off),
                         {Ref::node(1), cst(0), cst(1), cst(2), cst(3), cst(3), cst(5), Ref::node(2)}});
        to_caller(std::uint32_t(nodes.size() - 1), false);
        const std::uint32_t graph = restore(fx::chain::dag(dims, consts, nodes));
        ASSERT_NE(graph, 0u);
        std::vector<float> post(count(od), -1234.0f), one(count(od), -1234.0f);
        kestrel_nn_tensordef ti = fx::tensordef(dims, x);
        kestrel_nn_tensordef to[2] = {fx::tensordef(od, post), fx::tensordef(od, one)};
        EXPECT_EQ(e.execute(env, graph, &ti, 1, to, 2), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        for (std::size_t o = 0; o < want.size(); ++o) {
            const std::int64_t a = code_of(post[o], c.q.out_scale, c.q.out_off),
                               b = code_of(one[o], c.q.out_scale, c.q.out_off);
            ASSERT_EQ(a, b) << "element " << o;
            ASSERT_EQ(a, want[o]) << "element " << o;
            ASSERT_LE(std::abs(a - near[o]), 1) << "element " << o;
        }
    }
}

// fp16 maps through the casts: aligned and not, two channel groups (64 and 6). The third box's first sample
// row lies more than a pixel above the map and its last sample column beyond the right edge (both weigh nothing
// but count); a column at x = W clamps to the edge.
TEST_F(RoiPoolChainE2E, Fp16RoiAlignBetweenTheCasts) {
    const FCase cases[] = {
        {"aligned, 2x2 samples, two batches",
         {2, 6, 7, 70},
         {{0, 0, 1, 1}, {1, 1, 5, 6}, {0, -1.7f, 12, 7.2f}},
         {1, 0, 1},
         1,
         1,
         2,
         2,
         true,
         2,
         2},
        {"unaligned, adaptive at ratio 2",
         {1, 9, 8, 33},
         {{1, 2, 15, 17.6f}, {-3, -3, 4, 4}},
         {0, 0},
         2,
         2,
         0,
         0,
         false,
         2,
         3},
    };
    support::Rng rng(0xE2E3, support::Rng::test_name_salt());
    for (const FCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Dims od{std::uint32_t(c.boxes.size()), c.out_h, c.out_w, c.feat[3]};
        std::vector<float> x(count(c.feat));
        std::vector<std::uint16_t> bits(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = float(int(rng() % 129) - 64) / 16; // exact in fp16
            bits[i] = Float16(x[i]).bits;
        }
        const std::vector<TensorArg> consts{fx::roi::boxes_arg(c.boxes),
                                            TensorArg("ff", {1, 1, 1, std::uint32_t(c.batch.size())}).data(c.batch),
                                            fx::roi::ratio_arg(c.ratio_h, c.ratio_w),
                                            fx::roi::scalar_f(float(c.sy)),
                                            fx::roi::scalar_f(float(c.sx)),
                                            fx::roi::scalar_f(c.aligned ? 1.0f : 0.0f)};
        const std::vector<Node> nodes{
            {"Cast_fp32_to_fp16@fe.ff", TensorArg("fe", c.feat), {Ref::x()}},
            {"roi_align_fp16@fe*2.t*6",
             TensorArg("fe", od),
             {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4),
              Ref::constant(5)}},
            {"Cast_fp16_to_fp32@ff.fe", TensorArg("ff", od), {Ref::node(1)}},
        };
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(c.feat, consts, nodes), c.feat, od, x);
        TensorArg want("ff", od);
        want.data(std::vector<float>(count(od), 0.0f));
        fx::roi::fp16_model(c, TensorArg("fe", c.feat).data(bits), want);
        for (std::size_t o = 0; o < z.size(); ++o) {
            // The model sums in double; the operator in single precision, rounded once to fp16: one fp16 step.
            const float w = want.get<float>(o);
            const float step = std::max(std::ldexp(1.0f, std::ilogb(std::max(std::fabs(w), 1e-4f)) - 10), 0x1p-24f);
            ASSERT_LE(std::fabs(z[o] - w), step) << "element " << o << " model " << w;
        }
    }
}

// Region max pooling of flat 8-bit features: raw codes in the features' quantization.
TEST_F(RoiPoolChainE2E, RoiPoolingOfFlatFeatures) {
    const PoolCase c{"ratio 2, two batches, padded box rows",
                     {2, 9, 7, 5},
                     {{0, 0, 80, 64, 7}, {16, 8, 40, 100, 9}, {4, 4, 20, 28, 0}, {40, 0, 120, 8, 1}},
                     {1, 0, 1, 0},
                     2,
                     2,
                     3,
                     2};
    const float si = 0.25f;
    const int oi = 37;
    support::Rng rng(0xE2E4, support::Rng::test_name_salt());
    std::vector<std::uint8_t> q(count(c.feat));
    std::vector<float> x(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = std::uint8_t(rng());
        x[i] = si * float(int(q[i]) - oi);
    }
    std::vector<std::uint16_t> codes;
    for (const auto &b : c.boxes)
        codes.insert(codes.end(), b.begin(), b.end());
    const Dims od{std::uint32_t(c.boxes.size()), c.out_h, c.out_w, c.feat[3]};
    const std::vector<TensorArg> consts{
        TensorArg("fH", {1, 1, std::uint32_t(c.boxes.size()), 5}).data(codes).quant(0.5f, 9),
        fx::roi::ints_arg(c.batch), fx::roi::ratio_arg(c.ratio_h, c.ratio_w)};
    const std::vector<Node> nodes{
        {"Quantize@fB.ff", TensorArg("fB", c.feat).quant(si, oi), {Ref::x()}},
        {"roi_pooling@fB*2.fH.fi.ff",
         TensorArg("fB", od).quant(si, oi),
         {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2)}},
        {"Dequantize@ff.fB", TensorArg("ff", od), {Ref::node(1)}},
    };
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(c.feat, consts, nodes), c.feat, od, x);
    const std::vector<std::uint8_t> want = pool_model(c, q, std::uint8_t(oi));
    ASSERT_EQ(z.size(), want.size());
    for (std::size_t o = 0; o < z.size(); ++o)
        ASSERT_EQ(code_of(z[o], si, oi), want[o]) << "element " << o;
}

// Int32 partial sums of a split global pool as the graph's input, finished into 1x1 croutons.
TEST_F(RoiPoolChainE2E, PartialSumsFinishTheGlobalAverage) {
    support::Rng rng(0xE2E5, support::Rng::test_name_salt());
    const float so = 0.5f;
    for (const Split &s : {Split{2, 4, 40, 64, 100, 30}, Split{1, 3, 70, 16, 7, 250}}) {
        SCOPED_TRACE("N " + std::to_string(s.N) + " D " + std::to_string(s.D));
        const Made m = fx::partials::make(s, true, rng);
        const Dims in{s.B, s.N, 1, s.D}, od{s.B, 1, 1, s.D};
        const std::vector<TensorArg> consts{TensorArg("nf", {}).data<float>({1.0f / float(s.cells)}),
                                            TensorArg("ni", {}).data<std::int32_t>({s.in_off}),
                                            TensorArg("ni", {}).data<std::int32_t>({std::int32_t(s.cells)})};
        const std::vector<Node> nodes{
            {"AvgPool.AccumPartials@cB.fi.nf.ni*2",
             TensorArg("cB", od).quant(so, s.out_off),
             {Ref::x(), Ref::constant(0), Ref::constant(1), Ref::constant(2)}},
            {"Dequantize@ff.cB", TensorArg("ff", od), {Ref::node(0)}},
        };
        const std::uint32_t graph = restore(fx::chain::dag({TensorArg("fi", in)}, consts, nodes, "ff"));
        ASSERT_NE(graph, 0u);
        std::vector<std::int32_t> partials = m.partials;
        std::vector<float> z(count(od), -1234.0f);
        kestrel_nn_tensordef ti = fx::tensordef(in, partials), to = fx::tensordef(od, z);
        EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        for (std::size_t o = 0; o < z.size(); ++o)
            ASSERT_EQ(code_of(z[o], so, s.out_off), m.want[o]) << "element " << o;
    }
}

// The channel maximum of a flat 8-bit map moved to TCM: every lane of a position holds its largest code.
// Nine rows and eleven columns leave a part block row and a block column of three, 70 channels a part block.
TEST_F(RoiPoolChainE2E, ChannelMaximumOfAMapInTcm) {
    const Dims dims{2, 9, 11, 70}, od{2, 9, 11, 32};
    const float si = 0.5f;
    const int oi = 20;
    support::Rng rng(0xE2E6, support::Rng::test_name_salt());
    std::vector<int> q(count(dims));
    std::vector<float> x(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = int(rng() % 200); // the largest code of a position then lies anywhere in its channels
        x[i] = si * float(q[i] - oi);
    }
    const auto quant = [&](const char *code, const Dims &d) { return TensorArg(code, d).quant(si, oi); };
    const std::vector<Node> nodes{
        {"Quantize@fB.ff", quant("fB", dims), {Ref::x()}},
        {"ConvLayer.opt.activations_to_vtcm@CB.fB.", quant("CB", dims), {Ref::node(0)}},
        {"Maxpool_ub_Channel.tcm@CB*2", quant("CB", od), {Ref::node(1)}},
        {"ConvLayer.opt.activations_from_vtcm@cB.CB.", quant("cB", od), {Ref::node(2)}},
        {"Dequantize@ff.cB", TensorArg("ff", od), {Ref::node(3)}},
    };
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, {}, nodes), dims, od, x);
    for (std::size_t p = 0; p < count(dims) / 70; ++p) {
        const int top = *std::max_element(q.begin() + std::ptrdiff_t(p * 70), q.begin() + std::ptrdiff_t(p * 70 + 70));
        for (std::size_t l = 0; l < 32; ++l)
            ASSERT_EQ(code_of(z[p * 32 + l], si, oi), top) << "position " << p << " lane " << l;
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
