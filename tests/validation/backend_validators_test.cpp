// The backend validators of Argmax to Concat, each by its table of rows, through the validator map's
// dispatch.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/backend_validation_run.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;

namespace {

// The one status every refused configuration in these tests returns; 0 means accepted. It does not
// tell which rule refused, so most tests also compare the logged error lines.
constexpr uint64_t kFail = 3110;
using namespace support::backend_lines;

// Gives the full text of a mismatch line, trailing newline included, since lines are compared by
// exact equality. The found value comes first: valueLine(128, 127) reads "incorrect Value 128,
// expected equal to 127". Where input and output are compared, the input's value is the found one
// and the output's the expected one.
std::string valueLine(int value, int expected) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected equal to " +
           std::to_string(expected) + ".\n";
}
// The line a row logs when it opens, with its precision label. The op name op0 is fixed here, so a
// test that gave its op another name could not use this helper.
std::string banner(const std::string &label) {
    return " <V> Validating Op op0 with precision " + label + "\n";
}

// Counts whole-line matches, not substrings; a line without its final newline counts as 0. Callers
// use it to demand exactly one occurrence, or none, while leaving the rest of the log open.
size_t count(const std::vector<std::string> &lines, const std::string &line) {
    size_t n = 0;
    for (const auto &l : lines)
        n += l == line;
    return n;
}

// Takes the config first and clears the run afterwards, so the recorded lines belong to this one
// validation. That lets a single run serve many configurations in a loop. The config is held by
// reference, so the builder has to live until the call returns.
uint64_t viaMap(BackendValidationRun &run, OpConfigBuilder &b) {
    const Nyra_OpConfig_t &c = b.config();
    run.clear();
    return nv::validateOpConfigWithValidatorMap(&nv::NativeOpValidatorRegistry::instance().validatorMap, &c);
}

// Every data type a validator compares, and a few that no row names.
const uint32_t kAllTypes[] = {
    NYRA_DATATYPE_INT_8,           NYRA_DATATYPE_INT_16,          NYRA_DATATYPE_INT_32,
    NYRA_DATATYPE_INT_64,          NYRA_DATATYPE_UINT_8,          NYRA_DATATYPE_UINT_16,
    NYRA_DATATYPE_UINT_32,         NYRA_DATATYPE_UINT_64,         NYRA_DATATYPE_FLOAT_16,
    NYRA_DATATYPE_FLOAT_32,        NYRA_DATATYPE_FLOAT_64,        NYRA_DATATYPE_SFIXED_POINT_8,
    NYRA_DATATYPE_SFIXED_POINT_16, NYRA_DATATYPE_SFIXED_POINT_32, NYRA_DATATYPE_UFIXED_POINT_8,
    NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_BOOL_8,
};

// Accepted pairs with their labels, as the op's table lists them: {input, output} -> label.
using PairTable = std::map<std::pair<uint32_t, uint32_t>, std::string>;

// Runs every (input, output) pair of kAllTypes through the op and compares with the table: accepted pairs
// carry their label in the banner and ask the SoC exactly when the label is "FP16"; the others are refused
// without any error line.
void expectPairMatrix(const char *type, const PairTable &accepted) {
    // One run serves all 17 x 17 = 289 pairs; viaMap clears it before each validation, so counts
    // do not add up across pairs.
    BackendValidationRun run;
    // On this model the FP16 rows still log their query but are accepted, so the query can be
    // counted and status 0 expected in the same pass.
    run.setModel(nv::kSocModelFp16Exempt);
    size_t seen = 0;
    for (uint32_t i : kAllTypes) {
        for (uint32_t o : kAllTypes) {
            // Names the op and the two type values, in hex, in any failure below; without it a
            // failing pair among the 289 could not be told from the others.
            SCOPED_TRACE(testing::Message() << type << " " << std::hex << i << " -> " << o);
            OpConfigBuilder b(type);
            // The same two shapes, rank 3 in and rank 2 out, serve each op tested with this
            // helper, Cast, ChannelShuffle and Concat included. Accepted pairs therefore also rely
            // on these validators not comparing the two ranks; a new shape rule in one of them
            // would make its whole matrix fail.
            b.input(static_cast<Nyra_DataType_t>(i), {1, 2, 3});
            b.output(static_cast<Nyra_DataType_t>(o), {1, 2});
            const auto it = accepted.find({i, o});
            const uint64_t st = viaMap(run, b);
            const auto lines = run.lines();
            // lines(1) holds the <E> lines, while the <V> lines have level 4. Accepted and refused
            // pairs alike must leave it empty: a pair that matches no row is refused through the
            // status alone.
            EXPECT_TRUE(run.lines(1).empty());
            if (it == accepted.end()) {
                EXPECT_EQ(st, kFail);
                // No query for a refused pair means the types are matched before the SoC is asked.
                // Argmax from FLOAT_16 to FLOAT_64, for example, fails without an FP16 line.
                EXPECT_EQ(count(lines, kFp16Query), 0u);
                continue;
            }
            ++seen;
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(count(lines, banner(it->second)), 1u);
            EXPECT_EQ(count(lines, kFp16Query), it->second == "FP16" ? 1u : 0u);
        }
    }
    // Catches a table entry the loops never reach: a pair whose type is missing from kAllTypes
    // would otherwise go untested, and seen would stay below the table's size.
    EXPECT_EQ(seen, accepted.size());
}

