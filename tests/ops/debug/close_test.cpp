// The verification operators restored from serialized graphs by their type signatures and run: verdicts,
// the texts they log, the per-element line cap, and the operands refused when the graph is restored.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// NaN and infinity probe the paths where a plain difference against a tolerance gives no useful
// answer, such as inf - inf, which is NaN.
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Lays the values along the last dimension, so element i shows up in the logged coordinates as
// [0,0,0,i].
TensorArg floats(std::vector<float> v) {
    return TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}
// A one-element float tensor, the form in which tolerances, thresholds and the clamp flag are
// handed to the operators.
TensorArg scalar(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}
// With the default offset 0 the real value is code * scale, so u8({10}, 0.1f) holds about 1.0. The
// dims are rank 4 whatever type code is given.
TensorArg u8(std::vector<std::uint8_t> v, float scale = 1.0f, std::int32_t offset = 0, std::string code = "fB") {
    return TensorArg(std::move(code), {1, 1, 1, static_cast<std::uint32_t>(v.size())}).quant(scale, offset).data(v);
}

::testing::AssertionResult refused_at_restore(const OpTester &t) {
    // Turns the outcome around: a run that succeeds is the failure here, and a run that fails is
    // accepted after a look at its message.
    const ::testing::AssertionResult r = t.run();
    if (r) return ::testing::AssertionFailure() << "restored and ran";
    // Accepts just the one restore status. Another failure, for example a wrong verdict at run
    // time, is passed on with its own message instead of being taken for a refusal.
    if (std::string(r.message()).find("restore answered 95") == std::string::npos)
        return ::testing::AssertionFailure() << r.message();
    return ::testing::AssertionSuccess();
}

// Runs op over dut, ref and the further inputs (constants) and expects status; the log is kept.
struct Verify {
    // Either a bare operator name or a name with a type signature after '@', which picks the form
    // by its operands.
    std::string op;
    // dut becomes the graph's input and ref a constant. The order matters, because the allowance
    // scales with dut.
    TensorArg dut, ref;
    // Constants after ref, in operand order. For Close@t*5 they are the absolute tolerance, the
    // relative tolerance and the clamp flag. The empty default lets a case leave them out.
    std::vector<TensorArg> more = {};
};
::testing::AssertionResult run(const Verify &r, int status) {
    OpTester t(r.op);
    // The order of these calls sets the operand order: dut, ref, then the further constants as
    // listed.
    t.input(r.dut).param(r.ref);
    for (const TensorArg &m : r.more)
        t.param(m);
    return t.expect_status(status).run();
}

