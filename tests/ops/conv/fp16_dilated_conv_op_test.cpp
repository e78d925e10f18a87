// The fp16 dilated convolution through the operator tester: both generations against the fp16 test model on
// the compiled entry (one image, fh + fw <= 64), the kernel through execute (two images, fh + fw up to 128)
// and the reference path beyond, which must give the same bits; the tap table, the shift and the flag word
// the compile step writes; the reference path's clamp and infinities; the refusals; the weight packing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_f16_call.h"
#include "ops/conv/dilated_conv.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
namespace fc = fx::f16conv;

constexpr const char *kOp = "DilatedConvLayer_s1.fp16";
constexpr const char *kWarning = "fp16_dilated_conv:357:WARNING:DilatedConvLayer using reference code (";

struct DilRow {
    const char *what;
    bool v73;
    std::uint32_t fh, fw, din, dout, oh, ow, dh, dw;
    std::uint32_t top = 0, left = 0, batch = 1;
    float flags = 0.0f;
    std::uint32_t wdepth = 0; // the weights' input depth Dw (0: din rounded up to 32)
    bool relu_words = false;  // v73: the Relu bias words (low half 0x0200), the v73 clamp
};

// Whether the row's sums are clamped at zero: the earlier generation by flag bit 0, v73 by its bias words.
bool clamped(const DilRow &r) {
    return r.v73 ? r.relu_words : (static_cast<std::uint32_t>(r.flags) & 1u) != 0;
}

bool reference_path(const DilRow &r) {
    return r.fh + r.fw > 128;
}

// Bias words of the generation: compact, or split with scale 1.0 (the Relu words with relu).
std::vector<std::int32_t> bias_words(const std::vector<std::uint16_t> &bias, std::uint32_t O, bool v73,
                                     bool relu = false) {
    std::vector<std::int32_t> words(v73 ? 2 * O : O, 0);
    for (std::uint32_t o = 0; o < O; ++o)
        if (v73) words[64 * (o / 32) + o % 32] = 0x3C00;
    for (std::uint32_t o = 0; o < bias.size(); ++o) {
        const auto w = static_cast<std::int32_t>(std::uint32_t{bias[o]} << 16);
        if (v73) {
            words[64 * (o / 32) + 32 + o % 32] = w | (relu ? 0x0200 : 0);
        } else {
            words[o] = w;
        }
    }
    return words;
}

fx::OpTester make_case(const DilRow &r, support::Rng &rng) {
    const std::uint32_t ih = r.oh + (r.fh - 1) * r.dh, iw = r.ow + (r.fw - 1) * r.dw;
    const std::uint32_t I = r.wdepth != 0 ? r.wdepth : (r.din + 31) / 32 * 32, O = (r.dout + 31) / 32 * 32;
    const bool channelwise = r.din > 32 && I <= 32;
    fc::Filter f(r.fh, r.fw, channelwise ? I : std::min(r.din, I), r.dout);
    f.v = fc::random_halves(rng, f.v.size(), -1.0f, 1.0f);
    const std::vector<std::uint16_t> bias = fc::random_halves(rng, r.dout, -2.0f, 2.0f);
    const bool relu = clamped(r);
    std::vector<std::uint16_t> in_codes, out_codes;
    for (std::uint32_t b = 0; b < r.batch; ++b) {
        fc::Image img(ih, iw, r.din);
        img.v = fc::random_halves(rng, img.v.size());
        in_codes.insert(in_codes.end(), img.v.begin(), img.v.end());
        const fc::Image want = fc::model(img, f, bias, r.oh, r.ow, 1, relu, channelwise, r.dh, r.dw);
        out_codes.insert(out_codes.end(), want.v.begin(), want.v.end());
    }
    fx::OpTester t(kOp);
    t.param(TensorArg("Ce", {r.batch, ih, iw, r.din}).pad_before({0, r.top, r.left, 0}).data(in_codes))
        .param(TensorArg("Xwe", {r.fh, r.fw, I, O}).data(fc::stored_elements(f, I, O, 1, false)))
        .param(TensorArg("Fi", {1, 1, 1, r.v73 ? 2 * O : O}).data(bias_words(bias, O, r.v73, r.relu_words)))
        .param(TensorArg("ff", {1, 1, 1, 2}).data(std::vector<float>{float(r.dh), float(r.dw)}))
        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.flags}));
    if (r.v73) t.param(TensorArg("fi", {1, 1, 1, 2}).data(std::vector<std::int32_t>{1, 0}));
    t.output(TensorArg("Ce", {r.batch, r.oh, r.ow, r.dout}).data(out_codes));
    return t;
}

