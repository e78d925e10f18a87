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

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

double weight(int i, double a, double t) {
    const double t2 = t * t, t3 = t2 * t;
    switch (i) {
    case 0:
        return a * t3 - 2 * a * t2 + a * t;
    case 1:
        return (a + 2) * t3 - (a + 3) * t2 + 1;
    case 2:
        return -(a + 2) * t3 + (2 * a + 3) * t2 - a * t;
    default:
        return -a * t3 + a * t2;
    }
}

std::vector<float> model(const std::vector<float> &in, const Dims &d, const Dims &o, double a, bool align, int mode) {
    auto scale = [&](unsigned n, unsigned m) {
        return align && m > 1 ? double(float(n - 1) / float(m - 1)) : double(float(n) / float(m));
    };
    const double sh = scale(d[1], o[1]), sw = scale(d[2], o[2]);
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
                    const double fy = std::floor(cy), fx_ = std::floor(cx);
                    double v = 0;
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j) {
                            const long r = std::clamp<long>(long(fy) - 1 + i, 0, d[1] - 1);
                            const long cc = std::clamp<long>(long(fx_) - 1 + j, 0, d[2] - 1);
                            v += weight(i, a, cy - fy) * weight(j, a, cx - fx_) *
                                 in[((std::size_t(b) * d[1] + r) * d[2] + cc) * d[3] + c];
                        }
                    out.push_back(float(v));
                }
    return out;
}

TEST(ResizeCubic, KeysConvolution) {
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
        if (std::string(c.what) == "the same size copies") {
            EXPECT_EQ(want, in);
        }
        support::LogCapture log(1);
        fx::OpTester t("ResizeCubic@t*5");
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
