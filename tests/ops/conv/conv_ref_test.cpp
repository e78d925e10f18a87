// The reference 2-D convolutions through the engine: every registration, the abstract-tensor ones over float,
// fp16 and quantized operands, on random operands against a model of the definition (single-precision fused
// multiply-adds per output in the order filter row, column, channel), bit for bit and code for code; then the
// edges: the stores' ties and saturation, the activations, the channel scale, the clipped windows, the
// stride-2 phase addressing, dilation, the warning at every run, and the operands that are refused with the
// output left as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "conv_ref_case.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using convref::Case;
using convref::Dims;
using convref::Form;
using convref::model;
using convref::tester;

// Quantizations with power-of-two scales, so that the reciprocal is exact: activations near [-2, 2),
// filters near [-4, 4), outputs wide enough for most sums.
fx::TensorArg operand(support::Rng &rng, const std::string &code, const Dims &d, bool filter) {
    if (code.back() == 'B') return convref::random(rng, code, d, filter ? 1.0f / 32 : 1.0f / 64, filter ? 100 : 128);
    if (code.back() == 'H') return convref::random(rng, code, d, 1.0f / 16384, 32768);
    return convref::random(rng, code, d);
}
fx::TensorArg output_of(const std::string &code, const Dims &d) {
    if (code.back() == 'B') return convref::blank(code, d, 1.0f / 8, 128);
    if (code.back() == 'H') return convref::blank(code, d, 1.0f / 1024, 32768);
    return convref::blank(code, d);
}

struct Kinds {
    const char *out, *in, *filter;
};

struct Family {
    const char *name;
    Form form;
    int act;
    std::vector<Kinds> kinds;
};

TEST(ConvReference, EveryRegistrationComputesTheDefinition) {
    support::Rng rng(0xC0F2, support::Rng::test_name_salt());
    const std::vector<Kinds> layer_kinds{{"ff", "ff", "ff"}, {"ce", "ce", "ce"}, {"fB", "fB", "fB"},
                                         {"fH", "fH", "fB"}, {"fH", "fH", "fH"}, {"cB", "cB", "fB"},
                                         {"ce", "ce", "fe"}, {"fe", "fe", "fe"}};
    const Family families[] = {
        {"Conv2d_valid",
         Form::conv,
         0,
         {{"ff", "ff", "ff"}, {"cB", "cB", "fB"}, {"cH", "cH", "fB"}, {"fe", "fe", "fe"}, {"fB", "fB", "fB"}}},
        {"ConvLayer", Form::layer, 0, layer_kinds},
        {"ConvLayer_valid_relu", Form::layer, 1, layer_kinds},
        {"ConvLayer_valid_relu6", Form::layer, 2, layer_kinds},
        {"ConvLayer_valid.dilated",
         Form::dilated,
         0,
         {{"ff", "ff", "ff"},
          {"fB", "fB", "fB"},
          {"fH", "fH", "fB"},
          {"cB", "cB", "cB"},
          {"cB", "cB", "fB"},
          {"fe", "fe", "fe"},
          {"ce", "ce", "ce"}}},
        {"ConvLayer_stride2",
         Form::stride2,
         0,
         {{"ff", "ff", "ff"}, {"fB", "fB", "fB"}, {"fH", "fH", "fB"}, {"cB", "cB", "fB"}, {"fe", "fe", "fe"}}},
    };
    std::set<std::string> ran;
    for (const Family &f : families)
        for (const Kinds &k : f.kinds) {
            SCOPED_TRACE(std::string(f.name) + " " + k.out + "." + k.in + "." + k.filter);
            Dims in{2, 6, 7, 5}, filt{3, 2, 5, 4}, out{2, 3, 6, 4};
            unsigned sh = 2, sw = 1;
            if (f.form == Form::dilated) {
                // Every tap inside: (3 - 1) 1 + (2 - 1) 2 < 6 rows, (3 - 1) 2 + (3 - 1) 1 < 7 columns.
                filt = {2, 3, 5, 4}, out = {2, 3, 3, 4}, sh = 1, sw = 2;
            }
            if (f.form == Form::stride2) {
                // Phase blocks of one 32-channel group over 40 filter channels: input depth 256.
                in = {1, 3, 4, 256}, filt = {3, 3, 40, 3}, out = {1, 3, 3, 3}, sh = sw = 2;
            }
            Case c{f.form, f.act, operand(rng, k.in, in, false), operand(rng, k.filter, filt, true), sh, sw};
            if (f.form == Form::dilated) c.dh = 2.9f, c.dw = 1.5f;
            for (std::uint32_t o = 0; o < out[3]; ++o) {
                c.bias.push_back(static_cast<float>(rng.uniform<int>(-64, 64)) / 16.0f);
                c.scale.push_back(o == 1 ? 0.0f : o == 2 ? -2.0f : static_cast<float>(rng.uniform<int>(1, 40)) / 16.0f);
            }
            fx::TensorArg o = output_of(k.out, out);
            model(c, o);
            std::vector<std::string> sigs;
            EXPECT_TRUE(tester(f.name, c).output(o).run_each_variant(&sigs));
            ran.insert(sigs.begin(), sigs.end());
        }
    for (const Family &f : families)
        for (const std::string &sig : fx::registered_variants(f.name))
            EXPECT_TRUE(ran.count(sig)) << sig << " did not run";
}

