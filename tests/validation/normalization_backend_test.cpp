// The backend validators of the normalizations, Gru, Lstm, Softmax, LogSoftmax and the pools, through the
// validator map's dispatch: tables of configurations with the status and the error lines each gets, and the
// row lines as the operators' tables quote them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/backend_validation_run.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;

namespace {

// Status expected for each refused configuration in these tables. It does not tell one refusal
// from another, so the expected error lines carry the reason.
constexpr uint64_t kFail = 3110;
using namespace support::backend_lines;
using Dims = std::vector<uint32_t>;
using Build = std::function<void(OpConfigBuilder &)>;
using Lines = std::vector<std::string>;

// Short names for the tables. Mind the pairs that look alike: U8 and S8 are the fixed-point types,
// while UI8 and I8 are the plain integers, and S32 is fixed-point while I32 is not. Swapping one
// for its twin changes which row a configuration matches.
constexpr auto F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
               U16 = NYRA_DATATYPE_UFIXED_POINT_16, S8 = NYRA_DATATYPE_SFIXED_POINT_8,
               S16 = NYRA_DATATYPE_SFIXED_POINT_16, S32 = NYRA_DATATYPE_SFIXED_POINT_32, I32 = NYRA_DATATYPE_INT_32,
               I64 = NYRA_DATATYPE_INT_64, U32 = NYRA_DATATYPE_UINT_32, B8 = NYRA_DATATYPE_BOOL_8,
               UI8 = NYRA_DATATYPE_UINT_8, I8 = NYRA_DATATYPE_INT_8;

// Builds the refusal for a tensor's rank, such as "has incorrect Rank 5.". The bracketed number
// stays the same whichever tensor failed, so the line alone does not identify the operand. The Lrn
// cases also meet this wording for a product of dimensions, as in rankLine(1056).
std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}
// Both arguments are signed 64-bit, so a negative axis prints as it is: valueLine(-1, 3) ends in
// "Value -1, expected equal to 3.". With an unsigned type the text would show a large positive
// number and the comparison would fail.
std::string valueLine(int64_t value, int64_t expected) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected equal to " +
           std::to_string(expected) + ".\n";
}
// The bounds are printed as they are given: rangeLine(4, 1, 3) reads "Value 4, expected > 1 & <
// 3". The LayerNorm cases with three axes use it.
std::string rangeLine(int64_t value, int64_t low, int64_t high) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected > " + std::to_string(low) +
           " & < " + std::to_string(high) + ".\n";
}
// Wording of the architecture gate in LayerNorm: atLeastLine(69, 73) reads "Value 69, expected >=
// 73".
std::string atLeastLine(int64_t value, int64_t least) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected >= " + std::to_string(least) +
           ".\n";
}
// A row logs this when it opens, so counting banners tells how many rows of one precision were
// tried before a match or a refusal. The label is the row's precision, such as "FP16", "INT16" or
// "INT8"; FLOAT_32 data is tested by "FP16" rows as well.
std::string banner(const std::string &label) {
    return " <V> Validating Op op0 with precision " + label + "\n";
}
// Expected when a dimension that the row keeps fixed is flagged dynamic. Both newlines belong to
// the logged text, and the comparisons are exact, so dropping one would fail the cases.
const std::string kDynamicAxes = " <E> Tensor has incorrect dynamic dimensions \n\n";
// Expected when the flags of input 0 and output 0 differ although the flagged axis itself is
// allowed. It ends in two newlines as well.
const std::string kAgreement = " <E> Input and Output Tensor dynamic dimensions mismatch!\n\n";
// Used for Lstm's input 12, which may be present only as a NULL tensor.
const std::string kNonNull = " <E> Received non-NULL for tensor at index 4294967295.\n";
// Logged once for each row that gets as far as its optional inputs. As the last verbose line of a
// refusal it shows that the row stopped at one of them.
const std::string kOptionalInput = " <V> check non-mandatory input\n";
// The Gru and Lstm cases check that this line is missing, which shows that validation ended at an
// input, before the optional outputs.
const std::string kOptionalOutput = " <V> check non-mandatory output\n";
// Logged once for each output reached, so the count gives the position of the failure: an Lstm row
// that passes logs three, and a Gru row refused at output 1 logs two.
const std::string kOutputStage = " <V> Check additional output constraints\n";
// Logged on entering the parameter rules. When it is the last verbose line, the tensors had passed
// and nothing further was logged at that level.
const std::string kParamStage = " <V> check parameter constraints\n";

// Counts lines equal to the given one in full, trailing newline included. A line that merely
// contains the text does not count.
size_t count(const Lines &lines, const std::string &line) {
    size_t n = 0;
    // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
    for (const auto &l : lines)
        n += l == line;
    return n;
}
bool has(const Lines &lines, const std::string &line) {
    return count(lines, line) != 0;
}

// The first table model whose first core has FP16 and this architecture.
int32_t fp16Model(uint32_t arch) {
    // A missing model is recorded as a test failure but does not stop the run, because the fatal
    // ASSERT macros need a function that returns void. The negative result is then returned as it
    // is.
    const int32_t m = support::socModelWith(true, arch);
    EXPECT_GE(m, 0) << "no SoC model of architecture " << arch << " with FP16";
    return m;
}
// Any table model of this architecture.
int32_t archModel(uint32_t arch) {
    // Prefers a model with FP16, so that the FP16 query does not get in the way, and falls back to
    // one without it. The result is negative when the table has neither, which the caller has to
    // check.
    const int32_t m = support::socModelWith(true, arch);
    return m >= 0 ? m : support::socModelWith(false, arch);
}

// Runs one configuration through the dispatch and leaves its log lines in run. The capture is
// cleared after the configuration is built and just before validation, so the lines belong to this
// call alone. That matters where one run is shared by many configurations, as in the quoted rows
// test.
uint64_t viaMap(BackendValidationRun &run, OpConfigBuilder &b) {
    const Nyra_OpConfig_t &c = b.config();
    run.clear();
    return nv::validateOpConfigWithValidatorMap(&nv::NativeOpValidatorRegistry::instance().validatorMap, &c);
}

// One configuration: its status and error lines, and what its verbose lines must show. Each runs with the
// validators' SoC model at 30 and at a table model of architecture 73 with FP16.
struct Case {
    // Label for the failure trace. Only the pointer is kept, so it has to be a string literal or
    // something else that outlives the case.
    const char *what;
    // Applied to a fresh builder for each model, so it has to give the same configuration each
    // time it is called.
    Build build;
    uint64_t status;
    // The complete list of error lines in order. Empty means that no error line may appear, and
    // that is also a valid expectation for a refusal: several rows fail with kFail and log nothing
    // at that level.
    Lines errors;
    // Optional check on the verbose lines. Left empty, it is skipped, because calling an empty
    // std::function would throw.
    std::function<void(const Lines &)> verbose = {};
};

// Runs each case under each model and expects the same status and lines from all of them. A case
// whose result depends on the model must either pass its own model list or go through underModel
// instead.
void runCases(const char *type, const std::vector<Case> &cases, std::vector<int32_t> models = {}) {
    // Model 30 and an FP16 model of architecture 73 both pass the FP16 query, so the default
    // tables can hold float rows. They differ in the architecture that the LayerNorm gate sees,
    // which is why one LayerNorm table passes its own list.
    if (models.empty()) models = {static_cast<int32_t>(nv::kSocModelFp16Exempt), fp16Model(73)};
    for (const int32_t model : models) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(type) + ": " + c.what + " (model " + std::to_string(model) + ")");
            // A new run and a new builder for each case keep the model setting, the captured lines
            // and the operands from leaking into the next case.
            BackendValidationRun run;
            run.setModel(static_cast<uint32_t>(model));
            OpConfigBuilder b(type);
            c.build(b);
            EXPECT_EQ(viaMap(run, b), c.status);
            // The whole vector is compared, so an extra error line fails the case just as a
            // missing one does.
            EXPECT_EQ(run.lines(1), c.errors);
            // Receives the level 4 lines only; error lines are not among them, which lets the
            // checks on the last verbose line hold for refusals too.
            if (c.verbose) c.verbose(run.lines(4));
        }
    }
}

// A configuration under one SoC model (0 or a table model), for the FP16 and architecture refusals.
uint64_t underModel(int32_t model, const char *type, const Build &build, Lines &errors, Lines *verbose = nullptr) {
    // Does the work of one runCases step but hands the results back, so that a test can expect
    // different outcomes for different models.
    BackendValidationRun run;
    run.setModel(static_cast<uint32_t>(model));
    OpConfigBuilder b(type);
    build(b);
    const uint64_t st = viaMap(run, b);
    // Assigned rather than appended, so a caller can pass the same vector to several calls and see
    // the lines of the latest one.
    errors = run.lines(1);
    if (verbose != nullptr) *verbose = run.lines(4);
    return st;
}

// Chains steps in the order given, and the order matters: a step that edits input i, such as
// inputType or inputFlags, must come after the step that adds that input. The returned closure
// holds its own copy of the parts, so temporaries may be passed.
Build all(std::vector<Build> parts) {
    return [=](OpConfigBuilder &b) {
        for (const Build &p : parts)
            p(b);
    };
}

