// The shared routines: unary operand checks, the two-input broadcast rule, 2-D and 3-D pooling, resize.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/core_validation_run.h"

namespace cv = nyra::corevalidation;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// Drives the shared validation routines on hand-built configurations and compares the returned
// status, the error text and, in places, the number of warnings. A table row supplies operands and
// parameters, a helper such as make or buildPool2d puts them into an OpConfigBuilder, and
// CoreValidationRun::call passes that to one routine. The table loops over configurations create a
// new run and builder for each row, so lines from one row do not reach the next. Some refusals
// leave no error line, so status and text are checked separately. The axes test works a level
// lower and has to set up the section and operand index itself.
constexpr uint64_t kFail = 3110;
using Dims = std::vector<uint32_t>;
using Flags = std::vector<uint8_t>;

// The last level-1 line of a run, or "" when there is none.
std::string errorOf(const CoreValidationRun &run) {
    // Error lines add up over a run, so the last one belongs to the latest failure.
    const auto errors = run.lines(1);
    // An accepted run has no error line, and back() on an empty vector is undefined, so the empty
    // case is answered first.
    return errors.empty() ? std::string() : errors.back();
}

// An operand: dimensions, and when flags are given, version 2 with those flags.
struct Operand {
    Dims dims;
    Flags flags = {};
    // Version 2 with empty flags is a state of its own: a tensor that could carry flags but has
    // none. The broadcast rows expect a different message for it than for version 1.
    int version = 1;
};
Nyra_Tensor_t make(OpConfigBuilder &b, const Operand &o, Nyra_DataType_t type = NYRA_DATATYPE_FLOAT_32) {
    Nyra_Tensor_t t = b.tensor(type, o.dims);
    // Either condition is enough, so an operand with flags becomes version 2 even though its
    // version field still says 1.
    if (o.version == 2 || !o.flags.empty()) t = b.dynamic(t, o.flags);
    return t;
}

// Shapes are lined up at their last dimension, so [4] meets the 4 of [2, 3, 4], and a size of 1
// stretches to the other side: [5, 1] with [1, 7] gives [5, 7]. The output's rank must be the
// larger of the two input ranks.
TEST(BroadcastBinaryRoutine, ShapesFlagsAndOutputs) {
    struct Row {
        Operand a, b, out;
        std::string error; // "" when accepted
    };
    // With [16, 8] dynamic at index 0, an output size of 16 matches and needs no flag. A size of
    // 32 passes if the output is flagged there; zero flags, version 1 and version 2 without flags
    // each give a message of their own. Static index 1 is compared by size in any case, so 9
    // against 8 fails. Two dynamic sizes may differ, as 4 and 3 do, but a dynamic 4 against a
    // static 3 is refused.
    const Row rows[] = {
        {{{2, 3, 4}}, {{4}}, {{2, 3, 4}}, ""},
        {{{2, 3, 4}}, {{4}}, {{2, 3}}, "Expected out[0] rank to be max(3, 1) but was 2.\n"},
        {{{2, 3}}, {{4, 3}}, {{4, 3}}, "Dimension at index 0 cannot be broadcast between in[0] (2) and in[1] (4).\n"},
        {{{5, 1}}, {{1, 7}}, {{5, 7}}, ""},
        {{{5, 1}}, {{1, 7}}, {{5, 1}}, "Out[0] has incorrect dimension at index 1. Expected 7 but got 1.\n"},
        {{{16, 8}, {1, 0}}, {{1, 8}}, {{16, 8}}, ""},
        {{{16, 8}, {1, 0}}, {{1, 8}}, {{16, 8}, {0, 0}, 2}, ""},
        {{{16, 8}, {1, 0}}, {{1, 8}}, {{32, 8}, {1, 0}}, ""},
        {{{16, 8}, {1, 0}},
         {{1, 8}},
         {{32, 8}, {0, 0}},
         "Tensor expected to have a dynamic dimension at index 0 but dimension is static.\n"},
        {{{16, 8}, {1, 0}},
         {{1, 8}},
         {{32, 8}},
         "Tensor does not have support for dynamic shape. Requires tensor version 2 or greater.\n"},
        {{{16, 8}, {1, 0}}, {{1, 8}}, {{32, 8}, {}, 2}, "Tensor does not have any dynamic dimensions\n"},
        {{{16, 8}, {1, 0}},
         {{1, 8}},
         {{16, 9}, {1, 0}},
         "Out[0] has incorrect dimension at index 1. Expected 8 but got 9.\n"},
        {{{4, 8}, {1, 0}},
         {{3, 8}},
         {{4, 8}},
         "Dynamic dimension at index 0 is not compatible between in[0] and in[1].\n"},
        {{{4, 8}, {1, 0}}, {{3, 8}, {1, 0}}, {{4, 8}}, ""},
        // Flags matter only where the input has any: an all-zero flag array is a static shape.
        {{{4, 8}, {0, 0}},
         {{3, 8}},
         {{4, 8}},
         "Dimension at index 0 cannot be broadcast between in[0] (4) and in[1] (3).\n"},
    };
    for (const Row &r : rows) {
        CoreValidationRun run;
        OpConfigBuilder b("ElementWisePower");
        b.input(make(b, r.a));
        b.input(make(b, r.b));
        b.output(make(b, r.out));
        // Calls the routine by itself, so the last error is the routine's own. The full entry,
        // run.validate, adds a general line after it.
        const uint64_t status = run.call(cv::validateBroadcastBinaryCommon, b);
        EXPECT_EQ(status, r.error.empty() ? 0u : kFail) << r.error;
        EXPECT_EQ(errorOf(run), r.error);
    }
}

