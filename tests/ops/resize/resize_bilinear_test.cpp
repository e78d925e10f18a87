// Bilinear resize restored from serialized graphs and run: the float reference with its two coordinate
// flags, the slice reference over axis descriptors, the quantized slices on every layout and memory class
// against the fixed-point model (and, where they hand a slice to the reference, against the real-valued
// resize within one code), and the slices that write into a window of a graph output or persistent state.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tile_access.h"
#include "models/resize_model.h"
#include "ops/resize/resize_bilinear_general.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/resize_slices.h"
#include "tensor/tile_test_util.h"

namespace {

using fx::Dims;
using fx::resize::Axis;
using fx::resize::Codes;

constexpr std::int64_t kOne = std::int64_t{1} << 32;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

fx::TensorArg floats(const Dims &dims, const std::vector<float> &v) {
    return fx::TensorArg("ff", dims).data(v);
}
fx::TensorArg scalar(float v) {
    return floats({1, 1, 1, 1}, {v});
}
fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}
fx::TensorArg descriptor(const Axis &a, std::uint32_t extent) {
    return words(fx::resize::descriptor_words(a.count, a.step, a.start, extent));
}
fx::TensorArg shape4(const Dims &d) {
    return fx::TensorArg("s4", d);
}

// --- the float reference ---

// Linear interpolation of the exact meaning: clamp x to [0, n - 1], blend the two neighbours.
double lerp_at(const std::vector<double> &v, double x) {
    const double c = std::clamp(x, 0.0, double(v.size() - 1));
    const std::size_t i = std::size_t(std::floor(c));
    if (i + 1 >= v.size()) return v.back();
    return v[i] + (c - double(i)) * (v[i + 1] - v[i]);
}

