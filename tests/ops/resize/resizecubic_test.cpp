// The bicubic reference restored from serialized graphs and run: a model of Keys' cubic convolution written
// with its four weights (w0(t) = A t^3 - 2A t^2 + A t, ...), in double, over the coordinate rules of the
// three modes and align_corners, within float rounding; and its warning on every execution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/resize_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;

// Every non-tensor operand reaches the op as a 1x1x1x1 float tensor, flags and modes included.
fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// Straight from the definition: each output element is a weighted sum of 4 x 4 input taps, with
// `d` and `o` as batch, height, width, depth. Batch and depth pass through unscaled, so the two
// shapes must agree there.
std::vector<float> model(const std::vector<float> &in, const Dims &d, const Dims &o, double a, bool align, int mode) {
    // The quotient is taken in float and only then widened, so the step carries single-precision
    // rounding. Aligned corners map 4 rows to 7 with a step of 3 / 6 = 0.5. With one output row m
    // - 1 would be 0, so the plain ratio n / m serves instead.
    auto scale = [&](unsigned n, unsigned m) {
        return align && m > 1 ? double(float(n - 1) / float(m - 1)) : double(float(n) / float(m));
    };
    const double sh = scale(d[1], o[1]), sw = scale(d[2], o[2]);
    // Mode 0 multiplies the index by the step; the others use pixel centres, so at a step of 0.5
    // output 0 sits at 0.5 * 0.5 - 0.5 = -0.25. Mode 2 differs from mode 1 only for a single input
    // element, which it pins to coordinate 0.
    auto coord = [&](unsigned i, double s, unsigned n) {
        if (mode == 0) return i * s;
        if (mode == 2 && n == 1) return 0.0;
        return (i + 0.5) * s - 0.5;
    };
    std::vector<float> out;
    for (unsigned b = 0; b < o[0]; ++b)
        for (unsigned y = 0; y < o[1]; ++y)
            for (unsigned x = 0; x < o[2]; ++x)
                for (unsigned c = 0; c < o[3]; ++c) {
                    const double cy = coord(y, sh, d[1]), cx = coord(x, sw, d[2]);
                    // Floor rather than truncation keeps the phase in [0, 1) left of the first
                    // pixel: -0.25 gives base -1 and phase 0.75, where a cast alone would give 0
                    // and -0.25.
                    const double fy = std::floor(cy), fx_ = std::floor(cx);
                    double v = 0;
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j) {
                            // Taps run from floor - 1 to floor + 2, and those outside the image
                            // repeat the edge row. The signed type matters, since the index can be
                            // negative before the clamp.
                            const long r = std::clamp<long>(long(fy) - 1 + i, 0, d[1] - 1);
                            const long cc = std::clamp<long>(long(fx_) - 1 + j, 0, d[2] - 1);
                            v += fx::resize::keys_weight(i, a, cy - fy) * fx::resize::keys_weight(j, a, cx - fx_) *
                                 in[((std::size_t(b) * d[1] + r) * d[2] + cc) * d[3] + c];
                        }
                    // The loop order b, y, x, c makes plain appending produce row-major data.
                    out.push_back(float(v));
                }
    return out;
}

