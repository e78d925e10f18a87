// The convolutions (1-D, 2-D, 3-D and depthwise), Col2Im, Im2Col and Correlation1D. Sizes are unsigned 32-bit as
// clients' tools compute them, with division truncating; a step that would wrap (a sum or product past 32
// bits, a difference below 0) is refused rather than compared after the wrap. Every divisor is known not to
// be 0 before it divides: strides, dilations and the 2-D and 3-D groups by their value checks, the others
// (Conv1d's group, the depthwise channels_in) by a refusal of their own.

#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

#include "ConvOperands.h"
#include "IndexScans.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace operands;

constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kI32 = types({NYRA_DATATYPE_INT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr CountSet kOne = counts({1});
constexpr CountSet kTwoOrThree = counts({2, 3});

// One numbering shared by the operations outside im2col, none of which fills every slot.
// Correlation1D uses plain 0 and 1 instead, and im2col has an enum of its own with different
// numbers.
enum Slot : uint8_t { kStride, kPad, kGroup, kDilation, kReuse, kKernel };

// Accepts any 32-bit value but 0. The rule is optional as returned; a caller that needs the
// parameter adds required().
constexpr ParamRule nonZeroScalar(const char *name, uint8_t slot) {
    return scalarParam(name, kU32).valueRule(ValueRule::InRange, 1, 0xFFFFFFFFu).inSlot(slot);
}
// A vector of n elements, none of them 0, with the message used when the length differs. Optional
// as well until required() is added.
constexpr ParamRule nonZeroVector(const char *name, uint32_t n, const char *message, uint8_t slot) {
    return tensorParam(name, kU32, 1).dimension(0, n, message).valueRule(ValueRule::EachNonZero).inSlot(slot);
}

bool examine(const Nyra_Tensor_t &t) {
    nextOperand();
    return checkTensorPresent(t);
}

// Conv1d lets a group of 0 through to this point, so callers must test for it before they divide.
uint32_t groupOf(const Run &run) {
    return valueOf(run, kGroup, 0, 1u);
}
bool reuseOf(const Run &run) {
    return flagOf(run, kReuse);
}
// The index counts output dimensions from the batch at 0, so the first spatial axis is reported as
// 1.
bool failFilterLength(uint32_t index) {
    validationLog(kLevelError, msg::kInvalidFilterLength, index);
    return false;
}

// (padded - span) / stride + 1 of one spatial axis; a dilated filter longer than the padded input has no
// output (the unsigned difference would wrap into a size), and neither has a span past 32 bits (nor a filter
// of size 0, whose span is below 1). A padded size past 32 bits is refused with the size line.
bool convolvedSize(uint32_t x, uint32_t before, uint32_t after, uint32_t filter, uint32_t dilation, uint32_t stride,
                   uint32_t index, uint32_t &size) {
    // An input of 224 with paddings 3 and 3, a filter of 7, a dilation of 1 and a stride of 2
    // gives padded = 230, span = 7 and 223 / 2 + 1 = 112.
    const Size32 padded = Size32(x) + before + after;
    if (!checkSize(padded)) return false;
    // The reach of the dilated filter: 3 elements at a dilation of 2 cover 5 positions.
    const Size32 span = (Size32(filter) - 1u) * dilation + 1u;
    const Size32 result = (padded - span) / stride + 1u;
    // One test covers all the steps before it, since an out-of-range Size32 stays out of range. A
    // span equal to the padded size is valid and gives 1; one longer by a single position is
    // refused.
    if (!result.fits()) return failFilterLength(index);
    size = result.value();
    return true;
}

// How one convolution's output is sized: rank 2 + spatial, the last dimension from the filter's last.
struct ConvShape {
    // The number of axes between the batch and the channels. It also fixes the filter's layout:
    // spatial sizes first, then input channels, then output channels.
    uint32_t spatial;
    bool skipDynamic;    // an output dimension that is dynamic is not compared
    bool reuseKeepsSize; // "reuse_sparse_indices" true keeps the input's spatial sizes
    // Set for the two 1-D operations; it lowers their largest size to 0x7FFFFFFF.
    bool signedPositive; // an expected size must be positive as a signed value (else: not 0)
};

bool convOutputSize(Run &run, const ConvShape &shape) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run), &y = out0(run);
    const uint32_t last = shape.spatial + 1;
    for (uint32_t i = 0; i <= last; ++i) {
        // Skipping comes before any arithmetic, so a dynamic output dimension is not tested for a
        // filter that is too long either. Operations that set this run a step beforehand that
        // makes the output dynamic wherever its sources are, which keeps dynamic sizes out of the
        // formula.
        if (shape.skipDynamic && isDynamicDimension(y, i)) continue;
        uint32_t expected = 0;
        if (i == 0) {
            expected = dimensionAt(x, 0);
        } else if (i == last) {
            expected = dimensionAt(w, last);
        } else if (shape.reuseKeepsSize && reuseOf(run)) {
            // The filter, stride, padding and dilation play no part in the size in this case.
            expected = dimensionAt(x, i);
        } else {
            // Output dimension i is spatial axis i - 1. Its paddings are the flat elements 2k and
            // 2k + 1, so axis 1 reads elements 2 and 3.
            const uint32_t k = i - 1;
            if (!convolvedSize(dimensionAt(x, i), valueOf(run, kPad, 2 * k, 0), valueOf(run, kPad, 2 * k + 1, 0),
                               dimensionAt(w, k), valueOf(run, kDilation, k, 1), valueOf(run, kStride, k, 1), i,
                               expected))
                return false;
        }
        // Tested ahead of the comparison so that an expected 0 cannot be matched by an output of
        // 0. It applies to the batch and channel dimensions too, which then get the filter length
        // line with their own index.
        const bool none = shape.signedPositive ? static_cast<int32_t>(expected) <= 0 : expected == 0;
        if (none) return failFilterLength(i);
        if (dimensionAt(y, i) != expected) return fail(msg::kOutputDimension, i, expected, dimensionAt(y, i));
    }
    return true;
}

