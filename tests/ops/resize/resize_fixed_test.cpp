// The fixed-ratio bilinear slices restored from serialized graphs and run: the kernel choice by the width
// step and the height start's phase, the kernels' integer result (a model of the coordinate convention,
// see models/resize_model.h) requantized as the band asks, and every slice no kernel serves computed by the
// general body from its descriptors instead of being left as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "models/resize_model.h"
#include "ops/resize/resize_bilinear_general.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/resize_slices.h"

namespace {

using fx::Dims;
using fx::resize::Axis;
using fx::resize::Codes;
using kxn::resize_bilinear::FixedKernel;

// Axis coordinates and steps are signed fixed point with 32 fraction bits, so kOne is one whole
// input row or column. A step is the input distance per output: kHalf doubles the size, kQuarter
// and kEighth give x4 and x8, and kTwo halves it.
constexpr std::int64_t kOne = std::int64_t{1} << 32;
constexpr std::int64_t kHalf = 0x80000000, kQuarter = 0x40000000, kEighth = 0x20000000, kTwo = 2 * kOne;
// The half-pixel start is step / 2 - 1/2: -1/4 for x2 and -3/8 for x4. Both are written as -1 plus
// a positive fraction because the integer part and the phase are used apart: shifting right by 32
// gives -1, and the fractions are 6/8 and 5/8, the first terms kernel_model uses for these
// kernels.
constexpr std::int64_t kHpc2 = -kOne + 0xC0000000, kHpc4 = -kOne + 0xA0000000;

// Calls the choice function directly, with no graph or tensor, so a wrong pick shows here apart
// from any arithmetic error in a kernel.
TEST(ResizeFixedChoice, FollowsTheTablesInOrder) {
    struct Case {
        const char *what;
        unsigned bytes;
        // The height step is not an argument of the choice; only the width step and the two starts
        // are.
        std::int64_t w_step, h_start, w_start;
        unsigned in_h, in_w;
        FixedKernel want;
    };
    // Several rows fix precedence. A 1x1 input with x2 from 0 takes b_x2 and broadcasts only when
    // the x2 phase fits no kernel; the 128 to 513 step with Hw = 3 ends in none even for a 1x1
    // input. Whole rows in the height start do not matter for 8-bit x4: 2 * kOne still takes b_x4,
    // while 0x60000000 (3/8) takes none, though 16 bits accept it. The 513 steps are 65 / 513 and
    // 128 / 513 of 2^32, rounded.
    const Case cases[] = {
        {"half-pixel x2", 1, kHalf, kHpc2, kHpc2, 8, 8, FixedKernel::b_hpc_x2},
        {"x2 from a start of +0.5 has no kernel", 1, kHalf, kHalf, 0, 8, 8, FixedKernel::none},
        {"x2 from a start of +0.5 on a 1x1 input broadcasts", 1, kHalf, kHalf, 0, 1, 1, FixedKernel::b_1x1toNxM},
        {"a 1x1 input with x2 from 0 takes x2", 1, kHalf, 0, 0, 1, 1, FixedKernel::b_x2},
        {"half, any start", 1, kTwo, 5 * kOne + 0x1234, 0, 8, 8, FixedKernel::b_xhalf},
        {"x8 from 0", 1, kEighth, 0, 0, 8, 8, FixedKernel::b_x8},
        {"x8 half-pixel has no kernel", 1, kEighth, -0x1C000000, 0, 8, 8, FixedKernel::none},
        {"half-pixel x4", 1, kQuarter, kHpc4, kHpc4, 8, 8, FixedKernel::b_hpc_x4},
        {"x4 from 0", 1, kQuarter, 2 * kOne, 0, 8, 8, FixedKernel::b_x4},
        {"8-bit x4 from another phase", 1, kQuarter, 0x60000000, 0, 8, 8, FixedKernel::none},
        {"65 to 513", 1, 0x206FC81C, 0, 0, 8, 65, FixedKernel::b_65to513},
        {"8-bit 128 to 513 has no kernel", 1, 0x3FE00FF8, 0, 0, 8, 128, FixedKernel::none},
        {"16-bit half", 2, kTwo, kHalf, 0, 8, 8, FixedKernel::h_xhalf},
        {"16-bit half-pixel x2", 2, kHalf, kHpc2, kHpc2, 8, 8, FixedKernel::h_hpc_x2},
        {"16-bit x2", 2, kHalf, 0, 0, 8, 8, FixedKernel::h_x2},
        {"16-bit x4 from any start", 2, kQuarter, 0x60000000, 0, 8, 8, FixedKernel::h_x4},
        {"16-bit x4 half-pixel", 2, kQuarter, kHpc4, kHpc4, 8, 8, FixedKernel::h_x4},
        {"16-bit x8", 2, kEighth, 0, 0, 8, 8, FixedKernel::h_x8},
        {"128 to 513 with Hw = -1 is half-pixel", 2, 0x3FE00FF8, 0, -kOne + 0x1234, 8, 128,
         FixedKernel::h_128to513_hpc},
        {"128 to 513 with Hw = 0", 2, 0x3FE00FF8, 0, 0, 8, 128, FixedKernel::h_128to513},
        {"128 to 513 with another Hw has no kernel, even 1x1", 2, 0x3FE00FF8, 0, 3 * kOne, 1, 1, FixedKernel::none},
        {"16-bit 1x1 broadcast", 2, 0x12345678, 0, 0, 1, 1, FixedKernel::h_1x1toNxM},
        {"16-bit 65 to 513 has no kernel", 2, 0x206FC81C, 0, 0, 8, 65, FixedKernel::none},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the others.
    for (const Case &c : cases)
        EXPECT_EQ(kxn::resize_bilinear::fixed_kernel_choice(c.bytes, c.w_step, c.h_start, c.w_start, c.in_h, c.in_w),
                  c.want)
            << c.what;
}

// Packs 32-bit words into the last dimension of a 1 x 1 x 1 x n tensor, the shape used here for
// axis descriptors and packed byte weights alike.
fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}
// The extent is the input's size on that axis, not the output's, which is a.count. Passing the
// output size would describe another clamping range.
fx::TensorArg descriptor(const Axis &a, std::uint32_t extent) {
    return words(fx::resize::descriptor_words(a.count, a.step, a.start, extent));
}
// Builds a quantized tensor from codes held as 32-bit values. The conversion to 8 or 16 bits keeps
// just the low bits, so codes must already fit the width. Pads are set when given, leaving the
// other tensors as plain ones.
fx::TensorArg coded(const char *code, unsigned bytes, const Codes &c, float scale, std::int32_t offset,
                    const Dims &pads = {}) {
    fx::TensorArg t(code, {c.b, c.h, c.w, c.d});
    t.quant(scale, offset);
    if (!pads.empty()) t.pad_before(pads);
    if (bytes == 1)
        t.data(std::vector<std::uint8_t>(c.v.begin(), c.v.end()));
    else
        t.data(std::vector<std::uint16_t>(c.v.begin(), c.v.end()));
    return t;
}

// The kernels' result: each batch from its own, every code by the convention's model of the chosen kernel.
Codes kernel_model(FixedKernel k, const Codes &in, const Axis &ah, const Axis &aw, std::uint32_t batches) {
    // The terms are eighths of an input step: the phase of output 0, then the advance per output.
    // The initial {0, 0} keeps every output on the origin, which is the 1x1 broadcast, so those
    // kernels need no case of their own. The 513-column kernels have no terms here either and must
    // not be passed in; The513ColumnMaps checks them against float values.
    fx::resize::FixedTerms t{0, 0};
    // The shift rounds down, so a start of -1/4 gives origin -1, not 0. The fraction lost here
    // comes back as the first term of the chosen kernel: -1 + 6/8 = -1/4.
    const auto hh = std::int64_t(ah.start >> 32), hw = std::int64_t(aw.start >> 32);
    // Kernels whose case leaves col alone start at column 0 whatever the width descriptor says.
    std::int64_t col = 0;
    switch (k) {
    case FixedKernel::b_hpc_x2:
    case FixedKernel::h_hpc_x2:
        // With 6 eighths and 4 per output from origin -1, outputs 0, 1 and 2 lie at -1/4, 1/4 and
        // 3/4.
        t = {6, 4}, col = hw;
        break;
    case FixedKernel::b_x2:
        t = {0, 4};
        break;
    case FixedKernel::h_x2:
        t = {0, 4, true};
        break;
    case FixedKernel::b_x4:
    case FixedKernel::h_x4:
        t = {0, 2};
        break;
    case FixedKernel::b_hpc_x4:
        t = {5, 2}, col = hw;
        break;
    case FixedKernel::b_x8:
        // The x8 kernels know two column origins. Any nonzero integer part in the width start
        // selects column 4 in 8 bits and column 2 in 16 bits, so a test case must use exactly that
        // column for model and descriptor to agree.
        t = {0, 1}, col = hw != 0 ? 4 : 0;
        break;
    case FixedKernel::h_x8:
        t = {0, 1}, col = hw != 0 ? 2 : 0;
        break;
    case FixedKernel::b_xhalf:
    case FixedKernel::h_xhalf:
        // Output o lies at 2 o + 1/2, the mean of inputs 2 o and 2 o + 1: for o = 1, (4 + 16) / 8
        // = 2.5. The phase is the kernel's own, which is why the halving cases can pass a start of
        // 0.
        t = {4, 16};
        break;
    default:
        break;
    }
    // The batch count comes from the caller, since an output may hold fewer batches than the
    // input.
    Codes o{batches, ah.count, aw.count, in.d, {}};
    // Codes are appended in batch, row, column, depth order, the order in which the tensors store
    // them, so these loops cannot be swapped.
    for (std::uint32_t b = 0; b < batches; ++b)
        for (std::uint32_t r = 0; r < ah.count; ++r)
            for (std::uint32_t c = 0; c < aw.count; ++c)
                for (std::uint32_t d = 0; d < in.d; ++d)
                    o.v.push_back(fx::resize::fixed_ratio_value(
                        t, hh, col, r, c, in.h, in.w, [&](std::int64_t y, std::int64_t x) {
                            // The coordinates are cast to unsigned without a check here. Origin -1
                            // therefore relies on fixed_ratio_value, which is given in.h and in.w,
                            // to hand over indices inside the input.
                            return std::int64_t(in.at(b, std::uint32_t(y), std::uint32_t(x), d));
                        }));
    return o;
}

// Draws from 0 to top inclusive. The generator is shared by reference, so adding or reordering
// cases changes the data of every later one; d must hold four dimensions.
Codes random_codes(std::mt19937 &rng, const Dims &d, std::uint32_t top) {
    Codes c{d[0], d[1], d[2], d[3], {}};
    c.v.resize(fx::count(d));
    for (auto &x : c.v)
        x = std::uniform_int_distribution<std::uint32_t>(0, top)(rng);
    return c;
}

// One registered variant: its key, the type code of its input and output tensors, and the bytes
// per code, which select both the kernel table and the value range.
struct Form {
    const char *key, *code;
    unsigned bytes;
};
// The513ColumnMaps picks entries by index, and EveryKeyIsRegistered takes its expected keys from
// here, so reordering or extending this table affects both.
const Form kForms[] = {
    {"ResizeBilinear_slice.tcm_special@CB*2.fi*2", "CB", 1},
    {"ResizeBilinear_slice_special@cH*2.fi*2", "cH", 2},
    {"ResizeBilinear_slice.tcm_special@CH*2.fi*2", "CH", 2},
};

// What the kernels serve they compute; everything else goes to the general body (its fixed-point model),
// so no slice is left as it was. Quantization: the same (skipped), an offset apart, and a ratio of 1.001,
// inside the 8-bit band but outside the 16-bit one.
TEST(ResizeFixedSlice, KernelsOrTheBody) {
    // A fixed seed makes a failing case repeat with the same codes.
    std::mt19937 rng(0xF1CEDu);
    struct Case {
        const char *what;
        Dims in;
        Axis h, w;
        bool kernel; // else the body
        Dims pads = {};
        std::uint32_t out_batches = 0; // 0: the input's
    };
    // The odd 5 x 7 input makes the last output read past the edge: row output 2 averages rows 4
    // and 5, and 5 is clamped to 4. The inside case starts at 1 + 3/4, so its origin is row 1 with
    // the same 6 eighths phase as at the border. The padded case has a step and start that would
    // choose x2, so its flag records that padding alone sends it to the body.
    const Case cases[] = {
        {"half-pixel x2 at the border", {1, 4, 6, 40}, {8, kHalf, kHpc2}, {12, kHalf, kHpc2}, true},
        {"half-pixel x2 inside", {1, 6, 7, 3}, {6, kHalf, kOne + 0xC0000000}, {9, kHalf, 0xC0000000}, true},
        {"x2 from 0, 2 batches", {2, 3, 5, 33}, {6, kHalf, 0}, {10, kHalf, 0}, true},
        {"x4 from row 1", {1, 4, 3, 4}, {12, kQuarter, kOne}, {12, kQuarter, 0}, true},
        {"half-pixel x4", {1, 3, 5, 40}, {12, kQuarter, kHpc4}, {20, kQuarter, kHpc4}, true},
        {"x8 from column 4", {1, 2, 6, 3}, {16, kEighth, 0}, {16, kEighth, 4 * kOne}, true},
        {"half of 8 x 10", {1, 8, 10, 40}, {4, kTwo, 0}, {5, kTwo, 0}, true},
        {"half of odd 5 x 7 (rows and columns clamped)", {1, 5, 7, 4}, {3, kTwo, 0}, {4, kTwo, 0}, true},
        {"a 1x1 input broadcast", {1, 1, 1, 40}, {5, kHalf, kHalf}, {7, kHalf, kHalf}, true},
        {"x2 from +0.5 takes the body", {1, 4, 4, 40}, {8, kHalf, kHalf}, {8, kHalf, kHalf}, false},
        {"step 1.0 takes the body", {1, 4, 4, 3}, {4, kOne, 0}, {4, kOne, 0}, false},
        {"a padded input takes the body", {1, 4, 4, 40}, {8, kHalf, 0}, {8, kHalf, 0}, false, {0, 1, 2, 0}},
        {"2 batches into 1 writes the one", {2, 3, 4, 3}, {6, kHalf, 0}, {8, kHalf, 0}, true, {}, 1},
    };
    const struct {
        float in_scale, out_scale;
        std::int32_t in_off, out_off;
    } quants[] = {{0.5f, 0.5f, 7, 7}, {0.5f, 0.5f, 7, 30}, {0.5005f, 0.5f, 7, 7}};
    for (const Form &f : kForms) {
        SCOPED_TRACE(f.key);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            if (c.h.count > 8 && !c.kernel) continue;
            for (const auto &q : quants) {
                SCOPED_TRACE(q.out_off);
                const std::uint32_t top = f.bytes == 1 ? 255 : 65535;
                const Codes in = random_codes(rng, c.in, top);
                // For the third quantization this is 0.5005 * 2 = 1.001 with equal offsets, the
                // one setting where the 8-bit and 16-bit kernels differ on whether to requantize.
                const float r = q.in_scale * (1.0f / q.out_scale);
                fx::resize::Words w = fx::resize::requant_words(r, q.in_off, q.out_off);
                const FixedKernel k = kxn::resize_bilinear::fixed_kernel_choice(f.bytes, c.w.step, c.h.start, c.w.start,
                                                                                c.in[1], c.in[2]);
                Codes want;
                if (c.kernel) {
                    // Ties the case's flag to the choice function. The opposite is not asserted
                    // for body cases, because the padded one does get a kernel from the choice.
                    ASSERT_NE(k, FixedKernel::none);
                    // The 16-bit kernels skip requantizing only within 0.00005 of a ratio of 1, so
                    // the decision from requant_words is replaced. At 1.001 an 8-bit code passes
                    // through unchanged while a 16-bit one is rescaled. The body branch below
                    // keeps the decision of requant_words for both widths.
                    if (f.bytes == 2) w.requant = !(q.in_off == q.out_off && r > 0.99995f && r < 1.00005f);
                    // An out_batches of 0 means as many batches as the input; the 2-into-1 case
                    // expects just the first batch.
                    want = kernel_model(k, in, c.h, c.w, c.out_batches != 0 ? c.out_batches : c.in[0]);
                    // Requantizing comes after the interpolation has been rounded to a code, so
                    // the two roundings are modelled in sequence and not merged into one.
                    if (w.requant)
                        for (auto &v : want.v)
                            v = fx::resize::requantize(v, w.scale, w.offset, f.bytes == 2);
                } else {
                    // The body's model takes the requantize words itself and returns final codes,
                    // so nothing is applied to them afterwards.
                    want = fx::resize::fixed_slice(in, c.h, c.w, f.bytes == 2, w.requant, w.scale, w.offset);
                }
                fx::OpTester t(f.key);
                // A blocked layout is handed over as a param and a flat one as an input; the place
                // in the argument order stays first either way, followed by the height and then
                // the width descriptor.
                const fx::TensorArg src = coded(f.code, f.bytes, in, q.in_scale, q.in_off, c.pads);
                if (src.facts().blocked())
                    t.param(src);
                else
                    t.input(src);
                t.param(descriptor(c.h, c.in[1])).param(descriptor(c.w, c.in[2]));
                // The output's shape comes from the expected codes, so it has one batch in the
                // 2-into-1 case although the input has two.
                t.output(coded(f.code, f.bytes, want, q.out_scale, q.out_off)).guard_buffers();
                EXPECT_TRUE(t.run());
            }
        }
    }
}

