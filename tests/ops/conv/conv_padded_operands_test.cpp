// The matrix-unit convolutions restored and run through the operator tester with operands whose valid region
// starts anywhere in their storage: the stride-2 convolutions over a space-to-depth image padded by part of a
// block, a whole block or more in rows, columns and depth, and weights whose input channels start a block or
// two into their stored depth. Each output code is the model's (fx::conv, fx::conv16: exact
// sums, no layouts), through the compiled block (batch 1) and the execute entry (batch 2).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/conv_model.h"
#include "models/conv_model16.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using fx::conv::Filter;
using fx::conv::Image;

struct Pad {
    std::uint32_t top, left, depth;
};

// Pads 0, 1, block - 1, block and block + 1 of rows and columns, combinations and a depth block.
constexpr Pad kPads[] = {{0, 0, 0}, {1, 1, 0}, {7, 7, 0}, {8, 0, 0},  {0, 8, 0},
                         {9, 0, 0}, {0, 9, 0}, {9, 9, 0}, {0, 0, 32}, {9, 9, 32}};
// The same for blocks 4 columns wide.
constexpr Pad kPads16[] = {{0, 0, 0}, {1, 1, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0},  {7, 0, 0},
                           {8, 0, 0}, {9, 0, 0}, {0, 8, 0}, {9, 9, 0}, {0, 0, 32}, {9, 9, 32}};

std::string pads_text(const Pad &p) {
    return "pads " + std::to_string(p.top) + "," + std::to_string(p.left) + "," + std::to_string(p.depth);
}

Filter random_filter(std::mt19937 &g, std::uint32_t fh, std::uint32_t fw, std::uint32_t din, std::uint32_t dout) {
    Filter f(fh, fw, din, dout);
    for (auto &v : f.v)
        v = static_cast<std::int8_t>(int(g() % 255) - 127);
    return f;
}

// The weight tensor's elements in its dims' order for a stride-1 filter: stored column t holds filter column
// fw - 1 - t.
std::vector<std::int8_t> mirrored_elements(const Filter &f) {
    std::vector<std::int8_t> v(f.v.size());
    for (std::uint32_t h = 0; h < f.fh; ++h)
        for (std::uint32_t t = 0; t < f.fw; ++t)
            for (std::uint32_t i = 0; i < f.din; ++i)
                for (std::uint32_t o = 0; o < f.dout; ++o)
                    v[((std::size_t{h} * f.fw + t) * f.din + i) * f.dout + o] = f.at(h, f.fw - 1 - t, i, o);
    return v;
}

// The same for a stride-2 filter: stored tap k (element row k / fw, column k % fw) holds the k-th tap of the
// phase order the model's placer uses.
std::vector<std::int8_t> phase_elements(const Filter &f) {
    std::vector<std::int8_t> v(f.v.size());
    const auto order = fx::conv::stride2_tap_order(f.fh, f.fw);
    for (std::uint32_t k = 0; k < order.size(); ++k)
        for (std::uint32_t i = 0; i < f.din; ++i)
            for (std::uint32_t o = 0; o < f.dout; ++o)
                v[(std::size_t{k} * f.din + i) * f.dout + o] = f.at(order[k].first, order[k].second, i, o);
    return v;
}

TensorArg bias_tensor(const std::vector<std::int32_t> &words, std::uint32_t dout) {
    const std::uint32_t groups = (dout + 31) / 32;
    return TensorArg("Fi", {1, groups, 1, static_cast<std::uint32_t>(words.size() / groups)}).data(words);
}

// 8-bit activations at stride 2: the space-to-depth image of each input image, stored with the pads, against
// the direct valid stride-2 convolution of the images.
struct Stride2Case {
    const char *signature;
    std::uint32_t fh, fw, din, dout, oh, ow, batch;
    bool flag, controls;
};

