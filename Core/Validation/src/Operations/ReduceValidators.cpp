// The six reductions: one routine over the axes, "keep_dims" and the output shape, dynamic dimensions
// included; and CumulativeSum, the running sum along one axis.

#include "IndexScans.h"
#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});

constexpr CountSet kOne = counts({1});
constexpr const char *kSumSquare = "ReduceSumSquare";
enum Slot : uint8_t { kAxes, kKeep };

// "axes" is mandatory; on a rank-0 input (ReduceSumSquare only) it is only looked up. Its rank and length
// are judged before its data type.
bool reduceAxes(Run &run) {
    const uint32_t r = body(*run.tensor(in(0))).rank;
    const Nyra_Param_t *axes = lookup(run, "axes");
    nextOperand();
    if (axes == nullptr) return failMissing();
    validationLog(kLevelVerbose, msg::kValidatingParam, sectionName(), currentIndex(), orNull(axes->name));
    run.params[kAxes] = axes;
    run.found = 1;
    if (r == 0) return true;
    if (axes->paramType != NYRA_PARAMTYPE_TENSOR) {
        validationLog(kLevelError, msg::kParamNotTensor, orNull(axes->name), static_cast<uint32_t>(axes->paramType));
        return false;
    }
    const Nyra_Tensor_t &t = axes->tensorParam;
    if (body(t).type == NYRA_TENSOR_TYPE_NULL) {
        validationLog(kLevelError, msg::kParamNullMandatory, static_cast<uint32_t>(currentIndex()));
        return false;
    }
    if (!rankIs(t, 1)) return false;
    if (dimensionAt(t, 0) > r) {
        validationLog(kLevelError, msg::kReduceAxesDim, r, dimensionAt(t, 0));
        return false;
    }
    if (!checkDatatype(static_cast<uint32_t>(body(t).dataType), types({NYRA_DATATYPE_UINT_32}))) return false;
    if (!readValues(*axes, run.values[kAxes])) return false;
    const std::vector<uint32_t> values = valuesOf(run.values[kAxes]);
    return checkAxesValues(values.data(), static_cast<uint32_t>(values.size()), r);
}

bool reduceKeepDims(Run &run) {
    const Nyra_Param_t *keep = lookup(run, "keep_dims");
    if (keep == nullptr || paramCount(run.config) != 2) return true;
    if (!checkScalarParam(*keep, types({NYRA_DATATYPE_BOOL_8}))) return false;
    run.params[kKeep] = keep;
    ++run.found;
    return true;
}

// Counted from "axes" as given: on a rank-0 input nothing of it was read but its length.
uint32_t axesCount(const Run &run) {
    const Nyra_Tensor_t &t = run.params[kAxes]->tensorParam;
    if (run.params[kAxes]->paramType != NYRA_PARAMTYPE_TENSOR || body(t).rank == 0 || body(t).dimensions == nullptr)
        return 0;
    return dimensionAt(t, 0);
}

bool reduced(const Run &run, uint32_t i) {
    const ParamValues &axes = run.values[kAxes];
    for (uint64_t k = 0; k < axes.count(); ++k)
        if (axes.u32(k) == i) return true;
    return false;
}

// Output rank, then the walk over the input's dimensions: a kept dynamic dimension stays dynamic, a reduced
// one kept by "keep_dims" becomes a static 1, a reduced one without it disappears.
bool reduceOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    const bool keep = run.params[kKeep] != nullptr && run.params[kKeep]->scalarParam.bool8Value != 0;
    const uint32_t n = axesCount(run);
    int64_t expectedRank = r;
    if (!keep) {
        expectedRank = int64_t{r} - n;
        if (!sameText(configTypeName(run.config), kSumSquare) && expectedRank < 1) expectedRank = 1;
    }
    if (!rankIs(output, expectedRank)) return false;
    if (r == 0) return true;
    uint32_t j = 0;
    for (uint32_t i = 0; i < r; ++i) {
        const bool isReduced = reduced(run, i);
        if (isReduced && !keep) continue;
        // Every dimension reduced without keep_dims leaves the one output dimension uncompared.
        if (j >= body(output).rank) break;
        const bool dynamic = isDynamicDimension(input, i);
        if (dynamic && !isReduced) {
            if (!checkDynamicDimension(output, j)) return false;
        } else if (isReduced) {
            if (dynamic && !checkStaticDimension(output, j)) return false;
            if (dimensionAt(output, j) != 1) {
                if (dynamic) {
                    validationLog(kLevelError, msg::kReduceDimOne, j, dimensionAt(output, j));
                } else {
                    validationLog(kLevelError, msg::kReduceDim, j, dimensionAt(output, j), 1u);
                }
                return false;
            }
        } else if (dimensionAt(output, j) != dimensionAt(input, i)) {
            validationLog(kLevelError, msg::kReduceDim, j, dimensionAt(output, j), dimensionAt(input, i));
            return false;
        }
        ++j;
    }
    return true;
}

constexpr Step kReduce[] = {
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    unlessType(kSumSquare, rankNotZero(in(0))),
    section(kSectionParam),
    count(counts({1, 2})),
    compute(reduceAxes),
    compute(reduceKeepDims),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    compute(reduceOutput),
};

constexpr Step kReduceMax[] = {opType("ReduceMax"), routine(validateReduceCommon)};
constexpr Step kReduceMean[] = {opType("ReduceMean"), routine(validateReduceCommon)};
constexpr Step kReduceMin[] = {opType("ReduceMin"), routine(validateReduceCommon)};
constexpr Step kReduceProd[] = {opType("ReduceProd"), routine(validateReduceCommon)};
constexpr Step kReduceSum[] = {opType("ReduceSum"), routine(validateReduceCommon)};
constexpr Step kReduceSumSquare[] = {opType("ReduceSumSquare"), routine(validateReduceCommon)};

// ---- CumulativeSum ----

constexpr ParamRule kCumAxis = scalarParam("axis", kU32).required().valueRule(ValueRule::BelowInputRank).inSlot(0);
constexpr ParamRule kExclusive = scalarParam("exclusive", kBool).inSlot(1);
constexpr ParamRule kReverse = scalarParam("reverse", kBool).inSlot(2);

constexpr Step kCumulativeSum[] = {
    opType("CumulativeSum"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 3)),
    param(kCumAxis),
    param(kExclusive),
    param(kReverse),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(out(0), in(0)),
    sameShape(out(0), in(0)),
};

} // namespace

Status validateReduceCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kReduce), config);
}

namespace ops {
const Description ReduceMax = describe(kReduceMax);
const Description ReduceMean = describe(kReduceMean);
const Description ReduceMin = describe(kReduceMin);
const Description ReduceProd = describe(kReduceProd);
const Description ReduceSum = describe(kReduceSum);
const Description ReduceSumSquare = describe(kReduceSumSquare);
const Description CumulativeSum = describe(kCumulativeSum);
} // namespace ops

} // namespace nyra::corevalidation
