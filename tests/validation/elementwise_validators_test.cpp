// The elementwise validators without an operation parameter, each by the tables of its op: the accepted
// data-type combinations with their labels (all others refused silently), the rank rule of every combination
// with the place of output 0's rank check, and the rules of Add's dynamic row and Multiply's scale product.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/validator_sweep.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;
using support::TypeTuple;

namespace {

using namespace support::backend_lines;

// Describes the expected validator behaviour as data and checks it in sweeps: expectations()
// lists, per op, the data-type combinations with label, rank bound and place of the output's rank
// check. The first three tests feed that table to shared sweep helpers for types, FP16 support and
// ranks. The remaining tests build single configurations for what the table cannot hold, such as
// exact log lines, dynamic flags and scale products. A change in a validator's tables therefore
// needs the matching row changed here, and the small builder functions serve several ops at once.
constexpr uint64_t kFail = 3110;
// Held as uint32_t so that they can fill a TypeTuple; they are cast to Nyra_DataType_t where a
// tensor is built directly.
constexpr uint32_t I32 = NYRA_DATATYPE_INT_32, U32 = NYRA_DATATYPE_UINT_32, F16 = NYRA_DATATYPE_FLOAT_16,
                   F32 = NYRA_DATATYPE_FLOAT_32, S8 = NYRA_DATATYPE_SFIXED_POINT_8, S16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   U8 = NYRA_DATATYPE_UFIXED_POINT_8, U16 = NYRA_DATATYPE_UFIXED_POINT_16, B8 = NYRA_DATATYPE_BOOL_8;

// Separates the two places of output 0's rank check: a refusal before it leaves this line out of
// the log.
const std::string kOutputStage = " <V> Check additional output constraints\n";
std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}

// Says where output 0's rank is checked relative to the output stage line: not at all, before it
// is logged, or after.
enum class Place { kNone, kBefore, kAfter };
// One accepted row of an op. The bound is the highest rank allowed, and floorOne raises the lowest
// from 0 to 1.
struct Combo {
    TypeTuple types; // inputs, then output 0
    std::string label;
    uint32_t bound;
    bool floorOne; // rank 0 refused
    Place place;
};
// The tuples in combos must hold inputs + 1 types, the last being output 0's; the sweep is given
// the input count separately.
struct OpExpect {
    const char *type;
    size_t inputs;
    std::vector<Combo> combos;
};

// The label column of the tables: it follows the data type.
std::string labelFor(uint32_t t) {
    // FLOAT_32 shares the FP16 label, so a FLOAT_32 row is also subject to the model's FP16
    // support.
    if (t == F16 || t == F32) return "FP16";
    if (t == S8 || t == U8) return "INT8";
    if (t == S16 || t == U16) return "INT16";
    // What remains, here INT_32, UINT_32 and BOOL_8, has no precision label of its own.
    return "OTHERS";
}
// Repeats one type for all inputs and the output: two inputs of F32 give a tuple of three F32.
Combo same(size_t inputs, uint32_t t, uint32_t bound, bool floorOne, Place place) {
    return {TypeTuple(inputs + 1, t), labelFor(t), bound, floorOne, place};
}
// One-input ops take rank 0, hence floorOne is false.
Combo unary(uint32_t t, uint32_t bound, Place place) {
    return same(1, t, bound, false, place);
}
// Two-input ops built here refuse rank 0. Ops with two inputs that allow it, such as
// ElementWiseOr, go through same() instead.
Combo pair(uint32_t t, uint32_t bound, Place place) {
    return same(2, t, bound, true, place);
}

