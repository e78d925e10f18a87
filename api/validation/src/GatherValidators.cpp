// The backend validators of the gather and scatter operators: Gather with its seventeen rows and their check
// sets, GatherElements and GatherNd with their rank bounds and same-quantization rows, ScatterElements with
// its parameter rules, ScatterNd, OneHot (whose "on_value" and "off_value" carry the output's data type)
// and NonZero. A row names every input its operator needs, so a configuration with
// fewer inputs opens none and no operand past the counts is read.

#include "nyra/validation/DataMovementRules.h"
#include "nyra/validation/ShapeRules.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;
using rules::kInputRankOnly;

constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kU8 = NYRA_DATATYPE_UINT_8, kU16 = NYRA_DATATYPE_UINT_16,
                   kU32 = NYRA_DATATYPE_UINT_32, kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32,
                   kSq8 = NYRA_DATATYPE_SFIXED_POINT_8, kSq16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   kUq8 = NYRA_DATATYPE_UFIXED_POINT_8, kUq16 = NYRA_DATATYPE_UFIXED_POINT_16,
                   kB8 = NYRA_DATATYPE_BOOL_8;

constexpr Label kFp16 = Label::kFp16, kInt16 = Label::kInt16, kInt8 = Label::kInt8, kOthers = Label::kOthers;

// ---- Gather: the check sets of its rows (R rank at most 5, U updateable, S static, D dynamic on the
// second axis from the end) ----

constexpr uint32_t kSecondFromEnd[] = {2};
constexpr Step kStaticIn0 = staticOnly(in(0));
constexpr Step kStaticIn1 = staticOnly(in(1));
constexpr Step kStaticOut0 = staticOnly(out(0));
// Rows 14 to 17: a per-axis output has zero offsets and the axis 4, the constant this check carries.
constexpr Step kPerAxisOutput = custom(rules::perAxisOffsets, out(0), 4, 1);

// Row 1: in0 R S, in1 R S, out0 R | S; same quantization.
constexpr Step kGatherRow1[] = {
    rankAtMost(in(0), 5), kStaticIn0,  rankAtMost(in(1), 5),     kStaticIn1,  rankAtMost(out(0), 5), kOutputStage,
    kStaticOut0,          kQuantStage, sameQuantization(out(0)), kParamStage,
};
// Rows 2 and 5: in0 R S, in1 R S, out0 R | U S; same quantization. Row 7: the same without it.
constexpr Step kGatherRows2And5[] = {
    rankAtMost(in(0), 5), kStaticIn0,  rankAtMost(in(1), 5),     kStaticIn1,  rankAtMost(out(0), 5), kOutputStage,
    tensorKind(out(0)),   kQuantStage, sameQuantization(out(0)), kParamStage,
};
constexpr Step kGatherRow7[] = {
    rankAtMost(in(0), 5), kStaticIn0,         rankAtMost(in(1), 5), kStaticIn1,  rankAtMost(out(0), 5),
    kOutputStage,         tensorKind(out(0)), kQuantStage,          kParamStage,
};
// Rows 3 and 8: in0 R S, in1 R, out0 R D | nothing; same quantization.
constexpr Step kGatherRows3And8[] = {
    rankAtMost(in(0), 5),
    kStaticIn0,
    rankAtMost(in(1), 5),
    rankAtMost(out(0), 5),
    dynamicAxes(out(0), kSecondFromEnd),
    kOutputStage,
    kQuantStage,
    sameQuantization(out(0)),
    kParamStage,
};
// Rows 4, 9, 11, 13 to 17: in0 R U S, in1 R U S, out0 R | U S; the quantization check of the row.
constexpr Step kGatherFullSame[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)),  rankAtMost(in(1), 5), tensorKind(in(1)),        rankAtMost(out(0), 5),
    kOutputStage,         tensorKind(out(0)), kQuantStage,          sameQuantization(out(0)), kParamStage,
};
constexpr Step kGatherFullNone[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)),  rankAtMost(in(1), 5), tensorKind(in(1)), rankAtMost(out(0), 5),
    kOutputStage,         tensorKind(out(0)), kQuantStage,          kParamStage,
};
constexpr Step kGatherFullPerAxis[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)),  rankAtMost(in(1), 5), tensorKind(in(1)), rankAtMost(out(0), 5),
    kOutputStage,         tensorKind(out(0)), kQuantStage,          kPerAxisOutput,    kParamStage,
};
// Row 6: input 0's per-axis offsets first, then in0 S (no rank bound), in1 R S, out0 R | U S.
constexpr Step kGatherRow6[] = {
    custom(rules::perAxisOffsets, in(0), rules::kAnyAxis, 0),
    kStaticIn0,
    rankAtMost(in(1), 5),
    kStaticIn1,
    rankAtMost(out(0), 5),
    kOutputStage,
    tensorKind(out(0)),
    kQuantStage,
    kParamStage,
};
// Rows 10 and 12: in0 R U S, in1 R S, out0 R | U S.
constexpr Step kGatherRows10And12[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)),  rankAtMost(in(1), 5), kStaticIn1,  rankAtMost(out(0), 5),
    kOutputStage,         tensorKind(out(0)), kQuantStage,          kParamStage,
};

