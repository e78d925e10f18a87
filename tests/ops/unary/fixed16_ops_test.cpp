// The 16-bit fixed-point function operators restored by their signatures and run: each registration on a
// shape with a vector tail (flat) or padding (crouton) against the kernels' per-code arithmetic, their log
// lines, the reciprocal square root's float fallback, the dynamic-shape forms and the outputs too small
// for the walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixed_16/fixed_16.h"
#include "kxn/op.h"
#include "support/code16_args.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace f16 = kxn::fixed16;
using Dims = std::vector<std::uint32_t>;

using fx::code16::Lane;
using fx::code16::lanewise;
using fx::code16::out16;
using fx::code16::Quant;
fx::TensorArg codes16(const std::string &code, const Dims &dims, Quant q, support::Rng &rng) {
    return fx::code16::random_codes(code, dims, q, rng);
}

// Tells the unsigned 16-bit codes from the others by exact match: first letter f or F for flat, c
// or C for crouton, with the case giving the memory class. Codes such as "ff" or "t" fail the
// match.
bool is_u16(const std::string &code) {
    return code == "fH" || code == "FH" || code == "cH" || code == "CH";
}

// Runs the case under every registered variant of name whose codes are 16-bit unsigned (flat and crouton,
// both memory classes); ran collects the signatures.
void each_variant(const std::string &name, const Dims &dims, Quant qi, Quant qo, Lane f,
                  std::vector<std::string> *ran = nullptr) {
    // One generator serves all variants of a call, so each variant draws different input codes,
    // while the salt ties the sequence to the running test.
    support::Rng rng(0xF16, support::Rng::test_name_salt());
    // A name with no registered variant makes this loop run zero times and pass. The ran list
    // exists so that callers can check which signatures were really exercised.
    for (const std::string &sig : fx::registered_variants(name)) {
        // Position 0 is the output's code and position 1 the first input's, which is why the
        // parameter below is built from codes[1] and the output from codes[0].
        const auto codes = *fx::signature_codes(sig);
        if (!is_u16(codes[0]) || !is_u16(codes[1])) continue; // the float and 8-bit forms of the name
        fx::OpTester t(sig);
        t.param(codes16(codes[1], dims, qi, rng)).output(out16(codes[0], dims, qo)).reference(lanewise(f));
        EXPECT_TRUE(t.run()) << sig;
        // EXPECT_TRUE does not leave the function, so a signature is recorded even when its run
        // failed; ran means attempted, not passed.
        if (ran) ran->push_back(sig);
    }
}

// A vector holds 64 codes of 16 bits: 9 x 64 = 576 of the 600 codes fill whole vectors and 24 are
// left for the tail.
const Dims kOddDims = {1, 3, 5, 40}; // 600 codes: 9 whole vectors and a tail; crouton blocks with padding

// ---- square root and reciprocal square root ----

Lane sqrt_lane(Quant qi, Quant qo) {
    // With real = (q - z) x s_in, the output is sqrt(q - z) x sqrt(s_in) / s_out, so the whole
    // scale change folds into one factor. For s_in = 1/256 and s_out = 1/1024 that is 1024 / 16 =
    // 64, and code 4 with offset 0 becomes 2 x 64 = 128.
    const f16::RootScale s = f16::root_scale((1.0f / qo.scale) * std::sqrt(qi.scale));
    // Captures by value: the lane outlives this call, so it must own its copies of the factor pair
    // and the offsets.
    return [=](std::uint16_t q) {
        return f16::sqrt_lane(q, static_cast<std::uint16_t>(qi.offset), s.mant, s.shift, qo.offset);
    };
}
Lane rsqrt_lane(Quant qi, Quant qo) {
    // Here sqrt(s_in) divides: scales of 1/256 and 1/1024 give 1024 x 16 = 16384, and code 256
    // with offset 0 becomes 16384 / 16 = 1024. An input scale of 0 has no finite factor, so the
    // test for that case builds its own pair.
    const f16::RootScale s = f16::root_scale((1.0f / qo.scale) * (1.0f / std::sqrt(qi.scale)));
    return [=](std::uint16_t q) {
        return f16::rsqrt_lane(q, static_cast<std::uint16_t>(qi.offset), s.mant, s.shift, qo.offset);
    };
}
Lane rsqrt_float(Quant qi, Quant qo) {
    return [=](std::uint16_t q) {
        // Takes the input scale and the inverse output scale as floats instead of a mantissa and
        // shift, since this path serves factors too large for the fixed-point pair.
        return f16::rsqrt_float_lane(q, static_cast<std::uint16_t>(qi.offset), qi.scale, 1.0f / qo.scale, qo.offset);
    };
}

