// The core validators of the operators that move, convert, index and scatter data: each a table of accepted
// configurations beside refused ones with their exact line, through the core entry.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nyra/corevalidation/CoreValidators.h"
#include "support/core_validation_run.h"

namespace cv = nyra::corevalidation;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// Both routes use this one status for a refusal: the core entry in runCases and a validator called
// directly through run.call. It does not tell one refusal from another, so each test also compares
// the logged text.
constexpr uint64_t kFail = 3110;
using Dims = std::vector<uint32_t>;
using Build = std::function<void(OpConfigBuilder &)>;

// One row: the validator's own line ("" when accepted) and the warnings it drew.
struct Case {
    // Used only in the trace label, so that a failed expectation can be tied to its row.
    const char *what;
    // Fills a fresh builder that already carries the operator name. The calls it makes on the
    // builder decide the positions that messages such as Input[1] refer to.
    Build build;
    // Compared whole, so the trailing newline counts: some validator lines end with one and others
    // do not, and each row spells its line exactly as logged. An empty string selects the accepted
    // branch, so a refusal that logs nothing cannot be written as a row.
    std::string error;
    // Defaults to 0, so a row that leaves it out still asserts that no warning was logged. It is
    // checked for refused rows as well, since a validator may warn first and fail afterwards.
    size_t warnings = 0;
};

// Runs each row in its own CoreValidationRun and builder, so neither logged lines nor tensors
// carry over to the next row. The checks are EXPECT rather than ASSERT, so one failing row does
// not hide the rows after it.
void runCases(const char *type, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        // The expectations below sit on the same few lines for every row of every table; without
        // this trace a failure would not say which operator and row it came from.
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        CoreValidationRun run;
        OpConfigBuilder b(type);
        c.build(b);
        const uint64_t status = run.validate(b);
        if (c.error.empty()) {
            // Both halves are needed: the status shows that the configuration passed, and the
            // empty list shows that nothing was logged as an error on the way.
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(run.lines(1), std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, kFail);
            // The entry adds its own closing line after the validator's. Comparing the full list
            // of two also proves that the validator logged one fault and went no further, which is
            // what lets rows with two faults pin the order of the checks.
            EXPECT_EQ(run.lines(1), (std::vector<std::string>{c.error, "Op specific validation failed.\n"}));
        }
        // Level 2 holds the warnings and level 1 the errors. Only the number of warnings is
        // compared here; the last test of the document checks the wording of one.
        EXPECT_EQ(run.lines(2).size(), c.warnings);
    }
}

// The refusal lines print data types as hexadecimal codes. In the rows below this one shows up as
// 0x232, the signed 32-bit type as 0x32 and the unsigned one as 0x132.
const auto F32 = NYRA_DATATYPE_FLOAT_32;
const auto I32 = NYRA_DATATYPE_INT_32;
const auto U32 = NYRA_DATATYPE_UINT_32;
const auto I64 = NYRA_DATATYPE_INT_64;
const auto I8 = NYRA_DATATYPE_INT_8;
const auto B8 = NYRA_DATATYPE_BOOL_8;
const auto UQ8 = NYRA_DATATYPE_UFIXED_POINT_8;

// Attaches four bytes per value whatever the declared type is, so the data size follows the value
// count and not the shape. Rows use this to disagree on purpose: three words for a shape of four,
// or four words that amount to two 64-bit elements.
Nyra_Tensor_t words(OpConfigBuilder &b, Nyra_DataType_t type, Dims dims, std::vector<uint32_t> values) {
    return b.withData(b.tensor(type, dims), values.data(), values.size() * 4);
}
// Takes int32_t so that rows can write negative indices: a literal such as -5 inside braces would
// be a narrowing error for the uint32_t vector of the helper above.
Nyra_Tensor_t signedWords(OpConfigBuilder &b, Dims dims, std::vector<int32_t> values) {
    return b.withData(b.tensor(I32, dims), values.data(), values.size() * 4);
}

TEST(ChannelAndBatchCoreValidators, ArgbToRgb) {
    // The defaults describe the usual accepted call: no input_order, which is optional, and a
    // reverse_output, which is mandatory. A row overrides only what it tests.
    const auto argb = [](Dims in, Dims out, bool order = false, uint32_t orderValue = 0, bool reverse = true) {
        // Captures by value because the returned lambda runs later, inside runCases, when the
        // parameters of the outer call are gone. The other configuration factories in these tests
        // rely on the same thing.
        return [=](OpConfigBuilder &b) {
            b.input(F32, in);
            if (order) b.scalarU32("input_order", orderValue);
            // The row that drops this parameter is refused at index 1 although its configuration
            // then holds just one parameter. The index is therefore the validator's own numbering
            // of its parameters, not a position in the configuration.
            if (reverse) b.scalarBool("reverse_output", false);
            b.output(F32, out);
        };
    };
    // The last dimension must go from 4 to 3, and each side has its own line. For input_order the
    // value 1 passes and 2 is refused, so the pair of rows marks the upper limit.
    runCases(
        "ArgbToRgb",
        {
            {"four to three channels", argb({1, 8, 8, 4}, {1, 8, 8, 3}), ""},
            {"order given", argb({1, 8, 8, 4}, {1, 8, 8, 3}, true, 1), ""},
            {"output keeps four", argb({1, 8, 8, 4}, {1, 8, 8, 4}),
             "Incorrect output dimension at index 3. Expected 3 but got 4.\n"},
            {"input of three", argb({1, 8, 8, 3}, {1, 8, 8, 3}), "Expected last input dimensions to be 4 but was 3.\n"},
            {"order 2", argb({1, 8, 8, 4}, {1, 8, 8, 3}, true, 2), "Param[0] has incorrect Value 2.\n"},
            {"only the order", argb({1, 8, 8, 4}, {1, 8, 8, 3}, true, 0, false),
             "Received NULL for mandatory Param at index 1.\n"},
        });
}

TEST(ChannelAndBatchCoreValidators, Batchnorm) {
    // Scale and bias are one value per channel, so both are measured against the last dimension of
    // the first input, 16 here. A length of 8 in either place gives the same line with a different
    // input number.
    const auto bn = [](Dims scale, bool bias, Dims biasDims) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {1, 4, 4, 16});
            b.input(F32, scale);
            // Leaves the third input out completely, which is a different configuration from the
            // null tensor passed in a row further down; both must be accepted.
            if (bias) b.input(F32, biasDims);
            b.output(F32, {1, 4, 4, 16});
        };
    };
    runCases("Batchnorm",
             {
                 {"per-channel scale", bn({16}, false, {}), ""},
                 {"with bias", bn({16}, true, {16}), ""},
                 {"scale of 8", bn({8}, false, {}), "Mismatching channel dimension in[0] and in[1]: 16 != 8"},
                 {"bias of 8", bn({16}, true, {8}), "Mismatching channel dimension in[0] and in[2]: 16 != 8"},
                 {"null bias slot",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 16});
                      b.input(F32, {16});
                      // A null tensor keeps the third slot occupied but counts as no bias, so no
                      // channel comparison is made for it. The rank-2 input also shows that the
                      // channel is the last dimension, not a fixed index 3.
                      b.input(b.nullTensor());
                      b.output(F32, {2, 16});
                  },
                  ""},
                 {"sparse in, dense out",
                  [](OpConfigBuilder &b) {
                      // Shapes and types are all valid here, so the mix of a sparse input and a
                      // dense output is the only reason left to refuse.
                      b.input(b.sparse(b.tensor(F32, {4, 16})));
                      b.input(F32, {16});
                      b.output(F32, {4, 16});
                  },
                  "Inputs and outputs must be all dense or all sparse.\n"},
             });
}

