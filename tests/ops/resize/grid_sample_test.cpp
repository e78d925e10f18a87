// Grid sampling restored from serialized graphs and run: the float reference on the cases whose results
// follow from the coordinate convention by hand; the 8- and 16-bit fixed-point forms (bilinear, short-depth,
// scratch, up-to-32 and nearest, every memory class) against a model of the fixed-point steps written here
// code for code, and against a float model of the convention within a code; and the refusals, which write
// nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kxn/float16.h"
#include "models/grid_sample_fixed_model.h"
#include "models/grid_sample_model.h"
#include "support/dims.h"
#include "support/grid_sample_writer.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;
namespace grid = fx::grid;
using fx::grid::half;
using fx::grid::HalfKind;
using namespace fx::grid::fixed;

fx::TensorArg scalar_f(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}
fx::TensorArg scalar_i(std::int32_t v) {
    return fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}
// The word count becomes the depth of the tensor, which is how the refusal test hands the op a
// parameter block of the wrong length.
fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}

// --- the float reference, by hand ---

struct RefCase {
    // Mode 0 is bilinear and 1 nearest; padding 0 is zeros, 1 border and 2 reflection. gx runs
    // along the columns and gy along the rows. W stands last with a default so that a case can
    // leave it out.
    const char *what;
    bool align_corners;
    int mode, padding;
    float gx, gy;
    float want; // over an input 1 x 2 x 8 x 1 holding 10 y + x + 1 at (y, x), width W
    unsigned W = 8;
};

// With align_corners a coordinate g maps to (g + 1) / 2 * (n - 1), without it to ((g + 1) * n - 1)
// / 2. For W 8, gx -0.25 gives 2.5 and gx 0 gives 3.5; nearest takes ties to the even column,
// hence columns 2 and 4.
TEST(GridSampleReference, ConventionByHand) {
    // A NaN gives 0 even under border and reflection, where a finite point outside the image would
    // be moved back to a pixel.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Reflection turns about the pixel centres 0 and W - 1 with align_corners, and about the edges
    // -0.5 and W - 0.5 without it. For W 4, x 7 goes to 6 - 7 = -1 and then to 1, while x 4.5 goes
    // to 7 - 4.5 = 2.5, which blends the values 3 and 4 into 3.5.
    const RefCase cases[] = {
        {"(-1,-1) with align_corners is pixel (0,0)", true, 0, 0, -1.0f, -1.0f, 1.0f},
        {"(+1,+1) with align_corners is pixel (H-1,W-1)", true, 0, 0, 1.0f, 1.0f, 18.0f},
        {"gx -1 without align_corners: half of column 0 under zeros", false, 0, 0, -1.0f, -0.5f, 0.5f * 1.0f},
        {"gx -1 without align_corners: column 0 under border", false, 0, 1, -1.0f, -0.5f, 1.0f},
        {"reflection, align_corners, W 4: x -1 reflects to 1", true, 1, 2, -1.0f - 2.0f / 3.0f, -1.0f, 2.0f, 4},
        {"reflection, align_corners, W 4: x 4 reflects to 2", true, 1, 2, 5.0f / 3.0f, -1.0f, 3.0f, 4},
        {"reflection, align_corners, W 4: x 7 reflects to 1", true, 1, 2, 11.0f / 3.0f, -1.0f, 2.0f, 4},
        {"reflection without align_corners, W 4: x 4.5 reflects to 2.5", false, 0, 2, 1.5f, -0.5f, 3.5f, 4},
        {"reflection without align_corners, W 4: x -1 reflects to 0", false, 0, 2, -1.25f, -0.5f, 1.0f, 4},
        {"nearest at 2.5 takes column 2", false, 1, 0, -0.25f, -0.5f, 3.0f},
        {"nearest at 3.5 takes column 4", false, 1, 0, 0.0f, -0.5f, 5.0f},
        {"nearest beyond the right edge under zeros", false, 1, 0, 1.5f, -0.5f, 0.0f},
        {"bilinear between rows", true, 0, 0, -1.0f, 0.0f, 6.0f},
        {"a NaN samples as outside under border", false, 0, 1, nan, 0.0f, 0.0f},
        {"a NaN samples as outside, nearest, reflection", true, 1, 2, 0.0f, nan, 0.0f},
        {"a huge value samples as outside", false, 0, 0, 3e38f, 0.0f, 0.0f},
        {"mode 2 writes nothing", true, 2, 0, 0.0f, 0.0f, 0.0f},
    };
    for (const RefCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> img;
        // Neighbouring columns differ by 1 and rows by 10, so a wrong result tells which axis went
        // astray. Starting at 1 keeps pixel (0,0) apart from the 0 of a point outside.
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < c.W; ++x)
                img.push_back(10.0f * y + x + 1);
        fx::OpTester t("GridSample@t*4.fi*2");
        t.output(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({c.want}))
            .input(fx::TensorArg("ff", {1, 2, c.W, 1}).data(img))
            .input(fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({c.gx, c.gy}))
            .param(scalar_f(c.align_corners ? 1.0f : 0.0f))
            .param(scalar_i(c.mode))
            .param(scalar_i(c.padding));
        // The tolerance covers grid values such as 2/3 that a float can't hold exactly. In the
        // mode 2 case the expected 0 is the output's starting content.
        EXPECT_TRUE(t.tolerance(1e-5).run());
    }
}

// --- the fixed-point forms ---

fx::TensorArg codes_arg(const char *code8, const char *code16, unsigned bits, const Dims &d,
                        const std::vector<std::uint32_t> &v) {
    // The models keep codes of either width as 32-bit words; here they are narrowed to the element
    // type of the tensor, so for 8-bit cases they must already lie within 0 to 255.
    fx::TensorArg t(bits == 16 ? code16 : code8, d);
    if (bits == 16) return t.data(std::vector<std::uint16_t>(v.begin(), v.end()));
    return t.data(std::vector<std::uint8_t>(v.begin(), v.end()));
}

