// SpaceToBatch and SpaceToDepth: input 0 and output 0 of one data type, no rank rule. SpaceToBatch's
// quantized forms keep input 0's scale and offset; SpaceToDepth's "mode", when given, is a UINT_32.
// DepthToSpace: one row per data type, no rank rule.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

// The scale and offset comparison comes after the output's own checks, so an updateable or dynamic
// output is refused before its quantization is looked at.
constexpr Step kBatchQuantized[] = {tensorKind(in(0)),        kOutputStage, tensorKind(out(0)), kQuantStage,
                                    sameQuantization(out(0)), kParamStage};
constexpr Step kBatchFloat[] = {tensorKind(in(0)), kOutputStage, tensorKind(out(0)), kQuantStage, kParamStage};

// A "mode" of another type passes on from a row that a later row of its label follows, else refuses.
template <Abandon onFail>
constexpr Step kDepth[] = {
    tensorKind(in(0)), kOutputStage, tensorKind(out(0)),
    kQuantStage,       kParamStage,  paramOfType("mode", NYRA_DATATYPE_UINT_32, onFail),
};

// The fixed-point rows of DepthToSpace use these steps too, so there the output may have a scale
// and offset of its own.
constexpr Step kNoRank[] = {tensorKind(in(0)), kOutputStage, tensorKind(out(0)), kQuantStage, kParamStage};

} // namespace

Status validateSpaceToBatch(const Nyra_OpConfig_t *config) {
    // The data types are all different, so at most one row opens and the order of the rows does
    // not affect the result.
    static const ValidatorTable table("SpaceToBatch", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kBatchQuantized),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kBatchFloat),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kBatchQuantized),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kBatchQuantized),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kBatchFloat),
                                      });
    return table.validate(config);
}

Status validateSpaceToDepth(const Nyra_OpConfig_t *config) {
    // References to the variable templates' static arrays, so the rows can keep viewing the steps
    // after this function returns.
    constexpr auto &kGoesOn = kDepth<Abandon::kNextRow>;
    constexpr auto &kRefuses = kDepth<Abandon::kNoCombination>;
    // A FLOAT_16 configuration with a "mode" of another type goes on past its row, but no later
    // row has its data type. It still ends in failure, only without the "None of the combinations
    // match" line that a refusing row logs.
    static const ValidatorTable table("SpaceToDepth", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kGoesOn),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kRefuses),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kRefuses),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kGoesOn),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kRefuses),
                                      });
    return table.validate(config);
}

Status validateDepthToSpace(const Nyra_OpConfig_t *config) {
    // Each row names input 0 and output 0 only. Further tensors neither keep a row from opening
    // nor get checked by these steps.
    static const ValidatorTable table(
        "DepthToSpace", false,
        {
            {{NYRA_DATATYPE_SFIXED_POINT_8}, NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kNoRank},
            {{NYRA_DATATYPE_UFIXED_POINT_8}, NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kNoRank},
            {{NYRA_DATATYPE_UFIXED_POINT_16}, NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kNoRank},
            {{NYRA_DATATYPE_FLOAT_16}, NYRA_DATATYPE_FLOAT_16, Label::kFp16, kNoRank},
            {{NYRA_DATATYPE_FLOAT_32}, NYRA_DATATYPE_FLOAT_32, Label::kFp16, kNoRank},
        });
    return table.validate(config);
}

} // namespace nyra::validation
