// The activation validators: Elu, Gelu, HardSwish, the rectifiers, Prelu, Sigmoid and Tanh. One row per data
// type; their programs are the shared elementwise shapes, with the parameters' data types at the end (Elu) and the
// output scale and offset rules of the 16-bit Sigmoid and Tanh rows.

#include <cstdint>
#include <vector>

#include "nyra/validation/ElementwisePrograms.h"
#include "nyra/validation/ElementwiseRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32,
                   kS8 = NYRA_DATATYPE_SFIXED_POINT_8, kS16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   kU8 = NYRA_DATATYPE_UFIXED_POINT_8, kU16 = NYRA_DATATYPE_UFIXED_POINT_16;

struct Cell {
    uint32_t type;
    std::span<const Step> program;
};
std::vector<Row> rowsOf(std::initializer_list<Cell> cells) {
    std::vector<Row> rows;
    for (const Cell &c : cells)
        rows.push_back({{c.type}, c.type, labelOf(c.type), c.program});
    return rows;
}

template <uint8_t L> constexpr auto kBefore = program<ProgramShape{1, RankFloor::kZero, L, OutRank::kBefore}>();
constexpr auto kNoRank = program<ProgramShape{1, RankFloor::kZero, 0, OutRank::kNone}>();

// ---- Elu: "alpha", when given, must be a FLOAT_32; the last row of each label reports a mismatch.

constexpr Step kEluSilent[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 4),
    tensorKind(out(0)),   kQuantStage,       kParamStage,  paramType("alpha", NYRA_DATATYPE_FLOAT_32, 0),
};
constexpr Step kEluLast[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 4),
    tensorKind(out(0)),   kQuantStage,       kParamStage,  paramType("alpha", NYRA_DATATYPE_FLOAT_32, kParamGiveUpLine),
};

// ---- Sigmoid and Tanh: output 0's scale below 1 (its whole part 0) in the 16-bit rows; Tanh's unsigned row
// also wants the symmetric offset. Only the four scale-offset encodings of a present output are read, by
// their first two words.

bool outputQuantRead(const Nyra_OpConfig_t &c, float &scale, int32_t &offset) {
    const Nyra_Tensor_t *t = operandOf(c, out(0));
    if (t == nullptr || t->v1.type == NYRA_TENSOR_TYPE_NULL) return false;
    if (t->v1.quantizeParams.quantizationEncoding > NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) return false;
    scaleOffsetWords(t->v1.quantizeParams, scale, offset);
    return true;
}

bool outputScaleBelowOne(const Nyra_OpConfig_t &c, const Step &) {
    float scale = 0.0f;
    int32_t offset = 0;
    if (!outputQuantRead(c, scale, offset)) return true;
    const uint32_t whole = truncToU32(scale);
    if (whole == 0) return true;
    logValue(whole, 0);
    return false;
}

bool outputOffsetSymmetric(const Nyra_OpConfig_t &c, const Step &) {
    float scale = 0.0f;
    int32_t offset = 0;
    if (!outputQuantRead(c, scale, offset) || offset == -32768) return true;
    logValue(offset, -32768);
    return false;
}

constexpr uint32_t kLastTwoAxes[] = {2, 1};
// The 16-bit rows let the last two axes be dynamic, the same in input 0 and output 0; the unsigned one takes
// updateable tensors too.
constexpr Step kSigmoidUnsigned[] = {
    rankAtMost(in(0), 5),  dynamicAxes(in(0), kLastTwoAxes),
    rankAtMost(out(0), 5), dynamicAxes(out(0), kLastTwoAxes),
    dynamicMatch(in(0)),   kOutputStage,
    kQuantStage,           custom(&outputScaleBelowOne),
    kParamStage,
};
constexpr Step kSigmoidSigned[] = {
    rankAtMost(in(0), 5),
    dynamicAxes(in(0), kLastTwoAxes),
    updateableOnly(in(0)),
    rankAtMost(out(0), 5),
    dynamicAxes(out(0), kLastTwoAxes),
    dynamicMatch(in(0)),
    kOutputStage,
    updateableOnly(out(0)),
    kQuantStage,
    custom(&outputScaleBelowOne),
    kParamStage,
};

