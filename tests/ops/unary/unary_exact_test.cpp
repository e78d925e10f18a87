// The quantized and 16-bit unary operators against their exact meaning: x = s_in (q - zi) in double
// precision, the function, then y / s_out + zo rounded and saturated to the output's codes (a NaN gives
// code 0, +infinity the largest). Input scales are drawn log-uniformly over the range each form's shifts
// take, offsets anywhere in the codes, and the output scale from the size of the results.
//
// Each form's bound (in codes, beyond the final rounding's half code) comes from its documented steps:
// - single-precision element loops: x and the requantization rounded once each (2^-24), the C library's
//   function within a few ulps (2^-22 of y), and the codes of f at x's single-precision neighbours;
// - fixed-point forms: their multipliers' 15-bit mantissas (2^-15), their inputs' fraction bits, their
//   polynomials' or tables' errors (computed from the coefficient tables over every argument), the
//   truncations to output steps, and the deliberate 0.99999 of the output factor where a form has one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/exact_codes.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using support::Expected;
using support::kExactElements;
using support::Quant;

// One element: its input code's distance from the offset, its real value, the output quantization.
struct Element {
    double d, x;
    Quant in, out;
};

enum class Domain { any, non_negative, positive, unit };

struct Form {
    const char *signature;
    DType type;
    double (*f)(double);
    float lo_exp, hi_exp; // input scales 2^e
    Domain domain;
    // The element's expected code and allowed distance; null: the exact code, within half a code and tol.
    Expected (*expect)(const Form &, const Element &);
    // Beyond half a code: how far the form may land from the exact code.
    double (*tol)(const Element &, double y);
};

double top(DType t) {
    return support::code_range(t).hi;
}

double code_of(DType t, const Quant &out, double y) {
    const support::CodeRange r = support::code_range(t);
    if (std::isnan(y)) return 0.0;
    return std::clamp(y / out.scale + out.offset, r.lo, r.hi);
}

Expected rounded(const Form &f, const Element &e) {
    const double y = f.f(e.x);
    if (!std::isfinite(y)) return {code_of(f.type, e.out, y), 0.0};
    return {code_of(f.type, e.out, y), 0.5 + f.tol(e, y) + 1e-9};
}

// --- 16-bit fixed-point forms ---
// Abs: the distance enters the multiply less 32768 and the ratio is rounded to 2^-18 (half a unit per step
// of that, 2^-19 codes), the product's and the offset's roundings to eighths (1/16 each).
double abs_tol(const Element &e, double y) {
    return 0.125 + std::fabs(std::fabs(e.d) - 32768) * 0x1p-19 + std::fabs(y / e.out.scale) * 0x1p-22;
}

// Exp: 2^f's cubic within 1.4 of 2^14, its +1 and the rounding of P (2^-14), the rescaled value v of at
// least 2^13 truncated (2^-13), f truncated to 16 bits (ln 2 2^-16), the two mantissas (2^-15 of the result,
// and 2^-15 of x in the exponent); the result truncated toward zero (one code instead of half).
double exp_tol(const Element &e, double y) {
    const double rel = 1.4 / 16384 + 0x1p-14 + 0x1p-13 + 0.6931 * 0x1p-16 + 0x1p-15 + std::fabs(e.x) * 0x1p-15;
    return 0.5 + std::fabs(y / e.out.scale) * rel;
}

// Sqrt and rsqrt: a 6-bit seed and one Newton step hold 2^17 / sqrt(n) within 1.42e-3 (over every
// normalized n), the factor's mantissa 2^-15, the halved result truncated (half a code). Beyond 65535 the
// rsqrt's float fallback: two Newton steps from the bit estimate (within 5e-6) in single precision.
double root_factor(const Element &e, bool reciprocal) {
    return (1.0 / e.out.scale) * (reciprocal ? 1.0 / std::sqrt(e.in.scale) : std::sqrt(e.in.scale));
}
double sqrt_tol(const Element &e, double y) {
    return 0.5 + std::fabs(y / e.out.scale) * (1.42e-3 + 0x1p-14);
}
double rsqrt_tol(const Element &e, double y) {
    const bool fallback = root_factor(e, true) >= 65535.0 * (1 + 0x1p-14);
    return (fallback ? 0.0 : 0.5) + std::fabs(y / e.out.scale) * (fallback ? 5e-6 + 0x1p-21 : 1.42e-3 + 0x1p-14);
}
double rsqrt_exact(double x) {
    return x == 0 ? INFINITY : 1.0 / std::sqrt(x);
}