TEST(Fixed16RootOps, EveryRegistrationRunsTheKernelOverItsLayout) {
    // Both offsets are nonzero, so a kernel that skipped either one would disagree with the
    // reference. Input codes below 12 stand for negative reals.
    const Quant qi{1.0f / 256, 12}, qo{1.0f / 1024, 3};
    std::vector<std::string> ran;
    each_variant("Sqrt", kOddDims, qi, qo, sqrt_lane(qi, qo), &ran);
    each_variant("RSqrt", kOddDims, qi, qo, rsqrt_lane(qi, qo), &ran);
    each_variant("Sqrt_dyn", kOddDims, qi, qo, sqrt_lane(qi, qo), &ran);
    each_variant("RSqrt_dyn", kOddDims, qi, qo, rsqrt_lane(qi, qo), &ran);
    // The four names share one list, so 16 is their total, four per name on average. Only the sum
    // is checked here, not how it splits; a newly registered 16-bit variant changes it.
    EXPECT_EQ(ran.size(), 16u);
}

TEST(Fixed16RootOps, WorkedExampleThroughTheOperator) {
    const Quant qi{1.0f / 256, 0}, qo{1.0f / 1024, 0};
    for (const char *sig : {"RSqrt@fH*2", "Sqrt@fH*2"}) {
        const bool rs = sig[0] == 'R';
        fx::OpTester t(sig);
        // Five codes do not fill a vector, so the tail handling alone produces them. The factors
        // are 64 for the root and 16384 for its reciprocal: code 65535 has a root just under 256,
        // giving 16384 for Sqrt and 64 for RSqrt.
        t.param(fx::TensorArg("fH", {1, 1, 1, 5}).quant(qi.scale, qi.offset).data<std::uint16_t>({1, 4, 256, 65535, 0}))
            .output(fx::TensorArg("fH", {1, 1, 1, 5})
                        .quant(qo.scale, qo.offset)
                        // The reciprocal root of a zero real is +infinity: the largest code.
                        .data<std::uint16_t>(rs ? std::vector<std::uint16_t>{16384, 8192, 1024, 64, 65535}
                                                : std::vector<std::uint16_t>{64, 128, 1024, 16384, 0}));
        EXPECT_TRUE(t.run()) << sig;
    }
}

TEST(Fixed16RootOps, TraceLinesAtLevelEleven) {
    const Quant qi{1.0f / 256, 0}, qo{1.0f / 1024, 0};
    struct Case {
        const char *name;
        // flat_code takes the crouton code "cH" as well. A flat run is expected to log one line
        // and a crouton run two, so the unused second slot is null and the check loop skips it.
        const char *flat_code, *lines[2];
    };
    const Case cases[] = {
        {"Sqrt", "fH", {"sqrt:123:Running sqrt 16b flat vexa impl\n", nullptr}},
        {"Sqrt", "cH", {"sqrt:160:Running sqrt 16b vexa impl\n", "sqrt:175:Sqrt running vexa impl with blocktab\n"}},
        {"RSqrt", "fH", {"rsqrt:220:Running rsqrt 16b flat vexa impl\n", nullptr}},
        {"RSqrt",
         "cH",
         {"rsqrt:263:Running rsqrt 16b vexa impl\n", "rsqrt:280:RSqrt running vexa impl with blocktab\n"}},
    };
    support::Rng rng(0xF161);
    for (const Case &c : cases) {
        // Opened inside the loop and before the operator runs, so the lines searched for belong to
        // the current case. The level must be 11 for these trace lines.
        support::LogCapture log(11);
        fx::OpTester t(std::string(c.name) + "@" + c.flat_code + "*2");
        const Lane f = c.name[0] == 'R' ? rsqrt_lane(qi, qo) : sqrt_lane(qi, qo);
        t.param(codes16(c.flat_code, kOddDims, qi, rng))
            .output(out16(c.flat_code, kOddDims, qo))
            .reference(lanewise(f));
        EXPECT_TRUE(t.run());
        for (const char *l : c.lines) {
            if (l == nullptr) continue;
            EXPECT_TRUE(log.contains(l)) << l << log.all();
        }
    }
}

