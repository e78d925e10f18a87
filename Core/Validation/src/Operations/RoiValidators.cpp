#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr TypeList kI32 = types({NYRA_DATATYPE_INT_32});

uint32_t regionCount(const Run &run) {
    return dimensionAt(*run.tensor(in(1)), 0);
}

bool regionWidth(Run &run) {
    const uint32_t w = dimensionAt(*run.tensor(in(1)), 1);
    if (w == 4) return true;
    validationLog(kLevelError, msg::kRoiRegionWidth, w);
    return false;
}

bool batchIndices(Run &run) {
    const uint32_t n = dimensionAt(*run.tensor(in(2)), 0);
    if (n == regionCount(run)) return true;
    validationLog(kLevelError, msg::kRoiBatchIndices, regionCount(run), n);
    return false;
}

// A FLOAT_32 [2]; its values are not read, so its data need not be raw.
bool imageSizeRatio(Run &run) {
    const Nyra_Param_t *p = findParamByName("img_size_ratio", *run.config);
    if (p == nullptr) {
        nextOperand();
        return failMissing();
    }
    if (!checkTensorParam(*p)) return false;
    const Nyra_Tensor_t &t = p->tensorParam;
    if (!checkDatatype(static_cast<uint32_t>(body(t).dataType), types({NYRA_DATATYPE_FLOAT_32}))) return false;
    if (!checkRank(t, counts({1}))) return false;
    if (dimensionAt(t, 0) == 2) return true;
    validationLog(kLevelError, msg::kRoiImageRatio, dimensionAt(t, 0));
    return false;
}

bool roiOutput(Run &run) {
    const Nyra_Tensor_t &o = *run.tensor(out(0));
    const Nyra_Tensor_t &features = *run.tensor(in(0));
    if (dimensionAt(o, 3) != dimensionAt(features, 3)) {
        validationLog(kLevelError, msg::kRoiFeatures, dimensionAt(o, 3), dimensionAt(features, 3));
        return false;
    }
    if (dimensionAt(o, 0) == regionCount(run)) return true;
    validationLog(kLevelError, msg::kRoiOutputRegions, regionCount(run), dimensionAt(o, 0));
    return false;
}

constexpr TypeCounts kRoiParamCounts[] = {{"RoiAlign", countRange(1, 5)}, {"RoiPooling", counts({1})}};

constexpr Step kRoiCommon[] = {
    section(kSectionInput),
    count(counts({3})),
    tensor(in(0)),
    rank(in(0), counts({4})),
    present(in(1)),
    rank(in(1), counts({2})),
    compute(regionWidth),
    present(in(2)),
    rank(in(2), counts({1})),
    warnType(in(2), types({NYRA_DATATYPE_UINT_32})),
    compute(batchIndices),
    section(kSectionParam),
    countByType(kRoiParamCounts),
    compute(imageSizeRatio),
    section(kSectionOutput),
    count(counts({1})),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(roiOutput),
};

Status validateRoiCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kRoiCommon), config);
}

// "img_size_ratio" was found by the shared routine; the count must be what is found here beside it.
bool countImageRatio(Run &run) {
    run.found = 1;
    return true;
}
bool allFound(Run &run) {
    if (paramCount(run.config) == run.found) return true;
    validationLog(kLevelError, msg::kWrongParams, run.found);
    return false;
}

constexpr ParamRule kSamplesY = scalarParam("num_samples_y", kI32);
constexpr ParamRule kSamplesX = scalarParam("num_samples_x", kI32);
constexpr ParamRule kAligned = scalarParam("aligned", kBool);
constexpr ParamRule kAllowInvalid = scalarParam("allow_invalid_roi", kBool);

constexpr Step kRoiAlign[] = {
    opType("RoiAlign"),       routine(validateRoiCommon), section(kSectionParam),
    compute(countImageRatio), param(kSamplesY),           param(kSamplesX),
    param(kAligned),          param(kAllowInvalid),       compute(allFound),
};

constexpr Step kRoiPooling[] = {
    opType("RoiPooling"),
    section(kSectionParam),
    count(counts({1})),
    routine(validateRoiCommon),
};

} // namespace

namespace ops {
const Description RoiAlign = describe(kRoiAlign);
const Description RoiPooling = describe(kRoiPooling);
} // namespace ops

} // namespace nyra::corevalidation
