// The quantized dilated convolution restored and run through the operator tester: its three forms over 8-bit
// and 16-bit activations and both weight layouts against the model's convolution of the dilated filter, batch 2
// through execute, the tap table and filler words of the compiled block, the one threshold of compile and
// execute with the reference path past it, and the refusal of operands it cannot run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
#include "models/conv_model16.h"
#include "ops/conv/dilated_conv.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using fx::conv::Filter;

enum class Form { quant, v68, v73 };

struct DilCase {
    const char *what;
    Form form;
    bool sixteen;
    std::string weights; // "Xwb" or "Xpb"
    std::uint32_t fh, fw, dil_h, dil_w, din, dout;
    std::uint32_t batch = 1, oh = 4, ow = 6, pad = 0;
    std::uint32_t flags = 0;
    unsigned bits = 8; // 4: 16-bit activations with 4-bit weights (flag bit 4)
    // Where set, the dilation and flag operands hold these values instead (the model keeps the case's).
    bool raw_operands = false;
    float dil_h_value = 0, dil_w_value = 0, flag_value = 0;
};

std::string signature(const DilCase &c) {
    const char *tail = c.form == Form::quant ? ".Fi.t" : c.form == Form::v68 ? ".Fi.t*2" : ".Fi.t*2.fi";
    std::string s = "DilatedConvLayer_s1.opt@";
    s.append(c.sixteen ? "CH*2." : "CB*2.").append(c.weights).append(tail);
    return s;
}

// The weights as the layout's stored elements: stored column t holds filter column fw - 1 - t.
TensorArg stored_weights(const DilCase &c, const Filter &f) {
    const std::uint32_t din = c.weights == "Xpb" ? (f.din + 3) / 4 * 4 : (f.din + 31) / 32 * 32;
    const std::uint32_t dout = (f.dout + 31) / 32 * 32;
    std::vector<std::int8_t> v(std::size_t{f.fh} * f.fw * din * dout, 0);
    for (std::uint32_t h = 0; h < f.fh; ++h)
        for (std::uint32_t t = 0; t < f.fw; ++t)
            for (std::uint32_t i = 0; i < f.din; ++i)
                for (std::uint32_t o = 0; o < f.dout; ++o)
                    v[((std::size_t{h} * f.fw + t) * din + i) * dout + o] = f.at(h, f.fw - 1 - t, i, o);
    return TensorArg(c.weights, {f.fh, f.fw, din, dout}).quant(1.0f, 0).data(v);
}