// Log: the real value in units of 2^-15, truncated (up to two units and 2^-15 relative, the mantissa of
// s_in), and taken as at least half a unit (the form's smallest input, 2^-16, which codes at or below the
// offset take as well); ln within 2.3 / 32768 (the quartic), 2^-16 (the fraction's truncation) and
// 17 0.047 / 32768 (22713 for 32768 ln 2); the output factor's 0.99999 and mantissa; u truncated.
double log_real(double x) {
    return std::max(x, 0x1p-16);
}
Expected log_expect(const Form &f, const Element &e) {
    const double want = code_of(f.type, e.out, std::log(e.x > 0 ? e.x : 0.0));
    const double lo = std::max(std::floor(e.x * 32768 * (1 - 0x1p-15)) - 2, 0.5) / 32768;
    const double hi = log_real(e.x * (1 + 0x1p-15));
    double tol = 0;
    for (const double r : {lo, hi})
        tol = std::max(tol, std::fabs(code_of(f.type, e.out, std::log(std::max(r, 0x1p-16))) - want));
    const double ln_err = 2.3 / 32768 + 0x1p-16 + 17 * 0.047 / 32768;
    const double u = std::log(std::max(e.x, 0x1p-16)) / e.out.scale;
    return {want, tol + 0.5 + 1.0 + ln_err / e.out.scale + std::fabs(u) * (0x1p-15 + 1.0001e-5) + 1e-9};
}

// Floor, round and ceiling: the real value truncated to 14 - e_in fraction bits and rounded to k, so the
// integer taken is that of a value within 2^-(k+1) (and the truncation and s_in's 22-bit mantissa) of x;
// the integer times 1 / s_out is then floored (one code below the rounded one).
int frac_bits(double s_in) {
    const int e = std::ilogb(s_in) + 1;
    const int rs = e >= 0 ? std::max(8 - e, 0) : 8;
    return 14 - e - rs;
}
template <double (*F)(double)> Expected integral_expect(const Form &f, const Element &e) {
    const double want = code_of(f.type, e.out, F(e.x));
    const int k = frac_bits(e.in.scale);
    const double delta =
        std::ldexp(1.0, -(k + 1)) + std::ldexp(1.0, -(14 - (std::ilogb(e.in.scale) + 1))) + std::fabs(e.x) * 0x1p-22;
    double tol = 0;
    for (const double x : {e.x - delta, e.x + delta}) {
        const double c = F(x);
        tol = std::max(tol, std::fabs(code_of(f.type, e.out, c) - want) + std::fabs(c / e.out.scale) * 0x1p-21);
    }
    return {want, tol + 1.0 + 1e-9};
}

// The trigonometric forms' output factor: the 0.99999 of the form, its mantissa, the rounding shift.
double trig_out(const Element &e, double y) {
    return std::fabs(y / e.out.scale) * (0x1p-15 + 1.0001e-5) + 0.01;
}
// |x| as Q15: s_in's mantissa and two truncated units.
double q15_input(const Element &e) {
    return std::fabs(e.x) * 0x1p-15 + 2 * 0x1p-15;
}
// Asin: below 0.8 the cubic (within 8.9 units of Q15 over every argument) of |x| truncated to 2^-16; from
// 0.8 the table, asin of the middle of 64/65536-wide intervals within one unit.
double asin_tol(const Element &e, double) {
    const double a = std::fabs(e.x);
    // Near 0.8 the truncated magnitude may fall on either side: the table's (wider) bound then.
    const bool table = a + q15_input(e) + 0x1p-16 >= 0.8;
    const double w = q15_input(e) + (table ? 64.0 / 65536 : 0x1p-16);
    const double hi = std::asin(std::min(a + w, 1.0)) - std::asin(a),
                 lo = std::asin(a) - std::asin(std::max(a - w, 0.0));
    return (std::max(hi, lo) + (table ? 2.0 : 9.0) / 32768) / e.out.scale + trig_out(e, std::asin(e.x));
}
// Atan: below 1 the polynomial (within 7.8 units of Q15) of |x| in Q15; from 1 that of z = 32768 / |x| by
// the reciprocal polynomial (1.7 units, a truncation, and 2^-16 of the fraction).
double atan_tol(const Element &e, double) {
    const double a = std::fabs(e.x);
    double dz = q15_input(e);
    if (a >= 1) dz = 2.7 / 32768 + (1 / a) * (0x1p-16 + q15_input(e) / a);
    return (dz + 8.0 / 32768) / e.out.scale + trig_out(e, std::atan(e.x));
}
// Cos and sin: the angle as a 16-bit fraction of a turn (2 pi / 65536, floored) by a Q31 multiplier (half a
// unit per step), the cubics within 1.92 and 2.72 units of Q14.
double cos_sin_tol(const Element &e, double y) {
    const double angle = 2 * M_PI / 65536 + M_PI * std::fabs(e.d) * 0x1p-32;
    return (angle + 3.0 / 16384) / e.out.scale + trig_out(e, y);
}

