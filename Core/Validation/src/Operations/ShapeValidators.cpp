// The operators whose output shape is built from the input's by inserting, cutting or widening dimensions:
// ExpandDims, ExtractGlimpse, ExtractPatches, OneHot, Pack and Pad.

#include <cmath>

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kI32 = types({NYRA_DATATYPE_INT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

// Each output dimension against the expected one: a dynamic expected flag wants the output's dimension
// dynamic and compares no size; every other dimension must be static and of the expected size.
bool expandedOutput(Run &run) {
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    if (!rankIs(output, static_cast<uint32_t>(run.expected.size()))) return false;
    for (uint32_t i = 0; i < run.expected.size(); ++i) {
        if (!run.expectedFlags.empty() && run.expectedFlags[i] != 0) {
            if (!checkDynamicDimension(output, i)) return false;
            continue;
        }
        if (!checkStaticDimension(output, i)) return false;
        if (dimensionAt(output, i) != run.expected[i]) {
            validationLog(kLevelError, msg::kOutput0Dimension, i, run.expected[i], dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

// The 1s are inserted one after another into the list built so far. An axis beyond that list's end (axes
// out of order, [2, 0] on rank 1 say) has no place to go: it is refused rather than written past the shape.
bool expandDimsParams(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const uint32_t r = body(input).rank;
    const Nyra_Param_t *axes = lookup(run, "axes");
    const Nyra_Param_t *axis = lookup(run, "axis");
    std::vector<uint32_t> positions;
    uint32_t found = 0;
    if (axes != nullptr) {
        if (!checkTensorParam(*axes)) return false;
        if (!checkDatatype(static_cast<uint32_t>(body(axes->tensorParam).dataType), kU32)) return false;
        if (!rankIs(axes->tensorParam, 1)) return false;
        ParamValues values;
        if (!readValues(*axes, values)) return false;
        positions = valuesOf(values);
        const uint64_t bound = uint64_t{r} + positions.size();
        if (!checkAxesValues(positions.data(), static_cast<uint32_t>(positions.size()),
                             static_cast<uint32_t>(bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : bound)))
            return false;
        found = axis != nullptr ? 2 : 1;
    } else if (axis != nullptr) {
        if (!checkScalarParam(*axis, kU32)) return false;
        const uint32_t a = axis->scalarParam.uint32Value;
        if (a >= uint64_t{r} + 1) return failValue(static_cast<int32_t>(a));
        positions.push_back(a);
        found = 1;
    } else {
        validationLog(kLevelDebug, msg::kExpandDimsNoAxes);
    }
    if (!checkFoundParamCount(run.config, found)) return false;

    run.expected = dimensionsOf(input);
    const bool dynamic = hasAnyDynamicDimension(input);
    run.expectedFlags.clear();
    if (dynamic)
        for (uint32_t i = 0; i < r; ++i)
            run.expectedFlags.push_back(dynamicFlag(input, i));
    for (uint32_t a : positions) {
        if (a > run.expected.size()) return failValue(static_cast<int32_t>(a));
        run.expected.insert(run.expected.begin() + a, 1u);
        if (dynamic) run.expectedFlags.insert(run.expectedFlags.begin() + a, uint8_t{0});
    }
    return true;
}

constexpr Step kExpandDims[] = {
    opType("ExpandDims"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(counts({1, 2})),
    compute(expandDimsParams),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    compute(expandedOutput),
};

// ExtractGlimpse.
enum GlimpseSlot : uint8_t { kGlimpseSize, kCentered, kNormalized, kNoise };
constexpr ParamRule kGlimpseSizeRule = tensorParam("size", kI32, 1).required().inSlot(kGlimpseSize);
constexpr ParamRule kCenteredRule = scalarParam("centered", kBool).inSlot(kCentered);
constexpr ParamRule kNormalizedRule = scalarParam("normalized", kBool).inSlot(kNormalized);
constexpr ParamRule kNoiseRule = scalarParam("noise", kI32).valueRule(ValueRule::InRange, 0, 2).inSlot(kNoise);

bool glimpseBatch(Run &run) {
    const uint32_t images = dimensionAt(*run.tensor(in(0)), 0);
    const uint32_t offsets = dimensionAt(*run.tensor(in(1)), 0);
    if (images == offsets) return true;
    validationLog(kLevelError, msg::kGlimpseBatch, images, offsets);
    return false;
}

// Height and width are the first two "size" values: a tensor of another length does not hold them.
bool glimpseSizeLength(Run &run) {
    const uint32_t length = dimensionAt(run.params[kGlimpseSize]->tensorParam, 0);
    return length == 2 || failValue(static_cast<int32_t>(length));
}

bool compareOut0(const Nyra_Tensor_t &output, const uint32_t (&expected)[4]) {
    for (uint32_t i = 0; i < 4; ++i) {
        if (dimensionAt(output, i) != expected[i]) {
            validationLog(kLevelError, msg::kOut0Dimension, i, expected[i], dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

bool glimpseOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const ParamValues &size = run.values[kGlimpseSize];
    const uint32_t expected[4] = {dimensionAt(input, 0), size.u32(0), size.u32(1), dimensionAt(input, 3)};
    return compareOut0(*run.tensor(out(0)), expected);
}

constexpr Step kExtractGlimpse[] = {
    opType("ExtractGlimpse"), section(kSectionInput),
    count(counts({2})),       tensor(in(0)),
    rank(in(0), counts({4})), present(in(1)),
    rank(in(1), counts({2})), compute(glimpseBatch),
    section(kSectionParam),   count(countRange(1, 4)),
    param(kGlimpseSizeRule),  compute(glimpseSizeLength),
    param(kCenteredRule),     param(kNormalizedRule),
    param(kNoiseRule),        found(),
    section(kSectionOutput),  count(kOne),
    tensor(out(0)),           rank(out(0), counts({4})),
    compute(glimpseOutput),   sameType(in(0), out(0)),
};

// ExtractPatches.
enum PatchSlot : uint8_t { kPatchSize, kPatchStride, kPatchRate, kPadding };
constexpr ParamRule kPatchSizeRule = tensorParam("size", kU32, 1)
                                         .required()
                                         .dimension(0, 2, msg::kPatchSize2)
                                         .valueRule(ValueRule::EachNonZero)
                                         .inSlot(kPatchSize);
constexpr ParamRule kPatchStrideRule = tensorParam("stride", kU32, 1)
                                           .required()
                                           .dimension(0, 2, msg::kPatchStride2)
                                           .valueRule(ValueRule::EachNonZero)
                                           .inSlot(kPatchStride);
constexpr ParamRule kPatchRateRule = tensorParam("rate", kU32, 1)
                                         .required()
                                         .dimension(0, 2, msg::kPatchRate2)
                                         .valueRule(ValueRule::EachNonZero)
                                         .inSlot(kPatchRate);
constexpr ParamRule kPaddingRule =
    scalarParam("padding", kU32).required().valueRule(ValueRule::InRange, 0, 1).inSlot(kPadding);

// One spatial size: "same" padding is the input over the stride rounded up (in single precision, as the
// operator computes it); "valid" padding fits whole effective patches, none when the patch is larger.
uint32_t patchCount(uint32_t d, uint32_t s, uint32_t t, uint32_t q, bool same) {
    if (same) return truncateToU32(std::ceil(static_cast<float>(d) / static_cast<float>(t)));
    const Size32 effective = Size32(s) + (Size32(q) - 1u) * (Size32(s) - 1u);
    if (!effective.fits() || d < effective.value()) return 0u;
    return (d - effective.value()) / t + 1u;
}

bool patchesOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const ParamValues &s = run.values[kPatchSize], &t = run.values[kPatchStride], &q = run.values[kPatchRate];
    const bool same = run.params[kPadding]->scalarParam.uint32Value == 1;
    const Size32 depth = Size32(s.u32(0)) * s.u32(1) * dimensionAt(input, 3);
    if (!checkSize(depth)) return false;
    const uint32_t expected[4] = {dimensionAt(input, 0),
                                  patchCount(dimensionAt(input, 1), s.u32(0), t.u32(0), q.u32(0), same),
                                  patchCount(dimensionAt(input, 2), s.u32(1), t.u32(1), q.u32(1), same), depth.value()};
    return compareOut0(*run.tensor(out(0)), expected);
}

constexpr Step kExtractPatches[] = {
    opType("ExtractPatches"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    count(counts({4})),
    param(kPatchSizeRule),
    param(kPatchStrideRule),
    param(kPatchRateRule),
    param(kPaddingRule),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(out(0), in(0)),
    compute(patchesOutput),
};

// OneHot: the output is checked before the parameters, whose rule needs its rank.
enum OneHotSlot : uint8_t { kDepth, kOneHotAxis };
constexpr ParamRule kDepthRule = scalarParam("depth", kU32).required().inSlot(kDepth);
constexpr ParamRule kOneHotAxisRule = scalarParam("axis", kU32).inSlot(kOneHotAxis);

bool oneHotOutputRank(Run &run) {
    return rankIs(*run.tensor(out(0)), int64_t{body(*run.tensor(in(0))).rank} + 1);
}

bool oneHotShape(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    const Nyra_Param_t *axisParam = run.params[kOneHotAxis];
    if (axisParam != nullptr && axisParam->scalarParam.uint32Value >= body(output).rank)
        return failValue(static_cast<int32_t>(axisParam->scalarParam.uint32Value));
    const uint32_t axis = axisParam != nullptr ? axisParam->scalarParam.uint32Value : r;
    const uint32_t depth = run.params[kDepth]->scalarParam.uint32Value;
    for (uint32_t i = 0, j = 0; i <= r; ++i) {
        const uint32_t expected = i == axis ? depth : dimensionAt(input, j++);
        if (dimensionAt(output, i) != expected) {
            validationLog(kLevelError, msg::kOneHotDimension, i, expected, dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

// "on_value" takes the output's data type and "off_value" that of "on_value"; "off_value" alone is not
// looked at, so the found count refuses it.
bool oneHotValues(Run &run) {
    const Nyra_Param_t *on = lookup(run, "on_value");
    if (on == nullptr) return true;
    if (!checkScalarParam(*on, types({static_cast<uint32_t>(body(*run.tensor(out(0))).dataType)}))) return false;
    ++run.found;
    const Nyra_Param_t *off = lookup(run, "off_value");
    if (off == nullptr) return true;
    if (!checkScalarParam(*off, types({static_cast<uint32_t>(on->scalarParam.dataType)}))) return false;
    ++run.found;
    return true;
}

constexpr Step kOneHot[] = {
    opType("OneHot"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    checkType(in(0), types({NYRA_DATATYPE_UINT_32, NYRA_DATATYPE_INT_32})),
    rankNotZero(in(0)),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(oneHotOutputRank),
    section(kSectionParam),
    count(countRange(1, 4)),
    param(kDepthRule),
    param(kOneHotAxisRule),
    compute(oneHotShape),
    compute(oneHotValues),
    found(),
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
    return axis <= body(*run.tensor(in(0))).rank || failValue(static_cast<int32_t>(axis));
}

bool packOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    if (!rankIs(output, int64_t{r} + 1)) return false;
    const uint32_t axis = run.params[0]->scalarParam.uint32Value;
    const uint32_t n = inputCount(run.config);
    for (uint32_t i = 0, j = 0; i <= r; ++i) {
        const uint32_t expected = i == axis ? n : dimensionAt(input, j++);
        if (dimensionAt(output, i) != expected) {
            validationLog(kLevelError, msg::kOut0Dimension, i, expected, dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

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

// Pad.
enum PadSlot : uint8_t { kScheme, kPadAmount };
constexpr ParamRule kSchemeRule =
    scalarParam("scheme", kU32).required().valueRule(ValueRule::InRange, 0, 3).inSlot(kScheme);

bool padAmount(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "pad_amount", true, kU32, 2, p)) return false;
    const Nyra_Tensor_t &t = p->tensorParam;
    const uint32_t r = body(*run.tensor(in(0))).rank;
    if (dimensionAt(t, 0) != r) {
        validationLog(kLevelError, msg::kPadAmountDim0, dimensionAt(t, 0), r);
        return false;
    }
    if (dimensionAt(t, 1) != 2) {
        validationLog(kLevelError, msg::kPadAmountDim1, dimensionAt(t, 1));
        return false;
    }
    if (!readValues(*p, run.values[kPadAmount])) return false;
    ++run.found;
    const Nyra_Param_t *constant = lookup(run, "pad_constant_value");
    if (constant == nullptr) return true;
    if (!anyScalarParam(*constant)) return false;
    ++run.found;
    return true;
}

bool padOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const ParamValues &pad = run.values[kPadAmount];
    for (uint32_t i = 0; i < body(input).rank; ++i) {
        const Size32 expected = Size32(dimensionAt(input, i)) + pad.u32(2 * i) + pad.u32(2 * i + 1);
        if (!checkSize(expected)) return false;
        if (expected != dimensionAt(output, i)) {
            validationLog(kLevelError, msg::kPadOutput, i, dimensionAt(output, i), expected.value());
            return false;
        }
    }
    return true;
}

constexpr Step kPad[] = {
    opType("Pad"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(counts({2, 3})),
    param(kSchemeRule),
    compute(padAmount),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameRank(in(0), out(0)),
    compute(padOutput),
};

} // namespace

namespace ops {
const Description ExpandDims = describe(kExpandDims);
const Description ExtractGlimpse = describe(kExtractGlimpse);
const Description ExtractPatches = describe(kExtractPatches);
const Description OneHot = describe(kOneHot);
const Description Pack = describe(kPack);
const Description Pad = describe(kPad);
} // namespace ops

} // namespace nyra::corevalidation
