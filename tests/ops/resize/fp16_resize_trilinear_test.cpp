// The fp16 trilinear resize restored from serialized graphs and run: a model of its float arithmetic
// (half-pixel height and width from the scale operands, the channel axis at ratio (D - 1) / (Do - 1), the
// eight corner terms summed in their order) bit for bit, fp16 storing from 65504 up as infinity, and one
// output channel reading source channel 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/dims.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;

// Each operand other than the image goes in as a float tensor holding one element, so the test can
// list the op's eight parameters as plain numbers.
fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
// The values are raw fp16 bit patterns laid out in flat order under "fe"; only then does the
// tensor take the layout code under test.
fx::TensorArg halves(const std::string &code, const Dims &d, const std::vector<std::uint16_t> &h) {
    return fx::TensorArg("fe", d).data(h).recode(code);
}

// The model: per axis v' = max((o + 1/2) s - 1/2, 0), its floor and the next clamped, the fraction.
std::vector<std::uint16_t> model(const std::vector<std::uint16_t> &in, const Dims &d, const Dims &o, float sh,
                                 float sw) {
    // The division is done in double and rounded once to float, and one output channel takes 0
    // instead of dividing by zero. 3 channels into 5 give 2 / 4 = 0.5; the half-pixel formula
    // below then puts the outputs at 0, 0.25, 0.75, 1.25 and 1.75, so the last one still takes a
    // quarter from channel 1.
    const float rd = o[3] > 1 ? float((double(d[3]) - 1) / (double(o[3]) - 1)) : 0.0f;
    auto axis = [](std::uint32_t i, float s, std::uint32_t n, long &a, long &b) {
        // std::fmax returns its other operand when one is NaN; std::max or a comparison could let
        // the NaN through to floor and the index.
        const float v = std::fmax((float(i) + 0.5f) * s - 0.5f, 0.0f); // a NaN coordinate is 0
        // At the far edge both indices become n - 1 and the fraction blends a sample with itself.
        // With 2 rows at scale 1/2, output row 3 sits at 1.25: a and b are both 1, the fraction
        // 0.25.
        a = std::min(long(std::floor(v)), long(n) - 1);
        b = std::min(a + 1, long(n) - 1);
        return v - std::floor(v);
    };
    std::vector<std::uint16_t> out;
    for (std::uint32_t b = 0; b < o[0]; ++b)
        for (std::uint32_t y = 0; y < o[1]; ++y)
            for (std::uint32_t x = 0; x < o[2]; ++x)
                for (std::uint32_t c = 0; c < o[3]; ++c) {
                    long y0, y1, x0, x1, c0, c1;
                    const float fy = axis(y, sh, d[1], y0, y1), fx_ = axis(x, sw, d[2], x0, x1),
                                fd = axis(c, rd, d[3], c0, c1);
                    // Input batch b serves output batch b, so the output may not have more batches
                    // than the input.
                    auto v = [&](long h, long w, long ch) {
                        return float(Float16::from_bits(in[((std::size_t(b) * d[1] + h) * d[2] + w) * d[3] + ch]));
                    };
                    // Float addition is not associative, so the order of the eight terms and the
                    // nesting of each product (height weight first, then width, then channel) are
                    // part of the expected bits. Regrouping them can change the last bit of a
                    // result.
                    float s = fd * ((1 - fx_) * ((1 - fy) * v(y0, x0, c1)));
                    s += (1 - fd) * ((1 - fx_) * ((1 - fy) * v(y0, x0, c0)));
                    s += (1 - fd) * (fx_ * ((1 - fy) * v(y0, x1, c0)));
                    s += fd * (fx_ * ((1 - fy) * v(y0, x1, c1)));
                    s += (1 - fd) * ((1 - fx_) * (fy * v(y1, x0, c0)));
                    s += fd * ((1 - fx_) * (fy * v(y1, x0, c1)));
                    s += (1 - fd) * (fx_ * (fy * v(y1, x1, c0)));
                    s += fd * (fx_ * (fy * v(y1, x1, c1)));
                    // Rounding to nearest would bring a sum such as 65510 back to 65504, so
                    // anything above 65504 is turned into infinity before the conversion.
                    out.push_back(s > 65504.0f ? 0x7C00 : s < -65504.0f ? 0xFC00 : Float16(s).bits);
                }
    return out;
}

TEST(Fp16ResizeTrilinear, EqualsItsArithmetic) {
    std::mt19937 rng(0x3F16u);
    struct Case {
        // The text is also a key: the test searches it for "copy" and "rows 0 and 4" to choose
        // extra checks, so rewording those labels silently drops them.
        const char *what;
        Dims in, out;
        float sh, sw;
        std::vector<float> values; // cycled over the input; empty: random
    };
    const Case cases[] = {
        {"scales 1 and equal depths copy", {1, 3, 4, 5}, {1, 3, 4, 5}, 1, 1, {}},
        {"rows 0 and 4 at scale 1/2", {1, 2, 1, 2}, {1, 4, 1, 2}, 0.5f, 1, {0, 0, 4, 4}},
        {"3 channels into 5", {1, 2, 2, 3}, {1, 2, 2, 5}, 1, 1, {}},
        {"40 channels into 24, 2 batches", {2, 4, 5, 40}, {2, 6, 8, 24}, 0.6667f, 0.625f, {}},
        {"sums past 65504 store infinity", {1, 2, 2, 2}, {1, 3, 3, 2}, 0.6667f, 0.6667f, {65504, 65504, 65504, -65504}},
        {"one output channel reads channel 0", {1, 2, 2, 4}, {1, 2, 2, 1}, 1, 1, {}},
        {"NaN scales read index 0", {1, 3, 3, 2}, {1, 2, 2, 2}, std::nanf(""), std::nanf(""), {}},
    };
    for (const char *code : {"ce", "Ce"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(code) + " " + c.what);
            std::vector<std::uint16_t> in(fx::count(c.in));
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = Float16(c.values.empty() ? std::uniform_real_distribution<float>(-100, 100)(rng)
                                                 : c.values[i % c.values.size()])
                            .bits;
            std::vector<std::uint16_t> want = model(in, c.in, c.out, c.sh, c.sw);
            // Checks the model itself: with scales of 1 and equal depths each fraction is 0 and
            // the input bits must come back.
            if (std::string(c.what).find("copy") != std::string::npos) {
                EXPECT_EQ(want, in);
            }
            if (std::string(c.what).find("rows 0 and 4") != std::string::npos) {
                // Rows 0 and 4 are sampled at 0, 0.25, 0.75 and 1.25, giving 0, 1, 3 and 4, here
                // as fp16 bits for two channels each.
                EXPECT_EQ(want, (std::vector<std::uint16_t>{0, 0, 0x3C00, 0x3C00, 0x4200, 0x4200, 0x4400, 0x4400}));
            }
            fx::OpTester t(std::string("ResizeTrilinear.fp16") + (code[0] == 'C' ? ".tcm@Ce*2.t*8" : "@ce*2.t*8"));
            t.param(halves(code, c.in, in));
            // The height scale is the third of the eight scalars and the width scale the fifth;
            // the model uses no other.
            for (float v : {0.0f, 1.0f, c.sh, 0.0f, c.sw, 0.0f, 0.0f, 0.0f})
                t.param(scalar(v));
            t.output(halves(code, c.out, want));
            EXPECT_TRUE(t.run());
        }
}

} // namespace
