// The batch filter restored and run through the operator tester: the reference layers against a model of
// their single-precision order (fused multiply-adds over increasing taps from 0, then s x (b + acc), stored by
// the output's element rule), the vector layers against an integer model of their arithmetic written here
// (wide integers reduced to 32 bits only where the accumulator and the shifted sum wrap), the weight and
// bias-and-scale preparations against models of their words (the scale word from frexp, not from the float's
// bits), the filter with identity channels, and the refusals of operands that do not hold what an operator
// reads or writes.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "batch_filter_case.h"
#include "nyra/kestrel_nn.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "volume_case.h"

namespace {

using namespace volcase;
using namespace bfcase;

// --- reference layers ---

struct RefCase {
    const char *what;
    const char *code; // "f" (float), "B" or "H" (crouton codes)
    Dims out;
    // Number of filter batches, that is taps along the batch axis. It sets the input's batch count
    // together with out[0] and extra_batches, and 0 is a legal value that leaves the scaled bias
    // alone.
    long f;
    long extra_batches; // input batches past A + F - 1
    // Padding before each axis, in the same order as the dimensions. An empty list means that
    // pad_before is not called, and the float case never looks at either list.
    Dims pad_in, pad_out;
};

// The operator is named without a variant signature, so the operand types pick the variant. The
// three registered forms take float, 8-bit and 16-bit operands, and for any one case exactly one
// of them may run; a second match would mean that two variants accept the same types.
TEST(BatchFilterReference, EachVariantEqualsTheSinglePrecisionModel) {
    const RefCase cases[] = {
        {"F = 3 over partial blocks", "B", {2, 5, 9, 40}, 3, 0, {}, {}},
        {"F = 3, 16-bit", "H", {2, 5, 9, 40}, 3, 0, {}, {}},
        {"F = 2 with padding", "B", {1, 3, 4, 33}, 2, 1, {0, 2, 3, 5}, {0, 7, 1, 30}},
        {"F = 2 with padding, 16-bit", "H", {1, 3, 4, 33}, 2, 1, {0, 2, 3, 5}, {0, 7, 1, 30}},
        {"float F = 4", "f", {3, 2, 3, 5}, 4, 2, {}, {}},
        {"F = 0: s x b", "B", {1, 2, 2, 3}, 0, 1, {}, {}},
    };
    // One generator with a fixed seed serves all the cases in turn, so runs repeat exactly, but
    // inserting or reordering a case changes the random operands of those after it.
    std::mt19937 rng(0xBF01);
    for (const RefCase &c : cases) {
        SCOPED_TRACE(c.what);
        const bool flt = *c.code == 'f';
        Dims in_dims = c.out;
        // An output batch a reads input batches a to a + F - 1, so A outputs need A + F - 1
        // inputs. For A = 2 and F = 3 that is 4. The max keeps F = 0 from taking a batch away: 1 +
        // 0 + 1 gives 2 there, where F - 1 would give 1.
        in_dims[0] = static_cast<std::uint32_t>(c.out[0] + std::max(c.f - 1, 0L) + c.extra_batches);
        TensorArg in = flt ? TensorArg("ff", in_dims) : TensorArg(std::string("c") + c.code, in_dims);
        TensorArg out = flt ? TensorArg("ff", c.out) : TensorArg(std::string("c") + c.code, c.out);
        TensorArg filter = flt ? TensorArg("ff", {std::uint32_t(c.f), 1, 1, c.out[3]})
                               : TensorArg("fB", {std::uint32_t(c.f), 1, 1, c.out[3]});
        // Float tensors carry no quantization or padding here. For the crouton cases the input and
        // output differ in both scale and offset, so a layer that copied codes through or left out
        // a zero point would not match the model.
        if (!flt) {
            in.quant(0.03f, *c.code == 'B' ? 117 : 30000);
            filter.quant(0.011f, 131);
            out.quant(*c.code == 'B' ? 0.02f : 0.0007f, *c.code == 'B' ? 101 : 29000);
            if (!c.pad_in.empty()) in.pad_before(c.pad_in);
            if (!c.pad_out.empty()) out.pad_before(c.pad_out);
        }
        fill_codes(in, rng);
        fill_codes(filter, rng);
        const TensorArg bias = random_floats({1, 1, 1, c.out[3]}, rng, -3.0f, 3.0f);
        const TensorArg scale = random_floats({1, 1, 1, c.out[3]}, rng, 0.25f, 1.5f);
        OpTester t("BatchFilterLayer");
        t.param(in).param(filter).param(bias).param(scale).output(out);
        // The expected output is computed from the very operands the tester holds, so the random
        // inputs need no second copy here. The model fills o[0] under the output's own
        // quantization.
        t.reference([](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
            reference_model(i[0], i[1], i[2], i[3], o[0]);
        });
        std::vector<std::string> ran, ran_tcm;
        EXPECT_TRUE(t.run_each_variant(&ran));
        // The .tcm operator has variants for the two crouton widths and none for float, hence the
        // guard. The tester is copied so that operands and model stay identical and the name alone
        // changes.
        if (!flt) {
            OpTester tcm = t;
            tcm.op("BatchFilterLayer.tcm");
            EXPECT_TRUE(tcm.run_each_variant(&ran_tcm));
            EXPECT_EQ(ran_tcm.size(), 1u) << testing::PrintToString(ran_tcm);
        }
        EXPECT_EQ(ran.size(), 1u) << testing::PrintToString(ran);
    }
}

// Tap 1.0, bias 0 and scale 1 copy every float bit for bit, but -0, which the sum from +0 makes +0; a batch
// past A + F - 1 that holds NaN is not read.
TEST(BatchFilterReference, OneUnitTapCopiesAndFurtherBatchesAreNotRead) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> x = {1.5f, -0.0f, 3.25e-30f, -7.0f, 1e30f, 0.1f, -2.5f, 8.0f};
    // F = 1: the copy.
    {
        OpTester t("BatchFilterLayer@ff*3.t*2");
        t.param(floats({2, 1, 2, 2}, x)).param(floats({1, 1, 1, 2}, {1.0f, 1.0f}));
        t.param(floats({1, 1, 1, 2}, {0.0f, 0.0f})).param(floats({1, 1, 1, 2}, {1.0f, 1.0f}));
        std::vector<float> y = x;
        y[1] = 0.0f;
        t.output(floats({2, 1, 2, 2}, y));
        EXPECT_TRUE(t.run());
    }
    // F = 3 on 4 input batches, the fourth all NaN: one output batch, s x (b + 1 x a + 2 x b + 4 x c) per
    // channel: 0.5 + 1 + 20 + 400 and 2 x (2 + 40 + 800).
    {
        // Values are interleaved by channel: each pair is one batch, so channel 0 sees 1, 10, 100
        // under taps 1, 2, 4. With one output batch and F = 3 the layer may read three batches.
        // NaN spreads through any sum it enters, so touching the fourth batch would spoil the
        // result.
        std::vector<float> in = {1.0f, 2.0f, 10.0f, 20.0f, 100.0f, 200.0f, nan, nan};
        OpTester t("BatchFilterLayer@ff*3.t*2");
        t.param(floats({4, 1, 1, 2}, in)).param(floats({3, 1, 1, 2}, {1.0f, 1.0f, 2.0f, 2.0f, 4.0f, 4.0f}));
        t.param(floats({1, 1, 1, 2}, {0.5f, 0.0f})).param(floats({1, 1, 1, 2}, {1.0f, 2.0f}));
        t.output(floats({1, 1, 1, 2}, {421.5f, 1684.0f}));
        EXPECT_TRUE(t.run());
    }
}

