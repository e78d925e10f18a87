// The reference depthwise convolutions through the engine: every registration on a case of small integer
// values (so that single-precision fused multiply-adds are exact) against a model computed here in double
// precision, then the edges: same padding's tap counts, the 2x2 filter's padding, the channel mapping with
// a multiplier, the scale after the bias, the activations and the quantized store's ties to even.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// One input for model() and for the engine. in is batch, height, width, channels and filter is
// height, width, input channels, multiplier. x and w are stored row-major in that order, while
// bias and scale hold one entry per output channel, so both need in[3] * filter[3] entries where
// they are read.
struct Case {
    Dims in, filter;
    unsigned sh = 1, sw = 1;
    std::vector<float> x, w, bias, scale;
};

// The output as defined: oc = c M + m, taps inside the input, scale after bias, then the activation.
std::vector<double> model(const Case &c, bool same, bool layer, int act, const Dims &out) {
    const unsigned ih = c.in[1], iw = c.in[2], ch = c.in[3], fh = c.filter[0], fw = c.filter[1], m = c.filter[3];
    // The padding before the first row or column is (f - 1) / 2 rounded down, so 3 taps pad 1 and
    // 2 taps pad 0. The odd tap of an even filter therefore falls after the last row or column.
    // The cast to long comes first to keep the arithmetic signed.
    const long top = same ? (long(fh) - 1) / 2 : 0, left = same ? (long(fw) - 1) / 2 : 0;
    std::vector<double> r;
    for (unsigned b = 0; b < out[0]; ++b)
        for (unsigned y = 0; y < out[1]; ++y)
            for (unsigned x = 0; x < out[2]; ++x)
                for (unsigned oc = 0; oc < out[3]; ++oc) {
                    // Consecutive output channels share an input channel: with m = 2, oc = 5 gives
                    // k = 2 and j = 1.
                    const unsigned k = oc / m, j = oc % m;
                    double acc = layer ? c.bias[oc] : 0.0;
                    for (unsigned fy = 0; fy < fh; ++fy)
                        for (unsigned fx = 0; fx < fw; ++fx) {
                            // Signed coordinates are needed because same padding starts before the
                            // input: with 3 rows of taps, y = 0 and fy = 0 give row -1, which must
                            // compare as negative in the next test.
                            const long iy = long(y * c.sh) - top + fy, ix = long(x * c.sw) - left + fx;
                            // A tap outside the input adds nothing, so padding counts as the real
                            // value zero. For quantized tensors that is the code equal to the
                            // offset, not code 0.
                            if (iy < 0 || ix < 0 || iy >= long(ih) || ix >= long(iw)) continue;
                            acc += double(c.x[((b * ih + iy) * iw + ix) * ch + k]) *
                                   c.w[((fy * fw + fx) * ch + k) * m + j];
                        }
                    double v = acc * c.scale[oc];
                    // Written as a comparison so that NaN, for which v > 0 is false, becomes 0,
                    // and so does -0. The limit at 6 then applies on top of this for act 2.
                    if (act >= 1) v = v > 0 ? v : 0.0;
                    if (act == 2) v = std::min(v, 6.0);
                    r.push_back(v);
                }
    return r;
}

// Output size along one axis: i / s rounded up for same padding, otherwise the number of whole
// filter positions. With i = 6, f = 3, s = 2 that is 3 and 2. Without same padding i must be at
// least f, or the unsigned subtraction wraps.
unsigned extent(unsigned i, unsigned f, unsigned s, bool same) {
    return same ? (i + s - 1) / s : (i - f) / s + 1;
}

// Builds an operand from real values in the element type that code names. Float operands,
// including code t, which is passed as ff, ignore scale and offset.
fx::TensorArg arg(const std::string &code, const Dims &d, const std::vector<float> &v, float scale = 0.5f,
                  int offset = 100) {
    if (code == "ff" || code == "t") {
        fx::TensorArg f("ff", d);
        return f.data(v);
    }
    fx::TensorArg t(code, d);
    // Quantized: codes offset + v / scale (the values are multiples of the scale).
    if (code.back() == 'H') {
        // The codes must stay inside the element type, since the cast does not saturate. With the
        // defaults, values from -4 to 4 give codes 92 to 108.
        std::vector<std::uint16_t> q;
        for (float x : v)
            q.push_back(static_cast<std::uint16_t>(std::lround(x / scale) + offset));
        t.data(q);
    } else {
        std::vector<std::uint8_t> q;
        for (float x : v)
            q.push_back(static_cast<std::uint8_t>(std::lround(x / scale) + offset));
        t.data(q);
    }
    t.quant(scale, offset);
    return t;
}