struct Case {
    const Form *form;
    Quant in, out;
    std::vector<double> codes;
};

Element element(const Case &c, std::uint32_t i) {
    const double d = c.codes[i] - c.in.offset;
    return {d, c.in.scale * d, c.in, c.out};
}

Case random_case(support::Rng &rng, const Form &f) {
    Case c;
    c.form = &f;
    c.in = support::random_quant(rng, f.type, f.lo_exp, f.hi_exp);
    c.codes = support::random_codes(rng, f.type, kExactElements);
    const support::CodeRange r = support::code_range(f.type);
    if (f.domain == Domain::positive) c.in.offset = std::min(c.in.offset, std::int32_t(r.hi) - 1);
    for (double &q : c.codes) {
        if (f.domain == Domain::non_negative || f.domain == Domain::positive)
            q = rng.uniform<std::int32_t>(c.in.offset + (f.domain == Domain::positive ? 1 : 0), std::int32_t(r.hi));
        if (f.domain == Domain::unit) {
            const double reach = std::floor((1 - 1e-6) / c.in.scale);
            q = rng.uniform<std::int32_t>(std::int32_t(std::max(r.lo, c.in.offset - reach)),
                                          std::int32_t(std::min(r.hi, c.in.offset + reach)));
        }
        q = std::min(q, r.hi);
    }
    // The output scale from the size of the results: most inside the codes, some beyond.
    std::vector<double> mags;
    for (std::uint32_t i = 0; i < kExactElements; ++i) {
        const double y = f.f(c.in.scale * (c.codes[i] - c.in.offset));
        if (std::isfinite(y)) mags.push_back(std::fabs(y));
    }
    std::sort(mags.begin(), mags.end());
    const double typical = mags.empty() ? 1.0 : std::max(mags[mags.size() * 9 / 10], 1e-6);
    c.out = support::random_quant(rng, f.type, -1.5f, 1.5f);
    c.out.scale = static_cast<float>(std::max(c.out.scale * typical / (top(f.type) / 2), 0x1p-14));
    return c;
}

::testing::AssertionResult run(const Case &c) {
    const Form &f = *c.form;
    const auto codes = support::signature_operands(f.signature, f.type);
    fx::OpTester t(f.signature);
    t.param(support::value_tensor(codes[1], support::kExactDims, c.codes, c.in));
    return support::run_exact(
        t, codes[0], c.out, f.type,
        [&c, &f](std::uint32_t i) {
            return f.expect != nullptr ? f.expect(f, element(c, i)) : rounded(f, element(c, i));
        },
        [&c](std::ostream &s, std::uint32_t i) { s << "code " << c.codes[i] << " (" << element(c, i).x << ")"; },
        std::string(f.signature) + support::describe_quant("in", c.in) + support::describe_quant("out", c.out));
}

// The real functions as plain function pointers (the library's are overloaded).
#define REAL_FUNCTION(name, value)                                                                                     \
    double name(double x) {                                                                                            \
        return value;                                                                                                  \
    }