// 8-bit results below 0 and above 255 clamp; NaN (from an infinite scale times a zero sum) gives 0.
TEST(BatchFilterReference, EightBitResultsClamp) {
    const float inf = std::numeric_limits<float>::infinity();
    // Input codes 10 and 250 (offset 0, scale 1), tap codes 1 (offset 0, scale 1); output scale 1, offset 0.
    TensorArg in = TensorArg("cB", {1, 1, 1, 4}).quant(1.0f, 0).data<std::uint8_t>({10, 250, 0, 200});
    TensorArg filter = TensorArg("fB", {1, 1, 1, 4}).quant(1.0f, 0).data<std::uint8_t>({1, 1, 1, 1});
    OpTester t("BatchFilterLayer@cB*2.fB.t*2");
    // Worked through scale x (bias + code): 1 x (-20 + 10) = -10 clamps to 0, 1 x (10 + 250) = 260
    // clamps to 255, infinity x (0 + 0) is NaN and gives 0, and 1 x (0.5 + 200) = 200.5 is stored
    // as 200, so this half is not rounded up.
    t.param(in).param(filter).param(floats({1, 1, 1, 4}, {-20.0f, 10.0f, 0.0f, 0.5f}));
    t.param(floats({1, 1, 1, 4}, {1.0f, 1.0f, inf, 1.0f}));
    t.output(TensorArg("cB", {1, 1, 1, 4}).quant(1.0f, 0).data<std::uint8_t>({0, 255, 0, 200}));
    EXPECT_TRUE(t.run());
}