// FLOAT_32 and INT_32 inputs are accepted side by side; the output's type is compared with that of
// the first input.
TEST(BroadcastBinaryRoutine, InputOneDataTypeIsNotComparedButTheOutputsIs) {
    CoreValidationRun run;
    OpConfigBuilder b("ElementWisePower");
    b.input(NYRA_DATATYPE_FLOAT_32, {2});
    b.input(NYRA_DATATYPE_INT_32, {2});
    b.output(NYRA_DATATYPE_FLOAT_32, {2});
    EXPECT_EQ(run.call(cv::validateBroadcastBinaryCommon, b), 0u);
    // Changes the output in place after an accepted call, so its datatype is the one difference
    // behind the second result. The message calls it tensor 3 because both inputs are counted
    // before it.
    b.outputAt(0).v1.dataType = NYRA_DATATYPE_FLOAT_16;
    EXPECT_EQ(run.call(cv::validateBroadcastBinaryCommon, b), kFail);
    EXPECT_EQ(errorOf(run), "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n");
}

// Both routines report an unexpected datatype as a level-2 warning and still accept the operation.
// Of the shapes, the logical part ties the output's rank to the larger input rank and leaves the
// sizes alone.
TEST(LogicalAndComparisonRoutines, TypesWarningsAndOutputRank) {
    {
        CoreValidationRun run;
        OpConfigBuilder b("ElementWiseAnd");
        b.input(NYRA_DATATYPE_UINT_8, {2, 3});
        // [2, 3] and [7, 7, 7] could not be broadcast, and the output [1, 1, 1] has the sizes of
        // neither. The call passes because the output has rank max(2, 3) = 3.
        b.input(NYRA_DATATYPE_INT_32, {7, 7, 7});
        b.output(NYRA_DATATYPE_BOOL_8, {1, 1, 1});
        EXPECT_EQ(run.call(cv::validateLogicalBinaryCommon, b), 0u);
        // Each input that is not BOOL_8 gives one warning, in input order; the differing types of
        // the two inputs are no error here.
        const std::vector<std::string> warnings = {"Input[0] has Datatype 0x108.\n", "Input[1] has Datatype 0x32.\n"};
        EXPECT_EQ(run.lines(2), warnings);
        // Replaces the output with one of rank 2 and keeps everything else, so the rank alone
        // turns the accepted call into a refusal.
        b.outputAt(0) = b.tensor(NYRA_DATATYPE_BOOL_8, {2, 3});
        EXPECT_EQ(run.call(cv::validateLogicalBinaryCommon, b), kFail);
        EXPECT_EQ(errorOf(run), "Expected out[0] rank to be max(2, 3) but was 2.\n");
    }
    struct Row {
        Nyra_DataType_t a, b, out;
        size_t warnings;
        std::string error;
    };
    // Unlike in the logical routine, the two input types have to match here. An output of
    // UFIXED_POINT_8 in place of BOOL_8 costs one warning but no error.
    const Row rows[] = {
        {NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_BOOL_8, 0, ""},
        {NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_UFIXED_POINT_8, 1, ""},
        {NYRA_DATATYPE_FLOAT_16, NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_BOOL_8, 0,
         "Tensor 1 and 2 have mismatching datatypes. 0x216 != 0x232.\n"},
    };
    for (const Row &r : rows) {
        CoreValidationRun run;
        OpConfigBuilder b("ElementWiseEqual");
        b.input(r.a, {2, 3});
        b.input(r.b, {3});
        // No broadcast of [2, 3] and [3] gives [5, 5], so the accepted rows show that sizes are
        // not compared; the output's rank of 2 is the larger input rank.
        b.output(r.out, {5, 5});
        EXPECT_EQ(run.call(cv::validateComparisonBinaryCommon, b), r.error.empty() ? 0u : kFail);
        EXPECT_EQ(errorOf(run), r.error);
        EXPECT_EQ(run.lines(2).size(), r.warnings);
    }
}