// Operands by data type; tensor type and quantization set afterwards by the cases that need them.
Build ins(std::vector<Nyra_DataType_t> types, Dims dims = {1, 2, 2, 4}) {
    // Appends one input per type, all with the same dimensions. Calls add up, so ins({U16}),
    // nullInput(F16), ins({S16}) gives inputs 0, 1 and 2. Inputs that need different shapes take
    // separate calls.
    return [=](OpConfigBuilder &b) {
        for (auto t : types)
            b.input(t, dims);
    };
}
// Counterpart of ins for outputs. Inputs and outputs are numbered apart, so it does not matter
// which of the two is added first.
Build outs(std::vector<Nyra_DataType_t> types, Dims dims = {1, 2, 2, 4}) {
    return [=](OpConfigBuilder &b) {
        for (auto t : types)
            b.output(t, dims);
    };
}
// Stands for an absent optional input while keeping its position, so a later input can still be
// supplied. The data type is set too, which lets the cases show that rows accept a NULL gamma or
// beta whatever type it carries.
Build nullInput(Nyra_DataType_t type = F32) {
    return [=](OpConfigBuilder &b) {
        Nyra_Tensor_t t = b.tensor(type, {4});
        t.v1.type = NYRA_TENSOR_TYPE_NULL;
        b.input(t);
    };
}
// Changes the tensor type in place. Input i must already have been added by an earlier step of the
// same all.
Build inputType(size_t i, Nyra_TensorType_t type) {
    return [=](OpConfigBuilder &b) { b.inputAt(i).v1.type = type; };
}
// Output counterpart of inputType, with the same need for the output to exist first.
Build outputType(size_t i, Nyra_TensorType_t type) {
    return [=](OpConfigBuilder &b) { b.outputAt(i).v1.type = type; };
}
// Builds a new tensor with the old data type and puts it in the output's place. Whatever an
// earlier step had set on that output is lost, so outputFlags has to follow this step, as the
// Softmax case with an output of rank 6 does.
Build outputRank(size_t i, Dims dims) {
    return [=](OpConfigBuilder &b) { b.outputAt(i) = b.tensor(b.outputAt(i).v1.dataType, dims); };
}
// Gives the input a scale and an offset. The scale is fixed at 0.5 because the cases vary nothing
// but the offset.
Build inputOffset(size_t i, int32_t offset) {
    return [=](OpConfigBuilder &b) { b.inputAt(i) = b.scaleOffset(b.inputAt(i), 0.5f, offset); };
}
// One flag per dimension, with 1 marking a dynamic one: {0, 0, 1, 0} makes the second-to-last axis
// of a rank-4 tensor dynamic. The vector should be as long as the rank.
Build inputFlags(size_t i, std::vector<uint8_t> flags) {
    return [=](OpConfigBuilder &b) { b.inputAt(i) = b.dynamic(b.inputAt(i), flags); };
}
// As inputFlags, for an output. An output that never gets flags is what the RmsNorm table calls a
// version-1 output.
Build outputFlags(size_t i, std::vector<uint8_t> flags) {
    return [=](OpConfigBuilder &b) { b.outputAt(i) = b.dynamic(b.outputAt(i), flags); };
}
// Stores the raw bits in the 64-bit member of the scalar's value and lets the data type decide how
// they are read. So 0xFFFFFFFF as INT_32 is read as -1, and a FLOAT_16 is passed as its bit
// pattern. This relies on the low bytes coming first in memory.
Build scalar(const char *name, Nyra_DataType_t type, uint64_t bits) {
    return [=](OpConfigBuilder &b) {
        Nyra_Scalar_t s{};
        s.dataType = type;
        s.uint64Value = bits;
        b.scalar(name, s);
    };
}
// Takes the float itself rather than its bits, which scalar would need.
Build scalarF(const char *name, float v) {
    return [=](OpConfigBuilder &b) { b.scalarF32(name, v); };
}
// Adds a tensor parameter. The values stay the same when the type is changed, so a case with
// INT_32 axes differs from the accepted one by its data type alone.
Build tensorParam(const char *name, std::vector<uint32_t> values, Nyra_DataType_t type = U32) {
    return [=](OpConfigBuilder &b) { b.tensorU32(name, values, {}, type); };
}

// Whether the verbose lines show the row's announcement for these data types.
std::function<void(const Lines &)> counts(const std::string &line, size_t n) {
    // Makes a verbose check out of a line and a count. A count of 0 for a banner proves that no
    // row of that precision opened, which separates a mismatch of the basic types from a refusal
    // inside a row. The line is copied into the closure.
    return [=](const Lines &lines) { EXPECT_EQ(count(lines, line), n) << line; };
}

// Every row line the operators' tables quote, byte for byte.
const char *const kQuotedRowLines[] = {
    " <V> Checking input and output constraints for GroupNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
    "10>]]\n",
    " <V> Checking input and output constraints for GroupNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n",
    " <V> Checking input and output constraints for GroupNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
    " <V> Checking input and output constraints for Gru with input datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
    "10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_BOOL_8: 18>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]]\n",
    " <V> Checking input and output constraints for Gru with input datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: "
    "11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_BOOL_8: 18>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]]\n",
    " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
    "10>]]\n",
    " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: "
    "11>]]\n",
    " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n",
    " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n",
    " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n",
    " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n",
    " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
    " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
    " <V> Checking input and output constraints for L2Norm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
    "10>]]\n",
    " <V> Checking input and output constraints for L2Norm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
    " <V> Checking input and output constraints for L2Norm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n",
    " <V> Checking input and output constraints for L2Norm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: "
    "11>]]\n",
    " <V> Checking input and output constraints for L2Norm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]]\n",
    " <V> Checking input and output constraints for LayerNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
    "10>]]\n",
    " <V> Checking input and output constraints for LayerNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n",
    " <V> Checking input and output constraints for LogSoftmax with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
    "10>]]\n",
    " <V> Checking input and output constraints for LogSoftmax with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n",
    " <V> Checking input and output constraints for LogSoftmax with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
    " <V> Checking input and output constraints for LogSoftmax with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: "
    "11>]]\n",
    " <V> Checking input and output constraints for Lrn with input datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
    "10>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]]\n",
    " <V> Checking input and output constraints for Lrn with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
    " <V> Checking input and output constraints for Lrn with input datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: "
    "11>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]]\n",
    " <V> Checking input and output constraints for Lstm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_BOOL_8: 18>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]]\n",
    " <V> Checking input and output constraints for Lstm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], "
    "[<NyraDatatype.NYRA_DATATYPE_BOOL_8: 18>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: "
    "15>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
    " <V> Checking input and output constraints for Lstm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], "
    "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>], "
    "[<NyraDatatype.NYRA_DATATYPE_BOOL_8: 18>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: "
    "15>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
    " <V> Checking input and output constraints for Lstm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_BOOL_8: 18>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
    "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]]\n",
    " <V> Checking input and output constraints for RmsNorm with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>], "
    "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>]]\n",
    " <V> Checking input and output constraints for Softmax with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]] and output datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]]\n",
    " <V> Checking input and output constraints for PoolAvg2d with input datayptes = "
    "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: "
    "10>]]\n",
};

// Covers the data types named in the quoted lines. A quoted line with another type makes at()
// throw, so the test fails instead of silently leaving out an operand.
const std::map<std::string, Nyra_DataType_t> kTypeByName = {
    {"FLOAT_16", F16},      {"FLOAT_32", F32},        {"UFIXED_POINT_8", U8},   {"UFIXED_POINT_16", U16},
    {"SFIXED_POINT_8", S8}, {"SFIXED_POINT_16", S16}, {"SFIXED_POINT_32", S32}, {"BOOL_8", B8},
};

// Reads the data types out of part of a quoted line, in order and with repeats kept. From
// "<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>" it takes the text between the key and the colon,
// "FLOAT_16", and looks it up. The prefix "NyraDatatype." does not match the key because the
// search is case-sensitive.
std::vector<Nyra_DataType_t> typesIn(const std::string &list) {
    std::vector<Nyra_DataType_t> types;
    const std::string key = "NYRA_DATATYPE_";
    // Resuming at at + 1 moves the search past the current match; resuming at the match itself
    // would loop forever.
    for (size_t at = list.find(key); at != std::string::npos; at = list.find(key, at + 1)) {
        const size_t start = at + key.size();
        types.push_back(kTypeByName.at(list.substr(start, list.find(':', start) - start)));
    }
    return types;
}

// A configuration whose every position carries the types a quoted line names reaches that line's row: the
// line must be logged exactly once.
TEST(NormalizationBackendRows, EveryQuotedRowLineIsTheRowsAnnouncement) {
    // One run serves all the quoted lines; viaMap clears it each time, so the count of 1 below
    // refers to one configuration.
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    for (const char *quoted : kQuotedRowLines) {
        const std::string line = quoted;
        SCOPED_TRACE(line);
        // The 5 is the length of " for ", so typeStart points at the operator's name. In
        // "constraints for Gru with" the name then runs up to the next space and gives "Gru".
        const size_t typeStart = line.find(" for ") + 5;
        const std::string type = line.substr(typeStart, line.find(' ', typeStart) - typeStart);
        // Splits the line into its input half and its output half. The search text has to keep the
        // spelling of the logged line; the earlier "input and output constraints" does not match
        // it.
        const size_t outAt = line.find("output datayptes");
        OpConfigBuilder b(type);
        const auto inputs = typesIn(line.substr(0, outAt));
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Rank 4 suits most of the operators quoted here; the exceptions are set below by
            // operator and by type.
            Dims dims = {1, 2, 2, 4};
            // Input 0 needs rank 2 for Lstm and rank 3 for Gru, as their own tables show.
            if (i == 0 && type == "Lstm") dims = {2, 4};
            if (i == 0 && type == "Gru") dims = {1, 2, 4};
            // The BOOL_8 input, the last one of the Gru and Lstm rows, is given without
            // dimensions.
            if (inputs[i] == B8) dims = {};
            b.input(inputs[i], dims);
        }
        for (auto t : typesIn(line.substr(outAt)))
            b.output(t, {1, 2, 2, 4});
        // The status is dropped on purpose. These configurations carry no parameters, so some of
        // them, RmsNorm for one, are refused later for missing axes, after the row has announced
        // itself.
        viaMap(run, b);
        // Exactly one: zero would mean that another row took the configuration or that the text
        // differs, and two that the row was announced twice.
        EXPECT_EQ(count(run.lines(4), line), 1u);
    }
}

// --- GroupNorm ---------------------------------------------------------------------------------------------

