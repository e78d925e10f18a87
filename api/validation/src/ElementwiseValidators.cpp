// The elementwise validators without an operation parameter: the unary ops, the comparisons, the binary
// arithmetic ops, the logical ops, Power, Select, Add and And. Each family is one table of its ops' cells
// (data types, rank bound, the place of output 0's rank check); an op's validator is its rows, made once.

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/validation/ElementwisePrograms.h"
#include "nyra/validation/ElementwiseRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kU32 = NYRA_DATATYPE_UINT_32, kF16 = NYRA_DATATYPE_FLOAT_16,
                   kF32 = NYRA_DATATYPE_FLOAT_32, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kB8 = NYRA_DATATYPE_BOOL_8;

// One row of a family: the data types it names (inputs, then output 0) and its program; the label comes from
// the data type that the family's label follows.
struct Cell {
    std::initializer_list<uint32_t> inputs;
    uint32_t output;
    std::span<const Step> program;
};

std::vector<Row> rowsOf(std::initializer_list<Cell> cells, size_t labelInput = 0) {
    std::vector<Row> rows;
    for (const Cell &c : cells) {
        std::vector<uint32_t> inputs(c.inputs);
        rows.push_back({inputs, c.output, labelOf(inputs[labelInput]), c.program});
    }
    return rows;
}

// Rows whose operands all carry the one data type of the cell.
struct SameCell {
    uint32_t type;
    std::span<const Step> program;
};
std::vector<Row> sameTypeRows(uint8_t inputs, std::initializer_list<SameCell> cells) {
    std::vector<Row> rows;
    for (const SameCell &c : cells)
        rows.push_back({std::vector<uint32_t>(inputs, c.type), c.type, labelOf(c.type), c.program});
    return rows;
}

// ---- Unary ops: one input, rank 0 passes, the output's rank check before or after the output stage line.

template <uint8_t L> constexpr auto kUnaryAfter = program<ProgramShape{1, RankFloor::kZero, L, OutRank::kAfter}>();
template <uint8_t L> constexpr auto kUnaryBefore = program<ProgramShape{1, RankFloor::kZero, L, OutRank::kBefore}>();
constexpr auto kUnaryNoRank = program<ProgramShape{1, RankFloor::kZero, 0, OutRank::kNone}>();

std::vector<Row> absRows(std::span<const Step> p) {
    return sameTypeRows(1, {{kF16, p}, {kF32, p}, {kU16, p}, {kU8, p}, {kS8, p}});
}
// Ceil, Cos, Floor, Log, Round, Sin and SquareRoot.
std::vector<Row> roundingRows() {
    const auto p = kUnaryAfter<4>;
    return sameTypeRows(1, {{kF16, p}, {kF32, p}, {kS8, p}, {kU8, p}, {kU16, p}});
}

// Every op of these families takes no parameters; its table is built on first use.
#define NYRA_TABLE_VALIDATOR(Op, rows)                                                                                 \
    Status validateElementWise##Op(const Nyra_OpConfig_t *config) {                                                    \
        static const ValidatorTable table("ElementWise" #Op, true, rows);                                              \
        return table.validate(config);                                                                                 \
    }

// ---- Two-input ops whose rows all share one type, rank 1 to the bound.

template <uint8_t L> constexpr auto kPairBefore = program<ProgramShape{2, RankFloor::kOne, L, OutRank::kBefore}>();
template <uint8_t L> constexpr auto kPairAfter = program<ProgramShape{2, RankFloor::kOne, L, OutRank::kAfter}>();

// The product of the input scales as single precision; anything not below the largest finite float (its
// infinity and NaN among them) is refused. The line hands the values to %d: saturated, NaN as 0.
Status scaleProductBelowFloatMax(const Nyra_OpConfig_t &c) {
    float s0 = 0.0f, s1 = 0.0f;
    int32_t offset = 0;
    scaleOffsetWords(c.v1.inputTensors[0].v1.quantizeParams, s0, offset);
    if (c.v1.numOfInputs > 1) scaleOffsetWords(c.v1.inputTensors[1].v1.quantizeParams, s1, offset);
    const float p = s0 * s1;
    if (p < FLT_MAX) return NYRA_SUCCESS;
    apiLog(kApiLogError, " <E> %s[%u] has incorrect Value %d, expected < %d.\n", "", 4294967295u,
           printInt(saturatedInt(static_cast<double>(p))), printInt(saturatedInt(static_cast<double>(FLT_MAX))));
    return NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
}
constexpr Program kMultiplyProgram =
    makeProgram(ProgramShape{2, RankFloor::kOne, 5, OutRank::kAfter, &scaleProductBelowFloatMax});

