// The 8-bit multiply against its exact meaning: out = offset + (sa sb / so) (a - za) (b - zb), rounded to
// nearest and saturated, with the scales' ratio written as the multiplier M / 2^(15 + shift) the operator
// takes (M in [2^14, 2^15), so the ratio is held to a relative 2^-15) and offsets anywhere in the code range.
//
// Bound: half a code for the final rounding, plus the Q15 product's rounding (half a unit at 2^shift) and
// the multiplier's own rounding (2^-(16 + shift) per unit of the product).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/ewise_param_writer.h"
#include "support/mismatch_report.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

constexpr std::uint32_t kElements = 256;
const std::vector<std::uint32_t> kDims = {1, 1, 8, 32};

struct Case {
    std::int32_t za, zb, zo, m, shift;
    std::vector<std::uint8_t> a, b;
    double ratio() const { return m / std::ldexp(1.0, 15 + shift); }
};

// The product (a - za)(b - zb) is formed in 16 bits by the operator's arithmetic: beyond, it wraps. The
// project keeps that wrap (the fields' producer keeps the products in range); such elements are left out of
// the exact comparison here and the wrap is shown against the exact value below.
bool product_fits(const Case &c, std::uint32_t i) {
    return std::abs((c.a[i] - c.za) * (c.b[i] - c.zb)) <= 32767;
}

double exact_code(const Case &c, std::uint32_t i) {
    const double v = c.zo + c.ratio() * double(c.a[i] - c.za) * double(c.b[i] - c.zb);
    return std::fmin(std::fmax(v, 0.0), 255.0);
}

::testing::AssertionResult run(const Case &c, const std::function<bool(const Case &, std::uint32_t, double)> &ok) {
    fx::op::EwiseParams p;
    p.flags(0)
        .i16(6, static_cast<std::int16_t>(c.m))
        .u8(8, static_cast<std::uint8_t>(c.za))
        .u8(9, static_cast<std::uint8_t>(c.zb))
        .u16(12, static_cast<std::uint16_t>((c.za * c.zb) & 0xFFFF))
        .i16(14, static_cast<std::int16_t>(c.zo << c.shift))
        .u16(16, static_cast<std::uint16_t>(c.shift));
    fx::OpTester t("mul_op_flat@fB*3.fi");
    t.param(fx::TensorArg("fB", kDims).quant(1.0f, c.za).data(c.a))
        .param(fx::TensorArg("fB", kDims).quant(1.0f, c.zb).data(c.b))
        .param(p.tensor());
    fx::TensorArg out("fB", kDims);
    out.quant(static_cast<float>(1.0 / c.ratio()), c.zo);
    t.output(out);
    t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *o = op.get_input_output(0, false);
        if (o == nullptr) return ::testing::AssertionFailure() << "no output";
        support::MismatchReport report;
        for (std::uint32_t i = 0; i < kElements; ++i) {
            const long at[4] = {0, 0, long(i / 32), long(i % 32)};
            const double found = *static_cast<const std::uint8_t *>(o->element_addr(4, at, nullptr));
            if (ok(c, i, found)) continue;
            report.miss([&](std::ostream &s) {
                s << i << ": a " << int(c.a[i]) << " b " << int(c.b[i]) << " gives " << found << ", exact "
                  << exact_code(c, i);
            });
        }
        return report.result(kElements, "off");
    });
    ::testing::AssertionResult r = t.run();
    if (!r)
        return ::testing::AssertionFailure() << "za " << c.za << " zb " << c.zb << " zo " << c.zo << " M " << c.m
                                             << " shift " << c.shift << ": " << r.message();
    return r;
}

bool within_bound(const Case &c, std::uint32_t i, double found) {
    if (!product_fits(c, i)) return true;
    const double p = std::fabs(double(c.a[i] - c.za) * double(c.b[i] - c.zb));
    const double tol = 0.5 + 0.5 / std::ldexp(1.0, c.shift) + p * std::ldexp(1.0, -16 - c.shift) + 1e-9;
    return std::fabs(found - exact_code(c, i)) <= tol;
}

TEST(QMulExact, RandomQuantizationAgainstTheExactMeaning) {
    support::Rng rng(0x3E1, support::Rng::test_name_salt());
    for (int k = 0; k < 200; ++k) {
        Case c;
        c.za = rng.uniform<std::int32_t>(0, 255);
        c.zb = rng.uniform<std::int32_t>(0, 255);
        c.zo = rng.uniform<std::int32_t>(0, 255);
        c.shift = rng.uniform<std::int32_t>(0, 7);
        c.m = rng.uniform<std::int32_t>(16384, 32767);
        for (std::uint32_t i = 0; i < kElements; ++i) {
            c.a.push_back(static_cast<std::uint8_t>(rng.uniform<std::uint32_t>(0, 255)));
            c.b.push_back(static_cast<std::uint8_t>(rng.uniform<std::uint32_t>(0, 255)));
        }
        EXPECT_TRUE(run(c, within_bound)) << "draw " << k << " (seed " << rng.seed() << ")";
    }
}

// 255 x 255 with zero offsets: the exact value saturates at 255; the 16-bit product 65025 wraps to -511
// and the operator answers 0. The project keeps the wrap.
TEST(QMulExact, AProductBeyondSixteenBitsWraps) {
    Case c{0, 0, 0, 16384, 0, std::vector<std::uint8_t>(kElements, 255), std::vector<std::uint8_t>(kElements, 255)};
    ASSERT_EQ(exact_code(c, 0), 255.0);
    EXPECT_TRUE(run(c, [](const Case &, std::uint32_t, double found) { return found == 0.0; }));
}

} // namespace
