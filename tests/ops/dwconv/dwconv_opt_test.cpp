// The vector-unit depthwise layers and their constants through the engine (composed graphs restored and run
// by the operator tester): every layer registration on every kernel path and on the fallback, against a
// model of the fallback's integers written here from its definition (taps as signed 10-bit numbers, 32-bit
// wrapping sums over the taps inside the input, the scale word's shift and Q15 multiplier, the rounding
// final shift, the clamp); which path ran is told by the fallback's warning. Then the preparation
// operators: the packed taps, the accumulator bias, the bias-scale blocks, the full-convolution weights and
// the 2x2-crouton conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using u32 = std::uint32_t;
constexpr const char *kWarning = ":216:WARNING:DepthwiseConvLayer execute using reference code";

std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

std::int64_t sat32(std::int64_t v) {
    return std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX);
}
// The requantization as defined, with exact 64-bit intermediates.
std::int64_t requant(std::int32_t acc, u32 word, u32 shift) {
    int l = static_cast<int>(word & 0x7F);
    if (l >= 64) l -= 128;
    const std::int64_t m = static_cast<std::int16_t>(word >> 16);
    std::int64_t t = 0;
    if (l >= 0 && l < 32)
        t = static_cast<std::int32_t>(static_cast<u32>(acc) << l);
    else if (l < 0)
        t = std::int64_t{acc} >> std::min(-l, 31);
    const std::int64_t v = sat32((m * t) >> 15);
    const u32 r = shift % 32;
    return r == 0 ? v : sat32(v + (std::int64_t{1} << (r - 1))) >> r;
}

// Packed taps (F, 4G, C rounded to 32, 1) in row-major element order: group 0 of a row holds columns 0..2,
// group g >= 1 columns 2g + 1 and 2g + 2 in positions 1 and 2; right to left when reversed; byte 3 the
// high bits.
std::vector<std::uint8_t> packed_taps(const std::vector<int> &t, unsigned f, unsigned cpad, bool reversed) {
    const unsigned g_row = f / 2 < 1 ? 1 : f / 2, w = 4 * g_row;
    std::vector<std::uint8_t> out(std::size_t{f} * w * cpad, 0);
    for (unsigned fy = 0; fy < f; ++fy)
        for (unsigned fx = 0; fx < f; ++fx)
            for (unsigned c = 0; c < cpad; ++c) {
                const int v = t[(std::size_t{fy} * f + fx) * cpad + c];
                const unsigned g = fx < 3 ? 0 : (fx - 1) / 2, k = fx - 2 * g, p = reversed ? 2 - k : k;
                out[(std::size_t{fy} * w + 4 * g + p) * cpad + c] = static_cast<std::uint8_t>(v & 0xFF);
                auto &hi = out[(std::size_t{fy} * w + 4 * g + 3) * cpad + c];
                hi = static_cast<std::uint8_t>(hi | ((v >> 8) & 3) << (2 * p));
            }
    return out;
}

struct LayerCase {
    const char *what;
    const char *sig;
    unsigned f, sh, sw;
    Dims in, pads; // input dims and (b, h, w, d) padding
    bool warns;
    Dims out_pads = {0, 0, 0, 0};
};

unsigned extent(unsigned i, unsigned f, unsigned s) {
    if (i < f) return 0;
    return s > 1 ? (i - f + s) / s : i - f + 1;
}

