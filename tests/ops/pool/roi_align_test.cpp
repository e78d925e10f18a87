// Region-of-interest align through the engine: the reference forms over generic tensors against a model of
// the float-cursor sampling (samples more than a pixel outside weigh nothing but count, linear
// extrapolation in (-1, 0)), and the split form's Pre against a table written from the sample-table rule.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ops/pool/roi_box.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/real_store.h"
#include "support/rng.h"
#include "support/roi_operands.h"

namespace {

using fx::TensorArg;
using fx::roi::BoxF;
using Dims = std::vector<std::uint32_t>;
// An operator's 255 reaches the caller as a failed execution.
constexpr int kFailed = -1;

// One box set for the cursor model and the operator alike. batch[k] names the feature map that
// boxes[k] samples, so the two lists run in parallel. Boxes are written x1, y1, x2, y2. An sy or
// sx of 0 asks for an adaptive sample count on that axis alone.
struct AlignCase {
    const char *what;
    Dims feat; // B, H, W, D
    std::vector<BoxF> boxes;
    std::vector<std::int32_t> batch;
    float ratio_h, ratio_w;
    int sy, sx, out_h, out_w;
};

// The reference's sampling, written from its statement: a float cursor per axis decides the samples, each
// sample's bilinear footprint reads rows and columns clamped to the map (a negative floor as 0), samples
// beyond [-1, H] x [-1, W] add nothing, and the bin's sum is divided by ny * nx.
void align_model(const AlignCase &c, const TensorArg &feat, TensorArg &out) {
    const int B = int(c.feat[0]), H = int(c.feat[1]), W = int(c.feat[2]), D = int(c.feat[3]);
    (void)B;
    // Flat index of a B, H, W, D tensor with depth running fastest. It checks no bounds, so
    // callers clamp the row and column first and pass a batch index below B.
    const auto f = [&](int b, int h, int w, int d) { return feat.real(((std::size_t(b) * H + h) * W + w) * D + d); };
    for (std::size_t k = 0; k < c.boxes.size(); ++k) {
        // Only the box geometry comes from the shared helper: the origin, the bin size and the
        // counts ny and nx. Which samples are taken and how they are weighted is worked out below.
        const fx::roi::MappedBox m = fx::roi::map_box(c.boxes[k], c.ratio_h, c.ratio_w, c.out_h, c.out_w, c.sy, c.sx);
        // A bin 2.5 high with 3 sample rows steps by 0.8333. The step stays a float, as does the
        // cursor, because accumulated float rounding is part of the behaviour being modelled.
        const float step_y = m.bin_h / float(m.ny), step_x = m.bin_w / float(m.nx);
        for (int ph = 0; ph < c.out_h; ++ph)
            for (int pw = 0; pw < c.out_w; ++pw) {
                std::vector<double> acc(D, 0.0);
                // Both edges of a bin come from its index rather than from the previous bin's end,
                // so error does not build up across bins. fma rounds once; a separate multiply and
                // add could land on a neighbouring float.
                const float y0 = std::fma(m.bin_h, float(ph), m.y1), y_end = std::fma(m.bin_h, float(ph + 1), m.y1);
                const float x0 = std::fma(m.bin_w, float(pw), m.x1), x_end = std::fma(m.bin_w, float(pw + 1), m.x1);
                // The cursor starts half a step in and stops at the bin's end, not after ny turns.
                // With a bin of 2.5 and step 0.8333 the offsets are 0.417, 1.25 and 2.083; the
                // next, 2.917, is past the end.
                for (float y = step_y * 0.5f + y0; y < y_end; y += step_y)
                    for (float x = step_x * 0.5f + x0; x < x_end; x += step_x) {
                        // The limits are H and W, not H - 1 and W - 1, so a sample up to one pixel
                        // past the last row or column still counts and takes the edge value.
                        if (y < -1 || y > H || x < -1 || x > W) continue;
                        const int yl = std::max(0, int(std::floor(y))), xl = std::max(0, int(std::floor(x)));
                        // The fraction is taken against the floor after it was raised to 0, which
                        // is what extrapolates: y = -0.4 gives yl = 0 and ly = -0.4, hence weights
                        // 1.4 on row 0 and -0.4 on row 1. Clamping y itself would give 1 and 0.
                        const double ly = double(y) - yl, lx = double(x) - xl;
                        // The upper clamp comes after the fraction. At y = H - 0.5 both rows
                        // become H - 1 with weights 0.5 and 0.5, which add up to the edge value;
                        // at y = H the whole weight falls on r0, again row H - 1.
                        const int r0 = std::min(yl, H - 1), r1 = std::min(yl + 1, H - 1);
                        const int c0 = std::min(xl, W - 1), c1 = std::min(xl + 1, W - 1);
                        for (int d = 0; d < D; ++d)
                            acc[d] += (1 - ly) * (1 - lx) * f(c.batch[k], r0, c0, d) +
                                      (1 - ly) * lx * f(c.batch[k], r0, c1, d) +
                                      ly * (1 - lx) * f(c.batch[k], r1, c0, d) + ly * lx * f(c.batch[k], r1, c1, d);
                    }
                // The divisor is the nominal count, not the number of samples added, so a bin
                // partly outside the map fades towards 0. With 2x2 samples of which one is inside,
                // the result is a quarter of that sample.
                for (int d = 0; d < D; ++d)
                    fx::store_real(out, ((k * c.out_h + ph) * c.out_w + pw) * D + d, acc[d] / (m.ny * m.nx));
            }
    }
}

// Pseudo-random multiples of 1/16 from -12.5 to 12.5, which floats hold exactly. The seed is
// fixed, so equal dims give equal features on each call. Values are handed over as floats, so code
// has to name a float32 form.
TensorArg ramp_features(const Dims &d, const char *code = "ff") {
    support::Rng rng(0x5A11);
    std::vector<float> v(std::size_t(d[0]) * d[1] * d[2] * d[3]);
    // The cast to int comes before the subtraction so that draws below 200 turn negative instead
    // of wrapping.
    for (auto &x : v)
        x = float(int(rng() % 401) - 200) / 16.0f;
    return TensorArg(code, d).data(v);
}

// Adds the six operands RoiAlign and RoiAlignPost share, in registration order. Callers of a Post
// form must append the selector and table next, then set the output and the expected result.
// Signatures name the output first, so t*3 covers the output, the features and the boxes.
fx::OpTester align_case(const std::string &op, const AlignCase &c, const TensorArg &feat) {
    fx::OpTester t(op);
    t.param(feat)
        .param(fx::roi::boxes_arg(c.boxes))
        .param(fx::roi::ints_arg(c.batch))
        .param(fx::roi::ratio_arg(c.ratio_h, c.ratio_w))
        .param(fx::roi::ints_arg({c.sy}))
        .param(fx::roi::ints_arg({c.sx}));
    return t;
}

// Sizes are chosen so that each edge rule is met. For boxes 7 to 9 and -5 to -3 on a 5x5 map all
// samples are skipped and the bins are 0, while the two straddling boxes mix skipped, extrapolated
// and ordinary samples in one output.
const AlignCase kAlignCases[] = {
    {"inside, 2x2 samples", {2, 6, 7, 3}, {{1, 1, 5, 4}, {0.5f, 2, 6.5f, 5.5f}}, {0, 1}, 1, 1, 2, 2, 2, 2},
    {"image coordinates at ratio 2", {1, 6, 7, 3}, {{2, 2, 10, 8}}, {0}, 2, 2, 2, 2, 3, 2},
    {"adaptive: bin_h 2.5 takes 3 rows", {1, 8, 8, 2}, {{0, 0, 5, 5}}, {0}, 1, 1, 0, 0, 2, 2},
    {"adaptive rows, given columns", {1, 8, 8, 2}, {{0.3f, 0.2f, 7.1f, 6.9f}}, {0}, 1, 1, 0, 3, 3, 2},
    {"zero-size box: a 1x1 region", {1, 5, 5, 2}, {{2, 2, 2, 2}}, {0}, 1, 1, 2, 2, 1, 1},
    {"straddling the top-left edge", {1, 5, 5, 2}, {{-1.5f, -1.2f, 1.5f, 1.8f}}, {0}, 1, 1, 3, 3, 2, 2},
    {"past the bottom-right edge", {1, 5, 5, 2}, {{3.5f, 3.2f, 6.5f, 7.0f}}, {0}, 1, 1, 2, 2, 2, 2},
    {"more than a pixel outside", {1, 5, 5, 2}, {{7, 7, 9, 9}, {-5, -5, -3, -3}}, {0, 0}, 1, 1, 2, 2, 1, 1},
    {"cursor count off the grid", {1, 9, 9, 1}, {{0, 0, 7, 7}}, {0}, 1, 1, 3, 3, 3, 3},
};

class RoiAlignReference : public ::testing::TestWithParam<std::string> {};

// Both operators are held to the same model, so the reference Post must resample from the boxes
// themselves.
TEST_P(RoiAlignReference, EqualsTheCursorModel) {
    const bool post = GetParam().rfind("RoiAlignPost", 0) == 0;
    for (const AlignCase &c : kAlignCases) {
        SCOPED_TRACE(c.what);
        const TensorArg feat = ramp_features(c.feat);
        TensorArg out("ff", {std::uint32_t(c.boxes.size()), std::uint32_t(c.out_h), std::uint32_t(c.out_w), c.feat[3]});
        fx::OpTester t = align_case(GetParam(), c, feat);
        // Post's reference reads neither its selector nor its table, whatever they hold.
        if (post) t.param(fx::roi::scalar_f(7.0f)).param(fx::roi::ints_arg({-1, 99, 12345}));
        // The lambda holds c by reference, which is sound because run() is called within the same
        // loop pass. The tolerance leaves room for the model summing in double.
        t.output(out).tolerance(1e-4).reference(
            [&](const std::vector<TensorArg> &ins, std::vector<TensorArg> &outs) { align_model(c, ins[0], outs[0]); });
        EXPECT_TRUE(t.run());
    }
}

INSTANTIATE_TEST_SUITE_P(Generic, RoiAlignReference,
                         ::testing::Values("RoiAlign@t*3.fi.t.fi*2", "RoiAlignPost@t*3.fi.t.fi*2.t.fi"),
                         fx::variant_test_name);

// A quantized output through the generic form: the box wholly outside the map writes the zero point.
TEST(RoiAlignReference, AnOutsideBoxGivesTheZeroPoint) {
    // Samples lie near 9 to 12 on a 4x4 map, so each is skipped and the sum is a real 0.
    const AlignCase c{"", {1, 4, 4, 2}, {{9, 9, 12, 12}}, {0}, 1, 1, 2, 2, 2, 2};
    TensorArg feat("fB", {1, 4, 4, 2});
    // A real value of (200 - 3) * 0.1 = 19.7 in each cell makes a leak visible: a single sample of
    // four taken by mistake would add about 4.9, or 98 output codes.
    feat.data(std::vector<std::uint8_t>(32, 200)).quant(0.1f, 3);
    TensorArg out("fB", {1, 2, 2, 2});
    out.quant(0.05f, 17);
    fx::OpTester t = align_case("RoiAlign@t*3.fi.t.fi*2", c, feat);
    // Real 0 is stored as 0 / 0.05 + 17 = 17. The expected codes are spelled out instead of coming
    // from the model.
    t.output(TensorArg(out).data(std::vector<std::uint8_t>(8, 17)));
    EXPECT_TRUE(t.run());
}

// Errors answer 255 with their line; boxes before the bad one keep their output and none after is written.
TEST(RoiAlignReference, BadBoxesStopWithTheirLine) {
    struct Bad {
        const char *what;
        std::vector<BoxF> boxes;
        std::vector<std::int32_t> batch;
        std::size_t written; // boxes written before the error
        const char *line;
    };
    const float nan = std::nanf(""), inf = INFINITY;
    const Bad cases[] = {
        {"second of three with negative width",
         {{0, 0, 2, 2}, {3, 0, 1, 2}, {0, 0, 2, 2}},
         {0, 0, 0},
         1,
         "roi_align:91::ERROR:RoiAlign: Rois must have non negative size\n"},
        {"negative height", {{0, 3, 2, 2}}, {0}, 0, "roi_align:91::ERROR:RoiAlign: Rois must have non negative size\n"},
        {"NaN coordinate",
         {{0, 0, 2, 2}, {0, nan, 2, 2}},
         {0, 0},
         1,
         "roi_align:91::ERROR:RoiAlign: Rois must have non negative size\n"},
        {"infinite coordinate",
         {{0, 0, inf, 2}},
         {0},
         0,
         "roi_align:91::ERROR:RoiAlign: Rois must have non negative size\n"},
        {"batch index B",
         {{0, 0, 2, 2}, {0, 0, 2, 2}},
         {0, 2},
         1,
         "roi_align:92::ERROR:RoiAlign: Batch indice out of range\n"},
        {"batch index -1", {{0, 0, 2, 2}}, {-1}, 0, "roi_align:92::ERROR:RoiAlign: Batch indice out of range\n"},
    };
    for (const std::string op : {"RoiAlign@t*3.fi.t.fi*2", "RoiAlignPost@t*3.fi.t.fi*2.t.fi"})
        for (const Bad &b : cases) {
            SCOPED_TRACE(op + ": " + b.what);
            // Two batches, so index 1 would still be valid and 2 is the first one out of range.
            const AlignCase c{"", {2, 4, 4, 2}, b.boxes, b.batch, 1, 1, 2, 2, 2, 2};
            const TensorArg feat = ramp_features(c.feat);
            TensorArg out("ff", {std::uint32_t(b.boxes.size()), 2, 2, 2});
            TensorArg want(out);
            // Zeros stand for output that was not written; the model then fills in the boxes ahead
            // of the bad one. With one of three boxes good, the first 2 * 2 * 2 = 8 floats are
            // modelled and the other 16 stay 0.
            want.data(std::vector<float>(out.elements(), 0.0f));
            // The model does no checking of its own, so it gets only the good boxes: a batch index
            // of 2 or -1 would make it read outside the features.
            AlignCase good = c;
            good.boxes.resize(b.written);
            good.batch.resize(b.written);
            align_model(good, feat, want);
            fx::OpTester t = align_case(op, c, feat);
            // The Post signature needs these two operands to be present.
            if (op.rfind("RoiAlignPost", 0) == 0) t.param(fx::roi::scalar_f(-1)).param(fx::roi::ints_arg({0}));
            t.output(want).tolerance(1e-4).expect_status(kFailed).compare_on_failure();
            support::LogCapture log(2);
            EXPECT_TRUE(t.run());
            EXPECT_TRUE(log.contains(b.line)) << log.all();
        }
}

// No box: nothing written, 0. The reference Pre writes no table.
TEST(RoiAlignReference, NoBoxesAndThePreWriteNothing) {
    // The batch list and the output both have room for one box, so it is the empty box list that
    // has to end the work.
    const AlignCase c{"", {1, 4, 4, 2}, {}, {0}, 1, 1, 2, 2, 2, 2};
    TensorArg out("ff", {1, 2, 2, 2});
    fx::OpTester t = align_case("RoiAlign@t*3.fi.t.fi*2", c, ramp_features(c.feat));
    t.output(TensorArg(out).data(std::vector<float>(8, 0.0f)));
    EXPECT_TRUE(t.run());

    fx::OpTester pre("RoiAlignPre@fi.t*3.fi*2.t*2");
    pre.param(ramp_features({1, 4, 4, 2}))
        .param(fx::roi::boxes_arg({{0, 0, 2, 2}}))
        .param(fx::roi::ratio_arg(1, 1))
        .param(fx::roi::ints_arg({2}))
        .param(fx::roi::ints_arg({2}))
        .param(fx::roi::scalar_f(2))
        .param(fx::roi::scalar_f(2))
        .output(TensorArg("fi", {1, 1, 1, 64}).data(std::vector<std::int32_t>(64, 0)));
    EXPECT_TRUE(pre.run());
}

// --- the sample table and the crouton Pre ---

TEST(RoiAlignSampleTable, ClampsToTheMap) {
    using kxn::ops::roi::RoiAlignSample;
    // Records read y_low, x_low, y_high, x_high, then weights in the order low-low, low-high,
    // high-low, high-high with y named first. In the second case x = 1.0 + 0.5 = 1.5 splits evenly
    // over columns 1 and 2, and y puts nothing on its high row, giving 0.5, 0.5, 0, 0.
    struct Case {
        const char *what;
        int H, W;
        float y1, x1, bin_h, bin_w;
        int ny, nx;
        RoiAlignSample first; // record 0
    };
    const Case cases[] = {
        // H = 1: one row, all weight on it.
        {"H 1", 1, 8, 0.2f, 1.0f, 2.0f, 2.0f, 1, 1, {0, 2, 0, 3, {1.0f, 0.0f, 0.0f, 0.0f}}},
        // y = 7.3 on a map of 8 rows: everything on row 7.
        {"y 7.3 of 8", 8, 8, 6.8f, 1.0f, 1.0f, 1.0f, 1, 1, {7, 1, 7, 2, {0.5f, 0.5f, 0.0f, 0.0f}}},
        // y = -0.4: clamped to row 0, rows 0 and 1 with nothing on 1.
        {"y -0.4", 8, 8, -0.9f, 2.0f, 1.0f, 1.0f, 1, 1, {0, 2, 1, 3, {0.5f, 0.5f, 0.0f, 0.0f}}},
        // nx = 1: the column at the bin's centre.
        {"nx 1", 8, 8, 1.5f, 1.0f, 1.0f, 3.0f, 1, 1, {2, 2, 3, 3, {0.5f, 0.5f, 0.0f, 0.0f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case asks for one bin with one sample, so one record. The zeroed records behind it
        // show an overrun.
        RoiAlignSample t[4] = {};
        kxn::ops::roi::roi_align_sample_table(c.H, c.W, 1, 1, c.ny, c.nx, c.y1, c.x1, c.bin_h, c.bin_w, t);
        EXPECT_EQ(t[0].y_low, c.first.y_low);
        EXPECT_EQ(t[0].x_low, c.first.x_low);
        EXPECT_EQ(t[0].y_high, c.first.y_high);
        EXPECT_EQ(t[0].x_high, c.first.x_high);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(t[0].w[i], c.first.w[i], 1e-6) << i;
        EXPECT_EQ(t[1].y_low, 0) << "wrote past its records";
    }
    // A counted grid: every record's weights sum to 1, and nothing is written for an empty grid.
    std::vector<RoiAlignSample> t(2 * 3 * 3 * 2);
    // 2 * 3 bins of 3 * 2 samples make 36 records, exactly the vector's length.
    kxn::ops::roi::roi_align_sample_table(9, 11, 2, 3, 3, 2, 0.7f, -0.3f, 2.9f, 3.3f, t.data());
    for (const auto &s : t)
        EXPECT_NEAR(s.w[0] + s.w[1] + s.w[2] + s.w[3], 1.0f, 1e-6);
    RoiAlignSample none{};
    // The grid is empty first through no output rows, then through no sample rows.
    kxn::ops::roi::roi_align_sample_table(9, 11, 0, 3, 3, 2, 0, 0, 1, 1, &none);
    kxn::ops::roi::roi_align_sample_table(9, 11, 2, 3, 0, 2, 0, 0, 1, 1, &none);
    EXPECT_EQ(none.y_low, 0);
    EXPECT_EQ(none.w[0], 0.0f);
}

// table_boxes and words give the table's capacity, set apart from the box count so that a case can
// make it too small. A record takes 8 words, so a box needs 8 * out_h * out_w * ny * nx of them.
struct PreCase {
    const char *what;
    std::vector<BoxF> boxes;
    float ratio;
    int sy, sx, out_h, out_w;
    std::uint32_t table_boxes, words;
    int status;
    const char *line;
};

TEST(RoiAlignPre, WritesEachBoxsTable) {
    // In the ratio 4 case the second box maps to 17 by 12, so its bins are 8.5 by 6 and take 9 * 6
    // = 54 samples, within the 64 allowed per bin. In the too-large case 72 words hold the 3x3
    // samples of box 0, while box 1 needs 30 * 30 * 8 = 7200.
    const PreCase cases[] = {
        {"two boxes, 2x2 samples", {{0, 0, 6, 5}, {3.5f, 9, 40, 30}}, 1, 2, 2, 2, 3, 2, 8 * 2 * 3 * 4, 0, ""},
        {"ratio 4, adaptive", {{0, 0, 24, 20}, {-8, -4, 60, 44}}, 4, 0, 0, 2, 2, 2, 8 * 4 * 64, 0, ""},
        {"a larger table than needed", {{1, 1, 2, 2}}, 1, 1, 1, 1, 1, 1, 40, 0, ""},
        {"negative extent",
         {{1, 1, 4, 4}, {1, 5, 4, 4}},
         1,
         1,
         1,
         1,
         1,
         2,
         8,
         255,
         "roi_align_opt:348::ERROR:RoiAlign: Rois must have non negative size\n"},
        {"adaptive box too large for the table",
         {{1, 1, 4, 4}, {0, 0, 30, 30}},
         1,
         0,
         0,
         1,
         1,
         2,
         72,
         255,
         "roi_align_opt:350::ERROR:RoiAlign: box 1 needs 7200 table words, the table holds 72 per box\n"},
        {"fewer table boxes than boxes",
         {{1, 1, 4, 4}, {1, 1, 4, 4}},
         1,
         1,
         1,
         1,
         1,
         1,
         8,
         255,
         "roi_align_opt:349::ERROR:RoiAlign: sample table of 1 boxes cannot hold 2\n"},
    };
    for (const char *sig : {"RoiAlignPre@fi.cB.t*2.fi*2.t*2", "RoiAlignPre@fi.CB.t*2.fi*2.t*2",
                            "RoiAlignPre@fi.cH.t*2.fi*2.t*2", "RoiAlignPre@fi.CH.t*2.fi*2.t*2"})
        for (const PreCase &c : cases) {
            SCOPED_TRACE(std::string(sig) + ": " + c.what);
            // The feature code is the only place in these signatures where a capital B can occur.
            const bool u8 = std::string(sig).find('B') != std::string::npos;
            // Position 15 follows "RoiAlignPre@fi.", where fi is the table output, so this picks
            // out the feature code.
            const std::string fcode = std::string(sig).substr(15, 2);
            // The expected table is built from the map's height and width alone, so constant
            // features are enough; 10 * 12 * 40 = 4800 values.
            TensorArg feat(fcode, {1, 10, 12, 40});
            if (u8)
                feat.data(std::vector<std::uint8_t>(4800, 9)).quant(0.1f, 0);
            else
                feat.data(std::vector<std::uint16_t>(4800, 9)).quant(0.1f, 0);
            std::vector<BoxF> done = c.boxes;
            // Refused cases keep the first box's table, so a new one must have its fault in the
            // second box, or have too few table boxes.
            if (c.status != 0) done.resize(1);
            std::vector<std::int32_t> want =
                fx::roi::table_words(10, 12, c.out_h, c.out_w, done, c.ratio, c.ratio, c.sy, c.sx, c.words);
            want.resize(std::size_t(c.table_boxes) * c.words, 0);
            // Too few table boxes is found before any box is handled, so even the first table
            // stays unwritten.
            if (c.table_boxes < c.boxes.size()) std::fill(want.begin(), want.end(), 0);
            fx::OpTester t(sig);
            // The output height carries an extra 0.7 to pin down truncation: 2.7 must be taken as
            // 2, since rounding to 3 would change the bins and the table.
            t.param(feat)
                .param(fx::roi::boxes_arg(c.boxes))
                .param(fx::roi::ratio_arg(c.ratio, c.ratio))
                .param(fx::roi::ints_arg({c.sy}))
                .param(fx::roi::ints_arg({c.sx}))
                .param(fx::roi::scalar_f(float(c.out_h) + 0.7f))
                .param(fx::roi::scalar_f(float(c.out_w)))
                .output(TensorArg("fi", {c.table_boxes, 1, 1, c.words}).data(want))
                .expect_status(c.status == 0 ? 0 : kFailed)
                .compare_on_failure()
                .guard_buffers();
            support::LogCapture log(2);
            EXPECT_TRUE(t.run());
            if (c.status != 0) {
                EXPECT_TRUE(log.contains(c.line)) << log.all();
            }
        }
}

} // namespace