TEST(GroupNormBackend, OptionalInputsSearchTheRowsOfTheDataType) {
    // Announcement of the row that takes UFIXED_POINT_16 data with a FLOAT_32 gamma and an
    // SFIXED_POINT_32 beta.
    const std::string row32 = " <V> Checking input and output constraints for GroupNorm with input datayptes = "
                              "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
                              "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
                              "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
                              "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n";
    // Announcement expected when the gamma is NULL and the beta is SFIXED_POINT_16. The row's own
    // gamma type is UFIXED_POINT_8, yet the NULL gamma of type FLOAT_16 does not keep it from
    // matching.
    const std::string row6 = " <V> Checking input and output constraints for GroupNorm with input datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
                             "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>]] and output datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n";
    // Gamma and beta may both be missing here. When an optional type does not fit, the search goes
    // on through the later rows of the data type. How a failed search ends depends on the row:
    // FLOAT_16 data with a FLOAT_32 gamma stops without an error line, whereas FLOAT_32 data with
    // a FLOAT_16 gamma ends with the no-combination line. The expected lists record that
    // difference, so an empty list beside kFail is intended.
    runCases(
        "GroupNorm",
        {
            {"FLOAT_16 alone", all({ins({F16}), outs({F16})}), 0, {}},
            {"FLOAT_16 with a FLOAT_32 gamma",
             all({ins({F16, F32}), outs({F16})}),
             kFail,
             {},
             [](const Lines &v) {
                 // Guards the index below: with fewer than two lines, v.size() - 2 would wrap and
                 // read out of bounds. The last two lines, banner then optional input, show that
                 // the row opened and stopped at the gamma.
                 ASSERT_GE(v.size(), 2u);
                 EXPECT_EQ(v[v.size() - 2], banner("FP16"));
                 EXPECT_EQ(v.back(), kOptionalInput);
             }},
            {"FLOAT_32 with a FLOAT_16 gamma", all({ins({F32, F16}), outs({F32})}), kFail, {kNoCombination}},
            {"UFIXED_POINT_16 with F32 gamma and S32 beta: row 32",
             all({ins({U16, F32, S32}), outs({U16})}),
             0,
             {},
             [=](const Lines &v) {
                 // Thirty rows of this data type are opened, the last of them the match. The next
                 // case also logs thirty banners before it is refused, so no further row follows
                 // this one for the data type.
                 EXPECT_EQ(count(v, banner("INT16")), 30u);
                 EXPECT_TRUE(has(v, row32));
             }},
            {"the same with an INT_32 beta",
             all({ins({U16, F32, I32}), outs({U16})}),
             kFail,
             {kNoCombination},
             counts(banner("INT16"), 30)},
            {"a NULL gamma and an S16 beta: row 6",
             all({ins({U16}), nullInput(F16), ins({S16}), outs({U16})}),
             0,
             {},
             counts(row6, 1)},
            {"all U16 with an updateable input 0: row 17",
             all({ins({U16, U16, U16}), outs({U16}), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)}),
             0,
             {}},
            {"an updateable input 0 alone",
             all({ins({U16}), outs({U16}), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)}),
             kFail,
             {kUpdateable}},
            {"an updateable input 0 with a U8 beta",
             all({ins({U16, U16, U8}), outs({U16}), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)}),
             kFail,
             {kUpdateable}},
            {"type 10 passes the updateable test",
             all({ins({U8}), outs({U8}), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE)}),
             0,
             {}},
            {"rank 5 in the float rows", all({ins({F16}, {1, 1, 2, 2, 4}), outs({F16})}), kFail, {rankLine(5)}},
            {"rank 5 in the fixed-point rows", all({ins({U8}, {1, 1, 2, 2, 4}), outs({U8}, {1, 1, 2, 2, 4})}), 0, {}},
            {"gamma of any rank", all({ins({F32}), ins({F32}, {1, 1, 1, 1, 1, 4}), outs({F32})}), 0, {}},
            {"U16 data, U8 output", all({ins({U16}), outs({U8})}), kFail, {}, counts(banner("INT16"), 0)},
            {"SFIXED_POINT_8 data",
             all({ins({S8}), outs({S8})}),
             kFail,
             {},
             [](const Lines &v) {
                 // The word "precision" occurs in a banner of any label, so finding it nowhere
                 // proves that no row opened for SFIXED_POINT_8 data.
                 for (const auto &l : v)
                     EXPECT_EQ(l.find("precision"), std::string::npos);
             }},
            {"a fourth input and parameters ignored",
             all({ins({U8, U8, U8, I64}), outs({U8}), scalar("group", I64, 7)}),
             0,
             {}},
            {"a NULL gamma with a dynamic flag",
             all({ins({U8}), nullInput(U8), inputFlags(1, {1}), outs({U8})}),
             kFail,
             {kStatic}},
        });
}

// Shows the FP16 requirement from two sides: model 0 with FLOAT_32 data, and a table model without
// FP16 with FLOAT_16 data. Both end with the same single error line.
TEST(GroupNormBackend, Fp16RowsNeedTheSocModel) {
    Lines errors;
    // FLOAT_32 data is refused as well, since its row belongs to those that ask for FP16.
    EXPECT_EQ(underModel(0, "GroupNorm", all({ins({F32}), outs({F32})}), errors), kFail);
    EXPECT_EQ(errors, Lines{kFp16Refused});
    // Takes a model of architecture 73 without FP16 if the table has one, and otherwise one of
    // architecture 68. The negative result of socModelWith marks "none".
    EXPECT_EQ(underModel(support::socModelWith(false, 73) >= 0 ? support::socModelWith(false, 73)
                                                               : support::socModelWith(false, 68),
                         "GroupNorm", all({ins({F16}), outs({F16})}), errors),
              kFail);
    EXPECT_EQ(errors, Lines{kFp16Refused});
}

// --- InstanceNorm ------------------------------------------------------------------------------------------

TEST(InstanceNormBackend, PairsFirstDimensionAndParameters) {
    // Row that takes over when the beta is SFIXED_POINT_32; it differs from row 3 in the beta type
    // alone.
    const std::string row4 = " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
                             "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n";
    // Row tried before row 4. It also takes a NULL beta of any data type, so it is the one
    // expected for the NULL INT_64 beta.
    const std::string row3 = " <V> Checking input and output constraints for InstanceNorm with input datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n";
    // UFIXED_POINT_16 data and output with a chosen gamma and beta, the part that selects among
    // the INT16 rows.
    const auto q16 = [](Nyra_DataType_t gamma, Nyra_DataType_t beta) {
        return all({ins({U16, gamma, beta}), outs({U16})});
    };
    // Gamma is required here, so a single input opens no row, unlike GroupNorm. In the float rows
    // rank 3 needs a first dimension of 1, while rank 4 takes 2 and rank 0 has none to test. Mode
    // and region must be 0 in the quantized rows, and mode is tested first even if region was
    // added first. A FLOAT_32 0.5 is cut to 0 and passes, and an INT_64 yields no value to refuse.
    runCases(
        "InstanceNorm",
        {
            {"FLOAT_16 of rank 4, first dimension 2", all({ins({F16, F16}, {2, 8, 8, 16}), outs({F16})}), 0, {}},
            {"rank 3, first dimension 2", all({ins({F16, F16}, {2, 8, 16}), outs({F16})}), kFail, {valueLine(2, 1)}},
            {"rank 3, first dimension 1", all({ins({F16, F16}, {1, 8, 16}), outs({F16})}), 0, {}},
            {"rank 5", all({ins({F16, F16}, {1, 1, 8, 8, 16}), outs({F16})}), kFail, {rankLine(5)}},
            {"rank 0 has no first dimension to test", all({ins({F16}, {}), ins({F16}), outs({F16})}), 0, {}},
            {"a float output of rank 5", all({ins({F16, F16}), outs({F16}, {1, 1, 2, 2, 4})}), 0, {}},
            {"a quantized output of rank 5", all({ins({U8, U8}), outs({U8}, {1, 1, 2, 2, 4})}), kFail, {rankLine(5)}},
            {"U8 gamma with S32 beta falls through to row 4",
             q16(U8, S32),
             0,
             {},
             [=](const Lines &v) {
                 // Two tries: row 3 opens and is left because of the SFIXED_POINT_32 beta, then
                 // row 4 accepts. Each logs a banner and an optional-input line.
                 EXPECT_EQ(count(v, banner("INT16")), 2u);
                 EXPECT_EQ(count(v, kOptionalInput), 2u);
                 EXPECT_EQ(count(v, row4), 1u);
             }},
            {"row 4 accepts an updateable gamma",
             all({q16(U8, S32), inputType(1, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)}),
             0,
             {}},
            {"row 3 refuses it",
             all({q16(U8, U8), inputType(1, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)}),
             kFail,
             {kUpdateable}},
            {"row 8 refuses it",
             all({ins({U8, U8, S32}), outs({U8}), inputType(1, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)}),
             kFail,
             {kUpdateable}},
            {"U8 gamma, F32 beta", all({q16(U8, F32), inputType(2, NYRA_TENSOR_TYPE_APP_READ)}), kFail, {}},
            {"U16 gamma, F32 beta",
             all({q16(U16, F32), inputType(2, NYRA_TENSOR_TYPE_APP_READ)}),
             kFail,
             {kNoCombination}},
            {"a NULL beta of any type: row 3",
             all({ins({U16, U8}), nullInput(I64), outs({U16})}),
             0,
             {},
             counts(row3, 1)},
            {"FLOAT_16 with a FLOAT_32 beta", all({ins({F16, F16, F32}), outs({F16})}), kFail, {}},
            {"FLOAT_32 with a FLOAT_16 beta", all({ins({F32, F32, F16}), outs({F32})}), kFail, {kNoCombination}},
            {"mode INT_32 1", all({q16(U8, U8), scalar("mode", I32, 1)}), kFail, {valueLine(1, 0)}},
            {"mode and region 1: mode reported",
             all({q16(U8, U8), scalar("region", I32, 1), scalar("mode", I32, 1)}),
             kFail,
             {valueLine(1, 0)}},
            {"region UINT_8 3", all({q16(U8, U8), scalar("region", UI8, 3)}), kFail, {valueLine(3, 0)}},
            {"mode INT_64 1 gives no value", all({q16(U8, U8), scalar("mode", I64, 1)}), 0, {}},
            {"mode FLOAT_32 0.5 truncates to 0", all({q16(U8, U8), scalarF("mode", 0.5f)}), 0, {}},
            {"epsilon of any type", all({q16(U8, U8), scalar("epsilon", I8, 9)}), 0, {}},
            {"float rows take no parameter rules",
             all({ins({F16, F16}), outs({F16}), scalar("mode", I32, 1), scalar("region", I32, 1)}),
             0,
             {}},
            {"a quantized row without parameters",
             q16(U8, U8),
             0,
             {},
             [](const Lines &v) { EXPECT_EQ(v.back(), kParamStage); }},
            {"U16 data with a FLOAT_16 gamma",
             all({ins({U16, F16}), outs({U16})}),
             kFail,
             {},
             counts(banner("INT16"), 0)},
            {"one input only: the row does not open",
             all({ins({U16}), outs({U16})}),
             kFail,
             {},
             counts(banner("INT16"), 0)},
        });
}

// --- L2Norm ------------------------------------------------------------------------------------------------