REAL_FUNCTION(exp_, std::exp(x))
REAL_FUNCTION(ln_, std::log(x))
REAL_FUNCTION(sqrt_, std::sqrt(x))
REAL_FUNCTION(floor_, std::floor(x))
REAL_FUNCTION(ceil_, std::ceil(x))
REAL_FUNCTION(abs_, std::fabs(x))
REAL_FUNCTION(asin_, std::asin(x))
REAL_FUNCTION(atan_, std::atan(x))
REAL_FUNCTION(sin_, std::sin(x))
REAL_FUNCTION(cos_, std::cos(x))
REAL_FUNCTION(tanh_, std::tanh(x))
REAL_FUNCTION(sigmoid, 1.0 / (1.0 + std::exp(-x)))
REAL_FUNCTION(round_even, std::nearbyint(x))
REAL_FUNCTION(neg_, -x)
REAL_FUNCTION(recip_, 1.0 / x)
REAL_FUNCTION(round_afz, std::round(x))
REAL_FUNCTION(hardswish, x *std::min(std::max(x + 3, 0.0), 6.0) / 6)
REAL_FUNCTION(log_or_minus_infinity, x <= 0 ? -INFINITY : std::log(x))
REAL_FUNCTION(logical_not, x == 0 ? 1.0 : 0.0)
#undef REAL_FUNCTION

// The single-precision element loops (typed, or over any tensors): x is rounded once (2^-24), so the codes
// of f at x's neighbours within that are allowed (its slope, or either side of a jump: integral parts, a
// clamp, a pole); then the C library's function (2^-22 of y) and the fused requantization (2^-24).
Expected float_elem(const Form &f, const Element &e) {
    const double y = f.f(e.x), want = code_of(f.type, e.out, y);
    const double dx = std::fabs(e.x) * 0x1p-24;
    double tol = 0;
    for (const double x : {e.x - dx, e.x + dx})
        tol = std::max(tol, std::fabs(code_of(f.type, e.out, f.f(x)) - want));
    if (!std::isfinite(y)) return {want, tol};
    const double u = y / e.out.scale;
    return {want, tol + 0.5 + std::fabs(u) * 0x1p-22 + std::fabs(u + e.out.offset) * 0x1p-24 + 1e-9};
}

constexpr DType U8 = DType::QUInt8, U16 = DType::QUInt16, S16 = DType::QInt16;