// The sparse rules of Conv2d and Conv3d on input 0 and output 0.
bool sparseTensor(const Nyra_Tensor_t &t) {
    // The version is looked at before the format, so a version 1 tensor gets the version line
    // whatever its format. The signed comparison also refuses values from 0x80000000 up.
    if (static_cast<int32_t>(t.version) <= 1) {
        validationLog(kLevelError, "%s", msg::kSparseVersion);
        return false;
    }
    if (body(t).dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    validationLog(kLevelError, msg::kIncorrectlyNotSparse);
    return false;
}
bool sparseRules(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &y = out0(run);
    // Reused indices demand a sparse input and a sparse output. Without reuse the output follows
    // the input: sparse in needs sparse out, and dense in refuses sparse out.
    if (reuseOf(run)) return sparseTensor(x) && sparseTensor(y);
    if (isSparse(x)) return sparseTensor(y);
    if (body(y).dataFormat != NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    validationLog(kLevelError, msg::kIncorrectlySparse);
    return false;
}

// Group rules: channels_in (input 0's last dimension) divisible by the group and equal to the group times
// the filter's channel dimension, the filter's output channels divisible by the group. A dynamic dimension
// skips its rule (Conv2d only has them).
struct GroupLayout {
    // These two indices, with the message, are all that differs between the ranks; the filter's
    // output channels are taken to follow filterChannels directly.
    uint32_t channelsIn;     // input 0's channel index
    uint32_t filterChannels; // the filter's channels_in / group index
    const char *filterMessage;
};
bool groupRules(const Run &run, const GroupLayout &layout) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run);
    const uint32_t group = groupOf(run);
    const uint32_t filterOut = layout.filterChannels + 1;
    if (!isDynamicDimension(x, layout.channelsIn)) {
        const uint32_t cin = dimensionAt(x, layout.channelsIn);
        // For 32 input channels and a group of 4 the filter must have 8 in its channel dimension.
        // Testing for 0 first keeps the remainder and the division below from dividing by 0.
        if (group == 0 || cin % group != 0) return fail(msg::kChannelInGroups, cin, group);
        const uint32_t filterIn = dimensionAt(w, layout.filterChannels);
        if (filterIn != cin / group) return fail(layout.filterMessage, filterIn, cin, group);
    }
    // The test for 0 is repeated because a dynamic input channel count skips the block above, and
    // the first test with it.
    if (!isDynamicDimension(w, filterOut) && (group == 0 || dimensionAt(w, filterOut) % group != 0))
        return fail(msg::kChannelOutGroups, dimensionAt(w, filterOut), group);
    return true;
}