// The 513-column maps: a band of output rows of the full 513-row mapping over its window of input rows,
// every column of the 513; within one code of the float bilinear value at the mapping's coordinates plus
// what the 15-bit weights drop.
TEST(ResizeFixedSlice, The513ColumnMaps) {
    std::mt19937 rng(0x513u);
    struct Case {
        const char *what;
        // A reference into kForms, which has static storage and so outlives the cases.
        const Form &form;
        std::uint32_t in_w;
        bool half_pixel;
        std::uint32_t first, rows;
    };
    // The two last-row bands end exactly at output row 513 (508 + 5 and 509 + 4), where the lower
    // neighbour is clamped; the first half-pixel band starts above row 0, at about -0.375.
    const Case cases[] = {
        {"65 to 513, rows from 0", kForms[0], 65, false, 0, 6},
        {"65 to 513, the last rows", kForms[0], 65, false, 508, 5},
        {"128 to 513", kForms[1], 128, false, 200, 4},
        {"128 to 513 half-pixel, the first rows", kForms[2], 128, true, 0, 4},
        {"128 to 513 half-pixel, the last rows", kForms[1], 128, true, 509, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same mapping serves both axes, as if the whole image had in_w rows as well as in_w
        // columns. The height slice then cuts a band out of it, while the width slice covers all
        // 513 columns.
        const fx::resize::AxisMap hm = fx::resize::axis_map(c.in_w, 513, false, c.half_pixel);
        const fx::resize::SliceAxis h = fx::resize::slice_axis(hm, c.first, c.rows, false);
        const fx::resize::SliceAxis w = fx::resize::slice_axis(hm, 0, 513, true);
        // The input holds only the rows of the band's window, so h.start below counts from the
        // window's first row and not from the whole image's.
        const Dims dims{1, h.extent, c.in_w, 3};
        const Codes in = random_codes(rng, dims, c.form.bytes == 1 ? 255 : 65535);
        fx::OpTester t(c.form.key);
        // Scale 1 and offset 0 make each code its own real value, so the bounds below can be
        // computed straight from codes.
        const fx::TensorArg src = coded(c.form.code, c.form.bytes, in, 1.0f, 0);
        if (src.facts().blocked())
            t.param(src);
        else
            t.input(src);
        t.param(words(h.words())).param(words(w.words()));
        t.output(fx::TensorArg(c.form.code, {1, c.rows, 513, 3}).quant(1.0f, 0));
        // The callback runs while the captured locals are alive, and fills want and allowed in
        // row, column, depth order to match the output.
        t.within([&](const std::vector<fx::TensorArg> &) {
            fx::OpTester::RealBounds b;
            // Turns a fixed-point coordinate into two neighbours and the fraction between them.
            // Clamping first keeps x at 0 or above, so the cast rounds down: -0.375 becomes row 0
            // with fraction 0, and at the far edge both neighbours are n - 1.
            auto at = [](std::int64_t coord, std::uint32_t n, std::uint32_t &i0, std::uint32_t &i1) {
                const double x = std::clamp(double(coord) / 4294967296.0, 0.0, double(n - 1));
                i0 = std::uint32_t(x);
                i1 = std::min(i0 + 1, n - 1);
                return x - i0;
            };
            for (std::uint32_t r = 0; r < c.rows; ++r)
                for (std::uint32_t j = 0; j < 513; ++j)
                    for (std::uint32_t d = 0; d < 3; ++d) {
                        std::uint32_t r0, r1, c0, c1;
                        const double fy = at(h.start + std::int64_t(r) * h.step, h.extent, r0, r1);
                        const double fxx = at(w.start + std::int64_t(j) * w.step, c.in_w, c0, c1);
                        auto p = [&](std::uint32_t y, std::uint32_t x) { return double(in.at(0, y, x, d)); };
                        const double top = p(r0, c0) + fxx * (p(r0, c1) - p(r0, c0));
                        const double bottom = p(r1, c0) + fxx * (p(r1, c1) - p(r1, c0));
                        // Bounds how far the result moves when a weight is off: the larger
                        // horizontal difference for the column weight plus the vertical one for
                        // the row weight. Times 2^-15 this is at most 510 / 32768, about 0.016 of
                        // a code, in 8 bits, but up to 4 codes in 16 bits, where a flat allowance
                        // of one would be too tight.
                        const double apart =
                            std::max(std::fabs(p(r0, c1) - p(r0, c0)), std::fabs(p(r1, c1) - p(r1, c0))) +
                            std::fabs(bottom - top);
                        b.want.push_back(top + fy * (bottom - top));
                        b.allowed.push_back(1.0 + apart * 0x1p-15);
                    }
            return b;
        });
        EXPECT_TRUE(t.run());
    }
}

// --- antialiased slices ---

// The reference's window rules, a model written from them: the first row is the coordinate's integer part
// (biased by 2^-25), one more when its top 24 fraction bits are not 0, less half the taps, at least 0; a
// window past the last row is moved back to end there; with fewer rows than taps it is the whole axis.
// Weights are the words' top 24 bits.
TEST(ResizeAntialiasedReference, WindowRules) {
    std::mt19937 rng(0xAA11u);
    struct Case {
        const char *what;
        Dims in;
        Axis h, w;
        std::uint32_t th, tw;
    };
    // With 2 taps, a start of 2.0 gives first row 2 + 0 - 1 = 1, while 2.25 gives 2 + 1 - 1 = 2.
    // With 7 rows and 4 taps, a start of 6 gives 4, moved back to 3 because 4 + 4 passes the end.
    const Case cases[] = {
        {"a zero fraction starts a row early", {1, 6, 5, 3}, {3, kOne, 2 * kOne}, {2, 2 * kOne, 0}, 2, 2},
        {"a fraction starts at the integer part",
         {1, 6, 5, 3},
         {3, kOne, 2 * kOne + kOne / 4},
         {2, kOne, kOne / 2},
         2,
         2},
        {"a start before row 0 clamps to 0", {2, 6, 5, 2}, {2, 2 * kOne, -kOne}, {2, 2 * kOne, 0}, 4, 3},
        {"a window past the last row moves back", {1, 7, 9, 2}, {2, kOne, 6 * kOne}, {3, 3 * kOne, 2 * kOne}, 4, 4},
        {"fewer rows than taps: the whole axis", {1, 2, 3, 2}, {2, kOne / 2, 0}, {2, kOne, 0}, 4, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> in(fx::count(c.in));
        for (auto &v : in)
            v = float(std::uniform_int_distribution<int>(-40, 40)(rng)) / 4;
        // The weights are random over the full 32 bits and do not sum to 1, so a result that
        // normalized them, or let the low 8 bits count, would differ from the model.
        std::vector<std::int32_t> wh(c.th * c.h.count), ww(c.tw * c.w.count);
        for (auto &w : wh)
            w = std::int32_t(std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFFFF)(rng));
        for (auto &w : ww)
            w = std::int32_t(std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFFFF)(rng));
        auto first = [](std::int64_t start, std::int64_t step, std::uint32_t o, std::uint32_t taps, std::uint32_t n) {
            // 128 is half of the lowest fraction bit kept. A coordinate just under a whole row,
            // with low word 0xFFFFFFF0, carries into the integer part and then counts as having no
            // fraction.
            const std::int64_t c = start + 128 + std::int64_t(o) * step;
            std::int64_t f = (c >> 32) + (((std::uint32_t(c) >> 8) != 0) ? 1 : 0) - taps / 2;
            // The order matters: clamp at 0, move back from the end, then clamp again. With 2 rows
            // and 4 taps the move gives 2 - 4 = -2, which only the last clamp brings back to 0.
            f = std::max<std::int64_t>(f, 0);
            if (f + taps > n) f = std::int64_t(n) - taps;
            return std::max<std::int64_t>(f, 0);
        };
        // The cast to unsigned comes before the shift, so a word with its top bit set is a weight
        // of 1/2 or more and not a negative one.
        auto weight = [](std::int32_t w) { return double(std::uint32_t(w) >> 8) / 16777216.0; };
        std::vector<float> want;
        for (std::uint32_t b = 0; b < c.in[0]; ++b)
            for (std::uint32_t oh = 0; oh < c.h.count; ++oh)
                for (std::uint32_t ow = 0; ow < c.w.count; ++ow)
                    for (std::uint32_t d = 0; d < c.in[3]; ++d) {
                        const std::int64_t h0 = first(c.h.start, c.h.step, oh, c.th, c.in[1]);
                        const std::int64_t w0 = first(c.w.start, c.w.step, ow, c.tw, c.in[2]);
                        double v = 0;
                        // When the axis is shorter than the window, only the leading weights are
                        // used, yet the stride stays th: with 2 rows and 4 taps, output 1 reads
                        // weights 4 and 5.
                        for (std::uint32_t i = 0; i < std::min(c.th, c.in[1]); ++i)
                            for (std::uint32_t j = 0; j < std::min(c.tw, c.in[2]); ++j)
                                v += weight(wh[c.th * oh + i]) * weight(ww[c.tw * ow + j]) *
                                     in[((std::size_t(b) * c.in[1] + h0 + i) * c.in[2] + w0 + j) * c.in[3] + d];
                        want.push_back(float(v));
                    }
        fx::OpTester t("ResizeBilinearAA_slice@t*2.fi*4");
        t.input(fx::TensorArg("ff", c.in).data(in))
            .param(descriptor(c.h, c.in[1]))
            .param(descriptor(c.w, c.in[2]))
            .param(fx::TensorArg("fi", {1, 1, c.h.count, c.th}).data(wh))
            .param(fx::TensorArg("fi", {1, 1, c.w.count, c.tw}).data(ww))
            .output(fx::TensorArg("ff", {c.in[0], c.h.count, c.w.count, c.in[3]}).data(want))
            .tolerance(1e-4);
        EXPECT_TRUE(t.run());
    }
}

