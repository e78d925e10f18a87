// The backend validators of the detection heads and grid sampling, by their rows, through the validator
// map's dispatch: the row chosen (its precision and announcement), the optional operands that leave a row,
// the tensor-kind and rank refusals with where they stand among the stage lines.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/backend_validation_run.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;

namespace {

// Refusals in this file carry this one status whatever their cause, so a case tells one refusal
// from another by its error lines, not by the number.
constexpr uint64_t kFail = 3110;
using namespace support::backend_lines;
using Build = std::function<void(OpConfigBuilder &)>;

// The aliases are plain uint32_t so they can sit in brace lists, table rows and trace output. The
// builder takes Nyra_DataType_t, which is why the helpers below cast back. Being constants at
// namespace scope, they can be used inside lambdas without a capture.
const uint32_t F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
               U16 = NYRA_DATATYPE_UFIXED_POINT_16, S8 = NYRA_DATATYPE_SFIXED_POINT_8,
               S16 = NYRA_DATATYPE_SFIXED_POINT_16, I32 = NYRA_DATATYPE_INT_32, UI32 = NYRA_DATATYPE_UINT_32;

// One such line is logged for each output a row names, so its count shows how far validation got:
// 4 for a complete DetectionOutput row, 5 for MultiClassNms, 2 for NonMaxSuppression.
const std::string kOutputStage = " <V> Check additional output constraints\n";

// The announcement items as the combination lines print them.
std::string token(uint32_t type) {
    // The strings must equal the logged text character for character, including the number after
    // the colon. A data type newly used in an announcement check needs its own entry here.
    switch (type) {
    case NYRA_DATATYPE_FLOAT_16:
        return "[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]";
    case NYRA_DATATYPE_FLOAT_32:
        return "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]";
    case NYRA_DATATYPE_INT_32:
        return "[<NyraDatatype.NYRA_DATATYPE_INT_32: 4>]";
    case NYRA_DATATYPE_UINT_32:
        return "[<NyraDatatype.NYRA_DATATYPE_UINT_32: 8>]";
    case NYRA_DATATYPE_SFIXED_POINT_8:
        return "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]";
    case NYRA_DATATYPE_SFIXED_POINT_16:
        return "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_16: 13>]";
    case NYRA_DATATYPE_UFIXED_POINT_8:
        return "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]";
    case NYRA_DATATYPE_UFIXED_POINT_16:
        return "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]";
    }
    // A type without an entry turns into a question mark, so the announcement built from it
    // matches no real line and the count check reports it.
    return "?";
}
// Puts the separator before each item but the first: two types give two bracketed items with one
// comma and space between them, and an empty list gives an empty string.
std::string joined(const std::vector<uint32_t> &types) {
    std::string s;
    for (size_t i = 0; i < types.size(); ++i)
        s += (i != 0 ? ", " : "") + token(types[i]);
    return s;
}
// Builds the whole line a row logs when its tensors are about to be checked. Each item already has
// its own brackets from token(), so one input prints with double brackets. The closing newline
// belongs to the line, because count() compares complete strings.
std::string announcement(const char *type, const std::vector<uint32_t> &ins, const std::vector<uint32_t> &outs) {
    return std::string(" <V> Checking input and output constraints for ") + type + " with input datayptes = [" +
           joined(ins) + "] and output datayptes = [" + joined(outs) + "]\n";
}
// The line logged on entering a row. Several rows share a label, so the count of banners tells how
// many rows of that precision were entered, while the announcement tells which one was taken.
std::string banner(const std::string &label) {
    return " <V> Validating Op op0 with precision " + label + "\n";
}
// Counts exact matches; each comparison adds 0 or 1. Tests ask for an exact count instead of mere
// presence, so a line logged twice fails as well as one that is absent.
size_t count(const std::vector<std::string> &lines, const std::string &line) {
    size_t n = 0;
    for (const auto &l : lines)
        n += l == line;
    return n;
}
// Validates through the registry's map, so the operation type given to the builder selects the
// validator. The configuration is used by reference, so the builder must stay alive for the call.
uint64_t viaMap(BackendValidationRun &run, OpConfigBuilder &b) {
    const Nyra_OpConfig_t &c = b.config();
    // Without this, a run that serves several configurations, as in the MultiClassNms and RoiAlign
    // tests, would add the lines of earlier calls to the counts of the current one.
    run.clear();
    return nv::validateOpConfigWithValidatorMap(&nv::NativeOpValidatorRegistry::instance().validatorMap, &c);
}

// Builds an ordinary tensor and then overwrites its kind, leaving data type and dimensions as the
// builder made them. The result is not yet part of the configuration; the caller passes it to
// input() or output(), and that call's place decides its position.
Nyra_Tensor_t ofType(OpConfigBuilder &b, uint32_t dataType, Nyra_TensorType_t kind, std::vector<uint32_t> dims = {2}) {
    Nyra_Tensor_t t = b.tensor(static_cast<Nyra_DataType_t>(dataType), dims);
    t.v1.type = kind;
    return t;
}
// Takes one flag per dimension, a nonzero flag marking it dynamic. The dimension list is sized
// from the flags so both have the same length: flags {0, 1} give a 2 by 2 tensor whose second
// dimension is dynamic.
Nyra_Tensor_t dynamicOf(OpConfigBuilder &b, uint32_t dataType, std::vector<uint8_t> flags) {
    std::vector<uint32_t> dims(flags.size(), 2);
    return b.dynamic(b.tensor(static_cast<Nyra_DataType_t>(dataType), dims), flags);
}
// Appends to what the builder already holds, so calls can be mixed with b.input(): inputs of U16,
// then one special tensor, then inputs of UI32 fill positions 0, 1 and 2. All tensors of one call
// share the same dimensions.
void inputs(OpConfigBuilder &b, std::vector<uint32_t> types, std::vector<uint32_t> dims = {1, 2, 3, 4}) {
    for (uint32_t t : types)
        b.input(static_cast<Nyra_DataType_t>(t), dims);
}
// The counterpart for outputs. Passing an explicit empty list for dims gives tensors of rank 0; it
// does not fall back to the default shape.
void outputs(OpConfigBuilder &b, std::vector<uint32_t> types, std::vector<uint32_t> dims = {1, 2, 3, 4}) {
    for (uint32_t t : types)
        b.output(static_cast<Nyra_DataType_t>(t), dims);
}

// One case of a validator: what it builds, the SoC model, the status and the error lines.
struct Case {
    // Goes into the trace message, so it is what identifies the case when an expectation fails.
    const char *what;
    Build build;
    // Either 0 for an accepted configuration or kFail.
    uint64_t status;
    // The complete list of error lines in order. An empty list is a real expectation: with kFail
    // it says that the refusal is silent, which is how a configuration matching no row usually
    // ends.
    std::vector<std::string> errors;
    // The default lets rows of precision FP16 pass, so a case about something else is not refused
    // for the chip. Cases about the chip itself set 0 here.
    uint32_t model = nv::kSocModelFp16Exempt;
};

// Gives each case a fresh run and a fresh builder, so neither log lines nor tensors carry over and
// the cases can stand in any order.
void runCases(const char *type, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        BackendValidationRun run;
        run.setModel(c.model);
        OpConfigBuilder b(type);
        c.build(b);
        EXPECT_EQ(viaMap(run, b), c.status);
        // Compares the whole list, so an additional error line fails the case just as a missing
        // one does.
        EXPECT_EQ(run.lines(1), c.errors);
    }
}

