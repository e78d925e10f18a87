// The scale and bias preparation and the fused activation parameters, through the operator tester. Expected
// words come from the fields' meaning worked out by hand; expected biases from the exact arithmetic.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kxn/op.h"
#include "ops/conv_prep/conv_activations.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using V = std::vector<std::uint32_t>;

TensorArg floats(std::vector<float> v) {
    const auto n = static_cast<std::uint32_t>(v.size());
    return TensorArg("ff", {1, 1, 1, n}).data(v);
}
TensorArg ints(const std::string &code, std::vector<std::int32_t> v, std::uint32_t d2 = 1) {
    const auto n = static_cast<std::uint32_t>(v.size()) / d2;
    return TensorArg(code, {1, 1, d2, n}).data(v);
}
TensorArg scalar(float f) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{f});
}

// The storage of the operator's input or output i.
std::uint8_t *storage_of(const Op &op, unsigned i, bool input) {
    return static_cast<std::uint8_t *>(const_cast<Tensor *>(op.get_input_output(i, input))->raw_data());
}

TEST(CombineScales, MarkerAndPadding) {
    auto combined = [](const std::vector<float> &w, const std::vector<float> &want) {
        return OpTester("ConvLayer.opt.combine_scales@ff*3.t")
            .param(floats(w))
            .param(floats({0.25f, 2.0f}))
            .param(scalar(3.0f))
            .output(floats(want))
            .run();
    };
    // The marker makes every weight scale 1.0: out = b * s; lanes past C take b = 1.0.
    std::vector<float> w(32, 0.5f);
    w[0] = std::bit_cast<float>(0x3F7FFFFFu);
    std::vector<float> want(32, 3.0f);
    want[0] = 0.25f * 3.0f;
    want[1] = 2.0f * 3.0f;
    EXPECT_TRUE(combined(w, want));
    // Without the marker a * b * s, with non-positive bit patterns read as 1.0.
    w[0] = 0.5f;
    w[1] = -2.0f;
    want[0] = 0.5f * 0.25f * 3.0f;
    want[1] = 1.0f * 2.0f * 3.0f;
    for (std::size_t k = 2; k < 32; ++k)
        want[k] = 0.5f * 3.0f;
    EXPECT_TRUE(combined(w, want));
    // Channels past the weight scale's table take 1.0 for it.
    EXPECT_TRUE(combined({0.5f}, [] {
        std::vector<float> v(32, 3.0f);
        v[0] = 0.5f * 0.25f * 3.0f;
        v[1] = 2.0f * 3.0f;
        return v;
    }()));
}

TEST(InvScale, RoundedQuotientAndZeroPadding) {
    std::vector<float> s(33, 1.0f);
    s[1] = 3.0f;
    s[2] = 0.5f;
    std::vector<std::int32_t> want(64, 0);
    for (int k = 0; k < 33; ++k)
        want[k] = 65536;
    want[1] = 21845;
    want[2] = 131072;
    // Quotients of a half round away from zero (65536 / 26214.4f is the float 2.5), and past either end of 32
    // bits (an infinite one too) saturate; NaN gives 0. They sit past channel 32.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, std::int32_t> rows[] = {{131072.0f, 1},
                                                   {-131072.0f, -1},
                                                   {26214.4f, 3},
                                                   {-26214.4f, -3},
                                                   {-3.0f, -21845},
                                                   {0x1p-20f, INT32_MAX},
                                                   {-0x1p-20f, INT32_MIN},
                                                   {0.0f, INT32_MAX},
                                                   {-0.0f, INT32_MIN},
                                                   {nan, 0},
                                                   {inf, 0},
                                                   {0x1p20f, 0}};
    for (const auto &[scale, q] : rows) {
        s.push_back(scale);
        want[s.size() - 1] = q;
    }
    TensorArg out("fs", {1, 1, 1, 64});
    out.data(want);
    EXPECT_TRUE(OpTester("invscale_to_qi32@fs.ff").param(floats(s)).output(out).run());
}