TEST(L2NormBackend, ParameterTypesInTheFloatRows) {
    // The float rows test the data types of epsilon, axis and axes, and the fixed-point rows pass
    // whatever type these have. The same wrong type, INT_32 axes, ends without an error line for
    // FLOAT_16 data and with the no-combination line for FLOAT_32 data.
    runCases(
        "L2Norm",
        {
            {"FLOAT_16 without parameters", all({ins({F16}), outs({F16})}), 0, {}},
            {"epsilon FLOAT_32 and axes UINT_32",
             all({ins({F16}), outs({F16}), scalarF("epsilon", 0.1f), tensorParam("axes", {3})}),
             0,
             {}},
            {"FLOAT_16 with INT_32 axes", all({ins({F16}), outs({F16}), tensorParam("axes", {3}, I32)}), kFail, {}},
            {"FLOAT_32 with INT_32 axes",
             all({ins({F32}), outs({F32}), tensorParam("axes", {3}, I32)}),
             kFail,
             {kNoCombination}},
            {"FLOAT_32 with an INT_32 axis",
             all({ins({F32}), outs({F32}), scalar("axis", I32, 3)}),
             kFail,
             {kNoCombination}},
            {"fixed-point rows look at no parameter",
             all({ins({U16}), outs({U16}), scalar("epsilon", I8, 1), scalar("axis", I64, 9)}),
             0,
             {}},
            {"SFIXED_POINT_8 to UFIXED_POINT_8", all({ins({S8}), outs({U8})}), kFail, {}, counts(banner("INT8"), 0)},
            {"rank 5", all({ins({S8}, {1, 1, 2, 2, 4}), outs({S8})}), kFail, {rankLine(5)}},
            {"an output of rank 5", all({ins({U8}), outs({U8}, {1, 1, 2, 2, 4})}), kFail, {rankLine(5)}},
        });
}

// --- LayerNorm ---------------------------------------------------------------------------------------------

Build axes(std::vector<uint32_t> values) {
    // The axes parameter as UINT_32, the form the accepting cases use.
    return tensorParam("axes", values);
}

// Covers how LayerNorm searches its rows by gamma and beta, which rows test an offset, which
// accept updateable tensors, and where the rank of the gamma is limited. The offset rules belong
// to single rows: an SFIXED_POINT_16 gamma with offset 7 passes in row 10, while a UFIXED_POINT_16
// gamma must have -32768.
TEST(LayerNormBackend, OptionalInputsGateAndOffsets) {
    // First row for UFIXED_POINT_16 data, and so the one expected when both gamma and beta are
    // missing.
    const std::string row2 = " <V> Checking input and output constraints for LayerNorm with input datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n";
    // Row reached by a UFIXED_POINT_16 beta behind a NULL gamma, whatever data type the NULL
    // tensor carries.
    const std::string row3 = " <V> Checking input and output constraints for LayerNorm with input datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]] and output datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n";
    // Puts the UFIXED_POINT_16 data in front of the given gamma and beta. Axis 3 is the last axis
    // of the default rank 4, so the parameter rules pass and a refusal comes from the tensors.
    const auto u16 = [](std::vector<Nyra_DataType_t> affine) {
        std::vector<Nyra_DataType_t> types = {U16};
        types.insert(types.end(), affine.begin(), affine.end());
        return all({ins(types), outs({U16}), axes({3})});
    };
    // Runs with the architecture 73 model alone, passed at the end. Model 30 has architecture 0
    // for the gate, so the cases with a 16-bit gamma that are accepted here would be refused under
    // it.
    runCases(
        "LayerNorm",
        {
            {"U16 data alone: row 2", u16({}), 0, {}, counts(row2, 1)},
            {"S16 gamma, S32 beta: twelve tries, row 13",
             u16({S16, S32}),
             0,
             {},
             [](const Lines &v) {
                 // Rows 2 to 13 are tried in turn, 13 - 2 + 1 = 12, and each gets as far as its
                 // optional inputs. The case with a FLOAT_16 gamma also logs twelve banners, so
                 // these are all the rows of the data type.
                 EXPECT_EQ(count(v, banner("INT16")), 12u);
                 EXPECT_EQ(count(v, kOptionalInput), 12u);
             }},
            {"a FLOAT_16 gamma", u16({F16}), kFail, {kNoCombination}, counts(banner("INT16"), 12)},
            {"FLOAT_16 data, FLOAT_32 gamma",
             all({ins({F16, F32}), outs({F16}), axes({3})}),
             kFail,
             {},
             counts(banner("FP16"), 1)},
            {"U8 data, S16 beta",
             all({ins({U8, U8, S16}), outs({U8}), axes({3})}),
             kFail,
             {},
             counts(banner("INT8"), 2)},
            {"S8 data, U8 beta", all({ins({S8, S8, U8}), outs({S8}), axes({3})}), kFail, {kNoCombination}},
            {"a NULL gamma of any type and a U16 beta: row 3",
             all({ins({U16}), nullInput(F16), ins({U16}), outs({U16}), axes({3})}),
             0,
             {},
             counts(row3, 1)},
            {"a NULL gamma with a dynamic flag",
             all({ins({U16}), nullInput(F16), inputFlags(1, {1}), outs({U16}), axes({3})}),
             kFail,
             {kStatic}},
            {"U16 gamma offset 0", all({u16({U16, U8}), inputOffset(1, 0)}), kFail, {valueLine(0, -32768)}},
            {"U16 gamma offset -32768", all({u16({U16, U8}), inputOffset(1, -32768)}), 0, {}},
            {"S32 beta offset 3", all({u16({U8, S32}), inputOffset(2, 3)}), kFail, {valueLine(3, 0)}},
            {"row 10's S16 gamma offset 7 is not tested", all({u16({S16, U8}), inputOffset(1, 7)}), 0, {}},
            {"rows 5 and 7 accept updateable tensors",
             all({u16({U16, U16}), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE),
                  inputType(1, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC),
                  outputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ)}),
             0,
             {}},
            {"row 1 refuses an updateable output",
             all({ins({F16}), outs({F16}), axes({3}), outputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE)}),
             kFail,
             {kUpdateable}},
            {"row 17 gamma of rank 6", all({ins({S8}), ins({S8}, {1, 1, 1, 1, 1, 4}), outs({S8}), axes({3})}), 0, {}},
            {"row 15 gamma of rank 6",
             all({ins({U8}), ins({U8}, {1, 1, 1, 1, 1, 4}), outs({U8}), axes({3})}),
             kFail,
             {rankLine(6)}},
        },
        {fp16Model(73)});
}

// A UFIXED_POINT_16 or SFIXED_POINT_16 gamma needs architecture 73 or later. A UFIXED_POINT_8
// gamma, or none, passes on architecture 69. The result depends on the model, so the checks go
// through underModel.
TEST(LayerNormBackend, TheGateOnSixteenBitGammas) {
    const int32_t arch69 = archModel(69);
    // Stops the test when the table has no such model; a negative number cast to a model would
    // make the expectations below meaningless.
    ASSERT_GE(arch69, 0);
    // Here the list holds all the inputs, data included, unlike the lambda of the same name in the
    // test above, which adds the data itself.
    const auto u16 = [](std::vector<Nyra_DataType_t> types) { return all({ins(types), outs({U16}), axes({3})}); };
    Lines errors;
    EXPECT_EQ(underModel(arch69, "LayerNorm", u16({U16, U16}), errors), kFail);
    // Reports the architecture found, 69, and the least one accepted, 73.
    EXPECT_EQ(errors, Lines{atLeastLine(69, 73)});
    EXPECT_EQ(underModel(arch69, "LayerNorm", u16({U16, S16}), errors), kFail);
    EXPECT_EQ(errors, Lines{atLeastLine(69, 73)});
    // Same model, but with an 8-bit gamma: the gate does not apply, so architecture 69 is enough.
    EXPECT_EQ(underModel(arch69, "LayerNorm", u16({U16, U8}), errors), 0u);
    EXPECT_EQ(underModel(arch69, "LayerNorm", u16({U16}), errors), 0u);
    // With architecture 73 the configuration refused above is accepted, so the bound includes 73
    // itself.
    EXPECT_EQ(underModel(fp16Model(73), "LayerNorm", u16({U16, U16}), errors), 0u);
    // The gate reads the record whatever the model: 30 has none, so architecture 0.
    EXPECT_EQ(underModel(static_cast<int32_t>(nv::kSocModelFp16Exempt), "LayerNorm", u16({U16, U16}), errors), kFail);
    EXPECT_EQ(errors, Lines{atLeastLine(0, 73)});
    // The model 0 record has no architecture: the gate refuses.
    EXPECT_EQ(underModel(0, "LayerNorm", u16({U16, U16}), errors), kFail);
    EXPECT_EQ(errors, Lines{atLeastLine(0, 73)});
    // FLOAT_32 data under the same model 0 meets the FP16 query instead of the gate, hence the
    // different error line.
    EXPECT_EQ(underModel(0, "LayerNorm", all({ins({F32}), outs({F32}), axes({3})}), errors), kFail);
    EXPECT_EQ(errors, Lines{kFp16Refused});
}

// One FLOAT_32 input and a matching output, without gamma, beta or axes, so that the rank and the
// axes are all that vary.
Build layerNormData(Dims dims) {
    return all({ins({F32}, dims), outs({F32}, dims)});
}

// A single axis must be rank - 1, so rank 3 takes 2. Three axes need rank 4, must differ from one
// another and lie within 1 to 3, in any order: 2, 3, 1 passes. Two axes are refused. With rank 0
// there is no last axis, so axis 4294967295 is refused too, and its error line shows -1 on both
// sides.
TEST(LayerNormBackend, AxesTheLastOrTheThreeInner) {
    runCases("LayerNorm",
             {
                 {"one axis 2 on rank 3", all({layerNormData({1, 2, 4}), axes({2})}), 0, {}},
                 {"one axis 1 on rank 3", all({layerNormData({1, 2, 4}), axes({1})}), kFail, {valueLine(1, 2)}},
                 // rank - 1 worked out without the 32-bit wrap that took 4294967295 for its last axis.
                 {"rank 0 has no last axis, not 4294967295 either",
                  all({layerNormData({}), axes({0xFFFFFFFFu})}),
                  kFail,
                  {valueLine(-1, -1)}},
                 {"rank 0 with axis 0", all({layerNormData({}), axes({0})}), kFail, {valueLine(0, -1)}},
                 {"2, 3, 1 on rank 4", all({layerNormData({1, 2, 2, 4}), axes({2, 3, 1})}), 0, {}},
                 {"1, 2, 2",
                  all({layerNormData({1, 2, 2, 4}), axes({1, 2, 2})}),
                  kFail,
                  {" <E> No repeating axis allowed, but got 1 2 2\n"}},
                 {"0, 1, 2", all({layerNormData({1, 2, 2, 4}), axes({0, 1, 2})}), kFail, {rangeLine(0, 1, 3)}},
                 {"1, 2, 4", all({layerNormData({1, 2, 2, 4}), axes({1, 2, 4})}), kFail, {rangeLine(4, 1, 3)}},
                 {"two axes on rank 4", all({layerNormData({1, 2, 2, 4}), axes({2, 3})}), kFail, {valueLine(2, 3)}},
                 {"three axes on rank 3", all({layerNormData({1, 2, 4}), axes({0, 1, 2})}), kFail, {valueLine(3, 4)}},
                 {"epsilon then axes", all({layerNormData({1, 2, 4}), scalarF("epsilon", 0.1f), axes({2})}), 0, {}},
                 {"epsilon alone",
                  all({layerNormData({1, 2, 4}), scalarF("epsilon", 0.1f)}),
                  kFail,
                  {kNull},
                  [](const Lines &v) { EXPECT_EQ(v.back(), kParamStage); }},
             });
}