TEST(ResizeBilinearReference, CoordinateConventions) {
    struct Case {
        const char *what;
        const char *op;
        Dims in, out;
        bool align, half;
        // The source coordinate of each output index along the resized axis (the other axes copy).
        unsigned axis;
        std::vector<double> coords;
    };
    const Case cases[] = {
        {"same size copies", "ResizeBilinear", {1, 3, 4, 2}, {1, 3, 4, 2}, false, false, 2, {0, 1, 2, 3}},
        {"half pixel x2 of 4 rows",
         "ResizeBilinear",
         {1, 4, 1, 3},
         {1, 8, 1, 3},
         false,
         true,
         1,
         {-0.25, 0.25, 0.75, 1.25, 1.75, 2.25, 2.75, 3.25}},
        {"align corners over 3 to 5 columns",
         "ResizeBilinear",
         {1, 1, 3, 2},
         {1, 1, 5, 2},
         true,
         false,
         2,
         {0, 0.5, 1, 1.5, 2}},
        {"align corners, an output axis of 1", "ResizeBilinear", {1, 5, 1, 2}, {1, 1, 1, 2}, true, false, 1, {0}},
        {"plain downscale by 2", "ResizeBilinear", {1, 1, 6, 1}, {1, 1, 3, 1}, false, false, 2, {0, 2, 4}},
        {"trilinear batches 2 to 3",
         "ResizeTrilinear",
         {2, 1, 1, 3},
         {3, 1, 1, 3},
         false,
         false,
         0,
         {0, 2.0 / 3, 4.0 / 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> in(fx::count(c.in));
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = float((i * 37 + 11) % 23) - 7.5f;
        std::vector<float> want(fx::count(c.out));
        // Along the axis the input is a line of values per remaining index; the others are the same size.
        for (std::size_t o = 0; o < want.size(); ++o) {
            std::uint32_t idx[4], rest = std::uint32_t(o);
            for (int k = 3; k >= 0; --k) {
                idx[k] = rest % c.out[k];
                rest /= c.out[k];
            }
            std::vector<double> line(c.in[c.axis]);
            for (std::uint32_t i = 0; i < c.in[c.axis]; ++i) {
                std::uint32_t at[4] = {idx[0], idx[1], idx[2], idx[3]};
                at[c.axis] = i;
                line[i] = in[((at[0] * c.in[1] + at[1]) * c.in[2] + at[2]) * c.in[3] + at[3]];
            }
            want[o] = float(lerp_at(line, c.coords[idx[c.axis]]));
        }
        EXPECT_TRUE(fx::OpTester(c.op)
                        .input(floats(c.in, in))
                        .param(scalar(c.align ? 1.0f : 0.0f))
                        .param(scalar(c.half ? -1.5f : 0.75f)) // truncated toward zero: -1 is set, 0 is not
                        .output(floats(c.out, want))
                        .tolerance(1e-5)
                        .run());
    }
}

TEST(ResizeBilinearReference, BothFlagsAnswer255AndSayWhy) {
    for (const char *op : {"ResizeBilinear", "ResizeTrilinear"}) {
        support::LogCapture log(2);
        EXPECT_TRUE(fx::OpTester(op)
                        .input(floats({1, 2, 2, 1}, {1, 2, 3, 4}))
                        .param(scalar(1))
                        .param(scalar(-2))
                        .output(fx::TensorArg("ff", {1, 4, 4, 1}))
                        .expect_status(-1) // the operator's 255, as the execution reports a failed node
                        .run());
        EXPECT_TRUE(log.contains("resize_bilinear:105::ERROR:Only one of align corners or half pixel centers may be "
                                 "true simultaniously\n"))
            << log.all();
    }
}

// An input without rows has nothing to blend: the operators refuse it rather than read before it.
TEST(ResizeBilinearReference, EmptyInputIsRefused) {
    EXPECT_TRUE(fx::OpTester("ResizeBilinear")
                    .input(fx::TensorArg("ff", {1, 0, 2, 1}))
                    .param(scalar(0))
                    .param(scalar(0))
                    .output(fx::TensorArg("ff", {1, 2, 2, 1}))
                    .expect_status(-1) // the operator's 255
                    .run());
    EXPECT_TRUE(fx::OpTester("ResizeBilinear_slice@t*2.fi*2")
                    .input(fx::TensorArg("ff", {1, 0, 2, 1}))
                    .param(descriptor({2, kOne, 0}, 0))
                    .param(descriptor({2, kOne, 0}, 2))
                    .output(fx::TensorArg("ff", {1, 2, 2, 1}))
                    .expect_status(7)
                    .run());
}

// --- the slice reference ---

TEST(ResizeBilinearSliceReference, DescriptorEdges) {
    struct Case {
        const char *what;
        Dims in;
        std::vector<float> data;
        Axis h, w;
        Dims out;
        std::vector<float> want;
    };
    const Axis copy2{2, kOne, 0};
    const Case cases[] = {
        // Coordinates 0, 0.5 and 1.0 over 2 rows: at 1.0, i + 1 = 2 is not below 2, so both neighbours are row 1.
        {"count 3 at half steps over 2 rows",
         {1, 2, 2, 1},
         {0, 10, 4, 30},
         {3, std::int64_t{1} << 31, 0},
         copy2,
         {1, 3, 2, 1},
         {0, 10, 2, 20, 4, 30}},
        {"a start of -0.25 reads index 0",
         {1, 2, 2, 1},
         {5, 6, 7, 8},
         {1, 0, -(std::int64_t{1} << 30)},
         copy2,
         {1, 1, 2, 1},
         {5, 6}},
        // 100 + 128 leaves the fraction below 2^-24: row 1 (NaN here) is never read.
        {"a fraction below 2^-24 reads no second row",
         {1, 2, 1, 1},
         {3, kNaN},
         {1, 0, 100},
         {1, 0, 0},
         {1, 1, 1, 1},
         {3}},
        {"the smallest fraction that counts reads it",
         {1, 2, 1, 1},
         {3, kNaN},
         {1, 0, 128},
         {1, 0, 0},
         {1, 1, 1, 1},
         {kNaN}},
        {"two batches give one, from batch 0", {2, 1, 2, 1}, {1, 2, 30, 40}, {1, 0, 0}, copy2, {1, 1, 2, 1}, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(fx::OpTester("ResizeBilinear_slice@t*2.fi*2")
                        .input(floats(c.in, c.data))
                        .param(descriptor(c.h, c.in[1]))
                        .param(descriptor(c.w, c.in[2]))
                        .output(floats(c.out, c.want))
                        .tolerance(1e-6)
                        .run());
    }
}

TEST(ResizeBilinearSliceReference, ShortDescriptorIsRefused) {
    EXPECT_TRUE(fx::OpTester("ResizeBilinear_slice@t*2.fi*2")
                    .input(floats({1, 2, 2, 1}, {1, 2, 3, 4}))
                    .param(words({1, 2, 0, 1, 0, 0}))
                    .param(descriptor({2, kOne, 0}, 2))
                    .output(fx::TensorArg("ff", {1, 2, 2, 1}))
                    .expect_status(7)
                    .run());
}

// --- the quantized slices ---

struct Layout {
    const char *code;
    unsigned bytes;
    Dims pads; // of a block-table input
};
const Layout kLayouts[] = {
    {"fB", 1, {}}, {"FB", 1, {}}, {"cB", 1, {0, 3, 5, 0}}, {"CB", 1, {0, 0, 0, 0}},
    {"fH", 2, {}}, {"FH", 2, {}}, {"cH", 2, {0, 5, 1, 0}}, {"CH", 2, {0, 0, 2, 0}},
};

std::string slice_key(const Layout &l) {
    const bool tcm = l.code[0] == 'F' || l.code[0] == 'C';
    return std::string("ResizeBilinear_slice") + (tcm ? ".tcm@" : "@") + l.code + "*2.fi*2";
}

Codes random_codes(std::mt19937 &rng, const Dims &d, std::uint32_t top) {
    Codes c{d[0], d[1], d[2], d[3], {}};
    c.v.resize(fx::count(d));
    for (auto &x : c.v)
        x = std::uniform_int_distribution<std::uint32_t>(0, top)(rng);
    return c;
}

fx::TensorArg coded(const Layout &l, const Codes &c, float scale, std::int32_t offset) {
    fx::TensorArg t(l.code, {c.b, c.h, c.w, c.d});
    t.quant(scale, offset);
    if (!l.pads.empty()) t.pad_before(l.pads);
    if (l.bytes == 1) {
        std::vector<std::uint8_t> v(c.v.begin(), c.v.end());
        t.data(v);
    } else {
        std::vector<std::uint16_t> v(c.v.begin(), c.v.end());
        t.data(v);
    }
    return t;
}

// The slice input: flat codes are graph inputs, block-table ones constants.
fx::OpTester &source(fx::OpTester &t, const fx::TensorArg &in) {
    return in.facts().blocked() ? t.param(in) : t.input(in);
}

struct Quant {
    float in_scale, out_scale;
    std::int32_t in_offset, out_offset;
};

// The real-valued resize of a slice in the output's real values, and how far the bodies' fixed point may
// lie from it. In input codes: the final rounding (half a code); the vertical weight rounded to 1/480 of a
// row (8-bit: 240ths after the 0x888888 offset) or 2^-16 (16-bit), times the rows' difference; the
// horizontal weight rounded to 1/(2 x 0x8888) or 2^-16 of a column, times the columns' difference; and
// the fixed point's own steps (8-bit: 240 x 0x8888 = 2^23 - 128 and a rounded 16-bit product, 0.008 of
// a code; 16-bit: a rounded product and a halving, 2^-14). The requantize pass scales that by the ratio
// r and adds the scale word's 15-bit mantissa (2^-15 of r, with the float product's 2^-23) times the
// distance from the input offset, and its own rounding: half a code, and half a unit of 2^-R more when
// r < 1/2 gives it a right shift. Skipped inside its band, the output keeps the input's codes: the
// distance from the offset times |r - 1| instead. The exact value is limited to the code range first.
fx::OpTester::RealBounds real_resize(const Codes &in, const Axis &ah, const Axis &aw, bool sixteen, const Quant &q) {
    const double top = sixteen ? 65535 : 255;
    const double rows = sixteen ? 0x1p-16 : 1.0 / 480, columns = sixteen ? 0x1p-16 : 1.0 / (2 * 0x8888);
    const double steps = sixteen ? 0x1p-14 : 0.008;
    const float rf = q.in_scale * (1.0f / q.out_scale);
    const bool skip = q.in_offset == q.out_offset && rf > 0.995f && rf < 1.005f;
    const double r = double(q.in_scale) / double(q.out_scale);
    fx::OpTester::RealBounds b;
    for (const fx::resize::Sample &s : fx::resize::real_samples(in, ah, aw)) {
        const double body = 0.5 + s.rows_apart * rows + s.columns_apart * columns + steps;
        const double from_offset = std::fabs(s.value - q.in_offset);
        const double codes =
            skip ? body + from_offset * std::fabs(r - 1)
                 : r * (1 + 0x1p-15 + 0x1p-23) * body + from_offset * r * (0x1p-15 + 0x1p-23) + (r < 0.5 ? 0.75 : 0.5);
        const double exact = std::clamp(q.out_offset + (s.value - q.in_offset) * r, 0.0, top);
        b.want.push_back(double(q.out_scale) * (exact - q.out_offset));
        b.allowed.push_back(double(q.out_scale) * codes);
    }
    return b;
}

// Runs one slice of a layout and compares its codes with the fixed-point model, and with the real-valued
// resize within the bodies' rounding.
::testing::AssertionResult run_slice(const Layout &l, const Codes &in, const Axis &ah, const Axis &aw, const Quant &q,
                                     std::uint32_t extent) {
    const fx::resize::Words w = fx::resize::requant_words(q.in_scale * (1.0f / q.out_scale), q.in_offset, q.out_offset);
    const Codes want = fx::resize::fixed_slice(in, ah, aw, l.bytes == 2, w.requant, w.scale, w.offset);
    fx::OpTester t(slice_key(l));
    source(t, coded(l, in, q.in_scale, q.in_offset))
        .param(descriptor(ah, in.h))
        .param(descriptor(aw, extent))
        .output(coded({l.bytes == 1 ? "fB" : "fH", l.bytes, {}}, want, q.out_scale, q.out_offset).recode(l.code))
        .within([&](const std::vector<fx::TensorArg> &) { return real_resize(in, ah, aw, l.bytes == 2, q); });
    return t.run();
}

TEST(ResizeBilinearSlice, EveryLayoutEqualsTheFixedPointModel) {
    std::mt19937 rng(0xB11EA7u);
    auto any = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.code);
        const std::uint32_t top = l.bytes == 1 ? 255 : 65535, limit = l.bytes == 1 ? 128 : 96;
        // The last rounds keep the input's quantization, so that the pass is skipped and the crouton bodies
        // blend straight into the output's blocks.
        for (int round = 0; round < 9; ++round) {
            SCOPED_TRACE(round);
            const std::uint32_t depth = round % 2 == 0 ? 40 : 3;
            // Widths up to the limit; ratios above and below 1; starts outside and inside the window.
            const auto w = std::uint32_t(round == 0 ? limit : any(2, limit)), h = std::uint32_t(any(2, 19));
            const Codes in = random_codes(rng, {std::uint32_t(any(1, 2)), h, w, depth}, top);
            const auto ho = std::uint32_t(any(1, 8)), wo = std::uint32_t(any(1, 32));
            const Axis ah{ho, any(kOne / 8, 3 * kOne), any(-kOne, std::int64_t(h) * kOne / 2)};
            const Axis aw{wo, any(kOne / 8, 4 * kOne), any(-kOne, std::int64_t(w) * kOne / 2)};
            // Scales drawn over their range; the ratio between 1/8 and 2, any offsets.
            const float in_scale = std::ldexp(float(any(1000, 2000)) / 1000.0f, int(any(-12, 4)));
            Quant q{in_scale, in_scale * float(any(500, 8000)) / 1000.0f, std::int32_t(any(0, top)),
                    std::int32_t(any(0, l.bytes == 1 ? 255 : 60000))};
            if (round >= 6) q = {in_scale, in_scale, q.in_offset, q.in_offset};
            EXPECT_TRUE(run_slice(l, in, ah, aw, q, w));
        }
    }
}

// Equal offsets with a ratio inside the band leave the codes as blended (the model without the pass differs
// from the one with it); an offset difference alone forces the pass.
TEST(ResizeBilinearSlice, RequantizeBand) {
    std::mt19937 rng(0xBA4Du);
    for (const Layout &l : {kLayouts[0], kLayouts[2], kLayouts[4], kLayouts[6]}) {
        SCOPED_TRACE(l.code);
        const Codes in = random_codes(rng, {1, 6, 9, 40}, l.bytes == 1 ? 255 : 65535);
        const Axis ah{5, kOne * 6 / 5, 0}, aw{7, kOne * 9 / 7, -(kOne / 4)};
        EXPECT_TRUE(run_slice(l, in, ah, aw, {0.5f, 0.5f / 1.004f, 17, 17}, 9));
        EXPECT_TRUE(run_slice(l, in, ah, aw, {0.5f, 0.5f, 17, 19}, 9));
    }
}

// What the bodies cannot take goes to the float reference, whose codes lie within one of the real-valued
// resize, for every batch: word 6 above the limit, more columns needed than the body reads, more than 8
// rows or 32 columns.
TEST(ResizeBilinearSlice, OutsideTheBodiesTakeTheReference) {
    std::mt19937 rng(0xFA11u);
    struct Case {
        const char *what;
        std::uint32_t in_w;
        Axis h, w;
        bool extent_over; // word 6 one above the limit
    };
    const Case cases[] = {
        {"word 6 over the limit", 40, {4, kOne / 2, 0}, {30, kOne, 0}, true},
        {"needed columns over the limit", 200, {3, kOne, 0}, {32, 6 * kOne, 0}, false},
        {"nine rows", 20, {9, kOne * 2, kOne / 3}, {5, kOne, 0}, false},
        {"33 columns", 40, {2, kOne, 0}, {33, kOne, kOne / 2}, false},
    };
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.code);
        const std::uint32_t top = l.bytes == 1 ? 255 : 65535, limit = l.bytes == 1 ? 128 : 96;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const Codes in = random_codes(rng, {2, 20, c.in_w, 35}, top);
            const Quant q{0.02f, 0.03f, 7, 11};
            const Codes want =
                fx::resize::real_slice(in, c.h, c.w, q.in_scale, q.in_offset, q.out_scale, q.out_offset, top);
            fx::OpTester t(slice_key(l));
            source(t, coded(l, in, q.in_scale, q.in_offset))
                .param(descriptor(c.h, in.h))
                .param(descriptor(c.w, c.extent_over ? limit + 1 : std::min(c.in_w, limit)))
                .output(
                    coded({l.bytes == 1 ? "fB" : "fH", l.bytes, {}}, want, q.out_scale, q.out_offset).recode(l.code))
                .tolerance(q.out_scale * 1.001);
            EXPECT_TRUE(t.run());
        }
    }
}

