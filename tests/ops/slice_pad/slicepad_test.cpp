// Slice-and-pad and aligned slicing from restored graphs, against the window rule computed in the test:
// output[i] = input[i + begin - before] where that lies inside the input, the fill elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxn/allocator.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "models/window_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

// The first factor is widened so the product is computed in std::size_t, not in 32 bits. The dims
// must have four entries.
std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

// Deterministic test data, cut to the low bits of E. For bytes the product alone repeats every 256
// elements; the i >> 7 term adds 2 over that distance, so a copy displaced by 256 elements is
// still noticed. The seed gives each test other values.
template <typename E> std::vector<E> ramp(const U4 &d, unsigned seed) {
    std::vector<E> v(count(d));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<E>(i * 2654435761u + seed * 97u + (i >> 7));
    return v;
}

// The single source of expected values for all tests here. fill_at receives the output's column
// and channel, which lets the crouton tests describe a fill that varies with position; the others
// ignore both.
template <typename E, typename F>
std::vector<E> window(const std::vector<E> &in, const U4 &id, const U4 &before, const U4 &begin, const U4 &od,
                      F fill_at) {
    return fx::window_model(in, id, before, begin, od, fill_at);
}

// before is the lead of fill on each axis, begin the first input element taken, and out the
// output's dims. There is no trailing pad: whatever the output has beyond the input is fill.
struct Window {
    const char *what;
    U4 in, before, begin, out;
};
// Taking "crop and pad" by axis: batch 0 is fill, output columns 2 to 10 hold input columns 0 to 8
// with fill in 0, 1 and 11, and the depth starts at input channel 1. In the last two cases the
// lead (9 and 10) exceeds the output's extent (5 and 4), so no input element is taken.
const Window kWindows[] = {
    {"rows from input row 2", {1, 9, 5, 3}, {0, 0, 0, 0}, {0, 2, 0, 0}, {1, 5, 5, 3}},
    {"three rows of fill first", {1, 4, 3, 5}, {0, 3, 0, 0}, {0, 0, 0, 0}, {1, 7, 3, 5}},
    {"crop and pad", {2, 7, 9, 6}, {1, 1, 2, 0}, {0, 2, 0, 1}, {3, 6, 12, 5}},
    {"depth 3 to 4", {1, 5, 6, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 5, 6, 4}},
    {"depth crop", {1, 5, 6, 16}, {0, 0, 0, 0}, {0, 0, 0, 8}, {1, 5, 6, 8}},
    {"window wholly left in width", {1, 4, 4, 8}, {0, 0, 9, 0}, {0, 0, 0, 0}, {1, 4, 5, 8}},
    {"lead larger than the output", {1, 5, 3, 4}, {0, 10, 0, 0}, {0, 0, 0, 0}, {1, 4, 3, 4}},
};

TensorArg shape(const U4 &d) {
    return TensorArg("s4", d);
}

// Runs the case under every registered variant of op whose data operand has the layout letter (f or c, in
// either memory class) of the case's own.
::testing::AssertionResult run_layout_variants(fx::OpTester t, const std::string &op, char layout) {
    // Counts the variants that really ran, so that a filter matching nothing fails instead of
    // passing with no check made.
    unsigned ran = 0;
    for (const std::string &sig : fx::registered_variants(op)) {
        // Entry 0 is the output's code and entry 1 the data operand's. Lowering its first letter
        // folds the two memory classes together, so layout has to be passed in lower case.
        const auto codes = fx::signature_codes(sig);
        if (!codes || std::tolower((*codes)[1][0]) != layout) continue;
        // A copy for each signature, because recode_for changes the tester it is called on. A
        // variant whose operand codes the case cannot take is skipped and not counted.
        fx::OpTester v = t;
        if (!v.recode_for(sig)) continue;
        const auto r = v.run();
        // Stops at the first failing variant and puts its signature in front of the message, as
        // the caller only knows the operator's name.
        if (!r) return ::testing::AssertionFailure() << sig << ": " << r.message();
        ++ran;
    }
    if (ran == 0) return ::testing::AssertionFailure() << "no variant of " << op << " fits";
    return ::testing::AssertionSuccess();
}

