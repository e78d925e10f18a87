// BiasAdd and Clamp restored by their type signatures: per-channel bias on both forms, the depth check,
// the interval check and its message, NaN elements, quantized operands, and operands the walk refuses.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

TEST(BiasAdd, AddsChannelBiasOnBothForms) {
    const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<float> bias = {0.5f, -1.0f, 100.0f};
    std::vector<float> out;
    // Channels are the last dimension, so i % 3 is the channel of element i. The fifth element, 5
    // at i = 4, is in channel 1 and gets -1, giving 4.
    for (std::size_t i = 0; i < in.size(); ++i)
        out.push_back(in[i] + bias[i % 3]);
    std::vector<std::string> ran;
    EXPECT_TRUE(fx::OpTester("BiasAdd")
                    .input(fx::TensorArg("ff", {1, 2, 2, 3}).data(in))
                    .param(fx::TensorArg("ff", {1, 1, 1, 3}).data(bias))
                    .output(fx::TensorArg("ff", {1, 2, 2, 3}).data(out))
                    .run_each_variant(&ran));
    // Pins the number of variants that ran; without it, a form that dropped out of the registry
    // would go unnoticed.
    EXPECT_EQ(ran.size(), 2u);
}

TEST(BiasAdd, QuantizedThroughInterfaces) {
    fx::TensorArg out("fB", {1, 1, 2, 2});
    // (10 - 4) * 0.5 + 1 = 4 and (20 - 4) * 0.5 - 2 = 6 at scale 0.25, offset 3; clamped at both ends.
    out.quant(0.25f, 3).data<std::uint8_t>({19, 27, 255, 0});
    // The last two elements reach the ends: (250 - 4) * 0.5 + 1 = 124 would be code 499 and
    // becomes 255, while 0 - 2 = -2 would be code -5 and becomes 0.
    EXPECT_TRUE(fx::OpTester("BiasAdd@t*3")
                    .param(fx::TensorArg("fB", {1, 1, 2, 2}).quant(0.5f, 4).data<std::uint8_t>({10, 20, 250, 4}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({1.0f, -2.0f}))
                    .output(out)
                    .run());
}

TEST(BiasAdd, RefusedOperands) {
    struct Case {
        const char *sig;
        std::vector<std::uint32_t> in, bias, out;
        int status;
    };
    // Status 2 is kept for a bias whose depth differs from the input's. Status 7 covers shapes
    // whose depths agree but which cannot be walked: too little room in the output, or a bias that
    // has three channels but no elements.
    const Case cases[] = {
        {"BiasAdd@t*3", {1, 2, 2, 3}, {1, 1, 1, 4}, {1, 2, 2, 3}, 2}, // depths differ
        {"BiasAdd@ff*2.t", {1, 2, 2, 3}, {1, 1, 1, 4}, {1, 2, 2, 3}, 2},
        {"BiasAdd@ff*2.t", {1, 2, 2, 3}, {1, 1, 1, 3}, {1, 1, 2, 3}, 7}, // output smaller than the input
        {"BiasAdd@t*3", {1, 2, 2, 3}, {1, 1, 0, 3}, {1, 2, 2, 3}, 7},    // no bias row to read
    };
    for (const Case &c : cases) {
        // Builds a float tensor of ones sized from its shape. A zero extent makes the product 0,
        // so the bias {1, 1, 0, 3} gets an empty vector that matches its shape.
        auto t = [](std::vector<std::uint32_t> d) {
            std::size_t n = 1;
            for (auto x : d)
                n *= x;
            return fx::TensorArg("ff", d).data(std::vector<float>(n, 1.0f));
        };
        EXPECT_TRUE(fx::OpTester(c.sig)
                        .input(t(c.in))
                        .param(t(c.bias))
                        .output(fx::TensorArg("ff", c.out))
                        .expect_status(c.status)
                        .run())
            << c.sig << " status " << c.status;
    }
}

// A batch of 0 is a valid operand and not an error: the run is expected to succeed with an output
// that is empty as well.
TEST(BiasAdd, EmptyInputWritesNothing) {
    EXPECT_TRUE(fx::OpTester("BiasAdd@ff*2.t")
                    .param(fx::TensorArg("ff", {0, 2, 2, 3}).data<float>({}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({1, 2, 3}))
                    .output(fx::TensorArg("ff", {0, 2, 2, 3}).data<float>({}))
                    .run());
}

// Beyond ordinary limiting, this pins the special values: NaN becomes the upper limit 6, -inf
// becomes 0 and +inf becomes 6. Both variants must give the same output.
TEST(Clamp, LimitsOnBothForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<std::string> ran;
    EXPECT_TRUE(fx::OpTester("Clamp")
                    .input(fx::TensorArg("ff", {1, 1, 2, 4}).data<float>({-1, 3, 7, nan, 0, 6, -inf, inf}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({6}))
                    .output(fx::TensorArg("ff", {1, 1, 2, 4}).data<float>({0, 3, 6, 6, 0, 6, 0, 6}))
                    .run_each_variant(&ran));
    EXPECT_EQ(ran.size(), 2u);
}

TEST(Clamp, QuantizedThroughInterfaces) {
    fx::TensorArg out("fB", {1, 1, 1, 4});
    out.quant(1.0f, 0).data<std::uint8_t>({2, 2, 5, 9});
    // Each operand is decoded with its own type and scale. The input codes mean 0, 2, 5 and 20,
    // the lower limit is (12 - 10) * 1 = 2 and the upper is the float 9, so the results are 2, 2,
    // 5 and 9. The output has scale 1 and offset 0, so its codes equal these values.
    EXPECT_TRUE(fx::OpTester("Clamp@t*4")
                    .param(fx::TensorArg("fB", {1, 1, 1, 4}).quant(0.5f, 0).data<std::uint8_t>({0, 4, 10, 40}))
                    .param(fx::TensorArg("fH", {1, 1, 1, 1}).quant(1.0f, 10).data<std::uint16_t>({12}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({9.0f}))
                    .output(out)
                    .run());
}

TEST(Clamp, EmptyIntervalFails) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float lo, hi;
    };
    // The interval is valid only if lo < hi holds strictly. Equal limits fail, and so does a NaN
    // on either side, because a comparison with NaN is false; a check written as lo >= hi would
    // let the NaN pairs through.
    for (const Case &c : {Case{1, 1}, Case{2, 1}, Case{nan, 1}, Case{0, nan}})
        for (const char *sig : {"Clamp@t*4", "Clamp@ff*4"}) {
            support::LogCapture log(0);
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({1, 2}))
                            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({c.lo}))
                            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({c.hi}))
                            .output(fx::TensorArg("ff", {1, 1, 1, 2}))
                            .expect_status(-1)
                            .run())
                << sig << " " << c.lo << " " << c.hi;
            EXPECT_NE(log.all().find("clamp: lo "), std::string::npos) << log.all();
            // The printed numbers are compared for one pair only. The others settle for the
            // message prefix, which avoids depending on how the platform prints a NaN.
            if (c.lo == 1 && c.hi == 1) {
                EXPECT_NE(log.all().find("clamp: lo 1.000000 not < hi 1.000000"), std::string::npos) << log.all();
            }
        }
}

