// The reference binary arithmetic operators, restored by their type signatures and run: each functor on
// every registered variant, broadcasting by dimension masks, the typed stores of quantized outputs, the
// division by zero, and the operands the walk refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ops/eltwise/elementwise.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

fx::TensorArg floats(const std::string &code, Dims dims, support::Rng &rng, float lo = -8.0f, float hi = 8.0f) {
    std::vector<float> v(count(dims));
    for (float &x : v)
        x = lo + (hi - lo) * static_cast<float>(rng() % 10000) / 10000.0f;
    return fx::TensorArg(code, std::move(dims)).data(v);
}

// The real value at output coordinate c of t, an input dimension that differs from out's read at index 0.
float at(const fx::TensorArg &t, const Dims &out, const fx::Coord &c) {
    return static_cast<float>(t.real(fx::broadcast_index(t.dims(), out, c)));
}

// The reference: every output element from the broadcast inputs through f, stored by the output's type.
fx::OpTester::Reference reference(std::function<float(float, float)> f) {
    return [f](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        fx::TensorArg &o = out[0];
        const Dims &od = o.dims();
        fx::for_each_coord(od, [&](std::size_t i, const fx::Coord &c) {
            const float r = f(at(in[0], od, c), at(in[1], od, c));
            if (o.facts().dtype == DType::Float32) {
                o.set<float>(i, r);
            } else {
                const float v = std::fmaf(r, 1.0f / o.scale(), float(o.offset()));
                const float n = std::isnan(v) ? 0.0f : std::nearbyint(v);
                o.set<std::uint16_t>(i, static_cast<std::uint16_t>(n < 0 ? 0 : n > 65535 ? 65535 : n));
            }
        });
    };
}

struct Functor {
    const char *op;
    std::function<float(float, float)> f;
};
// Divisors stay away from zero here; the zero divisor has its own case.
const Functor kFunctors[] = {
    {"Add", [](float a, float b) { return a + b; }},
    {"Sub", [](float a, float b) { return a - b; }},
    {"Mul", [](float a, float b) { return a * b; }},
    {"Div", [](float a, float b) { return a / b; }},
    {"FloorDiv", [](float a, float b) { return std::floor(a / b); }},
    {"Minimum", [](float a, float b) { return std::fmin(a, b); }},
    {"Maximum", [](float a, float b) { return std::fmax(a, b); }},
    {"SquaredDifference", [](float a, float b) { return (a - b) * (a - b); }},
};

// Float operands on every variant of every functor that holds floats, same shapes and broadcast shapes.
TEST(ElementwiseReference, EveryFunctorOnFloats) {
    support::Rng rng(0xE1E, support::Rng::test_name_salt());
    struct Shapes {
        Dims a, b, out;
    };
    const Shapes shapes[] = {
        {{1, 4, 4, 8}, {1, 4, 4, 8}, {1, 4, 4, 8}},
        {{1, 4, 4, 8}, {1, 1, 1, 8}, {1, 4, 4, 8}}, // b's (0, 0, 0, d) everywhere
        {{1, 3, 4, 8}, {1, 4, 4, 8}, {1, 4, 4, 8}}, // a read at height 0 for every row, no error
        {{2, 1, 3, 1}, {1, 5, 1, 4}, {2, 5, 3, 4}},
    };
    for (const Functor &fn : kFunctors)
        for (const Shapes &s : shapes) {
            fx::TensorArg a = floats("ff", s.a, rng), b = floats("ff", s.b, rng, 0.25f, 6.0f);
            std::vector<std::string> ran;
            EXPECT_TRUE(fx::OpTester(fn.op)
                            .input(a)
                            .param(b)
                            .output(fx::TensorArg("ff", s.out))
                            .reference(reference(fn.f))
                            .run_each_variant(&ran))
                << fn.op;
            EXPECT_GE(ran.size(), 2u) << fn.op << ": the any-type and the flat-float forms";
        }
}

// 16-bit quantized operands: the direct store rounds the fused r / scale + offset to even and clamps it.
TEST(ElementwiseReference, QuantizedSixteenBitStore) {
    support::Rng rng(0xE1F, support::Rng::test_name_salt());
    auto codes = [&](const std::string &code, Dims dims, float scale, std::int32_t offset) {
        std::vector<std::uint16_t> v(count(dims));
        for (auto &x : v)
            x = static_cast<std::uint16_t>(rng());
        return fx::TensorArg(code, std::move(dims)).quant(scale, offset).data(v);
    };
    struct Case {
        const char *signature;
        const char *out, *a, *b;
        std::function<float(float, float)> f;
    };
    const Case cases[] = {
        {"Add@fH*3", "fH", "fH", "fH", kFunctors[0].f}, {"Add@FH*3", "FH", "FH", "FH", kFunctors[0].f},
        {"Mul@FH*3", "FH", "FH", "FH", kFunctors[2].f}, {"Mul@FH*2.fH", "FH", "FH", "fH", kFunctors[2].f},
        {"Mul@CH*3", "CH", "CH", "CH", kFunctors[2].f},
    };
    for (const Case &c : cases)
        for (float out_scale : {0.25f, 1.0f / 64, 1000.0f}) { // the last clamps at both ends
            const Dims dims = {1, 3, 5, 40};
            EXPECT_TRUE(fx::OpTester(c.signature)
                            .param(codes(c.a, dims, 1.0f / 128, 30000))
                            .param(codes(c.b, {1, 1, 5, 40}, 1.0f / 256, 100))
                            .output(fx::TensorArg(c.out, dims).quant(out_scale, 1000))
                            .reference(reference(c.f))
                            .run())
                << c.signature << ", output scale " << out_scale;
        }
}

