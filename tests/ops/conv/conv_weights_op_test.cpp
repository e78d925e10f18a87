// The weight-preparation operators restored and run through the operator tester: the weight scale (its
// rounding, the all-ones marker, padding to 32 channels), the signed conversion into the three layouts by
// each of its paths (general, folded, stride-2 phases, one-pass 1x1, shuffled slices, 16-bit byte pairs),
// its dynamic-shape refusal, and its refusal of operands that do not hold what it would read or write.
// Expected bytes come from the layout placer of the test model over weights computed from the conversion's
// meaning.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::conv::Layout;

// --- weight scale ---

// max(1, (z - mn)/128, (mx - z)/127) with the 8-bit factors (16-bit: 32768, 32767), rounded half up to
// `bits` significant bits, exactly.
double model_scale(double below, double above, int bits) {
    // Ranges that fit give a scale of exactly 1. Otherwise `unit` is the weight of the last kept
    // bit, so the rounding acts on an integer count of units. For 0 below and 128/127 above at 12
    // bits: v = 1.00787, e = 0, unit = 2^-11, v / unit = 2064.13, which rounds to 2064 and gives
    // 1.0078125.
    const double v = std::max({1.0, below, above});
    if (v == 1.0) return 1.0;
    const int e = std::ilogb(v);
    const double unit = std::ldexp(1.0, e - (bits - 1));
    return std::floor(v / unit + 0.5) * unit;
}

// One weight tensor for the scale operator, described by the code range of a few output channels.
// The test turns each range into a minimum in the first row and a maximum in the last row of that
// column.
struct ScaleCase {
    const char *what;
    bool sixteen;
    std::int32_t zp;
    std::uint32_t dout;
    // Per listed column: its minimum and maximum code (other columns hold the zero point).
    std::vector<std::pair<unsigned, std::pair<int, int>>> columns;
};