// Status 0 is a pass and 3 a failed comparison. NaN alone gives 4, but a real failure beside it
// takes precedence and gives 3. Differing dims answer 1 in the plain form, while the mse form
// answers 2 for differing shapes.
TEST(Close, VerdictsByCase) {
    struct Case {
        std::string what;
        Verify run;
        int status;
    };
    // For dut 10.0 the default allowance is 0.015 * 10 + 0.05 = 0.2, so a reference of 10.19
    // passes and 10.21 fails. With a relative tolerance of 0.1, dut 100 allows 10: 109 passes and
    // 111 fails. A difference must stay below the allowance, which is why zero tolerances reject
    // equal elements. Code 10 at scale 0.1 is 1.0 and 2.5 steps are 0.25, so 1.24 passes and 1.26
    // fails. The mse cases square a constant error: 0.7 gives 0.49 and 0.71 gives 0.5041.
    const Case cases[] = {
        {"identical floats", {"Close", floats({1, 2, 3}), floats({1, 2, 3})}, 0},
        // The defaults allow 0.015 * |dut| + 0.05.
        {"within the default allowance", {"Close", floats({10.0f}), floats({10.19f})}, 0},
        {"beyond the default allowance", {"Close", floats({10.0f}), floats({10.21f})}, 3},
        {"the allowance scales with dut, not ref", {"Close", floats({0.0f}), floats({0.06f})}, 3},
        {"NaN alone", {"Close", floats({kNan, 1.0f}), floats({1.0f, 1.0f})}, 4},
        {"NaN beside a failure", {"Close", floats({kNan, 1.0f}), floats({1.0f, 5.0f})}, 3},
        {"equal infinities", {"Close", floats({kInf, -kInf}), floats({kInf, -kInf})}, 0},
        {"opposite infinities", {"Close", floats({kInf}), floats({-kInf})}, 3},
        {"the epsilon input of t*3 is not read", {"Close@t*3", floats({0.0f}), floats({0.04f}), {scalar(0.0f)}}, 0},
        {"zero tolerances fail equal elements too",
         {"Close@t*5", floats({1, 2}), floats({1, 2}), {scalar(0), scalar(0), scalar(0)}},
         3},
        {"abs and rel tolerances from inputs",
         {"Close@t*5", floats({100.0f}), floats({109.0f}), {scalar(0.0f), scalar(0.1f), scalar(0)}},
         0},
        {"dynamic form runs as the plain one",
         {"Close_dyn@t*5", floats({100.0f}), floats({111.0f}), {scalar(0.0f), scalar(0.1f), scalar(0)}},
         3},
        {"dims differ", {"Close", floats({1, 2}), TensorArg("ff", {1, 1, 2, 1}).data<float>({1, 2})}, 1},
        {"rank 5 mismatch",
         {"Close", TensorArg("f5f", {1, 1, 1, 1, 2}).data<float>({1, 2}),
          TensorArg("f5f", {1, 1, 1, 1, 2}).data<float>({1, 3})},
         3},
        // A quantized dut always gets 2.5 steps of its scale, whatever the tolerances.
        {"QUInt8 within 2.5 steps",
         {"Close@t*5", u8({10}, 0.1f), floats({1.24f}), {scalar(0), scalar(0), scalar(0)}},
         0},
        {"QUInt8 beyond 2.5 steps",
         {"Close@t*5", u8({10}, 0.1f), floats({1.26f}), {scalar(0), scalar(0), scalar(0)}},
         3},
        // Clamping brings a reference outside dut's range into it: 30.0 becomes 25.5, -1.0 becomes 0.
        {"cap clamps above", {"Close_cap", u8({255}, 0.1f), floats({30.0f}), {scalar(0)}}, 0},
        {"cap clamps below", {"Close_cap", u8({0}, 0.1f), floats({-1.0f}), {scalar(0)}}, 0},
        {"no cap, no clamp", {"Close", u8({255}, 0.1f), floats({30.0f})}, 3},
        // A float dut's range is +-FLT_MAX: an infinite reference is clamped there and then fails.
        {"cap against infinity", {"Close_cap", floats({kInf}), floats({kInf}), {scalar(0)}}, 3},
        {"clamp flag 0.9 truncates to off",
         {"Close@t*5", floats({kInf}), floats({kInf}), {scalar(0.05f), scalar(0.015f), scalar(0.9f)}},
         0},
        {"clamp flag 1.0",
         {"Close@t*5", floats({kInf}), floats({kInf}), {scalar(0.05f), scalar(0.015f), scalar(1)}},
         3},
        {"clamp flag -1.0",
         {"Close@t*5", floats({kInf}), floats({kInf}), {scalar(0.05f), scalar(0.015f), scalar(-1)}},
         3},
        {"mse 0.49 passes", {"Close_mse", floats({0.7f, 0.7f}), floats({0, 0})}, 0},
        {"mse 0.5041 fails", {"Close_mse", floats({0.71f, 0.71f}), floats({0, 0})}, 3},
        {"mse of other shapes is refused",
         {"Close_mse", floats({0, 0}), TensorArg("ff", {1, 1, 2, 1}).data<float>({0, 0})},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first run is the helper function above, c.run is the case's Verify data.
        EXPECT_TRUE(run(c.run, c.status));
    }
}

// One capture serves several runs, so each block of checks is preceded by a clear; otherwise a
// line from an earlier run could satisfy a later check.
TEST(Close, LinesOfAFailure) {
    support::LogCapture log(11);
    // The first element differs by 0.5 with 0.2 allowed, the second is equal, so one per-element
    // line and the summary describe the same element.
    EXPECT_TRUE(run({"Close", floats({10.0f, 1.0f}), floats({10.5f, 1.0f})}, 3));
    // Expected because this form gets no tolerance operands.
    EXPECT_TRUE(log.contains("close:215:WARNING:Close is using default parameters, which may not be a valid check for "
                             "your use case. If this was intentional, ignore this message.\n"));
    EXPECT_TRUE(log.contains("close:124:WARNING:[0,0,0,0])\tActual: 10.000000\tExpected: 10.500000\tDiff: "
                             "0.500000\tAllowed diff: 0.200000\n"))
        << log.all();
    EXPECT_TRUE(log.contains("close:239:Close: Data not close. Dut: 10.000000\tRef:\t10.500000\tDiff: "
                             "0.500000\tAllowed Diff: 0.200000\n"));
    log.clear();
    // The dut is 10 * 0.1 = 1.0 against 2.0, a difference of 1.0 where 2.5 steps allow 0.25.
    EXPECT_TRUE(run({"Close", u8({10}, 0.1f), floats({2.0f})}, 3));
    EXPECT_TRUE(log.contains("close:148:WARNING:Modifying default tolerance values for a quant comparison. Consider "
                             "using close_steps_quant instead.\n"));
    // The quantized summary has its own text. It is matched in two pieces, which leaves the
    // numbers between them open.
    EXPECT_NE(log.all().find("close:235:Close: Data not close."), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("Quant Scale: 0.100000\t Allowed Steps: 2.500000\n"), std::string::npos) << log.all();
    log.clear();
    // Rank-5 failures carry five coordinates unless the fifth is 0.
    const TensorArg ref5 = TensorArg("f5f", {1, 1, 1, 1, 4}).data<float>({0, 0, 0, 0});
    // Elements 0 and 3 differ by 1.0 with 0.065 allowed. The first has fifth coordinate 0 and is
    // logged with four coordinates, the other with five.
    EXPECT_TRUE(run({"Close", TensorArg("f5f", {1, 1, 1, 1, 4}).data<float>({1, 0, 0, 1}), ref5}, 3));
    EXPECT_NE(log.all().find("close:124:WARNING:[0,0,0,0])"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("close:127:WARNING:[0,0,0,0,3])"), std::string::npos) << log.all();
    log.clear();
    // Two quantized operands under one scale and a non-zero offset: code 3 with offset 3 is the
    // real value 0 on both sides.
    EXPECT_TRUE(run({"Close", TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 3).data<std::uint8_t>({3}),
                     TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 3).data<std::uint8_t>({3})},
                    0));
}

