// The reference matrix products restored by their type signatures: every output against a model that
// follows the single-precision order (fused multiply-adds in depth order from 0 or the bias), their shape
// tests and messages, the quantized instance against the exact sum, and fp16 stores beyond the half range.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

std::vector<float> draw(support::Rng &g, std::size_t n) {
    std::vector<float> v(n);
    for (auto &x : v)
        x = g.uniform_real(-4.0f, 4.0f);
    return v;
}

// As draw, with about one element in 20 an infinity, a NaN, a signed zero, a subnormal or a value whose
// products overflow or underflow. Every NaN is x86's default one, so that a NaN result has its bits whichever
// operand it came from.
std::vector<float> draw_special(support::Rng &g, std::size_t n) {
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {
        inf, -inf, std::bit_cast<float>(0xFFC00000u), 0.0f, -0.0f, 1.0e-40f, -3.0e-39f, 1.0e30f, -2.0e25f, 1.0e-30f};
    std::vector<float> v = draw(g, n);
    for (auto &x : v)
        if (g.uniform<int>(0, 19) == 0) x = edges[g.uniform<std::size_t>(0, std::size(edges) - 1)];
    return v;
}

// out[r][c] = bias[c] (or 0) fused with a[r][k] b(r)[c][k] for k in order; b(r) is plane 0 of B's batch of
// row r when per_batch, else B's first plane.
std::vector<float> model_product(const Dims &ad, const std::vector<float> &a, const Dims &bd,
                                 const std::vector<float> &b, std::size_t n, const std::vector<float> *bias,
                                 bool per_batch) {
    const std::size_t rows = std::size_t{ad[0]} * ad[1] * ad[2], k = ad[3], batch_rows = std::size_t{ad[1]} * ad[2];
    std::vector<float> out(rows * n);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t plane = per_batch ? r / batch_rows * bd[1] * bd[2] * bd[3] : 0;
        for (std::size_t c = 0; c < n; ++c) {
            float s = bias != nullptr ? (*bias)[c] : 0.0f;
            for (std::size_t i = 0; i < k; ++i)
                s = std::fma(a[r * k + i], b[plane + c * bd[3] + i], s);
            out[r * n + c] = s;
        }
    }
    return out;
}

// The product in double precision, and the error single precision may carry whatever its order of
// operations: with u = 2^-24 and k = depth + 1 (each product rounded once, depth additions to the bias or
// 0 in any order), |found - exact| <= gamma(k) (|bias| + sum |a| |b|), gamma(k) = k u / (1 - k u).
// a(r, i) and b(r, c, i) give the operands of output (r, c).
template <typename A, typename B>
fx::OpTester::RealBounds exact_product(std::size_t rows, std::size_t n, std::size_t k, A a, B b,
                                       const std::vector<float> *bias = nullptr) {
    const double u = std::ldexp(1.0, -24), gamma = double(k + 1) * u / (1 - double(k + 1) * u);
    fx::OpTester::RealBounds r;
    for (std::size_t row = 0; row < rows; ++row)
        for (std::size_t c = 0; c < n; ++c) {
            double s = bias != nullptr ? double((*bias)[c]) : 0.0, mag = std::fabs(s);
            for (std::size_t i = 0; i < k; ++i) {
                const double p = double(a(row, i)) * double(b(row, c, i));
                s += p;
                mag += std::fabs(p);
            }
            r.want.push_back(s);
            r.allowed.push_back(gamma * mag);
        }
    return r;
}

// exact_product over B's rows of depth (b(r) as in model_product).
fx::OpTester::RealBounds exact_transposed(const Dims &ad, const std::vector<float> &a, const Dims &bd,
                                          const std::vector<float> &b, std::size_t n, const std::vector<float> *bias,
                                          bool per_batch) {
    const std::size_t k = ad[3], batch_rows = std::size_t{ad[1]} * ad[2];
    return exact_product(
        std::size_t{ad[0]} * batch_rows, n, k, [&](std::size_t r, std::size_t i) { return a[r * k + i]; },
        [&](std::size_t r, std::size_t c, std::size_t i) {
            const std::size_t plane = per_batch ? r / batch_rows * bd[1] * bd[2] * bd[3] : 0;
            return b[plane + c * bd[3] + i];
        },
        bias);
}

// With special values (infinities, NaNs, signed zeros, subnormals) the bits are the model's, but the error
// bound of exact_product does not apply.
fx::OpTester &bounded(fx::OpTester &t, bool special, fx::OpTester::BoundsReference fn) {
    return special ? t : t.within(std::move(fn));
}

