// The per-type core validators, each as a table of accepted and refused configurations.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "support/core_validation_run.h"

namespace cv = nyra::corevalidation;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// The status expected for a refusal, whether it comes back through the entry (validate) or from a
// validator invoked directly (call). An accepted configuration returns 0.
constexpr uint64_t kFail = 3110;
using Dims = std::vector<uint32_t>;
using Build = std::function<void(OpConfigBuilder &)>;

// Returns the last level-1 line, or an empty string when nothing was logged at that level. For a
// refusal that went through the entry, this is the entry's closing line, so the validator's own
// message has to be read from the front of lines(1) instead.
std::string errorOf(const CoreValidationRun &run) {
    const auto errors = run.lines(1);
    return errors.empty() ? std::string() : errors.back();
}

// A row through the entry: the validator's own line (the entry then adds "Op specific validation failed.\n")
// or "" for an accepted configuration, and how many warnings it drew.
struct Case {
    // Shown only in the trace of a failing row; it plays no part in the comparison.
    const char *what;
    // Receives a builder that already carries the type name and adds operands and parameters to
    // it. The order of those calls matters, because tensor IDs in the expected messages follow it.
    Build build;
    // Compared character for character, including the trailing newline. A few validators log a
    // line without one, so those rows leave it off on purpose.
    std::string error;
    // The count must match exactly. A row that leaves this at 0 therefore also asserts that the
    // configuration draws no warning.
    size_t warnings = 0;
};

// Runs each row with its own log and its own builder, so nothing carries over from the row before.
// The error lines are compared as a whole vector: a validator that reported a second problem after
// its first would fail the row even if the first message was right.
void runCases(const char *type, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        CoreValidationRun run;
        OpConfigBuilder b(type);
        c.build(b);
        const uint64_t status = run.validate(b);
        // The empty string doubles as the marker for acceptance, so a refusal that logs no message
        // of its own cannot be written as a row of this table.
        if (c.error.empty()) {
            EXPECT_EQ(status, 0u);
            EXPECT_TRUE(run.lines(1).empty());
        } else {
            EXPECT_EQ(status, kFail);
            EXPECT_EQ(run.lines(1), (std::vector<std::string>{c.error, "Op specific validation failed.\n"}));
        }
        // Checked for refused rows as well, so a warning logged before the refusal has to be
        // counted in the row.
        EXPECT_EQ(run.lines(2).size(), c.warnings);
    }
}

// Builds a configuration with one input and one output. The input is added first and so appears as
// tensor 1 in messages, the output as tensor 2. The dimension lists are captured by value because
// the returned function runs after this call has ended.
Build unary(Nyra_DataType_t in, Dims inDims, Nyra_DataType_t out, Dims outDims) {
    return [=](OpConfigBuilder &b) {
        b.input(in, inDims);
        b.output(out, outDims);
    };
}
// Adds the operands first and the parameters after them. An index such as Param[1] in a message is
// the slot the validator gives to a name, not the position in which the parameter was added: a
// lone keep_dims passed to Argmax leaves slot 0, the axis, reported as missing.
Build withParams(Build operands, Build params) {
    return [=](OpConfigBuilder &b) {
        operands(b);
        params(b);
    };
}

// Messages print these types as hexadecimal codes. In the expected texts below FLOAT_32 is 0x232,
// FLOAT_16 is 0x216, BOOL_8 is 0x508, INT_32 is 0x32, UINT_32 is 0x132 and UINT_8 is 0x108.
const auto F32 = NYRA_DATATYPE_FLOAT_32;
const auto F16 = NYRA_DATATYPE_FLOAT_16;
const auto BOOL8 = NYRA_DATATYPE_BOOL_8;
const auto I32 = NYRA_DATATYPE_INT_32;
const auto U32 = NYRA_DATATYPE_UINT_32;
const auto U8 = NYRA_DATATYPE_UINT_8;

// Pins the full sequence of step lines for an accepted Tanh, so adding, dropping or reordering a
// check in the validator or in a routine it uses shows up here even when the verdict stays the
// same.
TEST(TanhValidator, AValidConfigurationLogsTheStepsInOrder) {
    CoreValidationRun run(4);
    OpConfigBuilder b("Tanh");
    b.input(F32, {1, 8});
    b.output(F32, {1, 8});
    EXPECT_EQ(run.validate(b), 0u);
    // The rank line is expected twice, once before and once after the shape line. It is not a
    // copying slip, and removing one of the two makes the comparison fail.
    const std::vector<std::string> expected = {
        "Validating Op Type Tanh == Tanh.\n",
        "Validating Inputs.\n",
        "Validating Input[0] of ID 1.\n",
        "Validating Outputs.\n",
        "Validating Output[0] of ID 2.\n",
        "Validating tensor 1 and 2 have the same Datatype.\n",
        "Validating tensor 1 and 2 have the same Rank.\n",
        "Validating tensor 1 and 2 have the same Shape.\n",
        "Validating tensor 1 and 2 have the same Rank.\n",
        "Validating Params.\n",
    };
    EXPECT_EQ(run.lines(4), expected);
    // The comparison above sees level 4 alone. Matching the total count as well shows that no line
    // of another level, such as a warning, was logged beside the steps.
    EXPECT_EQ(run.lines().size(), expected.size());
}

