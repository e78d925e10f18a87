// Half-precision power through the engine: the flat reference form's values and broadcast exponents
// against powf's meaning (with its own infinity above 65504), the crouton block form and the tile form
// near the true power, the block form's fallback to the reference with its two warnings, and the
// refusals of shapes the forms cannot serve.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/f16act_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;

std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
// The draw is made in float and then rounded to half, so a value just under hi can come out as hi
// itself.
Codes uniform(support::Rng &rng, std::size_t n, double lo, double hi) {
    Codes c(n);
    for (auto &x : c)
        x = m::nearest(rng.uniform_real(float(lo), float(hi)));
    return c;
}
// The exponent's element for output element i of dims o (its dims equal the output's or are 1).
std::size_t broadcast_index(std::size_t i, const Dims &o, const Dims &x) {
    // Splits i into coordinates from the innermost dim outwards. For o = 2x3x5x7 and i = 100 this
    // gives depth 2, width 4, height 2, batch 0.
    std::size_t c[4];
    for (int k = 3; k >= 0; --k) {
        c[k] = i % o[k];
        i /= o[k];
    }
    // Rebuilds a flat index in x's own dims, with coordinate 0 wherever x has 1 and o does not.
    // Continuing with x = 1x3x1x7, the index goes 0, 2, 2 and ends at 2 * 7 + 2 = 16.
    std::size_t j = 0;
    for (int k = 0; k < 4; ++k)
        j = j * x[k] + (x[k] == o[k] ? c[k] : 0);
    return j;
}
// powf's result as the reference stores it: beyond +-65504 infinity, else the nearest half.
std::uint16_t stored_power(std::uint16_t b, std::uint16_t y) {
    // The limit is tested before rounding, because rounding to nearest would turn a result such as
    // 65511.7 into 65504 instead of infinity. A NaN fails both comparisons and goes on to the
    // rounding.
    const double r = std::pow(m::value(b), m::value(y));
    if (r > 65504) return 0x7C00;
    if (r < -65504) return 0xFC00;
    return m::nearest(r);
}

TEST(Fp16Power, ReferenceRows) {
    // Hand-worked rows: 2^3 = 8, (-2)^2 = 4, 0^0 = 1, (-2)^0.5 = NaN, and an overflow of either
    // sign.
    const struct {
        std::uint16_t b, y, out;
    } kRows[] = {
        {0x4000, 0x4200, 0x4800}, {0xC000, 0x4000, 0x4400}, {0x0000, 0x0000, 0x3C00},
        {0xC000, 0x3800, 0x7E00}, {0x510A, 0x4200, 0x7C00}, {0xD10A, 0x4200, 0xFC00}, // 40.3125^3 = 65511.7: infinity
    };
    for (const auto &r : kRows) {
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester("Pow.fp16@fe*3")
                        .param(fx::TensorArg("fe", {1, 1, 1, 1}).data(Codes{r.b}))
                        .param(fx::TensorArg("fe", {1, 1, 1, 1}).data(Codes{r.y}))
                        .output(fx::TensorArg("fe", {1, 1, 1, 1}).data(Codes{r.out}))
                        .run())
            << std::hex << r.b << " ^ " << r.y;
        // The reference form warns on an ordinary successful run too. The match covers the number
        // in the prefix and the closing newline, so a change to either breaks it.
        EXPECT_TRUE(log.contains("fp16_power:29:WARNING:Power using reference code in(b x h x w x d)=1x1x1x1\n"));
    }
}

TEST(Fp16Power, ReferenceBroadcastsTheExponent) {
    support::Rng rng(0xF172, support::Rng::test_name_salt());
    const Dims d{2, 3, 5, 7};
    // The exponent shapes are a single value, one per channel, the full shape, and a mix in which
    // batch and width are broadcast while height and depth are not.
    for (const Dims &x : {Dims{1, 1, 1, 1}, Dims{1, 1, 1, 7}, Dims{2, 3, 5, 7}, Dims{1, 3, 1, 7}}) {
        // Negative bases with fractional exponents produce NaN, and bases near zero with negative
        // exponents overflow: 0.01^-3 is a million, stored as infinity.
        const Codes b = uniform(rng, count(d), -4, 4), y = uniform(rng, count(x), -3, 3);
        Codes r(b.size());
        for (std::size_t i = 0; i < b.size(); ++i)
            r[i] = stored_power(b[i], y[broadcast_index(i, d, x)]);
        for (auto &c : r)
            if (m::is_nan(c)) c = 0x7E00; // the float NaN of a negative base narrows to the quiet NaN
        EXPECT_TRUE(fx::OpTester("Pow.fp16@fe*3")
                        .param(fx::TensorArg("fe", d).data(b))
                        .param(fx::TensorArg("fe", x).data(y))
                        .output(fx::TensorArg("fe", d).data(r))
                        .guard_buffers()
                        .run())
            << x[1] << "x" << x[3];
    }
}