// The FP16 rows of a validator under the three kinds of model: exempt, a chip of architecture 73 with FP16,
// and model 0, whose record has no FP16.
void expectFp16Rows(const char *type, const std::vector<Build> &fp16Rows) {
    // The model number is looked up by its properties instead of being written down. The assertion
    // must come before the cast below, since a negative result would turn into a large unsigned
    // model number. A failed assertion only leaves this function; the calling test goes on.
    const int32_t withFp16 = support::socModelWith(true, 73);
    ASSERT_GT(withFp16, 0);
    for (size_t i = 0; i < fp16Rows.size(); ++i) {
        for (uint32_t model : {nv::kSocModelFp16Exempt, static_cast<uint32_t>(withFp16), 0u}) {
            SCOPED_TRACE(testing::Message() << type << " FP16 row " << i << " model " << model);
            BackendValidationRun run;
            run.setModel(model);
            OpConfigBuilder b(type);
            fp16Rows[i](b);
            const uint64_t st = viaMap(run, b);
            const auto lines = run.lines();
            // The query is logged once under all three models, the exempt one included, so
            // exemption changes the answer and not whether the question is asked.
            EXPECT_EQ(count(lines, kFp16Query), 1u);
            if (model == 0) {
                EXPECT_EQ(st, kFail);
                // The refusal comes before the row is entered: there is one error line and no FP16
                // banner. Asking for the banner count as well pins that order down.
                EXPECT_EQ(run.lines(1), std::vector<std::string>{kFp16Refused});
                EXPECT_EQ(count(lines, banner("FP16")), 0u);
            } else {
                EXPECT_EQ(st, 0u);
                EXPECT_EQ(count(lines, banner("FP16")), 1u);
            }
        }
    }
}

// ---- DetectionOutput ----------------------------------------------------------------------------------------

Build detection(uint32_t in0, uint32_t in1, uint32_t in2, uint32_t out0,
                std::vector<uint32_t> rest = {F32, I32, UI32}) {
    // Inputs come first, then out0 followed by rest: detection(U8, F32, F32, U8) gives outputs U8,
    // F32, I32, UI32. A shorter rest yields a configuration with too few outputs. The capture is
    // by copy because the function is stored in tables and called after the arguments are gone.
    return [=](OpConfigBuilder &b) {
        inputs(b, {in0, in1, in2});
        std::vector<uint32_t> outs = {out0};
        outs.insert(outs.end(), rest.begin(), rest.end());
        outputs(b, outs);
    };
}

// Runs each row with exactly its own types. A single banner shows that no other row of that
// precision was entered on the way, and the announcement shows which row it was, since labels
// repeat.
TEST(DetectionOutputBackend, EightRowsOfSevenDataTypes) {
    struct RowCase {
        uint32_t in0, in1, in2, out0;
        const char *label;
    };
    // In each row output 0 has the type of input 0, and inputs 1 and 2 share a type. The other
    // three outputs are the same for all rows, so they are left to the default of detection().
    const RowCase rows[] = {
        {U8, F32, F32, U8, "INT8"},    {U8, U16, U16, U8, "INT8"},    {U8, U8, U8, U8, "INT8"},
        {U16, F32, F32, U16, "INT16"}, {U16, U16, U16, U16, "INT16"}, {U16, U8, U8, U16, "INT16"},
        {F16, F16, F16, F16, "FP16"},  {F32, F32, F32, F32, "FP16"},
    };
    for (const RowCase &r : rows) {
        SCOPED_TRACE(r.label);
        BackendValidationRun run;
        // The last two rows are FP16 rows and need a model that lets them through; the fixed-point
        // rows merely share the setting.
        run.setModel(nv::kSocModelFp16Exempt);
        OpConfigBuilder b("DetectionOutput");
        detection(r.in0, r.in1, r.in2, r.out0)(b);
        EXPECT_EQ(viaMap(run, b), 0u);
        const auto lines = run.lines();
        EXPECT_EQ(count(lines, banner(r.label)), 1u);
        EXPECT_EQ(count(lines, announcement("DetectionOutput", {r.in0, r.in1, r.in2}, {r.out0, F32, I32, UI32})), 1u);
        EXPECT_EQ(count(lines, kOutputStage), 4u);
    }
    // The loop above covered these two rows under the exempt model only; this adds a chip that has
    // FP16 and one that does not.
    expectFp16Rows("DetectionOutput", {detection(F16, F16, F16, F16), detection(F32, F32, F32, F32)});
}