// Runs three routines over shared rules and over the points where they part. Arithmetic and math
// warn about fixed-point data, and activation does not. Arithmetic and activation let a dynamic
// size change, while math compares sizes whatever the flags say.
TEST(UnaryRoutines, RankTypesParametersAndDynamicShapes) {
    using Routine = uint64_t (*)(const Nyra_OpConfig_t *);
    // Pairs a routine with an operation type, because a rule can hang on the type: the math
    // routine refuses two parameters for ElementWiseSin and accepts the same two for
    // ElementWiseSoftplus.
    struct Routines {
        Routine fn;
        const char *type;
    };
    const Routines arithmetic{cv::validateUnaryArithmeticCommon, "ElementWiseAbs"};
    const Routines activation{cv::validateActivationIoCommon, "Relu6"};
    const Routines math{cv::validateUnaryMathCommon, "ElementWiseSin"};
    struct Row {
        const char *what;
        Routines routine;
        std::function<void(OpConfigBuilder &)> build;
        std::string error;
        // Defaults to 0, so a row that says nothing about warnings still asserts that there are
        // none.
        size_t warnings = 0;
    };
    // Takes both datatypes first and then both operands. The closure captures by value because it
    // is stored in a table and run after pair has returned.
    const auto pair = [](Nyra_DataType_t in, Nyra_DataType_t out, Operand i, Operand o) {
        return [=](OpConfigBuilder &b) {
            b.input(make(b, i, in));
            b.output(make(b, o, out));
        };
    };
    const auto f32 = NYRA_DATATYPE_FLOAT_32;
    const auto u8 = NYRA_DATATYPE_UFIXED_POINT_8;
    // Both operands are dynamic at index 0, where 5 and 9 differ, and have a static 3 at index 1,
    // so the difference is confined to the dynamic dimension.
    const Operand dyn5{{5, 3}, {1, 0}}, dyn9{{9, 3}, {1, 0}};
    // An operand written {{}} has no dimensions and hence rank 0. The row with a UFIXED_POINT_8
    // input and a FLOAT_32 output expects an error and a warning together: a refused call still
    // leaves its warning.
    const std::vector<Row> rows = {
        {"rank 0", arithmetic, pair(f32, f32, {{}}, {{}}), "Input[0] has incorrect Rank 0.\n"},
        {"rank 0", activation, pair(f32, f32, {{}}, {{}}), "Input[0] has incorrect Rank 0.\n"},
        {"rank 0", math, pair(f32, f32, {{}}, {{}}), "Input[0] has incorrect Rank 0.\n"},
        {"fixed point warns", arithmetic, pair(u8, u8, {{2}}, {{2}}), "", 1},
        {"fixed point warns", math, pair(u8, u8, {{2}}, {{2}}), "", 1},
        {"activations do not warn", activation, pair(u8, u8, {{2}}, {{2}}), "", 0},
        {"output type differs", math, pair(u8, f32, {{2}}, {{2}}),
         "Tensor 1 and 2 have mismatching datatypes. 0x408 != 0x232.\n", 1},
        {"dynamic sizes may differ", arithmetic, pair(f32, f32, dyn5, dyn9), ""},
        {"dynamic sizes may differ", activation, pair(f32, f32, dyn5, dyn9), ""},
        {"math ignores flags", math, pair(f32, f32, dyn5, dyn9),
         "Tensor 1 and 2 have mismatching dimension at index 0. 5 != 9.\n"},
        {"dynamic input, static output", activation, pair(f32, f32, dyn5, {{5, 3}}),
         "Tensor does not have any dynamic dimensions. \n"},
        {"null output array", activation,
         [](OpConfigBuilder &b) {
             b.input(NYRA_DATATYPE_FLOAT_32, {2});
             b.nullOutputArray(1);
         },
         "Received NULL for mandatory Output at index 0.\n"},
        {"two parameters", math,
         [](OpConfigBuilder &b) {
             b.input(NYRA_DATATYPE_FLOAT_32, {2});
             b.output(NYRA_DATATYPE_FLOAT_32, {2});
             b.scalarF32("beta", 1.0f);
             b.scalarF32("threshold", 20.0f);
         },
         "Wrong number of Parameters 2.\n"},
        {"two parameters, Softplus",
         {cv::validateUnaryMathCommon, "ElementWiseSoftplus"},
         [](OpConfigBuilder &b) {
             b.input(NYRA_DATATYPE_FLOAT_32, {2});
             b.output(NYRA_DATATYPE_FLOAT_32, {2});
             b.scalarF32("beta", 1.0f);
             b.scalarF32("threshold", 20.0f);
         },
         ""},
    };
    for (const Row &r : rows) {
        // The descriptions repeat across routines, so the type is added to tell which of the rows
        // failed.
        SCOPED_TRACE(std::string(r.what) + " " + r.routine.type);
        CoreValidationRun run;
        OpConfigBuilder b(r.routine.type);
        r.build(b);
        EXPECT_EQ(run.call(r.routine.fn, b), r.error.empty() ? 0u : kFail);
        EXPECT_EQ(errorOf(run), r.error);
        EXPECT_EQ(run.lines(2).size(), r.warnings);
    }
}

