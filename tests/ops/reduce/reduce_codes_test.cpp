// The rank-5 Sum and Mean, the raw Int32 code sums and the Min and Max of flat and crouton codes, restored by
// their type signatures. Min and Max are checked against the fold of the named axes (codes copied); the sums
// against the exact code sums (Int32) or the fixed-point model of the requantization, each code within one
// step of the exact real result; the refusals leave their outputs as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/reduce_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/reduce_descriptor.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Desc = std::vector<std::int32_t>;

// An empty shape gives 1, the empty product, and a zero extent gives 0. Callers divide by this
// count, so the reduced shapes they pass must have no zero extent.
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

// The keep-dims shape of reducing `axes`, and for each input element the output element it goes to.
struct Folding {
    // Same rank as the input, with extent 1 at each reduced axis, so axis numbers mean the same
    // thing in both shapes.
    Dims out;
    // One row-major output index per input element, in row-major input order. Codes stored in that
    // order can therefore be folded in one linear pass.
    std::vector<std::size_t> to;
};
// For shape (2, 3) and axis 0, out is (1, 3) and the map is 0, 1, 2, 0, 1, 2: both rows land on
// the same three outputs. The axes index the shape unchecked, so each must be below the rank.
Folding fold_axes(const Dims &d, const std::vector<unsigned> &axes) {
    Folding f{d, {}};
    for (unsigned a : axes)
        f.out[a] = 1;
    std::vector<std::uint32_t> at(d.size(), 0);
    for (std::size_t i = 0; i < count(d); ++i) {
        std::size_t o = 0;
        // Builds the row-major output index from the outermost axis inwards. A reduced axis
        // multiplies by 1 and adds 0, so its position has no influence and all elements along it
        // share one output.
        for (std::size_t a = 0; a < d.size(); ++a)
            o = o * f.out[a] + (f.out[a] == 1 ? 0 : at[a]);
        f.to.push_back(o);
        // Steps the position like an odometer with the last axis fastest, which keeps it in line
        // with the flat index i. An axis that reaches its extent wraps to 0 and carries into the
        // axis before it.
        for (std::size_t a = d.size(); a-- > 0;) {
            if (++at[a] < d[a]) break;
            at[a] = 0;
        }
    }
    return f;
}

// Both bounds are inclusive, so 0 and top can both occur. The caller's generator advances with
// each draw, so adding or reordering cases changes the codes of every later case in the same test.
std::vector<std::uint32_t> random_codes(std::mt19937 &rng, std::size_t n, std::uint32_t top) {
    std::uniform_int_distribution<std::uint32_t> u(0, top);
    std::vector<std::uint32_t> v(n);
    for (auto &x : v)
        x = u(rng);
    return v;
}

fx::TensorArg codes_tensor(const std::string &code, const Dims &d, float scale, std::int32_t off,
                           const std::vector<std::uint32_t> &codes) {
    fx::TensorArg t(code, d);
    t.quant(scale, off);
    // The last letter of the type code picks the element width: H stores 16-bit codes and any
    // other letter 8-bit ones. The codes are narrowed without a check, so 8-bit callers must keep
    // them at 255 or below.
    if (code.back() == 'H')
        t.data(std::vector<std::uint16_t>(codes.begin(), codes.end()));
    else
        t.data(std::vector<std::uint8_t>(codes.begin(), codes.end()));
    return t;
}

// The last extent is the number of words, so descriptors of five, six or seven words reach the op
// with their length visible in the shape.
fx::TensorArg descriptor(const Desc &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}

// --- rank-5 Sum and Mean ---

