// ExpandDims and ExtractPatches: one data input and an output of its data type. ExpandDims bounds the ranks
// by 4 and 5 and lets its 16-bit fixed-point form carry dynamic sizes on the last two input and last three
// output axes; ExtractPatches wants rank 4 on both.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kExpandPlain[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr uint32_t kLastTwo[] = {2, 1};
constexpr uint32_t kLastThree[] = {3, 2, 1};
constexpr Step kExpandDynamic[] = {
    dynamicAxes(in(0), kLastTwo),    rankAtMost(in(0), 4), updateableOnly(in(0)),
    dynamicAxes(out(0), kLastThree), kOutputStage,         rankAtMost(out(0), 5),
    updateableOnly(out(0)),          kQuantStage,          kParamStage,
};

constexpr Step kPatches[] = {
    rankExactly(in(0), 4), tensorKind(in(0)), kOutputStage, rankExactly(out(0), 4),
    tensorKind(out(0)),    kQuantStage,       kParamStage,
};

} // namespace

Status validateExpandDims(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ExpandDims", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kExpandPlain),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kExpandPlain),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kExpandDynamic),
                                          sameTypeRow(NYRA_DATATYPE_UINT_8, Label::kInt8, kExpandPlain),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kExpandPlain),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kExpandPlain),
                                      });
    return table.validate(config);
}

Status validateExtractPatches(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ExtractPatches", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kPatches),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kPatches),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kPatches),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
