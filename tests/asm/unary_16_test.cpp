// The 16-bit unary kernels: fast forms against the scalar references over all 65536 codes on the best and
// fallback targets; each function against the true one over all codes; the points where the arithmetic is
// exact; the factor split.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "unary_16/unary_16.h"

namespace {

namespace u = kxn::unary16;

std::vector<std::uint16_t> all_codes() {
    std::vector<std::uint16_t> v(65536);
    for (int i = 0; i < 65536; ++i)
        v[i] = std::uint16_t(i);
    return v;
}

struct Quants {
    float in_scale;
    std::int32_t zi;
    float out_scale;
    std::int32_t zo;
};
const Quants kQuants[] = {
    {1.0f / 32768, 32768, 1.0f / 16384, 32768},
    {1.0f / 4096, 32768, 1.0f / 16384, 32768},
    {0.01f, 1000, 0.003f, 60000},
    {3.0f, 0, 0.5f, 7},
    {1e-6f, 40000, 1e-3f, 100},
    {300.0f, 65535, 1e-4f, 0},
    {float(std::numbers::pi / 32768), 32768, 1.0f / 16384, 32768},
};

KERNEL_TARGET_SUITE(Unary16Kernel);

TEST_P(Unary16Kernel, FastMatchesReferenceOnEveryCode) {
    const std::vector<std::uint16_t> in = all_codes();
    std::vector<std::uint16_t> fast(65536), ref(65536);
    auto same = [&](const char *what, const Quants &q) {
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(fast[i], ref[i]) << what << " code " << i << " in scale " << q.in_scale << " zi " << q.zi;
    };
    for (const Quants &q : kQuants) {
        const float recip = 1.0f / q.out_scale;
        const auto a = u::abs_params(q.in_scale, q.zi, recip, q.zo);
        u::abs_u16(fast.data(), in.data(), 65536, a);
        u::ref::abs_u16(ref.data(), in.data(), 65536, a);
        same("abs", q);
        const auto c = u::ceil_params(q.in_scale, q.zi, recip, q.zo);
        u::ceil_u16(fast.data(), in.data(), 65536, c);
        u::ref::ceil_u16(ref.data(), in.data(), 65536, c);
        same("ceil", q);
        const auto t = u::trig_params(q.in_scale, q.zi, recip, q.zo);
        u::asin_u16(fast.data(), in.data(), 65536, t);
        u::ref::asin_u16(ref.data(), in.data(), 65536, t);
        same("asin", q);
        u::atan_u16(fast.data(), in.data(), 65536, t);
        u::ref::atan_u16(ref.data(), in.data(), 65536, t);
        same("atan", q);
        for (bool sine : {false, true})
            for (bool sgn : {false, true}) {
                const auto cs = u::cos_sin_params(sine, q.in_scale, q.zi, q.out_scale, q.zo, sgn);
                u::cos_sin_u16(fast.data(), in.data(), 65536, cs);
                u::ref::cos_sin_u16(ref.data(), in.data(), 65536, cs);
                same(sine ? "sin" : "cos", q);
            }
    }
}

TEST_P(Unary16Kernel, TableMapMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    std::vector<std::uint16_t> table(65536), in(5003), fast(5003), ref(5003);
    for (auto &x : table)
        x = std::uint16_t(rng());
    for (auto &x : in)
        x = std::uint16_t(rng());
    for (std::size_t n : {std::size_t(5003), std::size_t(1024), std::size_t(3), std::size_t(0)}) {
        u::map_u16(fast.data(), in.data(), n, table.data());
        u::ref::map_u16(ref.data(), in.data(), n, table.data());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(fast[i], ref[i]) << i;
    }
    const std::uint16_t *codes = u::all_codes_u16();
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(codes[i], i);
}

// The largest distance, in output codes, of a kernel's results from the rounded true function.
int worst(const std::function<std::uint16_t(std::uint16_t)> &kernel, const std::function<double(double)> &f,
          const Quants &q, int skip_below = -1, int *at = nullptr) {
    int w = 0;
    for (int x = 0; x < 65536; ++x) {
        if (x <= skip_below) continue;
        const double real = f(double(q.in_scale) * (x - q.zi));
        const double code = std::min(65535.0, std::max(0.0, std::nearbyint(real / q.out_scale + q.zo)));
        const int d = std::abs(int(kernel(std::uint16_t(x))) - int(code));
        if (d > w) {
            w = d;
            if (at) *at = x;
        }
    }
    return w;
}

TEST(Unary16Accuracy, AbsAndCeilAreExactOrOneCode) {
    // Abs rounds once: within one code of the rounded |x| for every code, while the step ratio keeps its
    // multiplier in 32 bits (below 8192).
    for (const Quants &q : kQuants) {
        if (q.in_scale / q.out_scale >= 8192.0f) continue;
        const auto p = u::abs_params(q.in_scale, q.zi, 1.0f / q.out_scale, q.zo);
        EXPECT_LE(worst([&](std::uint16_t x) { return u::abs_code(x, p); }, [](double r) { return std::fabs(r); }, q),
                  1)
            << q.in_scale;
    }
    // Ceil onto a unit output grid is exact wherever the input step is a power of two.
    for (const Quants &q : {Quants{1.0f / 16, 0, 1.0f, 0}, Quants{0.5f, 100, 1.0f, 100},
                            Quants{0.25f, 30000, 1.0f, 30000}, Quants{4.0f, 10, 1.0f, 20}}) {
        const auto p = u::ceil_params(q.in_scale, q.zi, 1.0f / q.out_scale, q.zo);
        EXPECT_EQ(worst([&](std::uint16_t x) { return u::ceil_code(x, p); }, [](double r) { return std::ceil(r); }, q),
                  0)
            << q.in_scale;
    }
}

TEST(Unary16Accuracy, StatedPoints) {
    struct Point {
        const char *what;
        std::function<std::uint16_t(std::uint16_t)> k;
        std::uint16_t x, expect;
        int tolerance;
    };
    const auto eq = u::abs_params(1.0f, 100, 1.0f, 5);
    const auto c1 = u::ceil_params(1.0f / 16, 0, 1.0f, 0);
    const auto c2 = u::ceil_params(0.5f, 100, 1.0f, 100);
    const auto as = u::trig_params(1.0f / 32768, 32768, 16384.0f, 32768);
    const auto at = u::trig_params(1.0f / 4096, 32768, 16384.0f, 32768);
    const float pi_step = float(std::numbers::pi / 32768);
    const auto co = u::cos_sin_params(false, pi_step, 32768, 1.0f / 16384, 32768, false);
    const auto si = u::cos_sin_params(true, pi_step, 32768, 1.0f / 16384, 32768, false);
    auto A = [](const u::AbsParams &p) { return [p](std::uint16_t x) { return u::abs_code(x, p); }; };
    auto C = [](const u::CeilParams &p) { return [p](std::uint16_t x) { return u::ceil_code(x, p); }; };
    auto S = [](const u::TrigParams &p) { return [p](std::uint16_t x) { return u::asin_code(x, p); }; };
    auto T = [](const u::TrigParams &p) { return [p](std::uint16_t x) { return u::atan_code(x, p); }; };
    auto K = [](const u::CosSinParams &p) { return [p](std::uint16_t x) { return u::cos_sin_code(x, p); }; };
    const auto code = [](double v) { return std::uint16_t(std::lround(v * 16384 + 32768)); };
    // The first and last table entries, requantized: Q15 radians to codes of 1/16384 halves them.
    const auto table_code = [](int e) { return std::uint16_t(32768 + (e + 1) / 2); };
    const std::uint16_t half = std::uint16_t(32768 + 16384);
    const Point points[] = {
        {"abs at zi", A(eq), 100, 5, 0},
        {"abs below", A(eq), 90, 15, 0},
        {"abs above", A(eq), 110, 15, 0},
        {"abs saturates", A(u::abs_params(1.0f, 0, 1.0f, 60000)), 65535, 65535, 0},
        {"ceil 0", C(c1), 0, 0, 0},
        {"ceil 1/16", C(c1), 1, 1, 0},
        {"ceil 1", C(c1), 16, 1, 0},
        {"ceil 17/16", C(c1), 17, 2, 0},
        {"ceil -1.5", C(c2), 97, 99, 0},
        {"asin 0", S(as), 32768, 32768, 0},
        {"asin 0.25", S(as), 32768 + 8192, code(std::asin(0.25)), 1},
        {"asin -0.25", S(as), 32768 - 8192, code(-std::asin(0.25)), 1},
        {"asin table start", S(as), std::uint16_t(32768 + 26214), table_code(u::kAsinTable[0]), 0},
        {"asin largest", S(as), 65535, table_code(u::kAsinTable[204]), 0},
        {"atan 0", T(at), 32768, 32768, 0},
        {"atan 1", T(at), 32768 + 4096, code(std::numbers::pi / 4), 0},
        {"atan -1", T(at), 32768 - 4096, code(-std::numbers::pi / 4), 0},
        // The arithmetic as it stands lands two codes low at 2.0 (the polynomial runs 3 Q15 units high at
        // 0.5 and pi/2 is rounded down) and at the quarter turn (the fold stops one angle step short).
        {"atan 2", T(at), 32768 + 8192, code(std::atan(2.0)), 2},
        {"atan 8", T(at), 32768 + 32767, code(std::atan(32767.0 / 4096)), 1},
        {"atan -8", T(at), 0, code(-std::atan(8.0)), 1},
        {"cos 0", K(co), 32768, half, 1},
        {"cos pi/4", K(co), 32768 + 8192, code(std::sqrt(0.5)), 1},
        {"cos -pi/4", K(co), 32768 - 8192, code(std::sqrt(0.5)), 1},
        {"cos pi/2", K(co), 32768 + 16384, 32768, 2},
        {"cos -pi", K(co), 0, 16384, 1},
        {"sin 0", K(si), 32768, 32768, 0},
        {"sin pi/4", K(si), 32768 + 8192, code(std::sqrt(0.5)), 1},
        {"sin -pi/4", K(si), 32768 - 8192, code(-std::sqrt(0.5)), 1},
        {"sin pi/2", K(si), 32768 + 16384, half, 2},
        {"sin -pi", K(si), 0, 32768, 1},
    };
    for (const Point &p : points)
        EXPECT_LE(std::abs(int(p.k(p.x)) - int(p.expect)), p.tolerance)
            << p.what << ": got " << p.k(p.x) << ", want " << p.expect;
    // Results approach but never pass the codes of +-pi/2.
    for (int x = 0; x < 65536; ++x) {
        const int r = u::atan_code(std::uint16_t(x), at);
        ASSERT_LT(std::abs(r - 32768), int(std::lround(std::numbers::pi / 2 * 16384))) << x;
    }
}

// Over all codes of the quantizations the edge cases use: the distance from the rounded true function.
// Cosine and sine fold the angle one step short of the half turn and carry their polynomials' error, the
// arctangent its two polynomials'; the arcsine's table covers 64 codes per entry near 1.
TEST(Unary16Accuracy, TrueFunctionOverEveryCode) {
    const Quants trig = {float(std::numbers::pi / 32768), 32768, 1.0f / 16384, 32768};
    const auto co = u::cos_sin_params(false, trig.in_scale, trig.zi, trig.out_scale, trig.zo, false);
    const auto si = u::cos_sin_params(true, trig.in_scale, trig.zi, trig.out_scale, trig.zo, false);
    EXPECT_LE(
        worst([&](std::uint16_t x) { return u::cos_sin_code(x, co); }, [](double r) { return std::cos(r); }, trig), 3);
    EXPECT_LE(
        worst([&](std::uint16_t x) { return u::cos_sin_code(x, si); }, [](double r) { return std::sin(r); }, trig), 3);
    const Quants at = {1.0f / 4096, 32768, 1.0f / 16384, 32768};
    const auto ta = u::trig_params(at.in_scale, at.zi, 1.0f / at.out_scale, at.zo);
    EXPECT_LE(worst([&](std::uint16_t x) { return u::atan_code(x, ta); }, [](double r) { return std::atan(r); }, at),
              4);
    const Quants as = {1.0f / 32768, 32768, 1.0f / 16384, 32768};
    const auto tp = u::trig_params(as.in_scale, as.zi, 1.0f / as.out_scale, as.zo);
    // Below 0.8 (the polynomial): a few codes.
    int w = 0;
    for (int x = 32768 - 26213; x < 32768 + 26214; ++x)
        w = std::max(w, std::abs(int(u::asin_code(std::uint16_t(x), tp)) -
                                 int(std::lround(std::asin((x - 32768) / 32768.0) * 16384 + 32768))));
    EXPECT_LE(w, 4);
}

// Signed codes run in the unsigned order: the cosine of a signed input equals that of the unsigned input
// one half range up, flipped back.
TEST(Unary16Accuracy, SignedCodesKeepTheirMeaning) {
    const float step = float(std::numbers::pi / 32768);
    const auto us = u::cos_sin_params(true, step, 32768, 1.0f / 16384, 32768, false);
    const auto sg = u::cos_sin_params(true, step, 0, 1.0f / 16384, 0, true);
    for (int x = -32768; x < 32768; ++x) {
        const std::uint16_t s = u::cos_sin_code(std::uint16_t(std::int16_t(x)), sg);
        const std::uint16_t v = u::cos_sin_code(std::uint16_t(x + 32768), us);
        ASSERT_EQ(int(std::int16_t(s)), int(v) - 32768) << x;
    }
}

TEST(FactorSplit, Cases) {
    struct Case {
        float f;
        bool input_form;
        std::int64_t m;
        unsigned L, R;
    };
    const Case cases[] = {
        {1.0f, false, 16384, 1, 0},
        {0.5f, false, 16384, 0, 0},
        {0.25f, false, 16384, 0, 1},
        {1.5f, false, 24576, 1, 0},
        {0.25f, true, 16384, 1, 2},
        {std::ldexp(1.0f, -15), true, 16384, 1, 15},
        {std::ldexp(1.0f, -16), true, 16384, 0, 15},
        {1.99999f, false, 16384, 2, 0}, // the rounding carries into the exponent
    };
    for (const Case &c : cases) {
        const u::Split s = u::factor_split(c.f, c.input_form);
        EXPECT_EQ(s.m, c.m) << c.f;
        EXPECT_EQ(s.L, c.L) << c.f;
        EXPECT_EQ(s.R, c.R) << c.f;
    }
}

// --- every kernel of the family's list against its reference ---

// One call of any kernel of the list: the codes, their count, the quantization each kernel's parameters are
// built from, and the table of the mapping kernel.
struct Unary16Call {
    std::size_t n;
    const std::uint16_t *in;
    Quants q;
    bool sine, signed_codes;
    const std::uint16_t *table;
};
void call_with(void (*f)(std::uint16_t *, const std::uint16_t *, std::size_t, const u::AbsParams &), void *out,
               const Unary16Call &c) {
    f(static_cast<std::uint16_t *>(out), c.in, c.n, u::abs_params(c.q.in_scale, c.q.zi, 1.0f / c.q.out_scale, c.q.zo));
}
void call_with(void (*f)(std::uint16_t *, const std::uint16_t *, std::size_t, const u::CeilParams &), void *out,
               const Unary16Call &c) {
    f(static_cast<std::uint16_t *>(out), c.in, c.n, u::ceil_params(c.q.in_scale, c.q.zi, 1.0f / c.q.out_scale, c.q.zo));
}
void call_with(void (*f)(std::uint16_t *, const std::uint16_t *, std::size_t, const u::TrigParams &), void *out,
               const Unary16Call &c) {
    f(static_cast<std::uint16_t *>(out), c.in, c.n, u::trig_params(c.q.in_scale, c.q.zi, 1.0f / c.q.out_scale, c.q.zo));
}
void call_with(void (*f)(std::uint16_t *, const std::uint16_t *, std::size_t, const u::CosSinParams &), void *out,
               const Unary16Call &c) {
    f(static_cast<std::uint16_t *>(out), c.in, c.n,
      u::cos_sin_params(c.sine, c.q.in_scale, c.q.zi, c.q.out_scale, c.q.zo, c.signed_codes));
}
void call_with(void (*f)(std::uint16_t *, const std::uint16_t *, std::size_t, const std::uint16_t *), void *out,
               const Unary16Call &c) {
    f(static_cast<std::uint16_t *>(out), c.in, c.n, c.table);
}
template <auto F> void unary16_erased(void *out, const Unary16Call &c) {
    call_with(F, out, c);
}

using ListedUnary16 = kernel_test::ListedForms<Unary16Call>;
const ListedUnary16 kUnary16s[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &unary16_erased<&u::name>, &unary16_erased<&u::ref::name>},
#include "unary_16/unary_16_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(Unary16List);

// Counts that end inside a vector, on its edge and past it, random codes, every quantization of the table
// above, both functions and both code orders of the sine-cosine kernel: the guard past n keeps its pattern in both
// forms.
TEST_P(Unary16List, EveryKernelMatchesItsReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    std::vector<std::uint16_t> table(65536);
    for (auto &x : table)
        x = static_cast<std::uint16_t>(rng());
    constexpr std::size_t kGuardWords = 64;
    for (const ListedUnary16 &k : kUnary16s)
        for (std::size_t n : {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 4099}) {
            std::vector<std::uint16_t> in(n + 1);
            for (auto &x : in)
                x = static_cast<std::uint16_t>(rng());
            const Unary16Call c{
                n, in.data(), kQuants[rng() % std::size(kQuants)], rng() % 2 != 0, rng() % 2 != 0, table.data()};
            ASSERT_TRUE(kernel_test::forms_agree(k.fast, k.ref, c, (2 * n + 3) / 4 + kGuardWords))
                << k.name << " n " << n << " in scale " << c.q.in_scale << " zi " << c.q.zi << " out scale "
                << c.q.out_scale << " zo " << c.q.zo << (c.sine ? " sine" : "")
                << (c.signed_codes ? " signed codes" : "");
        }
}

} // namespace