const Form kForms[] = {
    // single-precision element loops
    {"Exp@fB*2", U8, exp_, -6, -3, Domain::any, float_elem, nullptr},
    {"Exp@cB*2", U8, exp_, -6, -3, Domain::any, float_elem, nullptr},
    // the element loop over any tensors: the same steps through the tensors' interfaces
    {"Exp@t*2", U8, exp_, -6, -3, Domain::any, float_elem, nullptr},
    {"Tanh@t*2", U16, tanh_, -14, -9, Domain::any, float_elem, nullptr},
    {"Asin@t*2", U16, asin_, -16, -2, Domain::unit, float_elem, nullptr},
    {"Abs@t*2", U8, abs_, -6, 2, Domain::any, float_elem, nullptr},
    {"Neg@t*2", U8, neg_, -6, 2, Domain::any, float_elem, nullptr},
    {"Reciprocal@t*2", U16, recip_, -14, -6, Domain::any, float_elem, nullptr},
    {"Floor@t*2", U16, floor_, -10, 0, Domain::any, float_elem, nullptr},
    {"Ceil@t*2", U16, ceil_, -10, 0, Domain::any, float_elem, nullptr},
    {"Round_afz@t*2", U16, round_afz, -10, 0, Domain::any, float_elem, nullptr},
    {"Round_te@t*2", U16, round_even, -10, 0, Domain::any, float_elem, nullptr},
    {"HardSwish@t*2", U8, hardswish, -6, -1, Domain::any, float_elem, nullptr},
    {"Log@t*2", U16, log_or_minus_infinity, -14, -6, Domain::any, float_elem, nullptr},
    {"Sqrt@t*2", U8, sqrt_, -6, 2, Domain::any, float_elem, nullptr},
    {"RSqrt@t*2", U16, rsqrt_exact, -14, -6, Domain::any, float_elem, nullptr},
    {"LogicalNot@t*2", U8, logical_not, -6, 2, Domain::any, float_elem, nullptr},
    {"Tanh@fH*2", U16, tanh_, -14, -9, Domain::any, float_elem, nullptr},
    {"Tanh@cH*2", U16, tanh_, -14, -9, Domain::any, float_elem, nullptr},
    {"Sigmoid@fH*2", U16, sigmoid, -14, -9, Domain::any, float_elem, nullptr},
    {"Sigmoid@CH*2", U16, sigmoid, -14, -9, Domain::any, float_elem, nullptr},
    {"Sin@fH*2", U16, sin_, -14, -8, Domain::any, float_elem, nullptr},
    {"Cos@cH*2", U16, cos_, -14, -8, Domain::any, float_elem, nullptr},
    // 16-bit fixed point
    {"Abs@fH*2", U16, abs_, -8, 8, Domain::any, nullptr, abs_tol},
    {"Abs@cH*2", U16, abs_, -8, 8, Domain::any, nullptr, abs_tol},
    {"Abs_dyn@CH*2", U16, abs_, -8, 8, Domain::any, nullptr, abs_tol},
    {"Ceil@fH*2", U16, ceil_, -16, 4, Domain::any, integral_expect<ceil_>, nullptr},
    {"Ceil@cH*2", U16, ceil_, -16, 4, Domain::any, integral_expect<ceil_>, nullptr},
    {"FloorQ16@fH*2", U16, floor_, -16, 4, Domain::any, integral_expect<floor_>, nullptr},
    {"FloorQ16@cH*2", U16, floor_, -16, 4, Domain::any, integral_expect<floor_>, nullptr},
    {"FloorQ16.tcm@CH*2", U16, floor_, -16, 4, Domain::any, integral_expect<floor_>, nullptr},
    {"Round16@fH*2", U16, round_even, -16, 4, Domain::any, integral_expect<round_even>, nullptr},
    {"Round16@cH*2", U16, round_even, -16, 4, Domain::any, integral_expect<round_even>, nullptr},
    {"Exp@fH*2", U16, exp_, -16, -11, Domain::any, nullptr, exp_tol},
    {"Exp@cH*2", U16, exp_, -16, -11, Domain::any, nullptr, exp_tol},
    {"Log_16@fH*2", U16, ln_, -14, -1, Domain::positive, log_expect, nullptr},
    {"Log_16@cH*2", U16, ln_, -14, -1, Domain::positive, log_expect, nullptr},
    {"Sqrt@fH*2", U16, sqrt_, -16, 4, Domain::non_negative, nullptr, sqrt_tol},
    {"Sqrt@cH*2", U16, sqrt_, -16, 4, Domain::non_negative, nullptr, sqrt_tol},
    {"Sqrt_dyn@FH*2", U16, sqrt_, -16, 4, Domain::non_negative, nullptr, sqrt_tol},
    {"RSqrt@fH*2", U16, rsqrt_exact, -16, 4, Domain::non_negative, nullptr, rsqrt_tol},
    {"RSqrt@cH*2", U16, rsqrt_exact, -16, 4, Domain::non_negative, nullptr, rsqrt_tol},
    {"RSqrt_dyn@cH*2", U16, rsqrt_exact, -16, 4, Domain::non_negative, nullptr, rsqrt_tol},
    {"Asin_16@fH*2", U16, asin_, -16, -2, Domain::unit, nullptr, asin_tol},
    {"Asin_16@cH*2", U16, asin_, -16, -2, Domain::unit, nullptr, asin_tol},
    {"Atan_16@fH*2", U16, atan_, -16, 0, Domain::any, nullptr, atan_tol},
    {"Atan_16@cH*2", U16, atan_, -16, 0, Domain::any, nullptr, atan_tol},
    {"Cos_16@fH*2", U16, cos_, -16, -3, Domain::any, nullptr, cos_sin_tol},
    {"Sin_16@cH*2", U16, sin_, -16, -3, Domain::any, nullptr, cos_sin_tol},
    {"Cos_16@fh*2", S16, cos_, -16, -3, Domain::any, nullptr, cos_sin_tol},
    {"Sin_16@fh*2", S16, sin_, -16, -3, Domain::any, nullptr, cos_sin_tol},
};

TEST(UnaryExact, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0x0E1, support::Rng::test_name_salt());
    for (const Form &f : kForms)
        for (int k = 0; k < 30; ++k)
            EXPECT_TRUE(run(random_case(rng, f))) << f.signature << " draw " << k << " (seed " << rng.seed() << ")";
}

