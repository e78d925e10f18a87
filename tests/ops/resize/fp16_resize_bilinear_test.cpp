// The fp16 bilinear resize restored from serialized graphs and run: the road its scalar operands choose, and
// every road within fp16 rounding of the float bilinear value at the coordinates its scales and offsets
// give (source row of output r: oh + r sh, clamped to the input); both flags refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "ops/resize/fp16_resize_bilinear.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;
using kxn::fp16_resize::Road;

TEST(Fp16ResizeBilinearChoice, TheSevenCases) {
    struct Case {
        const char *what;
        unsigned h, w;
        std::int32_t hpc;
        float sh, oh, sw, ow;
        Road want;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"1x1 whatever the scales", 1, 1, 1, 0.3f, 0, 7.0f, 2, Road::broadcast},
        {"x4", 4, 4, 0, 0.25f, 3, 0.25f, 0, Road::x4},
        {"x2", 4, 4, 0, 0.5f, 1, 0.5f, 0, Road::x2},
        {"x2 from width offset 0.25 is general", 4, 4, 0, 0.5f, 0, 0.5f, 0.25f, Road::general},
        {"half-pixel x2", 4, 4, 1, 0.5f, -0.25f, 0.5f, -0.25f, Road::hpc_x2},
        {"x8", 4, 4, 0, 0.125f, 0, 0.125f, 0, Road::x8},
        {"half", 4, 4, 0, 2.0f, 0.5f, 2.0f, 0.5f, Road::half},
        {"0.5 and 0.25 is general", 4, 4, 0, 0.5f, 0, 0.25f, 0, Road::general},
        {"half-pixel x4 is general", 4, 4, 1, 0.25f, 0, 0.25f, 0, Road::general},
        {"NaN scales are general", 4, 4, 0, nan, 0, nan, 0, Road::general},
        {"3:5 is general", 3, 3, 1, 0.6f, -0.2f, 0.6f, -0.2f, Road::general},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxn::fp16_resize::choose(c.h, c.w, c.hpc, c.sh, c.oh, c.sw, c.ow), c.want) << c.what;
}

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
fx::TensorArg halves(const char *code, const Dims &d, const std::vector<float> &v) {
    std::vector<std::uint16_t> h;
    for (float x : v)
        h.push_back(Float16(x).bits);
    return fx::TensorArg("fe", d).data(h).recode(code);
}

struct Scalars {
    float align, half, sh, oh, sw, ow;
};

// The float bilinear value of output (b, r, x, d) at source (oh + r sh, ow + x sw), clamped to the input.
std::vector<double> float_model(const std::vector<float> &in, const Dims &d, const Dims &out, const Scalars &s) {
    std::vector<double> o;
    auto taps = [](double v, std::uint32_t n, std::uint32_t &i0, std::uint32_t &i1) {
        v = std::clamp(v, 0.0, double(n - 1));
        i0 = std::uint32_t(v);
        i1 = std::min(i0 + 1, n - 1);
        return v - i0;
    };
    for (std::uint32_t b = 0; b < out[0]; ++b)
        for (std::uint32_t r = 0; r < out[1]; ++r)
            for (std::uint32_t x = 0; x < out[2]; ++x)
                for (std::uint32_t ch = 0; ch < out[3]; ++ch) {
                    std::uint32_t r0, r1, c0, c1;
                    const double fy = taps(double(s.oh) + r * double(s.sh), d[1], r0, r1);
                    const double fxx = taps(double(s.ow) + x * double(s.sw), d[2], c0, c1);
                    auto p = [&](std::uint32_t y, std::uint32_t z) {
                        return double(in[((std::size_t(b) * d[1] + y) * d[2] + z) * d[3] + ch]);
                    };
                    const double top = p(r0, c0) + fxx * (p(r0, c1) - p(r0, c0));
                    const double bottom = p(r1, c0) + fxx * (p(r1, c1) - p(r1, c0));
                    o.push_back(top + fy * (bottom - top));
                }
    return o;
}

TEST(Fp16ResizeBilinear, EveryRoadWithinFp16Rounding) {
    std::mt19937 rng(0xF16Bu);
    struct Case {
        const char *what;
        Dims in, out;
        Scalars s;
    };
    const Case cases[] = {
        {"half-pixel x2 of 1x12x16x40", {1, 12, 16, 40}, {1, 24, 32, 40}, {0, 1, 0.5f, -0.25f, 0.5f, -0.25f}},
        {"3:5, general", {1, 6, 10, 40}, {1, 10, 16, 40}, {0, 1, 0.6f, -0.2f, 0.625f, -0.1875f}},
        {"x2 of 2 batches", {2, 3, 5, 3}, {2, 6, 10, 3}, {0, 0, 0.5f, 0, 0.5f, 0}},
        {"x4 from row 1", {1, 4, 3, 33}, {1, 8, 12, 33}, {0, 0, 0.25f, 1, 0.25f, 0}},
        {"x8", {1, 2, 2, 32}, {1, 16, 16, 32}, {0, 0, 0.125f, 0, 0.125f, 0}},
        {"half", {1, 8, 10, 4}, {1, 4, 5, 4}, {0, 0, 2.0f, 0, 2.0f, 0}},
        {"a 1x1 input broadcast", {1, 1, 1, 40}, {1, 3, 5, 40}, {0, 0, 0.3f, 0, 0.7f, 0}},
        {"align corners, general", {1, 4, 5, 3}, {1, 7, 9, 3}, {1, 0, 0.5f, 0, 0.5f, 0}},
        {"offsets past the input clamp", {1, 4, 4, 3}, {1, 4, 4, 3}, {0, 0, 1.0f, 9.0f, 1.0f, -7.0f}},
    };
    for (const char *code : {"ce", "Ce"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(code) + " " + c.what);
            std::vector<float> in(fx::count(c.in));
            for (auto &v : in)
                v = float(Float16(std::uniform_real_distribution<float>(-4, 4)(rng)));
            const std::vector<double> want = float_model(in, c.in, c.out, c.s);
            fx::OpTester t(std::string("ResizeBilinear.fp16") + (code[0] == 'C' ? ".tcm@Ce*2.t*6" : "@ce*2.t*6"));
            const fx::TensorArg src = halves(code, c.in, in);
            if (src.facts().blocked())
                t.param(src);
            else
                t.input(src);
            t.param(scalar(c.s.align)).param(scalar(c.s.half)).param(scalar(c.s.sh)).param(scalar(c.s.oh));
            t.param(scalar(c.s.sw)).param(scalar(c.s.ow));
            t.output(fx::TensorArg(code, c.out));
            t.within([&](const std::vector<fx::TensorArg> &) {
                fx::OpTester::RealBounds b;
                b.want = want;
                b.allowed.assign(want.size(), 4 * 4.0 / 1024);
                return b;
            });
            EXPECT_TRUE(t.run());
        }
}

TEST(Fp16ResizeBilinear, BothFlagsAnswer7) {
    support::LogCapture log;
    fx::OpTester t("ResizeBilinear.fp16@ce*2.t*6");
    t.param(halves("ce", {1, 2, 2, 32}, std::vector<float>(128, 1.0f)));
    for (float v : {1.0f, 1.0f, 0.5f, 0.0f, 0.5f, 0.0f})
        t.param(scalar(v));
    t.output(halves("ce", {1, 4, 4, 32}, std::vector<float>(512, 0.0f))).expect_status(7).compare_on_failure();
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains(
        "fp16_resize_bilinear:27::ERROR:Can not set both align_corners and half_pixels_centers for ResizeBilinear!\n"))
        << log.all();
}

} // namespace