// --- vector layers ---

struct OptCase {
    const char *what;
    char code; // 'B' or 'H'
    Dims out;
    long f;
    // Padding counts as alike when height, width and depth agree. The batch entry may differ, as
    // in {0, 3, 5, 20} against {1, 3, 5, 20}. Where the other three differ, input and output
    // elements sit at different places within their blocks, which is the gathered path of the
    // cases below.
    Dims pad_in, pad_out;
    bool any_words; // scale words of any form, not only those the preparation makes
};

// The plain and the .tcm operator run on the same operands and must both equal the integer model.
// As with the reference layers, the input's element width selects the variant, so one variant of
// each name may run per case.
TEST(BatchFilterVector, EachVariantEqualsTheIntegerModel) {
    const OptCase cases[] = {
        {"F = 3, partial blocks and a partial group", 'B', {2, 5, 9, 40}, 3, {}, {}, false},
        {"F = 3, 16-bit", 'H', {2, 5, 9, 40}, 3, {}, {}, false},
        {"padding alike", 'B', {2, 9, 3, 50}, 2, {0, 3, 5, 20}, {1, 3, 5, 20}, true},
        {"padding alike, 16-bit", 'H', {2, 9, 3, 50}, 2, {1, 3, 1, 20}, {0, 3, 1, 20}, true},
        {"padding not alike: gathered", 'B', {1, 4, 10, 33}, 3, {0, 1, 2, 3}, {0, 6, 7, 31}, true},
        {"padding not alike: gathered, 16-bit", 'H', {1, 4, 10, 33}, 3, {0, 1, 2, 3}, {0, 6, 7, 31}, true},
        {"F = 1, words of any form", 'B', {3, 8, 8, 32}, 1, {}, {}, true},
        {"F = 0: the bias word alone", 'H', {1, 2, 3, 4}, 0, {}, {}, false},
    };
    std::mt19937 rng(0xBF02);
    for (const OptCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string code = std::string("c") + c.code;
        Dims in_dims = c.out;
        // The same batch count as for the reference layer but with no spare batches: F = 3 and two
        // output batches need four inputs, and F = 0 needs as many as the output has.
        in_dims[0] = static_cast<std::uint32_t>(c.out[0] + std::max(c.f - 1, 0L));
        TensorArg in = TensorArg(code, in_dims).quant(0.5f, 3);
        TensorArg out = TensorArg(code, c.out).quant(0.5f, 3);
        if (!c.pad_in.empty()) in.pad_before(c.pad_in);
        if (!c.pad_out.empty()) out.pad_before(c.pad_out);
        fill_codes(in, rng);
        const long d = c.out[3];
        TensorArg taps = random_taps(c.f, d, rng);
        TensorArg words = random_words(d, rng, c.any_words);
        // Words of any form are paired with a shift from the whole legal range 0..31; words such
        // as the preparation makes get 14 to 17. The shift is drawn after the taps and words, so
        // changing how many numbers those consume changes it too.
        const long r = c.any_words ? long(rng() % 32) : 14 + long(rng() % 4);
        OpTester t("BatchFilterLayer.opt");
        // The shift operand is a float with a fraction added, while the model gets the whole
        // number r. The layer must therefore drop the fraction and not round it: 31.75 has to act
        // as 31, since 32 is refused as out of range.
        t.param(in).param(taps).param(words).param(floats({1, 1, 1, 1}, {float(r) + 0.75f})).output(out);
        t.reference([r](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
            vector_model(i[0], i[1], i[2], r, o[0]);
        });
        std::vector<std::string> ran, ran_tcm;
        EXPECT_TRUE(t.run_each_variant(&ran));
        OpTester tcm = t;
        tcm.op("BatchFilterLayer.tcm.opt");
        EXPECT_TRUE(tcm.run_each_variant(&ran_tcm));
        EXPECT_EQ(ran.size(), 1u) << testing::PrintToString(ran);
        EXPECT_EQ(ran_tcm.size(), 1u) << testing::PrintToString(ran_tcm);
    }
}

// --- preparations ---

