// Resize, ResizeBilinear and ResizeNearestNeighbor: input 0 and output 0 of one
// data type. Resize bounds the ranks by 5 and ties "nearest_mode" to
// "transformation_mode"; the 16-bit unsigned form of Resize and of the
// nearest-neighbour op takes an updateable input that keeps the output's scale
// and offset, and an updateable output; ResizeBilinear alone has a 16-bit
// signed form. ExtractGlimpse checks no rank.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kResize[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)),   kQuantStage,       kParamStage,  resizeNearestMode(),
};
constexpr Step kResizeUpdateable[] = {
    rankAtMost(in(0), 5), staticOnly(in(0)),     quantEqualIfInputUpdateable(),
    kOutputStage,         rankAtMost(out(0), 5), staticOnly(out(0)),
    kQuantStage,          kParamStage,           resizeNearestMode(),
};
constexpr Step kPlain[] = {tensorKind(in(0)), kOutputStage, tensorKind(out(0)), kQuantStage, kParamStage};
constexpr Step kUpdateable[] = {
    staticOnly(in(0)), quantEqualIfInputUpdateable(), kOutputStage, staticOnly(out(0)), kQuantStage, kParamStage,
};

// The rows every resize op has, the 16-bit signed one where the op has it.
std::vector<Row> resizeRows(std::span<const Step> plain, std::span<const Step> u16, bool signed16) {
    std::vector<Row> rows = {
        sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, plain),
        sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, plain),
        sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, u16),
    };
    if (signed16) rows.push_back(sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_16, Label::kInt16, plain));
    rows.push_back(sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, plain));
    rows.push_back(sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, plain));
    return rows;
}

constexpr Step kGlimpse[] = {tensorKind(in(0)),  tensorKind(in(1)), kOutputStage,
                             tensorKind(out(0)), kQuantStage,       kParamStage};

} // namespace

Status validateResize(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Resize", false, resizeRows(kResize, kResizeUpdateable, false));
    return table.validate(config);
}

Status validateResizeBilinear(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ResizeBilinear", false, resizeRows(kPlain, kPlain, true));
    return table.validate(config);
}

Status validateResizeNearestNeighbor(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ResizeNearestNeighbor", false, resizeRows(kPlain, kUpdateable, false));
    return table.validate(config);
}

Status validateExtractGlimpse(const Nyra_OpConfig_t *config) {
    constexpr uint32_t kF32 = NYRA_DATATYPE_FLOAT_32, kF16 = NYRA_DATATYPE_FLOAT_16,
                       kUq8 = NYRA_DATATYPE_UFIXED_POINT_8, kUq16 = NYRA_DATATYPE_UFIXED_POINT_16;
    static const ValidatorTable table("ExtractGlimpse", false,
                                      {
                                          {{kUq8, kF32}, kUq8, Label::kInt8, kGlimpse},
                                          {{kUq16, kF32}, kUq16, Label::kInt16, kGlimpse},
                                          {{kF16, kF16}, kF16, Label::kFp16, kGlimpse},
                                          {{kF32, kF32}, kF32, Label::kFp16, kGlimpse},
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