// Besides checking the scales once, this test changes the live tensors between executions, so a
// result kept from an earlier execution would be noticed when the codes or the output no longer
// match it.
TEST(ConvScaleFromWeights, ScalesFollowTheColumnRanges) {
    const ScaleCase cases[] = {
        {"8-bit, one column far below", false, 200, 32, {{3, {0, 210}}}},
        {"8-bit, above and below", false, 100, 40, {{0, {99, 255}}, {39, {0, 100}}, {20, {10, 200}}}},
        {"8-bit, just past the limit", false, 0, 32, {{5, {0, 128}}}},
        {"8-bit, dout 33 past one block of 128", false, 7, 133, {{130, {7, 255}}, {2, {0, 7}}}},
        // Two whole blocks read in one pass, then a partial one: each block's first and last column.
        {"8-bit, dout 300, above",
         false,
         10,
         300,
         {{0, {10, 200}}, {127, {10, 210}}, {128, {10, 220}}, {255, {10, 230}}, {256, {10, 240}}, {299, {10, 250}}}},
        {"8-bit, dout 256, below",
         false,
         250,
         256,
         {{0, {0, 250}}, {127, {10, 250}}, {128, {20, 250}}, {255, {30, 250}}}},
        {"16-bit, 40000 below a large zero point", true, 50000, 32, {{1, {10000, 50000}}}},
        {"16-bit, above", true, 1000, 70, {{69, {1000, 65535}}, {64, {0, 1000}}}},
    };
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Output depth is the innermost dimension, so the tensor is six rows of `dout` codes, and
        // a column is reached with a step of `dout`. The whole tensor starts at the zero point,
        // which adds nothing to a range.
        const std::uint32_t din = 3, fh = 1, fw = 2, rows = fh * fw * din;
        std::vector<std::uint16_t> codes(std::size_t{rows} * c.dout, static_cast<std::uint16_t>(c.zp));
        // The expected vector is rounded up to a multiple of 32, and the padding stays at 1.0:
        // depth 40 gives 64 floats, 133 gives 160 and 300 gives 320.
        std::vector<float> want((c.dout + 31) / 32 * 32, 1.0f);
        for (const auto &[col, range] : c.columns) {
            // The minimum goes into row 0 and the maximum into row 5, so a reader that stops
            // before the last row misses the upper end. The listed ranges all contain the zero
            // point, so the rows between cannot widen them.
            codes[col] = static_cast<std::uint16_t>(range.first);
            codes[std::size_t{rows - 1} * c.dout + col] = static_cast<std::uint16_t>(range.second);
            const double below = double(c.zp - range.first) / (c.sixteen ? 32768 : 128),
                         above = double(range.second - c.zp) / (c.sixteen ? 32767 : 127);
            // The larger side decides. With zero point 200 and codes 0 to 210, below is 200/128 =
            // 1.5625 and above is 10/127, so column 3 expects 1.5625. The 8-bit form keeps 12
            // significant bits and the 16-bit form 22.
            want[col] = static_cast<float>(model_scale(below, above, c.sixteen ? 22 : 12));
        }
        fx::TensorArg in(c.sixteen ? "fH" : "fB", {fh, fw, din, c.dout});
        in.quant(1.0f, c.zp);
        if (c.sixteen) {
            in.data(codes);
        } else {
            // The codes are held in 16 bits for both forms and narrowed here. The 8-bit cases stay
            // within 0 to 255, so nothing is lost.
            std::vector<std::uint8_t> b(codes.begin(), codes.end());
            in.data(b);
        }
        const auto n = static_cast<std::uint32_t>(want.size());
        // The graph prepares its scales at every execution: the second execution finds its output overwritten,
        // the third the first listed column's maximum moved to the zero point, the last the codes as they were.
        const auto [col, range] = c.columns.front();
        // Index of the first listed column's maximum in the last row: for column 3 of depth 32 it
        // is 5 * 32 + 3 = 163. Moving that code to the zero point leaves no excess above, so
        // `changed` is computed from the part below alone.
        const std::size_t moved = std::size_t{rows - 1} * c.dout + col;
        const double below = double(c.zp - range.first) / (c.sixteen ? 32768 : 128);
        const auto changed = static_cast<float>(model_scale(below, 0.0, c.sixteen ? 22 : 12));
        unsigned done = 0;
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.conv_scale_from_weights")
                        .param(in)
                        .output(fx::TensorArg("ff", {1, 1, 1, n}).data(want))
                        .executions(4)
                        .before_execution([&](Graph &) { done = 0; })
                        .between_executions([&](Graph &, const Op &op) {
                            // Both pointers reach into the restored operator's own tensors, so a
                            // write here is what the next execution finds.
                            auto *scales =
                                static_cast<float *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
                            void *src = const_cast<Tensor *>(op.get_input_output(0, true))->raw_data();
                            const auto put = [&](std::uint16_t v) {
                                if (c.sixteen)
                                    static_cast<std::uint16_t *>(src)[moved] = v;
                                else
                                    static_cast<std::uint8_t *>(src)[moved] = static_cast<std::uint8_t>(v);
                            };
                            switch (done++) {
                            case 0:
                                // Each step first checks the execution that just ended and then
                                // prepares the next one, so the check must come before the write.
                                EXPECT_EQ(scales[col], want[col]);
                                // Neither value can be an expected result of these columns, whose
                                // scales stay below 2. An execution that skipped its work would
                                // leave 3.0 for the next step to find.
                                scales[col] = 3.0f;
                                scales[n - 1] = 5.0f;
                                break;
                            case 1:
                                EXPECT_EQ(scales[col], want[col]) << "after the output was overwritten";
                                put(static_cast<std::uint16_t>(c.zp));
                                break;
                            default:
                                // When column 0 falls back to 1.0, all the columns may now be at
                                // one, and element 0 then holds the marker just below 1.0 in place
                                // of 1.0. The depth 40 case does this: its other columns need
                                // 100/128 and 100/127 at most. The comparison therefore accepts
                                // whatever element 0 holds there.
                                EXPECT_EQ(scales[col], col == 0 && changed == 1.0f ? scales[col] : changed)
                                    << "after a code changed";
                                // Puts the original maximum back, because the tester compares the
                                // final output with `want`, which was computed from the unmodified
                                // codes.
                                put(static_cast<std::uint16_t>(range.second));
                                break;
                            }
                        })
                        .run_each_variant());
    }
}

