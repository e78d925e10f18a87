// The batch filter inside whole graphs, seen only through the engine library's exported kestrel_nn_*
// functions: a float activation filtered by the float reference layer (also with a filter that the graph
// builds with identity channels), and a crouton activation (8-bit from a flat graph input, 16-bit from a
// constant) filtered along its batches by the reference layer in one graph and by the vector layer in
// another, whose taps and bias-and-scale words the two preparation operators of the same graph compute from
// the filter, biases and scales. The vector graph's codes equal the integer model's (fed with the models of
// the preparations) and lie within one code of the reference graph's, which equal the single-precision
// model's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "batch_filter_case.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"

namespace {

using namespace bfcase;
using fx::chain::Node;
using fx::chain::Ref;

struct Quant {
    float scale;
    int offset;
};

struct Layout {
    bool wide;
    Dims out;
    long f;
    Quant x, g; // activation (input and output) and filter quantization
    long r;     // the final shift: the scale words' shift fields come to about R + 1 + log2(s sg)
};

class BatchFilterE2E : public fx::chain::EngineTest {
protected:
    // Runs the graph on the flat input x and returns the output's codes as bytes.
    std::vector<std::uint8_t> run(const fx::graph::WordStream &stream, const TensorArg &x, const Dims &out_dims,
                                  unsigned element_bytes) {
        const std::uint32_t graph = restore(stream);
        std::vector<std::uint8_t> out(count(out_dims) * element_bytes, 0xEE);
        if (graph == 0) return {};
        std::vector<std::uint8_t> in = x.raw();
        kestrel_nn_tensordef ti = fx::tensordef(x.dims(), in), to = fx::tensordef(out_dims, out);
        EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        return out;
    }

