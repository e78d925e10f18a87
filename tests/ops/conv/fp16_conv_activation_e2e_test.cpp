// The v73 fp16 convolution with each fused activation, composed in graphs run only through the exported
// kestrel_nn_* functions: floats -> Cast_fp32_to_fp16_crouton -> ConvLayer.fp16.s1.tcm (v73, its weights packed
// by pack_fp16_pkweights and moved into TCM, its bias words the activation's pass words in the kernels' blocks,
// its controls {P, 0...}) -> Cast_fp16_to_fp32. A 1x1 of weights 1.0 on the first input channel makes each
// output the activation of y = bias + x for an fp16 x over the whole range (infinities and NaN among them),
// checked against the named function in double precision; a 3x3 of random weights against the double
// convolution's activation within the bound of its accumulation. Then the 1x1 with flag bit 5, the two-group add,
// against a model that walks its weight stream.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "models/conv_f16_call.h"
#include "models/f16_fused_activations.h"
#include "models/f16act_model.h"
#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
namespace fa = fx::f16act;
namespace fc = fx::f16conv;
namespace hm = fx::f16model;

class Fp16ConvActivationChain : public fx::chain::EngineTest {};

struct Graph {
    std::vector<TensorArg> constants;
    std::vector<Node> nodes;
};

// The chain around one v73 convolution of the given filter (H, W, din, dout as real fp16 values), bias words
// and controls.
Graph compose(const fc::Filter &f, const Dims &in_dims, const Dims &out_dims, const std::vector<std::uint32_t> &words,
              const std::vector<std::int32_t> &controls, float flags) {
    Graph g;
    const auto constant = [&](TensorArg t) {
        g.constants.push_back(std::move(t));
        return Ref::constant(static_cast<std::uint32_t>(g.constants.size() - 1));
    };
    const auto node = [&](Node n) {
        g.nodes.push_back(std::move(n));
        return Ref::node(static_cast<std::uint32_t>(g.nodes.size() - 1));
    };
    const Ref act = node({"Cast_fp32_to_fp16_crouton@Ce.ff", TensorArg("Ce", in_dims), {Ref::x()}});
    const Dims wdims{f.fh, f.fw, (f.din + 3) / 4 * 4, (f.dout + 31) / 32 * 32};
    const Ref filt = constant(TensorArg("fe", {f.fh, f.fw, f.din, f.dout}).data(f.v));
    const Ref packed = node(
        {"pack_fp16_pkweights@xpe.fe.t", TensorArg("xpe", wdims), {filt, constant(TensorArg("s4", {1, 1, 1, 1}))}});
    const Ref weights = node({"flat_to_vtcm@Xpe.xpe.", TensorArg("Xpe", wdims), {packed}});
    std::vector<std::int32_t> w(words.begin(), words.end());
    const Dims bdims{1, 1, 1, static_cast<std::uint32_t>(w.size())};
    const Ref bias = node({"flat_to_vtcm@Fi.fi.", TensorArg("Fi", bdims), {constant(TensorArg("fi", bdims).data(w))}});
    const Ref fl = constant(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{flags}));
    const Ref ctl = constant(TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(controls.size())}).data(controls));
    const Ref conv =
        node({"ConvLayer.fp16.s1.tcm@Ce*2.Xpe.Fi.t.fi", TensorArg("Ce", out_dims), {act, weights, bias, fl, ctl}});
    node({"Cast_fp16_to_fp32@ff.Ce", TensorArg("ff", out_dims), {conv}});
    return g;
}

std::vector<std::int32_t> controls_of(std::uint32_t passes) {
    std::vector<std::int32_t> c(passes + 1, 0);
    c[0] = static_cast<std::int32_t>(passes);
    return c;
}

// The output code of a float the last cast widened from fp16.
std::uint16_t code_of(float v) {
    return hm::nearest(static_cast<double>(v));
}