// The marker depends on all the columns together, so one column just past its range must change
// two outputs: its own scale and element 0, which returns to a plain 1.0.
TEST(ConvScaleFromWeights, AllOnesMarkerAndPadding) {
    // Every column within -128..127 of the zero point, dout 33: 33 ones and 31 padding ones, with element 0
    // replaced by the float just below 1.0. A column of one code past the range clears the marker.
    for (bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
        std::vector<float> want(64, 1.0f);
        want[0] = std::bit_cast<float>(0x3F7FFFFFu);
        const std::int32_t zp = sixteen ? 40000 : 100;
        std::vector<std::uint16_t> codes(2 * 33);
        // Low and high codes alternate along the flat array. As the depth 33 is odd, the second
        // row starts on the opposite parity, and each column receives both ends: column 0 gets
        // element 0 (low) and element 33 (high). In the 8-bit form the codes are 0 and 227.
        for (std::size_t k = 0; k < codes.size(); ++k)
            codes[k] = static_cast<std::uint16_t>(k % 2 == 0 ? zp - (sixteen ? 128 : 100) : zp + 127);
        auto tensor = [&](const std::vector<std::uint16_t> &v) {
            fx::TensorArg t(sixteen ? "fH" : "fB", {1, 1, 2, 33});
            t.quant(1.0f, zp);
            if (sixteen)
                t.data(v);
            else
                t.data(std::vector<std::uint8_t>(v.begin(), v.end()));
            return t;
        };
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.conv_scale_from_weights")
                        .param(tensor(codes))
                        .output(fx::TensorArg("ff", {1, 1, 1, 64}).data(want))
                        .run_each_variant());
        // The second half tests the 8-bit limit of 127. A distance of 128 is far inside the 16-bit
        // limit of 32767 and would leave the marker in place.
        if (sixteen) continue;
        // Element 1 is column 1 in the first row and was a high code, so the column keeps its low
        // code in the second row and its range grows by one at the top.
        codes[1] = static_cast<std::uint16_t>(zp + 128); // column 1: (mx - z)·128 = 16384 > 16256
        want[0] = 1.0f;
        want[1] = static_cast<float>(model_scale(0, 128.0 / 127, 12));
        EXPECT_TRUE(fx::OpTester("ConvLayer.opt.conv_scale_from_weights")
                        .param(tensor(codes))
                        .output(fx::TensorArg("ff", {1, 1, 1, 64}).data(want))
                        .run());
    }
}

// Depth 33 is padded to 64 floats, and the output has room for 33. The codes are all 9 above a
// zero point of 0, well within range, so the output length is what the status answers.
TEST(ConvScaleFromWeights, AnOutputShorterThanThePaddedChannelsIsRefused) {
    fx::TensorArg in("fB", {1, 1, 4, 33});
    in.quant(1.0f, 0).data(std::vector<std::uint8_t>(4 * 33, 9));
    EXPECT_TRUE(fx::OpTester("ConvLayer.opt.conv_scale_from_weights@ff.fB")
                    .param(in)
                    .output(fx::TensorArg("ff", {1, 1, 1, 33}))
                    .expect_status(7)
                    .run());
}

// --- signed conversion ---

struct ConvertCase {
    const char *what;
    // The first letter tells the TCM twin from the plain one and the second letter picks the
    // layout; `op_name` and `layout_of` both read the code by position.
    std::string out; // output code: xwb, xpb, xsb (and TCM twins)
    std::uint32_t fh, fw, din, dout;
    // A 16-bit weight is stored as two bytes in neighbouring output channels, so the output tensor
    // of such a case has twice the depth `dout`.
    bool sixteen = false;
    unsigned stride = 1;
    // Any nonzero value switches folding on, but it affects the expected bytes only for filters
    // wider than 4 and for stride 1.
    float fold = 0.0f;
    bool unit_scales = false; // every inverse scale 65536
};

// The packed layout is the one whose name depends on the first letter, with a `.tcm` ending for an
// X code. The shuffled name serves both xsb and Xsb.
std::string op_name(const std::string &out) {
    const char c = out[1];
    return c == 'w'   ? "ConvLayer.opt.convert_weights_to_signed"
           : c == 'p' ? (out[0] == 'X' ? "ConvLayer.opt.convert_weights_to_signed.packed.tcm"
                                       : "ConvLayer.opt.convert_weights_to_signed.packed")
                      : "ConvLayer.opt.convert_weights_to_signed.shuffled";
}

Layout layout_of(const std::string &out) {
    return out[1] == 'w' ? Layout::wb : out[1] == 'p' ? Layout::pb : Layout::sb;
}

// What one case feeds to the operator together with the bytes expected from it. `inverse` is fixed
// point with 65536 standing for 1.0 and is padded to a multiple of 32 channels. `in` starts as a
// dummy tensor that `convert_data` replaces.
struct ConvertData {
    fx::TensorArg in{"fB", {1, 1, 1, 1}};
    std::vector<std::int32_t> inverse;
    std::vector<std::int8_t> placed;
    // Kept so that a test can change one code and compute the placement again; it stays empty for
    // the 16-bit forms.
    std::vector<std::uint8_t> codes; // the 8-bit forms' source codes
    std::int32_t zero_point = 0;
};

// The 8-bit placement of a case's codes under its zero point and inverse scales.
std::vector<std::int8_t> placed_u8(const ConvertCase &c, const std::vector<std::uint8_t> &codes, std::int32_t zp,
                                   const std::vector<std::int32_t> &inverse) {
    // The flat codes run with output depth innermost, so k % dout is the channel whose scale
    // applies. Code 200 with zero point 100 and inverse scale 32768 becomes 100 * 32768 / 65536 =
    // 50.
    fx::conv::Filter f(c.fh, c.fw, c.din, c.dout);
    for (std::size_t k = 0; k < codes.size(); ++k)
        f.v[k] = fx::conv::signed_weight(codes[k], zp, inverse[k % c.dout]);
    // The placer takes the fold as a width, 4 for folded and 0 for none. A 1x1 filter with the
    // switch set still gets 0, so for it the switch may choose another path in the operator but
    // not other bytes.
    const unsigned fold = c.fold != 0.0f && c.fw > 4 ? 4 : 0;
    const Layout l = layout_of(c.out);
    // Stride 2 has its own placement, which takes no fold argument, so the fold value has no
    // effect on the expected bytes there.
    return c.stride == 2 ? fx::conv::place_weights_stride2(f, l) : fx::conv::place_weights(f, l, fold);
}

