// Quantized power restored by its type signatures: every layout against the float steps, broadcasting of
// the exponent, multiplier and addend, the special values of powf, the quantized exponent, the generic
// form, the dynamic form's states, the warning of every execution and the refused operands.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

// Tells 16-bit codes from 8-bit ones by element size alone. A float tensor also yields false, so
// the callers below test facts().quantized first and ask for the width only of quantized tensors.
bool wide(const fx::TensorArg &t) {
    return t.facts().element_bytes == 2;
}

// Random codes in the width the layout code implies. 16-bit codes stay in 29000..30999, around the
// offset 30000 that the layout test gives its base, so at scale 0.01 the real values run from -10
// to 9.99. 8-bit codes are the low byte of a draw and cover 0..255.
fx::TensorArg codes(const std::string &code, Dims dims, support::Rng &rng) {
    fx::TensorArg t(code, dims);
    if (t.facts().element_bytes == 2) {
        std::vector<std::uint16_t> v(count(dims));
        for (auto &x : v)
            x = static_cast<std::uint16_t>(rng() % 2000 + 29000);
        return t.data(v);
    }
    std::vector<std::uint8_t> v(count(dims));
    for (auto &x : v)
        x = static_cast<std::uint8_t>(rng());
    return t.data(v);
}
fx::TensorArg floats(Dims dims, std::vector<float> v) {
    return fx::TensorArg("ff", std::move(dims)).data(v);
}

// Real value of element i: scale * (code - offset), or the stored float when the tensor is not
// quantized. With scale 0.5 and offset 0, code 5 reads as 2.5.
float code_real(const fx::TensorArg &t, std::size_t i) {
    if (!t.facts().quantized) return t.get<float>(i);
    // The code is widened to a signed 32-bit integer before the offset is subtracted, so a code
    // below its offset gives a negative value: code 0 with offset 8 is -8.
    const std::int32_t q = wide(t) ? t.get<std::uint16_t>(i) : t.get<std::uint8_t>(i);
    return t.scale() * static_cast<float>(q - t.offset());
}

// The float steps at every output position: operands at index 0 where their extent differs.
void power_reference(const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
    const Dims &od = out[0].dims();
    fx::for_each_coord(od, [&](std::size_t i, const fx::Coord &c) {
        // Reads an operand at the element that output coordinate c maps to after broadcasting. It
        // serves the exponent, multiplier and addend.
        const auto at = [&](const fx::TensorArg &t) { return code_real(t, fx::broadcast_index(t.dims(), od, c)); };
        // The base is not broadcast: it is read at the flat index of the output, so a test using
        // this reference needs a base with the output's dims.
        const float x = code_real(in[0], i);
        // Computes (multiplier * x + addend) ^ exponent, with the exponent in in[1], the
        // multiplier in in[2] and the addend in in[3]. The fused multiply-add rounds once; a
        // separate product and sum could differ in the last bit and change the output code.
        const float y = ::powf(std::fmaf(at(in[2]), x, at(in[3])), at(in[1]));
        fx::TensorArg &o = out[0];
        if (!o.facts().quantized) {
            o.set<float>(i, y);
            return;
        }
        // Requantizes by the reciprocal of the scale, fused with the offset. Dividing by the scale
        // instead can round differently and move a value near a tie to the neighbouring code.
        const float r = std::fmaf(y, 1.0f / o.scale(), static_cast<float>(o.offset()));
        const double top = wide(o) ? 65535.0 : 255.0;
        // NaN has to be replaced here: it compares false with both limits of the clamp below and
        // would reach the integer cast, which is undefined for it. Infinities pass through and are
        // clamped.
        const double n = std::isnan(r) ? 0.0 : std::nearbyint(double(r));
        // The clamp precedes the cast because converting a double outside the integer type's range
        // is undefined.
        const double code = n < 0 ? 0 : n > top ? top : n;
        if (wide(o))
            o.set<std::uint16_t>(i, static_cast<std::uint16_t>(code));
        else
            o.set<std::uint8_t>(i, static_cast<std::uint8_t>(code));
    });
}