// Each row on the path its filter and batch choose; whether the compile step bound the kernel call and
// whether the reference path warned are checked with it.
TEST(Fp16DilatedConv, ThreePathsEqualTheModel) {
    const DilRow rows[] = {
        {"(2, 2) 3x3, compiled", false, 3, 3, 32, 32, 4, 5, 2, 2},
        {"(1, 3) 2x3 v73 from row 3 column 1, compiled", true, 2, 3, 32, 64, 5, 4, 1, 3, 3, 1},
        {"(4, 1) 3x2 from column 2, two images", false, 3, 2, 8, 32, 3, 6, 4, 1, 0, 2, 2},
        {"(2, 2) 3x3 v73, two images", true, 3, 3, 40, 40, 4, 4, 2, 2, 0, 0, 2},
        {"flags 1.0 clamps at zero, (2, 2)", false, 3, 3, 32, 32, 4, 4, 2, 2, 0, 0, 1, 1.0f},
        {"channelwise: depth 64 over Dw 32", false, 3, 3, 64, 64, 3, 3, 2, 2, 0, 0, 1, 0.0f, 32},
        {"not channelwise: depth 64 over Dw 64", true, 3, 3, 64, 64, 3, 3, 1, 3},
        {"fh + fw = 64, compiled", false, 1, 63, 32, 32, 2, 3, 1, 1},
        {"fh + fw = 100, execute", false, 2, 98, 32, 32, 2, 3, 2, 1},
        {"fh + fw = 100 v73, (4, 1), execute", true, 4, 96, 8, 32, 2, 2, 4, 1, 1, 3},
        {"fh + fw = 129, reference, (2, 2)", false, 2, 127, 32, 32, 2, 3, 2, 2},
        {"fh + fw = 129 v73, reference, (1, 3), two images", true, 1, 128, 8, 40, 2, 2, 1, 3, 0, 0, 2},
        {"fh + fw = 129, reference, (4, 1), flags 1.0", false, 3, 126, 32, 32, 2, 2, 4, 1, 0, 0, 1, 1.0f},
        {"fh + fw = 129, reference, channelwise 64 over 32", false, 2, 127, 64, 64, 2, 2, 2, 1, 0, 0, 1, 0.0f, 32},
        // v73 clamps by its bias words on every path; its flag bit 0 changes nothing.
        {"v73 flags 1.0, plain words, compiled", true, 3, 3, 32, 32, 4, 4, 2, 2, 0, 0, 1, 1.0f},
        {"v73 flags 1.0, plain words, execute", true, 2, 98, 8, 32, 2, 2, 2, 1, 0, 0, 1, 1.0f},
        {"v73 flags 1.0, plain words, reference", true, 1, 128, 8, 32, 2, 2, 1, 3, 0, 0, 1, 1.0f},
        {"v73 Relu words, compiled", true, 3, 3, 32, 40, 4, 4, 2, 2, 0, 0, 1, 0.0f, 0, true},
        {"v73 Relu words, execute", true, 2, 98, 8, 32, 2, 2, 2, 1, 0, 0, 1, 0.0f, 0, true},
        {"v73 Relu words, reference", true, 1, 128, 8, 40, 2, 2, 1, 3, 0, 0, 2, 0.0f, 0, true},
    };
    support::Rng rng(0xD16);
    for (const DilRow &r : rows) {
        SCOPED_TRACE(r.what);
        fx::OpTester t = make_case(r, rng);
        bool compiled = false;
        t.check_graph([&](Graph &, const Op &op) {
            const kxn::dil_conv_params *p = kxn::conv::fp16_dil_conv_parameter_block(op);
            compiled = p != nullptr && p->weights_addr != 0;
            return op.get_op_flags() == 8 ? ::testing::AssertionSuccess()
                                          : ::testing::AssertionFailure() << "flag word " << op.get_op_flags();
        });
        support::LogCapture log;
        EXPECT_TRUE(t.guard_buffers().run());
        EXPECT_EQ(compiled, r.batch == 1 && r.fh + r.fw <= 64);
        bool warned = false;
        for (const std::string &l : log.lines())
            warned = warned || l.rfind(kWarning, 0) == 0;
        EXPECT_EQ(warned, reference_path(r)) << log.all();
    }
}