TEST(DetectionOutputBackend, AcceptedRunLogsTheOutputStageBeforeEachOutput) {
    BackendValidationRun run;
    OpConfigBuilder b("DetectionOutput");
    // Eight dimensions on all tensors show that this validator sets no rank limit up to that rank.
    inputs(b, {U8, U8, U8}, {1, 2, 3, 4, 5, 6, 7, 8});
    outputs(b, {U8, F32, I32, UI32}, {1, 2, 3, 4, 5, 6, 7, 8});
    // Neither the value of this parameter nor the unknown name of the next one leads to a refusal,
    // and neither adds a line to the log compared below.
    b.scalarU32("nms_type", 7);
    b.tensorU32("anything", {1, 2, 3});
    EXPECT_EQ(viaMap(run, b), 0u);
    // Compares the entire log, so a stage that is added, dropped or moved fails here. The
    // announcement is written out in full instead of being built by announcement(), which gives
    // the helper's text an independent check.
    EXPECT_EQ(run.lines(),
              (std::vector<std::string>{
                  " <V> Validating Op Config op0.\n",
                  " <V> check for mandatory input\n",
                  " <V> check for mandatory output\n",
                  " <V> Validating Op op0 with precision INT8\n",
                  " <V> check non-mandatory input\n",
                  " <V> check non-mandatory output\n",
                  " <V> Checking input and output constraints for DetectionOutput with input datayptes = "
                  "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: "
                  "15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]] and output datayptes = "
                  "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], "
                  "[<NyraDatatype.NYRA_DATATYPE_INT_32: 4>], [<NyraDatatype.NYRA_DATATYPE_UINT_32: 8>]]\n",
                  kOutputStage,
                  kOutputStage,
                  kOutputStage,
                  kOutputStage,
                  " <V> Check quantized parameter constraints\n",
                  " <V> check parameter constraints\n",
              }));
}

TEST(DetectionOutputBackend, RefusedRowsAndTensors) {
    // The first five cases match no row and so fail without an error line. The dynamic tensor has
    // the right data types, gets past the row match and is refused with a line of its own. That
    // difference is what the error lists record.
    runCases("DetectionOutput",
             {
                 {"row 1 with signed counts", detection(U8, F32, F32, U8, {F32, I32, I32}), kFail, {}},
                 {"half-precision boxes with fixed-point scores", detection(U8, F16, F16, U8), kFail, {}},
                 {"float deltas with fixed-point anchors", detection(U8, F32, U8, U8), kFail, {}},
                 {"three outputs", detection(U8, F32, F32, U8, {F32, I32}), kFail, {}},
                 {"two inputs",
                  [](OpConfigBuilder &b) {
                      inputs(b, {U8, F32});
                      outputs(b, {U8, F32, I32, UI32});
                  },
                  kFail,
                  {}},
                 {"a dynamic anchor dimension",
                  [](OpConfigBuilder &b) {
                      inputs(b, {U8, F32});
                      // Completes the types of row 1 (U8, F32, F32), so the dynamic second
                      // dimension is the only thing left to refuse.
                      b.input(dynamicOf(b, F32, {0, 1}));
                      outputs(b, {U8, F32, I32, UI32});
                  },
                  kFail,
                  {kStatic}},
                 {"updateable-app-readwrite outputs pass",
                  [](OpConfigBuilder &b) {
                      // Types and counts are those of row 1, so the case isolates the tensor kind:
                      // this updateable kind is accepted on outputs, while the native one below is
                      // refused.
                      inputs(b, {U8, F32, F32});
                      for (uint32_t t : {U8, F32, I32, UI32})
                          b.output(ofType(b, t, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE));
                  },
                  0,
                  {}},
             });

    // An updateable third output is refused after the third output-stage line, the fourth never logged.
    BackendValidationRun run;
    // The outputs are added in three steps so that only position 2 is updateable. Outputs 0 and 1
    // log their stage line and pass, output 2 logs its line and is refused, and output 3 is not
    // reached, which makes three stage lines and then the error.
    OpConfigBuilder b("DetectionOutput");
    inputs(b, {U16, U16, U16});
    outputs(b, {U16, F32});
    b.output(ofType(b, I32, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE));
    outputs(b, {UI32});
    EXPECT_EQ(viaMap(run, b), kFail);
    const auto lines = run.lines();
    // Must be an assertion that stops the test: the next statement steps back four places from the
    // end, which is undefined for a shorter log.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{kOutputStage, kOutputStage, kOutputStage, kUpdateable}));
}

// ---- GridSample ---------------------------------------------------------------------------------------------

Build grid(uint32_t type, std::vector<uint32_t> in0Dims = {1, 4, 4, 3}, std::vector<uint32_t> outDims = {1, 2, 2, 3}) {
    // Uses one data type for all three tensors, as the four rows require. Only the shapes of input
    // 0 and the output can be varied; the grid stays at rank 4, so a rank refusal cannot come from
    // it.
    return [=](OpConfigBuilder &b) {
        b.input(static_cast<Nyra_DataType_t>(type), in0Dims);
        b.input(static_cast<Nyra_DataType_t>(type), {1, 2, 2, 2});
        b.output(static_cast<Nyra_DataType_t>(type), outDims);
    };
}