TEST(DepthwiseReference, EveryRegistrationComputesTheDefinition) {
    support::Rng rng(0xDE7, support::Rng::test_name_salt());
    unsigned ran = 0;
    for (const char *name : {"DepthwiseConv2d_valid", "DepthwiseConvLayer_same", "DepthwiseConvLayer_valid",
                             "DepthwiseConvLayer_valid_relu", "DepthwiseConvLayer_valid_relu6"})
        for (const std::string &sig : fx::registered_variants(name)) {
            SCOPED_TRACE(sig);
            const auto codes = *fx::signature_codes(sig);
            // Only the layer operators take a bias operand; the model starts its sum from zero for
            // the other one.
            const bool layer = std::string(name) != "DepthwiseConv2d_valid";
            const bool same = std::string(name).find("same") != std::string::npos;
            // relu6 is looked for first because its name also contains relu.
            const int act = std::string(name).find("relu6") != std::string::npos  ? 2
                            : std::string(name).find("relu") != std::string::npos ? 1
                                                                                  : 0;
            const bool quant = codes[0] != "ff" && codes[0] != "t";
            // Multiplier 2 where the filter may be any tensor; 1 for the flat 8-bit filters.
            const unsigned m = codes[2] == "fB" ? 1 : 2;
            Case c;
            // Height, width and channel count all differ, and there are two batches, so exchanged
            // axes or a wrong batch step change the result.
            c.in = {2, 6, 7, 3};
            c.filter = {3, 2, 3, m};
            // Only the vertical stride is 2; sw stays 1, so swapped strides do not go unnoticed.
            c.sh = 2;
            // Inputs and weights are multiples of 0.5, so products are multiples of 0.25 and the
            // sums of six taps stay small enough to be exact in single precision.
            for (std::size_t i = 0; i < 2 * 6 * 7 * 3; ++i)
                c.x.push_back(0.5f * static_cast<float>(rng.uniform<int>(-8, 8)));
            for (std::size_t i = 0; i < 3 * 2 * 3 * m; ++i)
                c.w.push_back(0.5f * static_cast<float>(rng.uniform<int>(-4, 4)));
            // Scales alternate between 0.5 and 1, which makes a scale taken from the neighbouring
            // channel visible.
            for (unsigned oc = 0; oc < 3 * m; ++oc) {
                c.bias.push_back(static_cast<float>(rng.uniform<int>(-4, 4)));
                c.scale.push_back(oc % 2 == 0 ? 0.5f : 1.0f);
            }
            // Same padding gives 3 rows by 7 columns, the valid form 2 rows by 6.
            const Dims out{2, extent(6, 3, 2, same), extent(7, 2, 1, same), 3 * m};
            const std::vector<double> want = model(c, same, layer, act, out);
            fx::TensorArg o(codes[0] == "t" ? "ff" : codes[0], out);
            if (quant) {
                // The multiplication by 4 below is the division by this output scale of 0.25.
                // Results are multiples of 0.125, hence of half a code, so ties do occur: 0.125
                // gives 128.5, which nearbyint takes to the even 128 in the default rounding mode.
                // The clamp comes before the cast so that out-of-range values saturate.
                o.quant(0.25f, codes[0].back() == 'H' ? 30000 : 128);
                std::vector<std::uint32_t> q;
                for (double v : want)
                    q.push_back(static_cast<std::uint32_t>(std::clamp(std::nearbyint(v * 4.0 + o.offset()), 0.0,
                                                                      codes[0].back() == 'H' ? 65535.0 : 255.0)));
                if (codes[0].back() == 'H')
                    o.data(std::vector<std::uint16_t>(q.begin(), q.end()));
                else
                    o.data(std::vector<std::uint8_t>(q.begin(), q.end()));
            } else {
                o.data(std::vector<float>(want.begin(), want.end()));
            }
            fx::OpTester t(sig);
            // The filter's offset of 60 differs from the input's 100, so each operand has to be
            // decoded with its own.
            t.param(arg(codes[1], c.in, c.x)).param(arg(codes[2], c.filter, c.w, 0.5f, 60));
            // The strides travel in the shape of this tensor, dims 1 and 2, and it is given no
            // data.
            t.param(fx::TensorArg("s4", {1, c.sh, c.sw, 1}));
            if (layer) t.param(arg("ff", {1, 1, 1, 3 * m}, c.bias));
            t.param(arg("ff", {1, 1, 1, 3 * m}, c.scale)).output(o);
            EXPECT_TRUE(t.run());
            ++ran;
        }
    // Guards against a lookup that yields too few variants, as the loop would otherwise pass
    // without testing them.
    EXPECT_EQ(ran, 16u);
}

