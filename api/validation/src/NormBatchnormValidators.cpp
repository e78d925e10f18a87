// Batchnorm: no parameters, rows over three inputs whose third is optional, input 0 of rank 1 to 4, a minimum
// DSP architecture where input 1 is 16-bit, and symmetric offsets on the second and third inputs.

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kS32 = NYRA_DATATYPE_SFIXED_POINT_32;

#define NYRA_BATCHNORM_HEAD rankRange(in(0), 1, 4), tensorKind(in(0))
#define NYRA_BATCHNORM_TAIL                                                                                            \
    tensorKind(in(1)), tensorKind(in(2)), kOutputStage, rankAtMost(out(0), 4), tensorKind(out(0)), kQuantStage
constexpr Step kPlain[] = {NYRA_BATCHNORM_HEAD, NYRA_BATCHNORM_TAIL, kParamStage};
constexpr Step kBiasOffset[] = {NYRA_BATCHNORM_HEAD, NYRA_BATCHNORM_TAIL, symmetricOffset(in(2)), kParamStage};
constexpr Step kArchScaleOffset[] = {NYRA_BATCHNORM_HEAD, archAtLeast(73), NYRA_BATCHNORM_TAIL, symmetricOffset(in(1)),
                                     kParamStage};
constexpr Step kArchBothOffsets[] = {NYRA_BATCHNORM_HEAD,    archAtLeast(73),        NYRA_BATCHNORM_TAIL,
                                     symmetricOffset(in(1)), symmetricOffset(in(2)), kParamStage};
#undef NYRA_BATCHNORM_HEAD
#undef NYRA_BATCHNORM_TAIL

Row row(uint32_t in0, uint32_t in1, uint32_t in2, uint32_t out0, Label label, std::span<const Step> program,
        Abandon onMismatch) {
    return {{in0, in1}, out0, label, program, 2, in2, onMismatch};
}

} // namespace

Status validateBatchnorm(const Nyra_OpConfig_t *config) {
    constexpr Abandon kNext = Abandon::kNextRow, kNone = Abandon::kNoCombination;
    static const ValidatorTable table("Batchnorm", true,
                                      {
                                          row(kF16, kF16, kF16, kF16, Label::kFp16, kPlain, kNext),
                                          row(kF32, kF32, kF32, kF32, Label::kFp16, kPlain, kNone),
                                          row(kU16, kU8, kU8, kU16, Label::kInt16, kPlain, kNext),
                                          row(kU16, kU8, kS32, kU16, Label::kInt16, kBiasOffset, kNext),
                                          row(kU16, kU16, kU8, kU16, Label::kInt16, kArchScaleOffset, kNext),
                                          row(kU16, kU16, kS32, kU16, Label::kInt16, kArchBothOffsets, kNext),
                                          row(kU16, kS16, kU8, kU16, Label::kInt16, kArchScaleOffset, kNext),
                                          row(kU16, kS16, kS32, kU16, Label::kInt16, kArchBothOffsets, kNone),
                                          row(kU8, kU8, kU8, kU8, Label::kInt8, kPlain, kNext),
                                          row(kU8, kU8, kS32, kU8, Label::kInt8, kBiasOffset, kNext),
                                          row(kS8, kS8, kS8, kS8, Label::kInt8, kPlain, kNone),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
