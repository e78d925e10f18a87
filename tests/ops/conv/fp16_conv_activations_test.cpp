// The fp16 fused-activation word generators through the operator tester: each operator's pass words per
// channel as its table states them (row k at k x D of each output, D that output's depth), the scalars and
// alphas rounded to half by the test model, the ReluMinMax subtraction in half precision, and the bias rows
// of the four approximated functions with their low halves as listed.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/f16act_model.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
namespace hm = fx::f16model;

// A float parameter of one element, holding `v` unrounded, so any rounding to half is left to the
// operator under test.
TensorArg scalar(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
// The values are raw half bit patterns, not floats: 0x3C00 stands for 1.0. The depth is the
// vector's length.
TensorArg halves(const std::vector<std::uint16_t> &v) {
    return TensorArg("fe", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}

// One channel's pair of words for one pass. The bias word goes to the operator's first output and
// the scale word to its second.
struct PassWords {
    std::uint32_t bias, scale;
};
// One generator and its expected words. The operands are split around the bias because the
// operators place it differently: ReluMinMax takes a and b before it, HardSigmoid its two scalars
// after it.
struct GenCase {
    const char *what;
    const char *key;
    std::uint32_t passes;
    std::vector<TensorArg> before_bias, after_bias;
    // The words of pass k of channel c with bias bits B.
    std::function<PassWords(std::uint32_t k, std::uint32_t c, std::uint32_t B)> words;
};

TEST(Fp16ConvActivationWords, PassWordsPerChannel) {
    support::Rng rng(95);
    // The two depths differ from each other and from n, so a generator that steps rows by the
    // wrong depth is caught: pass 1 of channel 0 belongs at element 40 of the bias words and 48 of
    // the scale words.
    const std::uint32_t n = 37, D0 = 40, D1 = 48; // outputs deeper than the channel count
    std::vector<std::uint16_t> bias(n), m(n), nn(n), alphas(n);
    for (std::uint32_t c = 0; c < n; ++c) {
        bias[c] = hm::nearest(rng.uniform_real(-8.0f, 8.0f));
        m[c] = hm::nearest(rng.uniform_real(-2.0f, 2.0f));
        nn[c] = hm::nearest(rng.uniform_real(-2.0f, 2.0f));
        alphas[c] = hm::nearest(rng.uniform_real(0.0f, 1.0f));
    }
    std::vector<float> alpha_f(n);
    // The factor is 1 + 2^-10. For instance 0.625 (0x3900) moves up by 1.25 half steps and comes
    // back as 0x3901, so an operator that skips or misplaces the rounding shows a different word.
    for (std::uint32_t c = 0; c < n; ++c)
        alpha_f[c] = hm::fv(alphas[c]) * 1.0009765625f; // off the half grid: each rounds again
    const float one_alpha = 0.3f, a = 0.5f, b = 6.0f;
    const std::uint32_t ha = hm::half(a), hb = hm::half(b);
    const GenCase cases[] = {
        {"Relu",
         "genReluParamsFP16@fi*2.fe",
         1,
         {},
         {},
         [](auto, auto, std::uint32_t B) {
             // Bias 1.0 gives 0x3C000200; the scale word's low half is 1.0.
             return PassWords{B << 16 | 0x0200, 0x3C00};
         }},
        {"Nop",
         "genNopParamsFP16@fi*2.fe",
         1,
         {},
         {},
         [](auto, auto, std::uint32_t B) {
             // Only the zero low half of the bias word tells this from Relu.
             return PassWords{B << 16, 0x3C00};
         }},
        {"BatchNormRelu",
         "genBatchNormReluParamsFP16@fi*2.fe*3",
         1,
         {},
         {halves(m), halves(nn)},
         [&](auto, std::uint32_t c, std::uint32_t B) {
             // The multiplier m fills the low half and n the high half. `nn` is widened to
             // unsigned before the shift, since a negative half has bit 15 set.
             return PassWords{B << 16, std::uint32_t{nn[c]} << 16 | m[c]};
         }},
        {"Prelu per channel",
         "genPreluParamsFP16@fi*2.t.fe",
         2,
         {TensorArg("ff", {1, 1, 1, n}).data(alpha_f)},
         {},
         [&](std::uint32_t k, std::uint32_t c, std::uint32_t B) {
             // Both passes carry the bias, but only the first depends on alpha; the second pass's
             // scale word is the same for every channel.
             return k == 0 ? PassWords{B << 16 | 0x0100, hm::half(alpha_f[c])}
                           : PassWords{B << 16 | 0x0200, 0x7BFF3C00};
         }},
        {"Prelu with one alpha",
         "genPreluParamsFP16@fi*2.t.fe",
         2,
         {scalar(one_alpha)},
         {},
         [&](std::uint32_t k, auto, std::uint32_t B) {
             // The single alpha is repeated for every channel, so the channel index goes unused.
             // 0.3 has no exact half and must be rounded too.
             return k == 0 ? PassWords{B << 16 | 0x0100, hm::half(one_alpha)} : PassWords{B << 16 | 0x0200, 0x7BFF3C00};
         }},
        {"ReluMinMax",
         "genReluMinMaxParamsFP16@fi*2.t*2.fe",
         2,
         {scalar(a), scalar(b)},
         {},
         [&](std::uint32_t k, auto, std::uint32_t B) {
             // bias - a in half precision: the exact difference of two halves, rounded once.
             const std::uint32_t d = hm::nearest(hm::value(static_cast<std::uint16_t>(B)) - hm::value(ha));
             // The bias enters only through d in the first pass; the second pass has a zero bias
             // word and b alone in the high half of its scale word.
             return k == 0 ? PassWords{d << 16 | 0x0200, ha << 16 | 0x3C00} : PassWords{0, hb << 16};
         }},
        {"HardSwish",
         "genHardSwishParamsFP16@fi*2.fe",
         2,
         {},
         {},
         [](std::uint32_t k, auto, std::uint32_t B) {
             // As halves, 0x3800 is 0.5 and 0x3155 is the nearest value to 1/6, the coefficients
             // of x/6 + 0.5. Unlike ReluMinMax, the second pass carries the bias again.
             return k == 0 ? PassWords{B << 16 | 0x0050, 0x38003155} : PassWords{B << 16, 0x3C00};
         }},
        {"HardSigmoid",
         "genHardSigmoidParamsFP16@fi*2.fe.t*2",
         2,
         {},
         {scalar(0.2f), scalar(0.5f)},
         [](std::uint32_t k, auto, std::uint32_t B) {
             // With 0.5 as 0x3800 and 0.2 rounded to 0x3266, the first scale word is 0x38003266.
             // The second pass has the form of ReluMinMax's with an upper limit of 1.0.
             return k == 0 ? PassWords{B << 16, std::uint32_t{hm::half(0.5f)} << 16 | hm::half(0.2f)}
                           : PassWords{0, 0x3C000000};
         }},
    };
    for (const GenCase &g : cases) {
        SCOPED_TRACE(g.what);
        // Zero filling matters: channels 37 up to each output's depth are never assigned below, so
        // zeros are expected there.
        std::vector<std::int32_t> bw(std::size_t{g.passes} * D0, 0), sw(std::size_t{g.passes} * D1, 0);
        for (std::uint32_t k = 0; k < g.passes; ++k)
            for (std::uint32_t c = 0; c < n; ++c) {
                // The bias bits widen to 32-bit unsigned in this call, which lets the lambdas
                // shift them by 16 without signed overflow.
                const PassWords w = g.words(k, c, bias[c]);
                bw[k * D0 + c] = static_cast<std::int32_t>(w.bias);
                sw[k * D1 + c] = static_cast<std::int32_t>(w.scale);
            }
        // Parameters must be added in the order of the key's operands, hence the bias between the
        // two lists.
        fx::OpTester t(g.key);
        for (const TensorArg &p : g.before_bias)
            t.param(p);
        t.param(halves(bias));
        for (const TensorArg &p : g.after_bias)
            t.param(p);
        EXPECT_TRUE(t.output(TensorArg("fi", {1, 1, g.passes, D0}).data(bw))
                        .output(TensorArg("fi", {1, 1, g.passes, D1}).data(sw))
                        .guard_buffers()
                        .run());
    }
}

// Traced by hand, independent of the model's rounding: 1.0 - 0.5 = 0.5, or 0x3800, heads the first
// bias word; a = 0x3800 sits above 1.0 in the first scale word, and b = 0x4600 fills the high half
// of the second.
TEST(Fp16ConvActivationWords, ReluMinMaxOfTheListedCase) {
    // Bias 1.0, a = 0.5, b = 6.0.
    EXPECT_TRUE(fx::OpTester("genReluMinMaxParamsFP16@fi*2.t*2.fe")
                    .param(scalar(0.5f))
                    .param(scalar(6.0f))
                    .param(halves({0x3C00}))
                    .output(TensorArg("fi", {1, 1, 2, 1}).data(std::vector<std::int32_t>{0x38000200, 0}))
                    .output(TensorArg("fi", {1, 1, 2, 1}).data(std::vector<std::int32_t>{0x38003C00, 0x46000000}))
                    .run());
}

// These generators have a single output of bias words. Each word is the channel's bias bits over a
// low half that depends only on the pass.
TEST(Fp16ConvActivationWords, BiasRowsOfTheApproximatedFunctions) {
    // The length of `low` is also the number of passes: six for Tanh, five for the others.
    struct Row {
        const char *key;
        std::vector<std::uint32_t> low;
    };
    const Row rows[] = {
        {"genTanhBiasFP16@fi.fe", {0x03FD, 0x0700, 0x07A4, 0x0010, 0x0000, 0x0000}},
        {"genGeluBiasFP16@fi.fe", {0x0375, 0x0796, 0x078E, 0x00E0, 0x0000}},
        {"genSigmoidBiasFP16@fi.fe", {0x0369, 0x0702, 0x0745, 0x007F, 0x0000}},
        {"genSwishBiasFP16@fi.fe", {0x0369, 0x0702, 0x0745, 0x007F, 0x0000}},
    };
    support::Rng rng(96);
    const std::uint32_t D = 33;
    // With 36 values for a depth of 33, row 1 must start at word 33, not 36, and the last three
    // values must not appear.
    std::vector<std::uint16_t> bias(D + 3); // the bias may hold more values than the depth
    for (auto &h : bias)
        h = hm::nearest(rng.uniform_real(-8.0f, 8.0f));
    bias[0] = 0; // bias 0: the words are the low halves alone at 0, D, 2D, ...
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        const auto P = static_cast<std::uint32_t>(r.low.size());
        std::vector<std::int32_t> want(std::size_t{P} * D);
        for (std::uint32_t k = 0; k < P; ++k)
            for (std::uint32_t c = 0; c < D; ++c)
                want[k * D + c] = static_cast<std::int32_t>(std::uint32_t{bias[c]} << 16 | r.low[k]);
        // This checks the expected table itself, before the operator runs: channel 0 has bias 0,
        // so its words must equal the listed low halves.
        for (std::uint32_t k = 0; k < P; ++k)
            EXPECT_EQ(static_cast<std::uint32_t>(want[k * D]), r.low[k]);
        EXPECT_TRUE(fx::OpTester(r.key)
                        .param(halves(bias))
                        .output(TensorArg("fi", {1, 1, P, D}).data(want))
                        .guard_buffers()
                        .run());
    }
}

// HardSwish writes two passes, so 40 channels need two rows. The first output has only one, while
// the second has room for both, which leaves the first as the sole reason for the refusal.
TEST(Fp16ConvActivationWords, RowsPastTheOutputAreRefused) {
    EXPECT_TRUE(fx::OpTester("genHardSwishParamsFP16@fi*2.fe")
                    .param(halves(std::vector<std::uint16_t>(40, 0x3C00)))
                    .output(TensorArg("fi", {1, 1, 1, 40}).data(std::vector<std::int32_t>(40, 0)))
                    .output(TensorArg("fi", {1, 1, 2, 40}).data(std::vector<std::int32_t>(80, 0)))
                    .expect_status(7)
                    .compare_on_failure()
                    .run());
}

} // namespace
