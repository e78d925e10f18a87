// The comparisons restored by their type signatures and run: the reference over any type (broadcasting,
// incompatible dims, NaN, the fp16 crouton equality and its truth codes) and the tiled forms over every
// registered variant (equal codes under different quantization, broadcast inputs, short and narrow
// tensors, 16-bit inputs into 8-bit rows, signed 32-bit values).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

struct Relation {
    const char *op;
    std::function<bool(double, double)> f;
};
const Relation kRelations[] = {
    {"Equal", [](double a, double b) { return a == b; }},  {"NotEqual", [](double a, double b) { return a != b; }},
    {"Less", [](double a, double b) { return a < b; }},    {"LessEqual", [](double a, double b) { return a <= b; }},
    {"Greater", [](double a, double b) { return a > b; }}, {"GreaterEqual", [](double a, double b) { return a >= b; }},
};

// The real value at output coordinates, a dimension of size 1 held at 0.
double at(const fx::TensorArg &t, const fx::Coord &c) {
    return t.real(fx::broadcast_index(t.dims(), c));
}

// Truth as the 8-bit code of 1.0 or 0.0 in the output's quantization (scale 1, offset 0 in the cases run
// over every variant, where that is also the tiled forms' 1 and 0), or a float.
fx::OpTester::Reference truth(std::function<bool(double, double)> f) {
    return [f](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        fx::TensorArg &o = out[0];
        fx::for_each_coord(o.dims(), [&](std::size_t i, const fx::Coord &c) {
            const bool t = f(at(in[0], c), at(in[1], c));
            if (o.facts().dtype == DType::Float32)
                o.set<float>(i, t ? 1.0f : 0.0f);
            else
                o.set<std::uint8_t>(i, t ? 1 : 0);
        });
    };
}

template <typename T>
fx::TensorArg codes(const std::string &code, Dims dims, support::Rng &rng, std::uint32_t lo, std::uint32_t n) {
    std::vector<T> v(count(dims));
    for (auto &x : v)
        x = static_cast<T>(lo + rng() % n);
    return fx::TensorArg(code, std::move(dims)).data(v);
}

// --- reference ---

TEST(CompareReference, BroadcastsFloatsOnEveryRelation) {
    support::Rng rng(0xC0A, support::Rng::test_name_salt());
    struct Shapes {
        Dims a, b, out;
    };
    const Shapes shapes[] = {
        {{1, 2, 3, 5}, {1, 2, 3, 5}, {1, 2, 3, 5}},
        {{1, 1, 1, 8}, {2, 3, 4, 8}, {2, 3, 4, 8}},
        {{2, 3, 1, 4}, {1, 1, 5, 1}, {2, 3, 5, 4}},
    };
    for (const Relation &r : kRelations)
        for (const Shapes &s : shapes) {
            // Small integers, so that equal values are frequent.
            std::vector<float> av(count(s.a)), bv(count(s.b));
            for (float &x : av)
                x = float(int(rng() % 5) - 2);
            for (float &x : bv)
                x = float(int(rng() % 5) - 2);
            std::vector<std::string> ran;
            EXPECT_TRUE(fx::OpTester(r.op)
                            .input(fx::TensorArg("ff", s.a).data(av))
                            .param(fx::TensorArg("ff", s.b).data(bv))
                            .output(fx::TensorArg("ff", s.out))
                            .reference(truth(r.f))
                            .run_each_variant(&ran))
                << r.op;
            EXPECT_EQ(ran.size(), 2u) << r.op << ": the any-type and the flat-float forms";
        }
}

TEST(CompareReference, NaNIsOnlyNotEqual) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Relation &r : kRelations) {
        const float t = std::string(r.op) == "NotEqual" ? 1.0f : 0.0f;
        for (const char *sig : {"@t*3", "@t.ff*2"})
            EXPECT_TRUE(fx::OpTester(std::string(r.op) + sig)
                            .input(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({nan, 1.0f, nan}))
                            .param(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({1.0f, nan, nan}))
                            .output(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({t, t, t}))
                            .run())
                << r.op << sig;
    }
}