// Bounds on the true power: the construction's logarithm and exponential err by about 2^-12 each.
fx::OpTester::BoundsReference near_power(const Codes &b, const Codes &y, const Dims &o, const Dims &bd,
                                         const Dims &yd) {
    // Captures by value, because the function is called later, from run(), and must own its copies
    // of the codes and dims. It ignores the arguments it is handed.
    return [=](const std::vector<fx::TensorArg> &) {
        fx::OpTester::RealBounds r;
        for (std::size_t i = 0; i < count(o); ++i) {
            const double want =
                std::pow(m::value(b[broadcast_index(i, o, bd)]), m::value(y[broadcast_index(i, o, yd)]));
            r.want.push_back(want);
            // A relative error in the logarithm grows with the size of y * log(b), hence the term
            // in log(want). For 8^2.5 = 181.02 the factor is 0.002 + 0.0005 * 5.2 = 0.0046, which
            // allows about 0.83. The last term is about one step of the smallest halves. The true
            // power must be above zero, since a want of 0 would make the bound NaN.
            r.allowed.push_back(want * (2e-3 + 5e-4 * std::fabs(std::log(want))) + 6e-8);
        }
        return r;
    };
}

TEST(Fp16Power, CroutonFormsStayNearTheTruePower) {
    support::Rng rng(0xF173, support::Rng::test_name_salt());
    // The block form gets three equal shapes here, while the tile rows also broadcast a
    // one-element base and a per-channel exponent.
    const struct {
        const char *sig;
        Dims o, b, y, pads;
    } kCases[] = {
        {"Pow.fp16@ce*3", {1, 16, 8, 64}, {1, 16, 8, 64}, {1, 16, 8, 64}, {0, 0, 0, 0}},
        {"Pow.fp16@ce*3", {1, 3, 5, 40}, {1, 3, 5, 40}, {1, 3, 5, 40}, {0, 0, 0, 0}},
        {"Pow.fp16@ce*3", {1, 1, 1, 32}, {1, 1, 1, 32}, {1, 1, 1, 32}, {0, 0, 0, 0}},
        {"Pow.fp16@ce*3", {1, 3, 5, 40}, {1, 3, 5, 40}, {1, 3, 5, 40}, {0, 2, 1, 3}},
        {"Pow.fp16.tcm@Ce*3", {2, 9, 5, 33}, {2, 9, 5, 33}, {2, 9, 5, 33}, {0, 0, 0, 0}},
        {"Pow.fp16.tcm.tile@Ce*3", {1, 4, 4, 32}, {1, 1, 1, 1}, {1, 4, 4, 32}, {0, 0, 0, 0}},
        {"Pow.fp16.tcm.tile@Ce*3", {1, 11, 6, 40}, {1, 11, 6, 40}, {1, 1, 1, 40}, {0, 1, 2, 3}},
    };
    for (const auto &c : kCases) {
        // Positive bases keep the logarithm defined, and these ranges hold the results between
        // 8^-2.5 = 0.0055 and 8^2.5 = 181, well inside the normal halves.
        const Codes b = uniform(rng, count(c.b), 0.25, 8), y = uniform(rng, count(c.y), -2.5, 2.5);
        const std::string code = fx::signature_codes(c.sig)->at(0);
        fx::TensorArg tb = fx::TensorArg(code, c.b).data(b);
        fx::TensorArg ty = fx::TensorArg(code, c.y).data(y);
        // The output carries no expected data, since near_power supplies the bounds it is judged
        // by.
        fx::TensorArg to(code, c.o);
        tb.pad_before(c.pads);
        ty.pad_before(c.pads);
        to.pad_before(c.pads);
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester(c.sig).param(tb).param(ty).output(to).within(near_power(b, y, c.o, c.b, c.y)).run())
            << c.sig << " " << c.o[1] << "x" << c.o[2] << "x" << c.o[3];
        // The reference's results would also lie within the bounds, so without this check a silent
        // fallback would pass as the block form.
        EXPECT_FALSE(log.contains("fp16_power:144:WARNING:Oops: bad blocks, trying to bail...\n")) << c.sig;
    }
}

