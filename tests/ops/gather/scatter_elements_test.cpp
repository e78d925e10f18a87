// Scatter-elements reference forms and width conversions against values worked out exactly: the data
// requantized into the output, then each update (row-major) combined with the element its index names.

#include <gtest/gtest.h>

#include <algorithm>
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

// The replace vector form against a model on 65 positions (a group of 64 and one of a single lane) and on
// one, every axis; lanes go in position order, so duplicates resolve as in the reference (the later wins).
TEST(ScatterElementsVector, ReplaceEqualsTheModel) {
    const Dims out_dims = {2, 3, 4, 5};
    const std::uint64_t total = 2 * 3 * 4 * 5;
    std::vector<std::uint16_t> data(total);
    for (std::size_t i = 0; i < total; ++i)
        data[i] = static_cast<std::uint16_t>(1000 + i);
    for (unsigned ax = 0; ax < 4; ++ax)
        for (const Dims &id : {Dims{1, 1, 13, 5}, Dims{1, 1, 1, 1}, Dims{2, 3, 4, 5}}) {
            Dims idims = id;
            for (unsigned k = 0; k < 4; ++k)
                idims[k] = std::min(idims[k], out_dims[k]);
            const std::uint64_t n = std::uint64_t{idims[0]} * idims[1] * idims[2] * idims[3];
            std::vector<std::int32_t> idx(n);
            std::vector<std::uint16_t> upd(n), want = data;
            for (std::uint64_t p = 0; p < n; ++p) {
                idx[p] = static_cast<std::int32_t>((p * 7 + 3) % out_dims[ax]);
                upd[p] = static_cast<std::uint16_t>(50000 + p);
                std::uint64_t c[4] = {p / idims[3] / idims[2] / idims[1], p / idims[3] / idims[2] % idims[1],
                                      p / idims[3] % idims[2], p % idims[3]};
                c[ax] = static_cast<std::uint64_t>(idx[p]);
                want[((c[0] * out_dims[1] + c[1]) * out_dims[2] + c[2]) * out_dims[3] + c[3]] = upd[p];
            }
            for (const char *sig : {"ScatterElements_opt@FH*2.fi.fH.fi*2", "ScatterElements@fH*2.fi.fH.fi*2"}) {
                const bool tcm = std::string(sig).find("_opt") != std::string::npos;
                EXPECT_TRUE(OpTester(sig)
                                .param(TensorArg(tcm ? "FH" : "fH", out_dims).data<std::uint16_t>(data))
                                .param(ints(idims, idx))
                                .param(TensorArg("fH", idims).data<std::uint16_t>(upd))
                                .param(axis(static_cast<std::int32_t>(ax)))
                                .param(ints({1, 1, 1, 1}, {0}))
                                .output(TensorArg(tcm ? "FH" : "fH", out_dims).data<std::uint16_t>(want))
                                .guard_buffers()
                                .run())
                    << sig << " axis " << ax << " n " << n;
            }
        }
    // Every key; an index past the output's last element writes nothing.
    std::vector<std::string> ran;
    EXPECT_TRUE(OpTester("ScatterElements_opt@FH*2.fi.fH.fi*2")
                    .param(TensorArg("FH", {1, 1, 1, 3}).data<std::uint16_t>({1, 2, 3}))
                    .param(ints({1, 1, 1, 3}, {2, 0, 3}))
                    .param(TensorArg("fH", {1, 1, 1, 3}).data<std::uint16_t>({7, 8, 9}))
                    .param(axis(3))
                    .param(ints({1, 1, 1, 1}, {0}))
                    .output(TensorArg("FH", {1, 1, 1, 3}).data<std::uint16_t>({8, 2, 7}))
                    .run_each_variant(&ran));
    EXPECT_GE(ran.size(), 8u);
}

// Maximum with equal quantization is the maximum of the codes, within a group and across groups (70
// updates onto 3 targets); the scratch output keeps the last group's gathered codes.
TEST(ScatterElementsVector, MaximumOfCodes) {
    std::vector<std::int32_t> idx(70);
    std::vector<std::uint16_t> upd(70);
    std::vector<std::uint16_t> want = {500, 10, 20};
    for (unsigned p = 0; p < 70; ++p) {
        idx[p] = static_cast<std::int32_t>(p % 3);
        upd[p] = static_cast<std::uint16_t>((p * 37) % 101);
        want[p % 3] = std::max(want[p % 3], upd[p]);
    }
    fx::OpTester t("ScatterElements_opt_Scratch@FH.Fi.fH.fi.fH.fi*2");
    t.param(TensorArg("fH", {1, 1, 1, 3}).data<std::uint16_t>({500, 10, 20}))
        .param(ints({1, 1, 1, 70}, idx))
        .param(TensorArg("fH", {1, 1, 1, 70}).data<std::uint16_t>(upd))
        .param(axis(3))
        .param(ints({1, 1, 1, 1}, {0}))
        .output(TensorArg("FH", {1, 1, 1, 3}).data<std::uint16_t>(want))
        .output(TensorArg("Fi", {1, 1, 1, 32}));
    std::vector<std::string> ran;
    EXPECT_TRUE(t.run_each_variant(&ran));
    EXPECT_EQ(ran.size(), 8u);
}

// Add on 32-bit codes with data offset 7: untouched elements hold data - 7, one hit by u1 and u2 holds
// data + u1 + u2 - 21; a target past the output is not written.
TEST(ScatterElementsVector, AddAccumulatesEveryLane) {
    TensorArg data("fs", {1, 1, 1, 3});
    data.quant(0.5f, 7).data<std::int32_t>({100, 200, 300});
    TensorArg upd("fs", {1, 1, 1, 3});
    upd.quant(0.5f, 7).data<std::int32_t>({10, 20, 30});
    TensorArg out("Fs", {1, 1, 1, 3});
    out.quant(0.5f, 0).data<std::int32_t>({100 - 7, 200 + 10 + 20 - 21, 300 - 7});
    EXPECT_TRUE(OpTester("ScatterElements_opt_q32@Fs*2.fi.fs.fi*2")
                    .param(data.recode("Fs"))
                    .param(ints({1, 1, 1, 3}, {1, 1, 3}))
                    .param(upd)
                    .param(axis(3))
                    .param(ints({1, 1, 1, 1}, {0}))
                    .output(out)
                    .run_each_variant());
}

} // namespace
