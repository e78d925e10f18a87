// The transposed convolutions. The three ranks are checked by three descriptions of their own: their
// parameter orders, texts and comparisons differ in small ways clients' tools depend on. Sizes are unsigned
// 32-bit; the group divides only after its value check has refused 0.

#include <cstdint>

#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

#include "ConvOperands.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace operands;

constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr CountSet kOne = counts({1});

// These number the entries of run.params and run.values. A rule's inSlot() and the valueOf() that
// later reads the parameter must name the same constant; the order of the param() steps in a table
// is independent of these numbers.
enum Slot : uint8_t { kStride, kPad, kDilation, kGroup, kOutPad };

const Nyra_Tensor_t *bias(const Run &run) {
    return optionalInput(run, 2);
}
// An absent group counts as 1, so the divisibility rules then hold for any channel count. Callers
// divide by the result without testing it, which relies on kGroupRule having run earlier in the
// same table.
uint32_t groupOf(const Run &run) {
    return valueOf(run, kGroup, 0, 1u);
}
// The index is that of the output dimension (0 is the batch), not of the spatial axis.
bool failPadSize(uint32_t index) {
    validationLog(kLevelError, msg::kTcPadSize, index);
    return false;
}

// The bias' line and rank; an absent or NULL-typed bias takes no index.
bool biasRank(Run &run) {
    const Nyra_Tensor_t *b = bias(run);
    if (b == nullptr) return true;
    nextOperand();
    return checkTensorPresent(*b) && checkRank(*b, kOne);
}

// Each output padding below its axis' stride (the value line with the padding).
bool outputPaddingBelowStride(Run &run) {
    const Nyra_Param_t *p = run.params[kOutPad];
    if (p == nullptr) return true;
    // A scalar gives one pass, as in TransposeConv1d, and a tensor one pass per element. With
    // strides {2, 2}, paddings {1, 1} pass, while {2, 1} is refused at element 0 with the value 2.
    const uint32_t n = p->paramType == NYRA_PARAMTYPE_SCALAR ? 1u : static_cast<uint32_t>(run.values[kOutPad].count());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t padding = valueOf(run, kOutPad, i, 0);
        // Reads just the stride and output padding slots. That matters in TransposeConv2d, where
        // this step runs before the pad_amount values have been read.
        if (padding >= valueOf(run, kStride, i, 1)) return failValue(static_cast<int32_t>(padding));
    }
    return true;
}

// max((x - 1)s + (k - 1)d + 1 + op, P) - P: the padding may not take the whole transposed size. A step past
// 32 bits (or an input or filter size of 0) gives no size.
Size32 transposedSize(uint32_t x, uint32_t k, uint32_t s, uint32_t d, uint32_t op, Size32 padSum) {
    // With x = 4, k = 3, s = 2, d = 1, op = 1 and paddings adding up to 2, full is 3 * 2 + 2 * 1 +
    // 1 + 1 = 10 and the result is 8.
    const Size32 full = (Size32(x) - 1u) * s + (Size32(k) - 1u) * d + 1u + op;
    if (!full.fits() || !padSum.fits()) return full - padSum; // out of range
    // Padding that takes everything yields a plain 0, which passes checkSize(), so the caller can
    // report it with the pad size line and the dimension's index. A full size of 3 with paddings
    // of 4 gives 0 here, not an out-of-range difference.
    return full.value() > padSum.value() ? full - padSum : Size32(0u);
}
// pad_amount is read flat, with the before and after values of an axis side by side: axis 1 uses
// elements 2 and 3. Adding in Size32 keeps two large paddings from wrapping into a small sum.
Size32 padSum(const Run &run, uint32_t axis) {
    return Size32(valueOf(run, kPad, 2 * axis, 0)) + valueOf(run, kPad, 2 * axis + 1, 0);
}

// The transposed size of one axis, or the size line.
bool transposedAxis(const Run &run, uint32_t x, uint32_t k, uint32_t axis, uint32_t d, uint32_t &size) {
    // The dilation comes in as an argument because TransposeConv2d has no such parameter and
    // passes 1. On failure size keeps the caller's value, so callers return at once.
    const Size32 t =
        transposedSize(x, k, valueOf(run, kStride, axis, 1), d, valueOf(run, kOutPad, axis, 0), padSum(run, axis));
    if (!checkSize(t)) return false;
    size = t.value();
    return true;
}

// ---- TransposeConv3d ----