// Quantized operands of the any-type form compare real values; the output holds the codes of 1.0 and 0.0
// in its own quantization.
TEST(CompareReference, QuantizedOperandsAndOutput) {
    fx::TensorArg out("fB", {1, 1, 1, 4});
    out.quant(0.5f, 10).data<std::uint8_t>({12, 10, 12, 10});
    EXPECT_TRUE(fx::OpTester("Equal@t*3")
                    .param(fx::TensorArg("fB", {1, 1, 1, 4}).quant(0.5f, 5).data<std::uint8_t>({8, 8, 5, 0}))
                    .param(fx::TensorArg("fH", {1, 1, 1, 4}).quant(0.25f, 2).data<std::uint16_t>({8, 9, 2, 2}))
                    .output(out)
                    .run());
}

TEST(CompareReference, IncompatibleDimLeavesOutputAlone) {
    support::LogCapture log(0);
    EXPECT_TRUE(fx::OpTester("Less@t*3")
                    .input(fx::TensorArg("ff", {1, 2, 1, 1}).data<float>({1, 2}))
                    .param(fx::TensorArg("ff", {1, 3, 1, 1}).data<float>({1, 2, 3}))
                    .output(fx::TensorArg("ff", {1, 3, 1, 1}))
                    .expect_status(2)
                    .run());
    EXPECT_NE(log.all().find("incompatible on dim 1"), std::string::npos) << log.all();
}

// An output smaller than the broadcast shape would be written past its end: refused.
TEST(CompareReference, OutputTooSmallIsRefused) {
    EXPECT_TRUE(fx::OpTester("Less@t*3")
                    .input(fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 2, 3, 4}))
                    .param(fx::TensorArg("ff", {1, 3, 1, 1}).data<float>({1, 2, 3}))
                    .output(fx::TensorArg("ff", {1, 2, 1, 4}))
                    .expect_status(7)
                    .run());
}

// An empty dimension against 1 compares nothing (the larger of 0 and 1 would read the empty input).
TEST(CompareReference, EmptyAgainstOneComparesNothing) {
    EXPECT_TRUE(fx::OpTester("Equal@t*3")
                    .input(fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 2, 3, 4}))
                    .param(fx::TensorArg("ff", {1, 1, 0, 4}).data<float>({}))
                    .output(fx::TensorArg("ff", {1, 1, 0, 4}).data<float>({}))
                    .run());
}

TEST(CompareReference, HalfCroutonEqualityCodes) {
    struct Case {
        float scale;
        std::int32_t offset;
        std::uint8_t t, f;
    };
    const Case cases[] = {{1.0f / 255, 0, 255, 0}, {1.0f, 10, 11, 10}, {1.0f, 300, 255, 255}};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> a = {1.5f, -2.0f, inf, nan, 0.0f, 65504.0f, 3.0f, -inf};
    const std::vector<float> b = {1.5f, 2.0f, inf, nan, -0.0f, 65504.0f, 3.001953125f, -inf};
    std::vector<Float16> ha, hb;
    for (float x : a)
        ha.push_back(Float16(x));
    for (float x : b)
        hb.push_back(Float16(x));
    for (const Case &c : cases)
        for (const char *sig : {"Equal@cB.ce*2", "Equal@CB.Ce*2"}) {
            fx::TensorArg out(std::string(sig).substr(6, 2), {1, 2, 1, 4});
            out.quant(c.scale, c.offset).data<std::uint8_t>({c.t, c.f, c.t, c.f, c.t, c.t, c.f, c.t});
            const std::string in_code = std::string(sig).substr(9, 2);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(fx::TensorArg(in_code, {1, 2, 1, 4}).data(ha).pad_before({0, 3, 5, 7}))
                            .param(fx::TensorArg(in_code, {1, 2, 1, 4}).data(hb))
                            .output(out)
                            .run())
                << sig << " offset " << c.offset;
        }
}

