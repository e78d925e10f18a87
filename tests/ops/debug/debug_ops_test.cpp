// The mark-unused, sink, duplicate and print operators restored by their type signatures and run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// Wraps the condition as a one-element float tensor, which is passed as a parameter ahead of the
// data input.
TensorArg cond(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}

TEST(MarkUnused, KeepsOrZeroesByTheCondition) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::uint8_t> data = {5, 6, 7, 8};
    struct Case {
        std::string op;
        float condition;
        std::int32_t offset;
        // UnusedIfNot zeroes on a condition of 0 and UnusedIf on a nonzero one. The -0.5 row rules
        // out a sign test or truncation to an integer, and NaN counts as nonzero for both
        // operators.
        bool zeroed;
    };
    const Case cases[] = {
        {"UnusedIfNot", 0.0f, 3, true},   {"UnusedIf", 0.0f, 3, false},    {"UnusedIfNot", 1.0f, 3, false},
        {"UnusedIf", -0.5f, 3, true},     {"UnusedIfNot", nan, 3, false},  {"UnusedIf", nan, 3, true},
        {"UnusedIfNot", 0.0f, 300, true}, {"UnusedIfNot", 0.0f, -4, true},
    };
    for (const Case &c : cases) {
        // The offset belongs in the trace because three UnusedIfNot rows share condition 0 and
        // differ in nothing else.
        SCOPED_TRACE(c.op + " " + std::to_string(c.condition) + " offset " + std::to_string(c.offset));
        // Real zero is stored as the offset itself, clamped to what a byte holds: 3 stays 3, 300
        // becomes 255 and -4 becomes 0.
        const std::uint8_t z = c.offset > 255 ? 255 : c.offset < 0 ? 0 : static_cast<std::uint8_t>(c.offset);
        const std::vector<std::uint8_t> want = c.zeroed ? std::vector<std::uint8_t>(4, z) : data;
        EXPECT_TRUE(OpTester(c.op)
                        .param(cond(c.condition))
                        .input(TensorArg("fB", {1, 1, 1, 4}).quant(1.0f, c.offset).data(data))
                        .output(TensorArg("fB", {1, 1, 1, 4}).quant(1.0f, c.offset).data(want))
                        .run());
    }
}

TEST(Sink, RunsAndChangesNothing) {
    // With no output declared there is no expected data, so the success of the run is what gets
    // asserted.
    EXPECT_TRUE(OpTester("Sink").input(TensorArg("fB", {1, 1, 1, 2}).data<std::uint8_t>({1, 2})).run());
}

TEST(Duplicate, ZeroOutputsLogAndSucceed) {
    const TensorArg in = TensorArg("fB", {1, 1, 1, 2}).quant(0.5f, 0).data<std::uint8_t>({6, 2});
    support::LogCapture log(11);
    EXPECT_TRUE(OpTester("Duplicate@t*.t").form(OpTester::Form::variadic).input(in).run());
    EXPECT_TRUE(log.contains("vararg:25:Vararg test... n variable outputs=0\n")) << log.all();
}

// Two mismatches are tried: two inputs against one output, then one input of two elements against
// an output of one.
TEST(Duplicate, RecordsItCannotCarryAreRefusedAtRestore) {
    const TensorArg in = TensorArg("fB", {1, 1, 1, 2}).data<std::uint8_t>({1, 2});
    support::LogCapture log;
    // The result is stored instead of expected true, because its message tells which stage failed;
    // a failure while executing would not mention the restore answer.
    const ::testing::AssertionResult two = OpTester("Duplicate@t*.t")
                                               .form(OpTester::Form::variadic)
                                               .input(in)
                                               .input(in)
                                               .output(TensorArg("fB", {1, 1, 1, 2}))
                                               .run();
    EXPECT_FALSE(two);
    EXPECT_NE(std::string(two.message()).find("restore answered"), std::string::npos) << two.message();
    EXPECT_NE(log.all().find("Deserialize error: VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
    const ::testing::AssertionResult small =
        OpTester("Duplicate@t*.t").form(OpTester::Form::variadic).input(in).output(TensorArg("fB", {1, 1, 1, 1})).run();
    EXPECT_NE(std::string(small.message()).find("restore answered 95"), std::string::npos) << small.message();
}

TEST(PPrint, ListsEveryElement) {
    support::LogCapture log(1);
    EXPECT_TRUE(OpTester("PPrint").input(TensorArg("ff", {1, 1, 2, 2}).data<float>({1, 2, 3, 4.5f})).run());
    // The last index runs fastest, so the third value, 3, is listed at 0x0x1x0.
    for (const std::string l : {"pprint:29:[0x0x0x0]: 1.000000\n", "pprint:29:[0x0x0x1]: 2.000000\n",
                                "pprint:29:[0x0x1x0]: 3.000000\n", "pprint:29:[0x0x1x1]: 4.500000\n"})
        EXPECT_TRUE(log.contains(l)) << l << log.all();
}

TEST(PPrint, PrintsBracketsUnderAnIdentifier) {
    const TensorArg t = TensorArg("ff", {1, 1, 1, 2}).data<float>({1.5f, -10.25f});
    struct Case {
        std::int32_t width;
        int priority;
        std::vector<std::string> pieces;
    };
    // With width 0 both elements follow one line break inside two bracket levels. Width 1 adds a
    // third level and starts a new line before each element.
    const Case cases[] = {
        {0, 3, {"\n[", "\n  [", "\n    ", "    1.50", "  -10.25", "\n  ]", "\n]", "\n\n"}},
        {1,
         3,
         {"\n[", "\n  [", "\n    [", "\n      ", "    1.50", "\n      ", "  -10.25", "\n    ]", "\n  ]", "\n]",
          "\n\n"}},
        {0, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.priority));
        // A fresh capture for each case keeps one case's lines out of the next.
        support::LogCapture log(c.priority);
        // The 7 reappears as #7 in the header, and the final 2 matches the two decimals printed.
        // The 3 stays fixed while the capture's priority varies: a capture at 3 sees the lines,
        // one at 2 sees none.
        EXPECT_TRUE(OpTester("PPrint_id")
                        .input(t)
                        .param(TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({7, 3, c.width, 2}))
                        .run());
        std::vector<std::string> got;
        bool header = false;
        // Collection starts after the exact header line, so anything logged earlier is ignored.
        for (const std::string &l : log.lines()) {
            if (l == "pprint:51:printing #7 (rank=4 1x1x1x2)\n")
                header = true;
            else if (header)
                got.push_back(l);
        }
        EXPECT_EQ(header, !c.pieces.empty()) << log.all();
        // Lines the environment logs after the operator follow its pieces.
        got.resize(std::min(got.size(), c.pieces.size()));
        // The trim above can only shorten the list, so a missing piece still shows up here as a
        // difference.
        EXPECT_EQ(got, c.pieces);
    }
}

TEST(PPrint, ParametersThatAreNotFourIntegersAreRefusedAtRestore) {
    // The type signature matches; what is wrong is the count, three integers in place of four.
    const ::testing::AssertionResult r = OpTester("PPrint_id@t.fi")
                                             .input(TensorArg("ff", {1, 1, 1, 1}).data<float>({1}))
                                             .param(TensorArg("fi", {1, 1, 1, 3}).data<std::int32_t>({1, 1, 0}))
                                             .run();
    EXPECT_NE(std::string(r.message()).find("restore answered 95"), std::string::npos) << r.message();
}

} // namespace