TEST(Fp16DilatedConv, CompiledEntryRunsOnTheWorkers) {
    support::Rng rng(0xD17);
    const DilRow r{"(2, 2) 3x3 over 20 rows", true, 3, 3, 32, 64, 20, 6, 2, 2};
    EXPECT_TRUE(make_case(r, rng).on_workers(true).run());
}

// The compile step's tap table, shift and flag word.
TEST(Fp16DilatedConv, TapTableShiftAndFlagWord) {
    struct Row {
        DilRow conv;
        std::vector<std::int32_t> taps; // fw, fh, then the entries' words
        std::uint32_t S, F;
    };
    const Row rows[] = {
        // pw mod 4 = 1, dilation 2: x = 1, 3, M = 3; entry 0 is column 1 (x 3), entry 1 column 0 (x 1).
        {{"pw mod 4 = 1, fw 2, dilation 2", false, 1, 2, 32, 32, 3, 3, 1, 2, 0, 1}, {2, 1, 0, 0, 0, 128, 0, 0}, 2, 0},
        // x = 0, 1, 2: M = 2, c = 0, 1, 2 for columns 2, 1, 0; rows y = 0, 2 in one block row.
        {{"fw 3, dilation (2, 1), flags 1.0", false, 2, 3, 32, 32, 3, 3, 2, 1, 0, 0, 1, 1.0f},
         {3, 2, 0, 0, 0, 2, 0, 128, 0, 0, 0, 2},
         4,
         0x10},
        // Rows from top pad 6 at dilation 3: y = 6, then 9 in block row 1 (entries per block row: 1 column x 2
        // groups).
        {{"top pad 6, dilation 3, depth 64 over Dw 32", true, 2, 1, 64, 64, 2, 3, 3, 1, 6, 0, 1, 0.0f, 32},
         {1, 2, 0, 0, 0, 6, 2, 1},
         0,
         0x80000000u},
        {{"depth 64 over Dw 64, x = 3, 7", false, 1, 2, 64, 32, 2, 2, 1, 4, 0, 3}, {2, 1, 2, 0, 0, 0, 0, 0}, 2, 0},
    };
    support::Rng rng(0xD18);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.conv.what);
        fx::OpTester t = make_case(row.conv, rng);
        t.check_graph([&](Graph &, const Op &op) {
            const kxn::dil_conv_params *p = kxn::conv::fp16_dil_conv_parameter_block(op);
            if (p == nullptr || p->weights_addr == 0) return ::testing::AssertionFailure() << "not compiled";
            for (std::size_t k = 0; k < row.taps.size(); ++k)
                if (p->taps[k] != row.taps[k])
                    return ::testing::AssertionFailure() << "tap word " << k << ": " << p->taps[k];
            // Mode 0x70F stores S as ((32 S) & 0x780) | (S & 3) in word 0.
            const std::uint32_t w0 = p->teml.w[kxn::teml_out_start];
            if ((((w0 & 0x780u) >> 5) | (w0 & 3u)) != row.S) return ::testing::AssertionFailure() << "word 0 " << w0;
            if (p->teml.w[kxn::teml_flags] != row.F)
                return ::testing::AssertionFailure() << "flag word " << p->teml.w[kxn::teml_flags];
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run());
    }
}

