// The activation validators: each by its rows (every data type at every operand position), its rank rule,
// and its own rules: Elu's and IsInf's parameter data types, Prelu's slope, Sigmoid's dynamic rows and the
// output scale and offset rules of Sigmoid and Tanh.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/validator_sweep.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;
using support::RankPlace;
using support::TypeTuple;

namespace {

using namespace support::backend_lines;

constexpr uint64_t kFail = 3110;
constexpr uint32_t I32 = NYRA_DATATYPE_INT_32, F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32,
                   S8 = NYRA_DATATYPE_SFIXED_POINT_8, S16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   U8 = NYRA_DATATYPE_UFIXED_POINT_8, U16 = NYRA_DATATYPE_UFIXED_POINT_16, B8 = NYRA_DATATYPE_BOOL_8;

// This line marks the start of the output checks. Its absence from a run shows that validation
// stopped at the inputs.
const std::string kOutputStage = " <V> Check additional output constraints\n";
const std::string kIncorrect = " <E> Tensor has incorrect dynamic dimensions \n\n";
const std::string kMismatch = " <E> Input and Output Tensor dynamic dimensions mismatch!\n\n";
// The number in brackets is the same in each message, the largest 32-bit unsigned value, so only
// the rank varies.
std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}
// Signed 64-bit arguments let one helper print both a large positive word such as 0x38000000 and a
// negative expectation such as -32768. Scales appear in these messages as whole numbers.
std::string valueLine(int64_t v, int64_t e) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(v) + ", expected equal to " + std::to_string(e) +
           ".\n";
}

struct Row {
    // Inputs come first and the output last. For Prelu, {U16, U8, U16} is the activation, the
    // slope and the output.
    TypeTuple types;
    // The precision named in the validation banner. FLOAT_32 rows carry FP16 too, so the label
    // does not identify the data type.
    const char *label;
    support::RankRule rank;
};
struct Op {
    const char *type;
    std::vector<Row> rows;
};
// Builds a row for an op whose single input and output share a type, which is why t is repeated.
// IsInf and Prelu write their tuples out because theirs differ or have a third operand.
Row one(uint32_t t, const char *label, uint32_t bound, RankPlace place) {
    return {{t, t}, label, {bound, false, place}};
}

const std::vector<Op> &ops() {
    // Built once on first use and kept for the whole run, so the returned reference stays valid.
    // The sweep and the rank tests both read these rows, so an edit to a row changes what both of
    // them expect.
    static const std::vector<Op> all = [] {
        const RankPlace A = RankPlace::kAfter, B = RankPlace::kBefore, N = RankPlace::kNone;
        std::vector<Op> v;
        v.push_back({"Elu",
                     {one(F16, "FP16", 4, A), one(U16, "INT16", 4, A), one(F32, "FP16", 4, A), one(U8, "INT8", 4, A),
                      one(S16, "INT16", 4, A), one(S8, "INT8", 4, A)}});
        v.push_back({"Gelu",
                     {one(S16, "INT16", 4, A), one(U8, "INT8", 4, A), one(U16, "INT16", 4, A), one(F16, "FP16", 4, A),
                      one(F32, "FP16", 4, A), one(S8, "INT8", 4, A)}});
        v.push_back({"HardSwish",
                     {one(F16, "FP16", 4, A), one(F32, "FP16", 4, A), one(S8, "INT8", 4, A), one(U8, "INT8", 4, A),
                      one(U16, "INT16", 4, A)}});
        v.push_back({"IsInf", {{{F16, B8}, "FP16", {0, false, N}}, {{F32, B8}, "FP16", {0, false, N}}}});
        v.push_back({"Relu",
                     {one(F16, "FP16", 5, B), one(F32, "FP16", 5, B), one(U16, "INT16", 5, B), one(S16, "INT16", 5, B),
                      one(U8, "INT8", 5, B), one(S8, "INT8", 5, B)}});
        // For these two the rank is bounded for the float rows only; the quantized rows have no
        // rank rule. There is also no signed 16-bit row, unlike Relu, so the sweep expects that
        // type to be refused.
        for (const char *op : {"Relu1", "Relu6"})
            v.push_back({op,
                         {one(F16, "FP16", 4, B), one(F32, "FP16", 4, B), one(U16, "INT16", 0, N),
                          one(U8, "INT8", 0, N), one(S8, "INT8", 0, N)}});
        // Float rows are bounded at rank 4 and the others at 5, so the bound belongs to the row
        // and not to the op. INT_32 is accepted here under the label OTHERS.
        v.push_back({"ReluMinMax",
                     {one(F16, "FP16", 4, B), one(F32, "FP16", 4, B), one(U16, "INT16", 5, B), one(U8, "INT8", 5, B),
                      one(S8, "INT8", 5, B), one(I32, "OTHERS", 5, B)}});
        v.push_back({"Prelu",
                     {{{F16, F16, F16}, "FP16", {5, false, A}},
                      {{F32, F32, F32}, "FP16", {5, false, A}},
                      {{U16, U8, U16}, "INT16", {5, false, A}},
                      {{U16, U16, U16}, "INT16", {5, false, A}},
                      {{S16, S16, S16}, "INT16", {5, false, A}},
                      {{U8, U8, U8}, "INT8", {5, false, A}},
                      {{S8, S8, S8}, "INT8", {5, false, A}}}});
        for (const char *op : {"Sigmoid", "Tanh"}) {
            // The two ops share their types and labels and differ in the rank bound only, 5 for
            // Sigmoid and 4 for Tanh.
            const uint32_t bound = std::string(op) == "Sigmoid" ? 5 : 4;
            v.push_back({op,
                         {one(F16, "FP16", bound, B), one(F32, "FP16", bound, B), one(U16, "INT16", bound, B),
                          one(S16, "INT16", bound, B), one(U8, "INT8", bound, B), one(S8, "INT8", bound, B)}});
        }
        return v;
    }();
    return all;
}

