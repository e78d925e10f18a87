// Convolutions whose weights the graph itself expands from compressed or grouped constants, run through the
// exported kestrel_nn_* functions; each output code must equal the direct model of the convolution on the
// weights the constants encode:
// - codebook weights: flat u8 weights converted to signed packed or shuffled weights, their codebook rows,
//   positions, compressed planes and interleaved rows made by the graph's own encoders, brought into TCM and
//   expanded in three slices;
// - block-quantized weights (blocks of 16, 32 and 64 input channels) written by this suite's encoder of the
//   nibble format, expanded in TCM (the shuffled form in three slices over ten blocks);
// - bit-plane streams of widths 2 to 7 written from the width table, decompressed into each layout;
// - grouped convolutions (g = 8 and 16 over 32 channels, and g = 8 channelwise over 64) whose block-diagonal
//   weights the grouped packer compacts, against the dense convolution of those weights.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/conv_model.h"
#include "models/prep_conv_graph.h"
#include "weight_layout_model.h"

namespace {

using fx::TensorArg;
using fx::conv::Filter;
using fx::conv::Image;
using fx::conv::PrepConvCase;
using fx::conv::PrepNode;
using fx::conv::PrepRef;
using Bytes = std::vector<std::uint8_t>;

Image image_of(const PrepConvCase &c, const Bytes &codes) {
    const auto d = c.in_dims();
    Image im(d[1], d[2], d[3]);
    im.v = codes;
    return im;
}

// Runs the case and compares every code with the model of the convolution by `filter`.
void expect_conv(const PrepConvCase &c, const Filter &filter, bool channelwise, const std::vector<TensorArg> &consts,
                 const std::vector<PrepNode> &nodes, std::uint32_t seed, bool workers = false) {
    std::mt19937 g(seed);
    Bytes image(fx::conv::Image(c.in_dims()[1], c.in_dims()[2], c.din).v.size());
    for (auto &b : image)
        b = static_cast<std::uint8_t>(g());
    const fx::conv::Requant rq = fx::conv::spread_requant(g, c.f * c.f * (channelwise ? 32 : c.din), c.dout);
    const Bytes got = fx::conv::run_prep_conv(fx::conv::prep_conv_graph(c, rq, consts, nodes), c, image, workers);
    const Image want = fx::conv::model_conv(image_of(c, image), filter, rq, c.out_h, c.out_w, channelwise);
    ASSERT_EQ(got.size(), want.v.size());
    for (std::size_t k = 0; k < got.size(); ++k)
        ASSERT_EQ(got[k], want.v[k]) << "output code " << k;
}

// The filter whose placed bytes in layout l are `image`.
Filter filter_of(const Bytes &image, fx::conv::Layout l, unsigned f, unsigned din, unsigned dout) {
    Filter w(f, f, din, dout);
    const std::vector<std::int8_t> placed(image.begin(), image.end());
    for (unsigned r = 0; r < f; ++r)
        for (unsigned k = 0; k < f; ++k)
            for (unsigned i = 0; i < din; ++i)
                for (unsigned o = 0; o < dout; ++o)
                    w.at(r, k, i, o) = fx::conv::placed_at(placed, w, l, 0, r, k, i, o);
    return w;
}

wmodel::Layout model_layout(const std::string &code) {
    return code[1] == 'p' ? wmodel::Layout::packed : code[1] == 's' ? wmodel::Layout::shuffled : wmodel::Layout::block;
}
fx::conv::Layout conv_layout(const std::string &code) {
    return code[1] == 'p' ? fx::conv::Layout::pb : code[1] == 's' ? fx::conv::Layout::sb : fx::conv::Layout::wb;
}
// A weight constant (main memory) whose storage is `image`.
TensorArg stored_weights(const std::string &code, const wmodel::Dims4 &d, const Bytes &image) {
    return TensorArg(code, {d.h, d.w, d.din, d.dout})
        .quant(1.0f, 0)
        .data(wmodel::elements_of(model_layout(code), d, image));
}
TensorArg floats(std::vector<float> v) {
    return TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}
TensorArg word(std::int32_t v) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}
TensorArg tcm_weights(const std::string &code, const wmodel::Dims4 &d) {
    return TensorArg(code, {d.h, d.w, d.din, d.dout}).quant(1.0f, 0);
}
std::string main_of(const std::string &tcm) {
    return "x" + tcm.substr(1);
}