std::vector<Row> comparisonRows(bool intToInt) {
    const auto p = kPairBefore<5>;
    std::vector<Row> rows = rowsOf({
        {{kI32, kI32}, kS8, p},
        {{kI32, kI32}, kU8, p},
        {{kI32, kI32}, kB8, p},
        {{kF16, kF16}, kB8, p},
        {{kF32, kF32}, kB8, p},
        {{kU8, kU8}, kB8, p},
        {{kU8, kU8}, kU8, p},
        {{kU16, kU16}, kB8, p},
        {{kU16, kU16}, kU8, p},
        {{kS8, kS8}, kB8, p},
        {{kS8, kS8}, kS8, p},
        {{kS16, kS16}, kB8, p},
        {{kS16, kS16}, kS8, p},
    });
    if (intToInt) rows.insert(rows.begin(), Row{{kI32, kI32}, kI32, Label::kOthers, p});
    return rows;
}

std::vector<Row> maxMinRows() {
    return sameTypeRows(2, {{kS8, kPairBefore<5>},
                            {kU8, kPairBefore<5>},
                            {kU16, kPairBefore<5>},
                            {kF16, kPairBefore<4>},
                            {kF32, kPairBefore<4>}});
}

std::vector<Row> logicalRows(uint8_t inputs, std::span<const Step> p) {
    return sameTypeRows(inputs, {{kS8, p}, {kU8, p}, {kB8, p}});
}

std::vector<Row> powerRows() {
    const auto p = kPairBefore<5>;
    std::vector<Row> rows;
    for (uint32_t first : {kS8, kU8})
        for (uint32_t second : {kS8, kU8, kS16, kU16, kI32, kF32})
            rows.push_back({{first, second}, first, Label::kInt8, p});
    for (uint32_t second : {kS8, kU8, kS16, kU16, kI32, kF32})
        rows.push_back({{kU16, second}, kU16, Label::kInt16, p});
    rows.push_back({{kF16, kF16}, kF16, Label::kFp16, p});
    rows.push_back({{kF32, kF32}, kF32, Label::kFp16, p});
    return rows;
}

std::vector<Row> selectRows() {
    const auto p = program<ProgramShape{3, RankFloor::kZero, 5, OutRank::kBefore}>();
    std::vector<Row> rows;
    for (uint32_t value : {kF16, kF32})
        rows.push_back({{kB8, value, value}, value, Label::kFp16, p});
    for (uint32_t value : {kU16, kS16, kU8, kS8, kI32})
        for (uint32_t condition : {kB8, kU8, kS8, kI32})
            rows.push_back({{condition, value, value}, value, labelOf(value), p});
    return rows;
}

// ---- Add's unsigned 16-bit row: dynamic sizes on the last two axes, the output's flags equal to input 0's.

constexpr uint32_t kLastTwoAxes[] = {2, 1};
constexpr Step kAddDynamic[] = {
    rankWithin(in(0), 5),
    dynamicAxes(in(0), kLastTwoAxes),
    updateableOnly(in(0)),
    rankWithin(in(1), 5),
    dynamicAxes(in(1), kLastTwoAxes),
    updateableOnly(in(1)),
    rankWithin(out(0), 5),
    dynamicAxes(out(0), kLastTwoAxes),
    dynamicMatch(in(0)),
    kOutputStage,
    updateableOnly(out(0)),
    kQuantStage,
    kParamStage,
};

std::vector<Row> addRows() {
    const auto p = kPairBefore<5>;
    return sameTypeRows(2, {{kF16, p}, {kF32, p}, {kU16, kAddDynamic}, {kS16, p}, {kU8, p}, {kS8, p}, {kI32, p}});
}

// ---- IsInf: no rank rule; both flags, when given, must be BOOL_8.

#define NYRA_ISINF_PROGRAM(flags)                                                                                      \
    tensorKind(in(0)), kOutputStage, tensorKind(out(0)), kQuantStage, kParamStage,                                     \
        paramType("detect_negative", NYRA_DATATYPE_BOOL_8, flags),                                                     \
        paramType("detect_positive", NYRA_DATATYPE_BOOL_8, flags)
constexpr Step kIsInfSilent[] = {NYRA_ISINF_PROGRAM(0)};
constexpr Step kIsInfLast[] = {NYRA_ISINF_PROGRAM(kParamGiveUpLine)};
#undef NYRA_ISINF_PROGRAM

} // namespace

NYRA_TABLE_VALIDATOR(Abs, absRows(kUnaryAfter<5>))
NYRA_TABLE_VALIDATOR(Atan, absRows(kUnaryAfter<4>))
NYRA_TABLE_VALIDATOR(Asin, sameTypeRows(1, {{kU16, kUnaryBefore<4>}, {kU8, kUnaryBefore<4>}, {kS8, kUnaryBefore<4>}}))
NYRA_TABLE_VALIDATOR(Ceil, roundingRows())
NYRA_TABLE_VALIDATOR(Cos, roundingRows())
NYRA_TABLE_VALIDATOR(Floor, roundingRows())
NYRA_TABLE_VALIDATOR(Log, roundingRows())
NYRA_TABLE_VALIDATOR(Round, roundingRows())
NYRA_TABLE_VALIDATOR(Sin, roundingRows())
NYRA_TABLE_VALIDATOR(SquareRoot, roundingRows())
NYRA_TABLE_VALIDATOR(Exp, sameTypeRows(1, {{kF16, kUnaryBefore<4>},
                                           {kF32, kUnaryBefore<4>},
                                           {kS8, kUnaryBefore<5>},
                                           {kU8, kUnaryBefore<5>},
                                           {kU16, kUnaryBefore<5>}}))