// A factor of 65535 or more takes the float kernel with a warning; 65535 itself rounds up to 2^16 and the
// float just below it stays in fixed point.
TEST(Fixed16RootOps, ExtremeFactorFallsBackToFloat) {
    // Floats between 32768 and 65536 are 1/256 apart, so this is 65534.99609375, the closest value
    // on the fixed-point side of the limit.
    const float just_below = std::nextafter(65535.0f, 0.0f);
    struct Case {
        float r_out;
        bool fallback;
    };
    const Case cases[] = {{65535.0f, true}, {1e9f, true}, {just_below, false}, {65000.0f, false}};
    support::Rng rng(0xF162);
    for (const char *code : {"fH", "cH", "FH", "CH"})
        for (const Case &c : cases) {
            // An input scale of 1 leaves the factor as 1 / qo.scale, which is r_out after two
            // rounded reciprocals. 65535 comes back exactly, and just_below comes back as
            // 65534.9921875, one step lower but still under the limit.
            const Quant qi{1.0f, 100}, qo{1.0f / c.r_out, 0};
            // Level 2 is enough for the warning, unlike the trace lines, which need 11.
            support::LogCapture log(2);
            fx::OpTester t(std::string("RSqrt@") + code + "*2");
            t.param(codes16(code, kOddDims, qi, rng))
                .output(out16(code, kOddDims, qo))
                .reference(lanewise(c.fallback ? rsqrt_float(qi, qo) : rsqrt_lane(qi, qo)));
            EXPECT_TRUE(t.run()) << code << " " << c.r_out;
            // Flat and crouton kernels each log their own function name and position, whichever
            // memory class is used, so only the layout letter picks the expected text.
            const bool flat = code[0] == 'f' || code[0] == 'F';
            const std::string warning =
                flat ? "rsqrt:235:WARNING:rsqrt_flat_impl_16b extremem quantization, fallback to float\n"
                     : "rsqrt:273:WARNING:rsqrt_tile_impl_16b extremem quantization, fallback to float\n";
            // Compares for equality so that the warning must also be absent when the factor stays
            // in fixed point, not merely present when it does not.
            EXPECT_EQ(log.contains(warning), c.fallback) << code << " " << c.r_out << log.all();
        }
}

// A zero input scale: the trace line and the factor 255 in place of 1 / sqrt(s_in).
TEST(Fixed16RootOps, NonPositiveScaleTakesFactor255) {
    support::LogCapture log(11);
    const Quant qi{0.0f, 0}, qo{1.0f / 4, 9}; // f = 4 x 255
    // The rsqrt_lane helper above would divide by sqrt(0) and hand infinity to root_scale, so the
    // pair is built directly from 4 x 255 = 1020.
    const f16::RootScale s = f16::root_scale(4.0f * 255.0f);
    fx::OpTester t("RSqrt@fH*2");
    support::Rng rng(0xF163);
    t.param(codes16("fH", kOddDims, qi, rng))
        .output(out16("fH", kOddDims, qo))
        .reference(lanewise([=](std::uint16_t q) { return f16::rsqrt_lane(q, 0, s.mant, s.shift, qo.offset); }));
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains("rsqrt:41:You shouldn't be trying to take the reciprocal square root of <= 0...\n"))
        << log.all();
}

