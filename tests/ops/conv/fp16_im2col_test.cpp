// The fp16 input convolution's rearrangements through the operator tester: the im2col of fp16 images and of
// fp32 images cast on the way (whole patches up to 32 channels, two filter rows of K taps beyond), the im2col
// weights of an fp16 filter, the convolution over both equal to the direct convolution, and the stride-2
// space-to-depth of fp16 croutons for each filter form. Expected tensors come from the layouts' formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/conv_f16_call.h"
#include "models/f16act_model.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
namespace fc = fx::f16conv;
namespace hm = fx::f16model;

// Rows R and taps K per position: the whole patch up to 32 channels, else two rows of K taps.
struct Fold {
    std::uint32_t R, K;
};
Fold fold_of(std::uint32_t H, std::uint32_t W, std::uint32_t I) {
    if (H * W * I <= 32) return {H, W};
    return {2, W * I <= 16 ? W : 16 / I};
}

struct Im2colRow {
    const char *what;
    std::uint32_t h, w, I, H, W, sh, sw;
};
const Im2colRow kFirstLayers[] = {
    {"3x3x3 stride 2 on 224x224", 224, 224, 3, 3, 3, 2, 2},
    {"7x7x3 stride 2", 21, 23, 3, 7, 7, 2, 2},
    {"3x3x1 stride 1", 9, 10, 1, 3, 3, 1, 1},
    {"2x2x1 stride 2", 8, 12, 1, 2, 2, 2, 2},
    {"4x4x1 stride 4", 16, 20, 1, 4, 4, 4, 4},
    {"3x3x3 stride 1", 6, 7, 3, 3, 3, 1, 1},
    {"5x2x2 stride 1", 9, 6, 2, 5, 2, 1, 1},
};

// The im2col image: position (y, x), depth (r K + t) I + c = input (sh y + r, sw x + t, c), 0 past the input.
fc::Image im2col_model(const fc::Image &in, const Im2colRow &r, std::uint32_t oh, std::uint32_t ow) {
    const Fold f = fold_of(r.H, r.W, r.I);
    fc::Image out(oh, ow, 32);
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (std::uint32_t k = 0; k < f.R * f.K * r.I; ++k) {
                const std::uint32_t rr = k / (f.K * r.I), t = (k / r.I) % f.K, c = k % r.I;
                const std::uint32_t Y = r.sh * y + rr, X = r.sw * x + t;
                out.at(y, x, k) = Y < in.h && X < in.w ? in.at(Y, X, c) : 0;
            }
    return out;
}

// Output positions: one per window, or for two rows the image's halves.
std::pair<std::uint32_t, std::uint32_t> im2col_extent(const Im2colRow &r) {
    if (r.H * r.W * r.I <= 32) return {(r.h - r.H) / r.sh + 1, (r.w - r.W) / r.sw + 1};
    const Fold f = fold_of(r.H, r.W, r.I);
    return {(r.h + 1) / 2, (r.W + 3 - f.K) / 2 + (r.w - r.W) / 2};
}

TEST(Fp16Im2col, FromFp16AndFromFp32) {
    support::Rng rng(0x212);
    for (const Im2colRow &r : kFirstLayers) {
        SCOPED_TRACE(r.what);
        std::vector<float> real(std::size_t{r.h} * r.w * r.I);
        fc::Image img(r.h, r.w, r.I);
        for (std::size_t k = 0; k < real.size(); ++k) {
            real[k] = rng.uniform_real(-3.0f, 3.0f);
            img.v[k] = hm::half(real[k]); // casting first
        }
        const auto [oh, ow] = im2col_extent(r);
        const fc::Image want = im2col_model(img, r, oh, ow);
        for (const bool cast : {false, true})
            for (const bool tcm : {false, true}) {
                SCOPED_TRACE(std::string(cast ? "cast" : "fp16") + (tcm ? ", TCM" : ""));
                const std::string name =
                    std::string("ConvLayer.opt.inconv_im2col") + (cast ? "_cast" : "") + (tcm ? ".tcm" : "");
                TensorArg in = cast ? TensorArg(tcm ? "Ff" : "ff", {1, r.h, r.w, r.I}).data(real)
                                    : TensorArg(tcm ? "Fe" : "fe", {1, r.h, r.w, r.I}).data(img.v);
                EXPECT_TRUE(fx::OpTester(name)
                                .param(in)
                                .param(TensorArg("s4", {1, r.H, r.W, r.I}))
                                .param(TensorArg("s4", {1, r.sh, r.sw, 1}))
                                .output(TensorArg(tcm ? "Ce" : "ce", {1, oh, ow, 32}).data(want.v))
                                .run());
            }
    }
}