// The graph prepares its inverse scales at every execution: each execution gives the words of the scales it
// finds, whether they are those of the execution before, its output was overwritten since, or one byte of a
// scale changed at the first, a middle or the last channel. Expected: the float quotient rounded half away
// from zero by the library.
TEST(InvScale, EveryExecutionGivesTheWordsOfItsScales) {
    const std::uint32_t C = 37;
    std::mt19937 rng(733);
    std::vector<float> scales0(C);
    for (float &x : scales0)
        x = 0.01f + static_cast<float>(rng() % 100000) / 10000.0f;
    std::vector<float> scales;
    unsigned done = 0;
    const auto output_holds = [&](const Op &op) -> ::testing::AssertionResult {
        const auto *o = reinterpret_cast<const std::int32_t *>(storage_of(op, 0, false));
        for (std::uint32_t k = 0; k < 64; ++k) {
            const std::int32_t want = k < C ? static_cast<std::int32_t>(std::lround(65536.0f / scales[k])) : 0;
            if (o[k] != want)
                return ::testing::AssertionFailure() << "channel " << k << ": " << o[k] << " for " << want;
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(OpTester("invscale_to_qi32@fs.ff")
                    .param(floats(scales0))
                    .output(TensorArg("fs", {1, 1, 1, 64}))
                    .executions(6)
                    .before_execution([&](Graph &) {
                        scales = scales0;
                        done = 0;
                    })
                    .between_executions([&](Graph &, const Op &op) {
                        SCOPED_TRACE(::testing::Message() << "after execution " << done + 1);
                        EXPECT_TRUE(output_holds(op));
                        // One byte of a scale's sign and exponent, in the input and in the model's copy.
                        const auto patch = [&](std::uint32_t k) {
                            storage_of(op, 0, true)[4 * k + 3] ^= 0x01;
                            reinterpret_cast<std::uint8_t *>(scales.data())[4 * k + 3] ^= 0x01;
                        };
                        switch (done++) {
                        case 0:
                            break; // the same call again
                        case 1:    // the output overwritten at its first byte and in its padding
                            storage_of(op, 0, false)[0] ^= 0x40;
                            storage_of(op, 0, false)[4 * 63] ^= 0x01;
                            break;
                        case 2:
                            patch(0);
                            break;
                        case 3:
                            patch(C / 2);
                            break;
                        default:
                            patch(C - 1);
                            break;
                        }
                    })
                    .check_graph([&](Graph &, const Op &op) { return output_holds(op); })
                    .run());
}

TEST(ScaleConvert, OneWordForm) {
    // 1.0: exponent field 24, mantissa 0, bit 22; 0.5: field 23. Channels past the scale's count take 0.0.
    const std::uint32_t zero = 0x400000u | ((0 + 25) & 31u) << 10;
    EXPECT_TRUE(OpTester("ConvLayer.opt.scale_convert@fi.ff.t")
                    .param(floats({1.0f, 0.5f}))
                    .param(scalar(0))
                    .output(ints("fi", {0x406000, 0x405C00, std::int32_t(zero), std::int32_t(zero)}))
                    .run());
}

TEST(ScaleConvertV73, PairOrder) {
    // x = bits(1.0) + 2: fraction bits 3-12 and bit 2 clear, exponent field (127 + 25) mod 32 = 24; 0.5 gives 23
    // and lands at word 32 (odd channels in the second 32 words); 0.0 past the scales gives field 25.
    std::vector<std::int32_t> want(64, 0);
    const std::int32_t zero_a = 0x400000 | 25 << 10;
    for (int k = 0; k < 32; ++k) {
        const int at = (k % 2) * 32 + (k / 2) * 2;
        want[at] = zero_a;
        want[at + 1] = 0;
    }
    want[0] = 0x400000 | 24 << 10;
    want[32] = 0x400000 | 23 << 10;
    EXPECT_TRUE(OpTester("ConvLayer.opt.scale_convert_v73@fi.ff.t")
                    .param(floats({1.0f, 0.5f}))
                    .param(scalar(0))
                    .output(TensorArg("fi", {1, 1, 1, 64}).data(want))
                    .run());
}

// bias_scale_shuff with D = 128: scale pairs of 64 words and 32 bias words per group.
TEST(BiasScaleShuff, WideBlocksByMode) {
    std::vector<std::int32_t> scale(64), bias(32);
    for (int k = 0; k < 64; ++k)
        scale[k] = 1000 + k;
    for (int k = 0; k < 32; ++k)
        bias[k] = -(k + 1);
    for (std::uint32_t mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        OpTester t("ConvLayer.opt.bias_scale_shuff@fi*3.t");
        t.param(ints("fi", scale)).param(ints("fi", bias)).param(scalar(static_cast<float>(mode)));
        t.output(TensorArg("fi", {1, 1, 1, 128}));
        t.reference([mode](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
            std::vector<std::int32_t> v(128, 0);
            for (int c = 0; c < 32; ++c) {
                // Channel c's pair sits at words 2c' / 32 + 2c' of the input (even / odd channels).
                const int from = (c % 2) * 32 + (c / 2) * 2;
                const int half = mode == 2 ? c / 16 : c % 2, slot = mode == 2 ? c % 16 : c / 2;
                if (mode == 2) {
                    v[half * 64 + slot * 2] = 1000 + from;
                    v[half * 64 + slot * 2 + 1] = 1000 + from + 1;
                }
                v[half * 64 + 32 + slot * 2] = -(c + 1);
            }
            if (mode != 2)
                for (int k = 0; k < 32; ++k) {
                    v[k] = 1000 + k;
                    v[64 + k] = 1032 + k;
                }
            out[0].data(v);
        });
        EXPECT_TRUE(t.run());
    }
}

TEST(BiasScaleShuff, NamedWordsAndOtherDepths) {
    std::vector<std::int32_t> scale(64, 7), bias(32);
    for (int k = 0; k < 32; ++k)
        bias[k] = 100 + k;
    for (std::uint32_t mode : {0u, 2u}) {
        OpTester t("ConvLayer.opt.bias_scale_shuff@fi*3.t");
        t.param(ints("fi", scale)).param(ints("fi", bias)).param(scalar(static_cast<float>(mode)));
        t.output(TensorArg("fi", {1, 1, 1, 128}));
        t.reference([mode](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
            std::vector<std::int32_t> v(128, 7);
            for (int k = 32; k < 64; ++k)
                v[k] = 0;
            for (int k = 96; k < 128; ++k)
                v[k] = 0;
            // Words 32 and 96 as named: channel 0 in both orders, channel 1 (mode 0) or 16 (mode 2).
            for (int c = 0; c < 32; ++c) {
                const int at = mode == 2 ? (c / 16) * 64 + 32 + (c % 16) * 2 : (c % 2) * 64 + 32 + (c / 2) * 2;
                v[at] = 100 + c;
            }
            EXPECT_EQ(v[32], 100);
            EXPECT_EQ(v[96], mode == 2 ? 116 : 101);
            EXPECT_EQ(v[33], 0);
            EXPECT_EQ(v[97], 0);
            out[0].data(v);
        });
        EXPECT_TRUE(t.run());
    }
    support::LogCapture log(2);
    EXPECT_TRUE(OpTester("ConvLayer.opt.bias_scale_shuff@fi*3")
                    .param(ints("fi", scale))
                    .param(ints("fi", bias))
                    .output(TensorArg("fi", {1, 1, 1, 96}))
                    .expect_status(-1) // the operator's 255, as the execution reports a failed node
                    .run());
    EXPECT_TRUE(log.contains("conv_opt:805::ERROR:Oops, old style bias scale dims\n"));
}

TEST(ConvertBias, RoundedQuotientAndOffsetPadding) {
    // q = bias / (out scale * weight scale) + c / second, half away from zero, then >> n. Fewer than 32
    // channels pad with the output's offset.
    TensorArg bias("fs", {1, 1, 1, 3});
    bias.quant(0.5f, 0).data(std::vector<std::int32_t>{5, -5, 100});
    TensorArg out("fs", {1, 1, 1, 32});
    out.quant(0.25f, -7);
    std::vector<std::int32_t> want(32, -7);
    // channel 0: 2.5 / (0.25 * 2) + 3 / 1 = 8; channel 1: -2.5 / 0.5 + 3 = -2; channel 2: 50 / 0.5 + 3 = 103;
    // then >> 1: 4, -1, 51.
    want[0] = 4;
    want[1] = -1;
    want[2] = 51;
    out.data(want);
    EXPECT_TRUE(OpTester("ConvLayer.opt.convert_bias@fs.t.ff*2.t.ni")
                    .param(bias)
                    .param(floats({2.0f, 2.0f, 2.0f}))
                    .param(floats({1.0f, 1.0f, 1.0f}))
                    .param(scalar(3))
                    .param(TensorArg("ni", {}).data(std::vector<std::int32_t>{1}))
                    .output(out)
                    .run());
}

// The converted bias by the rule: the float quotients, their float sum rounded half away from zero in doubles,
// shifted in 64 bits; the channels past the bias up to `words` take `pad`.
std::vector<std::int32_t> bias_words(const std::vector<float> &bias, const std::vector<float> &wscale,
                                     const std::vector<float> &second, float out_scale, float c, std::int32_t shift,
                                     std::uint32_t words, std::int32_t pad) {
    const bool ones = std::bit_cast<std::uint32_t>(wscale[0]) == 0x3F7FFFFFu;
    std::vector<std::int32_t> want(words, pad);
    for (std::size_t k = 0; k < bias.size(); ++k) {
        float w = 1.0f;
        if (!ones && k < wscale.size() && std::bit_cast<std::int32_t>(wscale[k]) > 0) w = wscale[k];
        const float s = out_scale * w;
        const float x = bias[k] / s + c / second[k];
        const double rounded = std::round(static_cast<double>(x));
        const std::int64_t v = rounded >= 9.2e18    ? INT64_MAX
                               : rounded <= -9.2e18 ? INT64_MIN
                                                    : static_cast<std::int64_t>(rounded);
        const std::int64_t shifted =
            shift >= 0 ? v >> shift : static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << std::min(-shift, 63));
        want[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(shifted)));
    }
    return want;
}