// Builds the random input and the expected bytes of a case. The result depends on the seed and on
// the order of the draws (zero point, scales, codes), so adding or moving a draw changes the data
// of the cases that use it.
ConvertData convert_data(const ConvertCase &c, std::uint32_t seed) {
    std::mt19937 g(seed);
    ConvertData d;
    const std::size_t n = std::size_t{c.fh} * c.fw * c.din * c.dout;
    const std::int32_t zp = static_cast<std::int32_t>(c.sixteen ? g() % 65536 : g() % 256);
    d.inverse.resize((c.dout + 31) / 32 * 32);
    // Drawn scales run from -10000 to 139999, about -0.15 to 2.14. That covers negative factors
    // and products far beyond a signed byte, so both the half-up rounding and the clamping are
    // exercised.
    for (auto &s : d.inverse)
        s = c.unit_scales ? 65536 : static_cast<std::int32_t>(g() % 150000) - 10000;
    const unsigned fold = c.fold != 0.0f && c.fw > 4 ? 4 : 0;
    const Layout l = layout_of(c.out);
    if (c.sixteen) {
        std::vector<std::uint16_t> codes(n);
        std::vector<std::int16_t> w(n);
        for (std::size_t k = 0; k < n; ++k) {
            codes[k] = static_cast<std::uint16_t>(g());
            w[k] = fx::conv::signed_weight16(codes[k], zp, d.inverse[k % c.dout]);
        }
        d.in = fx::TensorArg(c.out[0] == 'X' ? "FH" : "fH", {c.fh, c.fw, c.din, c.dout});
        d.in.quant(1.0f, zp).data(codes);
        // The 16-bit weights become a filter of signed bytes with doubled output depth, after
        // which the same placers as for 8-bit weights apply.
        const fx::conv::Filter f = fx::conv::byte_pairs(c.fh, c.fw, c.din, c.dout, w);
        d.placed = c.stride == 2 ? fx::conv::place_weights_stride2(f, l) : fx::conv::place_weights(f, l, fold);
    } else {
        d.codes.resize(n);
        for (auto &code : d.codes)
            code = static_cast<std::uint8_t>(g());
        // The 8-bit source has the FB code for the Xsb output alone; the other outputs, Xpb
        // included, read fB. The 16-bit branch instead follows the first letter of the output
        // code.
        d.in = fx::TensorArg(c.out == "Xsb" ? "FB" : "fB", {c.fh, c.fw, c.din, c.dout});
        d.in.quant(1.0f, zp).data(d.codes);
        d.placed = placed_u8(c, d.codes, zp, d.inverse);
    }
    d.zero_point = zp;
    return d;
}

::testing::AssertionResult holds_bytes(const Op &op, const std::vector<std::int8_t> &want) {
    // Compares the leading bytes and reports the first difference. An output larger than the
    // expected bytes passes, and its remaining bytes are not looked at.
    auto *t = const_cast<Tensor *>(op.get_input_output(0, false));
    if (t == nullptr || t->total_storage_bytes() < want.size())
        return ::testing::AssertionFailure() << "the output holds fewer than " << want.size() << " bytes";
    const auto *got = static_cast<const std::int8_t *>(t->raw_data());
    for (std::size_t k = 0; k < want.size(); ++k)
        if (got[k] != want[k])
            return ::testing::AssertionFailure() << "byte " << k << ": " << int(got[k]) << " vs " << int(want[k]);
    return ::testing::AssertionSuccess();
}

// Puts the operands in the order the tests index later: input 0 the codes, 1 the stride, 2 the
// inverse scales, 3 the fold switch. The stride is carried by the shape of its tensor, {1, stride,
// stride, 1}, and needs no data.
fx::OpTester convert_tester(const ConvertCase &c, const ConvertData &d, std::string signature = "") {
    // The size of the scale tensor follows the vector and not the case, which lets a test hand
    // over too few scales by shrinking `inverse`.
    const auto n = static_cast<std::uint32_t>(d.inverse.size());
    fx::OpTester t(signature.empty() ? op_name(c.out) : signature);
    t.param(d.in)
        .param(fx::TensorArg("s4", {1, c.stride, c.stride, 1}))
        .param(fx::TensorArg("fs", {1, 1, 1, n}).quant(1.0f / 65536, 0).data(d.inverse))
        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({c.fold}))
        .output(fx::TensorArg(c.out, {c.fh, c.fw, c.din, c.sixteen ? 2 * c.dout : c.dout}));
    return t;
}