// ---- Conv2d ----

constexpr ParamRule kStride2 = nonZeroVector("stride", 2, msg::kStrideDim2, kStride).required();
// One row per spatial axis holding its before and after values, the flat order convOutputSize()
// indexes.
constexpr ParamRule kPad2x2 = tensorParam("pad_amount", kU32, 2)
                                  .required()
                                  .dimensionWithIndex(0, 2, msg::kPadAmountDim)
                                  .dimensionWithIndex(1, 2, msg::kPadAmountDim)
                                  .inSlot(kPad);
// Shared by Conv2d and Conv3d, so for them the zero tests in groupRules() never fire.
constexpr ParamRule kGroupNonZero = nonZeroScalar("group", kGroup);
// Also used by Col2Im and DepthWiseConv2d, so a change here reaches all three operations.
constexpr ParamRule kDilation2 = nonZeroVector("dilation", 2, msg::kDilationDim2, kDilation);
constexpr ParamRule kReuse2d = scalarParam("reuse_sparse_indices", kBool).inSlot(kReuse);

bool conv2dChannelDynamics(Run &run) {
    // The filter's input channels must be dynamic exactly when the input's channels are.
    // groupRules() relies on this: it tests just the input's dimension before it reads both.
    if (isDynamicDimension(in0(run), 3)) return checkDynamicDimension(in1(run), 2);
    return checkStaticDimension(in1(run), 2);
}

bool conv2dBias(Run &run) {
    // A null result means there is nothing to check. Otherwise presence and rank come first,
    // because the rules below read dimension 0.
    const Nyra_Tensor_t *bias = optionalInput(run, 2);
    if (bias == nullptr) return true;
    if (!examine(*bias) || !checkRank(*bias, kOne)) return false;
    const Nyra_Tensor_t &w = in1(run);
    // The bias length follows the filter's output channels: dynamic if they are dynamic, otherwise
    // equal to them.
    if (isDynamicDimension(w, 3)) return checkDynamicDimension(*bias, 0);
    if (dimensionAt(*bias, 0) != dimensionAt(w, 3))
        return fail(msg::kConvBiasChannelOut, dimensionAt(*bias, 0), dimensionAt(w, 3));
    return true;
}

bool conv2dGroups(Run &run) {
    return groupRules(run, {3, 2, msg::kFiltersIndex2});
}

bool conv2dDynamicOutput(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run), &y = out0(run);
    // Entry i says whether anything output dimension i is computed from is dynamic; a spatial size
    // depends on both the input's and the filter's extent.
    const bool source[4] = {isDynamicDimension(x, 0), isDynamicDimension(x, 1) || isDynamicDimension(w, 0),
                            isDynamicDimension(x, 2) || isDynamicDimension(w, 1), isDynamicDimension(w, 3)};
    // Works in one direction: a dynamic source requires a dynamic output, but an output may be
    // dynamic over static sources, and conv2dOutput() then skips it.
    for (uint32_t i = 0; i < 4; ++i)
        if (source[i] && !checkDynamicDimension(y, i)) return false;
    return true;
}

bool conv2dOutput(Run &run) {
    return convOutputSize(run, {2, true, true, false});
}