// Channels enough for whole vectors and a second run of quotients, over every way the weight scale gives a
// factor: its value, 1 for a non-positive bit pattern, 1 past its table, 1 everywhere under the marker; a float
// bias and a quantized one; shifts either way; sums past 32 bits, which take the 64-bit rule. Expected: the
// float quotients, their float sum rounded half away from zero in doubles, shifted in 64 bits.
TEST(ConvertBias, EveryChannelByTheRule) {
    constexpr std::uint32_t N = 70;
    std::mt19937 g(5);
    std::vector<float> bias_real(N), second(N);
    std::vector<std::int32_t> codes(N);
    const float bias_scale = 0.125f;
    for (std::uint32_t k = 0; k < N; ++k) {
        codes[k] = static_cast<std::int32_t>(g() % 200001) - 100000;
        bias_real[k] = bias_scale * static_cast<float>(codes[k]);
        second[k] = 0.5f + static_cast<float>(g() % 1000) / 100.0f;
    }
    codes[5] = 2000000000; // past 32 bits after the division
    bias_real[5] = bias_scale * static_cast<float>(codes[5]);
    const float out_scale = 0.0005f, c = 3.0f;
    struct Row {
        const char *what;
        std::vector<float> wscale;
        bool quantized_bias;
        std::int32_t shift;
    };
    std::vector<float> full(N);
    for (std::uint32_t k = 0; k < N; ++k)
        full[k] = k % 9 == 4 ? -1.0f : k % 11 == 3 ? 0.0f : 0.25f + static_cast<float>(k) / 64.0f;
    std::vector<float> marker(N, 2.0f);
    marker[0] = std::bit_cast<float>(0x3F7FFFFFu);
    const Row rows[] = {
        {"a weight scale per channel", full, false, 0},
        {"a shorter weight scale", std::vector<float>(full.begin(), full.begin() + 40), false, 0},
        {"the marker", marker, false, 0},
        {"a quantized bias", full, true, 0},
        {"shift right 3", full, false, 3},
        {"shift left 4", full, true, -4},
        {"shift left 40", full, false, -40},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<std::int32_t> want = bias_words(bias_real, r.wscale, second, out_scale, c, r.shift, 96, -7);
        EXPECT_GE(std::fabs(bias_real[5] / out_scale + c / second[5]), 2147483648.0f);
        TensorArg out("fs", {1, 1, 1, 96});
        out.quant(out_scale, -7).data(want);
        TensorArg bias =
            r.quantized_bias ? TensorArg("fs", {1, 1, 1, N}).quant(bias_scale, 0).data(codes) : floats(bias_real);
        EXPECT_TRUE(OpTester("ConvLayer.opt.convert_bias@fs.t.ff*2.t.ni")
                        .param(bias)
                        .param(floats(r.wscale))
                        .param(floats(second))
                        .param(scalar(c))
                        .param(TensorArg("ni", {}).data(std::vector<std::int32_t>{r.shift}))
                        .output(out)
                        .run());
    }
}

// The graph converts its bias at every execution: each execution gives the words of the bias, weight scales
// and divisors it finds, whether they are those of the execution before, its output was overwritten since, or
// one byte changed at the start of the bias, in the middle of the weight scales or at the end of the divisors.
TEST(ConvertBias, EveryExecutionGivesTheWordsOfItsInputs) {
    constexpr std::uint32_t N = 40;
    std::mt19937 g(811);
    std::vector<float> bias0(N), wscale0(N), second0(N);
    for (std::uint32_t k = 0; k < N; ++k) {
        bias0[k] = static_cast<float>(static_cast<std::int32_t>(g() % 2001) - 1000) / 8.0f;
        wscale0[k] = 0.25f + static_cast<float>(g() % 1000) / 256.0f;
        second0[k] = 0.5f + static_cast<float>(g() % 1000) / 100.0f;
    }
    const float out_scale = 0.0005f, c = 3000.0f;
    const std::int32_t shift = 1, pad = -7;
    std::vector<float> bias, wscale, second;
    unsigned done = 0;
    const auto output_holds = [&](const Op &op) -> ::testing::AssertionResult {
        const std::vector<std::int32_t> want = bias_words(bias, wscale, second, out_scale, c, shift, 64, pad);
        const auto *o = reinterpret_cast<const std::int32_t *>(storage_of(op, 0, false));
        for (std::uint32_t k = 0; k < 64; ++k)
            if (o[k] != want[k])
                return ::testing::AssertionFailure() << "channel " << k << ": " << o[k] << " for " << want[k];
        return ::testing::AssertionSuccess();
    };
    // One byte of input i's storage and of the model's copy changed; the words must change with it.
    const auto patch = [&](const Op &op, unsigned input, std::vector<float> &model, std::size_t byte) {
        const std::vector<std::int32_t> before = bias_words(bias, wscale, second, out_scale, c, shift, 64, pad);
        storage_of(op, input, true)[byte] ^= 0x01;
        reinterpret_cast<std::uint8_t *>(model.data())[byte] ^= 0x01;
        EXPECT_NE(bias_words(bias, wscale, second, out_scale, c, shift, 64, pad), before) << "input " << input;
    };
    TensorArg out("fs", {1, 1, 1, 64});
    out.quant(out_scale, pad);
    EXPECT_TRUE(OpTester("ConvLayer.opt.convert_bias@fs.t.ff*2.t.ni")
                    .param(floats(bias0))
                    .param(floats(wscale0))
                    .param(floats(second0))
                    .param(scalar(c))
                    .param(TensorArg("ni", {}).data(std::vector<std::int32_t>{shift}))
                    .output(out)
                    .executions(6)
                    .before_execution([&](Graph &) {
                        bias = bias0;
                        wscale = wscale0;
                        second = second0;
                        done = 0;
                    })
                    .between_executions([&](Graph &, const Op &op) {
                        SCOPED_TRACE(::testing::Message() << "after execution " << done + 1);
                        EXPECT_TRUE(output_holds(op));
                        switch (done++) {
                        case 0:
                            break; // the same call again
                        case 1:    // the output overwritten at its first byte and in its padding
                            storage_of(op, 0, false)[0] ^= 0x40;
                            storage_of(op, 0, false)[4 * 63] ^= 0x01;
                            break;
                        case 2: // the exponent of the first bias value
                            patch(op, 0, bias, 3);
                            break;
                        case 3: // the exponent of a middle weight scale
                            patch(op, 1, wscale, 4 * (N / 2) + 3);
                            break;
                        default: // the exponent of the last divisor
                            patch(op, 2, second, 4 * N - 1);
                            break;
                        }
                    })
                    .check_graph([&](Graph &, const Op &op) { return output_holds(op); })
                    .run());
}

