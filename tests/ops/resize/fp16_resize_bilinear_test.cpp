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

// Values of n halves in [-4, 4].
std::vector<float> random_values(std::size_t n, std::mt19937 &rng) {
    std::vector<float> v(n);
    for (auto &x : v)
        x = float(Float16(std::uniform_real_distribution<float>(-4, 4)(rng)));
    return v;
}
// The operator of the code's memory class with its input and six scalars.
std::string op_name(const char *code) {
    return std::string("ResizeBilinear.fp16") + (code[0] == 'C' ? ".tcm@Ce*2.t*6" : "@ce*2.t*6");
}
void add_operands(fx::OpTester &t, const char *code, const Dims &d, const std::vector<float> &in, const Scalars &s) {
    const fx::TensorArg src = halves(code, d, in);
    if (src.facts().blocked())
        t.param(src);
    else
        t.input(src);
    t.param(scalar(s.align)).param(scalar(s.half)).param(scalar(s.sh)).param(scalar(s.oh));
    t.param(scalar(s.sw)).param(scalar(s.ow));
}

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
        // Enough rows for every vector worker to take some.
        {"3:5 of 1x30x40x40, general", {1, 30, 40, 40}, {1, 50, 64, 40}, {0, 1, 0.6f, -0.2f, 0.625f, -0.1875f}},
    };
    for (const bool workers : {false, true})
        for (const char *code : {"ce", "Ce"})
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(code) + " " + c.what + (workers ? " on the workers" : ""));
                const std::vector<float> in = random_values(fx::count(c.in), rng);
                const std::vector<double> want = float_model(in, c.in, c.out, c.s);
                fx::OpTester t(op_name(code));
                add_operands(t, code, c.in, in, c.s);
                t.output(fx::TensorArg(code, c.out));
                t.within([&](const std::vector<fx::TensorArg> &) {
                    fx::OpTester::RealBounds b;
                    b.want = want;
                    b.allowed.assign(want.size(), 4 * 4.0 / 1024);
                    return b;
                });
                EXPECT_TRUE(t.on_workers(workers).run());
            }
}

// Half-pixel x2 in half-precision steps from the starts the offsets give (truncated, negative ones 0): output
// column x blends input columns around m = b + x / 2, where b is 0 for start 0 and start + 1 otherwise, the
// centre with its left neighbour (even x, 3/4 on the centre) or right one (odd x, 1/4 on the neighbour),
// every index clamped to the input; rows mix those blends alike.
std::vector<float> hpc_x2_steps(const std::vector<float> &in, const Dims &d, const Dims &out, std::uint32_t row,
                                std::uint32_t col) {
    const Float16 q(0.25f), tq(0.75f);
    const std::int64_t br = row == 0 ? 0 : std::int64_t{row} + 1, bc = col == 0 ? 0 : std::int64_t{col} + 1;
    auto clamped = [](std::int64_t i, std::uint32_t n) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, std::int64_t{n} - 1));
    };
    std::vector<float> o;
    for (std::uint32_t r = 0; r < out[1]; ++r)
        for (std::uint32_t x = 0; x < out[2]; ++x)
            for (std::uint32_t ch = 0; ch < out[3]; ++ch) {
                auto blend = [&](std::int64_t y) {
                    auto p = [&](std::int64_t z) {
                        return Float16(in[(std::size_t{clamped(y, d[1])} * d[2] + clamped(z, d[2])) * d[3] + ch]);
                    };
                    const std::int64_t m = bc + x / 2;
                    return x % 2 == 0 ? p(m - 1) + tq * (p(m) - p(m - 1)) : p(m) + q * (p(m + 1) - p(m));
                };
                const std::int64_t m = br + r / 2;
                o.push_back(float(r % 2 == 0 ? q * blend(m - 1) + tq * blend(m) : tq * blend(m) + q * blend(m + 1)));
            }
    return o;
}

// Half-pixel x2 shares its output's column blocks out over the vector workers: every share's columns, from
// the call's first column or from further in, come out with the steps' codes. Widths that are and are not a
// whole number of blocks, and outputs narrower and wider than twice the input.
TEST(Fp16ResizeBilinear, HalfPixelX2OnTheWorkersGivesTheStepsCodes) {
    std::mt19937 rng(0x2F16u);
    struct Case {
        const char *what;
        Dims in, out;
        float oh, ow;
    };
    const Case cases[] = {
        {"from the origin", {1, 20, 44, 40}, {1, 40, 88, 40}, -0.25f, -0.25f},
        {"from row 2 and column 5", {1, 20, 44, 64}, {1, 30, 70, 64}, 2.75f, 5.75f},
        {"past the input's last column", {1, 12, 30, 32}, {1, 24, 90, 32}, -0.25f, 1.75f},
    };
    for (const char *code : {"ce", "Ce"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(code) + " " + c.what);
            const std::vector<float> in = random_values(fx::count(c.in), rng);
            const auto start = [](float v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0u; };
            fx::OpTester t(op_name(code));
            add_operands(t, code, c.in, in, {0, 1, 0.5f, c.oh, 0.5f, c.ow});
            t.output(halves(code, c.out, hpc_x2_steps(in, c.in, c.out, start(c.oh), start(c.ow))));
            EXPECT_TRUE(t.on_workers().run());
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
