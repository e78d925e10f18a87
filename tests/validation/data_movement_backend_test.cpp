// The backend validators of the operators that move, convert, index and scatter data, each by its table of
// rows, through the validator map's dispatch; and the validators whose core stage came later, through both
// stages of validateNativeOps.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/backend_validation_run.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;

namespace {

// The refusals tested here share this one status, so a case also has to compare the error lines to
// show which rule refused it.
constexpr uint64_t kFail = 3110;
using namespace support::backend_lines;
using Dims = std::vector<uint32_t>;
using Build = std::function<void(OpConfigBuilder &)>;

const auto I8 = NYRA_DATATYPE_INT_8;
const auto I32 = NYRA_DATATYPE_INT_32;
const auto I64 = NYRA_DATATYPE_INT_64;
const auto U8 = NYRA_DATATYPE_UINT_8;
const auto U16 = NYRA_DATATYPE_UINT_16;
const auto U32 = NYRA_DATATYPE_UINT_32;
const auto F16 = NYRA_DATATYPE_FLOAT_16;
const auto F32 = NYRA_DATATYPE_FLOAT_32;
// The fixed-point types are separate enumerators from the plain integers of the same width, and
// the tables treat them apart: Convert takes U8 to UQ8 but not UQ8 to U8.
const auto SQ8 = NYRA_DATATYPE_SFIXED_POINT_8;
const auto SQ16 = NYRA_DATATYPE_SFIXED_POINT_16;
const auto UQ8 = NYRA_DATATYPE_UFIXED_POINT_8;
const auto UQ16 = NYRA_DATATYPE_UFIXED_POINT_16;
const auto B8 = NYRA_DATATYPE_BOOL_8;

// Marks the start of the output stage. Whether an output's rank is tested before or after this
// line differs between validators, and several tests below check its place or its absence.
const std::string kOutputStageLine = " <V> Check additional output constraints\n";
const std::string kParamStageLine = " <V> check parameter constraints\n";
const std::string kMandatoryInput = " <V> check for mandatory input\n";
// The blank and the double newline are part of the text, since lines are compared whole.
const std::string kDynamicAxes = " <E> Tensor has incorrect dynamic dimensions \n\n";

std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}
// Takes the found value first and the expected one second. Both are integers, so scales appear
// without their fraction: 2.5 against 1.5 is reported as 2 against 1.
std::string valueLine(int value, int expected) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected equal to " +
           std::to_string(expected) + ".\n";
}
// The bound is exclusive. The same line also reports a negative value: a signed axis of -1 at rank
// 4 reads as -1, expected < 4.
std::string belowLine(int value, int bound) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected < " + std::to_string(bound) +
           ".\n";
}
std::string banner(const std::string &label) {
    return " <V> Validating Op op0 with precision " + label + "\n";
}
std::string noParamsLine(const std::string &type, unsigned n) {
    return " <E> " + type + " doesn`t support any parameters, found " + std::to_string(n) + " parameters\n";
}

// Counts whole-line matches, which lets a test demand that a line appears exactly once and not
// merely that it is there.
size_t count(const std::vector<std::string> &lines, const std::string &line) {
    size_t n = 0;
    for (const auto &l : lines)
        n += l == line;
    return n;
}
// An absent line yields lines.size(), so "position of a before position of b" holds even when b is
// missing. The tests that use it establish b's presence through a case table.
size_t position(const std::vector<std::string> &lines, const std::string &line) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return lines.size();
}

// Clears the captured lines first, so that run.lines() afterwards holds this call alone. The
// dispatch goes through the validator map directly, without the core stage. c refers to the
// builder's own record, so b must outlive the call.
uint64_t viaMap(BackendValidationRun &run, OpConfigBuilder &b) {
    const Nyra_OpConfig_t &c = b.config();
    run.clear();
    return nv::validateOpConfigWithValidatorMap(&nv::NativeOpValidatorRegistry::instance().validatorMap, &c);
}

// A row of a validator's table as a case: the refusal's error lines (empty when accepted; kSilent for a
// refusal without one).
const std::vector<std::string> kSilent = {"(refused without a line)"};
struct Case {
    const char *what;
    Build build;
    // Compared as a whole: the number of lines, their order and their text must all agree, so a
    // second, unexpected error line fails the case too.
    std::vector<std::string> errors;
};

// Each case gets a new run and a new builder, so nothing carries over between rows. The default
// model lets the "FP16" rows pass, and cases about the SoC's refusal hand in 0 instead.
void runCases(const char *type, const std::vector<Case> &cases, uint32_t model = nv::kSocModelFp16Exempt) {
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        BackendValidationRun run;
        run.setModel(model);
        OpConfigBuilder b(type);
        c.build(b);
        const bool silent = c.errors == kSilent;
        // kSilent is a non-empty list, so it selects kFail here, and the next line then swaps it
        // for an empty list of expected lines. An accepted case has an empty list in both places.
        EXPECT_EQ(viaMap(run, b), c.errors.empty() ? 0u : kFail);
        EXPECT_EQ(run.lines(1), silent ? std::vector<std::string>{} : c.errors);
    }
}

// The types and shapes are captured by value, because the returned function runs after the
// arguments of this call are gone.
Build unary(Nyra_DataType_t in, Dims inDims, Nyra_DataType_t out, Dims outDims) {
    return [=](OpConfigBuilder &b) {
        b.input(in, inDims);
        b.output(out, outDims);
    };
}
// Makes the record with the builder and then overrides its tensor type. The caller still has to
// add it as an input or an output, which is what gives it its position.
Nyra_Tensor_t typed(OpConfigBuilder &b, Nyra_DataType_t dt, Dims dims, Nyra_TensorType_t type) {
    Nyra_Tensor_t t = b.tensor(dt, dims);
    t.v1.type = type;
    return t;
}
const auto kUpdNative = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;

// Every data type a validator compares, and a few that no row names.
const uint32_t kAllTypes[] = {
    I8,
    NYRA_DATATYPE_INT_16,
    I32,
    I64,
    U8,
    U16,
    U32,
    NYRA_DATATYPE_UINT_64,
    F16,
    F32,
    NYRA_DATATYPE_FLOAT_64,
    SQ8,
    SQ16,
    NYRA_DATATYPE_SFIXED_POINT_32,
    UQ8,
    UQ16,
    B8,
};

using PairTable = std::map<std::pair<uint32_t, uint32_t>, std::string>;

