// Reshape, the three resize operators and Shape.

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});

// in[1] counts only in a version-1 configuration with two inputs, and not when it has the null type.
const Nyra_Tensor_t *reshapeShapeInput(const Run &run) {
    if (!isV1(run.config) || inputCount(run.config) != 2) return nullptr;
    const Nyra_Tensor_t *shapeInput = run.tensor(in(1));
    return shapeInput != nullptr && body(*shapeInput).type != NYRA_TENSOR_TYPE_NULL ? shapeInput : nullptr;
}

bool reshapeShapeLine(Run &run) {
    const Nyra_Tensor_t *shapeInput = reshapeShapeInput(run);
    if (shapeInput == nullptr) return true;
    nextOperand();
    validationLog(kLevelVerbose, msg::kValidatingTensor, sectionName(), currentIndex(), body(*shapeInput).id);
    return true;
}

Size32 elementCount(const Nyra_Tensor_t &t) {
    Size32 n = 1u;
    for (uint32_t i = 0; i < body(t).rank; ++i)
        n = n * dimensionAt(t, i);
    return n;
}

// A dynamic output takes its shape from in[1] at run time, so only that input's form is checked; a static
// one must hold as many elements as the input.
bool reshapeOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const bool outputDynamic = hasAnyDynamicDimension(output);
    if (hasAnyDynamicDimension(input) && !outputDynamic) {
        validationLog(kLevelError, msg::kNoDynamicDimsBlank);
        return false;
    }
    if (outputDynamic) {
        const Nyra_Tensor_t *shapeInput = reshapeShapeInput(run);
        if (shapeInput == nullptr) {
            validationLog(kLevelError, msg::kReshapeNeedsShape);
            return false;
        }
        if (!rankIs(*shapeInput, 1)) return false;
        if (!checkDatatype(static_cast<uint32_t>(body(*shapeInput).dataType), types({NYRA_DATATYPE_INT_32})))
            return false;
        if (dimensionAt(*shapeInput, 0) != body(output).rank) {
            validationLog(kLevelError, msg::kReshapeShapeLength, body(output).rank, dimensionAt(*shapeInput, 0));
            return false;
        }
        return true;
    }
    // Counts past 32 bits are refused rather than compared after a wrap.
    const Size32 in = elementCount(input), outCount = elementCount(output);
    if (!checkSize(in) || !checkSize(outCount)) return false;
    if (in.value() == outCount.value()) return true;
    validationLog(kLevelError, msg::kReshapeElements, in.value(), outCount.value());
    return false;
}

constexpr Step kReshape[] = {
    opType("Reshape"),      section(kSectionInput), count(counts({1, 2})),   tensor(in(0)), compute(reshapeShapeLine),
    section(kSectionParam), count(counts({0})),     section(kSectionOutput), count(kOne),   tensor(out(0)),
    compute(reshapeOutput),
};

// Resize: five optional parameters, two of which belong to one interpolation mode only.
enum ResizeSlot : uint8_t { kExclude, kTransformation, kInterpolation, kNearest, kCubic };
constexpr ParamRule kExcludeRule = scalarParam("exclude_outside", types({NYRA_DATATYPE_BOOL_8})).inSlot(kExclude);
constexpr ParamRule kTransformationRule =
    scalarParam("transformation_mode", kU32).valueRule(ValueRule::InRange, 0, 3).inSlot(kTransformation);
constexpr ParamRule kInterpolationRule =
    scalarParam("interpolation_mode", kU32).valueRule(ValueRule::InRange, 0, 2).inSlot(kInterpolation);
constexpr ParamRule kNearestRule =
    scalarParam("nearest_mode", kU32).valueRule(ValueRule::InRange, 0, 3).inSlot(kNearest);
constexpr ParamRule kCubicRule = scalarParam("cubic_coeff", types({NYRA_DATATYPE_FLOAT_32})).inSlot(kCubic);