// The layer case with drawn codes, taps and bias-scale words, and its expected output from the model.
fx::OpTester layer_case(const LayerCase &c, support::Rng &rng) {
    const auto codes = *fx::signature_codes(c.sig);
    const bool wide = codes[1] == "CH";
    // The general layers take the horizontal stride both ways.
    const bool general = std::string(c.sig).find("Conv3x3") == std::string::npos;
    const unsigned sh = general ? c.sw : c.sh, sw = c.sw;
    const unsigned ch = c.in[3], cpad = (ch + 31) / 32 * 32, groups = cpad / 32;
    fx::TensorArg in(codes[1], c.in);
    std::vector<std::uint32_t> x(count(c.in));
    for (auto &v : x)
        v = rng.uniform<u32>(0, wide ? 65535 : 255);
    if (wide) {
        std::vector<std::uint16_t> d(x.begin(), x.end());
        in.data(d);
    } else {
        std::vector<std::uint8_t> d(x.begin(), x.end());
        in.data(d);
    }
    in.quant(1.0f, 0).pad_before(c.pads);
    std::vector<int> taps(std::size_t{c.f} * c.f * cpad);
    for (auto &t : taps)
        t = rng.uniform<int>(-512, 511);
    const unsigned g_row = c.f / 2 < 1 ? 1 : c.f / 2;
    fx::TensorArg w("xdB", {c.f, 4 * g_row, cpad, 1});
    w.data(packed_taps(taps, c.f, cpad, wide));
    std::vector<std::int32_t> bs(64 * std::size_t{groups});
    for (unsigned g = 0; g < groups; ++g)
        for (unsigned j = 0; j < 32; ++j) {
            const int l = rng.uniform<int>(-4, 9);
            bs[64 * g + j] = static_cast<std::int32_t>((rng.uniform<u32>(0, 0xFFFF) << 16) | (u32(l) & 0x7Fu));
            bs[64 * g + 32 + j] = rng.uniform<int>(-200000, 200000);
        }
    const u32 r = rng.uniform<u32>(0, 15);
    const unsigned oh = extent(c.in[1], c.f, sh), ow = extent(c.in[2], c.f, sw);
    fx::TensorArg out(codes[0], {c.in[0], oh, ow, ch});
    out.quant(1.0f, 0).pad_before(c.out_pads);
    std::vector<std::uint32_t> want;
    for (unsigned b = 0; b < c.in[0]; ++b)
        for (unsigned y = 0; y < oh; ++y)
            for (unsigned xx = 0; xx < ow; ++xx)
                for (unsigned k = 0; k < ch; ++k) {
                    std::int64_t acc = bs[64 * (k / 32) + 32 + k % 32];
                    for (unsigned fy = 0; fy < c.f; ++fy)
                        for (unsigned fx = 0; fx < c.f; ++fx) {
                            const unsigned iy = y * sh + fy, ix = xx * sw + fx;
                            if (iy >= c.in[1] || ix >= c.in[2]) continue;
                            acc += std::int64_t{taps[(std::size_t{fy} * c.f + fx) * cpad + k]} *
                                   x[((std::size_t{b} * c.in[1] + iy) * c.in[2] + ix) * ch + k];
                        }
                    const std::int64_t u = requant(static_cast<std::int32_t>(static_cast<u32>(acc)),
                                                   static_cast<u32>(bs[64 * (k / 32) + k % 32]), r);
                    want.push_back(static_cast<u32>(std::clamp<std::int64_t>(u, 0, wide ? 65535 : 255)));
                }
    if (wide) {
        std::vector<std::uint16_t> d(want.begin(), want.end());
        out.data(d);
    } else {
        std::vector<std::uint8_t> d(want.begin(), want.end());
        out.data(d);
    }
    fx::OpTester t(c.sig);
    t.param(in)
        .param(w)
        .param(fx::TensorArg("s4", {1, c.sh, c.sw, 1}))
        .param(fx::TensorArg("fi", {1, 1, 1, 64 * groups}).data(bs))
        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{static_cast<std::int32_t>(r)}))
        .output(out);
    return t;
}

constexpr const char *k3x3 = "DepthwiseConv3x3Layer_valid.opt@CB*2.xdB.t.fi*2";
constexpr const char *k3x3h = "DepthwiseConv3x3Layer_valid.opt@CH*2.xdB.t.fi*2";
constexpr const char *kGen = "DepthwiseConvLayer_valid.opt@CB.C#B.xdB.t.fi*2";
constexpr const char *kGenH = "DepthwiseConvLayer_valid.opt@CH*2.xdB.t.fi*2";