// A 2-D pool over NHWC input dims: filter, stride and pads (top, bottom, left, right), optional rounding.
struct Pool2d {
    Dims input, output;
    // One value for height and one for width; pads come in pairs, height first, so {1, 1, 0, 0}
    // pads the height alone.
    Dims filter = {3, 3}, stride = {2, 2}, pad = {0, 0, 0, 0};
    // The default -1 leaves rounding_mode out. With height 6, filter 3 and stride 2, the quotient
    // 1.5 becomes 1 for mode 0 and 2 for mode 1, giving heights 2 and 3.
    int rounding = -1;
};
// The order of the parameters is relied on: filter_size is index 0, stride 1, pad_amount 2 and
// rounding_mode 3. Expected messages, paramAt and shortenBuffer use these numbers, so moving a
// parameter breaks them.
void buildPool2d(OpConfigBuilder &b, const Pool2d &p) {
    b.input(NYRA_DATATYPE_UFIXED_POINT_8, p.input);
    b.tensorU32("filter_size", p.filter);
    b.tensorU32("stride", p.stride);
    // The explicit shape turns the four values into a rank-2 tensor; the same values under rank 1
    // are refused.
    b.tensorU32("pad_amount", p.pad, {2, 2});
    if (p.rounding >= 0) b.scalarU32("rounding_mode", static_cast<uint32_t>(p.rounding));
    b.output(NYRA_DATATYPE_UFIXED_POINT_8, p.output);
}

// The expected size is (input + both pads - filter) / stride + 1. Size 5 with filter 3 and stride
// 2 gives 2 / 2 + 1 = 2; with stride 1 and a pad of 1 on both sides it gives (5 + 2 - 3) / 1 + 1 =
// 5. A stride of 0 is refused as a value, which also keeps it out of the division.
TEST(Pool2dRoutine, ExpectedSizesAndParameterRules) {
    struct Row {
        const char *type;
        Pool2d pool;
        std::string error;
    };
    // For height 2 and filter 4, a 32-bit unsigned 2 - 4 would be 4294967294 and the size
    // 4294967295, exactly what one row offers, so a wrapped result would accept it. In the last
    // two rows the difference 4294967294 rounds to 4294967296 in single precision, which does not
    // fit 32 bits; the pair tells a result capped at 4294967295 from one wrapped to 0.
    const Row rows[] = {
        {"PoolMax2d", {{1, 5, 5, 3}, {1, 2, 2, 3}}, ""},
        {"PoolMax2d", {{1, 5, 5, 3}, {1, 3, 2, 3}}, "Output height 3 does not match expected output height 2.\n"},
        {"PoolMax2d", {{1, 5, 5, 3}, {1, 2, 3, 3}}, "Output width 3 does not match expected output width 2.\n"},
        {"PoolMax2d", {{1, 6, 5, 3}, {1, 2, 2, 3}, {3, 3}, {2, 2}, {0, 0, 0, 0}, 0}, ""},
        {"PoolMax2d", {{1, 6, 5, 3}, {1, 3, 2, 3}, {3, 3}, {2, 2}, {0, 0, 0, 0}, 1}, ""},
        {"PoolMax2d",
         {{1, 6, 5, 3}, {1, 2, 2, 3}, {3, 3}, {2, 2}, {0, 0, 0, 0}, 1},
         "Output height 2 does not match expected output height 3.\n"},
        {"PoolAvg2d", {{1, 5, 5, 3}, {1, 5, 5, 3}, {3, 3}, {1, 1}, {1, 1, 1, 1}}, ""},
        {"PoolMax2d", {{1, 5, 5, 3}, {1, 2, 2, 3}, {3, 3}, {0, 1}}, "Param[1] has incorrect Value 0.\n"},
        {"PoolMax2d",
         {{1, 5, 5, 3}, {1, 2, 2, 3}, {3, 3, 3}},
         "Incorrect Filter Size dimension at index 0. Expected 2 but got 3.\n"},
        {"PoolMax2d",
         {{1, 5, 5, 3}, {1, 2, 2, 3}, {3, 3}, {2}},
         "Incorrect Stride dimension at index 0. Expected 2 but got 1.\n"},
        {"PoolMax2d",
         {{1, 5, 5, 3}, {1, 2, 2, 3}, {3, 3}, {2, 2}, {0, 0, 0, 0}, 2},
         "Param[3] has incorrect Value 2.\n"},
        {"PoolMax2d", {{1, 5, 5}, {1, 2, 2, 3}}, "Input[0] has incorrect Rank 3.\n"},
        // Batch and channels of the output are not constrained.
        {"PoolMax2d", {{1, 5, 5, 3}, {7, 2, 2, 9}}, ""},
        // A filter larger than the padded input has no output, whatever the wrapped difference would give.
        {"PoolMax2d",
         {{1, 2, 5, 3}, {1, 0, 2, 3}, {4, 3}, {1, 2}},
         "Filter size at output index 1 exceeds padded output dimension.\n"},
        {"PoolMax2d",
         {{1, 2, 5, 3}, {1, 4294967295u, 2, 3}, {4, 3}, {1, 2}},
         "Filter size at output index 1 exceeds padded output dimension.\n"},
        {"PoolMax2d",
         {{1, 5, 2, 3}, {1, 2, 0, 3}, {3, 3}, {2, 1}},
         "Filter size at output index 2 exceeds padded output dimension.\n"},
        {"PoolMax2d", {{1, 2, 5, 3}, {1, 1, 2, 3}, {4, 3}, {1, 2}, {1, 1, 0, 0}}, ""},
        // The ceiling of 2^32 - 1 + 1 in single precision is 2^32: the largest size, never a wrapped one.
        {"PoolMax2d", {{1, 4294967295u, 5, 3}, {1, 4294967295u, 3, 3}, {1, 3}, {1, 1}, {0, 0, 0, 0}, 1}, ""},
        {"PoolMax2d",
         {{1, 4294967295u, 5, 3}, {1, 0, 3, 3}, {1, 3}, {1, 1}, {0, 0, 0, 0}, 1},
         "Output height 0 does not match expected output height 4294967295.\n"},
    };
    for (const Row &r : rows) {
        CoreValidationRun run;
        OpConfigBuilder b(r.type);
        buildPool2d(b, r.pool);
        EXPECT_EQ(run.call(cv::validatePool2dCommon, b), r.error.empty() ? 0u : kFail) << r.error;
        EXPECT_EQ(errorOf(run), r.error);
    }
}

