// The convolution input rearrangements through the operator tester: the stride-2 space-to-depth's kernel
// choice, odd-width flag and expected extents, its tiled form and dynamic form; the first-layer im2col's two
// shape regimes and kernel choice; weights_for_im2col's rows and padding; the 3x3 stride-4 space-to-depth and
// its weights; and the operands the kernels cannot serve, refused with nothing written. Expected values come
// from the window formulas written here over NHWC codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// NHWC codes of one image.
struct Codes {
    // Rows, columns and channels of the one image. The batch is fixed at 1, and arg() adds that
    // dimension.
    std::uint32_t h = 0, w = 0, d = 0;
    std::vector<std::uint32_t> v;
    // The first factor is widened to size_t so the product is not formed in 32 bits. The elements
    // start at 0.
    Codes(std::uint32_t h_, std::uint32_t w_, std::uint32_t d_) : h(h_), w(w_), d(d_), v(std::size_t{h_} * w_ * d_) {}
    // Unchecked, unlike get(): an x of w or more lands in the next row. With w = 9 and d = 3,
    // at(1, 0, 2) is element (1 * 9 + 0) * 3 + 2 = 29.
    std::uint32_t &at(std::uint32_t y, std::uint32_t x, std::uint32_t c) { return v[(std::size_t{y} * w + x) * d + c]; }
    // Code 0 outside the image and past its depth.
    std::uint32_t get(long y, long x, long c) const {
        // The extents are cast to long so that a negative coordinate compares as negative instead
        // of wrapping. Reads past the far edge are normal: a 9-wide image at stride 2 asks for
        // column 2 * 4 + 1 = 9 in its last window and gets 0.
        if (y < 0 || x < 0 || y >= long(h) || x >= long(w) || c >= long(d)) return 0;
        return v[(std::size_t(y) * w + std::size_t(x)) * d + std::size_t(c)];
    }
    // Each code is narrowed to E, so the codes must already fit it. The callers keep to that
    // through the `top` they give random_codes.
    template <typename E> std::vector<E> as() const { return std::vector<E>(v.begin(), v.end()); }
};

// Gives codes 0 to top - 1. The generator is taken by reference, so successive calls continue one
// sequence and a fixed seed makes the whole test repeatable.
Codes random_codes(std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint32_t top, std::mt19937 &g) {
    Codes c(h, w, d);
    for (auto &x : c.v)
        x = static_cast<std::uint32_t>(g() % top);
    return c;
}

// The window formula: out[y][x][32 (n k + dy ww + dx) + c] = in[s y + dy][s x + dx][32 k + c], the phase
// `delayed` reading one window step to the left.
Codes windows(const Codes &in, std::uint32_t wh, std::uint32_t ww, std::uint32_t s, int delayed, std::uint32_t rows,
              std::uint32_t cols) {
    // Depth is rounded up to whole blocks of 32: 3 channels take one block and 40 take two, so a
    // 2x2 window over 40 channels yields 4 * 2 * 32 = 256.
    const std::uint32_t n = wh * ww, blocks = (in.d + 31) / 32;
    Codes out(rows, cols, n * blocks * 32);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < cols; ++x)
            for (std::uint32_t k = 0; k < blocks; ++k)
                for (std::uint32_t p = 0; p < n; ++p)
                    for (std::uint32_t c = 0; c < 32; ++c) {
                        // Taps are counted along the window's rows. With ww = 2, p = 3 is (dy, dx)
                        // = (1, 1) and fills channels 96 to 127 of its group.
                        const std::uint32_t dy = p / ww, dx = p % ww;
                        // `delayed` is -1 for no delay, so dx is cast to int to keep the
                        // comparison signed. With delayed = 1 and s = 2, output column x takes its
                        // odd phase from input column 2 (x - 1) + 1, and output column 0 has none
                        // and gets 0.
                        const long xs = int(dx) == delayed ? long(x) - 1 : long(x);
                        // All taps of one input block come before the next block. With n = 4, k =
                        // 1, p = 2 and c = 5, the target is 32 * 6 + 5 = 197 and the source is
                        // channel 37.
                        out.at(y, x, 32 * (n * k + p) + c) =
                            xs < 0 ? 0 : in.get(long(s) * y + dy, long(s) * xs + dx, 32 * k + c);
                    }
    return out;
}