// The case's operands after the output(s): image, grid, align_corners, [mode], padding, lanes, block.
void operands(fx::OpTester &t, const FixSetup &s, bool with_mode) {
    // Image and grid carry separate quantizations. The image's scale and offset are also the ones
    // the callers give the output, since these forms blend codes without requantizing them.
    t.input(codes_arg("fB", "fH", s.c.bits, s.c.in, s.img.codes).quant(s.in_scale, s.in_offset))
        .input(codes_arg("fB", "fH", s.c.bits, s.c.g, s.grid).quant(float(s.gs), std::int32_t(s.go)))
        .param(scalar_f(s.c.align_corners ? 1.0f : 0.0f));
    // The nearest forms have no mode operand, and passing one would shift padding, lane table and
    // block by one place. Mode 0 is the bilinear one.
    if (with_mode) t.param(scalar_i(0));
    t.param(scalar_i(s.c.padding)).param(words(grid::lane_table())).param(words(s.block));
}

// Batch, height and width come from the grid, the depth from the image.
Dims out_dims(const FixSetup &s) {
    return {s.c.g[0], s.c.g[1], s.c.g[2], s.c.in[3]};
}

// The tests draw their data from one generator while they walk this list, so a case inserted early
// changes the random codes of those after it.
std::vector<FixCase> fix_cases() {
    std::vector<FixCase> v;
    for (unsigned bits : {8u, 16u})
        for (int pad : {0, 1, 2})
            for (bool ac : {false, true}) {
                // 99 grid positions per batch make one step of 64 and a ragged one of 35; two
                // batches show whether each one reads its own image.
                v.push_back({bits, ac, pad, {2, 5, 7, 3}, {2, 9, 11, 2}});
                // An image one row high makes both rows of a blend meet the edge, and 70 channels
                // do not fit in 64 lanes.
                v.push_back({bits, ac, pad, {1, 1, 6, 70}, {1, 3, 5, 2}});
            }
    // With align_corners an image of one pixel has a reflection span of n - 1 = 0 on both axes,
    // which must not end in a division by zero. The 65 positions leave a last step of one.
    v.push_back({8, true, 2, {1, 1, 1, 20}, {1, 5, 13, 2}});
    v.push_back({16, false, 1, {1, 4, 4, 32}, {1, 3, 3, 2}});
    // Depths the packed forms fill 64 lanes with: 64 positions of one channel (a step of 64 and a ragged
    // one of 8), and one position of 64.
    v.push_back({8, false, 0, {1, 6, 5, 1}, {1, 8, 9, 2}});
    // 64 channels of 16 bits, so that a single position fills the lanes, over ten positions.
    v.push_back({16, true, 2, {1, 3, 4, 64}, {1, 2, 5, 2}});
    return v;
}

// Batches and grid size are left out, so cases that differ only there carry the same label in a
// failure message.
std::string describe(const FixCase &c) {
    return std::to_string(c.bits) + "-bit, padding " + std::to_string(c.padding) +
           (c.align_corners ? ", align_corners" : "") + ", input " + std::to_string(c.in[1]) + "x" +
           std::to_string(c.in[2]) + "x" + std::to_string(c.in[3]);
}

TEST(GridSampleFixed, BilinearFormsEqualTheModelAndStayNearTheConvention) {
    std::mt19937 rng(102);
    for (const FixCase &c : fix_cases()) {
        SCOPED_TRACE(describe(c));
        // The data is drawn once per case, and each form below is held to the same expected codes.
        const FixSetup s = setup(c, rng);
        const std::vector<std::uint32_t> want = fix_model(s, false);
        const std::vector<double> real = float_model(s);
        ASSERT_EQ(want.size(), real.size());
        // 8-bit: the horizontal fraction keeps its top 8 bits (up to a code lost) before the final rounding
        // (half a code); 16-bit: the weight 65535 of a zero fraction takes up to two codes at the top of the
        // range, and under reflection the value's unit is 1/65536 of a span, so a unit of rounding moves the
        // point by span / 65536 pixels, up to a span's worth of codes across a full-range edge.
        const double span = std::max(c.in[1], c.in[2]);
        // A 16-bit reflection case on a 5 x 7 image is allowed 2.5 + 7 = 9.5 codes; the same case
        // under border padding gets 2.5.
        const double slack = c.bits == 16 ? 2.5 + (c.padding == grid::kReflection ? span : 0.0) : 1.5;
        double worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::fabs(double(want[i]) - real[i]));
        // This compares the two models with each other before any op runs, so a failure here
        // points at the fixed-point steps or their block and not at the engine.
        EXPECT_LE(worst, slack);
        for (const char *name : {"GridSample", "GridSample.shortD", "GridSample.d16to32", "GridSample.d32"}) {
            SCOPED_TRACE(name);
            fx::OpTester t(name);
            t.output(codes_arg("fB", "fH", c.bits, out_dims(s), want).quant(s.in_scale, s.in_offset));
            operands(t, s, true);
            std::vector<std::string> ran;
            // The names of the variants that ran are collected because a loop over variants would
            // also pass if it found none; fewer than two for a name counts as a failure.
            EXPECT_TRUE(t.guard_buffers().run_each_variant(&ran));
            EXPECT_GE(ran.size(), 2u);
            // Shared out over vector workers, the steps give the same codes.
            EXPECT_TRUE(t.on_workers().run_each_variant());
        }
        SCOPED_TRACE("GridSample_Scratch.shortD");
        // The scratch form has a second output ahead of the operands: 256 halfwords or 512 bytes,
        // 512 bytes either way. It is declared without expected data, as only the sampled output
        // has a defined result.
        fx::OpTester t("GridSample_Scratch.shortD");
        t.output(codes_arg("fB", "fH", c.bits, out_dims(s), want).quant(s.in_scale, s.in_offset))
            .output(fx::TensorArg(c.bits == 16 ? "fH" : "fB", {1, 1, 1, c.bits == 16 ? 256u : 512u})
                        .quant(s.in_scale, s.in_offset));
        operands(t, s, true);
        EXPECT_TRUE(t.run_each_variant());
    }
}

