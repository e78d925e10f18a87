// Operators that pick stored codes: element-wise sign (reference and tiled), the simple 8-bit minimum and
// maximum, and the two-step clamp of signed 16-bit codes, restored by their signatures and run on their
// edge cases, their messages and the operands they refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kxn/op.h"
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
            const std::vector<Dims> shapes = crouton ? std::vector<Dims>{{1, 3, 9, 40}, {2, 12, 8, 32}}
                                                     : std::vector<Dims>{{1, 1, 3, 100}, {1, 1, 1, 1}};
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
    EXPECT_EQ(ran,
              (std::vector<std::string>{"Maximum_u8_simple@CB*3", "Maximum_u8_simple@FB*3", "Maximum_u8_simple@cB*3",
                                        "Maximum_u8_simple@fB*3", "Minimum_u8_simple@CB*3", "Minimum_u8_simple@FB*3",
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

// ---- clamp of signed 16-bit codes ----

TensorArg limit(const std::string &code, float v) {
    return TensorArg(code, {1, 1, 1, 1}).data<float>({v});
}
TensorArg bounds(const std::string &code, float scale, std::int32_t offset, std::vector<std::int32_t> v) {
    TensorArg t(code, {1, 1, 1, static_cast<std::uint32_t>(v.size())});
    return t.quant(scale, offset).data(v);
}

// The limits as codes of the bounds tensor's quantization: fused multiply-add, ties to even, saturated,
// NaN as -1.
TEST(Clamp16, ComputeStepConvertsTheLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float lo, hi, scale;
        std::int32_t offset, want_lo, want_hi;
    };
    const Case cases[] = {
        {0.0f, 6.0f, 0.01f, 0, 0, 600},
        {0.125f, 0.375f, 0.25f, 0, 0, 2},         // 0.5 and 1.5 round to even
        {-1.0f, 1000.0f, 0.01f, 0, -100, 100000}, // beyond the 16-bit codes
        {nan, 1.0f, 1.0f, 5, -1, 6},
        {-1e30f, 1e30f, 1.0f, 0, INT32_MIN, INT32_MAX},
        {2.0f, 3.0f, 0.5f, -7, -3, -1},
    };
    for (const auto &[in_code, out_code] : {std::pair{"ff", "fs"}, std::pair{"Ff", "Fs"}})
        for (const Case &c : cases) {
            OpTester t(std::string("Quantized_Clamp_qi16_compute@") + out_code + "." + in_code + "*2");
            t.param(limit(in_code, c.lo)).param(limit(in_code, c.hi));
            t.output(bounds(out_code, c.scale, c.offset, {c.want_lo, c.want_hi}));
            EXPECT_TRUE(t.run()) << c.lo << " " << c.hi;
        }
}

TEST(Clamp16, ComputeStepRefusesABoundsTensorOfOtherDims) {
    for (const Dims &dims : {Dims{1, 1, 1, 1}, Dims{1, 1, 2, 2}, Dims{1, 1, 1, 3}}) {
        support::LogCapture log;
        OpTester t("Quantized_Clamp_qi16_compute@fs.ff*2");
        t.param(limit("ff", 0.0f)).param(limit("ff", 1.0f)).output(TensorArg("fs", dims).quant(1.0f, 0));
        EXPECT_TRUE(t.expect_status(2).run());
        const std::string want = "q_clamp_opt:86::ERROR:Error in quantized_clamp_compute_minmax got bad output dims [" +
                                 std::to_string(dims[0]) + "," + std::to_string(dims[1]) + "," +
                                 std::to_string(dims[2]) + "," + std::to_string(dims[3]) + "]\n";
        EXPECT_TRUE(log.contains(want)) << log.all();
    }
    // A limit with no element to read.
    support::LogCapture log;
    OpTester t("Quantized_Clamp_qi16_compute@fs.ff*2");
    t.param(TensorArg("ff", {1, 1, 1, 0}))
        .param(limit("ff", 1.0f))
        .output(TensorArg("fs", {1, 1, 1, 2}).quant(1.0f, 0));
    EXPECT_TRUE(t.expect_status(2).run());
}

TensorArg codes16s(const std::string &code, std::vector<std::int16_t> v) {
    return TensorArg(code, {1, 1, 1, static_cast<std::uint32_t>(v.size())}).quant(0.01f, 0).data(v);
}

TEST(Clamp16, ClampStepKeepsCodesBetweenTheBounds) {
    struct Case {
        const char *what;
        std::int32_t lo, hi;
        std::vector<std::int16_t> in, want;
    };
    const Case cases[] = {
        {"limits 0 and 6 at scale 0.01", 0, 600, {-5, 300, 900}, {0, 300, 600}},
        {"lo above hi gives lo", 50, 10, {-32768, 20, 32767}, {50, 50, 50}},
        {"bounds past the 16-bit codes clamp nothing", -100000, 100000, {-32768, 0, 32767}, {-32768, 0, 32767}},
        {"a NaN limit's bound -1", -1, 32767, {-2, -1, 5}, {-1, -1, 5}},
    };
    for (const char *sig : {"Quantized_Clamp_qi16_impl@fh*2.fs", "Quantized_Clamp_qi16_impl@Fh*2.Fs"}) {
        const std::string code = sig[26] == 'F' ? "Fh" : "fh", bcode = sig[26] == 'F' ? "Fs" : "fs";
        for (const Case &c : cases) {
            OpTester t(sig);
            t.param(codes16s(code, c.in)).param(bounds(bcode, 0.01f, 0, {c.lo, c.hi})).output(codes16s(code, c.want));
            EXPECT_TRUE(t.run()) << sig << ": " << c.what;
        }
        // 100 codes: a whole vector of 64 and a tail of 36.
        std::vector<std::int16_t> in(100), want(100);
        for (int i = 0; i < 100; ++i) {
            in[i] = static_cast<std::int16_t>(i * 700 - 35000 / 2);
            want[i] = std::clamp<std::int16_t>(in[i], -1000, 2000);
        }
        OpTester t(sig);
        t.param(codes16s(code, in)).param(bounds(bcode, 0.01f, 0, {-1000, 2000})).output(codes16s(code, want));
        EXPECT_TRUE(t.run()) << sig;
    }
}

TEST(Clamp16, ClampStepRefusesOutputsOfOtherDims) {
    {
        support::LogCapture log;
        OpTester t("Quantized_Clamp_qi16_impl@fh*2.fs");
        t.param(codes16s("fh", {1, 2, 3})).param(bounds("fs", 0.01f, 0, {0, 1})).output(codes16s("fh", {0, 0}));
        EXPECT_TRUE(t.expect_status(2).run());
        EXPECT_TRUE(log.contains(
            "q_clamp_opt:61::ERROR:Error in quantized_clamp_qi16_impl input and output dims don't match!\n"))
            << log.all();
    }
    {
        // A bounds tensor with one element: nothing to read the upper bound from.
        support::LogCapture log;
        OpTester t("Quantized_Clamp_qi16_impl@fh*2.fs");
        t.param(codes16s("fh", {1, 2, 3})).param(bounds("fs", 0.01f, 0, {0})).output(codes16s("fh", {0, 0, 0}));
        EXPECT_TRUE(t.expect_status(2).run());
    }
}

// ---- flag words ----

// The framework reads each class's flag word: 0 for the sign reference, 0x400004 for the simple minimum and
// maximum, 4 for the others.
TEST(CodeSelectFlags, EachClassAnswersItsFlagWord) {
    struct Case {
        const char *sig;
        unsigned flags;
        std::vector<TensorArg> ins;
        TensorArg out;
    };
    const TensorArg f4 = TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 2, 3, 4});
    const TensorArg b4 = codes("fB", {1, 1, 1, 4}, 1.0f, 0, {1, 2, 3, 4});
    const Case cases[] = {
        {"ElementWiseSign@t*2", 0, {f4}, TensorArg("ff", {1, 1, 1, 4})},
        {"ElementWiseSign@fB*2", 4, {b4}, TensorArg("fB", {1, 1, 1, 4}).quant(1.0f, 0)},
        {"Maximum_u8_simple@fB*3", 0x400004, {b4, b4}, TensorArg("fB", {1, 1, 1, 4}).quant(1.0f, 0)},
        {"Quantized_Clamp_qi16_impl@fh*2.fs",
         4,
         {TensorArg("fh", {1, 1, 1, 2}).quant(1.0f, 0).data<std::int16_t>({1, 2}), bounds("fs", 1.0f, 0, {0, 1})},
         TensorArg("fh", {1, 1, 1, 2}).quant(1.0f, 0)},
        {"Log_16@t*2", 4, {f4}, TensorArg("ff", {1, 1, 1, 4})},
        {"Exp@fH*2",
         4,
         {TensorArg("fH", {1, 1, 1, 1}).quant(1.0f, 0).data<std::uint16_t>({0})},
         TensorArg("fH", {1, 1, 1, 1}).quant(1.0f, 0)},
    };
    for (const Case &c : cases) {
        OpTester t(c.sig);
        for (const TensorArg &in : c.ins)
            t.param(in);
        t.output(c.out).check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
            if (op.get_op_flags() == c.flags) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "flags 0x" << std::hex << op.get_op_flags();
        });
        EXPECT_TRUE(t.run()) << c.sig;
    }
}

} // namespace