TEST(ArgValidators, ExactPairs) {
    constexpr uint32_t s8 = NYRA_DATATYPE_SFIXED_POINT_8, u8 = NYRA_DATATYPE_UFIXED_POINT_8,
                       u16 = NYRA_DATATYPE_UFIXED_POINT_16, f16 = NYRA_DATATYPE_FLOAT_16, f32 = NYRA_DATATYPE_FLOAT_32,
                       i32 = NYRA_DATATYPE_INT_32, ui32 = NYRA_DATATYPE_UINT_32;
    // The fixed-point inputs take both 32-bit integer outputs, but the two float inputs take
    // INT_32 only. FLOAT_16 or FLOAT_32 into UINT_32 is thus among the pairs the matrix expects to
    // be refused.
    const PairTable argmin = {
        {{s8, ui32}, "INT8"},   {{s8, i32}, "INT8"},   {{u8, ui32}, "INT8"}, {{u8, i32}, "INT8"},
        {{u16, ui32}, "INT16"}, {{u16, i32}, "INT16"}, {{f16, i32}, "FP16"}, {{f32, i32}, "FP16"},
    };
    PairTable argmax = argmin;
    // Argmax accepts all that Argmin does and adds the integer inputs, so the shared rows are
    // written once. For Argmin those four pairs fall on the refused side of the matrix.
    argmax.insert({{{i32, ui32}, "OTHERS"}, {{i32, i32}, "OTHERS"}, {{ui32, ui32}, "OTHERS"}, {{ui32, i32}, "OTHERS"}});
    // std::map::insert drops an existing key without a word, so the size check proves that the 8
    // shared and 4 added pairs are all distinct.
    ASSERT_EQ(argmax.size(), 12u);
    expectPairMatrix("Argmax", argmax);
    expectPairMatrix("Argmin", argmin);
}

TEST(ArgValidators, AcceptedRunLogsTheWholeFrame) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("Argmin");
    b.input(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 3, 4});
    // An output of rank 0 is accepted here, as the expected status 0 shows.
    b.output(NYRA_DATATYPE_UINT_32, {});
    EXPECT_EQ(viaMap(run, b), 0u);
    // The whole log is compared, so an extra, missing or moved line fails, which pins the order of
    // the validation steps: mandatory tensors, banner, optional tensors, the announcement, then
    // the constraint checks. An INT16 row asks nothing about FP16, so no query line appears. The
    // spelling of the logged text is part of the comparison.
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               " <V> Validating Op Config op0.\n",
                               " <V> check for mandatory input\n",
                               " <V> check for mandatory output\n",
                               " <V> Validating Op op0 with precision INT16\n",
                               " <V> check non-mandatory input\n",
                               " <V> check non-mandatory output\n",
                               " <V> Checking input and output constraints for Argmin with input datayptes = "
                               "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]] and output datayptes = "
                               "[[<NyraDatatype.NYRA_DATATYPE_UINT_32: 8>]]\n",
                               " <V> Check additional output constraints\n",
                               " <V> Check quantized parameter constraints\n",
                               " <V> check parameter constraints\n",
                           }));
    for (const auto &l : run.all())
        EXPECT_EQ(l.level, 4);
}

TEST(CastValidator, DataTypeMatrix) {
    constexpr uint32_t i32 = NYRA_DATATYPE_INT_32, i64 = NYRA_DATATYPE_INT_64, u8 = NYRA_DATATYPE_UINT_8,
                       u32 = NYRA_DATATYPE_UINT_32, f16 = NYRA_DATATYPE_FLOAT_16, f32 = NYRA_DATATYPE_FLOAT_32,
                       sq8 = NYRA_DATATYPE_SFIXED_POINT_8, uq8 = NYRA_DATATYPE_UFIXED_POINT_8,
                       uq16 = NYRA_DATATYPE_UFIXED_POINT_16, b8 = NYRA_DATATYPE_BOOL_8;
    PairTable cast;
    // Writes one table entry for each output type. Assignment overwrites, so a pair listed twice
    // would keep its last label and leave the map smaller; the check for 67 entries below would
    // notice.
    const auto add = [&](uint32_t in, std::initializer_list<uint32_t> outs, const char *label) {
        for (uint32_t o : outs)
            cast[{in, o}] = label;
    };
    // The label follows the input type rather than the output: INT_32 into FLOAT_16 is "OTHERS",
    // not "FP16", and so needs no FP16 support from the chip. The same holds for BOOL_8 into
    // FLOAT_16.
    add(i32, {i32, i64, u8, u32, f16, f32, sq8, uq8, uq16, b8}, "OTHERS");
    add(i64, {i32, u32}, "OTHERS");
    add(u8, {i32, u8, u32, f32, sq8, uq8, b8}, "INT8");
    add(u32, {i32, i64, u8, u32, f32, sq8, uq8, uq16, b8}, "OTHERS");
    add(f16, {i32, f16, f32}, "FP16");
    add(f32, {i32, u8, u32, f32, sq8, uq8, uq16, b8}, "OTHERS");
    // The exception to labels by input type: FLOAT_32 is "OTHERS" for its eight other outputs, but
    // into FLOAT_16 it is "FP16" and asks the SoC.
    add(f32, {f16}, "FP16");
    add(sq8, {i32, u8, u32, f32, sq8, uq8, b8}, "INT8");
    add(uq8, {i32, u8, u32, f32, sq8, uq8, b8}, "INT8");
    add(uq16, {u8, sq8, uq8, uq16, b8}, "INT16");
    add(b8, {i32, u8, u32, f16, f32, sq8, uq8, b8}, "OTHERS");
    // The sum of the lists above: 10 + 2 + 7 + 9 + 3 + 8 + 1 + 7 + 7 + 5 + 8 = 67. Adding or
    // removing a pair means changing this number too.
    ASSERT_EQ(cast.size(), 67u);
    expectPairMatrix("Cast", cast);

    // On a chip without FP16 only the four "FP16" rows are refused, with the refusal line.
    const int32_t noFp16 = support::socModelWith(false, 68);
    // Checked while still signed: a negative result would turn into a huge model number in the
    // cast below, and the loop would then test some other chip.
    ASSERT_GT(noFp16, 0);
    BackendValidationRun run;
    run.setModel(static_cast<uint32_t>(noFp16));
    for (const auto &[pair, label] : cast) {
        OpConfigBuilder b("Cast");
        b.input(static_cast<Nyra_DataType_t>(pair.first), {2});
        b.output(static_cast<Nyra_DataType_t>(pair.second), {2});
        // The label alone decides, not the presence of FLOAT_16 in the pair. INT_32 into FLOAT_16
        // must still pass on this chip, while FLOAT_16 into INT_32 must be refused.
        const bool fp16 = label == "FP16";
        EXPECT_EQ(viaMap(run, b), fp16 ? kFail : 0u);
        EXPECT_EQ(run.lines(1), fp16 ? std::vector<std::string>{kFp16Refused} : std::vector<std::string>{});
    }
}

