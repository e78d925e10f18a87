// The scale-and-offset conversions between fp16 and float32 through the engine: the four flat fp16 to
// float32 forms against their arithmetic (the fma sum rounded to half first) over element counts that end
// mid-vector with nothing written past the output, the per-channel vector into a crouton, the dual-input
// add over an odd width, the convolution-input fold with its border fill from both kinds of fill source,
// and the refusals of outputs that cannot hold the result.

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
using Floats = std::vector<float>;

std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
// The code defaults to flat fp16. Callers pass the signature's own code for the operand, because
// the tcm registrations mix codes and can keep a scalar at fe while the vector is Fe.
fx::TensorArg half1(std::uint16_t v, const std::string &code = "fe") {
    return fx::TensorArg(code, {1, 1, 1, 1}).data(Codes{v});
}
fx::TensorArg float1(float v, const std::string &code = "ff") {
    return fx::TensorArg(code, {1, 1, 1, 1}).data(Floats{v});
}

TEST(Fp16ScaleOffset, FlatToFloatForms) {
    support::Rng rng(0xF17E, support::Rng::test_name_salt());
    // The scale and the first offset are halves, while cf and mf are float32, matching the operand
    // types of the four forms.
    const std::uint16_t s = m::nearest(0.75), c = m::nearest(1.0);
    const float cf = 0.25f, mf = -2.0f;
    // Against a step of 32 elements, 100 leaves 4 over and 31 stays below one step. 64 and 96 are
    // whole multiples of 32, but 96 is not one of 64.
    for (const std::size_t n : {std::size_t(100), std::size_t(64), std::size_t(31), std::size_t(96)}) {
        const Dims d{1, 1, 1, std::uint32_t(n)};
        Codes x(n);
        // The range passes 2048 on purpose of the rounding below: from there on halves are 2
        // apart, so adding 1 falls midway between two of them.
        for (auto &v : x)
            v = m::nearest(rng.uniform_real(-3000.0f, 3000.0f));
        Floats fm(n), fma(n), fam(n), fmam(n);
        // With x = 2, s = 0.75, c = 1, cf = 0.25 and mf = -2 the four results are 1.5, 2.25, 1.75
        // and -3.5.
        for (std::size_t i = 0; i < n; ++i) {
            const double xv = m::value(x[i]), sv = m::value(s);
            // Two 11-bit significands multiply to at most 22 bits, so the float holds this product
            // exactly.
            fm[i] = float(xv * sv);
            // The sum goes through half before the product. For x = 2500 it is 2501, which rounds
            // back to 2500, and the result is 1875 where an unrounded sum would give 1875.75.
            fma[i] = float(m::value(m::nearest(xv + m::value(c))) * sv);
            // The addition is done in float32, so the offset is not subject to the half rounding
            // of the line above.
            fam[i] = float(xv * sv) + cf;
            fmam[i] = (float(xv * sv) + cf) * mf;
        }
        for (const char *sig : {"fp16_flat_output_scalar_fm@ff.fe*2", "fp16_flat_output_scalar_fm.tcm@Ff.Fe.fe"}) {
            // Codes are listed output first, so at(0) belongs to the output and the parameters
            // start at at(1).
            const auto k = fx::signature_codes(sig);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(k->at(1), d).data(x))
                            .param(half1(s, k->at(2)))
                            .output(fx::TensorArg(k->at(0), d).data(fm))
                            .guard_buffers()
                            .run())
                << sig << " " << n;
        }
        // Both scalars are halves here, passed as scale and then offset, although the offset is
        // applied first.
        for (const char *sig : {"fp16_flat_output_scalar_fma@ff.fe*3", "fp16_flat_output_scalar_fma.tcm@Ff.Fe.fe*2"}) {
            const auto k = fx::signature_codes(sig);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(k->at(1), d).data(x))
                            .param(half1(s, k->at(2)))
                            .param(half1(c, k->at(3)))
                            .output(fx::TensorArg(k->at(0), d).data(fma))
                            .guard_buffers()
                            .run())
                << sig << " " << n;
        }
        // The offset is now a float32 scalar, so it is built with float1 and takes the fourth
        // code.
        for (const char *sig :
             {"fp16_flat_output_scalar_fam@ff.fe*2.ff", "fp16_flat_output_scalar_fam.tcm@Ff.Fe.fe.ff"}) {
            const auto k = fx::signature_codes(sig);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(k->at(1), d).data(x))
                            .param(half1(s, k->at(2)))
                            .param(float1(cf, k->at(3)))
                            .output(fx::TensorArg(k->at(0), d).data(fam))
                            .guard_buffers()
                            .run())
                << sig << " " << n;
        }
        // The fifth code belongs to the final multiplier, which scales the sum of product and
        // offset.
        for (const char *sig :
             {"fp16_flat_output_scalar_fmam@ff.fe*2.ff*2", "fp16_flat_output_scalar_fmam.tcm@Ff.Fe.fe.ff*2"}) {
            const auto k = fx::signature_codes(sig);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(k->at(1), d).data(x))
                            .param(half1(s, k->at(2)))
                            .param(float1(cf, k->at(3)))
                            .param(float1(mf, k->at(4)))
                            .output(fx::TensorArg(k->at(0), d).data(fmam))
                            .guard_buffers()
                            .run())
                << sig << " " << n;
        }
    }
}

