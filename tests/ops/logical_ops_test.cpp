// Logical AND and OR of real values (broadcast, written through the output's interface) and NOT of 8-bit
// codes, restored by their signatures and run on their edge cases, messages and refused operands.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::OpTester;
using fx::TensorArg;

TensorArg floats(const Dims &dims, std::vector<float> v) {
    TensorArg t("ff", dims);
    v.resize(t.elements());
    return t.data(v);
}
TensorArg codes(const std::string &code, const Dims &dims, float scale, std::int32_t offset,
                std::vector<std::uint8_t> v) {
    TensorArg t(code, dims);
    t.quant(scale, offset);
    v.resize(t.elements());
    return t.data(v);
}

std::size_t flat(const Dims &d, std::uint32_t n, std::uint32_t h, std::uint32_t w, std::uint32_t c) {
    return ((std::size_t(n) * d[1] + h) * d[2] + w) * d[3] + c;
}

// a of 1x1x1x4 against b of 2x3x5x4: a's four values at every position, in both registrations of each
// operator, and the same with the operands swapped.
TEST(LogicalAndOr, BroadcastsUnitDimensions) {
    const Dims small = {1, 1, 1, 4}, big = {2, 3, 5, 4};
    const std::vector<float> av = {0.0f, 2.0f, 0.0f, -1.0f};
    std::vector<float> bv(2 * 3 * 5 * 4);
    for (std::size_t i = 0; i < bv.size(); ++i)
        bv[i] = (i * 7) % 3 == 0 ? 0.0f : 0.5f;
    for (const char *name : {"LogicalAnd", "LogicalOr"})
        for (const std::string &sig : fx::registered_variants(name))
            for (bool swap : {false, true}) {
                const bool is_and = name[7] == 'A';
                OpTester t(sig);
                t.param(swap ? floats(big, bv) : floats(small, av))
                    .param(swap ? floats(small, av) : floats(big, bv))
                    .output(TensorArg("ff", big))
                    .reference([&](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
                        for (std::uint32_t n = 0; n < 2; ++n)
                            for (std::uint32_t h = 0; h < 3; ++h)
                                for (std::uint32_t w = 0; w < 5; ++w)
                                    for (std::uint32_t c = 0; c < 4; ++c) {
                                        const std::size_t i = flat(big, n, h, w, c);
                                        const bool x = av[c] != 0.0f, y = bv[i] != 0.0f;
                                        out[0].set<float>(i, (is_and ? x && y : x || y) ? 1.0f : 0.0f);
                                    }
                    });
                EXPECT_TRUE(t.run()) << sig << " swap " << swap;
            }
}

// NaN is true, -0.0 false, 1e-30 true; OR with an all-zero operand reproduces the other's truth values;
// 1x1x1x1 against 1x1x1x1 gives one element.
TEST(LogicalAndOr, TruthOfRealValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> x = {nan, -0.0f, 1e-30f, 0.0f, 3.0f, nan};
    const std::vector<float> y = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    const std::vector<float> zero(6, 0.0f);
    struct Case {
        const char *name;
        std::vector<float> b, want;
    };
    const Case cases[] = {
        {"LogicalAnd", y, {1, 0, 1, 0, 0, 0}},
        {"LogicalOr", y, {1, 1, 1, 1, 1, 1}},
        {"LogicalOr", zero, {1, 0, 1, 0, 1, 1}},
        {"LogicalAnd", zero, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases)
        for (const std::string &sig : fx::registered_variants(c.name)) {
            OpTester t(sig);
            t.param(floats({1, 1, 1, 6}, x)).param(floats({1, 1, 1, 6}, c.b)).output(floats({1, 1, 1, 6}, c.want));
            EXPECT_TRUE(t.run()) << sig;
        }
    OpTester t("LogicalAnd@t.ff*2");
    t.param(floats({1, 1, 1, 1}, {2.0f})).param(floats({1, 1, 1, 1}, {-2.0f})).output(floats({1, 1, 1, 1}, {1.0f}));
    EXPECT_TRUE(t.run());
}

// Quantized inputs count their real values (code 128 of offset 128 is false); a quantized output stores
// 1.0 and 0.0 by its own scale and offset, saturating.
TEST(LogicalAndOr, QuantizedInputsAndOutputs) {
    {
        OpTester t("LogicalOr@t*3");
        t.param(codes("fB", {1, 1, 1, 3}, 0.5f, 128, {128, 127, 129}))
            .param(codes("cB", {1, 1, 1, 3}, 0.5f, 128, {128, 128, 128}))
            .output(floats({1, 1, 1, 3}, {0.0f, 1.0f, 1.0f}));
        EXPECT_TRUE(t.run());
    }
    struct Case {
        float scale;
        std::int32_t offset;
        std::uint8_t t, f;
    };
    const Case cases[] = {{1.0f, 0, 1, 0}, {0.1f, 10, 20, 10}, {0.5f, 255, 255, 255}};
    for (const Case &c : cases) {
        OpTester t("LogicalAnd@t*3");
        t.param(floats({1, 1, 1, 2}, {1.0f, 1.0f}))
            .param(floats({1, 1, 1, 2}, {1.0f, 0.0f}))
            .output(codes("fB", {1, 1, 1, 2}, c.scale, c.offset, {c.t, c.f}));
        EXPECT_TRUE(t.run()) << c.offset;
    }
}

// Shapes that do not broadcast name the first failing dimension; an output that does not hold the
// broadcast shape is refused; nothing is written in either case.
TEST(LogicalAndOr, RefusedShapes) {
    struct Case {
        Dims a, b, out;
        const char *line; // empty: no "incompatible" line
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {1, 2, 5, 4}, {1, 2, 5, 4}, "logical:48::ERROR:incompatible on dim 2\n"},
        {{2, 1, 1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1}, "logical:48::ERROR:incompatible on dim 0\n"},
        {{1, 1, 1, 4}, {1, 3, 5, 4}, {1, 3, 4, 4}, ""},
        {{1, 1, 1, 4}, {1, 3, 5, 1}, {1, 3, 5, 1}, ""},
    };
    for (const Case &c : cases)
        for (const std::string &sig : fx::registered_variants("LogicalAnd")) {
            support::LogCapture log;
            OpTester t(sig);
            t.param(floats(c.a, {1.0f})).param(floats(c.b, {1.0f})).output(TensorArg("ff", c.out));
            EXPECT_TRUE(t.expect_status(2).run()) << sig;
            if (*c.line != '\0') {
                EXPECT_TRUE(log.contains(c.line)) << log.all();
            }
        }
}

