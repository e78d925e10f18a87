// The layout family: the operators whose output is the input's data in another shape (Reshape, ExpandDims,
// Squeeze, Tile, ExtractPatches) or a tensor made from a shape (Shape, ConstantOfShape).

#include <cmath>

#include "IndexScans.h"
#include "RunOperands.h"
#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

// ConstantOfShape's input is tested against this list by a warnType step, not checkType. The
// multiples, the axes, and the shape operand of Reshape each take one fixed type instead.
constexpr TypeList kIndexTypes = types({NYRA_DATATYPE_INT_32, NYRA_DATATYPE_UINT_32});

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});

// Tile: the multiples' data is fetched only once the output has been checked.
bool tileMultiples(Run &run) {
    // The final arguments of tensorHead ask for a required parameter of unsigned 32-bit type and
    // rank 1. The length test below then ties it to the input: an input of rank 3 needs exactly
    // three multiples. tileOutput indexes the multiples by input dimension and depends on that
    // equality.
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "multiples", true, kU32, 1, p)) return false;
    const uint32_t r = body(*run.tensor(in(0))).rank;
    if (dimensionAt(p->tensorParam, 0) != r) {
        validationLog(kLevelError, msg::kTileMultiples, dimensionAt(p->tensorParam, 0), r);
        return false;
    }
    // The parameter is only remembered here. tileOutput reads its values through this slot, so
    // this step has to come before it in the table.
    run.params[0] = p;
    return true;
}