TEST(ChannelAndBatchCoreValidators, BatchPermutation) {
    // The input batch is fixed at 4 and the row length at 3. The output must have as many rows as
    // there are indices, so three indices need an output of {3, 3}, even though the input has four
    // rows.
    const auto perm = [](std::vector<uint32_t> values, Dims out, bool raw = true) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {4, 3});
            // Derived from the values so that shape and data agree by construction; the row that
            // needs them to disagree builds its tensor by hand.
            const Dims dims = {static_cast<uint32_t>(values.size())};
            // With raw false the indices have a shape but no contents. The repeated 2 in that row
            // then goes unseen, which shows that the duplicate scan depends on data being present.
            b.input(raw ? words(b, U32, dims, values) : b.tensor(U32, dims));
            b.output(F32, out);
        };
    };
    // In {3, 1, 3, 1} the value 3 repeats first, at index 2, yet the line names value 1 at index
    // 3: the smallest repeated value wins, and the index is that of its second occurrence. In {0,
    // 1, 2, 3, 0} the count of 5 against a batch of 4 is reported instead of the repeated 0, so
    // the count is tested before the scan.
    runCases("BatchPermutation",
             {
                 {"duplicate 2", perm({2, 0, 2}, {3, 3}), "Input[1] contains duplicate index value 2 at index 2.\n"},
                 {"a permutation", perm({3, 1, 0}, {3, 3}), ""},
                 {"repeats at or above the batch are not examined", perm({7, 7}, {2, 3}), ""},
                 {"the smallest repeated value is reported", perm({3, 1, 3, 1}, {4, 3}),
                  "Input[1] contains duplicate index value 1 at index 3.\n"},
                 {"no raw data, no scan", perm({2, 0, 2}, {3, 3}, false), ""},
                 {"more indices than the batch", perm({0, 1, 2, 3, 0}, {5, 3}),
                  "Incorrect Input[1] dimension at index 0. Expected 5 <= batch (4).\n"},
                 {"12 bytes for four indices",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {4, 3});
                      // Three words are 12 bytes, and at four bytes per index that makes 3 indices
                      // where the shape promises 4. The mismatch is refused, so the scan does not
                      // rely on the shape alone for its length.
                      b.input(words(b, I32, {4}, {0, 1, 2}));
                      b.output(F32, {4, 3});
                  },
                  "Invalid number of indices provided for Input[1]. Expected 4 but got 3.\n"},
                 {"output batch", perm({3, 1, 0}, {2, 3}),
                  "Incorrect Output[0] dimension at index 0. Expected batch (3) but got 2).\n"},
                 {"output row", perm({3, 1, 0}, {3, 4}),
                  "Incorrect Output[0] dimension at index 1. Expected 3 but got 4).\n"},
             });
}

TEST(ChannelAndBatchCoreValidators, BatchToSpace) {
    // The output stays {2, 4, 4, 1}, which fits a batch of 8 with blocks of 2 by 2: 8 / (2 * 2) =
    // 2, and both spatial sizes double from 2 to 4. The refused rows stop at the block size,
    // before this shape could matter.
    const auto b2s = [](uint32_t batch, std::vector<uint32_t> block) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {batch, 2, 2, 1});
            b.tensorU32("block_size", block);
            b.output(F32, {2, 4, 4, 1});
        };
    };
    // A batch of 6 leaves 2 when divided by 2 * 2, hence the divisibility line. A single zero in
    // block_size is caught earlier by the value check, which names the parameter instead of the
    // batch.
    runCases("BatchToSpace",
             {
                 {"batch of 8", b2s(8, {2, 2}), ""},
                 {"batch of 6", b2s(6, {2, 2}),
                  "Input[0] batch 6 is not divisible by block_size[0] (2) * block_size[1] (2)"},
                 {"a zero block value", b2s(8, {0, 2}), "Param[0] has incorrect Value 0.\n"},
                 // 65536 * 65536 wraps to 0 in 32 bits: refused, never divided by.
                 {"a block product that wraps to 0", b2s(8, {65536, 65536}),
                  "Input[0] batch 8 is not divisible by block_size[0] (65536) * block_size[1] (65536)"},
                 {"three block values", b2s(8, {2, 2, 2}), "Expected block_size to be of dimension 2, but was 3.\n"},
                 {"a block buffer shorter than its shape",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {8, 2, 2, 1});
                      // Cuts the buffer to 4 bytes, room for one of the two declared values. The
                      // parameter is then treated as if it were not there, which is why the line
                      // speaks of NULL and not of a size.
                      b.shortenBuffer(b.tensorU32("block_size", {2, 2}), 4);
                      b.output(F32, {2, 4, 4, 1});
                  },
                  "Received NULL for mandatory Param at index 0.\n"},
                 {"crops ranked before typed",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {8, 2, 2, 1});
                      b.tensorU32("block_size", {2, 2});
                      // Two faults at once, a shape of {4} and a float type. The rank line is the
                      // one expected, so swapping the two checks in the validator would break this
                      // row.
                      b.tensorU32("crops", {0, 0, 0, 0}, {4}, F32);
                      b.output(F32, {2, 4, 4, 1});
                  },
                  "Param[1] has incorrect Rank 1.\n"},
                 {"crops of floats",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {8, 2, 2, 1});
                      b.tensorU32("block_size", {2, 2});
                      // The same floats in the accepted {2, 2} shape: the rank check now passes
                      // and the type check is reached.
                      b.tensorU32("crops", {0, 0, 0, 0}, {2, 2}, F32);
                      b.output(F32, {2, 4, 4, 1});
                  },
                  "Param[1] has incorrect Datatype 0x232.\n"},
                 {"output type",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {8, 2, 2, 1});
                      b.tensorU32("block_size", {2, 2});
                      // The message calls the output tensor 3, with the input and the block_size
                      // tensor ahead of it in the configuration. The types are printed in that
                      // order, float 0x232 against signed 0x32.
                      b.output(I32, {2, 4, 4, 1});
                  },
                  "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x32.\n"},
             });
}

TEST(DataMovementCoreValidators, Buffer) {
    // For stride and mode a negative argument means "leave the parameter out". They are int64_t so
    // that -1 stays distinct from every value a 32-bit parameter can hold.
    const auto buffer = [](Dims in, uint32_t size, int64_t stride, int64_t mode, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, in);
            // Fixed to 1, so the frame size that the rows talk about is in[1], and the output must
            // hold buffer_size at that same index.
            b.scalarU32("buffer_dim", 1);
            b.scalarU32("buffer_size", size);
            if (stride >= 0) b.scalarU32("stride", static_cast<uint32_t>(stride));
            if (mode >= 0) b.scalarU32("mode", static_cast<uint32_t>(mode));
            b.output(F32, out);
        };
    };
    // With a frame of 4 and a size of 12 the stride must lie between 4 and 12 and be a multiple of
    // 4: 8 passes, 2 and 16 fail the range, and 6 is in range but leaves 2. A missing stride
    // counts as 1, which suits a frame of 1; with a frame of 4 it gets the divisibility line, not
    // the range line that an explicit 2 gets.
    runCases("Buffer", {
                           {"stride 8", buffer({1, 4, 16}, 12, 8, -1, {1, 12, 16}), ""},
                           {"stride 2 below the frame", buffer({1, 4, 16}, 12, 2, -1, {1, 12, 16}),
                            "Param[2] has incorrect Value 2.\n"},
                           {"stride 16 above the size", buffer({1, 4, 16}, 12, 16, -1, {1, 12, 16}),
                            "Param[2] has incorrect Value 16.\n"},
                           {"stride 6", buffer({1, 4, 16}, 12, 6, -1, {1, 12, 16}),
                            "stride 6 is not divisible by Shape(in[0])[buffer_dim] 4.\n"},
                           {"no stride, frame of 1", buffer({1, 1, 16}, 12, -1, 2, {1, 12, 16}), ""},
                           {"no stride, frame of 4", buffer({1, 4, 16}, 12, -1, -1, {1, 12, 16}),
                            "stride 1 is not divisible by Shape(in[0])[buffer_dim] 4.\n"},
                           {"size 10", buffer({1, 4, 16}, 10, 8, -1, {1, 10, 16}),
                            "buffer_size 10 is not divisible by Shape(in[0])[buffer_dim] 4.\n"},
                           // A frame of size 0 is refused by the divisibility line, never divided by.
                           {"frame of 0", buffer({1, 0, 16}, 12, 8, -1, {1, 12, 16}),
                            "buffer_size 12 is not divisible by Shape(in[0])[buffer_dim] 0.\n"},
                           {"mode 3", buffer({1, 4, 16}, 12, 8, 3, {1, 12, 16}), "Param[3] has incorrect Value 3.\n"},
                           {"output size", buffer({1, 4, 16}, 12, 8, 0, {1, 8, 16}),
                            "Incorrect output dimension at index 1. Expected 12 but got 8.\n"},
                           {"a rank-1 flag",
                            [](OpConfigBuilder &b) {
                                b.input(F32, {1, 4, 16});
                                // The second input is optional, as the other rows omit it. When it
                                // is given its rank is checked, and everything else in this row is
                                // valid.
                                b.input(B8, {1});
                                b.scalarU32("buffer_dim", 1);
                                b.scalarU32("buffer_size", 12);
                                b.scalarU32("stride", 8);
                                b.output(F32, {1, 12, 16});
                            },
                            "Input[1] has incorrect Rank 1.\n"},
                           {"buffer_dim at the rank",
                            [](OpConfigBuilder &b) {
                                b.input(F32, {1, 4, 16});
                                // The input has rank 3, so the usable values are 0 to 2. This has
                                // to be settled before the frame size is read, because index 3 is
                                // past the end of the shape.
                                b.scalarU32("buffer_dim", 3);
                                b.scalarU32("buffer_size", 12);
                                b.output(F32, {1, 12, 16});
                            },
                            "Param[0] has incorrect Value 3.\n"},
                       });
}

