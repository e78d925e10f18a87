// The fp16 dilated and short-height convolutions composed in graphs run only through the engine library's
// exported kestrel_nn_* functions.
// - Dilated: float input -> Cast_fp32_to_fp16_crouton -> DilatedConvLayer_s1.fp16 with weights packed by the
//   graph's own pack_fp16_dilated_weights (moved into TCM and rearranged) and bias words from
//   fp16_biasscale_to_int32 (compact for the earlier form, split with controls {1, 0} for the .fi form), at
//   dilations (2, 2), (1, 3) and (4, 1), on the compiled entry, the kernel through execute and the reference
//   path -> back to floats; each equal to one fp16 model bit for bit.
// - Short height: a flat vector of 4C floats placed as a 2x2 image of C channels (from fp32, or from fp16)
//   -> ConvLayer.fp16.s1.tcm with the 2x2 weights d2s_conv_weights makes of the 1x1 weights, its flag word
//   through Swap_depth_filters, its output through the block copy back into TCM -> floats: the 1x1
//   convolution of the vector summed in the 2x2 rewrite's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "models/conv_f16_call.h"
#include "models/f16act_model.h"
#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
namespace fc = fx::f16conv;
namespace hm = fx::f16model;

class Fp16DilatedChain : public fx::chain::EngineTest {};

struct Composer {
    std::vector<TensorArg> constants;
    std::vector<Node> nodes;
    Ref constant(TensorArg t) {
        constants.push_back(std::move(t));
        return Ref::constant(static_cast<std::uint32_t>(constants.size() - 1));
    }
    Ref node(Node n) {
        nodes.push_back(std::move(n));
        return Ref::node(static_cast<std::uint32_t>(nodes.size() - 1));
    }
    // Flat fp16 weights (H, W, I, O) through the packer into TCM and the bit rearrangement.
    Ref weights(const std::string &packer, const Dims &filter, const std::vector<std::uint16_t> &v) {
        const Dims w{filter[0], filter[1], (filter[2] + 31) / 32 * 32, (filter[3] + 31) / 32 * 32};
        const Ref filt = constant(TensorArg("fe", filter).data(v));
        return weights(packer, w, filt);
    }
    Ref weights(const std::string &packer, const Dims &w, Ref filt) {
        const Ref third = constant(TensorArg("s4", {1, 1, 1, 1}));
        const Ref packed = node({packer, TensorArg("xwe", w), {filt, third}});
        const Ref tcm = node({"flat_to_vtcm@Xwe.xwe.", TensorArg("Xwe", w), {packed}});
        return node({"vexa_bit_rearrangement@Xwe*2.xwe.", TensorArg("Xwe", w), {tcm, packed}});
    }
    // Bias words from fp16 values and scales: the compact form, or the split one at twice the padded depth.
    Ref bias(const std::vector<std::uint16_t> &b, const std::vector<float> &scale, bool split) {
        const std::uint32_t n = static_cast<std::uint32_t>(b.size()), O = (n + 31) / 32 * 32;
        const Ref bv = constant(TensorArg("fe", {1, 1, 1, n}).data(b));
        const Ref sv = constant(TensorArg("ff", {1, 1, 1, n}).data(scale));
        const Dims d{1, 1, 1, split ? 2 * O : O};
        const Ref words = node({"fp16_biasscale_to_int32@fi.fe.t", TensorArg("fi", d), {bv, sv}});
        return node({"flat_to_vtcm@Fi.fi.", TensorArg("Fi", d), {words}});
    }
};

// The bias each output starts from: the fp16 bias times its scale, rounded as the bias words hold it.
std::vector<std::uint16_t> scaled_bias(support::Rng &rng, std::uint32_t n, std::vector<std::uint16_t> &b,
                                       std::vector<float> &scale) {
    b = fc::random_halves(rng, n, -2.0f, 2.0f);
    scale.resize(n);
    std::vector<std::uint16_t> out(n);
    for (std::uint32_t o = 0; o < n; ++o) {
        scale[o] = rng.uniform_real(0.5f, 1.5f);
        out[o] = fc::narrow(static_cast<float>(hm::value(b[o])) * scale[o]);
    }
    return out;
}

std::vector<float> random_input(support::Rng &rng, std::size_t n, std::vector<std::uint16_t> &halves) {
    std::vector<float> x(n);
    halves.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        x[k] = rng.uniform_real(-2.0f, 2.0f);
        halves[k] = fc::narrow(x[k]); // the cast's rounding
    }
    return x;
}