// "axes" that does not hold what would be read is refused before any read (the address sanitizer sees a
// read past a short buffer).
TEST(LayerNormBackend, UnreadableAxesAreMissing) {
    // Adds valid data and an axes parameter, then cuts the declared size of its buffer to the
    // given number of bytes. The values are still supplied in full, so the size is the one thing
    // wrong.
    const auto shortened = [](uint32_t bytes, std::vector<uint32_t> values, Dims dims) {
        return [=](OpConfigBuilder &b) {
            layerNormData(dims)(b);
            // tensorU32 returns what identifies the new parameter, and shortenBuffer uses it to
            // find the buffer.
            b.shortenBuffer(b.tensorU32("axes", values), bytes);
        };
    };
    // Keeps the axes parameter with its size and shape but clears the data pointer, so that the
    // pointer alone decides the result.
    const auto nullData = [](OpConfigBuilder &b) {
        layerNormData({1, 2, 4})(b);
        b.paramAt(b.tensorU32("axes", {2})).tensorParam.v1.clientBuf.data = nullptr;
    };
    // Each form ends in the same line as a configuration without axes. One axis takes 4 bytes, so
    // 2 are too few; three axes take 12, so 8 are too few even though two of them would fit.
    runCases("LayerNorm",
             {
                 {"a scalar axes", all({layerNormData({1, 2, 4}), scalar("axes", U32, 2)}), kFail, {kNull}},
                 {"a null data pointer", nullData, kFail, {kNull}},
                 {"two bytes for one axis", shortened(2, {2}, {1, 2, 4}), kFail, {kNull}},
                 {"eight bytes for three axes", shortened(8, {1, 2, 3}, {1, 2, 2, 4}), kFail, {kNull}},
                 {"a rank-0 axes tensor",
                  [](OpConfigBuilder &b) {
                      // Written out by hand because the axes tensor itself needs a shape without
                      // dimensions, and the other helpers build one from a list of values.
                      layerNormData({1, 2, 4})(b);
                      Nyra_Tensor_t t = b.tensor(U32, {});
                      t.v1.type = NYRA_TENSOR_TYPE_STATIC;
                      b.tensorParam("axes", t);
                  },
                  kFail,
                  {kNull}},
             });
}

// --- Lrn ---------------------------------------------------------------------------------------------------

Build lrn(Nyra_DataType_t type, Dims dims, std::vector<Build> params) {
    // Input and output share type and dimensions, which leaves the parameters to decide the
    // outcome. The parameters are added in the order given.
    std::vector<Build> parts = {ins({type}, dims), outs({type}, dims)};
    parts.insert(parts.end(), params.begin(), params.end());
    return all(parts);
}

// With region 1 the product of dimensions 1 and 2 is limited: 32 x 32 = 1024 passes, while 32 x 33
// = 1056 is refused and printed in the rank wording. Region 0, or no region, has no such limit.
TEST(LrnBackend, RadiusRegionAndTheWindowLimit) {
    // The float rows need an INT_32 radius, and without one they report a missing parameter. It is
    // shared by the cases that are about something else. The UFIXED_POINT_8 row passes without it.
    const Build radius = scalar("radius", I32, 2);
    // 65536 x 65536 is exactly 2^32, which would wrap to 0 in 32 bits and slip under the limit;
    // the expected line shows 4294967295 instead. A rank-2 input has no dimension 2, so its rank
    // must be refused before the product is formed. A region of type INT_64 is not read for the
    // limit but still fails the type test.
    runCases("Lrn",
             {
                 {"1x32x32x8 within channels", lrn(F16, {1, 32, 32, 8}, {radius, scalar("region", U32, 1)}), 0, {}},
                 {"1x32x33x8 within channels",
                  lrn(F16, {1, 32, 33, 8}, {radius, scalar("region", U32, 1)}),
                  kFail,
                  {rankLine(1056)}},
                 {"1x32x33x8 across channels", lrn(F16, {1, 32, 33, 8}, {radius, scalar("region", U32, 0)}), 0, {}},
                 {"1x32x33x8 without region", lrn(F16, {1, 32, 33, 8}, {radius}), 0, {}},
                 {"FLOAT_32 without radius", lrn(F32, {1, 2, 2, 4}, {scalarF("alpha", 1e-4f)}), kFail, {kNull}},
                 {"FLOAT_32 without any parameter", lrn(F32, {1, 2, 2, 4}, {}), kFail, {kNull}},
                 {"UFIXED_POINT_8 without any parameter", lrn(U8, {1, 2, 2, 4}, {}), 0, {}},
                 {"a FLOAT_16 alpha in the FLOAT_16 row",
                  lrn(F16, {1, 2, 2, 4}, {scalar("alpha", F16, 0x3C00), radius}),
                  kFail,
                  {}},
                 {"a FLOAT_16 alpha in the FLOAT_32 row",
                  lrn(F32, {1, 2, 2, 4}, {scalar("alpha", F16, 0x3C00), radius}),
                  kFail,
                  {kNoCombination}},
                 {"an INT_32 region on 1x64x64x3",
                  lrn(F32, {1, 64, 64, 3}, {radius, scalar("region", I32, 1)}),
                  kFail,
                  {rankLine(4096)}},
                 {"an INT_64 region skips the limit but mismatches",
                  lrn(F32, {1, 64, 64, 3}, {radius, scalar("region", I64, 1)}),
                  kFail,
                  {kNoCombination}},
                 {"a UINT_32 radius", lrn(F32, {1, 2, 2, 4}, {scalar("radius", U32, 2)}), kFail, {kNoCombination}},
                 {"a rank-2 input within channels: its rank, no dimension read",
                  lrn(F16, {32, 32}, {radius, scalar("region", U32, 1)}),
                  kFail,
                  {rankLine(2)}},
                 {"a product past 2^32 does not wrap to a pass",
                  lrn(F16, {1, 65536, 65536, 1}, {radius, scalar("region", U32, 1)}),
                  kFail,
                  {rankLine(4294967295u)}},
                 {"rank 5", lrn(U8, {1, 1, 2, 2, 4}, {}), kFail, {rankLine(5)}},
             });
}

// --- RmsNorm -----------------------------------------------------------------------------------------------

Build rms(std::vector<Nyra_DataType_t> inputs, Nyra_DataType_t out, std::vector<Build> more = {},
          Dims dims = {1, 2, 2, 4}) {
    // Adds axis 3 to each configuration, which is the last axis only for rank 4. Cases with other
    // dimensions therefore have to be refused before the parameters are looked at. Further inputs
    // may come after the output and the axes, because each kind of operand has its own numbering.
    std::vector<Build> parts = {ins(inputs, dims), outs({out}, dims), tensorParam("axes", {3})};
    parts.insert(parts.end(), more.begin(), more.end());
    return all(parts);
}

// The rows differ in more than their types: which offsets must be 0, which inputs may be
// updateable, and whether the second-to-last axis may be dynamic. A row number in a case name
// points to the row whose rule is meant, so choosing other types for such a case would test
// another rule.
TEST(RmsNormBackend, RowsOffsetsAndDynamicRows) {
    // First row for UFIXED_POINT_16 data, expected when gamma and beta are missing. A NULL gamma
    // of any type leads there too.
    const std::string row7 = " <V> Checking input and output constraints for RmsNorm with input datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], "
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]] and output datayptes = "
                             "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n";
    // Sets flags on input 0 and output 0 together, since the rows that allow a dynamic axis also
    // compare the two.
    const auto flags = [](std::vector<uint8_t> in, std::vector<uint8_t> out) {
        return all({inputFlags(0, in), outputFlags(0, out)});
    };
    // With an SFIXED_POINT_16 gamma, rows 7 to 10 are opened and left before row 11 matches, which
    // makes five INT16 banners. Rows 6 and 10 allow axis 2 of rank 4 to be dynamic, but not the
    // last one, and row 7 allows none. An output without flags is not compared. A rank-1 tensor
    // has no second-to-last axis, so its single flag is refused.
    runCases(
        "RmsNorm",
        {
            {"FLOAT_16 to FLOAT_32", rms({F16}, F32), kFail, {}, counts(banner("FP16"), 0)},
            {"INT_32 data", rms({I32}, I32), kFail, {}},
            {"FLOAT_16 with a FLOAT_32 gamma",
             rms({F16, F32}, F16),
             kFail,
             {},
             [](const Lines &v) {
                 // Makes sure that two lines exist before the index below. Banner followed by
                 // optional input means that the FP16 row stopped at the gamma and no later row
                 // was opened.
                 ASSERT_GE(v.size(), 2u);
                 EXPECT_EQ(v[v.size() - 2], banner("FP16"));
                 EXPECT_EQ(v.back(), kOptionalInput);
             }},
            {"FLOAT_32 with a FLOAT_16 gamma", rms({F32, F16}, F32), kFail, {kNoCombination}},
            {"U16 alone: row 7", rms({U16}, U16), 0, {}, counts(row7, 1)},
            {"U16 with an S16 gamma: rows 7 to 10 left, row 11",
             rms({U16, S16}, U16),
             0,
             {},
             counts(banner("INT16"), 5)},
            {"U16 with an S8 gamma", rms({U16, S8}, U16), kFail, {kNoCombination}, counts(banner("INT16"), 12)},
            {"S16 with a U16 gamma", rms({S16, U16}, S16), kFail, {}, counts(banner("INT16"), 4)},
            {"a NULL gamma of any type in row 7", all({rms({U16}, U16), nullInput(I64)}), 0, {}},
            {"row 4 gamma offset 3", all({rms({S16, S16, S32}, S16), inputOffset(1, 3)}), kFail, {valueLine(3, 0)}},
            {"row 8 beta offset 3", all({rms({U16, U16, S16}, U16), inputOffset(2, 3)}), 0, {}},
            {"row 20 beta offset -1", all({rms({U8, U8, S32}, U8), inputOffset(2, -1)}), kFail, {valueLine(-1, 0)}},
            {"rank 5", rms({U16}, U16, {}, {1, 1, 2, 2, 4}), kFail, {rankLine(5)}},
            {"gamma of rank 7", all({rms({U16}, U16), ins({U16}, {1, 1, 1, 1, 1, 1, 4})}), 0, {}},
            {"an updateable input 0 in row 1",
             all({rms({F16}, F16), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)}),
             kFail,
             {kUpdateable}},
            {"an updateable input 0 in a quantized row",
             all({rms({U16}, U16), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)}),
             0,
             {}},
            {"an updateable gamma in row 3",
             all({rms({S16, S16, U8}, S16), inputType(1, NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE)}),
             kFail,
             {kUpdateable}},
            {"an updateable gamma in row 10",
             all({rms({U16, U16, S32}, U16), inputType(1, NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE)}),
             kFail,
             {kUpdateable}},
            {"an updateable gamma in row 6",
             all({rms({S16, U8, S32}, S16), inputType(1, NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE)}),
             0,
             {}},
            {"row 10 dynamic on the second-to-last axis",
             all({rms({U16, U16, S32}, U16), flags({0, 0, 1, 0}, {0, 0, 1, 0})}),
             0,
             {}},
            {"row 6 the same", all({rms({S16, U8, S32}, S16), flags({0, 0, 1, 0}, {0, 0, 1, 0})}), 0, {}},
            {"row 7 refuses it", all({rms({U16}, U16), flags({0, 0, 1, 0}, {0, 0, 1, 0})}), kFail, {kStatic}},
            {"row 10 dynamic on the last axis",
             all({rms({U16, U16, S32}, U16), flags({0, 0, 0, 1}, {0, 0, 0, 1})}),
             kFail,
             {kDynamicAxes}},
            {"row 10 flags disagreeing",
             all({rms({U16, U16, S32}, U16), flags({0, 0, 1, 0}, {0, 0, 0, 0})}),
             kFail,
             {kAgreement}},
            {"row 10 with a version-1 output", all({rms({U16, U16, S32}, U16), inputFlags(0, {0, 0, 1, 0})}), 0, {}},
            {"row 18 rank 1 flagged",
             all({rms({U16, U8, S32}, U16, {}, {4}), inputFlags(0, {1})}),
             kFail,
             {kDynamicAxes}},
        });
}