TEST(CompareReference, DebugLines) {
    auto run = [](int level) {
        support::LogCapture log(level);
        EXPECT_TRUE(fx::OpTester("GreaterEqual@t.ff*2")
                        .input(fx::TensorArg("ff", {1, 2, 1, 3}).data<float>({1, 2, 3, 4, 5, 6}))
                        .param(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({9, 0, 4}))
                        .output(fx::TensorArg("ff", {1, 2, 1, 3}).data<float>({0, 1, 0, 0, 1, 1}))
                        .run());
        return log.all();
    };
    EXPECT_NE(run(11).find("greater_equal execute... dims=1x2x1x3, 1x1x1x3 "), std::string::npos);
    EXPECT_EQ(run(10).find("execute... dims="), std::string::npos);
}

// --- tiled ---

struct Quant {
    float scale;
    std::int32_t offset;
};

// 8- and 16-bit quantized inputs on every variant of every relation: equal scales, scales a power of two
// apart (exact ties) either way round, broadcast shapes, heights below 8 and widths that end mid-tile.
TEST(CompareTiled, QuantizedOnEveryVariant) {
    support::Rng rng(0xC0B, support::Rng::test_name_salt());
    struct Shapes {
        Dims a, b, out;
    };
    const Shapes shapes[] = {
        {{1, 8, 8, 32}, {1, 8, 8, 32}, {1, 8, 8, 32}},
        {{1, 3, 5, 40}, {1, 3, 5, 40}, {1, 3, 5, 40}},   // 3-row tiles; width 5
        {{1, 1, 1, 32}, {1, 8, 8, 32}, {1, 8, 8, 32}},   // the first input broadcast over every tile
        {{2, 9, 12, 33}, {2, 1, 12, 1}, {2, 9, 12, 33}}, // the second input broadcast, more than one tile
    };
    const std::pair<Quant, Quant> quants[] = {
        {{0.5f, 5}, {0.5f, 2}},    // equal scales: centred codes compared exactly
        {{0.5f, 20}, {0.25f, 40}}, // s2 / s1 = 1/2
        {{0.25f, 40}, {0.5f, 20}}, // s2 / s1 = 2: the multiplier on the first input
    };
    for (const char *in_code : {"fB", "fH"})
        for (const Relation &r : kRelations)
            for (const Shapes &s : shapes)
                for (const auto &[q1, q2] : quants) {
                    const bool wide = std::string(in_code) == "fH";
                    // Narrow code ranges around the zero points so that ties occur often.
                    auto make = [&](const Dims &d, Quant q) {
                        const std::uint32_t centre = std::uint32_t(q.offset) + (wide ? 30000u : 0u);
                        fx::TensorArg t = wide ? codes<std::uint16_t>(in_code, d, rng, centre - 12, 25)
                                               : codes<std::uint8_t>(in_code, d, rng, centre - 12, 25);
                        return t.quant(q.scale, q.offset + (wide ? 30000 : 0));
                    };
                    std::vector<std::string> ran;
                    EXPECT_TRUE(fx::OpTester(r.op)
                                    .input(make(s.a, q1))
                                    .param(make(s.b, q2))
                                    .output(fx::TensorArg("fB", s.out).quant(1.0f, 0))
                                    .reference(truth(r.f))
                                    .run_each_variant(&ran))
                        << r.op << " " << in_code << " scales " << q1.scale << ", " << q2.scale;
                    // The any-type reference and the four tiled forms (plus the mixed Equal form for 8 bits).
                    EXPECT_GE(ran.size(), 5u) << r.op;
                }
}

