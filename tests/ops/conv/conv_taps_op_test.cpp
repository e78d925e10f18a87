// The typed paths of the transposed 2-D and the 3-D reference convolutions over flat float operands against
// the element walk through the interfaces that any other operands take: the same case run once with an input
// of another class (fp16 for the transposed convolution, whose input values are fp16 values; TCM floats for the
// 3-D forms), holding the same values, and once flat, in one thread and in an environment with vector workers;
// the outputs must agree bit for bit. Inputs are
// drawn at random (the seed is printed on failure), with channel counts on and off whole vectors, strides 1 to
// 3, outputs past and short of their natural size (edge positions that gather fewer taps or none), filters
// wider than the channels they are read for, and batches.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::OpTester;
using fx::TensorArg;

std::size_t product(const Dims &d) {
    std::size_t n = 1;
    for (const auto v : d)
        n *= v;
    return n;
}

TensorArg random_floats(support::Rng &rng, const std::string &code, const Dims &d) {
    std::vector<float> v(product(d));
    for (auto &x : v)
        x = rng.uniform_real(-2.0f, 2.0f);
    return TensorArg(code, d).data(v);
}

// The tester's flat float output after one execution, read from the operator's output tensor.
::testing::AssertionResult capture(OpTester &t, std::size_t n, std::vector<float> &got) {
    got.assign(n, 0.0f);
    bool seen = false;
    t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
        auto *o = const_cast<Tensor *>(op.get_input_output(0, false));
        if (o->valid_storage_elements() != n) return ::testing::AssertionFailure() << "output size";
        std::memcpy(got.data(), o->raw_data(), 4 * n);
        seen = true;
        return ::testing::AssertionSuccess();
    });
    ::testing::AssertionResult r = t.run();
    if (r && !seen) return ::testing::AssertionFailure() << "the output was not read";
    return r;
}

// --- transposed 2-D convolution ---

struct T2Case {
    const char *what;
    Dims in, filter, out;
    std::uint32_t sh, sw;
};

OpTester transpose2d(const T2Case &c, const TensorArg &in, const TensorArg &filter, const TensorArg &bias,
                     const TensorArg &mult) {
    OpTester t("TransposeConv2D@t*6");
    t.param(in).param(filter).param(bias).param(TensorArg("s4", {1, c.sh, c.sw, 1})).param(mult);
    return t;
}

TEST(TransposeConv2dFlat, EqualsTheElementWalkBitForBit) {
    const T2Case cases[] = {
        {"stride 2, 3x3, 64 channels", {1, 7, 6, 64}, {3, 3, 64, 64}, {1, 15, 13, 64}, 2, 2},
        {"odd channels", {1, 4, 5, 5}, {3, 3, 5, 7}, {1, 9, 11, 7}, 2, 2},
        {"channels past whole vectors", {1, 3, 4, 19}, {3, 3, 19, 37}, {1, 7, 9, 37}, 2, 2},
        {"stride 1, 3x2, two batches", {2, 5, 4, 3}, {3, 2, 3, 21}, {2, 7, 5, 21}, 1, 1},
        {"strides 2 x 3, 4x5, past the natural size", {1, 3, 3, 6}, {4, 5, 6, 17}, {1, 10, 14, 17}, 2, 3},
        {"short of the natural size", {1, 6, 6, 8}, {3, 3, 8, 16}, {1, 8, 5, 16}, 2, 2},
        {"stride above the filter: rows no tap reaches", {1, 3, 4, 4}, {2, 2, 4, 9}, {1, 9, 11, 9}, 3, 3},
        {"filter wider than the channels read", {1, 3, 3, 4}, {3, 3, 6, 9}, {1, 7, 7, 7}, 2, 2},
        {"1x1 input", {1, 1, 1, 16}, {3, 3, 16, 16}, {1, 3, 3, 16}, 2, 2},
    };
    support::Rng rng(0x7CF0, support::Rng::test_name_salt());
    for (const T2Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The input's values are fp16 values, so that the walk's fp16 input holds the same ones; the filter keeps
        // full mantissas, so that the products are not exact and a split multiply and add would show.
        std::vector<float> xs(product(c.in));
        std::vector<std::uint16_t> halves(xs.size());
        for (std::size_t i = 0; i < xs.size(); ++i) {
            halves[i] = Float16(rng.uniform_real(-2.0f, 2.0f)).bits;
            xs[i] = static_cast<float>(Float16::from_bits(halves[i]));
        }
        const TensorArg in = TensorArg("ff", c.in).data(xs), filter = random_floats(rng, "ff", c.filter);
        std::vector<float> b(c.out[3]);
        for (auto &v : b)
            v = rng.uniform_real(-1.0f, 1.0f);
        b[0] = -0.0f;
        const TensorArg bias = TensorArg("ff", {1, 1, 1, c.out[3]}).data(b);
        const TensorArg mult = random_floats(rng, "ff", {1, 1, 1, c.out[3]});
        OpTester walk = transpose2d(c, TensorArg("fe", c.in).data(halves), filter, bias, mult);
        walk.output(TensorArg("ff", c.out));
        std::vector<float> want;
        ASSERT_TRUE(capture(walk, product(c.out), want));
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(workers ? "on workers" : "one thread");
            OpTester fast = transpose2d(c, in, filter, bias, mult);
            EXPECT_TRUE(fast.output(TensorArg("ff", c.out).data(want)).on_workers(workers).guard_buffers().run());
        }
    }
}