TEST(ConvPaddedOperands, StrideTwoOverASpaceToDepthImageStoredAnywhere) {
    const Stride2Case cases[] = {
        {"ConvLayer_s2.opt@CB*2.Xwb.Fi.t.fi", 3, 3, 32, 32, 4, 5, 1, true, true},
        {"ConvLayer_s2.opt@CB*2.Xpb.Fi", 3, 3, 32, 33, 3, 6, 1, false, false},
        {"ConvLayer_s2.opt@CB*2.Xpb.Fi.t", 1, 3, 40, 32, 4, 4, 1, true, false},
        {"ConvLayer_s2.opt@CB*2.Xwb.Fi.t.fi", 3, 1, 32, 32, 3, 5, 2, true, true},
        {"ConvLayer_s2.opt@CB*2.Xpb.Fi", 3, 3, 32, 32, 3, 4, 2, false, false},
    };
    std::uint32_t seed = 7100;
    for (const Stride2Case &c : cases)
        for (const Pad &p : kPads) {
            SCOPED_TRACE(std::string(c.signature) + " " + std::to_string(c.fh) + "x" + std::to_string(c.fw) +
                         " batch " + std::to_string(c.batch) + ", " + pads_text(p));
            std::mt19937 g(seed++);
            const std::uint32_t ih = 2 * (c.oh - 1) + c.fh, iw = 2 * (c.ow - 1) + c.fw;
            const Filter f = random_filter(g, c.fh, c.fw, c.din, c.dout);
            const fx::conv::Requant q = fx::conv::spread_requant(g, c.fh * c.fw * c.din, c.dout);
            std::vector<std::uint8_t> x, want;
            std::uint32_t sh = 0, sw = 0, sd = 0;
            for (std::uint32_t b = 0; b < c.batch; ++b) {
                Image im(ih, iw, c.din);
                for (auto &v : im.v)
                    v = static_cast<std::uint8_t>(g());
                const Image s2d = fx::conv::space_to_depth2(im);
                sh = s2d.h, sw = s2d.w, sd = s2d.d;
                x.insert(x.end(), s2d.v.begin(), s2d.v.end());
                const Image o = fx::conv::model_conv_strided(im, f, q, c.oh, c.ow, 2, 2);
                want.insert(want.end(), o.v.begin(), o.v.end());
            }
            fx::OpTester t(c.signature);
            t.param(
                TensorArg("CB", {c.batch, sh, sw, sd}).quant(1.0f, 0).pad_before({0, p.top, p.left, p.depth}).data(x));
            const std::string wcode = std::string(c.signature).find(".Xwb.") != std::string::npos ? "Xwb" : "Xpb";
            t.param(TensorArg(wcode, {c.fh, c.fw, c.din, c.dout}).quant(1.0f, 0).data(phase_elements(f)));
            t.param(bias_tensor(fx::conv::bias_scale_blocks(q.scale, q.bias), c.dout));
            if (c.flag) t.param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}));
            if (c.controls) t.param(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({1, 0}));
            t.output(TensorArg("CB", {c.batch, c.oh, c.ow, c.dout}).quant(1.0f, 0).data(want));
            EXPECT_TRUE(t.run());
        }
}

// 16-bit activations at stride 2 (8-bit weights, one conversion word a channel), its blocks 4 columns wide.
TEST(ConvPaddedOperands, SixteenBitStrideTwoOverASpaceToDepthImageStoredAnywhere) {
    struct Case {
        std::uint32_t fh, fw, din, dout, oh, ow, batch;
    };
    const Case cases[] = {{3, 3, 32, 32, 4, 5, 1}, {1, 3, 32, 33, 3, 4, 1}, {3, 3, 32, 32, 3, 4, 2}};
    std::uint32_t seed = 7300;
    for (const Case &c : cases)
        for (const Pad &p : kPads16) {
            SCOPED_TRACE(std::to_string(c.fh) + "x" + std::to_string(c.fw) + " batch " + std::to_string(c.batch) +
                         ", " + pads_text(p));
            std::mt19937 g(seed);
            support::Rng rng(seed++);
            const std::uint32_t ih = 2 * (c.oh - 1) + c.fh, iw = 2 * (c.ow - 1) + c.fw;
            const Filter f = random_filter(g, c.fh, c.fw, c.din, c.dout);
            const double sigma = std::sqrt(double(c.fh) * c.fw * c.din) * 37837.0 * 74.0;
            const fx::conv16::Requant16 q = fx::conv16::spread_requant16(rng, sigma, c.dout, false);
            std::vector<std::uint16_t> x, want;
            std::uint32_t sh = 0, sw = 0, sd = 0;
            for (std::uint32_t b = 0; b < c.batch; ++b) {
                fx::conv16::Image16 im(ih, iw, c.din);
                for (auto &v : im.v)
                    v = static_cast<std::uint16_t>(g());
                const fx::conv16::Image16 s2d = fx::conv16::space_to_depth2(im);
                sh = s2d.h, sw = s2d.w, sd = s2d.d;
                x.insert(x.end(), s2d.v.begin(), s2d.v.end());
                const fx::conv16::Image16 o = fx::conv16::model_hbh(im, f, q, c.oh, c.ow, false, 2);
                want.insert(want.end(), o.v.begin(), o.v.end());
            }
            fx::OpTester t("ConvLayer_s2.opt@CH*2.Xwb.Fi");
            t.param(
                TensorArg("CH", {c.batch, sh, sw, sd}).quant(1.0f, 0).pad_before({0, p.top, p.left, p.depth}).data(x));
            t.param(TensorArg("Xwb", {c.fh, c.fw, c.din, c.dout}).quant(1.0f, 0).data(phase_elements(f)));
            t.param(bias_tensor(fx::conv16::one_word_blocks(q.word, q.bias), c.dout));
            t.output(TensorArg("CH", {c.batch, c.oh, c.ow, c.dout}).quant(1.0f, 0).data(want));
            EXPECT_TRUE(t.run());
        }
}