// Pins the type names and numbers of a single row's announcement, which the matrix above does not
// look at. The row is labelled "INT8", so no FP16 question arises and no model needs to be set.
TEST(CastValidator, AnnouncementOfARow) {
    BackendValidationRun run;
    OpConfigBuilder b("Cast");
    b.input(NYRA_DATATYPE_UINT_8, {1, 2, 3, 4});
    b.output(NYRA_DATATYPE_SFIXED_POINT_8, {1, 2, 3, 4});
    EXPECT_EQ(viaMap(run, b), 0u);
    EXPECT_EQ(count(run.lines(), " <V> Checking input and output constraints for Cast with input datayptes = "
                                 "[[<NyraDatatype.NYRA_DATATYPE_UINT_8: 6>]] and output datayptes = "
                                 "[[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]]\n"),
              1u);
}

// One configuration with its outcome. The errors are the complete list of <E> lines in order, so
// kFail with an empty list means a silent refusal, and status 0 goes with an empty list. Despite
// the name it serves the Buffer, ChannelShuffle and Concat tests as well, not just quantization
// rules.
struct QuantCase {
    const char *what;
    std::function<void(OpConfigBuilder &)> build;
    uint64_t status;
    std::vector<std::string> errors;
};

// Each case gets its own run and builder, so tensors, parameters and lines of one case cannot leak
// into the next. The default model lets FP16 rows pass; a caller passes another model to see them
// refused.
void runCases(const char *type, const std::vector<QuantCase> &cases, uint32_t model = nv::kSocModelFp16Exempt) {
    for (const QuantCase &c : cases) {
        SCOPED_TRACE(c.what);
        BackendValidationRun run;
        run.setModel(model);
        OpConfigBuilder b(type);
        c.build(b);
        EXPECT_EQ(viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
    }
}

TEST(BatchToSpaceValidator, RowsAndTheSameQuantizationRule) {
    // Returns a builder function for one pair of encodings. The inner lambda captures by value
    // because it is stored in the case table and called after this one has returned; captured by
    // reference, the four numbers would be gone by then.
    const auto u8 = [](float inScale, int32_t inOffset, float outScale, int32_t outOffset) {
        return [=](OpConfigBuilder &b) {
            b.input(b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {4, 2, 2, 1}), inScale, inOffset));
            b.output(b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 1}), outScale, outOffset));
        };
    };
    const auto same = [](Nyra_DataType_t in, Nyra_DataType_t out) {
        return [=](OpConfigBuilder &b) {
            b.input(in, {4, 2, 2, 1});
            b.output(out, {1, 4, 4, 1});
        };
    };
    // The rule compares scale and offset of input and output, the scales only after cutting them
    // to whole numbers. So 0.02 and 0.5 both become 0 and pass, while 3.7 and 2.2 become 3 and 2
    // and give valueLine(3, 2). With equal scales, offsets 128 and 127 are what is reported.
    runCases(
        "BatchToSpace",
        {
            {"scales below 1 compare equal", u8(0.02f, 128, 0.5f, 128), 0, {}},
            {"offsets differ", u8(0.02f, 128, 0.5f, 127), kFail, {valueLine(128, 127)}},
            {"scales compare by their whole part", u8(3.7f, 128, 2.2f, 128), kFail, {valueLine(3, 2)}},
            {"a BLOCK output skips the rule",
             [](OpConfigBuilder &b) {
                 // Scale 3.7 and offset 1 agree with nothing in the output's block entry of 9.0
                 // and 9, so acceptance can only come from the rule being skipped.
                 b.input(b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {4, 2, 2, 1}), 3.7f, 1));
                 b.output(
                     b.blockEncoding(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 1}), {1, 1, 1, 1}, {{9.0f, 9}}));
             },
             0,
             {}},
            {"a BLOCK input reads as scale 0, offset 0",
             [](OpConfigBuilder &b) {
                 // The block entry's own 9.0 and 9 never show up in the result. Read as 0 and 0,
                 // the input passes the scale test, since the output's 0.5 is cut to 0 as well,
                 // and fails on offset 0 against 5.
                 b.input(
                     b.blockEncoding(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {4, 2, 2, 1}), {1, 1, 1, 1}, {{9.0f, 9}}));
                 b.output(b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 4, 4, 1}), 0.5f, 5));
             },
             kFail,
             {valueLine(0, 5)}},
            {"an axis output compares the same two words",
             [](OpConfigBuilder &b) {
                 // Both tensors use axis 3 and equal entries and differ only in how many entries
                 // they have. The expected line carries those counts, 1 and 2, which shows that
                 // the rule compares the entry count where a plain encoding has its offset.
                 b.input(b.axisScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {4, 2, 2, 1}), 3, {{1, 0}}));
                 b.output(b.axisScaleOffset(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {1, 4, 4, 1}), 3, {{1, 0}, {1, 0}}));
             },
             kFail,
             {valueLine(1, 2)}},
            {"a null output skips the rule",
             [](OpConfigBuilder &b) {
                 // Scale 3 against 1 and offset 1 against 2 would fail both comparisons; setting
                 // the output's type to null is the only thing that lets this pass.
                 b.input(b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_16, {4, 2}), 3.0f, 1));
                 Nyra_Tensor_t t = b.scaleOffset(b.tensor(NYRA_DATATYPE_UFIXED_POINT_16, {1, 8}), 1.0f, 2);
                 t.v1.type = NYRA_TENSOR_TYPE_NULL;
                 b.output(t);
             },
             0,
             {}},
            {"float rows have no rule", same(NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_32), 0, {}},
            {"FLOAT_16 to FLOAT_32: no row, no line", same(NYRA_DATATYPE_FLOAT_16, NYRA_DATATYPE_FLOAT_32), kFail, {}},
            {"rank 7 is not refused here",
             [](OpConfigBuilder &b) {
                 // Input rank 7 and output rank 4 are accepted together, so this validator leaves
                 // rank limits alone, unlike Batchnorm and ChannelShuffle below.
                 b.input(NYRA_DATATYPE_SFIXED_POINT_8, {1, 1, 1, 4, 2, 2, 1});
                 b.output(NYRA_DATATYPE_SFIXED_POINT_8, {1, 4, 4, 1});
             },
             0,
             {}},
        });
}

