// Core validators of the operators that convert channels, normalise per channel, rearrange the batch, buffer,
// cast, shuffle, join or create tensors.

#include "IndexScans.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr TypeList kIndexTypes = types({NYRA_DATATYPE_INT_32, NYRA_DATATYPE_UINT_32});

// Dereferences without a null test, so a compute step may use it only after the count and tensor
// steps for that index. The same holds for output().
const Nyra_Tensor_t &input(const Run &run, uint8_t i) {
    return *run.tensor(in(i));
}
const Nyra_Tensor_t &output(const Run &run, uint8_t i) {
    return *run.tensor(out(i));
}
// A null slot means the param was not given, and the caller's default is returned. Slot numbers
// have meaning only within one op: slot 0 is "input_order" for ArgbToRgb and "axis" for Concat.
uint32_t scalarU32(const Run &run, uint8_t slot, uint32_t absent) {
    return run.params[slot] != nullptr ? run.params[slot]->scalarParam.uint32Value : absent;
}

// The optional tensor step: a slot beyond the count or of the null type is absent and leaves the index alone.
const Nyra_Tensor_t *optionalInput(const Run &run, uint8_t i) {
    const Nyra_Tensor_t *t = run.tensor(in(i));
    return t != nullptr && body(*t).type != NYRA_TENSOR_TYPE_NULL ? t : nullptr;
}

// ---- ArgbToRgb ----

bool argbInputChannels(Run &run) {
    // Axis 3 exists because the rank step before this one has fixed the rank at 4.
    const uint32_t d = dimensionAt(input(run, 0), 3);
    if (d == 4) return true;
    validationLog(kLevelError, msg::kArgbLastDim, d);
    return false;
}

