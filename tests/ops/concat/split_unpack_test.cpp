// Split and UnPack against their meaning in coordinates, every element through its real value: Split's
// output i is the input block at offset o_i along the axis with the output's dims; UnPack's output i is
// the input's slice at index i along the axis, the other axes in order becoming axes 1 to 3.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

TensorArg scalar(std::int32_t v) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}
TensorArg offsets(const std::vector<std::int32_t> &v) {
    return TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data<std::int32_t>(v);
}

// u8 codes of scale 0.5 and offset 3 that name their position.
TensorArg numbered(const Dims &d) {
    TensorArg t("fB", d);
    std::vector<std::uint8_t> v(t.elements());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + 5);
    return t.data<std::uint8_t>(v).quant(0.5f, 3);
}

std::size_t at(const Dims &d, const std::vector<std::uint32_t> &c) {
    return ((std::size_t(c[0]) * d[1] + c[1]) * d[2] + c[2]) * d[3] + c[3];
}

// Output of dims od holding the input block at off, requantized to (scale, offset) of a u8 output.
TensorArg block(const TensorArg &in, const Dims &od, const std::vector<std::uint32_t> &off, float scale,
                std::int32_t offset) {
    TensorArg out("fB", od);
    std::vector<std::uint8_t> v(out.elements());
    std::size_t k = 0;
    for (std::uint32_t b = 0; b < od[0]; ++b)
        for (std::uint32_t h = 0; h < od[1]; ++h)
            for (std::uint32_t w = 0; w < od[2]; ++w)
                for (std::uint32_t d = 0; d < od[3]; ++d) {
                    const double real = in.real(at(in.dims(), {b + off[0], h + off[1], w + off[2], d + off[3]}));
                    const double q = std::nearbyint(real / scale + offset);
                    v[k++] = static_cast<std::uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
                }
    return out.data<std::uint8_t>(v).quant(scale, offset);
}

OpTester split(const TensorArg &in, std::int32_t axis, const std::vector<std::int32_t> &offs) {
    OpTester t("Split@t.t*.t*3");
    t.form(OpTester::Form::variadic).param(in).param(scalar(axis)).param(offsets(offs));
    return t;
}

TEST(Split, CutsAlongTheAxisAtTheOffsets) {
    const TensorArg in = numbered({1, 4, 6, 8});
    OpTester t = split(in, 2, {0, 2});
    t.output(block(in, {1, 4, 2, 8}, {0, 0, 0, 0}, 0.5f, 3)).output(block(in, {1, 4, 4, 8}, {0, 0, 2, 0}, 0.5f, 3));
    EXPECT_TRUE(t.run());
}

// Negative axes count from the end; outputs may overlap and need not cover the input.
TEST(Split, NegativeAxesAndOverlappingBlocks) {
    const TensorArg in = numbered({3, 2, 3, 5});
    struct Case {
        std::int32_t axis;
        unsigned normal;
        Dims a, b;
        std::vector<std::int32_t> offs;
    };
    const Case cases[] = {
        {-1, 3, {3, 2, 3, 3}, {3, 2, 3, 4}, {2, 1}},
        {-4, 0, {2, 2, 3, 5}, {1, 2, 3, 5}, {1, 0}},
        {1, 1, {3, 1, 3, 5}, {3, 1, 3, 5}, {1, 1}},
    };
    for (const Case &c : cases) {
        std::vector<std::uint32_t> oa(4, 0), ob(4, 0);
        oa[c.normal] = static_cast<std::uint32_t>(c.offs[0]);
        ob[c.normal] = static_cast<std::uint32_t>(c.offs[1]);
        OpTester t = split(in, c.axis, c.offs);
        t.output(block(in, c.a, oa, 0.5f, 3)).output(block(in, c.b, ob, 0.5f, 3));
        EXPECT_TRUE(t.run()) << "axis " << c.axis;
    }
}