TEST(ConvertWeightsToSigned, EveryPathGivesThePlacedWeights) {
    // Several rows come in pairs that differ in one property, so a wrong choice of path shows: the
    // two 2x5 rows differ in the fold switch and expect different placements, while 2.5 in the 7x7
    // row checks that a nonzero value other than 1 also folds.
    const ConvertCase cases[] = {
        {"1x1 din = dout = 64, one pass, packed", "xpb", 1, 1, 64, 64},
        {"1x1 din = dout = 64, one pass, blocks", "xwb", 1, 1, 64, 64},
        {"1x1 din = dout = 64, one pass, shuffled", "xsb", 1, 1, 64, 64},
        {"1x1 din 20 into blocks: the general rule pads to 32", "xwb", 1, 1, 20, 32},
        {"1x1 din 20, packed one pass", "xpb", 1, 1, 20, 32},
        {"1x1 dout 40: general rule", "xpb", 1, 1, 32, 40},
        {"3x3 din 20", "xwb", 3, 3, 20, 33},
        {"3x3 shuffled din 40", "xsb", 3, 3, 40, 32},
        {"3x3 packed TCM", "Xpb", 3, 3, 32, 32},
        {"5 wide folded", "xpb", 2, 5, 8, 32, false, 1, 1.0f},
        {"5 wide, fold switch clear", "xpb", 2, 5, 8, 32, false, 1, 0.0f},
        {"7x7 folded blocks", "xwb", 7, 7, 4, 32, false, 1, 2.5f},
        {"3x3 stride 2", "xwb", 3, 3, 36, 32, false, 2},
        {"4x5 stride 2 packed", "xpb", 4, 5, 8, 40, false, 2},
        {"16-bit 3x3", "xwb", 3, 3, 20, 16, true},
        {"16-bit 5 wide folded", "xpb", 1, 5, 4, 24, true, 1, 1.0f},
        {"16-bit stride 2", "xpb", 3, 3, 8, 16, true, 2},
        {"16-bit 1x1 one pass with scales", "xpb", 1, 1, 32, 32, true, 1, 1.0f},
        {"16-bit 1x1 one pass without scales", "Xpb", 1, 1, 32, 32, true, 1, 1.0f, true},
        {"16-bit 1x1 fold switch clear: general rule", "xpb", 1, 1, 32, 32, true},
    };
    std::uint32_t seed = 900;
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ConvertData d = convert_data(c, seed++);
        EXPECT_TRUE(convert_tester(c, d)
                        .check_graph([&](Graph &, const Op &op) { return holds_bytes(op, d.placed); })
                        .run_each_variant());
    }
}