// ---- the dynamic forms and the outputs too small ----

fx::OpTester::GraphCheck state_is(int state) {
    // Returns a closure holding the expected state, which the tester calls with the graph and
    // operator. Output 0 is tested for null before its state is read, so a missing output is
    // reported as a failure instead of crashing the test.
    return [=](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = op.get_input_output(0, false);
        if (out == nullptr) return ::testing::AssertionFailure() << "no output";
        if (static_cast<int>(out->get_dynamic_state()) != state)
            return ::testing::AssertionFailure() << "state " << static_cast<int>(out->get_dynamic_state());
        return ::testing::AssertionSuccess();
    };
}

TEST(Fixed16RootOps, DynamicShapes) {
    const Quant qi{1.0f / 256, 12}, qo{1.0f / 1024, 3};
    const Dims max = {1, 8, 8, 64};
    struct Case {
        const char *what;
        Dims valid;
        int state;
    };
    // The expected state follows from the valid dims against the declared ones: 1 when they are
    // smaller, 0 when they are equal, and 2 when a dim is zero and no elements exist.
    const Case cases[] = {
        {"below the declared dims", {1, 5, 3, 40}, 1},
        {"at the declared dims", max, 0},
        {"a zero dim", {1, 0, 8, 64}, 2},
    };
    support::Rng rng(0xF164);
    for (const char *name : {"Sqrt_dyn", "RSqrt_dyn"})
        for (const std::string &sig : fx::registered_variants(name))
            for (const Case &c : cases) {
                // No is_u16 filter is applied here, so this relies on the variants registered
                // under the _dyn names taking 16-bit codes on both sides.
                const auto codes = *fx::signature_codes(sig);
                const Lane f = name[0] == 'R' ? rsqrt_lane(qi, qo) : sqrt_lane(qi, qo);
                fx::OpTester t(sig);
                // Codes are drawn for the full declared dims and the valid dims are passed beside
                // them, so one declared shape serves all three cases.
                t.dynamic_shapes().param(codes16(codes[1], max, qi, rng), c.valid);
                t.output(out16(codes[0], max, qo), c.valid).check_graph(state_is(c.state));
                // With a zero dim the valid shape holds 1 x 0 x 8 x 64 = 0 elements, so only the
                // status and the output's state are left to check.
                if (c.state != 2) t.reference(lanewise(f));
                EXPECT_TRUE(t.run()) << sig << ": " << c.what;
            }
}

