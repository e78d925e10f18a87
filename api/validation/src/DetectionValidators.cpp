// The detection heads and grid sampling: DetectionOutput, GridSample, MultiClassNms and NonMaxSuppression.
// None limits a rank except GridSample; their rows fix the data types of every operand they name, optional
// ones included.

#include "log/ApiLog.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kI32 = NYRA_DATATYPE_INT_32, kUI32 = NYRA_DATATYPE_UINT_32;

// ---- DetectionOutput: every operand's kind, the output-stage line before each output ----------------------

constexpr Step kDetectionProgram[] = {
    tensorKind(in(0)),  tensorKind(in(1)),  tensorKind(in(2)), kOutputStage,       tensorKind(out(0)),
    kOutputStage,       tensorKind(out(1)), kOutputStage,      tensorKind(out(2)), kOutputStage,
    tensorKind(out(3)), kQuantStage,        kParamStage,
};

Row detectionRow(uint32_t in0, uint32_t in1, Label label) {
    return {{in0, in1, in1}, in0, label, kDetectionProgram, kNoOptional, 0, Abandon::kNextRow, {kF32, kI32, kUI32}};
}

// ---- GridSample: the grid and the output of input 0's type, ranks limited per precision --------------------

#define NYRA_GRID_PROGRAM(L)                                                                                           \
    rankAtMost(in(0), L), tensorKind(in(0)), rankAtMost(in(1), L), tensorKind(in(1)), rankAtMost(out(0), L),           \
        kOutputStage, tensorKind(out(0)), kQuantStage, kParamStage
constexpr Step kGridFixedPoint[] = {NYRA_GRID_PROGRAM(5)};
constexpr Step kGridFloat[] = {NYRA_GRID_PROGRAM(4)};
#undef NYRA_GRID_PROGRAM

Row gridRow(uint32_t type, Label label, std::span<const Step> program) {
    return {{type, type}, type, label, program};
}

// ---- MultiClassNms: six groups of seven rows over the optional input 2 and output 4 -----------------------

constexpr Step kMultiClassNmsProgram[] = {
    tensorKind(in(0)),  tensorKind(in(1)),  tensorKind(in(2)),  kOutputStage,       tensorKind(out(0)),
    kOutputStage,       tensorKind(out(1)), kOutputStage,       tensorKind(out(2)), kOutputStage,
    tensorKind(out(3)), kOutputStage,       tensorKind(out(4)), kQuantStage,        kParamStage,
};

Row multiClassNmsRow(uint32_t in0, uint32_t in1, uint32_t further, Label label, Abandon onMismatch) {
    return {{in0, in1},
            kF32,
            label,
            kMultiClassNmsProgram,
            kNoOptional,
            0,
            Abandon::kNextRow,
            {in1, kI32, kUI32},
            {{in(2), further, onMismatch}, {out(4), further, onMismatch}}};
}

std::vector<Row> multiClassNmsRows() {
    constexpr Abandon kNext = Abandon::kNextRow, kNone = Abandon::kNoCombination;
    std::vector<Row> rows = {
        multiClassNmsRow(kF32, kF16, kF32, Label::kFp16, kNext),
        multiClassNmsRow(kF32, kF32, kF32, Label::kFp16, kNone),
    };
    constexpr uint32_t kFurther[] = {kU8, kS8, kU16, kS16, kUI32, kI32, kF32};
    struct Group {
        uint32_t in0, in1;
        Label label;
    };
    constexpr Group kGroups[] = {{kU8, kU16, Label::kInt16}, {kU16, kU16, Label::kInt16}, {kF32, kU16, Label::kInt16},
                                 {kU8, kU8, Label::kInt8},   {kU16, kU8, Label::kInt8},   {kF32, kU8, Label::kInt8}};
    for (size_t g = 0; g < std::size(kGroups); ++g) {
        // The last row of a precision ends the search when its optional operands refuse it.
        const bool lastOfLabel = g + 1 == std::size(kGroups) || kGroups[g + 1].label != kGroups[g].label;
        for (size_t k = 0; k < std::size(kFurther); ++k) {
            const bool last = lastOfLabel && k + 1 == std::size(kFurther);
            rows.push_back(
                multiClassNmsRow(kGroups[g].in0, kGroups[g].in1, kFurther[k], kGroups[g].label, last ? kNone : kNext));
        }
    }
    return rows;
}

// ---- NonMaxSuppression: an optional count output of UINT_32 ------------------------------------------------

constexpr Step kNmsProgram[] = {
    tensorKind(in(0)), tensorKind(in(1)),  kOutputStage, tensorKind(out(0)),
    kOutputStage,      tensorKind(out(1)), kQuantStage,  kParamStage,
};

Row nmsRow(uint32_t in0, uint32_t in1, Label label, Abandon onMismatch) {
    return {{in0, in1}, kI32, label, kNmsProgram, kNoOptional, 0, Abandon::kNextRow, {}, {{out(1), kUI32, onMismatch}}};
}

} // namespace

Status validateDetectionOutput(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("DetectionOutput", false,
                                      {
                                          detectionRow(kU8, kF32, Label::kInt8),
                                          detectionRow(kU8, kU16, Label::kInt8),
                                          detectionRow(kU8, kU8, Label::kInt8),
                                          detectionRow(kU16, kF32, Label::kInt16),
                                          detectionRow(kU16, kU16, Label::kInt16),
                                          detectionRow(kU16, kU8, Label::kInt16),
                                          detectionRow(kF16, kF16, Label::kFp16),
                                          detectionRow(kF32, kF32, Label::kFp16),
                                      });
    return table.validate(config);
}

Status validateGridSample(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("GridSample", false,
                                      {
                                          gridRow(kU8, Label::kInt8, kGridFixedPoint),
                                          gridRow(kU16, Label::kInt16, kGridFixedPoint),
                                          gridRow(kF16, Label::kFp16, kGridFloat),
                                          gridRow(kF32, Label::kFp16, kGridFloat),
                                      });
    return table.validate(config);
}

Status validateMultiClassNms(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("MultiClassNms", false, multiClassNmsRows());
    return table.validate(config);
}

Status validateNonMaxSuppression(const Nyra_OpConfig_t *config) {
    constexpr Abandon kNext = Abandon::kNextRow, kNone = Abandon::kNoCombination;
    static const ValidatorTable table("NonMaxSuppression", false,
                                      {
                                          nmsRow(kF16, kF16, Label::kFp16, kNext),
                                          nmsRow(kF32, kF32, Label::kFp16, kNone),
                                          nmsRow(kU8, kU16, Label::kInt16, kNext),
                                          nmsRow(kU16, kU16, Label::kInt16, kNext),
                                          nmsRow(kF32, kU16, Label::kInt16, kNone),
                                          nmsRow(kU8, kU8, Label::kInt8, kNext),
                                          nmsRow(kU16, kU8, Label::kInt8, kNext),
                                          nmsRow(kF32, kU8, Label::kInt8, kNone),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