Row gatherRow(uint32_t data, uint32_t indices, uint32_t output, Label label, std::span<const Step> program) {
    return {{data, indices}, output, label, program};
}

std::vector<Row> gatherRows() {
    return {
        gatherRow(kUq8, kI32, kUq8, kInt8, kGatherRow1),
        gatherRow(kUq8, kU32, kUq8, kInt8, kGatherRows2And5),
        gatherRow(kUq16, kI32, kUq16, kInt16, kGatherRows3And8),
        gatherRow(kUq16, kU32, kUq16, kInt16, kGatherFullSame),
        gatherRow(kSq8, kI32, kSq8, kInt8, kGatherRows2And5),
        gatherRow(kSq8, kI32, kUq8, kInt8, kGatherRow6),
        gatherRow(kSq8, kU32, kSq8, kInt8, kGatherRow7),
        gatherRow(kSq16, kI32, kSq16, kInt16, kGatherRows3And8),
        gatherRow(kSq16, kU32, kSq16, kInt16, kGatherFullSame),
        gatherRow(kF16, kI32, kF16, kFp16, kGatherRows10And12),
        gatherRow(kF16, kU32, kF16, kFp16, kGatherFullNone),
        gatherRow(kF32, kI32, kF32, kFp16, kGatherRows10And12),
        gatherRow(kF32, kU32, kF32, kFp16, kGatherFullNone),
        gatherRow(kI32, kI32, kI32, kOthers, kGatherFullPerAxis),
        gatherRow(kI32, kU32, kI32, kOthers, kGatherFullPerAxis),
        gatherRow(kU32, kI32, kU32, kOthers, kGatherFullPerAxis),
        gatherRow(kU32, kU32, kU32, kOthers, kGatherFullPerAxis),
    };
}

// ---- GatherElements: rank at most 4 on all three tensors ----

#define NYRA_ELEMENTS_TENSORS                                                                                          \
    rankAtMost(in(0), 4), tensorKind(in(0)), rankAtMost(in(1), 4), tensorKind(in(1)), rankAtMost(out(0), 4),           \
        kOutputStage, tensorKind(out(0)), kQuantStage
constexpr Step kElementsFloat[] = {NYRA_ELEMENTS_TENSORS, kParamStage};
// The row with UINT_32 indices hands a disagreeing "axis" on to its twin, which cannot open: a silent end.
constexpr Step kElementsQuantFirst[] = {NYRA_ELEMENTS_TENSORS, sameQuantization(out(0)), kParamStage,
                                        custom(rules::elementsAxisType, {}, 0)};
constexpr Step kElementsQuantLast[] = {NYRA_ELEMENTS_TENSORS, sameQuantization(out(0)), kParamStage,
                                       custom(rules::elementsAxisType, {}, 1)};
constexpr Step kElementsIntFirst[] = {NYRA_ELEMENTS_TENSORS, kParamStage, custom(rules::elementsAxisType, {}, 0)};
constexpr Step kElementsIntLast[] = {NYRA_ELEMENTS_TENSORS, kParamStage, custom(rules::elementsAxisType, {}, 1)};
#undef NYRA_ELEMENTS_TENSORS

// ---- GatherNd: the row's rank bound on all three tensors ----

template <uint32_t R>
constexpr Step kNdPlain[] = {
    rankAtMost(in(0), R), tensorKind(in(0)),  rankAtMost(in(1), R), tensorKind(in(1)), rankAtMost(out(0), R),
    kOutputStage,         tensorKind(out(0)), kQuantStage,          kParamStage,
};
constexpr Step kNdSame[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)),  rankAtMost(in(1), 5), tensorKind(in(1)),        rankAtMost(out(0), 5),
    kOutputStage,         tensorKind(out(0)), kQuantStage,          sameQuantization(out(0)), kParamStage,
};

