// The float casts restored by their type signatures and run: fp32 and fp16 in both directions through the
// flat loops, the tiles and the direct block converter, int32 to fp16, flat floats into fp16 croutons,
// boolean bytes to fp16, and the fp16 result written into a slice of a float graph output.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cast/cast.h"
#include "kxn/float16.h"
#include "kxn/op.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

const float kInf = std::numeric_limits<float>::infinity();

// Draws one of 200001 evenly spaced values in [-mag, mag]. The default 70000 passes the fp16
// maximum of 65504, so some elements can overflow to infinity. About one in sixteen is scaled by
// 2^-20, which takes 32 to 2^-15, under the smallest normal fp16, 2^-14.
std::vector<float> random_floats(std::size_t n, support::Rng &rng, float mag = 70000.0f) {
    std::vector<float> v(n);
    for (float &x : v) {
        x = (static_cast<float>(rng() % 200001) / 100000.0f - 1.0f) * mag;
        if (rng() % 16 == 0) x = std::ldexp(x, -20); // subnormal fp16 results
    }
    return v;
}
// Draws from all 65536 bit patterns, so infinities, subnormals and NaNs can turn up; the
// OutputCast tests replace the NaNs afterwards.
std::vector<std::uint16_t> random_halves(std::size_t n, support::Rng &rng) {
    std::vector<std::uint16_t> v(n);
    for (auto &x : v)
        x = static_cast<std::uint16_t>(rng());
    return v;
}

// Element i of the input as float, written as fp16 into the output, by the tensor library's rounding.
void to_half(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    // Elements are addressed by logical index, so the same reference serves flat and crouton
    // operands.
    for (std::size_t i = 0; i < ins[0].elements(); ++i)
        outs[0].set<std::uint16_t>(i, Float16(ins[0].get<float>(i)).bits);
}
void to_float(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    for (std::size_t i = 0; i < ins[0].elements(); ++i)
        outs[0].set<float>(i, static_cast<float>(Float16::from_bits(ins[0].get<std::uint16_t>(i))));
}

// Odd shapes: partial vectors, partial tiles along every axis, several batches, depths above one block.
const std::vector<Dims> kShapes = {{1, 1, 1, 100}, {1, 3, 5, 7}, {2, 9, 11, 37}, {1, 8, 4, 32}, {1, 10, 2, 24}};

TEST(FpCastKnownValues, FlatEdges) {
    // 100 elements: a group of 64, a half vector of 32 and 4 more.
    support::Rng rng(0xF16);
    std::vector<float> v = random_floats(100, rng);
    // 65504 is the largest finite fp16, and 65520 lies halfway from it to 65536. 1 + 2^-11 is
    // halfway between 0x3C00 and 0x3C01 and falls to the even 0x3C00; 1 + 3 * 2^-11 is halfway
    // between 0x3C01 and 0x3C02 and rises to the even 0x3C02. Together the two ties tell
    // ties-to-even from truncation and from rounding halves up.
    v[0] = 65504.0f, v[1] = -1.5f, v[2] = 65520.0f, v[3] = -kInf, v[4] = 1.0f + 0x1p-11f, v[5] = 1.0f + 3 * 0x1p-11f;
    const fx::TensorArg in = fx::TensorArg("ff", {1, 1, 1, 100}).data(v);
    for (const char *name : {"Cast_fp32_to_fp16", "Cast_fp32_to_fp16_plain", "Cast_fp32_to_fp16.tcm"}) {
        SCOPED_TRACE(name);
        fx::TensorArg out("fe", {1, 1, 1, 100});
        EXPECT_TRUE(fx::OpTester(name).input(in).output(out).reference(to_half).run_each_variant());
    }
    // to_half takes its answers from Float16, so these literals pin Float16 itself; without them
    // the variants would be held to a rounding that this test never checks.
    EXPECT_EQ(Float16(65520.0f).bits, 0x7C00u);        // overflow goes to infinity
    EXPECT_EQ(Float16(1.0f + 0x1p-11f).bits, 0x3C00u); // ties to even
    // The largest finite value, a negative one, and the smallest subnormal, 2^-24, which must not
    // be flushed to zero.
    const fx::TensorArg h = fx::TensorArg("fe", {1, 1, 1, 3}).data<std::uint16_t>({0x7BFF, 0xBE00, 0x0001});
    EXPECT_TRUE(fx::OpTester("Cast_fp16_to_fp32@ff.fe")
                    .input(h)
                    .output(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({65504.0f, -1.5f, 0x1p-24f}))
                    .run());
    // 2049 is halfway between the fp16 neighbours 2048 and 2050 and goes to the even 2048
    // (0x6800); 70000 overflows to infinity, while -65504 still fits as 0xFBFF.
    EXPECT_TRUE(
        fx::OpTester("Cast_int32_to_fp16")
            .input(fx::TensorArg("fi", {1, 1, 1, 5}).data<std::int32_t>({-3, 0, 2049, 70000, -65504}))
            .output(fx::TensorArg("fe", {1, 1, 1, 5}).data<std::uint16_t>({0xC200, 0x0000, 0x6800, 0x7C00, 0xFBFF}))
            .run_each_variant());
}