// conv2dGroups needs the validated group, and conv2dDynamicOutput must come before conv2dOutput,
// which does arithmetic on the sizes. The sparse rules precede both, so a wrong format is reported
// ahead of a wrong size.
constexpr Step kConv2d[] = {
    opType("Conv2d"),
    section(kSectionInput),
    count(kTwoOrThree),
    tensor(in(0)),
    rank(in(0), counts({4})),
    tensor(in(1)),
    rank(in(1), counts({4})),
    compute(conv2dChannelDynamics),
    compute(conv2dBias),
    section(kSectionParam),
    count(countRange(2, 5)),
    param(kStride2),
    param(kPad2x2),
    param(kGroupNonZero),
    param(kDilation2),
    param(kReuse2d),
    found(),
    compute(conv2dGroups),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    compute(sparseRules),
    compute(conv2dDynamicOutput),
    compute(conv2dOutput),
};

// ---- Conv1d ----

constexpr ParamRule kStride1 = nonZeroScalar("stride", kStride).required();
// A flat pair for the one spatial axis. DepthWiseConv1d takes its padding through this rule as
// well.
constexpr ParamRule kPad2 = tensorParam("pad_amount", kU32, 1).required().dimension(0, 2, msg::kPad2Dim0).inSlot(kPad);
constexpr ParamRule kGroupAny = scalarParam("group", kU32).inSlot(kGroup);
constexpr ParamRule kDilation1 = nonZeroScalar("dilation", kDilation);

bool conv1dBias(Run &run) {
    const Nyra_Tensor_t *bias = optionalInput(run, 2);
    if (bias == nullptr) return true;
    if (!examine(*bias) || !checkRank(*bias, kOne)) return false;
    const Nyra_Tensor_t &w = in1(run);
    // Exact equality, with no dynamic case and no single-element bias.
    if (dimensionAt(*bias, 0) != dimensionAt(w, 2))
        return fail(msg::kConvBiasChannelOut, dimensionAt(*bias, 0), dimensionAt(w, 2));
    return true;
}

// The group's value is not examined, so a group of 0 reaches the divisibility rule: refused there.
bool conv1dGroups(Run &run) {
    return groupRules(run, {2, 1, msg::kFiltersIndex1});
}

bool conv1dOutput(Run &run) {
    // Dynamic flags are not consulted, and each expected size must be positive as a signed value.
    return convOutputSize(run, {1, false, false, true});
}

// The stride and dilation rules refuse 0 before conv1dOutput() divides; the group is judged only
// in conv1dGroups, which must therefore stay in the table.
constexpr Step kConv1d[] = {
    opType("Conv1d"),
    section(kSectionInput),
    count(kTwoOrThree),
    tensor(in(0)),
    rank(in(0), counts({3})),
    tensor(in(1)),
    rank(in(1), counts({3})),
    compute(conv1dBias),
    section(kSectionParam),
    count(countRange(2, 4)),
    param(kStride1),
    param(kPad2),
    param(kGroupAny),
    param(kDilation1),
    found(),
    compute(conv1dGroups),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({3})),
    compute(conv1dOutput),
};

// ---- Conv3d ----

constexpr ParamRule kStride3 = nonZeroVector("stride", 3, msg::kStrideDim3, kStride).required();
// Three rows of two: the last axis reads the flat elements 4 and 5.
constexpr ParamRule kPad3x2 = tensorParam("pad_amount", kU32, 2)
                                  .required()
                                  .dimension(0, 3, msg::kPad3Dim0)
                                  .dimension(1, 2, msg::kPad3Dim1)
                                  .inSlot(kPad);
constexpr ParamRule kDilation3 = nonZeroVector("dilation", 3, msg::kDilationDim3, kDilation);
// Fills the same slot as Conv2d's flag, so reuseOf() and sparseRules() serve both operations.
constexpr ParamRule kReuse3d = scalarParam("reuse_sparse_indicies", kBool).inSlot(kReuse);