// ---- ScatterElements and ScatterNd: data, indices and updates ----

// The reduction bound of the row's precision group; the last row of each group ends a disagreeing parameter
// type with the none-match line.
template <uint32_t Bound, uint32_t LogsNone>
constexpr Step kScatterElements[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)),     rankAtMost(in(1), 4),
    tensorKind(in(1)),    rankAtMost(in(2), 4),  tensorKind(in(2)),
    kOutputStage,         rankAtMost(out(0), 4), tensorKind(out(0)),
    kQuantStage,          kParamStage,           custom(rules::scatterElementsParams, {}, LogsNone, Bound),
};
constexpr Step kScatterNd[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), rankAtMost(in(1), 6),  tensorKind(in(1)),
    rankAtMost(in(2), 5), tensorKind(in(2)), rankAtMost(out(0), 5), kOutputStage,
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};

Row scatterRow(uint32_t data, uint32_t indices, Label label, std::span<const Step> program) {
    return {{data, indices, data}, data, label, program};
}

// The values must have output 0's data type; every row but the last of the table passes on, and no later row
// has the same pair, so only the last one's refusal is heard.
template <Abandon onFail>
constexpr Step kOneHot[] = {
    rankAtMost(in(0), 2),
    tensorKind(in(0)),
    kOutputStage,
    rankAtMost(out(0), 3),
    tensorKind(out(0)),
    kQuantStage,
    kParamStage,
    paramOfType("on_value", 0, onFail),
    paramOfType("off_value", 0, onFail),
};

} // namespace

Status validateGather(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Gather", false, gatherRows());
    return table.validate(config);
}

Status validateGatherElements(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("GatherElements", false,
                                      {
                                          gatherRow(kF16, kU32, kF16, kFp16, kElementsFloat),
                                          gatherRow(kF16, kI32, kF16, kFp16, kElementsFloat),
                                          gatherRow(kF32, kU32, kF32, kFp16, kElementsFloat),
                                          gatherRow(kF32, kI32, kF32, kFp16, kElementsFloat),
                                          gatherRow(kUq16, kU32, kUq16, kInt16, kElementsQuantFirst),
                                          gatherRow(kUq16, kI32, kUq16, kInt16, kElementsQuantLast),
                                          gatherRow(kUq8, kU32, kUq8, kInt8, kElementsQuantFirst),
                                          gatherRow(kUq8, kI32, kUq8, kInt8, kElementsQuantLast),
                                          gatherRow(kI32, kU32, kI32, kOthers, kElementsIntFirst),
                                          gatherRow(kI32, kI32, kI32, kOthers, kElementsIntLast),
                                      });
    return table.validate(config);
}

Status validateGatherNd(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("GatherNd", false,
                                      {
                                          gatherRow(kSq8, kI32, kSq8, kInt8, kNdPlain<5>),
                                          gatherRow(kSq8, kU32, kSq8, kInt8, kNdPlain<5>),
                                          gatherRow(kUq8, kI32, kUq8, kInt8, kNdSame),
                                          gatherRow(kUq8, kU32, kUq8, kInt8, kNdSame),
                                          gatherRow(kUq16, kI32, kUq16, kInt16, kNdSame),
                                          gatherRow(kUq16, kU32, kUq16, kInt16, kNdSame),
                                          gatherRow(kI32, kI32, kI32, kOthers, kNdPlain<5>),
                                          gatherRow(kI32, kU32, kI32, kOthers, kNdPlain<5>),
                                          gatherRow(kF16, kI32, kF16, kFp16, kNdPlain<4>),
                                          gatherRow(kF16, kU32, kF16, kFp16, kNdPlain<4>),
                                          gatherRow(kF32, kI32, kF32, kFp16, kNdPlain<4>),
                                          gatherRow(kF32, kU32, kF32, kFp16, kNdPlain<4>),
                                      });
    return table.validate(config);
}