TEST_F(Fp16DilatedChain, ThreePathsEqualTheModel) {
    struct Row {
        const char *what;
        bool v73;
        std::uint32_t fh, fw, din, dout, oh, ow, dh, dw, batch;
        float flags = 0.0f;
    };
    const Row rows[] = {
        {"(2, 2) 3x3, compiled", false, 3, 3, 32, 32, 4, 5, 2, 2, 1, 1.0f},
        {"(1, 3) 2x3 v73, compiled", true, 2, 3, 40, 64, 4, 4, 1, 3, 1},
        {"(4, 1) 3x2, compiled", false, 3, 2, 8, 32, 3, 4, 4, 1, 1},
        {"(2, 2) 3x3 v73, batch 2 through execute", true, 3, 3, 8, 32, 3, 3, 2, 2, 2},
        {"(2, 2) 2x70, execute", false, 2, 70, 8, 32, 2, 3, 2, 2, 1},
        {"(1, 3) 1x100 v73, execute", true, 1, 100, 8, 32, 2, 2, 1, 3, 1},
        {"(4, 1) 4x80, execute", false, 4, 80, 8, 32, 2, 2, 4, 1, 1},
        {"(2, 2) 2x127, reference", false, 2, 127, 8, 32, 2, 2, 2, 2, 1, 1.0f},
        {"(1, 3) 1x128 v73, reference", true, 1, 128, 8, 32, 2, 2, 1, 3, 1},
        {"(4, 1) 3x126, reference, batch 2", false, 3, 126, 8, 32, 2, 2, 4, 1, 2},
    };
    support::Rng rng(0xD1C);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::uint32_t ih = r.oh + (r.fh - 1) * r.dh, iw = r.ow + (r.fw - 1) * r.dw;
        const Dims in_dims{r.batch, ih, iw, r.din}, out_dims{r.batch, r.oh, r.ow, r.dout};
        std::vector<std::uint16_t> halves;
        const std::vector<float> x = random_input(rng, std::size_t{r.batch} * ih * iw * r.din, halves);
        fc::Filter f(r.fh, r.fw, r.din, r.dout);
        f.v = fc::random_halves(rng, f.v.size(), -1.0f, 1.0f);
        std::vector<std::uint16_t> b;
        std::vector<float> scale;
        const std::vector<std::uint16_t> bias = scaled_bias(rng, r.dout, b, scale);

        Composer g;
        g.nodes.push_back({"Cast_fp32_to_fp16_crouton@Ce.ff", TensorArg("Ce", in_dims), {Ref::x()}});
        const Ref w = g.weights("pack_fp16_dilated_weights@xwe.fe.t", {r.fh, r.fw, r.din, r.dout}, f.v);
        const Ref bw = g.bias(b, scale, r.v73);
        const Ref dil = g.constant(TensorArg("ff", {1, 1, 1, 2}).data(std::vector<float>{float(r.dh), float(r.dw)}));
        const Ref flags = g.constant(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.flags}));
        std::vector<Ref> in{Ref::node(0), w, bw, dil, flags};
        if (r.v73) in.push_back(g.constant(TensorArg("fi", {1, 1, 1, 2}).data(std::vector<std::int32_t>{1, 0})));
        const Ref conv = g.node({std::string("DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2") + (r.v73 ? ".fi" : ""),
                                 TensorArg("Ce", out_dims), in});
        g.node({"Cast_fp16_to_fp32@ff.Ce", TensorArg("ff", out_dims), {conv}});
        const std::vector<float> z =
            fx::chain::run(e, env, fx::chain::dag(in_dims, g.constants, g.nodes), in_dims, out_dims, x);

        const bool relu = (static_cast<std::uint32_t>(r.flags) & 1u) != 0;
        const std::size_t image = std::size_t{ih} * iw * r.din, outs = std::size_t{r.oh} * r.ow * r.dout;
        for (std::uint32_t n = 0; n < r.batch; ++n) {
            fc::Image img(ih, iw, r.din);
            std::copy_n(halves.begin() + n * image, image, img.v.begin());
            const fc::Image want = fc::model(img, f, bias, r.oh, r.ow, 1, relu, false, r.dh, r.dw);
            for (std::size_t k = 0; k < outs; ++k) {
                const float v = static_cast<float>(hm::value(want.v[k]));
                ASSERT_EQ(std::memcmp(&z[n * outs + k], &v, 4), 0)
                    << "image " << n << " element " << k << ": " << z[n * outs + k] << " against " << v;
            }
        }
    }
}