// Every registration of the name, over the odd shapes, against the element conversion.
void run_family(const std::string &name, const std::string &in_code, const std::string &out_code,
                const fx::OpTester::Reference &ref, bool halves_in) {
    // The name's hash goes into the seed, so each family draws its own data. std::hash is
    // implementation-defined, so the values may differ between standard libraries.
    support::Rng rng(0xFCA5, static_cast<std::uint32_t>(std::hash<std::string>{}(name)));
    for (const Dims &dims : kShapes) {
        SCOPED_TRACE(std::to_string(dims[0]) + "x" + std::to_string(dims[1]) + "x" + std::to_string(dims[2]) + "x" +
                     std::to_string(dims[3]));
        fx::TensorArg in(in_code, dims);
        // halves_in has to agree with in_code: true for the fp16 codes ending in e, false for the
        // float codes ending in f.
        if (halves_in)
            in.data(random_halves(count(dims), rng));
        else
            in.data(random_floats(count(dims), rng));
        std::vector<std::string> ran;
        EXPECT_TRUE(
            fx::OpTester(name).param(in).output(fx::TensorArg(out_code, dims)).reference(ref).run_each_variant(&ran));
        EXPECT_FALSE(ran.empty());
    }
}

TEST(FpCastVariants, FloatToHalfEverywhere) {
    run_family("Cast_fp32_to_fp16", "ff", "fe", to_half, false);
    run_family("Cast_fp32_to_fp16_crouton", "ff", "ce", to_half, false);
    run_family("Cast_fp32_to_fp16_crouton.tcm", "Ff", "Ce", to_half, false);
    run_family("ForceFormat_Crouton_Cast", "ff", "ce", to_half, false);
}

// The flat loop, the tiles and the direct block converter: one name, every layout pairing.
TEST(FpCastVariants, HalfToFloatEverywhere) {
    run_family("Cast_fp16_to_fp32", "fe", "ff", to_float, true);
    run_family("Cast_fp16_to_fp32", "ce", "ff", to_float, true);
    run_family("Cast_fp16_to_fp32.tcm", "Ce", "Ff", to_float, true);
}