TEST(ResizeBilinearSlice, LogLinesAtLevel11) {
    const Layout &l = kLayouts[0];
    std::mt19937 rng(5);
    const Codes in = random_codes(rng, {1, 2, 3, 1}, 255);
    for (int level : {2, 11}) {
        support::LogCapture log(level);
        fx::OpTester t(slice_key(l));
        source(t, coded(l, in, 1, 0)).param(descriptor({1, kOne, 0}, 2)).param(descriptor({3, kOne, 0}, 129));
        t.output(fx::TensorArg("fB", {1, 1, 3, 1}).quant(1, 0));
        EXPECT_TRUE(t.run());
        EXPECT_EQ(log.contains("resize_bilinear_general:1188:use slow implementation, since w_in_needed = 129\n\n"),
                  level > 10)
            << log.all();
    }
    // The body's progress line per output row.
    support::LogCapture log(11);
    fx::OpTester t(slice_key(l));
    source(t, coded(l, in, 1, 0)).param(descriptor({1, kOne / 2, 0}, 2)).param(descriptor({3, kOne, 0}, 3));
    EXPECT_TRUE(t.output(fx::TensorArg("fB", {1, 1, 3, 1}).quant(1, 0)).run());
    EXPECT_TRUE(
        log.contains("resize_bilinear_general:1277:qu8 resize_bilinear_slice: output row 0 of 1, "
                     "offs=0x888888; starting input row=0 next input row=0; nwide=3 input tiles have h [0,2)\n"))
        << log.all();
}