// The same windows run for 1-, 2- and 4-byte elements. Each block starts from one signature, which
// run_layout_variants then recodes for the other flat variants.
TEST(SlicePadFlat, EachWindowOfEachElementSizeFollowsTheRule) {
    for (const Window &c : kWindows) {
        SCOPED_TRACE(c.what);
        {
            const auto in = ramp<std::uint8_t>(c.in, 1);
            const auto want = window(in, c.in, c.before, c.begin, c.out, [](long, long) { return std::uint8_t(0x80); });
            // The third shape operand, the trailing pad, stays zero even where a window ends in
            // fill, such as the last column of "crop and pad". The static output dims decide how
            // much fill follows.
            EXPECT_TRUE(run_layout_variants(fx::OpTester("SlicePad_shape_inplace@fB*2.s4*3.cB")
                                                .input(TensorArg("fB", c.in).data(in))
                                                .param(shape(c.before))
                                                .param(shape(c.begin))
                                                .param(shape({0, 0, 0, 0}))
                                                .param(TensorArg("cB", {1, 1, 1, 1}).data<std::uint8_t>({0x80}))
                                                .output(TensorArg("fB", c.out).data(want)),
                                            "SlicePad_shape_inplace", 'f'));
        }
        {
            // A 16-bit value fills both halves of the fill word.
            const auto in = ramp<std::uint16_t>(c.in, 2);
            // The two bytes of 0xB1C2 differ, so a fill that repeated one byte or swapped them
            // would not match.
            const auto want =
                window(in, c.in, c.before, c.begin, c.out, [](long, long) { return std::uint16_t(0xB1C2); });
            EXPECT_TRUE(run_layout_variants(fx::OpTester("SlicePad_shape_inplace@fH*2.s4*3.cH")
                                                .input(TensorArg("fH", c.in).data(in))
                                                .param(shape(c.before))
                                                .param(shape(c.begin))
                                                .param(shape({0, 0, 0, 0}))
                                                .param(TensorArg("cH", {1, 1, 1, 1}).data<std::uint16_t>({0xB1C2}))
                                                .output(TensorArg("fH", c.out).data(want)),
                                            "SlicePad_shape_inplace", 'f'));
        }
        {
            // A negative value with four different bytes checks that the whole 32-bit word is used
            // as the fill.
            const auto in = ramp<std::int32_t>(c.in, 3);
            const auto want =
                window(in, c.in, c.before, c.begin, c.out, [](long, long) { return std::int32_t(-123456789); });
            EXPECT_TRUE(run_layout_variants(fx::OpTester("SlicePad_shape_inplace@fi*2.s4*3.ci")
                                                .input(TensorArg("fi", c.in).data(in))
                                                .param(shape(c.before))
                                                .param(shape(c.begin))
                                                .param(shape({0, 0, 0, 0}))
                                                .param(TensorArg("ci", {1, 1, 1, 1}).data<std::int32_t>({-123456789}))
                                                .output(TensorArg("fi", c.out).data(want)),
                                            "SlicePad_shape_inplace", 'f'));
        }
    }
}

