// SpaceToBatch and SpaceToDepth: blocks of height and width moved into the batch or the depth.

#include <initializer_list>

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
enum Slot : uint8_t { kBlock, kPads, kMode };

constexpr ParamRule kBlockRule = tensorParam("block_size", kU32, 1).required().inSlot(kBlock);
constexpr ParamRule kPadsRule = tensorParam("pad_amount", kU32, 2).inSlot(kPads);
constexpr ParamRule kModeRule = scalarParam("mode", kU32).valueRule(ValueRule::InRange, 0, 1).inSlot(kMode);

// Two block values and four pads are read: tensors of other dimensions do not hold them and are refused
// with the rank line before any value is read.
bool dimensionsAre(const Nyra_Tensor_t &t, std::initializer_list<uint32_t> expected) {
    uint32_t i = 0;
    for (uint32_t want : expected) {
        if (dimensionAt(t, i++) != want) {
            validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()),
                          body(t).rank);
            return false;
        }
    }
    return true;
}

bool blockValues(Run &run) {
    if (!dimensionsAre(run.params[kBlock]->tensorParam, {2})) return false;
    const ParamValues &block = run.values[kBlock];
    return (block.u32(0) != 0 && block.u32(1) != 0) || failValue(0);
}

bool padShape(Run &run) {
    return run.params[kPads] == nullptr || dimensionsAre(run.params[kPads]->tensorParam, {2, 2});
}

uint32_t pad(const Run &run, uint32_t i) {
    return run.params[kPads] != nullptr ? run.values[kPads].u32(i) : 0;
}

bool paddedDivisible(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const ParamValues &block = run.values[kBlock];
    const Size32 ph = Size32(dimensionAt(input, 1)) + pad(run, 0) + pad(run, 1);
    if (!checkSize(ph)) return false;
    if (ph.value() % block.u32(0) != 0) {
        validationLog(kLevelError, msg::kPaddedHeight, ph.value(), block.u32(0));
        return false;
    }
    const Size32 pw = Size32(dimensionAt(input, 2)) + pad(run, 2) + pad(run, 3);
    if (!checkSize(pw)) return false;
    if (pw.value() % block.u32(1) != 0) {
        validationLog(kLevelError, msg::kPaddedWidth, pw.value(), block.u32(1));
        return false;
    }
    return true;
}

bool blockDivisible(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const ParamValues &block = run.values[kBlock];
    if (dimensionAt(input, 1) % block.u32(0) != 0) {
        validationLog(kLevelError, msg::kHeightBlock, dimensionAt(input, 1), block.u32(0));
        return false;
    }
    if (dimensionAt(input, 2) % block.u32(1) != 0) {
        validationLog(kLevelError, msg::kWidthBlock, dimensionAt(input, 2), block.u32(1));
        return false;
    }
    return true;
}

bool compareSpaceOutput(const Run &run, const Size32 (&expected)[4]) {
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    for (uint32_t i = 0; i < 4; ++i) {
        if (!checkSize(expected[i])) return false;
        if (expected[i] != dimensionAt(output, i)) {
            validationLog(kLevelError, msg::kSpaceOutput, i, expected[i].value(), dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

bool toBatchOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const uint32_t bh = run.values[kBlock].u32(0), bw = run.values[kBlock].u32(1);
    const Size32 expected[4] = {
        Size32(dimensionAt(input, 0)) * bh * bw, (Size32(dimensionAt(input, 1)) + pad(run, 0) + pad(run, 1)) / bh,
        (Size32(dimensionAt(input, 2)) + pad(run, 2) + pad(run, 3)) / bw, dimensionAt(input, 3)};
    return compareSpaceOutput(run, expected);
}

bool toDepthOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const uint32_t bh = run.values[kBlock].u32(0), bw = run.values[kBlock].u32(1);
    const Size32 expected[4] = {dimensionAt(input, 0), dimensionAt(input, 1) / bh, dimensionAt(input, 2) / bw,
                                Size32(dimensionAt(input, 3)) * bh * bw};
    return compareSpaceOutput(run, expected);
}

constexpr Step kSpaceToBatch[] = {
    opType("SpaceToBatch"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    count(counts({1, 2})),
    param(kBlockRule),
    compute(blockValues),
    param(kPadsRule),
    compute(padShape),
    found(),
    compute(paddedDivisible),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(toBatchOutput),
};

constexpr Step kSpaceToDepth[] = {
    opType("SpaceToDepth"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    count(counts({1, 2})),
    param(kBlockRule),
    compute(blockValues),
    compute(blockDivisible),
    param(kModeRule),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(toDepthOutput),
};

} // namespace

namespace ops {
const Description SpaceToBatch = describe(kSpaceToBatch);
const Description SpaceToDepth = describe(kSpaceToDepth);
} // namespace ops

} // namespace nyra::corevalidation
