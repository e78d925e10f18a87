#include <cmath>

#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

enum Slot : uint8_t { kFilter, kStride, kPad, kRounding };

constexpr ParamRule kFilter2 =
    tensorParam("filter_size", kU32, 1).required().dimension(0, 2, msg::kFilterSize2).inSlot(kFilter);
constexpr ParamRule kStride2 = tensorParam("stride", kU32, 1)
                                   .required()
                                   .dimension(0, 2, msg::kStride2)
                                   .valueRule(ValueRule::EachNonZero)
                                   .inSlot(kStride);
constexpr ParamRule kPad2 = tensorParam("pad_amount", kU32, 2)
                                .required()
                                .dimension(0, 2, msg::kPad2Dim0)
                                .dimension(1, 2, msg::kPad2Dim1)
                                .inSlot(kPad);
constexpr ParamRule kFilter3 =
    tensorParam("filter_size", kU32, 1).required().dimension(0, 3, msg::kFilterSize3).inSlot(kFilter);
constexpr ParamRule kStride3 = tensorParam("stride", kU32, 1)
                                   .required()
                                   .dimension(0, 3, msg::kStride3)
                                   .valueRule(ValueRule::EachNonZero)
                                   .inSlot(kStride);
constexpr ParamRule kPad3 = tensorParam("pad_amount", kU32, 2)
                                .required()
                                .dimension(0, 3, msg::kPad3Dim0)
                                .dimension(1, 2, msg::kPad3Dim1)
                                .inSlot(kPad);
constexpr ParamRule kRoundingMode =
    scalarParam("rounding_mode", kU32).valueRule(ValueRule::InRange, 0, 1).inSlot(kRounding);

constexpr TypeCounts kPool2dCounts[] = {
    {"PoolAvg2d", countRange(3, 5)}, {"PoolMax2d", countRange(3, 4)}, {"L2Pool2d", counts({3})}};
constexpr TypeCounts kPool3dCounts[] = {{"PoolAvg3d", countRange(3, 5)}, {"PoolMax3d", countRange(3, 4)}};
constexpr TypeCounts kResizeCounts[] = {{"ResizeBilinear", countRange(0, 3)},
                                        {"ResizeNearestNeighbor", countRange(0, 2)}};

constexpr ParamRule kAlignCorners = scalarParam("align_corners", kBool).inSlot(0);
constexpr ParamRule kHalfPixelCenters = scalarParam("half_pixel_centers", kBool).inSlot(1);
constexpr ParamRule kAntialias = scalarParam("antialias", kBool).inSlot(2);

bool ceilingRounding(const Run &run) {
    const Nyra_Param_t *mode = run.params[kRounding];
    return mode != nullptr && mode->scalarParam.uint32Value == 1;
}

// One spatial output size from the padded input P, filter f and stride s, in unsigned 32-bit arithmetic that
// never wraps; the ceiling form in single precision.
Size32 pooledSize(uint32_t padded, uint32_t filter, uint32_t stride, bool ceiling) {
    const uint32_t span = padded - filter;
    if (!ceiling) return Size32(span) / stride + 1u;
    return truncateToU32(std::ceil(static_cast<float>(span) / static_cast<float>(stride) + 1.0f));
}

// The padded size of one axis, or the size line when it is past 32 bits.
bool paddedSize(uint32_t x, uint32_t before, uint32_t after, uint32_t &padded) {
    const Size32 size = Size32(x) + before + after;
    if (!checkSize(size)) return false;
    padded = size.value();
    return true;
}

// A filter larger than its padded input has no output; the unsigned difference would wrap into a size.
bool pool2dOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const ParamValues &f = run.values[kFilter], &s = run.values[kStride], &p = run.values[kPad];
    const bool ceiling = ceilingRounding(run);
    uint32_t expected[2];
    for (uint32_t k = 0; k < 2; ++k) {
        uint32_t padded = 0;
        if (!paddedSize(dimensionAt(input, 1 + k), p.u32(2 * k), p.u32(2 * k + 1), padded)) return false;
        if (f.u32(k) > padded) {
            validationLog(kLevelError, msg::kFilterExceedsPadded, 1 + k);
            return false;
        }
        const Size32 size = pooledSize(padded, f.u32(k), s.u32(k), ceiling);
        if (!checkSize(size)) return false;
        expected[k] = size.value();
    }
    if (dimensionAt(output, 1) != expected[0]) {
        validationLog(kLevelError, msg::kOutputHeight, dimensionAt(output, 1), expected[0]);
        return false;
    }
    if (dimensionAt(output, 2) != expected[1]) {
        validationLog(kLevelError, msg::kOutputWidth, dimensionAt(output, 2), expected[1]);
        return false;
    }
    return true;
}

bool pool3dOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const ParamValues &f = run.values[kFilter], &s = run.values[kStride], &p = run.values[kPad];
    const bool ceiling = ceilingRounding(run);
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t expected = dimensionAt(input, i);
        if (i >= 1 && i <= 3) {
            const uint32_t k = i - 1;
            uint32_t padded = 0;
            if (!paddedSize(dimensionAt(input, i), p.u32(2 * k), p.u32(2 * k + 1), padded)) return false;
            if (f.u32(k) > padded) {
                validationLog(kLevelError, msg::kFilterExceedsPadded, i);
                return false;
            }
            const Size32 size = pooledSize(padded, f.u32(k), s.u32(k), ceiling);
            if (!checkSize(size)) return false;
            expected = size.value();
        }
        if (expected == 0) {
            validationLog(kLevelError, msg::kFilterExceedsPadded, i);
            return false;
        }
        if (dimensionAt(output, i) != expected) {
            validationLog(kLevelError, msg::kOutputDimension, i, expected, dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

bool alignCornersOrHalfPixel(Run &run) {
    const Nyra_Param_t *a = run.params[0], *h = run.params[1];
    if (a == nullptr || h == nullptr || a->scalarParam.bool8Value == 0 || h->scalarParam.bool8Value == 0) return true;
    return failValue(1);
}

// Only batch and channels are constrained; height and width may be anything.
bool resizeBatchAndChannels(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    if (dimensionAt(output, 0) != dimensionAt(input, 0)) {
        validationLog(kLevelError, msg::kResizeBatch, dimensionAt(input, 0), dimensionAt(output, 0));
        return false;
    }
    if (dimensionAt(output, 3) != dimensionAt(input, 3)) {
        validationLog(kLevelError, msg::kResizeChannel, dimensionAt(input, 3), dimensionAt(output, 3));
        return false;
    }
    return true;
}

constexpr Step kPool2d[] = {
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    countByType(kPool2dCounts),
    param(kFilter2),
    param(kStride2),
    param(kPad2),
    unlessType("L2Pool2d", param(kRoundingMode)),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(pool2dOutput),
};

constexpr Step kPool3d[] = {
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({5})),
    section(kSectionParam),
    countByType(kPool3dCounts),
    param(kFilter3),
    param(kStride3),
    param(kPad3),
    param(kRoundingMode),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({5})),
    sameType(in(0), out(0)),
    compute(pool3dOutput),
};

constexpr Step kResize[] = {
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    countByType(kResizeCounts),
    param(kAlignCorners),
    param(kHalfPixelCenters),
    ifType("ResizeBilinear", param(kAntialias)),
    found(),
    compute(alignCornersOrHalfPixel),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(resizeBatchAndChannels),
};

} // namespace

Status validatePool2dCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kPool2d), config);
}
Status validatePool3dCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kPool3d), config);
}
Status validateResizeCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kResize), config);
}

} // namespace nyra::corevalidation