// bias_weight_update over shuffled weights: b - z * (sum of the channel's signed weights), exactly in 32 bits.
TEST(BiasWeightUpdate, ZeroPointFold) {
    const std::uint32_t din = 32, dout = 32;
    std::vector<std::int8_t> w(din * dout);
    for (std::size_t k = 0; k < w.size(); ++k)
        w[k] = static_cast<std::int8_t>((k * 37 + 11) % 255 - 127);
    std::vector<std::int32_t> bias(dout);
    for (std::uint32_t o = 0; o < dout; ++o)
        bias[o] = static_cast<std::int32_t>(o * 1000) - 9000;
    struct Row {
        const char *what;
        std::int32_t z, mode;
        std::uint32_t flags;
    };
    const Row rows[] = {{"zero point 0 copies", 0, 0, 0},
                        {"M = 0", 77, 0, 0},
                        {"F bits 4 and 5 multiply by 16", 77, 0, 0x30},
                        {"F bit 7 ignores the bias", 77, 0, 0x80},
                        {"M = 1 shifts by 24 with rounding", 77, 1, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::int32_t> want(dout);
        for (std::uint32_t o = 0; o < dout; ++o) {
            std::int64_t s = 0;
            for (std::uint32_t i = 0; i < din; ++i)
                s += w[i * dout + o];
            if ((r.flags & 0x30) == 0x30) s *= 16;
            std::int64_t p = s * r.z;
            if (r.mode == 1) p = static_cast<std::int64_t>(std::floor(static_cast<double>(p) / (1 << 24) + 0.5));
            const std::int64_t b = (r.flags & 0x80) ? 0 : bias[o];
            want[o] = static_cast<std::int32_t>(static_cast<std::uint32_t>(b - (r.z == 0 ? 0 : p)));
        }
        TensorArg out("fs", {1, 1, 1, dout});
        out.data(want);
        EXPECT_TRUE(OpTester("ConvLayer.opt.bias_weight_update@fs.xsb.ni*2.t.fs")
                        .param(TensorArg("xsb", {1, 1, din, dout}).data(w))
                        .param(TensorArg("ni", {}).data(std::vector<std::int32_t>{r.z}))
                        .param(TensorArg("ni", {}).data(std::vector<std::int32_t>{r.mode}))
                        .param(scalar(static_cast<float>(r.flags)))
                        .param(ints("fs", bias))
                        .output(out)
                        .run());
    }
}

// The graph folds the weight sums into the bias at every execution: each execution gives the words of the
// placed weights and bias it finds, whether they are those of the execution before, its output was
// overwritten since, or one placed weight byte changed at the start, middle or end (whatever channel it
// belongs to, that channel's word alone moves by the change times the zero point) or a bias byte.
TEST(BiasWeightUpdate, EveryExecutionGivesTheWordsOfItsInputs) {
    const std::uint32_t f = 3, din = 32, dout = 32;
    const std::int32_t z = 77;
    std::vector<std::int8_t> w(f * f * din * dout);
    for (std::size_t k = 0; k < w.size(); ++k)
        w[k] = static_cast<std::int8_t>((k * 53 + 5) % 255 - 127);
    std::vector<std::int32_t> bias(dout), first(dout);
    for (std::uint32_t o = 0; o < dout; ++o) {
        bias[o] = static_cast<std::int32_t>(o * 1000) - 9000;
        std::int64_t sum = 0;
        for (std::size_t k = o; k < w.size(); k += dout)
            sum += w[k];
        first[o] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bias[o] - sum * z));
    }
    std::vector<std::int32_t> want;
    unsigned done = 0;
    std::int32_t moved = 0; // the change of one word the last patch of a weight byte implies, 0 after none
    const auto output_holds = [&](const Op &op) -> ::testing::AssertionResult {
        const auto *o = reinterpret_cast<const std::int32_t *>(storage_of(op, 0, false));
        std::vector<std::uint32_t> differ;
        for (std::uint32_t k = 0; k < dout; ++k)
            if (o[k] != want[k]) differ.push_back(k);
        if (moved != 0) {
            if (differ.size() != 1 ||
                static_cast<std::uint32_t>(o[differ[0]]) - static_cast<std::uint32_t>(want[differ[0]]) !=
                    static_cast<std::uint32_t>(moved))
                return ::testing::AssertionFailure() << differ.size() << " words moved for one weight";
            want[differ[0]] = o[differ[0]];
            moved = 0;
            return ::testing::AssertionSuccess();
        }
        if (!differ.empty())
            return ::testing::AssertionFailure()
                   << "channel " << differ[0] << ": " << o[differ[0]] << " for " << want[differ[0]];
        return ::testing::AssertionSuccess();
    };
    const auto patch_weight = [&](const Op &op, std::size_t byte) {
        std::uint8_t *placed = storage_of(op, 0, true);
        const auto before = static_cast<std::int8_t>(placed[byte]);
        placed[byte] ^= 0x01;
        moved = -(static_cast<std::int8_t>(placed[byte]) - before) * z;
    };
    const std::size_t placed_bytes = w.size(); // whole 32-channel blocks: no padding
    EXPECT_TRUE(OpTester("ConvLayer.opt.bias_weight_update@fs.xsb.ni*2.t.fs")
                    .param(TensorArg("xsb", {f, f, din, dout}).data(w))
                    .param(TensorArg("ni", {}).data(std::vector<std::int32_t>{z}))
                    .param(TensorArg("ni", {}).data(std::vector<std::int32_t>{0}))
                    .param(scalar(0.0f))
                    .param(ints("fs", bias))
                    .output(TensorArg("fs", {1, 1, 1, dout}))
                    .executions(7)
                    .before_execution([&](Graph &) {
                        want = first;
                        done = 0;
                        moved = 0;
                    })
                    .between_executions([&](Graph &, const Op &op) {
                        SCOPED_TRACE(::testing::Message() << "after execution " << done + 1);
                        EXPECT_TRUE(output_holds(op));
                        switch (done++) {
                        case 0:
                            break; // the same call again
                        case 1:    // the output overwritten at its first and last byte
                            storage_of(op, 0, false)[0] ^= 0x40;
                            storage_of(op, 0, false)[4 * dout - 1] ^= 0x01;
                            break;
                        case 2:
                            patch_weight(op, 0);
                            break;
                        case 3:
                            patch_weight(op, placed_bytes / 2 + 5);
                            break;
                        case 4:
                            patch_weight(op, placed_bytes - 1);
                            break;
                        default: // the low byte of the last channel's bias
                            storage_of(op, 4, true)[4 * (dout - 1)] ^= 0x02;
                            want[dout - 1] ^= 0x02;
                            break;
                        }
                    })
                    .check_graph([&](Graph &, const Op &op) { return output_holds(op); })
                    .run());
}