// RmsNorm takes exactly one axis and it must be rank - 1; the three-axes form of LayerNorm does
// not exist here. For two axes the line reports their number, 2 against an expected 1.
TEST(RmsNormBackend, AxesTheLastOneAlone) {
    // Built without rms, because that helper adds its own axes parameter and the first one counts:
    // the parameter under test would never be read. UFIXED_POINT_8 data keeps the FP16 query out
    // of it.
    const auto data = all({ins({U8}), outs({U8})});
    // Missing, scalar and undersized axes all end in the same line. With {3} followed by {0} the
    // configuration passes, although axis 0 alone is refused, which shows that the second
    // parameter is not looked at.
    runCases("RmsNorm",
             {
                 {"no parameters", data, kFail, {kNull}, [](const Lines &v) { EXPECT_EQ(v.back(), kParamStage); }},
                 {"epsilon alone", all({data, scalarF("epsilon", 0.1f)}), kFail, {kNull}},
                 {"two axes", all({data, tensorParam("axes", {2, 3})}), kFail, {valueLine(2, 1)}},
                 {"axis 3 of rank 4", all({data, tensorParam("axes", {3})}), 0, {}},
                 {"axis 0 of rank 4", all({data, tensorParam("axes", {0})}), kFail, {valueLine(0, 3)}},
                 {"two axes parameters: the first counts",
                  all({data, tensorParam("axes", {3}), tensorParam("axes", {0})}),
                  0,
                  {}},
                 {"a scalar axes", all({data, scalar("axes", U32, 3)}), kFail, {kNull}},
                 {"a two-byte buffer",
                  [=](OpConfigBuilder &b) {
                      // Adds a correct axis 3 and then declares 2 bytes, less than the 4 that a
                      // single axis takes.
                      data(b);
                      b.shortenBuffer(b.tensorU32("axes", {3}), 2);
                  },
                  kFail,
                  {kNull}},
             });
}

// --- Gru ---------------------------------------------------------------------------------------------------

Build gru(Nyra_DataType_t t, size_t inputs = 7, Dims in0 = {1, 2, 4}) {
    // By default builds inputs 0 to 6, the number the row needs to open, and two outputs. Input 0
    // has its own dimensions because its rank is the one under test.
    return [=](OpConfigBuilder &b) {
        b.input(t, in0);
        // Starts at 1 because input 0 is already added. With inputs = 6 the last one is 5, one
        // short of what the row needs.
        for (size_t i = 1; i < inputs; ++i)
            b.input(t, {4, 4});
        b.output(t, {1, 2, 4});
        b.output(t, {1, 2, 4});
    };
}
// Appends one more input, whose position follows from what was added before it. The tensor type
// defaults to APP_READ, so the tensor counts as present.
Build extraInput(Nyra_DataType_t t, Nyra_TensorType_t kind = NYRA_TENSOR_TYPE_APP_READ, Dims dims = {4}) {
    return [=](OpConfigBuilder &b) {
        Nyra_Tensor_t x = b.tensor(t, dims);
        x.v1.type = kind;
        b.input(x);
    };
}
// Fills positions so that the next input lands where a case wants it. After the seven of gru,
// seven NULL inputs take 7 to 13 and the next is input 14. After the ten of lstm, two take 10 and
// 11 and the next is 12, and fourteen take 10 to 23 and the next is 24. Their FLOAT_32 type does
// not matter in the other rows.
Build nullInputs(size_t n) {
    return [=](OpConfigBuilder &b) {
        for (size_t i = 0; i < n; ++i)
            nullInput(F32)(b);
    };
}

// Input 0 must have rank 3. Input 14 has to be BOOL_8 or NULL, and the float type of the row
// itself is refused there. Inputs after number 14 are not examined, and an odd direction value
// passes.
TEST(GruBackend, RankThreeAndTheOptionalTypes) {
    // The two float rows refuse an unfit optional input differently: FLOAT_16 data ends without an
    // error line, FLOAT_32 data with the no-combination line. A wrong type among the first seven
    // inputs or a missing one keeps the row from opening, so those cases expect no banner.
    runCases(
        "Gru",
        {
            {"7 FLOAT_16 inputs with parameters", all({gru(F16), scalar("direction", U32, 5)}), 0, {}},
            {"input 0 of rank 2", gru(F16, 7, {2, 4}), kFail, {rankLine(2)}},
            {"input 0 of rank 4", gru(F16, 7, {1, 1, 2, 4}), kFail, {rankLine(4)}},
            {"input 14 FLOAT_16 in the FLOAT_16 row",
             all({gru(F16), nullInputs(7), extraInput(F16)}),
             kFail,
             {},
             [](const Lines &v) { EXPECT_FALSE(has(v, kOptionalOutput)); }},
            {"input 14 FLOAT_32 in the FLOAT_32 row",
             all({gru(F32), nullInputs(7), extraInput(F32)}),
             kFail,
             {kNoCombination}},
            {"input 14 BOOL_8", all({gru(F32), nullInputs(7), extraInput(B8, NYRA_TENSOR_TYPE_APP_READ, {})}), 0, {}},
            {"input 14 NULL of any type", all({gru(F16), nullInputs(8)}), 0, {}},
            {"input 10 FLOAT_32 in the FLOAT_16 row", all({gru(F16), nullInputs(3), extraInput(F32)}), kFail, {}},
            {"a 16th input is not examined", all({gru(F16), nullInputs(8), extraInput(I64)}), 0, {}},
            {"input 1 FLOAT_32 under FLOAT_16",
             all({gru(F16), [](OpConfigBuilder &b) { b.inputAt(1).v1.dataType = F32; }}),
             kFail,
             {},
             counts(banner("FP16"), 0)},
            {"an updateable output 1",
             all({gru(F16), outputType(1, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)}),
             kFail,
             {kUpdateable},
             [](const Lines &v) {
                 // Protects back() below, which must not be called on an empty vector.
                 ASSERT_FALSE(v.empty());
                 EXPECT_EQ(v.back(), kOutputStage);
                 // Two output stages, the last verbose line being one of them: output 0 passed and
                 // the refusal came at output 1.
                 EXPECT_EQ(count(v, kOutputStage), 2u);
             }},
            {"six inputs: the row does not open", gru(F16, 6), kFail, {}, counts(banner("FP16"), 0)},
            {"output 1 of another type",
             all({gru(F16), [](OpConfigBuilder &b) { b.outputAt(1).v1.dataType = F32; }}),
             kFail,
             {}},
        });
}

// --- Lstm --------------------------------------------------------------------------------------------------

// Inputs 0 to 9 and three outputs of the row's types; input 0 of rank 2.
Build lstm(Nyra_DataType_t data, Nyra_DataType_t weights, Nyra_DataType_t biases, std::vector<Nyra_DataType_t> outputs,
           Dims in0 = {2, 4}) {
    // Produces the ten inputs that a row needs before it opens. A case reaches the optional inputs
    // by appending from position 10 on.
    return [=](OpConfigBuilder &b) {
        b.input(data, in0);
        // The weights, inputs 1 to 6, share one data type in the quoted Lstm rows, so one argument
        // covers them. A case that wants mixed weights edits a single input afterwards.
        for (int i = 1; i <= 6; ++i)
            b.input(weights, {4, 4});
        // Inputs 7 to 9 are of rank 1 and are SFIXED_POINT_32 in the INT8 rows.
        for (int i = 7; i <= 9; ++i)
            b.input(biases, {4});
        for (auto o : outputs)
            b.output(o, {2, 4});
    };
}
// The float rows use one type throughout, for inputs and for all three outputs.
Build lstmFloat(Nyra_DataType_t t, Dims in0 = {2, 4}) {
    return lstm(t, t, t, {t, t, t}, in0);
}
// Data, biases and outputs are the same in both INT8 rows; the weights alone, UFIXED_POINT_8 or
// SFIXED_POINT_8, select the row.
Build lstmInt8(Nyra_DataType_t weights) {
    return lstm(U8, weights, S32, {U8, S16, U8});
}