TEST(BatchFilterWeightPrepare, TapsAreDoubledSignedDifferences) {
    struct Case {
        const char *what;
        Dims filter, out;
        // The filter's zero point. The cases include 0 and 255, the two ends of the 8-bit code
        // range, where the differences from the zero point reach furthest to one side.
        int zero;
    };
    // The output's shape decides how much is prepared. It may take fewer batches than the filter
    // has (2 of 4), and its depth may exceed twice the filter's, even by an odd amount (7 against
    // 4). More batches than the filter holds is a refusal, tested further down.
    const Case cases[] = {
        {"2D = 2 x filter depth", {3, 1, 1, 5}, {3, 1, 1, 10}, 131},
        {"fewer taps than filter batches, zero point 0", {4, 1, 1, 3}, {2, 1, 1, 6}, 0},
        {"output wider than the filter: zeros past it", {2, 1, 1, 2}, {2, 1, 1, 7}, 255},
        {"F = 0", {0, 1, 1, 2}, {0, 1, 1, 4}, 5},
    };
    std::mt19937 rng(0xBF03);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TensorArg filter = TensorArg("fB", c.filter).quant(0.1f, c.zero);
        fill_codes(filter, rng);
        OpTester t("BatchFilter.weight_prepare");
        t.param(filter).output(TensorArg("fh", c.out).quant(1.0f, 0));
        t.reference(
            [](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) { weight_prepare_model(i[0], o[0]); });
        EXPECT_TRUE(t.run());
    }
}

TEST(BatchFilterWeightPrepare, ZeroPointCodesGiveZeroTapsAndANarrowOutputIsNotWritten) {
    TensorArg filter = TensorArg("fB", {2, 1, 1, 3}).quant(0.1f, 77).data<std::uint8_t>({77, 77, 77, 77, 77, 77});
    OpTester t("BatchFilter.weight_prepare");
    t.param(filter).output(
        TensorArg("fh", {2, 1, 1, 6}).quant(1.0f, 0).data<std::int16_t>(std::vector<std::int16_t>(12, 0)));
    EXPECT_TRUE(t.run());
    // Each filter channel takes two positions of output depth, so a depth of 0 or 1 has no room
    // for a single channel. This is not an error: the run must succeed and leave the output as it
    // was.
    for (const std::uint32_t wide : {0u, 1u}) {
        OpTester n("BatchFilter.weight_prepare");
        n.param(filter).output(TensorArg("fh", {2, 1, 1, wide}).quant(1.0f, 0));
        // Starts false and must be true after the run. Without this flag, a run in which the
        // sentinel comparison never took place would pass unnoticed.
        bool checked = false;
        sentinel_output(n, &checked);
        EXPECT_TRUE(n.run());
        EXPECT_TRUE(checked);
    }
}

struct WordsCase {
    const char *what;
    long d, f;
    // The members x3 to x7 are the operator's scalar operands, numbered by their position after
    // the filter (0), bias (1) and scale (2).
    float x3, x5;
    int x4, x6, x7;
    // Quantization of the output words. The bias is brought into these units first, as bias /
    // words_scale + words_offset, before the other terms of the bias word are added.
    float words_scale;
    int words_offset;
};

TEST(BatchFilterBiasScalePrepare, WordsEqualTheirModel) {
    // The rounding case has x5 / x3 = -5 / 2 = -2.5, which must become -3; rounding half to even
    // would give -2. In all the cases x6 is large enough to keep the shift field from going
    // negative: in the first, the smallest factor is 0.004 x 0.5 = 0.002, whose exponent is -9,
    // and 1 + 9 - 9 = 1.
    const WordsCase cases[] = {
        {"8-bit input", 5, 3, 0.004f, 3.7f, 117, 9, 0, 0.0002f, 0},
        {"16-bit input", 40, 2, 0.001f, -2.5f, 30000, 12, 1, 0.00001f, 7},
        {"t rounds half away from zero", 3, 1, 2.0f, -5.0f, 3, 4, 0, 0.01f, -3},
        {"no taps", 2, 0, 0.5f, 1.0f, 9, 2, 0, 0.5f, 1},
    };
    std::mt19937 rng(0xBF04);
    for (const WordsCase &c : cases) {
        SCOPED_TRACE(c.what);
        TensorArg filter = TensorArg("fB", {std::uint32_t(c.f), 1, 1, std::uint32_t(c.d)}).quant(0.02f, 120);
        fill_codes(filter, rng);
        OpTester t("BatchFilter.bias_scale_prepare");
        t.param(filter).param(random_floats({1, 1, 1, std::uint32_t(c.d)}, rng, -0.5f, 0.5f));
        t.param(random_floats({1, 1, 1, std::uint32_t(c.d)}, rng, 0.5f, 3.0f));
        // x4 and x6 go in with a fraction, 117.5 and 9.9 in the first case. The model reads the
        // same operands, so it has to treat the fraction exactly as the operator does.
        t.param(floats({1, 1, 1, 1}, {c.x3})).param(floats({1, 1, 1, 1}, {float(c.x4) + 0.5f}));
        t.param(floats({1, 1, 1, 1}, {c.x5})).param(floats({1, 1, 1, 1}, {float(c.x6) + 0.9f}));
        t.param(floats({1, 1, 1, 1}, {float(c.x7)}));
        // Two rows of D words: the bias words in row 0 and the scale words in row 1.
        t.output(TensorArg("fs", {1, 1, 2, std::uint32_t(c.d)}).quant(c.words_scale, c.words_offset));
        t.reference([](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
            bias_scale_model(i[0], i[1], i[2], i[3].real(0), i[4].real(0), i[5].real(0), i[6].real(0), i[7].real(0),
                             o[0]);
        });
        EXPECT_TRUE(t.run());
    }
}