// The limit on parameters depends on the type: L2Pool2d refuses four, PoolMax2d takes four but
// refuses five, and PoolAvg2d takes five. Within the limit an unknown name passes, unlike in the
// reduction and resize routines, which tally the names they find.
TEST(Pool2dRoutine, CountsAndParametersByType) {
    struct Row {
        const char *type;
        std::function<void(OpConfigBuilder &)> extra;
        std::string error;
        // Kept apart from error because one row is refused without a line, so an empty error does
        // not mean success here.
        bool fails;
    };
    const Row rows[] = {
        {"L2Pool2d", [](OpConfigBuilder &b) { b.scalarU32("rounding_mode", 0); }, "Wrong number of Parameters 4.\n",
         true},
        {"PoolMax2d", [](OpConfigBuilder &b) { b.scalarU32("unknown", 9); }, "", false},
        {"PoolMax2d", [](OpConfigBuilder &b) { b.scalarI32("rounding_mode", 0); },
         "Param[3] has incorrect Datatype 0x32.\n", true},
        {"PoolMax2d",
         [](OpConfigBuilder &b) {
             b.scalarU32("rounding_mode", 0);
             b.scalarU32("count_pad_for_edges", 0);
         },
         "Wrong number of Parameters 5.\n", true},
        {"PoolAvg2d",
         [](OpConfigBuilder &b) {
             b.scalarU32("rounding_mode", 0);
             b.scalarU32("x", 0);
         },
         "", false},
        // Another type has no counts at all: refused without a line.
        {"PoolMax3d", [](OpConfigBuilder &) {}, "", true},
    };
    for (const Row &r : rows) {
        CoreValidationRun run;
        OpConfigBuilder b(r.type);
        // Adds the three mandatory parameters first, so whatever extra adds starts at index 3, the
        // index its error message carries.
        buildPool2d(b, {{1, 5, 5, 3}, {1, 2, 2, 3}});
        r.extra(b);
        EXPECT_EQ(run.call(cv::validatePool2dCommon, b), r.fails ? kFail : 0u) << r.type;
        EXPECT_EQ(errorOf(run), r.error);
    }
    // "rounding_mode" counted as one of L2Pool2d's three: then a mandatory one is missing.
    CoreValidationRun run;
    // Three parameters satisfy the count for this type, but pad_amount is not among them, and it
    // is reported under its expected index 2.
    OpConfigBuilder b("L2Pool2d");
    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 5, 5, 3});
    b.tensorU32("filter_size", {3, 3});
    b.tensorU32("stride", {2, 2});
    b.scalarU32("rounding_mode", 0);
    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 3});
    EXPECT_EQ(run.call(cv::validatePool2dCommon, b), kFail);
    // Compares the whole text. An absent parameter gets no "Validating Param" line, whereas one
    // that is present without data gets that line before the same message, as the next test shows.
    EXPECT_EQ(run.text(), "Received NULL for mandatory Param at index 2.\n");
}