// The reciprocal square root of a zero real is +infinity, the largest code, on the fixed-point path as
// on the float one and in the element loops. The fixed-point steps taken literally (a zero seed for a
// zero input) would give the output offset, the code of 0; the project keeps the largest code.
TEST(UnaryExact, TheReciprocalRootOfZeroIsTheLargestCode) {
    struct Row {
        const char *signature;
        Quant in, out;
    };
    // Factors 16384 (the fixed-point path) and 2^20 (the float path).
    const Row rows[] = {
        {"RSqrt@fH*2", {1.0 / 256, 1000}, {1.0 / 1024, 20000}},
        {"RSqrt@cH*2", {1.0 / 256, 1000}, {1.0 / 1024, 20000}},
        {"RSqrt@fH*2", {1.0 / 256, 1000}, {1.0 / 65536, 20000}},
    };
    for (const Row &row : rows) {
        const Form f = {row.signature, U16, rsqrt_exact, 0, 0, Domain::non_negative, nullptr, rsqrt_tol};
        Case c{&f, row.in, row.out, {}};
        for (std::uint32_t i = 0; i < kExactElements; ++i)
            c.codes.push_back(i % 2 == 0 ? 1000 : 1000 + i);
        EXPECT_TRUE(run(c)) << row.signature << " factor " << root_factor(element(c, 0), true);
    }
}

// Inputs outside a fixed-point form's domain, where its steps give another answer than the exact meaning
// (whose NaN or -infinity is code 0), and the project keeps the form's: the logarithm takes a real at or
// below zero as its smallest input, 2^-16 (ln = -11.09); the square roots take the code's distance below
// the offset modulo 2^16, as if it lay that far above.
TEST(UnaryExact, InputsOutsideTheDomainKeepTheFormsAnswer) {
    const Quant in{1.0 / 256, 1000}, out{1.0 / 1024, 40000};
    std::vector<double> codes;
    for (std::uint32_t i = 0; i < kExactElements; ++i)
        codes.push_back(1000 - i % 600);
    struct Row {
        const char *signature;
        double (*f)(double);
        // The form's real value for a distance d below or at the offset.
        double (*value)(double d);
        double (*tol)(const Element &, double);
    };
    const Row rows[] = {
        {"Log_16@fH*2", ln_, [](double) { return std::log(0x1p-16); },
         [](const Element &e, double y) { return 0.5 + std::fabs(y / e.out.scale) * (0x1p-15 + 1.0001e-5) + 0.5; }},
        {"Log_16@cH*2", ln_, [](double) { return std::log(0x1p-16); },
         [](const Element &e, double y) { return 0.5 + std::fabs(y / e.out.scale) * (0x1p-15 + 1.0001e-5) + 0.5; }},
        {"Sqrt@fH*2", sqrt_, [](double d) { return std::sqrt((d + 65536) / 256); }, sqrt_tol},
        {"Sqrt@cH*2", sqrt_, [](double d) { return std::sqrt((d + 65536) / 256); }, sqrt_tol},
    };
    for (const Row &row : rows) {
        const Form f = {row.signature, U16, row.f, 0, 0, Domain::any, nullptr, row.tol};
        Case c{&f, in, out, codes};
        const std::string code = std::string(f.signature).substr(std::string(f.signature).find('@') + 1, 2);
        fx::OpTester t(f.signature);
        t.param(support::value_tensor(code, support::kExactDims, c.codes, c.in));
        const auto expected = [&](std::uint32_t i) {
            const Element e = element(c, i);
            // Zero is inside the square root's domain, not the logarithm's.
            if (e.d > 0 || (e.d == 0 && row.f == sqrt_)) return rounded(f, e);
            const double y = row.value(e.d);
            // The exact meaning has no real value here: code 0.
            EXPECT_EQ(code_of(U16, out, row.f(e.x)), 0.0);
            return Expected{code_of(U16, out, y), 0.5 + row.tol(e, y) + 1e-9};
        };
        EXPECT_TRUE(support::run_exact(
            t, code, out, U16, expected, [&c](std::ostream &s, std::uint32_t i) { s << "code " << c.codes[i]; },
            row.signature));
    }
}

} // namespace
