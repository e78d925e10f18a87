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

std::uint32_t clamped(std::int64_t i, std::uint32_t n) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, std::int64_t{n} - 1));
}

// Half-pixel x2 in half-precision steps from the starts the offsets give (truncated, negative ones 0): output
// column x blends input columns around m = b + x / 2, where b is 0 for start 0 and start + 1 otherwise, the
// centre with its left neighbour (even x, 3/4 on the centre) or right one (odd x, 1/4 on the neighbour),
// every index clamped to the input; rows mix those blends alike.
std::vector<float> hpc_x2_steps(const std::vector<float> &in, const Dims &d, const Dims &out, std::uint32_t row,
                                std::uint32_t col) {
    const Float16 q(0.25f), tq(0.75f);
    const std::int64_t br = row == 0 ? 0 : std::int64_t{row} + 1, bc = col == 0 ? 0 : std::int64_t{col} + 1;
    std::vector<float> o;
    for (std::uint32_t b = 0; b < out[0]; ++b)
        for (std::uint32_t r = 0; r < out[1]; ++r)
            for (std::uint32_t x = 0; x < out[2]; ++x)
                for (std::uint32_t ch = 0; ch < out[3]; ++ch) {
                    auto blend = [&](std::int64_t y) {
                        auto p = [&](std::int64_t z) {
                            return Float16(
                                in[((std::size_t{b} * d[1] + clamped(y, d[1])) * d[2] + clamped(z, d[2])) * d[3] + ch]);
                        };
                        const std::int64_t m = bc + x / 2;
                        return x % 2 == 0 ? p(m - 1) + tq * (p(m) - p(m - 1)) : p(m) + q * (p(m + 1) - p(m));
                    };
                    const std::int64_t m = br + r / 2;
                    o.push_back(
                        float(r % 2 == 0 ? q * blend(m - 1) + tq * blend(m) : tq * blend(m) + q * blend(m + 1)));
                }
    return o;
}

// Upscaling by k = 2, 4 or 8 in half-precision steps from the start row (columns from 0): output column x
// takes input columns c = x / k and c + 1 at phase p = x % k, v(c) + (p / k) (v(c + 1) - v(c)) (x2's even
// columns v(c) itself); output row r the blends h of input rows s = start + r / k and s + 1 at phase p: h(s)
// at p = 0, for x2 1/2 (h(s) + h(s + 1)), for x4 (1 - p / 4) h(s) + (p / 4) h(s + 1) (1/2 the sum at p =
// 2), for x8 h(s) with (h(s + 1) - h(s)) 1/8 added p times; every index clamped to the input.
std::vector<float> upscale_steps(const std::vector<float> &in, const Dims &d, const Dims &out, std::uint32_t k,
                                 std::uint32_t row) {
    const Float16 half(0.5f);
    std::vector<float> o;
    for (std::uint32_t b = 0; b < out[0]; ++b)
        for (std::uint32_t r = 0; r < out[1]; ++r)
            for (std::uint32_t x = 0; x < out[2]; ++x)
                for (std::uint32_t ch = 0; ch < out[3]; ++ch) {
                    auto h = [&](std::int64_t y) {
                        auto v = [&](std::int64_t z) {
                            return Float16(
                                in[((std::size_t{b} * d[1] + clamped(y, d[1])) * d[2] + clamped(z, d[2])) * d[3] + ch]);
                        };
                        const std::int64_t c = x / k;
                        const std::uint32_t p = x % k;
                        if (p == 0) return v(c);
                        return v(c) + Float16(float(p) / float(k)) * (v(c + 1) - v(c));
                    };
                    const std::int64_t s = std::int64_t{row} + r / k;
                    const std::uint32_t p = r % k;
                    Float16 y = h(s);
                    if (p != 0 && k == 2) y = half * (h(s) + h(s + 1));
                    if (p != 0 && k == 4)
                        y = p == 2 ? half * (h(s) + h(s + 1))
                                   : Float16(1.0f - float(p) / 4) * h(s) + Float16(float(p) / 4) * h(s + 1);
                    if (p != 0 && k == 8) {
                        const Float16 step = (h(s + 1) - h(s)) * Float16(0.125f);
                        for (std::uint32_t i = 0; i < p; ++i)
                            y = y + step;
                    }
                    o.push_back(float(y));
                }
    return o;
}

