// The concatenation family: Concat and Pack join inputs along an axis, Split and UnPack cut or unstack one
// input along it, and Buffer gathers frames along one dimension.

#include "RunOperands.h"
#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
// Shared by Split and UnPack. The bound is taken from the input, so both tables deal with the
// input tensor and refuse rank 0 before they reach this rule.
constexpr ParamRule kAxisRule = scalarParam("axis", kU32).required().valueRule(ValueRule::BelowInputRank).inSlot(0);

// Slot 0 is read without a null test, so call this only after the param step for the axis has
// passed.
uint32_t axisOf(const Run &run) {
    return run.params[0]->scalarParam.uint32Value;
}

// Split positions: at least 1, inside the axis, strictly increasing.
bool splitIndex(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "split_index", true, kU32, 1, p)) return false;
    const uint32_t extent = dimensionAt(*run.tensor(in(0)), axisOf(run));
    const uint32_t n = dimensionAt(p->tensorParam, 0);
    // Refuses an overlong list before its values are read. Strictly increasing positions from 1 to
    // extent - 1 number at most extent - 1, so 6 entries for an extent of 6 get past this line but
    // fail in the loop.
    if (n > extent) {
        validationLog(kLevelError, msg::kSplitIndices, n, extent);
        return false;
    }
    ParamValues values;
    if (!readValues(*p, values)) return false;
    for (uint64_t i = 0; i < values.count(); ++i) {
        const uint32_t v = values.u32(i);
        // With an extent of 10, [3, 7] passes, while [0, 5], [3, 3] and [3, 10] fail. The i > 0
        // test keeps the look back from reading before the first value.
        if (v == 0 || v >= extent || (i > 0 && v <= values.u32(i - 1))) return failValue(static_cast<int32_t>(v));
    }
    return true;
}

// The outputs must match the input in type, rank and each dimension off the axis, and their axis
// sizes must add up to the input's. An input of [10, 4] on axis 0 can give [3, 4], [4, 4] and [3,
// 4].
bool splitOutputs(Run &run) {
    const uint32_t n = outputCount(run.config);
    if (n < 2) {
        validationLog(kLevelError, msg::kSplitOutputs);
        return false;
    }
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t *outputs = outputArray(run.config);
    const uint32_t axis = axisOf(run);
    Size32 sum = 0u;
    for (uint32_t j = 0; j < n; ++j) {
        nextOperand();
        if (!checkMandatoryTensor(outputs, n, j)) return false;
        const Nyra_Tensor_t &o = outputs[j];
        if (!checkSameDatatype(input, o) || !checkSameRank(input, o)) return false;
        for (uint32_t i = 0; i < body(input).rank; ++i) {
            if (i == axis) {
                sum = sum + dimensionAt(o, i);
            } else if (dimensionAt(o, i) != dimensionAt(input, i)) {
                validationLog(kLevelError, msg::kSplitOutputDim, j, i, dimensionAt(input, i), dimensionAt(o, i));
                return false;
            }
        }
    }
    // Must come before the comparison: in plain 32-bit arithmetic, 4294967295 + 11 would wrap to
    // 10 and match an axis of 10.
    if (!checkSize(sum)) return false;
    if (sum == dimensionAt(input, axis)) return true;
    validationLog(kLevelError, msg::kSplitTotal, axis, sum.value(), dimensionAt(input, axis));
    return false;
}

// The parameter section precedes the outputs because splitIndex and splitOutputs both need the
// axis slot filled.
constexpr Step kSplit[] = {
    opType("Split"),     section(kSectionInput),  count(kOne),           tensor(in(0)),
    rankNotZero(in(0)),  section(kSectionParam),  count(counts({2})),    param(kAxisRule),
    compute(splitIndex), section(kSectionOutput), compute(splitOutputs),
};

// UnPack: one output per position along the axis, each the input without it.
bool unpackOutputs(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const uint32_t axis = axisOf(run);
    const uint32_t n = outputCount(run.config);
    // The output count depends on the input's shape, so it is tested here and not by a count step.
    // Input [2, 3, 4] with axis 1 needs 3 outputs of [2, 4].
    if (n != dimensionAt(input, axis)) {
        validationLog(kLevelError, msg::kWrongOutputs, n);
        return false;
    }
    const Nyra_Tensor_t *outputs = outputArray(run.config);
    const uint32_t r = body(input).rank;
    for (uint32_t j = 0; j < n; ++j) {
        nextOperand();
        if (!checkMandatoryTensor(outputs, n, j)) return false;
        const Nyra_Tensor_t &o = outputs[j];
        // The rank is tested before the loop, which indexes the output up to one less than the
        // input's rank.
        if (!checkSameDatatype(input, o) || !rankIs(o, int64_t{r} - 1)) return false;
        // i walks the input and k the output. The continue skips ++k, so with axis 1 of a rank-3
        // input, input dimensions 0 and 2 meet output dimensions 0 and 1.
        for (uint32_t i = 0, k = 0; i < r; ++i) {
            if (i == axis) continue;
            if (dimensionAt(o, k) != dimensionAt(input, i)) {
                validationLog(kLevelError, msg::kUnPackOutputDim, j, k, dimensionAt(input, i), dimensionAt(o, k));
                return false;
            }
            ++k;
        }
    }
    return true;
}