// Every (input, output) pair of kAllTypes, under the exempt model and under a table model of architecture 73
// with FP16: accepted pairs carry their label and ask the SoC exactly when it is "FP16"; the others are
// refused without an error line. Under model 0 every "FP16" pair is refused by the FP16 line.
void expectPairMatrix(const char *type, const PairTable &accepted, Build extra = nullptr) {
    const int32_t fp16Model = support::socModelWith(true, 73);
    // A negative result means that no model fits the request. It has to be caught before the cast
    // below, which would turn it into a large unsigned model number.
    ASSERT_GE(fp16Model, 0);
    for (uint32_t model : {nv::kSocModelFp16Exempt, static_cast<uint32_t>(fp16Model), 0u}) {
        BackendValidationRun run;
        run.setModel(model);
        // The 17 types give 17 * 17 = 289 pairs under each of three models. Listing the accepted
        // pairs is therefore enough: whatever is left out is checked as a refusal.
        for (uint32_t i : kAllTypes) {
            for (uint32_t o : kAllTypes) {
                SCOPED_TRACE(testing::Message() << type << " model " << model << " " << std::hex << i << " -> " << o);
                OpConfigBuilder b(type);
                // A static rank-3 shape on both sides stays within the rank limits of the
                // validators that use this matrix, so the data types decide the outcome.
                b.input(static_cast<Nyra_DataType_t>(i), {1, 2, 3});
                b.output(static_cast<Nyra_DataType_t>(o), {1, 2, 3});
                if (extra) extra(b);
                const auto it = accepted.find({i, o});
                const uint64_t st = viaMap(run, b);
                const auto lines = run.lines();
                // An unlisted pair must be refused without an error line and without asking the
                // SoC, under each of the three models alike.
                if (it == accepted.end()) {
                    EXPECT_EQ(st, kFail);
                    EXPECT_TRUE(run.lines(1).empty());
                    EXPECT_EQ(count(lines, kFp16Query), 0u);
                    continue;
                }
                const bool fp16 = it->second == "FP16";
                // The query must appear once for an "FP16" row and not at all for the others. A
                // validator that asked the SoC before matching the types would fail here.
                EXPECT_EQ(count(lines, kFp16Query), fp16 ? 1u : 0u);
                // Model 0 has no FP16, so the pair matches its row and is then refused by the
                // SoC's answer, this time with an error line.
                if (fp16 && model == 0) {
                    EXPECT_EQ(st, kFail);
                    EXPECT_EQ(run.lines(1), std::vector<std::string>{kFp16Refused});
                    continue;
                }
                EXPECT_EQ(st, 0u);
                EXPECT_TRUE(run.lines(1).empty());
                EXPECT_EQ(count(lines, banner(it->second)), 1u);
            }
        }
    }
}

// The label follows the input: float inputs give "FP16", 16-bit fixed-point "INT16", the 8-bit
// number types "INT8" and booleans "OTHERS". The pairs are directed, so F16 to UQ8 is "FP16" while
// UQ8 to F16 is "INT8".
TEST(ConvertBackendValidator, ThirtyEightPairs) {
    const PairTable pairs = {
        {{F16, UQ8}, "FP16"},    {{F16, UQ16}, "FP16"},  {{F16, F16}, "FP16"},   {{F16, F32}, "FP16"},
        {{F32, UQ8}, "FP16"},    {{F32, UQ16}, "FP16"},  {{F32, F16}, "FP16"},   {{F32, F32}, "FP16"},
        {{UQ16, UQ8}, "INT16"},  {{UQ16, SQ8}, "INT16"}, {{UQ16, B8}, "INT16"},  {{UQ16, UQ16}, "INT16"},
        {{UQ16, SQ16}, "INT16"}, {{UQ16, F16}, "INT16"}, {{UQ16, F32}, "INT16"}, {{SQ16, SQ16}, "INT16"},
        {{U8, UQ8}, "INT8"},     {{U8, SQ8}, "INT8"},    {{U8, B8}, "INT8"},     {{U8, UQ16}, "INT8"},
        {{U8, SQ16}, "INT8"},    {{UQ8, UQ8}, "INT8"},   {{UQ8, SQ8}, "INT8"},   {{UQ8, B8}, "INT8"},
        {{UQ8, UQ16}, "INT8"},   {{UQ8, SQ16}, "INT8"},  {{SQ8, UQ8}, "INT8"},   {{SQ8, SQ8}, "INT8"},
        {{SQ8, B8}, "INT8"},     {{SQ8, UQ16}, "INT8"},  {{SQ8, SQ16}, "INT8"},  {{UQ8, F16}, "INT8"},
        {{UQ8, F32}, "INT8"},    {{B8, UQ8}, "OTHERS"},  {{B8, SQ8}, "OTHERS"},  {{B8, B8}, "OTHERS"},
        {{B8, UQ16}, "OTHERS"},  {{B8, SQ16}, "OTHERS"},
    };
    // A map keeps one entry per key, so a pair typed twice would shrink the table. The size check
    // catches that before the matrix runs.
    ASSERT_EQ(pairs.size(), 38u);
    // Parameters of any name and number are not looked at.
    expectPairMatrix("Convert", pairs, [](OpConfigBuilder &b) {
        for (int i = 0; i < 5; ++i)
            b.scalarU32("p" + std::to_string(i), 7);
    });
}

// The case names tell three kinds of row apart. S rows refuse updateable and dynamic tensors, U
// rows take updateable ones but stay static, and D rows take updateable ones and let the last two
// axes be dynamic.
TEST(ConvertBackendValidator, TensorRuleVariants) {
    // flags holds one entry per axis of dims, where 1 marks a dynamic axis. The output gets the
    // same shape but stays static, so the input alone is tested.
    const auto dyn = [](Nyra_DataType_t in, Dims dims, std::vector<uint8_t> flags, Nyra_DataType_t out) {
        return [=](OpConfigBuilder &b) {
            b.input(b.dynamic(b.tensor(in, dims), flags));
            b.output(out, dims);
        };
    };
    // onOutput chooses which side carries the updateable type, and the other side is an ordinary
    // tensor. A case thus tests the rule of one side at a time.
    const auto updateable = [](Nyra_DataType_t in, Nyra_DataType_t out, bool onOutput) {
        return [=](OpConfigBuilder &b) {
            b.input(onOutput ? b.tensor(in, {1, 4}) : typed(b, in, {1, 4}, kUpdNative));
            b.output(onOutput ? typed(b, out, {1, 4}, kUpdNative) : b.tensor(out, {1, 4}));
        };
    };
    runCases(
        "Convert",
        {
            {"rank 5", unary(UQ8, {1, 1, 1, 1, 2}, UQ8, {1, 1, 1, 1, 2}), {}},
            {"rank 6", unary(UQ8, {1, 1, 1, 1, 1, 2}, UQ8, {2}), {rankLine(6)}},
            {"U: row 12 takes an updateable input", updateable(UQ16, UQ16, false), {}},
            {"U: row 25 takes an updateable output", updateable(UQ8, UQ16, true), {}},
            {"S: refuses it", updateable(UQ8, UQ8, false), {kUpdateable}},
            {"U: still static only", dyn(UQ16, {2, 2}, {1, 0}, UQ16), {kStatic}},
            {"D: the last two axes", dyn(UQ16, {1, 2, 3, 4}, {0, 0, 1, 1}, UQ8), {}},
            {"D: axis 1 of 4", dyn(UQ16, {1, 2, 3, 4}, {0, 1, 0, 0}, UQ8), {kDynamicAxes}},
            {"D: rank 1", dyn(UQ16, {4}, {1}, UQ8), {}},
            {"S: a dynamic rank-1 input", dyn(UQ8, {4}, {1}, UQ8), {kStatic}},
            // The dynamic-axis test walks the record's own rank before the rank limit.
            {"D: rank 7 with a flag on axis 0",
             dyn(UQ16, {1, 1, 1, 1, 1, 1, 2}, {1, 0, 0, 0, 0, 0, 0}, UQ8),
             {kDynamicAxes}},
            {"D: rank 7 without flags", dyn(UQ16, {1, 1, 1, 1, 1, 1, 2}, {0, 0, 0, 0, 0, 0, 0}, UQ8), {rankLine(7)}},
            {"D: updateable tensors", updateable(UQ16, UQ8, true), {}},
            {"a second input is not examined",
             [](OpConfigBuilder &b) {
                 b.input(UQ8, {2});
                 // Convert has no row for a 64-bit integer input, yet the configuration passes,
                 // which shows that the matching stops at input 0.
                 b.input(I64, {2});
                 b.output(UQ8, {2});
             },
             {}},
        });
    // Row 9's whole log: the dynamic-axis tests stand before each rank limit.
    BackendValidationRun run;
    OpConfigBuilder b("Convert");
    dyn(UQ16, {1, 2, 3, 4}, {0, 0, 1, 1}, UQ8)(b);
    EXPECT_EQ(viaMap(run, b), 0u);
    const auto lines = run.lines();
    // Guards the end() - 4 below, which would step before the start of a shorter log.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 4, lines.end()),
        (std::vector<std::string>{" <V> Checking input and output constraints for Convert with input datayptes = "
                                  "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]] and output datayptes = "
                                  "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]]\n",
                                  kOutputStageLine, " <V> Check quantized parameter constraints\n", kParamStageLine}));
}