// The kernel (compiled, and through execute) and the reference path store, clamp and read the bias words
// alike: a sum is narrowed to the nearest fp16 value (from 65504 up to 65520 it stores 65504, from 65520 on
// infinity); the earlier generation clamps by flag bit 0, v73 by its bias words whatever the flag; bias words
// that fit no rule fail the node on every path with the output as it was.
TEST(Fp16DilatedConv, KernelAndReferenceAgree) {
    struct Row {
        const char *what;
        bool v73;
        std::uint16_t bias, weight; // output channel 0: bias + 1.0 x weight
        float flags;
        std::uint16_t want;           // output channel 0
        std::uint32_t low = 0;        // low half of channel 0's bias word
        std::uint32_t scale = 0x3C00; // v73: channel 0's scale word
        std::vector<std::int32_t> controls = {1, 0};
        int status = 0;
        bool hard_swish = false; // a second pass: HardSwish's product for channel 0, an upper clamp at infinity else
    };
    const Row rows[] = {
        {"65504 + 8 stores 65504", false, 0x7BFF, 0x4800, 0.0f, 0x7BFF},
        {"65504 + 16 stores +infinity", false, 0x7BFF, 0x4C00, 0.0f, 0x7C00},
        {"-65504 - 8 stores -65504", false, 0xFBFF, 0xC800, 0.0f, 0xFBFF},
        {"-65504 - 16 stores -infinity", false, 0xFBFF, 0xCC00, 0.0f, 0xFC00},
        {"v73: 65504 + 8 stores 65504", true, 0x7BFF, 0x4800, 0.0f, 0x7BFF},
        {"v73: -65504 - 16 stores -infinity", true, 0xFBFF, 0xCC00, 0.0f, 0xFC00},
        {"-65504 - 8 clamped by flag bit 0", false, 0xFBFF, 0xC800, 1.0f, 0x0000},
        {"-0 - 0 clamped: +0", false, 0x8000, 0x8000, 1.0f, 0x0000},
        {"-0 - 0 unclamped: -0", false, 0x8000, 0x8000, 0.0f, 0x8000},
        {"v73 flag bit 0 with plain words: -2 stays", true, 0xBC00, 0xBC00, 1.0f, 0xC000},
        {"v73 Relu word without flag bit 0: -2 clamped", true, 0xBC00, 0xBC00, 0.0f, 0x0000, 0x0200},
        {"a compact word with a low half", false, 0x3C00, 0x3C00, 0.0f, 0, 0x0380, 0x3C00, {1, 0}, 7},
        {"v73: one affine pass clamped at zero: 2 x 1.0009765625", true, 0x3C00, 0x3C00, 0.0f, 0x4001, 0, 0x3C01},
        {"v73: one negative-side pass keeps -3", true, 0x3C00, 0xC400, 0.0f, 0xC200, 0x0100},
        {"v73: HardSwish's two passes of 1 give 0.6665",
         true,
         0x3C00,
         0x0000,
         0.0f,
         0x3955,
         0x0050,
         0x38003155,
         {2, 0, 0},
         0,
         true},
        {"v73: a bias word of no known conversion", true, 0x3C00, 0x3C00, 0.0f, 0, 0x0300, 0x3C00, {1, 0}, 7},
        {"v73: two passes over the words of one", true, 0x3C00, 0x3C00, 0.0f, 0, 0, 0x3C00, {2, 0, 0}, 7},
    };
    for (const Row &r : rows)
        // fw 2 compiles to the kernel, 100 calls it through execute, 128 takes the reference path.
        for (const std::uint32_t fw : {2u, 100u, 128u}) {
            SCOPED_TRACE(testing::Message() << r.what << ", fw " << fw);
            // A 1 x fw filter over an input of 1.0 in channel 0 and -0 in the others: the weight at filter
            // column 0 and 0 elsewhere (-0 everywhere for a -0 weight: a sum stays -0 only while every product
            // is -0).
            const bool negative_zero = r.weight == 0x8000;
            std::vector<std::uint16_t> in(std::size_t{fw} * 32, 0x8000);
            for (std::uint32_t x = 0; x < fw; ++x)
                in[std::size_t{x} * 32] = 0x3C00;
            fc::Filter f(1, fw, 32, 32);
            for (std::uint32_t x = 0; x < fw; ++x)
                f.v[std::size_t{x} * 32 * 32] = negative_zero ? 0x8000 : x == 0 ? r.weight : 0x0000;
            std::vector<std::uint16_t> bias(32, 0);
            bias[0] = r.bias;
            std::vector<std::int32_t> words = bias_words(bias, 32, r.v73);
            words[r.v73 ? 32 : 0] |= static_cast<std::int32_t>(r.low);
            if (r.v73) words[0] = static_cast<std::int32_t>(r.scale);
            if (r.hard_swish) {
                words.resize(128, 0);
                for (std::uint32_t o = 0; o < 32; ++o)
                    words[64 + o] = o == 0 ? 0x3C00 : 0x7C000000;
                words[96] = static_cast<std::int32_t>(std::uint32_t{r.bias} << 16);
            }
            std::vector<std::uint16_t> want(32, 0);
            if (r.status == 0) want[0] = r.want;
            const std::string key = std::string("DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2") + (r.v73 ? ".fi" : "");
            fx::OpTester t(key);
            t.param(TensorArg("Ce", {1, 1, fw, 32}).data(in))
                .param(TensorArg("Xwe", {1, fw, 32, 32}).data(fc::stored_elements(f, 32, 32, 1, false)))
                .param(TensorArg("Fi", {1, 1, 1, static_cast<std::uint32_t>(words.size())}).data(words))
                .param(TensorArg("ff", {1, 1, 1, 2}).data(std::vector<float>{1.0f, 1.0f}))
                .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.flags}));
            if (r.v73)
                t.param(TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(r.controls.size())}).data(r.controls));
            t.output(TensorArg("Ce", {1, 1, 1, 32}).data(want));
            if (r.status != 0) t.expect_status(r.status).compare_on_failure();
            support::LogCapture log;
            EXPECT_TRUE(t.run());
        }
}