constexpr ParamRule kStride3 = tensorParam("stride", kU32, 1)
                                   .required()
                                   .dimension(0, 3, msg::kStrideDim3)
                                   .valueRule(ValueRule::EachNonZero)
                                   .inSlot(kStride);
// The second dimension's text names index 0 as the first's does.
constexpr ParamRule kPad3 = tensorParam("pad_amount", kU32, 2)
                                .required()
                                .dimension(0, 3, msg::kPad3Dim0)
                                .dimension(1, 2, msg::kPad2Dim0)
                                .inSlot(kPad);
// Optional: where it is absent, tc3dOutput reads each axis' dilation as 1.
constexpr ParamRule kDilation3 = tensorParam("dilation", kU32, 1)
                                     .dimension(0, 3, msg::kDilationDim3)
                                     .valueRule(ValueRule::EachNonZero)
                                     .inSlot(kDilation);
// The range admits every 32-bit value but 0, which is what lets the output checks use the group as
// a divisor. All three ranks share this rule.
constexpr ParamRule kGroupRule =
    scalarParam("group", kU32).valueRule(ValueRule::InRange, 1, 0xFFFFFFFFu).inSlot(kGroup);
// No value rule here: the upper bound depends on the stride, so outputPaddingBelowStride() applies
// it once both parameters have been taken.
constexpr ParamRule kOutPad3 = tensorParam("output_padding", kU32, 1).dimension(0, 3, msg::kOutPadDim3).inSlot(kOutPad);

// The filter's dimension 3 holds the whole input channel count, not the count per group. With 8
// input channels and a group of 2 it must be 8; the group enters through the filter's dimension 4
// instead.
bool tc3dChannelIn(Run &run) {
    const uint32_t a = dimensionAt(in0(run), 4), b = dimensionAt(in1(run), 3);
    return a == b || fail(msg::kTcChannelIn, a, b);
}

bool tc3dOutput(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run), &y = out0(run);
    const uint32_t group = groupOf(run);
    const uint32_t cin = dimensionAt(x, 4);
    if (cin % group != 0) return fail(msg::kChannelInGroups, cin, group);
    // The output channel count is derived from the filter here, not read from the output: a group
    // of 2 and a filter dimension 4 of 8 expect 16. The product is taken in 64 bits because 65536
    // * 65536, for example, would be 0 in 32.
    const uint64_t wide = static_cast<uint64_t>(group) * dimensionAt(w, 4);
    const uint32_t cout = static_cast<uint32_t>(wide);
    if (const Nyra_Tensor_t *b = bias(run); b != nullptr && dimensionAt(*b, 0) != cout && dimensionAt(*b, 0) != 1)
        return fail(msg::kTc3dBias, dimensionAt(*b, 0), cout);
    // An output channel count past 32 bits has no size to compare: refused by the group rule it breaks.
    if (wide > 0xFFFFFFFFull) {
        // Both branches refuse. The truncated count serves to choose the message and to fill it
        // in, and is never compared with the output.
        if (cout % group != 0) return fail(msg::kChannelOutGroups, cout, group);
        return fail(msg::kTc3dFilters, dimensionAt(w, 4), cout, group);
    }
    for (uint32_t i = 0; i < 5; ++i) {
        // Dimension 0 is the batch, 1 to 3 are spatial and 4 is the channels. For a spatial
        // dimension cout is just a starting value that transposedAxis() overwrites; output
        // dimension i pairs with filter dimension i - 1.
        uint32_t expected = i == 0 ? dimensionAt(x, 0) : cout;
        if (i >= 1 && i <= 3) {
            const uint32_t a = i - 1;
            if (!transposedAxis(run, dimensionAt(x, i), dimensionAt(w, a), a, valueOf(run, kDilation, a, 1), expected))
                return false;
        }
        // Stands before the comparison so that an output dimension of 0 cannot match an expected
        // 0. It also catches an empty batch or a channel count of 0, which get the same line.
        if (expected == 0) return failPadSize(i);
        if (dimensionAt(y, i) != expected) return fail(msg::kOutputDimension, i, expected, dimensionAt(y, i));
    }
    return true;
}

// The order of the steps carries the preconditions: ranks come before the functions that index
// dimensions, and stride and group are validated before tc3dOutput() uses them. The count of 2 to
// 5 is the two required parameters plus dilation, group and output_padding.
constexpr Step kTransposeConv3d[] = {
    opType("TransposeConv3d"),
    section(kSectionInput),
    count(counts({2, 3})),
    tensor(in(0)),
    rank(in(0), counts({5})),
    tensor(in(1)),
    rank(in(1), counts({5})),
    compute(tc3dChannelIn),
    compute(biasRank),
    section(kSectionParam),
    count(countRange(2, 5)),
    param(kStride3),
    param(kPad3),
    param(kDilation3),
    param(kGroupRule),
    param(kOutPad3),
    compute(outputPaddingBelowStride),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({5})),
    sameType(in(0), out(0)),
    compute(tc3dOutput),
};