// Each row spoils one thing in a configuration that is otherwise accepted. The comparison takes in
// the line that names the parameter, so it also fixes which one was being checked when the routine
// stopped.
TEST(Pool2dRoutine, ParameterKindsAndAbsentTensors) {
    struct Row {
        const char *what;
        std::function<void(OpConfigBuilder &)> change;
        std::string text; // the failing operand's lines
    };
    const Row rows[] = {
        {"filter as a scalar",
         [](OpConfigBuilder &b) {
             // Switches the kind and also gives the scalar a datatype, so the kind is what the
             // message is about.
             b.paramAt(0).paramType = NYRA_PARAMTYPE_SCALAR;
             b.paramAt(0).scalarParam.dataType = NYRA_DATATYPE_UINT_32;
         },
         "Validating Param[0]: filter_size.\nParam filter_size expected to be tensor but is of type 0x0.\n"},
        {"rounding mode as a tensor", [](OpConfigBuilder &b) { b.tensorU32("rounding_mode", {0}); },
         "Validating Param[3]: rounding_mode.\nParam rounding_mode expected to be scalar but is of type 0x1.\n"},
        {"stride of the null type",
         [](OpConfigBuilder &b) { b.paramAt(1).tensorParam.v1.type = NYRA_TENSOR_TYPE_NULL; },
         "Validating Param[1]: stride.\nParam 1 is null but is mandatory.\n"},
        {"pad without data", [](OpConfigBuilder &b) { b.paramAt(2).tensorParam.v1.clientBuf.data = nullptr; },
         "Validating Param[2]: pad_amount.\nReceived NULL for mandatory Param at index 2.\n"},
        {"signed stride", [](OpConfigBuilder &b) { b.paramAt(1).tensorParam.v1.dataType = NYRA_DATATYPE_INT_32; },
         "Validating Param[1]: stride.\nParam[1] has incorrect Datatype 0x32.\n"},
        {"pad of rank 1", [](OpConfigBuilder &b) { b.paramAt(2).tensorParam.v1.rank = 1; },
         "Validating Param[2]: pad_amount.\nParam[2] has incorrect Rank 1.\n"},
    };
    for (const Row &r : rows) {
        CoreValidationRun run;
        OpConfigBuilder b("PoolMax2d");
        buildPool2d(b, {{1, 5, 5, 3}, {1, 2, 2, 3}});
        // Applied after buildPool2d because paramAt addresses parameters that have to exist
        // already.
        r.change(b);
        EXPECT_EQ(run.call(cv::validatePool2dCommon, b), kFail) << r.what;
        EXPECT_EQ(run.text(), r.text) << r.what;
    }
}

// The stride tensor declares two uint32_t values, 8 bytes. With 4 bytes in the buffer it is
// reported like a parameter without data.
TEST(Pool2dRoutine, AShortParameterBufferIsMissingData) {
    // Under the address sanitizer the shortened buffer is an allocation of exactly its four bytes.
    CoreValidationRun run;
    OpConfigBuilder b("PoolMax2d");
    buildPool2d(b, {{1, 5, 5, 3}, {1, 2, 2, 3}});
    b.shortenBuffer(1, 4); // "stride" [2] with one value
    // Goes through the full entry, so two errors are expected: the routine's own line and then the
    // general one. Comparing the list fixes their order as well.
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(run.lines(1), (std::vector<std::string>{"Received NULL for mandatory Param at index 1.\n",
                                                      "Op specific validation failed.\n"}));
}

struct Pool3d {
    Dims input, output;
    // Filter and stride cover dimensions 1 to 3. Pads come in pairs for each of these, so {1, 1,
    // 0, 0, 0, 0} pads dimension 1 alone.
    Dims filter = {2, 2, 2}, stride = {2, 2, 2}, pad = {0, 0, 0, 0, 0, 0};
    int rounding = -1;
    // Shape of the pad tensor, separate from its values so that a row can pass the same six values
    // as {2, 3} and reach the shape check.
    Dims padDims = {3, 2};
};
// Keeps the parameter order of buildPool2d, so stride is again Param[1] in the messages.
void buildPool3d(OpConfigBuilder &b, const Pool3d &p) {
    b.input(NYRA_DATATYPE_FLOAT_32, p.input);
    b.tensorU32("filter_size", p.filter);
    b.tensorU32("stride", p.stride);
    b.tensorU32("pad_amount", p.pad, p.padDims);
    if (p.rounding >= 0) b.scalarU32("rounding_mode", static_cast<uint32_t>(p.rounding));
    b.output(NYRA_DATATYPE_FLOAT_32, p.output);
}

