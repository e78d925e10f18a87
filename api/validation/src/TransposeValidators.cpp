// Transpose: input 0 and output 0 of one data type, rank at most 5, with a
// data-type rule at rank 5. The unsigned fixed-point forms let the last three
// axes be dynamic and take an updateable input keeping the output's scale and
// offset, in two orders of their checks.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kStandard[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
template <uint32_t allowBool>
constexpr Step kRuled[] = {
    transposeTypeRule(allowBool), rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage,
    rankAtMost(out(0), 5),        tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr uint32_t kLastThree[] = {3, 2, 1};
// UFIXED_POINT_16: the data-type rule first, the quantization equality before
// the output's dynamic axes.
constexpr Step kOrderA[] = {
    transposeTypeRule(),
    dynamicAxes(in(0), kLastThree),
    rankAtMost(in(0), 5),
    quantEqualIfInputUpdateable(),
    dynamicAxes(out(0), kLastThree),
    kOutputStage,
    rankAtMost(out(0), 5),
    kQuantStage,
    kParamStage,
};
// UFIXED_POINT_8: the input's dynamic axes first, the output's before the
// quantization equality.
constexpr Step kOrderB[] = {
    dynamicAxes(in(0), kLastThree),
    transposeTypeRule(),
    rankAtMost(in(0), 5),
    dynamicAxes(out(0), kLastThree),
    quantEqualIfInputUpdateable(),
    kOutputStage,
    rankAtMost(out(0), 5),
    kQuantStage,
    kParamStage,
};

} // namespace

Status validateTranspose(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Transpose", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kStandard),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kOrderA),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_16, Label::kInt16, kRuled<0>),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kOrderB),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kRuled<0>),
                                          sameTypeRow(NYRA_DATATYPE_BOOL_8, Label::kOthers, kRuled<1>),
                                          sameTypeRow(NYRA_DATATYPE_UINT_32, Label::kOthers, kRuled<0>),
                                          sameTypeRow(NYRA_DATATYPE_INT_32, Label::kOthers, kRuled<0>),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kOthers, kStandard),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