// Batchnorm: three inputs (the third optional), its rows chosen by the second and third.
struct NormCase {
    const char *what;
    uint32_t in0, in1;
    // Signed and wider than the type values, so that -1 cannot collide with a real uint32_t data
    // type.
    int64_t in2; // -1: two inputs
    uint32_t out0;
    uint64_t status;
    std::vector<std::string> errors;
    // A row opens, and logs its banner, once the inputs before the third fit it; it may then be
    // abandoned because of the third. The count thus shows how far the search went: 0 means no row
    // opened, 2 means that a second one was tried.
    size_t banners; // rows that opened
    // Runs after the standard tensors have been added, so it can replace any of them, even with a
    // type that differs from the one listed in the case. Null means no change.
    std::function<void(OpConfigBuilder &)> change = nullptr;
};

TEST(BatchnormValidator, RowsAbandonOutcomesAndRules) {
    constexpr uint32_t f16 = NYRA_DATATYPE_FLOAT_16, f32 = NYRA_DATATYPE_FLOAT_32, u8 = NYRA_DATATYPE_UFIXED_POINT_8,
                       u16 = NYRA_DATATYPE_UFIXED_POINT_16, s8 = NYRA_DATATYPE_SFIXED_POINT_8,
                       s16 = NYRA_DATATYPE_SFIXED_POINT_16, s32 = NYRA_DATATYPE_SFIXED_POINT_32;
    // An FP16-capable chip of architecture 73 meets the needs of all rows at once: rows 1 and 2
    // use float types, and rows with a 16-bit second input demand at least 73. Refusals in this
    // table therefore come from the tensors, not from the chip.
    const int32_t arch73 = support::socModelWith(true, 73);
    ASSERT_GT(arch73, 0);
    // A U16 second input must be symmetric: offset -32768.
    const auto symmetricSecond = [](OpConfigBuilder &b) { b.inputAt(1) = b.scaleOffset(b.inputAt(1), 0.5f, -32768); };
    // For UFIXED_POINT_16 with a UFIXED_POINT_8 second input, row 3 opens first; a third input of
    // SFIXED_POINT_32 makes it give way to row 4, hence 2 banners. Without a third input row 3 is
    // taken at once, hence 1. When all rows of a group are abandoned, some groups end silently and
    // others log the no-combination line, so each ending has its own case.
    const std::vector<NormCase> cases = {
        {"row 1", f16, f16, f16, f16, 0, {}, 1},
        {"row 2", f32, f32, f32, f32, 0, {}, 1},
        {"row 3", u16, u8, u8, u16, 0, {}, 1},
        {"row 4", u16, u8, s32, u16, 0, {}, 2},
        {"row 5", u16, u16, u8, u16, 0, {}, 1, symmetricSecond},
        {"row 6", u16, u16, s32, u16, 0, {}, 2, symmetricSecond},
        {"row 7", u16, s16, u8, u16, 0, {}, 1},
        {"row 8", u16, s16, s32, u16, 0, {}, 2},
        {"row 9", u8, u8, u8, u8, 0, {}, 1},
        {"row 10", u8, u8, s32, u8, 0, {}, 2},
        {"row 11", s8, s8, s8, s8, 0, {}, 1},
        {"two inputs take the first row of the pair", u16, u8, -1, u16, 0, {}, 1},
        {"row 1 abandoned: silent", f16, f16, f32, f16, kFail, {}, 1},
        {"row 2 abandoned: the no-combination line", f32, f32, f16, f32, kFail, {kNoCombination}, 1},
        {"rows 3 and 4 abandoned, rows 5 to 8 do not open", u16, u8, f16, u16, kFail, {}, 2},
        {"rows 7 and 8 abandoned: the no-combination line", u16, s16, f16, u16, kFail, {kNoCombination}, 2},
        {"row 10 abandoned: silent", u8, u8, f16, u8, kFail, {}, 2},
        {"row 11 abandoned: the no-combination line", s8, s8, u8, s8, kFail, {kNoCombination}, 1},
        {"no row for the second input", u16, f16, u8, u16, kFail, {}, 0},
        {"a biased S32 third input must have offset 0",
         u16,
         u8,
         s32,
         u16,
         kFail,
         {valueLine(5, 0)},
         2,
         [](OpConfigBuilder &b) { b.inputAt(2) = b.scaleOffset(b.inputAt(2), 1.0f, 5); }},
        {"a U16 second input with offset 0",
         u16,
         u16,
         u8,
         u16,
         kFail,
         {valueLine(0, -32768)},
         1,
         [](OpConfigBuilder &b) { b.inputAt(1) = b.scaleOffset(b.inputAt(1), 0.5f, 0); }},
        {"axis offsets each compared",
         u16,
         u16,
         u8,
         u16,
         kFail,
         {valueLine(-32767, -32768)},
         1,
         [](OpConfigBuilder &b) {
             // The first entry meets the required -32768 and the second misses it by one. The
             // error names -32767, which proves the check goes past the first entry.
             b.inputAt(1) = b.axisScaleOffset(b.inputAt(1), 0, {{1.0f, -32768}, {1.0f, -32767}});
         }},
        {"axis offsets without their array",
         u16,
         u16,
         u8,
         u16,
         kFail,
         {kNull},
         1,
         [](OpConfigBuilder &b) {
             b.inputAt(1) = b.axisScaleOffset(b.inputAt(1), 0, {{1.0f, -32768}});
             // Only the array is taken away; the encoding still claims one entry. The expected
             // outcome is the null line with kFail rather than an offset comparison.
             b.inputAt(1).v1.quantizeParams.axisScaleOffsetEncoding.scaleOffsets = nullptr;
         }},
        {"bit-width axis offsets must be 0",
         u16,
         s16,
         s32,
         u16,
         kFail,
         {valueLine(3, 0)},
         2,
         [](OpConfigBuilder &b) {
             // Offsets 0 and 3 with two equal scales: the first passes, the second gives
             // valueLine(3, 0). Two banners, because row 7 opens first and gives way to row 8 on
             // the SFIXED_POINT_32 third input.
             b.inputAt(2) = b.bwAxisScaleOffset(b.inputAt(2), 32, 0, {1, 1}, {0, 3});
         }},
        {"bit-width axis without scales",
         u16,
         s16,
         s32,
         u16,
         kFail,
         {kNull},
         2,
         [](OpConfigBuilder &b) {
             // Both offsets are 0 and would satisfy the rule, so the refusal comes from the
             // missing scales alone: the scale array must exist although the rule concerns
             // offsets.
             b.inputAt(2) = b.bwAxisScaleOffset(b.inputAt(2), 32, 0, {1, 1}, {0, 0});
             b.inputAt(2).v1.quantizeParams.bwAxisScaleOffsetEncoding.scales = nullptr;
         }},
        {"bit-width offset against the midpoint",
         u16,
         u16,
         u8,
         u16,
         kFail,
         {valueLine(1, -32768)},
         1,
         [](OpConfigBuilder &b) { b.inputAt(1) = b.bwScaleOffset(b.inputAt(1), 16, 1.0f, 1); }},
        {"a null third input skips the type test and its offset but not its form",
         u16,
         u8,
         s32,
         u16,
         kFail,
         {" <E> Tensor can only have static dimensions\n\n"},
         1,
         [](OpConfigBuilder &b) {
             // FLOAT_16 fits no third input of this group, yet the single banner shows that row 3
             // kept the null tensor instead of giving way to row 4. Offset 9 draws no line either;
             // only the dynamic dimension is reported.
             Nyra_Tensor_t t = b.dynamic(b.scaleOffset(b.tensor(NYRA_DATATYPE_FLOAT_16, {4}), 1.0f, 9), {1});
             // A tensor made dynamic is a version-2 tensor, so its type is set through v2, not v1
             // as in the other cases.
             t.v2.type = NYRA_TENSOR_TYPE_NULL;
             b.inputAt(2) = t;
         }},
        {"input 0 of rank 0",
         u8,
         u8,
         u8,
         u8,
         kFail,
         {" <E> [4294967295] has incorrect Value 0, expected > 1 & < 4.\n"},
         1,
         [](OpConfigBuilder &b) { b.inputAt(0) = b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {}); }},
        {"input 0 of rank 5",
         u8,
         u8,
         u8,
         u8,
         kFail,
         {" <E> [4294967295] has incorrect Value 5, expected > 1 & < 4.\n"},
         1,
         [](OpConfigBuilder &b) {
             b.inputAt(0) = b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 2, 2, 4});
         }},
        {"output 0 of rank 0 passes",
         u8,
         u8,
         u8,
         u8,
         0,
         {},
         1,
         [](OpConfigBuilder &b) { b.outputAt(0) = b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {}); }},
        {"output 0 of rank 5",
         u8,
         u8,
         u8,
         u8,
         kFail,
         {" <E> [4294967295] has incorrect Rank 5.\n"},
         1,
         [](OpConfigBuilder &b) {
             // Input 0 and output 0 follow different rank rules: rank 0 is refused for the input
             // but passes for the output, and rank 5 is refused for both, with a different line
             // for each.
             b.outputAt(0) = b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 2, 2, 4});
         }},
    };
    for (const NormCase &c : cases) {
        SCOPED_TRACE(c.what);
        BackendValidationRun run;
        run.setModel(static_cast<uint32_t>(arch73));
        OpConfigBuilder b("Batchnorm");
        b.input(static_cast<Nyra_DataType_t>(c.in0), {1, 2, 2, 4});
        b.input(static_cast<Nyra_DataType_t>(c.in1), {4});
        if (c.in2 >= 0) b.input(static_cast<Nyra_DataType_t>(c.in2), {4});
        b.output(static_cast<Nyra_DataType_t>(c.out0), {1, 2, 2, 4});
        // Comes after the output has been added because some changes reach for outputAt(0).
        if (c.change) c.change(b);
        EXPECT_EQ(viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
        size_t banners = 0;
        // rfind with position 0 tests for a prefix only. The label is left out, so rows of any
        // precision are counted, unlike with banner().
        for (const auto &l : run.lines())
            banners += l.rfind(" <V> Validating Op op0 with precision", 0) == 0;
        EXPECT_EQ(banners, c.banners);
    }
}

