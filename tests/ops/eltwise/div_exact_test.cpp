// Quantized division and floor division against their exact meaning: q = sx (x - ox) / (sy (y - oy)) in
// double precision, then q (or floor(q)) / s_out + o_out rounded and saturated to the output's codes.
// Scales are drawn log-uniformly over the range the kernels' shifts take, offsets anywhere in the codes.
//
// Bounds, from the kernels' documented steps: the table reciprocal (5.17e-4 relative at most, over every normalized
// divisor), the scale words' 15-bit mantissas (2^-15 each), the rounded Q15 products (8-bit: the second product holds
// at least 2^11, 2^-12; 16-bit: 2^-14) give a relative bound on the quotient; the shift that truncates the doubled
// quotient (half a code, 8-bit), and the final rounding (half a code) an absolute one. Floor forms: floor
// is taken of the approximate quotient, so wherever q lies within the relative bound of an integer either
// neighbouring floor is allowed; the 16-bit floor of a negative fraction adds the whole part of one real
// unit in output steps, not the unit itself (less than one code more).
//
// A zero divisor (y = oy) has no real quotient: the kernels answer the largest code for x >= ox and 0
// below, except that the 8-bit kernels answer the output offset when the scale word's exponent lies below
// the numerator's normalization less 18 (their own rule). The tests check those codes as stated.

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
using support::kExactDims;
using support::kExactElements;
using support::Quant;

struct Case {
    bool wide = false, floor = false;
    Quant x, y, out;
    std::vector<double> cx, cy;
};

constexpr double kReciprocal = 5.17e-4;

double top(const Case &c) {
    return c.wide ? 65535.0 : 255.0;
}

double to_code(const Case &c, double real) {
    return std::clamp(real / c.out.scale + c.out.offset, 0.0, top(c));
}

// The normalization shift of the 8-bit numerator: its redundant sign bits as a signed 16-bit value.
int redundant_sign_bits(std::int32_t v) {
    int n = 0;
    while (n < 15 && std::abs(v * (1 << (n + 1)) + (v < 0 ? 1 : 0)) <= 32767)
        ++n;
    return n;
}

Expected zero_divisor(const Case &c, std::uint32_t i) {
    const std::int32_t num = std::int32_t(c.cx[i]) - c.x.offset;
    const double saturated = num >= 0 ? top(c) : 0.0;
    if (c.wide) return {saturated, 0.0};
    if (c.floor) {
        // The 8-bit floor kernel tests the divisor after its own shift range test: the code lies between the
        // output offset and the saturated code.
        return {(saturated + c.out.offset) / 2, std::fabs(saturated - c.out.offset) / 2};
    }
    // The scale word m 2^(e - 15) with m in [2^14, 2^15): e = ilogb(factor) + 1.
    const float factor = static_cast<float>(c.x.scale) * (1.0f / static_cast<float>(c.y.scale)) *
                         (1.0f / static_cast<float>(c.out.scale));
    const int e = std::ilogb(factor) + 1;
    return {3 - redundant_sign_bits(num) + e < -15 ? double(c.out.offset) : saturated, 0.0};
}

Expected expected(const Case &c, std::uint32_t i) {
    const double dy = c.cy[i] - c.y.offset;
    if (dy == 0) return zero_divisor(c, i);
    const double q = c.x.scale * (c.cx[i] - c.x.offset) / (c.y.scale * dy);
    const double rel = kReciprocal + (c.wide ? 0x1p-14 : 0x1p-12 + 0x1p-14) + 2 * 0x1p-15;
    const double abs = (c.wide ? 0.5 : 1.0) + 1e-9;
    if (!c.floor) {
        const double want = to_code(c, q);
        return {want, abs + std::fabs(q / c.out.scale) * rel};
    }
    // The floor is an integer scaled by the output word alone: its 15-bit mantissa and one Q15 product.
    const double rel_out = 0x1p-15 + 0x1p-13;
    const double want = to_code(c, std::floor(q));
    double tol = 0;
    for (const double f : {std::floor(q * (1 - rel)), std::floor(q * (1 + rel))})
        tol = std::max(tol, std::fabs(to_code(c, f) - want) + std::fabs(f / c.out.scale) * rel_out);
    tol += abs;
    if (c.wide && q < 0) tol += 1.0;
    return {want, tol};
}