TEST(DepthwiseLayers, EveryPathGivesTheFallbackCodes) {
    const LayerCase cases[] = {
        // 8-bit 3x3: phases _00, _01, _10, _11 at strides 1 and 2, output widths 5 and 9.
        {"3x3 s1 _00", k3x3, 3, 1, 1, {2, 7, 11, 40}, {0, 0, 0, 0}, false},
        {"3x3 s1 _01", k3x3, 3, 1, 1, {1, 7, 7, 40}, {0, 0, 7, 0}, false},
        {"3x3 s1 _10", k3x3, 3, 1, 1, {1, 9, 7, 40}, {0, 7, 0, 0}, false},
        {"3x3 s1 _11", k3x3, 3, 1, 1, {1, 9, 11, 40}, {0, 7, 7, 0}, false},
        {"3x3 s2 _00", k3x3, 3, 2, 2, {2, 9, 11, 40}, {0, 0, 0, 0}, false},
        {"3x3 s2 _01", k3x3, 3, 2, 2, {1, 8, 19, 40}, {0, 0, 7, 0}, false},
        {"3x3 s2 _10", k3x3, 3, 2, 2, {1, 11, 12, 40}, {0, 7, 0, 0}, false},
        {"3x3 s2 _11 (pads 7, 7)", k3x3, 3, 2, 2, {1, 11, 19, 40}, {0, 7, 7, 0}, false},
        {"3x3 pads (1, 0): phase 8", k3x3, 3, 1, 1, {1, 7, 7, 40}, {0, 1, 0, 0}, true},
        {"3x3 strides 1 x 2", k3x3, 3, 1, 2, {1, 7, 11, 40}, {0, 0, 0, 0}, true},
        {"3x3 stride 3", k3x3, 3, 3, 3, {1, 9, 9, 40}, {0, 0, 0, 0}, true},
        {"3x3 padded output", k3x3, 3, 1, 1, {1, 7, 7, 40}, {0, 0, 0, 0}, true, {0, 1, 2, 0}},
        // 8-bit general on 2x2 croutons.
        {"5x5 s2", kGen, 5, 2, 2, {2, 13, 21, 40}, {0, 0, 0, 0}, false},
        {"7x7 s2", kGen, 7, 2, 2, {1, 13, 23, 40}, {0, 0, 0, 0}, false},
        {"5x5 s1", kGen, 5, 1, 1, {1, 9, 9, 40}, {0, 0, 0, 0}, true},
        {"7x7 s1", kGen, 7, 1, 1, {1, 9, 11, 40}, {0, 0, 0, 0}, true},
        {"general 3x3 falls back", kGen, 3, 2, 2, {1, 9, 11, 40}, {0, 0, 0, 0}, true},
        {"5x5 s2 not at a block corner", kGen, 5, 2, 2, {1, 9, 13, 40}, {0, 2, 2, 0}, true},
        // 16-bit 3x3.
        {"16-bit 3x3 s2 _00", k3x3h, 3, 2, 2, {2, 9, 11, 40}, {0, 0, 0, 0}, false},
        {"16-bit 3x3 s2 _11", k3x3h, 3, 2, 2, {1, 9, 19, 40}, {0, 7, 3, 0}, false},
        {"16-bit 3x3 s1 _00", k3x3h, 3, 1, 1, {1, 7, 11, 40}, {0, 0, 0, 0}, false},
        {"16-bit 3x3 phase 26", k3x3h, 3, 2, 2, {1, 9, 11, 40}, {0, 6, 2, 0}, true},
        // 16-bit general.
        {"16-bit 5x5 _22 s2", kGenH, 5, 2, 2, {1, 13, 21, 40}, {0, 6, 2, 0}, false},
        {"16-bit 5x5 _11 s2", kGenH, 5, 2, 2, {1, 13, 13, 40}, {0, 7, 3, 0}, false},
        {"16-bit 5x5 code 31 s1", kGenH, 5, 1, 1, {1, 9, 9, 40}, {0, 7, 3, 0}, true},
        {"16-bit 5x5 code 26 s1", kGenH, 5, 1, 1, {1, 9, 9, 40}, {0, 6, 2, 0}, true},
        {"16-bit 7x7 _33", kGenH, 7, 2, 2, {2, 13, 23, 40}, {0, 5, 1, 0}, false},
        {"16-bit 7x7 phase 0", kGenH, 7, 2, 2, {1, 13, 13, 40}, {0, 0, 0, 0}, true},
        {"16-bit 2x2 s2", kGenH, 2, 2, 2, {2, 10, 18, 40}, {0, 0, 0, 0}, false},
        {"16-bit 2x2 code 31", kGenH, 2, 2, 2, {1, 10, 10, 40}, {0, 7, 3, 0}, true},
    };
    support::Rng rng(0xD3C0, support::Rng::test_name_salt());
    for (const LayerCase &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log(2);
        EXPECT_TRUE(layer_case(c, rng).run());
        EXPECT_EQ(log.all().find(kWarning) != std::string::npos, c.warns) << log.all();
    }
}