// Shared by seven ops. S16 is absent, so the type sweep expects it to be refused for them.
std::vector<Combo> roundingFamily() {
    std::vector<Combo> c;
    for (uint32_t t : {F16, F32, S8, U8, U16})
        c.push_back(unary(t, 4, Place::kAfter));
    return c;
}
// The label follows the input type, so I32 to S8 is OTHERS and not INT8. BOOL_8 is an allowed
// output for all inputs, while an 8-bit output has to match the signedness of a fixed-point input.
// The list has 13 rows, or 14 with intToInt.
std::vector<Combo> comparison(bool intToInt) {
    std::vector<Combo> c;
    const auto add = [&](uint32_t in, uint32_t out, const char *label) {
        // Both inputs share a type; a pair of differing input types is in no row and counts as
        // refused.
        c.push_back({{in, in, out}, label, 5, true, Place::kBefore});
    };
    if (intToInt) add(I32, I32, "OTHERS");
    add(I32, S8, "OTHERS");
    add(I32, U8, "OTHERS");
    add(I32, B8, "OTHERS");
    add(F16, B8, "FP16");
    add(F32, B8, "FP16");
    add(U8, B8, "INT8");
    add(U8, U8, "INT8");
    add(U16, B8, "INT16");
    add(U16, U8, "INT16");
    add(S8, B8, "INT8");
    add(S8, S8, "INT8");
    add(S16, B8, "INT16");
    add(S16, S8, "INT16");
    return c;
}
// Binary arithmetic: a cell per data type with its bound (0: no such combination).
std::vector<Combo> arithmetic(std::initializer_list<std::pair<uint32_t, uint32_t>> cells, Place place) {
    std::vector<Combo> c;
    for (auto [t, bound] : cells)
        c.push_back(pair(t, bound, place));
    return c;
}
// Uses same() directly because rank 0 is allowed even with two inputs. The place differs by op:
// after the stage line for Not, before it for Or and Xor.
std::vector<Combo> logical(size_t inputs, Place place) {
    std::vector<Combo> c;
    for (uint32_t t : {S8, U8, B8})
        c.push_back(same(inputs, t, 4, false, place));
    return c;
}
// The second operand's type may differ from the first, but the output always repeats the first.
// Three fixed-point types with six exponent types each, plus two float rows, make 20 combinations.
std::vector<Combo> power() {
    std::vector<Combo> c;
    const auto add = [&](uint32_t a, uint32_t b, const char *label) {
        c.push_back({{a, b, a}, label, 5, true, Place::kBefore});
    };
    for (uint32_t b : {S8, U8, S16, U16, I32, F32})
        add(S8, b, "INT8");
    for (uint32_t b : {S8, U8, S16, U16, I32, F32})
        add(U8, b, "INT8");
    for (uint32_t b : {S8, U8, S16, U16, I32, F32})
        add(U16, b, "INT16");
    // A float base takes an exponent of its own type and no other.
    add(F16, F16, "FP16");
    add(F32, F32, "FP16");
    return c;
}
// The tuple is condition, two values, output, with one type for the last three. Float values need
// a BOOL_8 condition; the five other value types take four condition types each, which makes 22
// rows in all.
std::vector<Combo> select() {
    std::vector<Combo> c;
    const auto add = [&](uint32_t cond, uint32_t value, const char *label) {
        c.push_back({{cond, value, value, value}, label, 5, false, Place::kBefore});
    };
    add(B8, F16, "FP16");
    add(B8, F32, "FP16");
    for (auto [value, label] :
         {std::pair<uint32_t, const char *>{U16, "INT16"}, {S16, "INT16"}, {U8, "INT8"}, {S8, "INT8"}, {I32, "OTHERS"}})
        for (uint32_t cond : {B8, U8, S8, I32})
            add(cond, value, label);
    return c;
}