constexpr Step kUnPack[] = {
    opType("UnPack"),        section(kSectionInput), count(kOne), tensor(in(0)),
    rankNotZero(in(0)),      section(kSectionParam), count(kOne), param(kAxisRule),
    section(kSectionOutput), compute(unpackOutputs),
};

// ---- Buffer ----

enum BufferSlot : uint8_t { kBufferDim, kBufferSize, kStride, kMode, kPadding };

// The slots in this group are BufferSlot values, and the functions below use the same names to
// index run.params, so a rule and its readers stay in step.
constexpr ParamRule kBufferDimRule =
    scalarParam("buffer_dim", kU32).required().valueRule(ValueRule::BelowInputRank).inSlot(kBufferDim);
constexpr ParamRule kBufferSizeRule = scalarParam("buffer_size", kU32).required().inSlot(kBufferSize);
constexpr ParamRule kStrideRule = scalarParam("stride", kU32).inSlot(kStride);
constexpr ParamRule kModeRule = scalarParam("mode", kU32).valueRule(ValueRule::InRange, 0, 2).inSlot(kMode);
constexpr ParamRule kPaddingRule = scalarParam("buffer_padding", kU32).inSlot(kPadding);

// The frame size is the input's extent along buffer_dim. It can be asked for once that parameter
// has been accepted, as the slot is read without a null test.
uint32_t bufferFrame(const Run &run) {
    return dimensionAt(input(run, 0), run.params[kBufferDim]->scalarParam.uint32Value);
}

// The second input may be absent. When given, it has to be a rank-0 BOOL_8 tensor.
bool bufferOptionalFlag(Run &run) {
    const Nyra_Tensor_t *flag = optionalInput(run, 1);
    if (flag == nullptr) return true;
    nextOperand();
    return checkTensorPresent(*flag) && checkRank(*flag, counts({0})) &&
           checkDatatype(static_cast<uint32_t>(body(*flag).dataType), kBool);
}

// A frame size of 0 divides nothing: it is refused by the divisibility line rather than divided by.
bool bufferSizeDivisible(Run &run) {
    const uint32_t s = bufferFrame(run), size = run.params[kBufferSize]->scalarParam.uint32Value;
    if (s != 0 && size % s == 0) return true;
    validationLog(kLevelError, msg::kBufferSizeDiv, size, s);
    return false;
}

bool bufferStride(Run &run) {
    const uint32_t s = bufferFrame(run);
    const uint32_t stride = scalarU32(run, kStride, 1);
    // The range test applies to a stride that was passed in. With a frame of 4 and a buffer of 12,
    // strides 4, 8 and 12 pass, 2 and 16 fail here, and 6 fails the divisibility test below. A
    // missing stride counts as 1, which divides evenly only when the frame is 1.
    if (run.params[kStride] != nullptr && (stride > run.params[kBufferSize]->scalarParam.uint32Value || stride < s))
        return failValue(static_cast<int32_t>(stride));
    if (s != 0 && stride % s == 0) return true;
    validationLog(kLevelError, msg::kStrideDiv, stride, s);
    return false;
}