// --- the output slices ---

// The output slice's key for an input code, from the registration table.
std::string output_key(const char *code) {
    for (const std::string &k : fx::registered_variants("*OutputResizeBilinear_slice"))
        if (k.find(std::string("@") + code + ".") != std::string::npos) return k;
    return std::string("no output slice for ") + code;
}

struct OutputCase {
    Dims dest, origin, selector;
    Axis h, w;
};

// Bytes of a destination: fill everywhere, the window's codes placed at origin.
std::vector<std::uint8_t> placed(const Codes &c, unsigned bytes, const Dims &dest, const Dims &origin,
                                 std::uint8_t fill) {
    std::vector<std::uint8_t> out(fx::count(dest) * bytes, fill);
    std::size_t k = 0;
    for (std::uint32_t b = 0; b < c.b; ++b)
        for (std::uint32_t h = 0; h < c.h; ++h)
            for (std::uint32_t w = 0; w < c.w; ++w)
                for (std::uint32_t d = 0; d < c.d; ++d, ++k) {
                    const std::size_t at =
                        (((b + origin[0]) * dest[1] + h + origin[1]) * dest[2] + w + origin[2]) * dest[3] + d +
                        origin[3];
                    std::memcpy(out.data() + at * bytes, &c.v[k], bytes); // little-endian low bytes
                }
    return out;
}