TEST(Clamp, RefusedOperands) {
    // An empty bound has no scalar; a float-form output smaller than the input would be written past.
    EXPECT_TRUE(fx::OpTester("Clamp@ff*4")
                    .input(fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({1, 2}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 0}).data<float>({}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({3}))
                    .output(fx::TensorArg("ff", {1, 1, 1, 2}))
                    .expect_status(7)
                    .run());
    // The limits 0 and 3 form a valid interval, so the shape alone is at issue: four input
    // elements against room for two. The expected status is 7, distinct from the -1 of an empty
    // interval.
    EXPECT_TRUE(fx::OpTester("Clamp@ff*4")
                    .input(fx::TensorArg("ff", {1, 1, 2, 2}).data<float>({1, 2, 3, 4}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({3}))
                    .output(fx::TensorArg("ff", {1, 1, 1, 2}))
                    .expect_status(7)
                    .run());
}

TEST(Clamp, DebugLines) {
    support::LogCapture log(11);
    EXPECT_TRUE(fx::OpTester("Clamp@t*4")
                    .input(fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({1, 2}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({3}))
                    .output(fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({1, 2}))
                    .run());
    // The space after the shape is part of the match, so a last extent such as 20 would not pass
    // for 2.
    EXPECT_NE(log.all().find("clamp execute... dims=1x1x1x2 "), std::string::npos) << log.all();
}

// Every element as the clamp means it, bit for bit, on the float form and the generic one alike: lo below
// lo, else the smaller of x and hi, hi for a NaN of either kind and for x equal to hi (the other zero of a
// zero upper limit included: fminf leaves that choice open, and a library call whose operands the compiler
// may exchange made it differ between the forms); infinities and denormals, a count that ends inside a
// vector.
TEST(Clamp, FloatFormsGiveOneAnswerForEveryValue) {
    const float inf = std::numeric_limits<float>::infinity();
    // The first four patterns are NaNs of both signs: two quiet, then two signalling with the top
    // mantissa bit clear. The two smallest patterns and 1e-39 are denormals, which a kernel that
    // flushes them to zero would get wrong.
    const float special[] = {std::bit_cast<float>(0x7FC00000u),
                             std::bit_cast<float>(0xFFC00007u),
                             std::bit_cast<float>(0x7F800009u),
                             std::bit_cast<float>(0xFF812345u),
                             0.0f,
                             -0.0f,
                             inf,
                             -inf,
                             std::bit_cast<float>(0x00000001u),
                             std::bit_cast<float>(0x80000005u),
                             6.0f,
                             -1.0f,
                             1e-39f};
    const fx::Dims d = {1, 3, 5, 13};
    std::vector<float> x(3 * 5 * 13);
    std::uint32_t state = 0x51u;
    // Every third element is a special value. That makes 65 slots for 13 specials, so each occurs
    // five times at different positions. The rest take the top 12 bits of the state, mapped to -8
    // up to just under 8, which falls below, inside and above the finite intervals tested. The
    // unsigned arithmetic wraps by definition, so the sequence is the same everywhere.
    for (std::size_t i = 0; i < x.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        x[i] = i % 3 == 0 ? special[(i / 3) % std::size(special)] : float(int(state >> 20) - 2048) / 256.0f;
    }
    struct Limits {
        float lo, hi;
    };
    // The two intervals ending in zero differ only in the sign of that zero, which shows whether
    // the limit itself is returned: with hi = -0.0 an input of +0.0 must come out as -0.0. With
    // infinite limits only a NaN changes, to +inf.
    for (const Limits lim : {Limits{0.0f, 6.0f}, Limits{-1.0f, 0.0f}, Limits{-1.0f, -0.0f}, Limits{-inf, inf}})
        for (const char *sig : {"Clamp@ff*4", "Clamp@t*4"}) {
            std::vector<float> want(x.size());
            // NaN has to be tested first, as both later comparisons are false for it and would
            // pass it through. Using >= for the upper limit returns hi itself on equality, while a
            // value equal to lo is kept as it is: -0.0 with lo = 0.0 stays -0.0.
            for (std::size_t i = 0; i < x.size(); ++i)
                want[i] = std::isnan(x[i]) ? lim.hi : x[i] < lim.lo ? lim.lo : x[i] >= lim.hi ? lim.hi : x[i];
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(fx::TensorArg("ff", d).data(x))
                            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({lim.lo}))
                            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({lim.hi}))
                            .output(fx::TensorArg("ff", d).data(want))
                            .run())
                << sig << " lo " << lim.lo << " hi " << lim.hi;
        }
}

} // namespace