// The case's tester with the model's codes as the expected output.
fx::OpTester dil_tester(const DilCase &c, std::uint32_t seed) {
    std::mt19937 g(seed);
    support::Rng rng(seed);
    const std::uint32_t ih = c.oh + (c.fh - 1) * c.dil_h, iw = c.ow + (c.fw - 1) * c.dil_w;
    Filter f(c.fh, c.fw, c.din, c.dout);
    for (auto &v : f.v)
        v = static_cast<std::int8_t>(c.bits == 4 ? int(g() % 16) - 8 : int(g() % 256) - 128);
    const bool v73 = c.form == Form::v73;
    fx::OpTester t(signature(c));
    std::vector<std::int32_t> words;
    std::vector<std::int32_t> ctl = {1, 0};
    if (!c.sixteen) {
        const fx::conv::Requant q = fx::conv::spread_requant(g, c.fh * c.fw * c.din, c.dout);
        words = fx::conv::bias_scale_blocks(q.scale, q.bias);
        std::vector<std::uint8_t> x, want;
        for (std::uint32_t b = 0; b < c.batch; ++b) {
            fx::conv::Image im(ih, iw, c.din);
            for (auto &v : im.v)
                v = static_cast<std::uint8_t>(g());
            const fx::conv::Image o =
                fx::conv::model_conv(im, fx::conv::dilate_filter(f, c.dil_h, c.dil_w), q, c.oh, c.ow);
            x.insert(x.end(), im.v.begin(), im.v.end());
            want.insert(want.end(), o.v.begin(), o.v.end());
        }
        t.param(TensorArg("CB", {c.batch, ih, iw, c.din}).quant(1.0f, 0).pad_before({0, c.pad, c.pad, 0}).data(x));
        t.output(TensorArg("CB", {c.batch, c.oh, c.ow, c.dout}).quant(1.0f, 0).data(want));
    } else if ((c.flags & 0x40u) != 0) {
        // 16-bit weights (v73, flag bit 6): byte pairs in two weight columns a channel, halves blocks.
        fx::conv16::Filter16 f16(c.fh, c.fw, c.din, c.dout);
        for (auto &v : f16.v)
            v = static_cast<std::int32_t>(g() % 65536u) - 32896; // -32896 .. 32639: every value a byte pair holds
        const double sigma = std::sqrt(double(c.fh) * c.fw * c.din) * 37837.0 * 18850.0 / 256;
        const fx::conv16::Requant16 q = fx::conv16::spread_requant16(rng, sigma, c.dout, true);
        words = fx::conv16::halves_blocks(q, 1, 0);
        words.resize(std::size_t{(c.dout + 31) / 32} * 128, 0); // whole 32-channel groups of two halves
        ctl = {1, 0};
        fx::conv16::Filter16 d((c.fh - 1) * c.dil_h + 1, (c.fw - 1) * c.dil_w + 1, c.din, c.dout);
        for (std::uint32_t y = 0; y < c.fh; ++y)
            for (std::uint32_t x = 0; x < c.fw; ++x)
                for (std::uint32_t i = 0; i < c.din; ++i)
                    for (std::uint32_t o = 0; o < c.dout; ++o)
                        d.at(y * c.dil_h, x * c.dil_w, i, o) = f16.at(y, x, i, o);
        std::vector<std::uint16_t> x, want;
        for (std::uint32_t b = 0; b < c.batch; ++b) {
            fx::conv16::Image16 im(ih, iw, c.din);
            for (auto &v : im.v)
                v = static_cast<std::uint16_t>(g());
            const fx::conv16::Image16 o = fx::conv16::model_hhh(im, d, q, c.oh, c.ow, 0, 1);
            x.insert(x.end(), im.v.begin(), im.v.end());
            want.insert(want.end(), o.v.begin(), o.v.end());
        }
        t.param(TensorArg("CH", {c.batch, ih, iw, c.din}).quant(1.0f, 0).pad_before({0, c.pad, c.pad, 0}).data(x));
        t.output(TensorArg("CH", {c.batch, c.oh, c.ow, c.dout}).quant(1.0f, 0).data(want));
        f = fx::conv16::byte_pairs(f16);
    } else {
        // The earlier generation converts with one word a channel, v73 with the pair blocks of the two-block form.
        const double sigma = std::sqrt(double(c.fh) * c.fw * c.din) * 37837.0 * (c.bits == 4 ? 4.6 : 74.0);
        const fx::conv16::Requant16 q = fx::conv16::spread_requant16(rng, sigma, c.dout, v73);
        words = v73 ? fx::conv16::parity_blocks(q, 1) : fx::conv16::one_word_blocks(q.word, q.bias);
        if (v73) ctl = {1, 0, 0};
        std::vector<std::uint16_t> x, want;
        for (std::uint32_t b = 0; b < c.batch; ++b) {
            fx::conv16::Image16 im(ih, iw, c.din);
            for (auto &v : im.v)
                v = static_cast<std::uint16_t>(g());
            const fx::conv16::Image16 o =
                fx::conv16::model_hbh(im, fx::conv::dilate_filter(f, c.dil_h, c.dil_w), q, c.oh, c.ow, false, 1);
            x.insert(x.end(), im.v.begin(), im.v.end());
            want.insert(want.end(), o.v.begin(), o.v.end());
        }
        t.param(TensorArg("CH", {c.batch, ih, iw, c.din}).quant(1.0f, 0).pad_before({0, c.pad, c.pad, 0}).data(x));
        t.output(TensorArg("CH", {c.batch, c.oh, c.ow, c.dout}).quant(1.0f, 0).data(want));
    }
    if (c.bits == 4) {
        // 4-bit input pairs, as the packer writes them into the layout's storage.
        // 4-bit input pairs as the packer writes them into the layout's storage; the tensor's elements are the
        // stored bytes read back through the layout.
        const fx::conv::Layout l = c.weights == "Xpb" ? fx::conv::Layout::pb : fx::conv::Layout::wb;
        const std::vector<std::uint8_t> packed = fx::conv::place_low_bit_weights(f, l, fx::conv::LowBit::pairs4);
        const std::vector<std::uint32_t> d = stored_weights(c, f).dims();
        std::vector<std::uint8_t> elements(std::size_t{d[0]} * d[1] * d[2] * d[3], 0);
        for (std::uint32_t h = 0; h < d[0]; ++h)
            for (std::uint32_t tt = 0; tt < d[1]; ++tt)
                for (std::uint32_t i = 0; i < d[2]; ++i)
                    for (std::uint32_t o = 0; o < d[3]; ++o) {
                        const std::size_t at = fx::conv::weight_offset(l, f, 0, h, f.fw - 1 - tt, i, o);
                        elements[((std::size_t{h} * d[1] + tt) * d[2] + i) * d[3] + o] =
                            at < packed.size() ? packed[at] : 0;
                    }
        t.param(TensorArg(c.weights, d).quant(1.0f, 0).data(elements));
    } else {
        t.param(stored_weights(c, f));
    }
    const std::uint32_t groups = (c.dout + 31) / 32;
    t.param(TensorArg("Fi", {1, groups, 1, static_cast<std::uint32_t>(words.size() / groups)}).data(words));
    t.param(TensorArg("ff", {1, 1, 1, 2})
                .data<float>({c.raw_operands ? c.dil_h_value : float(c.dil_h),
                              c.raw_operands ? c.dil_w_value : float(c.dil_w)}));
    if (c.form != Form::quant)
        t.param(TensorArg("ff", {1, 1, 1, 1}).data<float>({c.raw_operands ? c.flag_value : float(c.flags)}));
    if (v73) t.param(TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(ctl.size())}).data(ctl));
    return t;
}