std::vector<std::uint32_t> expect_sums(const Dims &d, const std::vector<unsigned> &axes,
                                       const std::vector<std::uint32_t> &codes, float in_scale, float out_scale,
                                       std::int32_t in_off, std::int32_t out_off, bool mean, bool wide, Dims &od) {
    // The output shape goes back through od, so callers must make this call before they build the
    // output tensor from it.
    const Folding f = fold_axes(d, axes);
    od = f.out;
    std::vector<std::uint64_t> s(count(od), 0);
    for (std::size_t i = 0; i < codes.size(); ++i)
        s[f.to[i]] += codes[i];
    // Whole axes are reduced, so every output gathers the same number of codes. For (2, 3, 4, 5,
    // 6) over axes 0, 2 and 4 that is 720 / 15 = 48.
    const auto n = static_cast<std::int64_t>(count(d) / count(od));
    // A Mean carries its division by n inside the scale, so the sums stay undivided. The order of
    // the float operations matters: another grouping can round the ratio differently and so change
    // the fixed-point words.
    const float ratio = mean ? (in_scale / static_cast<float>(n)) * (1.0f / out_scale) : in_scale * (1.0f / out_scale);
    const fx::reduce::Words w = fx::reduce::words_model(ratio, static_cast<std::uint32_t>(n), wide, false, true);
    const std::int64_t hi = wide ? 65535 : 255;
    std::vector<std::uint32_t> want;
    for (std::uint64_t v : s) {
        const std::int64_t code = fx::reduce::requant_model(v, n, w, in_off, out_off, hi);
        // The input offset is counted once per summed code, so it is removed n times. For the
        // 8-bit Mean with scales 0.05 and 0.04, offsets 100 and 120, and n = 48, a sum of 5760
        // gives 120 + 1.25 / 48 * 960 = 145.
        const double exact = out_off + double(in_scale) / out_scale / (mean ? n : 1) * (double(v) - double(n) * in_off);
        // Checks the model itself against real arithmetic, so a wrong model cannot quietly become
        // the expectation. The relative term adds about 0.016 at code 255 and about 4 at 65535. An
        // EXPECT macro is needed because the fatal ASSERT ones do not compile in a function that
        // returns a value.
        EXPECT_LE(std::abs(double(code) - std::clamp(std::nearbyint(exact), 0.0, double(hi))), 1.0 + exact * 0x1p-14)
            << "sum " << v << " n " << n;
        want.push_back(static_cast<std::uint32_t>(code));
    }
    return want;
}

TEST(ReduceRank5, SumAndMeanMatchTheFixedPointModel) {
    std::mt19937 rng(0x5D5Du);
    struct Case {
        Dims d;
        std::vector<unsigned> axes;
        Desc desc; // empty: the graph preparation's descriptor
    };
    // The third case passes its own view: 1 x 3 x 4 x 5 x 6 with an outermost count of 2 covers
    // all 720 codes, and its 4 x 6 = 24 outputs each sum 2 x 3 x 5 = 30 of them.
    const Case cases[] = {
        {{2, 3, 4, 5, 6}, {0, 2, 4}, {}}, // [3, 4, 5, 6, 1, _, 2]: the rows kernel, 48 codes per output
        {{2, 3, 4, 5, 6}, {1, 3}, {}},    // [2, 3, 4, 5, 6, _, 1]: the flat kernel with outer count 2
        // An outermost count with an inner count: folded into the outer reduction count.
        {{2, 3, 4, 5, 6}, {0, 1, 3}, {1, 3, 4, 5, 6, 0, 2}},
        {{1, 1, 3, 1, 130}, {2}, {}},
    };
    for (const bool wide : {false, true})
        for (const bool mean : {false, true})
            for (const Case &c : cases) {
                const std::vector<std::uint32_t> codes = random_codes(rng, count(c.d), wide ? 65535 : 255);
                const float in_scale = 0.05f;
                const std::int32_t in_off = wide ? 20000 : 100, out_off = wide ? 30000 : 120;
                const float n = float(count(c.d)) / float(count(fold_axes(c.d, c.axes).out));
                // A Sum spans n times the range of one code, so its output scale grows with n to
                // keep typical results in range. With the 8-bit offsets an average code of 127.5
                // becomes about 166, while an average of 255 would be 378 and must clamp.
                const float out_scale = in_scale * (mean ? 0.8f : n * 0.6f);
                Dims od;
                const auto want = expect_sums(c.d, c.axes, codes, in_scale, out_scale, in_off, out_off, mean, wide, od);
                const Desc desc = c.desc.empty() ? fx::make_descriptor(c.d, c.axes, true) : c.desc;
                // Both memory variants get the same codes and must give the same result, so the
                // expectation is computed once, outside this loop.
                for (const char *mem : {"f5", "F5"}) {
                    const std::string code = std::string(mem) + (wide ? "H" : "B");
                    // The axes argument matched by the final t is {0} for every case, although the
                    // reduced axes differ. The expected sums therefore follow the descriptor and
                    // not that argument.
                    const std::string sig = std::string(mean ? "Mean" : "Sum") + "@" + code + "*2.fi.t";
                    EXPECT_TRUE(fx::OpTester(sig)
                                    .input(codes_tensor(code, c.d, in_scale, in_off, codes))
                                    .param(descriptor(desc))
                                    .param(fx::reduce_axes({0}))
                                    .output(codes_tensor(code, od, out_scale, out_off, want))
                                    .guard_buffers()
                                    .run())
                        << sig << " axes " << c.axes.size();
                }
            }
}