template <typename E>
fx::TensorArg arg(const char *code, const Codes &c, std::vector<std::uint32_t> pads = {}, std::int32_t offset = 0) {
    fx::TensorArg t(code, {1, c.h, c.w, c.d});
    // Inputs and expected outputs built here share one scale and, by default, one offset, so a
    // moved element keeps its code and can be compared directly.
    t.quant(0.5f, offset).data(c.as<E>());
    if (!pads.empty()) t.pad_before(pads);
    return t;
}

struct S2dCase {
    const char *what;
    const char *sig;
    bool sixteen;
    // sh and sw are only what the operator is told. The sampling step of the expected image is 2
    // in each case, even where sw is 3.
    std::uint32_t h, w, d, sh, sw;
    std::uint32_t wh, ww, rows, cols; // the window and the extent the operator must write
    int delayed;
    // A vector rather than a float, so that a switch of 0 can be told from no switch at all.
    std::vector<float> sw_switch; // the tiled form's switch (empty: the plain form)
};

TEST(SpaceToDepthOp, KernelChoiceAndExtents) {
    const char *b8 = "ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4", *h16 = "ConvLayer_SpaceToDepth_stride2.tcm@CH*2.s4";
    const char *b8t = "ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4.t",
               *h16t = "ConvLayer_SpaceToDepth_stride2.tcm@CH*2.s4.t";
    // Rows are ceil(h / 2). Columns are ceil(w / 2), plus one where the odd phase is delayed: 8
    // wide gives 5, the last holding input column 7. Strides (1, 3) appear in both forms on
    // purpose: the plain form expects a delayed 1x2 window, the tiled kernel an undelayed 2x2 one,
    // so a switch that is ignored shows in the shape.
    const S2dCase cases[] = {
        {"9 wide, 3 deep, strides (2, 2): width 5, depth 128", b8, false, 9, 9, 3, 2, 2, 2, 2, 5, 5, -1, {}},
        {"strides (1, 2): the 1x2 kernel, depth 2 ceil32(d)", b8, false, 8, 10, 40, 1, 2, 1, 2, 4, 5, -1, {}},
        {"strides (2, 1): the 2x1 kernel", b8, false, 7, 9, 32, 2, 1, 2, 1, 4, 5, -1, {}},
        {"strides (2, 3): odd width flag, the odd phase delayed", b8, false, 8, 9, 32, 2, 3, 2, 2, 4, 6, 1, {}},
        {"strides (1, 3): odd width flag through the 1x2 kernel", b8, false, 6, 8, 32, 1, 3, 1, 2, 3, 5, 1, {}},
        {"16-bit, strides (2, 2)", h16, true, 9, 7, 40, 2, 2, 2, 2, 5, 4, -1, {}},
        {"16-bit, strides (1, 2)", h16, true, 6, 9, 32, 1, 2, 1, 2, 3, 5, -1, {}},
        {"16-bit, strides (2, 1): 7 rows give 4", h16, true, 7, 8, 32, 2, 1, 2, 1, 4, 4, -1, {}},
        {"tiled form, switch 0: the plain form", b8t, false, 9, 9, 3, 2, 2, 2, 2, 5, 5, -1, {0.0f}},
        {"tiled form, switch 1: the tiled kernel at any stride", b8t, false, 8, 11, 32, 1, 3, 2, 2, 4, 6, -1, {1.0f}},
        {"16-bit tiled form, switch 1", h16t, true, 8, 7, 32, 2, 2, 2, 2, 4, 4, -1, {1.0f}},
    };
    // One generator runs through all the cases, so adding or reordering a case changes the input
    // of those after it.
    std::mt19937 g(0x52D0);
    for (const S2dCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Codes in = random_codes(c.h, c.w, c.d, c.sixteen ? 65536 : 256, g);
        // The constant 2 is the sampling step. The case's own strides act only through the window
        // and the delay chosen from them.
        const Codes want = windows(in, c.wh, c.ww, 2, c.delayed, c.rows, c.cols);
        const char *code = c.sixteen ? "CH" : "CB";
        fx::OpTester t(c.sig);
        // Only the input is given leading padding, which the operator has to follow. The output
        // keeps the default, because an origin inside one of its blocks is refused, as a later
        // test shows.
        if (c.sixteen)
            t.param(arg<std::uint16_t>(code, in, {0, 3, 1, 0})).output(arg<std::uint16_t>(code, want));
        else
            t.param(arg<std::uint8_t>(code, in, {0, 3, 5, 0})).output(arg<std::uint8_t>(code, want));
        // The strides travel as the dimensions of a tensor that is given no data. The filter
        // extents of the im2col tests are passed the same way.
        t.param(fx::TensorArg("s4", {1, c.sh, c.sw, 1}));
        // Only the names ending in .t take this third operand, so a case must pair such a name
        // with a non-empty switch.
        if (!c.sw_switch.empty()) t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data(c.sw_switch));
        EXPECT_TRUE(t.run());
    }
}