TEST(FpCastVariants, IntToHalfTruncatesFirst) {
    support::Rng rng(0x1216);
    std::vector<std::int32_t> v(1000);
    // The arithmetic shift by 0 to 23 bits spreads the magnitudes: unshifted draws mostly overflow
    // fp16, while a shift of 23 leaves -256 to 255, which convert exactly.
    for (auto &x : v)
        x = static_cast<std::int32_t>(rng()) >> (rng() % 24);
    // Follows two steps: int32 to float toward zero, then float to fp16 to nearest even. Integers
    // up to 2^24 in magnitude pass the first step unchanged, so 2049 is rounded only in the
    // second.
    const auto ref = [](const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
        for (std::size_t i = 0; i < ins[0].elements(); ++i) {
            float f;
            const std::int32_t x = ins[0].get<std::int32_t>(i);
            kxn::ref::cast_i32_to_f32_trunc(&f, &x, 1);
            outs[0].set<std::uint16_t>(i, Float16(f).bits);
        }
    };
    EXPECT_TRUE(fx::OpTester("Cast_int32_to_fp16")
                    .input(fx::TensorArg("fi", {1, 1, 1, 1000}).data(v))
                    .output(fx::TensorArg("fe", {1, 1, 1, 1000}))
                    .reference(ref)
                    .run_each_variant());
}

TEST(FpCastVariants, BoolBytesBecomeOneOrZero) {
    support::Rng rng(0xB001);
    for (const Dims &dims : {Dims{1, 3, 5, 7}, Dims{1, 9, 13, 40}, Dims{1, 8, 8, 32}}) {
        std::vector<std::uint8_t> v(count(dims));
        for (auto &x : v)
            x = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng());
        v[0] = 0, v[1 % v.size()] = 1, v[2 % v.size()] = 255;
        // Any nonzero byte is true, whatever the quantization: with offset 17, a byte of 17 would
        // dequantize to 0 and still has to give 0x3C00, which is 1.0.
        const auto ref = [](const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
            for (std::size_t i = 0; i < ins[0].elements(); ++i)
                outs[0].set<std::uint16_t>(i, ins[0].get<std::uint8_t>(i) != 0 ? 0x3C00 : 0);
        };
        EXPECT_TRUE(fx::OpTester("Cast_bool8_to_fp16.crt")
                        .param(fx::TensorArg("cB", dims).quant(0.1f, 17).data(v))
                        .output(fx::TensorArg("ce", dims))
                        .reference(ref)
                        .run_each_variant());
    }
}