TEST(Fp16ScaleOffset, SpotValues) {
    // These expectations are literals worked by hand, so they do not depend on the model's
    // rounding helpers. The first is 3 * 0.5 = 1.5 over 100 elements.
    const Dims d{1, 1, 1, 100};
    EXPECT_TRUE(fx::OpTester("fp16_flat_output_scalar_fm@ff.fe*2")
                    .param(fx::TensorArg("fe", d).data(Codes(100, 0x4200)))
                    .param(half1(0x3800))
                    .output(fx::TensorArg("ff", d).data(Floats(100, 1.5f)))
                    .guard_buffers()
                    .run());
    // 2048 + 1 rounds to 2048 in half before the product.
    EXPECT_TRUE(fx::OpTester("fp16_flat_output_scalar_fma@ff.fe*3")
                    .param(fx::TensorArg("fe", {1, 1, 1, 2}).data(Codes{0x3C00, 0x6800}))
                    .param(half1(0x4000))
                    .param(half1(0x3C00))
                    .output(fx::TensorArg("ff", {1, 1, 1, 2}).data(Floats{4.0f, 4096.0f}))
                    .run());
    // (2 * 3 + 0.25) * 2 = 12.5. Leaving out the offset would give 12, and adding it after the
    // last product 12.25.
    EXPECT_TRUE(fx::OpTester("fp16_flat_output_scalar_fmam@ff.fe*2.ff*2")
                    .param(fx::TensorArg("fe", {1, 1, 1, 1}).data(Codes{0x4000}))
                    .param(half1(0x4200))
                    .param(float1(0.25f))
                    .param(float1(2.0f))
                    .output(fx::TensorArg("ff", {1, 1, 1, 1}).data(Floats{12.5f}))
                    .run());
}

