// The flat float matrix products as composed graphs run them, seen only through the exported kestrel_nn_*
// functions: the caller's A against a B stored with the graph as a constant (whose panels the compiled product
// packs once), or against a B the caller binds at each execution; MatMul, MatMul_bias (and its .const form)
// and Batch_MatMul, on one row and several, over shapes past the register tiles (6 rows, 64 columns) and the
// depth blocks (128), with special values; with and without the environment's vector workers. Every output is
// the element loop's chain, computed here from the products' meaning: s = start (0 or the bias), then
// s = fma(a, b, s) over the depth in order, one rounding a step. A patch that replaces the graph's constants
// is honoured by the next execution.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "graph/graph_patch_fixture.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/pickle_writer.h"
#include "support/rng.h"

namespace {

using fx::chain::Node;
using fx::chain::Ref;

enum class Product { matmul, bias, bias_const, batch };

struct Case {
    const char *what;
    Product product;
    std::uint32_t batches, heads, m, k, n;
    bool special;
};

const char *key_of(Product p) {
    switch (p) {
    case Product::matmul:
        return "MatMul@ff*3";
    case Product::bias:
        return "MatMul_bias@ff*4";
    case Product::bias_const:
        return "MatMul_bias.const@ff*4";
    case Product::batch:
        return "Batch_MatMul@ff*3";
    }
    return "";
}

// Mostly ordinary values; with special, about one in 400 an infinity, the default NaN, a signed zero, a
// subnormal or a value whose products overflow or underflow (rare enough that most chains still end finite).
float value(support::Rng &g, bool special) {
    if (special && g.uniform<int>(0, 399) == 0) {
        const float edges[] = {std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::bit_cast<float>(0xFFC00000u),
                               0.0f,
                               -0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               -2.0e-39f,
                               3.0e30f,
                               -1.0e-30f};
        return edges[g.uniform<int>(0, static_cast<int>(std::size(edges)) - 1)];
    }
    return g.uniform_real(-2.0f, 2.0f);
}
std::vector<float> values(support::Rng &g, std::size_t n, bool special) {
    std::vector<float> v(n);
    for (float &x : v)
        x = value(g, special);
    return v;
}

// The operands: A as [batches, heads, m, k]; B as [batches, 1, n, k] for the products with the transpose of B
// (MatMul reads only its first batch), [batches, heads, k, n] for Batch_MatMul; the bias [1, 1, 1, n].
struct Operands {
    std::vector<std::uint32_t> a_dims, b_dims, out_dims;
    std::vector<float> a, b, bias;
};
Operands draw(const Case &c, support::Rng &g) {
    Operands o;
    const bool batch = c.product == Product::batch;
    o.a_dims = {c.batches, c.heads, c.m, c.k};
    o.b_dims = batch ? std::vector<std::uint32_t>{c.batches, c.heads, c.k, c.n}
                     : std::vector<std::uint32_t>{c.batches, 1, c.n, c.k};
    o.out_dims = {c.batches, c.heads, c.m, c.n};
    o.a = values(g, std::size_t{c.batches} * c.heads * c.m * c.k, c.special);
    o.b = values(g, std::size_t{o.b_dims[0]} * o.b_dims[1] * o.b_dims[2] * o.b_dims[3], c.special);
    o.bias = values(g, c.n, c.special);
    return o;
}

// Each output's chain over the depth, element by element.
std::vector<float> model(const Case &c, const Operands &o) {
    std::vector<float> out(std::size_t{c.batches} * c.heads * c.m * c.n);
    for (std::uint32_t bt = 0; bt < c.batches; ++bt)
        for (std::uint32_t h = 0; h < c.heads; ++h)
            for (std::uint32_t r = 0; r < c.m; ++r)
                for (std::uint32_t col = 0; col < c.n; ++col) {
                    const bool with_bias = c.product == Product::bias || c.product == Product::bias_const;
                    float s = with_bias ? o.bias[col] : 0.0f;
                    for (std::uint32_t i = 0; i < c.k; ++i) {
                        const float x = o.a[((std::size_t{bt} * c.heads + h) * c.m + r) * c.k + i];
                        float y = 0;
                        switch (c.product) {
                        case Product::matmul: // B's first batch, for every batch of A
                            y = o.b[std::size_t{col} * c.k + i];
                            break;
                        case Product::bias:
                        case Product::bias_const:
                            y = o.b[(std::size_t{bt} * c.n + col) * c.k + i];
                            break;
                        case Product::batch:
                            y = o.b[((std::size_t{bt} * c.heads + h) * c.k + i) * c.n + col];
                            break;
                        }
                        s = std::fma(x, y, s);
                    }
                    out[((std::size_t{bt} * c.heads + h) * c.m + r) * c.n + col] = s;
                }
    return out;
}

// The graph: A is graph input 0; B a constant, or graph input 1 when b_is_input; the bias a constant.
fx::graph::WordStream product_graph(const Case &c, const Operands &o, bool b_is_input,
                                    std::optional<std::uint32_t> patch_checksum = std::nullopt) {
    std::vector<fx::TensorArg> inputs{fx::TensorArg("ff", o.a_dims)};
    std::vector<fx::TensorArg> constants;
    std::vector<Ref> in{Ref::input(0)};
    if (b_is_input) {
        inputs.push_back(fx::TensorArg("ff", o.b_dims));
        in.push_back(Ref::input(1));
    } else {
        constants.push_back(fx::TensorArg("ff", o.b_dims).data(o.b));
        in.push_back(Ref::constant(0));
    }
    if (c.product == Product::bias || c.product == Product::bias_const) {
        in.push_back(Ref::constant(static_cast<std::uint32_t>(constants.size())));
        constants.push_back(fx::TensorArg("ff", {1, 1, 1, c.n}).data(o.bias));
    }
    const std::vector<Node> nodes{{key_of(c.product), fx::TensorArg("ff", o.out_dims), in}};
    return fx::chain::dag(inputs, constants, nodes, "", false, patch_checksum);
}

::testing::AssertionResult same_bits(const std::vector<float> &got, const std::vector<float> &want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " outputs, not " << want.size();
    std::size_t bad = 0, first = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]) && bad++ == 0) first = i;
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " outputs differ, the first " << first << ": " << got[first]
                                         << " where the element loop gives " << want[first];
}