// The lambda fills the table once, at the first call, and the returned reference stays valid for
// the whole run.
const std::vector<OpExpect> &expectations() {
    static const std::vector<OpExpect> all = [] {
        const Place A = Place::kAfter, B = Place::kBefore;
        std::vector<OpExpect> v;
        v.push_back({"ElementWiseAbs",
                     1,
                     {unary(F16, 5, A), unary(F32, 5, A), unary(U16, 5, A), unary(U8, 5, A), unary(S8, 5, A)}});
        v.push_back({"ElementWiseAtan",
                     1,
                     {unary(F16, 4, A), unary(F32, 4, A), unary(U16, 4, A), unary(U8, 4, A), unary(S8, 4, A)}});
        // No float row, in line with ElementWiseUnary, which refuses its ASIN operation for float
        // types.
        v.push_back({"ElementWiseAsin", 1, {unary(U16, 4, B), unary(U8, 4, B), unary(S8, 4, B)}});
        for (const char *op : {"ElementWiseCeil", "ElementWiseCos", "ElementWiseFloor", "ElementWiseLog",
                               "ElementWiseRound", "ElementWiseSin", "ElementWiseSquareRoot"})
            v.push_back({op, 1, roundingFamily()});
        // The bound varies by type here: 4 for the float rows, 5 for the fixed-point ones.
        v.push_back({"ElementWiseExp",
                     1,
                     {unary(F16, 4, B), unary(F32, 4, B), unary(S8, 5, B), unary(U8, 5, B), unary(U16, 5, B)}});
        v.push_back({"ElementWiseNeg", 1, {unary(F16, 4, A), unary(F32, 4, A), unary(U8, 4, A), unary(U16, 4, A)}});
        // The S16 row stands apart from its neighbours: its bound is 4 instead of 5 and the
        // output's rank is checked before the stage line.
        v.push_back({"ElementWiseRsqrt",
                     1,
                     {unary(F16, 5, A), unary(F32, 5, A), unary(S8, 5, A), unary(S16, 4, B), unary(U8, 5, A),
                      unary(U16, 5, A)}});
        // The float rows expect no check of output 0's rank, which is what kNone says; the three
        // others have bound 4.
        v.push_back({"ElementWiseSign",
                     1,
                     {unary(F16, 0, Place::kNone), unary(F32, 0, Place::kNone), unary(S8, 4, B), unary(U8, 4, B),
                      unary(U16, 4, B)}});
        // Equal and Less are the two comparisons that also allow an INT_32 output for INT_32
        // inputs.
        v.push_back({"ElementWiseEqual", 2, comparison(true)});
        v.push_back({"ElementWiseLess", 2, comparison(true)});
        for (const char *op :
             {"ElementWiseNotEqual", "ElementWiseGreater", "ElementWiseGreaterEqual", "ElementWiseLessEqual"})
            v.push_back({op, 2, comparison(false)});
        v.push_back(
            {"ElementWiseDivide", 2, arithmetic({{S8, 5}, {U8, 5}, {U16, 5}, {I32, 5}, {F16, 5}, {F32, 5}}, A)});
        v.push_back(
            {"ElementWiseFloorDiv", 2, arithmetic({{S8, 4}, {U8, 4}, {S16, 4}, {U16, 4}, {F16, 4}, {F32, 4}}, A)});
        // The bound depends on the type: rank 5 passes for fixed-point tensors but not for float
        // ones.
        for (const char *op : {"ElementWiseMaximum", "ElementWiseMinimum"})
            v.push_back({op, 2, arithmetic({{S8, 5}, {U8, 5}, {U16, 5}, {F16, 4}, {F32, 4}}, B)});
        v.push_back({"ElementWiseMultiply", 2,
                     arithmetic({{S8, 5}, {U8, 5}, {S16, 5}, {U16, 5}, {I32, 5}, {U32, 5}, {F16, 5}, {F32, 5}}, A)});
        v.push_back({"ElementWiseSquaredDifference", 2,
                     arithmetic({{S8, 5}, {U8, 5}, {S16, 5}, {U16, 5}, {F16, 4}, {F32, 4}}, B)});
        v.push_back({"ElementWiseSubtract", 2,
                     arithmetic({{S8, 5}, {U8, 5}, {S16, 5}, {U16, 5}, {I32, 5}, {F16, 5}, {F32, 5}}, B)});
        v.push_back({"ElementWiseNot", 1, logical(1, A)});
        v.push_back({"ElementWiseOr", 2, logical(2, B)});
        v.push_back({"ElementWiseXor", 2, logical(2, B)});
        v.push_back({"ElementWisePower", 2, power()});
        v.push_back({"ElementWiseSelect", 3, select()});
        // Add's unsigned 16-bit row has the dynamic variant, tested on its own below; its ranks are 1 to 5.
        v.push_back(
            {"ElementWiseAdd", 2, arithmetic({{F16, 5}, {F32, 5}, {U16, 5}, {S16, 5}, {U8, 5}, {S8, 5}, {I32, 5}}, B)});
        // Built with arithmetic(), so And refuses rank 0, whereas Or and Xor, built with
        // logical(), take it. Moving And to that helper would change the expectation.
        v.push_back({"ElementWiseAnd", 2, arithmetic({{U8, 4}, {S8, 4}, {B8, 4}}, B)});
        return v;
    }();
    return all;
}