// An input whose dims exceed what the output holds is refused, not walked past the output's storage:
// 103 from the dynamic forms, 2 from the static ones.
TEST(Fixed16RootOps, OutputsTooSmallAreRefused) {
    const Quant qi{1.0f / 256, 12}, qo{1.0f / 1024, 3};
    support::Rng rng(0xF165);
    for (const char *name : {"Sqrt_dyn", "RSqrt_dyn"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const auto codes = *fx::signature_codes(sig);
            support::LogCapture log;
            fx::OpTester t(sig);
            // The output is declared with width 4 against the input's 8, room for 2048 codes where
            // 4096 come in. No reference is set because the run is expected to end with a status,
            // not with data.
            t.dynamic_shapes()
                .param(codes16(codes[1], {1, 8, 8, 64}, qi, rng))
                .output(out16(codes[0], {1, 8, 4, 64}, qo));
            EXPECT_TRUE(t.expect_status(103).run()) << sig;
        }
    for (const char *name : {"Sqrt", "RSqrt"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const auto codes = *fx::signature_codes(sig);
            // Unlike the _dyn names, Sqrt and RSqrt also have variants in other element types,
            // which must be passed over before 16-bit tensors are built for them.
            if (!is_u16(codes[0]) || !is_u16(codes[1])) continue; // the float forms of the name
            support::LogCapture log;
            fx::OpTester t(sig);
            t.param(codes16(codes[1], {1, 8, 8, 64}, qi, rng)).output(out16(codes[0], {1, 8, 4, 64}, qo));
            EXPECT_TRUE(t.expect_status(2).run()) << sig;
        }
}

// ---- exponential ----

Lane exp_lane(Quant qi, Quant qo) {
    // The parameters fold both scales together; the two offsets stay outside and go to the lane
    // with each code.
    const f16::ExpParams p = f16::exp_q16_params(qi.scale, 1.0f / qo.scale);
    return [=](std::uint16_t q) {
        return f16::exp_lane(q, static_cast<std::uint16_t>(qi.offset), p, static_cast<std::uint16_t>(qo.offset));
    };
}

TEST(Fixed16ExpOps, EveryRegistrationRunsTheKernelOverItsLayout) {
    const Quant qi{1.0f / 1024, 32768}, qo{1.0f / 256, 10};
    std::vector<std::string> ran;
    each_variant("Exp", kOddDims, qi, qo, exp_lane(qi, qo), &ran);
    std::sort(ran.begin(), ran.end());
    // Sorting removes the dependence on registration order. Capitals sort before small letters,
    // hence CH and FH first; a missing, extra or repeated signature breaks the equality.
    EXPECT_EQ(ran, (std::vector<std::string>{"Exp@CH*2", "Exp@FH*2", "Exp@cH*2", "Exp@fH*2"}));
}

TEST(Fixed16ExpOps, WorkedExampleThroughTheOperator) {
    fx::OpTester t("Exp@fH*2");
    // Code 33792 is (33792 - 32768) / 1024 = 1.0, and e x 256 = 695.9 is expected as 695: these
    // are the fixed-point kernel's results, not the rounded exact values. Code 38912 is 6.0, whose
    // 103278 saturates to 65535, and 22528 is -10.0, which vanishes to 0.
    t.param(fx::TensorArg("fH", {1, 1, 1, 7})
                .quant(1.0f / 1024, 32768)
                .data<std::uint16_t>({32768, 33792, 31744, 33280, 37888, 38912, 22528}))
        .output(fx::TensorArg("fH", {1, 1, 1, 7})
                    .quant(1.0f / 256, 0)
                    .data<std::uint16_t>({256, 695, 94, 422, 37992, 65535, 0}));
    EXPECT_TRUE(t.run());
}

TEST(Fixed16ExpOps, OutputsTooSmallAreRefused) {
    support::Rng rng(0xF166);
    for (const char *sig : {"Exp@fH*2", "Exp@cH*2", "Exp@FH*2", "Exp@CH*2"}) {
        // Skips the four characters of "Exp@" and keeps the two-letter code.
        const std::string code(sig + 4, 2);
        support::LogCapture log;
        fx::OpTester t(sig);
        t.param(codes16(code, {1, 8, 8, 64}, {0.01f, 0}, rng)).output(out16(code, {1, 8, 4, 64}, {1.0f, 0}));
        EXPECT_TRUE(t.expect_status(2).run()) << sig;
    }
}

// ---- natural logarithm ----

Lane log_lane(Quant qi, Quant qo) {
    const f16::LogParams p = f16::log_q16_params(qi.scale, 1.0f / qo.scale);
    return [=](std::uint16_t q) { return f16::log_lane(q, static_cast<std::uint16_t>(qi.offset), p, qo.offset); };
}

// Heights and widths that are not whole tiles: the tile interface keeps to the tensor.
TEST(Fixed16LogOps, EveryQuantizedRegistrationWalksItsTiles) {
    const Quant qi{1.0f / 256, 100}, qo{1.0f / 4096, 32768};
    for (const Dims &dims : {kOddDims, Dims{2, 11, 9, 70}, Dims{1, 8, 4, 32}}) {
        // A fresh list per shape, so each shape must by itself reach all four signatures.
        std::vector<std::string> ran;
        each_variant("Log_16", dims, qi, qo, log_lane(qi, qo), &ran);
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, (std::vector<std::string>{"Log_16@CH*2", "Log_16@FH*2", "Log_16@cH*2", "Log_16@fH*2"}));
    }
}

TEST(Fixed16LogOps, WorkedExampleThroughTheOperator) {
    for (const char *code : {"fH", "cH"}) {
        fx::OpTester t(std::string("Log_16@") + code + "*2");
        // Code 696 is 2.71875, whose log 1.00017 x 4096 + 32768 rounds to 36865. Code 1 is 1/256:
        // -5.5452 x 4096 + 32768 gives 10055. Code 0 has no finite log and takes the lowest output
        // code.
        t.param(fx::TensorArg(code, {1, 1, 1, 5}).quant(1.0f / 256, 0).data<std::uint16_t>({256, 696, 1, 2, 0}))
            .output(fx::TensorArg(code, {1, 1, 1, 5})
                        .quant(1.0f / 4096, 32768)
                        .data<std::uint16_t>({32768, 36865, 10055, 12894, 0}));
        EXPECT_TRUE(t.run()) << code;
    }
}

// The reference: logf of positive values, 0.0 for the others; NaN stays NaN; any rank up to 4.
TEST(Fixed16LogOps, ReferenceThroughTheElementInterfaces) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        fx::OpTester t("Log_16@t*2");
        // 1e-30f is tiny but positive, so it keeps its true log of about -69.08; only zero and
        // negative values are replaced by 0.0.
        t.input(fx::TensorArg("ff", {1, 1, 2, 3}).data<float>({1.0f, 2.0f, 0.0f, -3.0f, nan, 1e-30f}))
            .output(fx::TensorArg("ff", {1, 1, 2, 3})
                        .data<float>({0.0f, std::log(2.0f), 0.0f, 0.0f, nan, std::log(1e-30f)}));
        EXPECT_TRUE(t.run());
    }
    {
        // Quantized in and out: the output interface rounds; 0.0 is the output's offset code.
        fx::OpTester t("Log_16@t*2");
        // Code 16 is (16 - 10) x 0.5 = 3.0, and ln 3 / 0.01 + 500 = 609.86 rounds to 610. Codes 10
        // and 4 are 0.0 and -3.0 and give 500, whereas the fixed-point variants above send a zero
        // real to code 0.
        t.param(fx::TensorArg("fH", {1, 1, 1, 4}).quant(0.5f, 10).data<std::uint16_t>({12, 10, 4, 16}))
            .output(fx::TensorArg("fH", {1, 1, 1, 4}).quant(0.01f, 500).data<std::uint16_t>({500, 500, 500, 610}));
        EXPECT_TRUE(t.run());
    }
}