// Equal codes under different quantization, and different codes of one real value.
TEST(CompareTiled, EqualCodesDifferentQuantization) {
    struct Case {
        const char *sig;
        Quant q1, q2;
        std::uint8_t a, b;
        std::uint8_t expect;
    };
    const Case cases[] = {
        {"Equal@fB*3", {0.7f, 5}, {0.7f, 2}, 8, 5, 1},  // same centred code 3
        {"Equal@fB*3", {0.5f, 0}, {0.25f, 0}, 3, 6, 1}, // 1.5 both
        {"Less@fB*3", {0.5f, 0}, {0.25f, 0}, 3, 6, 0},
        {"Greater@fB*3", {0.5f, 0}, {0.25f, 0}, 4, 6, 1}, // 2.0 against 1.5
        {"Equal@fB*3", {0.5f, 0}, {0.5f, 1}, 7, 7, 0},    // equal codes, different zero points
        {"Equal@fB*3", {0.5f, 0}, {0.25f, 0}, 7, 7, 0},   // equal codes, different scales
        {"Greater@fB*3", {0.5f, 0}, {0.25f, 0}, 7, 7, 1},
        {"Less@fB*3", {0.01f, 0}, {100.0f, 0}, 200, 1, 1}, // 2 against 100, far beyond the first multiplier's range
        {"Greater@fB*3", {100.0f, 0}, {0.01f, 0}, 1, 200, 1},
    };
    for (const Case &c : cases) {
        for (const char *suffix : {"", "crouton"}) {
            const bool crouton = *suffix != '\0';
            std::string sig = c.sig;
            if (crouton) sig.replace(sig.find("fB*3"), 4, "cB*3");
            const std::string code = crouton ? "cB" : "fB";
            fx::TensorArg out(code, {1, 1, 1, 1});
            // The output's quantization does not change the codes 1 and 0.
            out.quant(0.1f, 17).data<std::uint8_t>({c.expect});
            EXPECT_TRUE(
                fx::OpTester(sig)
                    .param(fx::TensorArg(code, {1, 1, 1, 1}).quant(c.q1.scale, c.q1.offset).data<std::uint8_t>({c.a}))
                    .param(fx::TensorArg(code, {1, 1, 1, 1}).quant(c.q2.scale, c.q2.offset).data<std::uint8_t>({c.b}))
                    .output(out)
                    .run())
                << sig << " " << int(c.a) << " " << int(c.b);
        }
    }
}

// 16-bit inputs fill four output columns a step: into a crouton output of width 8 the first step is in
// place and the second goes through the buffer; a crouton output placed mid-block takes none in place.
TEST(CompareTiled, SixteenBitIntoCroutonRows) {
    support::Rng rng(0xC0C, support::Rng::test_name_salt());
    for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 2, 3, 0}})
        for (const Dims &dims : {Dims{1, 8, 8, 32}, Dims{1, 5, 13, 64}}) {
            fx::TensorArg a = codes<std::uint16_t>("cH", dims, rng, 100, 20).quant(1.0f, 100);
            fx::TensorArg b = codes<std::uint16_t>("cH", dims, rng, 100, 20).quant(1.0f, 100);
            EXPECT_TRUE(fx::OpTester("LessEqual@cB.cH*2")
                            .param(a.pad_before({0, 1, 1, 0}))
                            .param(b)
                            .output(fx::TensorArg("cB", dims).quant(1.0f, 0).pad_before(pads))
                            .reference(truth(kRelations[3].f))
                            .run())
                << "pads " << pads[1] << "," << pads[2] << " width " << dims[2];
        }
}

// The mixed form: a crouton first input against a flat second one.
TEST(CompareTiled, CroutonAgainstFlat) {
    support::Rng rng(0xC0D, support::Rng::test_name_salt());
    const Dims dims = {1, 4, 11, 40};
    EXPECT_TRUE(fx::OpTester("Equal@cB*2.fB")
                    .param(codes<std::uint8_t>("cB", dims, rng, 10, 4).quant(0.5f, 10))
                    .param(codes<std::uint8_t>("fB", {1, 1, 11, 40}, rng, 20, 2).quant(1.0f, 20))
                    .output(fx::TensorArg("cB", dims).quant(1.0f, 0))
                    .reference(truth(kRelations[0].f))
                    .run());
}

