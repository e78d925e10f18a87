// The fp16 convolution composed in graphs run only through the engine library's exported kestrel_nn_*
// functions: float input -> Cast_fp32_to_fp16_crouton -> the convolution, its weights packed by the graph's
// own nodes (pack_fp16_weights or pack_fp16_pkweights, moved into TCM and rearranged; pack_fp16_pkweights_dynamic
// from a matrix; packed_quant_to_fp16 from 4-bit codes in three slices) and its bias words from
// fp16_biasscale_to_int32 (compact for the earlier generation, split for the v73 forms with controls {1, 0}),
// at stride 1 and at stride 2 after ConvLayer_SpaceToDepth_stride2 -> back to floats. Each result equals the
// fp16 test model bit for bit (the cast and bias roundings included) and lies within a bound of the
// double-precision convolution that grows with the accumulation length.

#include <gtest/gtest.h>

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

class Fp16ConvChain : public fx::chain::EngineTest {};

enum class Weights { blocked, packed, dynamic, quant };

struct ChainRow {
    const char *what;
    bool v73;
    Weights weights;
    std::uint32_t fh, fw, din, dout, oh, ow, stride;
    float flags = 0.0f;
    bool wtile = false; // stride 2 through the tiled form with its switch 0
    // The convolution's input (the cast's crouton, or at stride 2 the space-to-depth image) stored with this
    // padding before its rows, columns and depth.
    std::uint32_t top = 0, left = 0, depth = 0;
};

struct Composed {
    std::vector<TensorArg> constants;
    std::vector<Node> nodes;
    fc::Filter filter;               // the convolution's weights as real fp16 values
    std::vector<std::uint16_t> bias; // bias x scale, rounded as the bias words hold it
    bool slices = false;
};