// A base of +0 gives +0 on the block form, whatever the exponent.
TEST(Fp16Power, ZeroBaseOnTheBlockFormGivesZero) {
    // The exponents cycle through 0, -1 and -5, for which the mathematical results are 1 and
    // infinity. The block form is expected to store 0 for all three, unlike the reference form,
    // which gives 1 for 0^0 in ReferenceRows.
    const Dims d{1, 2, 4, 32};
    Codes y(count(d));
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = std::uint16_t(i % 3 == 0 ? 0x0000 : (i % 3 == 1 ? 0xBC00 : 0xC500));
    EXPECT_TRUE(fx::OpTester("Pow.fp16@ce*3")
                    .param(fx::TensorArg("ce", d).data(Codes(count(d), 0)))
                    .param(fx::TensorArg("ce", d).data(y))
                    .output(fx::TensorArg("ce", d).data(Codes(count(d), 0)))
                    .run());
}

// An exponent of one value over a base of several blocks: both warnings, and the reference's results.
TEST(Fp16Power, BlockFormFallsBackToTheReference) {
    support::Rng rng(0xF174, support::Rng::test_name_salt());
    const Dims d{1, 16, 8, 64}, x{1, 1, 1, 1};
    // 0x3E00 is 1.5, so the largest result is 8^1.5 = 22.6 and no infinity is involved.
    const Codes b = uniform(rng, count(d), 0.25, 8), y{0x3E00};
    Codes r(b.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        r[i] = stored_power(b[i], y[0]);
    support::LogCapture log;
    // The expected codes are given as exact data and not through near_power, so the values
    // themselves must be the reference's.
    EXPECT_TRUE(fx::OpTester("Pow.fp16@ce*3")
                    .param(fx::TensorArg("ce", d).data(b))
                    .param(fx::TensorArg("ce", x).data(y))
                    .output(fx::TensorArg("ce", d).data(r))
                    .run());
    EXPECT_TRUE(log.contains("fp16_power:144:WARNING:Oops: bad blocks, trying to bail...\n"));
    EXPECT_TRUE(log.contains("fp16_power:29:WARNING:Power using reference code in(b x h x w x d)=1x16x8x64\n"));
}

TEST(Fp16Power, ShapesTheFormsCannotServeAreRefused) {
    // A dim that is neither the output's nor 1 causes each refusal: base width 3 against 4, base
    // width 2 against 4, and exponent depth 31 against 32.
    const struct {
        const char *sig;
        Dims o, b, y;
        const char *line;
    } kRows[] = {
        {"Pow.fp16@fe*3", {1, 4, 4, 8}, {1, 4, 3, 8}, {1, 1, 1, 1}, "::ERROR:power base 1x4x3x8"},
        {"Pow.fp16.tcm.tile@Ce*3", {1, 4, 4, 32}, {1, 4, 2, 32}, {1, 4, 4, 32}, "::ERROR:power inputs 1x4x2x32"},
        {"Pow.fp16.tcm.tile@Ce*3", {1, 4, 4, 32}, {1, 4, 4, 32}, {1, 4, 4, 31}, "do not broadcast to 1x4x4x32"},
    };
    for (const auto &r : kRows) {
        const std::string code = fx::signature_codes(r.sig)->at(0);
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(fx::TensorArg(code, r.b).data(Codes(count(r.b), 0x4000)))
                        .param(fx::TensorArg(code, r.y).data(Codes(count(r.y), 0x4000)))
                        .output(fx::TensorArg(code, r.o).data(Codes(count(r.o), 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run())
            << r.sig;
        // Only part of each message is searched for, so the number in its prefix may change
        // without breaking the test.
        EXPECT_NE(log.all().find(r.line), std::string::npos) << r.sig << ": " << log.all();
    }
}

} // namespace