TEST(ConversionBackendValidators, DequantizeQuantizeAndSparseToDense) {
    expectPairMatrix("Dequantize", {{{UQ16, F16}, "INT16"},
                                    {{UQ16, F32}, "INT16"},
                                    {{UQ8, F16}, "INT8"},
                                    {{UQ8, F32}, "INT8"},
                                    {{SQ8, F16}, "INT8"},
                                    {{SQ8, F32}, "INT8"}});
    expectPairMatrix("Quantize", {{{F32, UQ16}, "INT16"}, {{F32, UQ8}, "INT8"}, {{F32, SQ8}, "INT8"}});
    expectPairMatrix("SparseToDense", {{{UQ8, UQ8}, "INT8"}});
    for (const char *type : {"Dequantize", "Quantize", "SparseToDense"}) {
        // Picks a pair from each type's table above: F32 to UQ8 for Quantize, UQ8 to F32 for
        // Dequantize and UQ8 to UQ8 for SparseToDense. The cases then fail on the tensor rule they
        // name and not on the types.
        const Nyra_DataType_t in = std::string(type) == "Quantize" ? F32 : UQ8;
        const Nyra_DataType_t out = std::string(type) == "Dequantize" ? F32 : UQ8;
        runCases(type, {
                           {"ranks 5 and 5", unary(in, {1, 1, 1, 1, 2}, out, {1, 1, 1, 1, 2}), {}},
                           {"input rank 6", unary(in, {1, 1, 1, 1, 1, 2}, out, {2}), {rankLine(6)}},
                           {"output rank 6", unary(in, {2}, out, {1, 1, 1, 1, 1, 2}), {rankLine(6)}},
                           {"an updateable output",
                            [=](OpConfigBuilder &b) {
                                b.input(in, {2});
                                b.output(typed(b, out, {2}, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ));
                            },
                            {kUpdateable}},
                           {"type 10 passes",
                            [=](OpConfigBuilder &b) {
                                // This type has "updateable" in its name, but the updateable test
                                // lets it through, so the refusal covers certain tensor types and
                                // not the whole family.
                                b.input(typed(b, in, {2}, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE));
                                b.output(out, {2});
                            },
                            {}},
                           {"a rank-0 dynamic input",
                            [=](OpConfigBuilder &b) {
                                // Without axes there is no flag that could mark one as dynamic, so
                                // the static rule has nothing to refuse.
                                b.input(b.dynamic(b.tensor(in, {}), {}));
                                b.output(out, {2});
                            },
                            {}},
                           {"flags 0, 0, 1",
                            [=](OpConfigBuilder &b) {
                                // Even the last axis may not be dynamic here, unlike in the D rows
                                // of Convert, where the last two may.
                                b.input(b.dynamic(b.tensor(in, {1, 2, 3}), {0, 0, 1}));
                                b.output(out, {2});
                            },
                            {kStatic}},
                       });
        // A parameter is refused before any verbose line; a rank-6 output never reaches the output stage.
        BackendValidationRun run;
        OpConfigBuilder p(type);
        unary(in, {2}, out, {2})(p);
        p.scalarU32("axis", 0);
        EXPECT_EQ(viaMap(run, p), kFail);
        // The whole log is compared: the dispatch line, then the refusal. The parameter count is
        // therefore tested before the types are matched, as no banner line comes between.
        EXPECT_EQ(run.lines(), (std::vector<std::string>{" <V> Validating Op Config op0.\n", noParamsLine(type, 1)}));
        OpConfigBuilder r(type);
        unary(in, {2}, out, {1, 1, 1, 1, 1, 2})(r);
        EXPECT_EQ(viaMap(run, r), kFail);
        // The output's rank is tested together with the inputs, ahead of the output stage.
        // CreateSparse does it the other way round, as its test below shows.
        EXPECT_EQ(count(run.lines(), kOutputStageLine), 0u);
    }
}

TEST(SparseBackendValidators, CreateSparseAndAccessors) {
    // Both inputs have rank 7 in each case built here, and the rank-5 output is still accepted, so
    // the inputs carry no limit of 5 as the output does. updIn1 makes the second input updateable.
    const auto create = [](Nyra_DataType_t idx, Dims outDims, bool updIn1) {
        return [=](OpConfigBuilder &b) {
            b.input(idx, {1, 1, 1, 1, 1, 1, 4});
            b.input(updIn1 ? typed(b, UQ8, {1, 1, 1, 1, 1, 1, 4}, kUpdNative) : b.tensor(UQ8, {1, 1, 1, 1, 1, 1, 4}));
            b.output(UQ8, outDims);
        };
    };
    runCases("CreateSparse",
             {
                 {"rank-7 inputs, rank-5 output", create(I32, {1, 1, 1, 1, 4}, false), {}},
                 {"unsigned indices", create(U32, {1, 1, 1, 1, 4}, false), {}},
                 {"8-bit indices", create(I8, {4}, false), kSilent},
                 {"an output of rank 6", create(I32, {1, 1, 1, 1, 1, 4}, false), {rankLine(6)}},
                 {"the inputs are tested first", create(I32, {1, 1, 1, 1, 1, 1, 1, 1, 4}, true), {kUpdateable}},
                 {"one input", unary(I32, {4}, UQ8, {4}), kSilent},
             });
    BackendValidationRun run;
    OpConfigBuilder r("CreateSparse");
    create(I32, {1, 1, 1, 1, 1, 4}, false)(r);
    EXPECT_EQ(viaMap(run, r), kFail);
    // Here the output stage line comes first and the rank refusal follows. position() would also
    // pass if the rank line were missing, but the rank-6 case in the table above already demands
    // it.
    EXPECT_LT(position(run.lines(), kOutputStageLine), position(run.lines(), rankLine(6)));

    expectPairMatrix("GetSparseIndices", {{{UQ8, I32}, "INT8"}, {{UQ8, U32}, "INT8"}});
    expectPairMatrix("GetSparseValues", {{{UQ8, UQ8}, "INT8"}});
    for (const char *type : {"GetSparseIndices", "GetSparseValues"}) {
        // Chosen so that the pair is in the type's table: the indices come out as I32 and the
        // values as UQ8, the type of the input.
        const Nyra_DataType_t out = std::string(type) == "GetSparseIndices" ? I32 : UQ8;
        runCases(type, {
                           {"input rank 5, output rank 10", unary(UQ8, {1, 1, 1, 1, 2}, out, Dims(10, 1)), {}},
                           {"input rank 6", unary(UQ8, {1, 1, 1, 1, 1, 2}, out, {2}), {rankLine(6)}},
                           {"a dynamic output",
                            [=](OpConfigBuilder &b) {
                                b.input(UQ8, {2, 2});
                                b.output(b.dynamic(b.tensor(out, {2, 2}), {1, 0}));
                            },
                            {kStatic}},
                       });
        OpConfigBuilder d(type);
        d.input(UQ8, {2, 2});
        d.output(d.dynamic(d.tensor(out, {2, 2}), {1, 0}));
        EXPECT_EQ(viaMap(run, d), kFail);
        // The rule that the output is static belongs to the output stage, so its refusal comes
        // after that stage's line. The case table above has already shown that the refusal is
        // there.
        EXPECT_LT(position(run.lines(), kOutputStageLine), position(run.lines(), kStatic));
    }
}

