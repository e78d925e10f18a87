// The reference reductions and the descriptor-view float sum, restored by their type signatures: results
// against a double-precision model of the fold over the keep-dims walk, the axis list's errors and their
// message, NaN and signed-zero rules, int32 rounding and saturation, quantized outputs clamped to their
// codes, and the shapes the walk refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kxn/allocator.h"
#include "kxn/graph.h"
#include "kxn/tensor_types.h"
#include "ops/reduce/reduce_ref.h"
#include "support/heap_tensors.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// A zero extent gives 0, which the refusal test relies on to build an empty data vector.
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

// The axes operand: four entries and the count at element 4.
fx::TensorArg axes(std::vector<std::int32_t> list, std::int32_t n) {
    // Padding to four entries before the append is what puts the count at element 4: {1, 4} with
    // count 2 becomes {1, 4, 0, 0, 2}. The count is separate from the list so that tests can pass
    // one that does not match, such as 5 or -1.
    list.resize(4, 0);
    list.push_back(n);
    return fx::TensorArg("fi", {1, 1, 1, 5}).data(list);
}
fx::TensorArg axes(std::vector<std::int32_t> list) {
    // The size is taken before the list is moved from. Written inside the call, it could be
    // evaluated after the move and see an empty list.
    const auto n = static_cast<std::int32_t>(list.size());
    return axes(std::move(list), n);
}

// Selects the fold in the model and, through name(), the operator under test, so a new entry needs
// both.
enum class Kind { Max, Min, Sum, Mean, Prod, SumSquared };

// Keep-dims reduction in double over the reduced axes, elements in row-major order.
std::vector<double> model(Kind k, const Dims &d, const std::vector<double> &x, const bool (&red)[4], Dims &od) {
    // The reduced extents become 1 first, because the output size and the index below are built
    // from od.
    od = d;
    for (unsigned a = 0; a < 4; ++a)
        if (red[a]) od[a] = 1;
    std::vector<double> out(count(od));
    // Counts the elements that reached each output. It serves twice: a count of 0 marks the first
    // element, and the final count is the divisor for Mean.
    std::vector<std::size_t> seen(out.size(), 0);
    std::size_t i = 0;
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w)
                for (std::uint32_t c = 0; c < d[3]; ++c, ++i) {
                    // A reduced axis contributes coordinate 0 with extent 1 and so vanishes from
                    // the index. Reducing axes 1 and 2 of {1, 2, 3, 4} leaves the output index
                    // equal to c.
                    const std::size_t o =
                        (((red[0] ? 0 : b) * od[1] + (red[1] ? 0 : h)) * od[2] + (red[2] ? 0 : w)) * od[3] +
                        (red[3] ? 0 : c);
                    // Squaring happens before the fold, so an output fed by a single element is
                    // squared as well. That is what a SumSquared with no axes expects.
                    const double v = k == Kind::SumSquared ? x[i] * x[i] : x[i];
                    double &acc = out[o];
                    // The first element is stored as it is, so no operation needs a starting
                    // value: a zero start would spoil Prod, and would spoil Max on negative data.
                    if (seen[o]++ == 0) {
                        acc = v;
                        continue;
                    }
                    switch (k) {
                    case Kind::Max:
                        // NaN is passed over as soon as a number turns up on either side, so the
                        // result is NaN only when every element is. std::max alone would let the
                        // order of the elements decide.
                        acc = std::isnan(acc) ? v : (std::isnan(v) ? acc : std::max(acc, v));
                        break;
                    case Kind::Min:
                        acc = std::isnan(acc) ? v : (std::isnan(v) ? acc : std::min(acc, v));
                        break;
                    case Kind::Prod:
                        acc *= v;
                        break;
                    // Sum, Mean and SumSquared share this branch. They differ only in the squaring
                    // above and the division below.
                    default:
                        acc += v;
                        break;
                    }
                }
    // Divides once, after the walk, when each count is complete. With {1, 2, 3, 4} over axes 1 and
    // 2 each output has seen 6 elements.
    if (k == Kind::Mean)
        for (std::size_t o = 0; o < out.size(); ++o)
            out[o] /= static_cast<double>(seen[o]);
    return out;
}