// Reduces the rows to a map from type tuple to label, dropping the rank data. The tuple is the
// key, so listing one twice would keep the last label.
support::AcceptedTable acceptedOf(const OpExpect &op) {
    support::AcceptedTable t;
    for (const Combo &c : op.combos)
        t[c.types] = c.label;
    return t;
}

TEST(ElementwiseFamilies, EachOpAcceptsExactlyItsCombinations) {
    for (const OpExpect &op : expectations()) {
        SCOPED_TRACE(op.type);
        // The input count sets the length of the tuples tried; a tuple missing from the table is
        // expected to be refused without an error line.
        support::sweepDataTypes(op.type, op.inputs, acceptedOf(op));
    }
}

TEST(ElementwiseFamilies, Fp16RowsStopAtTheSupportTestOnModelZero) {
    for (const OpExpect &op : expectations())
        support::expectFp16RowsRefusedAtModelZero(op.type, acceptedOf(op));
}

TEST(ElementwiseFamilies, RankRulesAndThePlaceOfTheOutputCheck) {
    for (const OpExpect &op : expectations()) {
        for (const Combo &c : op.combos) {
            // Translates the local Place into the helper's own enum value by value. A new Place
            // needs its own branch, since whatever is neither kNone nor kBefore ends as kAfter.
            const support::RankPlace place = c.place == Place::kNone     ? support::RankPlace::kNone
                                             : c.place == Place::kBefore ? support::RankPlace::kBefore
                                                                         : support::RankPlace::kAfter;
            // Runs per combination and not per op, because the bound and the place can differ
            // between the types of one op.
            support::expectRankRule(op.type, c.types, {c.bound, c.floorOne, place});
        }
    }
}

// The spelling "datayptes" is part of the expected text and has to stay, as the lines are compared
// exactly. The arguments bring their own brackets, so the result contains "[[".
std::string constraintLine(const char *type, const char *in, const char *out) {
    return std::string(" <V> Checking input and output constraints for ") + type + " with input datayptes = [" + in +
           "] and output datayptes = [" + out + "]\n";
}

TEST(ElementwiseUnaryOps, ExampleRowLinesAndTheCeilTranscript) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    // Validates a 2 by 2 tensor pair and returns the line logged right after the non-mandatory
    // output check, which is the announcement of the row that matched.
    const auto lastAnnouncement = [&](const char *type, uint32_t t) {
        OpConfigBuilder b(type);
        b.input(static_cast<Nyra_DataType_t>(t), {2, 2});
        b.output(static_cast<Nyra_DataType_t>(t), {2, 2});
        EXPECT_EQ(support::viaMap(run, b), 0u);
        const auto lines = run.lines();
        // Writing i + 1 < size() keeps lines[i + 1] in range and also holds for an empty log,
        // where size() - 1 would wrap round.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == " <V> check non-mandatory output\n") return lines[i + 1];
        // Reached when the marker is not found; the empty string then fails the comparison in the
        // caller.
        return std::string();
    };
    // The three calls cover a float, a signed and an unsigned type, since the announcement names
    // the type of the matching row.
    EXPECT_EQ(lastAnnouncement("ElementWiseAbs", F32),
              constraintLine("ElementWiseAbs", "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]",
                             "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]"));
    EXPECT_EQ(lastAnnouncement("ElementWiseAtan", S8),
              constraintLine("ElementWiseAtan", "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]",
                             "[<NyraDatatype.NYRA_DATATYPE_SFIXED_POINT_8: 12>]"));
    EXPECT_EQ(lastAnnouncement("ElementWiseAsin", U8),
              constraintLine("ElementWiseAsin", "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]",
                             "[<NyraDatatype.NYRA_DATATYPE_UFIXED_POINT_8: 15>]"));

    OpConfigBuilder b("ElementWiseCeil");
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 2, 3, 4});
    b.output(NYRA_DATATYPE_FLOAT_32, {1, 2, 3, 4});
    EXPECT_EQ(support::viaMap(run, b), 0u);
    // The whole log is compared, so an added, missing or reordered line fails here. The FP16 query
    // comes before the banner because the row is a float one.
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               " <V> Validating Op Config op0.\n",
                               " <V> check for mandatory input\n",
                               " <V> check for mandatory output\n",
                               kFp16Query,
                               " <V> Validating Op op0 with precision FP16\n",
                               " <V> check non-mandatory input\n",
                               " <V> check non-mandatory output\n",
                               constraintLine("ElementWiseCeil", "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]",
                                              "[<NyraDatatype.NYRA_DATATYPE_FLOAT_32: 11>]"),
                               kOutputStage,
                               " <V> Check quantized parameter constraints\n",
                               " <V> check parameter constraints\n",
                           }));
}