// Unsigned indices are accepted for boolean and 8-bit inputs but not for UQ16 or F16, and F32 has
// no row at all. The input is limited to rank 4, while an output of rank 5 passes.
TEST(SparseBackendValidators, NonZero) {
    expectPairMatrix("NonZero", {{{UQ16, I32}, "INT16"},
                                 {{B8, I32}, "OTHERS"},
                                 {{B8, U32}, "OTHERS"},
                                 {{F16, I32}, "FP16"},
                                 {{UQ8, I32}, "INT8"},
                                 {{UQ8, U32}, "INT8"}});
    runCases("NonZero", {
                            {"rank-4 input, rank-5 output", unary(B8, {1, 2, 3, 4}, U32, {1, 1, 1, 1, 4}), {}},
                            {"rank-5 input", unary(B8, {1, 1, 2, 3, 4}, U32, {1, 4}), {rankLine(5)}},
                        });
    BackendValidationRun run;
    OpConfigBuilder p("NonZero");
    unary(B8, {2}, I32, {2, 1})(p);
    p.scalarBool("anything", true);
    EXPECT_EQ(viaMap(run, p), kFail);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{" <V> Validating Op Config op0.\n", noParamsLine("NonZero", 1)}));
    OpConfigBuilder v2("NonZero");
    unary(B8, {2}, I32, {2, 1})(v2);
    v2.scalarBool("anything", true);
    v2.setVersion(2);
    // Calls the validator itself and not the map, so the dispatch line is missing from the log. At
    // version 2 the parameter is not reported; the check for the mandatory input refuses with
    // kNull instead.
    EXPECT_EQ(run.call(nv::validateNonZero, v2), kFail);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{kMandatoryInput, kNull}));
}

// The matrix supplies block_size and mode, while the cases below leave both out and are accepted
// all the same. The backend stage therefore does not require these parameters.
TEST(ConversionBackendValidators, DepthToSpace) {
    expectPairMatrix("DepthToSpace",
                     {{{SQ8, SQ8}, "INT8"},
                      {{UQ8, UQ8}, "INT8"},
                      {{UQ16, UQ16}, "INT16"},
                      {{F16, F16}, "FP16"},
                      {{F32, F32}, "FP16"}},
                     [](OpConfigBuilder &b) {
                         b.tensorU32("block_size", {2, 2});
                         b.scalarU32("mode", 0);
                     });
    for (const Nyra_DataType_t dt : {SQ8, UQ8, UQ16, F16, F32}) {
        // The rank-9 case shows that neither side has the rank limit of 5 seen in other
        // validators. The default model matters for F16 and F32, which would otherwise need the
        // SoC's consent.
        runCases("DepthToSpace",
                 {
                     {"rank 9", unary(dt, Dims(9, 1), dt, Dims(9, 1)), {}},
                     {"an updateable input",
                      [=](OpConfigBuilder &b) {
                          b.input(typed(b, dt, {1, 2, 2, 4}, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC));
                          b.output(dt, {1, 4, 4, 1});
                      },
                      {kUpdateable}},
                     {"an output of type 10",
                      [=](OpConfigBuilder &b) {
                          b.input(dt, {1, 2, 2, 4});
                          b.output(typed(b, dt, {1, 4, 4, 1}, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE));
                      },
                      {}},
                     {"a dynamic output",
                      [=](OpConfigBuilder &b) {
                          b.input(dt, {1, 2, 2, 4});
                          b.output(b.dynamic(b.tensor(dt, {1, 4, 4, 1}), {1, 0, 0, 0}));
                      },
                      {kStatic}},
                 });
    }
}