TEST(Fixed16LogOps, OutputsThatDoNotHoldTheInputAreRefused) {
    support::Rng rng(0xF167);
    for (const char *code : {"fH", "cH", "FH", "CH"}) {
        support::LogCapture log;
        fx::OpTester t(std::string("Log_16@") + code + "*2");
        t.param(codes16(code, {1, 8, 8, 64}, {0.01f, 0}, rng)).output(out16(code, {1, 8, 4, 64}, {1.0f, 0}));
        EXPECT_TRUE(t.expect_status(2).run()) << code;
    }
    support::LogCapture log;
    fx::OpTester t("Log_16@t*2");
    t.input(fx::TensorArg("ff", {1, 1, 2, 3}).data<float>({1, 2, 3, 4, 5, 6}))
        .output(fx::TensorArg("ff", {1, 1, 2, 2}));
    EXPECT_TRUE(t.expect_status(2).run());
    // A rank-4 output of dims 1 cannot hold a rank-5 input's walk over its first four dims.
    fx::OpTester t5("Log_16@t*2");
    // The first four input dims are 1, 1, 2, 1, so the third one already exceeds the output's 1.
    t5.input(fx::TensorArg("f5f", {1, 1, 2, 1, 3}).data<float>({1, 2, 3, 4, 5, 6}))
        .output(fx::TensorArg("ff", {1, 1, 1, 1}));
    EXPECT_TRUE(t5.expect_status(2).run());
}

// ---- floor and round ----

