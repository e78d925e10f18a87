// The backend validators' frame through the validators that run it, and the helpers they share.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "nyra/validation/ValidatorFrame.h"
#include "support/backend_validation_run.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;

namespace {

// The status that the refused cases in these tests expect; an accepted configuration returns 0.
constexpr uint64_t kFail = 3110;
using namespace support::backend_lines;

// Builds the whole logged line with its leading space and newline, because the tests compare lines
// exactly. The bracketed number is fixed text; only the rank varies.
std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}

// Matches a complete line, newline included, at any position, so it proves that a line was logged
// but not when.
bool hasLine(const std::vector<std::string> &lines, const std::string &line) {
    for (const auto &l : lines)
        if (l == line) return true;
    return false;
}

// A quantized Argmax that every rule accepts: UFIXED_POINT_8 [1,2,3,4] to INT_32 [1,2,3].
void argmax(OpConfigBuilder &b) {
    // The Cast cases borrow these tensors too. What they test is decided by the version or the
    // parameters, before the tensor types could matter.
    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 3, 4});
    b.output(NYRA_DATATYPE_INT_32, {1, 2, 3});
}

// One table-driven case. build fills the builder, patch then edits the finished configuration, and
// the result is compared with status, errors and first.
struct FrameCase {
    const char *what;
    nv::OpValidatorFn validator;
    const char *type;
    std::function<void(OpConfigBuilder &)> build;
    std::function<void(Nyra_OpConfig_t &)> patch; // on the laid-out record, where the builder cannot say it
    uint64_t status;
    // Compared as a whole and in order, so an empty list demands that the run logs no level-1
    // line.
    std::vector<std::string> errors;     // the level-1 lines
    // Only a prefix of the full log is compared. The default empty list matches any log, so a case
    // that leaves it out makes no claim about order.
    std::vector<std::string> first = {}; // the run's first lines, where they matter
};

