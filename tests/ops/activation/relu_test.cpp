// Relu and ReluMinMax restored by their type signatures: every registration against the rectifier's
// meaning (the code-domain clamp when the quantizations agree, the requantizing reference otherwise, the
// integer clamp of int32), the refused limits, infinite limits, the reference warning once per execution,
// NaN inputs, large int32 values, and crouton grids that differ between input and output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// The clamp of a real value: the larger of v and lower first, then the smaller of that and upper.
float clamp_real(float v, float lo, float hi) {
    const float m = v > lo ? v : lo;
    return m < hi ? m : hi;
}
// A code from a real value: offset + y / scale in one rounding (to nearest, ties to even), in 0..top.
std::uint32_t requantize(float y, float recip, std::int32_t zo, std::uint32_t top) {
    const double q = std::nearbyint(double(std::fmaf(y, recip, float(zo))));
    return static_cast<std::uint32_t>(std::clamp(q, 0.0, double(top)));
}
// The code of a limit in the shared quantization, limited to 0..255.
std::uint32_t limit_code(float v, float scale, std::int32_t zo) {
    if (std::isinf(v)) return v < 0 ? 0 : 255;
    const double q = std::nearbyint(double(v / scale + float(zo)));
    return static_cast<std::uint32_t>(std::clamp(q, 0.0, 255.0));
}

template <typename T> fx::TensorArg random_codes(const std::string &code, const Dims &d, support::Rng &rng) {
    std::vector<T> v(count(d));
    for (auto &x : v)
        x = static_cast<T>(rng());
    return fx::TensorArg(code, d).data(v);
}

// One case for a signature: the input's codes, the output's quantization and the expected codes.
struct Case {
    fx::TensorArg in, out;
};

Case make_case(const std::string &code, const Dims &d, bool same_quant, float lo, float hi, support::Rng &rng) {
    const char e = code.back();
    if (e == 'f') {
        std::vector<float> v(count(d));
        for (auto &x : v)
            x = std::uniform_real_distribution<float>(-10, 10)(rng);
        fx::TensorArg in = fx::TensorArg(code, d).data(v);
        std::vector<float> o(v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            o[i] = clamp_real(v[i], lo, hi);
        return {in, fx::TensorArg(code, d).data(o)};
    }
    if (e == 'i') {
        std::vector<std::int32_t> v(count(d)), o(v.size());
        for (auto &x : v)
            x = static_cast<std::int32_t>(rng());
        const auto li = static_cast<std::int32_t>(std::nearbyint(lo)),
                   hi32 = static_cast<std::int32_t>(std::nearbyint(hi));
        for (std::size_t i = 0; i < v.size(); ++i)
            o[i] = std::min(std::max(v[i], li), hi32);
        return {fx::TensorArg(code, d).data(v), fx::TensorArg(code, d).data(o)};
    }
    const bool wide = e == 'H';
    const std::uint32_t top = wide ? 65535 : 255;
    const float si = static_cast<float>(std::exp(std::uniform_real_distribution<double>(-6, 0)(rng)));
    const auto zi = static_cast<std::int32_t>(rng() % (top + 1));
    const float so = same_quant ? si : si * std::uniform_real_distribution<float>(0.5f, 2.0f)(rng);
    const auto zo = same_quant ? zi : static_cast<std::int32_t>(rng() % (top + 1));
    fx::TensorArg in = wide ? random_codes<std::uint16_t>(code, d, rng) : random_codes<std::uint8_t>(code, d, rng);
    in.quant(si, zi);
    fx::TensorArg out = fx::TensorArg(code, d).quant(so, zo);
    const float ro = 1.0f / so;
    std::vector<std::uint16_t> o16(count(d));
    std::vector<std::uint8_t> o8(count(d));
    for (std::size_t i = 0; i < o8.size(); ++i) {
        const std::uint32_t x = wide ? in.get<std::uint16_t>(i) : in.get<std::uint8_t>(i);
        std::uint32_t y;
        if (same_quant && !wide)
            y = std::min(std::max(x, limit_code(lo, si, zi)), limit_code(hi, si, zi));
        else
            y = requantize(clamp_real(si * float(std::int32_t(x) - zi), lo, hi), ro, zo, top);
        o16[i] = static_cast<std::uint16_t>(y);
        o8[i] = static_cast<std::uint8_t>(y);
    }
    if (wide)
        out.data(o16);
    else
        out.data(o8);
    return {in, out};
}

// Every ReluMinMax registration over shapes that end mid-block, with equal and with different
// quantizations, the crouton ones placed mid-block too.
TEST(ReluMinMax, EveryRegistrationMatchesItsMeaning) {
    support::Rng rng(0x7E1, support::Rng::test_name_salt());
    const std::vector<std::string> sigs = fx::registered_variants("ReluMinMax");
    ASSERT_EQ(sigs.size(), 13u);
    for (const std::string &sig : sigs) {
        const std::string code = fx::signature_codes(sig)->at(0);
        // The generic form runs on any tensor: a float one here.
        const std::string data_code = code == "t" ? "ff" : code;
        const bool crouton = data_code[0] == 'c' || data_code[0] == 'C';
        for (const Dims &d : {Dims{1, 5, 13, 40}, Dims{2, 9, 7, 33}})
            for (bool same : {true, false})
                for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 1, 0}}) {
                    if (!crouton && pads[1] != 0) continue;
                    const bool i32 = data_code.back() == 'i';
                    const float lo = i32 ? -1.0e9f : -0.5f, hi = i32 ? 1.5e9f : 0.7f;
                    Case c = make_case(data_code, d, same, lo, hi, rng);
                    if (crouton) {
                        c.in.pad_before(pads);
                        c.out.pad_before(pads);
                    }
                    EXPECT_TRUE(fx::OpTester(sig).param(c.in).param(scalar(lo)).param(scalar(hi)).output(c.out).run())
                        << sig << " " << d[1] << "x" << d[2] << "x" << d[3] << (same ? " same" : " different")
                        << " pads " << pads[1];
                }
    }
}