// Each row starts from a valid Tanh and introduces one defect. The expected text begins at the
// step that failed: with a wrong version, the type line that was checked earlier is no longer in
// it. So text() is not the full log that lines() gives.
TEST(TanhValidator, TheContextHoldsTheFailingOperandsLines) {
    struct Row {
        const char *what;
        // Applied after the valid input and output have been added, which lets a row replace the
        // input in place or add a parameter on top.
        Build change;
        std::string text;
    };
    // In the version row the builder still holds one input and one output, yet the validator
    // counts 0 inputs. The null-array row is different: the count passes there and the failure is
    // reported for index 0.
    const Row rows[] = {
        {"type name", [](OpConfigBuilder &b) { b.setTypeName("Sigmoid"); },
         "Validating Op Type Sigmoid == Tanh.\nIncorrect Op Type Sigmoid. Expected Tanh.\n"},
        {"version 2", [](OpConfigBuilder &b) { b.setVersion(2); }, "Validating Inputs.\nWrong number of Inputs 0.\n"},
        {"null input array", [](OpConfigBuilder &b) { b.nullInputArray(); },
         "Received NULL for mandatory Input at index 0.\n"},
        {"null-typed input", [](OpConfigBuilder &b) { b.inputAt(0) = b.nullTensor(7); },
         "Validating Input[0] of ID 7.\nInput[0] of ID 7 was NULL but is mandatory.\n"},
        {"one parameter", [](OpConfigBuilder &b) { b.scalarU32("axis", 0); },
         "Validating Params.\nWrong number of Parameters 1.\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CoreValidationRun run(4);
        OpConfigBuilder b("Tanh");
        b.input(F32, {1, 8});
        b.output(F32, {1, 8});
        r.change(b);
        // Calling the validator directly leaves out the entry's closing line, so the text ends
        // with the validator's own message.
        EXPECT_EQ(run.call(cv::coreValidateTanh, b), kFail);
        EXPECT_EQ(run.text(), r.text);
    }
    // Through the entry the text ends with its closing line.
    CoreValidationRun run(4);
    // Here the null tensor is added as the input from the start. The ID 7 in the message is the
    // one handed to nullTensor, not one given by order of creation.
    OpConfigBuilder b("Tanh");
    b.input(b.nullTensor(7));
    b.output(F32, {1, 8});
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(
        run.text(),
        "Validating Input[0] of ID 7.\nInput[0] of ID 7 was NULL but is mandatory.\nOp specific validation failed.\n");
}

// These activations take one input, one output and no parameters, and share one table. An
// activation that gains a parameter or a rule of its own has to leave this list, since the rows
// expect identical messages from all of them.
TEST(ActivationValidators, ParametersAndOperands) {
    for (const char *type : {"Relu", "Relu1", "Relu6", "Sigmoid", "Tanh", "Gelu", "HardSwish"}) {
        runCases(
            type,
            {
                {"valid", unary(F32, {2, 3}, F32, {2, 3}), ""},
                {"one parameter",
                 withParams(unary(F32, {2, 3}, F32, {2, 3}), [](OpConfigBuilder &b) { b.scalarF32("alpha", 1.0f); }),
                 "Wrong number of Parameters 1.\n"},
                // The operands are reported first; the stray parameter is never reached.
                {"shape and parameter",
                 withParams(unary(F32, {2, 3}, F32, {2, 4}), [](OpConfigBuilder &b) { b.scalarF32("alpha", 1.0f); }),
                 "Tensor 1 and 2 have mismatching dimension at index 1. 3 != 4.\n"},
            });
    }
}

// Shows what counts as sparse when operands are mixed. A dynamic tensor is on the dense side: it
// is refused beside a sparse input and accepted beside an ordinary one.
TEST(ReluValidator, DenseOrSparseOperands) {
    runCases("Relu", {
                         {"sparse input, dense output",
                          [](OpConfigBuilder &b) {
                              b.input(b.sparse(b.tensor(F32, {4, 4})));
                              // The flags {0, 0} mark neither dimension as dynamic, so the shapes
                              // still agree at 4 by 4 and the mix of dense and sparse is the one
                              // thing left to refuse.
                              b.output(b.dynamic(b.tensor(F32, {4, 4}), {0, 0}));
                          },
                          "Inputs and outputs must be all dense or all sparse.\n"},
                         {"both sparse",
                          [](OpConfigBuilder &b) {
                              b.input(b.sparse(b.tensor(F32, {4, 4})));
                              b.output(b.sparse(b.tensor(F32, {4, 4})));
                          },
                          ""},
                         {"a version-1 tensor of the sparse format is dense",
                          [](OpConfigBuilder &b) {
                              // The format field is set by hand on a plain tensor. The row is
                              // accepted next to a dense output, which shows that the field alone
                              // does not make a version-1 tensor sparse; only tensors made with
                              // sparse() are treated that way here.
                              Nyra_Tensor_t t = b.tensor(F32, {4, 4});
                              t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_SPARSE;
                              b.input(t);
                              b.output(b.dynamic(b.tensor(F32, {4, 4}), {0, 0}));
                          },
                          ""},
                     });
}

// Both bounds are mandatory and must satisfy min_value <= max_value. Equal bounds pass, as 2.5 <=
// 2.5 holds, while 1 and -1 are refused. The bounds are printed with six decimals.
TEST(ReluMinMaxValidator, BoundsInOrder) {
    const auto bounds = [](float lo, float hi) {
        return withParams(unary(F32, {8}, F32, {8}), [=](OpConfigBuilder &b) {
            b.scalarF32("min_value", lo);
            b.scalarF32("max_value", hi);
        });
    };
    // Every ordered comparison with a NaN is false. The validator must therefore require that min
    // <= max holds; a test for min > max would be false for NaN and let both NaN rows through.
    const float nan = std::nanf("");
    runCases("ReluMinMax",
             {
                 {"0 to 6", bounds(0.0f, 6.0f), ""},
                 {"equal", bounds(2.5f, 2.5f), ""},
                 {"reversed", bounds(1.0f, -1.0f),
                  "Param min_value 1.000000 must not be greater than max_value -1.000000.\n"},
                 {"NaN low", bounds(nan, 1.0f), "Param min_value nan must not be greater than max_value 1.000000.\n"},
                 {"NaN high", bounds(1.0f, nan), "Param min_value 1.000000 must not be greater than max_value nan.\n"},
                 {"half-precision bound",
                  withParams(unary(F32, {8}, F32, {8}),
                             [](OpConfigBuilder &b) {
                                 b.scalarF32("min_value", 0.0f);
                                 // The last argument replaces the declared datatype of the scalar
                                 // while the value is still given as a float. The bound is refused
                                 // for its type, although 0 and 6 are in order.
                                 b.scalarF32("max_value", 6.0f, NYRA_DATATYPE_FLOAT_16);
                             }),
                  "Param[1] has incorrect Datatype 0x216.\n"},
                 {"second bound missing",
                  withParams(unary(F32, {8}, F32, {8}),
                             [](OpConfigBuilder &b) {
                                 b.scalarF32("min_value", 0.0f);
                                 // Two parameters are present, so the count check passes and the
                                 // failure comes from the lookup by name: nothing fills slot 1.
                                 // With a single bound, as in the next row, the count is refused
                                 // before any name is looked up.
                                 b.scalarF32("other", 6.0f);
                             }),
                  "Received NULL for mandatory Param at index 1.\n"},
                 {"one bound only",
                  withParams(unary(F32, {8}, F32, {8}), [](OpConfigBuilder &b) { b.scalarF32("min_value", 0.0f); }),
                  "Wrong number of Parameters 1.\n"},
             });
}

// The rows are collected in a vector because the accepted ones are generated in a loop. They cover
// signed and unsigned fixed point at 4, 8, 16 and 32 bits, all from a FLOAT_32 input.
TEST(QuantizeValidator, FixedPointOutputsOfTheInputsShape) {
    std::vector<Case> cases;
    for (Nyra_DataType_t out :
         {NYRA_DATATYPE_SFIXED_POINT_4, NYRA_DATATYPE_UFIXED_POINT_4, NYRA_DATATYPE_SFIXED_POINT_8,
          NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_SFIXED_POINT_16,
          NYRA_DATATYPE_UFIXED_POINT_32, NYRA_DATATYPE_SFIXED_POINT_32})
        cases.push_back({"fixed point", unary(F32, {2, 3}, out, {2, 3}), ""});
    // A plain 8-bit integer is refused although the 8-bit fixed-point types are accepted, so the
    // check goes by the kind of type and not by its width.
    cases.push_back(
        {"integer output", unary(F32, {2, 3}, NYRA_DATATYPE_INT_8, {2, 3}), "Output[0] has incorrect Datatype 0x8.\n"});
    // The trailing 1 is the warning count. A half-precision input is accepted with status 0 and no
    // error line, but one warning is logged.
    cases.push_back({"half-precision input warns", unary(F16, {2, 3}, NYRA_DATATYPE_UFIXED_POINT_8, {2, 3}), "", 1});
    // A scalar input is refused for its rank. This differs from IsInf, whose table accepts rank 0.
    cases.push_back({"rank 0", unary(F32, {}, NYRA_DATATYPE_UFIXED_POINT_8, {}), "Input[0] has incorrect Rank 0.\n"});
    // The output comes first in the shape lines.
    cases.push_back({"transposed shape", unary(F32, {2, 3}, NYRA_DATATYPE_UFIXED_POINT_8, {3, 2}),
                     "Tensor 2 and 1 have mismatching dimension at index 0. 3 != 2.\n"});
    // The operands are valid here, so the check of the parameter count is reached; a single stray
    // parameter is enough to be refused, whatever its name.
    cases.push_back({"a parameter",
                     withParams(unary(F32, {2}, NYRA_DATATYPE_UFIXED_POINT_8, {2}),
                                [](OpConfigBuilder &b) { b.scalarU32("axis", 0); }),
                     "Wrong number of Parameters 1.\n"});
    runCases("Quantize", cases);
}

// Both flags are optional and are found by name. When a name is not recognised, the message gives
// the number of recognised parameters and then the number supplied: a lone detect_nan yields found
// 0, expected 1.
TEST(IsInfValidator, FloatInputFlagsAndBooleanOutput) {
    runCases(
        "IsInf",
        {
            {"float", unary(F32, {4}, BOOL8, {4}), ""},
            {"half", unary(F16, {4}, BOOL8, {4}), ""},
            {"rank 0", unary(F32, {}, BOOL8, {}), ""},
            {"integer input", unary(I32, {4}, BOOL8, {4}), "Input[0] has incorrect Datatype 0x32.\n"},
            {"byte output", unary(F32, {4}, U8, {4}), "Output[0] has incorrect Datatype 0x108.\n"},
            {"both flags",
             withParams(unary(F32, {4}, BOOL8, {4}),
                        [](OpConfigBuilder &b) {
                            // The values differ on purpose: the validator accepts the flags in any
                            // such combination and checks their type. The next row passes the same
                            // name as a UINT_32 and is refused with 0x132.
                            b.scalarBool("detect_negative", true);
                            b.scalarBool("detect_positive", false);
                        }),
             ""},
            {"flag as an integer",
             withParams(unary(F32, {4}, BOOL8, {4}), [](OpConfigBuilder &b) { b.scalarU32("detect_negative", 1); }),
             "Param[0] has incorrect Datatype 0x132.\n"},
            {"unknown flag",
             withParams(unary(F32, {4}, BOOL8, {4}), [](OpConfigBuilder &b) { b.scalarBool("detect_nan", true); }),
             "Found incorrect number of found Parameters. Found 0 expected 1.\n"},
            {"shape", unary(F32, {4}, BOOL8, {5}), "Tensor 1 and 2 have mismatching dimension at index 0. 4 != 5.\n"},
        });
}

// The rows shared by the two operations come first, then what LogSoftmax adds, then dynamic
// shapes, which are tried on Softmax alone.
TEST(SoftmaxValidators, AxisBetaAndShapes) {
    // Rows built with this use a UINT_8 input and a FLOAT_32 output, so they also show that the
    // two types need not match. The rank is 2, which makes axis 1 the last valid value and axis 2
    // the first refused one.
    const auto params = [](Build p) { return withParams(unary(U8, {2, 10}, F32, {2, 10}), p); };
    // The shape and rank rows pass no parameters but keep their operand errors when run as
    // LogSoftmax, where the axis is mandatory. That works only while operands are checked before
    // the parameter count.
    const std::vector<Case> common = {
        {"no parameters", unary(F32, {2, 10}, F32, {2, 10}), ""},
        {"shape", unary(F32, {2, 10}, F32, {2, 11}),
         "Tensor 1 and 2 have mismatching dimension at index 1. 10 != 11.\n"},
        {"axis 1", params([](OpConfigBuilder &b) { b.scalarU32("axis", 1); }), ""},
        {"axis 2", params([](OpConfigBuilder &b) { b.scalarU32("axis", 2); }), "Param[0] has incorrect Value 2.\n"},
        {"signed axis", params([](OpConfigBuilder &b) { b.scalarI32("axis", 1); }),
         "Param[0] has incorrect Datatype 0x32.\n"},
        {"half beta", params([](OpConfigBuilder &b) {
             b.scalarU32("axis", 1);
             b.scalarF32("beta", 1.0f, F16);
         }),
         "Param[1] has incorrect Datatype 0x216.\n"},
        {"unknown parameter", params([](OpConfigBuilder &b) {
             b.scalarU32("axis", 1);
             b.scalarF32("gamma", 1.0f);
         }),
         "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
        {"rank 0", unary(F32, {}, F32, {}), "Input[0] has incorrect Rank 0.\n"},
    };
    // LogSoftmax runs the same routine, then requires the axis.
    std::vector<Case> logSoftmax = common;
    // Edits the first row by position, so "no parameters" has to stay at the top of the common
    // table. It is the one shared row whose outcome differs between the two operations.
    logSoftmax[0].error = "Wrong number of Parameters 0.\n";
    // One parameter is an acceptable count, so the refusal comes later, when slot 0 is found
    // empty. The value of beta is never the issue.
    logSoftmax.push_back({"beta alone", params([](OpConfigBuilder &b) { b.scalarF32("beta", 2.0f); }),
                          "Received NULL for mandatory Param at index 0.\n"});
    runCases("Softmax", common);
    runCases("LogSoftmax", logSoftmax);

    // Dynamic shapes (Softmax may carry them): both dynamic alike, or the static side refused.
    CoreValidationRun run;
    OpConfigBuilder both("Softmax");
    // The first dimension is flagged dynamic on both sides, so 4 against 9 is accepted. The second
    // is static on both sides and has to agree, as 10 does.
    both.input(both.dynamic(both.tensor(F32, {4, 10}), {1, 0}));
    both.output(both.dynamic(both.tensor(F32, {9, 10}), {1, 0}));
    EXPECT_EQ(run.validate(both), 0u);
    // The dimensions are equal this time. The refusal comes solely from the output being a plain
    // tensor while the input has a dynamic dimension.
    OpConfigBuilder one("Softmax");
    one.input(one.dynamic(one.tensor(F32, {4, 10}), {1, 0}));
    one.output(F32, {4, 10});
    EXPECT_EQ(run.validate(one), kFail);
    // errorOf gives the last line, which is the entry's; the reason is the first line. This check
    // is written out by hand instead of as a row because it does not pin how many lines lie
    // between the two.
    EXPECT_EQ(errorOf(run), "Op specific validation failed.\n");
    // The space before the newline is part of the logged text and has to stay.
    EXPECT_EQ(run.lines(1).at(0), "Tensor does not have any dynamic dimensions. \n");
}

// A run at level 5 also keeps the line that announces the check for a mandatory parameter. The
// lines of all levels are read together, so their relative order is tested as well.
TEST(LogSoftmaxValidator, TheAxisLineAtDebugLevel) {
    CoreValidationRun run(5);
    OpConfigBuilder b("LogSoftmax");
    b.input(F32, {2, 10});
    b.scalarU32("axis", 1);
    b.output(F32, {2, 10});
    EXPECT_EQ(run.validate(b), 0u);
    const auto lines = run.lines();
    // Stops the test when fewer than two lines exist. Without it, size() - 2 would wrap around to
    // a huge unsigned index and read outside the vector.
    ASSERT_GE(lines.size(), 2u);
    // Only the last two lines are pinned, so steps may be added earlier in the sequence, but any
    // line logged after the axis check makes this fail.
    EXPECT_EQ(lines[lines.size() - 2], "Validating mandatory param axis present.\n");
    EXPECT_EQ(lines.back(), "Validating Param[0]: axis.\n");
}

// The expected output is the input's shape with the axis removed, or set to 1 when keep_dims is
// true. For {2, 3, 4} and axis 1 that is {2, 4} or {2, 1, 4}. A rank-1 input never reduces to rank
// 0: {5} gives {1} with or without keep_dims.
TEST(ArgReduceValidators, AxisKeepDimsAndOutputDimensions) {
    // The output type defaults to INT_32, which is accepted without a warning, so rows about
    // shapes need not mention it. FLOAT_32 is accepted with one warning.
    const auto arg = [](Dims in, Dims out, Build params, Nyra_DataType_t outType = I32) {
        return withParams(unary(F32, in, outType, out), params);
    };
    // Passes the axis alone, which has to act like keep_dims set to false; the table has a row
    // with each form, both expecting {2, 4}.
    const auto axis = [](uint32_t a) { return [=](OpConfigBuilder &b) { b.scalarU32("axis", a); }; };
    const auto axisKeep = [](uint32_t a, bool keep) {
        return [=](OpConfigBuilder &b) {
            b.scalarU32("axis", a);
            b.scalarBool("keep_dims", keep);
        };
    };
    // In the 224 row, axis 2 removes the second 224 and leaves [1, 224, 3]. The given output drops
    // the last dimension instead, and since both have rank 3, only comparing the values catches
    // it. The range row uses axis 3 on a rank-3 input, the first value outside 0 to 2.
    const std::vector<Case> cases = {
        {"drop axis", arg({2, 3, 4}, {2, 4}, axis(1)), ""},
        {"keep axis", arg({2, 3, 4}, {2, 1, 4}, axisKeep(1, true)), ""},
        {"keep false", arg({2, 3, 4}, {2, 4}, axisKeep(1, false)), ""},
        {"rank 1", arg({5}, {1}, axis(0)), ""},
        {"rank 1 kept", arg({5}, {1}, axisKeep(0, true)), ""},
        {"kept where dropped", arg({2, 3, 4}, {2, 4}, axisKeep(1, true)),
         "Incorrect output[0] dimensions. Expected [2, 1, 4] but got [2, 4].\n"},
        {"224", arg({1, 224, 224, 3}, {1, 224, 224}, axis(2)),
         "Incorrect output[0] dimensions. Expected [1, 224, 3] but got [1, 224, 224].\n"},
        {"axis out of range", arg({2, 3, 4}, {2, 3}, axis(3)), "Param[0] has incorrect Value 3.\n"},
        {"signed axis", arg({2, 3, 4}, {2, 4}, [](OpConfigBuilder &b) { b.scalarI32("axis", 1); }),
         "Param[0] has incorrect Datatype 0x32.\n"},
        {"float output warns", arg({2, 3, 4}, {2, 4}, axis(1), F32), "", 1},
        {"unsigned output", arg({2, 3, 4}, {2, 4}, axis(1), U32), ""},
        {"no axis", arg({2, 3, 4}, {2, 4}, [](OpConfigBuilder &b) { b.scalarBool("keep_dims", true); }),
         "Received NULL for mandatory Param at index 0.\n"},
        {"three parameters",
         arg({2, 3, 4}, {2, 4},
             [](OpConfigBuilder &b) {
                 b.scalarU32("axis", 1);
                 b.scalarBool("keep_dims", true);
                 // With three parameters the count alone is refused, so the unknown name x is
                 // never reported. The row after this one has two parameters, passes the count and
                 // fails on the name: one recognised out of two.
                 b.scalarU32("x", 0);
             }),
         "Wrong number of Parameters 3.\n"},
        {"unknown second",
         arg({2, 3, 4}, {2, 4},
             [](OpConfigBuilder &b) {
                 b.scalarU32("axis", 1);
                 b.scalarU32("x", 0);
             }),
         "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
    };
    runCases("Argmax", cases);
    runCases("Argmin", cases);
}

// The groups of the binary operation codes, as the code table gives them.
enum class Group { Numerical, Logical, Comparison };
// Sorts a code into the group whose type rules apply. Codes not listed fall into Numerical, which
// below 20 leaves 0, 2, 4, 5, 10 to 13 and 16 to 18. Code 16 is in that group too, but its freedom
// to mix input types is handled where the rows are built.
Group binaryGroup(uint32_t code) {
    switch (code) {
    case 1:
    case 15:
    case 19:
        return Group::Logical;
    case 3:
    case 6:
    case 7:
    case 8:
    case 9:
    case 14:
        return Group::Comparison;
    default:
        return Group::Numerical;
    }
}

// Tries the same operand types on each code, with the expected message chosen by group. A new code
// needs its group above, a higher loop limit and a new first refused value in the table that
// follows.
TEST(ElementWiseBinaryValidator, EveryCodeByItsGroup) {
    const auto binary = [](uint32_t code, Nyra_DataType_t a, Nyra_DataType_t b, Nyra_DataType_t o) -> Build {
        // The shapes {3, 1} and {4} broadcast to {3, 4}: the second is read as {1, 4}, and each 1
        // stretches to the other side. Shapes therefore always agree here and a refusal comes from
        // the types. The operation is added before the tensors, yet they are still numbered 1, 2
        // and 3.
        return [=](OpConfigBuilder &c) {
            c.scalarU32("operation", code);
            c.input(a, {3, 1});
            c.input(b, {4});
            c.output(o, {3, 4});
        };
    };
    const std::string mismatch12 = "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x32.\n";
    for (uint32_t code = 0; code < 20; ++code) {
        const Group g = binaryGroup(code);
        // Built anew for each code, because both the expected text and the warning count depend on
        // the code and its group.
        std::vector<Case> cases;
        // Mixed float and integer inputs: only power may mix; logical codes refuse float inputs.
        cases.push_back({"float and integer", binary(code, F32, I32, F32),
                         g == Group::Logical
                             ? "input[0] has incorrect Datatype 0x232 which is not supported by Logical "
                               "Operations.\n"
                         : code == 16 ? ""
                                      : mismatch12});
        cases.push_back({"booleans", binary(code, BOOL8, BOOL8, BOOL8), ""});
        // The first input is boolean, so a logical code passes it and names input[1]. For code 16
        // the inputs may differ, and the output matches the first input, so nothing is left to
        // refuse.
        cases.push_back({"boolean and half", binary(code, BOOL8, F16, BOOL8),
                         g == Group::Logical
                             ? "input[1] has incorrect Datatype 0x216 which is not supported by Logical Operations.\n"
                         : code == 16 ? ""
                                      : "Tensor 1 and 2 have mismatching datatypes. 0x508 != 0x216.\n"});
        // Each group treats the output differently. Numerical codes need the type of the first
        // input, logical codes refuse FLOAT_32, and comparison codes accept it with one warning.
        cases.push_back({"float output of boolean inputs", binary(code, BOOL8, BOOL8, F32),
                         g == Group::Numerical ? "Tensor 1 and 3 have mismatching datatypes. 0x508 != 0x232.\n"
                         : g == Group::Logical
                             ? "output[0] has incorrect Datatype 0x232 which is not supported by Logical Operations.\n"
                             : "",
                         g == Group::Comparison ? 1u : 0u});
        // Half precision on the output of a logical code passes without a warning, while the same
        // type on one of its inputs is refused in the row above. The two checks must not be merged
        // into one list of types.
        cases.push_back({"half output of boolean inputs", binary(code, BOOL8, BOOL8, F16),
                         g == Group::Numerical ? "Tensor 1 and 3 have mismatching datatypes. 0x508 != 0x216.\n" : "",
                         g == Group::Comparison ? 1u : 0u});
        // A logical code breaks the rules on both sides here, and the message names input[0],
        // since inputs are checked before the output.
        cases.push_back({"unsigned output of float inputs", binary(code, F32, F32, U32),
                         g == Group::Logical
                             ? "input[0] has incorrect Datatype 0x232 which is not supported by Logical Operations.\n"
                         : g == Group::Numerical ? "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x132.\n"
                                                 : "",
                         g == Group::Comparison ? 1u : 0u});
        // Rows run one at a time so that the code can be added to the trace. A failure then shows
        // the code, the operation type and the row's label together.
        for (Case &c : cases) {
            SCOPED_TRACE("code " + std::to_string(code));
            runCases("ElementWiseBinary", {c});
        }
    }
    runCases("ElementWiseBinary", {
                                      {"code 20", binary(20, F32, F32, F32), "Param[0] has incorrect Value 20.\n"},
                                      {"signed code",
                                       [](OpConfigBuilder &b) {
                                           b.scalarI32("operation", 0);
                                           b.input(F32, {2});
                                           b.input(F32, {2});
                                           b.output(F32, {2});
                                       },
                                       "Param[0] has incorrect Datatype 0x32.\n"},
                                      {"no parameter", unary(F32, {2}, F32, {2}), "Wrong number of Parameters 0.\n"},
                                      {"broadcast refused",
                                       [](OpConfigBuilder &b) {
                                           // Two dimensions can be broadcast when they are equal
                                           // or when one of them is 1. At index 0 the inputs have
                                           // 2 and 4, so neither rule applies.
                                           b.scalarU32("operation", 0);
                                           b.input(F32, {2, 3});
                                           b.input(F32, {4, 3});
                                           b.output(F32, {4, 3});
                                       },
                                       "Dimension at index 0 cannot be broadcast between in[0] (2) and in[1] (4).\n"},
                                      {"output shape",
                                       [](OpConfigBuilder &b) {
                                           // Code 8 is a comparison, so the BOOL_8 output passes
                                           // the type check and the shape is what gets tested. {3,
                                           // 1} and {4} give [3, 4], and the output has 1 where 4
                                           // is expected.
                                           b.scalarU32("operation", 8);
                                           b.input(F32, {3, 1});
                                           b.input(F32, {4});
                                           b.output(BOOL8, {3, 1});
                                       },
                                       "Out[0] has incorrect dimension at index 1. Expected 4 but got 1.\n"},
                                  });
}

// Code 9 is the one logical operation among codes 0 to 15; the rest are numerical. The two kinds
// mirror each other for BOOL_8 and FLOAT_32, while half precision is accepted by both, with a
// warning for the logical one.
TEST(ElementWiseUnaryValidator, EveryCodeWithBooleanAndFloatInputs) {
    // Input and output share one type, so a row is decided by the rule for that type and not by a
    // mismatch between operands.
    const auto unaryOp = [](uint32_t code, Nyra_DataType_t t) -> Build {
        return [=](OpConfigBuilder &b) {
            b.input(t, {2, 2});
            b.scalarU32("operation", code);
            b.output(t, {2, 2});
        };
    };
    for (uint32_t code = 0; code < 16; ++code) {
        const bool logical = code == 9;
        runCases(
            "ElementWiseUnary",
            {
                {"boolean", unaryOp(code, BOOL8),
                 logical ? ""
                         : "input[0] has incorrect Datatype 0x508 which is not supported by Numerical Operations.\n"},
                {"float", unaryOp(code, F32),
                 logical ? "input[0] has incorrect Datatype 0x232 which is not supported by Logical Operations.\n"
                         : ""},
                {"half", unaryOp(code, F16), "", logical ? 1u : 0u},
            });
    }
    // Written outside the table because a row can compare only the number of warnings, and here
    // the text of the warning matters too.
    CoreValidationRun run;
    OpConfigBuilder b("ElementWiseUnary");
    unaryOp(9, U8)(b);
    EXPECT_EQ(run.validate(b), 0u);
    EXPECT_EQ(run.lines(2), std::vector<std::string>{"Param[0] has Datatype 0x108.\n"});
    runCases("ElementWiseUnary", {{"code 16", unaryOp(16, F32), "Param[0] has incorrect Value 16.\n"}});
}

// Checks which optional parameters go with which operation. Names in the messages tie code 0 to
// ELU, 2 to HARD_SIGMOID, 5 to RELU_MIN_MAX and 7 to SOFTPLUS.
TEST(ElementWiseNeuronValidator, CodesAndTheirParameters) {
    const auto neuron = [](uint32_t code, std::vector<std::pair<const char *, float>> params) -> Build {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {2, 2});
            b.scalarU32("operation", code);
            for (const auto &p : params)
                b.scalarF32(p.first, p.second);
            b.output(F32, {2, 2});
        };
    };
    // The same message covers three situations: code 5 with no bound, with the maximum alone and
    // with the minimum alone.
    const std::string pair = "min_value and max_value must be provided when operation is set to RELU_MIN_MAX.\n";
    std::vector<Case> cases;
    // Codes 0 to 8 are accepted with no further parameter, except code 5, which cannot work
    // without its two bounds.
    for (uint32_t code = 0; code < 9; ++code)
        cases.push_back({"operation alone", neuron(code, {}), code == 5 ? pair : ""});
    const float nan = std::nanf("");
    // alpha belongs to codes 0 and 2, beta to 2 and 7, threshold to 7, and the bounds to 5. beta
    // must be above 0 for code 7 alone, and NaN fails that test as well. The row with the maximum
    // listed before the minimum is accepted, so the bounds are matched by name. Four parameters
    // are refused by count before the threshold is found to be out of place.
    const std::vector<Case> more = {
        {"ELU alpha", neuron(0, {{"alpha", 1.0f}}), ""},
        {"HARD_SIGMOID alpha and beta", neuron(2, {{"alpha", 0.2f}, {"beta", 0.5f}}), ""},
        {"alpha elsewhere", neuron(1, {{"alpha", 1.0f}}),
         "Param alpha was provided when param operation was not set to ELU or HARD_SIGMOID.\n"},
        {"beta elsewhere", neuron(3, {{"beta", 1.0f}}),
         "Param beta was provided when param operation was not set to HARD_SIGMOID or SOFTPLUS.\n"},
        {"SOFTPLUS beta 0", neuron(7, {{"beta", 0.0f}}), "SOFTPLUS operation beta value: 0.000000 must be > 0.\n"},
        {"SOFTPLUS beta NaN", neuron(7, {{"beta", nan}}), "SOFTPLUS operation beta value: nan must be > 0.\n"},
        {"HARD_SIGMOID beta 0 is any value", neuron(2, {{"beta", 0.0f}}), ""},
        {"SOFTPLUS threshold alone", neuron(7, {{"threshold", 20.0f}}), ""},
        {"threshold elsewhere", neuron(0, {{"threshold", 20.0f}}),
         "Param threshold was provided when param operation was not set to SOFTPLUS.\n"},
        {"min elsewhere", neuron(4, {{"min_value", 0.0f}}),
         "Param min_value was provided when param operation was not set to RELU_MIN_MAX.\n"},
        {"max elsewhere", neuron(4, {{"max_value", 0.0f}}),
         "Param max_value was provided when param operation was not set to RELU_MIN_MAX.\n"},
        {"max alone", neuron(5, {{"max_value", 6.0f}}), pair},
        {"min alone", neuron(5, {{"min_value", 0.0f}}), pair},
        {"both in order", neuron(5, {{"max_value", 6.0f}, {"min_value", 0.0f}}), ""},
        {"both reversed", neuron(5, {{"min_value", 6.0f}, {"max_value", 0.0f}}),
         "Minimum value 6 is not less than or equal to Maximum value 0.\n"},
        // The bounds print as integers; NaN and values beyond the integer range print saturated.
        {"NaN bound", neuron(5, {{"min_value", nan}, {"max_value", 1.0f}}),
         "Minimum value 0 is not less than or equal to Maximum value 1.\n"},
        {"huge bounds", neuron(5, {{"min_value", 1e20f}, {"max_value", -1e20f}}),
         "Minimum value 2147483647 is not less than or equal to Maximum value -2147483648.\n"},
        {"code 9", neuron(9, {}), "Param[0] has incorrect Value 9.\n"},
        {"four parameters", neuron(2, {{"alpha", 1.0f}, {"beta", 1.0f}, {"threshold", 1.0f}}),
         "Wrong number of Parameters 4.\n"},
        {"unknown parameter", neuron(1, {{"gamma", 1.0f}}),
         "Found incorrect number of found Parameters. Found 1 expected 2.\n"},
        {"integer alpha",
         [](OpConfigBuilder &b) {
             b.input(F32, {2});
             b.scalarU32("operation", 0);
             // alpha is allowed for operation 0, so the name passes and the refusal is about its
             // type, reported for slot 1.
             b.scalarU32("alpha", 1);
             b.output(F32, {2});
         },
         "Param[1] has incorrect Datatype 0x132.\n"},
        {"no operation", unary(F32, {2}, F32, {2}), "Wrong number of Parameters 0.\n"},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    runCases("ElementWiseNeuron", cases);
}

// Covers rules that single operations add to the shared checks, and places where related
// operations deliberately answer differently, such as Subtract and Power on mixed input types.
TEST(ElementWiseValidators, OwnRulesAfterTheSharedRoutines) {
    // Tensors are numbered in the order first input, second input, output, which is what the
    // numbers in the mismatch messages refer to.
    const auto two = [](Nyra_DataType_t a, Dims da, Nyra_DataType_t b, Dims db, Nyra_DataType_t o, Dims d0) -> Build {
        return [=](OpConfigBuilder &c) {
            c.input(a, da);
            c.input(b, db);
            c.output(o, d0);
        };
    };
    // Integers are accepted and both float types refused. These messages end without a newline,
    // unlike most others, and the rows match that.
    runCases("ElementWiseMod",
             {
                 {"integer", two(I32, {4}, I32, {4}, I32, {4}), ""},
                 {"half", two(F16, {4}, F16, {4}, F16, {4}), "Input[0] has incorrect data type 0x216."},
                 {"float", two(F32, {4}, F32, {4}, F32, {4}), "Input[0] has incorrect data type 0x232."},
             });
    runCases("ElementWiseSubtract", {
                                        {"same types", two(F32, {2, 4}, F32, {4}, F32, {2, 4}), ""},
                                        {"input types differ", two(F32, {2, 4}, F16, {4}, F32, {2, 4}),
                                         "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"},
                                    });
    // A FLOAT_32 and an INT_32 input are accepted together here, in line with code 16 of
    // ElementWiseBinary; Subtract refuses inputs of different types.
    runCases("ElementWisePower", {{"input types may differ", two(F32, {2, 4}, I32, {4}, F32, {2, 4}), ""}});
    runCases("ElementWiseAdd", {
                                   {"dense", two(F32, {4}, F32, {4}, F32, {4}), ""},
                                   {"sparse output",
                                    [](OpConfigBuilder &b) {
                                        b.input(F32, {4, 4});
                                        b.input(F32, {4, 4});
                                        b.output(b.sparse(b.tensor(F32, {4, 4})));
                                    },
                                    "Inputs and outputs must be all dense or all sparse.\n"},
                                   {"sparse format of version 1",
                                    [](OpConfigBuilder &b) {
                                        b.input(F32, {4, 4});
                                        b.input(F32, {4, 4});
                                        Nyra_Tensor_t t = b.tensor(F32, {4, 4});
                                        // As with Relu, setting the format field on a plain tensor
                                        // leaves it dense, so it can stand beside two dense
                                        // inputs. The row above uses sparse() for the output and
                                        // is refused.
                                        t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_SPARSE;
                                        b.output(t);
                                    },
                                    ""},
                                   {"dynamic",
                                    [](OpConfigBuilder &b) {
                                        // The first dimension is flagged dynamic on the input and
                                        // the output, so 16 against 32 is accepted. The static 8
                                        // agrees in all three tensors, and the second input
                                        // broadcasts with its leading 1.
                                        b.input(b.dynamic(b.tensor(F32, {16, 8}), {1, 0}));
                                        b.input(F32, {1, 8});
                                        b.output(b.dynamic(b.tensor(F32, {32, 8}), {1, 0}));
                                    },
                                    ""},
                               });
    // Shapes are aligned from the right: {3, 1} is read as {1, 3, 1}, and with {2, 1, 4} it gives
    // {2, 3, 4}. A wrong output is reported with both full shapes, where ElementWiseBinary names a
    // single index.
    runCases("ElementWiseLess",
             {
                 {"broadcast", two(F32, {2, 1, 4}, F32, {3, 1}, BOOL8, {2, 3, 4}), ""},
                 {"refused", two(F32, {2, 3}, F32, {4, 3}, BOOL8, {4, 3}),
                  "Dimension at index 0 cannot be broadcast between input[0] (2) and input[1] (4).\n"},
                 {"wrong output", two(F32, {2, 1, 4}, F32, {3, 1}, BOOL8, {2, 1, 4}),
                  "Output[0] has incorrect dimensions [2, 1, 4]. Expected dimensions [2, 3, 4].\n"},
             });
    // The inputs {2, 3} and {4, 3}, which ElementWiseLess refuses, are accepted here even with a
    // {9, 9} output.
    runCases("ElementWiseEqual", {{"dimensions not compared", two(F32, {2, 3}, F32, {4, 3}, BOOL8, {9, 9}), ""}});
    // UINT_32 is used for both the input and the output, and the configuration is accepted with
    // two warnings. BOOL_8 on both draws none.
    runCases("ElementWiseNot", {
                                   {"unsigned warns twice", unary(U32, {3}, U32, {3}), "", 2},
                                   {"boolean", unary(BOOL8, {3}, BOOL8, {3}), ""},
                                   {"shape", unary(BOOL8, {3}, BOOL8, {4}),
                                    "Tensor 1 and 2 have mismatching dimension at index 0. 3 != 4.\n"},
                               });
    // The condition is input[0] and the two value tensors are input[1] and input[2], which is how
    // the messages below number them.
    const auto select = [](Dims c, Dims x, Dims y, Dims o) -> Build {
        return [=](OpConfigBuilder &b) {
            b.input(BOOL8, c);
            b.input(F32, x);
            b.input(F32, y);
            b.output(F32, o);
        };
    };
    // In each of the three refused broadcasts exactly one pair of inputs clashes. With {2, 5}, {4,
    // 1} and {1, 5}, only 2 against 4 between the first two fails, so the message shows that this
    // pair is checked. In the padded row, {5} and {1} are read as {1, 5} and {1, 1}, which with
    // {4, 1} gives {4, 5}.
    runCases("ElementWiseSelect",
             {
                 {"three-way broadcast", select({1, 5}, {4, 1}, {4, 5}, {4, 5}), ""},
                 {"ranks padded", select({5}, {4, 1}, {1}, {4, 5}), ""},
                 {"output rank", select({1, 5}, {4, 1}, {4, 5}, {1, 4, 5}),
                  "Expected output[0] rank to be max(2, 2, 2) but was 3.\n"},
                 {"output dims", select({1, 5}, {4, 1}, {4, 5}, {4, 4}),
                  "Output[0] has incorrect dimensions [4, 4]. Expected dimensions [4, 5].\n"},
                 {"condition and first", select({2, 5}, {4, 1}, {1, 5}, {4, 5}),
                  "Dimension at index 0 cannot be broadcast between input[0] (2) and input[1] (4).\n"},
                 {"condition and second", select({2, 5}, {1, 1}, {4, 5}, {4, 5}),
                  "Dimension at index 0 cannot be broadcast between input[0] (2) and input[2] (4).\n"},
                 {"first and second", select({1, 5}, {3, 1}, {4, 5}, {4, 5}),
                  "Dimension at index 0 cannot be broadcast between input[1] (3) and input[2] (4).\n"},
                 {"two inputs", two(BOOL8, {2}, F32, {2}, F32, {2}), "Wrong number of Inputs 2.\n"},
             });
    const auto softplus = [](std::vector<std::pair<const char *, float>> params) -> Build {
        return [=](OpConfigBuilder &b) {
            b.input(F32, {4});
            for (const auto &p : params)
                b.scalarF32(p.first, p.second);
            b.output(F32, {4});
        };
    };
    // Both parameters are optional, and beta must be above 0 when given. A third parameter fails
    // on the count, a single unknown one on its name. The beta message has no newline at its end.
    runCases("ElementWiseSoftplus", {
                                        {"no parameters", softplus({}), ""},
                                        {"beta and threshold", softplus({{"beta", 1.0f}, {"threshold", 20.0f}}), ""},
                                        {"beta 0", softplus({{"beta", 0.0f}}), "Beta value: 0.000000 must be > 0"},
                                        {"unknown third", softplus({{"beta", 1.0f}, {"threshold", 20.0f}, {"x", 1.0f}}),
                                         "Wrong number of Parameters 3.\n"},
                                        {"unknown", softplus({{"x", 1.0f}}),
                                         "Found incorrect number of found Parameters. Found 0 expected 1.\n"},
                                    });
    // alpha is the one parameter Elu takes; with a second one the count is refused before its name
    // matters.
    runCases("Elu",
             {
                 {"alpha",
                  withParams(unary(F32, {4}, F32, {4}), [](OpConfigBuilder &b) { b.scalarF32("alpha", 1.0f); }), ""},
                 {"two parameters",
                  withParams(unary(F32, {4}, F32, {4}),
                             [](OpConfigBuilder &b) {
                                 b.scalarF32("alpha", 1.0f);
                                 b.scalarF32("beta", 1.0f);
                             }),
                  "Wrong number of Parameters 2.\n"},
             });
}

// The count_pad_for_edges flag is optional and sits in slot 4, although only three other
// parameters are supplied. The index in the message is therefore the validator's slot, not the
// position in the list.
TEST(PoolingValidators, AveragePoolsResumeAtIndexFour) {
    for (const char *type : {"PoolAvg2d", "PoolAvg3d"}) {
        // Character 7 of the type name is the digit after "PoolAvg", so this holds only for names
        // spelled like the two in the loop.
        const bool threeD = type[7] == '3';
        // Each spatial size follows from (4 - 2) / 2 + 1 = 2, with filter 2, stride 2 and no
        // padding. The padding tensor holds two values for each spatial dimension: 4 values as {2,
        // 2} in 2d and 6 as {3, 2} in 3d.
        const auto build = [threeD](OpConfigBuilder &b) {
            b.input(F32, threeD ? Dims{1, 4, 4, 4, 2} : Dims{1, 4, 4, 2});
            b.tensorU32("filter_size", threeD ? Dims{2, 2, 2} : Dims{2, 2});
            b.tensorU32("stride", threeD ? Dims{2, 2, 2} : Dims{2, 2});
            b.tensorU32("pad_amount", threeD ? Dims{0, 0, 0, 0, 0, 0} : Dims{0, 0, 0, 0},
                        threeD ? Dims{3, 2} : Dims{2, 2});
            b.output(F32, threeD ? Dims{1, 2, 2, 2, 2} : Dims{1, 2, 2, 2});
        };
        CoreValidationRun run(4);
        OpConfigBuilder b(type);
        build(b);
        // The scalar is built by hand to carry a UINT_8 where a boolean is required. It starts
        // zeroed, so just the type and the matching value are set.
        Nyra_Scalar_t s{};
        s.dataType = U8;
        s.uint8Value = 1;
        b.scalar("count_pad_for_edges", s);
        EXPECT_EQ(run.validate(b), kFail) << type;
        EXPECT_EQ(run.text(), "Validating Param[4]: count_pad_for_edges.\nParam[4] has incorrect Datatype 0x108.\n"
                              "Op specific validation failed.\n");
        OpConfigBuilder ok(type);
        build(ok);
        EXPECT_EQ(run.validate(ok), 0u);
        // The flag is added to the builder that has just been accepted, so the two checks differ
        // in this parameter alone: left out, then present as a boolean.
        ok.scalarBool("count_pad_for_edges", false);
        EXPECT_EQ(run.validate(ok), 0u);
    }
}

// Compares L2Pool2d with the shared 2d routine instead of fixed messages, so a change to the
// routine's wording needs no change here.
TEST(PoolingValidators, L2PoolAnswersAsThe2dRoutineOnce) {
    // With filter 3 and stride 2, an input of 5 gives (5 - 3) / 2 + 1 = 2, so the first pair fits.
    // The others have a height of 3 in the output, an input of rank 3, and an input of 2 that is
    // smaller than the filter.
    const std::vector<std::pair<Dims, Dims>> shapes = {{{1, 5, 5, 3}, {1, 2, 2, 3}},
                                                       {{1, 5, 5, 3}, {1, 3, 2, 3}},
                                                       {{1, 5, 5}, {1, 2, 2, 3}},
                                                       {{1, 2, 2, 3}, {1, 1, 1, 3}}};
    for (const auto &s : shapes) {
        CoreValidationRun run;
        OpConfigBuilder b("L2Pool2d");
        b.input(F32, s.first);
        b.tensorU32("filter_size", {3, 3});
        b.tensorU32("stride", {2, 2});
        b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
        b.output(F32, s.second);
        const uint64_t shared = run.call(cv::validatePool2dCommon, b);
        const auto sharedErrors = run.lines(1);
        // The same run serves both calls, so the next comparison relies on lines(1) starting over
        // with each call; otherwise a refused shape would show its message twice.
        EXPECT_EQ(run.call(cv::coreValidateL2Pool2d, b), shared);
        EXPECT_EQ(run.lines(1), sharedErrors);
        // Guards against the routine being run twice for one configuration, which would log the
        // same refusal a second time.
        EXPECT_LE(sharedErrors.size(), 1u);
    }
}

} // namespace