// The 1x1 convolution of a flat vector of 4C values as the 2x2 convolution over its d2s image: value
// 128 k + 32 (2 a + b) + j meets 1x1 weight row 128 k + 32 (2 a + b) + j at filter position (a, b), channel
// 32 k + j, and the sum runs from the bias over a, b and the channels in that order. The flag word is made
// by a node at every execution, so the convolution's compile sees only what its memory held before: a
// clamping word (1) must clamp, and a clear one must not, whatever that was.
TEST_F(Fp16DilatedChain, ShortHeightChainEqualsTheReorderedOneByOne) {
    support::Rng rng(0xD1D);
    for (const float clamp : {0.0f, 1.0f})
        for (const bool from_fp16 : {false, true})
            for (const std::uint32_t C : {32u, 64u}) {
                SCOPED_TRACE(std::string(from_fp16 ? "fp16" : "fp32") + " C " + std::to_string(C) +
                             (clamp != 0.0f ? " clamped" : ""));
                const std::uint32_t N = 4 * C, Dout = 40, O = 64;
                const Dims in_dims{1, 1, 1, N}, out_dims{1, 1, 1, Dout};
                std::vector<std::uint16_t> halves;
                const std::vector<float> x = random_input(rng, N, halves);
                const std::vector<std::uint16_t> w1 = fc::random_halves(rng, std::size_t{N} * Dout, -1.0f, 1.0f);
                std::vector<std::uint16_t> b;
                std::vector<float> scale;
                const std::vector<std::uint16_t> bias = scaled_bias(rng, Dout, b, scale);

                Composer g;
                const Dims act{1, 2, 2, C};
                if (from_fp16) {
                    g.nodes.push_back({"Cast_fp32_to_fp16@Fe.ff", TensorArg("Fe", in_dims), {Ref::x()}});
                    g.node({"fp16_d2s_flat_to_crouton@Ce.Fe", TensorArg("Ce", act), {Ref::node(0)}});
                } else {
                    g.nodes.push_back({"flat_to_vtcm@Ff.ff.", TensorArg("Ff", in_dims), {Ref::x()}});
                    g.node({"fp32_d2s_flat_input_cast@Ce.Ff", TensorArg("Ce", act), {Ref::node(0)}});
                }
                const Ref image = Ref::node(1);
                const Ref one = g.constant(TensorArg("fe", {1, 1, N, Dout}).data(w1));
                const Ref two = g.node({"d2s_conv_weights@fe*2", TensorArg("fe", {2, 2, C, O}), {one}});
                const Ref w = g.weights("pack_fp16_weights@xwe.fe.t", {2, 2, C, O}, two);
                const Ref bw = g.bias(b, scale, false);
                // The flag word sits at depth entry 2 and reaches entry 0 through the swap (the 1 left at entry 0
                // would clamp the negative sums).
                const Ref stored =
                    g.constant(TensorArg("ff", {1, 1, 3, 1}).data(std::vector<float>{1.0f, 1.0f, clamp}));
                const Ref flags = g.node({"Swap_depth_filters@t*2", TensorArg("ff", {1, 1, 3, 1}), {stored}});
                const Ref conv = g.node(
                    {"ConvLayer.fp16.s1.tcm@Ce*2.Xwe.Fi.t", TensorArg("Ce", {1, 1, 1, Dout}), {image, w, bw, flags}});
                const Ref main =
                    g.node({"ConvLayer.opt.activations_from_vtcm@ce.Ce.", TensorArg("ce", out_dims), {conv}});
                const Ref back = g.node({"zero_to_vtcm.fp16@Ce.ce.", TensorArg("Ce", out_dims), {main}});
                g.node({"Cast_fp16_to_fp32@ff.Ce", TensorArg("ff", out_dims), {back}});
                const std::vector<float> z =
                    fx::chain::run(e, env, fx::chain::dag(in_dims, g.constants, g.nodes), in_dims, out_dims, x);

                bool negative = false;
                for (std::uint32_t o = 0; o < Dout; ++o) {
                    float sum = static_cast<float>(hm::value(bias[o]));
                    for (std::uint32_t a = 0; a < 2; ++a)
                        for (std::uint32_t bb = 0; bb < 2; ++bb)
                            for (std::uint32_t c = 0; c < C; ++c) {
                                const std::size_t v = 128 * (c / 32) + 32 * (2 * a + bb) + c % 32;
                                sum = std::fma(static_cast<float>(hm::value(halves[v])),
                                               static_cast<float>(hm::value(w1[v * Dout + o])), sum);
                            }
                    if (clamp != 0.0f && !(sum > 0.0f)) sum = 0.0f;
                    const float want = static_cast<float>(hm::value(fc::narrow(sum)));
                    negative = negative || want < 0.0f || (clamp != 0.0f && want == 0.0f);
                    ASSERT_EQ(std::memcmp(&z[o], &want, 4), 0) << "output " << o << ": " << z[o] << " against " << want;
                }
                EXPECT_TRUE(negative) << "no negative sum shows the flag word";
            }
}

} // namespace
