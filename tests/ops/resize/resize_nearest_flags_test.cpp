// The nearest-neighbour resize that takes align_corners and half_pixel_centers as operands, against index
// tables worked out by hand from the flags' meaning, on each of the three resized axes; and the slice
// descriptors the fixture writer derives from the same (I, O, flags), which must give the slices the same
// tables on the reference road, on the tiled body and on the batch axis of the 5-D form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/resize_slices.h"

namespace {

using fx::Dims;

enum Flags { kNone, kAlign, kHalf };

struct Table {
    std::uint32_t in, out;
    Flags flags;
    std::vector<std::uint32_t> index; // the source of each output index
};

// Worked by hand: s = I / O, or (I - 1) / (O - 1) under align_corners; floor(o s), round(o s) (halves away
// from zero) and floor((o + 1/2) s), clamped to I - 1.
const Table kTables[] = {
    {4, 8, kNone, {0, 0, 1, 1, 2, 2, 3, 3}},
    {4, 8, kAlign, {0, 0, 1, 1, 2, 2, 3, 3}},
    {4, 8, kHalf, {0, 0, 1, 1, 2, 2, 3, 3}},
    {8, 3, kNone, {0, 2, 5}},
    {8, 3, kAlign, {0, 4, 7}},
    {8, 3, kHalf, {1, 4, 6}},
    {7, 3, kNone, {0, 2, 4}},
    {7, 3, kAlign, {0, 3, 6}},
    {7, 3, kHalf, {1, 3, 5}},
    {2, 5, kAlign, {0, 0, 1, 1, 1}},
    {3, 8, kHalf, {0, 0, 0, 1, 1, 2, 2, 2}},
    {5, 1, kAlign, {0}},
    {2, 4, kNone, {0, 0, 1, 1}},
    {5, 2, kHalf, {1, 3}},
};

std::string name_of(const Table &t) {
    static const char *const names[] = {"no flag", "align_corners", "half_pixel_centers"};
    return std::to_string(t.in) + " -> " + std::to_string(t.out) + " " + names[t.flags];
}

fx::TensorArg flag(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// Values that tell every element apart: 1 + its row-major index.
std::vector<float> numbered(const Dims &d) {
    std::vector<float> v(fx::count(d));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = float(i + 1);
    return v;
}

// The output of resizing axis `axis` of `in` by the table, the other axes kept, element by element.
std::vector<float> resized(const std::vector<float> &in, const Dims &id, unsigned axis, const Table &t) {
    Dims od = id;
    od[axis] = t.out;
    std::vector<float> out;
    for (std::uint32_t b = 0; b < od[0]; ++b)
        for (std::uint32_t h = 0; h < od[1]; ++h)
            for (std::uint32_t w = 0; w < od[2]; ++w)
                for (std::uint32_t d = 0; d < od[3]; ++d) {
                    std::uint32_t c[4] = {b, h, w, d};
                    c[axis] = t.index[c[axis]];
                    out.push_back(in[((std::size_t(c[0]) * id[1] + c[1]) * id[2] + c[2]) * id[3] + c[3]]);
                }
    return out;
}

Dims axis_dims(unsigned axis, std::uint32_t n) {
    Dims d{2, 3, 2, 3};
    d[axis] = n;
    return d;
}

TEST(ResizeNearestFlags, IndexTablesOnEveryAxis) {
    for (const Table &t : kTables)
        for (unsigned axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(name_of(t) + " on axis " + std::to_string(axis));
            const Dims id = axis_dims(axis, t.in);
            Dims od = id;
            od[axis] = t.out;
            const std::vector<float> in = numbered(id);
            EXPECT_TRUE(fx::OpTester("ResizeNearestNeighbor@t*4")
                            .input(fx::TensorArg("ff", id).data(in))
                            .param(flag(t.flags == kAlign ? 1.0f : 0.0f))
                            .param(flag(t.flags == kHalf ? 1.0f : 0.0f))
                            .output(fx::TensorArg("ff", od).data(resized(in, id, axis, t)))
                            .run());
        }
}

// Flags are read as real values: set when not equal to 0, a NaN and a fraction included, a quantized code at
// its offset not. 8 -> 3 on the width tells the three mappings apart.
TEST(ResizeNearestFlags, WhatCountsAsSet) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        fx::TensorArg align, half;
        Flags reads;
    };
    const Case cases[] = {
        {"NaN align_corners", flag(nan), flag(0), kAlign},
        {"NaN half_pixel_centers", flag(0), flag(nan), kHalf},
        {"one half is set", flag(0.5f), flag(0), kAlign},
        {"minus zero is not", flag(-0.0f), flag(0), kNone},
        {"a code at its offset is 0",
         fx::TensorArg("fB", {1, 1, 1, 1}).quant(0.25f, 9).data(std::vector<std::uint8_t>{9}),
         fx::TensorArg("fB", {1, 1, 1, 1}).quant(0.25f, 9).data(std::vector<std::uint8_t>{10}), kHalf},
    };
    const Dims id{1, 1, 8, 2};
    const std::vector<float> in = numbered(id);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Table &t = c.reads == kNone ? kTables[3] : c.reads == kAlign ? kTables[4] : kTables[5];
        EXPECT_TRUE(fx::OpTester("ResizeNearestNeighbor@t*4")
                        .input(fx::TensorArg("ff", id).data(in))
                        .param(c.align)
                        .param(c.half)
                        .output(fx::TensorArg("ff", {1, 1, 3, 2}).data(resized(in, id, 2, t)))
                        .run());
    }
}