TEST(CompressedWeightsE2E, CodebookWeightsExpandInThreeSlicesToTheConvertedWeights) {
    // 1x1 weights of 96 x 64 channels in blocks of 32 x 32: three input blocks, one a slice.
    const unsigned din = 96, dout = 64;
    for (const std::string code : {"Xpb", "Xsb"}) {
        SCOPED_TRACE(code);
        const bool packed = code == "Xpb";
        std::mt19937 g(packed ? 3 : 4);
        const std::int32_t zp = 100 + static_cast<std::int32_t>(g() % 50);
        // Eight codes about a point of each 32 x 32 block: at most 64 distinct pairs in a block, and rows that
        // differ from block to block.
        Bytes codes(std::size_t{din} * dout);
        for (unsigned i = 0; i < din; ++i)
            for (unsigned o = 0; o < dout; ++o)
                codes[std::size_t{i} * dout + o] = static_cast<std::uint8_t>(
                    zp - 23 + static_cast<std::int32_t>(g() % 8 + 8 * (i / 32) + 24 * (o / 32)));
        Filter filter(1, 1, din, dout);
        for (std::size_t k = 0; k < codes.size(); ++k)
            filter.v[k] = fx::conv::signed_weight(codes[k], zp, 65536);
        const wmodel::Dims4 d{1, 1, din, dout};
        const std::string m = main_of(code);
        const std::vector<TensorArg> consts = {
            TensorArg("fB", {1, 1, din, dout}).quant(1.0f, zp).data(codes),
            TensorArg("s4", {1, 1, 1, 1}),
            TensorArg("fs", {1, 1, 1, dout}).quant(1.0f / 65536, 0).data(std::vector<std::int32_t>(dout, 65536)),
            floats({0}),
            floats({32, 32}),               // Bo, Bi
            floats({32, 32, dout / 32, 3}), // P0 = Bo, P1 = Bi, P2 = No, P3 = Ni
        };
        const std::uint32_t rows = (din / 32) * (dout / 32);
        const std::string convert = packed ? "ConvLayer.opt.convert_weights_to_signed.packed"
                                           : "ConvLayer.opt.convert_weights_to_signed.shuffled";
        const std::vector<PrepNode> nodes = {
            {convert + "@" + m + ".fB.t.fs.t",
             {PrepRef::constant(0), PrepRef::constant(1), PrepRef::constant(2), PrepRef::constant(3)},
             tcm_weights(m, d)},
            {"generate_codebook@fH." + m + ".t",
             {PrepRef::node_out(0), PrepRef::constant(4)},
             TensorArg("fH", {1, 1, rows, 65}).quant(1.0f, 0)},
            {"vector_quantize@" + m + "*2.fH.t",
             {PrepRef::node_out(0), PrepRef::node_out(1), PrepRef::constant(4)},
             tcm_weights(m, d)},
            {"compress_vector_quant_vals@" + m + "*2", {PrepRef::node_out(2)}, tcm_weights(m, d)},
            {"shuffle_codebook@fH*2", {PrepRef::node_out(1)}, TensorArg("fH", {1, 1, rows, 64}).quant(1.0f, 0)},
            {"ConvLayer.opt.weights_to_vtcm@" + code + "." + m + ".", {PrepRef::node_out(3)}, tcm_weights(code, d)},
            {"flat_to_vtcm@FH.fH.", {PrepRef::node_out(4)}, TensorArg("FH", {1, 1, rows, 64}).quant(1.0f, 0)},
            {"ConvLayer.opt.expand_vector_quant_to_pc_int8_weights@" + code + "*2.FH.t",
             {PrepRef::node_out(5), PrepRef::node_out(6), PrepRef::constant(5)},
             tcm_weights(code, d),
             3},
        };
        PrepConvCase c;
        c.weights = code;
        c.f = 1;
        c.din = din;
        c.dout = dout;
        expect_conv(c, filter, false, consts, nodes, 5);
    }
}