// The 8-bit 3 x 3 layers in a graph that runs in an environment with vector workers, which take shares of
// the kernels' units (8 output rows by 32 columns by 32 channels), and in one without: the model's codes
// both ways, for extents that end inside a unit and units that straddle the input's edges, every phase.
TEST(DepthwiseLayers, EightBit3x3OnTheWorkersGivesTheCodesOfOneThread) {
    const LayerCase cases[] = {
        {"s1 _00, 3 x 3 units x 2 groups, batch 2", k3x3, 3, 1, 1, {2, 37, 75, 45}, {0, 0, 0, 0}, false},
        {"s1 _11, one unit wide", k3x3, 3, 1, 1, {1, 30, 9, 96}, {0, 7, 7, 0}, false},
        {"s1 _10, even extents", k3x3, 3, 1, 1, {1, 34, 66, 64}, {0, 7, 0, 0}, false},
        {"s2 _00, 4 x 2 units", k3x3, 3, 2, 2, {1, 63, 80, 40}, {0, 0, 0, 0}, false},
        {"s2 _01", k3x3, 3, 2, 2, {1, 50, 131, 32}, {0, 0, 7, 0}, false},
        {"s2 _10", k3x3, 3, 2, 2, {2, 40, 70, 70}, {0, 7, 0, 0}, false},
        {"s2 _11, odd extents", k3x3, 3, 2, 2, {1, 35, 67, 33}, {0, 7, 7, 0}, false},
    };
    support::Rng rng(0xD3C1, support::Rng::test_name_salt());
    for (const LayerCase &c : cases) {
        SCOPED_TRACE(c.what);
        fx::OpTester t = layer_case(c, rng);
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(workers ? "on the workers" : "one thread");
            support::LogCapture log(2);
            t.on_workers(workers);
            EXPECT_TRUE(t.run());
            EXPECT_EQ(log.all().find(kWarning), std::string::npos) << log.all();
        }
    }
}

// acc = 1000 and -100 (biases with zero taps), scale word 0x40000002, R = 4: 125 and 0.
TEST(DepthwiseLayers, FallbackArithmetic) {
    const Dims in{1, 3, 3, 32};
    fx::TensorArg x("CB", in);
    x.quant(1.0f, 0).data(std::vector<std::uint8_t>(count(in), 200)).pad_before({0, 1, 0, 0});
    std::vector<std::int32_t> bs(64, 0x40000002);
    for (unsigned j = 0; j < 32; ++j)
        bs[32 + j] = j % 2 == 0 ? 1000 : -100;
    std::vector<std::uint8_t> want(32);
    for (unsigned j = 0; j < 32; ++j)
        want[j] = j % 2 == 0 ? 125 : 0;
    fx::TensorArg out("CB", {1, 1, 1, 32});
    out.quant(1.0f, 0).data(want);
    fx::TensorArg w("xdB", {3, 4, 32, 1});
    w.data(std::vector<std::uint8_t>(3 * 4 * 32, 0));
    support::LogCapture log(2);
    EXPECT_TRUE(fx::OpTester(k3x3)
                    .param(x)
                    .param(w)
                    .param(fx::TensorArg("s4", {1, 1, 1, 1}))
                    .param(fx::TensorArg("fi", {1, 1, 1, 64}).data(bs))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{4}))
                    .output(out)
                    .run());
    EXPECT_NE(log.all().find(kWarning), std::string::npos);
}

// Weights or bias-scale blocks that do not cover the channels, or an output smaller than the computed one,
// are refused rather than read or written past.
TEST(DepthwiseLayers, OperandsThatDoNotFitAreRefused) {
    const LayerCase ok{"3x3", k3x3, 3, 1, 1, {1, 7, 9, 40}, {0, 0, 0, 0}, false};
    for (int variant = 0; variant < 3; ++variant) {
        fx::OpTester bad(k3x3);
        fx::TensorArg in("CB", ok.in);
        in.quant(1.0f, 0).data(std::vector<std::uint8_t>(count(ok.in), 1));
        fx::TensorArg w("xdB", {3, 4, variant == 0 ? 32u : 64u, 1});
        w.data(std::vector<std::uint8_t>(count(w.dims()), 1));
        const unsigned words = variant == 1 ? 64 : 128;
        const Dims od = variant == 2 ? Dims{1, 4, 7, 40} : Dims{1, 5, 7, 40};
        fx::TensorArg out("CB", od);
        out.quant(1.0f, 0);
        bad.param(in)
            .param(w)
            .param(fx::TensorArg("s4", {1, 1, 1, 1}))
            .param(fx::TensorArg("fi", {1, 1, 1, words}).data(std::vector<std::int32_t>(words, 0x40000000)))
            .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}))
            .output(out)
            .expect_status(-1);
        EXPECT_TRUE(bad.run()) << "variant " << variant;
    }
}