    void check(const Layout &s, unsigned seed) {
        std::mt19937 rng(seed);
        const std::string c = s.wide ? "cH" : "cB", flat = s.wide ? "fH" : "fB";
        const unsigned eb = s.wide ? 2 : 1;
        const long d = s.out[3];
        Dims in_dims = s.out;
        in_dims[0] = static_cast<std::uint32_t>(s.out[0] + s.f - 1);
        // The 8-bit activation comes in as the graph's input; the 16-bit one is a constant of the graph (no
        // flat 16-bit graph input exists to convert from), beside an input the graph does not read.
        TensorArg x = TensorArg(flat, in_dims).quant(s.x.scale, s.x.offset);
        fill_codes(x, rng);
        TensorArg xc = TensorArg(c, in_dims).quant(s.x.scale, s.x.offset).bytes(x.raw());
        TensorArg graph_in = s.wide ? TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data<std::uint8_t>({0}) : x;
        TensorArg filter = TensorArg("fB", {std::uint32_t(s.f), 1, 1, std::uint32_t(d)}).quant(s.g.scale, s.g.offset);
        fill_codes(filter, rng);
        const TensorArg bias = random_floats({1, 1, 1, std::uint32_t(d)}, rng, -0.5f, 0.5f);
        const TensorArg scale = random_floats({1, 1, 1, std::uint32_t(d)}, rng, 0.5f, 2.0f);

        // The vector graph's real factors: code = acc K_c with K_c = s_c sx sg / so (so = sx here), reached as
        // f 2^(X6 - R) with f = X3 x scale operand, X3 = 2^(R - X6); the output's zero point is folded into the
        // bias operand (b_c + zo so / s_c), the words counting in units of sx sg.
        const long r = s.r, x6 = 1;
        std::vector<float> k(d), b2(d);
        for (long i = 0; i < d; ++i) {
            k[i] = scale.get<float>(i) * s.g.scale;
            b2[i] = bias.get<float>(i) + float(s.x.offset) * s.x.scale / scale.get<float>(i);
        }
        const float x3 = std::ldexp(1.0f, int(r - x6));
        const TensorArg vb = volcase::floats({1, 1, 1, std::uint32_t(d)}, b2),
                        vk = volcase::floats({1, 1, 1, std::uint32_t(d)}, k);
        const auto one = [](float v) { return volcase::floats({1, 1, 1, 1}, {v}); };
        const TensorArg x7 = volcase::floats({1, 1, 1, 1}, {s.wide ? 1.0f : 0.0f});

        const Dims tap_dims{std::uint32_t(s.f), 1, 1, std::uint32_t(2 * d)}, word_dims{1, 1, 2, std::uint32_t(d)};
        TensorArg taps = TensorArg("fh", tap_dims).quant(1.0f, 0);
        TensorArg words = TensorArg("fs", word_dims).quant(s.x.scale * s.g.scale, 0);
        TensorArg out = TensorArg(c, s.out).quant(s.x.scale, s.x.offset);

        std::vector<TensorArg> constants = {
            filter,    bias,           scale, vb,           vk, one(x3), one(float(s.x.offset) + 0.25f),
            one(0.0f), one(float(x6)), x7,    one(float(r))};
        const Ref act = s.wide ? Ref::constant(11) : Ref::node(0);
        if (s.wide) constants.push_back(xc);
        std::vector<Node> prefix;
        if (!s.wide) prefix.push_back({"ForceFormat_Crouton@cB.fB", xc, {Ref::x()}});
        const auto at = [&](std::uint32_t i) { return Ref::node(std::uint32_t(prefix.size()) + i); };

        std::vector<Node> ref_nodes = prefix, vec_nodes = prefix;
        ref_nodes.push_back(
            {"BatchFilterLayer@" + c + "*2.fB.t*2", out, {act, Ref::constant(0), Ref::constant(1), Ref::constant(2)}});
        ref_nodes.push_back(
            {"ForceFormat_Flat@" + flat + "." + c, TensorArg(flat, s.out).quant(s.x.scale, s.x.offset), {at(0)}});
        vec_nodes.push_back({"BatchFilter.weight_prepare@fh.fB", taps, {Ref::constant(0)}});
        vec_nodes.push_back({"BatchFilter.bias_scale_prepare@fs.fB.t*7",
                             words,
                             {Ref::constant(0), Ref::constant(3), Ref::constant(4), Ref::constant(5), Ref::constant(6),
                              Ref::constant(7), Ref::constant(8), Ref::constant(9)}});
        vec_nodes.push_back({"BatchFilterLayer.opt@" + c + "*2.fh.fs.t", out, {act, at(0), at(1), Ref::constant(10)}});
        vec_nodes.push_back(
            {"ForceFormat_Flat@" + flat + "." + c, TensorArg(flat, s.out).quant(s.x.scale, s.x.offset), {at(2)}});

        const std::vector<std::uint8_t> ref_codes =
            run(fx::chain::dag(std::vector<TensorArg>{graph_in}, constants, ref_nodes, flat), graph_in, s.out, eb);
        const std::vector<std::uint8_t> vec_codes =
            run(fx::chain::dag(std::vector<TensorArg>{graph_in}, constants, vec_nodes, flat), graph_in, s.out, eb);
        ASSERT_EQ(ref_codes.size(), count(s.out) * eb);
        ASSERT_EQ(vec_codes.size(), count(s.out) * eb);

        // The models: the reference layer's, and the vector layer's over the preparations' models.
        TensorArg want_ref =
            TensorArg(flat, s.out).quant(s.x.scale, s.x.offset).bytes(std::vector<std::uint8_t>(count(s.out) * eb));
        reference_model(x, filter, bias, scale, want_ref);
        weight_prepare_model(filter, taps.bytes(std::vector<std::uint8_t>(count(tap_dims) * 2)));
        bias_scale_model(filter, vb, vk, x3, s.x.offset + 0.25, 0.0, double(x6), s.wide ? 1.0 : 0.0,
                         words.bytes(std::vector<std::uint8_t>(count(word_dims) * 4)));
        TensorArg want_vec = TensorArg(flat, s.out).bytes(std::vector<std::uint8_t>(count(s.out) * eb));
        vector_model(x, taps, words, r, want_vec);

        EXPECT_EQ(ref_codes, want_ref.raw());
        EXPECT_EQ(vec_codes, want_vec.raw());
        unsigned far = 0, off = 0;
        for (std::size_t i = 0; i < count(s.out); ++i) {
            const long a = eb == 1 ? long(ref_codes[i]) : long(ref_codes[2 * i] | ref_codes[2 * i + 1] << 8);
            const long b = eb == 1 ? long(vec_codes[i]) : long(vec_codes[2 * i] | vec_codes[2 * i + 1] << 8);
            far += std::abs(a - b) > 1;
            off += a != b;
        }
        EXPECT_EQ(far, 0u) << off << " of " << count(s.out) << " codes differ by one";
    }
};

// The float reference layer on a flat graph input: every output bit equals the single-precision model's.
TEST_F(BatchFilterE2E, FloatReferenceLayerEqualsTheModel) {
    std::mt19937 rng(0xBFE0);
    const Dims in_dims{6, 3, 5, 7}, out_dims{3, 3, 5, 7};
    const TensorArg x = random_floats(in_dims, rng, -2.0f, 2.0f);
    const TensorArg filter = random_floats({4, 1, 1, 7}, rng, -1.0f, 1.0f);
    const TensorArg bias = random_floats({1, 1, 1, 7}, rng, -1.0f, 1.0f);
    const TensorArg scale = random_floats({1, 1, 1, 7}, rng, 0.5f, 2.0f);
    const std::vector<Node> nodes = {{"BatchFilterLayer@ff*3.t*2",
                                      TensorArg("ff", out_dims),
                                      {Ref::x(), Ref::constant(0), Ref::constant(1), Ref::constant(2)}}};
    const std::vector<std::uint8_t> got = run(fx::chain::dag(x, {filter, bias, scale}, nodes), x, out_dims, 4);
    TensorArg want = TensorArg("ff", out_dims).data(std::vector<float>(count(out_dims)));
    reference_model(x, filter, bias, scale, want);
    EXPECT_EQ(got, want.raw());
}

// A filter built in the graph from two filters and an identity channel feeds the float layer: channels 0 and
// 1 take P's taps, channel 2 Q's, and channel 3 passes the middle batch of each window through (scale 1,
// bias 0).
TEST_F(BatchFilterE2E, FilterWithIdentityChannelFeedsTheLayer) {
    std::mt19937 rng(0xBFE3);
    const Dims in_dims{5, 2, 3, 4}, out_dims{3, 2, 3, 4};
    const TensorArg x = random_floats(in_dims, rng, -2.0f, 2.0f);
    const TensorArg p = random_floats({3, 1, 1, 2}, rng, -1.0f, 1.0f),
                    q = random_floats({3, 1, 1, 1}, rng, -1.0f, 1.0f);
    const TensorArg bias = volcase::floats({1, 1, 1, 4}, {0.25f, -0.5f, 0.125f, 0.0f});
    const TensorArg scale = volcase::floats({1, 1, 1, 4}, {1.5f, 0.75f, 2.0f, 1.0f});
    const std::vector<Node> nodes = {
        {"SS_53_weights@t*3", TensorArg("ff", {3, 1, 1, 4}), {Ref::constant(0), Ref::constant(1)}},
        {"BatchFilterLayer@ff*3.t*2",
         TensorArg("ff", out_dims),
         {Ref::x(), Ref::node(0), Ref::constant(2), Ref::constant(3)}}};
    const std::vector<std::uint8_t> got = run(fx::chain::dag(x, {p, q, bias, scale}, nodes), x, out_dims, 4);
    std::vector<float> taps;
    for (long k = 0; k < 3; ++k)
        for (const float v : {p.get<float>(std::size_t(2 * k)), p.get<float>(std::size_t(2 * k + 1)),
                              q.get<float>(std::size_t(k)), k == 1 ? 1.0f : 0.0f})
            taps.push_back(v);
    TensorArg want = TensorArg("ff", out_dims).data(std::vector<float>(count(out_dims)));
    reference_model(x, volcase::floats({3, 1, 1, 4}, taps), bias, scale, want);
    EXPECT_EQ(got, want.raw());
    // Channel 3 is the middle batch itself.
    for (long a = 0; a < 3; ++a)
        EXPECT_EQ(want.get<float>(index_of(out_dims, {a, 1, 2, 3})), x.get<float>(index_of(in_dims, {a + 1, 1, 2, 3})));
}

TEST_F(BatchFilterE2E, EightBitVectorLayerFollowsTheReference) {
    check({false, {2, 5, 9, 40}, 3, {0.02f, 120}, {0.01f, 128}, 16}, 0xBFE1);
}

TEST_F(BatchFilterE2E, SixteenBitVectorLayerFollowsTheReference) {
    check({true, {2, 5, 9, 40}, 3, {0.0004f, 10000}, {0.0001f, 128}, 15}, 0xBFE2);
}

} // namespace