TEST(GridSampleBackend, FourRowsWithTheirRankLimits) {
    for (const auto &[type, label] :
         std::vector<std::pair<uint32_t, std::string>>{{U8, "INT8"}, {U16, "INT16"}, {F16, "FP16"}, {F32, "FP16"}}) {
        SCOPED_TRACE(label);
        BackendValidationRun run;
        run.setModel(nv::kSocModelFp16Exempt);
        OpConfigBuilder b("GridSample");
        grid(type)(b);
        // A parameter the rows know nothing about; the run is still accepted.
        b.scalarF32("whatever", 2.0f);
        EXPECT_EQ(viaMap(run, b), 0u);
        const auto lines = run.lines();
        EXPECT_EQ(count(lines, banner(label)), 1u);
        EXPECT_EQ(count(lines, announcement("GridSample", {type, type}, {type})), 1u);
    }
    expectFp16Rows("GridSample", {grid(F16), grid(F32)});

    // The rank limit depends on the row: rank 5 passes for UFIXED_POINT_8 but not for FLOAT_16. In
    // the refused case only input 0 has five dimensions and the output keeps its default four, so
    // the single error line can only be about input 0.
    runCases("GridSample", {
                               {"fixed point of rank 5", grid(U8, {1, 2, 4, 4, 3}, {1, 2, 2, 2, 3}), 0, {}},
                               {"half precision of rank 5",
                                grid(F16, {1, 2, 4, 4, 3}),
                                kFail,
                                {" <E> [4294967295] has incorrect Rank 5.\n"}},
                               {"a fixed-point grid of half precision",
                                [](OpConfigBuilder &b) {
                                    // The rows give both inputs the same type, so a mixed pair
                                    // matches none of them, although each type has a row of its
                                    // own.
                                    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 3});
                                    b.input(NYRA_DATATYPE_FLOAT_16, {1, 2, 2, 2});
                                    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 3});
                                },
                                kFail,
                                {}},
                               {"an output of another data type",
                                [](OpConfigBuilder &b) {
                                    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 3});
                                    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 2});
                                    // Inputs alone do not select a row: both are right for the
                                    // INT8 row, and the differing output type is enough to match
                                    // nothing.
                                    b.output(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 2, 3});
                                },
                                kFail,
                                {}},
                               // A row names the grid: one input matches no row, and nothing past it is read.
                               {"no grid",
                                [](OpConfigBuilder &b) {
                                    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 3});
                                    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 3});
                                },
                                kFail,
                                {}},
                               {"an updateable grid",
                                [](OpConfigBuilder &b) {
                                    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 3});
                                    // The data type and shape fit the INT8 row, so the refusal
                                    // comes from the kind and, unlike a row mismatch, leaves an
                                    // error line.
                                    b.input(ofType(b, U8, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, {1, 2, 2, 2}));
                                    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 3});
                                },
                                kFail,
                                {kUpdateable}},
                               {"an updateable input and grid: one line",
                                [](OpConfigBuilder &b) {
                                    b.input(ofType(b, U8, NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE, {1, 4, 4, 3}));
                                    b.input(ofType(b, U8, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, {1, 2, 2, 2}));
                                    b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 3});
                                },
                                kFail,
                                {kUpdateable}},
                           });

    // The output's rank is judged before the output-stage line, its kind after it.
    for (const bool rankSix : {true, false}) {
        BackendValidationRun run;
        OpConfigBuilder b("GridSample");
        b.input(NYRA_DATATYPE_UFIXED_POINT_16, {1, 4, 4, 3});
        b.input(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 2, 2});
        if (rankSix) {
            b.output(NYRA_DATATYPE_UFIXED_POINT_16, {1, 1, 1, 2, 2, 3});
        } else {
            b.output(ofType(b, U16, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE, {1, 2, 2, 3}));
        }
        EXPECT_EQ(viaMap(run, b), kFail);
        const auto lines = run.lines();
        // Guards the call to back() below, which needs at least one line.
        ASSERT_FALSE(lines.empty());
        if (rankSix) {
            EXPECT_EQ(lines.back(), " <E> [4294967295] has incorrect Rank 6.\n");
            // With no stage line at all, the refusal is shown to come from the rank check that
            // precedes it, not just from an error that happens to be last.
            EXPECT_EQ(count(lines, kOutputStage), 0u);
        } else {
            EXPECT_EQ(lines.back(), kUpdateable);
            // The refusal follows the stage line directly, with nothing logged between them.
            EXPECT_EQ(lines[lines.size() - 2], kOutputStage);
        }
    }
}

// ---- MultiClassNms ------------------------------------------------------------------------------------------

// The six mandatory tensors of a row (outputs 0 to 3 follow from input 1), then the optional ones.
Build mcnms(uint32_t in0, uint32_t in1, std::vector<Build> more = {}) {
    // Output 1 repeats the type of input 1, and the other three output types are fixed. The
    // functions in more run in order after that, so they can only add operands or parameters, not
    // replace the mandatory ones.
    return [=](OpConfigBuilder &b) {
        inputs(b, {in0, in1});
        outputs(b, {F32, in1, I32, UI32});
        for (const Build &m : more)
            m(b);
    };
}
// Builds run after the mandatory six: an optional input lands at position 2 (inputs and outputs are laid out
// separately).
Build extraIn(uint32_t type) {
    // The shape is arbitrary, as this validator accepts tensors of any rank.
    return [=](OpConfigBuilder &b) { b.input(static_cast<Nyra_DataType_t>(type), {2, 3}); };
}
Build extraOut(uint32_t type) {
    return [=](OpConfigBuilder &b) { b.output(static_cast<Nyra_DataType_t>(type), {2, 3}); };
}