// Keeps the types and label and leaves the rank rule out. The table is keyed by the type tuple, so
// a repeated tuple would silently replace the earlier label.
support::AcceptedTable acceptedOf(const Op &op) {
    support::AcceptedTable t;
    for (const Row &r : op.rows)
        t[r.types] = r.label;
    return t;
}

TEST(ActivationBackend, EachOpAcceptsExactlyItsRows) {
    for (const Op &op : ops()) {
        // The last element of a tuple is the output, so the number of inputs is the size less one:
        // 1 for Elu, 2 for Prelu. Taking it from the first row requires all rows of an op to have
        // the same length.
        support::sweepDataTypes(op.type, op.rows[0].types.size() - 1, acceptedOf(op));
        support::expectFp16RowsRefusedAtModelZero(op.type, acceptedOf(op));
    }
}

TEST(ActivationBackend, RankRules) {
    for (const Op &op : ops())
        for (const Row &r : op.rows)
            support::expectRankRule(op.type, r.types, r.rank);
}

TEST(ActivationBackend, ParametersOfTheOpsWithout) {
    BackendValidationRun run;
    for (const char *op : {"Gelu", "HardSwish", "Relu", "Relu1", "Relu6", "Prelu", "Sigmoid", "Tanh"}) {
        OpConfigBuilder b(op);
        // Two inputs are given to each op, although all of them but Prelu take one. That does not
        // disturb the result, because the parameter is refused before the tensors are looked at.
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {2});
        b.scalarU32("x", 1);
        EXPECT_EQ(support::viaMap(run, b), kFail);
        // The parameter line comes before any line of the mandatory tensors.
        EXPECT_EQ(run.lines(), (std::vector<std::string>{" <V> Validating Op Config op0.\n",
                                                         std::string(" <E> ") + op +
                                                             " doesn`t support any parameters, found 1 parameters\n"}));
    }
    // ReluMinMax does take parameters, and a tensor parameter with an unrelated name next to
    // min_value does not make it fail.
    OpConfigBuilder b("ReluMinMax");
    b.input(NYRA_DATATYPE_INT_32, {2});
    b.output(NYRA_DATATYPE_INT_32, {2});
    b.scalarU32("min_value", 1);
    b.tensorU32("other", {1, 2});
    EXPECT_EQ(support::viaMap(run, b), 0u);
}