TEST(Close, RanksOtherThanFourAndFiveAreRefusedAtRun) {
    // The comparison addresses four or five coordinates; an equal pair of another rank is refused with
    // its own line.
    support::LogCapture log(2);
    // The same tensor serves as dut and reference, so the status can come from the rank and not
    // from a difference in values.
    const TensorArg a = TensorArg("f6i", {1, 1, 1, 1, 1, 2}).data<std::int32_t>({1, 2});
    EXPECT_TRUE(run({"Close", a, a}, 7));
    EXPECT_TRUE(log.contains("close:226::ERROR:Close: Unsupported rank 6\n")) << log.all();
}

TEST(Close, PerElementLinesStopAtTwentyThousandWhileCountingGoesOn) {
    // Three more than the cap, so elements 20000 to 20002 fail without a line of their own.
    const std::uint32_t n = 20003;
    // Every element fails: the difference is at least 1.0 and the allowance is 0.015 * 1 + 0.05 =
    // 0.065.
    std::vector<float> dut(n, 1.0f), ref(n, 0.0f);
    ref[n - 1] = -5.0f; // the worst element is past the cap and still reported
    support::LogCapture log(11);
    EXPECT_TRUE(run({"Close", TensorArg("ff", {1, 1, 1, n}).data(dut), TensorArg("ff", {1, 1, 1, n}).data(ref)}, 3));
    // rfind with position 0 tests for a prefix, and its bool result adds 0 or 1 to the count.
    std::size_t lines = 0;
    for (const std::string &l : log.lines())
        lines += l.rfind("close:124:WARNING:", 0) == 0;
    EXPECT_EQ(lines, 20000u);
    // Indices start at 0, so the twenty-thousandth line is for index 19999 and index 20000 is the
    // first that must be absent.
    EXPECT_FALSE(log.contains("close:124:WARNING:[0,0,0,20000])\tActual: 1.000000\tExpected: 0.000000\tDiff: "
                              "1.000000\tAllowed diff: 0.065000\n"));
    // The summary names the element at index 20002 with difference 6, which shows that the scan
    // went on after the lines stopped.
    EXPECT_TRUE(log.contains("close:239:Close: Data not close. Dut: 1.000000\tRef:\t-5.000000\tDiff: "
                             "6.000000\tAllowed Diff: 0.065000\n"))
        << log.lines().back();
}

