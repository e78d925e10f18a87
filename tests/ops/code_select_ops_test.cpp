// Operators that pick stored codes: element-wise sign (reference and tiled), the simple 8-bit minimum and
// maximum, and the two-step clamp of signed 16-bit codes, restored by their signatures and run on their
// edge cases, their messages and the operands they refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::OpTester;
using fx::TensorArg;

bool is_16bit(const std::string &code) {
    return code[1] == 'H';
}

// A tensor of codes in row-major order, one byte or two per code.
TensorArg codes(const std::string &code, const Dims &dims, float scale, std::int32_t offset,
                const std::vector<std::uint32_t> &v) {
    TensorArg t(code, dims);
    t.quant(scale, offset);
    if (is_16bit(code)) {
        std::vector<std::uint16_t> w(v.begin(), v.end());
        w.resize(t.elements());
        return t.data(w);
    }
    std::vector<std::uint8_t> w(v.begin(), v.end());
    w.resize(t.elements());
    return t.data(w);
}

// ---- sign ----

// The three output codes of the tiled form for an output quantization, as the edge cases state them.
TEST(ElementWiseSign, OutputCodesOfPlusMinusAndZero) {
    struct Case {
        float scale;
        std::int32_t offset;
        std::uint32_t pos8, neg8, pos16, neg16, zero;
    };
    const Case cases[] = {
        {0.5f, 128, 130, 126, 130, 126, 128}, // scale reciprocal 2
        {0.001f, 128, 255, 0, 1128, 0, 128},  // +1 and -1 clamp (+1 only for 8-bit codes)
        {1.0f / 3, 0, 3, 0, 3, 0, 0},         // -1 below code 0
        {0.25f, 250, 254, 246, 254, 246, 250}, {0.4f, 100, 102, 98, 102, 98, 100}, // 2.5 rounds to even
    };
    for (const char *code : {"fB", "FB", "cB", "CB", "fH", "FH", "cH", "CH"})
        for (const Case &c : cases) {
            const bool wide = is_16bit(code);
            const std::uint32_t pos = wide ? c.pos16 : c.pos8, neg = wide ? c.neg16 : c.neg8;
            // Input offset 128: 129 and 255 are positive, 128 zero, 0 and 127 negative.
            const std::vector<std::uint32_t> in = {129, 255, 128, 0, 127};
            const std::vector<std::uint32_t> want = {pos, pos, c.zero, neg, neg};
            OpTester t(std::string("ElementWiseSign@") + code + "*2");
            t.param(codes(code, {1, 1, 1, 5}, 0.1f, 128, in))
                .output(codes(code, {1, 1, 1, 5}, c.scale, c.offset, want));
            EXPECT_TRUE(t.run()) << code << " scale " << c.scale;
        }
    // 16-bit: the codes of a large offset are not clamped to 8 bits.
    OpTester t("ElementWiseSign@fH*2");
    t.param(codes("fH", {1, 1, 1, 3}, 1.0f, 40000, {40001, 40000, 1}))
        .output(codes("fH", {1, 1, 1, 3}, 0.01f, 30000, {30100, 30000, 29900}));
    EXPECT_TRUE(t.run());
}

// Shapes across several tiles with partial ones at their ends (16-bit flat width 6: tiles at columns 0 and
// 4); the reference answer is the sign of each code against the input's offset.
TEST(ElementWiseSign, TiledFormsCoverPartialTiles) {
    support::Rng rng(0x5164, support::Rng::test_name_salt());
    for (const Dims &dims : {Dims{1, 1, 6, 32}, Dims{2, 11, 13, 70}, Dims{1, 3, 5, 7}})
        for (const std::string &sig : fx::registered_variants("ElementWiseSign")) {
            const std::string code = fx::signature_codes(sig)->at(0);
            if (code == "t") continue;
            const std::int32_t z = is_16bit(code) ? 30000 : 100;
            std::vector<std::uint32_t> v(dims[0] * dims[1] * dims[2] * dims[3]);
            for (auto &x : v)
                x = rng() % 3 == 0 ? std::uint32_t(z) : std::uint32_t(rng() % (is_16bit(code) ? 65536 : 256));
            const TensorArg in = codes(code, dims, 0.5f, z, v);
            OpTester t(sig);
            t.param(in).output(TensorArg(code, dims).quant(0.5f, 7)).reference([z](const auto &ins, auto &outs) {
                for (std::size_t i = 0; i < outs[0].elements(); ++i) {
                    const std::uint32_t q = is_16bit(ins[0].code()) ? ins[0].template get<std::uint16_t>(i)
                                                                    : ins[0].template get<std::uint8_t>(i);
                    const std::uint32_t r = q > std::uint32_t(z) ? 9 : q < std::uint32_t(z) ? 5 : 7;
                    if (is_16bit(outs[0].code()))
                        outs[0].set(i, static_cast<std::uint16_t>(r));
                    else
                        outs[0].set(i, static_cast<std::uint8_t>(r));
                }
            });
            EXPECT_TRUE(t.run()) << sig;
        }
}

