// The quantized minimum and maximum against their exact meaning: each input's real value
// scale (code - offset), the smaller or larger of the two, quantized to the output (rounded, saturated).
// The operator takes fixed-point fields that the graph preparation derives from the scales; the tests
// draw the fields over their range (multipliers of either sign, every shift, offsets anywhere in the codes)
// and give the tensors the scales those fields stand for, so that the exact value follows from the scales.
//
// Bounds, from the fields' documented steps:
// - 8-bit: each input reaches the output's codes through a rounded Q15 product (half a unit at 2^s, that is
//   2^-(s+1) codes) and the final rounding shift (half a code); the minimum of the two requantized codes
//   is the requantized minimum, since requantizing keeps the order.
// - 16-bit: the winner is chosen by 16-bit comparison multipliers, rounded from the scales (half a unit
//   each), so either input may win where the two reals lie within that rounding of each other; the
//   winner is requantized with a floor at 1/8 code, the offset rounded to 1/16 code and a final rounding
//   of half a code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ewise_param_writer.h"
#include "support/exact_codes.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using support::Expected;
using support::kExactDims;
using support::kExactElements;
using support::Quant;

struct Case {
    bool wide = false, minimum = false;
    Quant a, b, out;
    std::vector<double> ca, cb;
    fx::op::EwiseParams params;
    std::int32_t shift_a = 0, shift_b = 0; // 8-bit groups
};

double exact_code(const Case &c, double real) {
    const double hi = c.wide ? 65535.0 : 255.0;
    return std::clamp(real / c.out.scale + c.out.offset, 0.0, hi);
}

double real_of(const Quant &q, double code) {
    return q.scale * (code - q.offset);
}

// 8-bit: per input m8, s, i = -offset m8, m16 of m8's sign, o = the output offset << s; the input's scale
// is then the output's times m8 m16 / 2^(15 + s).
Quant u8_group(support::Rng &rng, fx::op::EwiseParams &p, std::size_t at, const Quant &out, std::int32_t &s) {
    s = rng.uniform<std::int32_t>(0, 7);
    const bool negative = rng.uniform<int>(0, 3) == 0;
    const std::int32_t m8 = negative ? -rng.uniform<std::int32_t>(1, 128) : rng.uniform<std::int32_t>(1, 127);
    const std::int32_t m16 =
        negative ? -rng.uniform<std::int32_t>(16384, 32768) : rng.uniform<std::int32_t>(16384, 32767);
    const std::int32_t offset = rng.uniform<std::int32_t>(0, 255);
    p.u8(at, static_cast<std::uint8_t>(static_cast<std::int8_t>(m8)))
        .u8(at + 1, static_cast<std::uint8_t>(s))
        .i16(at + 2, static_cast<std::int16_t>(-offset * m8))
        .i16(at + 4, static_cast<std::int16_t>(m16))
        .i16(at + 6, static_cast<std::int16_t>(out.offset << s));
    return {out.scale * double(m8) * double(m16) / std::ldexp(1.0, 15 + s), offset};
}

// 16-bit: R the requantization multiplier (ratio R / 2^18), O the output offset and the folded input
// offset in eighths of a code, the comparison multipliers from the scales.
Quant u16_group(support::Rng &rng, fx::op::EwiseParams &p, std::size_t at, const Quant &out) {
    const auto r = static_cast<std::int32_t>(std::lround(rng.log_uniform(-10, 8) * 262144.0));
    const std::int32_t offset = rng.uniform<std::int32_t>(0, 65535);
    const double o = 8.0 * out.offset + double(r) * (32768.0 - offset) / 32768.0;
    p.i32(at, r).i32(at + 4, static_cast<std::int32_t>(std::lround(o)));
    return {out.scale * double(r) / 262144.0, offset};
}

void u16_comparison(Case &c) {
    const double k = 16384.0 / std::max(c.a.scale, c.b.scale);
    const double sign = c.minimum ? -1.0 : 1.0;
    const auto ca = static_cast<std::int32_t>(sign * std::round(k * c.a.scale));
    const auto cb = static_cast<std::int32_t>(sign * std::round(k * c.b.scale));
    const std::int64_t t = -std::int64_t(ca) * (c.a.offset - 32768) + std::int64_t(cb) * (c.b.offset - 32768);
    c.params.i16(24, static_cast<std::int16_t>(ca))
        .i16(26, static_cast<std::int16_t>(cb))
        .i32(28, static_cast<std::int32_t>(t));
}