// Float layer cases of one channel: (input, filter, bias, scale, stride) and the expected outputs.
struct Edge {
    const char *what;
    const char *sig;
    Dims in, filter, out;
    std::vector<float> x, w, bias, scale, want;
};

TEST(DepthwiseReference, Edges) {
    const float nan = std::nanf("");
    const std::vector<float> ones16(16, 1.0f), ones9(9, 1.0f);
    // The expected values are written out by hand, independent of model(). In the 2x2 case the
    // outputs are 1 + 2 + 4 + 8 = 15, 2 + 8 = 10, 4 + 8 = 12 and 8. The relu case of -0 also has a
    // bias of -0, because adding +0 would turn the sum into +0 before the activation sees it.
    const Edge edges[] = {
        {"3x3 same: corners 4 taps, edges 6, interior 9",
         "DepthwiseConvLayer_same@ff*3.t*3",
         {1, 4, 4, 1},
         {3, 3, 1, 1},
         {1, 4, 4, 1},
         ones16,
         ones9,
         {0},
         {1},
         {4, 6, 6, 4, 6, 9, 9, 6, 6, 9, 9, 6, 4, 6, 6, 4}},
        {"2x2 same pads 0 before: (0, 0) reads rows and columns 0..1",
         "DepthwiseConvLayer_same@ff*3.t*3",
         {1, 2, 2, 1},
         {2, 2, 1, 1},
         {1, 2, 2, 1},
         {1, 2, 4, 8},
         {1, 1, 1, 1},
         {0},
         {1},
         {15, 10, 12, 8}},
        {"scale after bias: (1 + 2) x 0.5",
         "DepthwiseConvLayer_valid@ff*3.t*3",
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {2},
         {1},
         {1},
         {0.5f},
         {1.5f}},
        {"relu6 of 7.5",
         "DepthwiseConvLayer_valid_relu6@ff*3.t*3",
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {7.5f},
         {1},
         {0},
         {1},
         {6}},
        {"relu6 of NaN",
         "DepthwiseConvLayer_valid_relu6@ff*3.t*3",
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {nan},
         {1},
         {0},
         {1},
         {0}},
        {"relu of -0",
         "DepthwiseConvLayer_valid_relu@ff*3.t*3",
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {-0.0f},
         {1},
         {-0.0f},
         {1},
         {0.0f}},
    };
    for (const Edge &e : edges) {
        SCOPED_TRACE(e.what);
        fx::OpTester t(e.sig);
        t.param(fx::TensorArg("ff", e.in).data(e.x))
            .param(fx::TensorArg("ff", e.filter).data(e.w))
            .param(fx::TensorArg("s4", {1, 1, 1, 1}))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(e.bias))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(e.scale))
            .output(fx::TensorArg("ff", e.out).data(e.want));
        EXPECT_TRUE(t.run());
    }
}