TEST(MultiClassNmsBackend, RowsLeftForTheOptionalOperands) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    {
        // Row 3 without optional operands; five output-stage lines.
        OpConfigBuilder b("MultiClassNms");
        // No optional operand is given, so nothing can make row 3 unsuitable and the first row for
        // U8 and U16 is taken.
        mcnms(U8, U16)(b);
        EXPECT_EQ(viaMap(run, b), 0u);
        const auto lines = run.lines();
        EXPECT_EQ(count(lines, banner("INT16")), 1u);
        // The announcement prints the types of the row, not those of the configuration: it lists a
        // third input and a fifth output of U8 that were not supplied. For the same reason there
        // are five output-stage lines for four outputs.
        EXPECT_EQ(count(lines, announcement("MultiClassNms", {U8, U16, U8}, {F32, U16, I32, UI32, U8})), 1u);
        EXPECT_EQ(count(lines, kOutputStage), 5u);
    }
    {
        // Row 3 is entered and left for a signed third input; row 4 takes it.
        OpConfigBuilder b("MultiClassNms");
        mcnms(U8, U16, {extraIn(S8)})(b);
        EXPECT_EQ(viaMap(run, b), 0u);
        const auto lines = run.lines();
        // One banner for row 3, which wants U8 as its third input, and one for row 4, which wants
        // S8. Entering a row logs its banner before the optional operands are looked at.
        EXPECT_EQ(count(lines, banner("INT16")), 2u);
        EXPECT_EQ(
            count(lines,
                  " <V> Checking input and output constraints for MultiClassNms with input datayptes = "
                  "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: "
                  "16>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]] and output datayptes = "
                  "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: "
                  "16>], [<NyraDatatype.NYRA_DATATYPE_INT_32: 4>], [<NyraDatatype.NYRA_DATATYPE_UINT_32: 8>], "
                  "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]]\n"),
            1u);
        // Leaving a row happens before the output line of its non-mandatory check.
        EXPECT_EQ(count(lines, " <V> check non-mandatory output\n"), 1u);
    }
    {
        // Rows 3 to 9 entered and left in turn: no row of the group takes S8 and U8; silent.
        OpConfigBuilder b("MultiClassNms");
        // Within a row, input 2 and output 4 share a type. Row 3 fails on the S8 input, row 4
        // accepts it but fails on the U8 output, and rows 5 to 9 fail on the input again, so all
        // seven banners appear.
        mcnms(U8, U16, {extraIn(S8), extraOut(U8)})(b);
        EXPECT_EQ(viaMap(run, b), kFail);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{});
        EXPECT_EQ(count(run.lines(), banner("INT16")), 7u);
    }
    {
        // Rows 17 to 23: the last row of the INT16 rows ends with the none-match line.
        OpConfigBuilder b("MultiClassNms");
        // The same optional operands as above, but with F32 as input 0. This group closes the
        // INT16 rows, and only running off that end produces an error line.
        mcnms(F32, U16, {extraIn(S8), extraOut(U8)})(b);
        EXPECT_EQ(viaMap(run, b), kFail);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{kNoCombination});
        EXPECT_EQ(count(run.lines(), banner("INT16")), 7u);
    }
    {
        // A fifth output alone picks the first row of the group whose output 4 matches (row 5).
        OpConfigBuilder b("MultiClassNms");
        mcnms(U8, U16, {extraOut(U16)})(b);
        EXPECT_EQ(viaMap(run, b), 0u);
        // Rows 3, 4 and 5 are entered in turn with optional types U8, S8 and U16; the third is the
        // first to fit output 4, which gives three banners. The absent third input does not hold
        // any of them back.
        EXPECT_EQ(count(run.lines(), banner("INT16")), 3u);
        EXPECT_EQ(count(run.lines(), announcement("MultiClassNms", {U8, U16, U16}, {F32, U16, I32, UI32, U16})), 1u);
    }
}

// Walks all six groups of seven rows. For each row it supplies both optional operands in that
// row's type, then tries one type that the whole group lacks.
TEST(MultiClassNmsBackend, EveryGroupAndItsLastRow) {
    struct Group {
        uint32_t in0, in1;
        const char *label;
        // True for the last group of its precision. When no row fits, only such a group ends with
        // the none-match line; the others fail silently.
        bool endsLabel;
    };
    const Group groups[] = {{U8, U16, "INT16", false}, {U16, U16, "INT16", false}, {F32, U16, "INT16", true},
                            {U8, U8, "INT8", false},   {U16, U8, "INT8", false},   {F32, U8, "INT8", true}};
    // The order is that of the rows within each group and must stay so, because the banner count
    // below is derived from the index.
    const uint32_t further[] = {U8, S8, U16, S16, UI32, I32, F32};
    for (const Group &g : groups) {
        for (size_t k = 0; k < 7; ++k) {
            SCOPED_TRACE(testing::Message() << std::hex << g.in0 << " " << g.in1 << " " << further[k]);
            BackendValidationRun run;
            OpConfigBuilder b("MultiClassNms");
            mcnms(g.in0, g.in1, {extraIn(further[k]), extraOut(further[k])})(b);
            EXPECT_EQ(viaMap(run, b), 0u);
            // Row k is reached after k rows have been entered and left, each with a banner. For
            // U16, at index 2, that makes three banners: U8, S8 and U16.
            EXPECT_EQ(count(run.lines(), banner(g.label)), k + 1);
            EXPECT_EQ(count(run.lines(), announcement("MultiClassNms", {g.in0, g.in1, further[k]},
                                                      {F32, g.in1, I32, UI32, further[k]})),
                      1u);
        }
        // An input 2 that no row of the group takes.
        BackendValidationRun run;
        OpConfigBuilder b("MultiClassNms");
        // FLOAT_16 is not among the seven optional types, so each row of the group is left and the
        // outcome depends only on whether the group ends its precision.
        mcnms(g.in0, g.in1, {extraIn(F16)})(b);
        EXPECT_EQ(viaMap(run, b), kFail);
        EXPECT_EQ(run.lines(1), g.endsLabel ? std::vector<std::string>{kNoCombination} : std::vector<std::string>{});
    }
}

