// Top-k inside whole graphs, seen only through the engine library's exported kestrel_nn_* functions, with
// two graph outputs per execution (the values and the Int32 indices): the caller's floats quantized, the
// 8-bit heap top-k or Top256 over their rows, the values dequantized; and the floats cast to fp16 into the
// 16-bit top-64. Each equals a model of the family's contract: the first k of a row sorted by value, the
// larger index first among equal values (the inputs lie on the quantizer's grid and are fp16 values, so no
// conversion reorders or merges them).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/chain_graph.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;

constexpr float kScale = 1.0f / 16;
constexpr std::int32_t kOffset = 128;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

// Per row of D, the first k values and their indices by (value, index) descending.
void model(const std::vector<float> &x, std::uint32_t D, std::uint32_t k, std::vector<float> &v,
           std::vector<std::int32_t> &ix) {
    for (std::size_t r = 0; r < x.size() / D; ++r) {
        std::vector<std::uint32_t> e(D);
        for (std::uint32_t i = 0; i < D; ++i)
            e[i] = i;
        std::sort(e.begin(), e.end(), [&](std::uint32_t a, std::uint32_t b) {
            const float fa = x[r * D + a], fb = x[r * D + b];
            return fa != fb ? fa > fb : a > b;
        });
        for (std::uint32_t j = 0; j < k; ++j)
            v.push_back(x[r * D + e[j]]), ix.push_back(std::int32_t(e[j]));
    }
}

// Scores on a grid of sixteenths in [-4, 4) with many ties.
std::vector<float> scores(std::uint32_t n, std::uint32_t salt) {
    std::vector<float> x(n);
    for (std::uint32_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(static_cast<std::int32_t>((i * 37 + i / 7 * 11 + salt) % 128) - 64) / 16;
    return x;
}

class TopkChainE2E : public fx::chain::EngineTest {
protected:
    // One execution on x with two outputs of these byte sizes.
    void run2(const fx::graph::WordStream &stream, const Dims &in, std::vector<float> x, const Dims &out_dims,
              std::vector<std::uint8_t> &out0, std::vector<std::int32_t> &out1) {
        const std::uint32_t graph = restore(stream);
        ASSERT_NE(graph, 0u);
        kestrel_nn_tensordef ti = fx::tensordef(in, x);
        kestrel_nn_tensordef to[2] = {fx::tensordef(out_dims, out0), fx::tensordef(out_dims, out1)};
        EXPECT_EQ(e.execute(env, graph, &ti, 1, to, 2), 0);
        EXPECT_EQ(e.del(env, graph), 0);
    }
};

TEST_F(TopkChainE2E, QuantizedHeapAndTop256WithDequantizedValues) {
    const struct {
        const char *key;
        Dims in;
        std::uint32_t k;
    } cases[] = {{"TopK@fB.fi.fB.fi", {1, 2, 3, 40}, 5},
                 {"Top256@fB.fi.fB.fi", {1, 1, 3, 1000}, 16},
                 {"Top256@fB.fi.fB.fi", {1, 1, 3, 1000}, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " k " + std::to_string(c.k));
        const Dims od{c.in[0], c.in[1], c.in[2], c.k};
        const std::vector<TensorArg> constants = {
            TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{std::int32_t(c.k)})};
        std::vector<Node> nodes = {
            {"Quantize@fB.ff", TensorArg("fB", c.in).quant(kScale, kOffset), {Ref::x()}},
            {c.key, TensorArg("fB", od).quant(kScale, kOffset), {Ref::node(0), Ref::constant(0)}},
            {"Dequantize@ff.fB", TensorArg("ff", od), {Ref::node(1)}},
        };
        nodes[1].more_outs = {TensorArg("fi", od)};
        nodes[1].graph_outs = {1};
        const std::vector<float> x = scores(count(c.in), c.k);
        std::vector<float> want_v;
        std::vector<std::int32_t> want_i;
        model(x, c.in[3], c.k, want_v, want_i);
        std::vector<std::uint8_t> values(4 * count(od), 0xEE);
        std::vector<std::int32_t> indices(count(od), -7);
        run2(fx::chain::dag(c.in, constants, nodes), c.in, x, od, values, indices);
        std::vector<float> got(count(od));
        std::memcpy(got.data(), values.data(), values.size());
        EXPECT_EQ(got, want_v);
        EXPECT_EQ(indices, want_i);
    }
}

TEST_F(TopkChainE2E, Fp16TopSixtyFour) {
    const Dims in{1, 1, 2, 300}, od{1, 1, 2, 64};
    const std::vector<Node> nodes = {
        {"Cast_fp32_to_fp16_plain@fe.ff", TensorArg("fe", in), {Ref::x()}},
        {"topk_16_k64@fe.fi.fe", TensorArg("fe", od), {Ref::node(0)}, false, 1, {TensorArg("fi", od)}, {1}},
    };
    const std::vector<float> x = scores(count(in), 3);
    std::vector<float> want_v;
    std::vector<std::int32_t> want_i;
    model(x, in[3], 64, want_v, want_i);
    std::vector<std::uint8_t> values(2 * count(od), 0xEE);
    std::vector<std::int32_t> indices(count(od), -7);
    run2(fx::chain::dag(std::vector<TensorArg>{TensorArg("ff", in)}, {}, nodes, "fe"), in, x, od, values, indices);
    std::vector<float> got;
    for (std::size_t i = 0; i < count(od); ++i) {
        std::uint16_t bits;
        std::memcpy(&bits, values.data() + 2 * i, 2);
        got.push_back(float(Float16::from_bits(bits)));
    }
    EXPECT_EQ(got, want_v);
    EXPECT_EQ(indices, want_i);
}

} // namespace