// The crouton fill is the value tensor's first 128 bytes of its first tile: (column mod 4, channel) for
// 8-bit, (column mod 2, channel) for 16-bit blocks.
TEST(SlicePadCrouton, EachWindowTakesTheInputAndThePatternByColumnAndChannel) {
    // "deep and tall" is larger than one block of 32 channels: input rows land in output rows 3 to
    // 14 of 17, output channel 5 takes input channel 0, and input channel 39 is cut off. Its
    // second output batch would be input batch 2, which does not exist, so it is all fill. "wholly
    // above" has a lead of 12 on 9 rows and gives fill only.
    const Window extra[] = {
        {"deep and tall", {2, 12, 19, 40}, {0, 3, 2, 5}, {1, 0, 4, 0}, {2, 17, 21, 44}},
        {"wholly above", {1, 4, 4, 8}, {0, 12, 0, 0}, {0, 0, 0, 0}, {1, 9, 4, 8}},
    };
    // The flat windows are reused unchanged, so both layouts are held to the same rule.
    std::vector<Window> cases(std::begin(kWindows), std::end(kWindows));
    cases.insert(cases.end(), std::begin(extra), std::end(extra));
    for (const Window &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // 128 bytes, four columns of 32 channels. The values run from 0xC0 to 0xFC without
            // wrapping, and since 61 is not a multiple of 32 the four columns differ from each
            // other, so a fill taken from the wrong column is noticed.
            std::vector<std::uint8_t> pat(4 * 32);
            for (unsigned k = 0; k < pat.size(); ++k)
                pat[k] = std::uint8_t(0xC0 + k % 61);
            const auto in = ramp<std::uint8_t>(c.in, 4);
            // The pattern follows output coordinates, not the distance from the input's edge.
            // Column 6, channel 35 takes pat[2 * 32 + 3] = pat[67], which is 0xC0 + 6 = 0xC6.
            const auto want = window(in, c.in, c.before, c.begin, c.out,
                                     [&](long w, long d) { return pat[(w % 8 % 4) * 32 + d % 32]; });
            EXPECT_TRUE(run_layout_variants(fx::OpTester("SlicePad_shape_inplace@cB*2.s4*3.cB")
                                                .param(TensorArg("cB", c.in).data(in))
                                                .param(shape(c.before))
                                                .param(shape(c.begin))
                                                .param(shape({0, 0, 0, 0}))
                                                .param(TensorArg("cB", {1, 1, 4, 32}).data(pat))
                                                .output(TensorArg("cB", c.out).data(want)),
                                            "SlicePad_shape_inplace", 'c'));
        }
        {
            // Again 128 bytes, which at two bytes per element cover only two columns. Column 5,
            // channel 33 takes pat[33] = 0x7000 + 99 = 0x7063.
            std::vector<std::uint16_t> pat(2 * 32);
            for (unsigned k = 0; k < pat.size(); ++k)
                pat[k] = std::uint16_t(0x7000 + 3 * k);
            const auto in = ramp<std::uint16_t>(c.in, 5);
            const auto want =
                window(in, c.in, c.before, c.begin, c.out, [&](long w, long d) { return pat[(w % 2) * 32 + d % 32]; });
            EXPECT_TRUE(run_layout_variants(fx::OpTester("SlicePad_shape_inplace@cH*2.s4*3.cH")
                                                .param(TensorArg("cH", c.in).data(in))
                                                .param(shape(c.before))
                                                .param(shape(c.begin))
                                                .param(shape({0, 0, 0, 0}))
                                                .param(TensorArg("cH", {1, 1, 2, 32}).data(pat))
                                                .output(TensorArg("cH", c.out).data(want)),
                                            "SlicePad_shape_inplace", 'c'));
        }
    }
}

// Builds a check on output 0's dynamic state. In the cases below the state is 0 when the current
// dims equal the static ones, 1 when they are smaller, and 2 when a dim is zero. The lambda
// captures by value because it runs after this function has returned.
fx::OpTester::GraphCheck state_is(int state) {
    return [=](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = op.get_input_output(0, false);
        if (static_cast<int>(out->get_dynamic_state()) != state)
            return ::testing::AssertionFailure() << "state " << static_cast<int>(out->get_dynamic_state());
        return ::testing::AssertionSuccess();
    };
}