// The graph converts its filters at every execution: each execution places the bytes of the codes and scales
// it finds, whether they are those of the execution before, its output was overwritten since, or one code or
// scale changed.
TEST(ConvertWeightsToSigned, EveryExecutionPlacesTheCodesItFinds) {
    // All the cases are 8-bit, since the expected bytes are computed again with `placed_u8` from
    // the stored codes.
    const ConvertCase cases[] = {
        {"1x1 one pass, packed", "xpb", 1, 1, 64, 64},
        {"1x1 one pass, shuffled", "xsb", 1, 1, 64, 64},
        {"1x1 dout 10: general rule", "xpb", 1, 1, 64, 10},
        {"3x3 din 20 blocks", "xwb", 3, 3, 20, 33},
        {"3x3 shuffled din 64", "xsb", 3, 3, 64, 32},
        {"3x3 packed TCM", "Xpb", 3, 3, 32, 32},
        {"7x7 folded blocks", "xwb", 7, 7, 4, 32, false, 1, 2.5f},
        {"3x3 stride 2", "xwb", 3, 3, 36, 32, false, 2},
    };
    std::uint32_t seed = 700;
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.what);
        // `first` stays as drawn, while `d` follows the changes made to the live tensors.
        const ConvertData first = convert_data(c, seed++);
        ConvertData d = first;
        unsigned done = 0;
        EXPECT_TRUE(
            convert_tester(c, first)
                .executions(5)
                .before_execution([&](Graph &) {
                    // Starts the expectation and the step counter over, so that changes made
                    // during an earlier variant's run do not leak into the next one.
                    d = first;
                    done = 0;
                })
                .between_executions([&](Graph &, const Op &op) {
                    SCOPED_TRACE(testing::Message() << "after execution " << done + 1);
                    // Checked before the switch changes anything: `d.placed` still describes the
                    // codes and scales that the finished execution read.
                    EXPECT_TRUE(holds_bytes(op, d.placed));
                    auto *out =
                        static_cast<std::uint8_t *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
                    auto *codes =
                        static_cast<std::uint8_t *>(const_cast<Tensor *>(op.get_input_output(0, true))->raw_data());
                    auto *inverse =
                        static_cast<std::int32_t *>(const_cast<Tensor *>(op.get_input_output(2, true))->raw_data());
                    switch (done++) {
                    case 0:
                        break; // the same call again
                    case 1:    // the output overwritten at its middle and last byte
                        // XOR with a nonzero value changes the byte whatever it held. `d.placed`
                        // is left alone, so the next execution has to write the right bytes again.
                        out[d.placed.size() / 2] ^= 0x5A;
                        out[d.placed.size() - 1] ^= 0x01;
                        break;
                    case 2: // one code at the end of the source changed
                        // Adding 77 modulo 256 yields a different code for any start, for example
                        // 200 becomes 21. The copy in `d` and the live tensor must change
                        // together, and the expected bytes follow from the copy.
                        d.codes.back() = static_cast<std::uint8_t>(d.codes.back() + 77);
                        codes[d.codes.size() - 1] = d.codes.back();
                        d.placed = placed_u8(c, d.codes, d.zero_point, d.inverse);
                        break;
                    default: // the first channel's scale changed
                        // Raises the first channel's factor by about 0.31, which touches the
                        // weights of output channel 0 and no others. The largest drawn value,
                        // 139999, becomes 159999, far from overflow.
                        d.inverse[0] += 20000;
                        inverse[0] = d.inverse[0];
                        d.placed = placed_u8(c, d.codes, d.zero_point, d.inverse);
                        break;
                    }
                })
                .check_graph([&](Graph &, const Op &op) { return holds_bytes(op, d.placed); })
                .run_each_variant());
    }
}

// Compares two lists: the records registered under the names and the records that ran. A record
// that fits neither the 8-bit nor the 16-bit case is missing from `ran` and fails the final
// comparison.
TEST(ConvertWeightsToSigned, EveryRegistrationRestoresAndRuns) {
    struct Name {
        const char *name;
        const char *out;
    };
    const Name names[] = {{"ConvLayer.opt.convert_weights_to_signed", "xwb"},
                          {"ConvLayer.opt.convert_weights_to_signed.packed", "xpb"},
                          {"ConvLayer.convert_weights_to_signed.packed", "xpb"},
                          {"ConvLayer.opt.convert_weights_to_signed.packed.tcm", "Xpb"},
                          {"ConvLayer.opt.convert_weights_to_signed.shuffled", "xsb"},
                          {"ConvLayer.opt.convert_weights_to_signed.packed.tcm_dyn", "Xpb"},
                          {"ConvLayer.opt.convert_weights_to_signed.shuffled_dyn", "Xsb"}};
    std::vector<std::string> ran, registered;
    std::uint32_t seed = 40;
    for (const Name &n : names) {
        for (const std::string &v : fx::registered_variants(n.name))
            registered.push_back(v);
        for (bool sixteen : {false, true}) {
            // The dynamic forms give the output depth 36 rounded up to 64, past an output of 36.
            const bool dynamic = std::string(n.name).ends_with("_dyn");
            const ConvertCase c{n.name, n.out, 3, 3, dynamic ? 32u : 36u, 32, sixteen};
            const ConvertData d = convert_data(c, seed++);
            std::vector<std::string> these;
            fx::OpTester t = convert_tester(c, d, n.name);
            t.check_graph([&](Graph &, const Op &op) { return holds_bytes(op, d.placed); });
            // Not every name has a 16-bit form: what fits must run, and every record must fit one of them.
            const ::testing::AssertionResult r = t.run_each_variant(&these);
            // An empty `these` means that no record of this name fits the form, which is allowed
            // here. A failure counts once at least one record was tried.
            if (!r && !these.empty()) ADD_FAILURE() << n.name << ": " << r.message();
            ran.insert(ran.end(), these.begin(), these.end());
        }
    }
    // Both lists are sorted because they are gathered in different orders. Duplicates are dropped
    // from `registered` alone, so a record that ran under both forms would appear twice in `ran`
    // and fail the comparison.
    std::sort(ran.begin(), ran.end());
    std::sort(registered.begin(), registered.end());
    registered.erase(std::unique(registered.begin(), registered.end()), registered.end());
    EXPECT_EQ(ran, registered);
}