// With X4 = X7 = 0 the bias word is q + t; a scale of 1.0 gives mantissa 0x4000 and shift 1 + X6.
TEST(BatchFilterBiasScalePrepare, UnitScaleAndNoZeroPoint) {
    TensorArg filter = TensorArg("fB", {2, 1, 1, 2}).quant(1.0f, 0).data<std::uint8_t>({3, 9, 200, 1});
    OpTester t("BatchFilter.bias_scale_prepare");
    // q = 10 / 0.5 + 4 = 24 and -6 / 0.5 + 4 = -8; t = 7 / 2 = 3.5 -> 4.
    t.param(filter).param(floats({1, 1, 1, 2}, {10.0f, -6.0f})).param(floats({1, 1, 1, 2}, {0.5f, 0.25f}));
    // These are X3 = 2, X4 = 0 and X5 = 7, so t is the same for both channels and the bias words
    // are 24 + 4 = 28 and -8 + 4 = -4. A scale word holds the mantissa in its upper half and the
    // shift in its low bits, so mantissa 0x4000 with shift 6 reads 0x40000006.
    t.param(floats({1, 1, 1, 1}, {2.0f})).param(floats({1, 1, 1, 1}, {0.0f})).param(floats({1, 1, 1, 1}, {7.0f}));
    t.param(floats({1, 1, 1, 1}, {5.0f})).param(floats({1, 1, 1, 1}, {0.0f}));
    // f = 2 x 0.5 = 1.0: 0x4000, shift 1 + 5; f = 0.5: 0x4000, shift 5.
    t.output(TensorArg("fs", {1, 1, 2, 2}).quant(0.5f, 4).data<std::int32_t>({28, -4, 0x40000006, 0x40000005}));
    EXPECT_TRUE(t.run());
}

// A scale that no word can hold is refused with one line, nothing written: a shift field that would be
// negative, a zero, negative or infinite scale.
TEST(BatchFilterBiasScalePrepare, UnrepresentableScalesAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const float s : {1e-3f, 0.0f, -1.0f, inf}) {
        SCOPED_TRACE(s);
        TensorArg filter = TensorArg("fB", {1, 1, 1, 2}).quant(1.0f, 0).data<std::uint8_t>({3, 9});
        OpTester t("BatchFilter.bias_scale_prepare");
        // Channel 0 is fine; channel 1's f = s, with X6 = 0: 1e-3 has e = 117, a shift of -9.
        t.param(filter).param(floats({1, 1, 1, 2}, {1.0f, 1.0f})).param(floats({1, 1, 1, 2}, {1.0f, s}));
        t.param(floats({1, 1, 1, 1}, {1.0f})).param(floats({1, 1, 1, 1}, {0.0f})).param(floats({1, 1, 1, 1}, {0.0f}));
        t.param(floats({1, 1, 1, 1}, {0.0f})).param(floats({1, 1, 1, 1}, {0.0f}));
        // The bad scale sits in channel 1, behind a good channel 0. Since nothing may be written
        // on refusal, the scales of all channels have to be checked before the first word is
        // stored.
        t.output(TensorArg("fs", {1, 1, 2, 2}).quant(1.0f, 0));
        EXPECT_TRUE(refused_once(t, "batchfilter:41::ERROR:BatchFilter.bias_scale_prepare: channel 1: scale "));
    }
}

// --- filter with identity channels ---