TEST(BatchnormValidator, ArchitectureRuleAndTheParameterCount) {
    const int32_t arch69 = support::socModelWith(true, 69);
    ASSERT_GT(arch69, 0);
    const std::string atLeast69 = " <E> [4294967295] has incorrect Value 69, expected >= 73.\n";
    const std::string atLeast0 = " <E> [4294967295] has incorrect Value 0, expected >= 73.\n";
    const auto build = [](OpConfigBuilder &b, Nyra_DataType_t second) {
        b.input(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 2, 4});
        // Offset -32768 satisfies the symmetry rule for a UFIXED_POINT_16 second input. With that
        // rule met, the architecture is the only thing left that can refuse these configurations.
        b.input(b.scaleOffset(b.tensor(second, {4}), 1.0f, -32768));
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {4});
        b.output(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 2, 4});
    };
    struct Case {
        uint32_t model;
        Nyra_DataType_t second;
        std::vector<std::string> errors;
    };
    // The same tensors on different chips: a 16-bit second input needs architecture 73, so 69 is
    // refused and reported as 69. The FP16-exempt model is reported as 0 and refused as well, so
    // its FP16 exemption does not carry over to this rule.
    const Case cases[] = {
        {static_cast<uint32_t>(arch69), NYRA_DATATYPE_UFIXED_POINT_16, {atLeast69}},
        {nv::kSocModelFp16Exempt, NYRA_DATATYPE_UFIXED_POINT_16, {atLeast0}}, // 30 is not exempt here
        {nv::kSocModelFp16Exempt, NYRA_DATATYPE_SFIXED_POINT_16, {atLeast0}},
        {static_cast<uint32_t>(arch69), NYRA_DATATYPE_UFIXED_POINT_8, {}}, // rows 3 and 4 have no such rule
    };
    for (const Case &c : cases) {
        BackendValidationRun run;
        run.setModel(c.model);
        OpConfigBuilder b("Batchnorm");
        build(b, c.second);
        EXPECT_EQ(viaMap(run, b), c.errors.empty() ? 0u : kFail);
        EXPECT_EQ(run.lines(1), c.errors);
    }
    BackendValidationRun run;
    OpConfigBuilder b("Batchnorm");
    build(b, NYRA_DATATYPE_UFIXED_POINT_8);
    // The tensors alone would pass, as the last case above shows, so this one parameter causes the
    // refusal.
    b.scalarU32("epsilon", 1);
    EXPECT_EQ(viaMap(run, b), kFail);
    // Comparing the full log shows that the parameter count is checked first: validation ends
    // before the mandatory tensors are looked at and before any row opens.
    EXPECT_EQ(run.lines(),
              (std::vector<std::string>{" <V> Validating Op Config op0.\n",
                                        " <E> Batchnorm doesn`t support any parameters, found 1 parameters\n"}));
}