TEST_F(Fp16ConvActivationChain, EachActivationOfTheSumOverTheWholeRange) {
    support::Rng rng(0xA7C1); // its seed is printed with every failure
    const std::uint32_t H = 6, W = 9, D = 40;
    for (const bool edge : {true, false})
        for (const fa::Activation &a : fa::kActivations) {
            SCOPED_TRACE(std::string(a.name) + (edge ? ", the edge values" : ", random parameters"));
            // Input channel 0 holds x, channel 1 zeros; weights 1.0 and 0.
            std::vector<float> x(std::size_t{H} * W * 2, 0.0f);
            const std::uint16_t specials[] = {0x7C00, 0xFC00, 0x7E00, 0x8000, 0x7BFF, 0xC400, 0x0001, 0xBC00};
            for (std::size_t k = 0; k < std::size_t{H} * W; ++k) {
                const std::uint16_t code = k < std::size(specials) ? specials[k] : static_cast<std::uint16_t>(rng());
                x[2 * k] = static_cast<float>(hm::value(code));
            }
            fc::Filter f(1, 1, 2, D);
            for (std::uint32_t o = 0; o < D; ++o)
                f.v[o] = 0x3C00;
            fa::Params prm;
            std::vector<std::uint16_t> bias(D, 0x3C00);
            if (!edge) {
                bias = fc::random_halves(rng, D, -4.0f, 4.0f);
                prm.a = hm::fv(hm::nearest(rng.uniform_real(-1.0f, 1.0f)));
                prm.b = hm::fv(hm::nearest(rng.uniform_real(1.0f, 8.0f)));
                prm.alpha = fc::random_halves(rng, D, -1.0f, 1.0f);
            }
            prm.m = fc::random_halves(rng, D, -2.0f, 2.0f);
            prm.n = fc::random_halves(rng, D, -2.0f, 2.0f);
            const Dims in_dims{1, H, W, 2}, out_dims{1, H, W, D};
            const Graph g = compose(f, in_dims, out_dims, fa::blocks(a, prm, bias), controls_of(a.passes), 0.0f);
            const std::vector<float> z =
                fx::chain::run(e, env, fx::chain::dag(in_dims, g.constants, g.nodes), in_dims, out_dims, x);
            std::size_t bad = 0;
            for (std::size_t k = 0; k < std::size_t{H} * W; ++k)
                for (std::uint32_t c = 0; c < D; ++c) {
                    const double y = hm::value(bias[c]) + double(x[2 * k]);
                    const fa::Expected want = fa::named(a.fn, prm, c, y, bias[c]);
                    const float got = z[k * D + c];
                    const std::string why = fa::check(code_of(got), want);
                    if (!why.empty() && bad++ < 5)
                        ADD_FAILURE() << "x " << x[2 * k] << ", channel " << c << ": y " << y << " gives " << got
                                      << ", the function " << want.value << ": " << why;
                }
            EXPECT_EQ(bad, 0u);
        }
}

// A 3x3 of random weights: the activation of the double convolution, within the accumulation's bound carried
// through the activation's slope (at most 1 for these, HardSwish's at most 1.5 on its ramp).
TEST_F(Fp16ConvActivationChain, EachActivationOfARandomConvolution) {
    support::Rng rng(0xA7C2);
    const std::uint32_t oh = 5, ow = 6, din = 8, D = 40, ih = oh + 2, iw = ow + 2;
    for (const fa::Activation &a : fa::kActivations) {
        SCOPED_TRACE(a.name);
        fc::Filter f(3, 3, din, D);
        f.v = fc::random_halves(rng, f.v.size(), -1.0f, 1.0f);
        fc::Image img(ih, iw, din);
        std::vector<float> x(img.v.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            img.v[k] = hm::nearest(rng.uniform_real(-2.0f, 2.0f));
            x[k] = static_cast<float>(hm::value(img.v[k]));
        }
        fa::Params prm;
        prm.alpha = fc::random_halves(rng, D, 0.0f, 1.0f);
        prm.m = fc::random_halves(rng, D, -2.0f, 2.0f);
        prm.n = fc::random_halves(rng, D, -2.0f, 2.0f);
        const std::vector<std::uint16_t> bias = fc::random_halves(rng, D, -2.0f, 2.0f);
        const Dims in_dims{1, ih, iw, din}, out_dims{1, oh, ow, D};
        const Graph g = compose(f, in_dims, out_dims, fa::blocks(a, prm, bias), controls_of(a.passes), 0.0f);
        const std::vector<float> z =
            fx::chain::run(e, env, fx::chain::dag(in_dims, g.constants, g.nodes), in_dims, out_dims, x);
        const std::vector<double> exact = fc::exact(img, f, bias, oh, ow, 1);
        const double n = 9.0 * din, acc = 2.0 * n * n * std::ldexp(1.0, -24);
        for (std::size_t k = 0; k < z.size(); ++k) {
            const std::uint32_t c = static_cast<std::uint32_t>(k % D);
            fa::Expected want = fa::named(a.fn, prm, c, exact[k], bias[c]);
            const double slope = a.fn == fa::Fn::batchnorm_relu ? std::fabs(hm::value(prm.m[c])) : 1.5;
            want.slack += acc * slope;
            const std::string why = fa::check(code_of(z[k]), want);
            ASSERT_TRUE(why.empty()) << "element " << k << ": " << z[k] << " against " << want.value << ": " << why;
        }
    }
}