TEST(BatchFilterSs53Weights, FiltersThenIdentityChannels) {
    std::mt19937 rng(0xBF05);
    // a = 2, b = 1, N3 = 4, N0 = 5: channel 3 is 1.0 at i = 2 and 0.0 elsewhere.
    TensorArg p = random_floats({5, 1, 2, 2}, rng, -1.0f, 1.0f), q = random_floats({5, 1, 2, 1}, rng, -1.0f, 1.0f);
    std::vector<float> want(5 * 1 * 2 * 4);
    // Depth order is p's channels, then q's, then identity. Depth 2 reads q at depth 0 because q
    // has a single channel. The identity's 1.0 sits at i = 5 / 2 = 2, the middle batch, and is the
    // same for both k.
    for (long i = 0; i < 5; ++i)
        for (long k = 0; k < 2; ++k)
            for (long l = 0; l < 4; ++l)
                want[index_of({5, 1, 2, 4}, {i, 0, k, l})] = l < 2 ? p.get<float>(index_of({5, 1, 2, 2}, {i, 0, k, l}))
                                                             : l < 3
                                                                 ? q.get<float>(index_of({5, 1, 2, 1}, {i, 0, k, 0}))
                                                                 : (i == 2 ? 1.0f : 0.0f);
    OpTester t("SS_53_weights@t*3");
    t.param(p).param(q).output(floats({5, 1, 2, 4}, want));
    EXPECT_TRUE(t.run());
    // Requantized into an 8-bit output through its element rule.
    TensorArg q8 = TensorArg("fB", {5, 1, 2, 4}).quant(0.01f, 100).data(std::vector<std::uint8_t>(want.size()));
    // Scale 0.01 and offset 100 map -1, 0 and 1 to the codes 0, 100 and 200, so no value clamps
    // and the identity channel appears as 200 at i = 2 and 100 elsewhere.
    for (std::size_t i = 0; i < want.size(); ++i)
        store(q8, i, want[i]);
    OpTester u("SS_53_weights@t*3");
    u.param(p).param(q).output(q8);
    EXPECT_TRUE(u.run());
}

// --- refusals ---

struct Refusal {
    const char *what;
    // Builds the tester when the loop reaches the case, so every refusal runs on freshly made
    // operands and within its own trace message.
    std::function<OpTester()> make;
    const char *message;
};