// --- fused activation parameters ---

TEST(MantissaSplit, NamedValues) {
    struct Row {
        double x;
        std::uint64_t m;
        std::int32_t e;
    };
    const Row rows[] = {{1.0, 2048, 1}, {0.75, 3072, 0}, {3.0, 3072, 2}, {std::ldexp(1.0, -22), 1, -9}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.x);
        support::LogCapture log(2);
        const auto s = kxn::conv::mantissa_split(r.x, 12, 7, 4096);
        EXPECT_EQ(s.m, r.m);
        EXPECT_EQ(s.e, r.e);
        EXPECT_EQ(log.lines().size(), r.e == -9 ? 1u : 0u);
        if (r.e == -9) {
            EXPECT_TRUE(log.contains("conv_activations:50:WARNING:extreme value: 2.384186e-07, used tolerance: -9, "
                                     "might not be integral!\n"));
        }
    }
}

// The split against its definition through frexp, ldexp and trunc, for every precision the parameter words
// use: powers of two and their neighbours at each branch's edge (1, 2^-p, 2^-(p+q)), values that reach the
// limit, the largest doubles and random values over the whole exponent range.
// The split by its library definition: frexp, ldexp and trunc.
kxn::conv::MantissaSplit by_library(double x, int p, int q, std::uint64_t limit) {
    kxn::conv::MantissaSplit r{0, 0};
    if (!(x > 0) || !std::isfinite(x)) return r;
    double M = 0;
    if (x > 1) {
        int e = 0;
        const double f = std::frexp(x, &e);
        r.e = e;
        M = std::trunc(std::ldexp(f, p));
    } else if (x >= std::ldexp(1.0, -p)) {
        M = std::trunc(std::ldexp(x, p) + 0.5);
    } else if (x >= std::ldexp(1.0, -(p + q))) {
        r.e = -q;
        M = std::trunc(std::ldexp(x, p + q) + 0.5);
    } else {
        r.e = -q - 2;
        M = std::trunc(std::ldexp(x, p + q + 2) + 0.5);
    }
    r.m = static_cast<std::uint64_t>(M);
    while (r.m >= limit) {
        r.m >>= 1;
        ++r.e;
    }
    return r;
}

TEST(MantissaSplit, GivesWhatTheLibraryDefinitionGives) {
    std::mt19937 rng(2291);
    support::LogCapture log(2);
    for (const auto &[p, limit] : std::vector<std::pair<int, std::uint64_t>>{
             {12, 4096}, {24, 4096}, {20, 4194304}, {22, 4194304}, {26, 4194304}, {54, 4194304}}) {
        std::vector<double> xs = {1.0,     2.0, 3.0,  0.75,     DBL_MAX, std::nextafter(DBL_MAX, 0.0),
                                  DBL_MIN, 0.0, -1.0, INFINITY, NAN};
        for (int k : {0, -p, -(p + 7), -(p + 9), 1, 30, 1000})
            for (double v : {std::ldexp(1.0, k), std::ldexp(1.5, k), std::ldexp(1.0 - 0x1p-53, k)})
                xs.insert(xs.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, INFINITY)});
        for (int n = 0; n < 3000; ++n)
            xs.push_back(std::ldexp(1.0 + (rng() % 1000000) / 1e6, static_cast<int>(rng() % 200) - 120));
        for (double x : xs) {
            const auto got = kxn::conv::mantissa_split(x, p, 7, limit), want = by_library(x, p, 7, limit);
            EXPECT_EQ(got.m, want.m) << x << " p " << p;
            EXPECT_EQ(got.e, want.e) << x << " p " << p;
        }
    }
}

TensorArg relu_outputs(std::uint32_t n) {
    return TensorArg("fi", {1, 1, 1, n});
}

