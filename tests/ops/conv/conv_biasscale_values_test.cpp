// Values of the scale, bias and activation preparation that the operators' own tests leave open: the weight
// sums of every layout, the four-input scale words decoded back to the scale they stand for, the updateable
// and v73 bias forms, convert_bias.simple, adjust_bias, the HardSwish words and the 16-bit parameter words.
// Expected values come from the meaning (exact sums, decoded multipliers, hand-worked words) or from a model
// written from the fields' description.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using V = std::vector<std::uint32_t>;
using I = std::vector<std::int32_t>;

// The tensor is 1x1x1xn, so the element count becomes the depth; a per-channel input is built by
// passing one float for each channel.
TensorArg floats(std::vector<float> v) {
    const auto n = static_cast<std::uint32_t>(v.size());
    return TensorArg("ff", {1, 1, 1, n}).data(v);
}
// Flag words also travel through here as floats. That is exact for integers up to 2^24, and the
// largest one passed in these tests is 0x40010.
TensorArg scalar(float f) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{f});
}
// An empty shape marks the immediate integer form, as opposed to the one-element "fi" tensor that
// some signatures take in its place.
TensorArg ni(std::int32_t v) {
    return TensorArg("ni", {}).data(std::vector<std::int32_t>{v});
}
// The values fill the rows in order and the depth is size / rows, so the size must be a multiple
// of rows: four words with rows = 2 become {1, 1, 2, 2}, the first two in row 0.
TensorArg words(const std::string &code, const I &v, std::uint32_t rows = 1) {
    return TensorArg(code, {1, 1, rows, static_cast<std::uint32_t>(v.size()) / rows}).data(v);
}
// Keeps the low 32 bits, so 2^32 + 5 becomes 5. Going through unsigned types makes the reduction
// modular for negative sums as well, which is how the expected biases wrap.
std::int32_t wrap(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
// floor((v + 2^(k-1)) / 2^k) for any sign.
std::int64_t round_shift(std::int64_t v, unsigned k) {
    // Adding half the divisor and then flooring sends exact halves upward: v = -24 with k = 4 is
    // -1.5 and gives -1.
    const std::int64_t d = std::int64_t{1} << k, t = v + d / 2;
    // C++ division truncates toward zero, so a negative t needs its own floor. For v = -25 and k =
    // 4, t = -17 and -((17 + 15) / 16) = -2.
    return t >= 0 ? t / d : -((-t + d - 1) / d);
}

// --- bias_weight_update over every layout ---

TEST(BiasWeightUpdate, EveryLayoutShapeAndMode) {
    struct Shape {
        std::uint32_t f, din, dout;
    };
    // Depths the tester places as the converter does (whole blocks; the packed layout needs only 4 inputs);
    // a depth of 33 through the converter is the float-model graph's.
    const Shape shapes[] = {{1, 32, 32}, {3, 64, 64}, {2, 32, 96}, {3, 20, 33}};
    // M is passed as an integer immediate and F as a float scalar; together they choose the
    // scaling of the weight sum and whether the bias takes part.
    struct Mode {
        const char *what;
        std::int32_t M;
        std::uint32_t F;
    };
    const Mode modes[] = {{"M 0", 0, 0},
                          {"M 0, flag bits 4 and 5: sums times 16", 0, 0x30},
                          {"M 0, flag bit 4 alone: times 1", 0, 0x10},
                          {"M 1: 2^-24", 1, 0},
                          {"M 1 with flag bit 5: 2^-20", 1, 0x20},
                          {"M 2: byte pairs, 2^-32", 2, 0},
                          {"flag bit 7: no bias", 0, 0x80}};
    // One generator feeds every case in turn, so adding or reordering a layout, shape or mode
    // changes the data of all the cases after it.
    std::mt19937 g(3700);
    for (const char *w : {"xwb", "xpb", "xsb", "Xwb", "Xpb", "Xsb"})
        for (const Shape &sh : shapes)
            for (const Mode &md : modes)
                for (const bool tensor_zp : {false, true}) {
                    // Only the 20-deep shape is not made of whole 32-blocks, so it runs for xpb
                    // and Xpb alone. Dropping the first letter makes the test cover both
                    // spellings.
                    if (sh.din % 32 != 0 && std::string(w).substr(1) != "pb") continue;
                    SCOPED_TRACE(::testing::Message() << w << " " << sh.f << "x" << sh.f << "x" << sh.din << "x"
                                                      << sh.dout << " " << md.what << (tensor_zp ? " fi" : " ni"));
                    std::vector<std::int8_t> wt(std::size_t{sh.f} * sh.f * sh.din * sh.dout);
                    for (auto &v : wt)
                        v = static_cast<std::int8_t>(static_cast<int>(g() % 256) - 128);
                    // With M = 2 two neighbouring filters make one output channel, so 96 filters
                    // give 48 biases. For 33 filters the division leaves 16, and the last column
                    // sum goes unused.
                    const std::uint32_t D = md.M == 2 ? sh.dout / 2 : sh.dout;
                    // The range starts at 1, because a zero point of 0 would cancel the weight
                    // sums and hide mistakes in them.
                    const std::int32_t z = static_cast<std::int32_t>(1 + g() % 60000);
                    I bias(D), want(D);
                    for (auto &b : bias)
                        b = static_cast<std::int32_t>(g());
                    // The sums are 64-bit: with M = 2 a pair sum times a zero point of up to 60000
                    // goes far past 32 bits before it is shifted.
                    std::vector<std::int64_t> S(sh.dout, 0);
                    // The output channel is the innermost index of the filter, so k % dout names
                    // the column whatever the other three dimensions are.
                    for (std::size_t k = 0; k < wt.size(); ++k)
                        S[k % sh.dout] += wt[k];
                    for (std::uint32_t k = 0; k < D; ++k) {
                        // The even filter holds the low byte and the odd filter the high byte of a
                        // 16-bit weight, so the odd sum counts 256 times: S = {3, 2} gives 515.
                        std::int64_t s = md.M == 2 ? 256 * S[2 * k + 1] + S[2 * k] : S[k];
                        // Both bits must be set: 0x10 alone leaves the sum as it is. Bit 5 alone
                        // also does not multiply here, but it shortens the M = 1 shift below.
                        if ((md.F & 0x30) == 0x30) s *= 16;
                        // M = 0 subtracts the exact product; the other modes round it after a
                        // shift. Shifting by 20 instead of 24 makes the M = 1 correction 16 times
                        // larger, the same ratio bits 4 and 5 give for M = 0.
                        const std::int64_t p = md.M == 0   ? s * z
                                               : md.M == 2 ? round_shift(s * z, 32)
                                                           : round_shift(s * z, (md.F & 0x20) ? 20 : 24);
                        // Bit 7 removes the stored bias but not the weight correction, so the
                        // result is then -p. The biases span the whole int32 range, so the
                        // difference can overflow and has to wrap.
                        want[k] = wrap(((md.F & 0x80) ? 0 : std::int64_t{bias[k]}) - p);
                    }
                    const bool tcm = w[0] == 'X';
                    // The signature changes with both choices: the zero point is either a "fi"
                    // tensor followed by one immediate, or the first of two immediates ("ni*2").
                    // The parameters added below must follow the same order.
                    const std::string sig = std::string("ConvLayer.opt.bias_weight_update@") + (tcm ? "Fs." : "fs.") +
                                            w + (tensor_zp ? ".fi.ni.t.fs" : ".ni*2.t.fs");
                    OpTester t(sig);
                    t.param(TensorArg(w, {sh.f, sh.f, sh.din, sh.dout}).data(wt));
                    if (tensor_zp)
                        t.param(words("fi", {z}));
                    else
                        t.param(ni(z));
                    t.param(ni(md.M)).param(scalar(static_cast<float>(md.F))).param(words("fs", bias));
                    EXPECT_TRUE(t.output(words(tcm ? "Fs" : "fs", want)).run());
                }
}

// An output with more channels than the filter has sums (or byte pairs) for: those channels take the bias
// alone, whatever the columns past them summed to.
TEST(BiasWeightUpdate, ChannelsPastTheFiltersSumsTakeTheBiasAlone) {
    // Weights between 100 and 126 are all positive, so no column sum can cancel out: each lies
    // between 3200 and 4032.
    std::vector<std::int8_t> wt(32 * 32);
    for (std::size_t k = 0; k < wt.size(); ++k)
        wt[k] = static_cast<std::int8_t>(100 + int(k * 13 % 27));
    std::vector<std::int64_t> S(32, 0);
    for (std::size_t k = 0; k < wt.size(); ++k)
        S[k % 32] += wt[k];
    // Large enough that a stray column sum would still show after M = 2's shift by 32.
    const std::int32_t z = 1 << 28;
    for (const std::int32_t M : {0, 2}) {
        SCOPED_TRACE(M);
        // The 32 filters give 32 sums, or 16 byte pairs. Depths of 48 and 24 therefore leave 16
        // and 8 channels with no sum of their own.
        const std::uint32_t D = M == 2 ? 24 : 48, sums = M == 2 ? 16 : 32;
        I bias(D), want(D);
        for (std::uint32_t k = 0; k < D; ++k) {
            // Each channel gets a different bias, so a value taken from a neighbouring channel
            // shows up in the comparison.
            bias[k] = static_cast<std::int32_t>(k * 1000 + 5);
            // The bound is tested first because S has 32 entries: with M = 2, channel 16 would
            // otherwise read S[33] and S[32].
            const std::int64_t s = k >= sums ? 0 : M == 2 ? 256 * S[2 * k + 1] + S[2 * k] : S[k];
            // With z = 2^28 the M = 0 product overflows 32 bits, and wrapping leaves (s mod 16) *
            // 2^28. With M = 2 the shift by 32 amounts to dividing s by 16 and rounding.
            want[k] = wrap(bias[k] - (M == 2 ? round_shift(s * z, 32) : s * z));
        }
        EXPECT_TRUE(OpTester("ConvLayer.opt.bias_weight_update@fs.xsb.ni*2.t.fs")
                        .param(TensorArg("xsb", {1, 1, 32, 32}).data(wt))
                        .param(ni(z))
                        .param(ni(M))
                        .param(scalar(0))
                        .param(words("fs", bias))
                        .output(words("fs", want))
                        .run());
    }
}

TEST(BiasWeightUpdate, UpdateableTakesTheZeroPointFromItsOutput) {
    std::vector<std::int8_t> wt(32 * 32);
    for (std::size_t k = 0; k < wt.size(); ++k)
        wt[k] = static_cast<std::int8_t>(int(k * 7 % 255) - 127);
    I bias(32, 1000), want(32);
    const std::int32_t z = 211;
    // Weights are stored input by input with 32 outputs side by side, so output o sums every 32nd
    // weight starting at o.
    for (std::uint32_t o = 0; o < 32; ++o) {
        std::int64_t s = 0;
        for (std::uint32_t i = 0; i < 32; ++i)
            s += wt[i * 32 + o];
        want[o] = wrap(1000 - s * z);
    }
    TensorArg out = words("fs", want);
    out.quant(1.0f, z);
    // The zero-point input says 5: the output's offset is the one that counts.
    EXPECT_TRUE(OpTester("ConvLayer.opt.bias_weight_update_updateable@fs.xsb.ni*2.t.fs")
                    .param(TensorArg("xsb", {1, 1, 32, 32}).data(wt))
                    .param(ni(5))
                    .param(ni(0))
                    .param(scalar(0))
                    .param(words("fs", bias))
                    .output(out)
                    .run());
}

// --- the four-input scale_convert: each word decodes to the scale within its mantissa's precision ---

struct Decoded {
    double value;
    // Bits 23-30 of the first and the second word, which carry bytes of the flag word F. Formats
    // that have no such field report 0.
    std::uint32_t side_lo, side_hi;
};
// The 12-bit word: m bit 0 at 31, bits 1-10 at 0-9, the leading one unless bit 16; exponent field at 10.
Decoded decode12(std::uint32_t w, int o) {
    // The lowest mantissa bit sits apart at bit 31. Bit 16 works inverted: it is set when the
    // leading one is missing, so a normal mantissa leaves it clear.
    const double m = double((w >> 31) | (w & 0x3FF) << 1 | ((w >> 16) & 1 ? 0u : 0x800u));
    // Subtracting 11 turns the mantissa 2048..4095 into 1..2. With offset -103, a field of 24 and
    // mantissa 0x800 give 2048 * 2^(24 + 103 - 127 - 11) = 1.0; with offset -107 the same value
    // needs field 20.
    return {std::ldexp(m, int((w >> 10) & 31) - o - 127 - 11), (w >> 23) & 0xFF, 0};
}
// The low nine mantissa bits fill bits 23-31 here, so the word has no room for a byte of F and the
// side fields come back as 0.
Decoded decode20(std::uint32_t w, int o) {
    const double m = double(((w >> 23) & 0x1FF) | (w & 0x3FF) << 9 | ((w >> 16) & 1 ? 0u : 0x80000u));
    return {std::ldexp(m, int((w >> 10) & 31) - o - 127 - 19), 0, 0};
}
// The mantissa is spread over two words: bits 0-10 in a, bits 11-20 and the inverted leading-bit
// marker in b. The exponent field is read from a alone, which leaves bits 23-30 of each word for
// one byte of F.
Decoded decode22(std::uint32_t a, std::uint32_t b, int o) {
    const double m = double((a >> 31) | (a & 0x3FF) << 1 | (b & 0x3FF) << 11 | ((b >> 16) & 1 ? 0u : 0x200000u));
    return {std::ldexp(m, int((a >> 10) & 31) - o - 127 - 21), (a >> 23) & 0xFF, (b >> 23) & 0xFF};
}

TEST(ScaleConvertFourInputs, WordsDecodeToTheirScale) {
    struct Row {
        const char *what;
        std::uint32_t W, S, out_words;
        int offset, bits; // the exponent offset and mantissa width the mode uses
        bool updateable = false;
    };
    // Each row pairs the W and S that select a format with the offset and width its words must
    // decode under; a wrong offset makes every decoded value wrong by a power of two.
    const Row rows[] = {
        {"12-bit, offset -103", 0, 0, 32, -103, 12},
        {"12-bit with W bit 4 and bit 5: -107", 0x30, 0, 32, -107, 12},
        {"12-bit with W bit 4, bit 18 clear: -107", 0x10, 0, 32, -107, 12},
        {"12-bit with W bits 4 and 18: -103", 0x40010, 0, 32, -103, 12},
        {"20-bit when S = 1 and W bit 18", 0x40000, 1, 32, -103, 20},
        {"20-bit when S = 1 and W bit 5", 0x20, 1, 32, -103, 20},
        {"pairs when the output has another depth and S != 0", 0, 2, 64, -103, 22},
        {"pairs with W bit 6: -95", 0x40, 2, 64, -95, 22},
        {"updateable: F from the output's offset", 0, 0, 32, -103, 12, true},
    };
    std::mt19937 g(3710);
    // The two bytes differ (0xC3 low, 0xA5 high), so a swap between the two words of a pair is
    // caught.
    const std::uint32_t F = 0xA5C3;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The exponents drawn below are -offset - 127 + 2 plus 0..25, which puts the stored field
        // between 2 and 27 for every offset in the table.
        std::vector<float> scale(32);
        // Scales whose exponent field falls inside 0..31.
        for (auto &s : scale)
            s = static_cast<float>(std::ldexp(1.0 + (g() % 1000) / 1000.0, -r.offset - 127 + 2 + int(g() % 26)));
        OpTester t(r.updateable ? "ConvLayer.opt.scale_convert_updateable@fs.ff.t*2.ni"
                                : "ConvLayer.opt.scale_convert@fi.ff.t*2.ni");
        // In the updateable form the scalar says 0 and F is attached to the output's offset
        // instead, so the side-field check passes only if F is read from there.
        t.param(floats(scale))
            .param(scalar(r.updateable ? 0.0f : static_cast<float>(F)))
            .param(scalar(static_cast<float>(r.W)))
            .param(ni(static_cast<std::int32_t>(r.S)));
        TensorArg out(r.updateable ? "fs" : "fi", {1, 1, 1, r.out_words});
        if (r.updateable) out.quant(1.0f, static_cast<std::int32_t>(F));
        t.output(out);
        // The reference produces no words; the judgement is made by decoding them in the graph
        // check, which compares values and side fields rather than whole bit patterns.
        t.reference([&](const std::vector<TensorArg> &, std::vector<TensorArg> &o) { o[0].raw().clear(); });
        // The lambda refers to this iteration's row and scales, so run() has to be called before
        // the loop body ends.
        t.check_graph([&](Graph &, const Op &op) {
            const auto *w =
                static_cast<const std::uint32_t *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
            for (std::uint32_t k = 0; k < 32; ++k) {
                Decoded d;
                if (r.bits == 22) {
                    // Even channels lie in the first 32 words and odd channels in the second, two
                    // words each: channel 0 is at 0, channel 1 at 32, channel 2 at 2 and channel
                    // 31 at 62.
                    const std::uint32_t at = (k % 2) * 32 + (k / 2) * 2;
                    d = decode22(w[at], w[at + 1], r.offset);
                    if (d.side_lo != (F & 0xFF) || d.side_hi != ((F >> 8) & 0xFF))
                        return ::testing::AssertionFailure() << "channel " << k << " side fields";
                } else {
                    d = r.bits == 20 ? decode20(w[k], r.offset) : decode12(w[k], r.offset);
                    if (r.bits == 12 && d.side_lo != (F & 0xFF))
                        return ::testing::AssertionFailure() << "channel " << k << " side field " << d.side_lo;
                }
                // Half a unit in the last place of a mantissa of at least 2^(bits - 1) is a
                // relative error of at most 2^-bits, so a word rounded to nearest passes and one
                // that is a full unit off can fail.
                if (std::fabs(d.value / scale[k] - 1) > std::ldexp(1.0, -r.bits))
                    return ::testing::AssertionFailure()
                           << "channel " << k << ": word stands for " << d.value << ", scale " << scale[k];
            }
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run());
    }
}

// --- bias conversions ---

TEST(ConvertBias, UpdateableAndV73Forms) {
    // Bias real values 2.5, -2.5, 50 over an output scale 0.25 and a weight scale 2: quotients 5, -5, 100.
    TensorArg bias = words("fs", {5, -5, 100});
    // The stored integers 5, -5 and 100 times 0.5 are the real values above; the quotients then
    // divide by 0.25 * 2.
    bias.quant(0.5f, 0);
    const TensorArg wscale = floats({2.0f, 2.0f, 2.0f});
    struct Row {
        const char *what;
        std::string sig;
        std::int32_t n, offset;
        I want3; // the three channels; padding is the output's offset
    };
    // v73: s0 = 0.25 * 2^n for n > 0, quotients truncated toward zero.
    const Row rows[] = {
        {"updateable: c from the output offset 7 (its input says 3)",
         "ConvLayer.opt.convert_bias_updateable@fs.t.ff*2.t.ni",
         0,
         7,
         {12, 2, 107}},
        {"v73, n = 0", "ConvLayer.v73.opt.convert_bias@fs.t.ff.ni", 0, -7, {5, -5, 100}},
        {"v73, n = 3: truncated toward zero", "ConvLayer.v73.opt.convert_bias@fs.t.ff.ni", 3, -7, {0, 0, 12}},
        {"v73, n = 2 from an Int32 tensor", "ConvLayer.v73.opt.convert_bias@fs.t.ff.fi", 2, -7, {1, -1, 25}},
        {"v73, n = -4 leaves the scale", "ConvLayer.v73.opt.convert_bias@fs.t.ff.ni", -4, -7, {5, -5, 100}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // All 32 lanes start as padding. The offset reaches the channels only in the updateable
        // row, where 5 + 7 = 12; in the v73 rows -7 appears in the padding and the quotient 5
        // stays 5.
        I want(32, r.offset);
        for (int k = 0; k < 3; ++k)
            want[k] = r.want3[k];
        TensorArg out = words("fs", want);
        out.quant(0.25f, r.offset);
        OpTester t(r.sig);
        t.param(bias).param(wscale);
        // The updateable signature takes a further float vector, the scalar 3 and an immediate.
        // Using that 3 as the offset would give 8, -2 and 103 instead of 12, 2 and 107.
        if (r.sig.find("updateable") != std::string::npos)
            t.param(floats({1.0f, 1.0f, 1.0f})).param(scalar(3)).param(ni(0));
        else if (r.sig.find(".fi") != std::string::npos)
            t.param(words("fi", {r.n}));
        else
            t.param(ni(r.n));
        EXPECT_TRUE(t.output(out).run());
    }
    // n = 16 rounds half away from zero: real 81920, -81920, 32768 over s = 0.25 * 2^16 * 2 give 2.5, -2.5, 1.
    TensorArg half = words("fs", {5 * 32768, -5 * 32768, 65536});
    half.quant(0.5f, 0);
    I want(32, 0);
    // The truncation that the smaller n use would give 2 and -2 here, so this case tells the two
    // roundings apart.
    want[0] = 3;
    want[1] = -3;
    want[2] = 1;
    TensorArg out = words("fs", want);
    out.quant(0.25f, 0);
    EXPECT_TRUE(OpTester("ConvLayer.v73.opt.convert_bias@fs.t.ff.ni")
                    .param(half)
                    .param(wscale)
                    .param(ni(16))
                    .output(out)
                    .run());
}

TEST(ConvertBiasSimple, QuotientsMarkerAndPadding) {
    // out[k] = round_half_away(c / divisor[k]) >> n; padding is the output's offset. With the weight-scale
    // marker every channel takes divisor 0's quotient and the lanes past C are 0.
    const float marker = std::bit_cast<float>(0x3F7FFFFFu);
    struct Row {
        const char *what;
        float w0;
        std::int32_t c, n;
        std::vector<float> div;
        I want3;
        std::int32_t pad;
    };
    // In the shifted row 10 / 4 rounds to 3 and 3 >> 1 is 1, while -3 >> 1 is -2, because the
    // shift floors after the rounding. In the third row 7 / 2 = 3.5 rounds to 4.
    const Row rows[] = {
        {"quotients", 1.0f, 10, 0, {4.0f, -4.0f, 3.0f}, {3, -3, 3}, 9},
        {"shifted by 1", 1.0f, 10, 1, {4.0f, -4.0f, 3.0f}, {1, -2, 1}, 9},
        {"a repeated divisor", 1.0f, 7, 0, {2.0f, 2.0f, 0.5f}, {4, 4, 14}, 9},
        {"the marker: divisor 0 everywhere", marker, 10, 0, {4.0f, -4.0f, 3.0f}, {3, 3, 3}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (const char *sig : {"ConvLayer.opt.convert_bias.simple@fs.s4.ff*2.t.ni",
                                "ConvLayer.opt.convert_bias.simple@Fs.s4.Ff*2.t.ni"}) {
            SCOPED_TRACE(sig);
            const bool tcm = std::string(sig).find("@Fs") != std::string::npos;
            I want(32, r.pad);
            for (int k = 0; k < 3; ++k)
                want[k] = r.want3[k];
            TensorArg out = words(tcm ? "Fs" : "fs", want);
            // The offset is 9 in every row, the marker row included, so the zeros expected there
            // show that the marker overrides the usual padding.
            out.quant(1.0f, 9);
            std::vector<float> w(3, 1.0f);
            // The marker is placed in the first weight scale alone; the other two stay at 1.0.
            w[0] = r.w0;
            EXPECT_TRUE(OpTester(sig)
                            .param(TensorArg("s4", {1, 1, 1, 3}))
                            .param(floats(w).recode(tcm ? "Ff" : "ff"))
                            .param(floats(r.div).recode(tcm ? "Ff" : "ff"))
                            .param(scalar(static_cast<float>(r.c)))
                            .param(ni(r.n))
                            .output(out)
                            .run());
        }
    }
}

// The shift count is -n taken modulo 32, so a positive n is still a left shift: 5 becomes 27 and
// -33 becomes 1.
TEST(AdjustBias, ShiftsLeftByMinusNModulo32) {
    const I in = {1, -3, 0x12345678, 7};
    struct Row {
        std::int32_t n;
        unsigned k;
    };
    for (const Row r : {Row{0, 0}, Row{-3, 3}, Row{5, 27}, Row{-33, 1}}) {
        SCOPED_TRACE(r.n);
        I src(32, 0), want(32, 0);
        for (int j = 0; j < 4; ++j) {
            src[j] = in[j];
            // Shifting as unsigned drops the bits that leave the top and keeps negative inputs
            // simple: -3 shifted by 3 is -24, and 7 shifted by 27 is 0x38000000.
            want[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(in[j]) << r.k);
        }
        EXPECT_TRUE(OpTester("ConvLayer.opt.adjust_bias@fs*2.ni")
                        .param(words("fs", src))
                        .param(ni(r.n))
                        .output(words("fs", want))
                        .run());
    }
}

TEST(CombineScales, UpdateableUsesTheOutputScale) {
    // a * b * s with s the output's quantization scale (the scalar input is ignored); floats as QuantInt32 words.
    std::vector<float> w(32, 0.5f), want(32);
    // The second input has only two entries and the channels past them take a factor of 1, so the
    // products are 6, 0.375 and then 1.5.
    for (std::size_t k = 0; k < 32; ++k)
        want[k] = 0.5f * (k < 2 ? (k == 0 ? 4.0f : 0.25f) : 1.0f) * 3.0f;
    I bits(32);
    // The floats are compared as bit patterns, so the match must be exact; all three products can
    // be held by a float without rounding.
    for (std::size_t k = 0; k < 32; ++k)
        bits[k] = std::bit_cast<std::int32_t>(want[k]);
    TensorArg out = words("fs", bits);
    out.quant(3.0f, 0);
    EXPECT_TRUE(OpTester("ConvLayer.opt.combine_scales_updateable@fs.ff*2.t")
                    .param(floats(w))
                    .param(floats({4.0f, 0.25f}))
                    .param(scalar(100.0f))
                    .output(out)
                    .run());
}

// --- activation words ---

TEST(HardSwishParams, WordFields) {
    // a = 1/1024, s = 1, z = 10: L = 245 needs four doublings (a = 1/64, d = -4); 16a/s = 0.25 needs no
    // halving. x = 0.25 splits to (1024, 0); x a / 6 = 6.5104e-4 at p = 24 to (10923 -> 2730, 2); x / 2 to
    // (512, 0). Word k: 512 << 19, M2 bits (bit 0 clear, leading one set), field 19 - 4 + 2 = 17, M2 bits 1-10
    // = 0x155. Word D + k: bit 22, z << 23, M1 without its leading one (bit 16), field 15, 0x200.
    const std::int32_t w0 = 0x10004555, w1 = 0x05413E00;
    // Each output has two rows. The parameter rows hold word k for every channel and then word D +
    // k, here with D = 2, and the bias is written unchanged into both rows.
    EXPECT_TRUE(OpTester("genTEMLHardSwishParams@fi*2.fs.t*3")
                    .param(TensorArg("fs", {1, 1, 1, 2}).data(I{-4, 6}))
                    .param(floats({1.0f / 1024, 1.0f / 1024}))
                    .param(scalar(1.0f))
                    .param(scalar(10))
                    .output(words("fi", {w0, w0, w1, w1}, 2))
                    .output(words("fi", {-4, 6, -4, 6}, 2))
                    .run());
    // a = 1/4: no doubling, but 16a/s = 4 halves twice (a = 1/16, d = 2). x = 1 splits to (2048, 1); x a / 6 =
    // 0.0104167 at p = 24 to (174763 -> 2730, 6); x / 2 to (2048, 0). Word k: 2048 << 19, field 19 + 2 + 6 = 27,
    // M2 bits 1-10 = 0x155; word D + k: z << 23, bit 22, M1 with its leading one, field 21, bits 1-10 clear.
    EXPECT_TRUE(OpTester("genTEMLHardSwishParams@fi*2.fs.t*3")
                    .param(TensorArg("fs", {1, 1, 1, 1}).data(I{3}))
                    .param(floats({0.25f}))
                    .param(scalar(1.0f))
                    .param(scalar(10))
                    .output(words("fi", {0x40006D55, 0x05405400}, 2))
                    .output(words("fi", {3, 3}, 2))
                    .run());
    // The _g form with flag bit 4: v = 4 lowers both exponent fields by 4.
    EXPECT_TRUE(OpTester("genTEMLHardSwishParams@fi*2.fs.t*4")
                    .param(TensorArg("fs", {1, 1, 1, 1}).data(I{0}))
                    .param(floats({1.0f / 1024}))
                    .param(scalar(1.0f))
                    .param(scalar(10))
                    .param(scalar(16))
                    .output(words("fi", {w0 - (4 << 10), w1 - (4 << 10)}, 2))
                    .output(words("fi", {0, 0}, 2))
                    .run());
}

// A model of the 16-bit words from their description: the split with a 22-bit limit, the clamp adjustment
// to 2^26, the fields of each word.
struct Split {
    // Together they stand for x = M * 2^(E - p), where p is the precision passed to split. Every
    // branch below keeps that relation, apart from the bits it rounds away.
    std::uint64_t M;
    int E;
};
Split split(double x, int p) {
    // Written as a negation so that NaN ends here too, along with zero and negative values.
    if (!(x > 0)) return {0, 0};
    int E = 0;
    double M;
    if (x > 1) {
        // frexp gives f in [0.5, 1), so M is below 2^p. This branch truncates, while the ones for
        // x up to 1 round to nearest.
        const double f = std::frexp(x, &E);
        M = std::trunc(std::ldexp(f, p));
    } else if (x >= std::ldexp(1.0, -p)) {
        M = std::trunc(std::ldexp(x, p) + 0.5);
    } else if (x >= std::ldexp(1.0, -(p + 7))) {
        // Below 2^-p the plain product would round to 0 or 1, so seven more bits are taken and E =
        // -7 pays for them. The last branch does the same with nine and reaches M = 0 for still
        // smaller x.
        E = -7;
        M = std::trunc(std::ldexp(x, p + 7) + 0.5);
    } else {
        E = -9;
        M = std::trunc(std::ldexp(x, p + 9) + 0.5);
    }
    auto m = static_cast<std::uint64_t>(M);
    // Each halving of M raises E by one, so the value is kept except for the bits dropped. x = 1
    // with p = 22 starts at 2^22 and ends as M = 2^21, E = 1.
    while (m >= (1u << 22)) {
        m >>= 1;
        ++E;
    }
    return {m, E};
}
// Doubles a, in the caller's variable, until L / a rounds to at most 2^26, and returns minus the
// number of doublings. a must be positive. For L = 6553.5 and a = 2^-27 the ratio is about 13107 *
// 2^26, so it takes 14 doublings and returns -14.
int clamp26(double &a, double L) {
    int d = 0;
    while (std::floor(L / a + 0.5) > 67108864.0) {
        a *= 2;
        --d;
    }
    return d;
}
// Places mantissa bits 0-10 and the exponent as decode22 reads them from its first word. Bits
// 15-30 stay clear so that callers can add their own fields; the exponent is cut to five bits.
std::uint32_t lo(Split m, int e) {
    return std::uint32_t(m.M & 1) << 31 | (std::uint32_t(e) & 31) << 10 | std::uint32_t((m.M >> 1) & 0x3FF);
}
// The second word of the pair, with mantissa bits 11-20 and the inverted marker for bit 21. A zero
// mantissa gives 0x10000, the pattern the unreachable-bounds test looks for.
std::uint32_t hi(Split m) {
    return ((m.M >> 21) & 1 ? 0u : 0x10000u) | std::uint32_t((m.M >> 11) & 0x3FF);
}
// Index of a channel's first word; its second word follows directly. Each block of 32 channels
// takes 64 words, even channels first: channel 1 is at 32, channel 2 at 2 and channel 33 at 96.
std::uint32_t pos(std::uint32_t k) {
    return k / 32 * 64 + (k % 32) % 2 * 32 + (k % 32) / 2 * 2;
}
// Bits 14-16 form a number from 0 to 7. The values 0 and 2 leave the exponent alone and the others
// lower it by 8 minus the number: 0x4000 gives 7 and 0xC000 gives 5.
int v16(std::uint32_t F) {
    if ((F & 0x1C000) == 0 || (F & 0x1C000) == 0x8000) return 0;
    return 8 - int((F >> 14) & 7);
}

TEST(SixteenBitParams, WordsFollowTheirFields) {
    std::mt19937 g(3720);
    auto uni = [&](double a, double b) { return a + (b - a) * (g() / 4294967296.0); };
    // 40 channels run into a second block of 32, and two blocks of 64 words make the 128 words of
    // a row.
    const std::uint32_t C = 40, D = 128;
    for (const std::uint32_t F : {0u, 0x10u, 0x8000u, 0x4000u, 0xC000u}) {
        SCOPED_TRACE(::testing::Message() << "F " << std::hex << F);
        const int v = v16(F);
        std::vector<float> a(C), slopes(C);
        I bias(C);
        for (std::uint32_t k = 0; k < C; ++k) {
            a[k] = static_cast<float>(std::ldexp(uni(1, 2), -int(8 + g() % 20)));
            // The range covers positive slopes, negative ones down to -1 and negative ones beyond
            // it, which take different limits in the Prelu part.
            slopes[k] = static_cast<float>(uni(-2.5, 1.5));
            bias[k] = static_cast<std::int32_t>(g());
        }
        const float s = static_cast<float>(uni(0.001, 0.1)), s2 = static_cast<float>(uni(0.001, 0.1));
        const std::int32_t z = static_cast<std::int32_t>(g() % 65536), z2 = static_cast<std::int32_t>(g() % 65536);
        // Positions belonging to channels 40-63 are not written below, so their words are expected
        // to be 0.
        I hs(2 * D, 0), pr(2 * D, 0), b2(2 * C, 0);
        for (std::uint32_t k = 0; k < C; ++k) {
            b2[k] = b2[C + k] = bias[k];
            const std::uint32_t P = pos(k);
            // HardSwish.
            double x_a = a[k];
            // The limit is the real value of the highest 16-bit code, 65535, given scale s and
            // zero point z. The doubling must come before the halving below, since both change x_a
            // and add to the same d.
            int d = clamp26(x_a, double(s) * (65535.0 - z));
            // Halves until x is at most 1, adding one to d each time. With x_a = 2^-8 and s = 0.01
            // the ratio is 25600, which takes 15 halvings and ends near 0.78.
            while (65536 * x_a / s > 1.0) {
                x_a /= 2;
                ++d;
            }
            const double x = 65536 * x_a / s;
            // Since x / 2 is at most 0.5, m2 is at most 2^19 and fits the 12 + 8 bits given to it
            // in the two words below.
            const Split m1 = split(x * x_a / 6.0, 54), m2 = split(x / 2, 20), m3 = split(x, 22);
            hs[P] = static_cast<std::int32_t>(lo(m1, 7 + d + m1.E - v) | std::uint32_t(m2.M & 0xFFF) << 19);
            hs[P + 1] = static_cast<std::int32_t>(hi(m1) | std::uint32_t((m2.M >> 12) & 0xFF) << 23);
            // The second row carries the linear factor x and the zero point, whose low byte goes
            // into this word and high byte into the next.
            hs[D + P] = static_cast<std::int32_t>(lo(m3, 7 + d - v) | std::uint32_t(z & 0xFF) << 23);
            hs[D + P + 1] = static_cast<std::int32_t>(hi(m3) | std::uint32_t((z >> 8) & 0xFF) << 23);
            // Prelu.
            const double sg = slopes[k], mag = std::fabs(sg);
            const bool n = sg < 0;
            // The two rows scale the accumulator separately, so each needs its own copy: clamp26
            // changes the one it is given and returns the shift for that row.
            double a1 = a[k], a2 = a[k];
            // A negative slope steeper than -1 takes its limit from the codes above the zero
            // point, and every other slope from the z codes below it.
            const int d1 = clamp26(a1, n && mag > 1 ? std::fabs(double(s) * (65535.0 - z)) : std::fabs(double(s) * z));
            const int d2 = clamp26(a2, std::fabs(double(s2) * (65535.0 - z2)));
            const Split p1 = split(mag * a1 / s2 * 4096, 26), p2 = split(a2 / s2 * 4096, 26);
            // The mantissa is built from the slope's magnitude and the sign goes to bit 15, which
            // lo leaves clear. Bit 17 is set for every channel.
            pr[P] = static_cast<std::int32_t>(lo(p1, 7 + d1 + p1.E - v) | std::uint32_t(z2 & 0xFF) << 23 | 0x20000u |
                                              (n ? 1u << 15 : 0u));
            pr[P + 1] = static_cast<std::int32_t>(hi(p1) | std::uint32_t((z2 >> 8) & 0xFF) << 23);
            pr[D + P] = static_cast<std::int32_t>(lo(p2, 7 + d2 + p2.E - v) | 0x7FFC0000u);
            pr[D + P + 1] = static_cast<std::int32_t>(hi(p2) | 0x7F800000u);
        }
        const TensorArg bias_t = TensorArg("fs", {1, 1, 1, C}).data(bias);
        OpTester h(F == 0 ? "genTEMLHardSwish16bParams@fi*2.fs.t*3" : "genTEMLHardSwish16bParams@fi*2.fs.t*4");
        h.param(bias_t).param(floats(a)).param(scalar(s)).param(scalar(static_cast<float>(z)));
        if (F != 0) h.param(scalar(static_cast<float>(F)));
        EXPECT_TRUE(h.output(words("fi", hs, 2)).output(words("fi", b2, 2)).run());
        // The output's scale and zero point come before the input's, the slopes follow, and the
        // flag word comes last. F = 0 uses the form without a flag word, so both signatures are
        // covered.
        OpTester p(F == 0 ? "genTEMLPrelu16bParams@fi*2.fs.t*6" : "genTEMLPrelu16bParams@fi*2.fs.t*7");
        p.param(bias_t)
            .param(floats(a))
            .param(scalar(s2))
            .param(scalar(static_cast<float>(z2)))
            .param(scalar(s))
            .param(scalar(static_cast<float>(z)))
            .param(floats(slopes));
        if (F != 0) p.param(scalar(static_cast<float>(F)));
        EXPECT_TRUE(p.output(words("fi", pr, 2)).output(words("fi", b2, 2)).run());
    }
}

} // namespace

namespace {

TEST(SixteenBitParams, UnreachableBoundsEndWithAZeroMantissa) {
    // A zero, infinite, NaN or negative accumulator scale ends in bounded time with mantissa 0 in every word
    // (bit 31 and bits 0-9 of the first word of a pair, bits 0-9 and bit 16 set in the second).
    for (const float a : {0.0f, INFINITY, NAN, -1.0f})
        for (const char *sig : {"genTEMLHardSwish16bParams@fi*2.fs.t*3", "genTEMLPrelu16bParams@fi*2.fs.t*6"}) {
            SCOPED_TRACE(::testing::Message() << sig << " a = " << a);
            const bool prelu = std::string(sig).find("Prelu") != std::string::npos;
            OpTester t(sig);
            t.param(TensorArg("fs", {1, 1, 1, 1}).data(I{5})).param(floats({a})).param(scalar(0.5f)).param(scalar(7));
            // Prelu needs three more inputs than HardSwish: a second scale and zero point, and a
            // slope, here 0.
            if (prelu) t.param(scalar(0.25f)).param(scalar(9)).param(scalar(0.0f));
            t.output(TensorArg("fi", {1, 1, 2, 64})).output(words("fi", {5, 5}, 2));
            t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &o) {
                o[0].raw().clear();
                o[1].data(I{5, 5});
            });
            t.check_graph([](Graph &, const Op &op) {
                const auto *w =
                    static_cast<const std::uint32_t *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
                // With one channel the pair sits at the start of each 64-word row. Only mantissa
                // bits are examined, so the exponent and side fields may hold anything.
                for (const unsigned at : {0u, 64u})
                    if ((w[at] & 0x800003FFu) != 0 || (w[at + 1] & 0x103FFu) != 0x10000u)
                        return ::testing::AssertionFailure()
                               << "word " << at << ": " << std::hex << w[at] << " " << w[at + 1];
                return ::testing::AssertionSuccess();
            });
            EXPECT_TRUE(t.run());
        }
}

TEST(HardSwishParams, UnreachableBoundsEndWithAZeroMultiplier) {
    // Every mantissa 0 (the square term's too) for a scale that is not positive and finite.
    for (const float a : {0.0f, INFINITY, NAN, -1.0f}) {
        SCOPED_TRACE(a);
        OpTester t("genTEMLHardSwishParams@fi*2.fs.t*3");
        t.param(TensorArg("fs", {1, 1, 1, 1}).data(I{5})).param(floats({a})).param(scalar(0.5f)).param(scalar(7));
        t.output(TensorArg("fi", {1, 1, 2, 1})).output(words("fi", {5, 5}, 2));
        t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &o) {
            o[0].raw().clear();
            o[1].data(I{5, 5});
        });
        t.check_graph([](Graph &, const Op &op) {
            const auto *w =
                static_cast<const std::uint32_t *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
            // The first mask also covers bits 19-30, where the square term's mantissa lies. With D
            // = 1 the second row's word is w[1].
            if ((w[0] & 0xFFF803FFu) != 0 || (w[1] & 0x800003FFu) != 0)
                return ::testing::AssertionFailure() << std::hex << w[0] << " " << w[1];
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run());
    }
}

TEST(ActivationParams, ABiasShorterThanTheChannelsIsRefused) {
    for (const char *sig : {"genTEMLReluParams@fi*2.fs.t*3", "genTEMLHardSwish16bParams@fi*2.fs.t*3"}) {
        SCOPED_TRACE(sig);
        const bool wide = std::string(sig).find("16b") != std::string::npos;
        // The scales cover 32 channels and the bias only two. The other inputs are ordinary
        // values, so the length mismatch is what the expected status answers to.
        EXPECT_TRUE(OpTester(sig)
                        .param(TensorArg("fs", {1, 1, 1, 2}).data(I{1, 2}))
                        .param(floats(std::vector<float>(32, 0.001f)))
                        .param(scalar(0.5f))
                        .param(scalar(7))
                        .output(TensorArg("fi", {1, 1, 2, wide ? 64u : 32u}))
                        .output(TensorArg("fi", {1, 1, 2, 32}))
                        .expect_status(7)
                        .run());
    }
}

} // namespace