// Signed 32-bit values on every tiled variant and widths that exercise the two-column steps: 7 (two steps
// and the last column alone), 2 (one step whose second pair is the first), 1 (the last column alone), 12.
TEST(CompareTiled, Int32Widths) {
    support::Rng rng(0xC0E, support::Rng::test_name_salt());
    for (std::uint32_t w : {7u, 2u, 1u, 12u, 4u})
        for (const Relation &r : kRelations) {
            const Dims dims = {1, 3, w, 36};
            std::vector<std::int32_t> av(count(dims)), bv(count(dims));
            for (std::size_t i = 0; i < av.size(); ++i) {
                av[i] = int(rng() % 7) - 3;
                bv[i] = int(rng() % 7) - 3;
            }
            // Extremes: signed order, and far beyond what a float keeps apart.
            av[0] = -1, bv[0] = 0;
            av[1] = INT32_MAX, bv[1] = INT32_MIN;
            av[2] = INT32_MAX - 1, bv[2] = INT32_MAX;
            for (const char *sig : {"@fB.fi*2", "@FB.Fi*2", "@cB.ci*2", "@CB.Ci*2"}) {
                const std::string s = std::string(r.op) + sig;
                const std::string out_code = std::string(sig).substr(1, 2), in_code = std::string(sig).substr(4, 2);
                EXPECT_TRUE(fx::OpTester(s)
                                .param(fx::TensorArg(in_code, dims).data(av))
                                .param(fx::TensorArg(in_code, dims).data(bv))
                                .output(fx::TensorArg(out_code, dims).quant(0.25f, 3))
                                .reference([&](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &o) {
                                    for (std::size_t i = 0; i < av.size(); ++i)
                                        o[0].set<std::uint8_t>(i, r.f(double(av[i]), double(bv[i])) ? 1 : 0);
                                })
                                .run())
                    << s << " width " << w;
            }
        }
}

TEST(CompareTiled, Int32Broadcast) {
    support::Rng rng(0xC0F, support::Rng::test_name_salt());
    const Dims big = {1, 9, 7, 33};
    std::vector<std::int32_t> av(count(big));
    for (auto &x : av)
        x = int(rng() % 9) - 4;
    EXPECT_TRUE(fx::OpTester("Greater@cB.ci*2")
                    .param(fx::TensorArg("ci", big).data(av))
                    .param(fx::TensorArg("ci", {1, 1, 7, 1}).data<std::int32_t>({-4, -2, 0, 1, 2, 3, 4}))
                    .output(fx::TensorArg("cB", big))
                    .reference(truth(kRelations[4].f))
                    .run());
}

// Nothing to do for an empty height or batch; a shape that is not the inputs' broadcast is refused.
TEST(CompareTiled, EmptyAndMismatchedShapes) {
    for (const Dims &d : {Dims{1, 0, 4, 32}, Dims{0, 2, 4, 32}})
        for (const char *sig : {"Equal@fB*3", "Equal@fB.fi*2"}) {
            const bool i32 = std::string(sig).find("fi") != std::string::npos;
            auto in = [&] {
                fx::TensorArg t(i32 ? "fi" : "fB", d);
                if (i32)
                    t.data<std::int32_t>({});
                else
                    t.data<std::uint8_t>({});
                return t;
            };
            EXPECT_TRUE(
                fx::OpTester(sig).param(in()).param(in()).output(fx::TensorArg("fB", d).data<std::uint8_t>({})).run())
                << sig;
        }
    support::Rng rng(0xC10, support::Rng::test_name_salt());
    struct Bad {
        Dims a, b, out;
    };
    const Bad bad[] = {
        {{1, 2, 4, 32}, {1, 3, 4, 32}, {1, 3, 4, 32}}, // 2 against 3
        {{1, 2, 4, 32}, {1, 2, 4, 32}, {1, 4, 4, 32}}, // an output larger than both
    };
    for (const Bad &b : bad)
        for (const char *sig : {"Less@fB*3", "Less@cB*3"}) {
            const std::string c = std::string(sig).substr(5, 2);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(codes<std::uint8_t>(c, b.a, rng, 0, 255))
                            .param(codes<std::uint8_t>(c, b.b, rng, 0, 255))
                            .output(fx::TensorArg(c, b.out))
                            .expect_status(7)
                            .run())
                << sig;
        }
}

} // namespace