TEST(ResizeCubic, KeysConvolution) {
    // One generator with a fixed seed feeds the cases in table order, so inserting or resizing a
    // case changes the random input of those after it.
    std::mt19937 rng(0xC0B1u);
    struct Case {
        const char *what;
        Dims in, out;
        float a;
        float align;
        float mode;
    };
    const Case cases[] = {
        {"the same size copies", {1, 4, 5, 3}, {1, 4, 5, 3}, -0.75f, 0, 0},
        {"A = 0: the two middle taps", {1, 4, 4, 2}, {1, 7, 9, 2}, 0.0f, 0, 1},
        {"half-pixel x2, borders repeat", {2, 5, 6, 3}, {2, 10, 12, 3}, -0.75f, 0, 1},
        {"asymmetric x4", {1, 3, 3, 2}, {1, 12, 12, 2}, -0.5f, 0, 0},
        {"align corners", {1, 4, 5, 2}, {1, 7, 9, 2}, -0.75f, 1, 0},
        {"align corners with one output row", {1, 4, 5, 2}, {1, 1, 9, 2}, -0.75f, 1, 0},
        {"mode 2 with one input row", {1, 1, 5, 2}, {1, 3, 10, 2}, -0.75f, 0, 2},
        {"mode 1 with one input row", {1, 1, 5, 2}, {1, 3, 10, 2}, -0.75f, 0, 1},
        {"a downscale", {1, 9, 9, 2}, {1, 4, 4, 2}, -0.75f, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> in(fx::count(c.in));
        for (auto &v : in)
            v = std::uniform_real_distribution<float>(-4, 4)(rng);
        const std::vector<float> want = model(in, c.in, c.out, c.a, c.align != 0, int(c.mode));
        // This checks the model itself: a step of 1 in mode 0 gives phase 0 everywhere, leaving
        // just the centre tap. The case is picked by its label, so rewording the label here or in
        // the table silently drops the check.
        if (std::string(c.what) == "the same size copies") {
            EXPECT_EQ(want, in);
        }
        support::LogCapture log(1);
        fx::OpTester t("ResizeCubic@t*5");
        // The five t's of the signature are the input, the three scalars and the output.
        t.input(fx::TensorArg("ff", c.in).data(in))
            .param(scalar(c.a))
            .param(scalar(c.align))
            .param(scalar(c.mode))
            .output(fx::TensorArg("ff", c.out).data(want))
            .tolerance(1e-4);
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains("resizecubic:74:WARNING:Executing resize bicubic reference ....\n")) << log.all();
    }
}

} // namespace