Status validateScatterElements(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ScatterElements", false,
                                      {
                                          scatterRow(kF16, kU32, kFp16, kScatterElements<1, 0>),
                                          scatterRow(kF16, kI32, kFp16, kScatterElements<1, 0>),
                                          scatterRow(kF32, kU32, kFp16, kScatterElements<1, 0>),
                                          scatterRow(kF32, kI32, kFp16, kScatterElements<1, 1>),
                                          scatterRow(kU16, kU32, kInt16, kScatterElements<3, 0>),
                                          scatterRow(kU16, kI32, kInt16, kScatterElements<3, 0>),
                                          scatterRow(kUq16, kU32, kInt16, kScatterElements<3, 0>),
                                          scatterRow(kUq16, kI32, kInt16, kScatterElements<3, 1>),
                                          scatterRow(kU8, kU32, kInt8, kScatterElements<4, 0>),
                                          scatterRow(kU8, kI32, kInt8, kScatterElements<4, 0>),
                                          scatterRow(kUq8, kU32, kInt8, kScatterElements<4, 0>),
                                          scatterRow(kUq8, kI32, kInt8, kScatterElements<4, 1>),
                                      });
    return table.validate(config);
}

Status validateScatterNd(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ScatterNd", false,
                                      {
                                          scatterRow(kF16, kU32, kFp16, kScatterNd),
                                          scatterRow(kF16, kI32, kFp16, kScatterNd),
                                          scatterRow(kF32, kU32, kFp16, kScatterNd),
                                          scatterRow(kF32, kI32, kFp16, kScatterNd),
                                          scatterRow(kUq16, kU32, kInt16, kScatterNd),
                                          scatterRow(kUq16, kI32, kInt16, kScatterNd),
                                          scatterRow(kUq8, kU32, kInt8, kScatterNd),
                                          scatterRow(kUq8, kI32, kInt8, kScatterNd),
                                          scatterRow(kB8, kU32, kOthers, kScatterNd),
                                          scatterRow(kB8, kI32, kOthers, kScatterNd),
                                          scatterRow(kU32, kU32, kOthers, kScatterNd),
                                          scatterRow(kU32, kI32, kOthers, kScatterNd),
                                          scatterRow(kI32, kU32, kOthers, kScatterNd),
                                          scatterRow(kI32, kI32, kOthers, kScatterNd),
                                      });
    return table.validate(config);
}

Status validateNonZero(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table(
        "NonZero", true,
        {
            {{NYRA_DATATYPE_UFIXED_POINT_16}, NYRA_DATATYPE_INT_32, Label::kInt16, kInputRankOnly<4>},
            {{NYRA_DATATYPE_BOOL_8}, NYRA_DATATYPE_INT_32, Label::kOthers, kInputRankOnly<4>},
            {{NYRA_DATATYPE_BOOL_8}, NYRA_DATATYPE_UINT_32, Label::kOthers, kInputRankOnly<4>},
            {{NYRA_DATATYPE_FLOAT_16}, NYRA_DATATYPE_INT_32, Label::kFp16, kInputRankOnly<4>},
            {{NYRA_DATATYPE_UFIXED_POINT_8}, NYRA_DATATYPE_INT_32, Label::kInt8, kInputRankOnly<4>},
            {{NYRA_DATATYPE_UFIXED_POINT_8}, NYRA_DATATYPE_UINT_32, Label::kInt8, kInputRankOnly<4>},
        });
    return table.validate(config);
}

Status validateOneHot(const Nyra_OpConfig_t *config) {
    constexpr auto &kGoesOn = kOneHot<Abandon::kNextRow>;
    static const ValidatorTable table(
        "OneHot", false,
        {
            {{NYRA_DATATYPE_UINT_32}, NYRA_DATATYPE_UFIXED_POINT_8, Label::kOthers, kGoesOn},
            {{NYRA_DATATYPE_UINT_32}, NYRA_DATATYPE_SFIXED_POINT_8, Label::kOthers, kGoesOn},
            {{NYRA_DATATYPE_UINT_32}, NYRA_DATATYPE_UFIXED_POINT_16, Label::kOthers, kGoesOn},
            {{NYRA_DATATYPE_INT_32}, NYRA_DATATYPE_UFIXED_POINT_8, Label::kOthers, kGoesOn},
            {{NYRA_DATATYPE_INT_32}, NYRA_DATATYPE_SFIXED_POINT_8, Label::kOthers, kGoesOn},
            {{NYRA_DATATYPE_INT_32}, NYRA_DATATYPE_UFIXED_POINT_16, Label::kOthers, kGoesOn},
            {{NYRA_DATATYPE_UINT_32}, NYRA_DATATYPE_FLOAT_32, Label::kOthers, kGoesOn},
            {{NYRA_DATATYPE_INT_32}, NYRA_DATATYPE_FLOAT_32, Label::kOthers, kOneHot<Abandon::kNoCombination>},
        });
    return table.validate(config);
}

} // namespace nyra::validation