TEST(BatchnormValidator, AnnouncementListsTheThreeInputs) {
    BackendValidationRun run;
    OpConfigBuilder b("Batchnorm");
    b.input(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 2, 4});
    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {4});
    // This third type makes row 4 the accepted one. Its announcement must list the three inputs in
    // order, each with its own name and number.
    b.input(NYRA_DATATYPE_SFIXED_POINT_32, {4});
    b.output(NYRA_DATATYPE_UFIXED_POINT_16, {1, 2, 2, 4});
    EXPECT_EQ(viaMap(run, b), 0u);
    EXPECT_EQ(count(run.lines(),
                    " <V> Checking input and output constraints for Batchnorm with input datayptes = "
                    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>], [<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: "
                    "15>], [<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_32: 14>]] and output datayptes = "
                    "[[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_16: 16>]]\n"),
              1u);
}

// Stores raw bits across the full 64-bit value whatever the declared type, so a case can put data
// beyond the type's own width. For UINT_16 with 0x10002 only the low 16 bits count on a
// little-endian machine, which gives mode 2. INT_32 with 0xFFFFFFFF reads as -1.
Nyra_Scalar_t scalarOf(Nyra_DataType_t type, uint64_t bits) {
    Nyra_Scalar_t s{};
    s.dataType = type;
    s.uint64Value = bits;
    return s;
}