TEST(DepthwiseLayers, DynamicTwin) {
    support::Rng rng(0xD1A, support::Rng::test_name_salt());
    const char *sig = "DepthwiseConv3x3Layer_valid.opt_dyn@CB*2.xdB.t.fi*2";
    const LayerCase full{"dyn full", sig, 3, 1, 1, {1, 7, 9, 40}, {0, 0, 0, 0}, false};
    EXPECT_TRUE(layer_case(full, rng).dynamic_shapes().run());
    // Height 0: state 2, nothing computed, status 0.
    fx::TensorArg in("CB", {1, 8, 9, 40});
    in.quant(1.0f, 0).data(std::vector<std::uint8_t>(8 * 9 * 40, 3));
    fx::TensorArg out("CB", {1, 6, 7, 40});
    out.quant(1.0f, 0);
    fx::TensorArg w("xdB", {3, 4, 64, 1});
    w.data(std::vector<std::uint8_t>(count(w.dims()), 0));
    EXPECT_TRUE(fx::OpTester(sig)
                    .dynamic_shapes()
                    .param(in, {1, 0, 9, 40})
                    .param(w)
                    .param(fx::TensorArg("s4", {1, 1, 1, 1}))
                    .param(fx::TensorArg("fi", {1, 1, 1, 128}).data(std::vector<std::int32_t>(128, 0)))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}))
                    .output(out, {1, 0, 7, 40})
                    .run());
}

// ---------------------------------------------------------------------------------------------------------
// Preparation

constexpr const char *kRearrange = "DepthwiseConvLayer.opt.rearrange_weights@xdB.fB.t";

fx::OpTester rearrange(const Dims &fd, const std::vector<std::uint8_t> &codes, int offset, bool reversed,
                       const Dims &out_dims, const std::vector<std::uint8_t> &want) {
    fx::TensorArg f("fB", fd);
    f.quant(1.0f, offset).data(codes);
    fx::TensorArg out("xdB", out_dims);
    if (!want.empty()) out.data(want);
    fx::OpTester t(kRearrange);
    t.param(f).param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{reversed ? 1.0f : 0.0f})).output(out);
    return t;
}

TEST(DepthwiseWeights, RearrangesIntoTenBitTaps) {
    // Codes 10, 20, 30 in row 0 of channel 0, offset 20.
    struct Row {
        bool reversed;
        std::uint8_t b0, b1, b2, b3;
    };
    for (const Row &row : {Row{false, 0xF6, 0x00, 0x0A, 0x03}, Row{true, 0x0A, 0x00, 0xF6, 0x30}}) {
        std::vector<std::uint8_t> codes(3 * 3 * 32, 20);
        codes[0] = 10, codes[32] = 20, codes[64] = 30;
        std::vector<std::uint8_t> want(3 * 4 * 32, 0);
        want[0] = row.b0, want[32] = row.b1, want[64] = row.b2, want[96] = row.b3;
        EXPECT_TRUE(rearrange({3, 3, 32, 1}, codes, 20, row.reversed, {3, 4, 32, 1}, want).run()) << row.reversed;
    }
    // Extremes: 255 with offset 0 gives 0xFF and high bits 00; 0 with offset 255 gives 0x01 and 11.
    for (const int offset : {0, 255}) {
        std::vector<std::uint8_t> codes(3 * 32, static_cast<std::uint8_t>(255 - offset));
        std::vector<std::uint8_t> want(4 * 32, 0);
        for (unsigned c = 0; c < 32; ++c) {
            for (unsigned p = 0; p < 3; ++p)
                want[p * 32 + c] = offset == 0 ? 0xFF : 0x01;
            want[96 + c] = offset == 0 ? 0x00 : 0x3F;
        }
        EXPECT_TRUE(rearrange({1, 3, 32, 1}, codes, offset, false, {1, 4, 32, 1}, want).run()) << offset;
    }
}

// 5- and 7-wide rows, both orders, random codes and offsets, C = 40 padded to 64, against the packer above.
TEST(DepthwiseWeights, WideRowsMatchThePacking) {
    support::Rng rng(0x3A7, support::Rng::test_name_salt());
    for (const unsigned f : {1u, 2u, 3u, 5u, 7u})
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << f << "x" << f << (reversed ? " reversed" : ""));
            const int offset = rng.uniform<int>(0, 255);
            std::vector<std::uint8_t> codes(std::size_t{f} * f * 40);
            for (auto &c : codes)
                c = static_cast<std::uint8_t>(rng.uniform<int>(0, 255));
            std::vector<int> taps(std::size_t{f} * f * 64, 0);
            for (unsigned fy = 0; fy < f; ++fy)
                for (unsigned fx = 0; fx < f; ++fx)
                    for (unsigned c = 0; c < 40; ++c)
                        taps[(fy * f + fx) * 64 + c] = codes[(fy * f + fx) * 40 + c] - offset;
            const unsigned g_row = f / 2 < 1 ? 1 : f / 2;
            EXPECT_TRUE(rearrange({f, f, 40, 1}, codes, offset, reversed, {f, 4 * g_row, 64, 1},
                                  packed_taps(taps, f, 64, reversed))
                            .run());
        }
}