Composed compose(const ChainRow &r, support::Rng &rng, const Dims &in_dims) {
    Composed c;
    fc::Filter f(r.fh, r.fw, r.din, r.dout);
    f.v = fc::random_halves(rng, f.v.size(), -1.0f, 1.0f);
    const std::uint32_t I = r.weights == Weights::blocked ? (r.din + 31) / 32 * 32 : (r.din + 3) / 4 * 4;
    const std::uint32_t O = (r.dout + 31) / 32 * 32;
    const Ref x = Ref::x();
    // Node 0: the cast into the TCM crouton.
    TensorArg cast("Ce", in_dims);
    if (r.stride == 1) cast.pad_before({0, r.top, r.left, r.depth});
    c.nodes.push_back({"Cast_fp32_to_fp16_crouton@Ce.ff", cast, {x}});
    std::uint32_t act = 0;
    if (r.stride == 2) {
        const std::uint32_t dgroups = (r.din + 31) / 32, phases = r.fh > 1 && r.fw > 1 ? 4 : 2;
        const std::uint32_t delay = r.fw > 1 && r.fw % 2 == 1 ? 1 : 0;
        const Dims s2d{1, (in_dims[1] + 1) / 2, (in_dims[2] + 1 + delay) / 2, 32 * phases * dgroups};
        c.constants.push_back(TensorArg("s4", {1, r.fh, r.fw, r.din}));
        std::vector<Ref> in{Ref::node(0), Ref::constant(0)};
        if (r.wtile) {
            c.constants.push_back(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.0f}));
            in.push_back(Ref::constant(1));
        }
        TensorArg image("Ce", s2d);
        image.pad_before({0, r.top, r.left, r.depth});
        c.nodes.push_back(
            {r.wtile ? "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4.t" : "ConvLayer_SpaceToDepth_stride2@Ce*2.s4", image,
             in});
        act = 1;
    }
    const auto constant = [&](TensorArg t) {
        c.constants.push_back(std::move(t));
        return Ref::constant(static_cast<std::uint32_t>(c.constants.size() - 1));
    };
    const auto node = [&](Node n) {
        c.nodes.push_back(std::move(n));
        return Ref::node(static_cast<std::uint32_t>(c.nodes.size() - 1));
    };
    const Ref strides = constant(TensorArg("s4", {1, r.stride, r.stride, 1}));
    Ref weights = Ref::x();
    const bool pk = r.weights != Weights::blocked;
    const std::string code = pk ? "pe" : "we";
    const Dims wdims{r.fh, r.fw, I, O};
    if (r.weights == Weights::blocked || r.weights == Weights::packed) {
        const Ref filt = constant(TensorArg("fe", {r.fh, r.fw, r.din, r.dout}).data(f.v));
        const Ref packed = node({std::string(pk ? "pack_fp16_pkweights@xpe.fe.t" : "pack_fp16_weights@xwe.fe.t"),
                                 TensorArg("x" + code, wdims),
                                 {filt, strides}});
        const Ref tcm = node({"flat_to_vtcm@X" + code + ".x" + code + ".", TensorArg("X" + code, wdims), {packed}});
        weights = node(
            {"vexa_bit_rearrangement@X" + code + "*2.x" + code + ".", TensorArg("X" + code, wdims), {tcm, packed}});
    } else if (r.weights == Weights::dynamic) {
        // A K x N matrix into the 1x1 weights.
        const Ref m = constant(TensorArg("Fe", {1, 1, r.din, r.dout}).data(f.v));
        const Ref one = constant(TensorArg("s4", {1, 1, 1, 1}));
        weights = node({"pack_fp16_pkweights_dynamic@Xpe.Fe.t", TensorArg("Xpe", wdims), {m, one}});
    } else {
        // 4-bit codes in units of G = 8 input channels x 32 outputs, one scale per unit and channel, in three slices.
        const std::uint32_t G = 8, B = I / G, units = (O / 32) * B;
        std::vector<std::uint8_t> raw = rng.bytes(std::size_t{units} * G * 16);
        std::vector<std::uint16_t> scales = fc::random_halves(rng, 32 * units, 0.05f, 0.2f);
        // The weights the codes stand for, by the nibble order of the packed vectors.
        for (std::uint32_t o = 0; o < r.dout; ++o)
            for (std::uint32_t i = 0; i < r.din; ++i) {
                const std::uint32_t u = (o / 32) * B + i / G, m = o % 32, il = i % G;
                const std::uint8_t *vec = raw.data() + std::size_t{u} * G * 16 + (il / 8) * 128;
                const std::uint32_t word =
                    vec[4 * m] | vec[4 * m + 1] << 8 | vec[4 * m + 2] << 16 | std::uint32_t{vec[4 * m + 3]} << 24;
                const std::uint32_t v = (il % 8) / 2, shift = i % 2 == 0 ? (8 + 4 * v) % 32 : (24 + 4 * v) % 32;
                const int n = static_cast<int>((word >> shift) & 15u), code4 = n >= 8 ? n - 16 : n;
                f.v[std::size_t{i} * r.dout + o] = hm::nearest(code4 * hm::value(scales[32 * u + m]));
            }
        std::vector<std::uint16_t> raw16(raw.size() / 2);
        std::memcpy(raw16.data(), raw.data(), raw.size());
        const std::uint32_t code_I = static_cast<std::uint32_t>(raw.size() / 64);
        std::vector<std::uint16_t> el(std::size_t{code_I} * 32);
        for (std::uint32_t i = 0; i < code_I; ++i)
            for (std::uint32_t o = 0; o < 32; ++o)
                el[std::size_t{i} * 32 + o] = raw16[(i / 2) * 64 + 2 * o + i % 2];
        const Ref codes = constant(TensorArg("Xpe", {1, 1, code_I, 32}).data(el));
        const Ref sc = constant(TensorArg("Fe", {1, 1, 1, 32 * units}).data(scales));
        const Ref shape = constant(TensorArg("ff", {1, 1, 1, 5}).data(std::vector<float>{0, 0, float(G), 0, float(B)}));
        const Ref width = constant(TensorArg("ni", {}).data(std::vector<std::int32_t>{1}));
        Node q{"packed_quant_to_fp16@Xpe*2.Fe.t.ni", TensorArg("Xpe", wdims), {codes, sc, shape, width}};
        q.slices = 3;
        weights = node(q);
        c.slices = true;
    }
    c.filter = f;
    // Bias words: the compact form at the output's depth, the split form at twice it.
    const std::vector<std::uint16_t> b = fc::random_halves(rng, r.dout, -2.0f, 2.0f);
    std::vector<float> scale(r.dout);
    for (auto &s : scale)
        s = rng.uniform_real(0.5f, 1.5f);
    c.bias.resize(r.dout);
    for (std::uint32_t o = 0; o < r.dout; ++o)
        c.bias[o] = fc::narrow(static_cast<float>(hm::value(b[o])) * scale[o]);
    const Ref bv = constant(TensorArg("fe", {1, 1, 1, r.dout}).data(b));
    const Ref sv = constant(TensorArg("ff", {1, 1, 1, r.dout}).data(scale));
    const Dims bdims{1, 1, 1, r.v73 ? 2 * O : O};
    const Ref words = node({"fp16_biasscale_to_int32@fi.fe.t", TensorArg("fi", bdims), {bv, sv}});
    const Ref bias = node({"flat_to_vtcm@Fi.fi.", TensorArg("Fi", bdims), {words}});
    const Ref flags = constant(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.flags}));
    std::vector<Ref> in{Ref::node(act), weights, bias, flags};
    if (r.v73) in.push_back(constant(TensorArg("fi", {1, 1, 1, 2}).data(std::vector<std::int32_t>{1, 0})));
    const std::string key = std::string("ConvLayer.fp16.s") + (r.stride == 2 ? "2" : "1") + ".tcm@Ce*2.X" + code +
                            ".Fi.t" + (r.v73 ? ".fi" : "");
    node({key, TensorArg("Ce", {1, r.oh, r.ow, r.dout}), in});
    node({"Cast_fp16_to_fp32@ff.Ce",
          TensorArg("ff", {1, r.oh, r.ow, r.dout}),
          {Ref::node(static_cast<std::uint32_t>(c.nodes.size() - 1))}});
    return c;
}