TEST(SlicePadDynamic, TheOutputTakesTheDerivedDimsAndState) {
    // max holds the output's static dims and valid the current dims the operator must publish;
    // after is the trailing pad, which counts in these forms.
    struct Case {
        const char *what;
        U4 in, before, begin, after, max, valid;
        int state;
    };
    // Each valid dim is before + in - begin + after, capped at the max. On the row axis: 0 + 5 - 5
    // + 0 = 0; 2 + 5 + 3 = 10, capped at 8; 1 + 5 + 1 = 7; 10 + 5 = 15, capped at 4. The second
    // case has state 1 because of its width, 4 of 5, even though its rows are full.
    const Case cases[] = {
        {"begin at the input's end: empty",
         {1, 5, 4, 3},
         {0, 0, 0, 0},
         {0, 5, 0, 0},
         {0, 0, 0, 0},
         {1, 6, 4, 3},
         {1, 0, 4, 3},
         2},
        {"capped at the max", {1, 5, 4, 3}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 3, 0, 0}, {1, 8, 5, 3}, {1, 8, 4, 3}, 1},
        {"exactly the max", {1, 5, 4, 3}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {1, 7, 4, 3}, {1, 7, 4, 3}, 0},
        {"lead clamped to a capped output",
         {1, 5, 3, 4},
         {0, 10, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {1, 4, 3, 4},
         {1, 4, 3, 4},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto in = ramp<std::uint8_t>(c.in, 6);
        // The model is run over the valid dims, not the max, so the expected values lie densely
        // one after another.
        auto want = window(in, c.in, c.before, c.begin, c.valid, [](long, long) { return std::uint8_t(0x33); });
        // The tensor is declared with the max dims and needs that many values. In the "capped"
        // case 96 values are followed by 24 zeros; in the empty case all 72 are zeros.
        want.resize(count(c.max));
        for (const char *sig : {"SlicePad_shape_inplace_dyn@fB*2.s4*3.cB", "SlicePad_shape_inplace_dyn@cB*2.s4*3.cB"}) {
            // The search includes the @ because both signatures also end in cB, the fill value's
            // code; only the code right after the @ tells the data layout.
            const std::string data = std::string(sig).find("@fB") != std::string::npos ? "fB" : "cB";
            // All 128 bytes of the fill value are 0x33, so the flat fill and the crouton pattern
            // come to the same constant and one expected vector serves both signatures.
            EXPECT_TRUE(fx::OpTester(sig)
                            .dynamic_shapes()
                            .param(TensorArg(data, c.in).data(in))
                            .param(shape(c.before))
                            .param(shape(c.begin))
                            .param(shape(c.after))
                            .param(TensorArg("cB", {1, 1, 4, 32}).data(std::vector<std::uint8_t>(128, 0x33)))
                            .output(TensorArg(data, c.max).data(want), c.valid)
                            .check_graph(state_is(c.state))
                            .run())
                << sig;
        }
    }
}

// Entries of a begin tensor: a negative one counts from the end; past the fourth nothing is read.
TEST(SlicePadDynamic, ATensorBeginCountsNegativeEntriesFromTheEnd) {
    // Ten rows and a begin of -2 resolve to row 10 - 2 = 8, so only input rows 8 and 9 remain.
    const U4 id = {1, 10, 3, 2};
    const auto in = ramp<std::uint16_t>(id, 7);
    // The second shape has two entries more than there are axes. Both shapes must give the same
    // result.
    for (const U4 &begin_dims : {U4{1, 1, 1, 4}, U4{1, 1, 1, 6}}) {
        std::vector<float> b(count(begin_dims), 0.0f);
        b[1] = -2.0f;
        // With four entries this loop does nothing. With six it stores a huge value in the extra
        // ones, so an operator that did read them would get a different window.
        for (std::size_t k = 4; k < b.size(); ++k)
            b[k] = 1e6f;
        const U4 valid = {1, 2, 3, 2};
        // The model takes the begin already resolved to 8, as it works on unsigned dims. Two of
        // the output's four rows are valid, hence state 1 below.
        auto want = window(in, id, {0, 0, 0, 0}, {0, 8, 0, 0}, valid, [](long, long) { return std::uint16_t(0); });
        want.resize(count({1, 4, 3, 2}));
        EXPECT_TRUE(fx::OpTester("SlicePad_shape_inplace_dyn@fH*2.s4.t.s4.cH")
                        .dynamic_shapes()
                        .param(TensorArg("fH", id).data(in))
                        .param(shape({0, 0, 0, 0}))
                        .param(TensorArg("ff", begin_dims).data(b))
                        .param(shape({0, 0, 0, 0}))
                        .param(TensorArg("cH", {1, 1, 1, 1}).data<std::uint16_t>({0}))
                        .output(TensorArg("fH", {1, 4, 3, 2}).data(want), valid)
                        .check_graph(state_is(1))
                        .run());
    }
}

// A begin of row 2 leaves 6 - 2 = 4 of 6 rows, so the dims shrink and the state is 1. The expected
// tensor is given no values, unlike in the other dynamic tests: the ramp is not expected to arrive
// in the output.
TEST(SlicePadDynamic, TheFreeFormsPublishDimsOnly) {
    const U4 id = {1, 6, 8, 32};
    const auto in = ramp<std::uint8_t>(id, 8);
    EXPECT_TRUE(fx::OpTester("SlicePad_shape_inplace_dyn_free@CB*2.s4*3.CB")
                    .dynamic_shapes()
                    .param(TensorArg("CB", id).data(in))
                    .param(shape({0, 0, 0, 0}))
                    .param(shape({0, 2, 0, 0}))
                    .param(shape({0, 0, 0, 0}))
                    .param(TensorArg("CB", {1, 1, 1, 1}).data<std::uint8_t>({0}))
                    .output(TensorArg("CB", {1, 6, 8, 32}), {1, 4, 8, 32})
                    .check_graph(state_is(1))
                    .run());
}

// --- aligned slicing ---

TEST(AlignedSlice, CroutonWindowsEqualTheInputAtTheirStart) {
    // pads are the padding offsets in front of the input's valid region, while start counts from
    // the valid region itself. The expected values therefore depend on start alone, and pads may
    // only change how the data is reached.
    struct Case {
        const char *what;
        U4 in, pads, start, out;
        bool reference; // the element loop runs and says so
    };
    // A depth start of 8 appears twice: on a 32-deep input it is handled without the element loop,
    // on a 64-deep one it is not.
    const Case cases[] = {
        {"whole tensor", {1, 8, 8, 32}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 8, 8, 32}, false},
        {"valid region at (2, 3)", {1, 9, 11, 40}, {0, 2, 3, 0}, {0, 0, 0, 0}, {1, 9, 11, 40}, false},
        {"offset start, two batches", {2, 13, 17, 35}, {0, 1, 6, 0}, {1, 3, 5, 0}, {1, 9, 11, 35}, false},
        {"depth window of a 32-deep input", {1, 8, 8, 32}, {0, 0, 0, 0}, {0, 0, 0, 8}, {1, 8, 8, 16}, false},
        {"depth start of a 64-deep input", {1, 4, 5, 64}, {0, 0, 0, 0}, {0, 1, 2, 8}, {1, 3, 3, 40}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *code : {"cB", "cH"}) {
            const bool wide = std::string(code) == "cH";
            // A fresh capture for each code, so the log check at the end of the loop body sees
            // only the messages of this code's variants.
            support::LogCapture log(2);
            fx::OpTester t(std::string("AlignedSlice@") + code + "*2.s4");
            // The branches differ only in element type. Input and output have equal quantization
            // in both, so codes must come through unchanged.
            if (wide) {
                const auto in = ramp<std::uint16_t>(c.in, 9);
                t.param(TensorArg(code, c.in).quant(0.5f, 3).data(in).pad_before(c.pads))
                    .output(TensorArg(code, c.out)
                                .quant(0.5f, 3)
                                .data(window(in, c.in, {0, 0, 0, 0}, c.start, c.out,
                                             [](long, long) { return std::uint16_t(0); })));
            } else {
                const auto in = ramp<std::uint8_t>(c.in, 9);
                t.param(TensorArg(code, c.in).quant(0.5f, 3).data(in).pad_before(c.pads))
                    .output(TensorArg(code, c.out)
                                .quant(0.5f, 3)
                                .data(window(in, c.in, {0, 0, 0, 0}, c.start, c.out,
                                             [](long, long) { return std::uint8_t(0); })));
            }
            t.param(shape(c.start));
            // Applies to the 8-bit run of the 32-deep depth window, whose output has 16 channels.
            if (!wide && c.start[3] == 8 && c.in[3] == 32)
                t.check_graph([](Graph &, const Op &op) -> ::testing::AssertionResult {
                    // Channels past the window are zero in every column.
                    const Tensor *out = op.get_input_output(0, false);
                    // Channels 16 to 31 lie outside the output's dims but inside its 32-channel
                    // block, so they are read through element addresses here in addition to the
                    // comparison of values.
                    for (long h = 0; h < 8; ++h)
                        for (long w = 0; w < 8; ++w)
                            for (long d = 16; d < 32; ++d) {
                                const long at[4] = {0, h, w, d};
                                if (*static_cast<const std::uint8_t *>(out->element_addr(4, at, nullptr)) != 0)
                                    return ::testing::AssertionFailure() << "channel " << d << " at " << h << "," << w;
                            }
                    return ::testing::AssertionSuccess();
                });
            EXPECT_TRUE(run_layout_variants(t, "AlignedSlice", 'c')) << code;
            // Checked in both directions: the message must appear when the case expects the
            // element loop and must be absent otherwise. A single variant that falls back to the
            // loop is enough to fail a case marked false.
            EXPECT_EQ(log.all().find("AlignedSlice using reference code") != std::string::npos, c.reference)
                << code << ": " << log.all();
        }
    }
}