// An empty operand against extent 1 leaves nothing to read: the output is empty there, nothing written.
TEST(LogicalAndOr, EmptyOperandReadsNothing) {
    for (const std::string &sig : fx::registered_variants("LogicalOr")) {
        OpTester t(sig);
        t.param(TensorArg("ff", {0, 1, 1, 4})).param(floats({1, 1, 1, 4}, {1, 1, 1, 1}));
        t.output(floats({1, 1, 1, 4}, {0, 0, 0, 0}));
        EXPECT_TRUE(t.run()) << sig;
    }
}

// ---- NOT of codes ----

// Input offset 3, output offset 7: code 3 becomes 1, the rest 7; offsets 0 give the 1/0 table. Flat 200
// codes (one vector and a tail of 72); crouton shapes with partial blocks.
TEST(LogicalNot, CodesAgainstTheInputOffset) {
    struct Case {
        std::int32_t zin, zout;
    };
    for (const Case c : {Case{3, 7}, Case{0, 0}, Case{255, 1}})
        for (const std::string &sig : fx::registered_variants("logical_not"))
            for (const Dims &dims : {Dims{1, 1, 1, 200}, Dims{1, 3, 9, 40}}) {
                TensorArg in("fB", dims);
                std::vector<std::uint8_t> v(in.elements());
                for (std::size_t i = 0; i < v.size(); ++i)
                    v[i] = i % 3 == 0 ? std::uint8_t(c.zin) : std::uint8_t(i);
                OpTester t(sig);
                t.param(codes(fx::signature_codes(sig)->at(0), dims, 0.5f, c.zin, v))
                    .output(TensorArg(fx::signature_codes(sig)->at(0), dims).quant(0.25f, c.zout))
                    .reference([&](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
                        for (std::size_t i = 0; i < v.size(); ++i)
                            out[0].set<std::uint8_t>(i, v[i] == std::uint8_t(c.zin) ? 1 : std::uint8_t(c.zout));
                    });
                EXPECT_TRUE(t.run()) << sig << " " << dims[3];
            }
}

// An output holding fewer codes (blocks) than the input is refused, never written past.
TEST(LogicalNot, SmallerOutputIsRefused) {
    for (const std::string &sig : fx::registered_variants("logical_not")) {
        const std::string code = fx::signature_codes(sig)->at(0);
        support::LogCapture log;
        OpTester t(sig);
        t.param(codes(code, {1, 9, 9, 40}, 1.0f, 0, {})).output(TensorArg(code, {1, 8, 8, 32}).quant(1.0f, 0));
        EXPECT_TRUE(t.expect_status(2).run()) << sig;
    }
}

} // namespace