// Flag or dilation values that are no count, a dilation of 0 over a filter extent, and an input too small
// for the dilated filter: status 7, one error line, the output as it was.
TEST(Fp16DilatedConv, RefusalsWriteNothing) {
    struct Row {
        const char *what;
        float dh, dw, flags;
        std::uint32_t iw;
        const char *line;
    };
    const float nan = std::nanf("");
    const Row rows[] = {
        {"a NaN dilation", nan, 1.0f, 0.0f, 7, "a dilation that is no count"},
        {"a negative dilation", 1.0f, -2.0f, 0.0f, 7, "a dilation that is no count"},
        {"an infinite flag", 1.0f, 1.0f, INFINITY, 7, "a flag word that is no count"},
        {"a negative flag", 1.0f, 1.0f, -1.0f, 7, "a flag word that is no count"},
        {"a dilation of 0 over 3 columns", 1.0f, 0.0f, 0.0f, 7, "a dilation of 0"},
        {"an input narrower than the dilated filter", 1.0f, 3.0f, 0.0f, 8,
         "an input smaller than the output and the dilated filter"},
    };
    for (const char *key : {"DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2", "DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2.fi"})
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(key) + ": " + r.what);
            const bool v73 = std::string(key).find(".fi") != std::string::npos;
            fx::OpTester t(key);
            t.param(TensorArg("Ce", {1, 3, r.iw, 32}).data(std::vector<std::uint16_t>(3 * r.iw * 32, 0x3C00)))
                .param(TensorArg("Xwe", {1, 3, 32, 32}).data(std::vector<std::uint16_t>(3 * 32 * 32, 0x3C00)))
                .param(TensorArg("Fi", {1, 1, 1, v73 ? 64u : 32u}).data(std::vector<std::int32_t>(v73 ? 64 : 32, 0)))
                .param(TensorArg("ff", {1, 1, 1, 2}).data(std::vector<float>{r.dh, r.dw}))
                .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.flags}));
            if (v73) t.param(TensorArg("fi", {1, 1, 1, 2}).data(std::vector<std::int32_t>{1, 0}));
            t.output(TensorArg("Ce", {1, 3, 3, 32}).data(std::vector<std::uint16_t>(9 * 32, 0)))
                .expect_status(7)
                .compare_on_failure();
            support::LogCapture log;
            EXPECT_TRUE(t.run());
            std::vector<std::string> ours;
            for (const std::string &l : log.lines())
                if (l.rfind("fp16_dilated_conv:", 0) == 0) ours.push_back(l);
            ASSERT_EQ(ours.size(), 1u) << log.all();
            EXPECT_NE(ours[0].find(std::string("ERROR:DilatedConvLayer: ") + r.line), std::string::npos) << log.all();
        }
}