TEST(GeluValidator, Fp16ModelTranscript) {
    const int32_t fp16 = support::socModelWith(true, 73);
    // The lookup returns a signed number, so it is checked before the cast; a negative result
    // would otherwise turn into a huge model number. The test needs a model that supports FP16 for
    // the float row to pass.
    ASSERT_GT(fp16, 0);
    BackendValidationRun run;
    run.setModel(static_cast<uint32_t>(fp16));
    OpConfigBuilder b("Gelu");
    b.input(NYRA_DATATYPE_FLOAT_16, {1, 2, 3, 4});
    b.output(NYRA_DATATYPE_FLOAT_16, {1, 2, 3, 4});
    // The validator is called directly and not through the map, so the transcript starts at the
    // mandatory input check, without the line that names the op config.
    EXPECT_EQ(run.call(&nv::validateGelu, b), 0u);
    // The whole log is compared, so order and spelling both count. The checks run from mandatory
    // tensors to precision, optional tensors, type constraints, output, quantization and finally
    // parameters.
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               " <V> check for mandatory input\n",
                               " <V> check for mandatory output\n",
                               kFp16Query,
                               " <V> Validating Op op0 with precision FP16\n",
                               " <V> check non-mandatory input\n",
                               " <V> check non-mandatory output\n",
                               " <V> Checking input and output constraints for Gelu with input datayptes = "
                               "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]] and output datayptes = "
                               "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]]\n",
                               kOutputStage,
                               " <V> Check quantized parameter constraints\n",
                               " <V> check parameter constraints\n",
                           }));
}

struct ParamCase {
    const char *what;
    uint32_t type;
    // Adds the parameters of the case to a builder that already has its input and output.
    std::function<void(OpConfigBuilder &)> params;
    uint64_t status;
    // The exact error lines expected. An empty list together with a failing status means a silent
    // refusal, which runParamCases then checks by the last line of the log.
    std::vector<std::string> errors;
};

// An output of 0 means that the output takes the input's type, as for Elu; IsInf passes BOOL_8
// instead. The model is one exempt from the FP16 restriction, so float cases get as far as the
// parameter check.
void runParamCases(const char *op, uint32_t output, const std::vector<ParamCase> &cases) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(c.what);
        OpConfigBuilder b(op);
        b.input(static_cast<Nyra_DataType_t>(c.type), {2, 2});
        b.output(static_cast<Nyra_DataType_t>(output ? output : c.type), {2, 2});
        c.params(b);
        EXPECT_EQ(support::viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
        // With no error line to compare, the status alone would not show which rule failed. The
        // parameter stage being the last line proves that the tensors had been accepted.
        if (c.status != 0 && c.errors.empty()) {
            EXPECT_EQ(run.lines().back(), " <V> check parameter constraints\n");
        }
    }
}

TEST(EluValidator, AlphaDataType) {
    const auto half = [](OpConfigBuilder &b) { b.scalarF32("alpha", 1.0f, NYRA_DATATYPE_FLOAT_16); };
    std::vector<ParamCase> cases;
    // The flag says whether the refusal is logged. A FLOAT_16 alpha fails for all six input types,
    // but FLOAT_16, UFIXED_16 and UFIXED_8 inputs fail without a message while the other three log
    // that no combination matches. A FLOAT_32 alpha passes for all six.
    for (auto [type, line] :
         {std::pair<uint32_t, bool>{F16, false}, {U16, false}, {U8, false}, {F32, true}, {S16, true}, {S8, true}}) {
        cases.push_back({"FLOAT_16 alpha", type, half, kFail,
                         line ? std::vector<std::string>{kNoCombination} : std::vector<std::string>{}});
        cases.push_back({"FLOAT_32 alpha", type, [](OpConfigBuilder &b) { b.scalarF32("alpha", 1.0f); }, 0, {}});
    }
    cases.push_back({"a FLOAT_32 tensor alpha",
                     S8,
                     [](OpConfigBuilder &b) { b.tensorU32("alpha", {1}, {}, NYRA_DATATYPE_FLOAT_32); },
                     0,
                     {}});
    cases.push_back({"no parameters", S8, [](OpConfigBuilder &) {}, 0, {}});
    cases.push_back({"names that differ",
                     S8,
                     [](OpConfigBuilder &b) {
                         // Names are compared whole and with their case. INT_32 would be the wrong
                         // type for alpha, so a looser match on either name would make this case
                         // fail.
                         b.scalarI32("Alpha", 1);
                         b.scalarI32("alpha2", 1);
                     },
                     0,
                     {}});
    cases.push_back({"only the first alpha counts",
                     S8,
                     [](OpConfigBuilder &b) {
                         // The accepted type comes first and the wrong one second. The case
                         // passes, so the search ends at the first parameter named alpha.
                         b.scalarF32("alpha", 1.0f);
                         b.scalarI32("alpha", 1);
                     },
                     0,
                     {}});
    runParamCases("Elu", 0, cases);
}