// Only the height weights are short: 1 x 4 words where 2 outputs of 4 taps need 8. The width holds
// its full 8, so one short axis is enough for the refusal, and the line reports both counts.
TEST(ResizeAntialiasedReference, ShortWeightsAnswer7) {
    support::LogCapture log;
    fx::OpTester t("ResizeBilinearAA_slice@t*2.fi*4");
    t.input(fx::TensorArg("ff", {1, 4, 4, 1}).data(std::vector<float>(16, 1.0f)))
        .param(descriptor({2, 2 * kOne, kHalf}, 4))
        .param(descriptor({2, 2 * kOne, kHalf}, 4))
        .param(fx::TensorArg("fi", {1, 1, 1, 4}).data(std::vector<std::int32_t>(4, 1 << 30)))
        .param(fx::TensorArg("fi", {1, 1, 2, 4}).data(std::vector<std::int32_t>(8, 1 << 30)))
        .output(fx::TensorArg("ff", {1, 2, 2, 1}))
        .expect_status(7);
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains("resize_bilinear_general:247::ERROR:antialias weights hold 4 and 8 words, the slice "
                             "needs 8 and 8\n"))
        << log.all();
}

// The special form: the exact window sum of the packed byte weights over 65536, truncated, then requantized
// when the quantizations differ; each ratio's window starts at R + s o - s + 1 (R the start's integer part;
// 0 for the half kernel).
TEST(ResizeAntialiasedSpecial, EqualsTheWindowSum) {
    std::mt19937 rng(0xAA5Eu);
    struct Case {
        const char *what;
        std::uint32_t s;
        Dims in;
        std::uint32_t ho, wo;
        std::int32_t out_off = 9;
    };
    const Case cases[] = {
        {"half", 2, {1, 32, 32, 32}, 16, 16},
        {"half of 2 batches, odd depth", 2, {2, 6, 10, 3}, 3, 5},
        {"quarter", 4, {1, 16, 20, 40}, 4, 5},
        {"an eighth", 8, {1, 16, 24, 4}, 2, 3},
        {"half, requantized", 2, {1, 8, 8, 40}, 4, 4, 30},
    };
    for (const char *key : {"ResizeBilinearAA_slice_special@cB*2.fi*4", "ResizeBilinearAA_slice_special@CB*2.fi*4"}) {
        SCOPED_TRACE(key);
        // The letter after the @ tells the two keys apart and gives the type code the tensors must
        // carry.
        const char *code = key[std::string(key).find('@') + 1] == 'c' ? "cB" : "CB";
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const Codes in = random_codes(rng, c.in, 255);
            // The centred start for a ratio s: 0.5 for 2, 1.5 for 4 and 3.5 for 8.
            const std::int64_t start = std::int64_t(c.s / 2 - 1) * kOne + kHalf; // s / 2 - 1 / 2
            const Axis h{c.ho, std::int64_t(c.s) * kOne, start}, w{c.wo, std::int64_t(c.s) * kOne, start};
            // Each output has 2 s weight bytes. Height holds exactly ho outputs, but width is
            // filled up to a multiple of 8: 5 columns at ratio 2 need 8 * 4 = 32 bytes, not 20.
            const std::vector<std::uint8_t> hb = fx::resize::aa_bytes(c.s, c.ho),
                                            wb = fx::resize::aa_bytes(c.s, (c.wo + 7) / 8 * 8);
            const std::int64_t r0 = c.s == 2 ? 0 : start >> 32;
            const fx::resize::Words q = fx::resize::requant_words(1.0f, 9, c.out_off);
            Codes want{c.in[0], c.ho, c.wo, c.in[3], {}};
            for (std::uint32_t b = 0; b < c.in[0]; ++b)
                for (std::uint32_t oh = 0; oh < c.ho; ++oh)
                    for (std::uint32_t ow = 0; ow < c.wo; ++ow)
                        for (std::uint32_t d = 0; d < c.in[3]; ++d) {
                            std::uint64_t sum = 0;
                            // The window spans 2 s inputs per axis around the output's centre. At
                            // ratio 4 and output 0 the origin is 1, so the rows are -2 to 5,
                            // centred on 1.5, and the negative ones repeat row 0.
                            for (std::uint32_t t = 0; t < 2 * c.s; ++t)
                                for (std::uint32_t u = 0; u < 2 * c.s; ++u) {
                                    auto clamp = [](std::int64_t v, std::uint32_t n) {
                                        return std::uint32_t(std::clamp<std::int64_t>(v, 0, n - 1));
                                    };
                                    const std::uint32_t y = clamp(r0 + std::int64_t(c.s) * oh - (c.s - 1) + t, c.in[1]);
                                    const std::uint32_t x = clamp(r0 + std::int64_t(c.s) * ow - (c.s - 1) + u, c.in[2]);
                                    sum +=
                                        std::uint64_t(hb[2 * c.s * oh + t]) * wb[2 * c.s * ow + u] * in.at(b, y, x, d);
                                }
                            // 65536 is 256 squared, so weights summing to 256 on each axis leave a
                            // flat area unchanged. The code is truncated and capped at 255 before
                            // requantizing, since requantize takes a code and not the wider sum.
                            const auto code = std::uint32_t(std::min<std::uint64_t>(sum / 65536, 255));
                            want.v.push_back(q.requant ? fx::resize::requantize(code, q.scale, q.offset, false) : code);
                        }
            fx::OpTester t(key);
            const fx::TensorArg src = coded(code, 1, in, 0.25f, 9);
            if (src.facts().blocked())
                t.param(src);
            else
                t.input(src);
            t.param(descriptor(h, c.in[1]))
                .param(descriptor(w, c.in[2]))
                .param(words(fx::resize::pack_bytes(hb)))
                .param(words(fx::resize::pack_bytes(wb)))
                .output(coded(code, 1, want, 0.25f, c.out_off))
                .guard_buffers();
            EXPECT_TRUE(t.run());
        }
    }
}