bool bufferOutputDims(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const uint32_t dim = run.params[kBufferDim]->scalarParam.uint32Value;
    for (uint32_t i = 0; i < body(i0).rank; ++i) {
        // Input [1, 4, 8] with buffer_dim 1 and buffer_size 12 needs an output of [1, 12, 8]. The
        // loop runs over the input's rank, so the sameRank step has to come first.
        const uint32_t expected = i == dim ? run.params[kBufferSize]->scalarParam.uint32Value : dimensionAt(i0, i);
        if (dimensionAt(o0, i) != expected) {
            validationLog(kLevelError, msg::kOutputDimension, i, expected, dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

// The compute steps sit between the param steps on purpose of order: bufferSizeDivisible needs the
// first two slots, and bufferStride needs those and the stride slot, which may be empty.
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

// ---- Concat ----

constexpr ParamRule kConcatAxisRule = scalarParam("axis", kU32).valueRule(ValueRule::BelowInputRank).inSlot(0);

// The number of inputs has no upper limit, so this takes the place of a count step and refuses an
// empty list before input 0 is looked at.
bool concatHasInputs(Run &run) {
    const uint32_t n = inputCount(run.config);
    if (n != 0) return true;
    validationLog(kLevelError, msg::kWrongInputs, n);
    return false;
}

// Without an axis parameter the last dimension is used. Rank 0 would make the unsigned subtraction
// wrap, which is why the table has rankNotZero ahead of the functions that call this.
uint32_t concatAxis(const Run &run) {
    return scalarU32(run, 0, body(input(run, 0)).rank - 1);
}

// The other inputs against input 0; the axis sizes summed unless one of them is dynamic, and refused when the
// sum is past 32 bits.
bool concatInputs(Run &run) {
    const Nyra_Tensor_t *inputs = inputArray(run.config);
    const Nyra_Tensor_t &i0 = inputs[0];
    const uint32_t n = inputCount(run.config), r = body(i0).rank, axis = concatAxis(run);
    bool dynamicAxis = isDynamicDimension(i0, axis);
    Size32 sum = dynamicAxis ? 0u : dimensionAt(i0, axis);
    for (uint32_t i = 1; i < n; ++i) {
        nextOperand();
        if (!checkMandatoryTensor(inputs, n, i)) return false;
        const Nyra_Tensor_t &t = inputs[i];
        // Equal ranks are needed before the dimension reads below, which use the axis and rank of
        // input 0 on this tensor.
        if (!rankIs(t, r)) return false;
        if (isDynamicDimension(t, axis)) {
            dynamicAxis = true;
        } else {
            sum = sum + dimensionAt(t, axis);
        }
        for (uint32_t j = 0; j < r; ++j) {
            if (j == axis) continue;
            // Off the axis, the inputs must agree on which dimensions are dynamic. Sizes are
            // compared just for static ones; a dynamic pair is accepted whatever its sizes.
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
    // With a dynamic axis the sum leaves out the dynamic parts and is not a real extent, so its
    // overflow does not matter.
    if (!dynamicAxis && !checkSize(sum)) return false;
    // A single entry is stored for concatOutput: the summed axis size, and a flag that says the
    // axis is dynamic. When the flag is set, the stored size is not read.
    run.expected.assign(1, sum.value());
    run.expectedFlags.assign(1, dynamicAxis ? 1 : 0);
    return true;
}

// Inputs [2, 3] and [2, 5] on axis 1 need an output of [2, 8]. A dimension that is dynamic in the
// inputs must be dynamic in the output as well. This relies on concatInputs having filled
// run.expected and run.expectedFlags.
bool concatOutput(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const uint32_t r = body(i0).rank, axis = concatAxis(run);
    if (!rankIs(o0, r)) return false;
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

// The input section is opened twice. The axis depends on the rank of input 0, and the other inputs
// can be compared only once the axis is known. The index is set to 0 on the second visit because
// concatInputs starts at input 1 and moves on by one before each tensor.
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

// Pack: in[0] is never put through the mandatory tensor step, so its own absence, null type and rank are
// tested here before any of its dimensions is read.
constexpr ParamRule kPackAxisRule = scalarParam("axis", kU32).required().inSlot(0);

bool packInputs(Run &run) {
    const uint32_t n = inputCount(run.config);
    if (n == 0) {
        validationLog(kLevelError, msg::kWrongInputs, 0u);
        return false;
    }
    const Nyra_Tensor_t *array = inputArray(run.config);
    if (array != nullptr && body(array[0]).type == NYRA_TENSOR_TYPE_NULL) {
        validationLog(kLevelError, msg::kTensorNullMandatory, sectionName(), 0, body(array[0]).id);
        return false;
    }
    // A null array is reported like a rank of 0. It is tested first in the condition, so array[0]
    // is not read through a null pointer.
    if (array == nullptr || body(array[0]).rank == 0) {
        validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), 0u);
        return false;
    }
    const uint32_t r = body(array[0]).rank;
    for (uint32_t k = 1; k < n; ++k) {
        nextOperand();
        if (!checkMandatoryTensor(array, n, k)) return false;
        if (!rankIs(array[k], r)) return false;
    }
    return true;
}

bool packAxis(Run &run) {
    const uint32_t axis = run.params[0]->scalarParam.uint32Value;
    // An axis equal to the rank is allowed, since the new dimension may go after the last one:
    // rank-2 inputs take axis 0, 1 or 2. The BelowInputRank rule used for the other operators
    // would refuse the 2.
    return axis <= body(*run.tensor(in(0))).rank || failValue(static_cast<int32_t>(axis));
}

bool packOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    // The sum is taken in 64 bits, so adding 1 to the rank cannot wrap.
    if (!rankIs(output, int64_t{r} + 1)) return false;
    const uint32_t axis = run.params[0]->scalarParam.uint32Value;
    const uint32_t n = inputCount(run.config);
    for (uint32_t i = 0, j = 0; i <= r; ++i) {
        // Three inputs of [4, 5] packed on axis 1 give [4, 3, 5]. j advances only where an input
        // dimension is used, so it stays below r as long as the axis is at most r, which packAxis
        // has ensured.
        const uint32_t expected = i == axis ? n : dimensionAt(input, j++);
        if (dimensionAt(output, i) != expected) {
            validationLog(kLevelError, msg::kOut0Dimension, i, expected, dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

// packInputs comes first because the later steps read the rank of input 0, and packAxis has to
// precede packOutput, which uses the axis as a position in the output.
constexpr Step kPack[] = {
    opType("Pack"),
    section(kSectionInput),
    compute(packInputs),
    section(kSectionParam),
    count(kOne),
    param(kPackAxisRule),
    compute(packAxis),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    compute(packOutput),
};

} // namespace

namespace ops {
const Description Split = describe(kSplit);
const Description UnPack = describe(kUnPack);
const Description Buffer = describe(kBuffer);
const Description Concat = describe(kConcat);
const Description Pack = describe(kPack);
} // namespace ops

} // namespace nyra::corevalidation