NYRA_TABLE_VALIDATOR(
    Neg,
    sameTypeRows(1, {{kF16, kUnaryAfter<4>}, {kF32, kUnaryAfter<4>}, {kU8, kUnaryAfter<4>}, {kU16, kUnaryAfter<4>}}))
NYRA_TABLE_VALIDATOR(Rsqrt, sameTypeRows(1, {{kF16, kUnaryAfter<5>},
                                             {kF32, kUnaryAfter<5>},
                                             {kS8, kUnaryAfter<5>},
                                             {kS16, kUnaryBefore<4>},
                                             {kU8, kUnaryAfter<5>},
                                             {kU16, kUnaryAfter<5>}}))
NYRA_TABLE_VALIDATOR(Sign, sameTypeRows(1, {{kF16, kUnaryNoRank},
                                            {kF32, kUnaryNoRank},
                                            {kS8, kUnaryBefore<4>},
                                            {kU8, kUnaryBefore<4>},
                                            {kU16, kUnaryBefore<4>}}))

NYRA_TABLE_VALIDATOR(Equal, comparisonRows(true))
NYRA_TABLE_VALIDATOR(Less, comparisonRows(true))
NYRA_TABLE_VALIDATOR(NotEqual, comparisonRows(false))
NYRA_TABLE_VALIDATOR(Greater, comparisonRows(false))
NYRA_TABLE_VALIDATOR(GreaterEqual, comparisonRows(false))
NYRA_TABLE_VALIDATOR(LessEqual, comparisonRows(false))

NYRA_TABLE_VALIDATOR(Divide, sameTypeRows(2, {{kS8, kPairAfter<5>},
                                              {kU8, kPairAfter<5>},
                                              {kU16, kPairAfter<5>},
                                              {kI32, kPairAfter<5>},
                                              {kF16, kPairAfter<5>},
                                              {kF32, kPairAfter<5>}}))
NYRA_TABLE_VALIDATOR(FloorDiv, sameTypeRows(2, {{kS8, kPairAfter<4>},
                                                {kU8, kPairAfter<4>},
                                                {kS16, kPairAfter<4>},
                                                {kU16, kPairAfter<4>},
                                                {kF16, kPairAfter<4>},
                                                {kF32, kPairAfter<4>}}))
NYRA_TABLE_VALIDATOR(Maximum, maxMinRows())
NYRA_TABLE_VALIDATOR(Minimum, maxMinRows())
NYRA_TABLE_VALIDATOR(Multiply, sameTypeRows(2, {{kS8, kMultiplyProgram.span()},
                                                {kU8, kMultiplyProgram.span()},
                                                {kS16, kMultiplyProgram.span()},
                                                {kU16, kMultiplyProgram.span()},
                                                {kI32, kMultiplyProgram.span()},
                                                {kU32, kMultiplyProgram.span()},
                                                {kF16, kPairAfter<5>},
                                                {kF32, kPairAfter<5>}}))
NYRA_TABLE_VALIDATOR(SquaredDifference, sameTypeRows(2, {{kS8, kPairBefore<5>},
                                                         {kU8, kPairBefore<5>},
                                                         {kS16, kPairBefore<5>},
                                                         {kU16, kPairBefore<5>},
                                                         {kF16, kPairBefore<4>},
                                                         {kF32, kPairBefore<4>}}))
NYRA_TABLE_VALIDATOR(Subtract, sameTypeRows(2, {{kS8, kPairBefore<5>},
                                                {kU8, kPairBefore<5>},
                                                {kS16, kPairBefore<5>},
                                                {kU16, kPairBefore<5>},
                                                {kI32, kPairBefore<5>},
                                                {kF16, kPairBefore<5>},
                                                {kF32, kPairBefore<5>}}))

NYRA_TABLE_VALIDATOR(Not, logicalRows(1, kUnaryAfter<4>))
NYRA_TABLE_VALIDATOR(Or, logicalRows(2, (program<ProgramShape{2, RankFloor::kZero, 4, OutRank::kBefore}>())))
NYRA_TABLE_VALIDATOR(Xor, logicalRows(2, (program<ProgramShape{2, RankFloor::kZero, 4, OutRank::kBefore}>())))

NYRA_TABLE_VALIDATOR(Power, powerRows())
NYRA_TABLE_VALIDATOR(Select, selectRows())
NYRA_TABLE_VALIDATOR(Add, addRows())
NYRA_TABLE_VALIDATOR(And, logicalRows(2, kPairBefore<4>))

#undef NYRA_TABLE_VALIDATOR

Status validateIsInf(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("IsInf", false,
                                      {{{NYRA_DATATYPE_FLOAT_16}, NYRA_DATATYPE_BOOL_8, Label::kFp16, kIsInfSilent},
                                       {{NYRA_DATATYPE_FLOAT_32}, NYRA_DATATYPE_BOOL_8, Label::kFp16, kIsInfLast}});
    return table.validate(config);
}

} // namespace nyra::validation
