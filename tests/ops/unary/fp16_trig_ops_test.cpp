// The half-precision sine, cosine, arcsine and arctangent through the engine: every registration near the
// true function over flat and crouton tensors (heights below a block, padded placements, shapes ending
// mid-tile), and the rows the constructions fix.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/f16act_model.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;

// Takes exactly four dimensions; widening the first factor carries the whole product in size_t, so
// it does not wrap at 32 bits.
std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

// The arcsine interpolates its table: the chord between the knots is what it approximates.
double asin_chord(double x) {
    // Capping k at 31 keeps |x| = 1 in the last segment: y = 32 and k = 31 give a fraction of 1
    // and so asin(1). Uncapped, k = 32 would evaluate asin(33/32), a NaN.
    const double y = 32 * std::fabs(x), k = std::min(std::floor(y), 31.0);
    return std::copysign(std::asin(k / 32) + (y - k) * (std::asin((k + 1) / 32) - std::asin(k / 32)), x);
}

struct Fn {
    const char *name;
    // Inputs are drawn uniformly from this range; the arcsine rows stop at 1 in magnitude, beyond
    // which their reference has no real value.
    float lo, hi;
    std::function<double(double)> f;
    double allowed;
};

TEST(Fp16TrigOps, EveryRegistrationStaysNearTheFunction) {
    support::Rng rng(0xF177, support::Rng::test_name_salt());
    const Fn kFns[] = {
        {"Sin_fp16", -6.2f, 6.2f, [](double x) { return std::sin(x); }, 2.5e-3},
        {"Cos_fp16", -6.2f, 6.2f, [](double x) { return std::cos(x); }, 2.5e-3},
        {"Asin.fp16", -1.0f, 1.0f, asin_chord, 2e-3},
        {"Asin.fp16.tcm", -1.0f, 1.0f, asin_chord, 2e-3},
        {"Atan_fp16", -300.0f, 300.0f, [](double x) { return std::atan(x); }, 2e-3},
        {"Atan_fp16.tcm", -3.0f, 3.0f, [](double x) { return std::atan(x); }, 2e-3},
    };
    for (const Fn &fn : kFns)
        for (const std::string &sig : fx::registered_variants(fn.name)) {
            // The first operand's code serves for input and output alike, so both tensors share
            // one layout.
            const std::string code = fx::signature_codes(sig)->at(0);
            const bool crouton = code[0] == 'c' || code[0] == 'C';
            for (const Dims &d : {Dims{1, 5, 13, 40}, Dims{2, 9, 7, 33}, Dims{1, 3, 6, 40}, Dims{1, 1, 1, 100}})
                for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 1, 5}}) {
                    // Flat layouts run only with the zero pads; testing the height entry is
                    // enough, as the one padded placement sets it to 3.
                    if (!crouton && pads[1] != 0) continue;
                    Codes x(count(d));
                    for (auto &c : x)
                        c = m::nearest(rng.uniform_real(fn.lo, fn.hi));
                    fx::TensorArg in = fx::TensorArg(code, d).data(x), out(code, d);
                    if (crouton) {
                        in.pad_before(pads);
                        // The output sits 6 rows in where the input sits 3, with no width or depth
                        // padding, so the two start at different places and a walk that reused the
                        // input's position for the output would fail.
                        out.pad_before(Dims{0, pads[1] ? 6u : 0u, 0, 0});
                    }
                    const auto bounds = [&x, &fn](const std::vector<fx::TensorArg> &) {
                        fx::OpTester::RealBounds r;
                        for (const std::uint16_t c : x) {
                            // The reference starts from the value of the rounded code, not the
                            // real number drawn, so rounding the input uses up none of the
                            // allowance.
                            r.want.push_back(fn.f(m::value(c)));
                            r.allowed.push_back(fn.allowed);
                        }
                        return r;
                    };
                    fx::OpTester t(sig);
                    t.param(in).output(out).within(bounds);
                    if (!crouton) t.guard_buffers();
                    EXPECT_TRUE(t.run()) << sig << " " << d[1] << "x" << d[2] << "x" << d[3];
                }
        }
}

TEST(Fp16TrigOps, RowsTheConstructionsFix) {
    // Codes are compared without an allowance. 0x3E48 is 1.5703, near pi/2, so its sine is 0x3C00,
    // or 1. 0x3C20 is 1.03125, past the arcsine's domain, and gives 1.822, about where the last
    // chord extended would land. The arctangent of 0 is a small negative number, about -9.8e-5,
    // not zero.
    const struct {
        const char *sig;
        std::uint16_t in, out;
    } kRows[] = {
        {"Cos_fp16@ce*2", 0x0000, 0x3C00},      {"Sin_fp16@fe*2", 0x3E48, 0x3C00},  {"Cos_fp16@Fe*2", 0x4248, 0xBC00},
        {"Asin.fp16@ce*2", 0x3C00, 0x3E49},     {"Asin.fp16@ce*2", 0x3C20, 0x3F4A}, {"Atan_fp16@fe*2", 0x0000, 0x8665},
        {"Atan_fp16.tcm@Ce*2", 0x3C00, 0x3A49},
    };
    for (const auto &r : kRows) {
        const std::string code = fx::signature_codes(r.sig)->at(0);
        // One code fills all 105 elements, so each position, row ends included, must give the same
        // result.
        const Dims d{1, 3, 5, 7};
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(fx::TensorArg(code, d).data(Codes(count(d), r.in)))
                        .output(fx::TensorArg(code, d).data(Codes(count(d), r.out)))
                        .run())
            << r.sig << std::hex << " 0x" << r.in;
    }
}

} // namespace
