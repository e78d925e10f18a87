// Scatter-elements reference forms and width conversions against values worked out exactly: the data
// requantized into the output, then each update (row-major) combined with the element its index names.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

TensorArg ints(const Dims &d, const std::vector<std::int32_t> &v) {
    return TensorArg("fi", d).data<std::int32_t>(v);
}
TensorArg axis(std::int32_t a) {
    return ints({1, 1, 1, 1}, {a});
}

// Updates of first dim 0 leave the requantized copy (code 11 at scale 0.5, offset 10 is 0.5: code 2 at
// scale 0.25; code 9 is -0.5, clamped to 0); replaces keep the later of two updates to one target; an
// index outside the axis is skipped; the fifth operand changes nothing.
TEST(ScatterElements, CopyThenReplace) {
    TensorArg out("fH", {1, 1, 1, 3});
    out.quant(0.25f, 0).data<std::uint16_t>({2, 0, 4});
    EXPECT_TRUE(OpTester("ScatterElements@fH*2.fi.fH.fi*2")
                    .param(TensorArg("fH", {1, 1, 1, 3}).quant(0.5f, 10).data<std::uint16_t>({11, 9, 12}))
                    .param(TensorArg("fi", {0, 1, 1, 1}))
                    .param(TensorArg("fH", {0, 1, 1, 1}))
                    .param(axis(3))
                    .param(ints({1, 1, 1, 1}, {12345}))
                    .output(out)
                    .run());
    // Axis 2 over (1, 1, 3, 2): updates (1, 1, 2, 2) with indices naming row 1 twice in column 0.
    for (const char *sig : {"ScatterElements@fB*2.fi.fB.fi*2", "ScatterElements@FB*2.Fi.FB.fi*2"}) {
        const bool tcm = std::string(sig).find("@F") != std::string::npos;
        const char *c = tcm ? "FB" : "fB";
        EXPECT_TRUE(OpTester(sig)
                        .param(TensorArg(c, {1, 1, 3, 2}).bytes({1, 2, 3, 4, 5, 6}))
                        .param(TensorArg(tcm ? "Fi" : "fi", {1, 1, 2, 2}).data<std::int32_t>({1, 3, 1, -1}))
                        .param(TensorArg(c, {1, 1, 2, 2}).bytes({10, 20, 30, 40}))
                        .param(axis(2))
                        .param(ints({1, 1, 1, 1}, {0}))
                        .output(TensorArg(c, {1, 1, 3, 2}).bytes({1, 2, 30, 4, 5, 6}))
                        .run())
            << sig;
    }
}

// u8 add at equal scales: data + u1 + u2, clamped at 255; u16 add over three scales sums real values,
// requantized once per update (100 at scale 1 is 200 at 0.5; + 20 is 240; + 10 is 260); multiply twice.
TEST(ScatterElements, AddAndMultiply) {
    EXPECT_TRUE(OpTester("ScatterElements_add@fB*2.fi.fB.fi*2")
                    .param(TensorArg("fB", {1, 1, 1, 2}).bytes({100, 200}))
                    .param(ints({1, 1, 1, 4}, {0, 0, 1, 1}))
                    .param(TensorArg("fB", {1, 1, 1, 4}).bytes({20, 30, 50, 10}))
                    .param(axis(3))
                    .param(ints({1, 1, 1, 1}, {0}))
                    .output(TensorArg("fB", {1, 1, 1, 2}).bytes({150, 255}))
                    .run());
    TensorArg out("fH", {1, 1, 1, 1});
    out.quant(0.5f, 0).data<std::uint16_t>({260});
    EXPECT_TRUE(OpTester("ScatterElements_add@fH*2.fi.fH.fi*2")
                    .param(TensorArg("fH", {1, 1, 1, 1}).quant(1.0f, 0).data<std::uint16_t>({100}))
                    .param(ints({1, 1, 1, 2}, {0, 0}))
                    .param(TensorArg("fH", {1, 1, 1, 2}).quant(2.0f, 0).data<std::uint16_t>({10, 5}))
                    .param(axis(3))
                    .param(ints({1, 1, 1, 1}, {0}))
                    .output(out)
                    .run());
    EXPECT_TRUE(OpTester("ScatterElements_mul@fe*2.fi.fe.fi*2")
                    .param(TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x4000})) // 2
                    .param(ints({1, 1, 1, 2}, {0, 0}))
                    .param(TensorArg("fe", {1, 1, 1, 2}).data<std::uint16_t>({0x4200, 0x3800})) // 3, 0.5
                    .param(axis(3))
                    .param(ints({1, 1, 1, 1}, {0}))
                    .output(TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x4200})) // 3
                    .run());
}