TEST(BatchFilterRefusals, OperandsShortOfWhatIsReadOrWrittenAreRefusedWithoutWriting) {
    // The output is 2x3x3x4, so with three filter batches the layer needs an input of 4x3x3x4, a
    // filter 4 deep and a bias 4 deep. Each case built from this falls short in one of these,
    // which ties the refusal to that operand.
    const auto ref = [](Dims in, Dims filter, long bias_d) {
        // The inner function outlives this call, so it must capture the dimensions by value;
        // references to the parameters would dangle by the time the loop calls it.
        return [=] {
            TensorArg i = TensorArg("cB", in).quant(1.0f, 0), f = TensorArg("fB", filter).quant(1.0f, 0);
            std::mt19937 rng(1);
            fill_codes(i, rng);
            fill_codes(f, rng);
            OpTester t("BatchFilterLayer@cB*2.fB.t*2");
            t.param(i).param(f).param(floats({1, 1, 1, std::uint32_t(bias_d)}, std::vector<float>(bias_d, 1.0f)));
            t.param(floats({1, 1, 1, 4}, {1, 1, 1, 1})).output(TensorArg("cB", {2, 3, 3, 4}).quant(1.0f, 0));
            return t;
        };
    };
    // Same output, so a sufficient set is input 4x3x3x4, taps 8 deep (twice the output depth), two
    // rows of words and a shift in 0..31. The cases break one of these at a time, and the shifts
    // -1 and 32 lie just outside either end.
    const auto opt = [](Dims in, Dims taps, Dims words, float r) {
        return [=] {
            TensorArg i = TensorArg("cH", in).quant(1.0f, 0);
            std::mt19937 rng(2);
            fill_codes(i, rng);
            OpTester t("BatchFilterLayer.opt@cH*2.fh.fs.t");
            t.param(i).param(TensorArg("fh", taps).quant(1.0f, 0).data(std::vector<std::int16_t>(count(taps), 1)));
            t.param(TensorArg("fs", words).quant(1.0f, 0).data(std::vector<std::int32_t>(count(words), 0x40000000)));
            t.param(floats({1, 1, 1, 1}, {r})).output(TensorArg("cH", {2, 3, 3, 4}).quant(1.0f, 0));
            return t;
        };
    };
    const Refusal cases[] = {
        {"reference: input batches", ref({3, 3, 3, 4}, {3, 1, 1, 4}, 4), "BatchFilterLayer: "},
        {"reference: input width", ref({4, 3, 2, 4}, {3, 1, 1, 4}, 4), "BatchFilterLayer: "},
        {"reference: filter depth", ref({4, 3, 3, 4}, {3, 1, 1, 3}, 4), "BatchFilterLayer: "},
        {"reference: bias", ref({4, 3, 3, 4}, {3, 1, 1, 4}, 3), "BatchFilterLayer: "},
        {"vector: input batches", opt({3, 3, 3, 4}, {3, 1, 1, 8}, {1, 1, 2, 4}, 0), "BatchFilterLayer.opt (16-bit): "},
        {"vector: input depth", opt({4, 3, 3, 3}, {3, 1, 1, 8}, {1, 1, 2, 4}, 0), "BatchFilterLayer.opt (16-bit): "},
        {"vector: taps", opt({4, 3, 3, 4}, {3, 1, 1, 6}, {1, 1, 2, 4}, 0), "BatchFilterLayer.opt (16-bit): "},
        {"vector: words", opt({4, 3, 3, 4}, {3, 1, 1, 8}, {1, 1, 1, 4}, 0), "BatchFilterLayer.opt (16-bit): "},
        {"vector: shift -1", opt({4, 3, 3, 4}, {3, 1, 1, 8}, {1, 1, 2, 4}, -1), "final shift -1 is outside 0..31"},
        {"vector: shift 32", opt({4, 3, 3, 4}, {3, 1, 1, 8}, {1, 1, 2, 4}, 32), "final shift 32 is outside 0..31"},
        {"weight preparation: filter batches",
         [] {
             // The output asks for three batches of taps from a filter that has two. The reverse,
             // an output with fewer, is accepted.
             OpTester t("BatchFilter.weight_prepare");
             t.param(TensorArg("fB", {2, 1, 1, 3}).quant(1.0f, 0).data<std::uint8_t>({1, 2, 3, 4, 5, 6}));
             t.output(TensorArg("fh", {3, 1, 1, 6}).quant(1.0f, 0));
             return t;
         },
         "BatchFilter.weight_prepare: "},
        {"bias preparation: filter depth",
         [] {
             OpTester t("BatchFilter.bias_scale_prepare");
             t.param(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data<std::uint8_t>({1}));
             t.param(floats({1, 1, 1, 2}, {1, 1})).param(floats({1, 1, 1, 2}, {1, 1}));
             // The five scalar operands after filter, bias and scale. They complete the operand
             // list, so that the filter's depth of 1 against two channels of words is what gets
             // refused.
             for (int k = 0; k < 5; ++k)
                 t.param(floats({1, 1, 1, 1}, {1}));
             t.output(TensorArg("fs", {1, 1, 2, 2}).quant(1.0f, 0));
             return t;
         },
         "BatchFilter.bias_scale_prepare: "},
        {"identity channels: first filter",
         [] {
             // The first filter has two batches where the second filter and the output have three.
             OpTester t("SS_53_weights@t*3");
             t.param(floats({2, 1, 1, 2}, {1, 2, 3, 4})).param(floats({3, 1, 1, 1}, {1, 2, 3}));
             t.output(TensorArg("ff", {3, 1, 1, 4}));
             return t;
         },
         "SS_53_weights: "},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        OpTester t = c.make();
        EXPECT_TRUE(refused_once(t, c.message));
    }
}