TEST(ElementwiseUnaryOps, ParametersUpdateableAndDynamicTensors) {
    BackendValidationRun run;
    run.setModel(nv::kSocModelFp16Exempt);
    {
        OpConfigBuilder b("ElementWiseExp");
        b.input(NYRA_DATATYPE_FLOAT_16, {1, 2});
        // The input has rank 2 and is fine; the output's rank 5 is above the float bound of 4. As
        // Exp checks this before the output stage, the stage line must be missing.
        b.output(NYRA_DATATYPE_FLOAT_16, {1, 2, 1, 1, 1});
        EXPECT_EQ(support::viaMap(run, b), kFail);
        EXPECT_EQ(run.lines().back(), rankLine(5));
        EXPECT_EQ(support::countOf(run.lines(), kOutputStage), 0u);
    }
    {
        OpConfigBuilder b("ElementWiseFloor");
        b.input(NYRA_DATATYPE_UFIXED_POINT_8, {2});
        b.output(NYRA_DATATYPE_UFIXED_POINT_8, {2});
        // The name carries no meaning; the validator refuses because the count of parameters is 1
        // and not 0.
        b.scalarU32("any", 1);
        EXPECT_EQ(support::viaMap(run, b), kFail);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{
                                    " <E> ElementWiseFloor doesn`t support any parameters, found 1 parameters\n"});
    }
    for (Nyra_TensorType_t kind : {NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ,
                                   NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE}) {
        OpConfigBuilder b("ElementWiseSin");
        Nyra_Tensor_t t = b.tensor(NYRA_DATATYPE_UFIXED_POINT_16, {2});
        t.v1.type = kind;
        b.input(t);
        b.output(NYRA_DATATYPE_UFIXED_POINT_16, {2});
        // Of the three updateable kinds tried, the static and the read-only one are refused, while
        // APP_READWRITE passes without an error.
        const bool refused = kind != NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE;
        EXPECT_EQ(support::viaMap(run, b), refused ? kFail : 0u);
        EXPECT_EQ(run.lines(1), refused ? std::vector<std::string>{kUpdateable} : std::vector<std::string>{});
    }
    {
        OpConfigBuilder b("ElementWiseRound");
        b.input(NYRA_DATATYPE_SFIXED_POINT_8, {2, 2});
        b.output(b.dynamic(b.tensor(NYRA_DATATYPE_SFIXED_POINT_8, {2, 2}), {0, 1}));
        EXPECT_EQ(support::viaMap(run, b), kFail);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{kStatic});
        // The stage line stands just before the final error, which shows that the output's static
        // test runs inside the output stage.
        EXPECT_EQ(run.lines()[run.lines().size() - 2], kOutputStage);
    }
}