// Each output dimension must be the input's times its multiple: input [2, 3] with multiples [1, 4]
// wants [2, 12]. The sameRank step listed earlier is what makes index i valid for the output as
// well.
bool tileOutput(Run &run) {
    ParamValues multiples;
    if (!readValues(*run.params[0], multiples)) return false;
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    for (uint32_t i = 0; i < body(input).rank; ++i) {
        // The product is held as a Size32 and passes checkSize before value() is used, so a
        // product too large for 32 bits is refused and not compared after wrapping.
        const Size32 expected = Size32(dimensionAt(input, i)) * multiples.u32(i);
        if (!checkSize(expected)) return false;
        if (expected != dimensionAt(output, i)) {
            validationLog(kLevelError, msg::kTileOutput, i, expected.value(), dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

constexpr Step kTile[] = {
    opType("Tile"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(kOne),
    compute(tileMultiples),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameRank(in(0), out(0)),
    compute(tileOutput),
};

// ---- ConstantOfShape ----

// "value" is a scalar of any data type.
bool constantValue(Run &run) {
    // Only the parameter kind is tested, because the scalar's own data type decides what the
    // output must have. constantOutput picks that type up from slot 0.
    const Nyra_Param_t *p = findParamByName("value", *run.config);
    if (p == nullptr) {
        // With no parameter to begin, the operand position is advanced by hand before the failure
        // is raised. When the parameter exists, beginParam takes this place.
        nextOperand();
        return failMissing();
    }
    beginParam(*p);
    if (p->paramType != NYRA_PARAMTYPE_SCALAR) {
        validationLog(kLevelError, msg::kParamNotScalar, orNull(p->name), static_cast<uint32_t>(p->paramType));
        return false;
    }
    run.params[0] = p;
    ++run.found;
    return true;
}

// The output's type must equal that of the "value" scalar, so the accepted list is built on the
// spot with one entry. The input is a rank 1 list of sizes, so its length is the output's rank: an
// input of shape [3] wants a rank 3 output. The sizes stored in the input are not read here, and
// the output's dimensions are not compared with them.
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

// Each output dimension against the expected one: a dynamic expected flag wants the output's dimension
// dynamic and compares no size; every other dimension must be static and of the expected size.
bool expandedOutput(Run &run) {
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    // The rank comes first because the loop indexes the output by positions of the expected list.
    // ExpandDims has no rank step for its output, since the wanted rank is known only after
    // expandDimsParams has run.
    if (!rankIs(output, static_cast<uint32_t>(run.expected.size()))) return false;
    for (uint32_t i = 0; i < run.expected.size(); ++i) {
        // An empty flag list stands for a fully static shape. expandDimsParams fills it only when
        // the input has a dynamic dimension, and then keeps one flag per expected size.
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
        // The bound is the output's rank, input rank plus number of axes: rank 2 with two axes
        // gives 4. The sum is made in 64 bits and clamped, so that the cast to 32 bits cannot wrap
        // to a small bound.
        const uint64_t bound = uint64_t{r} + positions.size();
        if (!checkAxesValues(positions.data(), static_cast<uint32_t>(positions.size()),
                             static_cast<uint32_t>(bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : bound)))
            return false;
        // When both names are present, "axes" alone supplies the positions and "axis" only adds to
        // the count of parameters found.
        found = axis != nullptr ? 2 : 1;
    } else if (axis != nullptr) {
        if (!checkScalarParam(*axis, kU32)) return false;
        const uint32_t a = axis->scalarParam.uint32Value;
        // An axis equal to the rank is allowed and appends: [3, 4] with axis 2 becomes [3, 4, 1].
        // The addition is done in 64 bits so that the largest 32-bit rank would not wrap to 0.
        if (a >= uint64_t{r} + 1) return failValue(static_cast<int32_t>(a));
        positions.push_back(a);
        found = 1;
    } else {
        validationLog(kLevelDebug, msg::kExpandDimsNoAxes);
    }
    if (!checkFoundParamCount(run.config, found)) return false;

    // Sizes and flags start as the input's own. The flags are cleared first, because leftovers
    // would be read by expandedOutput as dynamic dimensions.
    run.expected = dimensionsOf(input);
    const bool dynamic = hasAnyDynamicDimension(input);
    run.expectedFlags.clear();
    if (dynamic)
        for (uint32_t i = 0; i < r; ++i)
            run.expectedFlags.push_back(dynamicFlag(input, i));
    // Each axis refers to the list as grown so far, so [3, 4] with axes [0, 2] goes to [1, 3, 4]
    // and then to [1, 3, 1, 4]. The range test must be repeated for every insertion, since the
    // bound above counts all axes at once while the list grows by one each time.
    for (uint32_t a : positions) {
        if (a > run.expected.size()) return failValue(static_cast<int32_t>(a));
        run.expected.insert(run.expected.begin() + a, 1u);
        // The inserted 1 is static. Its flag goes in at the same position so that the two lists
        // stay aligned.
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

// ExtractPatches.
enum PatchSlot : uint8_t { kPatchSize, kPatchStride, kPatchRate, kPadding };
// The two rules set on size, stride and rate carry the arithmetic in patchCount. A length of 2
// makes elements 0 and 1 readable, and non-zero values keep the stride from dividing by zero and
// the "minus 1" on size and rate from going below zero.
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
// The range 0 to 1 leaves two cases, and patchesOutput treats 1 as "same" and 0 as "valid".
constexpr ParamRule kPaddingRule =
    scalarParam("padding", kU32).required().valueRule(ValueRule::InRange, 0, 1).inSlot(kPadding);

// One spatial size: "same" padding is the input over the stride rounded up (in single precision, as the
// operator computes it); "valid" padding fits whole effective patches, none when the patch is larger.
uint32_t patchCount(uint32_t d, uint32_t s, uint32_t t, uint32_t q, bool same) {
    // Input 10 with stride 3 gives 3.33, rounded up to 4; patch size and rate play no part. A
    // float holds whole numbers exactly only up to 16777216, so replacing this by an integer
    // ceiling could change the result for larger inputs.
    if (same) return truncateToU32(std::ceil(static_cast<float>(d) / static_cast<float>(t)));
    // The rate spreads a patch by rate - 1 gaps between neighbouring samples: size 3 at rate 2
    // covers 3 + 1 * 2 = 5. For input 10 and stride 3 that yields (10 - 5) / 3 + 1 = 2 patches.
    const Size32 effective = Size32(s) + (Size32(q) - 1u) * (Size32(s) - 1u);
    // This test must stay ahead of the subtraction, which is unsigned and would wrap for a patch
    // larger than the input. An effective size beyond 32 bits also counts as larger.
    if (!effective.fits() || d < effective.value()) return 0u;
    return (d - effective.value()) / t + 1u;
}

bool patchesOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const ParamValues &s = run.values[kPatchSize], &t = run.values[kPatchStride], &q = run.values[kPatchRate];
    const bool same = run.params[kPadding]->scalarParam.uint32Value == 1;
    // Every patch is flattened into the last dimension, so depth is patch height times width times
    // input depth. Input [1, 10, 10, 3] with size [3, 3], stride [3, 3], rate [2, 2] and "valid"
    // padding wants [1, 2, 2, 27].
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

// in[1] counts only in a version-1 configuration with two inputs, and not when it has the null type.
const Nyra_Tensor_t *reshapeShapeInput(const Run &run) {
    // Both Reshape steps ask this one function whether a shape operand exists, so the log line and
    // the output check cannot disagree. A null result covers an absent operand as well as one that
    // does not count.
    if (!isV1(run.config) || inputCount(run.config) != 2) return nullptr;
    const Nyra_Tensor_t *shapeInput = run.tensor(in(1));
    return shapeInput != nullptr && body(*shapeInput).type != NYRA_TENSOR_TYPE_NULL ? shapeInput : nullptr;
}

// This step never fails. It advances the operand position before currentIndex() is read and logs
// the tensor; the form of the operand is judged later, in reshapeOutput, because it matters only
// when the output is dynamic.
bool reshapeShapeLine(Run &run) {
    const Nyra_Tensor_t *shapeInput = reshapeShapeInput(run);
    if (shapeInput == nullptr) return true;
    nextOperand();
    validationLog(kLevelVerbose, msg::kValidatingTensor, sectionName(), currentIndex(), body(*shapeInput).id);
    return true;
}

// The product starts at 1, so a rank 0 tensor counts one element, and a dimension of 0 makes the
// count 0. The result may exceed 32 bits, as for [65536, 65536], so callers must pass it through
// checkSize before using value().
Size32 elementCount(const Nyra_Tensor_t &t) {
    Size32 n = 1u;
    for (uint32_t i = 0; i < body(t).rank; ++i)
        n = n * dimensionAt(t, i);
    return n;
}

// A dynamic output takes its shape from in[1] at run time, so only that input's form is checked; a static
// one must hold as many elements as the input.
bool reshapeOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const bool outputDynamic = hasAnyDynamicDimension(output);
    // A dynamic input can only be paired with a dynamic output, because its element count is not
    // fixed and the comparison at the end would mean nothing. A static input with a dynamic output
    // is accepted and goes on to the shape operand.
    if (hasAnyDynamicDimension(input) && !outputDynamic) {
        validationLog(kLevelError, msg::kNoDynamicDimsBlank);
        return false;
    }
    if (outputDynamic) {
        const Nyra_Tensor_t *shapeInput = reshapeShapeInput(run);
        if (shapeInput == nullptr) {
            validationLog(kLevelError, msg::kReshapeNeedsShape);
            return false;
        }
        if (!rankIs(*shapeInput, 1)) return false;
        if (!checkDatatype(static_cast<uint32_t>(body(*shapeInput).dataType), types({NYRA_DATATYPE_INT_32})))
            return false;
        // The operand holds one entry per output dimension, so a rank 3 output needs an operand of
        // shape [3].
        if (dimensionAt(*shapeInput, 0) != body(output).rank) {
            validationLog(kLevelError, msg::kReshapeShapeLength, body(output).rank, dimensionAt(*shapeInput, 0));
            return false;
        }
        return true;
    }
    // Counts past 32 bits are refused rather than compared after a wrap.
    const Size32 in = elementCount(input), outCount = elementCount(output);
    if (!checkSize(in) || !checkSize(outCount)) return false;
    if (in.value() == outCount.value()) return true;
    validationLog(kLevelError, msg::kReshapeElements, in.value(), outCount.value());
    return false;
}

constexpr Step kReshape[] = {
    opType("Reshape"),      section(kSectionInput), count(counts({1, 2})),   tensor(in(0)), compute(reshapeShapeLine),
    section(kSectionParam), count(counts({0})),     section(kSectionOutput), count(kOne),   tensor(out(0)),
    compute(reshapeOutput),
};

// Shape: the window [start, end) of the input's dimensions.
enum ShapeSlot : uint8_t { kStart, kEnd };
constexpr ParamRule kStartRule = scalarParam("start", kU32).inSlot(kStart);
constexpr ParamRule kEndRule = scalarParam("end", kU32).inSlot(kEnd);

// An absent parameter leaves its slot null and the window open on that side: start falls back to 0
// and end to the input's rank. For rank 4, start 1 alone gives [1, 4), three dimensions.
uint32_t windowStart(const Run &run) {
    return run.params[kStart] != nullptr ? run.params[kStart]->scalarParam.uint32Value : 0;
}
uint32_t windowEnd(const Run &run) {
    return run.params[kEnd] != nullptr ? run.params[kEnd]->scalarParam.uint32Value : body(*run.tensor(in(0))).rank;
}

// Start must lie strictly below the rank, so a window with a defaulted end still holds at least
// one dimension. An absent start passes at once.
bool shapeStart(Run &run) {
    const uint32_t start = windowStart(run);
    return run.params[kStart] == nullptr || start < body(*run.tensor(in(0))).rank ||
           failValue(static_cast<int32_t>(start));
}
bool shapeEnd(Run &run) {
    const uint32_t end = windowEnd(run);
    // End is exclusive, so it may equal the rank, but it must exceed start: an empty window is
    // refused. The comparison uses start's default when only "end" is given.
    return run.params[kEnd] == nullptr || (end <= body(*run.tensor(in(0))).rank && end > windowStart(run)) ||
           failValue(static_cast<int32_t>(end));
}

bool shapeOutput(Run &run) {
    // The subtraction cannot wrap, because shapeStart and shapeEnd have already ensured that end
    // is above start. Rank 4 with start 1 and end 3 wants an output of shape [2].
    const uint32_t expected = windowEnd(run) - windowStart(run);
    const uint32_t got = dimensionAt(*run.tensor(out(0)), 0);
    if (got == expected) return true;
    validationLog(kLevelError, msg::kShapeOutput, expected, got);
    return false;
}

constexpr Step kShape[] = {
    opType("Shape"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kStartRule),
    compute(shapeStart),
    param(kEndRule),
    compute(shapeEnd),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({1})),
    compute(shapeOutput),
    checkType(out(0), kU32),
};

// Squeeze: the named dimensions, or without a list every static dimension of size 1, leave the shape.
bool squeezeInputRank(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    // rankIs is reached only for rank 0 or 1, where it cannot hold; it is there to turn the "at
    // least 2" rule into a failure.
    return body(input).rank >= 2 || rankIs(input, 2);
}

bool squeezeAxes(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "axes", false, kU32, 1, p)) return false;
    // No list is a valid choice. Slot 0 then stays null, and squeezed() takes that as the sign to
    // drop every static 1.
    if (p == nullptr) return true;
    if (!readValues(*p, run.values[0])) return false;
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const uint32_t r = body(input).rank;
    const ParamValues &axes = run.values[0];
    for (uint64_t k = 0; k < axes.count(); ++k) {
        const uint32_t a = axes.u32(k);
        if (a >= r) return failValue(static_cast<int32_t>(a));
        // A named dimension must have size 1 unless it is dynamic, in which case its size cannot
        // be judged here and it is removed on the caller's word.
        if (!isDynamicDimension(input, a) && dimensionAt(input, a) != 1) {
            validationLog(kLevelError, msg::kSqueezeInputDim, a, dimensionAt(input, a));
            return false;
        }
        // Each axis is compared with those before it, so [1, 0, 1] is refused at position 2 with
        // position 0 as the earlier one.
        for (uint64_t j = 0; j < k; ++j) {
            if (axes.u32(j) == a) {
                validationLog(kLevelError, msg::kDuplicateAxes, a, static_cast<uint32_t>(k), static_cast<uint32_t>(j));
                return false;
            }
        }
    }
    // The slot is set only after every axis has passed, so later steps see a list that is in range
    // and free of repeats.
    run.params[0] = p;
    ++run.found;
    return true;
}

bool squeezed(const Run &run, const Nyra_Tensor_t &input, uint32_t i) {
    // A dynamic dimension stays when there is no list, even if its size field reads 1. Input [1,
    // 3, 1, 5] becomes [3, 5] without axes, but [3, 1, 5] with axes [0].
    if (run.params[0] == nullptr) return dimensionAt(input, i) == 1 && !isDynamicDimension(input, i);
    const ParamValues &axes = run.values[0];
    for (uint64_t k = 0; k < axes.count(); ++k)
        if (axes.u32(k) == i) return true;
    return false;
}

bool squeezeOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    // Squeezing never adds dimensions, so a larger output rank is refused before the expected
    // shape is built.
    if (body(output).rank > r) return rankIs(output, r);
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> flags;
    for (uint32_t i = 0; i < r; ++i) {
        if (squeezed(run, input, i)) continue;
        sizes.push_back(dimensionAt(input, i));
        flags.push_back(isDynamicDimension(input, i) ? 1 : 0);
    }
    // When every dimension is dropped the expected shape is [1], not rank 0: input [1, 1] without
    // axes wants a rank 1 output of size 1.
    if (sizes.empty()) {
        sizes.push_back(1);
        flags.push_back(0);
    }
    if (sizes.size() != body(output).rank) {
        validationLog(kLevelError, msg::kSqueezeRank, static_cast<uint32_t>(sizes.size()), body(output).rank);
        return false;
    }
    // Sizes and flags were pushed in pairs, so index j means the same kept dimension in both. A
    // dynamic one must be dynamic in the output too, and its size is not compared.
    for (uint32_t j = 0; j < sizes.size(); ++j) {
        if (flags[j] != 0) {
            if (!checkDynamicDimension(output, j)) return false;
            continue;
        }
        if (!checkStaticDimension(output, j)) return false;
        if (dimensionAt(output, j) != sizes[j]) {
            validationLog(kLevelError, msg::kSqueezeDim, j, sizes[j], dimensionAt(output, j));
            return false;
        }
    }
    return true;
}

constexpr Step kSqueeze[] = {
    opType("Squeeze"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    compute(squeezeInputRank),
    section(kSectionParam),
    count(counts({0, 1})),
    compute(squeezeAxes),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    compute(squeezeOutput),
};

} // namespace

namespace ops {
// The step tables have internal linkage, so these objects are how the rest of the program reaches
// them. A const at namespace scope is also internal unless declared extern beforehand, so a new
// operator needs such a declaration in an included header.
const Description Tile = describe(kTile);
const Description ConstantOfShape = describe(kConstantOfShape);
const Description ExpandDims = describe(kExpandDims);
const Description ExtractPatches = describe(kExtractPatches);
const Description Reshape = describe(kReshape);
const Description Shape = describe(kShape);
const Description Squeeze = describe(kSqueeze);
} // namespace ops

} // namespace nyra::corevalidation