TEST(ConversionBackendValidators, CumulativeSum) {
    // Gives input and output the same shape, with size 2 on each axis, so rank alone sets the
    // bound for the axis. Rank 0 yields an empty shape.
    const auto cumsum = [](Nyra_DataType_t dt, uint32_t rank, std::function<void(OpConfigBuilder &)> params) {
        return [=](OpConfigBuilder &b) {
            b.input(dt, Dims(rank, 2));
            b.output(dt, Dims(rank, 2));
            // Calling an empty std::function throws, so the cases without parameters pass nullptr
            // and are caught here.
            if (params) params(b);
        };
    };
    // The two helpers write the same parameter name with different scalar types. The float rows
    // test the value against the rank first and the type afterwards, so a signed 5 at rank 2 is
    // reported as out of range and not as a type mismatch.
    const auto axisU32 = [](uint32_t v) { return [=](OpConfigBuilder &b) { b.scalarU32("axis", v); }; };
    const auto axisI32 = [](int32_t v) { return [=](OpConfigBuilder &b) { b.scalarI32("axis", v); }; };
    runCases(
        "CumulativeSum",
        {
            {"axis 3 at rank 4", cumsum(F16, 4, axisU32(3)), {}},
            {"axis 4 at rank 4", cumsum(F16, 4, axisU32(4)), {belowLine(4, 4)}},
            {"a signed -1", cumsum(F32, 4, axisI32(-1)), {belowLine(-1, 4)}},
            {"a signed axis in row 1 is silent", cumsum(F16, 4, axisI32(3)), kSilent},
            {"and gets the none-match line in row 5", cumsum(F32, 4, axisI32(3)), {kNoCombination}},
            {"the value before the type", cumsum(F32, 2, axisI32(5)), {belowLine(5, 2)}},
            {"a tensor axis counts as 0", cumsum(F32, 2, [](OpConfigBuilder &b) { b.tensorU32("axis", {1}); }), {}},
            {"rank 0 refuses every axis", cumsum(F32, 0, axisU32(0)), {belowLine(0, 0)}},
            {"no parameters", cumsum(UQ8, 2, nullptr), {kNull}},
            {"an 8-bit row of rank 5 with axis 9", cumsum(UQ8, 5, axisU32(9)), {}},
            {"rank 6 in the 8-bit row", cumsum(UQ8, 6, axisU32(0)), {rankLine(6)}},
            {"rank 5 in the 16-bit row", cumsum(UQ16, 5, axisU32(0)), {rankLine(5)}},
            {"exclusive as UINT_8",
             cumsum(UQ16, 2,
                    [](OpConfigBuilder &b) {
                        // The axis is valid, so the case turns on exclusive alone: it holds 1 but
                        // is typed as UINT_8, where the boolean of the next case is accepted.
                        b.scalarU32("axis", 0);
                        Nyra_Scalar_t s{};
                        s.dataType = U8;
                        s.uint8Value = 1;
                        b.scalar("exclusive", s);
                    }),
             {kNoCombination}},
            {"exclusive and reverse as booleans",
             cumsum(UQ8, 2,
                    [](OpConfigBuilder &b) {
                        b.scalarU32("axis", 0);
                        b.scalarBool("exclusive", true);
                        b.scalarBool("reverse", false);
                    }),
             {}},
            {"a signed axis in the integer row", cumsum(I32, 2, axisI32(0)), {kNoCombination}},
            {"an integer output of rank 7",
             [=](OpConfigBuilder &b) {
                 // The input stays at rank 2 while the output has rank 7, which shows that the
                 // integer row sets no such limit on its output.
                 b.input(I32, {2, 2});
                 b.output(I32, Dims(7, 1));
                 b.scalarU32("axis", 0);
             },
             {}},
        });
    // A missing axis is reported right after the parameter stage line.
    BackendValidationRun run;
    // F16 needs a model that passes the FP16 question. Otherwise the refusal would come from the
    // SoC's answer, before the parameter stage that this log is about.
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("CumulativeSum");
    cumsum(F16, 2, nullptr)(b);
    EXPECT_EQ(viaMap(run, b), kFail);
    const auto lines = run.lines();
    ASSERT_GE(lines.size(), 2u);
    // The last two lines are the stage line and the null report, so nothing is logged between
    // entering the stage and finding the axis missing.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{kParamStageLine, kNull}));
}

// ---- Gather ----

struct GatherRow {
    Nyra_DataType_t in0, in1, out0;
    const char *label;
    // Which tensors may be updateable; input 0's rank bound (0: none); the output's dynamic second axis from
    // the end.
    bool updIn0, updIn1, updOut;
    // True when input 0 may have at most rank 5. Row 6, which takes SQ8 to UQ8, is the one row
    // where it is false, and a rank-6 input is accepted there.
    bool in0Ranked;
    // True in rows 3 and 8, the two 16-bit rows with signed indices. These same rows do not insist
    // on a static input 1.
    bool outDynamicAxis;
};

// Table 2 of the Gather validator, row by row.
const GatherRow kGatherRows[] = {
    {UQ8, I32, UQ8, "INT8", true, true, true, true, false},
    {UQ8, U32, UQ8, "INT8", true, true, false, true, false},
    {UQ16, I32, UQ16, "INT16", true, true, true, true, true},
    {UQ16, U32, UQ16, "INT16", false, false, false, true, false},
    {SQ8, I32, SQ8, "INT8", true, true, false, true, false},
    {SQ8, I32, UQ8, "INT8", true, true, false, false, false},
    {SQ8, U32, SQ8, "INT8", true, true, false, true, false},
    {SQ16, I32, SQ16, "INT16", true, true, true, true, true},
    {SQ16, U32, SQ16, "INT16", false, false, false, true, false},
    {F16, I32, F16, "FP16", false, true, false, true, false},
    {F16, U32, F16, "FP16", false, false, false, true, false},
    {F32, I32, F32, "FP16", false, true, false, true, false},
    {F32, U32, F32, "FP16", false, false, false, true, false},
    {I32, I32, I32, "OTHERS", false, false, false, true, false},
    {I32, U32, I32, "OTHERS", false, false, false, true, false},
    {U32, I32, U32, "OTHERS", false, false, false, true, false},
    {U32, U32, U32, "OTHERS", false, false, false, true, false},
};

// Builds a configuration that matches row r, and the default shapes let a test change one side at
// a time. The capture copies the row, so the returned function does not depend on the reference r.
Build gather(const GatherRow &r, Dims in0 = {2, 3}, Dims out = {2, 3}) {
    return [=](OpConfigBuilder &b) {
        b.input(r.in0, in0);
        b.input(r.in1, {3});
        b.output(r.out0, out);
        b.scalarI32("axis", 0);
    };
}