TEST(ReduceRank5, DebugLinesShowTheDivisor) {
    const Dims d = {2, 3, 4, 5, 6};
    for (const bool mean : {false, true}) {
        // Created inside the loop and before the run, so each mode is checked against its own
        // capture and the divisor line of the Sum cannot satisfy the check for the Mean.
        support::LogCapture log(11);
        Dims od;
        // With unit scales and zero offsets, 48 codes of 7 make 336, which clamps to 255 as a Sum,
        // while the Mean comes back to 7.
        const std::vector<std::uint32_t> codes(count(d), 7);
        const auto want = expect_sums(d, {0, 2, 4}, codes, 1.0f, 1.0f, 0, 0, mean, false, od);
        EXPECT_TRUE(fx::OpTester(std::string(mean ? "Mean" : "Sum") + "@f5B*2.fi.t")
                        .input(codes_tensor("f5B", d, 1.0f, 0, codes))
                        .param(descriptor(fx::make_descriptor(d, {0, 2, 4}, true)))
                        .param(fx::reduce_axes({0}))
                        .output(codes_tensor("f5B", od, 1.0f, 0, want))
                        .run());
        // The Mean's divisor is the product of the three counts in the line, 4 x 6 x 2 = 48. A Sum
        // is not divided, so it shows 1.
        const std::string adj = mean ? "48.000000" : "1.000000";
        EXPECT_TRUE(log.contains("reduce_opt:266:adj is " + adj +
                                 ", outer_reduction 4, inner_reduction 6, outermost_reductions 2\n"))
            << log.all();
        EXPECT_TRUE(log.contains("reduce_opt:248:reduce_sum_5D_opt execute... in_dims=2x3x4x5x6\n")) << log.all();
        EXPECT_TRUE(log.contains("reduce_opt:250:reduce_sum_5D_opt execute... out_dims=1x3x1x5x1\n")) << log.all();
    }
}