TEST(DilatedConv, CodesMatchTheModelOfTheDilatedFilter) {
    const DilCase cases[] = {
        {"8-bit v73 (2, 2) blocks", Form::v73, false, "Xwb", 3, 3, 2, 2, 64, 33},
        {"8-bit v73 (1, 3) packed, pads 5", Form::v73, false, "Xpb", 3, 3, 1, 3, 20, 32, 1, 4, 6, 5},
        {"8-bit earlier (4, 1)", Form::quant, false, "Xwb", 2, 3, 4, 1, 32, 64},
        {"8-bit v68 (2, 2) packed", Form::v68, false, "Xpb", 3, 3, 2, 2, 32, 32, 1, 4, 6, 3},
        {"8-bit v68 (1, 3) blocks, pads 9", Form::v68, false, "Xwb", 3, 2, 1, 3, 32, 32, 1, 4, 6, 9},
        {"8-bit v73 batch 2", Form::v73, false, "Xwb", 3, 3, 2, 2, 32, 32, 2},
        {"8-bit earlier batch 2 (1, 3)", Form::quant, false, "Xpb", 3, 3, 1, 3, 16, 32, 2},
        {"16-bit earlier (2, 2)", Form::quant, true, "Xwb", 3, 3, 2, 2, 32, 32},
        {"16-bit v73 (1, 3)", Form::v73, true, "Xwb", 3, 3, 1, 3, 32, 33, 1, 4, 6, 2},
        {"16-bit v68 batch 2 (4, 1)", Form::v68, true, "Xwb", 2, 3, 4, 1, 32, 32, 2},
        {"16-bit v68 4-bit weights (2, 2)", Form::v68, true, "Xwb", 3, 3, 2, 2, 64, 32, 1, 4, 6, 0, 0x10, 4},
        {"16-bit v73 4-bit weights (1, 3)", Form::v73, true, "Xwb", 3, 3, 1, 3, 32, 32, 2, 4, 6, 1, 0x10, 4},
        {"16-bit v73 16-bit weights (2, 2)", Form::v73, true, "Xwb", 3, 3, 2, 2, 32, 48, 1, 4, 6, 1, 0x40},
        {"16-bit v73 16-bit weights batch 2 (4, 1)", Form::v73, true, "Xwb", 2, 3, 4, 1, 32, 32, 2, 4, 6, 0, 0x40},
    };
    std::uint32_t seed = 1400;
    for (const DilCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(dil_tester(c, seed++).run());
    }
}

