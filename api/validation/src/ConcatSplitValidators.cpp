// Split and UnPack: input 0 and output 0 of one data type, the other outputs unread except by UnPack's
// quantized forms, where every output keeps input 0's scale and offset.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kSplit[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr Step kUnPackFloat[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 4),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr Step kUnPackQuantized[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), quantEqualEveryOutput(), kOutputStage, tensorKind(out(0)),
    kQuantStage,          kParamStage,
};

} // namespace

Status validateSplit(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Split", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kSplit),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kSplit),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kSplit),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kSplit),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kSplit),
                                          sameTypeRow(NYRA_DATATYPE_INT_32, Label::kOthers, kSplit),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_32, Label::kOthers, kSplit),
                                          sameTypeRow(NYRA_DATATYPE_BOOL_8, Label::kOthers, kSplit),
                                      });
    return table.validate(config);
}

Status validateUnPack(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("UnPack", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kUnPackFloat),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kUnPackFloat),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kUnPackQuantized),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kUnPackQuantized),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kUnPackQuantized),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
