// Quantized power against its exact meaning: y = (a x + c)^p in double precision, x = sx (q - ox), then
// y / s_out + o_out rounded and saturated to the output's codes (no real value: NaN, code 0; +infinity,
// the largest code). Base and exponent quantizations are drawn over their whole range.
//
// Bound, from the single-precision steps: the base's real value and the fused a x + c (2^-24 relative of
// each term), raised to p (a relative error of v becomes p times it in y; a quantized exponent's own
// single-precision product adds 2^-24 p ln v) by powf (within an ulp), and the
// fused requantization (2^-24 of the product and of the sum): half a code for the rounding plus those
// relative errors of y / s_out.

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
    DType type = DType::QUInt8;
    Quant base, out, expo;
    bool quantized_exponent = false;
    float a = 1, c = 0;
    std::vector<double> codes, p; // base codes; exponents (one, or one per element as codes)
};

double exponent(const Case &c, std::uint32_t i) {
    return c.quantized_exponent ? c.expo.scale * (c.p[i] - c.expo.offset) : c.p[0];
}

double base_real(const Case &c, std::uint32_t i) {
    return c.base.scale * (c.codes[i] - c.base.offset);
}

double power_of(const Case &c, std::uint32_t i) {
    return std::pow(double(c.a) * base_real(c, i) + double(c.c), exponent(c, i));
}

Expected expected(const Case &c, std::uint32_t i) {
    const support::CodeRange r = support::code_range(c.type);
    const double y = power_of(c, i);
    if (std::isnan(y)) return {0.0, 0.0};
    const double v = double(c.a) * base_real(c, i) + double(c.c), p = exponent(c, i);
    const double u = y / c.out.scale;
    const double want = std::clamp(u + c.out.offset, r.lo, r.hi);
    if (std::isinf(u)) return {want, 0.0};
    const double dv = (std::fabs(double(c.a) * base_real(c, i)) * 2 + std::fabs(v)) * 0x1p-24;
    // A quantized exponent is a single-precision product as well: 2^-24 of p, times ln v in y.
    const double dp = c.quantized_exponent ? std::fabs(p) * 0x1p-24 * std::fabs(std::log(std::fabs(v))) : 0.0;
    const double rel_y = (v == 0 ? 0.0 : std::fabs(p) * dv / std::fabs(v)) + dp + 0x1p-23;
    return {want, 0.5 + std::fabs(u) * (rel_y + 0x1p-22) + std::fabs(u + c.out.offset) * 0x1p-24 + 1e-9};
}

Case random_case(support::Rng &rng, DType type, bool quantized_exponent) {
    Case c;
    c.type = type;
    c.quantized_exponent = quantized_exponent;
    const bool wide = type == DType::QUInt16;
    c.base = support::random_quant(rng, type, wide ? -14 : -7, wide ? -6 : 1);
    c.a = static_cast<float>(rng.log_uniform(-2, 2) * (rng.uniform<int>(0, 3) == 0 ? -1 : 1));
    c.c = static_cast<float>(rng.uniform_real(-2, 2));
    c.codes = support::random_codes(rng, type, kExactElements);
    if (quantized_exponent) {
        c.expo = support::random_quant(rng, type, -7, -5);
        c.p = support::random_codes(rng, type, kExactElements);
    } else {
        const double choices[] = {2, 3, 0.5, -1, 1.5, -0.5, 0, -2};
        const int k = rng.uniform<int>(0, 8);
        c.p = {k == 8 ? double(rng.uniform_real(-3, 3)) : choices[k]};
        c.p[0] = static_cast<float>(c.p[0]);
    }
    // The output scale from the size of the finite results, so that most land inside the codes and some
    // beyond them.
    std::vector<double> mags;
    for (std::uint32_t i = 0; i < kExactElements; ++i) {
        const double y = power_of(c, i);
        if (std::isfinite(y)) mags.push_back(std::fabs(y));
    }
    std::sort(mags.begin(), mags.end());
    const double typical = mags.empty() ? 1.0 : std::max(mags[mags.size() * 9 / 10], 1e-6);
    const double top = support::code_range(type).hi;
    c.out = support::random_quant(rng, type, -1.5f, 1.5f);
    c.out.scale = static_cast<float>(c.out.scale * typical / (top / 2));
    return c;
}

::testing::AssertionResult run(const Case &c, const std::string &signature) {
    const auto codes = support::signature_operands(signature, c.type);
    fx::OpTester t(signature);
    t.param(support::value_tensor(codes[1], kExactDims, c.codes, c.base));
    if (c.quantized_exponent)
        t.param(support::value_tensor(codes[2], kExactDims, c.p, c.expo));
    else
        t.param(support::value_tensor("ff", {1, 1, 1, 1}, c.p, {}));
    t.param(support::value_tensor("ff", {1, 1, 1, 1}, {c.a}, {}))
        .param(support::value_tensor("ff", {1, 1, 1, 1}, {c.c}, {}));
    return support::run_exact(
        t, codes[0], c.out, c.type, [&c](std::uint32_t i) { return expected(c, i); },
        [&c](std::ostream &s, std::uint32_t i) { s << "base " << c.codes[i] << " p " << exponent(c, i); },
        support::describe_quant("base", c.base) + " a " + std::to_string(c.a) + " c " + std::to_string(c.c) +
            support::describe_quant("out", c.out));
}

TEST(QPowerExact, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0x90E, support::Rng::test_name_salt());
    struct Form {
        const char *signature;
        DType type;
        bool quantized_exponent;
    };
    const Form forms[] = {
        {"Power@fB*2.ff*3", DType::QUInt8, false},  {"Power@fB*3.ff*2", DType::QUInt8, true},
        {"Power@cB*2.ff*3", DType::QUInt8, false},  {"Power@cB*3.ff*2", DType::QUInt8, true},
        {"Power@fH*2.ff*3", DType::QUInt16, false}, {"Power@cH*2.ff*3", DType::QUInt16, false},
        {"Power@CH*2.t*3", DType::QUInt16, false},  {"Power@t*5", DType::QUInt8, false},
        {"Power@t*5", DType::QUInt16, false},
    };
    for (const Form &f : forms)
        for (int k = 0; k < 60; ++k)
            EXPECT_TRUE(run(random_case(rng, f.type, f.quantized_exponent), f.signature))
                << f.signature << " draw " << k << " (seed " << rng.seed() << ")";
}

} // namespace