TEST(ResizeNearestFlags, BothFlagsFailAndWriteNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float a : {1.0f, nan})
        for (float h : {1.0f, -2.0f, nan}) {
            SCOPED_TRACE(std::to_string(a) + " " + std::to_string(h));
            support::LogCapture log(0);
            EXPECT_TRUE(fx::OpTester("ResizeNearestNeighbor@t*4")
                            .input(fx::TensorArg("ff", {1, 2, 2, 1}).data(std::vector<float>{1, 2, 3, 4}))
                            .param(flag(a))
                            .param(flag(h))
                            .output(fx::TensorArg("ff", {1, 4, 4, 1}).data(std::vector<float>(16, 0.0f)))
                            .expect_status(-1)
                            .compare_on_failure()
                            .run());
            EXPECT_TRUE(log.contains("resizenear:60::ERROR:Only one of align corners or half pixel centers may be "
                                     "true simultaniously\n"))
                << log.all();
        }
}

// Each element through its real value into the output's quantization: (code - 20) 0.5 / 0.25 + 3, saturated;
// an output of less depth than the input takes its own channels only.
TEST(ResizeNearestFlags, WritesThroughTheOutputsInterface) {
    EXPECT_TRUE(
        fx::OpTester("ResizeNearestNeighbor@t*4")
            .input(fx::TensorArg("fB", {1, 2, 2, 1}).quant(0.5f, 20).data(std::vector<std::uint8_t>{0, 10, 100, 250}))
            .param(flag(0))
            .param(flag(0))
            .output(fx::TensorArg("fB", {1, 4, 2, 1})
                        .quant(0.25f, 3)
                        .data(std::vector<std::uint8_t>{0, 0, 0, 0, 163, 255, 163, 255}))
            .run());
    EXPECT_TRUE(fx::OpTester("ResizeNearestNeighbor@t*4")
                    .input(fx::TensorArg("ff", {1, 1, 2, 3}).data(std::vector<float>{1, 2, 3, 4, 5, 6}))
                    .param(flag(0))
                    .param(flag(0))
                    .output(fx::TensorArg("ff", {1, 1, 4, 2}).data(std::vector<float>{1, 2, 1, 2, 4, 5, 4, 5}))
                    .guard_buffers()
                    .run());
}