TEST(ElementwiseLogicalOps, OutputRankAgainstTheOutputStage) {
    // No model is set, as the rows used are BOOL_8 and do not depend on FP16 support.
    BackendValidationRun run;
    for (const char *op : {"ElementWiseNot", "ElementWiseOr"}) {
        OpConfigBuilder b(op);
        // Rank 0 is allowed for both ops, so the refusal must come from the output of rank 5, one
        // above the bound of 4.
        b.input(NYRA_DATATYPE_BOOL_8, {});
        if (std::string(op) == "ElementWiseOr") b.input(NYRA_DATATYPE_BOOL_8, {1, 2, 3, 4});
        b.output(NYRA_DATATYPE_BOOL_8, {1, 2, 3, 4, 5});
        EXPECT_EQ(support::viaMap(run, b), kFail);
        const auto lines = run.lines();
        EXPECT_EQ(lines.back(), rankLine(5));
        // Not checks the output's rank after the stage line and Or before it, so the same faulty
        // output leaves one line or none.
        EXPECT_EQ(support::countOf(lines, kOutputStage), std::string(op) == "ElementWiseNot" ? 1u : 0u);
    }
}

// Add's unsigned 16-bit row: flags on the last two axes of each operand, output 0's equal to input 0's.
TEST(ElementWiseAddValidator, DynamicRow) {
    // The text ends in a space and two newlines, and the comparison is exact.
    const std::string kIncorrect = " <E> Tensor has incorrect dynamic dimensions \n\n";
    const std::string kMismatch = " <E> Input and Output Tensor dynamic dimensions mismatch!\n\n";
    // Input 1 has no shape of its own and takes in0Dims. An empty flag list leaves that tensor
    // without dynamic dimensions.
    struct Case {
        const char *what;
        uint32_t type;
        std::vector<uint32_t> in0Dims, outDims;
        std::vector<uint8_t> in0, in1, out;
        Nyra_TensorType_t in0Kind;
        uint64_t status;
        std::vector<std::string> errors;
    };
    const std::vector<uint32_t> r4 = {1, 2, 3, 4};
    // At rank 4 the last two axes are 2 and 3, so a flag on axis 0 is refused; at rank 1 axis 0 is
    // itself among the last two and passes. Where a case breaks two rules, the expected error
    // tells which test runs first.
    const Case cases[] = {
        {"flags on axes 2 and 3",
         U16,
         r4,
         r4,
         {0, 0, 1, 1},
         {0, 0, 0, 1},
         {0, 0, 1, 1},
         NYRA_TENSOR_TYPE_NATIVE,
         0,
         {}},
        {"output differs from input 0",
         U16,
         r4,
         r4,
         {0, 0, 1, 1},
         {0, 0, 0, 1},
         {0, 0, 0, 1},
         NYRA_TENSOR_TYPE_NATIVE,
         kFail,
         {kMismatch}},
        {"input 1 is not compared",
         U16,
         r4,
         r4,
         {0, 0, 1, 1},
         {0, 0, 0, 0},
         {0, 0, 1, 1},
         NYRA_TENSOR_TYPE_NATIVE,
         0,
         {}},
        {"a flag on axis 0", U16, r4, r4, {1, 0, 0, 0}, {}, {1, 0, 0, 0}, NYRA_TENSOR_TYPE_NATIVE, kFail, {kIncorrect}},
        {"the axis test comes before the updateable one",
         U16,
         r4,
         r4,
         {1, 0, 0, 0},
         {},
         {},
         NYRA_TENSOR_TYPE_UPDATEABLE_STATIC,
         kFail,
         {kIncorrect}},
        {"updateable input 0",
         U16,
         r4,
         r4,
         {0, 0, 0, 1},
         {},
         {0, 0, 0, 1},
         NYRA_TENSOR_TYPE_UPDATEABLE_STATIC,
         kFail,
         {kUpdateable}},
        {"rank 1 flagged", U16, {4}, {4}, {1}, {1}, {1}, NYRA_TENSOR_TYPE_NATIVE, 0, {}},
        // An output of lower rank than input 0 has no flags where input 0's are compared: a mismatch, and
        // nothing is read past its own rank.
        {"an output of lower rank",
         U16,
         r4,
         {3, 4},
         {0, 0, 1, 1},
         {},
         {1, 1},
         NYRA_TENSOR_TYPE_NATIVE,
         kFail,
         {kMismatch}},
        {"the 8-bit row refuses any flag",
         U8,
         r4,
         r4,
         {0, 0, 1, 1},
         {},
         {0, 0, 1, 1},
         NYRA_TENSOR_TYPE_NATIVE,
         kFail,
         {kStatic}},
    };
    BackendValidationRun run;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpConfigBuilder b("ElementWiseAdd");
        // Returns the plain tensor for empty flags, so the static case does not go through
        // dynamic() at all.
        const auto make = [&](const std::vector<uint32_t> &dims, const std::vector<uint8_t> &flags) {
            Nyra_Tensor_t t = b.tensor(static_cast<Nyra_DataType_t>(c.type), dims);
            return flags.empty() ? t : b.dynamic(t, flags);
        };
        Nyra_Tensor_t in0 = make(c.in0Dims, c.in0);
        // Applied to the finished tensor, after any flags, and to input 0 only.
        in0.v1.type = c.in0Kind;
        b.input(in0);
        b.input(make(c.in0Dims, c.in1));
        b.output(make(c.outDims, c.out));
        EXPECT_EQ(support::viaMap(run, b), c.status);
        // One expected error per refused case, so the validator has to stop at its first finding.
        EXPECT_EQ(run.lines(1), c.errors);
    }
}

