// The half-precision elementwise operators inside whole graphs, seen only through the engine library's
// exported kestrel_nn_* functions, against the models written from the constructions
// (models/f16unary_model.h, models/f16act_model.h) code for code, and near a double-precision model
// where the chain is smooth: round, reciprocal, power, floor division and sign; exp, log, sqrt and sin; a
// flat log, rsqrt and atan; a comparison choosing between two inputs; the convolution-input fold; and the
// infinity test of a chain that makes infinities of both signs, into the graph's 8-bit output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "models/f16act_model.h"
#include "models/f16unary_model.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
namespace um = fx::f16unary_model;
using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;
using fx::chain::Step;

class Fp16ElementwiseChain : public fx::chain::EngineTest {};

// Multiplies the first four dims, so d needs at least four entries. Widening the first factor
// makes the whole product a size_t instead of a 32-bit one.
std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

TEST_F(Fp16ElementwiseChain, RoundRecipPowFloorDivSign) {
    support::Rng rng(0xF1E2E1, support::Rng::test_name_salt());
    const Dims d{1, 8, 12, 40};
    std::vector<std::uint16_t> y(count(d));
    // Exponents are made as halves from the start, so the graph's constant and the model below use
    // identical bits.
    for (auto &c : y)
        c = m::nearest(rng.uniform_real(-2.0f, 2.0f));
    const std::vector<fx::TensorArg> consts = {fx::TensorArg("ce", d).data(y)};
    // Ref::node(i) is a position in this list, so inserting a node means renumbering the later
    // references. Node 1, the rounded input, is used twice: inverted as the base of the power and
    // again as the divisor.
    const std::vector<Node> nodes = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", d), {Ref::x()}},
        {"ElementwiseRound.fp16@ce*2", fx::TensorArg("ce", d), {Ref::node(0)}},
        {"Recip.fp16@ce*2", fx::TensorArg("ce", d), {Ref::node(1)}},
        {"Pow.fp16@ce*3", fx::TensorArg("ce", d), {Ref::node(2), Ref::constant(0)}},
        {"ElementwiseFloorDiv.fp16@ce*3", fx::TensorArg("ce", d), {Ref::node(3), Ref::node(1)}},
        {"ElementWiseSign_fp16@ce*2", fx::TensorArg("ce", d), {Ref::node(4)}},
        {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", d), {Ref::node(5)}},
    };
    std::vector<float> x(count(d));
    for (auto &v : x)
        v = rng.uniform_real(-9.0f, 9.0f);
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(d, consts, nodes), d, d, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint16_t h = m::nearest(x[i]);
        // The cast comes before the rounding in the graph, so the half is rounded and not the
        // float. nearbyint in the default mode takes halves to even, so 2.5 becomes 2.
        const std::uint16_t r = m::nearest(std::nearbyint(m::value(h)));
        // For x = 2.3 and y = -2: r = 2, its reciprocal is 0.5, the power is 4, and floor(4 / 2) =
        // 2 has sign 1. With y = 1 the quotient is 0.25 and the result 0.
        const std::uint16_t q = um::floor_div(um::pow(um::recip(r), y[i]), r);
        // A NaN quotient is expected to come out of the sign operator as 0, so it is caught before
        // the comparisons.
        const std::uint16_t want =
            m::is_nan(q) ? 0 : m::nearest(m::value(q) > 0 ? 1.0 : (m::value(q) < 0 ? -1.0 : 0.0));
        // Widening a half to float is exact, so narrowing the output again recovers the operator's
        // bits without adding an error.
        ASSERT_EQ(m::nearest(z[i]), want) << "element " << i << ": input " << x[i];
    }
}