// A filter taller than wide gets the groups its width needs, so a row never writes past its own groups;
// weights narrower than the filter's groups are refused.
TEST(DepthwiseWeights, TallFiltersStayInsideTheirRows) {
    support::Rng rng(0x7A1, support::Rng::test_name_salt());
    std::vector<std::uint8_t> codes(5 * 3 * 32);
    for (auto &c : codes)
        c = static_cast<std::uint8_t>(rng.uniform<int>(0, 255));
    std::vector<int> taps(5 * 3 * 32);
    for (std::size_t i = 0; i < taps.size(); ++i)
        taps[i] = codes[i] - 9;
    // The packer's rows for a 3-wide filter, over 5 rows.
    std::vector<std::uint8_t> want(5 * 4 * 32, 0);
    for (unsigned fy = 0; fy < 5; ++fy) {
        std::vector<int> row(taps.begin() + fy * 96, taps.begin() + fy * 96 + 96);
        std::vector<int> square(9 * 32, 0);
        std::copy(row.begin(), row.end(), square.begin());
        const auto p = packed_taps(square, 3, 32, false);
        std::copy(p.begin(), p.begin() + 128, want.begin() + fy * 128);
    }
    EXPECT_TRUE(rearrange({5, 3, 32, 1}, codes, 9, false, {5, 4, 32, 1}, want).run());
    EXPECT_TRUE(rearrange({5, 5, 32, 1}, std::vector<std::uint8_t>(5 * 5 * 32, 0), 0, false, {5, 4, 32, 1}, {})
                    .expect_status(-1)
                    .run());
}

fx::OpTester convert_bias(const char *wcode, const Dims &bias_dims, const std::vector<float> &bias,
                          const std::vector<std::uint8_t> &wcodes, const Dims &wdims, int woff,
                          const std::vector<float> &scales, float zero, float term, float out_scale, int out_off,
                          const std::vector<std::int32_t> &want) {
    fx::TensorArg w(wcode, wdims);
    if (std::string(wcode) == "fH") {
        std::vector<std::uint16_t> v(wcodes.begin(), wcodes.end());
        w.data(v);
    } else {
        w.data(wcodes);
    }
    w.quant(1.0f, woff);
    fx::TensorArg out("fs", {1, 1, 1, static_cast<u32>(want.size())});
    out.quant(out_scale, out_off).data(want);
    fx::OpTester t(std::string("DepthwiseConvLayer.opt.convert_bias@fs.t.") + wcode + ".ff.t*2");
    t.param(fx::TensorArg("ff", bias_dims).data(bias))
        .param(w)
        .param(fx::TensorArg("ff", {1, 1, 1, static_cast<u32>(scales.size())}).data(scales))
        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{zero}))
        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{term}))
        .output(out);
    return t;
}

TEST(DepthwiseBias, FoldsTheZeroPointAndTheOutputTerm) {
    // Bias 1.0 at reciprocal scale 4, z = 2, codes summing to S = 10 over the filter, t = 0: 4 - 20 = -16.
    std::vector<std::uint8_t> codes(9, 5);
    codes[0] = 8; // seven taps of 5 - 4 = 1, one of 4 and one of -1: S = 10
    codes[1] = 3;
    for (const char *wcode : {"fB", "fH"}) {
        std::vector<std::int32_t> want(32, 0);
        want[0] = -16;
        EXPECT_TRUE(
            convert_bias(wcode, {1, 1, 1, 1}, {1.0f}, codes, {3, 3, 1, 1}, 4, {1.0f}, 2, 0, 0.25f, 0, want).run())
            << wcode;
    }
    // t = 3 and -3 at scale 2 add round(1.5) = 2 and -2 (half away from zero).
    for (const float t : {3.0f, -3.0f}) {
        std::vector<std::int32_t> want(32, 0);
        want[0] = t > 0 ? 2 : -2;
        EXPECT_TRUE(convert_bias("fB", {1, 1, 1, 1}, {0.0f}, std::vector<std::uint8_t>(9, 4), {3, 3, 1, 1}, 4, {2.0f},
                                 0, t, 1.0f, 0, want)
                        .run())
            << t;
    }
    // C = 33: 64 words, channels 33..63 the output's offset; ties of the bias go to even.
    std::vector<float> bias(33), scales(33, 1.0f);
    std::vector<std::int32_t> want(64, 5);
    for (unsigned c = 0; c < 33; ++c) {
        bias[c] = static_cast<float>(c) + 0.5f;
        want[c] = static_cast<std::int32_t>(std::nearbyint(static_cast<double>(c) + 5.5));
    }
    EXPECT_TRUE(convert_bias("fB", {1, 1, 1, 33}, bias, std::vector<std::uint8_t>(33, 0), {1, 1, 33, 1}, 0, scales, 0,
                             0, 1.0f, 5, want)
                    .run());
}