TEST(ReduceRank5, MeanOverManyWideCodesShiftsTheSumRight) {
    // A 16-bit Mean over 65536 codes: the scale word's left shift is -2, so the sum is divided by 4 before
    // the mantissa (taken as 0 it would come out four times too large and clamp).
    const Dims d = {1, 2, 256, 256, 1};
    // Each of the two outputs sums 256 x 256 = 65536 codes, giving 1966080000. At the largest code
    // the sum would be 4294901760, past a signed 32-bit value; a quarter of that, 1073725440,
    // fits.
    const std::vector<std::uint32_t> codes(count(d), 30000);
    // Equal scales cancel, so 1 / 65536 is the same ratio expect_sums derives for this Mean. The
    // shift asserted next thus belongs to the words used for the expected codes.
    const fx::reduce::Words w = fx::reduce::words_model(1.0f / 65536.0f, 65536, true, false, true);
    EXPECT_EQ(w.l, -2);
    Dims od;
    const auto want = expect_sums(d, {2, 3}, codes, 0.5f, 0.5f, 0, 0, true, true, od);
    // Pins the expected code to the plain average, independently of the model. Without the
    // division by 4 the result would be near 120000 and clamp to 65535.
    EXPECT_NEAR(double(want[0]), 30000.0, 1.0);
    EXPECT_TRUE(fx::OpTester("Mean@f5H*2.fi.t")
                    .input(codes_tensor("f5H", d, 0.5f, 0, codes))
                    .param(descriptor(fx::make_descriptor(d, {2, 3}, true)))
                    .param(fx::reduce_axes({2, 3}))
                    .output(codes_tensor("f5H", od, 0.5f, 0, want))
                    .run());
}

TEST(ReduceRank5, RefusedViewsLeaveTheOutput) {
    const Dims d = {2, 3, 4, 5, 6};
    // The input holds 720 codes. The second view asks for 1 x 3 x 4 x 5 x 7 x 2 = 840, and the
    // third descriptor stops at six words, so it has no outermost count.
    const Desc cases[] = {
        {2, 1, 3, 4, 5, 0, 2}, // an outer and an outermost count with an inner count: no kernel sums it
        {1, 3, 4, 5, 7, 0, 2}, // a view larger than the input
        {1, 3, 4, 5, 6, 0},    // a descriptor without its rank-5 word
    };
    // The input is all nines with offset 0 and equal scales, so any sum written before the refusal
    // would be nonzero and differ from the expected zeros. The output is compared even though the
    // run must fail.
    for (const Desc &desc : cases)
        EXPECT_TRUE(fx::OpTester("Sum@f5B*2.fi.t")
                        .input(codes_tensor("f5B", d, 1.0f, 0, std::vector<std::uint32_t>(count(d), 9)))
                        .param(descriptor(desc))
                        .param(fx::reduce_axes({0}))
                        .output(codes_tensor("f5B", {2, 1, 3, 1, 5}, 1.0f, 0, std::vector<std::uint32_t>(30, 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run())
            << desc.size();
}

// --- Int32 sums of 8-bit codes ---

// The view's meaning: output [i0][i2][i4] sums input [i0][i1][i2][i3][i4].
std::vector<std::int32_t> view_sums(const Desc &w, const std::vector<std::uint32_t> &codes) {
    // Words 1 and 3 are summed away while words 0, 2 and 4 stay, in that order. For {1, 2, 3, 1,
    // 130} there are 390 outputs, and output 0 is codes[0] + codes[390].
    std::vector<std::int32_t> out;
    for (std::int64_t i0 = 0; i0 < w[0]; ++i0)
        for (std::int64_t i2 = 0; i2 < w[2]; ++i2)
            for (std::int64_t i4 = 0; i4 < w[4]; ++i4) {
                std::int64_t s = 0;
                for (std::int64_t i1 = 0; i1 < w[1]; ++i1)
                    for (std::int64_t i3 = 0; i3 < w[3]; ++i3)
                        s += codes[std::size_t((((i0 * w[1] + i1) * w[2] + i2) * w[3] + i3) * w[4] + i4)];
                out.push_back(static_cast<std::int32_t>(s));
            }
    return out;
}

TEST(ReduceCodeSums, StoredCodesSummedIntoInt32) {
    std::mt19937 rng(0xC0DEu);
    const Desc cases[] = {
        {1, 1, 1, 300, 1}, // one sum of 300 codes
        {1, 2, 3, 1, 130}, // 3 x 130 sums of 2 codes
        {2, 2, 3, 1, 5},   // an outer count with an inner count: both outer slices summed
        {3, 2, 4, 7, 1},   // rows
    };
    for (const Desc &c : cases) {
        // The first factor is widened before multiplying, so the whole product is computed in
        // std::size_t instead of 32-bit int.
        const std::size_t n = std::size_t(c[0]) * c[1] * c[2] * c[3] * c[4];
        const std::vector<std::uint32_t> codes = random_codes(rng, n, 255);
        const std::vector<std::int32_t> want = view_sums(c, codes);
        for (const char *sig : {"Sum.qu8.to.i32@fi.fB.fi", "Sum.qu8.to.i32@Fi.FB.fi"}) {
            // Character 15 is the first one after the @, the memory letter of the output code.
            // Input and output take the same memory here, while the descriptor stays fi in both
            // signatures.
            const std::string mem = sig[15] == 'F' ? "F" : "f";
            // The input is passed as one flat row, so its shape says nothing about the reduction
            // and only the descriptor does. Its scale 0.25 and offset 3 must not affect the sums.
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(codes_tensor(mem + "B", {1, 1, 1, std::uint32_t(n)}, 0.25f, 3, codes))
                            .param(descriptor(c))
                            .output(fx::TensorArg(mem + "i", {1, 1, 1, std::uint32_t(want.size())}).data(want))
                            .guard_buffers()
                            .run())
                << sig << " " << c[4];
        }
    }
    // Codes are summed as stored: 128 with offset 128 counts 128, not 0.
    EXPECT_TRUE(fx::OpTester("Sum.qu8.to.i32@fi.fB.fi")
                    .input(codes_tensor("fB", {1, 1, 1, 50}, 1.0f, 128, std::vector<std::uint32_t>(50, 128)))
                    .param(descriptor({1, 1, 1, 50, 1}))
                    .output(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({6400}))
                    .run());
}

TEST(ReduceCodeSums, WarnsWhenTheLargestCodesCouldPassInt32) {
    // 255 x 8421504 fits a signed 32-bit value, 255 x 8421505 does not; the views have no outputs, so that
    // only the count matters.
    for (const std::int32_t n : {8421504, 8421505}) {
        // 255 x 8421504 = 2147483520 is within the limit of 2147483647, and one more code makes
        // 2147483775. The zero outer count lets the view name millions of codes while the input
        // holds four.
        support::LogCapture log(1);
        EXPECT_TRUE(fx::OpTester("Sum.qu8.to.i32@fi.fB.fi")
                        .input(codes_tensor("fB", {1, 1, 1, 4}, 1.0f, 0, {1, 2, 3, 4}))
                        .param(descriptor({0, n, 1, 1, 1}))
                        .output(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                        .run());
        const std::string line =
            "reduce_opt:489:WARNING:The result of Sum.qu8.to.i32 might exceed the range of int32.\n";
        // Compares whole lines and counts them, so a warning that is repeated, worded differently
        // or given at the lower count fails the test.
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), line), n > 8421504 ? 1 : 0) << n;
    }
}