TEST_F(Fp16ElementwiseChain, ExpLogSqrtSin) {
    support::Rng rng(0xF1E2E2, support::Rng::test_name_salt());
    const Dims d{1, 8, 12, 40};
    const std::vector<Step> steps = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", d), {}},
        {"ElementWiseExp.fp16@ce*2", fx::TensorArg("ce", d), {}},
        {"fp16_log@ce*2", fx::TensorArg("ce", d), {}},
        {"Sqrt.fp16@ce*2", fx::TensorArg("ce", d), {}},
        {"Sin_fp16@ce*2", fx::TensorArg("ce", d), {}},
        {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", d), {}},
    };
    std::vector<float> x(count(d));
    // The range keeps each stage finite and in its domain: exp(9) is about 8103, well below the
    // largest half 65504, and the log that follows stays near x, thus positive for the root.
    for (auto &v : x)
        v = rng.uniform_real(0.5f, 9.0f);
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(d, steps), d, d, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Read from the inside out, each model call mirrors one operator and returns a half, so
        // rounding builds up as in the graph. The flag true selects the plain root; false, in the
        // next test, its reciprocal.
        const std::uint16_t want = um::sin(um::root(um::log(um::exp(m::nearest(x[i]))), true));
        ASSERT_EQ(m::nearest(z[i]), want) << "element " << i << ": input " << x[i];
        // Exp and log cancel, leaving sin(sqrt(x)). This bound checks the result against plain
        // mathematics, so an error shared by the model and the operators would still show.
        EXPECT_NEAR(z[i], std::sin(std::sqrt(double(m::fv(m::nearest(x[i]))))), 1e-2) << "element " << i;
    }
}

TEST_F(Fp16ElementwiseChain, FlatLogRsqrtAtan) {
    support::Rng rng(0xF1E2E3, support::Rng::test_name_salt());
    const Dims d{1, 8, 12, 40};
    const std::vector<Step> steps = {
        {"Cast_fp32_to_fp16@fe.ff", fx::TensorArg("fe", d), {}}, {"fp16_log@fe*2", fx::TensorArg("fe", d), {}},
        {"RSqrt.fp16@fe*2", fx::TensorArg("fe", d), {}},         {"Atan_fp16@fe*2", fx::TensorArg("fe", d), {}},
        {"Cast_fp16_to_fp32@ff.fe", fx::TensorArg("ff", d), {}},
    };
    std::vector<float> x(count(d));
    // Starting at 1.5 keeps the log at about 0.405 or more, so the reciprocal root is finite; at
    // or below 1 the log would be zero or negative.
    for (auto &v : x)
        v = rng.uniform_real(1.5f, 1000.0f);
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(d, steps), d, d, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint16_t want = um::atan(um::root(um::log(m::nearest(x[i])), false));
        ASSERT_EQ(m::nearest(z[i]), want) << "element " << i << ": input " << x[i];
        // For x = 1.5: ln is 0.405, its reciprocal root 1.570, and the arctangent 1.004.
        EXPECT_NEAR(z[i], std::atan(1 / std::sqrt(std::log(double(m::fv(m::nearest(x[i])))))), 5e-3);
    }
}

// Greater(a, b) chooses a where it holds, b elsewhere: the larger of the two (b where they are equal).
TEST_F(Fp16ElementwiseChain, GreaterSelects) {
    support::Rng rng(0xF1E2E4, support::Rng::test_name_salt());
    const Dims d{1, 8, 12, 40};
    const std::vector<fx::TensorArg> consts = {fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0})};
    const std::vector<Node> nodes = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", d), {Ref::input(0)}},
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", d), {Ref::input(1)}},
        {"Greater.fp16@cB.ce*2.fi", fx::TensorArg("cB", d), {Ref::node(0), Ref::node(1), Ref::constant(0)}},
        {"ElementwiseSelect.fp16@ce.cB.ce*2", fx::TensorArg("ce", d), {Ref::node(2), Ref::node(0), Ref::node(1)}},
        {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", d), {Ref::node(3)}},
    };
    std::vector<float> a(count(d)), b(count(d));
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = rng.uniform_real(-4.0f, 4.0f);
        // Elements 0, 5, 10 and so on are exact ties, which send the strict comparison down its
        // false side.
        b[i] = i % 5 == 0 ? a[i] : rng.uniform_real(-4.0f, 4.0f);
    }
    // The chain helper takes a single float input, so this two-input graph is deserialized,
    // executed and deleted by explicit calls.
    const fx::graph::ExactBuffer buf(fx::chain::dag({fx::TensorArg("ff", d), fx::TensorArg("ff", d)}, consts, nodes));
    std::uint32_t graph = 0;
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    // The fill lies outside the input range of -4 to 4, so an element the engine never wrote
    // cannot pass for a result.
    std::vector<float> z(a.size(), -1234.0f);
    // Array order decides which tensor is Ref::input(0) and which Ref::input(1). Sizes are in
    // bytes, four per float, and the descriptors point into the vectors, which must not be resized
    // before execute returns.
    kestrel_nn_tensordef in[2] = {fx::tensordef(d, a.data(), std::uint32_t(4 * a.size())),
                                  fx::tensordef(d, b.data(), std::uint32_t(4 * b.size()))};
    kestrel_nn_tensordef out = fx::tensordef(d, z.data(), std::uint32_t(4 * z.size()));
    ASSERT_EQ(e.execute(env, graph, in, 2, &out, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint16_t ha = m::nearest(a[i]), hb = m::nearest(b[i]);
        // The halves are compared by value because their bit patterns do not sort as numbers: -1.0
        // is 0xBC00, above 0x3C00 for 1.0.
        ASSERT_EQ(m::nearest(z[i]), m::value(ha) > m::value(hb) ? ha : hb) << "element " << i;
    }
}