// The 1/2: output (r, x) is the input pixel (start row + 2 r, start column + 2 x), clamped to the input.
std::vector<float> half_picks(const std::vector<float> &in, const Dims &d, const Dims &out, std::uint32_t row,
                              std::uint32_t col) {
    std::vector<float> o;
    for (std::uint32_t b = 0; b < out[0]; ++b)
        for (std::uint32_t r = 0; r < out[1]; ++r)
            for (std::uint32_t x = 0; x < out[2]; ++x)
                for (std::uint32_t ch = 0; ch < out[3]; ++ch)
                    o.push_back(in[((std::size_t{b} * d[1] + clamped(std::int64_t{row} + 2 * r, d[1])) * d[2] +
                                    clamped(std::int64_t{col} + 2 * x, d[2])) *
                                       d[3] +
                                   ch]);
    return o;
}

// The fixed ratios share their output out over the vector workers (half-pixel x2 in column blocks, the
// others in block rows): every share's rows and columns, from the call's first or from further in, come
// out with the steps' codes. Heights and widths that are and are not whole blocks and split unevenly over
// the shares, starts inside the input, and outputs past twice (k times) the input.
TEST(Fp16ResizeBilinear, FixedRatiosOnTheWorkersGiveTheStepsCodes) {
    std::mt19937 rng(0x2F16u);
    struct Case {
        const char *what;
        Road road;
        Dims in, out;
        float oh, ow;
    };
    const Case cases[] = {
        {"half-pixel x2 from the origin", Road::hpc_x2, {1, 20, 44, 40}, {1, 40, 88, 40}, -0.25f, -0.25f},
        {"half-pixel x2 from row 2 and column 5", Road::hpc_x2, {1, 20, 44, 64}, {1, 30, 70, 64}, 2.75f, 5.75f},
        {"half-pixel x2 past the input's last column", Road::hpc_x2, {1, 12, 30, 32}, {1, 24, 90, 32}, -0.25f, 1.75f},
        {"x2 of 2 batches", Road::x2, {2, 23, 30, 40}, {2, 46, 60, 40}, 0, 0},
        {"x2 from row 3 past the input's last row", Road::x2, {1, 30, 24, 64}, {1, 78, 50, 64}, 3, 0},
        {"x4", Road::x4, {1, 11, 12, 40}, {1, 44, 48, 40}, 0, 0},
        {"x4 from row 2", Road::x4, {1, 20, 10, 33}, {1, 70, 42, 33}, 2.5f, 0},
        {"x8", Road::x8, {1, 7, 6, 40}, {1, 56, 48, 40}, 0, 0},
        {"x8 from row 1 past the input's last row", Road::x8, {1, 9, 5, 64}, {1, 75, 44, 64}, 1, 0},
        {"half", Road::half, {1, 94, 60, 40}, {1, 47, 30, 40}, 0, 0},
        {"half from row 3 and column 1", Road::half, {1, 100, 70, 64}, {1, 45, 36, 64}, 3, 1},
        {"half past the input's last row and column", Road::half, {1, 60, 40, 32}, {1, 42, 30, 32}, 1, 0},
    };
    for (const char *code : {"ce", "Ce"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(code) + " " + c.what);
            const std::vector<float> in = random_values(fx::count(c.in), rng);
            const auto start = [](float v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0u; };
            const std::uint32_t row = start(c.oh), col = start(c.ow);
            Scalars s{0, 0, 0, c.oh, 0, c.ow};
            std::vector<float> want;
            switch (c.road) {
            case Road::hpc_x2:
                s.half = 1, s.sh = s.sw = 0.5f, want = hpc_x2_steps(in, c.in, c.out, row, col);
                break;
            case Road::x2:
            case Road::x4:
            case Road::x8: {
                const std::uint32_t k = c.road == Road::x2 ? 2 : c.road == Road::x4 ? 4 : 8;
                s.sh = s.sw = 1.0f / float(k), want = upscale_steps(in, c.in, c.out, k, row);
                break;
            }
            case Road::half:
                s.sh = s.sw = 2.0f, want = half_picks(in, c.in, c.out, row, col);
                break;
            default:
                FAIL() << "not a fixed ratio";
            }
            ASSERT_EQ(kxn::fp16_resize::choose(c.in[1], c.in[2], std::int32_t(s.half), s.sh, s.oh, s.sw, s.ow), c.road);
            fx::OpTester t(op_name(code));
            add_operands(t, code, c.in, in, s);
            t.output(halves(code, c.out, want));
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