// --- 3-D convolution ---

struct V3Case {
    const char *what;
    Dims in, filter, out; // batched: rank 5; grouped: in and out rank 4
    float s[3], p[3], dl[3];
    int groups; // 0: the batched form
};

TEST(Conv3dFlat, EqualsTheElementWalkBitForBit) {
    const V3Case cases[] = {
        {"batched, 3x3x3, padding 1",
         {2, 4, 5, 6, 3},
         {3, 3, 3, 3, 7},
         {2, 4, 5, 6, 7},
         {1, 1, 1},
         {1, 1, 1},
         {1, 1, 1},
         0},
        {"batched, strides 2 1 2, dilation 2 in y",
         {1, 5, 6, 7, 16},
         {2, 3, 3, 16, 19},
         {1, 3, 3, 4, 19},
         {2, 1, 2},
         {0, 1, 2},
         {1, 2, 1},
         0},
        {"batched, output past the input",
         {1, 2, 3, 3, 32},
         {3, 3, 3, 32, 32},
         {1, 3, 4, 5, 32},
         {1, 1, 1},
         {1, 1, 1},
         {1, 1, 1},
         0},
        {"grouped, G = 2, C = 4, OC = 6",
         {3, 4, 5, 4},
         {2, 3, 3, 2, 6},
         {3, 4, 5, 6},
         {1, 1, 1},
         {0, 1, 1},
         {1, 1, 1},
         2},
        {"grouped, G = 3, OC = 8 leaves channels 6 and 7",
         {2, 5, 5, 9},
         {1, 3, 2, 3, 8},
         {2, 3, 4, 8},
         {1, 2, 1},
         {0, 1, 0},
         {1, 1, 2},
         3},
        {"grouped, one group, strides 3",
         {4, 7, 8, 5},
         {2, 2, 3, 5, 17},
         {2, 3, 3, 17},
         {3, 3, 3},
         {1, 0, 1},
         {1, 1, 1},
         1},
    };
    support::Rng rng(0x3DF0, support::Rng::test_name_salt());
    for (const V3Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool batched = c.groups == 0;
        const std::string act = batched ? "f5f" : "ff";
        const TensorArg in = random_floats(rng, act, c.in), filter = random_floats(rng, "f5f", c.filter);
        const std::uint32_t oc = c.filter[4];
        const TensorArg bias = random_floats(rng, "ff", {1, 1, 1, oc}), mult = random_floats(rng, "ff", {1, 1, 1, oc});
        const auto tester = [&](const TensorArg &x) {
            OpTester t(batched ? "Nyra_Conv3d_w_scale_batch@t*9" : "Nyra_Conv3d_w_scale@t*9");
            t.param(x).param(filter).param(bias);
            t.param(TensorArg("ff", {1, 1, 1, 3}).data(std::vector<float>{c.s[0], c.s[1], c.s[2]}));
            t.param(TensorArg("ff", {1, 1, 3, 1}).data(std::vector<float>{c.p[0], c.p[1], c.p[2]}));
            t.param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{float(c.groups)}));
            t.param(TensorArg("ff", {1, 1, 1, 3}).data(std::vector<float>{c.dl[0], c.dl[1], c.dl[2]}));
            t.param(mult);
            return t;
        };
        TensorArg walk_in = in;
        walk_in.recode(batched ? "F5f" : "Ff");
        OpTester walk = tester(walk_in);
        walk.output(TensorArg(act, c.out));
        std::vector<float> want;
        ASSERT_TRUE(capture(walk, product(c.out), want));
        OpTester fast = tester(in);
        EXPECT_TRUE(fast.output(TensorArg(act, c.out).data(want)).guard_buffers().run());
    }
}

} // namespace