// The scale word from frexp: s = m 2^k with m in [0.5, 1); M = m 2^15 rounded half up on 14 bits (a carry
// to 2^15 doubles the exponent instead), L = B + k.
std::uint32_t scale_word(float s, std::uint32_t b) {
    int k = 0;
    const double m = std::frexp(static_cast<double>(std::fabs(s)), &k);
    double big = std::floor(m * 32768.0 + 0.5);
    if (big >= 32768.0) {
        big = 16384.0;
        ++k;
    }
    return 0x40000000u | ((static_cast<std::uint32_t>(big) - 0x4000u) << 16) | static_cast<std::uint32_t>(int(b) + k);
}

TEST(DepthwiseBias, InterleavesScaleWordsAndBiases) {
    EXPECT_EQ(scale_word(0.5f, 0), 0x40000000u);
    EXPECT_EQ(scale_word(1.0f, 5), 0x40000006u);
    EXPECT_EQ(scale_word(0.75f, 0) >> 16, 0x6000u);
    support::Rng rng(0x5CA1, support::Rng::test_name_salt());
    constexpr u32 n = 40;
    std::vector<float> scales(n);
    std::vector<std::int32_t> bias(n);
    scales[0] = 0.5f, scales[1] = 1.0f, scales[2] = 0.75f, scales[3] = 1.0f / 4096;
    for (u32 i = 4; i < n; ++i)
        scales[i] = static_cast<float>(rng.log_uniform(-12, 2));
    for (auto &b : bias)
        b = rng.uniform<int>(-100000, 100000);
    const u32 base = 13;
    // Block 0: scales of channels 0..31 then their biases; block 1: channels 32..39 and their biases, the
    // rest of the block as the output held it.
    std::vector<std::int32_t> want(128, 0);
    for (u32 i = 0; i < n; ++i) {
        want[64 * (i / 32) + i % 32] = static_cast<std::int32_t>(scale_word(scales[i], base));
        want[64 * (i / 32) + 32 + i % 32] = bias[i];
    }
    fx::TensorArg q("fs", {1, 1, 1, n});
    q.quant(1.0f, 0).data(bias);
    EXPECT_TRUE(fx::OpTester("DepthwiseConvLayer.opt.bias_scale_shuff@fi.ff.fi.fs")
                    .param(fx::TensorArg("ff", {1, 1, 1, n}).data(scales))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{base}))
                    .param(q)
                    .output(fx::TensorArg("fi", {1, 1, 1, 128}).data(want))
                    .run());
}