// A bias of one element serves every output channel.
bool conv3dBias(Run &run) {
    const Nyra_Tensor_t *bias = optionalInput(run, 2);
    if (bias == nullptr) return true;
    if (!examine(*bias) || !checkRank(*bias, kOne)) return false;
    // With 64 output channels, bias lengths of 1 and 64 pass and any other is refused.
    const uint32_t size = dimensionAt(*bias, 0), channels = dimensionAt(in1(run), 4);
    if (size != 1 && size != channels) return fail(msg::kConvBiasChannelOut, size, channels);
    return true;
}

bool conv3dGroups(Run &run) {
    return groupRules(run, {4, 3, msg::kFiltersIndex3});
}

bool conv3dOutput(Run &run) {
    // Reuse does not alter the expected sizes here: the flag acts through sparseRules() alone, and
    // the spatial sizes are still computed from filter, stride and padding.
    return convOutputSize(run, {3, false, false, false});
}

// The sparse rules come last, the reverse of Conv2d: an output wrong in both size and format is
// reported for its size.
constexpr Step kConv3d[] = {
    opType("Conv3d"),
    section(kSectionInput),
    count(kTwoOrThree),
    tensor(in(0)),
    rank(in(0), counts({5})),
    tensor(in(1)),
    rank(in(1), counts({5})),
    compute(conv3dBias),
    section(kSectionParam),
    count(countRange(2, 5)),
    param(kStride3),
    param(kPad3x2),
    param(kGroupNonZero),
    param(kDilation3),
    param(kReuse3d),
    found(),
    compute(conv3dGroups),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({5})),
    sameType(in(0), out(0)),
    compute(conv3dOutput),
    compute(sparseRules),
};

// ---- Col2Im ----

constexpr ParamRule kKernelSize =
    tensorParam("kernel_size", kU32, 1).required().dimension(0, 2, msg::kKernelSize2).inSlot(kKernel);
// Required, and free of zeros because col2ImShape() divides by each element.
constexpr ParamRule kCol2ImStride = nonZeroVector("stride", 2, msg::kStride2, kStride).required();
constexpr ParamRule kCol2ImPad = tensorParam("pad_amount", kU32, 2)
                                     .required()
                                     .dimension(0, 2, msg::kPad2Dim0)
                                     .dimension(1, 2, msg::kPad2Dim1)
                                     .inSlot(kPad);

// A padded size that does not cover the kernel's span has no block count.
bool col2ImShape(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &y = out0(run);
    // The output is the image and the input holds its blocks, so the input's sizes are derived
    // from the output's. An image of {1, 4, 4, 3} with a 2 by 2 kernel, strides of 2 and no
    // padding needs an input of {1, 12, 4}.
    if (dimensionAt(y, 0) != dimensionAt(x, 0)) return fail(msg::kCol2ImBatch, dimensionAt(y, 0), dimensionAt(x, 0));
    const uint32_t k0 = valueOf(run, kKernel, 0, 0), k1 = valueOf(run, kKernel, 1, 0);
    // Values per block: kernel height times width times channels, 2 * 2 * 3 = 12 in that case.
    // Starting from a Size32 makes each multiplication range-checked.
    const Size32 columns = Size32(k0) * k1 * dimensionAt(y, 3);
    if (!checkSize(columns)) return false;
    if (columns != dimensionAt(x, 1)) return fail(msg::kCol2ImDim1, columns.value(), dimensionAt(x, 1));
    Size32 blocks = 1u;
    for (uint32_t a = 0; a < 2; ++a) {
        // kernel_size has no rule against 0, but a 0 here makes the span out of range, and the
        // blocks with it, so it is refused below at the latest.
        const Size32 span = Size32(valueOf(run, kDilation, a, 1)) * (Size32(a == 0 ? k0 : k1) - 1u) + 1u;
        const Size32 padded =
            Size32(dimensionAt(y, 1 + a)) + valueOf(run, kPad, 2 * a, 0) + valueOf(run, kPad, 2 * a + 1, 0);
        // Each axis multiplies in its number of kernel positions: (4 - 2) / 2 + 1 = 2 per axis, 4
        // in all.
        blocks = blocks * ((padded - span) / valueOf(run, kStride, a, 1) + 1u);
    }
    // A single check after the loop covers both axes and their product, because an out-of-range
    // factor keeps the product out of range.
    if (!checkSize(blocks)) return false;
    if (blocks != dimensionAt(x, 2)) return fail(msg::kCol2ImDim2, blocks.value(), dimensionAt(x, 2));
    return true;
}