// Small shapes, and shapes past the fast forms' register tiles (6 rows by 16 columns), column groups (64) and
// depth blocks (128) with special values.
TEST(MatMul, ProductWithTransposeOnBothForms) {
    support::Rng g(0x3A7, support::Rng::test_name_salt());
    struct Case {
        Dims a, b;
        std::uint32_t n;
        bool special;
    };
    // The second and fourth: two batches of A both use B's single plane.
    const Case cases[] = {{{1, 1, 3, 5}, {1, 1, 4, 5}, 4, false},       {{2, 1, 3, 4}, {1, 1, 5, 4}, 5, false},
                          {{1, 2, 2, 33}, {1, 1, 7, 33}, 7, false},     {{2, 1, 1, 129}, {1, 1, 17, 129}, 17, true},
                          {{1, 1, 13, 300}, {1, 1, 70, 300}, 70, true}, {{1, 3, 3, 64}, {1, 1, 65, 64}, 65, true}};
    for (const Case &c : cases) {
        const std::vector<float> a = c.special ? draw_special(g, count(c.a)) : draw(g, count(c.a));
        const std::vector<float> b = c.special ? draw_special(g, count(c.b)) : draw(g, count(c.b));
        const std::size_t rows = count(c.a) / c.a[3];
        std::vector<std::string> ran;
        fx::OpTester t("MatMul");
        t.input(fx::TensorArg("ff", c.a).data(a))
            .param(fx::TensorArg("ff", c.b).data(b))
            .output(fx::TensorArg("ff", {1, 1, std::uint32_t(rows), c.n})
                        .data(model_product(c.a, a, c.b, b, c.n, nullptr, false)));
        EXPECT_TRUE(bounded(t, c.special,
                            [&](const std::vector<fx::TensorArg> &) {
                                return exact_transposed(c.a, a, c.b, b, c.n, nullptr, false);
                            })
                        .run_each_variant(&ran))
            << "rows " << rows << " n " << c.n << " k " << c.a[3];
        EXPECT_EQ(ran.size(), 2u);
    }
}

TEST(MatMul, BiasedProductOnEveryFloatForm) {
    support::Rng g(0x3A8, support::Rng::test_name_salt());
    struct Case {
        Dims a, b;
        std::uint32_t n;
        bool special;
    };
    const Case cases[] = {{{2, 1, 3, 6}, {2, 1, 4, 6}, 4, false}, {{3, 1, 7, 131}, {3, 1, 33, 131}, 33, true}};
    for (const Case &c : cases) {
        const auto values = [&](std::size_t n) { return c.special ? draw_special(g, n) : draw(g, n); };
        const std::vector<float> a = values(count(c.a)), b = values(count(c.b)), bias = values(c.n);
        const std::uint32_t rows = c.a[0] * c.a[1] * c.a[2];
        for (const char *name : {"MatMul_bias", "MatMul_bias.const"}) {
            std::vector<std::string> ran;
            fx::OpTester t(name);
            t.input(fx::TensorArg("ff", c.a).data(a))
                .param(fx::TensorArg("ff", c.b).data(b))
                .param(fx::TensorArg("ff", {1, 1, 1, c.n}).data(bias))
                .output(fx::TensorArg("ff", {1, 1, rows, c.n}).data(model_product(c.a, a, c.b, b, c.n, &bias, true)));
            EXPECT_TRUE(bounded(t, c.special,
                                [&](const std::vector<fx::TensorArg> &) {
                                    return exact_transposed(c.a, a, c.b, b, c.n, &bias, true);
                                })
                            .run_each_variant(&ran))
                << name << " n " << c.n;
            EXPECT_EQ(ran.size(), 2u) << name;
        }
    }
}

TEST(MatMul, DepthZeroWritesZerosOrTheBias) {
    const std::vector<float> bias{1.5f, -2.0f, 3.0f};
    EXPECT_TRUE(fx::OpTester("MatMul")
                    .input(fx::TensorArg("ff", {1, 1, 2, 0}).data<float>({}))
                    .param(fx::TensorArg("ff", {1, 1, 3, 0}).data<float>({}))
                    .output(fx::TensorArg("ff", {1, 1, 2, 3}).data<float>({0, 0, 0, 0, 0, 0}))
                    .run_each_variant());
    EXPECT_TRUE(fx::OpTester("MatMul_bias")
                    .input(fx::TensorArg("ff", {1, 1, 2, 0}).data<float>({}))
                    .param(fx::TensorArg("ff", {1, 1, 3, 0}).data<float>({}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 3}).data(bias))
                    .output(fx::TensorArg("ff", {1, 1, 2, 3}).data<float>({1.5f, -2.0f, 3.0f, 1.5f, -2.0f, 3.0f}))
                    .run_each_variant());
}