const char *name(Kind k) {
    switch (k) {
    case Kind::Max:
        return "Max";
    case Kind::Min:
        return "Min";
    case Kind::Sum:
        return "Sum";
    case Kind::Mean:
        return "Mean";
    case Kind::Prod:
        return "Prod";
    case Kind::SumSquared:
        return "SumSquared";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can warn when a new kind has no name.
    return "";
}

// Small integers and halves, so that every float fold of these sizes is exact and the double model is
// the exact result.
std::vector<float> small_values(std::size_t n, unsigned seed) {
    std::vector<float> v(n);
    // The remainder 0..10 becomes -5..5 and then -2.5..2.5 in steps of a half. For seed 1 the
    // first value is 13 % 11 = 2, then -3, then -1.5. The conversion to int comes before the
    // subtraction, which would wrap in unsigned arithmetic.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(static_cast<int>((i * 7 + seed * 13) % 11) - 5) * 0.5f;
    return v;
}

// One expectation from the double model is held against each variant of the operator, at tolerance
// 0.
TEST(ReduceReference, FoldsOverAxesOnEveryFloatVariant) {
    struct Case {
        Kind kind;
        Dims dims;
        std::vector<std::int32_t> list;
        // Kept apart from the list's length so that a case can carry entries beyond its count.
        std::int32_t n;
    };
    const Case cases[] = {
        {Kind::Mean, {1, 2, 3, 4}, {1, 2}, 2}, // each of the four sums divided by 6
        {Kind::Sum, {2, 3, 4, 5}, {1, 3}, 2},
        {Kind::Sum, {2, 3, 4, 5}, {3, 1}, 2}, // order of the list is free
        {Kind::Sum, {2, 3, 4, 5}, {1, 1}, 2}, // a repeated axis is named once
        {Kind::Max, {2, 3, 4, 5}, {0, 2}, 2},
        {Kind::Min, {2, 3, 4, 5}, {3}, 1},
        {Kind::Prod, {1, 2, 2, 3}, {2, 3}, 2},
        {Kind::SumSquared, {2, 2, 3, 2}, {0, 1, 2, 3}, 4},
        {Kind::Mean, {2, 2, 3, 2}, {0, 1, 2, 3}, 4},
        // A count of 0 reduces nothing: copies, SumSquared squares.
        {Kind::Max, {1, 2, 3, 2}, {}, 0},
        {Kind::SumSquared, {1, 2, 3, 2}, {}, 0},
        {Kind::Mean, {1, 2, 3, 2}, {3, 3, 3, 3}, 0}, // entries past the count are not read
    };
    // Incremented before use, so the cases get different data, and the number in a failure message
    // is the case's position counted from 1.
    unsigned seed = 0;
    for (const Case &c : cases) {
        const std::vector<float> in = small_values(count(c.dims), ++seed);
        // Flags rather than a list make order and repetition irrelevant: {3, 1} sets the same
        // flags as {1, 3}, and {1, 1} sets just one. Entries from c.n on are left out of the
        // model.
        bool red[4] = {};
        for (std::int32_t i = 0; i < c.n; ++i)
            red[c.list[static_cast<std::size_t>(i)]] = true;
        Dims od;
        const std::vector<double> x(in.begin(), in.end());
        const std::vector<double> want = model(c.kind, c.dims, x, red, od);
        std::vector<float> wantf(want.begin(), want.end());
        std::vector<std::string> ran;
        EXPECT_TRUE(fx::OpTester(name(c.kind))
                        .input(fx::TensorArg("ff", c.dims).data(in))
                        .param(axes(c.list, c.n))
                        .output(fx::TensorArg("ff", od).data(wantf))
                        .tolerance(0)
                        .run_each_variant(&ran))
            << name(c.kind) << " case " << seed;
        // Checks that both variants really ran. The loop over variants would otherwise prove
        // little if one of them dropped out.
        EXPECT_EQ(ran.size(), 2u) << name(c.kind);
    }
}

// The results show that the sum is carried in float and converted at the end. Integer addition
// would wrap in the first two cases and give 16777218 in the last.
TEST(ReduceReference, Int32SumsInFloatRoundedAndSaturated) {
    const std::int32_t big = 1 << 30;
    struct Case {
        std::vector<std::int32_t> in;
        std::int32_t want;
    };
    // Three times 2^30 is 3221225472, above the int32 maximum of 2147483647. In the last case the
    // order matters: adding the two ones first would give 2, which the float sum could still
    // represent.
    const Case cases[] = {
        {{big, big, big}, std::numeric_limits<std::int32_t>::max()},
        {{-big, -big, -big}, std::numeric_limits<std::int32_t>::min()},
        {{3, -7, 100}, 96},
        {{16777216, 1, 1}, 16777216}, // each 1 is lost to the float accumulator
    };
    for (const Case &c : cases) {
        std::vector<std::string> ran;
        EXPECT_TRUE(fx::OpTester("Sum")
                        .input(fx::TensorArg("fi", {1, 1, 3, 1}).data(c.in))
                        .param(axes({2}))
                        .output(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.want}))
                        .run_each_variant(&ran))
            << c.want;
        EXPECT_EQ(ran.size(), 5u); // generic, flat and crouton in both memory classes
    }
}