// Three required parameters and an optional dilation. The shape step comes last since it needs the
// ranks of both tensors and all the parameter values.
constexpr Step kCol2Im[] = {
    opType("Col2Im"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({3})),
    section(kSectionParam),
    count(counts({3, 4})),
    param(kKernelSize),
    param(kCol2ImStride),
    param(kCol2ImPad),
    param(kDilation2),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(col2ImShape),
};

// ---- DepthWiseConv1d ----

// A channels_in of 0 divides nothing: refused with the multiple line.
bool dw1dFilter(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run);
    if (dimensionAt(w, 1) != 1) {
        validationLog(kLevelError, msg::kDwFilterDim1, dimensionAt(w, 1));
        return false;
    }
    const uint32_t cout = dimensionAt(w, 2), cin = dimensionAt(x, 2);
    // Output channels must be a whole multiple of the input's: 32 over 16 passes, 24 over 16 is
    // refused. The test for 0 has to stay first, as it guards the remainder.
    if (cin == 0 || cout % cin != 0) return fail(msg::kDw1dMultiple, cout, cin);
    return true;
}

bool dw1dBias(Run &run) {
    const Nyra_Tensor_t *bias = optionalInput(run, 2);
    if (bias == nullptr) return true;
    if (!examine(*bias) || !checkRank(*bias, kOne)) return false;
    const uint32_t cout = dimensionAt(in1(run), 2);
    // Needs one element per output channel, counted on the filter's last dimension.
    if (dimensionAt(*bias, 0) != cout) return fail(msg::kDw1dBias, dimensionAt(*bias, 0), cout);
    return true;
}

bool dw1dOutput(Run &run) {
    return convOutputSize(run, {1, false, false, true});
}

// Stride, padding and dilation use Conv1d's rules, so a change to those affects this operation
// too. There is no group parameter; dw1dFilter takes the place of the group rules.
constexpr Step kDepthWiseConv1d[] = {
    opType("DepthWiseConv1d"),
    section(kSectionInput),
    count(kTwoOrThree),
    tensor(in(0)),
    rank(in(0), counts({3})),
    tensor(in(1)),
    rank(in(1), counts({3})),
    compute(dw1dFilter),
    compute(dw1dBias),
    section(kSectionParam),
    count(kTwoOrThree),
    param(kStride1),
    param(kPad2),
    param(kDilation1),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({3})),
    sameType(out(0), in(0)),
    compute(dw1dOutput),
};

// ---- DepthWiseConv2d ----

bool dw2dFilter(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run);
    // Must come first: the comparison with 1 below needs a size that is actually fixed.
    if (!checkStaticDimension(w, 2)) return false;
    if (dimensionAt(w, 2) != 1) {
        validationLog(kLevelError, msg::kDwFilterDim2, dimensionAt(w, 2));
        return false;
    }
    // With either channel count dynamic there is no ratio to test, so the multiple rule is
    // skipped, not failed.
    if (isDynamicDimension(x, 3) || isDynamicDimension(w, 3)) return true;
    const uint32_t cout = dimensionAt(w, 3), cin = dimensionAt(x, 3);
    if (cin == 0 || cout % cin != 0) return fail(msg::kDw2dMultiple, cout, cin);
    return true;
}