TEST(DataMovementCoreValidators, CastAndChannelShuffle) {
    runCases("Cast", {
                         {"any conversion",
                          [](OpConfigBuilder &b) {
                              b.input(F32, {2, 3});
                              b.output(I32, {2, 3});
                          },
                          ""},
                         {"rank 0",
                          [](OpConfigBuilder &b) {
                              // Empty dimensions mean rank 0, which is refused even though input
                              // and output agree.
                              b.input(F32, {});
                              b.output(F32, {});
                          },
                          "Input[0] has incorrect Rank 0.\n"},
                         {"a dynamic input and a version-1 output",
                          [](OpConfigBuilder &b) {
                              // The flag array has one entry per dimension, so {1, 0} makes only
                              // index 0 dynamic. The plain output has no such array, and that is
                              // refused although the sizes are equal.
                              b.input(b.dynamic(b.tensor(F32, {2, 3}), {1, 0}));
                              b.output(F32, {2, 3});
                          },
                          "Tensor does not have any dynamic dimensions. \n"},
                         {"both dynamic at index 0",
                          [](OpConfigBuilder &b) {
                              b.input(b.dynamic(b.tensor(F32, {2, 3}), {1, 0}));
                              // The sizes 7 and 2 at index 0 differ, yet the row passes: where
                              // both sides are dynamic the stored sizes are not compared. Index 1
                              // is static and still has to match.
                              b.output(b.dynamic(b.tensor(I32, {7, 3}), {1, 0}));
                          },
                          ""},
                         {"a parameter",
                          [](OpConfigBuilder &b) {
                              b.input(F32, {2, 3});
                              // This operator takes no parameters, so the count alone refuses the
                              // configuration, whatever the parameter is called.
                              b.scalarU32("axis", 0);
                              b.output(I32, {2, 3});
                          },
                          "Wrong number of Parameters 1.\n"},
                     });
    // The last dimension, 6, is the default axis, while index 1 holds 8. The two sizes are chosen
    // so that the same group count can fail on one axis and pass on the other.
    const auto shuffle = [](uint32_t groups, int64_t axis) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {1, 8, 8, 6});
            b.scalarU32("num_groups", groups);
            if (axis >= 0) b.scalarU32("axis", static_cast<uint32_t>(axis));
            b.output(F32, {1, 8, 8, 6});
        };
    };
    // Four groups fail on the default axis, as 6 leaves 2, and pass on axis 1, as 8 divides
    // evenly. Eight groups exceed the 6 channels and are refused as a bad value, so that limit is
    // tested ahead of divisibility.
    runCases("ChannelShuffle",
             {
                 {"4 groups of 6", shuffle(4, -1), "Input[0] num_channels 6 is not divisible by num_groups 4.\n"},
                 {"8 groups of 6", shuffle(8, -1), "Param[0] has incorrect Value 8.\n"},
                 {"3 groups", shuffle(3, -1), ""},
                 {"4 groups along axis 1", shuffle(4, 1), ""},
                 {"axis at the rank", shuffle(2, 4), "Param[1] has incorrect Value 4.\n"},
                 // 0 groups are refused by the divisibility line, never divided by.
                 {"0 groups", shuffle(0, -1), "Input[0] num_channels 6 is not divisible by num_groups 0.\n"},
             });
}

TEST(DataMovementCoreValidators, Concat) {
    // A negative axis leaves the parameter out, and the validator then joins along the last
    // dimension. For these rank-2 inputs that is axis 1, which is why the row without an axis
    // expects the same output as the one that passes 1.
    const auto concat = [](Dims a, Dims c, Dims out, int64_t axis) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, a);
            b.input(F32, c);
            if (axis >= 0) b.scalarU32("axis", static_cast<uint32_t>(axis));
            b.output(F32, out);
        };
    };
    // Along the axis the sizes add up, 3 + 5 = 8; elsewhere every input and the output must equal
    // the first input. The line for inputs names index 0 with 4 != 2, while a wrong output off the
    // axis has a line of its own.
    runCases("Concat",
             {
                 {"2x3 with 2x5 on axis 1", concat({2, 3}, {2, 5}, {2, 8}, 1), ""},
                 {"the last axis by default", concat({2, 3}, {2, 5}, {2, 8}, -1), ""},
                 {"axis sum", concat({2, 3}, {2, 5}, {2, 9}, 1),
                  "Output[0] had incorrect value at axis dim 1. Expected 8 but got 9.\n"},
                 {"4x3 against 2x3", concat({2, 3}, {4, 3}, {2, 6}, 1),
                  "Inputs 0 and 1 has mismatching dimension with input[0] at index 0. 4 != 2.\n"},
                 {"output off the axis", concat({2, 3}, {2, 5}, {3, 8}, 1),
                  "Output[0] has mismatching dimension with inputs at index 0. 3 != 2.\n"},
                 {"second input's rank", concat({2, 3}, {2, 5, 1}, {2, 8}, 1), "Input[1] has incorrect Rank 3.\n"},
                 {"axis 2", concat({2, 3}, {2, 5}, {2, 8}, 2), "Param[0] has incorrect Value 2.\n"},
                 {"a dynamic axis dimension",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 3});
                      b.input(b.dynamic(b.tensor(F32, {2, 5}), {0, 1}));
                      // The stored size 1 is nowhere near 3 + 5 and still passes: one dynamic
                      // input along the axis makes the sum unknown, so the output needs a dynamic
                      // flag there and its size is not checked.
                      b.output(b.dynamic(b.tensor(F32, {2, 1}), {0, 1}));
                  },
                  ""},
                 {"a dynamic axis dimension and a static output",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 3});
                      b.input(b.dynamic(b.tensor(F32, {2, 5}), {0, 1}));
                      // The size 8 is the right sum, but a plain output cannot carry the flag that
                      // the dynamic input calls for, so it is refused for its tensor version and
                      // not for its size.
                      b.output(F32, {2, 8});
                  },
                  "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
                 {"a dynamic row in input 0 only",
                  [](OpConfigBuilder &b) {
                      // Index 0 is off the axis. Its sizes agree, 2 and 2, but off the axis the
                      // inputs must also agree on whether the dimension is dynamic.
                      b.input(b.dynamic(b.tensor(F32, {2, 3}), {1, 0}));
                      b.input(F32, {2, 5});
                      b.output(b.dynamic(b.tensor(F32, {2, 8}), {1, 0}));
                  },
                  "Inputs 0 and 1 has mismatching dynamic dimension with other inputs at index 0.\n"},
             });
    // Zero inputs: the validator's own count test, directly and through the entry.
    CoreValidationRun run;
    // Built outside the table because runCases only goes through the entry, and this case also has
    // to show what the validator logs by itself.
    OpConfigBuilder b("Concat");
    b.output(F32, {2, 8});
    // Calls the validator without the entry, so the closing line that the entry adds must be
    // absent.
    EXPECT_EQ(run.call(cv::coreValidateConcat, b), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{"Wrong number of Inputs 0.\n"});
    // Reuses the same builder through the entry. The list expected next has two lines and not
    // three, so the line from the direct call is no longer counted.
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(run.lines(1),
              (std::vector<std::string>{"Wrong number of Inputs 0.\n", "Op specific validation failed.\n"}));
}