bool argbOutputDims(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        // The first three sizes are kept and the last becomes 3: an input of 1x224x224x4 needs an
        // output of 1x224x224x3.
        const uint32_t expected = i == 3 ? 3 : dimensionAt(i0, i);
        if (dimensionAt(o0, i) != expected) {
            validationLog(kLevelError, msg::kOutputDimension, i, expected, dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

// Optional, with 0 and 1 as the accepted values. "reverse_output" is required, which is why the
// param count may be 1 or 2.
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

// ---- Batchnorm ----

bool channelsMatch(const Nyra_Tensor_t &data, const Nyra_Tensor_t &perChannel, const char *message) {
    // Channels are the last axis: data of 1x8x8x32 needs a per-channel tensor of size 32. Rank 0
    // would wrap the subtraction to 4294967295, so the rankNotZero step has to come first.
    const uint32_t channels = dimensionAt(data, body(data).rank - 1);
    if (dimensionAt(perChannel, 0) == channels) return true;
    validationLog(kLevelError, message, channels, dimensionAt(perChannel, 0));
    return false;
}

bool batchnormScale(Run &run) {
    return channelsMatch(input(run, 0), input(run, 1), msg::kChannelIn1);
}

// The bias may be left out, so its presence and rank are checked here by hand instead of by table
// steps, which would demand it.
bool batchnormBias(Run &run) {
    const Nyra_Tensor_t *bias = optionalInput(run, 2);
    if (bias == nullptr) return true;
    // Advanced only for a bias that is there, so an absent one does not shift the operand index.
    nextOperand();
    if (!checkTensorPresent(*bias) || !checkRank(*bias, counts({1}))) return false;
    return channelsMatch(input(run, 0), *bias, msg::kChannelIn2);
}

constexpr Step kBatchnorm[] = {
    opType("Batchnorm"),
    section(kSectionInput),
    count(countRange(2, 3)),
    tensor(in(0)),
    rankNotZero(in(0)),
    tensor(in(1)),
    rank(in(1), counts({1})),
    compute(batchnormScale),
    compute(batchnormBias),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameShape(in(0), out(0)),
    denseOrSparse(in(0), out(0)),
};

// ---- BatchPermutation ----

bool permutationIndices(Run &run) {
    // There may be fewer indices than batch entries but not more: for a batch of 8, 3 indices pass
    // and 9 fail.
    const Nyra_Tensor_t &data = input(run, 0), &indices = input(run, 1);
    const uint32_t batch = dimensionAt(data, 0), n = dimensionAt(indices, 0);
    if (n > batch) {
        validationLog(kLevelError, msg::kPermIndicesDim, n, batch);
        return false;
    }
    // With no index data to read, the size comparison above is the whole check.
    if (tensorRawData(indices) == nullptr) return true;
    const std::optional<scan::Words> words = scan::indexWords(indices);
    // Data that cannot be read as index words counts as 0 given, so it fails the comparison with
    // any non-zero n.
    const uint64_t given = words ? words->count : 0;
    if (given != n) {
        validationLog(kLevelError, msg::kPermIndexCount, n, static_cast<uint32_t>(given));
        return false;
    }
    if (given == 0) return true;
    // Each index may appear once: for a batch of 4, the indices 2, 0, 2 fail on the repeated 2.
    if (const auto d = scan::firstDuplicateBelow(*words, batch)) {
        validationLog(kLevelError, msg::kPermDuplicate, d->value, static_cast<uint32_t>(d->position));
        return false;
    }
    return true;
}

// The output batch follows the number of indices, not the data's batch: data of 8x5 with 3 indices
// gives 3x5. The loop reads the output at the data's axes, which the sameRank step before it makes
// valid.
bool permutationOutput(Run &run) {
    const Nyra_Tensor_t &data = input(run, 0), &indices = input(run, 1), &o0 = output(run, 0);
    if (dimensionAt(o0, 0) != dimensionAt(indices, 0)) {
        validationLog(kLevelError, msg::kPermOutBatch, dimensionAt(indices, 0), dimensionAt(o0, 0));
        return false;
    }
    for (uint32_t i = 1; i < body(data).rank; ++i) {
        if (dimensionAt(o0, i) != dimensionAt(data, i)) {
            validationLog(kLevelError, msg::kPermOutDim, static_cast<int>(i), dimensionAt(data, i), dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

constexpr Step kBatchPermutation[] = {
    opType("BatchPermutation"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rankNotZero(in(0)),
    tensor(in(1)),
    rank(in(1), counts({1})),
    checkType(in(1), kIndexTypes),
    compute(permutationIndices),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameRank(in(0), out(0)),
    compute(permutationOutput),
};

// ---- BatchToSpace ----

enum BlockSlot : uint8_t { kBlock, kCrops };

// Two non-zero values in a rank 1 tensor. The slot is what batchDivisible later reads them from,
// so the two must name the same one.
constexpr ParamRule kBlockSize = tensorParam("block_size", kU32, 1)
                                     .required()
                                     .dimension(0, 2, msg::kBlockSizeDim)
                                     .valueRule(ValueRule::EachNonZero)
                                     .inSlot(kBlock);

// "crops" has its rank tested before its data type, and its values are never read.
bool batchToSpaceCrops(Run &run) {
    const Nyra_Param_t *p = findParamByName("crops", *run.config);
    // "crops" is optional, so its absence is a pass and leaves the slot null.
    if (p == nullptr) return true;
    if (!checkTensorParam(*p)) return false;
    if (!checkRank(p->tensorParam, counts({2}))) return false;
    if (!checkDatatype(static_cast<uint32_t>(body(p->tensorParam).dataType), kU32)) return false;
    run.params[kCrops] = p;
    // Counted by hand because no param step handles "crops"; the found() step comes after this one
    // in the table.
    ++run.found;
    return true;
}

// A block of more than 2^32 - 1 images is no block a 32-bit batch is divided into.
bool batchDivisible(Run &run) {
    const ParamValues &block = run.values[kBlock];
    const uint32_t batch = dimensionAt(input(run, 0), 0);
    // The product is taken in Size32, which remembers overflow. A 2x2 block divides a batch of 8,
    // but leaves 2 from a batch of 6 and fails; 65536x65536 is 2^32, does not fit and is refused.
    // The test for 0 keeps the remainder from dividing by zero.
    const Size32 product = Size32(block.u32(0)) * block.u32(1);
    if (product.fits() && product.value() != 0 && batch % product.value() == 0) return true;
    validationLog(kLevelError, msg::kBatchNotDivisible, batch, block.u32(0), block.u32(1));
    return false;
}

// The output is checked before the params here, so a wrong output is reported ahead of a wrong
// block size. batchDivisible has to follow the block size step, which supplies its values.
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

// ---- Buffer ----

enum BufferSlot : uint8_t { kBufferDim, kBufferSize, kStride, kMode, kPadding };

// Keeping the axis below the input's rank is what lets bufferFrame and bufferOutputDims use it as
// an index.
constexpr ParamRule kBufferDimRule =
    scalarParam("buffer_dim", kU32).required().valueRule(ValueRule::BelowInputRank).inSlot(kBufferDim);
constexpr ParamRule kBufferSizeRule = scalarParam("buffer_size", kU32).required().inSlot(kBufferSize);
constexpr ParamRule kStrideRule = scalarParam("stride", kU32).inSlot(kStride);
constexpr ParamRule kModeRule = scalarParam("mode", kU32).valueRule(ValueRule::InRange, 0, 2).inSlot(kMode);
constexpr ParamRule kPaddingRule = scalarParam("buffer_padding", kU32).inSlot(kPadding);

// The size of the input along "buffer_dim". The param is dereferenced without a test, so callers
// must come after the step that requires it.
uint32_t bufferFrame(const Run &run) {
    return dimensionAt(input(run, 0), run.params[kBufferDim]->scalarParam.uint32Value);
}

// The flag may be absent; when present it must be a rank 0 boolean.
bool bufferOptionalFlag(Run &run) {
    const Nyra_Tensor_t *flag = optionalInput(run, 1);
    if (flag == nullptr) return true;
    nextOperand();
    return checkTensorPresent(*flag) && checkRank(*flag, counts({0})) &&
           checkDatatype(static_cast<uint32_t>(body(*flag).dataType), kBool);
}

// A frame size of 0 divides nothing: it is refused by the divisibility line rather than divided by.
bool bufferSizeDivisible(Run &run) {
    // The buffer must hold whole frames: with a frame of 4, a size of 12 passes and 10 fails.
    const uint32_t s = bufferFrame(run), size = run.params[kBufferSize]->scalarParam.uint32Value;
    if (s != 0 && size % s == 0) return true;
    validationLog(kLevelError, msg::kBufferSizeDiv, size, s);
    return false;
}

bool bufferStride(Run &run) {
    const uint32_t s = bufferFrame(run);
    // An absent stride counts as 1, and 1 is a multiple of the frame only when the frame is 1.
    // With a frame of 2 and no stride the check below fails.
    const uint32_t stride = scalarU32(run, kStride, 1);
    // A given stride must lie between the frame and the buffer size. With frame 4 and size 16, 8
    // passes, 20 is out of range, and 6 is in range but fails the divisibility test.
    if (run.params[kStride] != nullptr && (stride > run.params[kBufferSize]->scalarParam.uint32Value || stride < s))
        return failValue(static_cast<int32_t>(stride));
    if (s != 0 && stride % s == 0) return true;
    validationLog(kLevelError, msg::kStrideDiv, stride, s);
    return false;
}

// The output equals the input except along "buffer_dim", where it has the buffer size: 1x4x64 with
// dim 1 and size 16 gives 1x16x64.
bool bufferOutputDims(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const uint32_t dim = run.params[kBufferDim]->scalarParam.uint32Value;
    for (uint32_t i = 0; i < body(i0).rank; ++i) {
        const uint32_t expected = i == dim ? run.params[kBufferSize]->scalarParam.uint32Value : dimensionAt(i0, i);
        if (dimensionAt(o0, i) != expected) {
            validationLog(kLevelError, msg::kOutputDimension, i, expected, dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

// The compute steps sit between the params on purpose: each reads params fetched by the steps
// above it, so moving one up would dereference an empty slot.
constexpr Step kBuffer[] = {
    opType("Buffer"),
    section(kSectionInput),
    count(countRange(1, 2)),
    tensor(in(0)),
    compute(bufferOptionalFlag),
    section(kSectionParam),
    count(countRange(2, 5)),
    param(kBufferDimRule),
    param(kBufferSizeRule),
    compute(bufferSizeDivisible),
    param(kStrideRule),
    compute(bufferStride),
    param(kModeRule),
    param(kPaddingRule),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameRank(in(0), out(0)),
    compute(bufferOutputDims),
};

// ---- Cast ----

constexpr Step kCast[] = {
    opType("Cast"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameShapeOrDynamic(in(0), out(0)),
};

// ---- ChannelShuffle ----

enum ShuffleSlot : uint8_t { kGroups, kShuffleAxis };

constexpr ParamRule kNumGroups = scalarParam("num_groups", kU32).required().inSlot(kGroups);
constexpr ParamRule kShuffleAxisRule =
    scalarParam("axis", kU32).valueRule(ValueRule::BelowInputRank).inSlot(kShuffleAxis);

// The axis defaults to the last one, which needs the non-zero rank tested earlier. A given axis
// has already been held below the rank by its rule.
uint32_t shuffledChannels(const Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0);
    return dimensionAt(i0, scalarU32(run, kShuffleAxis, body(i0).rank - 1));
}

// More groups than channels is reported as a bad param value: 16 groups for 12 channels fail here
// and do not reach the divisibility message.
bool groupsAtMostChannels(Run &run) {
    const uint32_t groups = run.params[kGroups]->scalarParam.uint32Value;
    if (groups <= shuffledChannels(run)) return true;
    return failValue(static_cast<int32_t>(groups));
}

// 0 groups divide nothing: refused by the divisibility line rather than divided by.
bool channelsDivisible(Run &run) {
    // With 12 channels, 3 groups pass, while 5 leave a remainder of 2 and fail.
    const uint32_t groups = run.params[kGroups]->scalarParam.uint32Value, c = shuffledChannels(run);
    if (groups != 0 && c % groups == 0) return true;
    validationLog(kLevelError, msg::kChannelsDiv, c, groups);
    return false;
}

constexpr Step kChannelShuffle[] = {
    opType("ChannelShuffle"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 2)),
    param(kNumGroups),
    param(kShuffleAxisRule),
    compute(groupsAtMostChannels),
    found(),
    compute(channelsDivisible),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameRank(out(0), in(0)),
};

// ---- Concat ----

constexpr ParamRule kConcatAxisRule = scalarParam("axis", kU32).valueRule(ValueRule::BelowInputRank).inSlot(0);

// Concat takes any number of inputs from one up, so this stands in for a count step. It must
// precede the first tensor step, as everything after it reads input 0.
bool concatHasInputs(Run &run) {
    const uint32_t n = inputCount(run.config);
    if (n != 0) return true;
    validationLog(kLevelError, msg::kWrongInputs, n);
    return false;
}

// The last axis is the default; the table tests input 0 for rank 0 first, so the subtraction
// cannot wrap.
uint32_t concatAxis(const Run &run) {
    return scalarU32(run, 0, body(input(run, 0)).rank - 1);
}

// The other inputs against input 0; the axis sizes summed unless one of them is dynamic, and refused when the
// sum is past 32 bits.
bool concatInputs(Run &run) {
    const Nyra_Tensor_t *inputs = inputArray(run.config);
    const Nyra_Tensor_t &i0 = inputs[0];
    const uint32_t n = inputCount(run.config), r = body(i0).rank, axis = concatAxis(run);
    // Once set, this stays set: a single dynamic size on the axis makes the total unknown,
    // whatever the other inputs add.
    bool dynamicAxis = isDynamicDimension(i0, axis);
    Size32 sum = dynamicAxis ? 0u : dimensionAt(i0, axis);
    for (uint32_t i = 1; i < n; ++i) {
        nextOperand();
        // Each further input is mandatory, so a null-type tensor in the middle of the list is
        // refused and not skipped.
        if (!checkMandatoryTensor(inputs, n, i)) return false;
        const Nyra_Tensor_t &t = inputs[i];
        // Equal rank comes first because the loops below index this tensor with the axes of input
        // 0.
        if (!rankIs(t, r)) return false;
        if (isDynamicDimension(t, axis)) {
            dynamicAxis = true;
        } else {
            sum = sum + dimensionAt(t, axis);
        }
        for (uint32_t j = 0; j < r; ++j) {
            if (j == axis) continue;
            // Off the axis, input 0 sets the pattern: where it is dynamic the others must be
            // dynamic too, and where it is static they must be static and equal.
            if (isDynamicDimension(i0, j)) {
                if (!isDynamicDimension(t, j)) {
                    validationLog(kLevelError, msg::kConcatDynamic, i - 1, i, j);
                    return false;
                }
                continue;
            }
            if (!checkStaticDimension(t, j)) return false;
            if (dimensionAt(t, j) != dimensionAt(i0, j)) {
                validationLog(kLevelError, msg::kConcatDim, i - 1, static_cast<int>(i), j, dimensionAt(t, j),
                              dimensionAt(i0, j));
                return false;
            }
        }
    }
    // The overflow test applies only to a fully static axis. Sizes 4294967295 and 1 add up past 32
    // bits and are refused.
    if (!dynamicAxis && !checkSize(sum)) return false;
    // Hands the result to concatOutput: 2x3 and 2x5 joined on axis 1 leave 8 with flag 0. With
    // flag 1 the stored sum is partial and must not be compared.
    run.expected.assign(1, sum.value());
    run.expectedFlags.assign(1, dynamicAxis ? 1 : 0);
    return true;
}

// Relies on the values concatInputs left in the run, so it has to come after it. The rank is
// tested here before any axis of the output is read.
bool concatOutput(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const uint32_t r = body(i0).rank, axis = concatAxis(run);
    if (!rankIs(o0, r)) return false;
    // A dynamic total demands a dynamic output axis; a static one demands the exact sum.
    if (run.expectedFlags[0] != 0) {
        if (!checkDynamicDimension(o0, axis)) return false;
    } else if (dimensionAt(o0, axis) != run.expected[0]) {
        validationLog(kLevelError, msg::kConcatAxis, axis, run.expected[0], dimensionAt(o0, axis));
        return false;
    }
    for (uint32_t j = 0; j < r; ++j) {
        if (j == axis) continue;
        if (isDynamicDimension(i0, j)) {
            if (!checkDynamicDimension(o0, j)) return false;
        } else if (dimensionAt(o0, j) != dimensionAt(i0, j)) {
            validationLog(kLevelError, msg::kConcatOutDim, j, dimensionAt(o0, j), dimensionAt(i0, j));
            return false;
        }
    }
    return true;
}

// The input section appears twice because the other inputs can be compared only once the axis is
// known. setIndex(0) then puts the operand index back on input 0, so the first nextOperand in
// concatInputs moves to input 1.
constexpr Step kConcat[] = {
    opType("Concat"),
    section(kSectionInput),
    compute(concatHasInputs),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(0, 1)),
    param(kConcatAxisRule),
    found(),
    section(kSectionInput),
    setIndex(0),
    compute(concatInputs),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(concatOutput),
};

// ---- ConstantOfShape ----

// "value" is a scalar of any data type.
bool constantValue(Run &run) {
    // Looked up by hand because a scalar rule takes a list of data types, and this param accepts
    // any.
    const Nyra_Param_t *p = findParamByName("value", *run.config);
    if (p == nullptr) {
        nextOperand();
        return failMissing();
    }
    beginParam(*p);
    if (p->paramType != NYRA_PARAMTYPE_SCALAR) {
        validationLog(kLevelError, msg::kParamNotScalar, orNull(p->name), static_cast<uint32_t>(p->paramType));
        return false;
    }
    // Slot 0 is where constantOutput finds the scalar, whose data type decides the output's.
    run.params[0] = p;
    ++run.found;
    return true;
}

// The output takes its data type from "value" and its rank from the length of the input: a shape
// tensor of 4 elements needs an output of rank 4. Only the length is used, so the input needs no
// data here.
bool constantOutput(Run &run) {
    const Nyra_Tensor_t &o0 = output(run, 0);
    const uint32_t valueType = static_cast<uint32_t>(run.params[0]->scalarParam.dataType);
    if (!checkDatatype(static_cast<uint32_t>(body(o0).dataType), types({valueType}))) return false;
    return rankIs(o0, dimensionAt(input(run, 0), 0));
}

constexpr Step kConstantOfShape[] = {
    opType("ConstantOfShape"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({1})),
    warnType(in(0), kIndexTypes),
    section(kSectionParam),
    count(kOne),
    compute(constantValue),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(constantOutput),
};

} // namespace

namespace ops {
// The names must match the entries of CoreOpTypes.inc, since the generated validators refer to
// ops::X. A const at namespace scope is local to its source file unless declared extern, so a new
// description needs such a declaration too.
const Description ArgbToRgb = describe(kArgbToRgb);
const Description Batchnorm = describe(kBatchnorm);
const Description BatchPermutation = describe(kBatchPermutation);
const Description BatchToSpace = describe(kBatchToSpace);
const Description Buffer = describe(kBuffer);
const Description Cast = describe(kCast);
const Description ChannelShuffle = describe(kChannelShuffle);
const Description Concat = describe(kConcat);
const Description ConstantOfShape = describe(kConstantOfShape);
} // namespace ops

} // namespace nyra::corevalidation