TEST(IsInfBackend, FlagDataTypes) {
    // Returns a function that adds one scalar of the chosen type. The captures are copies, so it
    // can be stored in a case and run later. The value stays zero, since only the data type
    // matters to these cases.
    const auto flag = [](const char *name, Nyra_DataType_t type) {
        return [=](OpConfigBuilder &b) {
            Nyra_Scalar_t s{};
            s.dataType = type;
            b.scalar(name, s);
        };
    };
    std::vector<ParamCase> cases = {
        {"no parameters", F16, [](OpConfigBuilder &) {}, 0, {}},
        {"a UINT_8 detect_negative, FLOAT_16", F16, flag("detect_negative", NYRA_DATATYPE_UINT_8), kFail, {}},
        {"a UINT_8 detect_negative, FLOAT_32",
         F32,
         flag("detect_negative", NYRA_DATATYPE_UINT_8),
         kFail,
         {kNoCombination}},
        {"an INT_32 detect_positive, FLOAT_32",
         F32,
         flag("detect_positive", NYRA_DATATYPE_INT_32),
         kFail,
         {kNoCombination}},
        {"a BOOL_8 tensor detect_positive",
         F32,
         [](OpConfigBuilder &b) { b.tensorU32("detect_positive", {1}, {}, NYRA_DATATYPE_BOOL_8); },
         0,
         {}},
        {"BOOL_8 then INT_32",
         F32,
         [&](OpConfigBuilder &b) {
             // This pair and the reversed one below hold the same two parameters. BOOL_8 first
             // passes and INT_32 first fails, so only the first detect_positive decides.
             flag("detect_positive", NYRA_DATATYPE_BOOL_8)(b);
             flag("detect_positive", NYRA_DATATYPE_INT_32)(b);
         },
         0,
         {}},
        {"INT_32 then BOOL_8",
         F32,
         [&](OpConfigBuilder &b) {
             flag("detect_positive", NYRA_DATATYPE_INT_32)(b);
             flag("detect_positive", NYRA_DATATYPE_BOOL_8)(b);
         },
         kFail,
         {kNoCombination}},
        {"a parameter of kind 2",
         F32,
         [](OpConfigBuilder &b) {
             const size_t i = b.scalarI32("detect_negative", 1);
             // The parameter is an INT_32 scalar, a type that is refused for a flag. Once its kind
             // is changed to 2, neither scalar nor tensor, its data type is no longer held against
             // it.
             b.paramAt(i).paramType = static_cast<Nyra_ParamType_t>(2);
         },
         0,
         {}},
        {"other names are ignored", F16, [](OpConfigBuilder &b) { b.scalarI32("detect", 1); }, 0, {}},
    };
    runParamCases("IsInf", B8, cases);
    // No rank rule: rank 8 passes.
    BackendValidationRun run;
    // The run inside runParamCases was local to it, so the exempt model has to be set again before
    // a FLOAT_32 input can pass.
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("IsInf");
    b.input(NYRA_DATATYPE_FLOAT_32, std::vector<uint32_t>(8, 1));
    b.output(NYRA_DATATYPE_BOOL_8, std::vector<uint32_t>(8, 1));
    EXPECT_EQ(support::viaMap(run, b), 0u);
}