TEST(MatMul, NoRowsWriteNothing) {
    EXPECT_TRUE(fx::OpTester("MatMul")
                    .input(fx::TensorArg("ff", {0, 1, 2, 3}).data<float>({}))
                    .param(fx::TensorArg("ff", {1, 1, 2, 3}).data<float>({1, 2, 3, 4, 5, 6}))
                    .output(fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({0, 0}))
                    .run_each_variant());
    EXPECT_TRUE(fx::OpTester("MatMul_bias@fH*2.fB.t")
                    .input(fx::TensorArg("fH", {0, 1, 1, 1}).quant(1.0f, 0).data<std::uint16_t>({}))
                    .param(fx::TensorArg("fB", {0, 1, 1, 1}).quant(1.0f, 0).data<std::uint8_t>({}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({7.0f}))
                    .output(fx::TensorArg("fH", {1, 1, 1, 1}).quant(1.0f, 0).data<std::uint16_t>({0}))
                    .run());
}

TEST(MatMul, RefusedShapesWithTheirMessages) {
    struct Case {
        const char *what, *op;
        Dims a, b, bias, out;
        const char *message;
    };
    const Case cases[] = {
        {"depths differ",
         "MatMul",
         {1, 1, 2, 3},
         {1, 1, 2, 4},
         {},
         {1, 1, 2, 2},
         "matmul:55::ERROR:invalid matrix shapes\n"},
        {"batches differ",
         "MatMul_bias",
         {2, 1, 3, 4},
         {1, 1, 5, 4},
         {1, 1, 1, 5},
         {1, 1, 6, 5},
         "matmul:92::ERROR:invalid matrix shapes\n"},
        // A rank-1 bias of 8 is viewed so; the engine's tensor types are of rank 4 and up, so it is built as such.
        {"bias viewed as (8, 1, 1, 1)",
         "MatMul_bias",
         {1, 1, 2, 3},
         {1, 1, 8, 3},
         {8, 1, 1, 1},
         {1, 1, 2, 8},
         "matmul:96::ERROR:invalid bias dimension 8x1x1x1\n"},
        {"bias narrower than the output",
         "MatMul_bias",
         {1, 1, 2, 3},
         {1, 1, 8, 3},
         {1, 1, 1, 7},
         {1, 1, 2, 8},
         "matmul:96::ERROR:invalid bias dimension 1x1x1x7\n"},
        // Beyond the shape tests: B's plane must hold the output's columns, the output every row.
        {"B plane short of the columns",
         "MatMul",
         {1, 1, 2, 3},
         {1, 1, 3, 3},
         {},
         {1, 1, 2, 4},
         "matmul:58::ERROR:matmul operands too small for 2 rows of 4 columns\n"},
        {"output short of the rows",
         "MatMul_bias",
         {1, 1, 3, 3},
         {1, 1, 4, 3},
         {1, 1, 1, 4},
         {1, 1, 2, 4},
         "matmul:58::ERROR:matmul operands too small for 3 rows of 4 columns\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        fx::OpTester t(c.op);
        t.input(fx::TensorArg("ff", c.a).data(std::vector<float>(count(c.a), 1.0f)))
            .param(fx::TensorArg("ff", c.b).data(std::vector<float>(count(c.b), 1.0f)));
        if (!c.bias.empty()) t.param(fx::TensorArg("ff", c.bias).data(std::vector<float>(count(c.bias), 1.0f)));
        EXPECT_TRUE(t.output(fx::TensorArg("ff", c.out)).expect_status(2).run_each_variant());
        EXPECT_TRUE(log.contains(c.message)) << log.all();
    }
    // The same bias as (1, 1, 1, 8) is taken.
    EXPECT_TRUE(fx::OpTester("MatMul_bias")
                    .input(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({2.0f}))
                    .param(fx::TensorArg("ff", {1, 1, 8, 1}).data<float>({1, 2, 3, 4, 5, 6, 7, 8}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 8}).data<float>({1, 1, 1, 1, 1, 1, 1, 1}))
                    .output(fx::TensorArg("ff", {1, 1, 1, 8}).data<float>({3, 5, 7, 9, 11, 13, 15, 17}))
                    .run_each_variant());
}

// code = round-to-even(out offset + real / out scale) clamped, real = a scale w scale acc + bias from the
// exact sum acc of (a - a offset)(w - w offset).
TEST(MatMul, QuantizedInstanceFromTheExactSum) {
    struct Case {
        const char *what;
        std::uint16_t a;
        float a_scale;
        std::int32_t a_off;
        std::uint8_t w;
        float w_scale;
        std::int32_t w_off;
        float bias;
        float out_scale;
        std::int32_t out_off;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"(1000)(200 - 128) 0.5 0.25", 1000, 0.5f, 0, 200, 0.25f, 128, 0.0f, 1.0f, 0, 9000},
        {"real -3", 0, 1.0f, 0, 10, 1.0f, 0, -3.0f, 1.0f, 0, 0},
        {"real above the range", 65535, 1.0f, 0, 255, 1.0f, 0, 0.0f, 1.0f, 0, 65535},
        {"offsets and a bias", 300, 0.5f, 100, 8, 2.0f, 5, 10.5f, 0.25f, 1000, 3442},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(
            fx::OpTester("MatMul_bias@fH*2.fB.t")
                .input(fx::TensorArg("fH", {1, 1, 1, 1}).quant(c.a_scale, c.a_off).data<std::uint16_t>({c.a}))
                .param(fx::TensorArg("fB", {1, 1, 1, 1}).quant(c.w_scale, c.w_off).data<std::uint8_t>({c.w}))
                .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({c.bias}))
                .output(fx::TensorArg("fH", {1, 1, 1, 1}).quant(c.out_scale, c.out_off).data<std::uint16_t>({c.code}))
                .run());
    }
}