TEST(GatherBackendValidator, UpdateableStaticAndRankMatrix) {
    for (size_t i = 0; i < std::size(kGatherRows); ++i) {
        const GatherRow &r = kGatherRows[i];
        SCOPED_TRACE(testing::Message() << "row " << i + 1);
        BackendValidationRun run;
        run.setModel(nv::kSocModelFp16Exempt);
        // Runs a variant on the shared run under whatever model is set at that moment. line counts
        // only for a refusal; when accepted is true, the error list must be empty.
        const auto expect = [&](const Build &build, bool accepted, const std::string &line) {
            OpConfigBuilder b("Gather");
            build(b);
            EXPECT_EQ(viaMap(run, b), accepted ? 0u : kFail);
            EXPECT_EQ(run.lines(1), accepted ? std::vector<std::string>{} : std::vector<std::string>{line});
        };
        OpConfigBuilder plain("Gather");
        gather(r)(plain);
        EXPECT_EQ(viaMap(run, plain), 0u);
        EXPECT_EQ(count(run.lines(), banner(r.label)), 1u);
        // Under model 0 the "FP16" rows are refused by the SoC's answer.
        run.setModel(0);
        // The same builder is run again, so the model is the only change. It has to be set back
        // afterwards, or each later variant of an "FP16" row would meet the SoC's refusal first.
        EXPECT_EQ(viaMap(run, plain), std::string(r.label) == "FP16" ? kFail : 0u);
        run.setModel(nv::kSocModelFp16Exempt);
        expect(
            [&](OpConfigBuilder &b) {
                b.input(typed(b, r.in0, {2, 3}, kUpdNative));
                b.input(r.in1, {3});
                b.output(r.out0, {2, 3});
            },
            r.updIn0, kUpdateable);
        expect(
            [&](OpConfigBuilder &b) {
                b.input(r.in0, {2, 3});
                b.input(typed(b, r.in1, {3}, kUpdNative));
                b.output(r.out0, {2, 3});
            },
            r.updIn1, kUpdateable);
        expect(
            [&](OpConfigBuilder &b) {
                b.input(r.in0, {2, 3});
                b.input(r.in1, {3});
                b.output(typed(b, r.out0, {2, 3}, kUpdNative));
            },
            r.updOut, kUpdateable);
        // The accepted flag is the negation of in0Ranked, so rank 6 passes in the row without the
        // bound. The index and the output are held to rank 5 in each row, as the next two variants
        // show.
        expect(gather(r, {1, 1, 1, 1, 1, 2}), !r.in0Ranked, rankLine(6));
        expect(
            [&](OpConfigBuilder &b) {
                b.input(r.in0, {2, 3});
                b.input(r.in1, {1, 1, 1, 1, 1, 3});
                b.output(r.out0, {2, 3});
            },
            false, rankLine(6));
        expect(gather(r, {2, 3}, {1, 1, 1, 1, 1, 2}), false, rankLine(6));
        // Input 0 is static in every row; input 1 in every row that tests it.
        expect(
            [&](OpConfigBuilder &b) {
                b.input(b.dynamic(b.tensor(r.in0, {2, 3}), {1, 0}));
                b.input(r.in1, {3});
                b.output(r.out0, {2, 3});
            },
            false, kStatic);
        // Names rows 3 and 8 by their types. Signed 32-bit indices with UQ16 or SQ16 data may be
        // dynamic, and the remaining rows refuse them with the static line.
        const bool in1Static = !(r.in0 == UQ16 && r.in1 == I32) && !(r.in0 == SQ16 && r.in1 == I32);
        expect(
            [&](OpConfigBuilder &b) {
                b.input(r.in0, {2, 3});
                b.input(b.dynamic(b.tensor(r.in1, {3}), {1}));
                b.output(r.out0, {2, 3});
            },
            !in1Static, kStatic);
        // The output's second axis from the end may be dynamic in rows 3 and 8 only.
        expect(
            [&](OpConfigBuilder &b) {
                b.input(r.in0, {2, 3});
                b.input(r.in1, {3});
                // In a shape of four axes the second from the end is axis 2, so the flags are {0,
                // 0, 1, 0}. Rows without the allowance answer with the plain static refusal.
                b.output(b.dynamic(b.tensor(r.out0, {1, 2, 3, 4}), {0, 0, 1, 0}));
            },
            r.outDynamicAxis, kStatic);
        if (r.outDynamicAxis) {
            // Only that one axis is free: a flag on the last or on the first axis is refused, and
            // with the dynamic-axis line instead of the static one.
            for (const std::vector<uint8_t> &flags :
                 {std::vector<uint8_t>{0, 0, 0, 1}, std::vector<uint8_t>{1, 0, 0, 0}}) {
                expect(
                    [&](OpConfigBuilder &b) {
                        b.input(r.in0, {2, 3});
                        b.input(r.in1, {3});
                        b.output(b.dynamic(b.tensor(r.out0, {1, 2, 3, 4}), flags));
                    },
                    false, kDynamicAxes);
            }
            expect(
                [&](OpConfigBuilder &b) {
                    b.input(r.in0, {2, 3});
                    b.input(r.in1, {3});
                    // A rank-1 output has no second axis from the end, so its single dynamic axis
                    // is refused. The D rows of Convert accept the same shape because they free
                    // the last two axes.
                    b.output(b.dynamic(b.tensor(r.out0, {4}), {1}));
                },
                false, kDynamicAxes);
        }
    }
}

TEST(GatherBackendValidator, QuantizationChecks) {
    // Gives both tensors a scale and an offset while the types come from the row, so the same
    // numbers can be tried on rows that compare them and on rows that do not.
    const auto scaled = [](const GatherRow &r, float inScale, int32_t inOffset, float outScale, int32_t outOffset) {
        return [=](OpConfigBuilder &b) {
            b.input(b.scaleOffset(b.tensor(r.in0, {2, 3}), inScale, inOffset));
            b.input(r.in1, {3});
            b.output(b.scaleOffset(b.tensor(r.out0, {2, 3}), outScale, outOffset));
        };
    };
    // Row 1 compares the scales as integers. 0.25 and 0.5 both become 0 and pass, while 2.5 and
    // 1.5 become 2 and 1 and are refused.
    const GatherRow &row1 = kGatherRows[0];
    runCases("Gather", {
                           {"0.25 against 0.5", scaled(row1, 0.25f, 0, 0.5f, 0), {}},
                           {"2.5 against 1.5", scaled(row1, 2.5f, 0, 1.5f, 0), {valueLine(2, 1)}},
                           {"-128 against -127", scaled(row1, 1.0f, -128, 1.0f, -127), {valueLine(-128, -127)}},
                           {"row 7 takes any", scaled(kGatherRows[6], 2.5f, 3, 1.5f, 9), {}},
                           {"a null output is not compared",
                            [](OpConfigBuilder &b) {
                                b.input(b.scaleOffset(b.tensor(UQ8, {2, 3}), 2.5f, 0));
                                b.input(I32, {3});
                                Nyra_Tensor_t o = b.scaleOffset(b.tensor(UQ8, {2, 3}), 1.5f, 0);
                                // The scales 2.5 and 1.5 would be refused in row 1, as shown
                                // above. Setting the type to null is what switches the comparison
                                // off.
                                o.v1.type = NYRA_TENSOR_TYPE_NULL;
                                b.output(o);
                            },
                            {}},
                           {"a block output is not compared",
                            [](OpConfigBuilder &b) {
                                b.input(b.scaleOffset(b.tensor(UQ8, {2, 3}), 2.5f, 0));
                                b.input(I32, {3});
                                // Blocks of {1, 3} over a {2, 3} tensor make 2 * 1 = 2 blocks,
                                // hence two scale and offset pairs.
                                b.output(b.blockEncoding(b.tensor(UQ8, {2, 3}), {1, 3}, {{1.0f, 0}, {1.0f, 0}}));
                            },
                            {}},
                       });
    // Signed data with an unsigned output and signed indices selects row 6. The shape has seven
    // dimensions, beyond the limit of the other rows, and the offset of each pair must be 0.
    const auto perAxisInput = [](std::vector<Nyra_ScaleOffset_t> pairs, bool nullPairs = false) {
        return [=](OpConfigBuilder &b) {
            Nyra_Tensor_t t = b.axisScaleOffset(b.tensor(SQ8, {1, 1, 1, 1, 1, 1, 2}), 0, pairs);
            // Clears only the pointer and leaves the rest of the encoding in place, so the case
            // reaches the test for missing pairs.
            if (nullPairs) t.v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets = nullptr;
            b.input(t);
            b.input(I32, {3});
            b.output(UQ8, {3});
        };
    };
    runCases("Gather", {
                           {"row 6: rank 6 and zero offsets", perAxisInput({{0.5f, 0}, {0.5f, 0}}), {}},
                           {"row 6: an offset of -128", perAxisInput({{0.5f, 0}, {0.5f, -128}}), {valueLine(-128, 0)}},
                           {"row 6: no pairs", perAxisInput({{0.5f, 0}}, true), {kNull}},
                           {"row 5 bounds the same input",
                            [](OpConfigBuilder &b) {
                                // The same shape with a signed output falls into row 5, whose rank
                                // limit refuses it. That separates the two rows by the output type
                                // alone.
                                b.input(SQ8, {1, 1, 1, 1, 1, 1, 2});
                                b.input(I32, {3});
                                b.output(SQ8, {3});
                            },
                            {rankLine(7)}},
                       });
    // The expected axis is 4 although the tensor has two dimensions, so the rule compares against
    // a fixed number and not against the rank. Offsets are tested first: with axis 3 and an offset
    // of 5, only the offset is reported.
    const auto perAxisOutput = [](Nyra_DataType_t dt, Nyra_DataType_t idx, int32_t axis,
                                  std::vector<Nyra_ScaleOffset_t> pairs) {
        return [=](OpConfigBuilder &b) {
            b.input(dt, {2, 3});
            b.input(idx, {3});
            b.output(b.axisScaleOffset(b.tensor(dt, {2, 3}), axis, pairs));
        };
    };
    // Rows 14 to 17.
    for (const Nyra_DataType_t dt : {I32, U32}) {
        for (const Nyra_DataType_t idx : {I32, U32}) {
            runCases("Gather",
                     {
                         {"axis 4 and zero offsets", perAxisOutput(dt, idx, 4, {{1.0f, 0}, {2.0f, 0}}), {}},
                         {"axis 3", perAxisOutput(dt, idx, 3, {{1.0f, 0}}), {valueLine(3, 4)}},
                         {"an offset of 5 before the axis", perAxisOutput(dt, idx, 3, {{1.0f, 5}}), {valueLine(5, 0)}},
                     });
        }
    }
}

