// OneHot, Pack and Pad. OneHot's "on_value" and "off_value" must carry the output's data type; Pack's output
// is one rank above its input; Pad's fixed-point forms take an INT_32 or a FLOAT_32 "pad_constant_value" and
// its float forms a "scheme" of 0 to 3.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kU32 = NYRA_DATATYPE_UINT_32, kF16 = NYRA_DATATYPE_FLOAT_16,
                   kF32 = NYRA_DATATYPE_FLOAT_32, kSq8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kUq8 = NYRA_DATATYPE_UFIXED_POINT_8, kUq16 = NYRA_DATATYPE_UFIXED_POINT_16;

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

constexpr Step kPack[] = {
    rankWithin(in(0), 4), tensorKind(in(0)), kOutputStage, rankOneAboveInput(out(0)),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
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

Status validateOneHot(const Nyra_OpConfig_t *config) {
    constexpr auto &kGoesOn = kOneHot<Abandon::kNextRow>;
    static const ValidatorTable table("OneHot", false,
                                      {
                                          {{kU32}, kUq8, Label::kOthers, kGoesOn},
                                          {{kU32}, kSq8, Label::kOthers, kGoesOn},
                                          {{kU32}, kUq16, Label::kOthers, kGoesOn},
                                          {{kI32}, kUq8, Label::kOthers, kGoesOn},
                                          {{kI32}, kSq8, Label::kOthers, kGoesOn},
                                          {{kI32}, kUq16, Label::kOthers, kGoesOn},
                                          {{kU32}, kF32, Label::kOthers, kGoesOn},
                                          {{kI32}, kF32, Label::kOthers, kOneHot<Abandon::kNoCombination>},
                                      });
    return table.validate(config);
}

Status validatePack(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Pack", false,
                                      {
                                          sameTypeRow(kF16, Label::kFp16, kPack),
                                          sameTypeRow(kF32, Label::kFp16, kPack),
                                          sameTypeRow(kSq8, Label::kInt8, kPack),
                                          sameTypeRow(kUq8, Label::kInt8, kPack),
                                          sameTypeRow(kUq16, Label::kInt16, kPack),
                                      });
    return table.validate(config);
}

Status validatePad(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table(
        "Pad", false,
        {
            sameTypeRow(kUq8, Label::kInt8, kPadFixed<kI32, Abandon::kNextRow, true>),
            sameTypeRow(kUq8, Label::kInt8, kPadFixed<kF32, Abandon::kNextRow, true>),
            sameTypeRow(kSq8, Label::kInt8, kPadFixed<kI32, Abandon::kNextRow, true>),
            sameTypeRow(kSq8, Label::kInt8, kPadFixed<kF32, Abandon::kNoCombination, true>),
            // The 16-bit forms take an updateable tensor.
            sameTypeRow(kUq16, Label::kInt16, kPadFixed<kI32, Abandon::kNextRow, false>),
            sameTypeRow(kUq16, Label::kInt16, kPadFixed<kF32, Abandon::kNoCombination, false>),
            sameTypeRow(kF16, Label::kFp16, kPadFloat),
            sameTypeRow(kF32, Label::kFp16, kPadFloat),
        });
    return table.validate(config);
}

} // namespace nyra::validation