Lane integral_lane(bool floor, Quant qi, Quant qo) {
    // Floor and round share one parameter set and differ only in the lane function applied to it.
    const f16::FloorRoundParams p = f16::floor_round_params(qi.scale, 1.0f / qo.scale);
    return [=](std::uint16_t q) {
        const auto z = static_cast<std::uint16_t>(qi.offset);
        return floor ? f16::floor_lane(q, z, p, qo.offset) : f16::round_lane(q, z, p, qo.offset);
    };
}

// Heights below 8 take tiles of that many rows; widths and depths past whole tiles are clipped.
TEST(Fixed16IntegralOps, EveryRegistrationWalksItsTiles) {
    const Quant qi{1.0f / 64, 32768}, qo{1.0f / 64, 32768};
    // With tiles of 8 rows, height 11 leaves 3 rows after one full tile, height 3 never fills one,
    // and the last shape is a single code.
    for (const Dims &dims : {kOddDims, Dims{2, 11, 9, 70}, Dims{1, 1, 1, 1}}) {
        std::vector<std::string> ran;
        each_variant("FloorQ16", dims, qi, qo, integral_lane(true, qi, qo), &ran);
        // Floor is split over two names, FloorQ16 for fH and cH and FloorQ16.tcm for FH and CH,
        // while Round16 covers all four codes. All three calls feed one list, so the comparison
        // below sees the complete set.
        each_variant("FloorQ16.tcm", dims, qi, qo, integral_lane(true, qi, qo), &ran);
        each_variant("Round16", dims, qi, qo, integral_lane(false, qi, qo), &ran);
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran,
                  (std::vector<std::string>{"FloorQ16.tcm@CH*2", "FloorQ16.tcm@FH*2", "FloorQ16@cH*2", "FloorQ16@fH*2",
                                            "Round16@CH*2", "Round16@FH*2", "Round16@cH*2", "Round16@fH*2"}));
    }
}

TEST(Fixed16IntegralOps, WorkedExampleThroughTheOperator) {
    // At scale 1/64 an integer step is 64 codes. 32928 is 2.5: floor and round both give 2, code
    // 32896. 32608 is -2.5: floor gives -3, code 32576, and round gives -2, code 32640. Halves
    // therefore go to the even integer, as 0.5 and -0.5 both rounding to 32768 also show.
    const std::vector<std::uint16_t> in = {32864, 32672, 32928, 32608, 32800, 32736, 32944};
    const std::vector<std::uint16_t> floors = {32832, 32640, 32896, 32576, 32768, 32704, 32896};
    const std::vector<std::uint16_t> rounds = {32896, 32640, 32896, 32640, 32768, 32768, 32960};
    for (const char *sig : {"FloorQ16@fH*2", "FloorQ16.tcm@CH*2", "Round16@cH*2", "Round16@FH*2"}) {
        // The names differ in length, so the code is located by the '@' instead of by a fixed
        // offset.
        const std::string code = std::string(sig).substr(std::string(sig).find('@') + 1, 2);
        fx::OpTester t(sig);
        t.param(fx::TensorArg(code, {1, 1, 1, 7}).quant(1.0f / 64, 32768).data(in))
            .output(fx::TensorArg(code, {1, 1, 1, 7}).quant(1.0f / 64, 32768).data(sig[0] == 'F' ? floors : rounds));
        EXPECT_TRUE(t.run()) << sig;
    }
}

TEST(Fixed16IntegralOps, OutputsThatDoNotHoldTheInputAreRefused) {
    support::Rng rng(0xF168);
    for (const char *sig : {"FloorQ16@fH*2", "FloorQ16@cH*2", "FloorQ16.tcm@FH*2", "Round16@CH*2"}) {
        const std::string code = std::string(sig).substr(std::string(sig).find('@') + 1, 2);
        support::LogCapture log;
        fx::OpTester t(sig);
        // The output falls short in height, 3 rows against 8, where the other refusal tests on
        // this input shape shorten the width.
        t.param(codes16(code, {1, 8, 8, 64}, {0.01f, 0}, rng)).output(out16(code, {1, 3, 8, 64}, {1.0f, 0}));
        EXPECT_TRUE(t.expect_status(2).run()) << sig;
    }
}

} // namespace