TEST(MatMul, QuantizedInstanceOverSeveralRowsAndColumns) {
    support::Rng g(0x3A9, support::Rng::test_name_salt());
    const Dims ad{2, 1, 2, 9}, bd{2, 1, 3, 9};
    std::vector<std::uint16_t> a(count(ad));
    std::vector<std::uint8_t> w(count(bd));
    for (auto &v : a)
        v = g.uniform<std::uint16_t>(0, 65535);
    for (auto &v : w)
        v = g.uniform<std::uint8_t>(0, 255);
    const std::int32_t a_off = g.uniform(0, 65535), w_off = g.uniform(0, 255);
    const float a_scale = float(g.log_uniform(-12, -4)), w_scale = float(g.log_uniform(-8, -2));
    const std::vector<float> bias{0.25f, -1.0f, 3.0f};
    // The output scale spreads the reals over the code range.
    const float out_scale = a_scale * w_scale * 65535.0f * 255.0f * 9.0f / 40000.0f;
    std::vector<std::uint16_t> want;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            std::int64_t acc = 0;
            for (std::size_t k = 0; k < 9; ++k)
                acc += (std::int64_t{a[r * 9 + k]} - a_off) * (std::int64_t{w[(r / 2 * 3 + c) * 9 + k]} - w_off);
            const float real = std::fma(a_scale * w_scale, float(acc), bias[c]);
            const float code = std::nearbyint(std::fma(real, 1.0f / out_scale, 32768.0f));
            want.push_back(static_cast<std::uint16_t>(std::fmin(std::fmax(code, 0.0f), 65535.0f)));
        }
    EXPECT_TRUE(fx::OpTester("MatMul_bias@fH*2.fB.t")
                    .input(fx::TensorArg("fH", ad).quant(a_scale, a_off).data(a))
                    .param(fx::TensorArg("fB", bd).quant(w_scale, w_off).data(w))
                    .param(fx::TensorArg("ff", {1, 1, 1, 3}).data(bias))
                    .output(fx::TensorArg("fH", {1, 1, 4, 3}).quant(out_scale, 32768).data(want))
                    .run());
}

TEST(MatMul, HalfInstanceStoresInfinityAboveTheRange) {
    // fma(1, 65504, 6) = 65510 in single precision, beyond the largest half 65504.
    EXPECT_TRUE(fx::OpTester("MatMul_bias@fe*4")
                    .input(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x3C00}))
                    .param(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x7BFF}))
                    .param(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x4600}))
                    .output(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x7C00}))
                    .run());
    // 1.5 x 2.5 + 0.25 = 4 exactly.
    EXPECT_TRUE(fx::OpTester("MatMul_bias@fe*4")
                    .input(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x3E00}))
                    .param(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x4100}))
                    .param(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x3400}))
                    .output(fx::TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({0x4400}))
                    .run());
}