class MatmulFloatConstE2E : public fx::chain::EngineTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(e.load()) << dlerror();
        ASSERT_EQ(e.open(GetParam() ? "&kesnn_workers=1" : "&kesnn_workers=0", &env), 0);
    }

    // One execution of a restored graph: A, and B when it is an input; the output, or empty when it failed.
    std::vector<float> execute(std::uint32_t graph, const Operands &o, bool b_is_input) {
        std::vector<float> a = o.a, b = o.b;
        std::vector<float> out(std::size_t{o.out_dims[0]} * o.out_dims[1] * o.out_dims[2] * o.out_dims[3], -1234.0f);
        const kestrel_nn_tensordef in[2] = {fx::tensordef(o.a_dims, a), fx::tensordef(o.b_dims, b)};
        kestrel_nn_tensordef to = fx::tensordef(o.out_dims, out);
        const int rc = e.execute(env, graph, in, b_is_input ? 2u : 1u, &to, 1);
        EXPECT_EQ(rc, 0);
        return rc == 0 ? out : std::vector<float>{};
    }
};

const Case kCases[] = {
    {"MatMul, one row, depth 1024, 1024 columns", Product::matmul, 1, 1, 1, 1024, 1024, false},
    {"MatMul, one row, depth 300, 130 columns, special values", Product::matmul, 1, 1, 1, 300, 130, true},
    {"MatMul, 7 rows, depth 129, 70 columns", Product::matmul, 1, 1, 7, 129, 70, true},
    {"MatMul, 2 batches of 13 rows against B's first plane", Product::matmul, 2, 1, 13, 65, 17, true},
    {"MatMul, depth 1, one column", Product::matmul, 1, 1, 3, 1, 1, false},
    {"MatMul_bias, one row, depth 257, 65 columns", Product::bias, 1, 1, 1, 257, 65, true},
    {"MatMul_bias, 2 batches of 6 rows, depth 128, 64 columns", Product::bias, 2, 1, 6, 128, 64, true},
    {"MatMul_bias.const, 9 rows, depth 200, 33 columns", Product::bias_const, 1, 1, 9, 200, 33, true},
    {"Batch_MatMul, 2 x 2 planes of one row, depth 130, 81 columns", Product::batch, 2, 2, 1, 130, 81, true},
    {"Batch_MatMul, 1 x 3 planes of 8 rows, depth 17, 48 columns", Product::batch, 1, 3, 8, 17, 48, false},
    // Large enough that the workers take runs of columns, some runs crossing from one plane into the next.
    {"MatMul, 9 rows, depth 520, 200 columns, special values", Product::matmul, 1, 1, 9, 520, 200, true},
    {"MatMul_bias, 3 batches of 2 rows, depth 700, 150 columns, special values", Product::bias, 3, 1, 2, 700, 150,
     true},
    {"Batch_MatMul, 2 x 3 planes of 5 rows, depth 300, 100 columns, special values", Product::batch, 2, 3, 5, 300, 100,
     true},
};

