// Strided and first-layer convolutions inside whole prepared graphs, seen only through the engine library's
// exported kestrel_nn_* functions. The caller's floats (exact multiples of 1/16) are quantized and, where
// the road needs it, brought into a crouton tensor in TCM; the model's unsigned weights with their zero
// point go through the graph's own rearrangement and signed conversion (inverse scales 1.0) into TCM:
// - the 2x2 space-to-depth, then ConvLayer_s2.opt over its image with the weights converted at stride 2;
// - the first-layer im2col from the flat image, then a 1x1 convolution (K <= 32) or the rearranged
//   two-row filter (K > 32), with weights_for_im2col;
// - the 3x3 stride-4 space-to-depth with its weight operator, then a 1x1 convolution.
// Every output code must equal the direct model: the valid convolution at the layer's strides, in exact
// integers wrapped to 32 bits, and the 8-bit conversion of the scale word.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/conv_model.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;
using fx::conv::Filter;
using fx::conv::Image;

constexpr float kInScale = 1.0f / 16, kOutScale = 0.25f;

std::uint32_t ceil32(std::uint32_t v) {
    return (v + 31) / 32 * 32;
}

fx::TensorArg q(const char *code, const Dims &d, float scale, std::int32_t offset) {
    fx::TensorArg t(code, d);
    t.quant(scale, offset);
    return t;
}

// A layer's data: input codes, weight codes around their zero point (so that the signed conversion with
// inverse scale 1.0 keeps them: w = code - zp), and conversion words spreading the outputs.
struct Layer {
    Image in;
    std::vector<std::uint8_t> weight_codes; // [fh][fw][din][dout]
    std::int32_t zp = 0;
    Filter filter;
    fx::conv::Requant requant;
};

Layer draw(std::uint32_t h, std::uint32_t w, std::uint32_t din, std::uint32_t fh, std::uint32_t fw, std::uint32_t dout,
           std::uint32_t seed) {
    std::mt19937 g(seed);
    Layer l;
    l.in = Image(h, w, din);
    for (auto &v : l.in.v)
        v = static_cast<std::uint8_t>(g() & 0xFF);
    l.zp = static_cast<std::int32_t>(100 + g() % 56);
    l.filter = Filter(fh, fw, din, dout);
    for (auto &v : l.filter.v) {
        v = static_cast<std::int8_t>(static_cast<int>(g() % 255) - 127);
        if (l.zp + v < 0 || l.zp + v > 255) v = 0;
        l.weight_codes.push_back(static_cast<std::uint8_t>(l.zp + v));
    }
    l.requant = fx::conv::spread_requant(g, fh * fw * din, dout);
    return l;
}

std::vector<float> floats_of(const Image &im) {
    std::vector<float> x(im.v.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = kInScale * im.v[i];
    return x;
}

// The constants every convolution takes: the bias-and-scale blocks, the flag word 0, the controls {1, 0}.
struct ConvConstants {
    fx::TensorArg bias, flag, controls;
};
ConvConstants conv_constants(const Layer &l) {
    const std::uint32_t groups = (l.filter.dout + 31) / 32;
    return {fx::TensorArg("Fi", {1, groups, 1, 64}).data(fx::conv::bias_scale_blocks(l.requant.scale, l.requant.bias)),
            fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}),
            fx::TensorArg("fi", {1, 1, 1, 2}).data(fx::conv::controls({0}))};
}