// At debug level each form logs its dims: the input's, the expected output's, the output's and its maximum.
TEST(SpaceToDepthOp, DebugLines) {
    std::mt19937 g(0x52D1);
    const Codes in = random_codes(9, 9, 3, 256, g);
    // One expected image serves both switch values: at strides (2, 2) the plain form also picks
    // the undelayed 2x2 window, so only the logged line tells the two apart.
    const Codes want = windows(in, 2, 2, 2, -1, 5, 5);
    for (float sw : {0.0f, 1.0f}) {
        // A new capture for each switch value, so that a line from the first run cannot satisfy
        // the check on the second.
        support::LogCapture log(11);
        fx::OpTester t("ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4.t");
        t.param(arg<std::uint8_t>("CB", in))
            .param(fx::TensorArg("s4", {1, 2, 2, 1}))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({sw}))
            .output(arg<std::uint8_t>("CB", want));
        EXPECT_TRUE(t.run());
        // The name after the prefix identifies the branch taken, so a run through the wrong form
        // fails here even with a correct image. The extents are ceil(9 / 2) = 5 and 4 * 32 = 128.
        const std::string line = sw == 0.0f ? "conv_tpl:42:>>> conv_stride2_s2d <<< in_dims=1x9x9x3 "
                                              "out_dims=1x5x5x128 (1x5x5x128) out_max=1x5x5x128\n"
                                            : "conv_tpl:157:>>> conv_stride2_s2d_wtile <<< in_dims=1x9x9x3 "
                                              "out_dims=1x5x5x128 (1x5x5x128) out_max=1x5x5x128\n";
        EXPECT_TRUE(log.contains(line)) << log.all();
    }
}

// The dynamic form sets [b, ceil(h / 2), ceil(w / 2), 4 ceil32(d)] and runs by the state; dims beyond the
// output's allocation fail with 103.
TEST(SpaceToDepthOp, DynamicForm) {
    const char *sig = "ConvLayer_SpaceToDepth_stride2.tcm_dyn@CB*2.s4.t";
    std::mt19937 g(0x52D2);
    const Codes in = random_codes(7, 9, 32, 256, g);
    {
        SCOPED_TRACE("an input below its maximum: partial, computed");
        const Codes want = windows(in, 2, 2, 2, -1, 4, 5);
        // The valid elements first, densely.
        std::vector<std::uint8_t> x(10 * 12 * 32, 0), y(5 * 6 * 128, 0);
        // The 7 * 9 * 32 = 2016 valid codes fill the front of a 10 * 12 * 32 = 3840 buffer with no
        // gaps for the maximum's wider rows. The rest stays 0.
        std::copy(in.v.begin(), in.v.end(), x.begin());
        std::copy(want.v.begin(), want.v.end(), y.begin());
        fx::OpTester t(sig);
        // Where two shapes are given, the first is the allocation and the second the current dims.
        // The output's must come out as ceil(7 / 2) = 4 by ceil(9 / 2) = 5.
        t.dynamic_shapes()
            .param(fx::TensorArg("CB", {1, 10, 12, 32}).quant(0.5f, 0).data(x), {1, 7, 9, 32})
            .param(fx::TensorArg("s4", {1, 2, 2, 1}))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}))
            .output(fx::TensorArg("CB", {1, 5, 6, 128}).quant(0.5f, 0).data(y), {1, 4, 5, 128});
        EXPECT_TRUE(t.run());
    }
    {
        SCOPED_TRACE("an output too small for the dims: 103");
        fx::OpTester t(sig);
        // The 7x9 input needs 4x5x128. The output given is 4x4x128, so rows and depth fit and the
        // width alone causes the failure.
        t.dynamic_shapes()
            .param(arg<std::uint8_t>("CB", in))
            .param(fx::TensorArg("s4", {1, 2, 2, 1}))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}))
            .output(fx::TensorArg("CB", {1, 4, 4, 128}).quant(0.5f, 0))
            .expect_status(103);
        EXPECT_TRUE(t.run());
    }
}