// --- flat Min and Max ---

std::vector<std::uint32_t> view_fold(const Desc &w, std::int64_t outermost, const std::vector<std::uint32_t> &codes,
                                     bool is_min, std::uint32_t top) {
    // Follows the same layout as view_sums with one more count outside it. That count varies
    // slowest in the input and is folded away: {3, 4, 5, 6, 1} with outermost 2 gives 15 outputs
    // of 2 x 4 x 6 = 48 codes each.
    std::vector<std::uint32_t> out;
    for (std::int64_t i0 = 0; i0 < w[0]; ++i0)
        for (std::int64_t i2 = 0; i2 < w[2]; ++i2)
            for (std::int64_t i4 = 0; i4 < w[4]; ++i4) {
                // Starts from the identity, the largest code for Min and 0 for Max. If a folded
                // count is zero the inner loops never run, and this value is the expected output.
                std::uint32_t v = is_min ? top : 0;
                for (std::int64_t k = 0; k < outermost; ++k)
                    for (std::int64_t i1 = 0; i1 < w[1]; ++i1)
                        for (std::int64_t i3 = 0; i3 < w[3]; ++i3) {
                            const std::uint32_t x = codes[std::size_t(
                                ((((k * w[0] + i0) * w[1] + i1) * w[2] + i2) * w[3] + i3) * w[4] + i4)];
                            v = is_min ? std::min(v, x) : std::max(v, x);
                        }
                out.push_back(v);
            }
    return out;
}