TEST(GridSampleFixed, NearestFormsEqualTheModel) {
    std::mt19937 rng(1021);
    std::vector<FixCase> cases = fix_cases();
    // Depth 8 over 64 x 2 positions (16-bit) and 128 x 2 (8-bit): the short-depth form's packed path.
    cases.push_back({16, false, 0, {1, 6, 9, 8}, {1, 2, 64, 2}});
    cases.push_back({8, true, 1, {1, 6, 9, 8}, {1, 2, 128, 2}});
    for (const FixCase &c : cases) {
        SCOPED_TRACE(describe(c));
        const FixSetup s = setup(c, rng);
        const std::vector<std::uint32_t> want = fix_model(s, true);
        for (const char *name : {"GridSample.nearest", "GridSample.nearest.shortD"}) {
            SCOPED_TRACE(name);
            fx::OpTester t(name);
            t.output(codes_arg("fB", "fH", c.bits, out_dims(s), want).quant(s.in_scale, s.in_offset));
            // Without the mode operand; the expected codes above come from the model's nearest
            // rule to match.
            operands(t, s, false);
            EXPECT_TRUE(t.guard_buffers().run_each_variant());
            EXPECT_TRUE(t.on_workers().run_each_variant());
        }
    }
}

// The host forms spread lanes from the depth: a lane table of any content gives the zero table's output.
TEST(GridSampleFixed, LaneTableContentDoesNotMatter) {
    std::mt19937 rng(1024);
    const FixSetup s = setup({8, true, 1, {1, 5, 6, 3}, {1, 4, 5, 2}}, rng);
    // The random words are drawn after setup, so they leave the image and grid codes of the case
    // as they are.
    std::vector<std::int32_t> lanes(160);
    for (auto &w : lanes)
        w = std::int32_t(rng());
    for (const char *name : {"GridSample.shortD", "GridSample.nearest.shortD"}) {
        SCOPED_TRACE(name);
        // The name decides two things that must agree: which rule the model follows and whether a
        // mode operand is passed.
        const bool nearest = std::string(name).find("nearest") != std::string::npos;
        fx::OpTester t(name);
        // The operands are written out because the shared helper would pass the regular lane
        // table. The literal align_corners 1 and padding 1 repeat the values given to setup, and
        // must change together with them.
        t.output(codes_arg("fB", "fH", 8, out_dims(s), fix_model(s, nearest)).quant(s.in_scale, s.in_offset))
            .input(codes_arg("fB", "fH", 8, s.c.in, s.img.codes).quant(s.in_scale, s.in_offset))
            .input(codes_arg("fB", "fH", 8, s.c.g, s.grid).quant(float(s.gs), std::int32_t(s.go)))
            .param(scalar_f(1.0f));
        if (!nearest) t.param(scalar_i(0));
        t.param(scalar_i(1)).param(words(lanes)).param(words(s.block));
        EXPECT_TRUE(t.run_each_variant());
    }
}

// A block of hand-made words: x_mul 0 and x_add 3.5 in 16.16 (columns 3 and 4 equally), y on row 0.
TEST(GridSampleFixed, HandMadeBlockBlendsColumnsThreeAndFour) {
    // Word 0 scales the x code and word 1 is added to it. With a scale of 0 both grid positions
    // land on the same point although their x codes are 0 and 65535.
    std::vector<std::int32_t> block(17, 0);
    // 3 * 65536 + 32768 = 229376 is 3.5 with 16 fraction bits: column 3 and a fraction of exactly
    // one half. The result is then (1000 + 3000) / 2 = 2000 at both positions.
    block[1] = 3 * 65536 + 32768;
    const std::vector<std::uint16_t> img = {0, 0, 0, 1000, 3000, 0};
    fx::OpTester t("GridSample");
    t.output(fx::TensorArg("fH", {1, 1, 2, 1}).quant(1.0f, 0).data<std::uint16_t>({2000, 2000}))
        .input(fx::TensorArg("fH", {1, 1, 6, 1}).quant(1.0f, 0).data(img))
        .input(fx::TensorArg("fH", {1, 1, 2, 2}).quant(1.0f, 0).data<std::uint16_t>({0, 32768, 65535, 32768}))
        .param(scalar_f(0))
        .param(scalar_i(0))
        .param(scalar_i(0))
        .param(words(grid::lane_table()))
        .param(words(block));
    EXPECT_TRUE(t.run_each_variant());
}

// Codes as bytes, for 8-bit outputs.
std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t> &v) {
    return std::vector<std::uint8_t>(v.begin(), v.end());
}