// The packed weights: element (h, w, i, o) of the blocked layout holds filter (h, fw - 1 - w, i, o), +0 in the
// channels up to the next multiples of 32 (Din 5 -> 32, Dout 40 -> 64).
TEST(Fp16DilatedConv, PackedWeightsMirrorColumnsAndZeroThePadding) {
    support::Rng rng(0xD19);
    for (const Dims &d : {Dims{2, 3, 5, 40}, Dims{1, 6, 33, 32}}) {
        SCOPED_TRACE(d[0] * 1000 + d[1] * 100 + d[2]);
        fc::Filter f(d[0], d[1], d[2], d[3]);
        f.v = fc::random_halves(rng, f.v.size());
        const std::uint32_t I = (d[2] + 31) / 32 * 32, O = (d[3] + 31) / 32 * 32;
        std::vector<std::uint16_t> want(std::size_t{d[0]} * d[1] * I * O, 0);
        for (std::uint32_t h = 0; h < d[0]; ++h)
            for (std::uint32_t w = 0; w < d[1]; ++w)
                for (std::uint32_t i = 0; i < d[2]; ++i)
                    for (std::uint32_t o = 0; o < d[3]; ++o)
                        want[((std::size_t{h} * d[1] + w) * I + i) * O + o] = f.at(h, d[1] - 1 - w, i, o);
        EXPECT_TRUE(fx::OpTester("pack_fp16_dilated_weights@xwe.fe.t")
                        .param(TensorArg("fe", d).data(f.v))
                        .param(TensorArg("s4", {1, 1, 1, 1}))
                        .output(TensorArg("xwe", {d[0], d[1], I, O}).data(want))
                        .run());
    }
}

TEST(Fp16DilatedConv, EveryRegistrationRuns) {
    std::vector<std::string> ran;
    support::Rng rng(0xD1A);
    for (const std::string &key : fx::registered_variants(kOp)) {
        SCOPED_TRACE(key);
        const DilRow r{"", key.find(".fi") != std::string::npos, 3, 3, 32, 32, 3, 3, 2, 2};
        EXPECT_TRUE(make_case(r, rng).op(key).run());
        ran.push_back(key);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2",
                                             "DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2.fi"}));
}

} // namespace