// The signed conversion of unsigned weights [dims] (from node `weights`, offset zp) into packed TCM weights:
// appends the conversion, the move into TCM and answers the latter's node. stride: the stride tensor's
// (sh, sw).
std::uint32_t prepared_weights(std::vector<Node> &nodes, std::vector<fx::TensorArg> &constants, Ref weights,
                               const Dims &dims, std::uint32_t stride) {
    const std::uint32_t dout = dims[3];
    const auto k = static_cast<std::uint32_t>(constants.size());
    constants.push_back(fx::TensorArg("s4", {1, stride, stride, 1}));
    constants.push_back(
        q("fs", {1, 1, 1, ceil32(dout)}, 1.0f / 65536, 0).data(std::vector<std::int32_t>(ceil32(dout), 65536)));
    constants.push_back(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}));
    nodes.push_back({"ConvLayer.opt.convert_weights_to_signed.packed@xpb.fB.t.fs.t",
                     q("xpb", dims, 1.0f, 0),
                     {weights, Ref::constant(k), Ref::constant(k + 1), Ref::constant(k + 2)}});
    nodes.push_back({"ConvLayer.opt.weights_to_vtcm@Xpb.xpb.",
                     q("Xpb", dims, 1.0f, 0),
                     {Ref::node(static_cast<std::uint32_t>(nodes.size() - 1))}});
    return static_cast<std::uint32_t>(nodes.size() - 1);
}

// The convolution over node `act` with the TCM weights of node `wt`, then the codes back to floats.
void convolution(std::vector<Node> &nodes, std::vector<fx::TensorArg> &constants, const Layer &l, const char *key,
                 std::uint32_t act, std::uint32_t wt, const Dims &out_dims) {
    const ConvConstants cc = conv_constants(l);
    const auto k = static_cast<std::uint32_t>(constants.size());
    constants.push_back(cc.bias);
    constants.push_back(cc.flag);
    constants.push_back(cc.controls);
    nodes.push_back({key,
                     q("CB", out_dims, kOutScale, 0),
                     {Ref::node(act), Ref::node(wt), Ref::constant(k), Ref::constant(k + 1), Ref::constant(k + 2)}});
    nodes.push_back({"ConvLayer.opt.activations_from_vtcm@cB.CB.",
                     q("cB", out_dims, kOutScale, 0),
                     {Ref::node(static_cast<std::uint32_t>(nodes.size() - 1))}});
    nodes.push_back(
        {"Dequantize@ff.cB", fx::TensorArg("ff", out_dims), {Ref::node(static_cast<std::uint32_t>(nodes.size() - 1))}});
}

// The convolution's own input, the rearranged image, may start a block or more into its storage: its
// stored padding before the rows, the columns and the depth.
struct ImagePad {
    std::uint32_t top = 0, left = 0, depth = 0;
};

struct S2dCase {
    const char *what;
    std::uint32_t fh, fw, h, w, din, dout, pad;
    bool wtile;
    ImagePad image{};
};

struct Im2colCase {
    const char *what;
    std::uint32_t fh, fw, din, stride, h, w, dout;
    ImagePad image{};
};

class ConvStridedE2E : public fx::chain::EngineTest {
protected:
    ::testing::AssertionResult agrees(const std::vector<Node> &nodes, const std::vector<fx::TensorArg> &constants,
                                      const Layer &l, const Image &want) {
        const Dims in_dims{1, l.in.h, l.in.w, l.in.d}, out_dims{1, want.h, want.w, want.d};
        const std::vector<float> z =
            fx::chain::run(e, env, fx::chain::dag(in_dims, constants, nodes), in_dims, out_dims, floats_of(l.in));
        std::size_t bad = 0;
        ::testing::AssertionResult r = ::testing::AssertionSuccess();
        for (std::size_t i = 0; i < z.size(); ++i) {
            const long got = std::lround(z[i] / kOutScale);
            if (got == want.v[i]) continue;
            if (bad++ < 4)
                r = ::testing::AssertionFailure() << r.message() << " [" << i / want.d << " pixel, channel "
                                                  << i % want.d << "] " << got << " vs " << int(want.v[i]) << ";";
        }
        if (bad != 0)
            return ::testing::AssertionFailure() << bad << " of " << z.size() << " codes differ" << r.message();
        // The fixture spreads the codes, so that a constant output would not pass for a match.
        std::vector<bool> seen(256);
        unsigned distinct = 0;
        for (auto v : want.v)
            distinct += !seen[v] ? (seen[v] = true, 1u) : 0u;
        if (distinct < 8) return ::testing::AssertionFailure() << "the model's codes are too few to tell";
        return r;
    }