TEST(BackendFrame, EdgeCasesThroughTheValidators) {
    const auto none = [](Nyra_OpConfig_t &) {};
    // Starts from the accepted Argmax and applies one change, so a refusal can come only from that
    // change. The inner lambda copies change because it is called after argmaxWith has returned.
    const auto argmaxWith = [](std::function<void(OpConfigBuilder &)> change) {
        return [change](OpConfigBuilder &b) {
            argmax(b);
            change(b);
        };
    };
    std::vector<FrameCase> cases = {
        {"version 2: the null line whatever the parameters",
         nv::validateCast,
         "Cast",
         [](OpConfigBuilder &b) {
             // The parameter alone would draw Cast's parameter refusal, as a later case shows.
             // Getting the null line here instead proves that the version is judged before the
             // parameters are counted.
             argmax(b);
             b.scalarU32("x", 1);
             b.setVersion(2);
         },
         none,
         kFail,
         {kNull},
         {" <V> check for mandatory input\n", kNull}},
        {"input count 0 over an array",
         nv::validateArgmax,
         "Argmax",
         argmax,
         [](Nyra_OpConfig_t &c) { c.v1.numOfInputs = 0; },
         kFail,
         {kNull},
         {" <V> check for mandatory input\n", kNull}},
        {"input count 3 over a null array",
         nv::validateArgmax,
         "Argmax",
         argmaxWith([](OpConfigBuilder &b) { b.nullInputArray(3); }),
         none,
         kFail,
         {kNull}},
        {"output count 0 over an array",
         nv::validateArgmax,
         "Argmax",
         argmax,
         [](Nyra_OpConfig_t &c) { c.v1.numOfOutputs = 0; },
         kFail,
         {kNull},
         {" <V> check for mandatory input\n", " <V> check for mandatory output\n", kNull}},
        {"a null output array",
         nv::validateChannelShuffle,
         "ChannelShuffle",
         [](OpConfigBuilder &b) {
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2});
             b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2});
             // The count stays 1 while the array is null, so the refusal comes from the pointer
             // and not from a zero count.
             b.nullOutputArray(1);
         },
         none,
         kFail,
         {kNull}},
        {"parameters where the op takes none, before any other line",
         nv::validateCast,
         "Cast",
         [](OpConfigBuilder &b) {
             argmax(b);
             b.scalarU32("anything", 1);
         },
         none,
         kFail,
         {" <E> Cast doesn`t support any parameters, found 1 parameters\n"},
         {" <E> Cast doesn`t support any parameters, found 1 parameters\n"}},
        {"rank 0 under a limit",
         nv::validateArgmax,
         "Argmax",
         [](OpConfigBuilder &b) {
             // A plain limit has no lower bound, so rank 0 passes for input and output. The
             // rankWithin step tested further down refuses rank 0.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {});
             b.output(NYRA_DATATYPE_INT_32, {});
         },
         none,
         0,
         {}},
        {"rank 4 under the limit 4",
         nv::validateArgmax,
         "Argmax",
         [](OpConfigBuilder &b) {
             // The output keeps the input's rank here and is still accepted, so this program
             // checks each rank against the limit and not against the other.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 3, 4});
             b.output(NYRA_DATATYPE_INT_32, {1, 2, 3, 4});
         },
         none,
         0,
         {}},
        {"rank 5 over the limit 4",
         nv::validateArgmax,
         "Argmax",
         [](OpConfigBuilder &b) {
             // Only the input exceeds the limit; the output has rank 4. The single line therefore
             // belongs to the input.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 2, 3, 4});
             b.output(NYRA_DATATYPE_INT_32, {1, 2, 3, 4});
         },
         none,
         kFail,
         {rankLine(5)}},
        {"output rank 5 after the output-stage line",
         nv::validateArgmax,
         "Argmax",
         [](OpConfigBuilder &b) {
             // The reverse of the case before: the input sits at the limit and the output is one
             // over it.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 3, 4});
             b.output(NYRA_DATATYPE_INT_32, {1, 1, 2, 3, 4});
         },
         none,
         kFail,
         {rankLine(5)}},
        {"an unlisted pair: no line at all",
         nv::validateArgmax,
         "Argmax",
         [](OpConfigBuilder &b) {
             // No row lists this pair, so the run fails after the two mandatory checks. The status
             // is then the only sign of refusal at level 1.
             b.input(NYRA_DATATYPE_FLOAT_16, {1, 2});
             b.output(NYRA_DATATYPE_UINT_32, {1});
         },
         none,
         kFail,
         {},
         {" <V> check for mandatory input\n", " <V> check for mandatory output\n"}},
        {"type 10 passes the updateable rule and meets the static one",
         nv::validateArgmax,
         "Argmax",
         argmaxWith([](OpConfigBuilder &b) {
             // The type is set through v1 before dynamic() takes the tensor over with its flags.
             // Flag 2 marks one dimension as dynamic, which is what draws the static line; the
             // next case keeps the type, drops the flags and passes.
             b.inputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE;
             b.inputAt(0) = b.dynamic(b.inputAt(0), {0, 0, 1, 0});
         }),
         none,
         kFail,
         {kStatic}},
        {"type 10 with static dimensions",
         nv::validateArgmax,
         "Argmax",
         argmaxWith([](OpConfigBuilder &b) { b.inputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE; }),
         none,
         0,
         {}},
        {"version 2 with null flags",
         nv::validateArgmax,
         "Argmax",
         argmaxWith([](OpConfigBuilder &b) {
             // Every dimension is flagged first and the flag array is then removed. Acceptance
             // shows that a null array means no dynamic dimension, whatever the tensor's version.
             b.inputAt(0) = b.dynamic(b.inputAt(0), {1, 1, 1, 1});
             b.inputAt(0).v2.isDynamicDimensions = nullptr;
         }),
         none,
         0,
         {}},
        {"version 2 of rank 0 with flags",
         nv::validateArgmax,
         "Argmax",
         [](OpConfigBuilder &b) {
             b.input(b.dynamic(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {}), {1})); // a flag past rank 0
             b.output(NYRA_DATATYPE_INT_32, {});
         },
         none,
         0,
         {}},
        {"version 2 whose flags past the rank are set",
         nv::validateArgmax,
         "Argmax",
         argmaxWith([](OpConfigBuilder &b) {
             // Rank 4 covers flags 0 to 3, and the only set flag is at index 4. Reading one flag
             // too many would turn this acceptance into a static refusal.
             b.inputAt(0) = b.dynamic(b.inputAt(0), {0, 0, 0, 0, 1});
             b.inputAt(0).v2.rank = 4;
         }),
         none,
         0,
         {}},
        {"an updateable tensor with dynamic flags: the updateable line",
         nv::validateArgmax,
         "Argmax",
         argmaxWith([](OpConfigBuilder &b) {
             // This output breaks two rules at once: dimension 0 is dynamic and the type is
             // updateable. Only the updateable line is expected, so that rule has to run before
             // the static one.
             b.outputAt(0) = b.dynamic(b.outputAt(0), {1, 0, 0});
             b.outputAt(0).v2.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
         }),
         none,
         kFail,
         {kUpdateable}},
        {"a row naming an input the configuration lacks does not open",
         nv::validateBatchnorm,
         "Batchnorm",
         [](OpConfigBuilder &b) {
             // Batchnorm gets a single input here. A row that needs a further one is passed over
             // without an error line, so the run fails as silently as an unlisted type pair.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 4});
             b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 4});
         },
         none,
         kFail,
         {}},
    };
    // Type 10 is left out because the cases above show it passing the updateable rule. Each lambda
    // captures type by value, since it runs only after this loop has ended.
    for (int type = 6; type <= 9; ++type) {
        cases.push_back(
            {"updateable types 6 to 9",
             nv::validateArgmax,
             "Argmax",
             argmaxWith([type](OpConfigBuilder &b) { b.inputAt(0).v1.type = static_cast<Nyra_TensorType_t>(type); }),
             none,
             kFail,
             {kUpdateable}});
    }
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new run and a new builder for each case keep log lines and tensors from leaking into
        // the next one.
        BackendValidationRun run;
        OpConfigBuilder b(c.type);
        c.build(b);
        // The patch edits this copy, which is also what the validator receives. The builder must
        // stay alive until the call is done, because the copied record still refers to arrays laid
        // out by it.
        Nyra_OpConfig_t config = b.config();
        c.patch(config);
        EXPECT_EQ(run.call(c.validator, config), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
        const std::vector<std::string> all = run.lines();
        // Guards the iterator arithmetic below: begin() plus a length beyond the log would be
        // undefined. ASSERT leaves the whole test, so a log that is too short also skips the
        // remaining cases.
        ASSERT_GE(all.size(), c.first.size());
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + c.first.size()), c.first);
        // An accepted run has to get as far as the parameter stage and log nothing after it.
        if (c.status == 0) {
            EXPECT_EQ(all.back(), " <V> check parameter constraints\n");
        }
    }
}