// Operands the kernels cannot serve: an output whose blocks cannot hold the expected extent, or whose valid
// origin lies inside a block. Refused with 7; the output is left as it was.
TEST(SpaceToDepthOp, OutputsThatCannotHoldTheImageAreRefused) {
    std::mt19937 g(0x52D3);
    const Codes in = random_codes(9, 9, 40, 256, g);
    struct Row {
        const char *what;
        Dims out;
        std::vector<std::uint32_t> pads;
    };
    // Each row breaks one condition. 40 channels need 4 * 64 = 256, so the first output is half as
    // deep as needed. The second has the right extents and fails only on its padding of one row.
    const Row rows[] = {
        {"depth 128 for 256 channels", {1, 5, 5, 128}, {}},
        {"origin inside a block", {1, 5, 5, 256}, {0, 1, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(1);
        fx::TensorArg out("CB", r.out);
        out.quant(0.5f, 0).data(std::vector<std::uint8_t>(fx::TensorArg("CB", r.out).elements(), 0x77));
        if (!r.pads.empty()) out.pad_before(r.pads);
        fx::OpTester t("ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4");
        t.param(arg<std::uint8_t>("CB", in)).param(fx::TensorArg("s4", {1, 2, 2, 1})).output(out).expect_status(7);
        EXPECT_TRUE(t.run());
        // A refusal must also be reported, but the wording is left open here.
        EXPECT_FALSE(log.lines().empty());
    }
}

// --- im2col ---

// The one-row formula (K <= 32) or the two-row form (t taps per group), channels past them 0.
Codes gathered(const Codes &in, std::uint32_t fh, std::uint32_t fw, std::uint32_t sh, std::uint32_t sw,
               std::uint32_t rows, std::uint32_t cols) {
    // K counts filter taps times input depth and selects the regime: 3x3x3 gives 27, which fits
    // one output pixel of 32 channels, while 7x7x3 gives 147 and does not.
    const std::uint32_t din = in.d, K = fh * fw * din;
    // t is how many taps of one filter row fit in 16 channels: all fw if they fit, otherwise 16 /
    // din rounded down. For 7 taps of depth 3, 21 is too many and t = 5.
    const std::uint32_t t = din * fw <= 16 ? fw : 16 / din;
    Codes out(rows, cols, 32);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < cols; ++x)
            for (std::uint32_t k = 0; k < 32; ++k) {
                // The two-row form gathers t columns from each of two adjacent rows and always
                // steps by 2, whatever sh and sw say. With din = 3 and t = 5, k = 20 is row 2y +
                // 1, column 2x + 1, channel 2. A window hanging over the edge reads zeros: the
                // 6x6x1 case's last column covers input columns 10 to 15 of 14.
                std::uint32_t v = 0;
                // In the one-row form k runs over channels, then columns, then rows of the filter.
                // With fw = 3 and din = 3, k = 14 is tap 4, which is row 1, column 1, channel 2.
                if (K <= 32 && k < K)
                    v = in.get(long(sh) * y + k / din / fw, long(sw) * x + k / din % fw, k % din);
                else if (K > 32 && k < 2 * t * din)
                    v = in.get(2L * y + k / (t * din), 2L * x + k % (t * din) / din, k % din);
                out.at(y, x, k) = v;
            }
    return out;
}

struct Im2colCase {
    const char *what;
    const char *sig;
    bool sixteen;
    std::uint32_t h, w, din, fh, fw, sh, sw;
    // For K <= 32 these are the windows that fit entirely, (h - fh) / sh + 1 and likewise for
    // width: 17x20 with a 3x3 filter at stride 2 gives 8x9. The two-row cases have more rows,
    // ceil(h / 2), since each output pixel holds only two input rows.
    std::uint32_t rows, cols; // the shape the regime gives
};

TEST(Im2colOp, ShapesAndKernels) {
    const char *b8 = "ConvLayer.opt.inconv_im2col@cB.fB.s4.t", *h16 = "ConvLayer.opt.inconv_im2col@cH.fH.s4.t";
    const Im2colCase cases[] = {
        {"3x3x3 stride 2 (K = 27)", b8, false, 17, 20, 3, 3, 3, 2, 2, 8, 9},
        {"3x3x3 stride 1", b8, false, 9, 11, 3, 3, 3, 1, 1, 7, 9},
        {"2x2x3 stride 2", b8, false, 9, 10, 3, 2, 2, 2, 2, 4, 5},
        {"3x3x1 stride 2", b8, false, 9, 10, 1, 3, 3, 2, 2, 4, 4},
        {"4x4x2 stride 4", b8, false, 12, 17, 2, 4, 4, 4, 4, 3, 4},
        {"5x5x1 stride 1: the general gather", b8, false, 9, 10, 1, 5, 5, 1, 1, 5, 6},
        {"3x2x4 strides (3, 1): the general gather", b8, false, 10, 9, 4, 3, 2, 3, 1, 3, 8},
        {"7x7x3 (K = 147): two rows, t = 5", b8, false, 15, 18, 3, 7, 7, 2, 2, 8, 7},
        {"6x6x1 (K = 36): two rows, t = 6", b8, false, 12, 14, 1, 6, 6, 2, 2, 6, 6},
        {"16-bit 3x3x3 stride 2", h16, true, 11, 12, 3, 3, 3, 2, 2, 5, 5},
        {"16-bit 4x4x1 stride 4", h16, true, 12, 13, 1, 4, 4, 4, 4, 3, 3},
        {"16-bit 3x3x3 stride 1", h16, true, 8, 9, 3, 3, 3, 1, 1, 6, 7},
        {"16-bit 3x3x1 stride 1", h16, true, 8, 9, 1, 3, 3, 1, 1, 6, 7},
        {"16-bit 2x2x1 stride 2", h16, true, 8, 9, 1, 2, 2, 2, 2, 4, 4},
        {"16-bit 2x3x2 stride 1: the general gather", h16, true, 7, 8, 2, 2, 3, 1, 1, 6, 6},
    };
    std::mt19937 g(0x12C4);
    for (const Im2colCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Codes in = random_codes(c.h, c.w, c.din, c.sixteen ? 65536 : 256, g);
        const Codes want = gathered(in, c.fh, c.fw, c.sh, c.sw, c.rows, c.cols);
        fx::OpTester t(c.sig);
        if (c.sixteen)
            t.input(arg<std::uint16_t>("fH", in)).output(arg<std::uint16_t>("cH", want));
        else
            t.input(arg<std::uint8_t>("fB", in)).output(arg<std::uint8_t>("cB", want));
        // The gather needs only the filter's extents, so no weights are passed. Their matching
        // order is tested separately under weights_for_im2col.
        t.param(fx::TensorArg("s4", {1, c.fh, c.fw, c.din})).param(fx::TensorArg("s4", {1, c.sh, c.sw, 1}));
        EXPECT_TRUE(t.run_each_variant());
        // The TCM names of the same element type.
        const std::vector<std::string> tcm =
            c.sixteen ? std::vector<std::string>{"ConvLayer.opt.inconv_im2col.tcm@CH.FH.s4.t",
                                                 "ConvLayer.opt.inconv_im2col.tcmout@CH.fH.s4.t"}
                      : std::vector<std::string>{"ConvLayer.opt.inconv_im2col.tcm@CB.FB.s4.t",
                                                 "ConvLayer.opt.inconv_im2col.tcmout@CB.fB.s4.t"};
        for (const std::string &sig : tcm) {
            SCOPED_TRACE(sig);
            // recode_for works on a copy, so each name starts from the plain operands and not from
            // those recoded for the name before it.
            fx::OpTester v = t;
            // A failure here leaves the whole test, so the remaining cases do not run. Without
            // recoded operands the run below would mean nothing.
            ASSERT_TRUE(v.recode_for(sig));
            EXPECT_TRUE(v.op(sig).run());
        }
    }
}

// The dynamic form sets the regime's dims (the output's depth for K <= 32, 2 din t beyond).
TEST(Im2colOp, DynamicForm) {
    std::mt19937 g(0x12C5);
    const Codes in = random_codes(15, 18, 3, 256, g);
    {
        SCOPED_TRACE("K = 27");
        fx::OpTester t("ConvLayer.opt.inconv_im2col.tcm_dyn@CB.FB.s4.t");
        // 15x18 with a 3x3 filter at stride 2 gives 7x8. The output keeps its full depth of 32
        // although only 27 channels carry data.
        t.dynamic_shapes()
            .input(arg<std::uint8_t>("FB", in))
            .param(fx::TensorArg("s4", {1, 3, 3, 3}))
            .param(fx::TensorArg("s4", {1, 2, 2, 1}))
            .output(arg<std::uint8_t>("CB", gathered(in, 3, 3, 2, 2, 7, 8)));
        EXPECT_TRUE(t.run());
    }
    {
        SCOPED_TRACE("K = 147: 2 din t = 30 channels");
        const Codes want = gathered(in, 7, 7, 2, 2, 8, 7);
        // Drops channels 30 and 31, which are 0 in this form, and so tightens the packing: pixel
        // (0, 1) now starts at code 30 instead of 32. Copying `want` directly would misplace
        // everything after the first pixel.
        Codes thirty(want.h, want.w, 30);
        for (std::uint32_t y = 0; y < want.h; ++y)
            for (std::uint32_t x = 0; x < want.w; ++x)
                for (std::uint32_t k = 0; k < 30; ++k)
                    thirty.at(y, x, k) = want.get(y, x, k);
        // Sized for the allocated depth of 32, 1792 codes. The 8 * 7 * 30 = 1680 valid ones go in
        // front.
        std::vector<std::uint8_t> y(8 * 7 * 32, 0);
        std::copy(thirty.v.begin(), thirty.v.end(), y.begin());
        fx::OpTester t("ConvLayer.opt.inconv_im2col.tcm_dyn@CB.FB.s4.t");
        t.dynamic_shapes()
            .input(arg<std::uint8_t>("FB", in))
            .param(fx::TensorArg("s4", {1, 7, 7, 3}))
            .param(fx::TensorArg("s4", {1, 2, 2, 1}))
            .output(fx::TensorArg("CB", {1, 8, 7, 32}).quant(0.5f, 0).data(y), {1, 8, 7, 30});
        EXPECT_TRUE(t.run());
    }
}

// A 4x4 stride-4 filter of three channels has no gather (the 4x4 kernel serves depths 1 and 2 and the
// two-row form computes stride 2), nor has a 16-bit filter past 32 taps: refused with 7, nothing written.
TEST(Im2colOp, FiltersWithoutAGatherAreRefused) {
    std::mt19937 g(0x12C6);
    struct Row {
        const char *what;
        const char *sig;
        bool sixteen;
        std::uint32_t din, f, s;
    };
    // Both filters exceed 32 channels, 4 * 4 * 3 = 48 and 7 * 7 * 3 = 147, so the one-row form
    // cannot take them.
    const Row rows[] = {
        {"4x4x3 at stride 4", "ConvLayer.opt.inconv_im2col@cB.fB.s4.t", false, 3, 4, 4},
        {"16-bit 7x7x3", "ConvLayer.opt.inconv_im2col@cH.fH.s4.t", true, 3, 7, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Codes in = random_codes(16, 16, r.din, 256, g);
        support::LogCapture log(1);
        fx::OpTester t(r.sig);
        // The fills below hold 512 codes, which is 4 * 4 * 32. Changing these dims means changing
        // that count as well.
        const Dims od{1, 4, 4, 32};
        if (r.sixteen)
            t.input(arg<std::uint16_t>("fH", in))
                .output(fx::TensorArg("cH", od).quant(0.5f, 0).data(std::vector<std::uint16_t>(512, 0x7777)));
        else
            t.input(arg<std::uint8_t>("fB", in))
                .output(fx::TensorArg("cB", od).quant(0.5f, 0).data(std::vector<std::uint8_t>(512, 0x77)));
        t.param(fx::TensorArg("s4", {1, r.f, r.f, r.din}))
            .param(fx::TensorArg("s4", {1, r.s, r.s, 1}))
            .expect_status(7);
        EXPECT_TRUE(t.run());
        EXPECT_FALSE(log.lines().empty());
    }
}

// --- weights_for_im2col ---

// Input [fh, fw, din, dout] into [H', W', K', dout]: the one-row order for K <= 32, the two-row groups
// beyond; every other row the output's zero point.
std::vector<std::uint32_t> im2col_weights(const std::vector<std::uint32_t> &w, std::uint32_t fh, std::uint32_t fw,
                                          std::uint32_t din, std::uint32_t dout, std::uint32_t H, std::uint32_t W,
                                          std::uint32_t Kp, std::uint32_t z) {
    std::vector<std::uint32_t> out(std::size_t{H} * W * Kp * dout, z);
    // Reads the weights as [fh, fw, din, dout] with the output channel varying fastest.
    auto src = [&](std::uint32_t y, std::uint32_t x, std::uint32_t c, std::uint32_t o) {
        return w[((std::size_t{y} * fw + x) * din + c) * dout + o];
    };
    // K and t must be computed exactly as in gathered(): weight row k is multiplied by channel k
    // of the gathered image, so both sides need the same regime and grouping.
    const std::uint32_t K = fh * fw * din, t = din * fw <= 16 ? fw : 16 / din;
    for (std::uint32_t r = 0; r < H; ++r)
        for (std::uint32_t g = 0; g < W; ++g)
            for (std::uint32_t k = 0; k < Kp; ++k)
                for (std::uint32_t o = 0; o < dout; ++o) {
                    std::uint32_t v = z;
                    if (K <= 32) {
                        if (k < K) v = src(k / din / fw, k / din % fw, k % din, o);
                    } else if (k < 2 * t * din) {
                        // Row r of the result covers filter rows 2r and 2r + 1, and group g starts
                        // at filter column 2g. With t = 5 and din = 3, r = 2, g = 1 and k = 26
                        // give half = 1 and j = 3, hence y = 5, x = 5, channel 2.
                        const std::uint32_t half = k / (t * din), j = k % (t * din) / din, y = 2 * r + half,
                                            x = 2 * g + j;
                        // Group g > 0 takes the two columns after those of the groups before it.
                        const bool covered = g == 0 || j + 2 >= t;
                        // The last group row can run past the filter: with fh = 7 and r = 3, the
                        // second half asks for row 7. It keeps the zero point, which stands for a
                        // weight of 0.
                        if (covered && y < fh && x < fw) v = src(y, x, k % din, o);
                    }
                    out[((std::size_t{r} * W + g) * Kp + k) * dout + o] = v;
                }
    return out;
}

TEST(Im2colWeightsOp, RowsOfBothForms) {
    struct Row {
        const char *what;
        bool sixteen;
        std::uint32_t fh, fw, din, dout, H, W;
    };
    // H is ceil(fh / 2), since each row holds two filter rows. W is the number of groups needed to
    // reach the last column: 7 columns at t = 5 take two, 6 columns at t = 6 take one.
    const Row rows[] = {
        {"K = 27, K' = 32: rows 27-31 the zero point", false, 3, 3, 3, 32, 1, 1},
        {"K = 147: four rows of two groups", false, 7, 7, 3, 40, 4, 2},
        {"16-bit K = 16", true, 4, 4, 1, 32, 1, 1},
        {"16-bit K = 36, t = 6", true, 6, 6, 1, 32, 3, 1},
    };
    std::mt19937 g(0x12C7);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Differs from the input's offset of 9, so padding with the wrong tensor's zero point, or
        // with plain 0, shows up.
        const std::uint32_t z = r.sixteen ? 40000 : 117;
        std::vector<std::uint32_t> w(std::size_t{r.fh} * r.fw * r.din * r.dout);
        for (auto &v : w)
            v = static_cast<std::uint32_t>(g() % (r.sixteen ? 65536 : 256));
        const std::vector<std::uint32_t> want = im2col_weights(w, r.fh, r.fw, r.din, r.dout, r.H, r.W, 32, z);
        // K' is 32 in each case, so the one-row filters with K of 27 and 16 leave rows to be
        // padded.
        const Dims wd{r.fh, r.fw, r.din, r.dout}, od{r.H, r.W, 32, r.dout};
        fx::OpTester t(r.sixteen ? "ConvLayer.opt.weights_for_im2col@fH*2" : "ConvLayer.opt.weights_for_im2col@fB*2");
        if (r.sixteen)
            t.param(fx::TensorArg("fH", wd).quant(1.0f, 9).data(std::vector<std::uint16_t>(w.begin(), w.end())))
                .output(fx::TensorArg("fH", od)
                            .quant(1.0f, static_cast<std::int32_t>(z))
                            .data(std::vector<std::uint16_t>(want.begin(), want.end())));
        else
            t.param(fx::TensorArg("fB", wd).quant(1.0f, 9).data(std::vector<std::uint8_t>(w.begin(), w.end())))
                .output(fx::TensorArg("fB", od)
                            .quant(1.0f, static_cast<std::int32_t>(z))
                            .data(std::vector<std::uint8_t>(want.begin(), want.end())));
        EXPECT_TRUE(t.run());
    }
}

// --- 3x3 stride 4 ---

TEST(ThreeByThreeStrideFourOp, SpaceToDepthOfEveryElementType) {
    struct Row {
        const char *sig, *code;
        bool sixteen;
    };
    const Row rows[] = {{"ConvLayer.opt.conv3x3s4_s2d@cB*2", "cB", false},
                        {"ConvLayer.opt.conv3x3s4_s2d@cH*2", "cH", true},
                        {"ConvLayer.opt.conv3x3s4_s2d@ce*2", "ce", true}};
    std::mt19937 g(0x3340);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sig);
        // Half-precision codes of finite values, so that the comparison of the moved elements is exact.
        const Codes in = random_codes(15, 14, 40, r.sixteen ? 0x7800 : 256, g);
        // Only whole windows count: (15 - 3) / 4 + 1 = 4 rows and (14 - 3) / 4 + 1 = 3 columns.
        // Every fourth row and column falls between the windows and is not read. The depth is 9 *
        // 64 = 576.
        const Codes want = windows(in, 3, 3, 4, -1, 4, 3);
        fx::OpTester t(r.sig);
        if (r.sixteen)
            t.param(arg<std::uint16_t>(r.code, in, {0, 2, 1, 0})).output(arg<std::uint16_t>(r.code, want));
        else
            t.param(arg<std::uint8_t>(r.code, in, {0, 2, 3, 0})).output(arg<std::uint8_t>(r.code, want));
        EXPECT_TRUE(t.run());
        // The TCM form of the same element type.
        const std::string tcm =
            "ConvLayer.opt.conv3x3s4_s2d.tcm@" + std::string(1, char(r.code[0] - 32)) + r.code[1] + "*2";
        // The name built above raises the code's first letter by subtracting 32, its ASCII
        // distance to the capital: cB becomes CB. The copy leaves t as it was.
        fx::OpTester v = t;
        ASSERT_TRUE(v.recode_for(tcm));
        EXPECT_TRUE(v.op(tcm).run()) << tcm;
    }
}

