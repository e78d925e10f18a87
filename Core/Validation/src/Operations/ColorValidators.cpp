// The colour conversions: ARGB, NV12 and NV21 images to RGB.

#include "IndexScans.h"
#include "RunOperands.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

// ---- Nv12ToRgb and Nv21ToRgb ----

constexpr ParamRule kOutputOrder =
    scalarParam("output_order", types({NYRA_DATATYPE_INT_32})).required().valueRule(ValueRule::InRange, 0, 1).inSlot(0);

// The output must have the input's batch size, 3 channels in its last dimension, and twice as many
// elements as the input. NV12 and NV21 store 1.5 values per pixel and RGB stores 3: a 4 by 2 image
// is an input of [1, 12] and an output of [1, 2, 4, 3], so 24 on both sides.
bool nvOutput(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    if (dimensionAt(o0, 0) != dimensionAt(i0, 0)) {
        validationLog(kLevelError, msg::kNvBatch, dimensionAt(o0, 0), dimensionAt(i0, 0));
        return false;
    }
    if (dimensionAt(o0, 3) != 3) {
        validationLog(kLevelError, msg::kNvChannels, 3u, 3u, dimensionAt(o0, 3));
        return false;
    }
    const Size32 twice = Size32(2u) * dimensionAt(i0, 0) * dimensionAt(i0, 1);
    const Size32 got = Size32(dimensionAt(o0, 0)) * dimensionAt(o0, 1) * dimensionAt(o0, 2) * dimensionAt(o0, 3);
    // Both products are tested for overflow before they are compared, since a wrapped 32-bit
    // product could equal the other by chance.
    if (!checkSize(twice) || !checkSize(got)) return false;
    if (got.value() == twice.value()) return true;
    validationLog(kLevelError, msg::kNvTotal, twice.value(), got.value());
    return false;
}

// The rank steps come before nvOutput, which reads input dimensions 0 and 1 and output dimensions
// 0 to 3 by fixed index.
constexpr Step kNvToRgbCommon[] = {
    section(kSectionInput),  count(kOne), tensor(in(0)),       rank(in(0), counts({2})),
    section(kSectionParam),  count(kOne), param(kOutputOrder), found(),
    section(kSectionOutput), count(kOne), tensor(out(0)),      rank(out(0), counts({4})),
    compute(nvOutput),
};

constexpr Step kNv12ToRgb[] = {opType("Nv12ToRgb"), routine(validateNvToRgbCommon)};
constexpr Step kNv21ToRgb[] = {opType("Nv21ToRgb"), routine(validateNvToRgbCommon)};

// ---- ArgbToRgb ----

bool argbInputChannels(Run &run) {
    // Index 3 exists because the table demands rank 4 before this step runs.
    const uint32_t d = dimensionAt(input(run, 0), 3);
    if (d == 4) return true;
    validationLog(kLevelError, msg::kArgbLastDim, d);
    return false;
}

bool argbOutputDims(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        // The channel count drops from 4 to 3 and the rest is kept: [1, 480, 640, 4] gives [1,
        // 480, 640, 3].
        const uint32_t expected = i == 3 ? 3 : dimensionAt(i0, i);
        if (dimensionAt(o0, i) != expected) {
            validationLog(kLevelError, msg::kOutputDimension, i, expected, dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

// This one may be left out while reverse_output may not, hence the count of 1 to 2 parameters in
// the table.
constexpr ParamRule kInputOrder = scalarParam("input_order", kU32).valueRule(ValueRule::InRange, 0, 1).inSlot(0);
constexpr ParamRule kReverseOutput = scalarParam("reverse_output", kBool).required().inSlot(1);

constexpr Step kArgbToRgb[] = {
    opType("ArgbToRgb"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    compute(argbInputChannels),
    section(kSectionParam),
    count(countRange(1, 2)),
    param(kInputOrder),
    param(kReverseOutput),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(argbOutputDims),
};

} // namespace

// Nv12ToRgb and Nv21ToRgb both come through here after testing their own operator name, so a
// change to the common table affects both.
Status validateNvToRgbCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kNvToRgbCommon), config);
}

namespace ops {
const Description Nv12ToRgb = describe(kNv12ToRgb);
const Description Nv21ToRgb = describe(kNv21ToRgb);
const Description ArgbToRgb = describe(kArgbToRgb);
} // namespace ops

} // namespace nyra::corevalidation