// Without rounding_mode the quotient is rounded down: size 7 with filter 2 and stride 2 gives 2.5,
// then 2 + 1 = 3. Mode 1 rounds up and gives 3 + 1 = 4. Unlike in the 2-D routine, the output's
// channels are compared too, so 15 against 16 is refused.
TEST(Pool3dRoutine, ExpectedSizesAndParameterRules) {
    struct Row {
        const char *type;
        Pool3d pool;
        std::string error;
    };
    // A filter of 5 fits a size of 3 with a pad of 1 on both sides, 3 + 2 = 5, and gives 1; a size
    // of 2 reaches just 4 and is refused. The filter rule also covers index 0, where a batch of 0
    // is reported as too small.
    const Row rows[] = {
        {"PoolMax3d", {{1, 8, 8, 8, 16}, {1, 4, 4, 4, 16}}, ""},
        {"PoolMax3d", {{1, 7, 8, 8, 16}, {1, 3, 4, 4, 16}}, ""},
        {"PoolMax3d",
         {{1, 7, 8, 8, 16}, {1, 4, 4, 4, 16}},
         "Incorrect output dimension at index 1. Expected 3 but got 4.\n"},
        {"PoolMax3d", {{1, 7, 8, 8, 16}, {1, 4, 4, 4, 16}, {2, 2, 2}, {2, 2, 2}, {0, 0, 0, 0, 0, 0}, 1}, ""},
        {"PoolMax3d", {{1, 3, 8, 8, 16}, {1, 1, 4, 4, 16}, {5, 2, 2}, {1, 2, 2}, {1, 1, 0, 0, 0, 0}}, ""},
        {"PoolMax3d",
         {{1, 2, 8, 8, 16}, {1, 1, 4, 4, 16}, {5, 2, 2}, {1, 2, 2}, {1, 1, 0, 0, 0, 0}},
         "Filter size at output index 1 exceeds padded output dimension.\n"},
        {"PoolMax3d", {{1, 8, 8, 8, 16}, {1, 4, 4, 4, 16}, {2, 2, 2}, {1, 0, 1}}, "Param[1] has incorrect Value 0.\n"},
        {"PoolMax3d",
         {{1, 8, 8, 8, 16}, {1, 4, 4, 4, 16}, {2, 2, 2}, {2, 2, 2}, {0, 0, 0, 0, 0, 0}, -1, {2, 3}},
         "Incorrect Pad Amount dimension at index 0. Expected 3 but got 2.\n"},
        {"PoolMax3d",
         {{0, 8, 8, 8, 16}, {0, 4, 4, 4, 16}},
         "Filter size at output index 0 exceeds padded output dimension.\n"},
        {"PoolMax3d",
         {{1, 8, 8, 8, 16}, {1, 4, 4, 4, 15}},
         "Incorrect output dimension at index 4. Expected 16 but got 15.\n"},
        {"PoolMax3d",
         {{1, 4294967295u, 8, 8, 16}, {1, 4294967295u, 4, 4, 16}, {1, 2, 2}, {1, 2, 2}, {0, 0, 0, 0, 0, 0}, 1},
         ""},
    };
    for (const Row &r : rows) {
        CoreValidationRun run;
        OpConfigBuilder b(r.type);
        buildPool3d(b, r.pool);
        EXPECT_EQ(run.call(cv::validatePool3dCommon, b), r.error.empty() ? 0u : kFail) << r.error;
        EXPECT_EQ(errorOf(run), r.error);
    }
    // Adds a fifth parameter, which PoolMax3d refuses by count and PoolAvg3d accepts. Status and
    // error are returned together so that one comparison covers both.
    const auto withFive = [](const char *type) {
        CoreValidationRun run;
        OpConfigBuilder b(type);
        // The closing 0 writes rounding_mode explicitly. With the default -1 it would be left out,
        // and count_pad_for_edges would be the fourth parameter and not the fifth.
        buildPool3d(b, {{1, 8, 8, 8, 16}, {1, 4, 4, 4, 16}, {2, 2, 2}, {2, 2, 2}, {0, 0, 0, 0, 0, 0}, 0});
        b.scalarBool("count_pad_for_edges", true);
        const uint64_t s = run.call(cv::validatePool3dCommon, b);
        return std::make_pair(s, errorOf(run));
    };
    EXPECT_EQ(withFive("PoolMax3d"), std::make_pair(kFail, std::string("Wrong number of Parameters 5.\n")));
    // uint64_t{0} gives this pair the same type as the one withFive returns; a plain 0 would
    // deduce int.
    EXPECT_EQ(withFive("PoolAvg3d"), std::make_pair(uint64_t{0}, std::string()));
}