// Through each ConvLayer variant of the output's type, one channel per value: input and filter zero, the
// bias the value v, scale 1; the output holds v as its element rule stores it.
struct StoreCase {
    const char *what, *out, *filter;
    float scale;
    int offset;
    std::vector<float> v;
    std::vector<std::uint32_t> want; // codes or fp16 patterns
};

TEST(ConvReference, StoresRoundSaturateAndOverflowAsTheElementRuleSays) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const StoreCase cases[] = {
        {"8-bit, offset 128, reciprocal 2",
         "fB",
         "fB",
         0.5f,
         128,
         {0.25f, 0.75f, 100, -100, nan},
         {128, 130, 255, 0, 0}},
        {"16-bit, offset 128, reciprocal 2", "fH", "fB", 0.5f, 128, {100, 40000, 0.25f}, {328, 65535, 128}},
        {"fp16 beyond its range", "ce", "ce", 1, 0, {70000, -70000, 1.5f}, {0x7C00, 0xFC00, 0x3E00}},
    };
    for (const StoreCase &s : cases) {
        SCOPED_TRACE(s.what);
        const auto n = static_cast<std::uint32_t>(s.v.size());
        fx::TensorArg out = convref::blank(s.out, {1, 1, 1, n}, s.scale, s.offset);
        for (std::uint32_t i = 0; i < n; ++i)
            if (out.code().back() == 'B')
                out.set<std::uint8_t>(i, static_cast<std::uint8_t>(s.want[i]));
            else
                out.set<std::uint16_t>(i, static_cast<std::uint16_t>(s.want[i]));
        Case c{Form::layer,
               0,
               convref::blank(s.out, {1, 1, 1, 1}, s.scale, s.offset),
               convref::blank(s.filter, {1, 1, 1, n}, 1.0f, 0),
               1,
               1};
        c.bias = s.v;
        c.scale.assign(n, 1.0f);
        EXPECT_TRUE(tester("ConvLayer", c).output(out).run_each_variant());
    }
}

// Float values v through the bias (input and filter zero), scale 1, into the activation forms.
TEST(ConvReference, ActivationsClampNaNAndNegativeZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Act {
        const char *name;
        std::vector<float> v, want;
    };
    const Act acts[] = {
        {"ConvLayer_valid_relu6", {7.5f, -3, nan, 2.5f}, {6, 0, 0, 2.5f}},
        {"ConvLayer_valid_relu", {-0.0f, nan, -3, 7.5f}, {0.0f, 0, 0, 7.5f}},
        {"ConvLayer", {-0.0f, nan, -3, 7.5f}, {-0.0f, nan, -3, 7.5f}},
    };
    for (const Act &a : acts) {
        SCOPED_TRACE(a.name);
        // A filter of -0: each product is -0, so that a bias of -0 stays -0 through the sum.
        Case c{Form::layer,
               0,
               convref::blank("ff", {1, 1, 1, 1}),
               convref::floats({1, 1, 1, 4}, std::vector<float>(4, -0.0f)),
               1,
               1};
        c.bias = a.v;
        c.scale.assign(4, 1.0f);
        EXPECT_TRUE(tester(a.name, c).output(convref::floats({1, 1, 1, 4}, a.want)).run_each_variant());
    }
}