Case random_case(support::Rng &rng, bool wide, bool minimum) {
    Case c;
    c.wide = wide;
    c.minimum = minimum;
    const DType t = wide ? DType::QUInt16 : DType::QUInt8;
    c.out = support::random_quant(rng, t, -8, 4);
    if (wide) {
        c.a = u16_group(rng, c.params, 8, c.out);
        c.b = u16_group(rng, c.params, 16, c.out);
        u16_comparison(c);
    } else {
        c.a = u8_group(rng, c.params, 6, c.out, c.shift_a);
        c.b = u8_group(rng, c.params, 14, c.out, c.shift_b);
        c.params.u8(22, minimum ? 1 : 0);
    }
    c.ca = support::random_codes(rng, t, kExactElements);
    c.cb = support::random_codes(rng, t, kExactElements);
    // Some positions where the two reals nearly meet, so that the choice itself is tested.
    for (std::uint32_t i = 0; i < kExactElements; i += 4) {
        const double want = c.b.offset + real_of(c.a, c.ca[i]) / c.b.scale;
        const support::CodeRange r = support::code_range(t);
        c.cb[i] = std::clamp(std::round(want), r.lo, r.hi);
    }
    return c;
}

Expected expected(const Case &c, std::uint32_t i) {
    const double ra = real_of(c.a, c.ca[i]), rb = real_of(c.b, c.cb[i]);
    const double ea = exact_code(c, ra), eb = exact_code(c, rb);
    const double want = c.minimum ? std::min(ea, eb) : std::max(ea, eb);
    if (!c.wide) {
        // The coarser of the two groups: half a unit of y, 2^-(s+1) codes, and the rounding shift's half code
        // (none at s = 0); the scales are the fields' own ratios.
        const auto group = [](std::int32_t s) { return s == 0 ? 0.5 : 0.5 + std::ldexp(0.5, -s); };
        return {want, std::max(group(c.shift_a), group(c.shift_b)) + 1e-9};
    }
    double tol = 0.5 + 1.0 / 8 + 1.0 / 16 + 1e-9;
    const double k = 16384.0 / std::max(c.a.scale, c.b.scale);
    const double da = std::fabs(c.ca[i] - c.a.offset), db = std::fabs(c.cb[i] - c.b.offset);
    if (k * std::fabs(ra - rb) <= 0.5 * (da + db)) tol += std::fabs(ea - eb);
    return {want, tol};
}

::testing::AssertionResult run(const Case &c, const std::string &signature) {
    const auto codes = *fx::signature_codes(signature);
    fx::OpTester t(signature);
    t.param(support::value_tensor(codes[1], kExactDims, c.ca, c.a))
        .param(support::value_tensor(codes[2], kExactDims, c.cb, c.b))
        .param(c.params.tensor());
    return support::run_exact(
        t, codes[0], c.out, c.wide ? DType::QUInt16 : DType::QUInt8, [&c](std::uint32_t i) { return expected(c, i); },
        [&c](std::ostream &s, std::uint32_t i) { s << "a " << c.ca[i] << " b " << c.cb[i]; },
        (c.minimum ? "minimum" : "maximum") + support::describe_quant("a", c.a) + support::describe_quant("b", c.b) +
            support::describe_quant("out", c.out));
}

TEST(QMinimaxExact, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0x3A4, support::Rng::test_name_salt());
    struct Form {
        const char *signature;
        bool wide;
    };
    const Form forms[] = {
        {"minimax_op@fB*3.fi", false}, {"minimax_op_tile@fB*3.fi", false}, {"minimax_op@cB*3.fi", false},
        {"minimax_op@fH*3.fi", true},  {"minimax_op@cH*3.fi", true},       {"minimax_op@CH*2.fH.fi", true},
    };
    for (const Form &f : forms)
        for (const bool minimum : {false, true})
            for (int k = 0; k < 60; ++k)
                EXPECT_TRUE(run(random_case(rng, f.wide, minimum), f.signature))
                    << f.signature << " draw " << k << " (seed " << rng.seed() << ")";
}

} // namespace