// In each signature the output comes first and the base second, then exponent, multiplier and
// addend. "*2" repeats a code, so "Power@fB*2.ff*3" has an fB output and base and three ff
// operands.
const char *const kFloatOperandSigs[] = {"Power@fB*2.ff*3", "Power@FB*2.ff*3",  "Power@cB*2.ff*3", "Power@CB*2.ff*3",
                                         "Power@fH*2.ff*3", "Power@FH*2.ff*3",  "Power@cH*2.ff*3", "Power@CH*2.ff*3",
                                         "Power@CH*2.t*3",  "Power@FH*2.t.ff*2"};

// Dims of the three float operands of one run: p for the exponent, a for the multiplier, c for the
// addend. They are passed to the operator in that order.
struct Broadcast {
    const char *what;
    Dims p, a, c;
};

// Scalar, per-position and unequal-extent operands over every signature with float operands.
TEST(Power, EveryLayoutMatchesTheFloatSteps) {
    support::Rng rng(0x90, support::Rng::test_name_salt());
    const Dims out = {2, 3, 9, 5};
    // In the last case the exponent has depth 3 under an output depth of 5. The reference then
    // uses its element 0 at every position, while the multiplier covers the whole output and the
    // addend varies with height only.
    const Broadcast cases[] = {
        {"scalars", {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"exponent per position", {2, 3, 9, 1}, {1, 1, 1, 1}, {1, 1, 1, 5}},
        {"unequal extent at index 0", {1, 1, 1, 3}, {2, 3, 9, 5}, {1, 3, 1, 1}},
    };
    for (const char *sig : kFloatOperandSigs)
        for (const Broadcast &c : cases) {
            const auto cs = *fx::signature_codes(sig);
            fx::TensorArg base = codes(cs[1], out, rng);
            // The offset lies inside the range of codes, so negative bases occur. With a
            // fractional exponent they can lead powf to NaN, which puts the NaN rule of the
            // reference under test as well. 8-bit bases span -5 to 7.75.
            base.quant(cs[1][1] == 'H' ? 0.01f : 0.05f, cs[1][1] == 'H' ? 30000 : 100);
            // Draws values from lo up to, but not including, lo + span in 1000 steps. The
            // exponents below thus lie in [0.5, 2.5), the multipliers in [0.5, 1.5) and the
            // addends in [-0.5, 2.5).
            const auto vals = [&](const Dims &d, float lo, float span) {
                std::vector<float> v(count(d));
                for (auto &x : v)
                    x = lo + span * static_cast<float>(rng() % 1000) / 1000.0f;
                return floats(d, v);
            };
            fx::TensorArg o(cs[0], out);
            // These output ranges are narrow enough for large powers to saturate: the 8-bit one
            // ends at (255 - 20) * 0.1 = 23.5, the 16-bit one at about 129.
            o.quant(cs[0][1] == 'H' ? 0.002f : 0.1f, cs[0][1] == 'H' ? 1000 : 20);
            // Only crouton outputs are shifted, by 1 in height and 5 in width. The base keeps its
            // origin, so equal coordinates fall at different places within the blocks of base and
            // output.
            if (cs[0][0] == 'c' || cs[0][0] == 'C') o.pad_before({0, 1, 5, 0});
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(base)
                            .param(vals(c.p, 0.5f, 2.0f))
                            .param(vals(c.a, 0.5f, 1.0f))
                            .param(vals(c.c, -0.5f, 3.0f))
                            .output(o)
                            .reference(power_reference)
                            .run())
                << sig << " " << c.what;
        }
}