// The reference layers warn at every run once the log priority is above 0; the vector layers say hello at
// debug level 11, the 8-bit one from line 218 and the 16-bit one from line 141. Nothing is logged at 0.
TEST(BatchFilterLog, EachFormLogsItsLineAtItsLevel) {
    struct Case {
        const char *what;
        std::function<OpTester()> make;
        int level;        // the priority from which the line appears
        std::string line; // its start
    };
    // Seeds its own generator on every call, so a tensor's codes depend on its type and shape
    // alone and not on the order in which the cases are built.
    const auto quant = [](const char *code, Dims d) {
        TensorArg t = TensorArg(code, d).quant(1.0f, 0);
        std::mt19937 rng(3);
        fill_codes(t, rng);
        return t;
    };
    const auto ref = [=](const char *code) {
        return [=] {
            OpTester t(std::string("BatchFilterLayer@") + code + "*2.fB.t*2");
            t.param(quant(code, {4, 3, 3, 4})).param(quant("fB", {3, 1, 1, 4}));
            t.param(floats({1, 1, 1, 4}, {0, 0, 0, 0})).param(floats({1, 1, 1, 4}, {1, 1, 1, 1}));
            t.output(TensorArg(code, {2, 3, 3, 4}).quant(1.0f, 0));
            return t;
        };
    };
    const auto opt = [=](const char *code) {
        return [=] {
            OpTester t(std::string("BatchFilterLayer.opt@") + code + "*2.fh.fs.t");
            std::mt19937 rng(4);
            t.param(quant(code, {4, 3, 3, 4})).param(random_taps(3, 4, rng)).param(random_words(4, rng, false));
            t.param(floats({1, 1, 1, 1}, {16})).output(TensorArg(code, {2, 3, 3, 4}).quant(1.0f, 0));
            return t;
        };
    };
    // The filt= part prints the shape of the second operand: the filter, 4 deep, for the reference
    // layers, and the prepared taps, 8 deep, for the vector layers.
    const Case cases[] = {
        {"8-bit reference", ref("cB"), 1, "batchfilter:319:WARNING:Batch Filter out=2x3x3x4 filt=3x1x1x4  "},
        {"16-bit reference", ref("cH"), 1, "batchfilter:319:WARNING:Batch Filter out=2x3x3x4 filt=3x1x1x4  "},
        {"8-bit vector", opt("cB"), 11, "batchfilter:218:Hello from Batch Filter Opt out=2x3x3x4 filt=3x1x1x8\n"},
        {"16-bit vector", opt("cH"), 11, "batchfilter:141:Hello from Batch Filter Opt out=2x3x3x4 filt=3x1x1x8\n"},
    };
    // Warnings are tried at 0 and 1, debug lines at 0, 10 and 11, so the last level is the one
    // where the line must appear and the one before it is just too low.
    for (const Case &c : cases)
        for (const int level : c.level == 1 ? std::vector<int>{0, 1} : std::vector<int>{0, 10, 11}) {
            SCOPED_TRACE(std::string(c.what) + " at priority " + std::to_string(level));
            OpTester t = c.make();
            t.reference({});
            // Capture begins after the tester is built and ends with the loop body, so the lines
            // counted belong to this run at this priority.
            support::LogCapture log(level);
            EXPECT_TRUE(t.run());
            unsigned found = 0;
            // A search from the back limited to position 0 can match at the start of the line
            // alone, which makes this a prefix test. Matches are counted, so a line logged twice
            // in one run fails as well as a missing one.
            for (const std::string &l : log.lines())
                if (l.rfind(c.line, 0) == 0) {
                    ++found;
                    if (c.level == 1) {
                        EXPECT_NE(l.find("batch_filter_ref"), std::string::npos) << l;
                    }
                }
            EXPECT_EQ(found, level >= c.level ? 1u : 0u) << log.all();
        }
}

// The scale-down record registers nothing, so a graph that names it does not restore.
TEST(BatchFilterRegistrations, ScaleDownRegistersNothing) {
    EXPECT_TRUE(fx::registered_variants("BatchFilter.scaledown").empty());
    {
        OpTester t("BatchFilter.scaledown@fB.fB.t");
        t.param(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data<std::uint8_t>({1}));
        t.param(floats({1, 1, 1, 1}, {1})).output(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0));
        // The tester composes the graph under the name it does not find registered.
        fx::graph::WordStream stream;
        // The tester itself reports a test failure for an unregistered name. This macro absorbs
        // that failure, and fails if it does not come. The non-fatal form lets the statement
        // assign the local stream, which is still needed below to see what the engine does with
        // it.
        EXPECT_NONFATAL_FAILURE(stream = t.stream(), "is not registered");
        const fx::graph::ExactBuffer buf(stream);
        std::uint64_t env = 0;
        std::uint32_t graph = 0;
        // Stops the test if no environment opens, since the calls below need one. The later checks
        // do not stop it, so control reaches the close even when they fail.
        ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
        support::LogCapture log(0);
        EXPECT_EQ(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), nullptr, 0),
                  kNotRegistered)
            << log.all();
        EXPECT_EQ(graph, 0u);
        // Reached with a nonzero handle only if the graph was restored against expectation; it is
        // then deleted before its environment is closed.
        if (graph != 0) kestrel_nn_delete(env, graph);
        kestrel_nn_close(env);
    }
    // The float, 8-bit and 16-bit reference layers. The other three names have two variants, one
    // per crouton width. These counts must change along with any variant that is added or removed.
    EXPECT_EQ(fx::registered_variants("BatchFilterLayer").size(), 3u);
    EXPECT_EQ(fx::registered_variants("BatchFilterLayer.tcm").size(), 2u);
    EXPECT_EQ(fx::registered_variants("BatchFilterLayer.opt").size(), 2u);
    EXPECT_EQ(fx::registered_variants("BatchFilterLayer.tcm.opt").size(), 2u);
}

} // namespace