TEST(ReluParams, WordsAndClampAdjustment) {
    // a = 1/64, s = 1, z = 0: L / a = 16320, no doubling; x = 0.25 splits to (1024, 0): bit 16 (no leading
    // one), mantissa bits 1-10 = 512, exponent field 19. With z = 255, L = 0 and d stays 0 as well; the side
    // field is z.
    for (std::int32_t z : {0, 255}) {
        const std::int32_t word = 0x440000 | z << 23 | 0x10000 | 19 << 10 | 512;
        TensorArg bias("fs", {1, 1, 1, 2});
        bias.data(std::vector<std::int32_t>{-5, 9});
        EXPECT_TRUE(OpTester("genTEMLReluParams@fi*2.fs.t*3")
                        .param(bias)
                        .param(floats({1.0f / 64, 1.0f / 64}))
                        .param(scalar(1.0f))
                        .param(scalar(static_cast<float>(z)))
                        .output(relu_outputs(2).data(std::vector<std::int32_t>{word, word}))
                        .output(relu_outputs(2).data(std::vector<std::int32_t>{-5, 9}))
                        .run());
    }
    // a = 1/256: L / a = 65280 > 16384 twice: d = -2, a = 1/64 again, field 17.
    const std::int32_t word = 0x440000 | 0x10000 | 17 << 10 | 512;
    EXPECT_TRUE(OpTester("genTEMLReluParams@fi*2.fs.t*3")
                    .param(TensorArg("fs", {1, 1, 1, 1}).data(std::vector<std::int32_t>{3}))
                    .param(floats({1.0f / 256}))
                    .param(scalar(1.0f))
                    .param(scalar(0))
                    .output(relu_outputs(1).data(std::vector<std::int32_t>{word}))
                    .output(relu_outputs(1).data(std::vector<std::int32_t>{3}))
                    .run());
}

// The clamp adjustment by its definition: one doubling at a time, L divided by each doubled scale anew.
kxn::conv::ClampResult by_steps(double a, double L, double bound) {
    kxn::conv::ClampResult r{a, 0};
    if (!(a > 0) || !std::isfinite(a)) return r;
    while (r.d > -kxn::conv::kMaxDoublings && std::floor(L / r.a + 0.5) > bound) {
        r.a *= 2;
        --r.d;
    }
    return r;
}

// The clamp adjustment against its definition taken one doubling at a time, L divided by each doubled scale
// anew: quotients that land on the rounding edge bound + 1/2 (and one unit either side of it) after many
// doublings, very small and very large scales, and the unreachable ones.
TEST(ClampAdjust, GivesWhatDoublingOneAtATimeGives) {
    struct Case {
        double a, L;
    };
    // The 8-bit words' bound and the 16-bit words' 2^26.
    for (const double bound : {16384.0, 67108864.0}) {
        SCOPED_TRACE(bound);
        std::vector<Case> cases = {{1.0 / 64, 255}, {1.0 / 256, 255},  {1e-30, 255},    {1e-45, 3e38}, {0, 255},
                                   {-1, 255},       {INFINITY, 255},   {NAN, 255},      {1e-20, NAN},  {1e-20, 0},
                                   {1e-20, -255},   {1e-20, INFINITY}, {1e-45, DBL_MAX}};
        for (int k : {0, 1, 5, 40, 120}) {
            const double edge = std::ldexp(bound + 0.5, k);
            for (double q : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, INFINITY), std::ldexp(bound + 1, k),
                             std::ldexp(bound - 1, k), std::ldexp(2 * bound, k), std::ldexp(2 * bound - 1, k)})
                cases.push_back({std::ldexp(1.0, -k - 20), q * std::ldexp(1.0, -k - 20)});
        }
        std::mt19937 rng(1229);
        for (int n = 0; n < 2000; ++n)
            cases.push_back({std::ldexp(1.0 + (rng() % 1000) / 1000.0, -static_cast<int>(rng() % 140)),
                             std::ldexp(1.0 + (rng() % 1000) / 1000.0, static_cast<int>(rng() % 20))});
        for (const Case &c : cases) {
            const kxn::conv::ClampResult got = kxn::conv::clamp_adjust(c.a, c.L, bound),
                                         want = by_steps(c.a, c.L, bound);
            EXPECT_EQ(got.d, want.d) << c.a << " " << c.L;
            EXPECT_TRUE(std::bit_cast<std::uint64_t>(got.a) == std::bit_cast<std::uint64_t>(want.a) ||
                        (std::isnan(got.a) && std::isnan(want.a)))
                << c.a << " " << c.L;
        }
    }
}

// Each channel's Relu word by the definitions: the clamp one doubling at a time, the split by the library.
std::vector<std::int32_t> relu_words(const std::vector<float> &scales, float s, std::int32_t z) {
    const double L = static_cast<double>(s * static_cast<float>(255 - z));
    std::vector<std::int32_t> words(scales.size());
    for (std::size_t k = 0; k < scales.size(); ++k) {
        const kxn::conv::ClampResult a = by_steps(scales[k], L, 16384);
        const kxn::conv::MantissaSplit m = by_library(a.a / s * 16, 12, 7, 4096);
        words[k] = static_cast<std::int32_t>(
            0x440000u | static_cast<std::uint32_t>(z) << 23 | static_cast<std::uint32_t>(m.m & 1) << 31 |
            ((m.m >> 11) & 1 ? 0u : 0x10000u) | (static_cast<std::uint32_t>(19 + a.d + m.e) & 31u) << 10 |
            static_cast<std::uint32_t>((m.m >> 1) & 0x3FF));
    }
    return words;
}