// Refusals answer 2 and leave the output as it was (zero codes here).
TEST(GridSampleFixed, RefusalsWriteNothing) {
    std::mt19937 rng(7);
    const FixSetup s = setup({8, false, 0, {1, 4, 4, 3}, {1, 2, 2, 2}}, rng);
    struct Bad {
        const char *what;
        Dims out;
        std::vector<std::int32_t> block;
        Dims in;
    };
    // The matching output would be {1, 2, 2, 3} with a block of 17 words. Each entry breaks one of
    // these alone, so a refusal can be traced to a single check.
    const Bad bad[] = {
        {"output depth differs", {1, 2, 2, 4}, s.block, s.c.in},
        {"output width differs", {1, 2, 3, 3}, s.block, s.c.in},
        {"block of 16 words", {1, 2, 2, 3}, std::vector<std::int32_t>(s.block.begin(), s.block.end() - 1), s.c.in},
    };
    for (const Bad &b : bad)
        for (const char *name : {"GridSample", "GridSample.shortD", "GridSample.d16to32", "GridSample.nearest",
                                 "GridSample.nearest.shortD"}) {
            SCOPED_TRACE(std::string(b.what) + ", " + name);
            // Only the block is replaced in the copy; image and grid stay valid.
            FixSetup v = s;
            v.block = b.block;
            fx::OpTester t(name);
            // The output is expected to hold the zeros it started with, so a form that writes some
            // codes before it refuses is caught.
            t.output(fx::TensorArg("fB", b.out)
                         .quant(s.in_scale, s.in_offset)
                         .data(std::vector<std::uint8_t>(fx::count(b.out), 0)));
            operands(t, v, std::string(name).find("nearest") == std::string::npos);
            // The output has to be compared even though the run fails; checking the status alone
            // would not show a partial write.
            EXPECT_TRUE(t.expect_status(2).compare_on_failure().run_each_variant());
        }
    // The TCM scratch form's scratch must hold its four gather vectors; the main-memory form never reads it.
    for (const char *sig : {"GridSample_Scratch.shortD@FB*4.t.fi*4", "GridSample_Scratch.shortD@fB*4.t.fi*4"}) {
        SCOPED_TRACE(sig);
        // The letter after the @ is the memory class of the first operand: F for TCM, f for main
        // memory.
        const bool tcm = sig[std::string(sig).find('@') + 1] == 'F';
        fx::OpTester t("GridSample_Scratch.shortD");
        // The scratch is one byte short of the 512 that four vectors of 128 bytes take. The TCM
        // form must answer 2 and leave zeros; the main-memory form must still answer 0 with the
        // full result.
        t.output(fx::TensorArg("fB", {1, 2, 2, 3})
                     .quant(s.in_scale, s.in_offset)
                     .data(tcm ? std::vector<std::uint8_t>(12, 0) : bytes_of(fix_model(s, false))))
            .output(fx::TensorArg("fB", {1, 1, 1, 511}).quant(s.in_scale, s.in_offset));
        operands(t, s, true);
        // The tensors are recoded to the classes that the signature asks for, so this has to come
        // after all operands are added.
        ASSERT_TRUE(t.recode_for(sig));
        EXPECT_TRUE(t.expect_status(tcm ? 2 : 0).compare_on_failure().run());
    }
    // An input with fewer batches than the grid: every batch of the loop would read past it.
    FixSetup v = setup({8, false, 0, {1, 4, 4, 3}, {2, 2, 2, 2}}, rng);
    fx::OpTester t("GridSample");
    t.output(fx::TensorArg("fB", {2, 2, 2, 3}).quant(v.in_scale, v.in_offset).data(std::vector<std::uint8_t>(24, 0)));
    operands(t, v, true);
    EXPECT_TRUE(t.expect_status(2).compare_on_failure().run_each_variant());
}

// The rounded (column, row) of every grid position, batch by batch, by the model's nearest rule.
std::vector<std::pair<std::int64_t, std::int64_t>> nearest_positions(const FixSetup &s) {
    // Ties go to the even index: 2.5 stays 2, 3.5 becomes 4. The test for odd is written as != 0
    // because -1 % 2 is -1 in C++, so -0.5 correctly rounds up to 0.
    const auto round = [](const Fix &v) { return v.f > 32768 || (v.f == 32768 && v.i % 2 != 0) ? v.i + 1 : v.i; };
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    // The codes come in pairs, x first. x goes with the column constants and the image width, y
    // with the row constants and the height; swapping them would go unnoticed only on square
    // images. Positions outside the image are returned as they are, so callers must test the
    // range.
    for (std::size_t gi = 0; gi + 1 < s.grid.size(); gi += 2)
        out.push_back({round(fix_axis(s.grid[gi], s.c.bits, s.c.padding, s.ax, s.c.in[2])),
                       round(fix_axis(s.grid[gi + 1], s.c.bits, s.c.padding, s.ay, s.c.in[1]))});
    return out;
}