TEST(ElementWiseMultiplyValidator, ScaleProduct) {
    // The value printed for a product that is too large; it equals the printed bound, so the text
    // does not show the product itself.
    const std::string kBoundLine = " <E> [4294967295] has incorrect Value 2147483647, expected < 2147483647.\n";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t type;
        float s0, s1;
        Nyra_TensorType_t in0Kind;
        uint64_t status;
        std::vector<std::string> errors;
    };
    // The real limit lies near the largest finite float, about 3.4e38: 1e19 times 1e19 is 1e38 and
    // passes, 2e19 times 2e19 is 4e38 and fails. There is no lower limit, as -3e38 times 2 passes.
    // A NaN is refused, since no comparison with it holds, and is printed as 0. The F32 row does
    // not test the product.
    const Case cases[] = {
        {U8, 1e19f, 1e19f, NYRA_TENSOR_TYPE_NATIVE, 0, {}},
        {U8, 2e19f, 2e19f, NYRA_TENSOR_TYPE_NATIVE, kFail, {kBoundLine}},
        // The product is reported before input 0's updateable test.
        {U8, 2e19f, 2e19f, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, kFail, {kBoundLine}},
        {S16, 1e19f, 1e19f, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, kFail, {kUpdateable}},
        {I32, 0.0f, 0.0f, NYRA_TENSOR_TYPE_NATIVE, 0, {}},
        {U32, -3e38f, 2.0f, NYRA_TENSOR_TYPE_NATIVE, 0, {}},
        {S8,
         nan,
         1.0f,
         NYRA_TENSOR_TYPE_NATIVE,
         kFail,
         {" <E> [4294967295] has incorrect Value 0, expected < 2147483647.\n"}},
        {F32, 2e19f, 2e19f, NYRA_TENSOR_TYPE_NATIVE, 0, {}},
    };
    BackendValidationRun run;
    // Needed for the F32 case, which would otherwise depend on whatever model is in force.
    run.setModel(nv::kSocModelFp16Exempt);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << c.s0 << " " << c.s1);
        OpConfigBuilder b("ElementWiseMultiply");
        // The offset is 0 in both inputs, so the scales are the only quantization values that vary
        // between cases.
        Nyra_Tensor_t in0 = b.scaleOffset(b.tensor(static_cast<Nyra_DataType_t>(c.type), {2, 2}), c.s0, 0);
        in0.v1.type = c.in0Kind;
        b.input(in0);
        b.input(b.scaleOffset(b.tensor(static_cast<Nyra_DataType_t>(c.type), {2, 2}), c.s1, 0));
        // The output gets no scale here, because the rule under test multiplies the scales of the
        // two inputs.
        b.output(static_cast<Nyra_DataType_t>(c.type), {2, 2});
        EXPECT_EQ(support::viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
    }
}

} // namespace