// M = 2: output channel 5 comes from input channel 2 and filter column 1.
TEST(DepthwiseReference, MultiplierMapsChannels) {
    // The powers of ten tell which input channel reached an output, and the single nonzero weight
    // leaves the other five outputs at zero.
    std::vector<float> x{1, 10, 100}, w(6, 0.0f);
    w[2 * 2 + 1] = 1.0f; // (c = 2, m = 1)
    std::vector<float> want(6, 0.0f);
    want[5] = 100;
    EXPECT_TRUE(fx::OpTester("DepthwiseConv2d_valid@ff*3.t*2")
                    .param(fx::TensorArg("ff", {1, 1, 1, 3}).data(x))
                    .param(fx::TensorArg("ff", {1, 1, 3, 2}).data(w))
                    .param(fx::TensorArg("s4", {1, 1, 1, 1}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 6}).data(std::vector<float>(6, 1.0f)))
                    .output(fx::TensorArg("ff", {1, 1, 1, 6}).data(want))
                    .run());
}

// An 8-bit output of offset 128 and reciprocal scale 2: 0.25 -> 128.5 -> 128, 0.75 -> 129.5 -> 130,
// 100 -> 255, -100 -> 0.
TEST(DepthwiseReference, QuantizedStoreRoundsTiesToEven) {
    fx::TensorArg in("fB", {1, 1, 1, 4});
    // These codes stand for 0.25, 0.75, 50 and 0. The weight of 2 lifts the third to 100, and the
    // bias of -100 makes the last negative, which unsigned codes of offset 0 cannot do alone.
    in.quant(0.25f, 0).data(std::vector<std::uint8_t>{1, 3, 200, 0});
    fx::TensorArg out("fB", {1, 1, 1, 4});
    // The two ties separate the rounding modes: half up would give 129 for the first, truncation
    // 129 for the second.
    out.quant(0.5f, 128).data(std::vector<std::uint8_t>{128, 130, 255, 0});
    fx::TensorArg w("fB", {1, 1, 4, 1});
    w.quant(1.0f, 0).data(std::vector<std::uint8_t>{1, 1, 2, 1});
    EXPECT_TRUE(fx::OpTester("DepthwiseConvLayer_valid@fB*3.t*3")
                    .param(in)
                    .param(w)
                    .param(fx::TensorArg("s4", {1, 1, 1, 1}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 4}).data(std::vector<float>{0, 0, 0, -100}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 4}).data(std::vector<float>{1, 1, 1, 1}))
                    .output(out)
                    .run());
}

// A filter shallower than the input, or an output shallower than C M, is refused.
TEST(DepthwiseReference, OperandsThatDoNotFitAreRefused) {
    // The filter has depth 2 against the input's 4, while the output and scale depths would suit
    // multiplier 1, so the filter's depth is what gets refused. The output carries no expected
    // data because the run should end with status -1.
    EXPECT_TRUE(fx::OpTester("DepthwiseConv2d_valid@ff*3.t*2")
                    .param(fx::TensorArg("ff", {1, 2, 2, 4}).data(std::vector<float>(16, 1)))
                    .param(fx::TensorArg("ff", {1, 1, 2, 1}).data(std::vector<float>(2, 1)))
                    .param(fx::TensorArg("s4", {1, 1, 1, 1}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 4}).data(std::vector<float>(4, 1)))
                    .output(fx::TensorArg("ff", {1, 2, 2, 4}))
                    .expect_status(-1)
                    .run());
}

} // namespace

namespace {

// A stride tensor of rank 2 gives its dim 1 as the vertical stride and 1 for the horizontal one it lacks.
TEST(DepthwiseReference, StrideOfLowerRank) {
    // Each element holds its own index, so the output shows which positions were read.
    std::vector<float> x(5 * 3);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(i);
    // 1 x 1 filter of 1, rows 0, 2, 4 of the 5 x 3 input at stride (2, 1).
    std::vector<float> want;
    // This yields 0, 1, 2, 6, 7, 8, 12, 13, 14: three rows of three. A stride applied to the
    // columns instead would give five rows of two.
    for (unsigned y = 0; y < 5; y += 2)
        for (unsigned c = 0; c < 3; ++c)
            want.push_back(x[y * 3 + c]);
    EXPECT_TRUE(fx::OpTester("DepthwiseConv2d_valid@ff*3.t*2")
                    .param(fx::TensorArg("ff", {1, 5, 3, 1}).data(x))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{1}))
                    .param(fx::TensorArg("s2", {1, 2}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{1}))
                    .output(fx::TensorArg("ff", {1, 3, 3, 1}).data(want))
                    .run());
}

} // namespace