TEST(AlignedSlice, TheElementLoopRequantizesToTheOutputsParameters) {
    // A depth start of 4 on a 64-deep input, similar to the reference case above, but with
    // different quantization on the two sides.
    const U4 id = {1, 4, 5, 64}, start = {0, 1, 1, 4}, od = {1, 2, 3, 20};
    const auto in = ramp<std::uint8_t>(id, 10);
    std::vector<std::uint8_t> want;
    // Working with twice the code keeps the model in integers: the step ratio is 0.25 / 0.5, so 2
    // x code is (q - 10) + 200, which is at least 190 and never negative.
    for (std::uint8_t q : window(in, id, {0, 0, 0, 0}, start, od, [](long, long) { return std::uint8_t(0); })) {
        // real = 0.25 (q - 10); code = real / 0.5 + 100, exact halves to even.
        const int twice = (int(q) - 10) + 200; // 2 x code
        // An odd twice is an exact half, and it is rounded up only when the lower neighbour is
        // odd. For q = 11, 201 means 100.5 and gives 100; for q = 13, 203 means 101.5 and gives
        // 102.
        int code = twice / 2 + ((twice % 2 != 0 && (twice / 2) % 2 != 0) ? 1 : 0);
        // Over all byte inputs the codes run from 95 to 222, so the clamp does not alter any of
        // them.
        want.push_back(std::uint8_t(std::min(255, std::max(0, code))));
    }
    EXPECT_TRUE(fx::OpTester("AlignedSlice@cB*2.s4")
                    .param(TensorArg("cB", id).quant(0.25f, 10).data(in))
                    .param(shape(start))
                    .output(TensorArg("cB", od).quant(0.5f, 100).data(want))
                    .run());
}

