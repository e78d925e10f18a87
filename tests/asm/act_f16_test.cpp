// The fp16 activation kernels: fast forms against the scalar references over all 65536 codes on every
// target (tails, unaligned and in-place calls included), the references against an independent model of
// the stated arithmetic over all codes, the rows the definitions fix, and each function against its true
// value in double precision.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "act_f16/act_f16.h"
#include "kernel_test_util.h"
#include "models/f16act_model.h"

namespace {

namespace a = kxn::f16act;
namespace m = fx::f16model;
using Codes = std::vector<std::uint16_t>;
using Kernel = std::function<void(std::uint16_t *, const std::uint16_t *, std::size_t)>;

Codes all_codes() {
    Codes v(65536);
    for (int i = 0; i < 65536; ++i)
        v[i] = static_cast<std::uint16_t>(i);
    return v;
}

// One function with its parameters: fast and reference kernels, the model of one code, and the true
// function in double precision with the distance from it that the approximations allow at (x, y).
struct Fn {
    std::string name;
    Kernel fast, ref;
    std::function<std::uint16_t(std::uint16_t)> model;
    std::function<double(double)> exact;
    std::function<double(double, double)> allowed;
};

a::SoftplusParams softplus_params(float beta, float threshold) {
    const bool usable = threshold >= 0.0f && threshold < 5.0f;
    return {m::beta_half(beta), 1.0f / beta, usable ? threshold : 5.0f};
}

double logistic(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}
double gelu_tanh_form(double x) {
    return 0.5 * x * (1.0 + std::tanh(0.7978845608 * (x + 0.044715 * x * x * x)));
}

std::vector<Fn> functions() {
    std::vector<Fn> f;
    const auto rel = [](double r, double abs) { return [r, abs](double, double y) { return abs + r * std::fabs(y); }; };
    f.push_back(
        {"tanh", a::tanh_fp16, a::ref::tanh_fp16, m::tanh, [](double x) { return std::tanh(x); }, rel(4e-3, 2e-4)});
    f.push_back({"sigmoid", a::sigmoid_fp16, a::ref::sigmoid_fp16, m::sigmoid, logistic, rel(4e-3, 2e-4)});
    f.push_back({"gelu", a::gelu_fp16, a::ref::gelu_fp16, m::gelu, gelu_tanh_form, rel(8e-3, 1e-3)});
    for (const float beta : {1.0f, 0.5f, 1.702f, -2.0f}) {
        const std::uint16_t b = m::beta_half(beta);
        const double bv = m::value(b);
        f.push_back({"swish beta " + std::to_string(beta),
                     [b](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { a::swish_fp16(o, i, n, b); },
                     [b](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { a::ref::swish_fp16(o, i, n, b); },
                     [b](std::uint16_t x) { return m::swish(x, b); }, [bv](double x) { return x * logistic(bv * x); },
                     // The sigmoid's error near 1 in half (a quarter of its unit) grows with |x|.
                     [](double x, double y) { return 2e-4 + 8e-3 * std::fabs(y) + 1.3e-4 * std::fabs(x); }});
    }
    for (const float alpha : {1.0f, 0.2f, 0.0f, -0.5f}) {
        f.push_back(
            {"elu alpha " + std::to_string(alpha),
             [alpha](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { a::elu_fp16(o, i, n, alpha); },
             [alpha](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { a::ref::elu_fp16(o, i, n, alpha); },
             [alpha](std::uint16_t x) { return m::elu(x, alpha); },
             [alpha](double x) { return std::fmax(0.0, x) + std::fmin(0.0, alpha * std::expm1(x)); },
             // Relative to the exponential term as well: with a negative alpha it cancels against x.
             [alpha](double x, double y) {
                 const double term = alpha == 0 ? 0.0 : std::fabs(alpha * std::expm1(x));
                 return 1e-4 + 2e-3 * (std::fabs(y) + term);
             }});
    }
    const struct {
        float beta, threshold;
    } kSoftplus[] = {{1.0f, 20.0f}, {2.0f, 1.0f}, {0.5f, std::numeric_limits<float>::quiet_NaN()},
                     {1.0f, -1.0f}, {1.7f, 3.0f}, {0.3f, 4.5f}};
    for (const auto &s : kSoftplus) {
        const a::SoftplusParams p = softplus_params(s.beta, s.threshold);
        const float beta = s.beta, thr = s.threshold;
        const double T = p.threshold;
        f.push_back(
            {"softplus beta " + std::to_string(beta) + " threshold " + std::to_string(thr),
             [p](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { a::softplus_fp16(o, i, n, p); },
             [p](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { a::ref::softplus_fp16(o, i, n, p); },
             [beta, thr](std::uint16_t x) { return m::softplus(x, beta, thr); },
             [beta, T](double x) {
                 const double t = beta * x;
                 return t > T ? x : std::log1p(std::exp(t)) / beta;
             },
             // The quartic's error, and the linear region's distance at its threshold.
             [beta, T](double, double y) { return (0.0125 + std::log1p(std::exp(-T))) / beta + 4e-3 * std::fabs(y); }});
    }
    const struct { float alpha, beta; } kHard[] = {{0.2f, 0.5f}, {1.0f / 6, 0.5f}, {-1.0f, 0.25f}};
    for (const auto &h : kHard) {
        const std::uint16_t ah = m::beta_half(h.alpha);
        const float alpha = h.alpha, beta = h.beta;
        const double av = m::value(ah);
        f.push_back({"hardsigmoid alpha " + std::to_string(alpha) + " beta " + std::to_string(beta),
                     [ah, beta](std::uint16_t *o, const std::uint16_t *i, std::size_t n) {
                         a::hardsigmoid_fp16(o, i, n, ah, beta);
                     },
                     [ah, beta](std::uint16_t *o, const std::uint16_t *i, std::size_t n) {
                         a::ref::hardsigmoid_fp16(o, i, n, ah, beta);
                     },
                     [alpha, beta](std::uint16_t x) { return m::hardsigmoid(x, alpha, beta); },
                     [av, beta](double x) { return std::fmin(std::fmax(av * x + beta, 0.0), 1.0); }, rel(1e-3, 1e-3)});
    }
    f.push_back({"hardswish", a::hard_swish_fp16, a::ref::hard_swish_fp16, m::hardswish,
                 [](double x) { return x / 6 * std::fmin(std::fmax(x + 3, 0.0), 6.0); }, rel(2e-3, 1e-4)});
    return f;
}

KERNEL_TARGET_SUITE(F16ActKernel);

// Every code, then unaligned runs whose tails are shorter than a vector and in-place calls: codes equal
// and nothing written past n.
TEST_P(F16ActKernel, FastEqualsReferenceOnEveryCode) {
    const Codes in = all_codes();
    for (const Fn &f : functions()) {
        Codes fast(65536 + 16, 0x5A5A), ref = fast;
        f.fast(fast.data(), in.data(), 65536);
        f.ref(ref.data(), in.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(fast[i], ref[i]) << f.name << " code 0x" << std::hex << i;
        for (const std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(9), std::size_t(70)}) {
            Codes got(n + 8, 0x5A5A), want = got;
            f.fast(got.data() + 1, in.data() + 0x3BF1, n);
            f.ref(want.data() + 1, in.data() + 0x3BF1, n);
            ASSERT_EQ(got, want) << f.name << " n " << n;
            EXPECT_EQ(got[0], 0x5A5A);
            EXPECT_EQ(got[n + 1], 0x5A5A) << f.name << " wrote past " << n;
        }
        Codes inplace(in.begin() + 0xB000, in.begin() + 0xB000 + 100);
        f.fast(inplace.data(), inplace.data(), inplace.size());
        for (std::size_t i = 0; i < inplace.size(); ++i)
            ASSERT_EQ(inplace[i], ref[0xB000 + i]) << f.name << " in place, element " << i;
    }
}

TEST_P(F16ActKernel, BlockHardSwishTransformsEveryBlockOfTheTable) {
    const Codes in = all_codes();
    Codes out(65536, 0), want(65536);
    a::ref::hard_swish_fp16(want.data(), in.data(), 65536);
    // Blocks in reverse order of their storage, so that the table and not the address order is followed.
    std::vector<void *> to, ti;
    for (int k = 63; k >= 0; --k) {
        to.push_back(out.data() + 1024 * k);
        ti.push_back(const_cast<std::uint16_t *>(in.data()) + 1024 * k);
    }
    a::hard_swish_fp16_block(to.data(), ti.data(), 63); // all but the first block
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(out[i], i < 1024 ? 0 : want[i]) << "code " << i;
}

// The references against the model written from the definitions, code for code.
TEST(F16ActModel, ReferenceEqualsTheModelOnEveryCode) {
    const Codes in = all_codes();
    for (const Fn &f : functions()) {
        Codes out(65536);
        f.ref(out.data(), in.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(out[i], f.model(static_cast<std::uint16_t>(i))) << f.name << " code 0x" << std::hex << i;
    }
}

// Each function near its true value over the finite codes (the rows the model pins are exact; this shows
// the approximations stay within what they promise).
TEST(F16ActModel, FunctionsStayNearTheirTrueValues) {
    const Codes in = all_codes();
    for (const Fn &f : functions()) {
        Codes out(65536);
        f.ref(out.data(), in.data(), 65536);
        for (int i = 0; i < 65536; ++i) {
            const double x = m::value(static_cast<std::uint16_t>(i));
            if (!std::isfinite(x) || std::fabs(x) > 60000) continue;
            const double want = f.exact(x);
            if (!std::isfinite(want) || std::fabs(want) > 60000) continue;
            const double got = m::value(out[i]);
            ASSERT_LE(std::fabs(got - want), f.allowed(x, want)) << f.name << " at x = " << x;
        }
    }
}

// The rows the definitions fix.
TEST(F16ActRows, ValuesTheDefinitionsFix) {
    const auto one = [](void (*k)(std::uint16_t *, const std::uint16_t *, std::size_t), std::uint16_t x) {
        std::uint16_t y = 0;
        k(&y, &x, 1);
        return y;
    };
    // The polynomial from 0x3400 on, the odd cubic up to 0x33FF. The two branches meet there (both give
    // the same halves at 0x33FF and 0x3400), so the nearest codes where they part show which one runs.
    const auto poly = [](std::uint16_t h) {
        return m::q15_to_half(m::poly_q15(static_cast<std::int64_t>(m::value(h) * 4096) * 3));
    };
    const auto cubic = [](std::uint16_t h) {
        const float x = m::fv(h);
        return m::half(x + m::fv(m::half(m::fv(m::half(x * m::fv(0xB533))) * m::fv(m::half(x * x)))));
    };
    EXPECT_NE(poly(0x3407), cubic(0x3407));
    EXPECT_NE(poly(0x33FD), cubic(0x33FD));
    const struct {
        const char *what;
        void (*kernel)(std::uint16_t *, const std::uint16_t *, std::size_t);
        std::uint16_t x, y;
    } kRows[] = {
        {"tanh 0", a::tanh_fp16, 0x0000, 0x0000},
        {"tanh -0", a::tanh_fp16, 0x8000, 0x8000},
        {"tanh 0.25 by the polynomial", a::tanh_fp16, 0x3400, poly(0x3400)},
        {"tanh 0.2498779 by the odd cubic", a::tanh_fp16, 0x33FF, cubic(0x33FF)},
        {"tanh 0.2517090 by the polynomial", a::tanh_fp16, 0x3407, poly(0x3407)},
        {"tanh 0.2496338 by the odd cubic", a::tanh_fp16, 0x33FD, cubic(0x33FD)},
        {"tanh -0.25 by the polynomial", a::tanh_fp16, 0xB400, static_cast<std::uint16_t>(poly(0x3400) | 0x8000)},
        {"tanh 5", a::tanh_fp16, 0x4500, 0x3C00},
        {"tanh 7", a::tanh_fp16, 0x4700, 0x3C00},
        {"tanh -65504", a::tanh_fp16, 0xFBFF, 0xBC00},
        {"tanh inf", a::tanh_fp16, 0x7C00, 0x3C00},
        {"tanh NaN", a::tanh_fp16, 0x7E00, 0x3C00},
        {"tanh negative NaN", a::tanh_fp16, 0xFE00, 0xBC00},
        {"sigmoid 0", a::sigmoid_fp16, 0x0000, 0x3800},
        {"sigmoid NaN", a::sigmoid_fp16, 0x7E00, 0x3C00},
        {"sigmoid negative NaN", a::sigmoid_fp16, 0xFC01, 0x0000},
        {"sigmoid -inf", a::sigmoid_fp16, 0xFC00, 0x0000},
        {"sigmoid 100", a::sigmoid_fp16, 0x5640, 0x3C00},
        {"sigmoid -100", a::sigmoid_fp16, 0xD640, 0x0000},
        {"gelu 0", a::gelu_fp16, 0x0000, 0x0000},
        {"gelu 100", a::gelu_fp16, 0x5640, 0x5640},
        {"gelu -100 is a negative zero", a::gelu_fp16, 0xD640, 0x8000},
        {"hard swish -3", a::hard_swish_fp16, 0xC200, 0x8000},
        {"hard swish -100", a::hard_swish_fp16, 0xD640, 0x8000},
        {"hard swish 0", a::hard_swish_fp16, 0x0000, 0x0000},
        // x / 6 is not rounded to a half: 100 x 0.16662598 x 6 = 99.9756 rounds to 100.0 (rounding x / 6 first
        // would give 99.9375).
        {"hard swish 100", a::hard_swish_fp16, 0x5640, 0x5640},
    };
    for (const auto &r : kRows)
        EXPECT_EQ(one(r.kernel, r.x), r.y) << r.what;
}

TEST(F16ActRows, ScaledFunctionsAtTheirStatedPoints) {
    const auto elu = [](float alpha, std::uint16_t x) {
        std::uint16_t y = 0;
        a::elu_fp16(&y, &x, 1, alpha);
        return y;
    };
    const auto softplus = [](float beta, float threshold, std::uint16_t x) {
        std::uint16_t y = 0;
        a::softplus_fp16(&y, &x, 1, softplus_params(beta, threshold));
        return m::value(y);
    };
    const auto hardsigmoid = [](std::uint16_t x) {
        std::uint16_t y = 0;
        a::hardsigmoid_fp16(&y, &x, 1, m::beta_half(0.2f), 0.5f);
        return y;
    };
    // elu(-20) is -alpha; below the exponential's range as well; alpha 0 leaves max(0, x).
    EXPECT_EQ(elu(1.0f, 0xCD00), 0xBC00);
    EXPECT_EQ(elu(0.5f, 0xCD00), 0xB800);
    EXPECT_EQ(elu(1.0f, 0xD5A0), 0xBC00); // -90, just past the exponential's range
    EXPECT_EQ(elu(1.0f, 0xD780), 0xBC00); // -120
    EXPECT_EQ(elu(1.0f, 0xFBFF), 0xBC00); // -65504
    EXPECT_EQ(elu(1.0f, 0x7BFF), 0x7BFF);
    EXPECT_EQ(elu(0.0f, 0xC200), 0x0000);
    EXPECT_EQ(elu(0.0f, 0xFBFF), 0x0000);
    EXPECT_EQ(elu(0.0f, 0x4000), 0x4000);
    EXPECT_EQ(elu(1.0f, 0x7E00), 0x7E00);
    // softplus with beta 1: the quartic's 0.7031 at 0, the line at 6, the exponential at -3; a threshold
    // of 10 is taken as 5, so 7 lies on the line.
    EXPECT_EQ(softplus(1.0f, 20.0f, 0x0000), 0.703125);
    EXPECT_EQ(softplus(1.0f, 20.0f, 0x4600), 6.0);
    EXPECT_NEAR(softplus(1.0f, 20.0f, 0xC200), 0.0498, 1e-4);
    EXPECT_EQ(softplus(1.0f, 10.0f, 0x4700), 7.0);
    EXPECT_EQ(softplus(1.0f, 20.0f, 0xD640), 0.0); // -100
    EXPECT_EQ(softplus(1.0f, 20.0f, 0xFBFF), 0.0);
    // hard sigmoid 0.2 x + 0.5: alpha as a half is 0.19995117, so -2.5 leaves 2^-13 above the clamp;
    // -3 reaches it.
    EXPECT_EQ(hardsigmoid(0x0000), 0x3800);
    EXPECT_EQ(hardsigmoid(0x4100), 0x3C00);
    EXPECT_EQ(hardsigmoid(0xC100), 0x0800);
    EXPECT_EQ(hardsigmoid(0x4200), 0x3C00);
    EXPECT_EQ(hardsigmoid(0xC200), 0x0000);
}

} // namespace