// C = 40 full weights: I = 32 rows, output channel 35 takes its tap in row 3 and the zero value elsewhere.
TEST(DepthwiseFullWeights, EveryRegistrationExpandsTheChannels) {
    support::Rng rng(0xF011, support::Rng::test_name_salt());
    struct Row {
        std::string sig;
        Dims in;
    };
    const std::vector<Row> rows = {
        {"DepthwiseConvLayer.opt.conv_weights@t*2", {3, 3, 40, 1}},
        {"DepthwiseConvLayer.opt.conv_weights@fB*2", {3, 3, 40, 1}},
        {"DepthwiseConvLayer.opt.conv_weights@FB*2", {2, 3, 40, 1}},
        {"DepthwiseConvLayer.opt.conv_weights.tcm@FB*2", {1, 1, 20, 1}},
        {"DepthwiseConvLayer.opt.conv_weights@fH*2", {1, 2, 70, 1}},
        {"DepthwiseConvLayer.opt.conv_weights@FH*2", {3, 3, 40, 1}},
        {"DepthwiseConvLayer.opt.conv_weights.tcm@FH*2", {1, 1, 70, 1}},
        {"DepthwiseConvLayer.opt.conv_weights@fe*2", {2, 2, 40, 1}},
        {"DepthwiseConvLayer.opt.conv_weights@Fe*2", {1, 2, 70, 1}},
        {"DepthwiseConvLayer.opt.conv_weights.tcm@Fe*2", {3, 3, 33, 1}},
    };
    EXPECT_EQ(fx::registered_variants("DepthwiseConvLayer.opt.conv_weights").size() +
                  fx::registered_variants("DepthwiseConvLayer.opt.conv_weights.tcm").size(),
              rows.size());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sig);
        const auto codes = *fx::signature_codes(r.sig);
        const std::string code = codes[0] == "t" ? "fB" : codes[0];
        const unsigned h = r.in[0], w = r.in[1], c = r.in[2], i = std::min(c, 32u);
        const int off = code.back() == 'e' ? 0 : rng.uniform<int>(0, 200);
        std::vector<std::uint32_t> src(count(r.in));
        for (auto &v : src)
            v = code.back() == 'B'   ? rng.uniform<u32>(0, 255)
                : code.back() == 'H' ? rng.uniform<u32>(0, 65535)
                                     : rng.uniform<u32>(0x3C00, 0x4400);
        std::vector<std::uint32_t> want;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                for (unsigned row = 0; row < i; ++row)
                    for (unsigned o = 0; o < c; ++o)
                        want.push_back(o % 32 == row ? src[(y * w + x) * c + o] : static_cast<u32>(off));
        fx::TensorArg in(code, r.in), out(code, {h, w, i, c});
        if (code.back() == 'B') {
            in.data(std::vector<std::uint8_t>(src.begin(), src.end()));
            out.data(std::vector<std::uint8_t>(want.begin(), want.end()));
        } else {
            in.data(std::vector<std::uint16_t>(src.begin(), src.end()));
            out.data(std::vector<std::uint16_t>(want.begin(), want.end()));
        }
        if (code.back() != 'e') {
            in.quant(1.0f, off);
            out.quant(1.0f, off);
        }
        EXPECT_TRUE(fx::OpTester(r.sig).param(in).output(out).run());
    }
    // Channel 35 of a 40-channel 8-bit filter: row 3 holds its tap, the other rows the input's offset.
    std::vector<std::uint8_t> src(40, 0);
    src[35] = 200;
    fx::TensorArg in("fB", {1, 1, 40, 1}), out("fB", {1, 1, 32, 40});
    in.quant(1.0f, 9).data(src);
    std::vector<std::uint8_t> want(32 * 40, 9);
    for (unsigned row = 0; row < 32; ++row)
        for (unsigned o = 0; o < 40; ++o)
            if (o % 32 == row) want[row * 40 + o] = src[o];
    EXPECT_EQ(want[3 * 40 + 35], 200);
    out.quant(1.0f, 9).data(want);
    EXPECT_TRUE(fx::OpTester("DepthwiseConvLayer.opt.conv_weights@fB*2").param(in).output(out).run());
}

// Phase codes whose column offset is 1, 2 or 3 copy element by element (and warn); the others run the
// conversion kernel. Either way the 2x2 crouton holds the input's elements.
TEST(DepthwiseCrouton2x2, ConvertsFromEveryPhase) {
    support::Rng rng(0x2C2, support::Rng::test_name_salt());
    struct Row {
        Dims pads;
        bool warns;
    };
    for (const Row &r : {Row{{0, 0, 0, 0}, false}, Row{{0, 0, 7, 0}, false}, Row{{0, 3, 2, 0}, true},
                         Row{{0, 6, 6, 0}, false}, Row{{0, 1, 1, 0}, true}, Row{{0, 5, 4, 0}, false}}) {
        SCOPED_TRACE(testing::Message() << "pads " << r.pads[1] << "," << r.pads[2]);
        const Dims d{2, 9, 10, 40};
        std::vector<std::uint8_t> codes(count(d));
        for (auto &c : codes)
            c = static_cast<std::uint8_t>(rng.uniform<int>(0, 255));
        fx::TensorArg in("CB", d), out("C#B", d);
        in.quant(1.0f, 0).data(codes).pad_before(r.pads);
        out.quant(1.0f, 0).data(codes);
        support::LogCapture log(2);
        EXPECT_TRUE(fx::OpTester("DepthwiseConvLayer.opt.to_crouton2x2@C#B.CB.t")
                        .param(in)
                        .param(fx::TensorArg("s4", {1, 2, 2, 1}))
                        .output(out)
                        .run());
        EXPECT_EQ(log.all().find(":394:WARNING:crouton2x2 using reference codes!") != std::string::npos, r.warns);
    }
}

} // namespace