// A run of channels longer than one run of vector divisions, with scales of every size and the unusable ones
// among them: each channel's words by the definitions (the clamp one doubling at a time, the split by the
// library), so that a channel read or written at another's place, or a quotient of the wrong run, shows.
TEST(ReluParams, EveryChannelOfALongRunGetsItsOwnWords) {
    struct Row {
        const char *what;
        float s;
        std::int32_t z;
    };
    const Row rows[] = {
        {"doublings of every count", 0.05f, 17},
        // L = 0: no doubling, so 16 a / s takes every size, down to the split's warning branch.
        {"no range", 0.05f, 255},
        {"a negative range", 0.05f, 300},
        {"an infinite range: every doubling", 3e38f, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        support::LogCapture log(2);
        std::mt19937 rng(3671);
        const float s = row.s;
        const std::int32_t z = row.z;
        const std::uint32_t C = 70;
        std::vector<float> scales(C);
        std::vector<std::int32_t> bias(C), words;
        for (std::uint32_t k = 0; k < C; ++k) {
            scales[k] = std::ldexp(1.0f + static_cast<float>(rng() % 1000) / 1000.0f, -static_cast<int>(rng() % 30));
            bias[k] = static_cast<std::int32_t>(rng());
        }
        scales[3] = 0.0f;
        scales[40] = -1.0f;
        scales[65] = INFINITY;
        scales[69] = NAN;
        // 16 a / s at and beside 1, where the split rounds up to its limit, and at the warning branch's edge.
        scales[5] = s / 16;
        scales[6] = std::nextafter(s / 16, 0.0f);
        scales[7] = std::nextafter(s / 16, 1.0f);
        scales[8] = std::ldexp(s, -23);
        scales[9] = std::nextafter(std::ldexp(s, -23), 0.0f);
        words = relu_words(scales, s, z);
        EXPECT_TRUE(OpTester("genTEMLReluParams@fi*2.fs.t*3")
                        .param(TensorArg("fs", {1, 1, 1, C}).data(bias))
                        .param(floats(scales))
                        .param(scalar(s))
                        .param(scalar(static_cast<float>(z)))
                        .output(relu_outputs(C).data(words))
                        .output(relu_outputs(C).data(bias))
                        .run());
    }
}

// The graph prepares its words at every execution: each execution gives the words of the bias and scales it
// finds, whether they are those of the execution before, its outputs were overwritten since, or one byte of
// a bias code, of a scale or of the output scale changed.
TEST(ReluParams, EveryExecutionGivesTheWordsOfItsInputs) {
    const std::uint32_t C = 40;
    std::mt19937 rng(4091);
    std::vector<float> scales0(C);
    std::vector<std::int32_t> bias0(C);
    for (std::uint32_t k = 0; k < C; ++k) {
        scales0[k] = std::ldexp(1.0f + static_cast<float>(rng() % 1000) / 1000.0f, -12 - static_cast<int>(rng() % 6));
        bias0[k] = static_cast<std::int32_t>(rng() % 200000) - 100000;
    }
    const float s0 = 0.05f;
    const std::int32_t z = 9;
    std::vector<float> scales;
    std::vector<std::int32_t> bias;
    float s = s0;
    unsigned done = 0;
    const auto outputs_hold = [&](const Op &op) -> ::testing::AssertionResult {
        const std::vector<std::int32_t> words = relu_words(scales, s, z);
        const auto *p = reinterpret_cast<const std::int32_t *>(storage_of(op, 0, false));
        const auto *b = reinterpret_cast<const std::int32_t *>(storage_of(op, 1, false));
        for (std::uint32_t k = 0; k < C; ++k)
            if (p[k] != words[k] || b[k] != bias[k])
                return ::testing::AssertionFailure() << "channel " << k << ": " << std::hex << p[k] << " for "
                                                     << words[k] << ", bias " << std::dec << b[k] << " for " << bias[k];
        return ::testing::AssertionSuccess();
    };
    // One byte of an input's storage changed, the model's copy with it; the words must change with it.
    const auto patch = [&](const Op &op, unsigned input, std::size_t byte, std::uint8_t x, void *model) {
        const std::vector<std::int32_t> before = relu_words(scales, s, z), bias_before = bias;
        storage_of(op, input, true)[byte] ^= x;
        static_cast<std::uint8_t *>(model)[byte] ^= x;
        EXPECT_TRUE(relu_words(scales, s, z) != before || bias != bias_before) << "input " << input << " byte " << byte;
    };
    EXPECT_TRUE(OpTester("genTEMLReluParams@fi*2.fs.t*3")
                    .param(TensorArg("fs", {1, 1, 1, C}).data(bias0))
                    .param(floats(scales0))
                    .param(scalar(s0))
                    .param(scalar(static_cast<float>(z)))
                    .output(relu_outputs(C))
                    .output(relu_outputs(C))
                    .executions(7)
                    .before_execution([&](Graph &) {
                        scales = scales0;
                        bias = bias0;
                        s = s0;
                        done = 0;
                    })
                    .between_executions([&](Graph &, const Op &op) {
                        SCOPED_TRACE(::testing::Message() << "after execution " << done + 1);
                        EXPECT_TRUE(outputs_hold(op));
                        auto *p = storage_of(op, 0, false);
                        auto *b = storage_of(op, 1, false);
                        switch (done++) {
                        case 0:
                            break; // the same call again
                        case 1:    // both outputs overwritten, at the first word and at the last byte
                            p[0] ^= 0x40;
                            b[4 * C - 1] ^= 0x01;
                            break;
                        case 2: // the first byte of the first bias code
                            patch(op, 0, 0, 0x21, bias.data());
                            break;
                        case 3: // the exponent byte of the middle channel's scale
                            patch(op, 1, 4 * (C / 2) + 3, 0x01, scales.data());
                            break;
                        case 4: // the last byte of the last bias code
                            patch(op, 0, 4 * C - 1, 0x10, bias.data());
                            break;
                        default: // the exponent byte of the output scale
                            patch(op, 2, 3, 0x01, &s);
                            break;
                        }
                    })
                    .check_graph([&](Graph &, const Op &op) { return outputs_hold(op); })
                    .run());
}

// A channel whose split warns warns at every execution: words that logged are not given again silently.
TEST(ReluParams, AWarningChannelWarnsAtEveryExecution) {
    support::LogCapture log(2);
    const float s = 0.05f;
    // With z = 255 nothing doubles, and 16 a / s just below 2^-19 takes the split's warning branch.
    const std::vector<float> scales = {s / 16, std::nextafter(std::ldexp(s, -23), 0.0f)};
    EXPECT_TRUE(OpTester("genTEMLReluParams@fi*2.fs.t*3")
                    .param(TensorArg("fs", {1, 1, 1, 2}).data(std::vector<std::int32_t>{4, -4}))
                    .param(floats(scales))
                    .param(scalar(s))
                    .param(scalar(255))
                    .output(relu_outputs(2).data(relu_words(scales, s, 255)))
                    .output(relu_outputs(2).data(std::vector<std::int32_t>{4, -4}))
                    .executions(3)
                    .run());
    std::size_t warnings = 0;
    for (const std::string &l : log.lines())
        warnings += l.find("extreme value") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 3u);
}