TEST(DataMovementCoreValidators, ConstantOfShape) {
    // The shape input holds the three words 2, 3, 4, so the output must have rank 3; with {2, 3}
    // the rank is refused. Each row that passes a data type gives an output which agrees with
    // those words.
    const auto cos = [](Nyra_DataType_t shapeType, Nyra_DataType_t outType, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(words(b, shapeType, {3}, {2, 3, 4}));
            // The value is a float and the output must have its type, which is why a signed output
            // fails while the type of the shape input may vary. A float shape input costs one
            // warning but no refusal.
            b.scalarF32("value", 1.5f);
            b.output(outType, out);
        };
    };
    runCases("ConstantOfShape",
             {
                 {"a rank-3 float output", cos(U32, F32, {2, 3, 4}), ""},
                 {"a float shape only warns", cos(F32, F32, {2, 3, 4}), "", 1},
                 {"the value's type", cos(I32, I32, {2, 3, 4}), "Output[0] has incorrect Datatype 0x32.\n"},
                 {"rank 2", cos(I32, F32, {2, 3}), "Output[0] has incorrect Rank 2.\n"},
                 {"no value",
                  [](OpConfigBuilder &b) {
                      b.input(U32, {3});
                      // Parameters are found by name, so a float called "fill" does not stand in
                      // for "value", even though its type and count are right. The mandatory one
                      // is then reported as missing.
                      b.scalarF32("fill", 1.5f);
                      b.output(F32, {2, 3, 4});
                  },
                  "Received NULL for mandatory Param at index 0.\n"},
             });
}

TEST(ConversionCoreValidators, ConvertAndDequantize) {
    const auto convert = [](Dims in, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, in);
            b.output(F32, out);
        };
    };
    // Sets the tensor type on the input before it is added, so that one configuration can be tried
    // as native, app-written or app-read-written. Output flags need a row of their own, since this
    // helper only changes the input.
    const auto flagged = [](const char *name, Nyra_TensorType_t type, bool value) {
        return [=](OpConfigBuilder &b) {
            Nyra_Tensor_t t = b.tensor(UQ8, {2, 4});
            t.v1.type = type;
            b.input(t);
            b.scalarBool(name, value);
            b.output(F32, {2, 4});
        };
    };
    // The type of the tensor matters only while its flag is true: a native input passes with the
    // flag set to false and is refused with it set to true. The native type is printed as 0x3 in
    // both refusal lines.
    runCases("Convert",
             {
                 {"fixed to float", convert({2, 4}, {2, 4}), ""},
                 {"another shape names the output first", convert({2, 4}, {2, 5}),
                  "Tensor 2 and 1 have mismatching dimension at index 1. 5 != 4.\n"},
                 {"a dynamic input, a static output",
                  [](OpConfigBuilder &b) {
                      b.input(b.dynamic(b.tensor(UQ8, {2, 4}), {0, 1}));
                      b.output(F32, {2, 4});
                  },
                  "Tensor does not have any dynamic dimensions. \n"},
                 {"both dynamic at index 1",
                  [](OpConfigBuilder &b) {
                      b.input(b.dynamic(b.tensor(UQ8, {2, 4}), {0, 1}));
                      // Sizes 9 and 4 at index 1 are not compared because both sides are dynamic
                      // there; the same sizes in static tensors would be a mismatch.
                      b.output(b.dynamic(b.tensor(F32, {2, 9}), {0, 1}));
                  },
                  ""},
                 {"dynamic input data on a native input", flagged("dynamic_input_data", NYRA_TENSOR_TYPE_NATIVE, true),
                  "Dynamic input data was true but in[0] was not APP_WRITE or APP_READWRITE. Got 0x3."},
                 {"the flag false", flagged("dynamic_input_data", NYRA_TENSOR_TYPE_NATIVE, false), ""},
                 {"an app-written input", flagged("dynamic_input_data", NYRA_TENSOR_TYPE_APP_WRITE, true), ""},
                 {"an app-read-written input", flagged("dynamic_input_data", NYRA_TENSOR_TYPE_APP_READWRITE, true), ""},
                 {"dynamic output data on a native output",
                  [](OpConfigBuilder &b) {
                      b.input(UQ8, {2, 4});
                      b.scalarBool("dynamic_output_data", true);
                      b.output(F32, {2, 4});
                  },
                  "Dynamic output data was true but out[0] was not APP_WRITE or APP_READWRITE. Got 0x3."},
                 {"an unknown parameter after the tensors",
                  [](OpConfigBuilder &b) {
                      b.input(UQ8, {2, 4});
                      // The name is not one the validator looks for, so it finds 0 parameters
                      // where the configuration holds 1. Comparing the two counts is how an
                      // unknown name is noticed without being listed.
                      b.scalarBool("dynamic", true);
                      b.output(F32, {2, 4});
                  },
                  "Found incorrect number of found Parameters. Found 0 expected 1.\n"},
             });
    // Shares the convert helper with the table above, but the shape line here puts the input
    // first, "Tensor 1 and 2" with 2 != 4, where Convert names the output first. The order of the
    // operands is part of the expected text.
    runCases("Dequantize",
             {
                 {"to float", convert({2, 4}, {2, 4}), ""},
                 {"a fixed-point output warns",
                  [](OpConfigBuilder &b) {
                      b.input(UQ8, {2, 4});
                      // A fixed-point output is tolerated with a warning, while a float input is
                      // refused outright.
                      b.output(UQ8, {2, 4});
                  },
                  "", 1},
                 {"a float input",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 4});
                      b.output(F32, {2, 4});
                  },
                  "Input[0] has incorrect Datatype 0x232.\n"},
                 {"shape", convert({2, 4}, {4, 2}), "Tensor 1 and 2 have mismatching dimension at index 0. 2 != 4.\n"},
             });
}