TEST(ReduceMinMax, FlatViewsFoldTheirCodes) {
    std::mt19937 rng(0x313Au);
    struct Case {
        Desc w;
        // Also chooses the signatures under test. A rank-4 view is folded with an outermost count
        // of 1.
        std::int64_t outermost; // 0: a rank-4 view
        int fill;               // every code this value; random when negative
        // Keeps the input tensor from being empty when the view covers no codes. These codes are
        // random and must not reach the result.
        std::size_t extra;      // input elements past the view
    };
    const Case cases[] = {
        {{1, 1, 1, 200, 1}, 0, -1, 0}, // one row of 200 codes
        {{1, 4, 3, 2, 130}, 0, -1, 0}, // 3 x 130 outputs, a 2-element tail per middle index
        {{130, 1, 1, 7, 1}, 0, -1, 0}, // rows: 130 outputs
        {{2, 3, 1, 2, 5}, 0, -1, 0},   // an outer count with an inner count: both slices folded
        {{1, 2, 3, 4, 8}, 0, 255, 0},  // every code 255
        {{1, 0, 3, 4, 8}, 0, -1, 24},  // an empty reduction: the identity
        {{3, 4, 5, 6, 1}, 2, -1, 0},   // rank 5: axes 0, 2 and 4 of (2, 3, 4, 5, 6)
        {{1, 3, 4, 5, 6}, 2, -1, 0},   // rank 5: the outermost count with an inner count, folded too
    };
    for (const bool wide : {false, true})
        for (const bool is_min : {true, false})
            for (const Case &c : cases) {
                const std::uint32_t top = wide ? 65535 : 255;
                // Turns the rank-4 marker 0 into a count of 1; left at 0 it would make the code
                // count zero and every fold empty.
                const std::int64_t k = std::max<std::int64_t>(c.outermost, 1);
                // The view {1, 0, 3, 4, 8} has a product of 0, so its input is just the 24 extra
                // codes, while 3 x 8 = 24 outputs are still expected.
                const std::size_t n = std::size_t(k) * c.w[0] * c.w[1] * c.w[2] * c.w[3] * c.w[4] + c.extra;
                std::vector<std::uint32_t> codes =
                    c.fill < 0 ? random_codes(rng, n, top) : std::vector<std::uint32_t>(n, std::uint32_t(c.fill));
                const std::vector<std::uint32_t> want = view_fold(c.w, k, codes, is_min, top);
                const std::string op = is_min ? "Min" : "Max";
                std::vector<std::string> sigs;
                if (c.outermost == 0) {
                    sigs = {"reduce." + op + ".exe@f" + (wide ? "H" : "B") + "*2.fi",
                            "reduce." + op + ".exe@F" + (wide ? "H" : "B") + "*2.fi"};
                } else {
                    sigs = {op + "_5D@f5" + (wide ? "H" : "B") + "*2.fi.t"};
                }
                Desc desc = c.w;
                // Puts a 0 in word 5 so that the outermost count lands in word 6, the seven-word
                // layout also used by the rank-5 sums.
                desc.push_back(0);
                desc.push_back(static_cast<std::int32_t>(k));
                for (const std::string &sig : sigs) {
                    // The signature repeats one code for output and input, so the first entry
                    // serves both tensors.
                    const auto codes_of = fx::signature_codes(sig);
                    const std::string code = (*codes_of)[0];
                    const bool r5 = c.outermost != 0;
                    // All extents but the last are 1, so the axis structure is carried by the
                    // descriptor alone. The rank still has to match the signature, five for the f5
                    // codes and four for the others.
                    const Dims in_d = r5 ? Dims{1, 1, 1, 1, std::uint32_t(n)} : Dims{1, 1, 1, std::uint32_t(n)};
                    const Dims out_d =
                        r5 ? Dims{1, 1, 1, 1, std::uint32_t(want.size())} : Dims{1, 1, 1, std::uint32_t(want.size())};
                    fx::OpTester t(sig);
                    // Input and output share scale 0.5 and offset 7, which lets the chosen codes
                    // be expected unchanged, with no requantization.
                    t.input(codes_tensor(code, in_d, 0.5f, 7, codes))
                        .param(descriptor(desc))
                        .output(codes_tensor(code, out_d, 0.5f, 7, want))
                        .guard_buffers();
                    // Only the rank-5 signatures end in t, so only they take the extra axes
                    // argument.
                    if (r5) t.param(fx::reduce_axes({0}));
                    EXPECT_TRUE(t.run()) << sig << " view " << c.w[0] << "," << c.w[1] << "," << c.w[2] << "," << c.w[3]
                                         << "," << c.w[4];
                }
            }
}