TEST(ThreeByThreeStrideFourOp, WeightsInTheSpaceToDepthOrder) {
    // 40 channels round up to 64, times 9 taps gives 576 rows, the same depth the space-to-depth
    // test expects for 40 channels. A dout of 33 runs one past a group of 32.
    const std::uint32_t din = 40, dout = 33, rows = 64 * 9;
    std::mt19937 g(0x3341);
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "fp16" : "u8");
        std::vector<std::uint32_t> w(9 * din * dout);
        for (auto &v : w)
            v = static_cast<std::uint32_t>(g() % (half ? 0x7800 : 256));
        // The padding must stand for a weight of 0: code 0 in half precision, the zero point 91 in
        // 8 bits.
        const std::uint32_t pad = half ? 0 : 91;
        // Filling first covers the rows the loop below never reaches, those of channels 40 to 63:
        // 24 * 9 = 216 of the 576.
        std::vector<std::uint32_t> want(std::size_t{rows} * dout, pad);
        // Follows the channel order of windows() with n = 9, so that weights and rearranged input
        // line up. For c = 35 and p = 2 the row is 288 + 64 + 3 = 355, and windows() gives 32 * (9
        // + 2) + 3 = 355.
        for (std::uint32_t c = 0; c < din; ++c)
            for (std::uint32_t p = 0; p < 9; ++p)
                for (std::uint32_t o = 0; o < dout; ++o)
                    want[((c / 32) * 32 * 9 + p * 32 + c % 32) * dout + o] = w[(std::size_t{p} * din + c) * dout + o];
        const Dims wd{3, 3, din, dout}, od{1, 1, rows, dout};
        fx::OpTester t(half ? "ConvLayer.opt.conv3x3s4_weights@fe*2" : "ConvLayer.opt.conv3x3s4_weights@fB*2");
        if (half)
            t.param(fx::TensorArg("fe", wd).data(std::vector<std::uint16_t>(w.begin(), w.end())))
                .output(fx::TensorArg("fe", od).data(std::vector<std::uint16_t>(want.begin(), want.end())));
        else
            t.param(fx::TensorArg("fB", wd).quant(1.0f, 91).data(std::vector<std::uint8_t>(w.begin(), w.end())))
                .output(
                    fx::TensorArg("fB", od).quant(1.0f, 91).data(std::vector<std::uint8_t>(want.begin(), want.end())));
        EXPECT_TRUE(t.run());
    }
}

} // namespace