TEST(MultiClassNmsBackend, FloatRowsNullOptionalsAndTensorKinds) {
    // Row 1 takes F32 with F16, row 2 takes F32 with F32. On model 0 the chip is judged before the
    // optional operands, so a surplus third input changes nothing there. On the exempt model the
    // same input makes row 1 unsuitable silently, whereas row 2, the last FP16 row, ends with the
    // none-match line.
    runCases(
        "MultiClassNms",
        {
            {"row 2 on model 0", mcnms(F32, F32), kFail, {kFp16Refused}, 0},
            {"row 2 exempt", mcnms(F32, F32), 0, {}},
            {"row 1 with a third input on model 0", mcnms(F32, F16, {extraIn(U8)}), kFail, {kFp16Refused}, 0},
            // Row 1 is left; row 2 cannot be entered with input 1 of FLOAT_16.
            {"row 1 with a third input exempt", mcnms(F32, F16, {extraIn(U8)}), kFail, {}},
            {"row 2 with a third input", mcnms(F32, F32, {extraIn(U8)}), kFail, {kNoCombination}},
            {"a null third input of any data type",
             mcnms(U8, U8, {[](OpConfigBuilder &b) { b.input(ofType(b, F16, NYRA_TENSOR_TYPE_NULL)); }}),
             0,
             {}},
            {"a null dynamic third input",
             mcnms(U8, U8, {[](OpConfigBuilder &b) {
                       Nyra_Tensor_t t = dynamicOf(b, F16, {0, 1});
                       // The kind is changed after the dynamic flags are set, so the tensor is
                       // both null and dynamic. A null kind exempts the operand from the data type
                       // match, as the case before shows, but not from the check for static
                       // dimensions.
                       t.v1.type = NYRA_TENSOR_TYPE_NULL;
                       b.input(t);
                   }}),
             kFail,
             {kStatic}},
            {"an updateable output 4",
             mcnms(U8, U8, {[](OpConfigBuilder &b) { b.output(ofType(b, U8, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE)); }}),
             kFail,
             {kUpdateable}},
            {"updateable-app-readwrite everywhere",
             [](OpConfigBuilder &b) {
                 // Three inputs and five outputs, so the optional operands are covered too. Their
                 // types are those of the first INT8 row, which leaves the kind as the only thing
                 // under test.
                 for (uint32_t t : {U8, U8, U8})
                     b.input(ofType(b, t, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE));
                 for (uint32_t t : {F32, U8, I32, UI32, U8})
                     b.output(ofType(b, t, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE));
             },
             0,
             {}},
            {"a fourth input and sixth output are never examined",
             mcnms(U8, U8,
                   {extraIn(U8), extraOut(U8),
                    [](OpConfigBuilder &b) {
                        // Wrong in both type and kind: either would be enough to refuse the
                        // configuration if these positions were looked at.
                        b.input(ofType(b, F16, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC));
                        b.output(ofType(b, F16, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC));
                    }}),
             0,
             {}},
            {"any rank and parameters",
             [](OpConfigBuilder &b) {
                 inputs(b, {U8, U8}, {1, 2, 3, 4, 5, 6, 7});
                 // The empty list makes the outputs rank 0 while the inputs have rank 7, so both
                 // ends are tried in one configuration. The negative threshold below shows that
                 // the parameter's value is not checked either.
                 outputs(b, {F32, U8, I32, UI32}, {});
                 b.scalarI32("iou_threshold", -3);
             },
             0,
             {}},
            {"signed boxes", mcnms(S8, U8), kFail, {}},
            {"an output 0 of half precision",
             [](OpConfigBuilder &b) {
                 inputs(b, {U8, U8});
                 // Inputs and the other outputs fit the INT8 row; output 0 has to be FLOAT_32
                 // whichever row is tried, so nothing matches.
                 outputs(b, {F16, U8, I32, UI32});
             },
             kFail,
             {}},
            // Rows name four outputs and two inputs: fewer match nothing, and nothing past them is read.
            {"three outputs",
             [](OpConfigBuilder &b) {
                 inputs(b, {U8, U8});
                 outputs(b, {F32, U8, I32});
             },
             kFail,
             {}},
            {"one input",
             [](OpConfigBuilder &b) {
                 inputs(b, {U8});
                 outputs(b, {F32, U8, I32, UI32});
             },
             kFail,
             {}},
        });
}

// ---- NonMaxSuppression --------------------------------------------------------------------------------------

Build nms(uint32_t in0, uint32_t in1, std::vector<Build> more = {}) {
    // One INT_32 output is mandatory. The second output, the count, is optional and is added
    // through more, for instance with extraOut(UI32).
    return [=](OpConfigBuilder &b) {
        inputs(b, {in0, in1});
        outputs(b, {I32});
        for (const Build &m : more)
            m(b);
    };
}