// ---- TransposeConv2d ----

constexpr ParamRule kStride2 = tensorParam("stride", kU32, 1)
                                   .required()
                                   .dimension(0, 2, msg::kStrideDim2)
                                   .valueRule(ValueRule::EachNonZero)
                                   .inSlot(kStride);
// The padding's values are taken after the output padding's checks.
constexpr ParamRule kPad2 = tensorParam("pad_amount", kU32, 2)
                                .required()
                                .dimensionWithIndex(0, 2, msg::kPadAmountDim)
                                .dimensionWithIndex(1, 2, msg::kPadAmountDim)
                                .readValuesLater()
                                .inSlot(kPad);
constexpr ParamRule kOutPad2 = tensorParam("output_padding", kU32, 1).dimension(0, 2, msg::kOutPadDim2).inSlot(kOutPad);

// Fills run.values[kPad], which kPad2 left unread. padSum() depends on it, so this step has to
// stay ahead of tc2dOutput(). A null parameter and a failed read end in the same failure.
bool tc2dPadValues(Run &run) {
    const Nyra_Param_t *p = run.params[kPad];
    if (p != nullptr && ParamValues::read(p->tensorParam, run.values[kPad])) return true;
    return failMissing();
}

bool tc2dChannelIn(Run &run) {
    const uint32_t a = dimensionAt(in0(run), 3), b = dimensionAt(in1(run), 2);
    return a == b || fail(msg::kTcChannelIn, a, b);
}

// Runs in the parameter section, so an indivisible group is refused before the output is looked
// at; the 1-D and 3-D descriptions test this in their output step.
bool tc2dGroupDividesChannelIn(Run &run) {
    const uint32_t cin = dimensionAt(in0(run), 3), group = groupOf(run);
    return cin % group == 0 || fail(msg::kChannelInGroups, cin, group);
}

// An axis without padding accepts any output size from the transposed one up.
bool tc2dOutput(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run), &y = out0(run);
    const uint32_t group = groupOf(run);
    // Unlike the 3-D check, this starts from the output's own channel count. With 16 output
    // channels and a group of 2, the filter's dimension 3 must be 8.
    const uint32_t cout = dimensionAt(y, 3);
    if (cout % group != 0) return fail(msg::kChannelOutGroups, cout, group);
    if (dimensionAt(w, 3) != cout / group) return fail(msg::kFiltersIndex2, dimensionAt(w, 3), cout, group);
    for (uint32_t i = 0; i < 4; ++i) {
        // The product cannot wrap: the two checks above have shown that it equals cout.
        uint32_t expected = i == 0 ? dimensionAt(x, 0) : dimensionAt(w, 3) * group;
        bool atLeast = false;
        if (i == 1 || i == 2) {
            const uint32_t a = i - 1;
            if (!transposedAxis(run, dimensionAt(x, i), dimensionAt(w, a), a, 1, expected)) return false;
            // With x = 4, k = 3, a stride of 2 and no padding the transposed size is 9, so outputs
            // of 9 or 10 pass and 8 is refused. With any padding on the axis the size must match
            // exactly.
            atLeast = padSum(run, a) == 0u;
        }
        if (expected == 0) return failPadSize(i);
        const uint32_t actual = dimensionAt(y, i);
        if (atLeast ? actual < expected : actual != expected) return fail(msg::kOutputDimension, i, expected, actual);
    }
    return true;
}

// There is no dilation, hence at most four parameters. tc2dPadValues sits between the output
// padding check and the group rule, which fixes the failure that is reported first when several
// parameters are bad.
constexpr Step kTransposeConv2d[] = {
    opType("TransposeConv2d"),
    section(kSectionInput),
    count(counts({2, 3})),
    tensor(in(0)),
    rank(in(0), counts({4})),
    tensor(in(1)),
    rank(in(1), counts({4})),
    compute(tc2dChannelIn),
    compute(biasRank),
    section(kSectionParam),
    count(countRange(2, 4)),
    param(kStride2),
    param(kPad2),
    param(kOutPad2),
    compute(outputPaddingBelowStride),
    compute(tc2dPadValues),
    param(kGroupRule),
    found(),
    compute(tc2dGroupDividesChannelIn),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(tc2dOutput),
};