// Signed nibbles of a weight tensor's storage and their products with a scale per storage byte, saturated;
// the packed image holds two storage vectors in one.
struct Nibbles {
    Bytes packed, expanded;
};
template <typename ScaleOf> Nibbles nibbles(std::size_t bytes, std::mt19937 &g, ScaleOf &&scale_of) {
    Nibbles n{Bytes(bytes, 0), Bytes(bytes, 0)};
    for (std::size_t v = 0; v < bytes / 128; ++v)
        for (std::size_t j = 0; j < 128; ++j) {
            const int q = static_cast<int>(g() & 15), s = scale_of(v * 128 + j);
            n.packed[(v / 2) * 128 + j] |= static_cast<std::uint8_t>(v % 2 == 0 ? q : q << 4);
            n.expanded[v * 128 + j] =
                static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp((q >= 8 ? q - 16 : q) * s, -128, 127)));
        }
    return n;
}

TEST(CompressedWeightsE2E, BlockQuantizedWeightsThroughTheVectorForms) {
    struct Case {
        std::string code;
        unsigned f, din, dout, b, slices;
    };
    // Packed 3x3 with blocks of 16, 32 and 64; shuffled 1x1 with ten blocks in three slices.
    const Case cases[] = {{"Xpb", 3, 64, 64, 16, 1},  {"Xpb", 3, 64, 64, 32, 1},  {"Xpb", 3, 64, 64, 64, 1},
                          {"Xsb", 1, 160, 32, 16, 3}, {"Xsb", 1, 320, 32, 32, 3}, {"Xsb", 1, 640, 32, 64, 3}};
    std::mt19937 g(17);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.code << " block " << k.b);
        const wmodel::Dims4 d{k.f, k.f, k.din, k.dout};
        const bool packed = k.code == "Xpb", per_group = packed || k.b <= 32;
        const unsigned p0 = packed ? k.f * k.f * k.din / k.b : k.din / k.b;
        const std::size_t blocks = per_group ? std::size_t{p0} * (k.dout / 32) : p0;
        Bytes scales(blocks * (per_group ? 32 : k.dout));
        for (auto &s : scales)
            s = static_cast<std::uint8_t>(g() % 40);
        const std::size_t block_bytes = d.count() / blocks;
        const Nibbles n = nibbles(d.count(), g, [&](std::size_t x) {
            const std::size_t o = packed ? (x % 128) / 4 : ((x / 1024) % (k.dout / 32)) * 32 + (x % 128) / 4;
            return int{scales[(x / block_bytes) * (per_group ? 32 : k.dout) + (per_group ? o % 32 : o)]};
        });
        Bytes in(d.count(), 0);
        std::copy(n.packed.begin(), n.packed.begin() + static_cast<std::ptrdiff_t>(d.count() / 2), in.begin());
        const std::string m = main_of(k.code);
        const std::vector<TensorArg> consts = {
            stored_weights(m, d, in),
            TensorArg("fB", {1, 1, 1, static_cast<std::uint32_t>(scales.size())}).quant(1.0f, 0).data(scales),
            floats({float(p0), 0, 0, float(k.b)})};
        const std::vector<PrepNode> nodes = {
            {"ConvLayer.opt.weights_to_vtcm@" + k.code + "." + m + ".", {PrepRef::constant(0)}, tcm_weights(k.code, d)},
            {"flat_to_vtcm@FB.fB.",
             {PrepRef::constant(1)},
             TensorArg("FB", {1, 1, 1, static_cast<std::uint32_t>(scales.size())}).quant(1.0f, 0)},
            {"ConvLayer.opt.expand_block_quant_to_pc_int8_weights@" + k.code + "*2.FB.t",
             {PrepRef::node_out(0), PrepRef::node_out(1), PrepRef::constant(2)},
             tcm_weights(k.code, d),
             k.slices},
        };
        PrepConvCase c;
        c.weights = k.code;
        c.f = k.f;
        c.din = k.din;
        c.dout = k.dout;
        c.out_h = 3;
        c.out_w = 5;
        expect_conv(c, filter_of(n.expanded, conv_layout(k.code), k.f, k.din, k.dout), false, consts, nodes, 23);
    }
}