TEST(ActivationParams, UnreachableBoundsEndWithAZeroMantissa) {
    // A zero, infinite, NaN or negative accumulator scale keeps d = 0 and encodes mantissa 0 (bit 16 set, bits
    // 0-9 and 31 clear), in bounded time.
    const std::int32_t relu = 0x440000 | 3 << 23 | 0x10000 | 19 << 10;
    for (float a : {0.0f, INFINITY, NAN, -1.0f}) {
        SCOPED_TRACE(a);
        EXPECT_TRUE(OpTester("genTEMLReluParams@fi*2.fs.t*3")
                        .param(TensorArg("fs", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}))
                        .param(floats({a}))
                        .param(scalar(0.5f))
                        .param(scalar(3))
                        .output(relu_outputs(1).data(std::vector<std::int32_t>{relu}))
                        .output(relu_outputs(1).data(std::vector<std::int32_t>{0}))
                        .run());
    }
    // A zero slope: the range below zero is infinite, the doublings stop after their bound (d1 = -300, field
    // (19 - 300) mod 32 = 7) and the slope word's mantissa is 0; the positive side is as usual.
    const std::int32_t w0 = 0x420000 | 10 << 23 | 0x10000 | 7 << 10;
    const std::int32_t w1 = static_cast<std::int32_t>(0x7FFC0000u | 0x10000u | 19u << 10 | 512u);
    EXPECT_EQ(kxn::conv::kMaxDoublings, 300);
    EXPECT_TRUE(OpTester("genTEMLPreluParams@fi*2.fs.t*4")
                    .param(TensorArg("fs", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}))
                    .param(floats({1.0f / 64}))
                    .param(scalar(1.0f))
                    .param(scalar(10))
                    .param(scalar(0.0f))
                    .output(TensorArg("fi", {1, 1, 2, 1}).data(std::vector<std::int32_t>{w0, w1}))
                    .output(TensorArg("fi", {1, 1, 2, 1}).data(std::vector<std::int32_t>{0, 0}))
                    .run());
}

TEST(ActivationParams, PreluOneSlopeForEveryChannelAndSign) {
    // One slope of -0.5 for two channels: bit 15 set in both first words, bit 17 and 22, side field z.
    OpTester t("genTEMLPreluParams@fi*2.fs.t*4");
    t.param(TensorArg("fs", {1, 1, 1, 2}).data(std::vector<std::int32_t>{1, 2}))
        .param(floats({1.0f / 64, 1.0f / 64}))
        .param(scalar(1.0f))
        .param(scalar(10))
        .param(scalar(-0.5f))
        .output(TensorArg("fi", {1, 1, 2, 2}))
        .output(TensorArg("fi", {1, 1, 2, 2}).data(std::vector<std::int32_t>{1, 2, 1, 2}));
    t.reference([](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
        // First clamp: L1 = (255 - 10) / 0.5 = 490, 490 * 64 = 31360 > 16384: one doubling, a1 = 1/32, d1 = -1;
        // x1 = 0.5 * (1/32) * 16 = 0.25: (1024, 0), field 19 - 1 = 18. Second: L = 245, 245 * 64 <= 16384: d2 =
        // 0, x2 = 0.25: field 19; bits 18-30 set.
        const std::int32_t w0 = 0x420000 | 10 << 23 | 1 << 15 | 0x10000 | 18 << 10 | 512;
        const std::int32_t w1 = static_cast<std::int32_t>(0x7FFC0000u | 0x10000u | 19u << 10 | 512u);
        out[0].data(std::vector<std::int32_t>{w0, w0, w1, w1});
        out[1].data(std::vector<std::int32_t>{1, 2, 1, 2});
    });
    EXPECT_TRUE(t.run());
}

TEST(ActivationControls, Records) {
    struct Row {
        const char *op;
        std::vector<std::int32_t> words;
    };
    const Row rows[] = {{"genTEMLReluControls@fi", {0}},
                        {"genTEMLHardSwishControls@fi", {1, 8}},
                        {"genTEMLPreluControls@fi", {1, 4}},
                        {"genTEMLPrelu16bControls@fi", {0x401, 0x20D, 0x405, 0x204}},
                        {"genTEMLHardSwish16bControls@fi", {0x401, 0x20D, 0x409, 0x208}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.op);
        EXPECT_TRUE(OpTester(r.op).output(ints("fi", r.words)).run());
    }
}

} // namespace

namespace {

// Every record of the scale, bias and activation operators restores from its signature and runs on operands
// sized to hold what it writes: 32 weights deep and wide, two rows of 64 words elsewhere, zeros throughout.
class BiasScaleRecord : public ::testing::TestWithParam<std::string> {};

std::vector<std::string> bias_scale_records() {
    std::vector<std::string> all;
    for (const char *prefix :
         {"ConvLayer.opt.combine_scales", "invscale_to_qi32", "ConvLayer.opt.scale_convert",
          "ConvLayer.opt.convert_bias", "ConvLayer.v73.opt.convert_bias", "ConvLayer.opt.adjust_bias",
          "ConvLayer.opt.bias_scale_shuff", "ConvLayer.opt.bias_weight_update", "genTEML",
          "ConvLayer.bias_update_and_fused_shuffle"})
        for (const std::string &s : fx::registered_keys_with_prefix(prefix))
            all.push_back(s);
    return all;
}

TensorArg operand(const std::string &code) {
    if (code == "ni") return TensorArg("ni", {}).data(std::vector<std::int32_t>{0});
    if (code == "t") return scalar(0);
    TensorArg t(code, code == "s4"                           ? V{1, 1, 1, 32}
                      : (code.size() == 3 && code[0] != 'f') ? V{1, 1, 32, 32}
                                                             : V{1, 1, 2, 64});
    if (t.facts().shape()) return t;
    t.raw().assign(t.storage_bytes(), 0);
    return t;
}

TEST_P(BiasScaleRecord, RestoresAndRuns) {
    const std::string sig = GetParam();
    const auto codes = fx::signature_codes(sig);
    ASSERT_TRUE(codes.has_value());
    const std::size_t outputs = sig.rfind("genTEML", 0) == 0 && sig.find("Params") != std::string::npos ? 2 : 1;
    OpTester t(sig);
    for (std::size_t k = 0; k < codes->size(); ++k) {
        const std::string &c = (*codes)[k];
        if (k < outputs)
            t.output(TensorArg(c, V{1, 1, 2, 64}));
        else
            t.param(operand(c));
    }
    // The fused bias-scale operator's dynamic form never does the work: a static output answers 7.
    if (sig.find("fused_shuffle_dyn") != std::string::npos) t.expect_status(7);
    EXPECT_TRUE(t.run());
}

INSTANTIATE_TEST_SUITE_P(All, BiasScaleRecord, ::testing::ValuesIn(bias_scale_records()), fx::variant_test_name);

} // namespace