TEST(ConversionCoreValidators, CreateSparseAndAccessors) {
    // The indices are (m, K): 10 elements, each placed by 2 leading coordinates of the {6, 7, 5}
    // output. The values then need 10 rows and the one remaining dimension, 5, so {10, 5} fits.
    const auto create = [](Dims indices, Dims values, bool sparseOut) {
        return [=](OpConfigBuilder &b) {
            b.input(I32, indices);
            b.input(F32, values);
            const Nyra_Tensor_t o = b.tensor(F32, {6, 7, 5});
            // The sparse output keeps the arguments 10 and 2 in every row, including those whose
            // indices disagree, so a refusal comes from the index and value shapes and not from a
            // changed output.
            b.output(sparseOut ? b.sparse(o, 10, 2) : o);
        };
    };
    // With K = 2, dimension 1 of the values lines up with dimension 2 of the output, hence 6
    // against 5 in the width row. The dense output row also has K = 4, above rank 3, but the
    // version line is expected, so the output is examined before the index shape.
    runCases("CreateSparse",
             {
                 {"indices (10, 2), values (10, 5)", create({10, 2}, {10, 5}, true), ""},
                 {"indices (10, 4)", create({10, 4}, {10, 5}, true),
                  "shape(in[0])[1] = 4 is not less than or equal to rank(out[0]) = 3.\n"},
                 {"a version-1 output first", create({10, 4}, {10, 5}, false),
                  "Sparse requires tensor version 2 or greater"},
                 {"indices (10, 0)", create({10, 0}, {10, 5}, true),
                  "There must be at least one sparse dimension: shape(in[0])[1] = 0 cannot be zero.\n"},
                 {"values of rank 3", create({10, 2}, {10, 5, 1}, true), "Input[1] has incorrect Rank 3.\n"},
                 {"nine values", create({10, 2}, {9, 5}, true), "shape(in[1])[0] = 9 is not equal to m = 10.\n"},
                 {"value width", create({10, 2}, {10, 6}, true),
                  "shape(in[1])[1] = 6 is not equal to shape(out[0])[2] = 5.\n"},
                 {"a flat version-2 output",
                  [](OpConfigBuilder &b) {
                      b.input(I32, {10, 2});
                      b.input(F32, {10, 5});
                      // A flag array of zeros gives a version-2 tensor with no dynamic dimension.
                      // It gets past the version check that stops a plain tensor, and so reaches
                      // the separate test for being sparse.
                      b.output(b.dynamic(b.tensor(F32, {6, 7, 5}), {0, 0, 0}));
                  },
                  "Tensor is incorrectly not sparse\n"},
             });
    // The output is one row per element and one column per sparse dimension. The input is built
    // with 5 and 2, yet [5, 3] passes: the column count only has to be from 1 up to the input's
    // rank, 3.
    const auto indices = [](bool sparseIn, Dims out, Nyra_DataType_t type = I32) {
        return [=](OpConfigBuilder &b) {
            const Nyra_Tensor_t t = b.tensor(F32, {4, 5, 6});
            b.input(sparseIn ? b.sparse(t, 5, 2) : t);
            b.output(type, out);
        };
    };
    runCases(
        "GetSparseIndices",
        {
            {"[5, 3]", indices(true, {5, 3}), ""},
            {"unsigned", indices(true, {5, 3}, U32), ""},
            {"[5, 4]", indices(true, {5, 4}), "shape(out[0])[1] = 4 is not less than or equal to rank(in[0]) = 3.\n"},
            {"[0, 2]", indices(true, {0, 2}), "shape(out[0])[0] = 0 cannot be zero\n"},
            {"[5, 0]", indices(true, {5, 0}),
             "There must be at least one sparse dimension: shape(out[0])[1] = 0 cannot be zero.\n"},
            {"a version-1 input", indices(false, {5, 3}), "Sparse requires tensor version 2 or greater"},
            {"a float output", indices(true, {5, 3}, F32), "Output[0] has incorrect Datatype 0x232.\n"},
            {"rank 3", indices(true, {5, 3, 1}), "Output[0] has incorrect Rank 3.\n"},
        });
    // The output is a count followed by the trailing dimensions of the {4, 5, 6} input, matched
    // from the right: [n, 6] and [n, 5, 6] fit, while [n, 5] meets 6 at index 2. The count 9 is
    // accepted although the input is built with 5, so the two are not compared.
    const auto values = [](Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(b.sparse(b.tensor(F32, {4, 5, 6}), 5, 2));
            b.output(F32, out);
        };
    };
    runCases("GetSparseValues",
             {
                 {"[n, 6]", values({9, 6}), ""},
                 {"[n]", values({9}), ""},
                 {"[n, 5, 6]", values({9, 5, 6}), ""},
                 {"[n, 5]", values({9, 5}), "shape(in[0])[2] = 6 is not equal to shape(out[0])[1] = 5.\n"},
                 {"[n, 4, 5, 6]", values({9, 4, 5, 6}), "rank(out[0]) - 1 = 3 must be less than rank(in[0]).\n"},
                 {"rank 0", values({}), "rank(out[0]) must be greater than zero.\n"},
             });
}

TEST(ConversionCoreValidators, FlatVersionTwoInputIsNotSparse) {
    // The entry refuses a dynamic flag array on GetSparseIndices' tensors; the validator is asked directly.
    CoreValidationRun run;
    OpConfigBuilder b("GetSparseIndices");
    // Flags of zero make this a version-2 tensor that is flat, the one combination that separates
    // "too old to be sparse" from "not sparse". The output shape is valid, so nothing else can be
    // refused.
    b.input(b.dynamic(b.tensor(F32, {4, 5, 6}), {0, 0, 0}));
    b.output(I32, {5, 3});
    EXPECT_EQ(run.call(cv::coreValidateGetSparseIndices, b), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{"Tensor is incorrectly not sparse\n"});
}

TEST(ConversionCoreValidators, DepthToSpaceAndCumulativeSum) {
    // Height and width grow by their own block values and the depth shrinks by the product. For
    // depth 8 and blocks (1, 2) that gives 4 * 1 = 4, 4 * 2 = 8 and 8 / 2 = 4.
    const auto d2s = [](uint32_t depth, std::vector<uint32_t> block, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {1, 4, 4, depth});
            b.tensorU32("block_size", block);
            b.output(F32, out);
        };
    };
    runCases("DepthToSpace",
             {
                 {"(1,4,4,8) by (2,2)", d2s(8, {2, 2}, {1, 8, 8, 2}), ""},
                 {"by (1,2)", d2s(8, {1, 2}, {1, 4, 8, 4}), ""},
                 {"depth 6", d2s(6, {2, 2}, {1, 8, 8, 2}),
                  "Input[0] depth 6 is not divisible by block_size[0] (2) * block_size[1] (2)"},
                 {"output depth", d2s(8, {2, 2}, {1, 8, 8, 4}),
                  "Incorrect output dimension at index 3. Expected 2 got 4.\n"},
                 {"output height", d2s(8, {2, 2}, {1, 4, 8, 2}),
                  "Incorrect output dimension at index 1. Expected 8 got 4.\n"},
                 // The product of two non-zero values wraps to 0: refused, never divided by.
                 {"a block product that wraps", d2s(8, {65536, 65536}, {1, 0, 0, 0}),
                  "Input[0] depth 8 is not divisible by block_size[0] (65536) * block_size[1] (65536)"},
                 {"a zero block value", d2s(8, {2, 0}, {1, 8, 8, 2}), "Param[0] has incorrect Value 0.\n"},
                 {"mode 2",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {1, 4, 4, 8});
                      b.tensorU32("block_size", {2, 2});
                      // The mandatory block_size is Param[0] and this optional mode is Param[1].
                      // The shapes are those of an accepted row, so only the value 2 can be at
                      // fault.
                      b.scalarU32("mode", 2);
                      b.output(F32, {1, 8, 8, 2});
                  },
                  "Param[1] has incorrect Value 2.\n"},
             });
    // The input has rank 2, so 1 is the last usable axis and 2 the first refused one.
    const auto cumsum = [](uint32_t axis) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {3, 4});
            b.scalarU32("axis", axis);
            b.scalarBool("exclusive", true);
            b.output(F32, {3, 4});
        };
    };
    runCases("CumulativeSum", {
                                  {"axis rank - 1", cumsum(1), ""},
                                  {"axis at the rank", cumsum(2), "Param[0] has incorrect Value 2.\n"},
                                  {"exclusive as an integer",
                                   [](OpConfigBuilder &b) {
                                       b.input(F32, {3, 4});
                                       b.scalarU32("axis", 0);
                                       // The integer 1 is not accepted as a true: the parameter
                                       // must be a boolean, and the line prints the unsigned type
                                       // it got, 0x132.
                                       b.scalarU32("exclusive", 1);
                                       b.output(F32, {3, 4});
                                   },
                                   "Param[1] has incorrect Datatype 0x132.\n"},
                                  {"output type first",
                                   [](OpConfigBuilder &b) {
                                       b.input(F32, {3, 4});
                                       b.scalarU32("axis", 0);
                                       // Wrong in type and in shape, 5 against 4. Only the type
                                       // line is expected, which fixes the order of the two
                                       // checks.
                                       b.output(I32, {3, 5});
                                   },
                                   "Tensor 2 and 1 have mismatching datatypes. 0x32 != 0x232.\n"},
                              });
}