// Limits that do not satisfy upper > lower are refused with the error line (lower printed first); the
// execution fails (the int32 forms' 255 reads as -1 there, like the others' -1).
TEST(ReluMinMax, RefusedLimits) {
    struct Row {
        float lo, hi;
        const char *text;
    };
    const Row rows[] = {{3.0f, 3.0f, "3.000000 not > 3.000000"},
                        {4.0f, 1.0f, "4.000000 not > 1.000000"},
                        {kNaN, 1.0f, "nan not > 1.000000"},
                        {0.0f, kNaN, "0.000000 not > nan"}};
    support::Rng rng(0x7E2, support::Rng::test_name_salt());
    for (const Row &r : rows)
        for (const char *sig : {"ReluMinMax@fB*2.t*2", "ReluMinMax@cB*2.t*2", "ReluMinMax@ff*2.t*2",
                                "ReluMinMax@fi*2.t*2", "ReluMinMax@ci*2.t*2"}) {
            const std::string code = fx::signature_codes(sig)->at(0);
            const bool i32 = code.back() == 'i';
            Case c = make_case(code, {1, 2, 3, 4}, true, 0.0f, 1.0f, rng);
            support::LogCapture log;
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(c.in)
                            .param(scalar(r.lo))
                            .param(scalar(r.hi))
                            .output(c.out)
                            .expect_status(-1)
                            .run())
                << sig << " " << r.text;
            const std::string line =
                std::string("relu:") + (i32 ? "204" : "64") + "::ERROR:reluXY limit " + r.text + "\n";
            EXPECT_TRUE(log.contains(line)) << sig << ": " << log.all();
        }
}

// Equal quantizations: infinite limits keep every code; a lower limit above the range gives 255
// everywhere, an upper one below it 0.
TEST(ReluMinMax, LimitsAtAndBeyondTheRange) {
    support::Rng rng(0x7E3, support::Rng::test_name_salt());
    struct Row {
        float lo, hi;
        int fixed; // -1: the input's codes
    };
    const Row rows[] = {{-kInf, kInf, -1}, {1.0e6f, 2.0e6f, 255}, {-2.0e6f, -1.0e6f, 0}};
    for (const Row &r : rows)
        for (const char *code : {"fB", "cB"}) {
            const Dims d = {1, 3, 10, 33};
            fx::TensorArg in = random_codes<std::uint8_t>(code, d, rng).quant(0.05f, 100);
            fx::TensorArg out = fx::TensorArg(code, d).quant(0.05f, 100);
            if (r.fixed < 0)
                out.raw() = in.raw();
            else
                out.data(std::vector<std::uint8_t>(count(d), static_cast<std::uint8_t>(r.fixed)));
            EXPECT_TRUE(fx::OpTester(std::string("ReluMinMax@") + code + "*2.t*2")
                            .param(in)
                            .param(scalar(r.lo))
                            .param(scalar(r.hi))
                            .output(out)
                            .run())
                << code << " " << r.lo << ".." << r.hi;
        }
}

// Scales that differ in their last bit take the reference and say so once per execution, naming the
// implementation; equal ones say nothing.
TEST(ReluMinMax, ReferenceWarningOncePerExecution) {
    support::Rng rng(0x7E4, support::Rng::test_name_salt());
    for (bool differ : {true, false}) {
        const Dims d = {1, 9, 9, 40};
        fx::TensorArg in = random_codes<std::uint8_t>("fB", d, rng).quant(0.05f, 100);
        const float so = differ ? std::nextafter(0.05f, 1.0f) : 0.05f;
        Case c = make_case("fB", d, true, -1.0f, 1.0f, rng);
        fx::TensorArg out = fx::TensorArg("fB", d).quant(so, 100);
        std::vector<std::uint8_t> o(count(d));
        for (std::size_t i = 0; i < o.size(); ++i)
            o[i] = static_cast<std::uint8_t>(requantize(
                clamp_real(0.05f * float(int(in.get<std::uint8_t>(i)) - 100), -1.0f, 1.0f), 1.0f / so, 100, 255));
        out.data(o);
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester("ReluMinMax@fB*2.t*2")
                        .param(in)
                        .param(scalar(-1))
                        .param(scalar(1))
                        .output(out)
                        .executions(2)
                        .run());
        unsigned warnings = 0;
        for (const std::string &l : log.lines())
            if (l.find(
                    "relu:168:WARNING:Reluxy using reference.... in: (1, 9, 9 40) int relu_minmax_impl(TtypeI &, const "
                    "TtypeI &, const TtypeX &, const TtypeX &) [TtypeI = ConcreteTensor<Tdefs::QuantUint8>, TtypeX = "
                    "Tensor] \n") == 0)
                ++warnings;
        EXPECT_EQ(warnings, differ ? 2u : 0u) << log.all();
    }
}