// Bias 1 plus a sum of 2, under scales 0.5, 0 and -2 (the last two acting as 1), and NaN.
TEST(ConvReference, ChannelScaleAtOrBelowZeroActsAsOne) {
    Case c{Form::layer, 0, convref::floats({1, 1, 1, 1}, {2}), convref::floats({1, 1, 1, 4}, {1, 1, 1, 1}), 1, 1};
    c.bias.assign(4, 1.0f);
    c.scale = {0.5f, 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_TRUE(tester("ConvLayer", c)
                    .output(convref::floats({1, 1, 1, 4}, {1.5f, 3, 3, std::numeric_limits<float>::quiet_NaN()}))
                    .run_each_variant());
}

// A 3x3 window of ones at stride 1 over a 4x4 input of distinct powers of two, output 4x4: each output is
// the sum over the window clipped at the bottom and right edges (no padding above or left).
TEST(ConvReference, WindowsPastTheEdgesAddNothing) {
    std::vector<float> x(16), want(16, 0.0f);
    for (int i = 0; i < 16; ++i)
        x[i] = std::ldexp(1.0f, i);
    for (int y = 0; y < 4; ++y)
        for (int xx = 0; xx < 4; ++xx)
            for (int iy = y; iy < std::min(y + 3, 4); ++iy)
                for (int ix = xx; ix < std::min(xx + 3, 4); ++ix)
                    want[y * 4 + xx] += x[iy * 4 + ix];
    EXPECT_EQ(want[0], 1 + 2 + 4 + 16 + 32 + 64 + 256 + 512 + 1024); // rows 0..2, columns 0..2
    EXPECT_EQ(want[15], 32768);                                      // (3, 3): the tap (0, 0) alone
    EXPECT_EQ(want[11], 2048 + 32768);                               // (2, 3): fy 0 and 1, fx 0
    for (const char *name : {"ConvLayer", "Conv2d_valid"}) {
        SCOPED_TRACE(name);
        Case c{std::string(name) == "ConvLayer" ? Form::layer : Form::conv, 0, convref::floats({1, 4, 4, 1}, x),
               convref::floats({3, 3, 1, 1}, std::vector<float>(9, 1.0f)),  1, 1};
        c.bias = {0};
        c.scale = {1};
        EXPECT_TRUE(tester(name, c).output(convref::floats({1, 4, 4, 1}, want)).run_each_variant());
    }
}

// 3x3 over 32 channels at stride 2 on the space-to-depth input: output (0, 0) tap (1, 1) of channel 5 reads
// input (0, 1) channel 96 + 5, tap (2, 2) of channel 3 reads input (1, 1) channel 3; nothing else is set.
TEST(ConvReference, StrideTwoReadsThePhaseBlocks) {
    std::vector<float> x(2 * 2 * 128, 0.0f), w(3 * 3 * 32, 0.0f);
    x[(0 * 2 + 1) * 128 + 101] = 7;
    x[(1 * 2 + 1) * 128 + 3] = 100;
    x[(0 * 2 + 1) * 128 + 5] = 1000; // the phase (0, 0) block of the same column: not what tap (1, 1) reads
    w[(1 * 3 + 1) * 32 + 5] = 1;
    w[(2 * 3 + 2) * 32 + 3] = 1;
    Case c{Form::stride2, 0, convref::floats({1, 2, 2, 128}, x), convref::floats({3, 3, 32, 1}, w), 2, 2};
    c.bias = {0.5f};
    c.scale = {1};
    EXPECT_TRUE(tester("ConvLayer_stride2", c).output(convref::floats({1, 1, 1, 1}, {107.5f})).run_each_variant());
}

// Dilation 2.9 x 2.9 acts as 2: a 3x3 window of ones at stride 1 over a 5x5 input reads rows and columns
// 0, 2, 4.
TEST(ConvReference, DilationIsTruncated) {
    std::vector<float> x(25);
    for (int i = 0; i < 25; ++i)
        x[i] = static_cast<float>(i);
    float want = 0;
    for (int r : {0, 2, 4})
        for (int col : {0, 2, 4})
            want += x[r * 5 + col];
    Case c{Form::dilated,
           0,
           convref::floats({1, 5, 5, 1}, x),
           convref::floats({3, 3, 1, 1}, std::vector<float>(9, 1)),
           1,
           1};
    c.dh = c.dw = 2.9f;
    c.bias = {0};
    c.scale = {1};
    EXPECT_TRUE(tester("ConvLayer_valid.dilated", c).output(convref::floats({1, 1, 1, 1}, {want})).run_each_variant());
}

// Each execution logs the warning, with the dims; an output batch of 0 logs it too and writes nothing.
TEST(ConvReference, WarnsAtEveryExecution) {
    Case c{Form::layer,
           0,
           convref::floats({1, 4, 4, 1}, std::vector<float>(16, 1)),
           convref::floats({3, 2, 1, 1}, std::vector<float>(6, 1)),
           1,
           2};
    c.bias = {0};
    c.scale = {1};
    const std::string line = "conv.cpp:170:WARNING:ConvLayer using reference code! in(h x w x d)=4x4x1 filt(h x w)=3x2 "
                             "stride(h x w)=1x2 adj=0,0, (";
    for (std::uint32_t batch : {1u, 0u}) {
        SCOPED_TRACE(batch);
        support::LogCapture log(1);
        const Dims out{batch, 2, 2, 1};
        EXPECT_TRUE(tester("ConvLayer@ff*3.t*5", c)
                        .output(convref::floats(out, std::vector<float>(convref::count(out), 6)))
                        .executions(2)
                        .run());
        unsigned n = 0;
        for (const std::string &l : log.lines())
            if (l.find(line) != std::string::npos) ++n;
        EXPECT_EQ(n, 2u) << log.all();
    }
}

// Operands the loops would read or write past, and the stride-2 form without stride 2: 255, one error line,
// the output as it was.
struct Refusal {
    const char *what, *sig;
    Form form;
    Dims in, filter, out;
    unsigned sh, sw;
    float dh, dw;
    unsigned channels; // bias and scale length
    const char *message;
};

TEST(ConvReference, RefusesOperandsThatDoNotFit) {
    const Refusal cases[] = {
        {"stride 1 x 2 on the stride-2 form",
         "ConvLayer_stride2@ff*3.t*3",
         Form::stride2,
         {1, 2, 2, 128},
         {3, 3, 32, 1},
         {1, 1, 1, 1},
         1,
         2,
         1,
         1,
         1,
         "conv.cpp:240::ERROR:Oops: s2 conv is not stride 2?\n"},
        {"dilated taps past the bottom",
         "ConvLayer_valid.dilated@ff*3.t*4",
         Form::dilated,
         {1, 5, 5, 1},
         {3, 3, 1, 1},
         {1, 1, 1, 1},
         1,
         1,
         3,
         2,
         1,
         "dilated taps leave the input"},
        {"dilated taps past the right edge",
         "ConvLayer_valid.dilated@t*7",
         Form::dilated,
         {1, 5, 5, 1},
         {3, 3, 1, 1},
         {1, 1, 2, 1},
         1,
         1,
         2,
         2,
         1,
         "dilated taps leave the input"},
        {"negative dilation",
         "ConvLayer_valid.dilated@ff*3.t*4",
         Form::dilated,
         {1, 5, 5, 1},
         {3, 3, 1, 1},
         {1, 1, 1, 1},
         1,
         1,
         -1,
         1,
         1,
         "dilated taps leave the input"},
        {"filter shallower than the input",
         "ConvLayer@ff*3.t*5",
         Form::layer,
         {1, 2, 2, 4},
         {1, 1, 3, 1},
         {1, 2, 2, 1},
         1,
         1,
         1,
         1,
         1,
         "conv operands do not fit"},
        {"output deeper than the filter",
         "Conv2d_valid@ff*3.t*2",
         Form::conv,
         {1, 2, 2, 1},
         {1, 1, 1, 1},
         {1, 2, 2, 2},
         1,
         1,
         1,
         1,
         2,
         "conv operands do not fit"},
        {"output batch beyond the input's",
         "ConvLayer@t*8",
         Form::layer,
         {1, 2, 2, 1},
         {1, 1, 1, 1},
         {2, 2, 2, 1},
         1,
         1,
         1,
         1,
         1,
         "conv operands do not fit"},
        {"bias and scale shorter than the output depth",
         "ConvLayer@ff*3.t*5",
         Form::layer,
         {1, 2, 2, 1},
         {1, 1, 1, 3},
         {1, 2, 2, 3},
         1,
         1,
         1,
         1,
         2,
         "conv operands do not fit"},
        {"stride-2 input too shallow for the odd phases",
         "ConvLayer_stride2@t*6",
         Form::stride2,
         {1, 2, 2, 96},
         {3, 3, 32, 1},
         {1, 1, 1, 1},
         2,
         2,
         1,
         1,
         1,
         "conv operands do not fit"},
    };
    for (const Refusal &r : cases) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(0);
        Case c{r.form,
               0,
               convref::floats(r.in, std::vector<float>(convref::count(r.in), 1)),
               convref::floats(r.filter, std::vector<float>(convref::count(r.filter), 1)),
               r.sh,
               r.sw};
        c.dh = r.dh, c.dw = r.dw;
        c.bias.assign(r.channels, 1.0f);
        c.scale.assign(r.channels, 1.0f);
        fx::OpTester t = tester(r.sig, c);
        convref::expect_untouched(t, convref::blank("ff", r.out));
        EXPECT_TRUE(t.expect_status(-1).run());
        std::vector<std::string> errors;
        for (const std::string &l : log.lines())
            if (l.find("ERROR") != std::string::npos && l.find("conv.cpp:") != std::string::npos) errors.push_back(l);
        EXPECT_EQ(errors.size(), 1u) << log.all();
        if (!errors.empty()) {
            EXPECT_NE(errors[0].find(r.message), std::string::npos) << errors[0];
        }
    }
}

} // namespace