TEST(GatherBackendValidator, ElementsAndNd) {
    const auto elements = [](Nyra_DataType_t data, Nyra_DataType_t idx, Dims dims,
                             std::function<void(OpConfigBuilder &)> p) {
        return [=](OpConfigBuilder &b) {
            b.input(data, dims);
            b.input(idx, dims);
            b.output(data, dims);
            if (p) p(b);
        };
    };
    // The same signed axis meets three outcomes in the table below, depending on the row the data
    // and index types select: accepted with F16, silent for UQ8 with unsigned indices, and the
    // none-match line for UQ8 or I32 data with signed ones.
    const auto signedAxis = [](OpConfigBuilder &b) { b.scalarI32("axis", 0); };
    runCases("GatherElements",
             {
                 {"rank 4", elements(F16, U32, {1, 2, 3, 4}, nullptr), {}},
                 {"rank 5", elements(UQ8, I32, {1, 1, 2, 3, 4}, nullptr), {rankLine(5)}},
                 {"a signed axis in a float row", elements(F16, U32, {2}, signedAxis), {}},
                 {"a signed axis with unsigned indices", elements(UQ8, U32, {2}, signedAxis), kSilent},
                 {"a signed axis with signed indices", elements(UQ8, I32, {2}, signedAxis), {kNoCombination}},
                 {"integer data and signed indices", elements(I32, I32, {2}, signedAxis), {kNoCombination}},
                 {"a tensor axis of UINT_32",
                  elements(UQ8, I32, {2}, [](OpConfigBuilder &b) { b.tensorU32("axis", {0}); }),
                  {}},
                 {"other names", elements(UQ8, I32, {2}, [](OpConfigBuilder &b) { b.scalarI32("Axis", 0); }), {}},
                 {"a fixed-point data with a half output", unary(UQ16, {2}, F16, {2}), kSilent},
             });
    // The three ranks are set apart from each other, so a case can push a single operand over its
    // limit. That limit is 4 in the half rows and 5 in the 8-bit and integer rows tried here.
    const auto nd = [](Nyra_DataType_t data, Nyra_DataType_t idx, uint32_t in0, uint32_t in1, uint32_t out) {
        return [=](OpConfigBuilder &b) {
            b.input(data, Dims(in0, 2));
            b.input(idx, Dims(in1, 1));
            b.output(data, Dims(out, 2));
        };
    };
    for (const char *type : {"GatherElements", "GatherNd"}) {
        for (const Nyra_DataType_t dt : {F16, F32}) {
            for (const Nyra_DataType_t idx : {I32, U32}) {
                // The last argument replaces the default model with 0. The types match a row and
                // the ranks are small, so what remains is the SoC's refusal.
                runCases(type, {{"an FP16 row under model 0", nd(dt, idx, 2, 2, 2), {kFp16Refused}}}, 0);
            }
        }
    }
    runCases("GatherNd", {
                             {"half: ranks 4", nd(F16, U32, 4, 4, 4), {}},
                             {"half: index rank 5", nd(F16, U32, 4, 5, 4), {rankLine(5)}},
                             {"8-bit: ranks 5", nd(SQ8, I32, 5, 5, 5), {}},
                             {"integer: rank 6", nd(I32, I32, 6, 1, 1), {rankLine(6)}},
                             {"8-bit: output rank 6", nd(UQ8, U32, 1, 1, 6), {rankLine(6)}},
                         });
    runCases("GatherNd", {
                             {"0.25 against 0.5",
                              [](OpConfigBuilder &b) {
                                  // The scales are compared as integers here too: 0.25 and 0.5
                                  // both become 0 and pass, whereas 1.0 and 2.0 differ and are
                                  // refused in the next case.
                                  b.input(b.scaleOffset(b.tensor(UQ8, {2}), 0.25f, 3));
                                  b.input(I32, {1});
                                  b.output(b.scaleOffset(b.tensor(UQ8, {2}), 0.5f, 3));
                              },
                              {}},
                             {"1.0 against 2.0",
                              [](OpConfigBuilder &b) {
                                  b.input(b.scaleOffset(b.tensor(UQ16, {2}), 1.0f, 3));
                                  b.input(I32, {1});
                                  b.output(b.scaleOffset(b.tensor(UQ16, {2}), 2.0f, 3));
                              },
                              {valueLine(1, 2)}},
                             {"signed data takes other offsets",
                              [](OpConfigBuilder &b) {
                                  // Offsets 3 and 4 differ and the configuration is still
                                  // accepted, so the SQ8 row has no such comparison, unlike the
                                  // UQ8 and UQ16 rows.
                                  b.input(b.scaleOffset(b.tensor(SQ8, {2}), 1.0f, 3));
                                  b.input(I32, {1});
                                  b.output(b.scaleOffset(b.tensor(SQ8, {2}), 1.0f, 4));
                              },
                              {}},
                         });
}

