// The quantized comparisons against their exact meaning: the relation of the two real values
// s1 (a - o1) and s2 (b - o2), in double precision, over scales and offsets drawn across their range.
// The tiled forms write 1 and 0 whatever the output's quantization; the reference form over any tensors
// writes the output's codes of 1.0 and 0.0.
//
// Where the inputs' scales are equal (as floats) the tiled forms compare the centred codes exactly: every
// element must agree. Otherwise both values are brought to units of 1/127 of the larger scale by a
// truncating 31-bit fractional product with multipliers truncated from the single-precision ratio, so
// two reals within two such units (and the multipliers' relative error) of each other may compare either
// way; beyond that every element must agree. The reference form compares single-precision reals (2^-23 of
// the larger).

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

enum class Rel { eq, ne, lt, le, gt, ge };

bool holds(Rel r, double a, double b) {
    switch (r) {
    case Rel::eq:
        return a == b;
    case Rel::ne:
        return a != b;
    case Rel::lt:
        return a < b;
    case Rel::le:
        return a <= b;
    case Rel::gt:
        return a > b;
    case Rel::ge:
        return a >= b;
    }
    return false;
}

struct Case {
    Rel rel = Rel::eq;
    bool reference = false;
    DType in = DType::QUInt8;
    Quant a, b, out;
    std::vector<double> ca, cb;
};

// The output code of a truth value: 1 and 0, or the output's codes of 1.0 and 0.0.
double truth_code(const Case &c, bool v) {
    if (!c.reference) return v ? 1.0 : 0.0;
    return std::clamp(std::nearbyint((v ? 1.0 / c.out.scale : 0.0) + c.out.offset), 0.0, 255.0);
}

Expected expected(const Case &c, std::uint32_t i) {
    const double ra = c.a.scale * (c.ca[i] - c.a.offset), rb = c.b.scale * (c.cb[i] - c.b.offset);
    const double want = truth_code(c, holds(c.rel, ra, rb));
    double band = 0;
    if (c.reference)
        band = std::max(std::fabs(ra), std::fabs(rb)) * 0x1p-23;
    else if (static_cast<float>(c.a.scale) != static_cast<float>(c.b.scale)) {
        const double unit = std::max(c.a.scale, c.b.scale) / 127.0;
        band = unit * (2.0 + 1e-3) + std::max(std::fabs(ra), std::fabs(rb)) * 0x1p-22;
    }
    // Within the band either truth value is allowed; equal reals are equal single-precision products too.
    const bool either = band > 0 && std::fabs(ra - rb) <= band && (ra != rb || !c.reference);
    if (either) return {want, std::fabs(truth_code(c, true) - truth_code(c, false))};
    return {want, 0.0};
}

Case random_case(support::Rng &rng, Rel rel, DType in, bool reference) {
    Case c;
    c.rel = rel;
    c.in = in;
    c.reference = reference;
    c.a = support::random_quant(rng, in, -10, 4);
    c.b = support::random_quant(rng, in, -10, 4);
    // One draw in three compares equal scales, where equal reals are frequent and must compare exactly.
    if (rng.uniform<int>(0, 2) == 0) c.b.scale = c.a.scale;
    c.out = support::random_quant(rng, DType::QUInt8, -8, 0);
    c.ca = support::random_codes(rng, in, kExactElements);
    c.cb = support::random_codes(rng, in, kExactElements);
    // Every other b at or next to the code of a's real value: equal and nearly equal reals.
    const support::CodeRange r = support::code_range(in);
    for (std::uint32_t i = 0; i < kExactElements; i += 2) {
        const double at = c.b.offset + c.a.scale * (c.ca[i] - c.a.offset) / c.b.scale;
        c.cb[i] = std::clamp(std::round(at) + rng.uniform<int>(-1, 1) * (i % 4 == 0 ? 0 : 1), r.lo, r.hi);
    }
    return c;
}

::testing::AssertionResult run(const Case &c, const std::string &signature) {
    // The reference form takes any tensors: 8-bit flat ones here.
    const auto codes = support::signature_operands(signature, DType::QUInt8);
    const auto code = [&](std::size_t k) { return codes[k]; };
    fx::OpTester t(signature);
    t.param(support::value_tensor(code(1), kExactDims, c.ca, c.a))
        .param(support::value_tensor(code(2), kExactDims, c.cb, c.b));
    return support::run_exact(
        t, code(0), c.out, DType::QUInt8, [&c](std::uint32_t i) { return expected(c, i); },
        [&c](std::ostream &s, std::uint32_t i) { s << "a " << c.ca[i] << " b " << c.cb[i]; },
        support::describe_quant("a", c.a) + support::describe_quant("b", c.b) + support::describe_quant("out", c.out));
}

TEST(QCompareExact, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0xC03, support::Rng::test_name_salt());
    struct Name {
        const char *name;
        Rel rel;
    };
    const Name names[] = {{"Equal", Rel::eq},     {"NotEqual", Rel::ne}, {"Less", Rel::lt},
                          {"LessEqual", Rel::le}, {"Greater", Rel::gt},  {"GreaterEqual", Rel::ge}};
    struct Form {
        const char *codes;
        DType in;
        bool reference;
    };
    const Form forms[] = {
        {"@fB*3", DType::QUInt8, false},     {"@cB*3", DType::QUInt8, false}, {"@fB.fH*2", DType::QUInt16, false},
        {"@cB.cH*2", DType::QUInt16, false}, {"@t*3", DType::QUInt8, true},
    };
    for (const Name &n : names)
        for (const Form &f : forms) {
            const std::string signature = std::string(n.name) + f.codes;
            for (int k = 0; k < 25; ++k)
                EXPECT_TRUE(run(random_case(rng, n.rel, f.in, f.reference), signature))
                    << signature << " draw " << k << " (seed " << rng.seed() << ")";
        }
    // The one mixed-layout form.
    for (int k = 0; k < 25; ++k)
        EXPECT_TRUE(run(random_case(rng, Rel::eq, DType::QUInt8, false), "Equal@cB*2.fB"))
            << "Equal@cB*2.fB draw " << k << " (seed " << rng.seed() << ")";
}

} // namespace
