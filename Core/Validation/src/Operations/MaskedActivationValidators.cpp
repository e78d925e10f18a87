// MaskedSoftmax and Prelu: activations with a second input, a mask of sequence lengths or a slope.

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

// The slope has rank 1 up to in[0]'s.
bool slopeRankWithinInput(Run &run) {
    const uint32_t r0 = body(*run.tensor(in(0))).rank, r1 = body(*run.tensor(in(1))).rank;
    if (r1 != 0 && r1 <= r0) return true;
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), r1);
    return false;
}

bool outputRankIsInputs(Run &run) {
    const uint32_t r0 = body(*run.tensor(in(0))).rank, rank = body(*run.tensor(out(0))).rank;
    if (rank == r0) return true;
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), rank);
    return false;
}

constexpr Step kPrelu[] = {
    opType("Prelu"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rankNotZero(in(0)),
    tensor(in(1)),
    compute(slopeRankWithinInput),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(counts({1})),
    tensor(out(0)),
    compute(outputRankIsInputs),
    sameType(in(0), out(0)),
};

} // namespace

namespace ops {
const Description MaskedSoftmax = describe(kMaskedSoftmax);
const Description Prelu = describe(kPrelu);
} // namespace ops

} // namespace nyra::corevalidation