TEST(AlignedSlice, FlatWindowsAndWindowsOutsideTheInput) {
    const U4 id = {1, 6, 7, 5};
    const auto in = ramp<std::uint8_t>(id, 11);
    // The window ends at row 6, column 7 and channel 4, so it reaches the input's last row and
    // column without passing them.
    const U4 start = {0, 2, 1, 1}, od = {1, 4, 6, 3};
    EXPECT_TRUE(fx::OpTester("AlignedSlice@fB*2.s4")
                    .input(TensorArg("fB", id).data(in))
                    .param(shape(start))
                    .output(TensorArg("fB", od).data(
                        window(in, id, {0, 0, 0, 0}, start, od, [](long, long) { return std::uint8_t(0); })))
                    .run_each_variant());
    // A static window past the input is refused without a copy.
    for (const char *sig : {"AlignedSlice@fB*2.s4", "AlignedSlice@cB*2.s4"}) {
        // Takes the two letters after "AlignedSlice@", which is 13 characters long. With the start
        // at row 3 the four output rows would need input rows 3 to 6, while the last one is row 5;
        // the other axes fit.
        const std::string code = std::string(sig).substr(13, 2);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(TensorArg(code, id).data(in))
                        .param(shape({0, 3, 0, 0}))
                        .output(TensorArg(code, od))
                        .expect_status(7)
                        .run())
            << sig;
    }
}

TEST(AlignedSlice, TheDynamicFormsClampTheWindowToTheInput) {
    struct Case {
        const char *what;
        U4 start, valid;
        int state;
    };
    // Each valid dim is the smaller of the max and what the input holds from the start on. For the
    // rows that is min(6, 9 - 1) = 6, min(6, 9 - 5) = 4 and min(6, 9 - 9) = 0. Starting past the
    // end is thus an empty result here, not an error as in the static forms.
    const U4 id = {1, 9, 10, 32}, max = {1, 6, 6, 32};
    const Case cases[] = {
        {"inside", {0, 1, 2, 0}, {1, 6, 6, 32}, 0},
        {"shrinks", {0, 5, 2, 0}, {1, 4, 6, 32}, 1},
        {"beyond", {0, 9, 0, 0}, {1, 0, 6, 32}, 2},
    };
    const auto in = ramp<std::uint8_t>(id, 12);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *sig : {"AlignedSlice_dyn@CB*2.s4", "AlignedSlice_dyn@FB*2.s4"}) {
            // The prefix "AlignedSlice_dyn@" is 17 characters long, so this is the data code, CB
            // or FB.
            const std::string code = std::string(sig).substr(17, 2);
            auto want = window(in, id, {0, 0, 0, 0}, c.start, c.valid, [](long, long) { return std::uint8_t(0); });
            // Pads the dense valid values with zeros up to the max dims; in the "beyond" case the
            // whole vector is zeros.
            want.resize(count(max));
            EXPECT_TRUE(fx::OpTester(sig)
                            .dynamic_shapes()
                            .param(TensorArg(code, id).data(in))
                            .param(shape(c.start))
                            .output(TensorArg(code, max).data(want), c.valid)
                            .check_graph(state_is(c.state))
                            .run())
                << sig;
        }
    }
}

} // namespace

