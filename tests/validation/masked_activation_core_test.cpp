// The core validators of MaskedSoftmax and Prelu through the core entry: each case its configuration and
// the one error line it ends with (none for an accepted one).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/core_validation_run.h"

using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// Describes operators as tables of small build functions and feeds each one through its own
// validation run, then compares the status and the level 1 log with the table. masked, mode and
// prelu only return closures; runCases calls them later on a builder that already carries the
// operator's type. Expected texts are compared whole, so a changed wording in a validator breaks
// its case.
constexpr uint64_t kFail = 3110;
constexpr Nyra_DataType_t F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8;
using Dims = std::vector<uint32_t>;
using Build = std::function<void(OpConfigBuilder &)>;

// An empty error means the case must be accepted. Any other text must match to the character,
// including whether it ends in a line break: the width against channel message has none.
struct Case {
    const char *what;
    Build build;
    std::string error;
};

void runCases(const char *type, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        // A new run for each case keeps the log lines of one case out of the next one's
        // comparison.
        CoreValidationRun run;
        OpConfigBuilder b(type);
        c.build(b);
        const uint64_t status = run.validate(b);
        if (c.error.empty()) {
            EXPECT_EQ(status, 0u);
            EXPECT_TRUE(run.lines(1).empty());
        } else {
            EXPECT_EQ(status, kFail);
            // The whole list is compared, so a validator that went on after its first fault and
            // logged a second one would fail here. That is how the cases with two faults pin down
            // the order of checks.
            EXPECT_EQ(run.lines(1), (std::vector<std::string>{c.error, "Op specific validation failed.\n"}));
        }
    }
}

// A mask whose client buffer holds these floats (the buffer may be shorter than its dimensions announce).
Nyra_Tensor_t maskOf(OpConfigBuilder &b, Dims dims, std::vector<float> values) {
    // The byte size comes from the values and not from dims: three floats under dimensions {2, 3}
    // give 12 bytes where the rows need 24.
    return b.withData(b.tensor(F32, dims), values.data(), values.size() * sizeof(float));
}

// The closure captures by value because x, mask and values are parameters of this call, while the
// build runs later, inside runCases.
Build masked(Dims x, Dims mask, std::vector<float> values, const Build &params = {}) {
    return [=](OpConfigBuilder &b) {
        // An empty function means no parameters; calling it unchecked would throw
        // std::bad_function_call.
        if (params) params(b);
        b.input(F32, x);
        // Without values the mask has dimensions but no client data, which is enough for the cases
        // that end before any sum or need none.
        b.input(values.empty() ? b.tensor(F32, mask) : maskOf(b, mask, values));
        b.output(F32, x);
    };
}
Build mode(uint32_t m) {
    return [=](OpConfigBuilder &b) { b.scalarU32("mode", m); };
}

