// StridedSlice: input 0 and output 0 of one data type and rank at most 5. The
// 16-bit fixed-point forms let the second axis from the end be dynamic; they
// and the 8-bit unsigned fixed-point form take an updateable input that keeps
// the output's scale and offset, and an updateable output. Pad: the fixed-point forms take an INT_32 or a
// FLOAT_32 "pad_constant_value", the float forms a "scheme" of 0 to 3.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kPlain[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr uint32_t kSecondFromEnd[] = {2};
constexpr Step kDynamic[] = {
    dynamicAxes(in(0), kSecondFromEnd),
    rankAtMost(in(0), 5),
    quantEqualIfInputUpdateable(),
    dynamicAxes(out(0), kSecondFromEnd),
    kOutputStage,
    rankAtMost(out(0), 5),
    kQuantStage,
    kParamStage,
};
constexpr Step kUpdateable[] = {
    rankAtMost(in(0), 5), staticOnly(in(0)),     quantEqualIfInputUpdateable(),
    kOutputStage,         rankAtMost(out(0), 5), staticOnly(out(0)),
    kQuantStage,          kParamStage,
};

// The fixed-point forms: an INT_32 constant value, else the group's FLOAT_32 form.
template <uint32_t valueType, Abandon onFail, bool updateable>
constexpr Step kPadFixed[] = {
    rankAtMost(in(0), 5), updateable ? tensorKind(in(0)) : staticOnly(in(0)),   rankAtMost(out(0), 5),
    kOutputStage,         updateable ? tensorKind(out(0)) : staticOnly(out(0)), kQuantStage,
    kParamStage,          paramOfType("pad_constant_value", valueType, onFail),
};
constexpr Step kPadFloat[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)), rankAtMost(out(0), 4), kOutputStage,
    tensorKind(out(0)),   kQuantStage,       kParamStage,           padScheme(),
};

} // namespace

Status validateStridedSlice(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("StridedSlice", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kPlain),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kPlain),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kDynamic),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_16, Label::kInt16, kDynamic),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kUpdateable),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kPlain),
                                          sameTypeRow(NYRA_DATATYPE_UINT_8, Label::kInt8, kPlain),
                                          sameTypeRow(NYRA_DATATYPE_INT_32, Label::kOthers, kPlain),
                                      });
    return table.validate(config);
}

Status validatePad(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table(
        "Pad", false,
        {
            sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8,
                        kPadFixed<NYRA_DATATYPE_INT_32, Abandon::kNextRow, true>),
            sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8,
                        kPadFixed<NYRA_DATATYPE_FLOAT_32, Abandon::kNextRow, true>),
            sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8,
                        kPadFixed<NYRA_DATATYPE_INT_32, Abandon::kNextRow, true>),
            sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8,
                        kPadFixed<NYRA_DATATYPE_FLOAT_32, Abandon::kNoCombination, true>),
            // The 16-bit forms take an updateable tensor.
            sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16,
                        kPadFixed<NYRA_DATATYPE_INT_32, Abandon::kNextRow, false>),
            sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16,
                        kPadFixed<NYRA_DATATYPE_FLOAT_32, Abandon::kNoCombination, false>),
            sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kPadFloat),
            sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kPadFloat),
        });
    return table.validate(config);
}

} // namespace nyra::validation