TEST(GatherCoreValidators, Gather) {
    // The indices have shape {2, 3}, and the output is the input shape with the axis dimension
    // replaced by it: {4, 5, 6} on axis 1 becomes {4, 2, 3, 6}. The axis is signed so that -1 can
    // be passed; it is refused and not counted from the end.
    const auto gather = [](int32_t axis, Dims out, std::vector<int32_t> values = {}) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {4, 5, 6});
            // Without values the tensor has no contents, and the row tests only shapes and the
            // axis. With values the scan of the indices runs too.
            b.input(values.empty() ? b.tensor(I32, {2, 3}) : signedWords(b, {2, 3}, values));
            b.scalarI32("axis", axis);
            b.output(F32, out);
        };
    };
    // Axis 1 has size 5, so index values from -5 to 4 pass and both 5 and -6 are refused. The
    // message prints the value as unsigned, so -6 appears as 4294967296 - 6 = 4294967290.
    runCases("Gather", {
                           {"axis 1", gather(1, {4, 2, 3, 6}), ""},
                           {"axis 3", gather(3, {4, 2, 3, 6}), "Param[0] has incorrect Value 3.\n"},
                           {"axis -1", gather(-1, {4, 2, 3, 6}), "Param[0] has incorrect Value -1.\n"},
                           {"values 4 and -5", gather(1, {4, 2, 3, 6}, {4, -5, 0, 1, 2, 3}), ""},
                           {"value 5", gather(1, {4, 2, 3, 6}, {4, -5, 0, 1, 2, 5}),
                            "Input[1] value 5 is out of range of Input[0] at dimension 1.\n"},
                           {"value -6", gather(1, {4, 2, 3, 6}, {-6, 0, 0, 0, 0, 0}),
                            "Input[1] value 4294967290 is out of range of Input[0] at dimension 1.\n"},
                           {"output shape", gather(1, {4, 3, 3, 6}),
                            "Output 0 has incorrect shape at index 1. Expected 2 and got 3.\n"},
                           {"output rank", gather(1, {4, 6}), "Output[0] has incorrect Rank 2.\n"},
                           {"64-bit indices are counted by 8 bytes",
                            [](OpConfigBuilder &b) {
                                b.input(F32, {4, 5, 6});
                                // Two elements: the scan reads their first two words (1 and 0), not the 9s beyond.
                                b.input(words(b, I64, {2}, {1, 0, 9, 9}));
                                b.scalarI32("axis", 1);
                                // The axis has size 5, so a scan that went on to the 9s would
                                // refuse the row. Accepting it shows that the 16 bytes were
                                // counted as two 64-bit elements. The one expected warning comes
                                // with an accepted status.
                                b.output(F32, {4, 2, 6});
                            },
                            "", 1},
                           {"8-bit indices are read within their buffer",
                            [](OpConfigBuilder &b) {
                                b.input(F32, {4, 5, 6});
                                // The scan reads whole 32-bit words. The first four bytes, lowest
                                // first, make 1 + 2 * 256 + 3 * 65536 + 4 * 16777216 = 67305985,
                                // far above the size 4 of axis 0. The last two bytes do not fill
                                // another word.
                                const uint8_t bytes[6] = {1, 2, 3, 4, 4, 4};
                                b.input(b.withData(b.tensor(I8, {6}), bytes, sizeof bytes));
                                b.scalarI32("axis", 0);
                                b.output(F32, {6, 5, 6});
                            },
                            "Input[1] value 67305985 is out of range of Input[0] at dimension 0.\n", 1},
                           {"an index type without an element size",
                            [](OpConfigBuilder &b) {
                                b.input(F32, {4, 5, 6});
                                const uint8_t bytes[4] = {};
                                // Eight 4-bit elements fit in four bytes, so there is no whole
                                // number of bytes per element to divide the buffer by. The row
                                // warns and is then refused for its type, even though all its
                                // contents are zero and would be in range.
                                b.input(b.withData(b.tensor(NYRA_DATATYPE_SFIXED_POINT_4, {8}), bytes, sizeof bytes));
                                b.scalarI32("axis", 0);
                                b.output(F32, {8, 5, 6});
                            },
                            "Input[1] has incorrect Datatype 0x304.\n", 1},
                           {"dynamic indices are not scanned",
                            [](OpConfigBuilder &b) {
                                b.input(F32, {4, 5, 6});
                                // Both values are 9, beyond the size 5 of axis 1, and the tensor
                                // has data. It passes because the dynamic flag switches the scan
                                // off.
                                b.input(b.dynamic(signedWords(b, {2}, {9, 9}), {1}));
                                b.scalarI32("axis", 1);
                                // The index dimension lands at output index 1, where the axis was,
                                // so that is where the dynamic flag has to be.
                                b.output(b.dynamic(b.tensor(F32, {4, 2, 6}), {0, 1, 0}));
                            },
                            ""},
                           {"a dynamic source needs a dynamic output dimension",
                            [](OpConfigBuilder &b) {
                                b.input(F32, {4, 5, 6});
                                b.input(b.dynamic(b.tensor(I32, {2}), {1}));
                                b.scalarI32("axis", 1);
                                // The flag array is there but all zero, so the output passes for
                                // version 2 and is refused at index 1, where the dynamic index
                                // dimension ends up.
                                b.output(b.dynamic(b.tensor(F32, {4, 2, 6}), {0, 0, 0}));
                            },
                            "Tensor expected to have a dynamic dimension at index 1 but dimension is static.\n"},
                       });
}

TEST(GatherCoreValidators, GatherElementsAndGatherNd) {
    // Eight values fill the {2, 4} indices. No axis is given and the limit in the refusal line is
    // [0, 2], which is dimension 0 of the {3, 4} input, so the default axis is 0.
    const auto elements = [](std::vector<uint32_t> values, Nyra_DataType_t type, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {3, 4});
            b.input(words(b, type, {2, 4}, values));
            b.output(F32, out);
        };
    };
    // The output takes the shape of the indices, not of the data: {2, 4} passes and {3, 4}, the
    // data's own shape, is refused. Unlike Gather, float indices are an error here.
    runCases("GatherElements",
             {
                 {"values 0 to 2", elements({0, 1, 2, 0, 1, 2, 2, 2}, I32, {2, 4}), ""},
                 {"value 3", elements({0, 1, 2, 3, 1, 2, 2, 2}, I32, {2, 4}),
                  "Input[1] value 3 is out of range of in[0][axis]. Must be in range [0, 2]."},
                 {"float indices", elements({0, 0, 0, 0, 0, 0, 0, 0}, F32, {2, 4}),
                  "Input[1] has incorrect Datatype 0x232.\n"},
                 {"the output has the indices' shape", elements({0, 0, 0, 0, 0, 0, 0, 0}, U32, {3, 4}),
                  "Tensor 2 and 3 have mismatching dimension at index 0. 2 != 3.\n"},
                 {"axis 2",
                  [](OpConfigBuilder &b) {
                      // Added before the tensors, which makes no difference to the input
                      // numbering. For rank 2 the axis may be 0 or 1, as the line says.
                      b.scalarU32("axis", 2);
                      b.input(F32, {3, 4});
                      b.input(I32, {2, 4});
                      b.output(F32, {2, 4});
                  },
                  "Axis value 2 is not in range [0, 1 ]"},
             });
    // The last index dimension K says how many data dimensions a tuple addresses, after the batch
    // dimensions. The output is the remaining index dimensions followed by the data dimensions not
    // addressed: [5, 2] on {2, 3, 4} gives [5] and [4].
    const auto nd = [](Dims data, Dims indices, Dims out, int64_t batchDims = -1) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, data);
            b.input(U32, indices);
            if (batchDims >= 0) b.scalarU32("batch_dims", static_cast<uint32_t>(batchDims));
            b.output(F32, out);
        };
    };
    // K may be 1 to 3 on rank-3 data, so 4 and 0 each have their line. With batch_dims 1 the
    // leading sizes must agree and K = 1 addresses the 3, so {2, 5, 1} gives {2, 5, 4}. A
    // batch_dims of 2 is refused on rank-2 indices because no dimension would be left for the
    // tuple.
    runCases("GatherNd",
             {
                 {"[5, 2] gives [5, 4]", nd({2, 3, 4}, {5, 2}, {5, 4}), ""},
                 {"[5, 3] gives [5]", nd({2, 3, 4}, {5, 3}, {5}), ""},
                 {"[5, 4]", nd({2, 3, 4}, {5, 4}, {5}), "Invalid shape at index 1 of Input[1]: 4. Expected to be <= 3"},
                 {"[5, 0]", nd({2, 3, 4}, {5, 0}, {5}), "Invalid shape at index 1 of Input[1]: 0. Expected to be > 0"},
                 {"batch_dims 1", nd({2, 3, 4}, {2, 5, 1}, {2, 5, 4}, 1), ""},
                 {"batch_dims 1 on [3, 5, 1]", nd({2, 3, 4}, {3, 5, 1}, {3, 5, 4}, 1),
                  "Input[0] shape 2 and Input[1] shape 3 at dimension 0 are not equal."},
                 {"batch_dims 2 on rank 2", nd({2, 3, 4}, {2, 1}, {2, 3, 4}, 2), "Param[0] has incorrect Value 2.\n"},
                 {"output shape", nd({2, 3, 4}, {5, 2}, {5, 3}),
                  "Output[0] has incorrect shape at index 1. Expected 4 and got 3.\n"},
                 {"signed indices warn once",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 3, 4});
                      // Signed indices are accepted but draw a warning, which is why the helper
                      // above uses unsigned ones.
                      b.input(I32, {5, 2});
                      b.output(F32, {5, 4});
                  },
                  "", 1},
                 {"the tuple (1, 3)",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2, 3, 4});
                      // The first tuple, (1, 2), holds the largest valid index in both dimensions,
                      // sizes 2 and 3. The second goes over by one in its last position, and the
                      // message prints the whole tuple with the dimension that failed.
                      b.input(words(b, U32, {2, 2}, {1, 2, 1, 3}));
                      b.output(F32, {2, 4});
                  },
                  "Input[1] index [1, 3] is out of range of Input[0] at dimension 1 that has a size of 3"},
             });
}