// One single-element run. The base code is shared by both widths, but the expected code is kept
// per width because saturation ends at 255 or 65535.
struct Special {
    const char *what;
    float base_scale;
    std::int32_t base_offset;
    std::uint8_t code;
    float p;
    float out_scale;
    std::int32_t out_offset;
    std::uint8_t want8;
    std::uint16_t want16;
};

// powf's special values and the rounding of the output code.
TEST(Power, SpecialValuesAndRounding) {
    // Traced by row: code 7 at offset 7 is 0, and 0 ^ -1 saturates; code 0 at offset 8 is -8,
    // whose root is NaN and gives code 0, not the offset 3; exponent 0 gives 1 * 4 + 3 = 7; codes
    // 5 and 7 at scale 0.5 are the ties 2.5 and 3.5.
    const Special cases[] = {
        {"0 ^ -1 is +inf", 1.0f, 7, 7, -1.0f, 1.0f, 0, 255, 65535},
        {"-8 ^ 0.5 is NaN", 1.0f, 8, 0, 0.5f, 1.0f, 3, 0, 0},
        {"p 0 gives 1: recip + offset", 1.0f, 8, 0, 0.0f, 0.25f, 3, 7, 7},
        {"2.5 ties to 2", 0.5f, 0, 5, 1.0f, 1.0f, 0, 2, 2},
        {"3.5 ties to 4", 0.5f, 0, 7, 1.0f, 1.0f, 0, 4, 4},
    };
    for (const Special &c : cases)
        for (const char *sig : {"Power@fB*2.ff*3", "Power@fH*2.ff*3"}) {
            // Index 7 is the width letter of the output code: "Power@" takes 0 to 5 and the layout
            // letter 6. A longer operator name would shift it.
            const bool w = sig[7] == 'H';
            fx::TensorArg base(w ? "fH" : "fB", {1, 1, 1, 1}), o(w ? "fH" : "fB", {1, 1, 1, 1});
            base.quant(c.base_scale, c.base_offset);
            o.quant(c.out_scale, c.out_offset);
            // With no reference set, the data placed in the output is what the run must produce.
            // The multiplier 1 and addend 0 used below pass the base to powf unchanged.
            if (w) {
                base.data<std::uint16_t>({c.code});
                o.data<std::uint16_t>({c.want16});
            } else {
                base.data<std::uint8_t>({c.code});
                o.data<std::uint8_t>({c.want8});
            }
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(base)
                            .param(floats({1, 1, 1, 1}, {c.p}))
                            .param(floats({1, 1, 1, 1}, {1.0f}))
                            .param(floats({1, 1, 1, 1}, {0.0f}))
                            .output(o)
                            .run())
                << sig << " " << c.what;
        }
}

// A quantized exponent of the base's type: its code equal to its offset is p = 0.
TEST(Power, QuantizedExponent) {
    support::Rng rng(0x91, support::Rng::test_name_salt());
    for (const char *sig : {"Power@fB*3.ff*2", "Power@FB*3.ff*2", "Power@cB*3.ff*2", "Power@CB*3.ff*2"}) {
        const auto cs = *fx::signature_codes(sig);
        fx::TensorArg base = codes(cs[1], {1, 2, 3, 4}, rng);
        fx::TensorArg p = codes(cs[2], {1, 2, 3, 4}, rng);
        // Forces p = 0 at one position whatever the draw was, since 50 is the offset set below.
        // The result there is 1 for any base, so the output code is 1 / 0.05 + 2 = 22.
        p.set<std::uint8_t>(0, 50);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(base.quant(0.02f, 10))
                        .param(p.quant(0.01f, 50))
                        .param(floats({1, 1, 1, 1}, {1.5f}))
                        .param(floats({1, 1, 1, 1}, {0.25f}))
                        .output(fx::TensorArg(cs[0], {1, 2, 3, 4}).quant(0.05f, 2))
                        .reference(power_reference)
                        .run())
            << sig;
    }
}