TEST(BufferValidator, ModesParametersAndTheSecondInput) {
    const std::string defaultMode = " <E> Buffer: Default mode BLOCKING not supported in LUMO\n";
    // The 0 in this text does not follow the parameter: mode 3 and mode -1 expect the very same
    // line.
    const std::string blocking = " <E> BLOCKING mode 0 not supported\n";
    // Everything a valid Buffer op needs except the mode. Used alone it ends in the default-mode
    // refusal, so cases meant to pass, or to fail on a later check, have to add a mode.
    const auto frames = [](OpConfigBuilder &b) {
        b.input(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
        b.output(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
        b.scalarU32("buffer_size", 4);
        b.scalarU32("buffer_dim", 1);
    };
    const auto mode = [frames](Nyra_Scalar_t value) {
        return [=](OpConfigBuilder &b) {
            frames(b);
            b.scalar("mode", value);
        };
    };
    // Writes the float member under any declared type. This lets the FLOAT_16 case carry the value
    // 1.0 and still be refused because of its type.
    const auto f32 = [](float v, Nyra_DataType_t type = NYRA_DATATYPE_FLOAT_32) {
        Nyra_Scalar_t s{};
        s.dataType = type;
        s.floatValue = v;
        return s;
    };
    // Modes 1 and 2 are accepted. A FLOAT_32 mode is cut to its whole part: 2.5 counts as 2 and
    // passes, 0.5 counts as 0 and fails. INT_64 and FLOAT_16 scalars are refused even with the
    // value 1, so both the type and the value of the parameter matter.
    runCases("Buffer", {
                           {"no mode: the default is refused", frames, kFail, {defaultMode}},
                           {"UINT_32 2", mode(scalarOf(NYRA_DATATYPE_UINT_32, 2)), 0, {}},
                           {"UINT_32 0", mode(scalarOf(NYRA_DATATYPE_UINT_32, 0)), kFail, {blocking}},
                           {"UINT_32 3", mode(scalarOf(NYRA_DATATYPE_UINT_32, 3)), kFail, {blocking}},
                           {"INT_8 1", mode(scalarOf(NYRA_DATATYPE_INT_8, 1)), 0, {}},
                           {"INT_32 -1", mode(scalarOf(NYRA_DATATYPE_INT_32, 0xFFFFFFFFu)), kFail, {blocking}},
                           {"UINT_16 2 in a wider slot", mode(scalarOf(NYRA_DATATYPE_UINT_16, 0x10002)), 0, {}},
                           {"BOOL_8 1", mode(scalarOf(NYRA_DATATYPE_BOOL_8, 1)), 0, {}},
                           {"INT_64 1", mode(scalarOf(NYRA_DATATYPE_INT_64, 1)), kFail, {blocking}},
                           {"FLOAT_32 2.5", mode(f32(2.5f)), 0, {}},
                           {"FLOAT_32 0.5", mode(f32(0.5f)), kFail, {blocking}},
                           {"FLOAT_32 3.0", mode(f32(3.0f)), kFail, {blocking}},
                           {"FLOAT_16", mode(f32(1.0f, NYRA_DATATYPE_FLOAT_16)), kFail, {blocking}},
                           {"two modes: the first counts",
                            [frames](OpConfigBuilder &b) {
                                frames(b);
                                // The order matters: 1 is valid and 0 is not. If the later
                                // parameter won, this case would end in the BLOCKING line.
                                b.scalarU32("mode", 1);
                                b.scalarU32("mode", 0);
                            },
                            0,
                            {}},
                           {"a tensor mode decodes to 0",
                            [frames](OpConfigBuilder &b) {
                                frames(b);
                                b.tensorU32("mode", {1});
                            },
                            kFail,
                            {blocking}},
                           {"no parameters at all",
                            [](OpConfigBuilder &b) {
                                // The mode is missing here too, yet only the null line is
                                // expected: the absent mandatory parameters are reported instead
                                // of the default mode.
                                b.input(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
                                b.output(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
                            },
                            kFail,
                            {kNull}},
                           {"no buffer_dim",
                            [](OpConfigBuilder &b) {
                                b.input(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
                                b.output(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
                                b.scalarU32("buffer_size", 4);
                                // A valid mode is given so that buffer_dim is the only thing
                                // wrong. Without it the default mode would be a second reason to
                                // refuse.
                                b.scalarU32("mode", 1);
                            },
                            kFail,
                            {kNull}},
                           {"a FLOAT_16 second input",
                            [frames](OpConfigBuilder &b) {
                                frames(b);
                                // No mode has been set, but the default-mode line does not appear:
                                // the type of the second input is judged before the mode.
                                b.input(NYRA_DATATYPE_FLOAT_16, {1});
                            },
                            kFail,
                            {kNoCombination}},
                           {"a null second input of any type, with mode 1",
                            [frames](OpConfigBuilder &b) {
                                frames(b);
                                b.scalarU32("mode", 1);
                                // FLOAT_16 was refused in the case above; marking the tensor null
                                // is what makes its type irrelevant. Mode 1 is needed for the run
                                // to reach status 0.
                                Nyra_Tensor_t t = b.tensor(NYRA_DATATYPE_FLOAT_16, {1});
                                t.v1.type = NYRA_TENSOR_TYPE_NULL;
                                b.input(t);
                            },
                            0,
                            {}},
                           {"a dynamic BOOL_8 second input",
                            [frames](OpConfigBuilder &b) {
                                frames(b);
                                b.scalarU32("mode", 1);
                                // BOOL_8 is the type the row wants for this input, so the type
                                // test passes and the dynamic second dimension is what gets
                                // refused.
                                b.input(b.dynamic(b.tensor(NYRA_DATATYPE_BOOL_8, {2, 2}), {0, 1}));
                            },
                            kFail,
                            {" <E> Tensor can only have static dimensions\n\n"}},
                           {"an updateable input 0",
                            [frames](OpConfigBuilder &b) {
                                frames(b);
                                // Again there is no mode and no default-mode line, so the check
                                // for updateable tensors also ends validation before the mode is
                                // read.
                                b.inputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
                            },
                            kFail,
                            {" <E> Tensor is updateable but LUMO doesn't support the op being so\n\n"}},
                           {"rank 6 is not refused here",
                            [](OpConfigBuilder &b) {
                                b.input(NYRA_DATATYPE_FLOAT_16, {1, 1, 1, 1, 8, 4});
                                b.output(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
                                b.scalarU32("buffer_size", 4);
                                b.scalarU32("buffer_dim", 1);
                                b.scalarU32("mode", 2);
                            },
                            0,
                            {}},
                           {"FLOAT_32 frames: no row, no line",
                            [](OpConfigBuilder &b) {
                                // No parameters are given either, but no null line is expected: a
                                // pair that matches no row is refused silently before parameters
                                // are examined.
                                b.input(NYRA_DATATYPE_FLOAT_32, {1, 8, 4});
                                b.output(NYRA_DATATYPE_FLOAT_32, {1, 8, 4});
                            },
                            kFail,
                            {}},
                       });
    // Without FP16 the only row is refused before its banner.
    runCases("Buffer", {{"no FP16", mode(scalarOf(NYRA_DATATYPE_UINT_32, 2)), kFail, {kFp16Refused}}},
             static_cast<uint32_t>(support::socModelWith(false, 68)));
}

TEST(BufferValidator, AnnouncementNamesTheOptionalInput) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    OpConfigBuilder b("Buffer");
    b.input(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
    b.output(NYRA_DATATYPE_FLOAT_16, {1, 8, 4});
    b.scalarU32("buffer_size", 4);
    b.scalarU32("buffer_dim", 1);
    b.scalarU32("mode", 1);
    EXPECT_EQ(viaMap(run, b), 0u);
    // The op has one input, yet the line lists two. The optional BOOL_8 input is announced even
    // when the configuration does not supply it.
    EXPECT_EQ(count(run.lines(), " <V> Checking input and output constraints for Buffer with input datayptes = "
                                 "[[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>], [<NyraDatatype.NYRA_DATATYPE_BOOL_8: "
                                 "18>]] and output datayptes = [[<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>]]\n"),
              1u);
}

TEST(ChannelShuffleValidator, FiveRows) {
    PairTable rows = {
        {{NYRA_DATATYPE_FLOAT_16, NYRA_DATATYPE_FLOAT_16}, "FP16"},
        {{NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_32}, "FP16"},
        {{NYRA_DATATYPE_SFIXED_POINT_8, NYRA_DATATYPE_SFIXED_POINT_8}, "INT8"},
        {{NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_8}, "INT8"},
        {{NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UFIXED_POINT_16}, "INT16"},
    };
    // Each accepted type maps to itself. SFIXED_POINT_16 is absent, so the matrix expects its pair
    // to be refused here, whereas Concat below accepts it.
    expectPairMatrix("ChannelShuffle", rows);
    runCases("ChannelShuffle", {
                                   {"rank 5 output",
                                    [](OpConfigBuilder &b) {
                                        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 4});
                                        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 2, 2, 4});
                                    },
                                    kFail,
                                    {" <E> [4294967295] has incorrect Rank 5.\n"}},
                                   {"an updateable static output",
                                    [](OpConfigBuilder &b) {
                                        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 4});
                                        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 4});
                                        // Covers the static kind of updateable tensor on an
                                        // output; the Buffer and Concat cases use the native kind
                                        // on an input.
                                        b.outputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_STATIC;
                                    },
                                    kFail,
                                    {" <E> Tensor is updateable but LUMO doesn't support the op being so\n\n"}},
                               });
    runCases("ChannelShuffle",
             {{"FLOAT_32 without FP16",
               [](OpConfigBuilder &b) {
                   // FLOAT_32 needs FP16 support here because its row is labelled "FP16". Cast
                   // from FLOAT_32 to FLOAT_32 is labelled "OTHERS" and passes on the same kind of
                   // chip.
                   b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 4});
                   b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 2, 4});
               },
               kFail,
               {kFp16Refused}}},
             static_cast<uint32_t>(support::socModelWith(false, 68)));
}