TEST(ColourAndNonZeroCoreValidators, Nv12ToRgbAndNonZero) {
    // An input of 6 values stands for 4 pixels at one and a half values each, so the output needs
    // 4 * 3 = 12 values, twice the input count. {1, 2, 2, 3} holds exactly that.
    const auto nv = [](Dims in, Dims out, int32_t order = 0, bool withOrder = true) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, in);
            // The order is mandatory: leaving it out is refused by the parameter count, before any
            // lookup by name could report it missing.
            if (withOrder) b.scalarI32("output_order", order);
            b.output(UQ8, out);
        };
    };
    // Both operator names go through the same rows with the same expected lines, so a change to
    // one of them that is not made to the other shows up here.
    for (const char *type : {"Nv12ToRgb", "Nv21ToRgb"}) {
        // In the batch row the totals match, 12 * 2 = 24, so only the batch of 2 against 1 is
        // wrong. The channel row has 16 values where 12 are due, yet the channel line is expected,
        // so the channel count is tested before the total.
        runCases(type, {
                           {"[1, 6] to [1, 2, 2, 3]", nv({1, 6}, {1, 2, 2, 3}), ""},
                           {"[1, 2, 3, 3]", nv({1, 6}, {1, 2, 3, 3}),
                            "Incorrect total number of output dims. Expected 12 but got 18.\n"},
                           {"batch", nv({1, 12}, {2, 2, 2, 3}),
                            "Output batch dimension 2 does not match expected batch dimension 1"},
                           {"channels", nv({1, 6}, {1, 2, 2, 4}),
                            "Output has invalid dimension at index 3. Expected 3 but got 4"},
                           {"order 2", nv({1, 6}, {1, 2, 2, 3}, 2), "Param[0] has incorrect Value 2.\n"},
                           {"no order", nv({1, 6}, {1, 2, 2, 3}, 0, false), "Wrong number of Parameters 0.\n"},
                           {"an unsigned order",
                            [](OpConfigBuilder &b) {
                                b.input(UQ8, {1, 6});
                                // The value 0 is valid, but the parameter has to be signed 32-bit;
                                // the unsigned type 0x132 is refused.
                                b.scalarU32("output_order", 0);
                                b.output(UQ8, {1, 2, 2, 3});
                            },
                            "Param[0] has incorrect Datatype 0x132.\n"},
                       });
    }
    CoreValidationRun run;
    OpConfigBuilder b("Nv21ToRgb");
    // Calls the returned builder function directly, giving a configuration that the table above
    // accepts under this operator name.
    nv({1, 6}, {1, 2, 2, 3})(b);
    // The validator for Nv12ToRgb compares the operator name itself, so handing it the Nv21ToRgb
    // configuration is refused for the name alone.
    EXPECT_EQ(run.call(cv::coreValidateNv12ToRgb, b), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{"Incorrect Op Type Nv21ToRgb. Expected Nv12ToRgb.\n"});

    // The output has one row per hit and one column per input dimension, so a rank-2 input needs 2
    // columns. The row count passes both as 12, the size of the whole 3 by 4 input, and as 0,
    // since it depends on the data.
    const auto nonZero = [](Dims in, Nyra_DataType_t type, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, in);
            b.output(type, out);
        };
    };
    runCases("NonZero", {
                            {"[12, 2] signed", nonZero({3, 4}, I32, {12, 2}), ""},
                            {"[0, 2] unsigned", nonZero({3, 4}, U32, {0, 2}), ""},
                            {"[12, 3]", nonZero({3, 4}, I32, {12, 3}),
                             "Incorrect output[0] dimension at idx 1. Expected 2 but got 3."},
                            {"float", nonZero({3, 4}, F32, {12, 2}), "Output[0] has incorrect Datatype 0x232.\n"},
                            {"rank 0", nonZero({}, I32, {1, 0}), "Input[0] has incorrect Rank 0.\n"},
                            {"a parameter",
                             [](OpConfigBuilder &b) {
                                 b.input(F32, {3, 4});
                                 b.scalarU32("axis", 0);
                                 b.output(I32, {12, 2});
                             },
                             "Wrong number of Parameters 1.\n"},
                        });
}

TEST(ColourAndPatchCoreValidators, Im2Col) {
    // The input is 5 by 5 with 3 channels and the kernel 3 by 3. The output has 3 * 3 * 3 = 27
    // values per patch at index 1 and the number of patches at index 2.
    const auto im2col = [](std::vector<uint32_t> stride, Dims padDims, std::vector<uint32_t> dilation, Dims out) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {1, 5, 5, 3});
            b.tensorU32("kernel_size", {3, 3});
            b.tensorU32("stride", stride);
            // Always four zeros, so the padding does not change the patch count. Only the shape
            // varies: {2, 2} is accepted, and {4} holds the same data but has the wrong rank.
            b.tensorU32("pad_amount", std::vector<uint32_t>(4, 0), padDims);
            // An empty list leaves the parameter out, and the patch count then comes out as for a
            // dilation of 1.
            if (!dilation.empty()) b.tensorU32("dilation", dilation);
            b.output(F32, out);
        };
    };
    // Patches per side are (5 - span) / stride + 1, where the span is dilation * (3 - 1) + 1.
    // Stride 1 gives 3 per side and 9 in all; stride 2 gives 2 per side and 4 in all; dilation 2
    // stretches the span to 5 and leaves one patch.
    runCases("Im2Col",
             {
                 {"kernel 3x3", im2col({1, 1}, {2, 2}, {}, {1, 27, 9}), ""},
                 {"dilation 2x2", im2col({1, 1}, {2, 2}, {2, 2}, {1, 27, 1}), ""},
                 {"stride 2", im2col({2, 2}, {2, 2}, {}, {1, 27, 4}), ""},
                 {"patch count", im2col({1, 1}, {2, 2}, {}, {1, 27, 8}),
                  "Output dimension at index 2 is incorrect. Expected 9 but got 8.\n"},
                 {"columns", im2col({1, 1}, {2, 2}, {}, {1, 26, 9}),
                  "Output dimension at index 1 is incorrect. Expected 27 but got 26.\n"},
                 {"stride [0, 1]", im2col({0, 1}, {2, 2}, {}, {1, 27, 9}), "Param[1] has incorrect Value 0.\n"},
                 {"padding of shape [4]", im2col({1, 1}, {4}, {}, {1, 27, 9}), "Param[2] has incorrect Rank 1.\n"},
                 {"dilation of 3 values", im2col({1, 1}, {2, 2}, {1, 1, 1}, {1, 27, 9}),
                  "Dilation expected dimension 2 but was 3.\n"},
             });
}