// The generic form reads and writes through the interfaces: float tensors of any rank up to 4.
TEST(Power, GenericForm) {
    // The expected values are (x + 1) ^ 2: 1 gives 4, -1 gives 0 and 0.5 gives 2.25.
    EXPECT_TRUE(fx::OpTester("Power@t*5")
                    .param(floats({1, 1, 2, 3}, {1, 2, 3, 4, -1, 0.5f}))
                    .param(floats({1, 1, 1, 1}, {2.0f}))
                    .param(floats({1, 1, 1, 1}, {1.0f}))
                    .param(floats({1, 1, 1, 1}, {1.0f}))
                    .output(fx::TensorArg("ff", {1, 1, 2, 3}).data<float>({4, 9, 16, 25, 0, 2.25f}))
                    .run());
}

// The warning on every execution, before anything else, also for an empty output.
TEST(Power, WarningOnEveryExecution) {
    for (const Dims &d : {Dims{1, 2, 3, 4}, Dims{1, 2, 0, 4}}) {
        support::LogCapture log(1);
        fx::TensorArg base("fB", d);
        // Base code 2 with exponent 2 must give the code 4 stored in the output. For the dims with
        // width 0 both vectors are empty and only the warning remains to be checked.
        base.quant(1, 0).data(std::vector<std::uint8_t>(count(d), 2));
        fx::TensorArg o("fB", d);
        o.quant(1, 0).data(std::vector<std::uint8_t>(count(d), 4));
        EXPECT_TRUE(fx::OpTester("Power@fB*2.ff*3")
                        .param(base)
                        .param(floats({1, 1, 1, 1}, {2.0f}))
                        .param(floats({1, 1, 1, 1}, {1.0f}))
                        .param(floats({1, 1, 1, 1}, {0.0f}))
                        .output(o)
                        .executions(2)
                        .run());
        const std::string line =
            "power:38:WARNING:Power using reference code in(b x h x w x d)=" + std::to_string(d[0]) + "x" +
            std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" + std::to_string(d[3]) + "\n";
        // Counts whole lines, newline included, so a changed prefix, wrong dims or a second
        // warning within one execution all fail the test.
        int seen = 0;
        for (const auto &l : log.lines())
            seen += l == line;
        EXPECT_EQ(seen, 2) << log.all();
    }
    // Captured with 0 instead of 1, the same operator must still compute 3 ^ 2 = 9 but leave no
    // warning. The search below uses only a part of the line, so it holds for any dims.
    support::LogCapture quiet(0);
    fx::TensorArg base("fB", {1, 1, 1, 1});
    EXPECT_TRUE(fx::OpTester("Power@fB*2.ff*3")
                    .param(base.quant(1, 0).data<std::uint8_t>({3}))
                    .param(floats({1, 1, 1, 1}, {2.0f}))
                    .param(floats({1, 1, 1, 1}, {1.0f}))
                    .param(floats({1, 1, 1, 1}, {0.0f}))
                    .output(fx::TensorArg("fB", {1, 1, 1, 1}).quant(1, 0).data<std::uint8_t>({9}))
                    .run());
    EXPECT_EQ(quiet.all().find("WARNING:Power"), std::string::npos);
}

