/*
 * Checks Argmax and Argmin, which differ here in nothing but the operator name. Their tables test
 * that name and then call validateArgReduceCommon, which runs the shared kArgReduce table on the
 * same config. That table goes through input, parameters and output in turn, so that reducedOutput
 * can finally work out the output shape from the input, the axis and keep_dims.
 */
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr ParamRule kAxis =
    scalarParam("axis", types({NYRA_DATATYPE_UINT_32})).required().valueRule(ValueRule::BelowInputRank).inSlot(0);
// Optional, so slot 1 may be null and has to be tested before it is read.
constexpr ParamRule kKeepDims = scalarParam("keep_dims", types({NYRA_DATATYPE_BOOL_8})).inSlot(1);

// The input's dimensions without the axis, or with 1 in its place when the dimensions are kept; a rank-1
// input always gives [1].
bool reducedOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t axis = run.params[0]->scalarParam.uint32Value;
    const bool keep = run.params[1] != nullptr && run.params[1]->scalarParam.bool8Value != 0;
    std::vector<uint32_t> expected;
    // Dropping the axis of a rank-1 input would leave an empty list, so this case is settled
    // apart, whatever keep_dims says.
    if (body(input).rank == 1) {
        expected.push_back(1);
    } else {
        // Input [2, 3, 4] with axis 1 gives [2, 4], or [2, 1, 4] when the dimensions are kept.
        for (uint32_t i = 0; i < body(input).rank; ++i) {
            if (i != axis) {
                expected.push_back(dimensionAt(input, i));
            } else if (keep) {
                expected.push_back(1);
            }
        }
    }
    // Whole lists are compared, so an output of the wrong rank fails here too.
    const std::vector<uint32_t> actual = dimensionsOf(output);
    if (actual == expected) return true;
    validationLog(kLevelError, msg::kArgOutputDims, dimensionsToString(expected).c_str(),
                  dimensionsToString(actual).c_str());
    return false;
}

constexpr Step kArgReduce[] = {
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 2)),
    param(kAxis),
    param(kKeepDims),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    warnType(out(0), types({NYRA_DATATYPE_INT_32, NYRA_DATATYPE_UINT_32})),
    compute(reducedOutput),
};

constexpr Step kArgmax[] = {opType("Argmax"), routine(validateArgReduceCommon)};
constexpr Step kArgmin[] = {opType("Argmin"), routine(validateArgReduceCommon)};

} // namespace

Status validateArgReduceCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kArgReduce), config);
}

namespace ops {
const Description Argmax = describe(kArgmax);
const Description Argmin = describe(kArgmin);
} // namespace ops

} // namespace nyra::corevalidation