TEST(ScatterCoreValidators, ScatterElements) {
    // Negative axis and reduction values leave the parameter out. The updates must have the same
    // shape as the {2, 5} indices, while the output keeps the {4, 5} of the data.
    const auto scatter = [](Nyra_DataType_t indexType, Dims updates, int64_t axis, int64_t reduction) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {4, 5});
            b.input(indexType, {2, 5});
            b.input(F32, updates);
            if (axis >= 0) b.scalarU32("axis", static_cast<uint32_t>(axis));
            if (reduction >= 0) b.scalarU32("reduction", static_cast<uint32_t>(reduction));
            b.output(F32, {4, 5});
        };
    };
    // Axis 0 and 1 are tried as valid and 2, the rank, is refused. Reduction 3 passes here and 4
    // does not, whereas ScatterNd below already refuses 3, so the two operators do not share one
    // limit.
    runCases("ScatterElements",
             {
                 {"axis 0", scatter(I32, {2, 5}, 0, -1), ""},
                 {"reduction 3", scatter(U32, {2, 5}, 1, 3), ""},
                 {"axis 2", scatter(I32, {2, 5}, 2, -1), "Param[0] has incorrect Value 2.\n"},
                 {"reduction 4", scatter(I32, {2, 5}, 0, 4), "Param[1] has incorrect Value 4.\n"},
                 {"float indices", scatter(F32, {2, 5}, 0, -1), "Input[1] has incorrect Datatype 0x232.\n"},
                 {"updates [2, 4]", scatter(I32, {2, 4}, 0, -1),
                  "Tensor 3 and 2 have mismatching dimension at index 1. 4 != 5.\n"},
             });
}

TEST(ScatterCoreValidators, ScatterNd) {
    // Three tuples of K = 2 address the first two dimensions of {4, 5, 6}. Each update then covers
    // the remaining 6, so the updates are {3, 6}. In the refused row the tuple (3, 5) fails
    // because dimension 1 stops at 4.
    const auto nd = [](std::vector<uint32_t> values, Dims updates, int64_t reduction = -1) {
        return [=](OpConfigBuilder &b) {
            if (reduction >= 0) b.scalarU32("reduction", static_cast<uint32_t>(reduction));
            b.input(F32, {4, 5, 6});
            b.input(words(b, I32, {3, 2}, values));
            b.input(F32, updates);
            b.output(F32, {4, 5, 6});
        };
    };
    // A repeated tuple leaves the result dependent on which update lands last, and it draws a
    // warning, not an error. With reduction 1 the same indices pass without one. The output type
    // and shape follow the data in all the rows built by the helper.
    runCases("ScatterNd",
             {
                 {"in range", nd({0, 1, 3, 4, 1, 0}, {3, 6}), ""},
                 {"5 in the second position", nd({0, 1, 3, 5, 1, 0}, {3, 6}),
                  "Input[1] value 5 is out of range of Input[0] at dimension 1 that has a size of 5"},
                 {"a repeated tuple warns", nd({0, 1, 0, 1, 1, 0}, {3, 6}), "", 1},
                 {"not with a reduction", nd({0, 1, 0, 1, 1, 0}, {3, 6}, 1), ""},
                 {"reduction 3", nd({0, 1, 3, 4, 1, 0}, {3, 6}, 3), "Param[0] has incorrect Value 3.\n"},
                 {"updates [2, 6]", nd({0, 1, 3, 4, 1, 0}, {2, 6}),
                  "Input[2] has invalid number of updates. Expected 3 but got 2.\n"},
                 {"updates of rank 3", nd({0, 1, 3, 4, 1, 0}, {3, 6, 1}), "Input[2] has incorrect Rank 3.\n"},
                 {"K = 4 on rank 3",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {4, 5, 6});
                      // K is the last index dimension. It may not exceed the rank of the data, 3,
                      // as there would be no fourth dimension to address.
                      b.input(I32, {3, 4});
                      b.input(F32, {3});
                      b.output(F32, {4, 5, 6});
                  },
                  "Input[1] has incorrect Value 4.\n"},
                 {"K, q and r all 1",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {5});
                      b.input(words(b, U32, {1}, {4}));
                      // The rank formula q - 1 + r - K gives 0 here, yet updates of shape {1} are
                      // accepted: one index addresses one element and brings one update. The index
                      // 4 is the last valid one in a size of 5.
                      b.input(F32, {1});
                      b.output(F32, {5});
                  },
                  ""},
                 // q - 1 + r - K is 0 here: updates of rank 0 have no dimension 0 and hold no update.
                 {"rank-0 updates",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {4, 5});
                      // A rank-1 index tensor of size 2 is a single tuple that addresses one
                      // element of the {4, 5} data.
                      b.input(I32, {2});
                      b.input(F32, {});
                      b.output(F32, {4, 5});
                  },
                  "Input[2] has invalid number of updates. Expected 2 but got 0.\n"},
                 {"no raw data, no scan",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {4, 5, 6});
                      // No values are attached, so neither the range check nor the search for
                      // repeated tuples has anything to read; the shapes alone decide.
                      b.input(I32, {3, 2});
                      b.input(F32, {3, 6});
                      b.output(F32, {4, 5, 6});
                  },
                  ""},
                 {"an output of rank 2",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {4, 5, 6});
                      b.input(I32, {3, 2});
                      b.input(F32, {3, 6});
                      b.output(F32, {4, 5});
                  },
                  "Output[0] has incorrect Rank 2.\n"},
                 {"the output's type against the updates'",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {4, 5, 6});
                      b.input(I32, {3, 2});
                      // The data and the output are both float, so the signed updates are the odd
                      // one out. The line numbers the output 4, after the three inputs, and prints
                      // its type first.
                      b.input(I32, {3, 6});
                      b.output(F32, {4, 5, 6});
                  },
                  "Tensor 4 and 3 have mismatching datatypes. 0x232 != 0x32.\n"},
                 // Six bytes of 8-bit indices hold one whole word: fewer than K, so nothing is read.
                 {"8-bit indices are not read past their buffer",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {4, 5, 6});
                      // As bytes these are the tuples (0, 1), (3, 4) and (1, 0), all distinct and
                      // in range, so the one expected warning is not about a repeated tuple.
                      const uint8_t bytes[6] = {0, 1, 3, 4, 1, 0};
                      b.input(b.withData(b.tensor(I8, {3, 2}), bytes, sizeof bytes));
                      b.input(F32, {3, 6});
                      b.output(F32, {4, 5, 6});
                  },
                  "", 1},
             });
}

// The repeated tuple named is the lexicographically first one, whatever the order the tuples come in.
TEST(ScatterCoreValidators, TheFirstRepeatedTupleInTupleOrderIsNamed) {
    // The three widths repeat the search with tuples of one, two and three words, so the ordering
    // is checked for single values as well as for longer keys.
    for (uint32_t k : {1u, 2u, 3u}) {
        SCOPED_TRACE(k);
        CoreValidationRun run;
        OpConfigBuilder b("ScatterNd");
        // Every dimension is 4, so the largest word, 3, is in range at each position and for each
        // width.
        b.input(F32, {4, 4, 4});
        // Tuples: (3,3,3) twice, (1,2,0) twice, (0,0,1) once, cut to their first k words.
        const std::vector<std::vector<uint32_t>> tuples = {{3, 3, 3}, {1, 2, 0}, {0, 0, 1}, {3, 3, 3}, {1, 2, 0}};
        std::vector<uint32_t> flat;
        // Lays the tuples end to end without padding, k words each, which is the layout a {5, k}
        // index tensor has.
        for (const auto &t : tuples)
            flat.insert(flat.end(), t.begin(), t.begin() + k);
        b.input(words(b, U32, {5, k}, flat));
        // The updates have the 5 tuples first and then the data dimensions that a tuple of k words
        // leaves unaddressed: none for 3, one for 2 and two for 1.
        b.input(F32, k == 3 ? Dims{5} : k == 2 ? Dims{5, 4} : Dims{5, 4, 4});
        b.output(F32, {4, 4, 4});
        // Repeated tuples only warn, so the status must still be 0.
        EXPECT_EQ(run.validate(b), 0u);
        // The tuple made of 3s comes first in the data and is also the first to repeat, so a scan
        // in input order would name it. The expected one starts with 1, the smaller of the two
        // repeated tuples; (0, 0, 1) is smaller still but occurs once.
        const std::string expected = k == 1 ? "[1]" : k == 2 ? "[1, 2]" : "[1, 2, 0]";
        // Two different tuples repeat in the data, yet exactly one line is expected, so the report
        // stops at the first one found in sorted order.
        EXPECT_EQ(run.lines(2), std::vector<std::string>{"Duplicate entry " + expected + " detected in input[1].\n"});
    }
}

} // namespace