std::vector<ChainRow> padded_rows() {
    // Pads 0, 1, block - 1, block and block + 1 of rows (8) and columns (4), (9, 9) and a depth block.
    const std::uint32_t pads[][3] = {{0, 1, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}, {1, 0, 0},  {7, 0, 0},
                                     {8, 0, 0}, {9, 0, 0}, {0, 8, 0}, {9, 9, 0}, {0, 0, 32}, {9, 9, 32}};
    const ChainRow forms[] = {
        {"3x3, pack_fp16_weights", true, Weights::blocked, 3, 3, 32, 32, 5, 6, 1},
        {"1x1, pack_fp16_pkweights", true, Weights::packed, 1, 1, 32, 40, 4, 5, 1},
        {"5x5, pack_fp16_pkweights", true, Weights::packed, 5, 5, 8, 32, 3, 4, 1},
    };
    std::vector<ChainRow> rows;
    const auto add = [&rows](ChainRow r, const std::uint32_t *p) {
        r.top = p[0];
        r.left = p[1];
        r.depth = p[2];
        rows.push_back(r);
    };
    for (const ChainRow &f : forms)
        for (const auto &p : pads)
            add(f, p);
    // The space-to-depth writes whole blocks from its output's valid origin: padding of whole blocks there.
    const std::uint32_t blocks[][3] = {{8, 0, 0}, {0, 4, 0}, {0, 8, 0}, {8, 8, 0}, {16, 12, 0}};
    for (const auto &p : blocks)
        add({"stride 2, 3x3 over the padded space-to-depth image", true, Weights::blocked, 3, 3, 32, 32, 4, 4, 2}, p);
    return rows;
}