// In plain mode the mask's last dimension must equal the channel, 16 here, and its first the
// batch. Leaving the mode out gives the same answer as mode 0. In compressed mode the mask's
// second dimension is free, and the sum of each row is held against the channel instead.
TEST(MaskedSoftmaxCore, PlainAndCompressedModes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // For the mask {2, 3} the values are read row by row: 5+5+6 = 16 is accepted, since the limit
    // is inclusive, while 10+4+3 = 17 fails in batch 1. Near 32 bits, 4294967295.0f is really
    // 4294967296 as a float, so the length is held at 4294967295 and adding 2 leaves the sum
    // there.
    runCases(
        "MaskedSoftmax",
        {
            {"plain, one mask entry per channel", masked({1, 1, 8, 16}, {1, 16}, {}), ""},
            {"plain, a mask of 8", masked({1, 1, 8, 16}, {1, 8}, {}),
             "Incorrect input[1] dimension at index 1. Expected 16 but got 8.\n"},
            {"mode 0 given", masked({1, 1, 8, 16}, {1, 16}, {}, mode(0)), ""},
            {"mode 2", masked({1, 1, 8, 16}, {1, 16}, {}, mode(2)), "Param[0] has incorrect Value 2.\n"},
            {"an INT_32 mode", masked({1, 1, 8, 16}, {1, 16}, {}, [](OpConfigBuilder &b) { b.scalarI32("mode", 1); }),
             "Param[0] has incorrect Datatype 0x32.\n"},
            {"two parameters",
             masked({1, 1, 8, 16}, {1, 16}, {},
                    [](OpConfigBuilder &b) {
                        // The mode itself is valid, so the count of two is the only fault.
                        b.scalarU32("mode", 0);
                        b.scalarU32("other", 0);
                    }),
             "Wrong number of Parameters 2.\n"},
            {"batch differs", masked({2, 1, 8, 16}, {1, 16}, {}),
             "Incorrect input[1] dimension at index 0. Expected 2 but got 1.\n"},
            {"compressed, rows summing to 16 and 17", masked({2, 1, 16, 16}, {2, 3}, {5, 5, 6, 10, 4, 3}, mode(1)),
             "Invalid sum of sequences in batch 1. 17 is not <= Y(16)\n"},
            {"compressed, rows within the channel", masked({2, 1, 16, 16}, {2, 3}, {5, 5, 6, 10, 4, 2}, mode(1)), ""},
            {"compressed, width 8 against channel 16", masked({1, 1, 8, 16}, {1, 3}, {1, 1, 1}, mode(1)),
             "Input[0] has incorrect dims for Compressed mode. width (8) != channel (16)."},
            {"compressed, a memory handle forms no sums",
             [](OpConfigBuilder &b) {
                 b.scalarU32("mode", 1);
                 b.input(F32, {1, 1, 16, 16});
                 Nyra_Tensor_t m = b.tensor(F32, {1, 3});
                 // The tensor is made apart from the input call so that its memory type can be
                 // changed before it is added.
                 m.v1.memType = NYRA_TENSORMEMTYPE_MEMHANDLE;
                 b.input(m);
                 b.output(F32, {1, 1, 16, 16});
             },
             ""},
            // A buffer shorter than its rows is data not given: nothing is read past it, no sums are formed.
            {"compressed, a buffer shorter than its rows", masked({2, 1, 16, 16}, {2, 3}, {50, 50, 50}, mode(1)), ""},
            {"compressed, negative lengths count 0", masked({1, 1, 16, 16}, {1, 3}, {-5, 16, -1}, mode(1)), ""},
            {"compressed, a NaN length saturates", masked({1, 1, 16, 16}, {1, 2}, {nan, 0}, mode(1)),
             "Invalid sum of sequences in batch 0. 4294967295 is not <= Y(16)\n"},
            // A literal 32-bit sum would wrap to 1 and pass.
            {"compressed, a sum past 32 bits", masked({1, 1, 16, 16}, {1, 2}, {4294967295.0f, 2}, mode(1)),
             "Invalid sum of sequences in batch 0. 4294967295 is not <= Y(16)\n"},
            {"three inputs, after the parameters",
             [](OpConfigBuilder &b) {
                 // Both the mode and the number of inputs are wrong. The expected line names the
                 // parameter, so parameters are checked before inputs are counted.
                 b.scalarU32("mode", 7);
                 b.input(F32, {1, 1, 8, 16});
                 b.input(F32, {1, 16});
                 b.input(F32, {1, 16});
                 b.output(F32, {1, 1, 8, 16});
             },
             "Param[0] has incorrect Value 7.\n"},
            {"three inputs",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 1, 8, 16});
                 b.input(F32, {1, 16});
                 b.input(F32, {1, 16});
                 b.output(F32, {1, 1, 8, 16});
             },
             "Wrong number of Inputs 3.\n"},
            {"an input of rank 3", masked({1, 8, 16}, {1, 16}, {}), "Input[0] has incorrect Rank 3.\n"},
            {"a mask of rank 1",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 1, 8, 16});
                 b.input(F32, {16});
                 b.output(F32, {1, 1, 8, 16});
             },
             "Input[1] has incorrect Rank 1.\n"},
            {"an output of another type",
             [](OpConfigBuilder &b) {
                 // The message counts tensors from 1 with inputs before outputs: input 0 is tensor
                 // 1, the mask 2 and the output 3.
                 b.input(F32, {1, 1, 8, 16});
                 b.input(F32, {1, 16});
                 b.output(U8, {1, 1, 8, 16});
             },
             "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x408.\n"},
            {"an output of another shape",
             [](OpConfigBuilder &b) {
                 b.input(F32, {1, 1, 8, 16});
                 b.input(F32, {1, 16});
                 b.output(F32, {1, 1, 8, 8});
             },
             "Tensor 1 and 3 have mismatching dimension at index 3. 16 != 8.\n"},
        });
}

// The slope may have any rank tried here from 1 up to that of input 0; 0 and 5 under rank 4 are
// refused. With all three tensors at rank 0 the line names Input[0], so that rank is judged first.
TEST(PreluCore, SlopeRankAndParameters) {
    const auto prelu = [](Dims x, Dims slope, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(U8, x);
            b.input(U8, slope);
            b.output(U8, out);
        };
    };
    runCases(
        "Prelu",
        {
            {"a rank-1 slope under rank 4", prelu({1, 2, 3, 4}, {4}, {1, 2, 3, 4}), ""},
            {"a slope of input 0's rank", prelu({1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}), ""},
            {"a rank-5 slope", prelu({1, 2, 3, 4}, {1, 1, 2, 3, 4}, {1, 2, 3, 4}), "Input[1] has incorrect Rank 5.\n"},
            {"a rank-0 slope", prelu({1, 2, 3, 4}, {}, {1, 2, 3, 4}), "Input[1] has incorrect Rank 0.\n"},
            {"a rank-0 input", prelu({}, {}, {}), "Input[0] has incorrect Rank 0.\n"},
            {"an output of another rank", prelu({1, 2, 3, 4}, {4}, {2, 3, 4}), "Output[0] has incorrect Rank 3.\n"},
            {"a parameter",
             [&](OpConfigBuilder &b) {
                 // Builds the accepted rank-1 case in place, then adds one parameter, so the
                 // parameter is the only fault.
                 prelu({1, 2, 3, 4}, {4}, {1, 2, 3, 4})(b);
                 b.scalarF32("alpha", 1.0f);
             },
             "Wrong number of Parameters 1.\n"},
            {"one input",
             [](OpConfigBuilder &b) {
                 b.input(U8, {1, 2});
                 b.output(U8, {1, 2});
             },
             "Wrong number of Inputs 1.\n"},
        });
}

} // namespace