TEST(ReduceReference, SixteenMillionOnesSumToTwoToThe24) {
    // 16777217 = 97 x 257 x 673: the float sum stops growing at 2^24.
    const Dims d = {1, 97, 257, 673};
    // The input alone takes about 64 MiB, and a single signature is run on it.
    EXPECT_TRUE(fx::OpTester("Sum@fi*2.t")
                    .input(fx::TensorArg("fi", d).data(std::vector<std::int32_t>(count(d), 1)))
                    .param(axes({1, 2, 3}))
                    .output(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({16777216}))
                    .run());
}

TEST(ReduceReference, NaNAndSignedZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *op;
        std::vector<float> in;
        float want;
    };
    // NaN appears first, in the middle and throughout, since a fold that starts from the first
    // element treats these positions differently. For Sum, starting at +0 would lose the sign: +0
    // + -0 is +0, while folding from the first element keeps -0.
    const Case cases[] = {
        {"Max", {nan, 1, 2}, 2},   {"Max", {nan, nan, nan}, nan},         {"Min", {nan, 1, 2}, 1},
        {"Min", {2, nan, -1}, -1}, {"Sum", {-0.0f, -0.0f, -0.0f}, -0.0f},
    };
    for (const Case &c : cases)
        for (const char *form : {"@t*3", "@ff*2.t"}) {
            const std::string sig = std::string(c.op) + form;
            fx::TensorArg out("ff", {1, 1, 1, 1});
            out.data<float>({c.want});
            std::vector<float> found;
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(fx::TensorArg("ff", {1, 1, 3, 1}).data(c.in))
                            .param(axes({2}))
                            .output(out)
                            .run())
                << sig << " " << c.want;
        }
}

// The first half writes quantized output from float data, the second also reads quantized data
// with an offset other than 0.
TEST(ReduceReference, QuantizedOutputsClampToTheirCodes) {
    // Data at scale 1, offset 0; the output holds 0..25.5 (scale 0.1, offset 0): sums of 40 and of -10
    // land on 255 and 0, 1.5 on 15.
    fx::TensorArg out("fB", {1, 1, 1, 3});
    out.quant(0.1f, 0).data<std::uint8_t>({255, 0, 15});
    // Height is reduced, so the six values form two rows of three and add up by column: 40, -10
    // and 1.5. At scale 0.1 these would be codes 400, -100 and 15 before the clamp.
    EXPECT_TRUE(fx::OpTester("Sum@t*3")
                    .input(fx::TensorArg("ff", {1, 2, 1, 3}).data<float>({20, -5, 1, 20, -5, 0.5f}))
                    .param(axes({1}))
                    .output(out)
                    .run());
    // Quantized data read through its interface: (codes - 3) * 0.5, mean of 2 and 5 is 3.5 = code 7 + 0.
    fx::TensorArg mean("fB", {1, 1, 1, 1});
    mean.quant(0.5f, 0).data<std::uint8_t>({7});
    EXPECT_TRUE(fx::OpTester("Mean@t*3")
                    .input(fx::TensorArg("fB", {1, 1, 2, 1}).quant(0.5f, 3).data<std::uint8_t>({7, 13}))
                    .param(axes({2}))
                    .output(mean)
                    .run());
}