// The 1x1 with flag bit 5 on v73 runs the two-group add: output group g sums input group 0's cells over the
// 2048-byte run at byte 2176 g of the packed weights and input group 1's over the run 128 bytes on (the
// weights' halfword at byte b is filter element (i, o) of group b / 4096, pair (b mod 4096) / 128), in single
// precision from the bias, group 0's run first, then Relu's words clamp at zero.
TEST_F(Fp16ConvActivationChain, TheTwoGroupAddWalksItsStream) {
    support::Rng rng(0xA7C3);
    const std::uint32_t H = 5, W = 7, din = 64, D = 64;
    fc::Filter f(1, 1, din, D);
    f.v = fc::random_halves(rng, f.v.size(), -1.0f, 1.0f);
    fc::Image img(H, W, din);
    std::vector<float> x(img.v.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        img.v[k] = hm::nearest(rng.uniform_real(-2.0f, 2.0f));
        x[k] = static_cast<float>(hm::value(img.v[k]));
    }
    const std::vector<std::uint16_t> bias = fc::random_halves(rng, D, -2.0f, 2.0f);
    fa::Params prm;
    const fa::Activation relu{"Relu", fa::Fn::relu, 1};
    const Dims in_dims{1, H, W, din}, out_dims{1, H, W, D};
    const Graph g = compose(f, in_dims, out_dims, fa::blocks(relu, prm, bias), controls_of(1), 32.0f);
    const std::vector<float> z =
        fx::chain::run(e, env, fx::chain::dag(in_dims, g.constants, g.nodes), in_dims, out_dims, x);
    // The packed weights' halfword at byte b.
    const auto weight_at = [&](std::uint32_t b) -> std::uint16_t {
        const std::uint32_t og = b / 4096, h = (b % 4096) / 2;
        const std::uint32_t i = 2 * (h / 64) + h % 2, o = 32 * og + (h % 64) / 2;
        return i < din && o < D ? f.at(0, 0, i, o) : 0;
    };
    const std::uint32_t run = 2048, step = 128 + run;
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t xx = 0; xx < W; ++xx)
            for (std::uint32_t o = 0; o < D; ++o) {
                float sum = hm::fv(bias[o]);
                for (std::uint32_t blk = 0; blk < 2; ++blk)
                    for (std::uint32_t k = 2 * (o % 32); k < run / 2; k += (k % 2 == 0 ? 1 : 63)) {
                        const std::uint32_t ch = 32 * blk + 2 * (k / 64) + k % 2;
                        const std::uint16_t w = weight_at((o / 32) * step + 128 * blk + 2 * k);
                        sum = std::fma(hm::fv(img.at(y, xx, ch)), hm::fv(w), sum);
                    }
                const float want = hm::fv(hm::half(sum > 0.0f ? sum : 0.0f));
                const float got = z[(std::size_t{y} * W + xx) * D + o];
                ASSERT_EQ(std::memcmp(&got, &want, 4), 0)
                    << "cell (" << y << ", " << xx << ") channel " << o << ": " << got << " against " << want;
                // The second block meets the weights of the first block's channels two on: not the convolution.
                double conv = hm::value(bias[o]);
                for (std::uint32_t i = 0; i < din; ++i)
                    conv += hm::value(img.at(y, xx, i)) * hm::value(f.at(0, 0, i, o));
                differ += std::fabs(std::fmax(conv, 0.0) - want) > 0.05 ? 1 : 0;
            }
    EXPECT_GT(differ, 0u);
}

} // namespace