TEST(PreluValidator, TheSlope) {
    BackendValidationRun run;
    // Input and output stay UFIXED_16 and only the slope varies, so each result is due to the
    // slope. Every call starts a new log, and the checks after a call see that call alone.
    const auto prelu = [&](uint32_t slopeType, Nyra_TensorType_t slopeKind, uint32_t slopeRank, bool withSlope) {
        OpConfigBuilder b("Prelu");
        b.input(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 3, 4});
        if (withSlope) {
            Nyra_Tensor_t s = b.tensor(static_cast<Nyra_DataType_t>(slopeType), std::vector<uint32_t>(slopeRank, 1));
            s.v1.type = slopeKind;
            b.input(s);
        }
        b.output(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 3, 4});
        return support::viaMap(run, b);
    };
    EXPECT_EQ(prelu(U8, NYRA_TENSOR_TYPE_STATIC, 1, true), 0u);
    // Unsigned 16-bit data pairs with a UFIXED_8 or UFIXED_16 slope. A signed 8-bit slope matches
    // no row and is refused without an error line.
    EXPECT_EQ(prelu(S8, NYRA_TENSOR_TYPE_STATIC, 1, true), kFail);
    EXPECT_TRUE(run.lines(1).empty());
    EXPECT_EQ(prelu(U8, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, 1, true), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kUpdateable});
    // The updateable slope is refused during the input checks, so the output stage must not have
    // been reached.
    EXPECT_EQ(support::countOf(run.lines(), kOutputStage), 0u);
    // Rank 6 is one above the bound of 5 in the Prelu rows; the slope is held to it although the
    // activation has rank 4.
    EXPECT_EQ(prelu(U8, NYRA_TENSOR_TYPE_STATIC, 6, true), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{rankLine(6)});
    // A single input matches no row and nothing past the inputs is read.
    EXPECT_EQ(prelu(U8, NYRA_TENSOR_TYPE_STATIC, 1, false), kFail);
    EXPECT_TRUE(run.lines(1).empty());
    EXPECT_EQ(support::countOf(run.lines(), support::bannerLine("INT16")), 0u);
}

struct DynCase {
    const char *what;
    uint32_t type;
    std::vector<uint32_t> inDims, outDims;
    // One flag per dimension, 1 for dynamic. An empty vector leaves the tensor as built, without
    // dynamic dimensions.
    std::vector<uint8_t> inFlags, outFlags;
    Nyra_TensorType_t inKind;
    uint64_t status;
    std::vector<std::string> errors;
};