// The folded filter: whole patch (1, 1, d2, O) with depth (r W + t) I + c; two rows (d0, d1, d2, O): column c adds
// taps 2c + t for t < K (c = 0) or t >= K - 2 (c > 0) while 2c + t < W, rows 2r and 2r + 1 in the halves.
fc::Filter folded_filter(const fc::Filter &f, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
    fc::Filter out(d0, d1, d2, f.dout);
    const Fold fo = fold_of(f.fh, f.fw, f.din);
    auto set = [&](std::uint32_t r, std::uint32_t c, std::uint32_t k, std::uint32_t fr, std::uint32_t fcol) {
        for (std::uint32_t i = 0; i < f.din; ++i)
            for (std::uint32_t o = 0; o < f.dout; ++o)
                out.v[((std::size_t{r} * d1 + c) * d2 + k + i) * f.dout + o] = f.at(fr, fcol, i, o);
    };
    if (f.fh * f.fw * f.din <= 32) {
        for (std::uint32_t r = 0; r < f.fh; ++r)
            for (std::uint32_t t = 0; t < f.fw; ++t)
                set(0, 0, (r * f.fw + t) * f.din, r, t);
        return out;
    }
    for (std::uint32_t r = 0; r < d0; ++r)
        for (std::uint32_t c = 0; c < d1; ++c)
            for (std::uint32_t t = 0; t < fo.K; ++t) {
                if (!(c == 0 || t + 2 >= fo.K) || 2 * c + t >= f.fw) continue;
                set(r, c, t * f.din, 2 * r, 2 * c + t);
                if (2 * r + 1 < f.fh) set(r, c, (fo.K + t) * f.din, 2 * r + 1, 2 * c + t);
            }
    return out;
}