// What no kernel serves, or what the weights cannot cover, answers 7 with its line and writes nothing.
TEST(ResizeAntialiasedSpecial, RefusalsAnswer7) {
    struct Case {
        const char *what;
        std::int64_t step, start;
        std::uint32_t weight_outputs;
        std::string line;
    };
    // The first two cases also carry fewer width bytes than 4 columns need, yet expect the kernel
    // line, so the kernel is checked before the weights. In the third, 2 outputs of 4 bytes give
    // 8, against 4 * 4 = 16 for the rows and 8 * 4 = 32 for the columns filled up to 8.
    const Case cases[] = {
        {"half from a start of 0", 2 * kOne, 0, 4,
         "resize_bilinear_general:1995::ERROR:No special impl for qu8 with wscale: 0x200000000, hoffst: 0x0\n"},
        {"a ratio of 3", 3 * kOne, kOne, 4,
         "resize_bilinear_general:1995::ERROR:No special impl for qu8 with wscale: 0x300000000, hoffst: 0x0\n"},
        {"weights for 2 of 4 rows", 2 * kOne, kHalf, 2,
         "resize_bilinear_general:1998::ERROR:antialias weights hold 8 and 8 bytes, the slice needs 16 and 32\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        // random_codes needs an lvalue generator; dereferencing the temporary pointer gives one
        // that lives until the end of this statement.
        const Codes in = random_codes(*std::make_unique<std::mt19937>(3), {1, 8, 8, 32}, 255);
        // The expected output is 4 * 4 * 32 = 512 zeros, and compare_on_failure has it compared
        // although the status is 7.
        const Codes out{1, 4, 4, 32, std::vector<std::uint32_t>(512, 0)};
        const std::vector<std::uint8_t> b = fx::resize::aa_bytes(2, c.weight_outputs);
        fx::OpTester t("ResizeBilinearAA_slice_special@CB*2.fi*4");
        t.param(coded("CB", 1, in, 0.25f, 9))
            .param(descriptor({4, c.step, c.start}, 8))
            .param(descriptor({4, c.step, c.start}, 8))
            .param(words(fx::resize::pack_bytes(b)))
            .param(words(fx::resize::pack_bytes(b)))
            .output(coded("CB", 1, out, 0.25f, 9))
            .expect_status(7)
            .compare_on_failure();
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

// Compares the complete set in both directions, so a new variant of these ops fails here until it
// is listed, as does a lost one.
TEST(ResizeFixedRegistrations, EveryKeyIsRegistered) {
    std::vector<std::string> found;
    for (const char *op :
         {"ResizeBilinear_slice_special", "ResizeBilinear_slice.tcm_special", "ResizeBilinearAA_slice_special"})
        for (const std::string &k : fx::registered_variants(op))
            found.push_back(k);
    std::vector<std::string> want;
    for (const Form &f : kForms)
        want.push_back(f.key);
    want.push_back("ResizeBilinearAA_slice_special@cB*2.fi*4");
    want.push_back("ResizeBilinearAA_slice_special@CB*2.fi*4");
    EXPECT_EQ(fx::registered_variants("ResizeBilinearAA_slice"),
              std::vector<std::string>{"ResizeBilinearAA_slice@t*2.fi*4"});
    // Both lists are sorted because the order of registration is not part of what is checked.
    std::sort(found.begin(), found.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
}

} // namespace