#define NYRA_TANH_PLAIN rankAtMost(in(0), 4), tensorKind(in(0)), rankAtMost(out(0), 4), kOutputStage, tensorKind(out(0))
constexpr Step kTanhUnsigned[] = {NYRA_TANH_PLAIN, kQuantStage, custom(&outputScaleBelowOne),
                                  custom(&outputOffsetSymmetric), kParamStage};
constexpr Step kTanhSigned[] = {NYRA_TANH_PLAIN, kQuantStage, custom(&outputScaleBelowOne), kParamStage};
#undef NYRA_TANH_PLAIN

} // namespace

Status validateElu(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Elu", false,
                                      rowsOf({{kF16, kEluSilent},
                                              {kU16, kEluSilent},
                                              {kF32, kEluLast},
                                              {kU8, kEluSilent},
                                              {kS16, kEluLast},
                                              {kS8, kEluLast}}));
    return table.validate(config);
}

Status validateGelu(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Gelu", true,
                                      rowsOf({{kS16, kRankFourProgram},
                                              {kU8, kRankFourProgram},
                                              {kU16, kRankFourProgram},
                                              {kF16, kRankFourProgram},
                                              {kF32, kRankFourProgram},
                                              {kS8, kRankFourProgram}}));
    return table.validate(config);
}

Status validateHardSwish(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("HardSwish", true,
                                      rowsOf({{kF16, kRankFourProgram},
                                              {kF32, kRankFourProgram},
                                              {kS8, kRankFourProgram},
                                              {kU8, kRankFourProgram},
                                              {kU16, kRankFourProgram}}));
    return table.validate(config);
}

Status validateRelu(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Relu", true,
                                      rowsOf({{kF16, kBefore<5>},
                                              {kF32, kBefore<5>},
                                              {kU16, kBefore<5>},
                                              {kS16, kBefore<5>},
                                              {kU8, kBefore<5>},
                                              {kS8, kBefore<5>}}));
    return table.validate(config);
}

std::vector<Row> boundedReluRows() {
    return rowsOf({{kF16, kBefore<4>}, {kF32, kBefore<4>}, {kU16, kNoRank}, {kU8, kNoRank}, {kS8, kNoRank}});
}

Status validateRelu1(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Relu1", true, boundedReluRows());
    return table.validate(config);
}

Status validateRelu6(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Relu6", true, boundedReluRows());
    return table.validate(config);
}

Status validateReluMinMax(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ReluMinMax", false,
                                      rowsOf({{kF16, kBefore<4>},
                                              {kF32, kBefore<4>},
                                              {kU16, kBefore<5>},
                                              {kU8, kBefore<5>},
                                              {kS8, kBefore<5>},
                                              {kI32, kBefore<5>}}));
    return table.validate(config);
}

Status validatePrelu(const Nyra_OpConfig_t *config) {
    constexpr auto p = program<ProgramShape{2, RankFloor::kZero, 5, OutRank::kAfter}>();
    static const ValidatorTable table("Prelu", true,
                                      {
                                          {{kF16, kF16}, kF16, Label::kFp16, p},
                                          {{kF32, kF32}, kF32, Label::kFp16, p},
                                          {{kU16, kU8}, kU16, Label::kInt16, p},
                                          {{kU16, kU16}, kU16, Label::kInt16, p},
                                          {{kS16, kS16}, kS16, Label::kInt16, p},
                                          {{kU8, kU8}, kU8, Label::kInt8, p},
                                          {{kS8, kS8}, kS8, Label::kInt8, p},
                                      });
    return table.validate(config);
}

Status validateSigmoid(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Sigmoid", true,
                                      rowsOf({{kF16, kBefore<5>},
                                              {kF32, kBefore<5>},
                                              {kU16, kSigmoidUnsigned},
                                              {kS16, kSigmoidSigned},
                                              {kU8, kBefore<5>},
                                              {kS8, kBefore<5>}}));
    return table.validate(config);
}

Status validateTanh(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Tanh", true,
                                      rowsOf({{kF16, kBefore<4>},
                                              {kF32, kBefore<4>},
                                              {kU16, kTanhUnsigned},
                                              {kS16, kTanhSigned},
                                              {kU8, kBefore<4>},
                                              {kS8, kBefore<4>}}));
    return table.validate(config);
}

} // namespace nyra::validation