// Checks the byte pairs against literal values at a given place, so an error shared by the
// `byte_pairs` model and the operator would still be seen.
TEST(ConvertWeightsToSigned, SixteenBitBytePairsThroughEveryPath) {
    // Zero point 0 and inverse scales 1.0: codes 200, 0x7FFF and 0x0080 at (0, 0, i, 0) give the pairs
    // (0xC8, 0x01), (0xFF, 0x7F) and (0x80, 0x01) at byte channels 0 and 1 of their stored tap.
    struct Path {
        const char *what;
        std::string out;
        std::uint32_t fh, fw;
        unsigned stride;
        float fold;
        std::size_t tap; // stored tap of filter element (0, 0)
    };
    const Path paths[] = {{"general", "xwb", 1, 1, 1, 0.0f, 0},
                          {"folded 1x5", "xpb", 1, 5, 1, 1.0f, 4},
                          {"stride-2 3x3", "xwb", 3, 3, 2, 0.0f, 1},
                          {"1x1 one pass without scales", "xpb", 1, 1, 1, 1.0f, 0}};
    const std::uint16_t codes[] = {200, 0x7FFF, 0x0080};
    // The low byte is signed, so the high byte makes up for it: 200 = 1 * 256 - 56 gives (0xC8,
    // 0x01), and 128 = 1 * 256 - 128 gives (0x80, 0x01). For 32767 the low byte is -1 and the high
    // byte would have to be 128, so it stops at 127.
    const std::uint8_t pairs[][2] = {{0xC8, 0x01}, {0xFF, 0x7F}, {0x80, 0x01}};
    for (const Path &p : paths) {
        SCOPED_TRACE(p.what);
        const std::uint32_t din = 4, dout = 32;
        std::vector<std::uint16_t> src(std::size_t{p.fh} * p.fw * din * dout, 0);
        // The three codes sit in input rows 0 to 2 of filter element (0, 0), at output channel 0.
        // The rest of the source is 0, which equals the zero point.
        for (std::uint32_t i = 0; i < 3; ++i)
            src[std::size_t{i} * dout] = codes[i];
        fx::TensorArg in("fH", {p.fh, p.fw, din, dout});
        in.quant(1.0f, 0).data(src);
        const ConvertCase c{p.what, p.out, p.fh, p.fw, din, dout, true, p.stride, p.fold, true};
        ConvertData d;
        d.in = in;
        // The data is built by hand here without `convert_data`, so the scales of 1.0 have to be
        // filled in as well.
        d.inverse.assign(32, 65536);
        const Layout l = layout_of(p.out);
        EXPECT_TRUE(convert_tester(c, d)
                        .check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                            const auto *got = static_cast<const std::uint8_t *>(
                                const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
                            // The stored tap of element (0, 0) as the placer counts taps of a 1 x taps row.
                            const fx::conv::Filter line(1, p.fh * p.fw, din, 2 * dout);
                            for (std::uint32_t i = 0; i < 3; ++i)
                                for (std::uint32_t k = 0; k < 2; ++k) {
                                    // The tap is turned into a column counted from the end of the
                                    // row: tap 4 of the five folded taps gives column 0, and tap 1
                                    // of the nine stride-2 taps gives column 7. `i` and `k` select
                                    // the input row and the byte of the pair.
                                    const std::size_t at = fx::conv::weight_offset(
                                        l, line, 0, 0, line.fw - 1 - static_cast<std::uint32_t>(p.tap), i, k);
                                    if (got[at] != pairs[i][k])
                                        return ::testing::AssertionFailure()
                                               << "code " << codes[i] << " byte " << k << ": " << int(got[at]);
                                }
                            return ::testing::AssertionSuccess();
                        })
                        .run());
    }
}