// A mode-specific parameter given beside an interpolation mode that is not its own.
bool modeAllows(const Run &run, uint8_t slot, uint32_t mode, const char *message) {
    const Nyra_Param_t *interpolation = run.params[kInterpolation];
    if (run.params[slot] == nullptr || interpolation == nullptr || interpolation->scalarParam.uint32Value == mode)
        return true;
    validationLog(kLevelError, "%s", message);
    return false;
}
bool nearestNeedsNearest(Run &run) {
    return modeAllows(run, kNearest, 0, msg::kResizeNearestMode);
}
bool cubicNeedsCubic(Run &run) {
    return modeAllows(run, kCubic, 2, msg::kResizeCubicCoeff);
}

bool resizeOutputRank(Run &run) {
    return rankIs(*run.tensor(out(0)), body(*run.tensor(in(0))).rank);
}

bool resizeBatchAndChannels(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    if (dimensionAt(output, 0) != dimensionAt(input, 0)) {
        validationLog(kLevelError, msg::kResizeBatch, dimensionAt(input, 0), dimensionAt(output, 0));
        return false;
    }
    const uint32_t last = body(input).rank - 1;
    if (dimensionAt(output, last) != dimensionAt(input, last)) {
        validationLog(kLevelError, msg::kResizeChannelAt, last, dimensionAt(input, last), dimensionAt(output, last));
        return false;
    }
    return true;
}

constexpr Step kResize[] = {
    opType("Resize"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(0, 5)),
    param(kExcludeRule),
    param(kTransformationRule),
    param(kInterpolationRule),
    param(kNearestRule),
    compute(nearestNeedsNearest),
    param(kCubicRule),
    compute(cubicNeedsCubic),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(resizeOutputRank),
    sameType(out(0), in(0)),
    compute(resizeBatchAndChannels),
};

constexpr Step kResizeBilinear[] = {opType("ResizeBilinear"), routine(validateResizeCommon)};
constexpr Step kResizeNearestNeighbor[] = {opType("ResizeNearestNeighbor"), routine(validateResizeCommon)};

// Shape: the window [start, end) of the input's dimensions.
enum ShapeSlot : uint8_t { kStart, kEnd };
constexpr ParamRule kStartRule = scalarParam("start", kU32).inSlot(kStart);
constexpr ParamRule kEndRule = scalarParam("end", kU32).inSlot(kEnd);

uint32_t windowStart(const Run &run) {
    return run.params[kStart] != nullptr ? run.params[kStart]->scalarParam.uint32Value : 0;
}
uint32_t windowEnd(const Run &run) {
    return run.params[kEnd] != nullptr ? run.params[kEnd]->scalarParam.uint32Value : body(*run.tensor(in(0))).rank;
}

bool shapeStart(Run &run) {
    const uint32_t start = windowStart(run);
    return run.params[kStart] == nullptr || start < body(*run.tensor(in(0))).rank ||
           failValue(static_cast<int32_t>(start));
}
bool shapeEnd(Run &run) {
    const uint32_t end = windowEnd(run);
    return run.params[kEnd] == nullptr || (end <= body(*run.tensor(in(0))).rank && end > windowStart(run)) ||
           failValue(static_cast<int32_t>(end));
}

bool shapeOutput(Run &run) {
    const uint32_t expected = windowEnd(run) - windowStart(run);
    const uint32_t got = dimensionAt(*run.tensor(out(0)), 0);
    if (got == expected) return true;
    validationLog(kLevelError, msg::kShapeOutput, expected, got);
    return false;
}

constexpr Step kShape[] = {
    opType("Shape"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kStartRule),
    compute(shapeStart),
    param(kEndRule),
    compute(shapeEnd),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({1})),
    compute(shapeOutput),
    checkType(out(0), kU32),
};

} // namespace

namespace ops {
const Description Reshape = describe(kReshape);
const Description Resize = describe(kResize);
const Description ResizeBilinear = describe(kResizeBilinear);
const Description ResizeNearestNeighbor = describe(kResizeNearestNeighbor);
const Description Shape = describe(kShape);
} // namespace ops

} // namespace nyra::corevalidation