TEST(ConcatValidator, DynamicAxisRows) {
    const std::string incorrect = " <E> Tensor has incorrect dynamic dimensions \n\n";
    const std::string mismatch = " <E> Input and Output Tensor dynamic dimensions mismatch!\n\n";
    // Builds one input and one output of a type. An empty flag list leaves the tensor in version
    // 1, without flags at all, which differs from a list of zeros: zeros are compared with the
    // input's flags and can mismatch, while a version-1 output skips that comparison.
    const auto flagged = [](Nyra_DataType_t type, std::vector<uint32_t> inDims, std::vector<uint8_t> inFlags,
                            std::vector<uint32_t> outDims, std::vector<uint8_t> outFlags) {
        return [=](OpConfigBuilder &b) {
            b.input(inFlags.empty() ? b.tensor(type, inDims) : b.dynamic(b.tensor(type, inDims), inFlags));
            b.output(outFlags.empty() ? b.tensor(type, outDims) : b.dynamic(b.tensor(type, outDims), outFlags));
        };
    };
    constexpr Nyra_DataType_t u8 = NYRA_DATATYPE_UFIXED_POINT_8, u16 = NYRA_DATATYPE_UFIXED_POINT_16,
                              s8 = NYRA_DATATYPE_SFIXED_POINT_8;
    // Rows 7 and 8 allow a dynamic dimension only at index rank - 2: index 2 for rank 4, index 0
    // for rank 2, and none for rank 1. The input is checked against this first, then the output's
    // flags must agree with it. Row 5 allows no dynamic dimension, even at that index.
    runCases("Concat", {
                           {"row 7, axis rank-2 dynamic on both",
                            flagged(u8, {1, 2, 3, 4}, {0, 0, 1, 0}, {1, 2, 6, 4}, {0, 0, 1, 0}),
                            0,
                            {}},
                           {"row 7, axis 1 dynamic",
                            flagged(u8, {1, 2, 3, 4}, {0, 1, 0, 0}, {1, 2, 6, 4}, {0, 1, 0, 0}),
                            kFail,
                            {incorrect}},
                           {"row 7, the output's flags differ",
                            flagged(u8, {1, 2, 3, 4}, {0, 0, 1, 0}, {1, 2, 6, 4}, {0, 0, 0, 0}),
                            kFail,
                            {mismatch}},
                           {"row 7, a version-1 output skips the comparison",
                            flagged(u8, {1, 2, 3, 4}, {0, 0, 1, 0}, {1, 2, 6, 4}, {}),
                            0,
                            {}},
                           {"row 8, rank 2 with axis 0 dynamic", flagged(u16, {2, 4}, {1, 0}, {4, 4}, {1, 0}), 0, {}},
                           {"row 8, rank 1 has no dynamic axis", flagged(u16, {4}, {1}, {8}, {1}), kFail, {incorrect}},
                           // The output has no flags past its rank: refused without reading them.
                           {"row 7, an output of lower rank than input 0",
                            flagged(u8, {1, 2, 3, 4}, {0, 0, 1, 0}, {2, 3}, {1, 0}),
                            kFail,
                            {mismatch}},
                           {"row 7, an updateable input is not refused",
                            [](OpConfigBuilder &b) {
                                b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 3, 4});
                                b.output(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 6, 4});
                                // The same change is refused for SFIXED_POINT_8 further down. The
                                // check for updateable tensors belongs to the row, not to the op
                                // as a whole.
                                b.inputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
                            },
                            0,
                            {}},
                           {"row 7, rank 6 with a bad flag: the dynamic line first",
                            flagged(u8, {1, 1, 1, 2, 3, 4}, {1, 0, 0, 0, 0, 0}, {1, 2, 6, 4}, {}),
                            kFail,
                            {incorrect}},
                           {"row 7, rank 6",
                            flagged(u8, {1, 1, 1, 2, 3, 4}, {}, {1, 2, 6, 4}, {}),
                            kFail,
                            {" <E> [4294967295] has incorrect Rank 6.\n"}},
                           {"row 5, an updateable input",
                            [](OpConfigBuilder &b) {
                                b.input(NYRA_DATATYPE_SFIXED_POINT_8, {1, 2, 3, 4});
                                b.output(NYRA_DATATYPE_SFIXED_POINT_8, {1, 2, 6, 4});
                                b.inputAt(0).v1.type = NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE;
                            },
                            kFail,
                            {" <E> Tensor is updateable but LUMO doesn't support the op being so\n\n"}},
                           {"row 5, a dynamic axis",
                            flagged(s8, {1, 2, 3, 4}, {0, 0, 1, 0}, {1, 2, 6, 4}, {0, 0, 1, 0}),
                            kFail,
                            {" <E> Tensor can only have static dimensions\n\n"}},
                           {"rank 5 passes", flagged(s8, {1, 1, 2, 3, 4}, {}, {1, 1, 2, 6, 4}, {}), 0, {}},
                           {"UFIXED_POINT_8 into UFIXED_POINT_16: no row, no line",
                            [](OpConfigBuilder &b) {
                                b.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
                                b.output(NYRA_DATATYPE_UFIXED_POINT_16, {4});
                            },
                            kFail,
                            {}},
                           {"a second input is not examined",
                            [](OpConfigBuilder &b) {
                                b.input(NYRA_DATATYPE_BOOL_8, {2});
                                // Neither the type nor the rank of 9 would be accepted for input
                                // 0. Status 0 shows that only the first input takes part in
                                // matching a row and in the rank check.
                                b.input(NYRA_DATATYPE_INT_64, {1, 1, 1, 1, 1, 1, 1, 1, 2});
                                b.output(NYRA_DATATYPE_BOOL_8, {4});
                            },
                            0,
                            {}},
                       });
    PairTable rows = {
        {{NYRA_DATATYPE_FLOAT_16, NYRA_DATATYPE_FLOAT_16}, "FP16"},
        {{NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_32}, "FP16"},
        {{NYRA_DATATYPE_INT_32, NYRA_DATATYPE_INT_32}, "OTHERS"},
        {{NYRA_DATATYPE_UINT_32, NYRA_DATATYPE_UINT_32}, "OTHERS"},
        {{NYRA_DATATYPE_SFIXED_POINT_8, NYRA_DATATYPE_SFIXED_POINT_8}, "INT8"},
        {{NYRA_DATATYPE_SFIXED_POINT_16, NYRA_DATATYPE_SFIXED_POINT_16}, "INT16"},
        {{NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_8}, "INT8"},
        {{NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UFIXED_POINT_16}, "INT16"},
        {{NYRA_DATATYPE_BOOL_8, NYRA_DATATYPE_BOOL_8}, "OTHERS"},
    };
    // The matrix uses tensors without dynamic flags and covers types alone, so the rules on flags,
    // rank and updateable tensors rest on the cases above.
    expectPairMatrix("Concat", rows);
}

} // namespace