// --- crouton Min and Max ---

std::vector<std::uint32_t> fold_codes(const Dims &d, const std::vector<unsigned> &axes,
                                      const std::vector<std::uint32_t> &codes, bool is_min, std::uint32_t top,
                                      Dims &od) {
    // Works from a shape and its axes where view_fold works from descriptor words, so the
    // expectation here does not depend on make_descriptor. The reduced shape is returned through
    // od.
    const Folding f = fold_axes(d, axes);
    od = f.out;
    std::vector<std::uint32_t> v(count(od), is_min ? top : 0);
    for (std::size_t i = 0; i < codes.size(); ++i)
        v[f.to[i]] = is_min ? std::min(v[f.to[i]], codes[i]) : std::max(v[f.to[i]], codes[i]);
    return v;
}

TEST(ReduceMinMax, CroutonWidthAndBatchPaths) {
    std::mt19937 rng(0xC207u);
    struct Case {
        Dims d;
        std::vector<unsigned> axes;
        bool wide;
    };
    // The case numbers match the sum of 1 << axis: axes 0 and 2 give 1 + 4 = 5, and axes 1 and 2
    // give 2 + 4 = 6. Several extents are deliberately uneven, such as 33 channels or 13 columns,
    // so partly filled blocks are covered.
    const Case cases[] = {
        {{2, 3, 6, 40}, {2}, false},     // the width path on 6 columns, a second depth chunk of 8 channels
        {{2, 3, 7, 40}, {2}, true},      // 16-bit on 7 columns
        {{1, 9, 13, 33}, {0, 2}, false}, // case 5 with one batch: the width path
        {{2, 1, 5, 32}, {1, 2}, true},   // case 6 with height 1
        {{3, 12, 10, 40}, {0}, false},   // the batch path over two block rows
    };
    for (const Case &c : cases)
        for (const bool is_min : {true, false}) {
            const std::uint32_t top = c.wide ? 65535 : 255;
            const std::vector<std::uint32_t> codes = random_codes(rng, count(c.d), top);
            Dims od;
            const auto want = fold_codes(c.d, c.axes, codes, is_min, top, od);
            // The plain codes are the same for both memories; the type code is what selects the
            // crouton layout and its memory.
            for (const char *mem : {"c", "C"}) {
                const std::string code = std::string(mem) + (c.wide ? "H" : "B");
                const std::string sig =
                    std::string("reduce.") + (is_min ? "Min" : "Max") + ".crouton.exe@" + code + "*2.fi";
                std::vector<unsigned> ax(c.axes.begin(), c.axes.end());
                EXPECT_TRUE(fx::OpTester(sig)
                                .param(codes_tensor(code, c.d, 0.5f, 3, codes))
                                .param(descriptor(fx::make_descriptor(c.d, ax)))
                                .output(codes_tensor(code, od, 0.5f, 3, want))
                                .run())
                    << sig << " axes " << c.axes.size() << " w " << c.d[2];
            }
        }
}