// The planes of width w for random codes, from the table of where each code's bits go (high bits first:
// plane, top bit, bottom bit), and the bytes the codes decode to.
struct Piece {
    int plane, hi, lo;
};
const std::vector<std::vector<Piece>> &code_table(unsigned w) {
    static const std::vector<std::vector<Piece>> t[6] = {
        {{{0, 7, 6}}, {{0, 5, 4}}, {{0, 3, 2}}, {{0, 1, 0}}},
        {{{0, 7, 5}},
         {{0, 4, 2}},
         {{1, 7, 7}, {0, 1, 0}},
         {{1, 6, 4}},
         {{1, 3, 1}},
         {{2, 7, 6}, {1, 0, 0}},
         {{2, 5, 3}},
         {{2, 2, 0}}},
        {{{0, 7, 4}}, {{0, 3, 0}}},
        {{{0, 7, 3}},
         {{1, 7, 6}, {0, 2, 0}},
         {{1, 5, 1}},
         {{2, 7, 4}, {1, 0, 0}},
         {{3, 7, 7}, {2, 3, 0}},
         {{3, 6, 2}},
         {{4, 7, 5}, {3, 1, 0}},
         {{4, 4, 0}}},
        {{{0, 7, 2}}, {{1, 7, 4}, {0, 1, 0}}, {{2, 7, 6}, {1, 3, 0}}, {{2, 5, 0}}},
        {{{0, 7, 1}},
         {{1, 7, 2}, {0, 0, 0}},
         {{2, 7, 3}, {1, 1, 0}},
         {{3, 7, 4}, {2, 2, 0}},
         {{4, 7, 5}, {3, 3, 0}},
         {{5, 7, 6}, {4, 4, 0}},
         {{6, 7, 7}, {5, 5, 0}},
         {{6, 6, 0}}},
    };
    return t[w - 2];
}
struct Planes {
    Bytes stream, decoded;
};
Planes encode(unsigned w, std::size_t vectors, std::mt19937 &g) {
    const auto &table = code_table(w);
    Planes p{{}, Bytes(vectors * 128, 0)};
    for (std::size_t v0 = 0; v0 < vectors; v0 += table.size()) {
        Bytes group(7 * 128, 0);
        int used = 0;
        for (std::size_t k = 0; k < table.size() && v0 + k < vectors; ++k)
            for (std::size_t j = 0; j < 128; ++j) {
                const unsigned code = g() & ((1u << w) - 1);
                p.decoded[(v0 + k) * 128 + j] = static_cast<std::uint8_t>(code << (8 - w));
                int bit = static_cast<int>(w) - 1;
                for (const Piece &pc : table[k]) {
                    used = std::max(used, pc.plane + 1);
                    for (int b = pc.hi; b >= pc.lo; --b, --bit)
                        if (code >> bit & 1) group[std::size_t(pc.plane) * 128 + j] |= std::uint8_t(1u << b);
                }
            }
        p.stream.insert(p.stream.end(), group.begin(), group.begin() + used * 128);
    }
    return p;
}