TEST(ConvertWeightsToSigned, ShuffledOneByOneSplitsInputRowsBySlice) {
    // rows per slice r = floor(ceil(din / n) / 32)·32; slice k converts rows k·r up to (k + 1)·r, the last
    // slice to din.
    struct Split {
        std::uint32_t din, slices;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rows; // per slice
    };
    // With 256 rows in 3 slices, ceil(256 / 3) = 86 rounds down to 64, so the last slice takes the
    // remaining 128 rows. With 32 rows in 4 slices, 8 rounds down to 0: the first three slices
    // have nothing to do and the last converts it all.
    const Split splits[] = {{32, 2, {{0, 0}, {0, 32}}},
                            {32, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 32}}},
                            {256, 3, {{0, 64}, {64, 128}, {128, 256}}}};
    for (const Split &s : splits) {
        SCOPED_TRACE("din " + std::to_string(s.din) + " in " + std::to_string(s.slices) + " slices");
        const ConvertCase c{"shuffled", "xsb", 1, 1, s.din, 64};
        const ConvertData d = convert_data(c, s.din + s.slices);
        EXPECT_TRUE(convert_tester(c, d)
                        .check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
                            auto *out = const_cast<Tensor *>(op.get_input_output(0, false));
                            auto *bytes = static_cast<std::int8_t *>(out->raw_data());
                            for (std::uint32_t k = 0; k < s.slices; ++k) {
                                // Refilled before each slice, so the bytes a slice leaves alone
                                // can be told from those an earlier slice wrote.
                                std::memset(bytes, 0x5A, d.placed.size());
                                // The argument carries the slice index above bit 16 and the slice
                                // count below it: slice 1 of 3 is 0x10003.
                                const int rc = op.execute(&g, (std::uintptr_t{k} << 16) | s.slices);
                                if (rc != 0)
                                    return ::testing::AssertionFailure() << "slice " << k << " answered " << rc;
                                // Input rows i land in the blocks of input group i / 32: 64 x 32 bytes each.
                                const auto [first, end] = s.rows[k];
                                for (std::size_t b = 0; b < d.placed.size(); ++b) {
                                    const std::uint32_t row_group = static_cast<std::uint32_t>(b / (64 * 32));
                                    // The bounds are multiples of 32, so a group of 2048 bytes
                                    // belongs to one slice as a whole. Slice 1 of the 256-row
                                    // split owns groups 2 and 3, bytes 4096 to 8191.
                                    const bool mine = row_group * 32 >= first && row_group * 32 < end;
                                    const std::int8_t want = mine ? d.placed[b] : std::int8_t{0x5A};
                                    if (bytes[b] != want)
                                        return ::testing::AssertionFailure() << "slice " << k << " byte " << b << ": "
                                                                             << int(bytes[b]) << " vs " << int(want);
                                }
                            }
                            return ::testing::AssertionSuccess();
                        })
                        .run());
    }
}

// The two shapes given for the weights differ in filter height, 3 against 2, and in input depth,
// 32 against 20. Both the static and the `_dyn` registration must answer status 103 and log the
// warning.
TEST(ConvertWeightsToSigned, DynamicFilterHeightIsRefusedWithItsWarning) {
    const ConvertCase c{"dynamic", "Xpb", 3, 3, 32, 32};
    const ConvertData d = convert_data(c, 5);
    for (const char *sig : {"ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.FB.t.fs.t",
                            "ConvLayer.opt.convert_weights_to_signed.packed.tcm_dyn@Xpb.FB.t.fs.t"}) {
        SCOPED_TRACE(sig);
        // Created inside the loop, so the count below belongs to one signature.
        support::LogCapture log(2);
        ConvertData dd = d;
        // `convert_data` gives an Xpb case fB codes, while these signatures name FB for the
        // weights. The change is made on a copy because `d` serves both signatures.
        dd.in.recode("FB");
        const auto n = static_cast<std::uint32_t>(d.inverse.size());
        fx::OpTester t(sig);
        t.dynamic_shapes()
            .param(dd.in, {2, 3, 20, 32})
            .param(fx::TensorArg("s4", {1, 1, 1, 1}))
            .param(fx::TensorArg("fs", {1, 1, 1, n}).quant(1.0f / 65536, 0).data(d.inverse))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}))
            .output(fx::TensorArg("Xpb", {3, 3, 32, 32}))
            .expect_status(103);
        EXPECT_TRUE(t.run());
        const std::string warning =
            "conv_opt:164:WARNING:Pad weight does not support dynamic on filter width or height!\n";
        // The match is on the whole line, newline included, and the count must be 1: a warning
        // that is missing, worded differently or printed twice fails.
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), warning), 1);
    }
}

// Both cases start from valid data for 64 output channels and shrink a single operand, so status 7
// can be traced to that operand.
TEST(ConvertWeightsToSigned, OperandsThatCannotHoldTheLayoutAreRefused) {
    const ConvertCase c{"small", "xpb", 1, 1, 32, 64};
    ConvertData d = convert_data(c, 11);
    {
        SCOPED_TRACE("fewer inverse scales than output channels");
        ConvertData few = d;
        // Channels 32 to 63 would have no scale to read.
        few.inverse.resize(32);
        EXPECT_TRUE(convert_tester(c, few).expect_status(7).run());
    }
    {
        SCOPED_TRACE("an output of fewer channels than the weights");
        // Assembled by hand because `convert_tester` derives the output shape from the case and
        // could not give it 32 channels against the 64 of the weights.
        fx::OpTester t(op_name(c.out));
        t.param(d.in)
            .param(fx::TensorArg("s4", {1, 1, 1, 1}))
            .param(fx::TensorArg("fs", {1, 1, 1, 64}).quant(1.0f / 65536, 0).data(d.inverse))
            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}))
            .output(fx::TensorArg("xpb", {1, 1, 32, 32}))
            .expect_status(7);
        EXPECT_TRUE(t.run());
    }
}

} // namespace