// Input 0 must have rank 2. Input 12 must be NULL: with the row's own float type it gets the
// non-NULL line, and with another type it is refused for that type. Input 24 must be BOOL_8 or
// NULL, and anything after it is not examined.
TEST(LstmBackend, RowsAbsentInputsAndParameters) {
    // The parameter rules belong to the INT8 rows: direction must be 0 there, while a float row
    // passes direction 1. A FLOAT_32 0.5 is cut to 0 and an INT_64 is not read, so both pass. The
    // value of direction is tested before the type of hidden_state_offset. A wrong type for the
    // latter ends without a line for UFIXED_POINT_8 weights and with the no-combination line for
    // SFIXED_POINT_8 weights.
    runCases("Lstm",
             {
                 {"eleven FLOAT_16 inputs of rank 2",
                  all({lstmFloat(F16), extraInput(F16, NYRA_TENSOR_TYPE_APP_READ, {2, 4})}),
                  0,
                  {},
                  counts(kOutputStage, 3)},
                 {"input 0 of rank 3", lstmFloat(F16, {1, 2, 4}), kFail, {rankLine(3)}},
                 {"input 12 NULL of any type", all({lstmFloat(F16), nullInputs(2), nullInput(I64)}), 0, {}},
                 {"input 12 FLOAT_16 of type APP_READ",
                  all({lstmFloat(F16), nullInputs(2), extraInput(F16)}),
                  kFail,
                  {kNonNull}},
                 {"input 12 UFIXED_POINT_8",
                  all({lstmFloat(F16), nullInputs(2), extraInput(U8)}),
                  kFail,
                  {},
                  [](const Lines &v) { EXPECT_FALSE(has(v, kOptionalOutput)); }},
                 {"input 12 FLOAT_32 in the FLOAT_32 row",
                  all({lstmFloat(F32), nullInputs(2), extraInput(F32)}),
                  kFail,
                  {kNonNull}},
                 {"input 12 FLOAT_16 in the FLOAT_32 row",
                  all({lstmFloat(F32), nullInputs(2), extraInput(F16)}),
                  kFail,
                  {kNoCombination}},
                 {"input 24 FLOAT_16",
                  all({lstmFloat(F16), nullInputs(14), extraInput(F16, NYRA_TENSOR_TYPE_APP_READ, {})}),
                  kFail,
                  {}},
                 {"input 24 BOOL_8",
                  all({lstmFloat(F16), nullInputs(14), extraInput(B8, NYRA_TENSOR_TYPE_APP_READ, {})}),
                  0,
                  {}},
                 {"a 26th input is not examined", all({lstmFloat(F16), nullInputs(15), extraInput(I64)}), 0, {}},
                 {"S8 weights: row 3 alone", lstmInt8(S8), 0, {}, counts(banner("INT8"), 1)},
                 {"mixed weights",
                  all({lstmInt8(S8), [](OpConfigBuilder &b) { b.inputAt(3).v1.dataType = U8; }}),
                  kFail,
                  {},
                  counts(banner("INT8"), 0)},
                 {"direction INT_32 1", all({lstmInt8(U8), scalar("direction", I32, 1)}), kFail, {valueLine(1, 0)}},
                 {"direction FLOAT_32 0.5", all({lstmInt8(U8), scalarF("direction", 0.5f)}), 0, {}},
                 {"direction INT_64 1", all({lstmInt8(U8), scalar("direction", I64, 1)}), 0, {}},
                 {"direction 1 in a float row", all({lstmFloat(F32), scalar("direction", U32, 1)}), 0, {}},
                 {"no parameters", lstmInt8(U8), 0, {}, [](const Lines &v) { EXPECT_EQ(v.back(), kParamStage); }},
                 {"hidden_state_offset FLOAT_32, U8 weights",
                  all({lstmInt8(U8), scalarF("hidden_state_offset", 1.0f)}),
                  kFail,
                  {}},
                 {"hidden_state_offset FLOAT_32, S8 weights",
                  all({lstmInt8(S8), scalarF("hidden_state_offset", 1.0f)}),
                  kFail,
                  {kNoCombination}},
                 {"hidden_state_offset INT_32", all({lstmInt8(S8), scalar("hidden_state_offset", I32, 3)}), 0, {}},
                 {"hidden_state_offset an INT_32 tensor",
                  all({lstmInt8(S8), tensorParam("hidden_state_offset", {3}, I32)}),
                  0,
                  {}},
                 {"direction 1 with a FLOAT_32 hidden_state_offset",
                  all({lstmInt8(S8), scalar("direction", U32, 1), scalarF("hidden_state_offset", 1.0f)}),
                  kFail,
                  {valueLine(1, 0)}},
                 {"an updateable input 20",
                  all({lstmInt8(U8), nullInputs(10), extraInput(S16, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)}),
                  kFail,
                  {kUpdateable}},
                 {"input 20 of type 10",
                  all({lstmInt8(U8), nullInputs(10), extraInput(S16, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE)}),
                  0,
                  {}},
                 {"nine inputs: the row does not open",
                  [](OpConfigBuilder &b) {
                      // Nine inputs, built by hand because lstm always adds ten. One missing input
                      // is enough to keep the FP16 row closed.
                      b.input(F16, {2, 4});
                      for (int i = 1; i < 9; ++i)
                          b.input(F16, {4});
                      for (int o = 0; o < 3; ++o)
                          b.output(F16, {2, 4});
                  },
                  kFail,
                  {},
                  counts(banner("FP16"), 0)},
             });
}

// --- Softmax -----------------------------------------------------------------------------------------------

Build softmax(Nyra_DataType_t in, Nyra_DataType_t out, Dims dims = {1, 2, 2, 4}) {
    // Input and output types are separate because some rows turn fixed-point data into FLOAT_32,
    // as in softmax(S8, F32).
    return all({ins({in}, dims), outs({out}, dims)});
}

// The axes that may be dynamic depend on the row. At rank 4, row 2 allows axis 1 but not axis 0,
// row 4 allows axes 2 and 3 but not 1, and row 1 refuses a dynamic last axis. The flags are tested
// before the rank: rank 7 with axis 0 flagged reports the flags, and without flags it reports the
// rank.
TEST(SoftmaxBackend, RowsDynamicAxesAndTheAxis) {
    // The axis may be left out, but if given it must be rank - 1, and the first of two counts. A
    // FLOAT_32 3.9 is cut to 3 and passes at rank 4. An INT_64 or FLOAT_16 axis is taken as 0
    // whatever it holds, so it passes at rank 1 and is refused at rank 2 with value 0 against 1.
    runCases(
        "Softmax",
        {
            {"SFIXED_POINT_8 to FLOAT_32 never asks the SoC", softmax(S8, F32), 0, {}, counts(kFp16Query, 0)},
            {"FLOAT_16 to FLOAT_32", softmax(F16, F32), kFail, {}},
            {"UFIXED_POINT_8 to SFIXED_POINT_8", softmax(U8, S8), kFail, {}},
            {"row 4 axes 2 and 3 dynamic", all({softmax(S16, S16), inputFlags(0, {0, 0, 1, 1})}), 0, {}},
            {"row 4 axis 1 dynamic", all({softmax(S16, S16), inputFlags(0, {0, 1, 0, 0})}), kFail, {kDynamicAxes}},
            {"row 2 axis 1 dynamic", all({softmax(U16, U16), inputFlags(0, {0, 1, 0, 0})}), 0, {}},
            {"row 2 axis 0 dynamic", all({softmax(U16, U16), inputFlags(0, {1, 0, 0, 0})}), kFail, {kDynamicAxes}},
            {"row 4 rank 7 with axis 0 dynamic",
             all({softmax(S16, S16, {1, 1, 1, 1, 1, 2, 4}), inputFlags(0, {1, 0, 0, 0, 0, 0, 0})}),
             kFail,
             {kDynamicAxes}},
            {"row 4 rank 7", softmax(S16, S16, {1, 1, 1, 1, 1, 2, 4}), kFail, {rankLine(7)}},
            {"row 1 last axis dynamic", all({softmax(S8, S8), inputFlags(0, {0, 0, 0, 1})}), kFail, {kStatic}},
            {"row 2 updateable input and output",
             all({softmax(U16, U16), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE),
                  outputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)}),
             0,
             {}},
            {"row 8 updateable input",
             all({softmax(U16, F32), inputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)}),
             kFail,
             {kUpdateable}},
            {"row 9 output of rank 6 with its first axis dynamic",
             all({softmax(S16, F32), outputRank(0, {1, 1, 1, 2, 2, 4}), outputFlags(0, {1, 0, 0, 0, 0, 0})}),
             kFail,
             {kDynamicAxes},
             [](const Lines &v) { EXPECT_FALSE(has(v, kOutputStage)); }},
            {"beta alone", all({softmax(F32, F32), scalarF("beta", 2.0f)}), 0, {}},
            {"axis INT_32 3 on 4-D", all({softmax(F32, F32), scalar("axis", I32, 3)}), 0, {}},
            {"axis INT_32 1 on 4-D", all({softmax(F32, F32), scalar("axis", I32, 1)}), kFail, {valueLine(1, 3)}},
            {"axis INT_32 -1 on 4-D",
             all({softmax(F32, F32), scalar("axis", I32, 0xFFFFFFFFu)}),
             kFail,
             {valueLine(-1, 3)}},
            {"axis FLOAT_32 3.9 on 4-D", all({softmax(F32, F32), scalarF("axis", 3.9f)}), 0, {}},
            {"axis INT_64 on 1-D", all({softmax(F32, F32, {4}), scalar("axis", I64, 7)}), 0, {}},
            {"axis FLOAT_16 on 1-D", all({softmax(F32, F32, {4}), scalar("axis", F16, 0x4200)}), 0, {}},
            {"axis INT_64 on 2-D", all({softmax(F32, F32, {2, 4}), scalar("axis", I64, 1)}), kFail, {valueLine(0, 1)}},
            {"two axis parameters", all({softmax(F32, F32), scalar("axis", I32, 3), scalar("axis", I32, 0)}), 0, {}},
        });
}

// Tells apart rows that ask for FP16 from those that do not, although both produce FLOAT_32
// output.
TEST(SoftmaxBackend, Fp16RowsUnderModelZero) {
    Lines errors;
    EXPECT_EQ(underModel(0, "Softmax", softmax(F32, F32), errors), kFail);
    EXPECT_EQ(errors, Lines{kFp16Refused});
    // Accepted even under model 0, because this row never asks about FP16; the table above checks
    // that the query line is absent.
    EXPECT_EQ(underModel(0, "Softmax", softmax(S8, F32), errors), 0u);
}

// --- LogSoftmax --------------------------------------------------------------------------------------------