TEST(ReduceMinMax, CroutonCasesWithoutAPathFailAndLeaveTheOutput) {
    struct Case {
        std::string sig;
        Dims d;
        std::vector<unsigned> axes;
        const char *message;
    };
    // These sit next to cases that succeed above: axes 0 and 2 work in 8 bits with one batch but
    // fail here with two, and axis 0 works in 8 bits but fails in 16.
    const Case cases[] = {
        {"reduce.Max.crouton.exe@cB*2.fi",
         {2, 3, 8, 32},
         {0, 2},
         "reduce_opt:1471::ERROR:Reduction case 5 is unsupported for int8 croutons\n"},
        {"reduce.Min.crouton.exe@cH*2.fi",
         {2, 3, 8, 32},
         {0},
         "reduce_opt:1477::ERROR:Reduction case 1 is unsupported for int16 croutons\n"},
        {"reduce.Max.crouton.exe@cB*2.fi",
         {1, 3, 8, 32},
         {1},
         "reduce_opt:1471::ERROR:Reduction case 2 is unsupported for int8 croutons\n"},
    };
    for (const Case &c : cases) {
        support::LogCapture log(0);
        Dims od;
        // Takes the two letters after the @, such as cB, so the tensors always agree with the
        // signature of the case.
        const std::string code = c.sig.substr(c.sig.find('@') + 1, 2);
        // Called only for the reduced shape it stores in od. The folded values are dropped, so the
        // codes, the direction and the top value passed here do not matter.
        fold_codes(c.d, c.axes, std::vector<std::uint32_t>(count(c.d), 1), true, 255, od);
        // The minimum or maximum of an input of nines is 9, so any output written before the
        // failure would differ from the expected zeros.
        EXPECT_TRUE(fx::OpTester(c.sig)
                        .param(codes_tensor(code, c.d, 0.5f, 3, std::vector<std::uint32_t>(count(c.d), 9)))
                        .param(descriptor(fx::make_descriptor(c.d, c.axes)))
                        .output(codes_tensor(code, od, 0.5f, 3, std::vector<std::uint32_t>(count(od), 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run())
            << c.sig;
        EXPECT_TRUE(log.contains(c.message)) << log.all();
    }
}

TEST(ReduceMinMax, ChannelMaximumWrittenFlat) {
    std::mt19937 rng(0x7A05u);
    // (2, 3, 16, 32) -> (2, 1, 3, 16): an odd last row; a width that is no multiple of 8 and two depth chunks,
    // every column and channel taking part.
    const Dims shapes[] = {{2, 3, 16, 32}, {1, 5, 13, 40}};
    for (const Dims &d : shapes) {
        const std::vector<std::uint32_t> codes = random_codes(rng, count(d), 255);
        Dims od;
        const auto want = fold_codes(d, {3}, codes, false, 255, od);
        // The fold leaves shape (b, h, w, 1), and the op writes (b, 1, h, w). Moving an axis of
        // extent 1 does not change the row-major order, so the expected codes are used as they
        // are.
        const Dims flat = {d[0], 1, d[1], d[2]};
        for (const char *sig :
             {"reduce.Max.fusetrans0312.crt2flat.exe@fB.cB", "reduce.Max.fusetrans0312.crt2flat.exe.tcm@FB.CB"}) {
            // The tcm signature takes the capital-letter codes for both tensors, so the tensor
            // codes must switch together with the name.
            const bool tcm = std::string(sig).find(".tcm") != std::string::npos;
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(codes_tensor(tcm ? "CB" : "cB", d, 0.5f, 3, codes))
                            .output(codes_tensor(tcm ? "FB" : "fB", flat, 0.5f, 3, want))
                            .guard_buffers()
                            .run())
                << sig << " w " << d[2];
        }
    }
}

} // namespace