// A constant B (its panels packed at compile) and a B bound by the caller give the element loop's bits, on
// every execution.
TEST_P(MatmulFloatConstE2E, ConstantAndBoundBGiveTheElementLoopsBits) {
    support::Rng g(0x82F, support::Rng::test_name_salt());
    for (const Case &c : kCases)
        for (const bool b_is_input : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (b_is_input ? ", B bound by the caller" : ", B a constant"));
            const Operands o = draw(c, g);
            const std::vector<float> want = model(c, o);
            const std::uint32_t graph = restore(product_graph(c, o, b_is_input));
            ASSERT_NE(graph, 0u);
            for (int run = 0; run < 2; ++run)
                EXPECT_TRUE(same_bits(execute(graph, o, b_is_input), want)) << "execution " << run;
            EXPECT_EQ(e.del(env, graph), 0);
        }
}

// A patch rewrites the constants (B and the bias) in place after the graph has run: the next execution gives
// the new constants' products, not the panels packed from the old ones; a second patch back restores the first.
TEST_P(MatmulFloatConstE2E, APatchOfTheConstantsIsHonoured) {
    using ApplyPatch = decltype(&kestrel_nn_apply_graph_patch);
    const auto apply = reinterpret_cast<ApplyPatch>(dlsym(e.lib, "kestrel_nn_apply_graph_patch"));
    ASSERT_NE(apply, nullptr);
    support::Rng g(0x82E, support::Rng::test_name_salt());
    const Case cases[] = {
        {"MatMul, one row", Product::matmul, 1, 1, 1, 300, 130, false},
        {"MatMul_bias, 7 rows", Product::bias, 1, 1, 7, 129, 70, true},
        {"Batch_MatMul, 2 planes", Product::batch, 1, 2, 3, 40, 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Operands first = draw(c, g);
        Operands second = draw(c, g);
        second.a = first.a;
        const std::uint32_t graph = restore(product_graph(c, first, false, gp::kChecksum));
        ASSERT_NE(graph, 0u);
        EXPECT_TRUE(same_bits(execute(graph, first, false), model(c, first)));
        for (const Operands *now : {static_cast<const Operands *>(&second), &first}) {
            // The pool as the graph stores its constants: B, then the bias.
            std::vector<fx::TensorArg> consts{fx::TensorArg("ff", now->b_dims).data(now->b)};
            if (c.product == Product::bias) consts.push_back(fx::TensorArg("ff", {1, 1, 1, c.n}).data(now->bias));
            gp::PatchSpec p;
            p.records.push_back(gp::const_pool_record(1, fx::chain::const_pool(consts, 256).pool.data));
            const fx::graph::ExactBuffer buf(gp::patch(p));
            ASSERT_EQ(apply(env, graph, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length())),
                      0);
            EXPECT_TRUE(same_bits(execute(graph, *now, false), model(c, *now)))
                << (now == &second ? "after the patch" : "after the patch back");
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, MatmulFloatConstE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Workers" : "OneThread"; });

} // namespace