    // The space-to-depth then the stride-2 convolution against the direct stride-2 convolution.
    void check_s2d(const S2dCase &c, std::uint32_t seed) {
        const Layer l = draw(c.h, c.w, c.din, c.fh, c.fw, c.dout, seed);
        const std::uint32_t oh = (c.h - c.fh) / 2 + 1, ow = (c.w - c.fw) / 2 + 1;
        const Dims in_dims{1, c.h, c.w, c.din}, s2d{1, (c.h + 1) / 2, (c.w + 1) / 2, 4 * ceil32(c.din)},
            wdims{c.fh, c.fw, c.din, c.dout};
        std::vector<fx::TensorArg> constants{fx::TensorArg("s4", {1, 2, 2, 1}),
                                             fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}),
                                             q("fB", wdims, 1.0f, l.zp).data(l.weight_codes)};
        fx::TensorArg act = q("CB", in_dims, kInScale, 0);
        act.pad_before({0, c.pad, c.pad, 0});
        std::vector<Node> nodes{
            {"Quantize_uint8@fB.ff", q("fB", in_dims, kInScale, 0), {Ref::x()}},
            {"ConvLayer.opt.activations_to_vtcm@CB.fB.", act, {Ref::node(0)}},
        };
        fx::TensorArg image = q("CB", s2d, kInScale, 0);
        image.pad_before({0, c.image.top, c.image.left, c.image.depth});
        if (c.wtile)
            nodes.push_back({"ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4.t",
                             image,
                             {Ref::node(1), Ref::constant(0), Ref::constant(1)}});
        else
            nodes.push_back({"ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4", image, {Ref::node(1), Ref::constant(0)}});
        const std::uint32_t wt = prepared_weights(nodes, constants, Ref::constant(2), wdims, 2);
        convolution(nodes, constants, l, "ConvLayer_s2.opt@CB*2.Xpb.Fi.t.fi", 2, wt, {1, oh, ow, c.dout});
        EXPECT_TRUE(agrees(nodes, constants, l, fx::conv::model_conv_strided(l.in, l.filter, l.requant, oh, ow, 2, 2)));
    }

    // The im2col, its weights and the convolution over its image against the direct first-layer convolution.
    void check_im2col(const Im2colCase &c, std::uint32_t seed) {
        const Layer l = draw(c.h, c.w, c.din, c.fh, c.fw, c.dout, seed);
        const std::uint32_t K = c.fh * c.fw * c.din;
        const bool two_row = K > 32;
        const std::uint32_t t = c.din * c.fw <= 16 ? c.fw : 16 / c.din;
        // The gathered image and the rearranged filter over it.
        const std::uint32_t ih = two_row ? (c.h + 1) / 2 : (c.h - c.fh) / c.stride + 1;
        const std::uint32_t iw = two_row ? (c.fw + 3 - t) / 2 + (c.w - c.fw) / 2 : (c.w - c.fw) / c.stride + 1;
        const std::uint32_t Hp = two_row ? (c.fh + 1) / 2 : 1, Wp = two_row ? 1 + (c.fw - t + 1) / 2 : 1;
        const std::uint32_t oh = ih - Hp + 1, ow = iw - Wp + 1;
        ASSERT_EQ(oh, (c.h - c.fh) / c.stride + 1);
        ASSERT_EQ(ow, (c.w - c.fw) / c.stride + 1);
        const Dims in_dims{1, c.h, c.w, c.din}, im{1, ih, iw, 32}, wdims{c.fh, c.fw, c.din, c.dout},
            rdims{Hp, Wp, 32, c.dout};
        std::vector<fx::TensorArg> constants{fx::TensorArg("s4", {1, c.fh, c.fw, c.din}),
                                             fx::TensorArg("s4", {1, c.stride, c.stride, 1}),
                                             q("fB", wdims, 1.0f, l.zp).data(l.weight_codes)};
        fx::TensorArg image = q("CB", im, kInScale, 0);
        image.pad_before({0, c.image.top, c.image.left, c.image.depth});
        std::vector<Node> nodes{
            {"Quantize_uint8@fB.ff", q("fB", in_dims, kInScale, 0), {Ref::x()}},
            {"ConvLayer.opt.inconv_im2col.tcmout@CB.fB.s4.t",
             image,
             {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
            {"ConvLayer.opt.weights_for_im2col@fB*2", q("fB", rdims, 1.0f, l.zp), {Ref::constant(2)}},
        };
        const std::uint32_t wt = prepared_weights(nodes, constants, Ref::node(2), rdims, 1);
        convolution(nodes, constants, l, "ConvLayer_s1.opt@CB*2.Xpb.Fi.t.fi", 1, wt, {1, oh, ow, c.dout});
        EXPECT_TRUE(agrees(nodes, constants, l,
                           fx::conv::model_conv_strided(l.in, l.filter, l.requant, oh, ow, c.stride, c.stride)));
    }
};

// ConvLayer_SpaceToDepth_stride2 then ConvLayer_s2.opt: the direct valid stride-2 convolution.
TEST_F(ConvStridedE2E, SpaceToDepthThenStrideTwoIsTheStrideTwoConvolution) {
    const S2dCase cases[] = {
        {"1x1", 1, 1, 9, 12, 32, 32, 0, false},
        {"1x3", 1, 3, 8, 13, 32, 32, 3, false},
        {"3x1", 3, 1, 11, 10, 40, 32, 0, false},
        {"3x3 even width", 3, 3, 12, 16, 32, 64, 0, false},
        {"3x3 odd width", 3, 3, 13, 17, 64, 32, 3, false},
        {"5x5", 5, 5, 13, 15, 32, 32, 3, false},
        {"7x7 depth 3", 7, 7, 17, 19, 3, 32, 0, false},
        {"3x3, the tiled form with switch 0", 3, 3, 12, 15, 32, 32, 3, true},
    };
    std::uint32_t seed = 4300;
    for (const S2dCase &c : cases) {
        SCOPED_TRACE(c.what);
        check_s2d(c, seed++);
    }
}

// inconv_im2col with weights_for_im2col and the following convolution: the direct first-layer convolution.
TEST_F(ConvStridedE2E, Im2colThenConvolutionIsTheFirstLayer) {
    const Im2colCase cases[] = {
        {"3x3x3 at stride 2 on 224x224 (K = 27)", 3, 3, 3, 2, 224, 224, 32},
        {"7x7x3 at stride 2, two-row form (t = 5)", 7, 7, 3, 2, 23, 26, 32},
        {"2x2x3 at stride 2", 2, 2, 3, 2, 15, 18, 32},
        {"3x3x1 at stride 2", 3, 3, 1, 2, 15, 16, 64},
        {"4x4x1 at stride 4", 4, 4, 1, 4, 17, 20, 32},
        {"4x4x2 at stride 4", 4, 4, 2, 4, 16, 21, 32},
        {"5x5x1 at stride 1 (the general gather)", 5, 5, 1, 1, 12, 13, 32},
    };
    std::uint32_t seed = 4400;
    for (const Im2colCase &c : cases) {
        SCOPED_TRACE(c.what);
        check_im2col(c, seed++);
    }
}

// The rearranged image, the convolution's input, with its valid region whole blocks into its storage (rows
// and columns of 8: the rearrangements write whole blocks from their output's origin): the direct
// convolution's codes through the compiled block.
TEST_F(ConvStridedE2E, TheRearrangedImageMayStartWholeBlocksIntoItsStorage) {
    const ImagePad pads[] = {{8, 0, 0}, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}};
    std::uint32_t seed = 4800;
    for (const ImagePad &p : pads) {
        SCOPED_TRACE("image pads " + std::to_string(p.top) + "," + std::to_string(p.left) + "," +
                     std::to_string(p.depth));
        check_s2d({"3x3 odd width", 3, 3, 13, 17, 32, 32, 3, false, p}, seed++);
        check_s2d({"1x3", 1, 3, 8, 13, 32, 32, 0, false, p}, seed++);
        check_s2d({"3x1", 3, 1, 11, 10, 40, 32, 0, false, p}, seed++);
        check_im2col({"3x3x3 at stride 2 (K = 27)", 3, 3, 3, 2, 31, 29, 32, p}, seed++);
        check_im2col({"7x7x3 at stride 2, two-row form (t = 5)", 7, 7, 3, 2, 23, 26, 32, p}, seed++);
    }
}