Case random_case(support::Rng &rng, bool wide, bool floor) {
    Case c;
    c.wide = wide;
    c.floor = floor;
    const DType t = wide ? DType::QUInt16 : DType::QUInt8;
    c.x = support::random_quant(rng, t, -10, 6);
    c.y = support::random_quant(rng, t, -10, 6);
    // The output scale against the quotient's: q / s_out = (sx / (sy s_out)) (x - ox) / (y - oy).
    const double factor = floor ? rng.log_uniform(-2, 8) : rng.log_uniform(-6, wide ? 12 : 8);
    c.out = support::random_quant(rng, t, 0, 1);
    c.out.scale = static_cast<float>(c.x.scale / (c.y.scale * factor));
    c.cx = support::random_codes(rng, t, kExactElements);
    c.cy = support::random_codes(rng, t, kExactElements);
    // Every fourth divisor near its offset (small divisors, large quotients), some exactly at it.
    const support::CodeRange r = support::code_range(t);
    for (std::uint32_t i = 0; i < kExactElements; i += 4)
        c.cy[i] = std::clamp(double(c.y.offset + rng.uniform<std::int32_t>(-4, 4)), r.lo, r.hi);
    return c;
}

::testing::AssertionResult run(const Case &c, const std::string &signature) {
    const auto codes = *fx::signature_codes(signature);
    fx::OpTester t(signature);
    t.param(support::value_tensor(codes[1], kExactDims, c.cx, c.x))
        .param(support::value_tensor(codes[2], kExactDims, c.cy, c.y))
        .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({0, 0}));
    return support::run_exact(
        t, codes[0], c.out, c.wide ? DType::QUInt16 : DType::QUInt8, [&c](std::uint32_t i) { return expected(c, i); },
        [&c](std::ostream &s, std::uint32_t i) { s << "x " << c.cx[i] << " y " << c.cy[i]; },
        support::describe_quant("x", c.x) + support::describe_quant("y", c.y) + support::describe_quant("out", c.out));
}

TEST(QDivExact, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0xD17, support::Rng::test_name_salt());
    struct Form {
        const char *layout;
        bool wide;
    };
    const Form forms[] = {
        {"@fB*3.fi", false}, {"@cB*3.fi", false}, {"_flat@fB*3.fi", false}, {"@fH*3.fi", true}, {"@cH*3.fi", true},
    };
    const auto draws = [&](const std::string &signature, bool wide, bool floor) {
        for (int k = 0; k < 60; ++k)
            EXPECT_TRUE(run(random_case(rng, wide, floor), signature))
                << signature << " draw " << k << " (seed " << rng.seed() << ")";
    };
    for (const Form &f : forms)
        for (const bool floor : {false, true})
            draws(std::string(floor ? "FloorDiv.exe" : "Div.exe") + f.layout, f.wide, floor);
    // The dynamic-shape division runs the 16-bit tile path.
    draws("Div.exe_dyn@fH*3.fi", true, false);
    draws("Div.exe_dyn@cH*3.fi", true, false);
}

} // namespace

// 16-bit floor division of a negative fraction with an output step below 1/65536 of a real unit: the
// floor adds one real unit, 1 / s_out = 2^23 output steps, which saturates the code at 0. Taken modulo
// 65536, as the kernel's literal steps take the unit, it would add nothing here (2^23 mod 65536 = 0) and
// leave the code at the offset; the project keeps the saturated unit and the exact code.
TEST(QDivExact, AFloorUnitBeyondSixteenBitsSaturates) {
    for (const char *signature : {"FloorDiv.exe@fH*3.fi", "FloorDiv.exe@cH*3.fi"}) {
        Case c;
        c.wide = true;
        c.floor = true;
        c.x = {1.0, 1000};
        c.y = {1.0, 30000};
        c.out = {0x1p-23, 40000};
        for (std::uint32_t i = 0; i < kExactElements; ++i) {
            c.cx.push_back(1000 + i % 50 + 1); // 1..50 above its offset
            c.cy.push_back(30000 - 100 - i);   // a negative divisor of at least 100: -1 < q < 0
        }
        ASSERT_EQ(std::fmod(1.0 / c.out.scale, 65536.0), 0.0);
        ASSERT_EQ(to_code(c, std::floor(c.x.scale * 50 / (c.y.scale * -100))), 0.0);
        EXPECT_TRUE(run(c, signature)) << signature;
    }
}