TEST(ElementwiseReference, CodeRounding) {
    using kxn::elementwise::real_to_code;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(real_to_code(2.5f, 1.0f, 0, 65535), 2); // ties to even
    EXPECT_EQ(real_to_code(3.5f, 1.0f, 0, 65535), 4);
    EXPECT_EQ(real_to_code(-0.5f, 1.0f, 0, 65535), 0);
    EXPECT_EQ(real_to_code(1e9f, 1.0f, 0, 65535), 65535);
    EXPECT_EQ(real_to_code(300.0f, 1.0f, 0, 255), 255);
    EXPECT_EQ(real_to_code(-1e9f, 1.0f, 7, 65535), 0);
    EXPECT_EQ(real_to_code(nan, 1.0f, 7, 65535), 0);
    EXPECT_EQ(real_to_code(inf, 1.0f, 7, 65535), 65535);
    EXPECT_EQ(real_to_code(-inf, 1.0f, 7, 65535), 0);
    EXPECT_EQ(real_to_code(1.0f, 4.0f, 10, 65535), 14);
}

// A zero divisor of either sign: one error line per element and 255.0 there; a NaN divisor divides.
TEST(ElementwiseReference, DivisionByZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const char *op : {"Div@ff*3", "FloorDiv@ff*3", "Div@t*3"}) {
        support::LogCapture log(0);
        const bool floor = std::string(op).rfind("Floor", 0) == 0;
        fx::TensorArg out("ff", {1, 1, 1, 4});
        out.data<float>({255.0f, 255.0f, floor ? -2.0f : -1.5f, nan});
        EXPECT_TRUE(fx::OpTester(op)
                        .input(fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({1.0f, -7.0f, -3.0f, 5.0f}))
                        .param(fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({0.0f, -0.0f, 2.0f, nan}))
                        .output(out)
                        .run())
            << op;
        std::size_t errors = 0;
        for (const std::string &l : log.lines())
            errors += l.find("You shouldn't be dividing by 0... returning 255") != std::string::npos;
        EXPECT_EQ(errors, 2u) << op << ":\n" << log.all();
    }
    // Into a 16-bit quantized output the 255.0 is stored in its quantization.
    fx::TensorArg out("fH", {1, 1, 1, 2});
    out.quant(0.5f, 3).data<std::uint16_t>({513, 11}); // 255.0 and 8 / 2
    EXPECT_TRUE(fx::OpTester("Div@t*3")
                    .param(fx::TensorArg("fH", {1, 1, 1, 2}).quant(1.0f, 0).data<std::uint16_t>({9, 8}))
                    .param(fx::TensorArg("fH", {1, 1, 1, 2}).quant(1.0f, 4).data<std::uint16_t>({4, 6}))
                    .output(out)
                    .run());
}

// The debug lines name the functor and the input dims, only above priority 10.
TEST(ElementwiseReference, DebugLines) {
    auto run = [](int level) {
        support::LogCapture log(level);
        EXPECT_TRUE(fx::OpTester("Maximum@ff*3")
                        .input(fx::TensorArg("ff", {1, 2, 1, 3}).data<float>({1, 2, 3, 4, 5, 6}))
                        .param(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({9, 0, 4}))
                        .output(fx::TensorArg("ff", {1, 2, 1, 3}).data<float>({9, 2, 4, 9, 5, 6}))
                        .run());
        return log.all();
    };
    EXPECT_NE(run(11).find("elementwise:112:maximum execute... dims=1x2x1x3, 1x1x1x3 "), std::string::npos);
    EXPECT_EQ(run(10).find("execute... dims="), std::string::npos);
}

// Operands the four-dimensional walk cannot address are refused before anything is written: a rank above
// 4, and an input dimension of 0 under an output dimension that is not.
TEST(ElementwiseReference, RefusedOperands) {
    support::Rng rng(0xE20, support::Rng::test_name_salt());
    EXPECT_TRUE(fx::OpTester("Add@t*3")
                    .input(floats("f5f", {1, 1, 2, 2, 3}, rng))
                    .param(floats("f5f", {1, 1, 2, 2, 3}, rng))
                    .output(fx::TensorArg("f5f", {1, 1, 2, 2, 3}))
                    .expect_status(7)
                    .run());
    EXPECT_TRUE(fx::OpTester("Sub@ff*3")
                    .input(floats("ff", {1, 2, 2, 3}, rng))
                    .param(fx::TensorArg("ff", {1, 0, 2, 3}).data<float>({}))
                    .output(fx::TensorArg("ff", {1, 2, 2, 3}))
                    .expect_status(7)
                    .run());
}

} // namespace