fx::OpTester output_slice(const Layout &l, const Codes &in, const Axis &ah, const Axis &aw, const Dims &dest,
                          const Dims &origin, const Dims &selector, const Quant &q) {
    fx::OpTester t(output_key(l.code));
    source(t, coded(l, in, q.in_scale, q.in_offset))
        .param(descriptor(ah, in.h))
        .param(descriptor(aw, in.w))
        .param(shape4({in.b, ah.count, aw.count, in.d}))
        .param(shape4(dest))
        .param(shape4(origin))
        .param(shape4(selector))
        .param(scalar(q.in_scale / q.out_scale))
        .param(scalar(float(q.in_offset)))
        .param(scalar(float(q.out_offset)));
    return t;
}

fx::TensorArg destination(const Layout &l, const Dims &dest, std::vector<std::uint8_t> bytes) {
    fx::TensorArg t(l.bytes == 1 ? "fB" : "fH", dest);
    t.bytes(std::move(bytes));
    return t;
}

TEST(OutputResizeBilinearSlice, WritesItsWindowOnly) {
    std::mt19937 rng(0x0F7u);
    const Dims dest{1, 64, 128, 32}, origin{0, 16, 64, 0};
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.code);
        const Codes in = random_codes(rng, {1, 6, 20, 32}, l.bytes == 1 ? 255 : 65535);
        const Axis ah{8, kOne * 6 / 8, 0}, aw{32, kOne * 20 / 32, -(kOne / 5)};
        for (const Quant &q : {Quant{0.1f, 0.1f, 9, 9}, Quant{0.1f, 0.1f, 9, 12}, Quant{0.1f, 0.07f, 9, 1}}) {
            const fx::resize::Words w = fx::resize::requant_words(q.in_scale / q.out_scale, q.in_offset, q.out_offset);
            const Codes want = fx::resize::fixed_slice(in, ah, aw, l.bytes == 2, w.requant, w.scale, w.offset);
            fx::OpTester t = output_slice(l, in, ah, aw, dest, origin, {0, 0, 0, 0}, q);
            t.graph_output(destination(l, dest, placed(want, l.bytes, dest, origin, 0xC3)), std::nullopt, 0xC3);
            EXPECT_TRUE(t.run());
        }
    }
}