TEST(GridSampleFixed, CroutonInputsGiveThirtyTwoChannelsFromTheFirstBatch) {
    std::mt19937 rng(1027);
    for (unsigned bits : {8u, 16u})
        for (int pad : {0, 1, 2})
            for (bool ac : {false, true}) {
                // The grid has two batches and the image one, so both output batches read batch 0.
                const FixCase c{bits, ac, pad, {1, 9, 10, bits == 8 ? 3u : 5u}, {2, 3, 5, 2}};
                SCOPED_TRACE(describe(c));
                const FixSetup s = setup(c, rng);
                // The output depth is 32 whatever the image has. Channels beyond the image's own
                // hold code 0, not the zero point that a position outside the image gives.
                std::vector<std::uint32_t> want;
                for (const auto &[x, y] : nearest_positions(s))
                    for (unsigned d = 0; d < 32; ++d)
                        want.push_back(d < c.in[3] ? s.img.at(0, y, x, d) : 0);
                // The image's valid region at the start of its blocks, inside them, and behind front depth padding.
                for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 5, 0}, Dims{0, 0, 1, 4}}) {
                    fx::OpTester t("GridSample.nearest.crouton");
                    // This form keeps the scalar between align_corners and padding, unlike the
                    // other nearest forms, so its operands are listed by hand.
                    t.output(codes_arg("FB", "FH", bits, {2, 3, 5, 32}, want).quant(s.in_scale, s.in_offset))
                        .param(codes_arg("CB", "CH", bits, c.in, s.img.codes)
                                   .quant(s.in_scale, s.in_offset)
                                   .pad_before(pads))
                        .param(codes_arg("FB", "FH", bits, c.g, s.grid).quant(float(s.gs), std::int32_t(s.go)))
                        .param(scalar_f(ac ? 1.0f : 0.0f))
                        .param(scalar_i(0))
                        .param(scalar_i(pad))
                        .param(words(grid::lane_table()))
                        .param(words(s.block));
                    // The expected codes are the same for each padding, as moving the valid region
                    // within its blocks must not change what is sampled.
                    EXPECT_TRUE(t.guard_buffers().run()) << "pads " << pads[1] << "," << pads[2] << "," << pads[3];
                }
            }
    // The 8-bit image by a 16-bit grid samples as under zeros padding whatever the padding operand says.
    for (int pad : {0, 1, 2}) {
        SCOPED_TRACE(pad);
        // Setup is asked for 16 bits to get a 16-bit grid, and for zeros padding whatever the
        // loop's value is; only the operand passed to the op varies.
        FixSetup s = setup({16, false, 0, {1, 9, 10, 3}, {1, 4, 6, 2}}, rng);
        // The image codes were drawn for 16 bits as well, so they are cut down to what a byte
        // holds.
        for (auto &v : s.img.codes)
            v &= 0xFF;
        // The model's value for outside points is set to the offset 7 that the input and output
        // tensors below declare.
        s.img.zero = 7;
        std::vector<std::uint32_t> want;
        for (const auto &[x, y] : nearest_positions(s))
            for (unsigned d = 0; d < 32; ++d)
                want.push_back(d < 3 ? s.img.at(0, y, x, d) : 0);
        fx::OpTester t("GridSample.crouton.u8.u16");
        t.output(codes_arg("FB", "FB", 8, {1, 4, 6, 32}, want).quant(0.05f, 7))
            .param(codes_arg("CB", "CB", 8, s.c.in, s.img.codes).quant(0.05f, 7))
            .param(codes_arg("FH", "FH", 16, s.c.g, s.grid).quant(float(s.gs), std::int32_t(s.go)))
            .param(scalar_f(0))
            .param(scalar_i(0))
            .param(scalar_i(pad))
            .param(words(grid::lane_table()))
            .param(words(s.block));
        EXPECT_TRUE(t.run());
    }
}

// One index per grid position, where the grid itself holds two codes.
fx::TensorArg table_arg(const FixSetup &s, const std::vector<std::int32_t> &idx) {
    return fx::TensorArg("fi", {s.c.g[0], s.c.g[1], s.c.g[2], 1}).data(idx);
}

TEST(GridSampleFixed, IndexTableEqualsTheNearestForm) {
    std::mt19937 rng(1028);
    for (int pad : {0, 1, 2})
        for (bool ac : {false, true}) {
            const FixCase c{8, ac, pad, {2, 6, 7, 4}, {2, 5, 9, 2}};
            SCOPED_TRACE(describe(c));
            const FixSetup s = setup(c, rng);
            std::vector<std::int32_t> idx;
            // An index counts pixels within one 6 x 7 image, so column 3 of row 2 is 2 * 7 + 3 =
            // 17. The batch is not part of it: the entries of the second batch run over 0 to 41
            // again.
            for (const auto &[x, y] : nearest_positions(s))
                idx.push_back(x < 0 || y < 0 || x >= 7 || y >= 6 ? -1 : std::int32_t(y * 7 + x));
            const std::vector<std::uint32_t> want = fix_model(s, true);
            fx::OpTester t("GridSample.nearest.static.opt");
            t.output(codes_arg("FB", "FB", 8, out_dims(s), want).quant(s.in_scale, s.in_offset))
                .input(codes_arg("fB", "fB", 8, c.in, s.img.codes).quant(s.in_scale, s.in_offset))
                .input(table_arg(s, idx));
            EXPECT_TRUE(t.guard_buffers().run_each_variant());
        }
    // An identity table copies the input; -1 writes the zero point in every channel; an output of fewer
    // batches than the input takes only its own.
    std::mt19937 g2(3);
    const FixSetup s = setup({8, false, 0, {2, 3, 4, 6}, {1, 3, 4, 2}}, g2);
    std::vector<std::int32_t> idx(12);
    for (std::int32_t k = 0; k < 12; ++k)
        idx[std::size_t(k)] = k;
    // Both ways out of range are tried: a negative index, and 12, the first one past a 3 x 4
    // image.
    idx[5] = -1;
    idx[6] = 12;
    // The first 72 codes are batch 0, 3 * 4 * 6, the only batch that the output has.
    std::vector<std::uint32_t> want(s.img.codes.begin(), s.img.codes.begin() + 72);
    // Positions 5 and 6 cover codes 30 to 41. The literal 7 is the zero point of the image and
    // must match the offset that setup gives it.
    for (unsigned d = 0; d < 6; ++d)
        want[5 * 6 + d] = want[6 * 6 + d] = 7;
    fx::OpTester t("GridSample.nearest.static.opt");
    t.output(codes_arg("FB", "FB", 8, {1, 3, 4, 6}, want).quant(s.in_scale, s.in_offset))
        .input(codes_arg("fB", "fB", 8, s.c.in, s.img.codes).quant(s.in_scale, s.in_offset))
        .input(table_arg(s, idx));
    EXPECT_TRUE(t.guard_buffers().run_each_variant());
    // A table that does not cover the output is refused.
    fx::OpTester bad("GridSample.nearest.static.opt");
    // The output has 15 positions and the table 12, so the last three would have no index.
    bad.output(fx::TensorArg("FB", {1, 3, 5, 6}).quant(s.in_scale, s.in_offset).data(std::vector<std::uint8_t>(90, 0)))
        .input(codes_arg("fB", "fB", 8, s.c.in, s.img.codes).quant(s.in_scale, s.in_offset))
        .input(table_arg(s, idx));
    EXPECT_TRUE(bad.expect_status(2).compare_on_failure().run_each_variant());
}

