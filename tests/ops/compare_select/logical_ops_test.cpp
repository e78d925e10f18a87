// Logical AND and OR of real values (broadcast, written through the output's interface) and NOT of 8-bit
// codes, restored by their signatures and run on their edge cases, messages and refused operands.

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// ---- AND, XOR and OR of codes by tiles ----

TensorArg kind_of(float k) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({k});
}

// a = {za, za, 5, 5}, b = {zb, 7, zb, 7} under each kind (truncated toward zero), in every variant; the
// output codes are 1 and 0 whatever its offset; And is kind 0.
TEST(LogicalCompare, KindsOnCodesAgainstEachOffset) {
    struct Case {
        float kind;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {0.0f, {0, 0, 0, 1}}, {1.0f, {0, 1, 1, 0}}, {2.0f, {0, 1, 1, 1}}, {2.9f, {0, 1, 1, 1}}, {-0.5f, {0, 0, 0, 1}},
    };
    std::vector<std::string> sigs = fx::registered_variants("LogicalCompare");
    for (const std::string &s : fx::registered_variants("And"))
        sigs.push_back(s);
    for (const std::string &sig : sigs) {
        const std::string code = fx::signature_codes(sig)->at(0);
        const bool compare = sig[0] == 'L';
        for (const Case &c : cases) {
            if (!compare && c.kind != 0.0f) continue;
            OpTester t(sig);
            t.param(codes(code, {1, 1, 1, 4}, 0.5f, 128, {128, 128, 5, 5}))
                .param(codes(code, {1, 1, 1, 4}, 2.0f, 0, {0, 7, 0, 7}));
            if (compare) t.param(kind_of(c.kind));
            t.output(codes(code, {1, 1, 1, 4}, 0.1f, 10, c.want));
            EXPECT_TRUE(t.run()) << sig << " kind " << c.kind;
        }
    }
}

// Kinds past the three kernels (and NaN) are refused before anything is written.
TEST(LogicalCompare, KindsOutsideTheTableAreRefused) {
    for (float k :
         {3.0f, -1.0f, 100.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        support::LogCapture log;
        OpTester t("LogicalCompare@fB*3.t");
        t.param(codes("fB", {1, 1, 1, 4}, 1.0f, 0, {1, 2, 3, 4}))
            .param(codes("fB", {1, 1, 1, 4}, 1.0f, 0, {1, 2, 3, 4}))
            .param(kind_of(k))
            .output(TensorArg("fB", {1, 1, 1, 4}).quant(1.0f, 0));
        EXPECT_TRUE(t.expect_status(2).run()) << k;
    }
}

// Broadcast reads and partial tiles: a 1x1x1x32 against 1x16x16x32 (and swapped), height 3 (row-count
// reads), width 20 (a last tile of 4 columns), a depth of 40 against a unit depth; every variant.
TEST(LogicalCompare, TiledShapesWithBroadcast) {
    struct Case {
        Dims a, b;
    };
    const Case cases[] = {
        {{1, 1, 1, 32}, {1, 16, 16, 32}}, {{1, 16, 16, 32}, {1, 1, 1, 32}}, {{2, 3, 20, 40}, {2, 3, 20, 40}},
        {{1, 3, 20, 1}, {1, 3, 1, 40}},   {{1, 9, 1, 5}, {1, 1, 11, 5}},
    };
    std::uint32_t seed = 1;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (const std::string &sig : fx::registered_variants("LogicalCompare"))
        for (const Case &c : cases)
            for (int kind = 0; kind < 3; ++kind) {
                const std::string code = fx::signature_codes(sig)->at(0);
                Dims o(4);
                for (int i = 0; i < 4; ++i)
                    o[i] = std::max(c.a[i], c.b[i]);
                std::vector<std::uint8_t> av(TensorArg("fB", c.a).elements()), bv(TensorArg("fB", c.b).elements());
                for (auto &x : av)
                    x = next() % 3 == 0 ? 9 : next();
                for (auto &x : bv)
                    x = next() % 3 == 0 ? 0 : next();
                OpTester t(sig);
                t.param(codes(code, c.a, 1.0f, 9, av))
                    .param(codes(code, c.b, 1.0f, 0, bv))
                    .param(kind_of(float(kind)))
                    .output(TensorArg(code, o).quant(1.0f, 3))
                    .reference([&](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
                        for (std::uint32_t n = 0; n < o[0]; ++n)
                            for (std::uint32_t h = 0; h < o[1]; ++h)
                                for (std::uint32_t w = 0; w < o[2]; ++w)
                                    for (std::uint32_t d = 0; d < o[3]; ++d) {
                                        const auto at = [&](const Dims &s, std::uint32_t i, std::uint32_t v) {
                                            return s[i] == 1 ? 0u : v;
                                        };
                                        const bool x =
                                            av[flat(c.a, at(c.a, 0, n), at(c.a, 1, h), at(c.a, 2, w), at(c.a, 3, d))] !=
                                            9;
                                        const bool y =
                                            bv[flat(c.b, at(c.b, 0, n), at(c.b, 1, h), at(c.b, 2, w), at(c.b, 3, d))] !=
                                            0;
                                        const bool r = kind == 0 ? x && y : kind == 1 ? x != y : x || y;
                                        out[0].set<std::uint8_t>(flat(o, n, h, w, d), r ? 1 : 0);
                                    }
                    });
                EXPECT_TRUE(t.run()) << sig << " kind " << kind << " a " << c.a[1] << "x" << c.a[2] << "x" << c.a[3];
            }
}

// Shapes that are not the broadcast of each other, or an output other than the broadcast shape, are
// refused (the walk would read or write tiles that do not correspond); an empty output writes nothing.
TEST(LogicalCompare, ShapesOutsideTheBroadcastAreRefused) {
    struct Case {
        Dims a, b, out;
        int status;
    };
    const Case cases[] = {
        {{1, 2, 3, 32}, {1, 2, 5, 32}, {1, 2, 5, 32}, 2},
        {{1, 1, 1, 32}, {1, 16, 16, 32}, {1, 8, 16, 32}, 2},
        {{1, 4, 4, 32}, {1, 4, 4, 32}, {1, 9, 9, 32}, 2},
        {{1, 0, 4, 32}, {1, 1, 4, 32}, {1, 0, 4, 32}, 0},
    };
    for (const char *sig : {"And@fB*3", "And@cB*3"})
        for (const Case &c : cases) {
            const std::string code = fx::signature_codes(sig)->at(0);
            if (c.out[1] == 0 && code == "cB") continue; // a crouton tensor has no empty form
            support::LogCapture log;
            OpTester t(sig);
            t.param(codes(code, c.a, 1.0f, 0, {1})).param(codes(code, c.b, 1.0f, 0, {1}));
            t.output(TensorArg(code, c.out).quant(1.0f, 0));
            EXPECT_TRUE(t.expect_status(c.status).run()) << sig << " " << c.out[1];
        }
}

} // namespace
