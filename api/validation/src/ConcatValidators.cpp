// Concat: input 0 and output 0 of one data type, rank at most 5. The unsigned fixed-point rows admit one
// dynamic axis, the second from the end, with the output flagged as input 0 is; the others only static,
// non-updateable tensors. Pack: the output one rank above its input.

#include "nyra/validation/ShapeRules.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kPlain[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr uint32_t kSecondFromEnd[] = {2};
constexpr Step kDynamicAxis[] = {
    dynamicAxes(in(0), kSecondFromEnd),
    rankAtMost(in(0), 5),
    dynamicAxes(out(0), kSecondFromEnd),
    dynamicMatch(in(0)),
    kOutputStage,
    rankAtMost(out(0), 5),
    kQuantStage,
    kParamStage,
};

Row same(uint32_t type, Label label, std::span<const Step> program = kPlain) {
    return {{type}, type, label, program};
}

constexpr Step kPack[] = {
    rankWithin(in(0), 4), tensorKind(in(0)), kOutputStage, rankOneAboveInput(out(0)),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};

} // namespace

Status validateConcat(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Concat", false,
                                      {
                                          same(NYRA_DATATYPE_FLOAT_16, Label::kFp16),
                                          same(NYRA_DATATYPE_FLOAT_32, Label::kFp16),
                                          same(NYRA_DATATYPE_INT_32, Label::kOthers),
                                          same(NYRA_DATATYPE_UINT_32, Label::kOthers),
                                          same(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8),
                                          same(NYRA_DATATYPE_SFIXED_POINT_16, Label::kInt16),
                                          same(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kDynamicAxis),
                                          same(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kDynamicAxis),
                                          same(NYRA_DATATYPE_BOOL_8, Label::kOthers),
                                      });
    return table.validate(config);
}

Status validatePack(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Pack", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kPack),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kPack),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kPack),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kPack),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kPack),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