bool dw2dOutputDynamics(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run), &y = out0(run);
    const bool source[4] = {isDynamicDimension(x, 0), isDynamicDimension(x, 1) || isDynamicDimension(w, 0),
                            isDynamicDimension(x, 2) || isDynamicDimension(w, 1), isDynamicDimension(w, 3)};
    for (uint32_t i = 0; i < 4; ++i) {
        // Stricter than Conv2d's step: the output must also be static where its sources are
        // static, so an output cannot be left dynamic without cause.
        const bool ok = source[i] ? checkDynamicDimension(y, i) : checkStaticDimension(y, i);
        if (!ok) return false;
    }
    return true;
}

bool dw2dOutput(Run &run) {
    // Dynamic output dimensions are skipped; after dw2dOutputDynamics() these are exactly the ones
    // with a dynamic source.
    return convOutputSize(run, {2, true, false, false});
}

// dw2dOutputDynamics has to run before dw2dOutput, which would otherwise compute a static output
// size from dynamic inputs.
constexpr Step kDepthWiseConv2d[] = {
    opType("DepthWiseConv2d"),
    section(kSectionInput),
    count(kTwoOrThree),
    tensor(in(0)),
    rank(in(0), counts({4})),
    tensor(in(1)),
    rank(in(1), counts({4})),
    compute(dw2dFilter),
    compute(conv2dBias), // the same bias rule as Conv2d's
    section(kSectionParam),
    count(kTwoOrThree),
    param(kStride2),
    param(kPad2x2),
    param(kDilation2),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(dw2dOutputDynamics),
    compute(dw2dOutput),
};

// ---- Correlation1D ----

constexpr ParamRule kDisplacement = scalarParam("displacement", kU32).required().inSlot(0);
// A signed value with no range rule; correlationOutput() does not use it, so the shift has no
// effect on the expected shape.
constexpr ParamRule kShift = scalarParam("shift", kI32).required().inSlot(1);

bool correlationOutput(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &y = out0(run);
    for (uint32_t i = 0; i < 3; ++i)
        if (dimensionAt(y, i) != dimensionAt(x, i))
            return fail(msg::kOutputDimension, i, dimensionAt(x, i), dimensionAt(y, i));
    // Read without a null test, which holds because kDisplacement is required and its step runs
    // earlier in the table.
    const uint32_t displacement = run.params[0]->scalarParam.uint32Value;
    // One output channel per offset from -displacement to +displacement: 4 gives 9. In plain 32
    // bits a displacement of 0x80000000 would wrap to 1; Size32 refuses it instead.
    if (Size32(2u) * displacement + 1u != dimensionAt(y, 3))
        return fail(msg::kCorrelationDepth, displacement, dimensionAt(y, 3));
    return true;
}

// Both inputs are held to one type and shape first, which is why correlationOutput() compares the
// output with input 0 alone.
constexpr Step kCorrelation1D[] = {
    opType("Correlation1D"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), counts({4})),
    tensor(in(1)),
    rank(in(1), counts({4})),
    sameType(in(0), in(1)),
    sameShape(in(0), in(1)),
    section(kSectionParam),
    count(counts({2})),
    param(kDisplacement),
    param(kShift),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(correlationOutput),
};