// In an environment with vector workers the rearrangements spread their output block rows over them, before
// the convolution spreads its blocks: the same codes.
TEST_F(ConvStridedE2E, OnTheEnvironmentsWorkersTheCodesAreTheSame) {
    e.close(env);
    env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=1", &env), 0);
    const S2dCase s2d[] = {{"3x3 odd width, 41 rows", 3, 3, 41, 39, 64, 32, 3, false},
                           {"1x3, 37 rows", 1, 3, 37, 45, 40, 32, 0, false}};
    const Im2colCase im2col[] = {{"3x3x3 at stride 2 on 224x224 (K = 27)", 3, 3, 3, 2, 224, 224, 32},
                                 {"7x7x3 at stride 2, two-row form (t = 5)", 7, 7, 3, 2, 71, 130, 32}};
    std::uint32_t seed = 4600;
    for (int run = 0; run < 2; ++run) {
        for (const S2dCase &c : s2d) {
            SCOPED_TRACE(c.what);
            check_s2d(c, seed++);
        }
        for (const Im2colCase &c : im2col) {
            SCOPED_TRACE(c.what);
            check_im2col(c, seed++);
        }
    }
}

// conv3x3s4_s2d with conv3x3s4_weights and a 1x1 convolution: the direct 3x3 stride-4 convolution.
TEST_F(ConvStridedE2E, ThreeByThreeStrideFourSpaceToDepth) {
    struct Case {
        std::uint32_t h, w, din, dout, pad;
    };
    const Case cases[] = {{15, 18, 3, 32, 0}, {19, 13, 40, 64, 3}};
    std::uint32_t seed = 4500;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.din));
        const Layer l = draw(c.h, c.w, c.din, 3, 3, c.dout, seed++);
        const std::uint32_t oh = (c.h - 3) / 4 + 1, ow = (c.w - 3) / 4 + 1, K = 9 * ceil32(c.din);
        const Dims in_dims{1, c.h, c.w, c.din}, wdims{3, 3, c.din, c.dout}, rdims{1, 1, K, c.dout};
        std::vector<fx::TensorArg> constants{q("fB", wdims, 1.0f, l.zp).data(l.weight_codes)};
        fx::TensorArg act = q("CB", in_dims, kInScale, 0);
        act.pad_before({0, c.pad, c.pad, 0});
        std::vector<Node> nodes{
            {"Quantize_uint8@fB.ff", q("fB", in_dims, kInScale, 0), {Ref::x()}},
            {"ConvLayer.opt.activations_to_vtcm@CB.fB.", act, {Ref::node(0)}},
            {"ConvLayer.opt.conv3x3s4_s2d.tcm@CB*2", q("CB", {1, oh, ow, K}, kInScale, 0), {Ref::node(1)}},
            {"ConvLayer.opt.conv3x3s4_weights@fB*2", q("fB", rdims, 1.0f, l.zp), {Ref::constant(0)}},
        };
        const std::uint32_t wt = prepared_weights(nodes, constants, Ref::node(3), rdims, 1);
        convolution(nodes, constants, l, "ConvLayer_s1.opt@CB*2.Xpb.Fi.t.fi", 2, wt, {1, oh, ow, c.dout});
        EXPECT_TRUE(agrees(nodes, constants, l, fx::conv::model_conv_strided(l.in, l.filter, l.requant, oh, ow, 4, 4)));
    }
}

} // namespace