void check_rows(fx::EngineClient &e, std::uint64_t env, const std::vector<ChainRow> &rows, support::Rng &rng);

TEST_F(Fp16ConvChain, EqualsTheModelAndTheExactSum) {
    const std::vector<ChainRow> rows = {
        {"earlier, pack_fp16_weights, 3x3, flags 1.0", false, Weights::blocked, 3, 3, 32, 32, 6, 5, 1, 1.0f},
        {"v73 split bias, pack_fp16_weights, 3x3", true, Weights::blocked, 3, 3, 40, 64, 5, 6, 1},
        {"v73, pack_fp16_pkweights, 2x3", true, Weights::packed, 2, 3, 8, 32, 5, 4, 1},
        {"earlier, pack_fp16_pkweights, 5x5", false, Weights::packed, 5, 5, 4, 32, 3, 4, 1},
        {"v73, pack_fp16_pkweights_dynamic 1x1", true, Weights::dynamic, 1, 1, 6, 40, 4, 5, 1},
        {"v73, packed_quant_to_fp16 in three slices", true, Weights::quant, 1, 1, 32, 64, 3, 4, 1},
        {"stride 2, 3x3", false, Weights::blocked, 3, 3, 32, 32, 4, 4, 2},
        {"stride 2, 1x3, v73", true, Weights::blocked, 1, 3, 32, 32, 3, 4, 2},
        {"stride 2, 3x1", false, Weights::blocked, 3, 1, 32, 32, 4, 3, 2},
        {"stride 2, 5x5, v73", true, Weights::blocked, 5, 5, 32, 32, 3, 3, 2},
        {"stride 2, the tiled form with 0", false, Weights::blocked, 3, 3, 32, 32, 3, 3, 2, 0.0f, true},
    };
    support::Rng rng(0x90E2);
    check_rows(e, env, rows, rng);
}

// The convolution's input stored with its valid region anywhere: the codes of the unpadded input.
TEST_F(Fp16ConvChain, StoredPaddingIsDataNotConvolutionPadding) {
    support::Rng rng(0x90E3);
    check_rows(e, env, padded_rows(), rng);
}

void check_rows(fx::EngineClient &e, std::uint64_t env, const std::vector<ChainRow> &rows, support::Rng &rng) {
    for (const ChainRow &r : rows) {
        SCOPED_TRACE(::testing::Message() << r.what << ", pads " << r.top << "," << r.left << "," << r.depth);
        const std::uint32_t ih = r.stride * (r.oh - 1) + r.fh, iw = r.stride * (r.ow - 1) + r.fw;
        const Dims in_dims{1, ih, iw, r.din};
        std::vector<float> x(std::size_t{ih} * iw * r.din);
        fc::Image img(ih, iw, r.din);
        for (std::size_t k = 0; k < x.size(); ++k) {
            x[k] = rng.uniform_real(-2.0f, 2.0f);
            img.v[k] = fc::narrow(x[k]); // the cast's rounding
        }
        const Composed c = compose(r, rng, in_dims);
        const Dims out_dims{1, r.oh, r.ow, r.dout};
        const std::vector<float> z =
            fx::chain::run(e, env, fx::chain::dag(in_dims, c.constants, c.nodes), in_dims, out_dims, x, c.slices);
        const bool relu = (static_cast<std::uint32_t>(r.flags) & 1u) != 0 && !r.v73;
        const fc::Image want = fc::model(img, c.filter, c.bias, r.oh, r.ow, r.stride, relu);
        const std::vector<double> exact = fc::exact(img, c.filter, c.bias, r.oh, r.ow, r.stride);
        const double n = double(r.fh) * r.fw * r.din;
        for (std::size_t k = 0; k < z.size(); ++k) {
            const float w = static_cast<float>(hm::value(want.v[k]));
            ASSERT_EQ(std::memcmp(&z[k], &w, 4), 0) << "element " << k << ": " << z[k] << " against " << w;
            // n single-precision steps over sums below 2n, then one fp16 rounding.
            const double e = relu ? std::max(exact[k], 0.0) : exact[k];
            const double bound = 2.0 * n * n * std::ldexp(1.0, -24) + std::fabs(e) * std::ldexp(1.0, -11) + 1e-6;
            EXPECT_LE(std::fabs(double(z[k]) - e), bound) << "element " << k;
        }
    }
}