TEST(SigmoidValidator, DynamicRows) {
    const std::vector<uint32_t> r4 = {1, 2, 3, 4};
    const Nyra_TensorType_t native = NYRA_TENSOR_TYPE_NATIVE, upd = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
    // The signed 16-bit row allows dynamic axes 2 and 3 but not axis 1, and it wants the output
    // flags to equal the input's. The unsigned row makes the same comparison but also takes an
    // updateable input, which the signed one refuses. The 8-bit row requires static dimensions, so
    // even matching flags on axes 2 and 3 fail.
    const DynCase cases[] = {
        {"signed, axes 2 and 3", S16, r4, r4, {0, 0, 1, 1}, {0, 0, 1, 1}, native, 0, {}},
        {"signed, axis 1", S16, r4, r4, {0, 1, 0, 0}, {0, 1, 0, 0}, native, kFail, {kIncorrect}},
        {"signed, output flags differ", S16, r4, r4, {0, 0, 0, 1}, {0, 0, 0, 0}, native, kFail, {kMismatch}},
        {"unsigned, output flags differ", U16, r4, r4, {0, 0, 0, 1}, {0, 0, 1, 0}, native, kFail, {kMismatch}},
        // An output of lower rank than input 0: its flags end where input 0's go on; none is read past them.
        {"unsigned, an output of lower rank", U16, r4, {3, 4}, {0, 0, 1, 1}, {1, 1}, native, kFail, {kMismatch}},
        {"unsigned, updateable input", U16, r4, r4, {}, {}, upd, 0, {}},
        {"signed, updateable input", S16, r4, r4, {}, {}, upd, kFail, {kUpdateable}},
        {"8-bit row refuses any flag", U8, r4, r4, {0, 0, 1, 1}, {0, 0, 1, 1}, native, kFail, {kStatic}},
    };
    BackendValidationRun run;
    for (const DynCase &c : cases) {
        SCOPED_TRACE(c.what);
        OpConfigBuilder b("Sigmoid");
        Nyra_Tensor_t in = b.tensor(static_cast<Nyra_DataType_t>(c.type), c.inDims);
        if (!c.inFlags.empty()) in = b.dynamic(in, c.inFlags);
        // The kind is set last, on the tensor that dynamic returned, so that it is the kind the
        // validator sees.
        in.v1.type = c.inKind;
        Nyra_Tensor_t out = b.tensor(static_cast<Nyra_DataType_t>(c.type), c.outDims);
        if (!c.outFlags.empty()) out = b.dynamic(out, c.outFlags);
        b.input(in);
        b.output(out);
        EXPECT_EQ(support::viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
    }
}

struct QuantCase {
    const char *what;
    const char *op;
    uint32_t type;
    // Receives the bare output tensor and returns it with the encoding, or the kind, that the case
    // needs.
    std::function<Nyra_Tensor_t(OpConfigBuilder &, Nyra_Tensor_t)> output;
    uint64_t status;
    std::vector<std::string> errors;
};

TEST(SigmoidTanhValidators, OutputScaleAndOffset) {
    const auto so = [](float scale, int32_t offset) {
        return [=](OpConfigBuilder &b, Nyra_Tensor_t t) { return b.scaleOffset(t, scale, offset); };
    };
    // This is 2 to the power of -15, whose float bits are 0x38000000. In the bit-width case those
    // bits are read as the offset, 939524096, and compared with -32768. The width 16 read as a
    // float is a tiny number whose whole part is 0, so the scale check passes and only the offset
    // fails.
    const float e15 = 1.0f / 32768.0f;
    // The scale is compared by its whole part, which must be 0: 0.5 passes, while 1 and 2 fail
    // with their value in the message. Unsigned Tanh also requires the offset -32768. With scale 3
    // and offset 0 both rules are broken, but only the scale is reported, as it is checked first.
    const QuantCase cases[] = {
        {"Sigmoid unsigned, scale 0.5", "Sigmoid", U16, so(0.5f, 0), 0, {}},
        {"Sigmoid unsigned, scale 1", "Sigmoid", U16, so(1.0f, 0), kFail, {valueLine(1, 0)}},
        {"Sigmoid signed, scale 2", "Sigmoid", S16, so(2.0f, 0), kFail, {valueLine(2, 0)}},
        {"Sigmoid signed, any offset", "Sigmoid", S16, so(0.25f, 5), 0, {}},
        {"Tanh unsigned, offset -32768", "Tanh", U16, so(e15, -32768), 0, {}},
        {"Tanh unsigned, offset 0", "Tanh", U16, so(e15, 0), kFail, {valueLine(0, -32768)}},
        {"Tanh unsigned, the scale first", "Tanh", U16, so(3.0f, 0), kFail, {valueLine(3, 0)}},
        {"Tanh signed, offset not read", "Tanh", S16, so(e15, 0), 0, {}},
        {"Tanh 8-bit, no rule", "Tanh", U8, so(7.0f, 0), 0, {}},
        {"a null output is not read",
         "Tanh",
         U16,
         [](OpConfigBuilder &b, Nyra_Tensor_t t) {
             // A scale of 5 would be refused if it were read, so passing shows that the null kind
             // skips the check. The block case below uses the same scale for the same purpose.
             t = b.scaleOffset(t, 5.0f, 0);
             t.v1.type = NYRA_TENSOR_TYPE_NULL;
             return t;
         },
         0,
         {}},
        {"a block output is not read",
         "Tanh",
         U16,
         [](OpConfigBuilder &b, Nyra_Tensor_t t) {
             return b.blockEncoding(t, {1, 1}, {{5.0f, 0}});
         },
         0,
         {}},
        // The bit-width encoding is read by its first two words: the width as the scale, the scale's bits
        // as the offset.
        {"Tanh unsigned, a bit-width output",
         "Tanh",
         U16,
         [=](OpConfigBuilder &b, Nyra_Tensor_t t) { return b.bwScaleOffset(t, 16, e15, -32768); },
         kFail,
         {valueLine(0x38000000, -32768)}},
        {"Sigmoid signed, an axis output",
         "Sigmoid",
         S16,
         [](OpConfigBuilder &b, Nyra_Tensor_t t) {
             // The same scale of 2 fails for signed Sigmoid when given as a plain scale and
             // offset, but passes here because it belongs to an axis encoding.
             return b.axisScaleOffset(t, 1, {{2.0f, 0}});
         },
         0,
         {}},
    };
    BackendValidationRun run;
    for (const QuantCase &c : cases) {
        SCOPED_TRACE(c.what);
        OpConfigBuilder b(c.op);
        b.input(static_cast<Nyra_DataType_t>(c.type), {1, 2});
        b.output(c.output(b, b.tensor(static_cast<Nyra_DataType_t>(c.type), {1, 2})));
        EXPECT_EQ(support::viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
        if (c.status != 0) {
            const auto lines = run.lines();
            // The error itself is the last line, so the stage that raised it is the one before.
            // This ties the failure to the quantization rules and shows that nothing was logged
            // afterwards.
            EXPECT_EQ(lines[lines.size() - 2], " <V> Check quantized parameter constraints\n");
        }
    }
}

} // namespace