TEST(LogSoftmaxBackend, TheLastAxisAndBeta) {
    // Adds no axis of its own, because LogSoftmax refuses a configuration without one, and a
    // built-in axis would hide the one a case supplies.
    const auto f16 = [](Dims dims, std::vector<Build> params) {
        std::vector<Build> parts = {ins({F16}, dims), outs({F16}, dims)};
        parts.insert(parts.end(), params.begin(), params.end());
        return all(parts);
    };
    // At rank 0 the last axis works out as -1, so an INT_32 -1 and a UINT_32 4294967295 pass and
    // axis 0 is refused as 0 against -1. This differs from LayerNorm, which refuses 4294967295 at
    // rank 0. A type that yields no value counts as 0, so an INT_64 5 or a tensor passes at rank
    // 1, and a FLOAT_16 axis fails at rank 2.
    runCases(
        "LogSoftmax",
        {
            {"rank 3, INT_32 axis 2", f16({1, 2, 4}, {scalar("axis", I32, 2)}), 0, {}},
            {"rank 3, INT_32 axis -1", f16({1, 2, 4}, {scalar("axis", I32, 0xFFFFFFFFu)}), kFail, {valueLine(-1, 2)}},
            {"rank 0, INT_32 -1", f16({}, {scalar("axis", I32, 0xFFFFFFFFu)}), 0, {}},
            {"rank 0, UINT_32 4294967295", f16({}, {scalar("axis", U32, 0xFFFFFFFFu)}), 0, {}},
            {"rank 0, FLOAT_32 NaN", f16({}, {scalarF("axis", std::numeric_limits<float>::quiet_NaN())}), 0, {}},
            {"rank 0, axis 0", f16({}, {scalar("axis", I32, 0)}), kFail, {valueLine(0, -1)}},
            {"rank 1, INT_64 axis", f16({4}, {scalar("axis", I64, 5)}), 0, {}},
            {"rank 1, a tensor axis", f16({4}, {tensorParam("axis", {5})}), 0, {}},
            {"rank 2, FLOAT_16 axis", f16({2, 4}, {scalar("axis", F16, 0x3C00)}), kFail, {valueLine(0, 1)}},
            {"no parameters",
             f16({1, 2, 4}, {}),
             kFail,
             {kNull},
             [](const Lines &v) { EXPECT_EQ(v.back(), kParamStage); }},
            {"a FLOAT_16 beta", f16({1, 2, 4}, {scalar("axis", I32, 2), scalar("beta", F16, 0x3C00)}), kFail, {}},
            {"a FLOAT_16 beta in the UFIXED_POINT_8 row",
             all({ins({U8}, {1, 2, 4}), outs({U8}, {1, 2, 4}), scalar("axis", I32, 2), scalar("beta", F16, 1)}),
             kFail,
             {kNoCombination}},
            {"U8 to U16", all({ins({U8}), outs({U16})}), kFail, {}, counts(banner("INT8"), 0)},
            {"rank 5 with axis 4", f16({1, 1, 2, 2, 4}, {scalar("axis", I32, 4)}), kFail, {rankLine(5)}},
        });
}

// --- Pooling -----------------------------------------------------------------------------------------------

Build pool(Nyra_DataType_t t, Dims dims, std::vector<Build> params = {}) {
    // Same type and dimensions on both sides, which is what the pooling rows ask of the types.
    // Cases with unequal types or ranks build their operands directly.
    std::vector<Build> parts = {ins({t}, dims), outs({t}, dims)};
    parts.insert(parts.end(), params.begin(), params.end());
    return all(parts);
}

// The rounding mode's refusal by validator and data type: which rows end with the no-combination line.
TEST(PoolingBackend, RoundingModeRefusalsDifferBetweenAverageAndMaximum) {
    struct Row {
        // Data type of both input and output for this line of the table.
        Nyra_DataType_t type;
        // Whether the refusal of a wrongly typed rounding_mode ends with the no-combination line,
        // for the average validators and for the maximum validator.
        bool avgLine, maxLine;
    };
    // UFIXED_POINT_16 is the one type where average and maximum differ. UFIXED_POINT_8 and
    // FLOAT_16 are refused without a line by both.
    const Row rows[] = {
        {F16, false, false}, {F32, true, true}, {U16, true, false}, {U8, false, false}, {S8, true, true}};
    // PoolAvg3d follows the average column, so it needs no column of its own, only dimensions of
    // rank 5.
    for (const char *type : {"PoolAvg2d", "PoolMax2d", "PoolAvg3d"}) {
        const bool isMax = std::string(type) == "PoolMax2d";
        const Dims dims = std::string(type) == "PoolAvg3d" ? Dims{1, 2, 2, 2, 4} : Dims{1, 2, 2, 4};
        std::vector<Case> cases;
        for (const Row &r : rows) {
            const bool line = isMax ? r.maxLine : r.avgLine;
            // INT_32 is refused for its type. The next case passes with UINT_32 and the value 7,
            // so the value itself is not tested here, and a UINT_32 tensor is accepted in place of
            // a scalar.
            cases.push_back({"INT_32 rounding_mode", pool(r.type, dims, {scalar("rounding_mode", I32, 1)}), kFail,
                             line ? Lines{kNoCombination} : Lines{}});
            cases.push_back({"UINT_32 rounding_mode", pool(r.type, dims, {scalar("rounding_mode", U32, 7)}), 0, {}});
            cases.push_back(
                {"UINT_32 tensor rounding_mode", pool(r.type, dims, {tensorParam("rounding_mode", {1})}), 0, {}});
            // The data type of this parameter is not tested in any of the rows, not even INT_64.
            cases.push_back({"count_pad_for_edges of any type",
                             pool(r.type, dims, {scalar("count_pad_for_edges", I64, 1)}),
                             0,
                             {}});
        }
        // SFIXED_POINT_16 has a row in PoolMax2d and none in the average validators, where it is
        // refused without an error line.
        cases.push_back({"SFIXED_POINT_16", pool(S16, dims), isMax ? 0u : kFail, {}});
        cases.push_back({"U8 to S8", all({ins({U8}, dims), outs({S8}, dims)}), kFail, {}});
        // Together with the next case this marks the edge of the updateable test:
        // UPDATEABLE_APP_READ is refused, UPDATEABLE_APP_READWRITE passes.
        cases.push_back({"an output of type 9",
                         all({pool(U8, dims), outputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ)}),
                         kFail,
                         {kUpdateable}});
        cases.push_back({"an output of type 10",
                         all({pool(U8, dims), outputType(0, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE)}),
                         0,
                         {}});
        // Called after the inner loop, so all data types of one operator run together, each under
        // both default models.
        runCases(type, cases);
    }
}

// Input 0 and output 0 are each held to rank 5, and the output is tested after the input: for the
// output of rank 6 the last verbose line is the output stage. A dynamic flag on the fifth axis is
// refused too.
TEST(PoolingBackend, TheThreeDimensionalAverageWantsRankFive) {
    runCases(
        "PoolAvg3d",
        {
            {"input 0 of rank 4", all({ins({U8}, {1, 2, 2, 4}), outs({U8}, {1, 1, 2, 2, 4})}), kFail, {rankLine(4)}},
            {"output 0 of rank 6",
             all({ins({U8}, {1, 1, 2, 2, 4}), outs({U8}, {1, 1, 1, 2, 2, 4})}),
             kFail,
             {rankLine(6)},
             [](const Lines &v) { EXPECT_EQ(v.back(), kOutputStage); }},
            {"a fifth flag set", all({pool(U8, {1, 1, 2, 2, 4}), inputFlags(0, {0, 0, 0, 0, 1})}), kFail, {kStatic}},
        });
    // The contrast to the three-dimensional validator: PoolAvg2d sets no rank, so an input of rank
    // 4 with an output of rank 6 passes.
    runCases("PoolAvg2d",
             {{"rank 4 and 6 accepted", all({ins({U8}, {1, 2, 2, 4}), outs({U8}, {1, 1, 1, 2, 2, 4})}), 0, {}}});
}

// FLOAT_32 pooling needs FP16 support in the average and the maximum validator alike. The
// dimensions are valid, so the single error line can come from nothing else.
TEST(PoolingBackend, Fp16RowsUnderModelZero) {
    for (const char *type : {"PoolAvg2d", "PoolMax2d"}) {
        Lines errors;
        EXPECT_EQ(underModel(0, type, pool(F32, {1, 2, 2, 4}), errors), kFail);
        EXPECT_EQ(errors, Lines{kFp16Refused});
    }
}

// With the validators' SoC model at 0 (its record has no FP16 and no architecture) every "FP16" row refuses,
// FLOAT_32 rows among them, before any of its lines past the query.
TEST(NormalizationBackendRows, ModelZeroRefusesEveryFp16Row) {
    // Enough for the operators that need one input; those with more required inputs or another
    // rank get their own configuration in the list.
    const Build f32 = all({ins({F32}), outs({F32})});
    const Build f16 = all({ins({F16}), outs({F16})});
    // Each entry has the inputs its float row needs to open, such as two for InstanceNorm and ten
    // for Lstm; otherwise the refusal would come before the query and log no such line. Missing
    // parameters do no harm: RmsNorm has no axes here, yet the FP16 refusal comes first.
    const std::vector<std::pair<const char *, Build>> configs = {
        {"GroupNorm", f32},
        {"GroupNorm", f16},
        {"InstanceNorm", all({ins({F32, F32}), outs({F32})})},
        {"L2Norm", f16},
        {"LayerNorm", all({f32, axes({3})})},
        {"Lrn", f32},
        {"RmsNorm", f16},
        {"Gru", gru(F32)},
        {"Lstm", lstmFloat(F16)},
        {"Softmax", f16},
        {"LogSoftmax", f32},
        {"PoolAvg2d", f16},
        {"PoolAvg3d", all({ins({F32}, {1, 1, 2, 2, 4}), outs({F32}, {1, 1, 2, 2, 4})})},
        {"PoolMax2d", f32},
    };
    for (const auto &[type, build] : configs) {
        // Names the operator when a check fails, since the loop shares the same expectations for
        // all entries.
        SCOPED_TRACE(type);
        Lines errors, verbose;
        EXPECT_EQ(underModel(0, type, build, errors, &verbose), kFail);
        EXPECT_EQ(errors, Lines{kFp16Refused});
        // back() on an empty vector is undefined, so the test stops here if nothing was logged.
        ASSERT_FALSE(verbose.empty());
        // The query is the last verbose line, so the row went no further: no optional inputs,
        // outputs or parameters were looked at after the refusal.
        EXPECT_EQ(verbose.back(), kFp16Query);
    }
}

} // namespace
