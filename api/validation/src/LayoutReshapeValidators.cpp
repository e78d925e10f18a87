// Reshape and Squeeze. Reshape takes no parameters, ranks 1 to 5, an optional
// INT_32 shape input, and three forms that allow an updateable input keeping
// the output's scale and offset or dynamic shapes that regroup into each other;
// Squeeze bounds the ranks by 5 and lets its 16-bit unsigned form carry dynamic
// sizes on the third and second axes from the end.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kStandard[] = {
    rankWithin(in(0), 5),  tensorKind(in(0)),  tensorKind(in(1)), kOutputStage,
    rankWithin(out(0), 5), tensorKind(out(0)), kQuantStage,       kParamStage,
};
constexpr Step kQuantized16[] = {
    rankWithin(in(0), 5), tensorKind(in(1)), quantEqualIfInputUpdateable(),
    shapeAgreement(),     kOutputStage,      rankWithin(out(0), 5),
    kQuantStage,          kParamStage,
};
constexpr Step kDynamic8[] = {
    rankWithin(in(0), 5),  updateableOnly(in(0)),  tensorKind(in(1)), shapeAgreement(), kOutputStage,
    rankWithin(out(0), 5), updateableOnly(out(0)), kQuantStage,       kParamStage,
};
constexpr Step kQuantized8[] = {
    rankWithin(in(0), 5), staticOnly(in(0)),     staticOnly(in(1)),  quantEqualIfInputUpdateable(),
    kOutputStage,         rankWithin(out(0), 5), staticOnly(out(0)), kQuantStage,
    kParamStage,
};

// Every row names the shape input; a present one of another type passes on,
// except from the last row of a label, which refuses.
Row reshape(uint32_t in, uint32_t out, Label label, std::span<const Step> program, bool lastOfLabel) {
    return {
        {in}, out, label, program, 1, NYRA_DATATYPE_INT_32, lastOfLabel ? Abandon::kNoCombination : Abandon::kNextRow};
}

constexpr Step kSqueeze[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr uint32_t kThirdAndSecondFromEnd[] = {3, 2};
constexpr Step kSqueezeDynamic[] = {
    dynamicAxes(in(0), kThirdAndSecondFromEnd),
    rankAtMost(in(0), 5),
    updateableOnly(in(0)),
    dynamicAxes(out(0), kThirdAndSecondFromEnd),
    kOutputStage,
    rankAtMost(out(0), 5),
    updateableOnly(out(0)),
    kQuantStage,
    kParamStage,
};

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kUq16 = NYRA_DATATYPE_UFIXED_POINT_16,
                   kSq16 = NYRA_DATATYPE_SFIXED_POINT_16, kU8 = NYRA_DATATYPE_UINT_8,
                   kUq8 = NYRA_DATATYPE_UFIXED_POINT_8, kSq8 = NYRA_DATATYPE_SFIXED_POINT_8, kB8 = NYRA_DATATYPE_BOOL_8,
                   kU32 = NYRA_DATATYPE_UINT_32, kI32 = NYRA_DATATYPE_INT_32;

} // namespace

Status validateReshape(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Reshape", true,
                                      {
                                          reshape(kF16, kF16, Label::kFp16, kStandard, true),
                                          reshape(kUq16, kUq16, Label::kInt16, kQuantized16, false),
                                          reshape(kSq16, kSq16, Label::kInt16, kStandard, true),
                                          reshape(kU8, kU8, Label::kInt8, kDynamic8, false),
                                          reshape(kUq8, kUq8, Label::kInt8, kQuantized8, false),
                                          reshape(kSq8, kUq8, Label::kInt8, kStandard, false),
                                          reshape(kSq8, kSq8, Label::kInt8, kStandard, true),
                                          reshape(kB8, kB8, Label::kOthers, kStandard, false),
                                          reshape(kU32, kU32, Label::kOthers, kStandard, false),
                                          reshape(kI32, kI32, Label::kOthers, kStandard, false),
                                          reshape(kF32, kUq8, Label::kOthers, kStandard, false),
                                          reshape(kF32, kSq8, Label::kOthers, kStandard, false),
                                          reshape(kF32, kF32, Label::kOthers, kStandard, true),
                                      });
    return table.validate(config);
}

Status validateSqueeze(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Squeeze", false,
                                      {
                                          sameTypeRow(kF16, Label::kFp16, kSqueeze),
                                          sameTypeRow(kF32, Label::kFp16, kSqueeze),
                                          sameTypeRow(kUq16, Label::kInt16, kSqueezeDynamic),
                                          sameTypeRow(kU8, Label::kInt8, kSqueeze),
                                          sameTypeRow(kUq8, Label::kInt8, kSqueeze),
                                          sameTypeRow(kSq8, Label::kInt8, kSqueeze),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