TEST(ElementWiseSign, ReferenceThroughTheElementInterfaces) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        // NaN and -0.0 give 0; a quantized output stores the sign with its own scale and offset.
        OpTester t("ElementWiseSign@t*2");
        t.input(TensorArg("ff", {1, 1, 1, 6}).data<float>({3.0f, -0.5f, 0.0f, -0.0f, nan, 1e-30f}))
            .output(codes("fB", {1, 1, 1, 6}, 0.5f, 128, {130, 126, 128, 128, 128, 130}));
        EXPECT_TRUE(t.run());
    }
    {
        // Rank 0: one element.
        OpTester t("ElementWiseSign@t*2");
        t.param(TensorArg("nf", {}).data<float>({-2.0f})).output(TensorArg("ff", {1, 1, 1, 1}).data<float>({-1.0f}));
        EXPECT_TRUE(t.run());
    }
    {
        // Batch 0: nothing is read or written.
        OpTester t("ElementWiseSign@t*2");
        t.input(TensorArg("ff", {0, 1, 1, 4})).output(TensorArg("ff", {1, 1, 1, 4}));
        EXPECT_TRUE(t.run());
    }
}

// An output that does not hold the input: refused with status 2 and nothing written, in both forms.
TEST(ElementWiseSign, OutputsThatDoNotHoldTheInputAreRefused) {
    struct Case {
        const char *sig;
        TensorArg in, out;
    };
    const Case cases[] = {
        {"ElementWiseSign@t*2", TensorArg("ff", {1, 2, 2, 4}).data<float>(std::vector<float>(16, 1.0f)),
         TensorArg("ff", {1, 2, 2, 3})},
        {"ElementWiseSign@t*2", TensorArg("ff", {1, 1, 2, 4}).data<float>(std::vector<float>(8, 1.0f)),
         TensorArg("nf", {}).data<float>({0.0f})},
        {"ElementWiseSign@fB*2", codes("fB", {1, 9, 9, 40}, 1.0f, 0, {}), codes("fB", {1, 9, 8, 40}, 1.0f, 0, {})},
        {"ElementWiseSign@cH*2", codes("cH", {1, 9, 9, 40}, 1.0f, 0, {}), codes("cH", {1, 8, 9, 40}, 1.0f, 0, {})},
    };
    for (const Case &c : cases) {
        support::LogCapture log;
        OpTester t(c.sig);
        if (c.in.code() == "ff")
            t.input(c.in);
        else
            t.param(c.in);
        EXPECT_TRUE(t.output(c.out).expect_status(2).run()) << c.sig;
    }
}

// ---- simple minimum and maximum of 8-bit codes ----

fx::OpTester::Reference code_minmax(bool min) {
    return [min](const std::vector<TensorArg> &in, std::vector<TensorArg> &out) {
        for (std::size_t i = 0; i < out[0].elements(); ++i) {
            const auto a = in[0].get<std::uint8_t>(i), b = in[1].get<std::uint8_t>(i);
            out[0].set<std::uint8_t>(i, min ? std::min(a, b) : std::max(a, b));
        }
    };
}

// Flat 300 codes (two whole vectors and a tail of 44); crouton heights 3 (the first three rows of each
// block) and 12 (all eight rows of both block rows); codes compared whatever the offsets say.
TEST(SimpleMinMax, CodesOfEveryVariant) {
    support::Rng rng(0x3252, support::Rng::test_name_salt());
    std::vector<std::string> ran;
    for (const char *name : {"Minimum_u8_simple", "Maximum_u8_simple"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const std::string code = fx::signature_codes(sig)->at(0);
            const bool crouton = code[0] == 'c' || code[0] == 'C';
            const std::vector<Dims> shapes =
                crouton ? std::vector<Dims>{{1, 3, 9, 40}, {2, 12, 8, 32}} : std::vector<Dims>{{1, 1, 3, 100}, {1, 1, 1, 1}};
            for (const Dims &dims : shapes) {
                std::vector<std::uint32_t> a(dims[0] * dims[1] * dims[2] * dims[3]), b(a.size());
                for (std::size_t i = 0; i < a.size(); ++i) {
                    a[i] = rng() % 256;
                    b[i] = rng() % 256;
                }
                a[0] = 10;
                b[0] = 200;
                OpTester t(sig);
                t.param(codes(code, dims, 0.5f, 10, a))
                    .param(codes(code, dims, 0.25f, 200, b))
                    .output(TensorArg(code, dims).quant(1.0f, 0))
                    .reference(code_minmax(name[1] == 'i'));
                EXPECT_TRUE(t.run()) << sig;
            }
            ran.push_back(sig);
        }
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"Maximum_u8_simple@CB*3", "Maximum_u8_simple@FB*3",
                                             "Maximum_u8_simple@cB*3", "Maximum_u8_simple@fB*3",
                                             "Minimum_u8_simple@CB*3", "Minimum_u8_simple@FB*3",
                                             "Minimum_u8_simple@cB*3", "Minimum_u8_simple@fB*3"}));
}

// A second input or an output holding less than the first: refused with status 2, nothing written.
TEST(SimpleMinMax, OperandsSmallerThanTheFirstAreRefused) {
    for (const char *sig : {"Minimum_u8_simple@fB*3", "Maximum_u8_simple@cB*3"}) {
        const std::string code(std::string(sig).substr(std::string(sig).find('@') + 1, 2));
        const Dims big = {1, 9, 9, 40}, small = {1, 8, 8, 32};
        for (int which = 0; which < 2; ++which) {
            support::LogCapture log;
            OpTester t(sig);
            t.param(codes(code, big, 1.0f, 0, {}))
                .param(codes(code, which == 0 ? small : big, 1.0f, 0, {}))
                .output(TensorArg(code, which == 1 ? small : big).quant(1.0f, 0));
            EXPECT_TRUE(t.expect_status(2).run()) << sig << " " << which;
        }
    }
}

} // namespace