// Depth lanes beyond the depth are zero in every written block.
TEST(FpCastCrouton, ForcedCroutonZeroesTheDepthPadding) {
    // Depth 3 leaves lanes 3 to 31 as padding, and depth 40 leaves lanes 40 to 63 in the second
    // block. Depth 32 has none, so there the lane loop is empty and only the values are compared.
    for (std::uint32_t depth : {3u, 32u, 40u}) {
        SCOPED_TRACE(depth);
        const Dims dims = {1, 3, 5, depth};
        support::Rng rng(0xD0);
        std::vector<float> v = random_floats(count(dims), rng, 100.0f);
        // A zero element would look the same as cleared padding, so exact zeros become 1 and a
        // stray source value is easier to tell from a cleared lane.
        for (float &x : v)
            x = x == 0.0f ? 1.0f : x;
        fx::OpTester t("ForceFormat_Crouton_Cast@ce.ff");
        t.input(fx::TensorArg("ff", dims).data(v)).output(fx::TensorArg("ce", dims)).reference(to_half);
        t.check_graph([&](Graph &, const Op &op) {
            const Tensor *out = op.get_input_output(0, false);
            const std::uint32_t padded = (depth + 31) / 32 * 32;
            // Covers the depth lanes of rows and columns within the dims; padding rows and columns
            // are not looked at. The raw bits are compared, so a negative zero, 0x8000, fails too.
            for (long h = 0; h < 3; ++h)
                for (long w = 0; w < 5; ++w)
                    for (long d = depth; d < padded; ++d) {
                        const long c[4] = {0, h, w, d};
                        std::uint16_t bits;
                        std::memcpy(&bits, out->element_addr(4, c, nullptr), 2);
                        if (bits != 0) return ::testing::AssertionFailure() << "lane " << d << " holds " << bits;
                    }
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run());
    }
}

// --- the graph-output slice ---

fx::TensorArg shape4(const Dims &d) {
    // The four numbers travel as the dims of this operand, which is given no data. It carries
    // sizes, starts and the destination selector alike.
    return fx::TensorArg("s4", d);
}

// Destination floats: fill everywhere, the source's elements (as floats) at start within full dims.
std::vector<float> placed(const fx::TensorArg &src, const Dims &full, const Dims &start, float fill) {
    // start plus the source dims must stay within full on each axis, or the index runs into a
    // neighbouring row or past the end of out.
    std::vector<float> out(count(full), fill);
    const Dims &r = src.dims();
    for (std::uint32_t b = 0; b < r[0]; ++b)
        for (std::uint32_t h = 0; h < r[1]; ++h)
            for (std::uint32_t w = 0; w < r[2]; ++w)
                for (std::uint32_t d = 0; d < r[3]; ++d) {
                    const std::size_t si = ((std::size_t{b} * r[1] + h) * r[2] + w) * r[3] + d;
                    // Row-major index in the destination, with start added per axis. With full {2,
                    // 5, 9, 24} and start {1, 2, 3, 0}, source element 0 lands at ((1 * 5 + 2) * 9
                    // + 3) * 24 = 1584.
                    const std::size_t di =
                        (((std::size_t{b} + start[0]) * full[1] + h + start[1]) * full[2] + w + start[2]) * full[3] +
                        d + start[3];
                    out[di] = static_cast<float>(Float16::from_bits(src.get<std::uint16_t>(si)));
                }
    return out;
}

fx::OpTester &source(fx::OpTester &t, const fx::TensorArg &src) {
    return src.facts().blocked() ? t.param(src) : t.input(src);
}

// Each of its four bytes is 0xEE, the byte the slice tests hand to graph_output, so elements
// outside the slice must come back as this float. The pattern is an ordinary finite number and can
// be compared by value, which a NaN could not.
float fill_value() {
    float f;
    const std::uint32_t b = 0xEEEEEEEEu;
    std::memcpy(&f, &b, 4);
    return f;
}

struct SliceCase {
    std::string what;
    std::string code;
    Dims src, full, start;
    std::vector<std::uint32_t> pads = {};
};

TEST(OutputCast, WritesTheSliceOfEveryLayout) {
    const SliceCase cases[] = {
        {"crouton, whole destination", "ce", {1, 4, 6, 24}, {1, 4, 6, 24}, {0, 0, 0, 0}},
        {"crouton, depth 17 to 32 at an offset", "Ce", {1, 2, 4, 24}, {2, 5, 9, 24}, {1, 2, 3, 0}},
        {"crouton, deep, two batches", "ce", {2, 3, 5, 70}, {3, 4, 6, 70}, {1, 1, 1, 0}},
        {"crouton narrower than the destination's depth", "ce", {1, 2, 3, 8}, {1, 2, 3, 20}, {0, 0, 0, 5}},
        {"crouton starting at width offset 2 goes by the window",
         "ce",
         {1, 3, 5, 24},
         {1, 4, 8, 24},
         {0, 1, 2, 0},
         {0, 0, 2, 0}},
        {"flat, whole rows", "fe", {1, 3, 4, 5}, {2, 3, 4, 5}, {1, 0, 0, 0}},
        {"flat narrower than the destination", "fe", {1, 2, 3, 5}, {1, 4, 7, 5}, {0, 1, 2, 0}},
        {"flat narrower in depth", "Fe", {1, 2, 3, 4}, {1, 2, 3, 9}, {0, 0, 0, 3}},
    };
    support::Rng rng(0x0C57);
    for (const SliceCase &c : cases) {
        SCOPED_TRACE(c.what);
        fx::TensorArg src(c.code, c.src);
        src.data(random_halves(count(c.src), rng));
        // A NaN never equals itself, so NaN patterns become 1.0 before placed() turns the source
        // into expected floats; infinities stay.
        for (std::size_t i = 0; i < count(c.src); ++i)
            if (kxn::fp16::is_nan(src.get<std::uint16_t>(i))) src.set<std::uint16_t>(i, 0x3C00);
        if (!c.pads.empty()) src.pad_before(c.pads);
        fx::TensorArg out = fx::TensorArg("ff", c.full).data(placed(src, c.full, c.start, fill_value()));
        fx::OpTester t("*OutputCast_fp16_to_fp32@" + c.code + ".s4*4.");
        // The operands come in a fixed order: source, slice dims, full destination dims, start,
        // then a selector whose third number is the kind and whose fourth is the output index.
        source(t, src).param(shape4(c.src)).param(shape4(c.full)).param(shape4(c.start)).param(shape4({0, 0, 0, 0}));
        EXPECT_TRUE(t.graph_output(out, std::nullopt, 0xEE).run());
    }
}

TEST(OutputCast, PersistentStateAndMissingDestinations) {
    support::Rng rng(0x5747);
    const Dims dims = {1, 2, 4, 8};
    fx::TensorArg src("ce", dims);
    src.data(random_halves(count(dims), rng));
    for (std::size_t i = 0; i < count(dims); ++i)
        if (kxn::fp16::is_nan(src.get<std::uint16_t>(i))) src.set<std::uint16_t>(i, 0);
    const fx::TensorArg data = fx::TensorArg("ff", dims).data(placed(src, dims, {0, 0, 0, 0}, 0.0f));
    const fx::TensorArg untouched = fx::TensorArg("ff", dims).data(std::vector<float>(count(dims), fill_value()));
    {
        SCOPED_TRACE("kind 1: the state tensor, graph output 0 untouched");
        fx::OpTester t("*OutputCast_fp16_to_fp32@ce.s4*4.");
        // The selector's third number is 1, which sends the result to the persistent state; graph
        // output 0 must keep its 0xEE bytes.
        t.param(src).param(shape4(dims)).param(shape4(dims)).param(shape4({0, 0, 0, 0})).param(shape4({0, 0, 1, 0}));
        EXPECT_TRUE(t.graph_output(untouched, std::nullopt, 0xEE).persistent_state(data).run());
    }
    {
        SCOPED_TRACE("k equal to the number of outputs");
        support::LogCapture log;
        fx::OpTester t("*OutputCast_fp16_to_fp32@ce.s4*4.");
        // One output is declared, so index 0 is the only valid one and index 1 is refused. The
        // first message speaks of the count needed, 2, and the second of the index itself.
        t.param(src).param(shape4(dims)).param(shape4(dims)).param(shape4({0, 0, 0, 0})).param(shape4({0, 0, 0, 1}));
        EXPECT_TRUE(t.graph_output(fx::TensorArg("ff", dims)).expect_status(-1).run());
        EXPECT_NE(log.all().find("Graph does not have 2 outputs"), std::string::npos);
        EXPECT_NE(log.all().find("Invalid graph output number: 1!"), std::string::npos);
    }
    {
        SCOPED_TRACE("a slice beyond the destination's full dims is refused");
        fx::OpTester t("*OutputCast_fp16_to_fp32@ce.s4*4.");
        // Height start 1 plus 2 rows makes 3, past the full height of 2.
        t.param(src).param(shape4(dims)).param(shape4(dims)).param(shape4({0, 1, 0, 0})).param(shape4({0, 0, 0, 0}));
        EXPECT_TRUE(t.graph_output(fx::TensorArg("ff", dims)).expect_status(-1).run());
    }
    {
        SCOPED_TRACE("full dims larger than the destination are refused");
        fx::OpTester t("*OutputCast_fp16_to_fp32@fe.s4*4.");
        // The slice fits inside the claimed full dims; what fails is their batch count of 2
        // against a destination with 1.
        t.input(fx::TensorArg("fe", dims).data(std::vector<std::uint16_t>(count(dims), 0)))
            .param(shape4(dims))
            .param(shape4({2, 2, 4, 8}))
            .param(shape4({0, 0, 0, 0}))
            .param(shape4({0, 0, 0, 0}));
        EXPECT_TRUE(t.graph_output(fx::TensorArg("ff", dims)).expect_status(-1).run());
    }
}

} // namespace
