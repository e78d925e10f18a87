// Trilinear slices restored from serialized graphs and run: on 8-bit data the bilinear planes of the two
// input batches (the slice body's fixed-point model) blended along the batch axis with weights out of 240,
// requantized where the quantizations differ; slices the fixed point cannot hold, and every 16-bit slice,
// through the float reference (within one code of the real trilinear value).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/resize_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/resize_slices.h"

namespace {

using fx::Dims;
using fx::resize::Axis;
using fx::resize::Codes;

// One whole element in axis positions that keep 32 fraction bits. The case tables multiply before
// they divide, so a step such as kOne * 2 / 3 loses less than one unit.
constexpr std::int64_t kOne = std::int64_t{1} << 32;

// The extent is an argument of its own, not taken from the axis, so that a case can announce a
// width other than its input's.
fx::TensorArg descriptor(const Axis &a, std::uint32_t extent) {
    const std::vector<std::int32_t> w = fx::resize::descriptor_words(a.count, a.step, a.start, extent);
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}
// The second letter of the code picks the element width. The casts wrap silently, so codes for a
// 'B' tensor must stay within 255: a 256 would be stored as 0.
fx::TensorArg coded(const std::string &code, const Codes &c, float scale, std::int32_t offset) {
    fx::TensorArg t(code, {c.b, c.h, c.w, c.d});
    t.quant(scale, offset);
    if (code[1] == 'B')
        t.data(std::vector<std::uint8_t>(c.v.begin(), c.v.end()));
    else
        t.data(std::vector<std::uint16_t>(c.v.begin(), c.v.end()));
    return t;
}
// The bound top is inclusive. Successive calls draw from the caller's one generator, so adding or
// reordering cases changes the data of those after them.
Codes random_codes(std::mt19937 &rng, const Dims &d, std::uint32_t top) {
    Codes c{d[0], d[1], d[2], d[3], {}};
    c.v.resize(fx::count(d));
    for (auto &x : c.v)
        x = std::uniform_int_distribution<std::uint32_t>(0, top)(rng);
    return c;
}

TEST(ResizeTrilinearSlice, TwoPlanesBlended) {
    std::mt19937 rng(0x3D3Du);
    struct Case {
        const char *what;
        Dims in;
        Axis b, h, w;
    };
    // Batch positions are start + o * step. The first case visits 0, 1/2 and 1; the second -1/4,
    // 1/4, 3/4 and 5/4, so it begins before plane 0. In the last, both divisions truncate: output
    // 2 lands on 858993459 + 2 * 1717986918 = 4294967295, one unit short of plane 1, and outputs 3
    // and 4 lie beyond it.
    const Case cases[] = {
        {"2 batches into 3 at step 1/2", {2, 4, 5, 40}, {3, kOne / 2, 0}, {6, kOne * 2 / 3, 0}, {7, kOne * 5 / 7, 0}},
        {"a batch start of -1/4", {3, 3, 3, 3}, {4, kOne / 2, -kOne / 4}, {3, kOne, 0}, {5, kOne / 2, 0}},
        {"3 batches into 2 at step 3/2", {3, 5, 9, 33}, {2, kOne * 3 / 2, 0}, {8, kOne / 2, 0}, {32, kOne / 4, 0}},
        {"an upscale of 2 batches into 5",
         {2, 2, 2, 32},
         {5, kOne * 2 / 5, kOne / 5},
         {4, kOne / 2, 0},
         {4, kOne / 2, 0}},
    };
    // Offset 6 is the input's own. With 50 and equal scales each code moves up by 44, so those
    // above 211 saturate at 255.
    for (const char *code : {"fB", "FB", "cB", "CB"})
        for (const Case &c : cases)
            for (std::int32_t out_off : {6, 50}) {
                SCOPED_TRACE(std::string(code) + " " + c.what + " " + std::to_string(out_off));
                const Codes in = random_codes(rng, c.in, 255);
                // The ratio 1.0 holds because input and output are both built with scale 0.5
                // below; changing one scale means changing this ratio too.
                const Codes want =
                    fx::resize::trilinear_slice(in, c.b, c.h, c.w, fx::resize::requant_words(1.0f, 6, out_off));
                fx::OpTester t(std::string("ResizeTrilinear_slice@") + code + "*2.fi*3");
                const fx::TensorArg src = coded(code, in, 0.5f, 6);
                if (src.facts().blocked())
                    t.param(src);
                else
                    t.input(src);
                t.param(descriptor(c.b, c.in[0]))
                    .param(descriptor(c.h, c.in[1]))
                    .param(descriptor(c.w, c.in[2]))
                    .output(coded(code, want, 0.5f, out_off))
                    .guard_buffers();
                EXPECT_TRUE(t.run());
            }
}

// Expected codes are written by hand, so this holds independently of the model. The middle plane
// sits at 1/2, weight 120 of 240: (10 * 120 + 20 * 120) / 240 = 15.
TEST(ResizeTrilinearSlice, PlanesOf10And20GiveTheirMean) {
    Codes in{2, 1, 1, 32, {}};
    in.v.assign(32, 10);
    in.v.insert(in.v.end(), 32, 20);
    const Axis b{3, kOne / 2, 0}, one{1, kOne, 0};
    Codes want{3, 1, 1, 32, {}};
    for (std::uint32_t v : {10u, 15u, 20u})
        want.v.insert(want.v.end(), 32, v);
    fx::OpTester t("ResizeTrilinear_slice@cB*2.fi*3");
    t.param(coded("cB", in, 1, 0)).param(descriptor(b, 2)).param(descriptor(one, 1)).param(descriptor(one, 1));
    t.output(coded("cB", want, 1, 0));
    EXPECT_TRUE(t.run());
}

// The float reference over three axes, in input codes (the element interfaces round to the output's).
std::vector<double> real_trilinear(const Codes &in, const Axis &ab, const Axis &ah, const Axis &aw) {
    // Turns a position into its two neighbouring indices and returns the weight of the second.
    // Needs n of at least 1, as n - 1 would wrap.
    auto taps = [](std::int64_t c, std::uint32_t n, std::uint32_t &i0, std::uint32_t &i1) {
        // Half of the last fraction unit kept below, so the position rounds to 24 fraction bits.
        // Three steps of kOne / 3 make 4294967295; with 128 added they carry into index 1 with
        // weight 0.
        c += 128;
        // Must precede the shift: a negative index cast to unsigned would be huge. The minimum
        // keeps i1 in range when the axis has a single element.
        if (c < 0) return i0 = 0, i1 = std::min(1u, n - 1), 0.0;
        const std::int64_t i = c >> 32;
        // At or past the last element both taps are that element: with n = 3, position 2.5 gives 2
        // and 2, so nothing is read beyond the end.
        if (i + 1 >= n) return i0 = i1 = n - 1, 0.0;
        i0 = std::uint32_t(i), i1 = i0 + 1;
        // The cast drops the whole part and the shift the low 8 bits, leaving a fraction of 2^24:
        // kOne / 2 gives 8388608 / 16777216 = 0.5.
        return double(std::uint32_t(c) >> 8) / 16777216.0;
    };
    std::vector<double> o;
    for (std::uint32_t ob = 0; ob < ab.count; ++ob)
        for (std::uint32_t r = 0; r < ah.count; ++r)
            for (std::uint32_t x = 0; x < aw.count; ++x)
                for (std::uint32_t d = 0; d < in.d; ++d) {
                    std::uint32_t b0, b1, h0, h1, w0, w1;
                    const double fb = taps(ab.start + std::int64_t(ob) * ab.step, in.b, b0, b1);
                    const double fh = taps(ah.start + std::int64_t(r) * ah.step, in.h, h0, h1);
                    const double fw = taps(aw.start + std::int64_t(x) * aw.step, in.w, w0, w1);
                    // Blends columns, then rows, then planes, using the indices the three calls
                    // above have filled in. The cast to double precedes the subtraction, so 20
                    // followed by 10 gives -10 even for unsigned codes.
                    auto plane = [&](std::uint32_t b) {
                        auto row = [&](std::uint32_t h) {
                            return in.at(b, h, w0, d) + fw * (double(in.at(b, h, w1, d)) - in.at(b, h, w0, d));
                        };
                        return row(h0) + fh * (row(h1) - row(h0));
                    };
                    o.push_back(plane(b0) + fb * (plane(b1) - plane(b0)));
                }
    return o;
}

// Wider than the result buffers, more rows than one block row, a window past 64 columns, and every 16-bit
// slice: the float reference, the fallback announced at level 11 where the 8-bit path hands over.
TEST(ResizeTrilinearSlice, TheReferenceTakesWhatThePlanesCannotHold) {
    std::mt19937 rng(0x3DEFu);
    struct Case {
        const char *what;
        const char *code;
        Dims in;
        Axis b, h, w;
        std::uint32_t extent;
        std::string line;
    };
    // Each 8-bit case crosses one limit. In the 78-column case the last position is 19 * 4 = 76
    // and its second tap 77, hence 78 columns though word 6 says 64; expected values clamp at the
    // input's real width, 90.
    const Case cases[] = {
        {"33 columns",
         "cB",
         {2, 3, 40, 3},
         {3, kOne / 2, 0},
         {2, kOne, 0},
         {33, kOne, 0},
         40,
         "resize_bilinear_general:1777:resize_trilinear_slice_qu8 :: Fallback to reference!\n"},
        {"word 6 of 65",
         "fB",
         {2, 3, 70, 3},
         {3, kOne / 2, 0},
         {2, kOne, 0},
         {8, kOne, 0},
         65,
         "resize_bilinear_general:1575:use slow resize_trilinear_slice_ref implementation, since w_in_needed = 65\n\n"},
        {"a window of 78 columns",
         "CB",
         {1, 2, 90, 32},
         {1, 0, 0},
         {2, kOne, 0},
         {20, 4 * kOne, 0},
         64,
         "resize_bilinear_general:1575:use slow resize_trilinear_slice_ref implementation, since w_in_needed = 78\n\n"},
        {"nine rows",
         "FB",
         {2, 4, 4, 3},
         {2, kOne, 0},
         {9, kOne / 3, 0},
         {4, kOne, 0},
         4,
         "resize_bilinear_general:1575:use slow resize_trilinear_slice_ref implementation, since w_in_needed = 4\n\n"},
        {"16-bit", "cH", {2, 3, 4, 33}, {3, kOne / 2, 0}, {5, kOne / 2, 0}, {6, kOne / 2, 0}, 4, ""},
        {"16-bit in TCM", "CH", {2, 3, 4, 33}, {3, kOne / 2, 0}, {5, kOne / 2, 0}, {6, kOne / 2, 0}, 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t top = c.code[1] == 'B' ? 255 : 65535;
        const Codes in = random_codes(rng, c.in, top);
        const std::vector<double> real = real_trilinear(in, c.b, c.h, c.w);
        Codes want{c.b.count, c.h.count, c.w.count, c.in[3], {}};
        // Ties round to even by default; the tolerance of one code set below absorbs a body that
        // rounds them otherwise.
        for (double v : real)
            want.v.push_back(std::uint32_t(std::clamp(std::nearbyint(v), 0.0, double(top))));
        support::LogCapture log(11);
        fx::OpTester t(std::string("ResizeTrilinear_slice@") + c.code + "*2.fi*3");
        const fx::TensorArg src = coded(c.code, in, 1, 0);
        if (src.facts().blocked())
            t.param(src);
        else
            t.input(src);
        // Only the width descriptor takes the case's extent; batch and height announce the input's
        // real dimensions.
        t.param(descriptor(c.b, c.in[0])).param(descriptor(c.h, c.in[1])).param(descriptor(c.w, c.extent));
        t.output(coded(c.code, want, 1, 0)).tolerance(1.0);
        EXPECT_TRUE(t.run());
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << log.all();
        }
    }
}

// Both lists are sorted, so registration order does not matter, but a missing, extra or repeated
// key fails.
TEST(ResizeTrilinearSlice, EveryKeyIsRegistered) {
    std::vector<std::string> want = {"ResizeTrilinear_slice@t*2.fi*3"};
    for (const char *code : {"fB", "FB", "cB", "CB", "cH", "CH"})
        want.push_back(std::string("ResizeTrilinear_slice@") + code + "*2.fi*3");
    std::vector<std::string> found = fx::registered_variants("ResizeTrilinear_slice");
    std::sort(want.begin(), want.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, want);
}

} // namespace