// ---- TransposeConv1d ----

constexpr ParamRule kStride1 =
    scalarParam("stride", kU32).required().valueRule(ValueRule::InRange, 1, 0xFFFFFFFFu).inSlot(kStride);
// Two values for the single axis, which padSum() reads as elements 0 and 1 of axis 0.
constexpr ParamRule kPad1 = tensorParam("pad_amount", kU32, 1).required().dimension(0, 2, msg::kPad2Dim0).inSlot(kPad);
// A scalar, so valueOf() ignores the element index and outputPaddingBelowStride() makes one pass.
constexpr ParamRule kOutPad1 = scalarParam("output_padding", kU32).inSlot(kOutPad);

bool tc1dChannelIn(Run &run) {
    const uint32_t a = dimensionAt(in0(run), 2), b = dimensionAt(in1(run), 1);
    return a == b || fail(msg::kTc1dChannelIn, a, b);
}

bool tc1dOutput(Run &run) {
    const Nyra_Tensor_t &x = in0(run), &w = in1(run), &y = out0(run);
    const uint32_t group = groupOf(run);
    const uint32_t cin = dimensionAt(x, 2);
    if (cin % group != 0) return fail(msg::kChannelInGroups, cin, group);
    const uint32_t cout = dimensionAt(y, 2);
    if (cout % group != 0) return fail(msg::kChannelOutGroups, cout, group);
    if (dimensionAt(w, 2) != cout / group) return fail(msg::kFiltersIndex2, dimensionAt(w, 2), cout, group);
    // The bias needs exactly one element per output channel; the single-element bias that
    // TransposeConv3d accepts is refused here unless cout is 1.
    if (const Nyra_Tensor_t *b = bias(run); b != nullptr && dimensionAt(*b, 0) != cout)
        return fail(msg::kTc1dBias, dimensionAt(*b, 0), cout);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t expected = i == 0 ? dimensionAt(x, 0) : dimensionAt(w, 2) * group;
        if (i == 1) {
            // Adding the filter length directly is the general formula with a dilation of 1, where
            // (k - 1) + 1 is k. For x = 4, a stride of 2, a filter of 3 and no output padding,
            // full is 9; paddings adding up to 2 leave 7.
            const Size32 full = (Size32(dimensionAt(x, 1)) - 1u) * valueOf(run, kStride, 0, 1) + dimensionAt(w, 0) +
                                valueOf(run, kOutPad, 0, 0);
            const Size32 pads = padSum(run, 0);
            // Both sums are checked before value() is used, so the comparison and the subtraction
            // below work on numbers that have not wrapped.
            if (!checkSize(full) || !checkSize(pads)) return false;
            if (full.value() <= pads.value()) return failPadSize(1);
            expected = full.value() - pads.value();
        }
        // The signed test refuses 0 and also sizes from 0x80000000 up, a tighter limit than the
        // 2-D and 3-D checks apply.
        if (static_cast<int32_t>(expected) <= 0) return failPadSize(i);
        if (dimensionAt(y, i) != expected) return fail(msg::kTc1dOutputDim, i, expected, dimensionAt(y, i));
    }
    return true;
}

// Both group divisibility rules are left to tc1dOutput(), after the output's rank is known,
// because one of them reads the output's channel count.
constexpr Step kTransposeConv1d[] = {
    opType("TransposeConv1d"),
    section(kSectionInput),
    count(counts({2, 3})),
    tensor(in(0)),
    rank(in(0), counts({3})),
    tensor(in(1)),
    rank(in(1), counts({3})),
    compute(tc1dChannelIn),
    compute(biasRank),
    section(kSectionParam),
    count(countRange(2, 4)),
    param(kStride1),
    param(kPad1),
    param(kGroupRule),
    param(kOutPad1),
    compute(outputPaddingBelowStride),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({3})),
    sameType(out(0), in(0)),
    compute(tc1dOutput),
};

} // namespace

namespace ops {
// The step tables have internal linkage through the unnamed namespace, so other files can reach
// them through these constants alone. A const object at namespace scope is itself local to its
// file unless an earlier declaration says extern, so a renamed constant needs its declaration
// changed too.
const Description TransposeConv1d = describe(kTransposeConv1d);
const Description TransposeConv2d = describe(kTransposeConv2d);
const Description TransposeConv3d = describe(kTransposeConv3d);
} // namespace ops

} // namespace nyra::corevalidation