TEST(CompressedWeightsE2E, BitPlaneStreamsOfEveryWidthThroughEachLayout) {
    std::mt19937 g(29);
    for (const std::string code : {"Xwb", "Xpb", "Xsb"})
        for (unsigned w = 2; w <= 7; ++w) {
            const bool shift = w == 4 || w == 6;
            SCOPED_TRACE(testing::Message() << code << " width " << w << (shift ? " shifted" : ""));
            // 3x3 x 32 x 32: 72 vectors, a partial last group for widths 3, 5 and 7.
            const wmodel::Dims4 d{3, 3, 32, 32};
            Planes p = encode(w, d.count() / 128, g);
            Bytes weights = p.decoded;
            if (shift)
                for (std::size_t l = 0; l < weights.size(); l += 2) {
                    const unsigned v = (weights[l] | weights[l + 1] << 8) >> 4;
                    weights[l] = static_cast<std::uint8_t>(v);
                    weights[l + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            const std::string key = code == "Xwb"   ? "ConvLayer.opt.decompress_weights@Xwb.FB.t.ni"
                                    : code == "Xpb" ? "ConvLayer.opt.decompress_weights.packed@Xpb.FB.t.ni"
                                                    : "ConvLayer.opt.decompress_weights.shuffled@Xsb.FB.t.ni";
            const auto n = static_cast<std::uint32_t>(p.stream.size());
            const std::vector<TensorArg> consts = {TensorArg("fB", {1, 1, 1, n}).quant(1.0f, 0).data(p.stream),
                                                   word(static_cast<std::int32_t>(w << 14)),
                                                   TensorArg("ni", {}).data<std::int32_t>({shift ? 1 : 0})};
            const std::vector<PrepNode> nodes = {
                {"flat_to_vtcm@FB.fB.", {PrepRef::constant(0)}, TensorArg("FB", {1, 1, 1, n}).quant(1.0f, 0)},
                {key, {PrepRef::node_out(0), PrepRef::constant(1), PrepRef::constant(2)}, tcm_weights(code, d)},
            };
            PrepConvCase c;
            c.weights = code;
            expect_conv(c, filter_of(weights, conv_layout(code), 3, 32, 32), false, consts, nodes, 31);
        }
}

TEST(CompressedWeightsE2E, GroupedConvolutionsFromCompactedWeights) {
    struct Case {
        unsigned g, dout;
        bool channelwise;
    };
    std::mt19937 rng(41);
    for (const Case k : {Case{8, 32, false}, Case{16, 32, false}, Case{8, 64, true}}) {
        SCOPED_TRACE(testing::Message() << "g = " << k.g << (k.channelwise ? ", channelwise over 64" : ""));
        // Block-diagonal weights: output o's non-zero weights on the input channels of its group, within its
        // block (channelwise: input channel i of block o / 32).
        Filter dense(3, 3, 32, k.dout);
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 3; ++c)
                for (unsigned i = 0; i < 32; ++i)
                    for (unsigned o = 0; o < k.dout; ++o)
                        if (i / k.g == (o % 32) / k.g)
                            dense.at(r, c, i, o) = static_cast<std::int8_t>(static_cast<int>(rng() % 256) - 128);
        const wmodel::Dims4 in_d{3, 3, 32, k.dout}, out_d{3, 3, 4 * ((k.g + 3) / 4), k.dout};
        const std::vector<std::int8_t> placed = fx::conv::place_weights(dense, fx::conv::Layout::pb);
        const std::vector<TensorArg> consts = {stored_weights("xpb", in_d, Bytes(placed.begin(), placed.end())),
                                               word(static_cast<std::int32_t>(k.g << 8)), word(0)};
        const std::vector<PrepNode> nodes = {
            {"ConvLayer.opt.grpconv_weights@xpb*2.t*2",
             {PrepRef::constant(0), PrepRef::constant(1), PrepRef::constant(2)},
             tcm_weights("xpb", out_d)},
            {"ConvLayer.opt.weights_to_vtcm@Xpb.xpb.", {PrepRef::node_out(0)}, tcm_weights("Xpb", out_d)},
        };
        PrepConvCase c;
        c.din = k.channelwise ? 64 : 32;
        c.dout = k.dout;
        c.flag_word = k.g << 8 | (k.channelwise ? 2u : 0u);
        expect_conv(c, dense, k.channelwise, consts, nodes, 43);
    }
}

} // namespace
