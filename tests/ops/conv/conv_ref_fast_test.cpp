// The reference convolutions over flat single-precision operands, which run in the vectorised kernel: on
// every kernel target this processor runs, on one thread and dealt over an environment's workers, each
// registration of the family (its typed form and its form over any tensor) writes the definition's bits on
// seeded random operands, special values included. The shapes put channel counts on and off the vector and
// panel widths, windows past the bottom and right edges, single rows, strides, dilation and the stride-2
// phase blocks, and filters deeper and wider than the channels they serve.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "asm/kernel_test_util.h"
#include "conv_ref_case.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using convref::Case;
using convref::Dims;
using convref::Form;

KERNEL_TARGET_SUITE(ConvReferenceFlat);

struct Shape {
    const char *what, *name;
    Form form;
    int act;
    Dims in, filter, out;
    unsigned sh, sw;
    float dh = 1, dw = 1;
};

// x86's default NaN: any NaN a sum meets or makes has these bits, whichever operand it came from.
const float kNaN = std::bit_cast<float>(0xFFC00000u);

// Random floats of any mantissa; with specials, about one in sixteen is an infinity, the NaN, a zero of
// either sign, a subnormal or a value whose products overflow.
fx::TensorArg operand(support::Rng &rng, const Dims &d, bool specials) {
    fx::TensorArg t = convref::random(rng, "ff", d);
    if (!specials) return t;
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {inf, -inf, kNaN, 0.0f, -0.0f, 1.0e-40f, -3.0e-39f, 1.0e30f, -2.0e25f};
    for (std::size_t i = 0; i < convref::count(d); ++i)
        if (rng.uniform<int>(0, 15) == 0) t.set<float>(i, edges[rng.uniform<int>(0, 8)]);
    return t;
}

TEST_P(ConvReferenceFlat, EqualsTheDefinitionOnEveryShape) {
    support::Rng rng(0xF32C, support::Rng::test_name_salt());
    const Shape shapes[] = {
        {"3x3 past the bottom and right edges, 19 -> 37 channels, two batches",
         "ConvLayer",
         Form::layer,
         0,
         {2, 9, 11, 19},
         {3, 3, 19, 37},
         {2, 9, 11, 37},
         1,
         1},
        {"the benchmark's channels on a smaller image",
         "ConvLayer",
         Form::layer,
         0,
         {1, 12, 22, 64},
         {3, 3, 64, 64},
         {1, 12, 22, 64},
         1,
         1},
        {"stride 2 x 3, filter deeper and wider than used, 17 of 20 columns",
         "ConvLayer",
         Form::layer,
         0,
         {1, 10, 13, 5},
         {2, 3, 7, 20},
         {1, 5, 5, 17},
         2,
         3},
        {"70 channels: whole panels and a masked rest",
         "Conv2d_valid",
         Form::conv,
         0,
         {1, 5, 9, 6},
         {2, 2, 6, 70},
         {1, 5, 9, 70},
         1,
         1},
        {"48 and 16 channels", "Conv2d_valid", Form::conv, 0, {1, 4, 13, 3}, {3, 1, 3, 48}, {1, 4, 13, 48}, 1, 1},
        {"16 channels", "ConvLayer", Form::layer, 0, {1, 4, 13, 8}, {1, 3, 8, 16}, {1, 4, 13, 16}, 1, 1},
        {"one input row; the second output row has no taps",
         "Conv2d_valid",
         Form::conv,
         0,
         {1, 1, 30, 8},
         {3, 3, 8, 16},
         {1, 2, 30, 16},
         1,
         1},
        {"one output channel, relu6",
         "ConvLayer_valid_relu6",
         Form::layer,
         2,
         {1, 6, 7, 3},
         {3, 3, 3, 1},
         {1, 6, 7, 1},
         1,
         1},
        {"65 channels, relu",
         "ConvLayer_valid_relu",
         Form::layer,
         1,
         {1, 7, 8, 33},
         {1, 3, 33, 65},
         {1, 7, 8, 65},
         1,
         1},
        {"dilation 2 (from 2.5) x 2 at stride 1 x 2",
         "ConvLayer_valid.dilated",
         Form::dilated,
         0,
         {1, 12, 13, 9},
         {3, 3, 9, 24},
         {1, 8, 5, 24},
         1,
         2,
         2.5f,
         2},
        {"dilation 0 x 3",
         "ConvLayer_valid.dilated",
         Form::dilated,
         0,
         {2, 4, 9, 4},
         {2, 3, 4, 11},
         {2, 4, 3, 11},
         1,
         1,
         0,
         3},
        {"stride 2 on the phase blocks of two groups, past the edges",
         "ConvLayer_stride2",
         Form::stride2,
         0,
         {1, 5, 6, 256},
         {3, 3, 40, 19},
         {1, 5, 6, 19},
         2,
         2},
        {"stride 2, a 2 x 4 filter",
         "ConvLayer_stride2",
         Form::stride2,
         0,
         {1, 3, 4, 128},
         {2, 4, 32, 33},
         {1, 3, 4, 33},
         2,
         2},
    };
    static bool printed = false;
    if (!printed)
        std::printf("flat convolution tests: seed 0x%X (set NYRA_TEST_SEED to replay)\n", support::test_seed(0xF32C));
    printed = true;
    for (const Shape &s : shapes)
        for (bool specials : {false, true})
            for (bool workers : {false, true}) {
                SCOPED_TRACE(std::string(s.what) + (specials ? ", special values" : "") +
                             (workers ? ", on workers" : ", one thread"));
                Case c{s.form, s.act, operand(rng, s.in, specials), operand(rng, s.filter, specials), s.sh, s.sw};
                c.dh = s.dh, c.dw = s.dw;
                for (std::uint32_t o = 0; o < s.out[3]; ++o) {
                    c.bias.push_back(specials && o == 2 ? -0.0f
                                                        : static_cast<float>(rng.uniform<int>(-64, 64)) / 16.0f);
                    c.scale.push_back(o % 5 == 1   ? 0.0f
                                      : o % 5 == 3 ? -2.0f
                                                   : static_cast<float>(rng.uniform<int>(1, 40)) / 16.0f);
                }
                fx::TensorArg want = convref::blank("ff", s.out);
                convref::model(c, want);
                std::vector<std::string> ran;
                EXPECT_TRUE(convref::tester(s.name, c).output(want).on_workers(workers).run_each_variant(&ran));
                // The typed form and the form over any tensor.
                EXPECT_GE(ran.size(), 2u);
            }
}

} // namespace