namespace {

// --- the fixed-ratio 16-bit crouton forms ---

fx::TensorArg codes16(const char *code, const Dims &d, const std::vector<std::uint16_t> &v, float scale,
                      std::int32_t offset) {
    return fx::TensorArg(code, d).quant(scale, offset).data(v);
}

// The x2 and x4 kernels within a few codes of Keys' convolution of the real values (the Q(s) products and
// the multiplier's 15 bits), a ratio without a kernel through the reference on the same operands, and both
// flags refused.
TEST(ResizeCubicSpecial, KernelsOrTheReference) {
    std::mt19937 rng(0xC0B2u);
    // `hpc` also picks the model's mode, and `status` 7 marks the refused case. The steps are only
    // handed to the op; the expected values derive from the shapes.
    struct Case {
        const char *what;
        const char *key;
        Dims in, out;
        float hpc, step_a, step_b, row;
        int status;
        bool workers = false;
    };
    const Case cases[] = {
        {"x2 half-pixel, 7 operands",
         "ResizeCubic_special@cH*2.t*7",
         {1, 10, 10, 64},
         {1, 20, 20, 64},
         1,
         0.5f,
         0.5f,
         0,
         0},
        {"x2 half-pixel in TCM", "ResizeCubic_special.tcm@CH*2.t*7", {1, 6, 5, 3}, {1, 12, 10, 3}, 1, 0.5f, 0.5f, 0, 0},
        {"x4 asymmetric, 5 operands",
         "ResizeCubic_special@cH*2.t*5",
         {2, 3, 4, 40},
         {2, 12, 16, 40},
         0,
         0.25f,
         0.25f,
         0,
         0},
        {"x4 half-pixel", "ResizeCubic_special.tcm@CH*2.t*7", {1, 3, 4, 3}, {1, 12, 16, 3}, 1, 0.25f, 0.25f, 0, 0},
        {"steps 0.5 and 0.25: the reference",
         "ResizeCubic_special@cH*2.t*7",
         {1, 4, 4, 3},
         {1, 8, 8, 3},
         1,
         0.5f,
         0.25f,
         0,
         0},
        {"both flags", "ResizeCubic_special@cH*2.t*7", {1, 4, 4, 3}, {1, 8, 8, 3}, 1, 0.5f, 0.5f, 0, 7},
        // Bands of output block rows over the vector workers, heights that split unevenly.
        {"x2 half-pixel on the workers",
         "ResizeCubic_special@cH*2.t*7",
         {1, 23, 12, 64},
         {1, 46, 24, 64},
         1,
         0.5f,
         0.5f,
         0,
         0,
         true},
        {"x2 asymmetric on the workers",
         "ResizeCubic_special.tcm@CH*2.t*7",
         {1, 27, 10, 40},
         {1, 54, 20, 40},
         0,
         0.5f,
         0.5f,
         0,
         0,
         true},
        {"x4 asymmetric on the workers, 5 operands",
         "ResizeCubic_special@cH*2.t*5",
         {2, 11, 5, 33},
         {2, 44, 20, 33},
         0,
         0.25f,
         0.25f,
         0,
         0,
         true},
        {"x4 half-pixel on the workers",
         "ResizeCubic_special.tcm@CH*2.t*7",
         {1, 13, 6, 64},
         {1, 52, 24, 64},
         1,
         0.25f,
         0.25f,
         0,
         0,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint16_t> in(fx::count(c.in));
        // Codes lie within 4000 of the zero point. At A = -0.75 the absolute weights of one pass
        // sum to at most 1.375, so two passes reach about 4000 * 1.89 = 7563 codes away and no
        // expected value saturates.
        for (auto &v : in)
            v = std::uint16_t(std::uniform_int_distribution<int>(28000, 36000)(rng));
        std::vector<float> real(in.begin(), in.end());
        // The model works on real values: code 32100 becomes 0.01 * 100 = 1.
        for (auto &v : real)
            v = 0.01f * (v - 32000);
        const bool seven = std::string(c.key).find("t*7") != std::string::npos;
        const std::vector<float> want = model(real, c.in, c.out, -0.75, false, c.hpc != 0 ? 1 : 0);
        support::LogCapture log;
        fx::OpTester t(c.key);
        // The base name has 19 characters, so index 19 holds '.' for the .tcm keys and '@' for the
        // others.
        t.param(codes16(c.key[19] == '.' ? "CH" : "cH", c.in, in, 0.01f, 32000)).param(scalar(-0.75f));
        // The five-operand form omits both flags, so its cases must keep `hpc` at 0 to match the
        // model. The first flag is raised only for the case expecting status 7.
        if (seven) t.param(scalar(c.status == 7 ? 1.0f : 0.0f)).param(scalar(c.hpc));
        t.param(scalar(c.step_a)).param(scalar(c.row)).param(scalar(c.step_b)).param(scalar(0));
        t.output(fx::TensorArg(std::string(c.key).find(".tcm") != std::string::npos ? "CH" : "cH", c.out)
                     .quant(0.01f, 32000));
        t.expect_status(c.status);
        // The output tensor has no expected data, so the bounds are what judges the result; a
        // refused run gets none. The allowance is in real units: 3 codes of 0.01 each.
        if (c.status == 0)
            t.within([&](const std::vector<fx::TensorArg> &) {
                fx::OpTester::RealBounds b;
                b.want.assign(want.begin(), want.end());
                b.allowed.assign(want.size(), 0.01 * 3);
                return b;
            });
        EXPECT_TRUE(t.on_workers(c.workers).run());
        if (c.status == 7) {
            EXPECT_TRUE(log.contains(
                "resizecubic:1242::ERROR:Can not set both align_corners and half_pixels_centers for ResizeCubic!\n"))
                << log.all();
        }
    }
}

TEST(ResizeCubicSpecial, EveryKeyIsRegistered) {
    // The plain and .tcm names are looked up separately, then both lists are sorted so
    // registration order doesn't matter. Whole-list equality makes an added, missing or doubled
    // key fail.
    std::vector<std::string> found = fx::registered_variants("ResizeCubic_special");
    for (const std::string &k : fx::registered_variants("ResizeCubic_special.tcm"))
        found.push_back(k);
    std::sort(found.begin(), found.end());
    std::vector<std::string> want = {"ResizeCubic_special.tcm@CH*2.t*5", "ResizeCubic_special.tcm@CH*2.t*7",
                                     "ResizeCubic_special@cH*2.t*5", "ResizeCubic_special@cH*2.t*7"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
}

} // namespace