// --- volumes ---

TEST(GridSampleVolumeReference, ConventionByHand) {
    struct Case {
        const char *what;
        // The first dimension is the depth of the volume and not a batch, so the order is z, y, x,
        // channels, the reverse of the grid's (x, y, z).
        Dims in;
        bool align_corners;
        int mode, padding;
        float gx, gy, gz, want;
    };
    // Voxel (z, y, x) holds 100 z + 10 y + x + 1.
    const Case cases[] = {
        {"(-1,-1,-1) with align_corners is voxel 0", {2, 3, 4, 1}, true, 0, 0, -1, -1, -1, 1},
        {"(1,1,1) with align_corners is the last voxel", {2, 3, 4, 1}, true, 0, 0, 1, 1, 1, 124},
        {"depth 1 with reflection maps every z to 0", {1, 3, 4, 1}, true, 0, 2, -1, -1, 0.7f, 1},
        {"z in (-1, 0) under zeros blends layer 0 alone", {2, 2, 4, 1}, false, 0, 0, -0.75f, -0.5f, -0.75f, 0.75f},
        {"nearest", {2, 3, 4, 1}, true, 1, 0, 1, -1, 1, 104},
        {"between layers", {2, 3, 4, 1}, true, 0, 0, -1, -1, 0, 51},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> vol;
        for (unsigned z = 0; z < c.in[0]; ++z)
            for (unsigned y = 0; y < c.in[1]; ++y)
                for (unsigned x = 0; x < c.in[2]; ++x)
                    vol.push_back(100.0f * z + 10.0f * y + x + 1);
        fx::OpTester t("GridSample5D.reduced@t*4.fi*2");
        t.output(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({c.want}))
            .input(fx::TensorArg("ff", c.in).data(vol))
            .input(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({c.gx, c.gy, c.gz}))
            .param(scalar_f(c.align_corners ? 1.0f : 0.0f))
            .param(scalar_i(c.mode))
            .param(scalar_i(c.padding));
        EXPECT_TRUE(t.tolerance(1e-4).run());
    }
    // The QUInt8 form reads and writes codes by the element rule: corner (0, 0, 0) at (-1, -1, -1).
    fx::OpTester t("GridSample5D.reduced@fB*3.t.fi*2");
    // Code 4 is the input's zero point, so the whole volume is 0 except channel 0 of the first
    // voxel.
    std::vector<std::uint8_t> vol(16, 4);
    // (44 - 4) * 0.25 = 10, which the output stores as 10 / 0.5 + 3 = 23, and the untouched
    // channel as 3. The grid code 1 is (1 - 128) / 127 = -1. Unlike the fixed-point forms, this
    // one converts between two quantizations.
    vol[0] = 44;
    t.output(fx::TensorArg("fB", {1, 1, 1, 2}).quant(0.5f, 3).data<std::uint8_t>({23, 3}))
        .input(fx::TensorArg("fB", {2, 2, 2, 2}).quant(0.25f, 4).data(vol))
        .input(fx::TensorArg("fB", {1, 1, 1, 3}).quant(1.0f / 127, 128).data<std::uint8_t>({1, 1, 1}))
        .param(scalar_f(1))
        .param(scalar_i(0))
        .param(scalar_i(0));
    EXPECT_TRUE(t.run());
}

void volume_operands(fx::OpTester &t, const Volume &v) {
    // The scalar 0 ahead of the block fills the place where the image forms take their lane table.
    // The scale 0.001 and offset 1000 must equal those of the output, as codes are blended without
    // requantizing.
    t.input(codes_arg("fH", "fH", 16, v.c.in, v.vol).quant(0.001f, 1000))
        .input(codes_arg("fH", "fH", 16, v.c.g, v.grid).quant(float(v.gs), std::int32_t(v.go)))
        .param(scalar_f(v.c.align_corners ? 1.0f : 0.0f))
        .param(scalar_i(0))
        .param(scalar_i(v.c.padding))
        .param(scalar_i(0))
        .param(words(v.block));
}

TEST(GridSampleVolume, SixteenBitFormsEqualTheModel) {
    std::mt19937 rng(1029);
    for (int pad : {0, 1, 2})
        for (bool ac : {false, true})
            for (unsigned C : {1u, 3u, 70u}) {
                // Three layers of 4 x 5 grid points make 60 positions, fewer than one step of 64;
                // the depths 1, 3 and 70 lie on both sides of 64 lanes.
                const FixCase c{16, ac, pad, {4, 5, 6, C}, {3, 4, 5, 3}};
                SCOPED_TRACE(describe(c));
                const Volume v = volume(c, rng);
                const std::vector<std::uint32_t> want = volume_model(v);
                const Dims od = {3, 4, 5, C};
                for (const char *name :
                     {"GridSample5D.reduced.u16", "GridSample5D.reduced.u16.tcm", "GridSample5D.reduced.d1"}) {
                    SCOPED_TRACE(name);
                    fx::OpTester t(name);
                    t.output(codes_arg("fH", "fH", 16, od, want).quant(0.001f, 1000));
                    volume_operands(t, v);
                    EXPECT_TRUE(t.guard_buffers().run_each_variant());
                }
            }
    // A grid of two codes per position is refused, nothing written.
    const Volume v = volume({16, false, 0, {2, 2, 2, 1}, {1, 1, 2, 2}}, rng);
    fx::OpTester t("GridSample5D.reduced.u16");
    t.output(fx::TensorArg("fH", {1, 1, 2, 1}).quant(0.001f, 1000).data<std::uint16_t>({0, 0}));
    volume_operands(t, v);
    EXPECT_TRUE(t.expect_status(2).compare_on_failure().run_each_variant());
}