// An operand with an empty dim under a non-empty output, or a base smaller than the output, has nothing to
// read there: refused with 2.
TEST(Power, OperandsWithoutElementsRefused) {
    support::LogCapture log;
    fx::TensorArg base("fB", {1, 2, 2, 4});
    base.quant(1, 0).data(std::vector<std::uint8_t>(16, 2));
    EXPECT_TRUE(fx::OpTester("Power@fB*2.ff*3")
                    .param(base)
                    .param(fx::TensorArg("ff", {1, 1, 1, 0}).data(std::vector<float>{}))
                    .param(floats({1, 1, 1, 1}, {1.0f}))
                    .param(floats({1, 1, 1, 1}, {0.0f}))
                    .output(fx::TensorArg("fB", {1, 2, 2, 4}).quant(1, 0))
                    .expect_status(2)
                    .run());
    EXPECT_NE(log.all().find("power operand with an empty dim"), std::string::npos) << log.all();
    // The base of depth 2 cannot serve output depths 2 and 3, because it is read at the output's
    // own position with no fallback to index 0.
    EXPECT_TRUE(fx::OpTester("Power@t*5")
                    .param(floats({1, 1, 1, 2}, {1, 2}))
                    .param(floats({1, 1, 1, 1}, {2.0f}))
                    .param(floats({1, 1, 1, 1}, {1.0f}))
                    .param(floats({1, 1, 1, 1}, {0.0f}))
                    .output(fx::TensorArg("ff", {1, 1, 1, 4}))
                    .expect_status(2)
                    .run());
}

// The dynamic form: the output takes the base's dims (state 1 below the declared dims, only those
// computed), an empty base computes nothing, dims beyond the declared ones are refused with 103.
TEST(PowerDynamic, States) {
    support::Rng rng(0x92, support::Rng::test_name_salt());
    for (const char *sig : {"Power_dyn@fB*3.ff*2", "Power_dyn@FB*3.ff*2", "Power_dyn@CB*3.ff*2"}) {
        const auto cs = *fx::signature_codes(sig);
        fx::TensorArg base = codes(cs[1], {1, 8, 8, 32}, rng);
        fx::TensorArg p = codes(cs[2], {1, 8, 8, 32}, rng);
        // The tensors are declared at 8x8x32 and bound at 4x4x32 for this run, so 512 of the 2048
        // declared elements take part.
        EXPECT_TRUE(fx::OpTester(sig)
                        .dynamic_shapes()
                        .param(base.quant(0.02f, 10), {1, 4, 4, 32})
                        .param(p.quant(0.01f, 50), {1, 4, 4, 32})
                        .param(floats({1, 1, 1, 1}, {1.5f}))
                        .param(floats({1, 1, 1, 1}, {0.25f}))
                        .output(fx::TensorArg(cs[0], {1, 8, 8, 32}).quant(0.05f, 2), {1, 4, 4, 32})
                        .reference(power_reference)
                        .run())
            << sig;
        // The expected output has data for the declared size although the bound dims, with width
        // 0, hold no element. base and p still carry the quantization set in the run above.
        fx::TensorArg o(cs[0], {1, 8, 8, 32});
        o.quant(0.05f, 2).data(std::vector<std::uint8_t>(count({1, 8, 8, 32}), 0));
        EXPECT_TRUE(fx::OpTester(sig)
                        .dynamic_shapes()
                        .param(base, {1, 4, 0, 32})
                        .param(p, {1, 4, 0, 32})
                        .param(floats({1, 1, 1, 1}, {1.5f}))
                        .param(floats({1, 1, 1, 1}, {0.25f}))
                        .output(o, {1, 4, 0, 32})
                        .run())
            << sig << " empty";
    }
    support::LogCapture log;
    // The exponent is a copy of the base with its own scale and offset, so the two agree in dims.
    // Only the output's declared height of 4, below the base's 8, can cause the refusal.
    fx::TensorArg base = codes("fB", {1, 8, 8, 32}, rng);
    EXPECT_TRUE(fx::OpTester("Power_dyn@fB*3.ff*2")
                    .dynamic_shapes()
                    .param(base.quant(0.02f, 10))
                    .param(fx::TensorArg(base).quant(0.01f, 50))
                    .param(floats({1, 1, 1, 1}, {1.5f}))
                    .param(floats({1, 1, 1, 1}, {0.25f}))
                    .output(fx::TensorArg("fB", {1, 4, 8, 32}).quant(0.05f, 2))
                    .expect_status(103)
                    .run());
    EXPECT_NE(log.all().find("beyond the output's declared"), std::string::npos) << log.all();
}

} // namespace
