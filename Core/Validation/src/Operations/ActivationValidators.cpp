#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr TypeList kFloat32 = types({NYRA_DATATYPE_FLOAT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

constexpr ParamRule kMinValue = scalarParam("min_value", kFloat32).required().inSlot(0);
constexpr ParamRule kMaxValue = scalarParam("max_value", kFloat32).required().inSlot(1);
constexpr ParamRule kDetectNegative = scalarParam("detect_negative", kBool);
constexpr ParamRule kDetectPositive = scalarParam("detect_positive", kBool);

// Equal bounds pass; a NaN on either side does not.
bool minNotAboveMax(Run &run) {
    const float lo = run.params[0]->scalarParam.floatValue;
    const float hi = run.params[1]->scalarParam.floatValue;
    if (hi >= lo) return true;
    validationLog(kLevelError, msg::kReluMinMaxOrder, static_cast<double>(lo), static_cast<double>(hi));
    return false;
}

#define NYRA_ACTIVATION(X)                                                                                             \
    constexpr Step k##X[] = {opType(#X), routine(validateActivationIoCommon), section(kSectionParam), noParams()};
NYRA_ACTIVATION(Relu1)
NYRA_ACTIVATION(Relu6)
NYRA_ACTIVATION(Sigmoid)
NYRA_ACTIVATION(Tanh)
NYRA_ACTIVATION(Gelu)
NYRA_ACTIVATION(HardSwish)
#undef NYRA_ACTIVATION

// The operands once more, for the dense-or-sparse rule; their count was tested by the shared routine.
constexpr Step kRelu[] = {
    opType("Relu"),
    routine(validateActivationIoCommon),
    section(kSectionParam),
    noParams(),
    section(kSectionInput),
    tensor(in(0)),
    section(kSectionOutput),
    tensor(out(0)),
    denseOrSparse(in(0), out(0)),
};

constexpr Step kReluMinMax[] = {
    opType("ReluMinMax"),    routine(validateActivationIoCommon),
    section(kSectionParam),  count(counts({2})),
    param(kMinValue),        param(kMaxValue),
    compute(minNotAboveMax),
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

constexpr Step kIsInf[] = {
    opType("IsInf"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    checkType(in(0), types({NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_16})),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kDetectNegative),
    param(kDetectPositive),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    checkType(out(0), kBool),
    sameShape(in(0), out(0)),
};

} // namespace

namespace ops {
#define NYRA_DESCRIBE(X) const Description X = describe(k##X);
NYRA_DESCRIBE(Gelu)
NYRA_DESCRIBE(HardSwish)
NYRA_DESCRIBE(IsInf)
NYRA_DESCRIBE(Quantize)
NYRA_DESCRIBE(Relu)
NYRA_DESCRIBE(Relu1)
NYRA_DESCRIBE(Relu6)
NYRA_DESCRIBE(ReluMinMax)
NYRA_DESCRIBE(Sigmoid)
NYRA_DESCRIBE(Tanh)
#undef NYRA_DESCRIBE
} // namespace ops

} // namespace nyra::corevalidation
