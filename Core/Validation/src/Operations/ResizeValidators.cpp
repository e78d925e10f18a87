// The three resize operators and ExtractGlimpse.

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr TypeList kI32 = types({NYRA_DATATYPE_INT_32});

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});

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

// ExtractGlimpse.
enum GlimpseSlot : uint8_t { kGlimpseSize, kCentered, kNormalized, kNoise };
constexpr ParamRule kGlimpseSizeRule = tensorParam("size", kI32, 1).required().inSlot(kGlimpseSize);
constexpr ParamRule kCenteredRule = scalarParam("centered", kBool).inSlot(kCentered);
constexpr ParamRule kNormalizedRule = scalarParam("normalized", kBool).inSlot(kNormalized);
constexpr ParamRule kNoiseRule = scalarParam("noise", kI32).valueRule(ValueRule::InRange, 0, 2).inSlot(kNoise);

bool glimpseBatch(Run &run) {
    const uint32_t images = dimensionAt(*run.tensor(in(0)), 0);
    const uint32_t offsets = dimensionAt(*run.tensor(in(1)), 0);
    if (images == offsets) return true;
    validationLog(kLevelError, msg::kGlimpseBatch, images, offsets);
    return false;
}

// Height and width are the first two "size" values: a tensor of another length does not hold them.
bool glimpseSizeLength(Run &run) {
    const uint32_t length = dimensionAt(run.params[kGlimpseSize]->tensorParam, 0);
    return length == 2 || failValue(static_cast<int32_t>(length));
}

bool glimpseOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const ParamValues &size = run.values[kGlimpseSize];
    const uint32_t expected[4] = {dimensionAt(input, 0), size.u32(0), size.u32(1), dimensionAt(input, 3)};
    return compareOut0(*run.tensor(out(0)), expected);
}

constexpr Step kExtractGlimpse[] = {
    opType("ExtractGlimpse"), section(kSectionInput),
    count(counts({2})),       tensor(in(0)),
    rank(in(0), counts({4})), present(in(1)),
    rank(in(1), counts({2})), compute(glimpseBatch),
    section(kSectionParam),   count(countRange(1, 4)),
    param(kGlimpseSizeRule),  compute(glimpseSizeLength),
    param(kCenteredRule),     param(kNormalizedRule),
    param(kNoiseRule),        found(),
    section(kSectionOutput),  count(kOne),
    tensor(out(0)),           rank(out(0), counts({4})),
    compute(glimpseOutput),   sameType(in(0), out(0)),
};

} // namespace

namespace ops {
const Description Resize = describe(kResize);
const Description ResizeBilinear = describe(kResizeBilinear);
const Description ResizeNearestNeighbor = describe(kResizeNearestNeighbor);
const Description ExtractGlimpse = describe(kExtractGlimpse);
} // namespace ops

} // namespace nyra::corevalidation