// Each output holds the real values in its own quantization: a finer one, a coarser one that saturates,
// and a float output.
TEST(Split, OutputsOfOtherQuantizationAreRequantized) {
    const TensorArg in = numbered({1, 2, 4, 6});
    TensorArg as_float("ff", {1, 2, 2, 6});
    std::vector<float> f(as_float.elements());
    for (std::size_t k = 0; k < f.size(); ++k) {
        const std::size_t w = (k / 6) % 2, h = k / 12, d = k % 6;
        f[k] =
            static_cast<float>(in.real(at(in.dims(), {0, std::uint32_t(h), std::uint32_t(w + 2), std::uint32_t(d)})));
    }
    as_float.data<float>(f);
    OpTester t = split(in, 2, {0, 1, 2});
    t.output(block(in, {1, 2, 1, 6}, {0, 0, 0, 0}, 0.25f, 10))
        .output(block(in, {1, 2, 1, 6}, {0, 0, 1, 0}, 0.125f, 200))
        .output(as_float);
    EXPECT_TRUE(t.run());
}

TEST(Split, SingleOutput) {
    const TensorArg in = numbered({1, 3, 4, 5});
    OpTester t = split(in, 1, {1});
    t.output(block(in, {1, 2, 4, 5}, {0, 1, 0, 0}, 0.5f, 3));
    EXPECT_TRUE(t.run());
}