// Batch and channels have to match the input [1, 5, 5, 3], while height and width are free, so [1,
// 99, 7, 3] passes. The options may be left out, and the type decides which are known: antialias
// is found for ResizeBilinear, but for ResizeNearestNeighbor the tally is 0 of 1.
TEST(ResizeRoutine, OptionalFlagsAndBatchAndChannels) {
    struct Row {
        const char *type;
        std::function<void(OpConfigBuilder &)> params;
        Dims output;
        std::string error;
    };
    const auto none = [](OpConfigBuilder &) {};
    // align_corners and half_pixel_centers may not both be true, and the refusal falls on the
    // second, Param[1]. With align_corners false, a true half_pixel_centers passes.
    const Row rows[] = {
        {"ResizeBilinear",
         [](OpConfigBuilder &b) {
             b.scalarBool("align_corners", true);
             b.scalarBool("half_pixel_centers", true);
         },
         {1, 10, 10, 3},
         "Param[1] has incorrect Value 1.\n"},
        {"ResizeBilinear",
         [](OpConfigBuilder &b) {
             b.scalarBool("align_corners", false);
             b.scalarBool("half_pixel_centers", true);
             b.scalarBool("antialias", true);
         },
         {1, 10, 10, 3},
         ""},
        {"ResizeNearestNeighbor",
         [](OpConfigBuilder &b) { b.scalarBool("antialias", true); },
         {1, 10, 10, 3},
         "Found incorrect number of found Parameters. Found 0 expected 1.\n"},
        {"ResizeNearestNeighbor",
         [](OpConfigBuilder &b) {
             // Built by hand to get a UINT_8 scalar. Its value 1 could pass for true, but the
             // datatype is what is checked.
             Nyra_Scalar_t s{};
             s.dataType = NYRA_DATATYPE_UINT_8;
             s.uint8Value = 1;
             b.scalar("align_corners", s);
         },
         {1, 10, 10, 3},
         "Param[0] has incorrect Datatype 0x108.\n"},
        {"ResizeBilinear", none, {2, 10, 10, 3}, "Incorrect batch output dimension at index 0. Expected 1 but got 2"},
        {"ResizeBilinear", none, {1, 10, 10, 4}, "Incorrect output channel dimension at index 3. Expected 3 but got 4"},
        {"ResizeBilinear", none, {1, 99, 7, 3}, ""},
        {"Resize", none, {1, 99, 7, 3}, ""}, // not one of the family: refused without a line
    };
    for (const Row &r : rows) {
        CoreValidationRun run;
        OpConfigBuilder b(r.type);
        b.input(NYRA_DATATYPE_FLOAT_32, {1, 5, 5, 3});
        r.params(b);
        b.output(NYRA_DATATYPE_FLOAT_32, r.output);
        // The Resize row is refused without a line, so the type is tested as well; its empty error
        // would otherwise be read as success.
        const bool refused = !r.error.empty() || std::string(r.type) == "Resize";
        EXPECT_EQ(run.call(cv::validateResizeCommon, b), refused ? kFail : 0u) << r.type << " " << r.error;
        EXPECT_EQ(errorOf(run), r.error);
    }
}

} // namespace

// Calls checkAxesValues directly, without an operation around it. The values are taken in order,
// each against the bound and the values before it, and the first failure ends the walk with a
// single line.
TEST(AxesValues, RangeThenFirstEarlierDuplicate) {
    CoreValidationRun run;
    // The checks are called directly here and not through run.call, so this step ties their lines
    // to this run.
    run.use();
    struct Case {
        std::vector<uint32_t> axes;
        // Exclusive limit: with a bound of 4 the value 3 passes and 4 fails. An empty list passes
        // even with a bound of 0.
        uint32_t bound;
        bool ok;
        std::string line; // after the operand's section and index
    };
    // In {1, 2, 1, 2} the value at index 2 repeats index 0, and the second 2 is not reported any
    // more. In {2, 9, 2} the 9 is met before the repeated 2, so the range message appears.
    const Case cases[] = {
        {{}, 0, true, ""},
        {{0, 3, 1}, 4, true, ""},
        {{4}, 4, false, " has incorrect Value 4.\n"},
        // Values read as unsigned: a huge one is out of range, printed as the %d the line has.
        {{0xFFFFFFFFu}, 4, false, " has incorrect Value -1.\n"},
        {{1, 2, 1, 2}, 4, false, "Duplicate value in axes 1 at indices 2 and 0.\n"},
        // The range rule of a later value comes after the duplicate rule of an earlier one.
        {{2, 2, 9}, 4, false, "Duplicate value in axes 2 at indices 1 and 0.\n"},
        {{2, 9, 2}, 4, false, " has incorrect Value 9.\n"},
    };
    for (const Case &c : cases) {
        // Sets the section name and, with the next call, the operand index that the range message
        // starts with; both have to be in place before the check runs.
        cv::beginSection(cv::kSectionParam);
        cv::nextOperand();
        // Reads the prefix from the same state the check uses, so the expected text does not
        // depend on how far the index has advanced.
        const std::string prefix = std::string(cv::sectionName()) + "[" + std::to_string(cv::currentIndex()) + "]";
        run.all(); // the section lines are not this case's
        // All cases share one run, so earlier errors are still listed. The count taken here lets a
        // case ask for no new line or for exactly one.
        const size_t before = run.lines(1).size();
        // For the empty list the count is 0 and data() may be a null pointer.
        EXPECT_EQ(cv::checkAxesValues(c.axes.data(), static_cast<uint32_t>(c.axes.size()), c.bound), c.ok);
        const auto errors = run.lines(1);
        if (c.ok) {
            EXPECT_EQ(errors.size(), before);
            // An accepted case has no line to compare, and back() could return the error of an
            // earlier case.
            continue;
        }
        // Stops the test if no line was added, because back() below needs a new one to look at.
        ASSERT_EQ(errors.size(), before + 1);
        // A duplicate message stands without the operand prefix, while a range message begins with
        // it. rfind with position 0 tests whether the text starts with the word.
        const std::string expected = c.line.rfind("Duplicate", 0) == 0 ? c.line : prefix + c.line;
        EXPECT_EQ(errors.back(), expected);
    }
}
