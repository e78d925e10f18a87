// Core validators of the quantization family: Quantize, Dequantize and Convert, which change a tensor's
// element type or encoding.

#include "IndexScans.h"
#include "RunOperands.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr TypeList kFloat32 = types({NYRA_DATATYPE_FLOAT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

// ---- Convert ----

// Without dynamic dimensions the static messages name the output first.
bool convertShapes(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    if (hasAnyDynamicDimension(i0) || hasAnyDynamicDimension(o0)) return checkSameDynamicShape(i0, o0);
    return checkSameShape(o0, i0);
}

bool writableByApp(const Nyra_Tensor_t &t) {
    return body(t).type == NYRA_TENSOR_TYPE_APP_WRITE || body(t).type == NYRA_TENSOR_TYPE_APP_READWRITE;
}

bool dynamicDataFlag(const Run &run, uint8_t slot, const Nyra_Tensor_t &t, const char *message) {
    const Nyra_Param_t *p = run.params[slot];
    if (p == nullptr || p->scalarParam.bool8Value == 0 || writableByApp(t)) return true;
    validationLog(kLevelError, message, static_cast<uint32_t>(body(t).type));
    return false;
}

bool dynamicInputData(Run &run) {
    return dynamicDataFlag(run, 0, input(run, 0), msg::kDynamicInputData);
}
bool dynamicOutputData(Run &run) {
    return dynamicDataFlag(run, 1, output(run, 0), msg::kDynamicOutputData);
}

constexpr ParamRule kDynamicInput = scalarParam("dynamic_input_data", kBool).inSlot(0);
constexpr ParamRule kDynamicOutput = scalarParam("dynamic_output_data", kBool).inSlot(1);

constexpr Step kConvert[] = {
    opType("Convert"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(convertShapes),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kDynamicInput),
    compute(dynamicInputData),
    param(kDynamicOutput),
    compute(dynamicOutputData),
    found(),
};

// ---- Dequantize ----

constexpr TypeList kFixedPoint =
    types({NYRA_DATATYPE_SFIXED_POINT_4, NYRA_DATATYPE_UFIXED_POINT_4, NYRA_DATATYPE_SFIXED_POINT_8,
           NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_SFIXED_POINT_16,
           NYRA_DATATYPE_SFIXED_POINT_32, NYRA_DATATYPE_UFIXED_POINT_32});

constexpr Step kDequantize[] = {
    opType("Dequantize"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    checkType(in(0), kFixedPoint),
    rankNotZero(in(0)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    warnType(out(0), types({NYRA_DATATYPE_FLOAT_32})),
    sameShape(in(0), out(0)),
};

constexpr Step kQuantize[] = {
    opType("Quantize"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    warnType(in(0), kFloat32),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(counts({0})),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    checkType(out(0), types({NYRA_DATATYPE_SFIXED_POINT_4, NYRA_DATATYPE_UFIXED_POINT_4, NYRA_DATATYPE_SFIXED_POINT_8,
                             NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_SFIXED_POINT_16,
                             NYRA_DATATYPE_UFIXED_POINT_32, NYRA_DATATYPE_SFIXED_POINT_32})),
    sameShape(out(0), in(0)),
};

} // namespace

namespace ops {
const Description Convert = describe(kConvert);
const Description Dequantize = describe(kDequantize);
const Description Quantize = describe(kQuantize);
} // namespace ops

} // namespace nyra::corevalidation