// Int32 elements pass through a float: above 2^24 they come out as the nearest float's value.
TEST(Split, Int32ValuesPassThroughAFloat) {
    const std::vector<std::int32_t> v{16777217, -16777219, 123456789, 7, 2147483520, -5};
    const TensorArg in = TensorArg("fi", {1, 1, 1, 6}).data<std::int32_t>(v);
    std::vector<std::int32_t> want(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        want[i] = static_cast<std::int32_t>(static_cast<double>(static_cast<float>(v[i])));
    EXPECT_EQ(want[0], 16777216);
    OpTester t = split(in, 3, {0});
    t.output(TensorArg("fi", {1, 1, 1, 6}).data<std::int32_t>(want));
    EXPECT_TRUE(t.run());
}

// An axis outside -4 .. 3 logs the axis error with its value and fails with 255 (which the execute call
// answers as the signed byte -1); a block that would reach outside the input fails with 2.
TEST(Split, BadAxisAndBlocksOutsideTheInputFail) {
    const TensorArg in = numbered({1, 4, 6, 8});
    struct Case {
        std::int32_t axis;
        std::vector<std::int32_t> offs;
        int status;
        const char *text;
    };
    const Case cases[] = {
        {4, {0, 2}, -1, "nn_axis:13::ERROR:Axis value 4 is out of range. Must be in the range -4 < axis < 4\n\n"},
        {-5, {0, 2}, -1, "nn_axis:13::ERROR:Axis value -5 is out of range."},
        {2, {0, 3}, 2, "reaches outside the input"},
        {2, {0, -1}, 2, "reaches outside the input"},
    };
    for (const Case &c : cases) {
        support::LogCapture log;
        OpTester t = split(in, c.axis, c.offs);
        t.output(TensorArg("fB", {1, 4, 2, 8})).output(TensorArg("fB", {1, 4, 4, 8})).expect_status(c.status);
        EXPECT_TRUE(t.run()) << "axis " << c.axis;
        EXPECT_NE(log.all().find(c.text), std::string::npos) << log.all();
    }
}

// UnPack output i at (0, j, k, l) is the input element whose coordinate on the axis is i and whose other
// coordinates are j, k, l in axis order.
TensorArg unpacked(const TensorArg &in, unsigned axis, std::uint32_t i, const Dims &od) {
    TensorArg out("fB", od);
    std::vector<std::uint8_t> v(out.elements());
    std::size_t n = 0;
    for (std::uint32_t j = 0; j < od[1]; ++j)
        for (std::uint32_t k = 0; k < od[2]; ++k)
            for (std::uint32_t l = 0; l < od[3]; ++l) {
                std::vector<std::uint32_t> c;
                const std::uint32_t rest[3] = {j, k, l};
                for (unsigned a = 0, r = 0; a < 4; ++a)
                    c.push_back(a == axis ? i : rest[r++]);
                v[n++] = in.get<std::uint8_t>(at(in.dims(), c));
            }
    return out.data<std::uint8_t>(v).quant(in.scale(), in.offset());
}

OpTester unpack(const TensorArg &in, std::int32_t axis) {
    OpTester t("UnPack@t.t*.t*2");
    t.form(OpTester::Form::variadic).param(in).param(scalar(axis));
    return t;
}

TEST(UnPack, SlicesAlongTheAxis) {
    struct Case {
        Dims in;
        std::int32_t axis;
        unsigned normal;
        Dims out;
    };
    const Case cases[] = {
        {{3, 2, 5, 7}, 0, 0, {1, 2, 5, 7}},
        {{2, 5, 3, 7}, 2, 2, {1, 2, 5, 7}},
        {{2, 5, 3, 7}, -2, 2, {1, 2, 5, 7}},
        {{2, 3, 4, 2}, -1, 3, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        const TensorArg in = numbered(c.in);
        OpTester t = unpack(in, c.axis);
        for (std::uint32_t i = 0; i < c.in[c.normal]; ++i)
            t.output(unpacked(in, c.normal, i, c.out));
        EXPECT_TRUE(t.run()) << "axis " << c.axis;
    }
}

TEST(UnPack, SingleOutputAndFewerOutputsThanTheAxis) {
    const TensorArg in = numbered({3, 2, 5, 7});
    OpTester t = unpack(in, 0);
    t.output(unpacked(in, 0, 0, {1, 2, 5, 7}));
    EXPECT_TRUE(t.run());
}

TEST(UnPack, BadAxisAndOutputsPastTheInputFail) {
    const TensorArg in = numbered({2, 5, 3, 7});
    struct Case {
        std::int32_t axis;
        unsigned outputs;
        Dims out;
        int status;
        const char *text;
    };
    const Case cases[] = {
        {4, 1, {1, 2, 5, 7}, -1, "nn_axis:13::ERROR:Axis value 4 is out of range."},
        {2, 4, {1, 2, 5, 7}, 2, "4 outputs along axis 2 of extent 3"},
        {2, 1, {1, 2, 6, 7}, 2, "larger than the input's slice"},
    };
    for (const Case &c : cases) {
        support::LogCapture log;
        OpTester t = unpack(in, c.axis);
        for (unsigned i = 0; i < c.outputs; ++i)
            t.output(TensorArg("fB", c.out));
        t.expect_status(c.status);
        EXPECT_TRUE(t.run()) << "axis " << c.axis;
        EXPECT_NE(log.all().find(c.text), std::string::npos) << log.all();
    }
}

// The restore check of both classes: exactly 3 (Split) or 2 (UnPack) inputs and at least one output.
TEST(SplitUnpack, WrongCountsFailTheRestore) {
    const TensorArg in = numbered({1, 2, 2, 2});
    struct Case {
        const char *sig;
        unsigned inputs, outputs;
    };
    const Case cases[] = {
        {"Split@t.t*.t*3", 2, 1},  {"Split@t.t*.t*3", 4, 1},  {"Split@t.t*.t*3", 3, 0},
        {"UnPack@t.t*.t*2", 3, 1}, {"UnPack@t.t*.t*2", 1, 1}, {"UnPack@t.t*.t*2", 2, 0},
    };
    for (const Case &c : cases) {
        support::LogCapture log;
        OpTester t(c.sig);
        t.form(OpTester::Form::variadic).param(in);
        for (unsigned k = 1; k < c.inputs; ++k)
            t.param(scalar(0));
        for (unsigned k = 0; k < c.outputs; ++k)
            t.output(TensorArg("fB", {1, 2, 2, 2}));
        EXPECT_FALSE(t.run()) << c.sig << " " << c.inputs << " inputs, " << c.outputs << " outputs";
        EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
    }
}

} // namespace
