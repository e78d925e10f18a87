#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr ParamRule kAxis =
    scalarParam("axis", types({NYRA_DATATYPE_UINT_32})).valueRule(ValueRule::BelowInputRank).inSlot(0);
constexpr ParamRule kBeta = scalarParam("beta", types({NYRA_DATATYPE_FLOAT_32})).inSlot(1);

// The input's data type is not compared with the output's.
constexpr Step kSoftmaxCommon[] = {
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kAxis),
    param(kBeta),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameShapeOrDynamic(in(0), out(0)),
};

// The shared routine checked the axis when given; here it must be given.
bool axisPresent(Run &run) {
    const Nyra_Param_t *axis = findParamByName("axis", *run.config);
    validationLog(kLevelDebug, msg::kAxisPresent);
    nextOperand();
    if (axis == nullptr) return failMissing();
    validationLog(kLevelVerbose, msg::kValidatingParam, sectionName(), currentIndex(), orNull(axis->name));
    return true;
}

constexpr Step kSoftmax[] = {opType("Softmax"), routine(validateSoftmaxCommon)};
constexpr Step kLogSoftmax[] = {opType("LogSoftmax"), routine(validateSoftmaxCommon), section(kSectionParam),
                                count(countRange(1, 2)), compute(axisPresent)};

} // namespace

Status validateSoftmaxCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kSoftmaxCommon), config);
}

namespace ops {
const Description Softmax = describe(kSoftmax);
const Description LogSoftmax = describe(kLogSoftmax);
} // namespace ops

} // namespace nyra::corevalidation
