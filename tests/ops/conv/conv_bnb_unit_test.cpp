// What a 4-bit code counts in the bnb kernels, shown with the scale word the v73 scale conversion writes for
// 1.0 under the same weight-format word: one weight 1 against one activation 1 gives code 1 both where a code
// counts 16 w (bit 18 clear: exponent offset -107) and where it counts w (bit 18 set, bit 5 clear: offset
// -103). On a device this pair of calls is the test that would pin the second reading.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_kernel_call.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;

// The word scale_convert writes for a scale of 1.0 under weight-format word W (flag word 0, one word a channel).
std::uint32_t scale_word_for_one(std::uint32_t W) {
    std::uint32_t word = 0;
    fx::OpTester t("ConvLayer.opt.scale_convert@fi.ff.t*2.ni");
    t.param(TensorArg("ff", {1, 1, 1, 1}).data<float>({1.0f}))
        .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}))
        .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({static_cast<float>(W)}))
        .param(TensorArg("ni", {}).data<std::int32_t>({0}))
        .output(TensorArg("fi", {1, 1, 1, 1}))
        .reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &o) { o[0].raw().clear(); })
        .check_graph([&](Graph &, const Op &op) {
            word = *static_cast<const std::uint32_t *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
            return ::testing::AssertionSuccess();
        });
    EXPECT_TRUE(t.run());
    return word;
}

TEST(BnbUnit, OneWeightOneActivationGiveOneUnderEitherUnit) {
    for (const std::uint32_t W : {0x10u, 0x10u | (1u << 18)}) {
        SCOPED_TRACE(W);
        const std::uint32_t word = scale_word_for_one(W);
        fx::conv::KernelCallSpec s;
        s.input = fx::conv::Image(2, 9, 32);
        s.input.at(1, 4, 0) = 1;
        s.filter = fx::conv::Filter(1, 1, 32, 64);
        s.filter.at(0, 0, 0, 0) = 1;
        s.filter.at(0, 0, 0, 40) = 1; // the upper half of the pair
        s.requant.scale.assign(64, word);
        s.requant.bias.assign(64, 0);
        s.out_h = 2;
        s.out_w = 9;
        s.weight_bits = 4;
        s.flags = W;
        fx::conv::KernelCall call(s);
        ASSERT_EQ(call.run("teml_v73_convbnb1x1_stride1"), 0);
        const fx::conv::Image got = call.result(2, 9, 64);
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 9; ++x)
                for (std::uint32_t o = 0; o < 64; ++o) {
                    const bool one = y == 1 && x == 4 && (o == 0 || o == 40);
                    ASSERT_EQ(got.at(y, x, o), one ? 1 : 0) << y << " " << x << " " << o;
                }
    }
}

} // namespace