// The compiled block of a batch of one: a 3x3 filter at dilation 1 with the input's left padding a multiple of
// 8 gives column entries for k = 2, 1, 0 with offsets 1, 1, 0 times the depth groups and bits 192, 32, 224; a
// one-row filter gives one row entry (0, 8 (ph mod 8)); 16-bit activations with flag bit 4 take the 4-bit filler
// and compare the input depth with twice the weights' for the channelwise bit.
TEST(DilatedConv, TheCompiledBlockHoldsTheTapTableAndTheFillersWords) {
    struct Row {
        DilCase c;
        std::vector<std::int32_t> taps;
        std::uint32_t word3, word6, word12;
    };
    const Row rows[] = {
        {{"8-bit 3x3 dilation 1, two depth groups", Form::v73, false, "Xwb", 3, 3, 1, 1, 64, 32, 1, 4, 6, 8},
         {3, 3, 2, 192, 2, 32, 0, 224, 0, 0, 0, 8, 0, 16},
         0x71F,
         3 * 3 * 1024 - 1,
         0},
        {{"8-bit one row, dilation 2, pads 3", Form::quant, false, "Xpb", 1, 3, 1, 2, 32, 32, 1, 4, 6, 3},
         fx::conv::dilation_tap_table(1, 3, 1, 2, 3, 3, 1, 2, false),
         0x71F,
         3 * 1024 - 1,
         0},
        {{"16-bit 4-bit weights", Form::v68, true, "Xwb", 3, 3, 2, 2, 64, 32, 1, 4, 6, 0, 0x10, 4},
         fx::conv::dilation_tap_table(3, 3, 2, 2, 0, 0, 2, 2 * 4, true),
         0x77C,
         3 * 3 * 512 - 1,
         0},
    };
    std::uint32_t seed = 1500;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.c.what);
        fx::OpTester t = dil_tester(r.c, seed++);
        t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
            const kxn::dil_conv_params *b = kxn::conv::dil_conv_parameter_block(op);
            if (b == nullptr) return ::testing::AssertionFailure() << "no block";
            for (std::size_t k = 0; k < r.taps.size(); ++k)
                if (b->taps[k] != r.taps[k])
                    return ::testing::AssertionFailure()
                           << "tap word " << k << ": " << b->taps[k] << " vs " << r.taps[k];
            if (b->teml.w[kxn::teml_win_range] != r.word3 || b->teml.w[kxn::teml_weight_range] != r.word6 ||
                b->teml.w[kxn::teml_flags] != r.word12)
                return ::testing::AssertionFailure()
                       << "words 3, 6, 12: " << b->teml.w[3] << " " << b->teml.w[6] << " " << b->teml.w[12];
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run());
    }
}

// One threshold: a filter of 128 columns and rows runs the kernel, compiled (batch 1) or not (batch 2), with
// the model's codes; one of 129 takes the reference path, which computes 8-bit weights with its warning and
// fails the 16-bit-weight configuration it does not cover, writing nothing.
TEST(DilatedConv, OneThresholdForCompileAndExecute) {
    support::LogCapture log(1);
    for (std::uint32_t batch : {1u, 2u}) {
        const DilCase at{"fh + fw = 128", Form::v73, false, "Xwb", 1, 127, 1, 1, 32, 32, batch, 1, 3};
        EXPECT_TRUE(dil_tester(at, 1600 + batch).run()) << batch;
    }
    EXPECT_EQ(log.all().find(":975:"), std::string::npos);
    const DilCase past{"fh + fw = 129", Form::v73, false, "Xwb", 2, 127, 1, 1, 32, 32, 1, 1, 3};
    EXPECT_TRUE(dil_tester(past, 1610).run());
    EXPECT_NE(log.all().find("dilated_conv_opt:975:WARNING:DilatedConvLayer_valid using reference code "
                             "(DilatedConvLayer_s1.opt@CB*2.Xwb.Fi.t*2.fi)"),
              std::string::npos);
    DilCase wide = past;
    wide.sixteen = true;
    wide.flags = 0x40;
    wide.din = 32;
    EXPECT_TRUE(dil_tester(wide, 1611).expect_status(7).run());
    EXPECT_NE(log.all().find("the reference code does not cover 4-bit or 16-bit weights"), std::string::npos);
}

// Operands it cannot run fail with one error line: a NaN or negative dilation, a NaN flag word, an input too
// small for the output and the dilated filter.
TEST(DilatedConv, OperandsThatCannotRunFail) {
    struct Row {
        const char *what;
        float dil_h, dil_w, flag;
        std::uint32_t oh;
        const char *line;
    };
    const Row rows[] = {
        {"NaN dilation", NAN, 2, 0, 4, "a dilation that is no count"},
        {"negative dilation", 2, -1, 0, 4, "a dilation that is no count"},
        {"NaN flag word", 2, 2, NAN, 4, "a flag word that is no count"},
        {"an input too small", 3, 2, 0, 4, "an input smaller than the output and the dilated filter"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(2);
        DilCase c{r.what, Form::v68, false, "Xwb", 3, 3, 2, 2, 32, 32, 2, r.oh, 6};
        c.raw_operands = true;
        c.dil_h_value = r.dil_h;
        c.dil_w_value = r.dil_w;
        c.flag_value = r.flag;
        EXPECT_TRUE(dil_tester(c, 1700).expect_status(7).run());
        EXPECT_NE(log.all().find(r.line), std::string::npos) << log.all();
    }
}

} // namespace
