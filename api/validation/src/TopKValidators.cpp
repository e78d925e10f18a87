// TopK: values of the input's data type on output 0, 32-bit indices on output 1, a parameter "k". The
// quantized forms keep input 0's scale and offset on output 0; the 8-bit unsigned form with unsigned indices
// compares them before the output checks and whatever output 0's kind and encoding.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

// The output-stage line opens output 0's checks and again output 1's.
constexpr Step kPlain[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)),  kOutputStage, rankAtMost(out(0), 4), tensorKind(out(0)),
    kOutputStage,         tensorKind(out(1)), kQuantStage,  kParamStage,           requireK(),
};
constexpr Step kQuantized[] = {
    rankAtMost(in(0), 4),     tensorKind(in(0)), kOutputStage,       rankAtMost(out(0), 4),
    tensorKind(out(0)),       kOutputStage,      tensorKind(out(1)), kQuantStage,
    sameQuantization(out(0)), kParamStage,       requireK(),
};
constexpr Step kEarlyQuantized[] = {
    rankAtMost(in(0), 4),  tensorKind(in(0)),  quantEqual(out(0)), kOutputStage,
    rankAtMost(out(0), 4), tensorKind(out(0)), kOutputStage,       tensorKind(out(1)),
    kQuantStage,           kParamStage,        requireK(),
};

Row values(uint32_t type, uint32_t indices, Label label, std::span<const Step> program) {
    Row r{{type}, type, label, program};
    r.outputs = {indices};
    return r;
}

} // namespace

Status validateTopK(const Nyra_OpConfig_t *config) {
    constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kU32 = NYRA_DATATYPE_UINT_32;
    static const ValidatorTable table("TopK", false,
                                      {
                                          values(NYRA_DATATYPE_SFIXED_POINT_8, kI32, Label::kInt8, kQuantized),
                                          values(NYRA_DATATYPE_SFIXED_POINT_8, kU32, Label::kInt8, kQuantized),
                                          values(NYRA_DATATYPE_UFIXED_POINT_8, kI32, Label::kInt8, kQuantized),
                                          values(NYRA_DATATYPE_UFIXED_POINT_8, kU32, Label::kInt8, kEarlyQuantized),
                                          values(NYRA_DATATYPE_UFIXED_POINT_16, kI32, Label::kInt16, kQuantized),
                                          values(NYRA_DATATYPE_UFIXED_POINT_16, kU32, Label::kInt16, kQuantized),
                                          values(NYRA_DATATYPE_INT_32, kI32, Label::kOthers, kPlain),
                                          values(NYRA_DATATYPE_INT_32, kU32, Label::kOthers, kPlain),
                                          values(NYRA_DATATYPE_FLOAT_16, kI32, Label::kFp16, kPlain),
                                          values(NYRA_DATATYPE_FLOAT_16, kU32, Label::kFp16, kPlain),
                                          values(NYRA_DATATYPE_FLOAT_32, kI32, Label::kFp16, kPlain),
                                          values(NYRA_DATATYPE_FLOAT_32, kU32, Label::kFp16, kPlain),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
