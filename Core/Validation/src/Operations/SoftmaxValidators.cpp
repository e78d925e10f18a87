#include <algorithm>
#include <cstring>

#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr uint32_t kCompressed = 1;
constexpr ParamRule kMode =
    scalarParam("mode", types({NYRA_DATATYPE_UINT_32})).valueRule(ValueRule::InRange, 0, 1).operationCode().inSlot(0);

bool compressed(const Run &run) {
    return run.hasCode && run.code == kCompressed;
}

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

// In the compressed mode the width and the channel of in[0] agree.
bool squareInCompressedMode(Run &run) {
    if (!compressed(run)) return true;
    const Nyra_Tensor_t &t = *run.tensor(in(0));
    if (dimensionAt(t, 3) == dimensionAt(t, 2)) return true;
    validationLog(kLevelError, msg::kCompressedWidth, dimensionAt(t, 2), dimensionAt(t, 3));
    return false;
}

// The mask's batch is in[0]'s; plain: one entry per channel; compressed: each batch row's sequence lengths,
// read from its raw data as floats, add up to at most the channel count. The sum is kept exactly (a sum of
// 2^32 or more is refused, printed saturated); a buffer shorter than its rows counts as data not given.
bool maskAgreesWithInput(Run &run) {
    const Nyra_Tensor_t &x = *run.tensor(in(0));
    const Nyra_Tensor_t &mask = *run.tensor(in(1));
    const uint32_t batch = dimensionAt(mask, 0), width = dimensionAt(mask, 1), channel = dimensionAt(x, 3);
    if (batch != dimensionAt(x, 0)) {
        validationLog(kLevelError, msg::kMaskDim0, dimensionAt(x, 0), batch);
        return false;
    }
    if (!compressed(run)) {
        if (width == channel) return true;
        validationLog(kLevelError, msg::kMaskDim1, channel, width);
        return false;
    }
    ParamValues rows;
    if (batch == 0 || !ParamValues::read(mask, rows)) return true;
    for (uint32_t b = 0; b < batch; ++b) {
        uint64_t sum = 0;
        for (uint32_t j = 0; j < width; ++j) {
            const uint32_t bits = rows.u32(static_cast<uint64_t>(b) * width + j);
            float length;
            std::memcpy(&length, &bits, sizeof length);
            sum += truncateToU32(length);
        }
        if (sum <= channel) continue;
        validationLog(kLevelError, msg::kSequenceSum, b, static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu)),
                      channel);
        return false;
    }
    return true;
}

constexpr CountSet kFour = counts({4});

constexpr Step kMaskedSoftmax[] = {
    opType("MaskedSoftmax"),
    section(kSectionParam),
    count(countRange(0, 1)),
    param(kMode),
    found(),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), kFour),
    compute(squareInCompressedMode),
    tensor(in(1)),
    rank(in(1), counts({2})),
    compute(maskAgreesWithInput),
    section(kSectionOutput),
    count(counts({1})),
    tensor(out(0)),
    rank(out(0), kFour),
    sameType(in(0), out(0)),
    sameShape(in(0), out(0)),
};

} // namespace

Status validateSoftmaxCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kSoftmaxCommon), config);
}

namespace ops {
const Description Softmax = describe(kSoftmax);
const Description LogSoftmax = describe(kLogSoftmax);
const Description MaskedSoftmax = describe(kMaskedSoftmax);
} // namespace ops

} // namespace nyra::corevalidation