namespace {

// The reference forms: copies requantized (or converted through float), the fill the output's zero.
TEST(SlicePadReference, FillsWithTheOutputsZeroAndRequantizesCopies) {
    // The lead on rows and channels and the begin on columns lie on different axes, so each can be
    // followed on its own.
    const U4 id = {1, 3, 4, 5}, before = {0, 1, 0, 2}, begin = {0, 0, 1, 0}, od = {1, 5, 4, 6};
    const auto in = ramp<std::uint8_t>(id, 13);
    // real = (q - 20) x 3 / 8; code = real / (5 / 8) + 7 = (q - 20) x 3 / 5 + 7, never a tie.
    auto code_of = [](std::uint8_t q) {
        // Rounds n / 5 to the nearest integer. Division truncates toward zero, so a negative n is
        // negated, rounded and negated back: q = 19 gives n = -3, r = -1 and code 6. The clamp is
        // needed at the low end, where q = 0 gives -12 + 7 = -5 and becomes 0.
        const long n = (long(q) - 20) * 3;
        long r = n >= 0 ? (2 * n + 5) / 10 : -((-2 * n + 5) / 10);
        return std::uint8_t(std::clamp(r + 7, 0L, 255L));
    };
    std::vector<std::uint8_t> want;
    for (std::uint8_t v : window(in, id, before, begin, od, [](long, long) { return std::uint8_t(0); }))
        want.push_back(v);
    // Fills come out as the zero point 7; the copies as their requantized codes.
    const auto marked =
        window(std::vector<int>(in.begin(), in.end()), id, before, begin, od, [](long, long) { return -1; });
    // Rewrites every entry of want. The marks are ints because -1 lies outside the byte range;
    // marking fills with a byte value would confuse them with input elements of the same code.
    for (std::size_t k = 0; k < want.size(); ++k)
        want[k] = marked[k] < 0 ? 7 : code_of(std::uint8_t(marked[k]));
    // The value operand is 99.0, yet the expected fill is code 7, the output's zero point: this
    // form does not fill from its value operand.
    EXPECT_TRUE(fx::OpTester("SlicePad_shape@cB*2.s4*3.t")
                    .param(TensorArg("cB", id).quant(3.0f / 8, 20).data(in))
                    .param(shape(before))
                    .param(shape(begin))
                    .param(shape({0, 0, 0, 0}))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({99.0f}))
                    .output(TensorArg("cB", od).quant(5.0f / 8, 7).data(want))
                    .run());
    // Plain 32-bit integers go through float.
    EXPECT_TRUE(fx::OpTester("SlicePad_shape@ci*2.s4*3.t")
                    .param(TensorArg("ci", {1, 1, 1, 2}).data<std::int32_t>({16777217, -3}))
                    .param(shape({0, 0, 0, 1}))
                    .param(shape({0, 0, 0, 0}))
                    .param(shape({0, 0, 0, 0}))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({5.0f}))
                    .output(TensorArg("ci", {1, 1, 1, 3}).data<std::int32_t>({0, 16777216, -3}))
                    .run());
    // Float elements come through unchanged. One lead column and two input columns leave the
    // fourth output column to trailing fill, which is 0.0 at both ends despite the value operand
    // of 5.0.
    EXPECT_TRUE(fx::OpTester("SlicePad_shape@t*2.s4*3.t")
                    .param(TensorArg("ff", {1, 1, 2, 1}).data<float>({1.5f, -2.0f}))
                    .param(shape({0, 0, 1, 0}))
                    .param(shape({0, 0, 0, 0}))
                    .param(shape({0, 0, 0, 0}))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({5.0f}))
                    .output(TensorArg("ff", {1, 1, 4, 1}).data<float>({0.0f, 1.5f, -2.0f, 0.0f}))
                    .run());
}