// NaN inputs: the float clamp gives the lower limit, Relu gives 0; -0 gives +0 from Relu.
TEST(Relu, NaNAndSignedZero) {
    const Dims d = {1, 1, 1, 4};
    const std::vector<float> in = {kNaN, -0.0f, -3.0f, 2.5f};
    EXPECT_TRUE(fx::OpTester("Relu@ff*2")
                    .param(fx::TensorArg("ff", d).data(in))
                    .output(fx::TensorArg("ff", d).data(std::vector<float>{0.0f, 0.0f, 0.0f, 2.5f}))
                    .check_graph_outputs([](const Tensor &, unsigned) { return ::testing::AssertionSuccess(); })
                    .run());
    EXPECT_TRUE(fx::OpTester("ReluMinMax@ff*2.t*2")
                    .param(fx::TensorArg("ff", d).data(in))
                    .param(scalar(-1.5f))
                    .param(scalar(1.0f))
                    .output(fx::TensorArg("ff", d).data(std::vector<float>{-1.5f, -0.0f, -1.5f, 1.0f}))
                    .run());
}

// Every Relu registration: the float forms and the generic one on a float and on a quantized tensor,
// which it writes through the output's quantization.
TEST(Relu, EveryRegistration) {
    support::Rng rng(0x7E5, support::Rng::test_name_salt());
    const Dims d = {1, 5, 13, 40};
    std::vector<float> v(count(d)), o(count(d));
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = std::uniform_real_distribution<float>(-4, 4)(rng);
        o[i] = v[i] > 0 ? v[i] : 0.0f;
    }
    for (const char *sig : {"Relu@ff*2", "Relu@Ff*2", "Relu@t*2"}) {
        fx::OpTester t(sig);
        t.param(fx::TensorArg("ff", d).data(v)).output(fx::TensorArg("ff", d).data(o));
        if (std::string(sig) != "Relu@t*2") {
            EXPECT_TRUE(t.recode_for(sig));
        }
        EXPECT_TRUE(t.run()) << sig;
    }
    fx::TensorArg q = random_codes<std::uint8_t>("fB", d, rng).quant(0.03f, 120);
    std::vector<std::uint8_t> qo(count(d));
    for (std::size_t i = 0; i < qo.size(); ++i) {
        const float x = 0.03f * float(int(q.get<std::uint8_t>(i)) - 120);
        qo[i] = static_cast<std::uint8_t>(requantize(x > 0 ? x : 0.0f, 1.0f / 0.05f, 10, 255));
    }
    EXPECT_TRUE(fx::OpTester("Relu@t*2").param(q).output(fx::TensorArg("fB", d).quant(0.05f, 10).data(qo)).run());
}

// int32 values above 2^24 keep every bit: the clamp is taken in integers.
TEST(ReluMinMax, LargeInt32KeepTheirValue) {
    const Dims d = {1, 1, 1, 3};
    const std::vector<std::int32_t> in = {16777217, -16777217, 2147483647};
    for (const char *sig : {"ReluMinMax@fi*2.t*2", "ReluMinMax@ci*2.t*2"})
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(fx::TensorArg(fx::signature_codes(sig)->at(0), d).data(in))
                        .param(scalar(-3.0e7f))
                        .param(scalar(kInf))
                        .output(fx::TensorArg(fx::signature_codes(sig)->at(0), d)
                                    .data(std::vector<std::int32_t>{16777217, -16777217, 2147483647}))
                        .run())
            << sig;
}

// Equal quantizations but grids placed differently: block i of the input does not hold the elements of
// block i of the output, so the clamp goes tile by tile and every valid code lands where it belongs.
TEST(ReluMinMax, CroutonGridsThatDiffer) {
    support::Rng rng(0x7E6, support::Rng::test_name_salt());
    const Dims d = {1, 6, 10, 40};
    Case c = make_case("cB", d, true, -0.5f, 0.7f, rng);
    c.in.pad_before({0, 0, 0, 0});
    c.out.pad_before({0, 2, 3, 0});
    EXPECT_TRUE(
        fx::OpTester("ReluMinMax@cB*2.t*2").param(c.in).param(scalar(-0.5f)).param(scalar(0.7f)).output(c.out).run());
}

} // namespace