TEST(Fp16ScaleOffset, PerChannelIntoCroutons) {
    support::Rng rng(0xF17F, support::Rng::test_name_salt());
    for (const char *sig :
         {"fp16_flat_1x1x1xd_input_scalar_fm.tcm@ce.ff*2", "fp16_flat_1x1x1xd_input_scalar_fm.tcm@Ce.Ff.ff"}) {
        const auto k = fx::signature_codes(sig);
        // The depths lie above, at and below 32, so the vector ends both on and off a multiple of
        // 32.
        for (const std::uint32_t d : {40u, 32u, 7u}) {
            Floats v(d);
            Codes y(d);
            for (std::size_t i = 0; i < d; ++i) {
                v[i] = rng.uniform_real(-8.0f, 8.0f);
                // The product is formed in float32 and only then narrowed to half, so the expected
                // value is rounded in that order.
                y[i] = m::half(v[i] * 1.25f);
            }
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(k->at(1), {1, 1, 1, d}).data(v))
                            .param(float1(1.25f, k->at(2)))
                            .output(fx::TensorArg(k->at(0), {1, 1, 1, d}).data(y))
                            .run())
                << sig << " d " << d;
        }
    }
    for (const char *sig : {"fp16_dual_input_1x1x1xd_add@ce.ff*2", "fp16_dual_input_1x1x1xd_add.tcm@Ce.Ff*2"}) {
        const auto k = fx::signature_codes(sig);
        // Besides the odd width 5, the shapes cover two batches at an even width and a lone
        // position with only three channels.
        for (const Dims &d : {Dims{1, 3, 5, 40}, Dims{2, 9, 4, 32}, Dims{1, 1, 1, 3}}) {
            Floats x(count(d)), v(d[3]);
            for (auto &f : x)
                f = rng.uniform_real(-100.0f, 100.0f);
            for (auto &f : v)
                f = rng.uniform_real(-1.0f, 1.0f);
            Codes y(x.size());
            // Depth varies fastest, so i % d[3] is the channel, and the vector repeats at each
            // position: with depth 40, element 85 adds v[5].
            for (std::size_t i = 0; i < x.size(); ++i)
                y[i] = m::half(x[i] + v[i % d[3]]);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(k->at(1), d).data(x))
                            .param(fx::TensorArg(k->at(2), {1, 1, 1, d[3]}).data(v))
                            .output(fx::TensorArg(k->at(0), d).data(y))
                            .run())
                << sig << " " << d[1] << "x" << d[2] << "x" << d[3];
        }
    }
}

// The fold of a 1x6x6x32 input with P = (1, 1), Q = (0, 0), R = (5, 5, 32): row 0 and column 0 take the
// fill, the rest x s + c.
TEST(Fp16ScaleOffset, FoldFillsTheBorder) {
    support::Rng rng(0xF180, support::Rng::test_name_salt());
    const Dims d{1, 6, 6, 32};
    Floats x(count(d));
    for (auto &f : x)
        f = rng.uniform_real(-10.0f, 10.0f);
    // The integer fill is a half's bit pattern and not a number to convert: 15360 is 0x3C00, the
    // code of 1.0. The float fill of -1.0 is expected as 0xFFFF, the low 16 bits of the integer
    // -1, and not as 0xBC00, the half for -1.
    const struct {
        const char *sig;
        bool int_fill;
        std::uint16_t fill;
    } kCases[] = {
        {"ConvLayer.fp16.fold_offset_scale@fe.ff*3.s4*3.fi", true, 15360},
        {"ConvLayer.fp16.fold_offset_scale.tcm@Fe.Ff.ff*2.s4*3.fi", true, 0},
        {"ConvLayer.fp16.fold_offset_scale@fe.ff*3.s4*3.t", false, 0xFFFF},
        {"ConvLayer.fp16.fold_offset_scale.tcm@Fe.Ff.ff*2.s4*3.t", false, 0xFFFF},
    };
    for (const auto &c : kCases) {
        const auto k = fx::signature_codes(c.sig);
        Codes y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // One row holds 6 * 32 = 192 elements. Element 200 is at row 1, column 0 and takes the
            // fill, while element 1000 is at row 5, column 1 and is converted.
            const std::size_t h = i / (6 * 32), w = (i / 32) % 6;
            // A converted element keeps its index, so the expected output is not shifted by the
            // border. The fill covers 11 of the 36 positions.
            y[i] = (h == 0 || w == 0) ? c.fill : m::half(x[i] * 0.5f + 2.0f);
        }
        // The sources differ in type as well as value: an int32 tensor for the fi signatures and a
        // float32 one for those ending in t.
        fx::TensorArg fill =
            c.int_fill ? fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{c.fill}) : float1(-1.0f);
        // The three s4 arguments have no data and carry P, Q and R in their dims, with 1 in the
        // unused places. One border row plus the 5 rows of R make up the output's 6.
        EXPECT_TRUE(fx::OpTester(c.sig)
                        .param(fx::TensorArg(k->at(1), d).data(x))
                        .param(float1(0.5f, k->at(2)))
                        .param(float1(2.0f, k->at(3)))
                        .param(fx::TensorArg("s4", {1, 1, 1, 1}))
                        .param(fx::TensorArg("s4", {0, 0, 1, 1}))
                        .param(fx::TensorArg("s4", {5, 5, 32, 1}))
                        .param(fill)
                        .output(fx::TensorArg(k->at(0), d).data(y))
                        .guard_buffers()
                        .run())
            << c.sig;
    }
}

