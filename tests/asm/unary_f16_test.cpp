// The fp16 unary kernels: the fast forms against the scalar references over all 65536 codes (floor
// division over every dividend against a spread of divisors), the rounding family against the C
// library's ceil, floor and nearest-even rounding on every finite code, the reciprocal within one unit in
// the last place of 1/x over its stated range, floor division against the exact quotient, and the rows
// the definitions fix.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel_test_util.h"
#include "models/f16act_model.h"
#include "models/f16unary_model.h"
#include "unary_f16/trig_elem.h"
#include "unary_f16/unary_f16.h"

namespace {

namespace u = kxn::f16unary;
namespace m = fx::f16model;
using Codes = std::vector<std::uint16_t>;
using Unary = void (*)(std::uint16_t *, const std::uint16_t *, std::size_t);

Codes all_codes() {
    Codes v(65536);
    for (int i = 0; i < 65536; ++i)
        v[i] = static_cast<std::uint16_t>(i);
    return v;
}

struct UnaryFn {
    const char *name;
    Unary fast, ref;
};
const UnaryFn kUnary[] = {
    {"abs", u::abs_fp16, u::ref::abs_fp16},       {"neg", u::neg_fp16, u::ref::neg_fp16},
    {"ceil", u::ceil_fp16, u::ref::ceil_fp16},    {"floor", u::floor_fp16, u::ref::floor_fp16},
    {"round", u::round_fp16, u::ref::round_fp16}, {"sign", u::sign_fp16, u::ref::sign_fp16},
    {"recip", u::recip_fp16, u::ref::recip_fp16}, {"exp", u::exp_fp16, u::ref::exp_fp16},
    {"log", u::log_fp16, u::ref::log_fp16},       {"sin", u::sin_fp16, u::ref::sin_fp16},
    {"cos", u::cos_fp16, u::ref::cos_fp16},       {"asin", u::asin_fp16, u::ref::asin_fp16},
    {"atan", u::atan_fp16, u::ref::atan_fp16},    {"sqrt", u::sqrt_fp16, u::ref::sqrt_fp16},
    {"rsqrt", u::rsqrt_fp16, u::ref::rsqrt_fp16},
};

KERNEL_TARGET_SUITE(F16UnaryKernel);

// Every code, unaligned short runs (nothing written past n) and in-place calls.
TEST_P(F16UnaryKernel, FastEqualsReferenceOnEveryCode) {
    const Codes in = all_codes();
    for (const UnaryFn &f : kUnary) {
        Codes fast(65536), ref(65536);
        f.fast(fast.data(), in.data(), 65536);
        f.ref(ref.data(), in.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(fast[i], ref[i]) << f.name << " code 0x" << std::hex << i;
        Codes got(12, 0x5A5A);
        f.fast(got.data() + 1, in.data() + 0x3BF1, 9);
        EXPECT_EQ(got[0], 0x5A5A);
        EXPECT_EQ(got[10], 0x5A5A) << f.name;
        Codes inplace(in.begin() + 0xB000, in.begin() + 0xB000 + 100);
        f.fast(inplace.data(), inplace.data(), inplace.size());
        for (std::size_t i = 0; i < inplace.size(); ++i)
            ASSERT_EQ(inplace[i], ref[0xB000 + i]) << f.name << " in place " << i;
    }
}

TEST_P(F16UnaryKernel, FloorDivisionFastEqualsReference) {
    const Codes a = all_codes();
    for (const std::uint16_t d : {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x3C00, 0x4000, 0xC000, 0x3555, 0x4248,
                                  0x3800, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00, 0x1234, 0xB0F3}) {
        const Codes b(65536, d);
        Codes fast(65536), ref(65536);
        u::floor_div_fp16(fast.data(), a.data(), b.data(), 65536);
        u::ref::floor_div_fp16(ref.data(), a.data(), b.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(fast[i], ref[i]) << std::hex << "0x" << i << " / 0x" << d;
        // Divisor sweep: every code divides a fixed dividend.
        const Codes x(65536, d);
        u::floor_div_fp16(fast.data(), x.data(), a.data(), 65536);
        u::ref::floor_div_fp16(ref.data(), x.data(), a.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(fast[i], ref[i]) << std::hex << "0x" << d << " / 0x" << i;
    }
}

TEST_P(F16UnaryKernel, PowerFastEqualsReference) {
    const Codes x = all_codes();
    for (const std::uint16_t y : {0x0000, 0x8000, 0x3C00, 0x4200, 0xBC00, 0x3800, 0xC500, 0x4900, 0x2E66, 0x7C00,
                                  0xFC00, 0x7E00, 0x0001, 0x5640}) {
        const Codes e(65536, y);
        Codes fast(65536), ref(65536);
        u::pow_fp16(fast.data(), x.data(), e.data(), 65536);
        u::ref::pow_fp16(ref.data(), x.data(), e.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(fast[i], ref[i]) << std::hex << "0x" << i << " ^ 0x" << y;
    }
    // Exponent sweep: every code as the power of a fixed base (the products y ln x reach both saturations),
    // also written over the exponents, where a vector holds bases inside and outside the construction.
    for (const std::uint16_t b : {0x3C01, 0x4000, 0x3800, 0x5A00, 0x0001, 0x7BFF, 0x3555, 0x2E66, 0x8000, 0xC000}) {
        Codes base(65536, b);
        for (std::size_t i = 0; i < base.size(); i += 5)
            base[i] = static_cast<std::uint16_t>(b ^ 0x8000);
        Codes fast(65536), ref(65536);
        u::ref::pow_fp16(ref.data(), base.data(), x.data(), 65536);
        Codes over = x;
        u::pow_fp16(over.data(), base.data(), over.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(over[i], ref[i]) << std::hex << "0x" << base[i] << " ^ 0x" << i;
    }
}

// The power construction near the true power over positive bases: the logarithm's polynomial and the
// exponential's correction each err by about 2^-12 relative, the first growing with |y ln x|.
TEST(F16UnaryModel, PowerStaysNearTheTruePower) {
    const Codes x = all_codes();
    for (const std::uint16_t y : {0x3C00, 0x4200, 0xBC00, 0x3800, 0xC500, 0x4900, 0x2E66, 0x0001}) {
        const Codes e(65536, y);
        Codes out(65536);
        u::pow_fp16(out.data(), x.data(), e.data(), 65536);
        for (int i = 1; i < 0x7C00; ++i) {
            const double want = std::pow(m::value(static_cast<std::uint16_t>(i)), m::value(y));
            if (want > 60000 || want < 1e-4) continue;
            const double t = std::fabs(std::log(want));
            ASSERT_LE(std::fabs(m::value(out[i]) - want), want * (2e-3 + 5e-4 * t) + 6e-8)
                << std::hex << "0x" << i << " ^ 0x" << y << " gave 0x" << out[i];
        }
    }
}

// exp and the power code for code against the construction's model (models/f16unary_model.h: 64-bit
// products, the floors spelled out, halves rounded by search), which shares no arithmetic with the kernels:
// exp over every code, the power over every base with a spread of exponents and every exponent with a few
// bases.
TEST(F16UnaryModel, ExpAndPowerFollowTheirConstruction) {
    namespace um = fx::f16unary_model;
    const Codes in = all_codes();
    Codes e(65536);
    u::exp_fp16(e.data(), in.data(), 65536);
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(e[i], um::exp(static_cast<std::uint16_t>(i))) << "exp 0x" << std::hex << i;
    Codes out(65536);
    for (const std::uint16_t y : {0x3C00, 0x4200, 0xBC00, 0x3800, 0xC500, 0x4900, 0x2E66, 0x0001, 0x5640, 0xB5C3}) {
        const Codes ys(65536, y);
        u::pow_fp16(out.data(), in.data(), ys.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(out[i], um::pow(static_cast<std::uint16_t>(i), y)) << std::hex << "0x" << i << " ^ 0x" << y;
    }
    for (const std::uint16_t b : {0x3C01, 0x4000, 0x3800, 0x5A00, 0x0001, 0x7BFF, 0x3555}) {
        const Codes bs(65536, b);
        u::pow_fp16(out.data(), bs.data(), in.data(), 65536);
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(out[i], um::pow(b, static_cast<std::uint16_t>(i))) << std::hex << "0x" << b << " ^ 0x" << i;
    }
}

// exp and log near their true values over the finite codes where the results are finite halves.
TEST(F16UnaryModel, ExpAndLogStayNearTheTrueValues) {
    const Codes in = all_codes();
    Codes e(65536), l(65536);
    u::exp_fp16(e.data(), in.data(), 65536);
    u::log_fp16(l.data(), in.data(), 65536);
    for (int i = 0; i < 65536; ++i) {
        const double x = m::value(static_cast<std::uint16_t>(i));
        if (!std::isfinite(x)) continue;
        const double ex = std::exp(x);
        if (ex < 60000 && ex > 1e-4) {
            ASSERT_LE(std::fabs(m::value(e[i]) - ex), ex * 2e-3) << "exp 0x" << std::hex << i << " gave 0x" << e[i];
        }
        if (ex > 65520) {
            ASSERT_EQ(e[i], 0x7C00) << "exp 0x" << std::hex << i;
        }
        if (x > 0) {
            const double lx = std::log(x);
            ASSERT_LE(std::fabs(m::value(l[i]) - lx), std::fabs(lx) * 1e-3 + 1e-4) << "log 0x" << std::hex << i;
        }
    }
}

// sqrt and rsqrt within one unit in the last place of the correctly rounded value on every positive
// finite code.
TEST(F16UnaryModel, RootsWithinOneUnitOfTheRoundedValue) {
    const Codes in = all_codes();
    Codes s(65536), r(65536);
    u::sqrt_fp16(s.data(), in.data(), 65536);
    u::rsqrt_fp16(r.data(), in.data(), 65536);
    for (int i = 1; i < 0x7C00; ++i) {
        const double x = m::value(static_cast<std::uint16_t>(i));
        const int ds = std::abs(int(s[i]) - int(m::nearest(std::sqrt(x))));
        const int dr = std::abs(int(r[i]) - int(m::nearest(1 / std::sqrt(x))));
        ASSERT_LE(ds, 1) << "sqrt 0x" << std::hex << i << " gave 0x" << s[i];
        ASSERT_LE(dr, 1) << "rsqrt 0x" << std::hex << i << " gave 0x" << r[i];
    }
}

// The arcsine tables are the nearest halves of their formula.
TEST(F16UnaryModel, ArcsineTablesFollowTheirFormula) {
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(u::detail::kAsinA[i], m::nearest(std::asin(i / 32.0))) << i;
        EXPECT_EQ(u::detail::kAsinB[i], m::nearest(std::asin((i + 1) / 32.0) - std::asin(i / 32.0))) << i;
    }
    EXPECT_EQ(m::value(u::detail::kAsinA[1]), 0.03125);
    EXPECT_EQ(u::detail::kAsinA[31], m::nearest(1.3203));
    EXPECT_EQ(m::value(u::detail::kAsinB[0]), 0.03125);
    EXPECT_EQ(u::detail::kAsinB[31], m::nearest(0.25073));
}

// Symmetries on every code, and each function near its true value where the construction is meant to
// be: sine and cosine below 2 pi (the turn count is a half, so larger arguments lose phase), arcsine on
// [-1, 1], arctangent everywhere finite.
TEST(F16UnaryModel, TrigonometryStaysNearTheTrueValues) {
    const Codes in = all_codes();
    Codes s(65536), c(65536), as(65536), at(65536);
    u::sin_fp16(s.data(), in.data(), 65536);
    u::cos_fp16(c.data(), in.data(), 65536);
    u::asin_fp16(as.data(), in.data(), 65536);
    u::atan_fp16(at.data(), in.data(), 65536);
    for (int i = 0; i < 0x8000; ++i) {
        if (i >= 0x7C00) continue;
        ASSERT_EQ(s[i | 0x8000], s[i] ^ 0x8000) << "sin(-x) at 0x" << std::hex << i;
        ASSERT_EQ(c[i | 0x8000], c[i]) << "cos(-x) at 0x" << std::hex << i;
        if (i != 0 && i <= 0x7C00) {
            ASSERT_EQ(at[i | 0x8000], at[i] | 0x8000) << "atan(-x) at 0x" << std::hex << i;
        }
    }
    for (int i = 0; i < 65536; ++i) {
        const double x = m::value(static_cast<std::uint16_t>(i));
        if (!std::isfinite(x)) {
            ASSERT_TRUE(m::is_nan(s[i]) && m::is_nan(c[i]) && m::is_nan(as[i])) << std::hex << i;
            continue;
        }
        if (std::fabs(x) < 6.28) {
            ASSERT_LE(std::fabs(m::value(s[i]) - std::sin(x)), 2.5e-3) << "sin 0x" << std::hex << i;
            ASSERT_LE(std::fabs(m::value(c[i]) - std::cos(x)), 2.5e-3) << "cos 0x" << std::hex << i;
        }
        if (std::fabs(x) <= 1) {
            // The chord between the table's knots, which the construction interpolates.
            const double y = 32 * std::fabs(x), k = std::min(std::floor(y), 31.0);
            const double chord = std::asin(k / 32) + (y - k) * (std::asin((k + 1) / 32) - std::asin(k / 32));
            ASSERT_LE(std::fabs(m::value(as[i]) - std::copysign(chord, x)), 2e-3) << "asin 0x" << std::hex << i;
        }
        ASSERT_LE(std::fabs(m::value(at[i]) - std::atan(x)), 2e-3) << "atan 0x" << std::hex << i;
    }
}

// Every code against a spread of codes in each relation, as tile rows; bytes between the 128-code rows
// stay untouched; and the not-equal halves.
TEST_P(F16UnaryKernel, ComparisonsFastEqualReference) {
    const Codes a = all_codes();
    for (const std::uint16_t y : {0x0000, 0x8000, 0x3C00, 0xBC00, 0x7C00, 0xFC00, 0x7E00, 0x7D01, 0x0001, 0x7BFF}) {
        const Codes b(65536, y);
        for (unsigned r = 0; r < 6; ++r) {
            const auto rel = static_cast<u::CompareRel>(r);
            std::vector<std::uint8_t> fast(65536 * 2, 0xA5), ref(65536 * 2, 0xA5);
            u::compare_fp16_rows(fast.data(), a.data(), b.data(), 512, rel);
            u::ref::compare_fp16_rows(ref.data(), a.data(), b.data(), 512, rel);
            ASSERT_EQ(fast, ref) << "relation " << r << " against 0x" << std::hex << y;
            for (std::size_t row = 0; row < 512; ++row)
                ASSERT_EQ(fast[row * 256 + 128], 0xA5);
        }
        Codes fast(65536), ref(65536);
        u::not_equal_fp16(fast.data(), a.data(), b.data(), 65536);
        u::ref::not_equal_fp16(ref.data(), a.data(), b.data(), 65536);
        ASSERT_EQ(fast, ref) << std::hex << y;
    }
}

TEST_P(F16UnaryKernel, IsInfFastEqualsReference) {
    const Codes a = all_codes();
    for (const bool p : {false, true})
        for (const bool n : {false, true}) {
            std::vector<std::uint8_t> fast(65536 * 2, 0xA5), ref(65536 * 2, 0xA5);
            u::isinf_fp16_rows(fast.data(), a.data(), 512, p, n);
            u::ref::isinf_fp16_rows(ref.data(), a.data(), 512, p, n);
            ASSERT_EQ(fast, ref) << p << n;
        }
}

TEST(F16UnaryRows, ComparisonRows) {
    using R = u::CompareRel;
    const struct {
        R rel;
        std::uint16_t a, b;
        bool holds;
    } kRows[] = {
        {R::eq, 0x0000, 0x8000, false}, {R::ne, 0x0000, 0x8000, true},  {R::le, 0x8000, 0x0000, false},
        {R::ge, 0x0000, 0x8000, false}, {R::eq, 0x7E00, 0x7E00, false}, {R::ne, 0x7E00, 0x7E00, true},
        {R::ne, 0x7E00, 0x3C00, true},  {R::lt, 0x7E00, 0x3C00, false}, {R::gt, 0x3C00, 0x7E00, false},
        {R::le, 0x7E00, 0x7E00, false}, {R::ge, 0x7E00, 0x3C00, false}, {R::eq, 0x7C00, 0x7C00, true},
        {R::lt, 0xFC00, 0x3C00, true},  {R::lt, 0x3C00, 0x4000, true},  {R::gt, 0x4000, 0xC000, true},
        {R::lt, 0x8000, 0x0000, false},
    };
    for (const auto &r : kRows)
        EXPECT_EQ(u::compare_rel(r.rel, r.a, r.b), r.holds)
            << unsigned(r.rel) << std::hex << " 0x" << r.a << " 0x" << r.b;
}

// The vector forms of ceil, floor and round against the C library on every finite code (the signed
// zeros as the library gives them).
TEST(F16UnaryModel, RoundingFamilyEqualsTheLibraryOnFiniteCodes) {
    const Codes in = all_codes();
    Codes c(65536), f(65536), r(65536);
    u::ref::ceil_fp16(c.data(), in.data(), 65536);
    u::ref::floor_fp16(f.data(), in.data(), 65536);
    u::ref::round_fp16(r.data(), in.data(), 65536);
    for (int i = 0; i < 65536; ++i) {
        const double v = m::value(static_cast<std::uint16_t>(i));
        if (!std::isfinite(v)) {
            if (!std::isnan(v)) {
                EXPECT_EQ(c[i], i);
                EXPECT_EQ(f[i], i);
                EXPECT_EQ(r[i], i);
            }
            continue;
        }
        ASSERT_EQ(c[i], m::nearest(std::ceil(v))) << "ceil 0x" << std::hex << i;
        ASSERT_EQ(f[i], m::nearest(std::floor(v))) << "floor 0x" << std::hex << i;
        ASSERT_EQ(r[i], m::nearest(std::nearbyint(v))) << "round 0x" << std::hex << i;
    }
}

// Distance in units of the last place of the half nearest to want.
double ulps(std::uint16_t got, double want) {
    const std::uint16_t n = m::nearest(want);
    const double unit = m::value(static_cast<std::uint16_t>((n & 0x7FFF) + 1)) - m::value(n & 0x7FFF);
    return std::fabs(m::value(got) - want) / unit;
}

TEST(F16UnaryModel, ReciprocalWithinOneUnitOverItsRange) {
    const Codes in = all_codes();
    Codes out(65536);
    u::recip_fp16(out.data(), in.data(), 65536);
    for (int i = 0; i < 65536; ++i) {
        const std::uint16_t a = i & 0x7FFF;
        if (a < 0x0101 || a > 0x7400) continue; // 0x7400 is 16384
        const double want = 1.0 / m::value(static_cast<std::uint16_t>(i));
        ASSERT_LE(ulps(out[i], want), 1.0) << "1/0x" << std::hex << i << " gave 0x" << out[i];
        ASSERT_EQ(out[i] & 0x8000, i & 0x8000);
    }
}

// floor(a / b) is the floor of the quotient within the single-precision rounding the construction carries
// (a relative 2^-21 either way, which also lets an exact integer floor one below), rounded to half; a zero divisor of a
// nonzero dividend gives the signed infinity.
TEST(F16UnaryModel, FloorDivisionIsTheFloorOfTheQuotient) {
    auto rng = kernel_test::seeded_rng();
    const int n = 200000;
    Codes a(n), b(n), out(n);
    for (int i = 0; i < n; ++i) {
        do
            a[i] = static_cast<std::uint16_t>(rng());
        while ((a[i] & 0x7C00) == 0x7C00);
        do
            b[i] = static_cast<std::uint16_t>(rng());
        while ((b[i] & 0x7C00) == 0x7C00);
        if (i % 7 == 0) b[i] = static_cast<std::uint16_t>((rng() & 0x8000) | ((rng() % 9 + 14) << 10));
    }
    u::floor_div_fp16(out.data(), a.data(), b.data(), n);
    for (int i = 0; i < n; ++i) {
        const double x = m::value(a[i]), y = m::value(b[i]);
        if (x == 0) continue; // 0 / y: the documented oddities, in the rows below
        if (y == 0) {
            const bool negative = (a[i] ^ b[i]) & 0x8000;
            ASSERT_EQ(out[i], negative ? 0xFC00 : 0x7C00);
            continue;
        }
        const double q = x / y, eps = std::ldexp(std::fabs(q), -21);
        const std::uint16_t lo = m::nearest(std::floor(q - eps)), hi = m::nearest(std::floor(q + eps));
        ASSERT_TRUE(out[i] == lo || out[i] == hi)
            << std::hex << "0x" << a[i] << " / 0x" << b[i] << " gave 0x" << out[i] << " want 0x" << lo;
    }
}

std::uint16_t one(Unary k, std::uint16_t x) {
    std::uint16_t y = 0;
    k(&y, &x, 1);
    return y;
}

TEST(F16UnaryRows, ValuesTheDefinitionsFix) {
    const struct {
        Unary k;
        std::uint16_t in, out;
    } kRows[] = {
        {u::ceil_fp16, 0x34CD, 0x3C00},  {u::ceil_fp16, 0xB4CD, 0x8000},  {u::ceil_fp16, 0x0001, 0x3C00},
        {u::ceil_fp16, 0x0000, 0x0000},  {u::ceil_fp16, 0x8000, 0x8000},  {u::ceil_fp16, 0x4100, 0x4200},
        {u::ceil_fp16, 0xC100, 0xC000},  {u::ceil_fp16, 0x63D1, 0x63D2},  {u::floor_fp16, 0xB4CD, 0xBC00},
        {u::floor_fp16, 0x8000, 0x8000}, {u::floor_fp16, 0x0000, 0x0000}, {u::floor_fp16, 0x399A, 0x0000},
        {u::floor_fp16, 0xC100, 0xC200}, {u::floor_fp16, 0x8001, 0xBC00}, {u::round_fp16, 0x3800, 0x0000},
        {u::round_fp16, 0xB800, 0x8000}, {u::round_fp16, 0x3A00, 0x3C00}, {u::round_fp16, 0x3E00, 0x4000},
        {u::round_fp16, 0x4100, 0x4000}, {u::round_fp16, 0xC100, 0xC000}, {u::round_fp16, 0x4200, 0x4200},
        {u::round_fp16, 0x6402, 0x6402}, {u::round_fp16, 0x7BFF, 0x7BFF}, {u::round_fp16, 0x7C00, 0x7C00},
        {u::ceil_fp16, 0xFC00, 0xFC00},  {u::abs_fp16, 0x8000, 0x0000},   {u::neg_fp16, 0x0000, 0x8000},
        {u::abs_fp16, 0xFD23, 0x7D23},   {u::neg_fp16, 0x7D23, 0xFD23},   {u::sign_fp16, 0x0000, 0x0000},
        {u::sign_fp16, 0x8000, 0x0000},  {u::sign_fp16, 0x7E00, 0x0000},  {u::sign_fp16, 0xFC00, 0xBC00},
        {u::sign_fp16, 0x9419, 0xBC00},  {u::sign_fp16, 0x0001, 0x3C00},  {u::recip_fp16, 0x3C00, 0x3C00},
        {u::recip_fp16, 0x4000, 0x3800}, {u::recip_fp16, 0x4200, 0x3555}, {u::recip_fp16, 0xBC00, 0xBC00},
        {u::recip_fp16, 0x0000, 0x7BFF}, {u::recip_fp16, 0x8000, 0xFBFF}, {u::recip_fp16, 0x0100, 0x7BFF},
        {u::recip_fp16, 0x0101, 0x7BF8}, {u::recip_fp16, 0x7400, 0x0400}, {u::recip_fp16, 0x7C00, 0x0000},
        {u::recip_fp16, 0xFC00, 0x8000}, {u::recip_fp16, 0x7D00, 0x7F00},
    };
    for (const auto &r : kRows) {
        EXPECT_EQ(one(r.k, r.in), r.out) << std::hex << "0x" << r.in;
    }
    const struct {
        Unary k;
        std::uint16_t in, out;
    } kExpLog[] = {
        {u::exp_fp16, 0x0000, 0x3C00}, {u::exp_fp16, 0x8000, 0x3C00}, {u::exp_fp16, 0x3C00, 0x4170},
        {u::exp_fp16, 0xBC00, 0x35E3}, {u::exp_fp16, 0x4900, 0x7561}, {u::exp_fp16, 0x4980, 0x7B4F},
        {u::exp_fp16, 0x4A00, 0x7C00}, {u::exp_fp16, 0x7C00, 0x7C00}, {u::exp_fp16, 0xFC00, 0x0000},
        {u::exp_fp16, 0xD800, 0x0000}, {u::exp_fp16, 0x7D00, 0x7F00}, {u::log_fp16, 0x3C00, 0x0000},
        {u::log_fp16, 0x4000, 0x398C}, {u::log_fp16, 0x3800, 0xB98C}, {u::log_fp16, 0x4200, 0x3C65},
        {u::log_fp16, 0x7BFF, 0x498C}, {u::log_fp16, 0x0001, 0xCC29}, {u::log_fp16, 0x0000, 0xFC00},
        {u::log_fp16, 0x8000, 0xFC00}, {u::log_fp16, 0xC000, 0x7E00}, {u::log_fp16, 0x7C00, 0x7C00},
    };
    const struct {
        Unary k;
        std::uint16_t in, out;
    } kTrig[] = {
        {u::cos_fp16, 0x0000, 0x3C00},  {u::sin_fp16, 0x3E48, 0x3C00},  {u::cos_fp16, 0x4248, 0xBC00},
        {u::asin_fp16, 0x0000, 0x0000}, {u::asin_fp16, 0x3800, 0x3830}, {u::asin_fp16, 0xB800, 0xB830},
        {u::asin_fp16, 0x3C00, 0x3E49}, {u::asin_fp16, 0x3C20, 0x3F4A}, {u::atan_fp16, 0x0000, 0x8665},
        {u::atan_fp16, 0x3C00, 0x3A49}, {u::atan_fp16, 0x7C00, 0x3E48}, {u::atan_fp16, 0xFC00, 0xBE48},
        {u::sin_fp16, 0x7E00, 0x7E00},  {u::cos_fp16, 0xFC00, 0x7E00},
    };
    const struct {
        Unary k;
        std::uint16_t in, out;
    } kRoots[] = {
        {u::sqrt_fp16, 0x0000, 0x0000},  {u::sqrt_fp16, 0x3C00, 0x3C00},  {u::sqrt_fp16, 0x4400, 0x4000},
        {u::sqrt_fp16, 0x3400, 0x3800},  {u::sqrt_fp16, 0x5640, 0x4900},  {u::rsqrt_fp16, 0x4400, 0x3800},
        {u::rsqrt_fp16, 0x3C00, 0x3C00}, {u::rsqrt_fp16, 0x5640, 0x2E66}, {u::sqrt_fp16, 0x0001, 0x0C00},
        {u::rsqrt_fp16, 0x0001, 0x6C00}, {u::sqrt_fp16, 0x4000, 0x3DA8},  {u::sqrt_fp16, 0x7BFF, 0x5BFF},
        {u::rsqrt_fp16, 0x0000, 0x7C00}, {u::sqrt_fp16, 0xC400, 0x7E00},  {u::rsqrt_fp16, 0x7C00, 0x0000},
    };
    for (const auto &r : kRoots)
        EXPECT_EQ(one(r.k, r.in), r.out) << std::hex << "0x" << r.in;
    for (const auto &r : kTrig)
        EXPECT_EQ(one(r.k, r.in), r.out) << std::hex << "0x" << r.in;
    for (const auto &r : kExpLog)
        EXPECT_EQ(one(r.k, r.in), r.out) << std::hex << "0x" << r.in;
    const auto div = [](std::uint16_t a, std::uint16_t b) {
        std::uint16_t y = 0;
        u::floor_div_fp16(&y, &a, &b, 1);
        return y;
    };
    const struct {
        std::uint16_t a, b, out;
    } kDiv[] = {
        {0x4700, 0x4000, 0x4200}, {0xC700, 0x4000, 0xC400}, {0x4700, 0xC000, 0xC400}, {0xC700, 0xC000, 0x4200},
        {0x3C00, 0x4200, 0x0000}, {0xBC00, 0x4200, 0xBC00}, {0xB800, 0x3C00, 0xBC00}, {0x3C00, 0x8000, 0xFC00},
        {0x3C00, 0x0000, 0x7C00}, {0x7BFF, 0x3800, 0x7C00}, {0xFBFF, 0x3800, 0xFC00}, {0x0000, 0x0000, 0x3C00},
        {0x7C00, 0x7C00, 0x3C00}, {0x70E9, 0x3C05, 0x70E3}, // a floor of 10007 stored as 10008
    };
    const auto pow = [](std::uint16_t a, std::uint16_t b) {
        std::uint16_t y = 0;
        u::pow_fp16(&y, &a, &b, 1);
        return y;
    };
    // +0 to any power is +0; the cases the construction leaves take the IEEE power.
    EXPECT_EQ(pow(0x0000, 0x0000), 0x0000);
    EXPECT_EQ(pow(0x0000, 0xBC00), 0x0000);
    EXPECT_EQ(pow(0xC000, 0x4000), 0x4400);
    EXPECT_TRUE(m::is_nan(pow(0xC000, 0x3800)));
    EXPECT_EQ(pow(0x8000, 0xBC00), 0xFC00);
    EXPECT_EQ(pow(0x7C00, 0xBC00), 0x0000);
    EXPECT_EQ(pow(0x4000, 0x7C00), 0x7C00);
    EXPECT_EQ(pow(0x5C00, 0x4000), 0x7C00); // 256^2 beyond the half range
    for (const auto &r : kDiv)
        EXPECT_EQ(div(r.a, r.b), r.out) << std::hex << "0x" << r.a << " / 0x" << r.b;
}

} // namespace