// Grouped convolutions as a prepared graph composes them: a block-diagonal fp16 filter packed by
// pack_fp16_pkweights, compacted to its groups by the grouped packer (g in the group word's bits 8 to 12, mode 2
// for fp16), moved into TCM and convolved with g in the flag word's bits 8 to 12. A group of 32 does not fit
// those bits: two groups of 32 over 64 channels are the channelwise convolution of the dense packed filter.
// Each result equals the fp16 test model of the block-diagonal filter bit for bit and lies within the bound of
// the double-precision grouped convolution (output o from input channels g (o / g) + j, j < g).
TEST_F(Fp16ConvChain, GroupedConvolutionsEqualTheDoubleModel) {
    struct Row {
        std::uint32_t g, fh, fw, depth;
        bool v73;
    };
    const Row rows[] = {
        {2, 3, 3, 32, false}, {4, 3, 3, 32, true},   {8, 1, 1, 32, false},  {8, 3, 3, 64, true},
        {16, 3, 3, 32, true}, {16, 2, 3, 64, false}, {32, 3, 3, 64, false},
    };
    support::Rng rng(0x90E3);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "g = " << r.g << ", " << r.fh << "x" << r.fw << ", depth " << r.depth
                                        << (r.v73 ? ", v73" : ""));
        const std::uint32_t D = r.depth, oh = 4, ow = 5, ih = oh + r.fh - 1, iw = ow + r.fw - 1;
        // The grouped weights: output o's weight j on input channel g (o / g) + j.
        std::vector<std::uint16_t> grouped = fc::random_halves(rng, std::size_t{r.fh} * r.fw * r.g * D, -1.0f, 1.0f);
        const auto gw = [&](std::uint32_t y, std::uint32_t x, std::uint32_t j, std::uint32_t o) {
            return grouped[((std::size_t{y} * r.fw + x) * r.g + j) * D + o];
        };
        // The block-diagonal filter of 32 input channels a block, which channelwise sums read from each output
        // block's own input block.
        fc::Filter dense(r.fh, r.fw, 32, D);
        for (std::uint32_t y = 0; y < r.fh; ++y)
            for (std::uint32_t x = 0; x < r.fw; ++x)
                for (std::uint32_t o = 0; o < D; ++o)
                    for (std::uint32_t j = 0; j < r.g; ++j)
                        dense.v[((std::size_t{y} * r.fw + x) * 32 + (o % 32) / r.g * r.g + j) * D + o] = gw(y, x, j, o);
        std::vector<TensorArg> consts;
        std::vector<Node> nodes;
        const auto constant = [&](TensorArg t) {
            consts.push_back(std::move(t));
            return Ref::constant(static_cast<std::uint32_t>(consts.size() - 1));
        };
        const auto node = [&](Node n) {
            nodes.push_back(std::move(n));
            return Ref::node(static_cast<std::uint32_t>(nodes.size() - 1));
        };
        const Dims in_dims{1, ih, iw, D};
        node({"Cast_fp32_to_fp16_crouton@Ce.ff", TensorArg("Ce", in_dims), {Ref::x()}});
        const std::uint32_t field = r.g & 31u, I = field != 0 ? r.g : 32;
        const Ref filt = constant(TensorArg("fe", {r.fh, r.fw, 32, D}).data(dense.v));
        Ref packed = node({"pack_fp16_pkweights@xpe.fe.t",
                           TensorArg("xpe", {r.fh, r.fw, 32, D}),
                           {filt, constant(TensorArg("s4", {1, 1, 1, 1}))}});
        if (field != 0) {
            const Ref group = constant(TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{int(field << 8)}));
            const Ref mode = constant(TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{2}));
            packed = node({"ConvLayer.opt.grpconv_weights@xpe*2.t*2",
                           TensorArg("xpe", {r.fh, r.fw, I, D}),
                           {packed, group, mode}});
        }
        const Ref weights = node({"flat_to_vtcm@Xpe.xpe.", TensorArg("Xpe", {r.fh, r.fw, I, D}), {packed}});
        const std::vector<std::uint16_t> b = fc::random_halves(rng, D, -2.0f, 2.0f);
        std::vector<float> scale(D, 1.0f);
        const Dims bdims{1, 1, 1, r.v73 ? 2 * D : D};
        const Ref words = node(
            {"fp16_biasscale_to_int32@fi.fe.t",
             TensorArg("fi", bdims),
             {constant(TensorArg("fe", {1, 1, 1, D}).data(b)), constant(TensorArg("ff", {1, 1, 1, D}).data(scale))}});
        const Ref bias = node({"flat_to_vtcm@Fi.fi.", TensorArg("Fi", bdims), {words}});
        const Ref flags = constant(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{float(field << 8)}));
        std::vector<Ref> in{Ref::node(0), weights, bias, flags};
        if (r.v73) in.push_back(constant(TensorArg("fi", {1, 1, 1, 2}).data(std::vector<std::int32_t>{1, 0})));
        const Ref conv = node({std::string("ConvLayer.fp16.s1.tcm@Ce*2.Xpe.Fi.t") + (r.v73 ? ".fi" : ""),
                               TensorArg("Ce", {1, oh, ow, D}), in});
        node({"Cast_fp16_to_fp32@ff.Ce", TensorArg("ff", {1, oh, ow, D}), {conv}});

        std::vector<float> x(std::size_t{ih} * iw * D);
        fc::Image img(ih, iw, D);
        for (std::size_t k = 0; k < x.size(); ++k) {
            x[k] = rng.uniform_real(-2.0f, 2.0f);
            img.v[k] = fc::narrow(x[k]);
        }
        const std::vector<float> z =
            fx::chain::run(e, env, fx::chain::dag(in_dims, consts, nodes), in_dims, {1, oh, ow, D}, x, false);
        const fc::Image want = fc::model(img, dense, b, oh, ow, 1, false, D > 32);
        ASSERT_EQ(z.size(), want.v.size());
        const double n = double(r.fh) * r.fw * r.g;
        for (std::uint32_t y = 0; y < oh; ++y)
            for (std::uint32_t xx = 0; xx < ow; ++xx)
                for (std::uint32_t o = 0; o < D; ++o) {
                    const std::size_t k = (std::size_t{y} * ow + xx) * D + o;
                    const float w = static_cast<float>(hm::value(want.v[k]));
                    ASSERT_EQ(std::memcmp(&z[k], &w, 4), 0) << "element " << k << ": " << z[k] << " against " << w;
                    double exact = hm::value(b[o]);
                    for (std::uint32_t fy = 0; fy < r.fh; ++fy)
                        for (std::uint32_t fx_ = 0; fx_ < r.fw; ++fx_)
                            for (std::uint32_t j = 0; j < r.g; ++j)
                                exact += hm::value(img.at(y + fy, xx + fx_, o / r.g * r.g + j)) *
                                         hm::value(gw(fy, fx_, j, o));
                    const double bound =
                        2.0 * n * n * std::ldexp(1.0, -24) + std::fabs(exact) * std::ldexp(1.0, -11) + 1e-6;
                    ASSERT_LE(std::fabs(double(z[k]) - exact), bound) << "element " << k;
                }
    }
}

} // namespace