namespace im2col {

// ---- Im2Col ----

enum PatchSlot : uint8_t { kKernel, kPatchStride, kPad, kDilation };

// Within im2col the names kKernel and kPad mean the PatchSlot numbers 0 and 2 and hide the outer 5
// and 1. Col2Im's similar rules cannot be reused here, because they would fill other slots than
// im2colOutput() reads.
constexpr ParamRule kKernelRule =
    tensorParam("kernel_size", kU32, 1).required().dimension(0, 2, msg::kKernelSize2).inSlot(kKernel);
// Refusing zeros here is what permits the two divisions by the stride in im2colOutput().
constexpr ParamRule kPatchStrideRule = tensorParam("stride", kU32, 1)
                                           .required()
                                           .dimension(0, 2, msg::kStride2)
                                           .valueRule(ValueRule::EachNonZero)
                                           .inSlot(kPatchStride);
constexpr ParamRule kPadRule = tensorParam("pad_amount", kU32, 2)
                                   .required()
                                   .dimension(0, 2, msg::kPad2Dim0)
                                   .dimension(1, 2, msg::kPad2Dim1)
                                   .inSlot(kPad);
constexpr ParamRule kDilationRule = tensorParam("dilation", kU32, 1)
                                        .dimension(0, 2, msg::kDilation2)
                                        .valueRule(ValueRule::EachNonZero)
                                        .inSlot(kDilation);

bool im2colOutput(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    // Elements are read directly, without defaults: these three parameters are required and their
    // dimensions have been checked by their rules.
    const ParamValues &k = run.values[kKernel], &s = run.values[kPatchStride], &p = run.values[kPad];
    const bool dilated = run.params[kDilation] != nullptr;
    // The dilation is the one optional parameter, so its values are touched only when it was
    // given; otherwise both axes use 1.
    const uint32_t dh = dilated ? run.values[kDilation].u32(0) : 1, dw = dilated ? run.values[kDilation].u32(1) : 1;
    const uint32_t kh = k.u32(0), kw = k.u32(1);
    // Vertical kernel positions, with the dilated span subtracted in two parts. A height of 4, no
    // padding, a kernel of 2 and a stride of 2 give (4 - 1 - 1) / 2 + 1 = 2. An out-of-range
    // result is not reported here but when the block count is checked.
    const Size32 oh =
        (Size32(dimensionAt(i0, 1)) + p.u32(0) + p.u32(1) - Size32(dh) * (Size32(kh) - 1u) - 1u) / s.u32(0) + 1u;
    const Size32 ow =
        (Size32(dimensionAt(i0, 2)) + p.u32(2) + p.u32(3) - Size32(dw) * (Size32(kw) - 1u) - 1u) / s.u32(1) + 1u;
    if (dimensionAt(o0, 0) != dimensionAt(i0, 0)) {
        validationLog(kLevelError, msg::kPatchBatch, dimensionAt(o0, 0), dimensionAt(i0, 0));
        return false;
    }
    // The mirror of Col2Im: an image of {1, 4, 4, 3} with a 2 by 2 kernel must give 12 values per
    // block in output dimension 1.
    const Size32 columns = Size32(kh) * kw * dimensionAt(i0, 3);
    if (!checkSize(columns)) return false;
    if (columns != dimensionAt(o0, 1)) {
        validationLog(kLevelError, msg::kPatchDim1, columns.value(), dimensionAt(o0, 1));
        return false;
    }
    // Positions down times positions across, 2 * 2 = 4 in the same case. A kernel larger than the
    // padded image, or one of size 0, is refused by the check that follows.
    const Size32 blocks = oh * ow;
    if (!checkSize(blocks)) return false;
    if (blocks != dimensionAt(o0, 2)) {
        validationLog(kLevelError, msg::kPatchDim2, blocks.value(), dimensionAt(o0, 2));
        return false;
    }
    return true;
}

// The ranks are swapped against Col2Im: a 4-D image goes in and a 3-D block tensor comes out, and
// im2colOutput() indexes both on that basis.
constexpr Step kIm2Col[] = {
    opType("Im2Col"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    count(countRange(3, 4)),
    param(kKernelRule),
    param(kPatchStrideRule),
    param(kPadRule),
    param(kDilationRule),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({3})),
    sameType(in(0), out(0)),
    compute(im2colOutput),
};

} // namespace im2col

} // namespace

namespace ops {
// Constants with external names for tables that are local to this file. Im2Col's table needs its
// qualifier because it sits in the nested namespace that keeps its slot numbers apart.
const Description Col2Im = describe(kCol2Im);
const Description Conv1d = describe(kConv1d);
const Description Conv2d = describe(kConv2d);
const Description Conv3d = describe(kConv3d);
const Description Correlation1D = describe(kCorrelation1D);
const Description DepthWiseConv1d = describe(kDepthWiseConv1d);
const Description DepthWiseConv2d = describe(kDepthWiseConv2d);
const Description Im2Col = describe(im2col::kIm2Col);
} // namespace ops

} // namespace nyra::corevalidation