TEST(Fp16Im2col, WeightsAndTheConvolutionOverThem) {
    struct Row {
        Im2colRow shape;
        std::uint32_t d0, d1;
    };
    const Row rows[] = {
        {{"3x3x3 stride 2 on 224x224", 224, 224, 3, 3, 3, 2, 2}, 1, 1},
        {{"7x7x3 stride 2", 21, 23, 3, 7, 7, 2, 2}, 4, 2},
        {{"3x3x1 stride 1", 9, 10, 1, 3, 3, 1, 1}, 1, 1},
        {{"2x2x1 stride 2", 8, 12, 1, 2, 2, 2, 2}, 1, 1},
        {{"4x4x1 stride 4", 16, 20, 1, 4, 4, 4, 4}, 1, 1},
    };
    support::Rng rng(0x213);
    for (const Row &row : rows) {
        const Im2colRow &r = row.shape;
        SCOPED_TRACE(r.what);
        fc::Filter f(r.H, r.W, r.I, 32);
        f.v = fc::random_halves(rng, f.v.size(), -1.0f, 1.0f);
        const fc::Filter folded = folded_filter(f, row.d0, row.d1, 32);
        if (row.d0 == 4) {
            // Row 3's second half is zero (filter row 7 does not exist); column 1 holds only taps 5 and 6.
            for (std::uint32_t k = 15; k < 32; ++k)
                EXPECT_EQ(folded.at(3, 0, k, 0), 0);
            for (std::uint32_t k = 0; k < 9; ++k)
                EXPECT_EQ(folded.at(0, 1, k, 0), 0);
            EXPECT_EQ(folded.at(0, 1, 9, 0), f.at(0, 5, 0, 0));
        }
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.weights_for_im2col@fe*2")
                        .param(TensorArg("fe", {r.H, r.W, r.I, 32}).data(f.v))
                        .output(TensorArg("fe", {row.d0, row.d1, 32, 32}).data(folded.v))
                        .run());
        // The convolution of the im2col image with the folded filter at stride 1 against the direct one: the
        // same chain for a whole patch; for two rows the products come in another order, within a bound.
        fc::Image img(r.h, r.w, r.I);
        img.v = fc::random_halves(rng, img.v.size());
        const auto [ih, iw] = im2col_extent(r);
        const fc::Image cols = im2col_model(img, r, ih, iw);
        const std::uint32_t oh = (r.h - r.H) / r.sh + 1, ow = (r.w - r.W) / r.sw + 1;
        std::vector<std::uint16_t> bias = fc::random_halves(rng, 32);
        const fc::Image direct = fc::model(img, f, bias, oh, ow, r.sh, false);
        const fc::Image via = fc::model(cols, folded, bias, oh, ow, 1, false);
        std::vector<std::int32_t> words(32);
        for (std::uint32_t o = 0; o < 32; ++o)
            words[o] = static_cast<std::int32_t>(std::uint32_t{bias[o]} << 16);
        EXPECT_TRUE(
            fx::OpTester("ConvLayer.fp16.s1.tcm@Ce*2.Xwe.Fi.t")
                .param(TensorArg("Ce", {1, ih, iw, 32}).data(cols.v))
                .param(
                    TensorArg("Xwe", {row.d0, row.d1, 32, 32}).data(fc::stored_elements(folded, 32, 32, 1, row.d1 > 4)))
                .param(TensorArg("Fi", {1, 1, 1, 32}).data(words))
                .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.0f}))
                .output(TensorArg("Ce", {1, oh, ow, 32}).data(via.v))
                .run());
        if (r.H * r.W * r.I <= 32) {
            EXPECT_EQ(via.v, direct.v);
        } else {
            const std::vector<double> exact = fc::exact(img, f, bias, oh, ow, r.sh);
            const double n = double(r.H) * r.W * r.I;
            for (std::size_t k = 0; k < exact.size(); ++k) {
                // Each chain step rounds once (2^-24 of the running magnitude, below n * 2), then one fp16 rounding.
                const double bound = n * 2.0 * n * std::ldexp(1.0, -24) + std::fabs(exact[k]) * std::ldexp(1.0, -11);
                EXPECT_LE(std::fabs(hm::value(via.v[k]) - exact[k]), bound + 1e-3) << k;
            }
        }
    }
}

TEST(Fp16SpaceToDepth, EachFilterForm) {
    struct Row {
        const char *what;
        const char *key;
        std::uint32_t H, W;
        bool flag;
    };
    const Row rows[] = {
        {"3x3: 2x2 cells, odd phase delayed", "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4", 3, 3, false},
        {"5x5", "ConvLayer_SpaceToDepth_stride2@Ce*2.s4", 5, 5, false},
        {"4x4: no delay", "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4", 4, 4, false},
        {"1x3: the 1x2 kernel", "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4", 1, 3, false},
        {"3x1: the 2x1 kernel", "ConvLayer_SpaceToDepth_stride2@Ce*2.s4", 3, 1, false},
        {"_wtile with 0 is the plain form", "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4.t", 3, 3, true},
    };
    support::Rng rng(0x214);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        fc::Image img(9, 11, 40);
        img.v = fc::random_halves(rng, img.v.size());
        const fc::Image want = fc::space_to_depth(img, r.H, r.W);
        fx::OpTester t(r.key);
        t.param(TensorArg("Ce", {1, img.h, img.w, img.d}).data(img.v)).param(TensorArg("s4", {1, r.H, r.W, 40}));
        if (r.flag) t.param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{0.0f}));
        EXPECT_TRUE(t.output(TensorArg("Ce", {1, want.h, want.w, want.d}).data(want.v)).run());
    }
}

} // namespace