TEST(ScatterBackendValidators, ScatterElements) {
    // The third input repeats the data type and the rank of the first, and the output does the
    // same, so the type pair of data and indices selects the row.
    const auto scatter = [](Nyra_DataType_t data, Nyra_DataType_t idx, uint32_t rank,
                            std::function<void(OpConfigBuilder &)> p) {
        return [=](OpConfigBuilder &b) {
            b.input(data, Dims(rank, 2));
            b.input(idx, Dims(rank, 2));
            b.input(data, Dims(rank, 2));
            b.output(data, Dims(rank, 2));
            if (p) p(b);
        };
    };
    const auto u32 = [](const char *name, uint32_t v) { return [=](OpConfigBuilder &b) { b.scalarU32(name, v); }; };
    // The bound on reduction depends on the data: below 1 for F16, below 3 for the 16-bit types
    // and below 4 for the 8-bit ones. The bound on axis is the data's rank, and a missing axis is
    // accepted.
    runCases("ScatterElements",
             {
                 {"half data, no parameters", scatter(F16, U32, 4, nullptr), {}},
                 {"rank 5", scatter(F16, U32, 5, nullptr), {rankLine(5)}},
                 {"axis rank - 1", scatter(UQ8, I32, 3, u32("axis", 2)), {}},
                 {"axis at the rank", scatter(UQ8, I32, 3, u32("axis", 3)), {belowLine(3, 3)}},
                 {"a signed -1",
                  scatter(UQ8, I32, 3, [](OpConfigBuilder &b) { b.scalarI32("axis", -1); }),
                  {belowLine(-1, 3)}},
                 {"a signed 0 in row 12",
                  scatter(UQ8, I32, 3, [](OpConfigBuilder &b) { b.scalarI32("axis", 0); }),
                  {kNoCombination}},
                 {"a signed 0 in row 10 is silent",
                  scatter(U8, I32, 3, [](OpConfigBuilder &b) { b.scalarI32("axis", 0); }), kSilent},
                 {"reduction 0 on half data", scatter(F16, I32, 2, u32("reduction", 0)), {}},
                 {"reduction 1 on half data", scatter(F16, I32, 2, u32("reduction", 1)), {belowLine(1, 1)}},
                 {"reduction 2 on 16-bit data", scatter(U16, U32, 2, u32("reduction", 2)), {}},
                 {"reduction 3 on 16-bit data", scatter(UQ16, U32, 2, u32("reduction", 3)), {belowLine(3, 3)}},
                 {"reduction 3 on 8-bit data", scatter(U8, U32, 2, u32("reduction", 3)), {}},
                 {"reduction 4 on 8-bit data", scatter(UQ8, I32, 2, u32("reduction", 4)), {belowLine(4, 4)}},
                 // The value 2 passes its rule; the data type then fails row 5's condition without a line.
                 {"a float reduction 2.7",
                  scatter(U16, U32, 2, [](OpConfigBuilder &b) { b.scalarF32("reduction", 2.7f); }), kSilent},
                 {"a rank-0 data with a tensor axis",
                  scatter(UQ8, U32, 0, [](OpConfigBuilder &b) { b.tensorU32("axis", {0}); }),
                  {belowLine(0, 0)}},
                 {"an updateable index before the output's rank",
                  [](OpConfigBuilder &b) {
                      b.input(F32, {2});
                      b.input(typed(b, U32, {2}, kUpdNative));
                      b.input(F32, {2});
                      // The rank-5 output would break the limit of 4 as well, but only the
                      // updateable index is reported, so the inputs are tested first.
                      b.output(F32, {1, 1, 1, 1, 2});
                  },
                  {kUpdateable}},
             });
    BackendValidationRun run;
    // The configuration fits its row and carries no parameters, so under model 0 the SoC's answer
    // is the only ground for the refusal.
    run.setModel(0);
    OpConfigBuilder f("ScatterElements");
    scatter(F32, I32, 2, nullptr)(f);
    EXPECT_EQ(viaMap(run, f), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kFp16Refused});
    // Refused without a line: the float reduction 2.7, the signed axis of row 10, data types outside the table
    // and operands the configuration does not hold (nothing past the input array is read).
    const std::vector<Build> silent = {
        scatter(U16, U32, 2, [](OpConfigBuilder &b) { b.scalarF32("reduction", 2.7f); }),
        scatter(U8, I32, 3, [](OpConfigBuilder &b) { b.scalarI32("axis", 0); }),
        scatter(I32, I32, 2, nullptr),
        scatter(U16, U16, 2, nullptr),
        [](OpConfigBuilder &b) {
            // Two inputs where the rows need three. The data type is F16, so the match has to fail
            // on the missing operand before the SoC is asked.
            b.input(F16, {2});
            b.input(U32, {2});
            b.output(F16, {2});
        },
    };
    // Leaves model 0, under which an F16 case could be refused with the FP16 line and would no
    // longer count as silent.
    run.setModel(nv::kSocModelFp16Exempt);
    for (size_t i = 0; i < silent.size(); ++i) {
        SCOPED_TRACE(i);
        OpConfigBuilder b("ScatterElements");
        silent[i](b);
        EXPECT_EQ(viaMap(run, b), kFail);
        EXPECT_TRUE(run.lines(1).empty());
    }
}

TEST(ScatterBackendValidators, ScatterNd) {
    const auto nd = [](Nyra_DataType_t data, Nyra_DataType_t idx, uint32_t r0, uint32_t r1, uint32_t out) {
        return [=](OpConfigBuilder &b) {
            b.input(data, Dims(r0, 2));
            b.input(idx, Dims(r1, 2));
            b.input(data, Dims(r0, 2));
            b.output(data, Dims(out, 2));
            // Each configuration from this helper carries a float reduction of 9.5, and the
            // accepted cases show that the ScatterNd rows do not look at the parameter.
            b.scalarF32("reduction", 9.5f);
        };
    };
    // The limits differ by operand: the indices may have rank 6, while the data and the output
    // stop at 5.
    runCases("ScatterNd", {
                              {"integer", nd(I32, I32, 2, 2, 2), {}},
                              {"boolean", nd(B8, U32, 2, 2, 2), {}},
                              {"indices of rank 6", nd(UQ8, U32, 2, 6, 2), {}},
                              {"indices of rank 7", nd(UQ8, U32, 2, 7, 2), {rankLine(7)}},
                              {"data of rank 6", nd(UQ16, I32, 6, 2, 2), {rankLine(6)}},
                              {"output of rank 6", nd(UQ16, I32, 2, 2, 6), {rankLine(6)}},
                          });
    BackendValidationRun run;
    OpConfigBuilder o("ScatterNd");
    nd(UQ16, I32, 2, 2, 6)(o);
    EXPECT_EQ(viaMap(run, o), kFail);
    // As with Dequantize and its neighbours, the output's rank is tested before the output stage
    // begins, so that stage's line must not appear.
    EXPECT_EQ(count(run.lines(), kOutputStageLine), 0u);
    // U8 and U16 data have no row although UQ8 and UQ16 do. The other two builds mix F16 inputs
    // with an F32 output and leave out the third input, and all four must be refused without an
    // error line.
    for (const Build &build : {Build(nd(U8, U32, 2, 2, 2)), Build(nd(U16, U32, 2, 2, 2)), Build([](OpConfigBuilder &b) {
                                   b.input(F16, {2});
                                   b.input(U32, {2});
                                   b.input(F16, {2});
                                   b.output(F32, {2});
                               }),
                               Build([](OpConfigBuilder &b) {
                                   b.input(I32, {2});
                                   b.input(I32, {2});
                                   b.output(I32, {2});
                               })}) {
        OpConfigBuilder b("ScatterNd");
        build(b);
        EXPECT_EQ(viaMap(run, b), kFail);
        EXPECT_TRUE(run.lines(1).empty());
    }
    // Set last, because the earlier cases on this run do not expect the SoC's refusal. F32 data
    // belongs to the "FP16" rows just as F16 does.
    run.setModel(0);
    OpConfigBuilder f("ScatterNd");
    nd(F32, I32, 2, 2, 2)(f);
    EXPECT_EQ(viaMap(run, f), kFail);
    EXPECT_EQ(run.lines(1), std::vector<std::string>{kFp16Refused});
}

} // namespace