TEST(NonMaxSuppressionBackend, RowsByTheInputsAndTheCountOutput) {
    struct RowCase {
        uint32_t in0, in1;
        const char *label;
    };
    // Listed in row order, which the cases further down rely on when they speak of row 2, 6 or 8.
    // No two rows have the same pair of inputs, so a configuration can enter only one of them and
    // its banner is expected once.
    const RowCase rows[] = {{F16, F16, "FP16"},  {F32, F32, "FP16"}, {U8, U16, "INT16"}, {U16, U16, "INT16"},
                            {F32, U16, "INT16"}, {U8, U8, "INT8"},   {U16, U8, "INT8"},  {F32, U8, "INT8"}};
    for (const RowCase &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.in0 << " " << r.in1);
        BackendValidationRun run;
        run.setModel(nv::kSocModelFp16Exempt);
        OpConfigBuilder b("NonMaxSuppression");
        nms(r.in0, r.in1, {extraOut(UI32)})(b);
        EXPECT_EQ(viaMap(run, b), 0u);
        const auto lines = run.lines();
        EXPECT_EQ(count(lines, banner(r.label)), 1u);
        EXPECT_EQ(count(lines, announcement("NonMaxSuppression", {r.in0, r.in1}, {I32, UI32})), 1u);
        // One line for the selection and one for the count output.
        EXPECT_EQ(count(lines, kOutputStage), 2u);
    }
    expectFp16Rows("NonMaxSuppression", {nms(F16, F16), nms(F32, F32)});

    // The count output has to be unsigned. A signed one makes its row unsuitable: rows 2 and 8
    // close their precision and log the none-match line, row 6 does not and stays silent. FLOAT_32
    // boxes with U8 scores belong to an INT8 row, so model 0 accepts them.
    runCases(
        "NonMaxSuppression",
        {
            {"one output", nms(U16, U8), 0, {}},
            {"a signed count output in row 6", nms(U8, U8, {extraOut(I32)}), kFail, {}},
            {"a signed count output in row 8", nms(F32, U8, {extraOut(I32)}), kFail, {kNoCombination}},
            {"a signed count output in row 2", nms(F32, F32, {extraOut(I32)}), kFail, {kNoCombination}},
            {"a null signed count output",
             nms(U8, U8, {[](OpConfigBuilder &b) { b.output(ofType(b, I32, NYRA_TENSOR_TYPE_NULL)); }}),
             0,
             {}},
            {"a null count output with a dynamic dimension",
             nms(U8, U8, {[](OpConfigBuilder &b) {
                     Nyra_Tensor_t t = dynamicOf(b, I32, {1});
                     // Set after the flags, leaving a tensor that is null and dynamic at once.
                     // Null excuses the signed type, as in the case before, but the dimension is
                     // still refused.
                     t.v1.type = NYRA_TENSOR_TYPE_NULL;
                     b.output(t);
                 }}),
             kFail,
             {kStatic}},
            {"an unsigned selection",
             [](OpConfigBuilder &b) {
                 inputs(b, {U8, U8});
                 // The mandatory output must be signed, the reverse of the count output.
                 outputs(b, {UI32});
             },
             kFail,
             {}},
            {"float boxes with fixed-point scores on model 0", nms(F32, U8), 0, {}, 0},
            {"float boxes and scores on model 0", nms(F32, F32), kFail, {kFp16Refused}, 0},
            {"a count output of updateable-app-readwrite",
             nms(U8, U8,
                 {[](OpConfigBuilder &b) { b.output(ofType(b, UI32, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE)); }}),
             0,
             {}},
            {"an updateable count output",
             nms(U8, U8, {[](OpConfigBuilder &b) { b.output(ofType(b, UI32, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ)); }}),
             kFail,
             {kUpdateable}},
            {"any rank",
             [](OpConfigBuilder &b) {
                 inputs(b, {U8, U8}, {1, 2, 3, 4, 5, 6, 7});
                 // Inputs and output alike have seven dimensions, and the row still takes them.
                 outputs(b, {I32}, {1, 2, 3, 4, 5, 6, 7});
             },
             0,
             {}},
            {"a third output of any kind is ignored",
             nms(U8, U8,
                 {extraOut(UI32),
                  [](OpConfigBuilder &b) { b.output(ofType(b, F16, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC)); }}),
             0,
             {}},
            // Rows name two inputs: one input matches nothing, and input 1 is never read.
            {"one input",
             [](OpConfigBuilder &b) {
                 inputs(b, {U8});
                 outputs(b, {I32});
             },
             kFail,
             {}},
        });
}

// ---- RoiAlign -----------------------------------------------------------------------------------------------

Build roi(uint32_t in0, uint32_t in1, uint32_t indices, std::vector<Build> more = {}) {
    // The output is given the type of input 0, so a caller cannot build a mismatch between the
    // two. Input 2 holds the batch indices.
    return [=](OpConfigBuilder &b) {
        inputs(b, {in0, in1, indices});
        outputs(b, {in0});
        for (const Build &m : more)
            m(b);
    };
}
Build scalarOf(const char *name, Nyra_DataType_t type) {
    // The value is written through uint32Value whatever the declared type, since these tests vary
    // the type and not the value. The name is captured as a pointer, so it must outlive the
    // returned function; the callers pass string literals.
    return [=](OpConfigBuilder &b) {
        Nyra_Scalar_t s{};
        s.dataType = type;
        s.uint32Value = 1;
        b.scalar(name, s);
    };
}

// Runs each row twice over: once with flags of the right type, then once for each flag with a
// wrong one.
TEST(RoiAlignBackend, RowsAndTheFlagsDataTypes) {
    struct RowCase {
        uint32_t in0, in1, in2;
        const char *label;
        // True for the final row of each precision, the place where a failed search logs the
        // none-match line.
        bool last;
    };
    // Grouped by precision in row order, so the entries marked last are the second, the sixth and
    // the tenth. In these rows FP16 takes only signed indices, while INT16 and INT8 accept both
    // signed and unsigned ones.
    const RowCase rows[] = {
        {F16, F16, I32, "FP16", false}, {F32, F32, I32, "FP16", true},    {U16, U8, UI32, "INT16", false},
        {U16, U8, I32, "INT16", false}, {U16, U16, UI32, "INT16", false}, {U16, U16, I32, "INT16", true},
        {U8, U8, UI32, "INT8", false},  {U8, U8, I32, "INT8", false},     {U8, U16, UI32, "INT8", false},
        {U8, U16, I32, "INT8", true},
    };
    for (const RowCase &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.in0 << " " << r.in1 << " " << r.in2);
        BackendValidationRun run;
        run.setModel(nv::kSocModelFp16Exempt);
        {
            OpConfigBuilder b("RoiAlign");
            // Both flags are boolean as the rows demand. The third parameter is an integer and
            // passes, so the demand for a boolean applies to the named flags and not to parameters
            // in general.
            roi(r.in0, r.in1, r.in2,
                {scalarOf("aligned", NYRA_DATATYPE_BOOL_8), scalarOf("allow_invalid_roi", NYRA_DATATYPE_BOOL_8),
                 scalarOf("num_samples_x", NYRA_DATATYPE_INT_32)})(b);
            EXPECT_EQ(viaMap(run, b), 0u);
            EXPECT_EQ(count(run.lines(), banner(r.label)), 1u);
            EXPECT_EQ(count(run.lines(), announcement("RoiAlign", {r.in0, r.in1, r.in2}, {r.in0})), 1u);
        }
        // A flag of another data type: the none-match line only in the last row of a precision.
        for (const char *flag : {"aligned", "allow_invalid_roi"}) {
            // A new builder for each flag, so that only one wrong flag is present at a time. The
            // run is shared, which works because viaMap() clears it first.
            OpConfigBuilder b("RoiAlign");
            roi(r.in0, r.in1, r.in2, {scalarOf(flag, NYRA_DATATYPE_INT_32)})(b);
            EXPECT_EQ(viaMap(run, b), kFail);
            EXPECT_EQ(run.lines(1), r.last ? std::vector<std::string>{kNoCombination} : std::vector<std::string>{});
            // Flag types are judged in the parameter stage, after the tensors. A silent refusal
            // therefore ends on that stage's own line, while a last row adds the none-match line
            // after it.
            EXPECT_EQ(run.lines().back(), r.last ? kNoCombination : " <V> check parameter constraints\n");
        }
    }
    expectFp16Rows("RoiAlign", {roi(F16, F16, I32), roi(F32, F32, I32)});
}