TEST(CloseSteps, VerdictsAndLines) {
    std::vector<std::uint8_t> a(6, 127), b(6, 127);
    // Puts one element three steps away from its reference, at [0,0,0,4].
    a[4] = 130;
    struct Case {
        std::string what;
        Verify run;
        int status;
        // Lines that must appear. An empty list is a claim of its own here: no line of the
        // operator may be logged.
        std::vector<std::string> lines;
    };
    // The operator logs its full signature, including the tensor types it was instantiated with.
    // Renaming the function, its parameters or those types changes this expected text.
    const std::string sig =
        "GraphStatus close_steps_quant(const TType &, const RType &, const Tensor &) [TType = "
        "ConcreteTensor<Tdefs::QuantUint8>, RType = ConcreteTensor<Tdefs::QuantUint8>, IsDynamic = false]";
    // The quantized form cuts the tolerance to whole steps: 2.9 allows 2, so a difference of 3
    // fails, while 3.0 allows it. Scales must match exactly, even when both print as 0.100000. An
    // Int32 reference counts as scale 1 and offset 0, so QInt32 of scale 0.5 is a mismatch. For
    // 2000000000 against -2000000000 the line shows 294967296, which is 2^32 - 4000000000. The
    // plain form keeps the fraction: 0.5 passes at tolerance 0.5 and 0.75 fails.
    const Case cases[] = {
        {"three steps against 2.9",
         {"Close_Steps_Quant", u8(a), u8(b), {scalar(2.9f)}},
         3,
         {"close:415:" + sig + ", dut rank=4 dims=1x1x1x6\n",
          "close:436:difference=3, steps allowed=2, at index [0,0,0,4], dut val: 130, ref val: 127\n",
          "close:446:total number of elements that are further than 2 steps: 1\n",
          "close:447:maximum step difference: 3\n"}},
        {"three steps against 3.0",
         {"Close_Steps_Quant", u8(a), u8(b), {scalar(3.0f)}},
         0,
         {"close:449:total number of elements that are further than 3 steps: 0\n",
          "close:450:maximum step difference: 3\n"}},
        {"scales differ",
         {"Close_Steps_Quant", u8(b, 0.1f), u8(b, 0.1000001f), {scalar(3.0f)}},
         3,
         {"close:409:quantized tensors have scale or offset mismatch\n",
          "close:410:dut offset and scale: 0.000000, 0.100000\n",
          "close:411:ref offset and scale: 0.000000, 0.100000\n"}},
        {"5-D scales differ",
         {"Close_Steps_Quant",
          TensorArg("f5B", {1, 1, 1, 1, 2}).quant(0.1f, 0).data<std::uint8_t>({1, 2}),
          TensorArg("f5B", {1, 1, 1, 1, 2}).quant(0.1000001f, 0).data<std::uint8_t>({1, 2}),
          {scalar(3.0f)}},
         3,
         {"close:353:quantized tensors have scale or offset mismatch\n"}},
        {"5-D one step beyond",
         {"Close_Steps_Quant",
          TensorArg("f5H", {1, 1, 1, 2, 2}).data<std::uint16_t>({1, 2, 3, 40}),
          TensorArg("f5H", {1, 1, 1, 2, 2}).data<std::uint16_t>({1, 2, 3, 4}),
          {scalar(35.0f)}},
         3,
         {"close:379:difference=36, steps allowed=35, at index [0,0,0,1,1], dut val: 40, ref val: 4\n",
          "close:389:total number of elements that are further than 35 steps: 1\n"}},
        {"QInt32 against Int32 compares raw integers",
         {"Close_Steps_Quant",
          TensorArg("fs", {1, 1, 1, 2}).data<std::int32_t>({-7, 2000000000}),
          TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({-7, -2000000000}),
          {scalar(0.0f)}},
         3,
         {"close:436:difference=294967296, steps allowed=0, at index [0,0,0,1], dut val: 2000000000, ref val: "
          "-2000000000\n"}},
        {"QInt32 of scale 0.5 against Int32",
         {"Close_Steps_Quant",
          TensorArg("fs", {1, 1, 1, 1}).quant(0.5f, 0).data<std::int32_t>({1}),
          TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({1}),
          {scalar(0.0f)}},
         3,
         {"close:411:ref offset and scale: 0.000000, 1.000000\n"}},
        {"plain: exactly the tolerance passes",
         {"Close_Steps_Plain", floats({1.0f, 2.5f}), floats({1.0f, 2.0f}), {scalar(0.5f)}},
         0,
         {"close:724:total number of elements that are further than 0.500000 steps: 0\n"}},
        {"plain: beyond it",
         {"Close_Steps_Plain", floats({1.0f, 2.75f}), floats({1.0f, 2.0f}), {scalar(0.5f)}},
         3,
         {"close:712:difference=0.750000, steps allowed=0.500000, at index [0,0,0,1], dut val: 2.750000, ref val: "
          "2.000000\n"}},
        {"plain: rank six is refused silently",
         {"Close_Steps_Plain",
          TensorArg("f6i", {1, 1, 1, 1, 1, 1}).data<std::int32_t>({1}),
          TensorArg("f6i", {1, 1, 1, 1, 1, 1}).data<std::int32_t>({1}),
          {scalar(0.5f)}},
         31,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case keeps the lines of one case from satisfying the next.
        support::LogCapture log(11);
        EXPECT_TRUE(run(c.run, c.status));
        for (const std::string &l : c.lines)
            EXPECT_TRUE(log.contains(l)) << l << "\nin\n" << log.all();
        // Searches for the prefix shared by the operator's lines, so a refusal that starts to log
        // something is noticed.
        if (c.lines.empty()) {
            EXPECT_EQ(log.all().find("close:"), std::string::npos) << log.all();
        }
    }
}

// Every registered form of the step comparison runs one case: crouton and TCM operands included.
TEST(CloseSteps, EveryVariantRunsTheCase) {
    for (const std::string name : {"Close_Steps_Quant", "Close_Steps_Quant_dyn"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> ran;
        std::vector<std::uint8_t> a(64, 9), b(64, 9);
        // Index 37 in dims {1,2,1,32} is [0,1,0,5], in the second row. It is 13 - 9 = 4 steps
        // away, so tolerance 3 must fail and tolerance 4 must pass.
        a[37] = 13;
        const TensorArg dut = TensorArg("fB", {1, 2, 1, 32}).data(a), ref = TensorArg("fB", {1, 2, 1, 32}).data(b);
        EXPECT_TRUE(OpTester(name).input(dut).param(ref).param(scalar(3.0f)).expect_status(3).run_each_variant(&ran));
        EXPECT_TRUE(OpTester(name).input(dut).param(ref).param(scalar(4.0f)).run_each_variant());
        // Guards against a loop over too few variants, which could pass without exercising the
        // other operand layouts.
        EXPECT_GE(ran.size(), 4u);
    }
}

// The SNR operators take ref as the signal and dut - ref as the noise. Bit_Exact compares bit
// patterns instead of values, so 0.0 and -0.0 differ while two identical NaNs match.
TEST(SnrAndBitExact, VerdictsAndLines) {
    struct Case {
        std::string what;
        Verify run;
        // Besides the verdicts 0 and 3, Bit_Exact has separate statuses for differing types, an
        // unsupported element width and differing ranks.
        int status;
        // Lines that must appear. Unlike in the step tests, an empty list makes no claim about the
        // log.
        std::vector<std::string> lines;
    };
    // An error of 0.02 on a signal of 1 is 20 * log10(1 / 0.02), about 34 dB: below the default 40
    // but above a given 30. At depth location [0,0,1] the signal is 1 + 1 = 2 and the noise 0.5 *
    // 0.5 = 0.25, so 10 * log10(8) = 9.0309. Location [0,0,2] is worse, but the first one below
    // the threshold is logged. Bit_Exact fails when the differing fraction is greater than the
    // threshold: 2 of 4 passes at 0.5, 3 of 4 does not.
    const Case cases[] = {
        {"no noise",
         {"SNR_Threshold", floats({1, 2}), floats({1, 2})},
         0,
         {"close:487:SNR of: inf is greater than specified threshold of: 40.000000\n"}},
        {"no signal",
         {"SNR_Threshold", floats({1, 2}), floats({0, 0})},
         3,
         {"close:484:SNR of: -inf is less than specified threshold of: 40.000000\n"}},
        {"about 34 dB", {"SNR_Threshold", floats({1.02f, 1.02f}), floats({1, 1})}, 3, {}},
        {"about 46 dB", {"SNR_Threshold", floats({1.005f, 1.005f}), floats({1, 1})}, 0, {}},
        {"threshold from input", {"SNR_Threshold", floats({1.02f, 1.02f}), floats({1, 1}), {scalar(30.0f)}}, 0, {}},
        {"depth: the first location below the threshold",
         {"SNR_Threshold_Depth", TensorArg("ff", {1, 1, 3, 2}).data<float>({1, 1, 1, 1.5f, 1, 2}),
          TensorArg("ff", {1, 1, 3, 2}).data<float>({1, 1, 1, 1, 1, 1})},
         3,
         {"close:534:Location [0, 0, 1] SNR of: 9.030900 is less than specified threshold of: 40.000000\n"}},
        {"depth: locations without noise pass",
         {"SNR_Threshold_Depth", floats({1, 2}), floats({1, 2}), {scalar(10.0f)}},
         0,
         {}},
        {"signs of zero differ",
         {"Bit_Exact", floats({0.0f, 1, 2, 3}), floats({-0.0f, 1, 2, 3})},
         3,
         {"close:648::ERROR:There are 1 non exact elements out of a total of 4\n",
          "close:650::ERROR:Fraction of non exact elements is: 0.250000 which is greater than the specified threshold "
          "of: 0.000000\n"}},
        {"equal NaN bits", {"Bit_Exact", floats({kNan}), floats({kNan})}, 0, {}},
        {"half tolerated", {"Bit_Exact", floats({0, 0, 2, 3}), floats({1, 1, 2, 3}), {scalar(0.5f)}}, 0, {}},
        {"more than half", {"Bit_Exact", floats({0, 0, 0, 3}), floats({1, 1, 2, 3}), {scalar(0.5f)}}, 3, {}},
        // 255 reaches the caller as the sign-extended 8-bit status.
        {"types differ",
         {"Bit_Exact", u8({1}), TensorArg("fb", {1, 1, 1, 1}).data<std::int8_t>({1})},
         -1,
         {"close:565::ERROR:non matching tensor types in bit_exact.\n"}},
        {"no bit width",
         {"Bit_Exact", TensorArg("fl", {1, 1, 1, 1}).data<std::int64_t>({1}),
          TensorArg("fl", {1, 1, 1, 1}).data<std::int64_t>({1})},
         7,
         {"close:574::ERROR:unsupported number of bits used in tensor in bit_exact.\n"}},
        {"ranks differ", {"Bit_Exact", floats({1}), TensorArg("f5f", {1, 1, 1, 1, 1}).data<float>({1})}, 31, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log(11);
        EXPECT_TRUE(run(c.run, c.status));
        for (const std::string &l : c.lines)
            EXPECT_TRUE(log.contains(l)) << l << "\nin\n" << log.all();
    }
}

TEST(Verification, OperandsWithoutElementsAreRefusedAtRestore) {
    // Has dims but no data, so there is no element for an operator to read.
    const TensorArg shape("s4", {1, 1, 1, 2});
    // Same type and rank as scalar(), but with a last dim of 0, so the missing element is what
    // sets it apart from a usable tolerance.
    const TensorArg empty_tolerance = TensorArg("ff", {1, 1, 1, 0});
    struct Case {
        std::string what;
        Verify run;
    };
    // Each name carries its signature, so the operands are held against that one form. The last
    // two cases do have elements but miss the signature: 16-bit operands where fB is named, and
    // rank 4 operands where f5B is named.
    const Case cases[] = {
        {"a shape as dut", {"Close@t*2", shape, floats({1, 2})}},
        {"a shape as the reference", {"Bit_Exact@t*2", floats({1, 2}), shape}},
        {"an empty tolerance", {"Close@t*5", floats({1}), floats({1}), {scalar(0), empty_tolerance, scalar(0)}}},
        {"an empty threshold", {"SNR_Threshold@t*3", floats({1}), floats({1}), {empty_tolerance}}},
        {"a shape as the step tolerance", {"Close_Steps_Plain@t*3", floats({1}), floats({1}), {shape}}},
        {"step operands of other types",
         {"Close_Steps_Quant@fB*2.t",
          TensorArg("fH", {1, 1, 1, 1}).data<std::uint16_t>({1}),
          TensorArg("fH", {1, 1, 1, 1}).data<std::uint16_t>({1}),
          {scalar(1)}}},
        {"5-D step operands of rank 4", {"Close_Steps_Quant@f5B*2.t", u8({1}), u8({1}), {scalar(1)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Shapes are only constants: every operand is one here.
        OpTester t(c.run.op);
        // Builds the graph here instead of through run(), which would pass dut as a graph input.
        t.param(c.run.dut).param(c.run.ref);
        for (const TensorArg &m : c.run.more)
            t.param(m);
        // The helper runs the graph itself, so no expected status is set on t.
        EXPECT_TRUE(refused_at_restore(t));
    }
}

} // namespace