TEST(ResizeNearestFlags, EmptyShapes) {
    // No output batch: nothing to do.
    EXPECT_TRUE(fx::OpTester("ResizeNearestNeighbor@t*4")
                    .input(fx::TensorArg("ff", {1, 2, 2, 1}).data(std::vector<float>{1, 2, 3, 4}))
                    .param(flag(0))
                    .param(flag(0))
                    .output(fx::TensorArg("ff", {0, 2, 2, 1}))
                    .run());
    // An input without rows has nothing to take for the output's.
    EXPECT_TRUE(fx::OpTester("ResizeNearestNeighbor@t*4")
                    .input(fx::TensorArg("ff", {1, 0, 2, 1}))
                    .param(flag(0))
                    .param(flag(0))
                    .output(fx::TensorArg("ff", {1, 2, 2, 1}).data(std::vector<float>(4, 0.0f)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
}

// --- the fixture's descriptors for the same mappings ---

fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}

// A slice over the whole axis: the map's step and start, word 6 the input extent.
fx::TensorArg descriptor_of(const fx::resize::AxisMap &m) {
    return words(fx::resize::slice_axis(m, 0, m.out, true).words());
}

// The slices resize height and width by the same table through the reference ("t") and the tiled body
// ("fB"), and the 5-D form the batch axis.
TEST(ResizeNearestFlags, FixtureDescriptorsGiveTheTables) {
    for (const Table &t : kTables) {
        SCOPED_TRACE(name_of(t));
        const fx::resize::AxisMap m = fx::resize::nearest_axis_map(t.in, t.out, t.flags == kAlign, t.flags == kHalf);
        const fx::resize::AxisMap same = fx::resize::nearest_axis_map(3, 3, false, false);
        for (unsigned axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(axis);
            Dims id{1, 3, 3, 2};
            if (axis == 0) id = {t.in, 3, 3, 2};
            id[axis] = t.in;
            Dims od = id;
            od[axis] = t.out;
            std::vector<std::uint8_t> codes(fx::count(id));
            for (std::size_t i = 0; i < codes.size(); ++i)
                codes[i] = std::uint8_t(i * 7 + 1);
            const std::vector<float> in(codes.begin(), codes.end());
            const std::vector<float> want_f = resized(in, id, axis, t);
            const std::vector<std::uint8_t> want(want_f.begin(), want_f.end());
            const fx::resize::AxisMap &mh = axis == 1 ? m : same, &mw = axis == 2 ? m : same;
            for (const char *code : {"ff", "fB"}) {
                SCOPED_TRACE(code);
                const bool flt = code[1] == 'f';
                fx::TensorArg input(code, id), output(code, od);
                if (flt) {
                    input.data(in);
                    output.data(want_f);
                } else {
                    input.quant(1.0f, 0).data(codes);
                    output.quant(1.0f, 0).data(want);
                }
                const std::string key = std::string(axis == 0 ? "ResizeNear_slice.5D@" : "ResizeNear_slice@") +
                                        (flt ? "t" : code) + (axis == 0 ? "*2.fi*3" : "*2.fi*2");
                fx::OpTester op(key);
                op.input(input);
                if (axis == 0) op.param(words(fx::resize::batch_words(m)));
                op.param(descriptor_of(mh)).param(descriptor_of(mw)).output(output);
                EXPECT_TRUE(op.run());
            }
        }
    }
}

TEST(ResizeNearestFlags, IntegerRatiosHaveExactSteps) {
    for (std::uint32_t f : {2u, 4u, 8u}) {
        const fx::resize::AxisMap m = fx::resize::nearest_axis_map(5, 5 * f, false, false);
        EXPECT_EQ(m.step, (std::int64_t{1} << 32) / f);
        EXPECT_EQ(m.start, 0);
        for (const fx::resize::SliceAxis &band : fx::resize::fixed_ratio_bands(m, 12)) {
            EXPECT_EQ(band.start % (std::int64_t{2} << 32), 0) << "band at " << band.first;
            EXPECT_EQ(band.first % (2 * f), 0u);
        }
    }
}

TEST(ResizeNearestFlags, Registered) {
    EXPECT_EQ(fx::registered_variants("ResizeNearestNeighbor"), std::vector<std::string>{"ResizeNearestNeighbor@t*4"});
}

} // namespace