// Weights whose valid input channels start a group, a block or two into their stored depth, over inputs with
// and without a depth block of padding of their own, for 8-bit and 16-bit activations (8-bit weights; the
// 16-bit ones convert with one word a channel): the codes of the unpadded weights.
TEST(ConvPaddedOperands, WeightsWhoseInputChannelsStartInsideTheirStorage) {
    struct Case {
        const char *signature;
        std::uint32_t fh, fw, din, weight_pad, in_depth_pad, batch;
    };
    const Case cases[] = {
        {"ConvLayer_s1.opt@CB*2.Xwb.Fi.t.fi", 3, 3, 32, 32, 0, 1},
        {"ConvLayer_s1.opt@CB*2.Xwb.Fi.t.fi", 1, 1, 64, 32, 32, 1},
        {"ConvLayer_s1.opt@CB*2.Xpb.Fi.t.fi", 3, 3, 40, 32, 0, 1},
        {"ConvLayer_s1.opt@CB*2.Xpb.Fi.t.fi", 3, 3, 20, 4, 0, 1},
        {"ConvLayer_s1.opt@CB*2.Xpb.Fi.t", 1, 1, 32, 64, 32, 2},
        {"ConvLayer_s1.opt@CB*2.Xsb.Fi.t", 3, 3, 32, 32, 32, 1},
        {"ConvLayer_s1.opt@CB*2.Xsb.Fi.t.fi", 1, 1, 64, 32, 0, 2},
        {"ConvLayer_s1.opt@CB*2.Xwb.Fi.t", 3, 3, 64, 64, 0, 2},
        {"ConvLayer_s1.opt@CH*2.Xwb.Fi.t", 3, 3, 32, 32, 0, 1},
        {"ConvLayer_s1.opt@CH*2.Xpb.Fi.t", 1, 1, 40, 32, 32, 1},
        {"ConvLayer_s1.opt@CH*2.Xpb.Fi.t", 3, 3, 40, 4, 0, 1},
        {"ConvLayer_s1.opt@CH*2.Xsb.Fi.t", 3, 3, 32, 64, 32, 2},
    };
    // Whole output groups: the weight layouts stride by the dims, which then hold every stored group.
    const std::uint32_t dout = 64, oh = 4, ow = 6;
    std::uint32_t seed = 7500;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.signature) + " " + std::to_string(c.fh) + "x" + std::to_string(c.fw) + " depth " +
                     std::to_string(c.din) + ", weight depth pad " + std::to_string(c.weight_pad) +
                     ", input depth pad " + std::to_string(c.in_depth_pad) + ", batch " + std::to_string(c.batch));
        const std::string sig = c.signature;
        const bool sixteen = sig.find("@CH") != std::string::npos;
        std::mt19937 g(seed);
        support::Rng rng(seed++);
        const std::uint32_t ih = oh + c.fh - 1, iw = ow + c.fw - 1;
        const Filter f = random_filter(g, c.fh, c.fw, c.din, dout);
        fx::OpTester t(sig);
        const std::vector<std::uint32_t> in_dims{c.batch, ih, iw, c.din}, out_dims{c.batch, oh, ow, dout};
        TensorArg in(sixteen ? "CH" : "CB", in_dims), out(sixteen ? "CH" : "CB", out_dims);
        std::vector<std::int32_t> words;
        if (sixteen) {
            const double sigma = std::sqrt(double(c.fh) * c.fw * c.din) * 37837.0 * 74.0;
            const fx::conv16::Requant16 q = fx::conv16::spread_requant16(rng, sigma, dout, false);
            words = fx::conv16::one_word_blocks(q.word, q.bias);
            std::vector<std::uint16_t> x, want;
            for (std::uint32_t b = 0; b < c.batch; ++b) {
                fx::conv16::Image16 im(ih, iw, c.din);
                for (auto &v : im.v)
                    v = static_cast<std::uint16_t>(g());
                x.insert(x.end(), im.v.begin(), im.v.end());
                const fx::conv16::Image16 o = fx::conv16::model_hbh(im, f, q, oh, ow, false, 1);
                want.insert(want.end(), o.v.begin(), o.v.end());
            }
            in.data(x);
            out.data(want);
        } else {
            const fx::conv::Requant q = fx::conv::spread_requant(g, c.fh * c.fw * c.din, dout);
            words = fx::conv::bias_scale_blocks(q.scale, q.bias);
            std::vector<std::uint8_t> x, want;
            for (std::uint32_t b = 0; b < c.batch; ++b) {
                Image im(ih, iw, c.din);
                for (auto &v : im.v)
                    v = static_cast<std::uint8_t>(g());
                x.insert(x.end(), im.v.begin(), im.v.end());
                const Image o = fx::conv::model_conv(im, f, q, oh, ow);
                want.insert(want.end(), o.v.begin(), o.v.end());
            }
            in.data(x);
            out.data(want);
        }
        t.param(in.quant(1.0f, 0).pad_before({0, 0, 0, c.in_depth_pad}));
        t.param(TensorArg(sig.substr(sig.find("*2.") + 3, 3), {c.fh, c.fw, c.din, dout})
                    .quant(1.0f, 0)
                    .pad_before({0, 0, c.weight_pad, 0})
                    .data(mirrored_elements(f)));
        t.param(bias_tensor(words, dout));
        t.param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}));
        if (sig.compare(sig.size() - 3, 3, ".fi") == 0)
            t.param(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({1, 0}));
        t.output(out.quant(1.0f, 0));
        EXPECT_TRUE(t.run());
    }
}

} // namespace
