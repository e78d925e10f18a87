// BatchToSpace: input and output of one data type, the tensor-form rule on both and, in the quantized rows,
// the output keeping input 0's scale and offset.

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr Step kQuantized[] = {tensorKind(in(0)),        kOutputStage, tensorKind(out(0)), kQuantStage,
                               sameQuantization(out(0)), kParamStage};
constexpr Step kFloat[] = {tensorKind(in(0)), kOutputStage, tensorKind(out(0)), kQuantStage, kParamStage};

Row same(uint32_t type, Label label, std::span<const Step> program) {
    return {{type}, type, label, program};
}

} // namespace

Status validateBatchToSpace(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("BatchToSpace", false,
                                      {
                                          same(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kQuantized),
                                          same(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kFloat),
                                          same(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kQuantized),
                                          same(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kQuantized),
                                          same(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kFloat),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