// --- fp16 ---

struct HalfCase {
    bool ac;
    int padding;
    unsigned D;
};

struct HalfSetup {
    Dims in, g;
    std::vector<float> img, grid;
    float at(unsigned b, std::int64_t y, std::int64_t x, unsigned d) const {
        if (x < 0 || y < 0 || x >= in[2] || y >= in[1]) return 0.0f;
        return img[((std::size_t(b) * in[1] + std::size_t(y)) * in[2] + std::size_t(x)) * in[3] + d];
    }
};

// in_hw holds batch, height and width; the depth comes from the case. The default grid has 5 * 13
// = 130 positions per batch, two full steps of 64 and two left over.
HalfSetup half_setup(const HalfCase &c, std::mt19937 &rng, const Dims &in_hw = {2, 5, 7},
                     const Dims &g = {2, 5, 13, 2}) {
    HalfSetup s{{in_hw[0], in_hw[1], in_hw[2], c.D}, g, {}, {}};
    // Grid values reach 1.3 in magnitude, so that some points fall outside the image and the
    // padding rule takes part.
    std::uniform_real_distribution<float> value(-4, 4), where(-1.3f, 1.3f);
    // Values are rounded to fp16 here, so the single-precision model starts from exactly the
    // numbers that the engine reads.
    for (std::size_t i = 0; i < fx::count(s.in); ++i)
        s.img.push_back(half(value(rng)));
    for (std::size_t i = 0; i < fx::count(s.g); ++i)
        s.grid.push_back(half(where(rng)));
    // gx = -1 and +1, and a NaN, at the first points.
    s.grid[0] = -1.0f;
    s.grid[2] = 1.0f;
    s.grid[5] = std::numeric_limits<float>::quiet_NaN();
    return s;
}

// The model calculates in single precision, and its results are rounded to fp16 once, at the end.
std::vector<Float16> half_model(const HalfSetup &s, const HalfCase &c, HalfKind kind) {
    const std::vector<float> v = fx::grid::half_grid_model(s.img, s.in, s.grid, s.g, c.ac, c.padding, kind);
    return std::vector<Float16>(v.begin(), v.end());
}

std::vector<Float16> halves(const std::vector<float> &v) {
    return std::vector<Float16>(v.begin(), v.end());
}

// The operand order is that of the fixed-point forms, mode again only for the bilinear ones. The
// block is made from width and then height, the reverse of their order in the dims.
void half_operands(fx::OpTester &t, const HalfSetup &s, const HalfCase &c, bool with_mode, const char *in_code) {
    t.input(fx::TensorArg(in_code, s.in).data(halves(s.img)))
        .input(fx::TensorArg("fe", s.g).data(halves(s.grid)))
        .param(scalar_f(c.ac ? 1.0f : 0.0f));
    if (with_mode) t.param(scalar_i(0));
    t.param(scalar_i(c.padding))
        .param(words(grid::lane_table()))
        .param(words(grid::f16_block_words(s.in[2], s.in[1], c.ac)));
}

TEST(GridSampleHalf, FormsEqualTheSinglePrecisionModel) {
    std::mt19937 rng(1035);
    for (int pad : {0, 1, 2})
        for (bool ac : {false, true})
            for (unsigned D : {1u, 3u, 64u, 100u}) {
                const HalfCase c{ac, pad, D};
                SCOPED_TRACE("padding " + std::to_string(pad) + (ac ? ", align_corners" : "") + ", D " +
                             std::to_string(D));
                const HalfSetup s = half_setup(c, rng);
                const Dims od = {2, 5, 13, D};
                // Without a signature every variant of the op must give the same bits. With one,
                // only that variant runs, which is needed where variants of one name differ in
                // their arithmetic.
                const auto run = [&](const char *op, HalfKind kind, bool with_mode, const char *sig) {
                    SCOPED_TRACE(op);
                    fx::OpTester t(op);
                    t.output(fx::TensorArg("fe", od).data(half_model(s, c, kind)));
                    half_operands(t, s, c, with_mode, "fe");
                    if (sig == nullptr) return bool(t.guard_buffers().run_each_variant());
                    if (!t.recode_for(sig)) return false;
                    return bool(t.run());
                };
                EXPECT_TRUE(run("GridSample", HalfKind::bilinear, true, nullptr));
                EXPECT_TRUE(run("GridSample.shortD", HalfKind::bilinear, true, "GridSample.shortD@fe*3.t.fi*4"));
                // The TCM short-depth form rounds its weights to fp16 up to a depth of 64 and uses
                // the general arithmetic beyond, so D 100 expects the plain bilinear result. The
                // main-memory form above does not round at any depth.
                EXPECT_TRUE(run("GridSample.shortD", D <= 64 ? HalfKind::rounded : HalfKind::bilinear, true,
                                "GridSample.shortD@Fe*3.t.fi*4"));
                EXPECT_TRUE(run("GridSample.nearest", HalfKind::nearest, false, nullptr));
                EXPECT_TRUE(run("GridSample.nearest.shortD", HalfKind::nearest, false, nullptr));
                // The crouton form is run for depths up to 64 only; D 100 ends here.
                if (D > 64) continue;
                SCOPED_TRACE("crouton input");
                for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{1, 3, 2, 0}, Dims{0, 0, 1, 6}}) {
                    // This form takes no mode operand, unlike the fixed-point crouton form, so
                    // padding follows align_corners directly.
                    fx::OpTester t("GridSample.nearest.hfcrt");
                    t.output(fx::TensorArg("Fe", od).data(half_model(s, c, HalfKind::nearest)))
                        .param(fx::TensorArg("Ce", s.in).pad_before(pads).data(halves(s.img)))
                        .param(fx::TensorArg("Fe", s.g).data(halves(s.grid)))
                        .param(scalar_f(ac ? 1.0f : 0.0f))
                        .param(scalar_i(pad))
                        .param(words(grid::lane_table()))
                        .param(words(grid::f16_block_words(s.in[2], s.in[1], ac)));
                    EXPECT_TRUE(t.guard_buffers().run())
                        << "pads " << pads[0] << "," << pads[1] << "," << pads[2] << "," << pads[3];
                }
            }
}