// Plane p of A (rows of depth k) times plane p of B (k rows of n), fused multiply-adds in depth order from 0,
// each at its place in an output of od's dims; the output's columns past n are 0.
std::vector<float> model_batch(const Dims &ad, const std::vector<float> &a, const Dims &bd, const std::vector<float> &b,
                               const Dims &od) {
    const std::size_t planes = std::size_t{ad[0]} * ad[1], m = ad[2], k = ad[3], n = bd[3];
    std::vector<float> out(count(od), 0.0f);
    for (std::size_t p = 0; p < planes; ++p)
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                float s = 0.0f;
                for (std::size_t d = 0; d < k; ++d)
                    s = std::fma(a[(p * m + i) * k + d], b[(p * bd[2] + d) * n + j], s);
                out[(p * od[2] + i) * od[3] + j] = s;
            }
    return out;
}

TEST(BatchMatMul, ProductPerBatchOnBothForms) {
    support::Rng g(0x3AA, support::Rng::test_name_salt());
    const Dims ad{2, 3, 2, 5}, bd{2, 3, 5, 4};
    const std::vector<float> a = draw(g, count(ad)), b = draw(g, count(bd));
    const std::vector<float> want = model_batch(ad, a, bd, b, {2, 3, 2, 4});
    // Plane p's rows times its k x n B, exactly, within exact_product's bound.
    const fx::OpTester::RealBounds exact = exact_product(
        12, 4, 5, [&](std::size_t r, std::size_t k) { return a[r * 5 + k]; },
        [&](std::size_t r, std::size_t j, std::size_t k) { return b[(r / 2 * 5 + k) * 4 + j]; });
    std::vector<std::string> ran;
    EXPECT_TRUE(fx::OpTester("Batch_MatMul")
                    .input(fx::TensorArg("ff", ad).data(a))
                    .param(fx::TensorArg("ff", bd).data(b))
                    .output(fx::TensorArg("ff", {2, 3, 2, 4}).data(want))
                    .within([&](const std::vector<fx::TensorArg> &) { return exact; })
                    .run_each_variant(&ran));
    EXPECT_EQ(ran.size(), 2u);
}

// Planes past the register tiles and depth blocks, with special values and an output wider than B's
// columns (whose extra columns stay as they were): every form writes the chain's bits.
TEST(BatchMatMul, LargerPlanesGiveTheChainsBitsOnEveryForm) {
    support::Rng g(0x3AB, support::Rng::test_name_salt());
    const Dims ad{2, 2, 7, 130}, bd{2, 2, 130, 37}, od{2, 2, 7, 40};
    const std::vector<float> a = draw_special(g, count(ad)), b = draw_special(g, count(bd));
    const std::vector<float> want = model_batch(ad, a, bd, b, od);
    std::vector<std::string> ran;
    EXPECT_TRUE(fx::OpTester("Batch_MatMul")
                    .input(fx::TensorArg("ff", ad).data(a))
                    .param(fx::TensorArg("ff", bd).data(b))
                    .output(fx::TensorArg("ff", od).data(want))
                    .run_each_variant(&ran));
    EXPECT_EQ(ran.size(), 2u);
}

// B is read with A's batch indices and up to A's depth, the output at A's rows: dims that do not give
// those are refused rather than read or written outside the tensors.
TEST(BatchMatMul, MismatchedDimsAreRefused) {
    struct Case {
        const char *what;
        Dims a, b, out;
    };
    const Case cases[] = {
        {"B batch smaller", {2, 1, 2, 3}, {1, 1, 3, 2}, {2, 1, 2, 2}},
        {"B second dim differs", {1, 2, 2, 3}, {1, 1, 3, 2}, {1, 2, 2, 2}},
        {"B shallower than A's depth", {1, 1, 2, 3}, {1, 1, 2, 2}, {1, 1, 2, 2}},
        {"output short of the columns", {1, 1, 2, 3}, {1, 1, 3, 4}, {1, 1, 2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester("Batch_MatMul")
                        .input(fx::TensorArg("ff", c.a).data(std::vector<float>(count(c.a), 1.0f)))
                        .param(fx::TensorArg("ff", c.b).data(std::vector<float>(count(c.b), 1.0f)))
                        .output(fx::TensorArg("ff", c.out))
                        .expect_status(2)
                        .run_each_variant());
        EXPECT_NE(log.all().find("matmul:70::ERROR:batch matmul shapes do not match"), std::string::npos) << log.all();
    }
}

} // namespace