TEST(ReduceReference, RefusesAxesAndShapesWithoutWriting) {
    struct Case {
        const char *what;
        fx::TensorArg ax;
        Dims in, out;
        const char *message; // nullptr: refused without a message
    };
    // The messages in the cases below are the tail of this line. Their number is the position in
    // the list, not the axis found there: {1, 4} reports 1.
    const std::string line = "reduce:320::ERROR:Reduce axis ";
    // A bad count reports position 0, and so does a four-element operand, which has no element 4
    // to hold a count. The last two cases have valid axes and fail on the shapes alone.
    const Case cases[] = {
        {"second entry 4", axes({1, 4}), {1, 2, 3, 4}, {1, 1, 3, 4}, "1 is out of range\n"},
        {"entry -1", axes({-1}), {1, 2, 3, 4}, {1, 2, 3, 4}, "0 is out of range\n"},
        {"count 5", axes({1, 2, 3, 0}, 5), {1, 2, 3, 4}, {1, 1, 1, 1}, "0 is out of range\n"},
        {"count -1", axes({1}, -1), {1, 2, 3, 4}, {1, 2, 3, 4}, "0 is out of range\n"},
        {"four-element axes",
         fx::TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({1, 0, 0, 1}),
         {1, 2, 3, 4},
         {1, 1, 3, 4},
         "0 is out of range\n"},
        {"zero extent", axes({1}), {1, 2, 0, 4}, {1, 1, 0, 4}, nullptr},
        {"output not keep-dims", axes({1}), {1, 2, 3, 4}, {1, 1, 3, 5}, nullptr},
    };
    for (const Case &c : cases)
        for (const char *sig : {"Sum@t*3", "Sum@ff*2.t"}) {
            // One capture per signature, so a message from one form cannot satisfy the check for
            // the other.
            support::LogCapture log(0);
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(fx::TensorArg("ff", c.in).data(std::vector<float>(count(c.in), 1.0f)))
                            .param(c.ax)
                            .output(fx::TensorArg("ff", c.out))
                            .expect_status(-1)
                            .run())
                << c.what << " " << sig;
            if (c.message != nullptr) {
                EXPECT_TRUE(log.contains(line + c.message)) << c.what << ": " << log.all();
            } else {
                // The missing axis message shows that the refusal came from the shapes and not
                // from the axis list.
                EXPECT_EQ(log.all().find("Reduce axis"), std::string::npos) << c.what << ": " << log.all();
            }
        }
}

// The capture is opened with 11 here, where the tests for errors use 0. The reduction is trivial,
// the mean of two equal values, because only the log matters.
TEST(ReduceReference, DebugLines) {
    support::LogCapture log(11);
    EXPECT_TRUE(fx::OpTester("Mean@ff*2.t")
                    .input(fx::TensorArg("ff", {1, 2, 3, 1}).data(std::vector<float>(6, 2.0f)))
                    .param(axes({1}))
                    .output(fx::TensorArg("ff", {1, 1, 3, 1}).data(std::vector<float>(3, 2.0f)))
                    .run());
    // The text is matched with its space before the line break, so a tidied format string fails
    // here.
    EXPECT_TRUE(log.contains("reduce:294:ReduceMean execute... dims=1x2x3x1 \n")) << log.all();
    // Only the start of this line is checked, and what follows the equals sign is left open.
    EXPECT_NE(log.all().find("reduce:296:ins="), std::string::npos) << log.all();
}