TEST(GridSampleHalf, WrongDimsWriteNothing) {
    std::mt19937 rng(5);
    const HalfCase c{false, 0, 3};
    const HalfSetup s = half_setup(c, rng);
    // The right shape is {2, 5, 13, 3}; depth, width and batch are wrong in turn. An output with
    // fewer batches than the grid is refused too.
    for (const Dims &od : {Dims{2, 5, 13, 4}, Dims{2, 5, 12, 3}, Dims{1, 5, 13, 3}})
        for (const char *op : {"GridSample", "GridSample.shortD", "GridSample.nearest", "GridSample.nearest.shortD"}) {
            SCOPED_TRACE(op);
            fx::OpTester t(op);
            t.output(fx::TensorArg("fe", od).data(std::vector<Float16>(fx::count(od), Float16(0.0f))));
            half_operands(t, s, c, std::string(op).find("nearest") == std::string::npos, "fe");
            EXPECT_TRUE(t.expect_status(2).compare_on_failure().run_each_variant());
        }
}

// --- on the environment's vector workers ---

// The volumetric and fp16 forms share their steps of 64 grid positions out over the vector workers: with
// enough steps and bytes for every worker (the environment's caller and up to eight helpers, a share wanting
// 16 KiB), each share's positions must come out as on one thread. The outputs start zeroed and nearly every
// expected value is not 0, so a share dropped, or one run over another's positions in its place, shows.
TEST(GridSampleWorkers, VolumeAndHalfFormsGiveOneThreadsResults) {
    std::mt19937 rng(10299);
    {
        // 576 positions of 16 channels: nine steps of 18 KiB each (eight corner rows read, one written).
        const FixCase c{16, true, 1, {4, 5, 6, 16}, {4, 12, 12, 3}};
        const Volume v = volume(c, rng);
        const std::vector<std::uint32_t> want = volume_model(v);
        for (const char *name :
             {"GridSample5D.reduced.u16", "GridSample5D.reduced.u16.tcm", "GridSample5D.reduced.d1"}) {
            SCOPED_TRACE(name);
            fx::OpTester t(name);
            t.output(codes_arg("fH", "fH", 16, {4, 12, 12, 16}, want).quant(0.001f, 1000));
            volume_operands(t, v);
            EXPECT_TRUE(t.on_workers().guard_buffers().run_each_variant());
        }
    }
    // Two images of 32 channels, 1152 positions: 18 steps of 20 KiB (bilinear) or 8 KiB (nearest).
    const HalfCase c{false, 2, 32};
    // 32 channels make 4 KiB per row of 64 positions: four corners and the output are 20 KiB, one
    // source and the output 8 KiB. Nearest therefore needs several steps to fill a share.
    const HalfSetup s = half_setup(c, rng, {2, 9, 11}, {2, 24, 24, 2});
    const Dims od = {2, 24, 24, 32};
    // Both memory classes of the general forms; the TCM short-depth form with its fp16-rounded weights.
    for (const auto &[op, kind, with_mode, sig] :
         {std::tuple{"GridSample", HalfKind::bilinear, true, ""},
          std::tuple{"GridSample.shortD", HalfKind::rounded, true, "GridSample.shortD@Fe*3.t.fi*4"},
          std::tuple{"GridSample.nearest", HalfKind::nearest, false, ""}}) {
        SCOPED_TRACE(op);
        // An empty signature means all variants. It is an empty string and not a null pointer
        // because the tuples in the list must have one common type.
        fx::OpTester t(op);
        t.output(fx::TensorArg("fe", od).data(half_model(s, c, kind)));
        half_operands(t, s, c, with_mode, "fe");
        // Set before the branch, so that both the single signature and the full set of variants
        // run on the workers.
        t.on_workers();
        if (*sig == 0) {
            EXPECT_TRUE(t.run_each_variant());
        } else {
            ASSERT_TRUE(t.recode_for(sig));
            EXPECT_TRUE(t.run());
        }
    }
    SCOPED_TRACE("crouton input");
    // The literal 0 for align_corners and the false passed for the block both repeat the case's
    // own setting, from which the expected values are made.
    fx::OpTester t("GridSample.nearest.hfcrt");
    t.output(fx::TensorArg("Fe", od).data(half_model(s, c, HalfKind::nearest)))
        .param(fx::TensorArg("Ce", s.in).data(halves(s.img)))
        .param(fx::TensorArg("Fe", s.g).data(halves(s.grid)))
        .param(scalar_f(0.0f))
        .param(scalar_i(c.padding))
        .param(words(grid::lane_table()))
        .param(words(grid::f16_block_words(s.in[2], s.in[1], false)));
    EXPECT_TRUE(t.on_workers().run());
}

} // namespace
