// SpaceToBatch and SpaceToDepth: blocks of height and width moved into the batch or the depth; BatchToSpace
// and DepthToSpace: the way back.

#include <initializer_list>

#include "IndexScans.h"
#include "RunOperands.h"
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

// ---- DepthToSpace ----

enum DepthSlot : uint8_t { kDepthBlock, kDepthMode };

constexpr ParamRule kDepthBlockRule = tensorParam("block_size", kU32, 1)
                                          .required()
                                          .dimension(0, 2, msg::kBlockSizeDim)
                                          .valueRule(ValueRule::EachNonZero)
                                          .inSlot(kDepthBlock);
constexpr ParamRule kDepthModeRule = scalarParam("mode", kU32).valueRule(ValueRule::InRange, 0, 1).inSlot(kDepthMode);

// A block of more than 2^32 - 1 channels is no block a 32-bit depth is divided into.
bool depthDivisible(Run &run) {
    const ParamValues &b = run.values[kDepthBlock];
    const uint32_t depth = dimensionAt(input(run, 0), 3);
    const Size32 block = Size32(b.u32(0)) * b.u32(1);
    if (block.fits() && block.value() != 0 && depth % block.value() == 0) return true;
    validationLog(kLevelError, msg::kDepthNotDivisible, depth, b.u32(0), b.u32(1));
    return false;
}

bool depthToSpaceOutput(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const ParamValues &b = run.values[kDepthBlock];
    const uint32_t bh = b.u32(0), bw = b.u32(1);
    const Size32 expected[4] = {dimensionAt(i0, 0), Size32(dimensionAt(i0, 1)) * bh, Size32(dimensionAt(i0, 2)) * bw,
                                Size32(dimensionAt(i0, 3)) / (Size32(bh) * bw)};
    for (uint32_t i = 0; i < 4; ++i) {
        if (!checkSize(expected[i])) return false;
        if (expected[i] != dimensionAt(o0, i)) {
            validationLog(kLevelError, msg::kDepthOutputDim, i, expected[i].value(), dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

constexpr Step kDepthToSpace[] = {
    opType("DepthToSpace"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    count(countRange(1, 2)),
    param(kDepthBlockRule),
    param(kDepthModeRule),
    found(),
    compute(depthDivisible),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(depthToSpaceOutput),
};

namespace batch_to_space {

// ---- BatchToSpace ----

enum BlockSlot : uint8_t { kBlock, kCrops };

constexpr ParamRule kBlockSize = tensorParam("block_size", kU32, 1)
                                     .required()
                                     .dimension(0, 2, msg::kBlockSizeDim)
                                     .valueRule(ValueRule::EachNonZero)
                                     .inSlot(kBlock);

// "crops" has its rank tested before its data type, and its values are never read.
bool batchToSpaceCrops(Run &run) {
    const Nyra_Param_t *p = findParamByName("crops", *run.config);
    if (p == nullptr) return true;
    if (!checkTensorParam(*p)) return false;
    if (!checkRank(p->tensorParam, counts({2}))) return false;
    if (!checkDatatype(static_cast<uint32_t>(body(p->tensorParam).dataType), kU32)) return false;
    run.params[kCrops] = p;
    ++run.found;
    return true;
}

// A block of more than 2^32 - 1 images is no block a 32-bit batch is divided into.
bool batchDivisible(Run &run) {
    const ParamValues &block = run.values[kBlock];
    const uint32_t batch = dimensionAt(input(run, 0), 0);
    const Size32 product = Size32(block.u32(0)) * block.u32(1);
    if (product.fits() && product.value() != 0 && batch % product.value() == 0) return true;
    validationLog(kLevelError, msg::kBatchNotDivisible, batch, block.u32(0), block.u32(1));
    return false;
}

constexpr Step kBatchToSpace[] = {
    opType("BatchToSpace"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    section(kSectionParam),
    count(countRange(1, 2)),
    param(kBlockSize),
    compute(batchToSpaceCrops),
    found(),
    compute(batchDivisible),
};

} // namespace batch_to_space

} // namespace

namespace ops {
const Description SpaceToBatch = describe(kSpaceToBatch);
const Description SpaceToDepth = describe(kSpaceToDepth);
const Description DepthToSpace = describe(kDepthToSpace);
const Description BatchToSpace = describe(batch_to_space::kBatchToSpace);
} // namespace ops

} // namespace nyra::corevalidation