// The descriptor-view sum: out[i0][i2][i4] sums i1 and i3.
TEST(ReduceSumInner, SumsTheTwoReducedGroupsOfEveryBlock) {
    struct Case {
        // Extents of the view, alternating kept, reduced, kept, reduced, kept, with an optional
        // extra word behind them.
        std::vector<std::int32_t> e;
        std::size_t in_size, out_size;
        int status;
    };
    // The view needs the product of all five extents as input and the product of the kept ones as
    // output: {3, 2, 4, 5, 2} takes 240 values and gives 3 x 4 x 2 = 24. The two refused cases are
    // each one short of that.
    const Case cases[] = {
        {{3, 2, 4, 5, 1}, 120, 12, 0},   // 12 sums of 10 values
        {{3, 2, 4, 5, 2}, 240, 24, 0},   // every block along the view's first count, not only the first
        {{2, 0, 3, 2, 2}, 4, 12, 0},     // nothing summed: zeros
        {{1, 3, 2, 2, 4, 99}, 48, 8, 0}, // a sixth word is ignored
        {{3, 2, 4, 5, 2}, 239, 24, -1},  // view larger than the data
        {{3, 2, 4, 5, 2}, 240, 23, -1},  // more sums than the output holds
    };
    for (const Case &c : cases)
        for (const char *op : {"reduce_sum_inner", "reduce_sum"}) {
            const std::vector<float> in = small_values(c.in_size, 3);
            // Starts at zero, which is already the full answer for the case with a reduced extent
            // of 0.
            std::vector<float> want(c.out_size, 0.0f);
            // Widened to 64 bits so that the products in the index expressions are not formed in
            // int32.
            const std::int64_t e0 = c.e[0], e1 = c.e[1], e2 = c.e[2], e3 = c.e[3], e4 = c.e[4];
            // A refused view must not be walked here either: its last index would lie past the 239
            // input values, or past the 23 outputs.
            if (c.status == 0)
                for (std::int64_t a = 0; a < e0; ++a)
                    for (std::int64_t i = 0; i < e2; ++i)
                        for (std::int64_t l = 0; l < e4; ++l) {
                            double s = 0;
                            for (std::int64_t j = 0; j < e1; ++j)
                                for (std::int64_t k = 0; k < e3; ++k)
                                    s += in[static_cast<std::size_t>(((((a * e1 + j) * e2 + i) * e3 + k) * e4) + l)];
                            // For {3, 2, 4, 5, 2} the element a = 1, j = 1, i = 2, k = 3, l = 1 is
                            // input 147 and adds to output (1 x 4 + 2) x 2 + 1 = 13. The sums of
                            // these halves are exact in float.
                            want[static_cast<std::size_t>((a * e2 + i) * e4 + l)] = static_cast<float>(s);
                        }
            fx::TensorArg out("ff", {1, 1, 1, static_cast<std::uint32_t>(c.out_size)});
            // A refused run has no expected data, only a status.
            if (c.status == 0) out.data(want);
            EXPECT_TRUE(fx::OpTester(op)
                            .input(fx::TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(c.in_size)}).data(in))
                            .param(fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(c.e.size())}).data(c.e))
                            .output(out)
                            .expect_status(c.status)
                            .run())
                << op << " " << c.e[0] << "," << c.e[1] << "," << c.e[2] << "," << c.e[3] << "," << c.e[4];
        }
}

} // namespace

// Called directly on tensors in memory, so that the output's bytes can be seen after a refusal.
TEST(ReduceReference, ARefusedCallLeavesTheOutputAsItWas) {
    support::HeapTensors tensors;
    auto make = [&](const char *name, const Dims &d) { return tensors.make(name, d); };
    struct Case {
        const char *what;
        std::vector<std::int32_t> axes; // four entries and the count
        Dims out;
    };
    const Case cases[] = {
        {"second entry 4", {1, 4, 0, 0, 2}, {1, 1, 3, 4}},
        {"entry -1", {-1, 0, 0, 0, 1}, {1, 2, 3, 4}},
        {"count 5", {1, 2, 3, 0, 5}, {1, 1, 1, 1}},
        {"output not keep-dims", {1, 0, 0, 0, 1}, {1, 1, 3, 5}},
    };
    for (const Case &c : cases) {
        // The status check below carries no text of its own, so this trace is what names the
        // failing case.
        SCOPED_TRACE(c.what);
        auto in = make("PlainFloat", {1, 2, 3, 4}), out = make("PlainFloat", c.out), ax = make("Int32", {1, 1, 1, 5});
        auto *x = static_cast<float *>(in->raw_data());
        // Values 1 to 24 are positive, so neither a sum of them nor a cleared output can equal the
        // fill value used below.
        for (unsigned i = 0; i < 24; ++i)
            x[i] = 1.0f + float(i);
        // Copies exactly five words, so each case must list four entries and the count.
        std::memcpy(ax->raw_data(), c.axes.data(), 5 * sizeof(std::int32_t));
        const std::size_t n = count(c.out);
        auto *y = static_cast<float *>(out->raw_data());
        // Fills the output with a known value before the call. A partial write or an early
        // clearing would then show even though the status is right.
        for (std::size_t i = 0; i < n; ++i)
            y[i] = -7.5f;
        support::LogCapture log(0);
        // Takes the output first, then the data and the axes. The reduction is picked by the
        // template argument, without going through a signature.
        EXPECT_EQ(kxn::ops::reduce::reduce_impl_generic<kxn::ops::reduce::Fn::Sum>(*out, *in, *ax), -1);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(y[i], -7.5f) << "element " << i;
    }
}