TEST(RoiAlignBackend, ParametersTensorsAndAbsentInputs) {
    // Maps of U8 with U8 regions and signed indices use a row that is not the last INT8 row, so a
    // bad flag there fails silently; with U16 regions it is the last row and the error line
    // appears. The case with an unnamed parameter relies on this: its empty error list still shows
    // that the search went on to the wrong flag behind it.
    runCases(
        "RoiAlign",
        {
            {"a boolean tensor flag",
             roi(U8, U8, I32, {[](OpConfigBuilder &b) { b.tensorU32("aligned", {1}, {}, NYRA_DATATYPE_BOOL_8); }}),
             0,
             {}},
            {"an integer tensor flag",
             roi(U8, U16, I32, {[](OpConfigBuilder &b) { b.tensorU32("aligned", {1}, {}, NYRA_DATATYPE_UINT_32); }}),
             kFail,
             {kNoCombination}},
            {"a byte flag",
             roi(U8, U16, I32, {scalarOf("allow_invalid_roi", NYRA_DATATYPE_UINT_8)}),
             kFail,
             {kNoCombination}},
            {"flags' values are not examined",
             roi(U8, U8, I32, {[](OpConfigBuilder &b) {
                     b.scalarBool("aligned", false);
                     Nyra_Scalar_t s{};
                     s.dataType = NYRA_DATATYPE_BOOL_8;
                     // Neither 0 nor 1, yet accepted with the boolean data type, so only the type
                     // of a flag is examined.
                     s.uint32Value = 200;
                     b.scalar("allow_invalid_roi", s);
                 }}),
             0,
             {}},
            {"only the first flag of a name counts",
             roi(U8, U8, I32, {scalarOf("aligned", NYRA_DATATYPE_BOOL_8), scalarOf("aligned", NYRA_DATATYPE_INT_32)}),
             0,
             {}},
            {"an unnamed parameter is passed over",
             roi(U8, U8, I32,
                 {[](OpConfigBuilder &b) { b.unnamedParam(); }, scalarOf("aligned", NYRA_DATATYPE_INT_32)}),
             kFail,
             {}},
            {"half-precision maps with float regions", roi(F16, F32, I32), kFail, {}},
            {"half-precision maps with unsigned indices", roi(F16, F16, UI32), kFail, {}},
            {"signed fixed-point maps", roi(S8, U8, I32), kFail, {}},
            {"64-bit indices", roi(U8, U8, NYRA_DATATYPE_INT_64), kFail, {}},
            {"updateable regions",
             [](OpConfigBuilder &b) {
                 // Split into single calls so that just input 1 gets the special kind. The types
                 // are those of the first INT16 row, and the next case repeats them with a kind
                 // that is accepted.
                 inputs(b, {U16});
                 b.input(ofType(b, U8, NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE));
                 inputs(b, {UI32});
                 outputs(b, {U16});
             },
             kFail,
             {kUpdateable}},
            {"updateable-app-readwrite regions",
             [](OpConfigBuilder &b) {
                 inputs(b, {U16});
                 b.input(ofType(b, U8, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE));
                 inputs(b, {UI32});
                 outputs(b, {U16});
             },
             0,
             {}},
            {"dynamic batch indices",
             [](OpConfigBuilder &b) {
                 inputs(b, {U16, U8});
                 // A single dimension, flagged dynamic. Its type fits the first INT16 row, so the
                 // refusal concerns the dimension alone.
                 b.input(dynamicOf(b, UI32, {1}));
                 outputs(b, {U16});
             },
             kFail,
             {kStatic}},
            {"any rank",
             [](OpConfigBuilder &b) {
                 // Ranks 0, 6 and 8 on the inputs and 8 on the output; none of them is held
                 // against the row.
                 inputs(b, {U8}, {});
                 inputs(b, {U8}, {1, 2, 3, 4, 5, 6});
                 inputs(b, {I32}, {1, 2, 3, 4, 5, 6, 7, 8});
                 outputs(b, {U8}, {1, 2, 3, 4, 5, 6, 7, 8});
             },
             0,
             {}},
            // Rows name three inputs: two match nothing, and input 2 is never read.
            {"two inputs",
             [](OpConfigBuilder &b) {
                 inputs(b, {U8, U8});
                 outputs(b, {U8});
             },
             kFail,
             {}},
        });
}

} // namespace