TEST(SlicePadReference, FiveDimensionalFormsFillFromTheInt32Value) {
    // Two rows of three elements. The lead of 1 on the third axis makes the first four outputs
    // fill, and the begin of 1 on the last axis drops 1 and 4. The int32 value 0x1FF is cut to its
    // low byte, 0xFF.
    const std::vector<std::uint8_t> in = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(fx::OpTester("SlicePad_shape@f5B*2.s5*3.fi")
                    .param(TensorArg("f5B", {1, 1, 1, 2, 3}).data(in))
                    .param(TensorArg("s5", {0, 0, 1, 0, 0}))
                    .param(TensorArg("s5", {0, 0, 0, 0, 1}))
                    .param(TensorArg("s5", {0, 0, 0, 0, 0}))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0x1FF}))
                    .output(TensorArg("f5B", {1, 1, 2, 2, 2}).data<std::uint8_t>({0xFF, 0xFF, 0xFF, 0xFF, 2, 3, 5, 6}))
                    .run());
    // For float elements the value 3 is converted to 3.0f; its integer bit pattern would be a tiny
    // denormal instead.
    EXPECT_TRUE(fx::OpTester("SlicePad_shape@f5f*2.s5*3.fi")
                    .param(TensorArg("f5f", {1, 1, 1, 1, 2}).data<float>({-1.25f, 8.0f}))
                    .param(TensorArg("s5", {0, 0, 0, 0, 2}))
                    .param(TensorArg("s5", {0, 0, 0, 0, 0}))
                    .param(TensorArg("s5", {0, 0, 0, 0, 0}))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}))
                    .output(TensorArg("f5f", {1, 1, 1, 1, 4}).data<float>({3.0f, 3.0f, -1.25f, 8.0f}))
                    .run());
}

} // namespace

// The placement hook of the "_dyn_free" forms, called directly: a restored graph comes with its placement
// settled and never calls an allocate step.
int slicepad_inplace_alloc_notreally(kxn::OpGraph &graph, Tensor &out);

namespace {

// Stands in for the graph's allocator and records only that it was asked. allocate_n reports
// success without setting the pointers, so a tensor placed through it has no storage to read or
// write.
class CountingAllocator : public kxn::Allocator {
public:
    using kxn::Allocator::Allocator;
    int allocate_n(void **, unsigned, unsigned, unsigned, MemoryClass, unsigned, DType) override {
        ++calls;
        return 0;
    }
    int calls = 0;
};

TEST(SlicePadInPlace, TheHookAllocatesTheOutputOnlyInMode1) {
    for (kxn::Allocator::Mode mode : {0, 1, 2, 4}) {
        Graph g;
        // The type is looked up by name in the library's table; the pointer stays null if no entry
        // has the name, which the assertion below catches before it is used.
        const kxn::TensorTypeDesc *type = nullptr;
        for (const auto &t : kxn::tensor_type_table())
            if (std::string(t.name) == "QUint8Crouton_TCM") type = &t;
        ASSERT_NE(type, nullptr);
        OutputDef def{};
        def.rank = 4;
        def.dtype = type->dtype;
        def.scale = 1.0f;
        // 8 x 8 x 8 x 32: height, width and depth fill whole blocks, so no padding is involved.
        for (unsigned k = 0; k < 4; ++k)
            def.dims[k] = k == 3 ? 32u : 8u;
        const std::unique_ptr<Tensor> out = type->make(nullptr, def, g);
        auto owned = std::make_unique<CountingAllocator>(mode, g);
        // The raw pointer is taken before ownership moves to the graph. Moving a unique_ptr does
        // not move the object, so the counter can still be read through it while g exists.
        const CountingAllocator *a = owned.get();
        g.allocator = std::move(owned);
        // The hook must report success in all four modes, whether or not it allocates; the count
        // below is what tells the modes apart.
        EXPECT_EQ(slicepad_inplace_alloc_notreally(g, *out), 0);
        EXPECT_EQ(a->calls, mode == 1 ? 1 : 0) << "mode " << int(mode);
    }
}

} // namespace

namespace {

// The crouton walk writes from the output's first block: an output placed with padding offsets would be
// walked past its valid region, so it is refused.
TEST(SlicePadCrouton, AnOutputWithPaddingOffsetsIsRefused) {
    // Input, output and window agree in every dim, so the padding offsets of one row and two
    // columns on the output are the only thing that can cause the refusal.
    const U4 id = {1, 4, 4, 32};
    EXPECT_TRUE(fx::OpTester("SlicePad_shape_inplace@cB*2.s4*3.cB")
                    .param(TensorArg("cB", id).data(ramp<std::uint8_t>(id, 14)))
                    .param(shape({0, 0, 0, 0}))
                    .param(shape({0, 0, 0, 0}))
                    .param(shape({0, 0, 0, 0}))
                    .param(TensorArg("cB", {1, 1, 4, 32}).data(std::vector<std::uint8_t>(128, 1)))
                    .output(TensorArg("cB", id).pad_before({0, 1, 2, 0}))
                    .expect_status(7)
                    .run());
}

} // namespace