// h > 0 ? exp(h) : log(h) of the input's halves h makes +infinity (large h, and +infinity itself) and
// -infinity (either zero), beside NaN (NaN, negative h) and finite values; IsInf marks them into the graph's
// 8-bit output (its crouton result made flat): the vector form as codes 1 / 0, the reference as the
// output's quantized 1.0 / 0.0, each with the flags it keeps apart. 9 rows and 13 columns end inside a
// block and inside an 8-column result tile, 40 channels inside a depth block.
TEST_F(Fp16ElementwiseChain, InfinitiesOfAChainIntoAnEightBitOutput) {
    support::Rng rng(0xF1E2E6, support::Rng::test_name_salt());
    const Dims d{1, 9, 13, 40};
    // positive and negative are the operator's flag inputs; pos_set and neg_set say how each must
    // be taken. They are listed apart because nonzero does not settle it: 2.0 counts as set in the
    // second row and as clear in the last. For the reference form, one is 1.0 / scale + offset, 1
    // / 0.25 + 3 = 7 in the last row.
    const struct {
        const char *key;
        float positive, negative;
        bool pos_set, neg_set;
        float scale;
        std::int32_t offset;
        std::uint8_t one, zero;
    } kRows[] = {
        {"IsInf.opt@cB.ce.t*2", 1.0f, 1.0f, true, true, 0.5f, 10, 1, 0},
        {"IsInf.opt@cB.ce.t*2", 0.0f, 2.0f, false, true, 1.0f, 0, 1, 0},
        {"IsInf.ref@cB.ce.t*2", 1.0f, 0.0f, true, false, 0.5f, 10, 12, 10},
        {"IsInf.ref@cB.ce.t*2", 2.0f, 1.5f, false, true, 0.25f, 3, 7, 3},
    };
    std::vector<float> x(count(d));
    for (auto &v : x) {
        // Zeros, overflows and NaN are drawn by explicit picks because the plain range would
        // hardly ever hit them. The 11 to 12 band straddles ln 65504, about 11.09, where the
        // exponential stops fitting a half.
        const unsigned pick = rng.uniform<unsigned>(0, 9);
        v = pick == 0   ? 0.0f
            : pick == 1 ? -0.0f
            : pick == 2 ? rng.uniform_real(11.0f, 12.0f) // around the last finite exponential
            : pick == 3 ? 1e6f                           // +infinity as a half
            : pick == 4 ? -1e6f
            : pick == 5 ? NAN
                        : rng.uniform_real(-20.0f, 20.0f);
    }
    for (const auto &r : kRows) {
        SCOPED_TRACE(r.key);
        const std::vector<fx::TensorArg> consts = {
            fx::TensorArg("ce", d).data(std::vector<std::uint16_t>(count(d), 0)),
            fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}),
            fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.positive}),
            fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.negative}),
        };
        // Exp and log both read node 0, and node 3, h > 0, selects between them. NaN compares
        // false and so takes the log. The last node repeats the quantization of node 5, so making
        // it flat leaves the codes alone.
        const std::vector<Node> nodes = {
            {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", d), {Ref::x()}},
            {"ElementWiseExp.fp16@ce*2", fx::TensorArg("ce", d), {Ref::node(0)}},
            {"fp16_log@ce*2", fx::TensorArg("ce", d), {Ref::node(0)}},
            {"Greater.fp16@cB.ce*2.fi", fx::TensorArg("cB", d), {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
            {"ElementwiseSelect.fp16@ce.cB.ce*2", fx::TensorArg("ce", d), {Ref::node(3), Ref::node(1), Ref::node(2)}},
            {r.key,
             fx::TensorArg("cB", d).quant(r.scale, r.offset),
             {Ref::node(4), Ref::constant(2), Ref::constant(3)}},
            {"ForceFormat_Flat@fB.cB", fx::TensorArg("fB", d).quant(r.scale, r.offset), {Ref::node(5)}},
        };
        const fx::graph::ExactBuffer buf(fx::chain::dag({fx::TensorArg("ff", d)}, consts, nodes, "fB"));
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        // The fill 0xA5 is 165, which is none of the codes expected in the table, so unwritten
        // bytes are caught.
        std::vector<std::uint8_t> z(x.size(), 0xA5);
        kestrel_nn_tensordef in = fx::tensordef(d, x.data(), std::uint32_t(4 * x.size()));
        kestrel_nn_tensordef out = fx::tensordef(d, z.data(), std::uint32_t(z.size()));
        ASSERT_EQ(e.execute(env, graph, &in, 1, &out, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const std::uint16_t h = m::nearest(x[i]);
            // x = 20 overflows the exponential to 0x7C00, +infinity, and is marked only if pos_set
            // holds. x = -0.0 is not above zero, so its log gives 0xFC00, -infinity, which depends
            // on neg_set. Negative x ends as NaN and is never marked.
            const std::uint16_t v = m::value(h) > 0 ? um::exp(h) : um::log(h);
            const bool hit = (r.pos_set && v == 0x7C00) || (r.neg_set && v == 0xFC00);
            ASSERT_EQ(int(z[i]), int(hit ? r.one : r.zero)) << "element " << i << ": input " << x[i];
        }
    }
}

// The fold of a 1x6x6x32 float tensor with P = (1, 1), Q = (0, 0), R = (5, 5, 32) and the fill 15360:
// row 0 and column 0 hold 1.0, the rest x s + c.
TEST_F(Fp16ElementwiseChain, FoldFillsRowAndColumnZero) {
    support::Rng rng(0xF1E2E5, support::Rng::test_name_salt());
    const Dims d{1, 6, 6, 32};
    // In order: the scale s, the offset c, P, Q, R and the fill. The three s4 tensors carry no
    // data because their dims are the values. 15360 is 0x3C00, the half 1.0.
    const std::vector<fx::TensorArg> consts = {
        fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.5f}),
        fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{-1.0f}),
        fx::TensorArg("s4", {1, 1, 1, 1}),
        fx::TensorArg("s4", {0, 0, 1, 1}),
        fx::TensorArg("s4", {5, 5, 32, 1}),
        fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{15360}),
    };
    const std::vector<Node> nodes = {
        {"ConvLayer.fp16.fold_offset_scale@fe.ff*3.s4*3.fi",
         fx::TensorArg("fe", d),
         {Ref::x(), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4),
          Ref::constant(5)}},
        {"Cast_fp16_to_fp32@ff.fe", fx::TensorArg("ff", d), {Ref::node(0)}},
    };
    std::vector<float> x(count(d));
    for (auto &v : x)
        v = rng.uniform_real(-8.0f, 8.0f);
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(d, consts, nodes), d, d, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // A row is 6 x 32 = 192 elements. Element 230 has h = 1 and w = 7 % 6 = 1, so it holds
        // folded data; element 100 has h = 0 and holds the fill.
        const std::size_t h = i / (6 * 32), w = (i / 32) % 6;
        // An input of 3.0 gives 3 x 0.5 - 1 = 0.5. The result is read from x at the same index, so
        // the fold overwrites the border without shifting the rest.
        const float want = (h == 0 || w == 0) ? 1.0f : m::fv(m::half(x[i] * 0.5f - 1.0f));
        ASSERT_EQ(z[i], want) << "element " << i;
    }
}

} // namespace
