// ReduceMax, ReduceMean, ReduceMin and ReduceSum: input 0 and output 0 of one
// data type and rank at most 5, each op over its own set of data types.
// ReduceMean's unsigned fixed-point forms take updateable tensors; the float
// forms of ReduceMax and ReduceMin need "axes", one 4-byte element on a 5-D
// input. CumulativeSum: rank at most 4 (5 for its 8-bit form) and the data
// types of "axis", "exclusive" and "reverse".

#include "nyra/validation/DataMovementRules.h"
#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kPlain[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), rankAtMost(out(0), 5), kOutputStage,
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr Step kWithAxes[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), rankAtMost(out(0), 5), kOutputStage,
    tensorKind(out(0)),   kQuantStage,       kParamStage,           reduceAxes(),
};
constexpr Step kUpdateable[] = {
    rankAtMost(in(0), 5), staticOnly(in(0)), rankAtMost(out(0), 5), kOutputStage,
    staticOnly(out(0)),   kQuantStage,       kParamStage,
};

Row same(uint32_t type, Label label, std::span<const Step> program = kPlain) {
    return {{type}, type, label, program};
}

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kUq16 = NYRA_DATATYPE_UFIXED_POINT_16,
                   kSq16 = NYRA_DATATYPE_SFIXED_POINT_16, kUq8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kSq8 = NYRA_DATATYPE_SFIXED_POINT_8, kI32 = NYRA_DATATYPE_INT_32;

// ReduceMax without the INT_32 row, ReduceMin with it.
std::vector<Row> extremumRows(bool int32) {
    std::vector<Row> rows = {same(kF16, Label::kFp16, kWithAxes), same(kF32, Label::kFp16, kWithAxes),
                             same(kUq16, Label::kInt16), same(kUq8, Label::kInt8), same(kSq8, Label::kInt8)};
    if (int32) rows.push_back(same(kI32, Label::kOthers));
    return rows;
}

// ---- CumulativeSum ----

constexpr Step kCumulativeFirst[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)), rankAtMost(out(0), 4), kOutputStage,
    tensorKind(out(0)),   kQuantStage,       kParamStage,           custom(rules::cumulativeAxisValue, {}, 0),
};
constexpr Step kCumulativeLast[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)), rankAtMost(out(0), 4), kOutputStage,
    tensorKind(out(0)),   kQuantStage,       kParamStage,           custom(rules::cumulativeAxisValue, {}, 1),
};
template <uint32_t L>
constexpr Step kCumulativeInteger[] = {
    rankAtMost(in(0), L), tensorKind(in(0)), rankAtMost(out(0), L), kOutputStage,
    tensorKind(out(0)),   kQuantStage,       kParamStage,           custom(rules::cumulativeParamTypes, {}, 1),
};
constexpr Step kCumulativeInt32[] = {
    rankAtMost(in(0), 4),
    tensorKind(in(0)),
    kOutputStage,
    tensorKind(out(0)),
    kQuantStage,
    kParamStage,
    custom(rules::cumulativeParamTypes, {}, 1),
};

} // namespace

Status validateReduceMax(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ReduceMax", false, extremumRows(false));
    return table.validate(config);
}

Status validateReduceMean(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ReduceMean", false,
                                      {
                                          same(kF16, Label::kFp16),
                                          same(kF32, Label::kFp16),
                                          same(kUq16, Label::kInt16, kUpdateable),
                                          same(kSq16, Label::kInt16),
                                          same(kUq8, Label::kInt8, kUpdateable),
                                          same(kSq8, Label::kInt8),
                                      });
    return table.validate(config);
}

Status validateReduceMin(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ReduceMin", false, extremumRows(true));
    return table.validate(config);
}

Status validateReduceSum(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ReduceSum", false,
                                      {
                                          same(kF16, Label::kFp16),
                                          same(kF32, Label::kFp16),
                                          same(kUq16, Label::kInt16),
                                          same(kSq16, Label::kInt16),
                                          same(kUq8, Label::kInt8),
                                          same(kSq8, Label::kInt8),
                                          same(kI32, Label::kOthers),
                                      });
    return table.validate(config);
}

Status validateCumulativeSum(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table(
        "CumulativeSum", false,
        {
            {{NYRA_DATATYPE_FLOAT_16}, NYRA_DATATYPE_FLOAT_16, Label::kFp16, kCumulativeFirst},
            {{NYRA_DATATYPE_UFIXED_POINT_8}, NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kCumulativeInteger<5>},
            {{NYRA_DATATYPE_UFIXED_POINT_16}, NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kCumulativeInteger<4>},
            {{NYRA_DATATYPE_INT_32}, NYRA_DATATYPE_INT_32, Label::kOthers, kCumulativeInt32},
            {{NYRA_DATATYPE_FLOAT_32}, NYRA_DATATYPE_FLOAT_32, Label::kFp16, kCumulativeLast},
        });
    return table.validate(config);
}

} // namespace nyra::validation