// A window that does not meet the input plane (rows_in and cols_in below 0, clamped to 0): every element
// takes the fill, and nothing is written before or past the output.
TEST(Fp16ScaleOffset, FoldOfAWindowOutsideThePlaneFillsEverything) {
    // Q = (10, 10) starts beyond the 6x6 plane. A converted element would be 1 * 0.5 + 2 = 2.5,
    // code 0x4100, so it would stand out from the expected 0x3C00.
    const Dims d{1, 6, 6, 32};
    EXPECT_TRUE(fx::OpTester("ConvLayer.fp16.fold_offset_scale@fe.ff*3.s4*3.fi")
                    .param(fx::TensorArg("ff", d).data(Floats(count(d), 1.0f)))
                    .param(float1(0.5f))
                    .param(float1(2.0f))
                    .param(fx::TensorArg("s4", {0, 0, 1, 1}))
                    .param(fx::TensorArg("s4", {10, 10, 1, 1}))
                    .param(fx::TensorArg("s4", {5, 5, 32, 1}))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{15360}))
                    .output(fx::TensorArg("fe", d).data(Codes(count(d), 0x3C00)))
                    .guard_buffers()
                    .run());
}

TEST(Fp16ScaleOffset, OutputsThatCannotHoldTheResultAreRefused) {
    // One capture spans all three runs. The first two are judged by their status alone, and the
    // text searched for at the end names the dual-input operation, so the others cannot supply it.
    support::LogCapture log;
    EXPECT_TRUE(fx::OpTester("fp16_flat_output_scalar_fm@ff.fe*2")
                    .param(fx::TensorArg("fe", {1, 1, 1, 100}).data(Codes(100, 0x4200)))
                    .param(half1(0x3800))
                    .output(fx::TensorArg("ff", {1, 1, 1, 99}).data(Floats(99, 0.0f)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    // The output is one channel short, 31 against 32, while its height and width match the input's
    // 6x6.
    EXPECT_TRUE(fx::OpTester("ConvLayer.fp16.fold_offset_scale@fe.ff*3.s4*3.fi")
                    .param(fx::TensorArg("ff", {1, 6, 6, 32}).data(Floats(1152, 1.0f)))
                    .param(float1(0.5f))
                    .param(float1(2.0f))
                    .param(fx::TensorArg("s4", {1, 1, 1, 1}))
                    .param(fx::TensorArg("s4", {0, 0, 1, 1}))
                    .param(fx::TensorArg("s4", {5, 5, 32, 1}))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}))
                    .output(fx::TensorArg("fe", {1, 6, 6, 31}).data(Codes(6 * 6 * 31, 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    // The output has the right dims here, and what sets it apart from the accepted shapes is the
    // padding of one row before its data.
    EXPECT_TRUE(fx::OpTester("fp16_dual_input_1x1x1xd_add@ce.ff*2")
                    .param(fx::TensorArg("ff", {1, 2, 2, 32}).data(Floats(128, 1.0f)))
                    .param(fx::TensorArg("ff", {1, 1, 1, 32}).data(Floats(32, 1.0f)))
                    .output(fx::TensorArg("ce", {1, 2, 2, 32}).pad_before({0, 1, 0, 0}).data(Codes(128, 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_NE(log.all().find("ERROR:dual input 1x2x2x32 does not fit"), std::string::npos) << log.all();
}

} // namespace