// The second rank form (1 to the limit; an operand the configuration lacks counts as rank 0) on a table of
// the test's own, since no validator here uses it yet.
TEST(BackendFrame, RankWithinALimitCountsAMissingOperandAsRankZero) {
    using namespace nv::frame;
    // The steps run in order, so input 0 is judged before input 1, and the output stage is reached
    // only when both ranks pass.
    static constexpr Step program[] = {rankWithin(in(0), 4), rankWithin(in(1), 4), kOutputStage};
    // The row lists a type for input 0 only, so a missing input 1 does not keep it shut. That lets
    // the second rankWithin step meet the absent operand.
    static const ValidatorTable withSecond(
        "Probe", false, {{{NYRA_DATATYPE_FLOAT_32}, NYRA_DATATYPE_FLOAT_32, Label::kOthers, program}});
    // withSecond is static, so the lambda can use it without capturing it.
    const auto probe = [](const Nyra_OpConfig_t *c) { return withSecond.validate(c); };
    struct Case {
        std::vector<uint32_t> in0;
        bool second;
        uint64_t status;
        std::vector<std::string> errors;
    };
    // Limit 4 accepts ranks 1 to 4: {} gives rank 0 and fails, {1, 2, 3, 4} passes, and five
    // dimensions fail with rank 5. In the last case input 0 has rank 2 and is fine, so the rank 0
    // line comes from the missing input 1.
    const Case cases[] = {
        {{}, true, kFail, {rankLine(0)}},
        {{1, 2, 3, 4}, true, 0, {}},
        {{1, 1, 2, 3, 4}, true, kFail, {rankLine(5)}},
        {{1, 2}, false, kFail, {rankLine(0)}},
    };
    for (const Case &c : cases) {
        BackendValidationRun run;
        OpConfigBuilder b("Probe");
        b.input(NYRA_DATATYPE_FLOAT_32, c.in0);
        if (c.second) b.input(NYRA_DATATYPE_FLOAT_32, {2});
        b.output(NYRA_DATATYPE_FLOAT_32, {2});
        // The table is called directly and not through run.call, so run must already exist here
        // for lines(1) to see what the call logs.
        EXPECT_EQ(probe(&b.config()), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
    }
}

TEST(BackendFrame, Fp16RowsFollowTheSocModel) {
    const int32_t withFp16 = support::socModelWith(true, 73);
    const int32_t withoutFp16 = support::socModelWith(false, 68);
    // Both models are cast to uint32_t below. A negative result would wrap to a huge number, and 0
    // would merely repeat the first case.
    ASSERT_GT(withFp16, 0);
    ASSERT_GT(withoutFp16, 0);
    struct Case {
        uint32_t model;
        uint64_t status;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {0, kFail, {" <E> The SocModel doesn't support FP16\n"}},
        {30, 0, {}},
        {static_cast<uint32_t>(withFp16), 0, {}},
        {static_cast<uint32_t>(withoutFp16), kFail, {" <E> The SocModel doesn't support FP16\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        BackendValidationRun run;
        // The model must be set before the call, since the FP16 query is answered during
        // validation.
        run.setModel(c.model);
        OpConfigBuilder b("Argmax");
        // A FLOAT_32 input with an INT_32 output selects the Argmax row announced as FP16, the row
        // whose acceptance depends on the model.
        b.input(NYRA_DATATYPE_FLOAT_32, {1, 2});
        b.output(NYRA_DATATYPE_INT_32, {1});
        EXPECT_EQ(run.call(nv::validateArgmax, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
        // The query line comes whatever the model; a refused row logs no banner.
        const auto all = run.lines();
        // Index 2 is read next. The mandatory input and output lines take indices 0 and 1.
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all[2], " <V> check if SocModel support FP16\n");
        // Both sides are booleans, so one check covers both directions: the banner must be there
        // on success and missing on refusal.
        EXPECT_EQ(hasLine(all, " <V> Validating Op op0 with precision FP16\n"), c.status == 0);
    }
}

TEST(BackendFrame, AbsentNamesPrintAsNull) {
    BackendValidationRun run;
    OpConfigBuilder b("Cast");
    argmax(b);
    // Cast refuses any parameter, and that refusal prints the type name. The accepted Argmax below
    // covers the other name, which appears in the banner.
    b.scalarU32("x", 1);
    b.setName(nullptr);
    b.setTypeName(nullptr);
    EXPECT_EQ(run.call(nv::validateCast, b), kFail);
    EXPECT_EQ(run.lines(1),
              (std::vector<std::string>{" <E> (null) doesn`t support any parameters, found 1 parameters\n"}));
    OpConfigBuilder c("Argmax");
    argmax(c);
    c.setName(nullptr);
    EXPECT_EQ(run.call(nv::validateArgmax, c), 0u);
    EXPECT_TRUE(hasLine(run.lines(), " <V> Validating Op (null) with precision INT8\n"));
}

// The high byte must be 04, otherwise the result is 0. The low byte is read as two decimal digits
// giving the width w, and the midpoint is 2^(w-1) capped at the int32_t maximum. 0x0416 has width
// 16 and gives 2^15 = 32768; 0x0432 gives 2^31, which is capped; 0xFF reads as 15 * 10 + 15 = 165.
TEST(BackendHelpers, UfixedMidpoint) {
    const std::pair<uint32_t, int32_t> cases[] = {
        {0x0408, 128},        {0x0416, 32768}, {0x0432, 2147483647}, {0x0404, 8},
        {0x0308, 0},          {0x0232, 0},     {0x0400, 0}, // width 0: 2^-1 truncates to 0
        {0x04FF, 2147483647},                               // width 165: saturates
    };
    for (const auto &[type, midpoint] : cases)
        EXPECT_EQ(nv::ufixedMidpoint(type), midpoint) << std::hex << type;
}

// Converting a float outside the target range to an integer is undefined in C++, so the helper has
// to settle those inputs itself. Negative values become 0, while NaN and anything from 2^32 up
// become 4294967295. Just below 2^32 floats are 256 apart, hence 4294967040.
TEST(BackendHelpers, TruncationOfScales) {
    const std::pair<float, uint32_t> cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 4294967295u},
        {-1.0f, 0},
        {0.5f, 0},
        {3.9f, 3},
        {4294967296.0f, 4294967295u},
        {std::numeric_limits<float>::infinity(), 4294967295u},
        {-std::numeric_limits<float>::infinity(), 0},
        {4294967040.0f, 4294967040u}, // the largest float below 2^32
    };
    for (const auto &[x, t] : cases)
        EXPECT_EQ(nv::truncToU32(x), t) << x;
}

// A value v names the axis rank - v, and a v larger than the rank is dropped. With {2, 1}, rank 5
// gives {3, 4}, rank 1 gives only {0}, and rank 0 gives nothing. The value 0 is special: it names
// index 0 at ranks 4 and 5 but nothing at ranks 0 and 1.
TEST(BackendHelpers, AxesFromEnd) {
    const std::vector<uint32_t> lastTwo = {2, 1}, zero = {0};
    struct Case {
        uint32_t rank;
        // A reference, so the vectors declared above must outlive the cases.
        const std::vector<uint32_t> &values;
        std::set<uint32_t> axes;
    };
    const Case cases[] = {
        {0, lastTwo, {}}, {1, lastTwo, {0}}, {4, lastTwo, {2, 3}}, {5, lastTwo, {3, 4}},
        {0, zero, {}},    {1, zero, {}},     {4, zero, {0}},       {5, zero, {0}},
    };
    // Only the first size entries count as members. Copying them into a std::set makes the
    // comparison independent of the order in which they were added.
    const auto members = [](const nv::AxisSet &s) { return std::set<uint32_t>(s.members, s.members + s.size); };
    for (const Case &c : cases) {
        nv::AxisSet s;
        nv::addAxesFromEnd(c.rank, c.values.data(), static_cast<uint32_t>(c.values.size()), s);
        EXPECT_EQ(members(s), c.axes) << "rank " << c.rank;
    }
    // Repeats and the 0 rule that both name index 0 leave one member; no list leaves the set as it was.
    const uint32_t repeated[] = {4, 0, 4};
    nv::AxisSet s;
    // With rank 4, the value 4 gives 4 - 4 = 0 and the value 0 names index 0 as well, so all three
    // entries fall on one axis.
    nv::addAxesFromEnd(4, repeated, 3, s);
    EXPECT_EQ(members(s), (std::set<uint32_t>{0}));
    // The same set is passed on because the helper adds to what is there. A null list with a count
    // of 3 and a real list with a count of 0 must both change nothing.
    nv::addAxesFromEnd(4, nullptr, 3, s);
    nv::addAxesFromEnd(4, repeated, 0, s);
    EXPECT_EQ(members(s), (std::set<uint32_t>{0}));
}

// Writes the 64-bit member whatever the type says, so a case can set bits and expect the helper to
// read only the part its type selects.
Nyra_Scalar_t scalarOf(Nyra_DataType_t type, uint64_t bits) {
    Nyra_Scalar_t s{};
    s.dataType = type;
    s.uint64Value = bits;
    return s;
}
Nyra_Scalar_t floatScalar(float value, Nyra_DataType_t type = NYRA_DATATYPE_FLOAT_32) {
    Nyra_Scalar_t s{};
    s.dataType = type;
    s.floatValue = value;
    return s;
}

// The two helpers disagree on purpose in some cases: one keeps the low byte of the converted
// value, the other tests the value itself. Replacing one by the other would turn INT_32 256 from
// true into 0.
TEST(BackendHelpers, ScalarAsUint8AgainstScalarIsNonZero) {
    struct Case {
        const char *what;
        Nyra_Scalar_t scalar;
        uint8_t low;
        bool nonZero;
    };
    // 300.7 truncates to 300, whose low byte is 300 - 256 = 44. -1.5 converts to 0 yet is not
    // zero, NaN converts to 4294967295 with low byte 255, and -0.0 compares equal to zero. INT_64,
    // SFIXED_POINT_8 and FLOAT_16 give 0 and false whatever they hold.
    const Case cases[] = {
        {"INT_8 5", scalarOf(NYRA_DATATYPE_INT_8, 5), 5, true},
        {"INT_16 0x1234", scalarOf(NYRA_DATATYPE_INT_16, 0x1234), 0x34, true},
        {"INT_32 256: the low byte is 0, the value is not", scalarOf(NYRA_DATATYPE_INT_32, 256), 0, true},
        {"UINT_16 0x0100", scalarOf(NYRA_DATATYPE_UINT_16, 0x0100), 0, true},
        {"UINT_32 0", scalarOf(NYRA_DATATYPE_UINT_32, 0), 0, false},
        {"INT_64 1", scalarOf(NYRA_DATATYPE_INT_64, 1), 0, false},
        {"BOOL_8 1", scalarOf(NYRA_DATATYPE_BOOL_8, 1), 1, true},
        {"SFIXED_POINT_8 3", scalarOf(NYRA_DATATYPE_SFIXED_POINT_8, 3), 0, false},
        {"FLOAT_32 300.7", floatScalar(300.7f), 44, true},
        {"FLOAT_32 -1.5", floatScalar(-1.5f), 0, true},
        {"FLOAT_32 NaN", floatScalar(std::numeric_limits<float>::quiet_NaN()), 255, true},
        {"FLOAT_32 -0.0", floatScalar(-0.0f), 0, false},
        {"FLOAT_16", floatScalar(2.0f, NYRA_DATATYPE_FLOAT_16), 0, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nv::scalarAsUint8(c.scalar), c.low) << c.what;
        EXPECT_EQ(nv::scalarIsNonZero(c.scalar), c.nonZero) << c.what;
    }
}

TEST(BackendHelpers, ParameterWordAndLookup) {
    OpConfigBuilder b("Any");
    // Signed types are sign-extended to the 32-bit word, so 0xFF becomes 0xFFFFFFFF. The unsigned
    // 0xFFFF on the next line stays 65535.
    b.scalar("i8", scalarOf(NYRA_DATATYPE_INT_8, 0xFF));
    b.scalar("u16", scalarOf(NYRA_DATATYPE_UINT_16, 0xFFFF));
    b.scalarF32("f", 2.5f);
    b.scalarF32("f16", 2.5f, NYRA_DATATYPE_FLOAT_16);
    b.tensorU32("t", {7});
    // Lies in the path of the searches for "absent" and for a null name, so both have to step over
    // a parameter without a name.
    b.unnamedParam();
    b.scalarU32("i8", 9); // a second of the same name is never found
    const Nyra_OpConfig_t &c = b.config();
    // 2.5 truncates to 2. A FLOAT_16 scalar and a tensor parameter have no word and yield 0, so a
    // caller cannot tell them from a real 0 by the result alone.
    const std::pair<const char *, uint32_t> words[] = {
        {"i8", 0xFFFFFFFFu}, {"u16", 65535}, {"f", 2}, {"f16", 0}, {"t", 0},
    };
    for (const auto &[name, word] : words) {
        const Nyra_Param_t *p = nv::findParam(c, name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(nv::paramScalarWord(*p), word) << name;
    }
    EXPECT_EQ(nv::findParam(c, "absent"), nullptr);
    // A null name finds nothing, even though the list holds an unnamed parameter.
    EXPECT_EQ(nv::findParam(c, nullptr), nullptr);
}

} // namespace

namespace {

using namespace nyra::validation::frame;

constexpr uint32_t kU8 = NYRA_DATATYPE_UFIXED_POINT_8, kS32 = NYRA_DATATYPE_SFIXED_POINT_32,
                   kI32 = NYRA_DATATYPE_INT_32;

// A check kind of a family: input a's dimension b must be at most the step's list's first value.
bool dimensionAtMost(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    // s.b is the dimension index and s.a the largest value allowed. An absent operand or an index
    // beyond the rank passes. The order of the tests matters: the pointer is checked before it is
    // read and the rank before the dimension is indexed.
    if (t == nullptr || s.b >= t->v1.rank || t->v1.dimensions[s.b] <= s.a) return true;
    // A custom check logs its own error before it refuses; the last case below expects this line
    // and no other.
    logValue(t->v1.dimensions[s.b], s.a);
    return false;
}
// Only the parameter's presence counts; its value is never read.
bool hasFlag(const Nyra_OpConfig_t &c) {
    return nv::findParam(c, "flag") != nullptr;
}

// The bound is 2 and the dimension index 1, so an input 0 of {1, 2} passes and {1, 3} is refused.
constexpr Step kWithCustom[] = {custom(dimensionAtMost, in(0), 2, 1), kOutputStage, kParamStage};

// All three rows take the same first input and output types, so their order decides: row 0 needs
// the flag and an INT_32 output 1, row 1 handles the optional operands, and row 2 is the fallback.
// Row 1 tests input 2, then input 1, then output 1, and each names its own outcome for a wrong
// type: end silently, try the next row, or end with the no-combination line.
const ValidatorTable &extendedTable() {
    static const ValidatorTable table(
        "Probe", false,
        {
            // Opens only with the parameter; output 1 mandatory.
            {{kU8}, kU8, Label::kInt8, kWithCustom, kNoOptional, 0, Abandon::kNextRow, {kI32}, {}, hasFlag},
            // Two optional inputs and an optional output; a wrong input 2 is silent.
            {{kU8},
             kU8,
             Label::kInt8,
             kWithCustom,
             kNoOptional,
             0,
             Abandon::kNextRow,
             {},
             {{in(2), kS32, Abandon::kSilent},
              {in(1), kU8, Abandon::kNextRow},
              {out(1), kI32, Abandon::kNoCombination}}},
            {{kU8}, kU8, Label::kOthers, kWithCustom},
        });
    return table;
}

// Wraps the member call as a function of the configuration alone, so the test table goes through
// run.call just as the real validators do.
uint64_t probe(BackendValidationRun &run, OpConfigBuilder &b) {
    return run.call([](const Nyra_OpConfig_t *c) { return extendedTable().validate(c); }, b);
}

} // namespace

TEST(BackendFrame, RowsWithOutputsOptionalsConditionsAndCustomChecks) {
    // Output 1 is printed because row 0 requires it. The parameter condition leaves no trace in
    // the announcement.
    EXPECT_EQ(extendedTable().announcement(0),
              " <V> Checking input and output constraints for Probe with input datayptes = "
              "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
              "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_INT_32: 4>]]\n");
    // Optional positions print in index order whatever the order they are tested in.
    EXPECT_EQ(extendedTable().announcement(1),
              " <V> Checking input and output constraints for Probe with input datayptes = "
              "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
              "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
              "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_INT_32: 4>]]\n");

    // One run serves every case, so lines() has to hold the lines of the latest call only; the
    // exact comparison of errors below depends on that.
    BackendValidationRun run;
    struct Case {
        const char *what;
        std::function<void(OpConfigBuilder &)> build;
        uint64_t status;
        const char *label; // the precision the run announces; null when no row runs
        std::vector<std::string> errors;
    };
    const auto base = [](OpConfigBuilder &b) {
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2});
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2});
    };
    const Case cases[] = {
        {"the condition and output 1 open row 0",
         [&](OpConfigBuilder &b) {
             base(b);
             b.output(NYRA_DATATYPE_INT_32, {1});
             b.scalarU32("flag", 1);
         },
         0,
         "INT8",
         {}},
        {"without the condition row 0 stays shut",
         [&](OpConfigBuilder &b) {
             // Row 1 takes over: it has no condition, and the INT_32 output 1 matches its optional
             // entry. It carries the same INT8 label as row 0.
             base(b);
             b.output(NYRA_DATATYPE_INT_32, {1});
         },
         0,
         "INT8",
         {}},
        {"output 1 of another type shuts row 0; as row 1's optional output it ends selection",
         [&](OpConfigBuilder &b) {
             // The flag satisfies the condition, but row 0 also wants INT_32 for output 1. Row 1
             // then opens and meets the FLOAT_32 output as a wrong optional, which ends the search
             // before row 2 is tried.
             base(b);
             b.output(NYRA_DATATYPE_FLOAT_32, {1});
             b.scalarU32("flag", 1);
         },
         kFail,
         "INT8",
         {kNoCombination}},
        {"a wrong input 1 goes on to the next row",
         [&](OpConfigBuilder &b) {
             // Input 2 is absent and passes, then INT_32 fails against the UFIXED_POINT_8 wanted
             // for input 1. Row 2 lists no optional operands, so the extra input does not disturb
             // it.
             base(b);
             b.input(NYRA_DATATYPE_INT_32, {2});
         },
         0,
         "OTHERS",
         {}},
        {"a NULL input 1 counts as absent",
         [&](OpConfigBuilder &b) {
             base(b);
             // The null tensor holds position 1 so that the next input lands at position 2, where
             // row 1 expects SFIXED_POINT_32.
             b.input(b.nullTensor());
             b.input(NYRA_DATATYPE_SFIXED_POINT_32, {2});
         },
         0,
         "INT8",
         {}},
        {"a wrong input 2 ends silently",
         [&](OpConfigBuilder &b) {
             base(b);
             // Input 1 has the right type, so the silent refusal can come only from input 2.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
         },
         kFail,
         "INT8",
         {}},
        {"the custom check refuses with its line",
         [&](OpConfigBuilder &b) {
             // base is not used because the dimension itself is under test: 3 at index 1 exceeds
             // the bound of 2.
             b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 3});
             b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 3});
         },
         kFail,
         "INT8",
         {" <E> [4294967295] has incorrect Value 3, expected equal to 2.\n"}},
    };
    for (const Case &c : cases) {
        OpConfigBuilder b("Probe");
        c.build(b);
        EXPECT_EQ(probe(run, b), c.status) << c.what;
        EXPECT_EQ(run.lines(1), c.errors) << c.what;
        const std::string banner = std::string(" <V> Validating Op op0 with precision ") + c.label + "\n";
        // The banner is expected in refused cases too, since a row announces itself before its
        // optional operands and steps can fail.
        EXPECT_TRUE(hasLine(run.lines(), banner)) << c.what;
    }
}