TEST(OutputResizeBilinearSlice, TheSelectorNamesTheDestination) {
    std::mt19937 rng(0x5E1u);
    const Layout &l = kLayouts[0];
    const Codes in = random_codes(rng, {1, 4, 5, 3}, 255);
    const Axis ah{3, kOne, 0}, aw{4, kOne, 0};
    const Quant q{0.5f, 0.5f, 3, 3};
    const Codes want = fx::resize::fixed_slice(in, ah, aw, false);
    const Dims dest{1, 3, 4, 3}, origin{0, 0, 0, 0};
    const std::vector<std::uint8_t> fill(fx::count(dest), 0x77), hit = placed(want, 1, dest, origin, 0x77);
    {
        SCOPED_TRACE("persistent state 2");
        fx::OpTester t = output_slice(l, in, ah, aw, dest, origin, {0, 0, 1, 2}, q);
        t.graph_output(destination(l, dest, fill), std::nullopt, 0x77);
        for (int k = 0; k < 3; ++k)
            t.persistent_state(destination(l, dest, k == 2 ? hit : std::vector<std::uint8_t>(fill.size(), 0)));
        EXPECT_TRUE(t.run());
    }
    for (std::uint32_t kind : {0u, 7u}) {
        SCOPED_TRACE(kind);
        fx::OpTester t = output_slice(l, in, ah, aw, dest, origin, {0, 0, kind, 2}, q);
        for (int k = 0; k < 3; ++k)
            t.graph_output(destination(l, dest, k == 2 ? hit : fill), std::nullopt, 0x77);
        EXPECT_TRUE(t.run());
    }
    for (std::uint32_t index : {3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        support::LogCapture log(2);
        fx::OpTester t = output_slice(l, in, ah, aw, dest, origin, {0, 0, 0, index}, q);
        for (int k = 0; k < 3; ++k)
            t.graph_output(destination(l, dest, fill), std::nullopt, 0x77);
        EXPECT_TRUE(t.expect_status(10).compare_on_failure().run());
        EXPECT_TRUE(
            log.contains("graph:1240::ERROR:Graph does not have " + std::to_string(int(index) + 1) + " outputs\n"))
            << log.all();
    }
    {
        SCOPED_TRACE("persistent state out of range");
        fx::OpTester t = output_slice(l, in, ah, aw, dest, origin, {0, 0, 1, 1}, q);
        t.graph_output(destination(l, dest, fill), std::nullopt, 0x77).persistent_state(destination(l, dest, fill));
        EXPECT_TRUE(t.expect_status(10).run());
    }
}

// On the reference's road (word 6 over the limit) the window, not the descriptors' counts, bounds what is
// stored: three rows asked, a window of two.
TEST(OutputResizeBilinearSlice, TheReferenceKeepsInsideTheWindow) {
    const Layout &l = kLayouts[0];
    Codes in{1, 3, 2, 1, {10, 11, 20, 21, 30, 31}};
    fx::OpTester t(output_key(l.code));
    source(t, coded(l, in, 1, 0))
        .param(descriptor({3, kOne, 0}, 3))
        .param(descriptor({2, kOne, 0}, 129))
        .param(shape4({1, 2, 2, 1}))
        .param(shape4({1, 4, 4, 1}))
        .param(shape4({0, 1, 1, 0}))
        .param(shape4({0, 0, 0, 0}))
        .param(scalar(1))
        .param(scalar(0))
        .param(scalar(0));
    const Codes window{1, 2, 2, 1, {10, 11, 20, 21}};
    t.graph_output(destination(l, {1, 4, 4, 1}, placed(window, 1, {1, 4, 4, 1}, {0, 1, 1, 0}, 0x77)), std::nullopt,
                   0x77);
    EXPECT_TRUE(t.run());
}

// A destination that is not what the shape operands describe is refused before anything is written.
TEST(OutputResizeBilinearSlice, DestinationsThatDoNotFitAnswer10) {
    std::mt19937 rng(0xA1u);
    struct Case {
        const char *what;
        const Layout &layout;
        Dims dest_operand, origin;
        const char *dest_code;
        Dims dest_dims;
    };
    const Case cases[] = {
        {"window past the bottom", kLayouts[0], {1, 10, 8, 3}, {0, 8, 0, 0}, "fB", {1, 10, 8, 3}},
        {"window past the depth", kLayouts[2], {1, 10, 8, 3}, {0, 0, 0, 1}, "fB", {1, 10, 8, 3}},
        {"destination larger than its shape operand", kLayouts[0], {1, 10, 8, 3}, {0, 0, 0, 0}, "fB", {1, 10, 9, 3}},
        {"destination smaller than its shape operand", kLayouts[0], {1, 10, 9, 3}, {0, 0, 0, 0}, "fB", {1, 10, 8, 3}},
        {"16-bit slice into 8-bit codes", kLayouts[4], {1, 10, 8, 3}, {0, 0, 0, 0}, "fB", {1, 10, 8, 3}},
        {"8-bit slice into 16-bit codes", kLayouts[2], {1, 10, 8, 3}, {0, 0, 0, 0}, "fH", {1, 10, 8, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Codes in = random_codes(rng, {1, 4, 5, 3}, c.layout.bytes == 1 ? 255 : 65535);
        fx::OpTester t = output_slice(c.layout, in, {3, kOne, 0}, {4, kOne, 0}, c.dest_operand, c.origin, {0, 0, 0, 0},
                                      {1, 1, 0, 0});
        fx::TensorArg dst(c.dest_code, c.dest_dims);
        dst.bytes(std::vector<std::uint8_t>(fx::count(c.dest_dims) * dst.facts().element_bytes, 0x5A));
        t.graph_output(dst, std::nullopt, 0x5A);
        EXPECT_TRUE(t.expect_status(10).compare_on_failure().run());
    }
}

// The registrations under their keys: the slice operators' (the reference's among them) and the output
// slices' zero-output form.
TEST(ResizeBilinearRegistrations, EveryKeyIsRegistered) {
    std::vector<std::string> slices = fx::registered_variants("ResizeBilinear_slice");
    for (const std::string &k : fx::registered_variants("ResizeBilinear_slice.tcm"))
        slices.push_back(k);
    std::sort(slices.begin(), slices.end());
    std::vector<std::string> want = {"ResizeBilinear_slice@t*2.fi*2"};
    for (const Layout &l : kLayouts)
        want.push_back(slice_key(l));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(slices, want);
    std::vector<std::string> outputs;
    for (const char *code : {"fB", "FB", "cB", "CB", "fH", "FH", "cH", "CH"})
        outputs.push_back(std::string("*OutputResizeBilinear_slice@") + code + ".fi*2.s4*4.t*3.");
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(fx::registered_variants("*OutputResizeBilinear_slice"), outputs);
    EXPECT_EQ(fx::registered_variants("ResizeBilinear"), std::vector<std::string>{"ResizeBilinear@t*4"});
    EXPECT_EQ(fx::registered_variants("ResizeTrilinear"), std::vector<std::string>{"ResizeTrilinear@t*4"});
}

// The output slice's class: ten inputs and no outputs, its operations as the zero-output I/O base has them.
TEST(OutputResizeBilinearSlice, ClassOperations) {
    std::mt19937 rng(3);
    const Codes in = random_codes(rng, {1, 2, 2, 1}, 255);
    fx::OpTester t = output_slice(kLayouts[0], in, {2, kOne, 0}, {2, kOne, 0}, {1, 2, 2, 1}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                  {1, 1, 0, 0});
    t.graph_output(fx::TensorArg("fB", {1, 2, 2, 1}));
    t.check_graph([](Graph &, const Op &op) {
        auto &o = const_cast<Op &>(op);
        if (op.num_inputs_outputs() != std::pair<unsigned, unsigned>{10, 0})
            return ::testing::AssertionFailure() << "inputs and outputs";
        if (op.get_op_flags() != 4 || std::string(op.get_description()) != "" || !op.is_valid())
            return ::testing::AssertionFailure() << "flags, description or validity";
        if (op.get_input_output(9, true) == nullptr) return ::testing::AssertionFailure() << "input 9";
        try {
            o.set_input(10, nullptr);
            return ::testing::AssertionFailure() << "set input 10 stored";
        } catch (const std::out_of_range &e) {
            if (std::string(e.what()) != "array::at") return ::testing::AssertionFailure() << e.what();
        }
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(t.run());
}

// The windows the output slices build answer the tile bits of their element size.
TEST(OutputResizeBilinearSlice, WindowTileBits) {
    EXPECT_EQ(tileExt::TileStoreWindowTensor<DType::QUInt8>().tile_support_bits(), 0x11u);
    EXPECT_EQ(tileExt::TileStoreWindowTensor<DType::QUInt16>().tile_support_bits(), 0x12u);
}

// A resize cut into slices of at most 8 rows by 32 columns, each reading only a window of the input that
// starts at its first input block column (a view of the input's own blocks) and writing its blocks of one
// output, the slices taken in turn by the environment's vector workers: every code equals the one-thread run
// of the same cut with every slice reading the whole input. Shapes whose last row band and column group are
// short, windows that end inside a block, scales up and down, requantized and not.
template <typename T> struct ResizeOnWorkersJob {
    std::vector<std::unique_ptr<tiles::CroutonTensor>> ins, outs;
    std::vector<std::unique_ptr<tiles::FlatTensor>> hd, wd;
    std::atomic<unsigned> next{0}, done{0}, failed{0};
    static int run(tiles::CroutonTensor &o, const tiles::CroutonTensor &i, const tiles::FlatTensor &h,
                   const tiles::FlatTensor &w) {
        using D = ConcreteTensor<Tdefs::Int32>;
        const auto &hw = static_cast<const D &>(*h.t), &ww = static_cast<const D &>(*w.t);
        if constexpr (sizeof(typename T::element_type) == 1)
            return kxn::resize_bilinear::slice_qu8(static_cast<T &>(*o.t), static_cast<const T &>(*i.t), hw, ww);
        else
            return kxn::resize_bilinear::slice_qu16(static_cast<T &>(*o.t), static_cast<const T &>(*i.t), hw, ww);
    }
    static int worker(void *, void *arg, std::uintptr_t) {
        auto *j = static_cast<ResizeOnWorkersJob *>(arg);
        for (unsigned k = j->next.fetch_add(1); k < j->outs.size(); k = j->next.fetch_add(1))
            if (run(*j->outs[k], *j->ins[k], *j->hd[k], *j->wd[k]) != 0) j->failed.fetch_add(1);
        j->done.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
};

template <typename T> void windowed_slices_on_workers_equal_one_thread(const tiles::TileType &tt) {
    struct Case {
        std::uint32_t ih, iw, oh, ow, d;
        bool align_corners, half_pixel, requant;
    };
    const Case cases[] = {
        {48, 48, 80, 80, 64, false, true, false}, {48, 48, 80, 80, 64, false, true, true},
        {13, 37, 21, 75, 96, false, false, true}, {29, 61, 17, 45, 32, true, false, false},
        {9, 20, 30, 70, 64, false, true, true},
    };
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(true, kxn::kDefaultWorkerPriority));
    ASSERT_NE(env, nullptr);
    std::mt19937 rng(0x5E1CE);
    Graph g;
    const unsigned BW = tiles::block_width(tt.elem), top = tt.elem == 1 ? 0xFFu : 0xFFFFu;
    const tiles::TileType words{"Int32", false, 4};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << tt.name << " " << c.ih << "x" << c.iw << " to " << c.oh << "x" << c.ow << "x"
                                        << c.d << (c.requant ? " requantized" : ""));
        const float out_scale = c.requant ? 0.12f : 0.1f;
        const std::int32_t out_off = c.requant ? 14 : 10;
        tiles::CroutonTensor in(g, tt, {1, c.ih, c.iw, c.d}, {0, 0, 0, 0}, 0.1f, 10);
        for (void *b : in.table)
            for (unsigned k = 0; k < 2048; k += tt.elem)
                tiles::store(static_cast<std::uint8_t *>(b) + k, tt.elem, rng() & top);
        tiles::CroutonTensor whole(g, tt, {1, c.oh, c.ow, c.d}, {0, 0, 0, 0}, out_scale, out_off),
            split(g, tt, {1, c.oh, c.ow, c.d}, {0, 0, 0, 0}, out_scale, out_off);
        const fx::resize::AxisMap mh = fx::resize::axis_map(c.ih, c.oh, c.align_corners, c.half_pixel),
                                  mw = fx::resize::axis_map(c.iw, c.ow, c.align_corners, c.half_pixel);
        const std::uint32_t max_window = tt.elem == 1 ? 128 : 96;
        const std::vector<fx::resize::Slice> all = fx::resize::split(mh, mw, 8, 32, max_window, true),
                                             cut = fx::resize::split(mh, mw, 8, 32, max_window, false, BW);
        ASSERT_EQ(all.size(), cut.size());
        const std::uint32_t chunks = (c.d + 31) / 32, in_cols = in.padded()[2] / BW, out_cols = whole.padded()[2] / BW;
        const auto descriptor = [&](const fx::resize::SliceAxis &a) {
            const std::vector<std::int32_t> w = a.words();
            auto t =
                std::make_unique<tiles::FlatTensor>(g, words, std::array<unsigned, 4>{1, 1, 1, unsigned(w.size())});
            for (std::size_t k = 0; k < w.size(); ++k)
                tiles::store(t->at(0, 0, 0, long(k)), 4, std::uint32_t(w[k]));
            return t;
        };
        // The slice's part of an output: the whole output's blocks of its block row from its first column.
        const auto part = [&](const tiles::CroutonTensor &o, const fx::resize::Slice &s) {
            auto t =
                std::make_unique<tiles::CroutonTensor>(g, tt, std::array<unsigned, 4>{1, s.h.count, s.w.count, c.d},
                                                       std::array<unsigned, 4>{0, 0, 0, 0}, out_scale, out_off);
            for (std::uint32_t k = 0; k < t->table.size(); ++k)
                t->table[k] = o.table[((s.h.first / 8) * out_cols + s.w.first / BW + k / chunks) * chunks + k % chunks];
            return t;
        };
        ResizeOnWorkersJob<T> one, job;
        for (std::size_t k = 0; k < cut.size(); ++k) {
            const fx::resize::Slice &a = all[k], &s = cut[k];
            ASSERT_EQ(a.w.first, s.w.first);
            ASSERT_EQ(a.w.count, s.w.count);
            ASSERT_EQ(s.w.origin % BW, 0u);
            ASSERT_EQ(s.h.origin, 0u);
            one.outs.push_back(part(whole, a));
            one.hd.push_back(descriptor(a.h));
            one.wd.push_back(descriptor(a.w));
            job.outs.push_back(part(split, s));
            job.hd.push_back(descriptor(s.h));
            job.wd.push_back(descriptor(s.w));
            auto w = std::make_unique<tiles::CroutonTensor>(g, tt, std::array<unsigned, 4>{1, c.ih, s.w.extent, c.d},
                                                            std::array<unsigned, 4>{0, 0, 0, 0}, 0.1f, 10);
            const std::uint32_t wcols = w->padded()[2] / BW;
            ASSERT_LE(s.w.origin / BW + wcols, in_cols);
            for (std::uint32_t k2 = 0; k2 < w->table.size(); ++k2)
                w->table[k2] =
                    in.table[((k2 / chunks / wcols) * in_cols + s.w.origin / BW + k2 / chunks % wcols) * chunks +
                             k2 % chunks];
            job.ins.push_back(std::move(w));
        }
        for (std::size_t k = 0; k < cut.size(); ++k)
            ASSERT_EQ(ResizeOnWorkersJob<T>::run(*one.outs[k], in, *one.hd[k], *one.wd[k]), 0);
        const unsigned n = env->run_on_all_vexa_workers(&ResizeOnWorkersJob<T>::worker, &job);
        ASSERT_GT(n, 0u);
        while (job.done.load(std::memory_order_acquire) != n)
            std::this_thread::yield();
        EXPECT_EQ(job.failed.load(), 0u);
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < c.oh; ++y)
            for (std::uint32_t x = 0; x < c.ow; ++x)
                for (std::uint32_t ch = 0; ch < c.d; ++ch)
                    if (tiles::load(whole.at(0, y, x, ch), tt.elem) != tiles::load(split.at(0, y, x, ch), tt.elem) &&
                        wrong++ < 4)
                        ADD_FAILURE() << "at " << y << "," << x << "," << ch;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(ResizeBilinearSliceOnWorkers, WindowedSlicesEqualOneThread) {
    windowed_slices_on_workers_equal_one_thread<ConcreteTensor<Tdefs::QUint8Crouton>>({"QUint8Crouton", true, 1});
    windowed_slices_on_workers_equal_one_thread<ConcreteTensor<Tdefs::QUint16Crouton>>({"QUint16Crouton", true, 2});
}

} // namespace