// Maximum on floats: an old NaN gives the update, -0.0 against +0.0 gives +0.0; fp16 replace stores
// finite values and infinities bit-exact and a negative NaN as a positive NaN (0x7D00: the fp16 widening
// keeps the payload in the low bits, so the quiet bit of the float is clear).
TEST(ScatterElements, MaximumAndFp16Bits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(OpTester("ScatterElements_max@t*2.fi.t.fi*2")
                    .param(TensorArg("ff", {1, 1, 1, 3}).data<float>({nan, -0.0f, 5.0f}))
                    .param(ints({1, 1, 1, 3}, {0, 1, 2}))
                    .param(TensorArg("ff", {1, 1, 1, 3}).data<float>({3.0f, 0.0f, 4.0f}))
                    .param(axis(3))
                    .param(ints({1, 1, 1, 1}, {0}))
                    .output(TensorArg("ff", {1, 1, 1, 3}).data<float>({3.0f, 0.0f, 5.0f}))
                    .run());
    for (const char *c : {"fe", "Fe"}) {
        const bool tcm = c[0] == 'F';
        EXPECT_TRUE(OpTester(tcm ? "ScatterElements@Fe*2.Fi.Fe.fi*2" : "ScatterElements@fe*2.fi.fe.fi*2")
                        .param(TensorArg(c, {1, 1, 1, 4}).data<std::uint16_t>({0, 0, 0, 0}))
                        .param(TensorArg(tcm ? "Fi" : "fi", {1, 1, 1, 4}).data<std::int32_t>({0, 1, 2, 3}))
                        .param(TensorArg(c, {1, 1, 1, 4}).data<std::uint16_t>({0x3555, 0x7C00, 0xFC00, 0xFE00}))
                        .param(axis(3))
                        .param(ints({1, 1, 1, 1}, {0}))
                        .output(TensorArg(c, {1, 1, 1, 4}).data<std::uint16_t>({0x3555, 0x7C00, 0xFC00, 0x7D00}))
                        .run())
            << c;
    }
    EXPECT_TRUE(OpTester("ScatterElements@fB*2.fi.fB.fi*2")
                    .param(TensorArg("fB", {1, 1, 1, 2}).bytes({1, 2}))
                    .param(ints({1, 1, 1, 1}, {0}))
                    .param(TensorArg("fB", {1, 1, 1, 1}).bytes({9}))
                    .param(axis(4))
                    .param(ints({1, 1, 1, 1}, {0}))
                    .output(TensorArg("fB", {1, 1, 1, 2}).bytes({0, 0}))
                    .expect_status(-1) // 255 as the execution's status reads
                    .compare_on_failure()
                    .run());
}

// The width conversions: .16to8 of 300 is 44; .8to16 zero-extends; .16to32 of 65535 is 65535; at m = 1
// .32to16 maps 1000 to 1000 and .32to8 maps 100 to 99 (the truncated Q31 product, kept as given); at
// m = 0.5, 3 gives 2 and 1; at m = 4, 10 gives 40; negative codes clamp to 0.
TEST(ScatterElements, WidthConversions) {
    EXPECT_TRUE(OpTester("ScatterElements.16to8@fB.fH")
                    .param(TensorArg("fH", {1, 1, 1, 3}).data<std::uint16_t>({300, 7, 255}))
                    .output(TensorArg("fB", {1, 1, 1, 3}).bytes({44, 7, 255}))
                    .guard_buffers()
                    .run_each_variant());
    EXPECT_TRUE(OpTester("ScatterElements.8to16@fH.fB")
                    .param(TensorArg("fB", {1, 1, 1, 3}).bytes({44, 7, 255}))
                    .output(TensorArg("fH", {1, 1, 1, 3}).data<std::uint16_t>({44, 7, 255}))
                    .run_each_variant());
    EXPECT_TRUE(OpTester("ScatterElements.16to32@fs.fH")
                    .param(TensorArg("fH", {1, 1, 1, 2}).data<std::uint16_t>({65535, 3}))
                    .output(TensorArg("fs", {1, 1, 1, 2}).data<std::int32_t>({65535, 3}))
                    .run_each_variant());
    struct Case {
        float in_scale, out_scale;
        std::vector<std::int32_t> x;
        std::vector<std::uint16_t> to16;
        std::vector<std::uint8_t> to8;
    };
    const Case cases[] = {
        {1.0f, 1.0f, {1000, 100, -5}, {1000, 100, 0}, {255, 99, 0}},
        {1.0f, 2.0f, {3, 1, 2147483647}, {2, 1, 65535}, {1, 0, 255}},
        {4.0f, 1.0f, {10, 0, 1}, {40, 0, 4}, {40, 0, 4}},
    };
    for (const Case &c : cases) {
        TensorArg o16("fH", {1, 1, 1, 3}), o8("fB", {1, 1, 1, 3});
        o16.quant(c.out_scale, 0).data<std::uint16_t>(c.to16);
        o8.quant(c.out_scale, 0).bytes(c.to8);
        const TensorArg in = TensorArg("fs", {1, 1, 1, 3}).quant(c.in_scale, 0).data<std::int32_t>(c.x);
        EXPECT_TRUE(OpTester("ScatterElements.32to16@fH.fs").param(in).output(o16).run_each_variant()) << c.out_scale;
        EXPECT_TRUE(OpTester("ScatterElements.32to8@fB.fs").param(in).output(o8).run_each_variant()) << c.out_scale;
    }
}

} // namespace
