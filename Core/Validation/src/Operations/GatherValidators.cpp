// Core validators of the gather and scatter operators, with OneHot, NonZero and BatchPermutation. Besides the shapes,
// each scans the index values a client hands in with their data (see IndexScans.h for how they are read and bounded).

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
// Both are 32 bits wide, so index data can be scanned as words. Some tables below pass this list
// to warnType and others to checkType, so the strictness is chosen per operator.
constexpr TypeList kIndexTypes = types({NYRA_DATATYPE_INT_32, NYRA_DATATYPE_UINT_32});

// An index tensor with raw data whose data type has no element size has no defined index count; it is
// refused by the data-type line of its slot rather than counted.
bool indicesSized(Run &run) {
    const Nyra_Tensor_t &indices = input(run, 1);
    // Passes when there is no raw data to count or when the element size is known; only raw data
    // of an unsized type goes on to the refusal. The empty list in the next line matches no type,
    // which makes checkDatatype report the tensor's own type.
    if (tensorRawData(indices) == nullptr || dataTypeSize(indices) != 0) return true;
    return checkDatatype(static_cast<uint32_t>(body(indices).dataType), TypeList{});
}

// ---- Gather ----

constexpr ParamRule kGatherAxis =
    scalarParam("axis", types({NYRA_DATATYPE_INT_32})).required().valueRule(ValueRule::BelowInputRank).inSlot(0);

// Dereferences slot 0 without a null test. That holds because kGatherAxis is required and its
// param step stands before the helpers that call this.
uint32_t gatherAxis(const Run &run) {
    return run.params[0]->scalarParam.uint32Value;
}

// Looks for an index that does not fit the data's size along the axis. Indices with a dynamic
// dimension, or without words to read, pass unscanned. The scan returns the position of the first
// offender, and a result equal to the count means there was none.
bool gatherIndexValues(Run &run) {
    const Nyra_Tensor_t &indices = input(run, 1);
    if (hasAnyDynamicDimension(indices)) return true;
    const std::optional<scan::Words> w = scan::indexWords(indices);
    if (!w) return true;
    const uint32_t axis = gatherAxis(run), d = dimensionAt(input(run, 0), axis);
    const uint64_t bad = scan::firstOutsideSigned(*w, d);
    if (bad == w->count) return true;
    validationLog(kLevelError, msg::kGatherIndexRange, w->word(bad), axis);
    return false;
}

// The output shape is the data shape with the axis dimension replaced by all dimensions of the
// indices. Data [4, 5, 6] with indices [2, 7] on axis 1 gives [4, 2, 7, 6].
bool gatherOutput(Run &run) {
    const Nyra_Tensor_t &data = input(run, 0), &indices = input(run, 1), &o0 = output(run, 0);
    const uint32_t r0 = body(data).rank, r1 = body(indices).rank, axis = gatherAxis(run);
    // One operand is widened to 64 bits so that the sum cannot wrap in 32-bit arithmetic.
    if (!rankIs(o0, int64_t{r0} + r1 - 1)) return false;
    for (uint32_t i = 0; i < body(o0).rank; ++i) {
        const bool fromIndices = i >= axis && i < axis + r1;
        const Nyra_Tensor_t &source = fromIndices ? indices : data;
        // Maps an output axis back to its source. With axis 1 and indices of rank 2, output axis 0
        // reads data axis 0, axes 1 and 2 read index axes 0 and 1, and axis 3 reads data axis 3 -
        // 2 + 1 = 2, stepping over the gathered one.
        const uint32_t at = i < axis ? i : fromIndices ? i - axis : i - r1 + 1;
        // A dynamic source dimension demands a dynamic output dimension and ends the check for
        // that axis, since there is no fixed size to compare. A static source demands a static
        // output of equal size.
        if (isDynamicDimension(source, at)) {
            if (!checkDynamicDimension(o0, i)) return false;
            continue;
        }
        if (!checkStaticDimension(o0, i)) return false;
        if (dimensionAt(o0, i) != dimensionAt(source, at)) {
            validationLog(kLevelError, msg::kGatherOutShape, i, dimensionAt(source, at), dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

// The inputs go first because the axis rule needs the rank of in(0), and the index values wait
// until after the parameters because their bound depends on the axis.
constexpr Step kGather[] = {
    opType("Gather"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rankNotZero(in(0)),
    present(in(1)),
    warnType(in(1), kIndexTypes),
    rankNotZero(in(1)),
    compute(indicesSized),
    section(kSectionParam),
    count(kOne),
    param(kGatherAxis),
    found(),
    compute(gatherIndexValues),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(gatherOutput),
};

// ---- GatherElements ----

constexpr ParamRule kElementsAxis = scalarParam("axis", kU32).inSlot(0);

// The parameter section precedes the inputs in this table, so the axis cannot be measured against
// the rank when it is parsed. This step does it once in(0) has been accepted with a nonzero rank,
// which also keeps r0 - 1 from wrapping. Without the parameter, axis 0 is used.
bool elementsAxis(Run &run) {
    const uint32_t axis = scalarU32(run, 0, 0), r0 = body(input(run, 0)).rank;
    if (axis < r0) return true;
    validationLog(kLevelError, msg::kElementsAxisRange, axis, r0 - 1);
    return false;
}

bool elementsIndexRank(Run &run) {
    return rankIs(input(run, 1), body(input(run, 0)).rank);
}

// Must follow elementsAxis, which guarantees that the axis names an existing dimension of the
// data. As in Gather, a position equal to the count means that no index was out of range.
bool elementsIndexValues(Run &run) {
    const std::optional<scan::Words> w = scan::indexWords(input(run, 1));
    if (!w) return true;
    const uint32_t d = dimensionAt(input(run, 0), scalarU32(run, 0, 0));
    const uint64_t bad = scan::firstNotBelow(*w, d);
    if (bad == w->count) return true;
    validationLog(kLevelError, msg::kElementsIndexRange, w->word(bad), d - 1);
    return false;
}

bool elementsOutputRank(Run &run) {
    return rankIs(output(run, 0), body(input(run, 0)).rank);
}

// The output takes its type from the data but its shape from the indices: data [4, 5] with indices
// [2, 5] gives an output of [2, 5].
constexpr Step kGatherElements[] = {
    opType("GatherElements"),
    section(kSectionParam),
    count(countRange(0, 1)),
    param(kElementsAxis),
    found(),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rankNotZero(in(0)),
    compute(elementsAxis),
    present(in(1)),
    compute(elementsIndexRank),
    checkType(in(1), kIndexTypes),
    compute(elementsIndexValues),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(elementsOutputRank),
    sameType(in(0), out(0)),
    sameShape(in(1), out(0)),
};

// ---- GatherNd ----

constexpr ParamRule kBatchDims = scalarParam("batch_dims", kU32).inSlot(0);

uint32_t batchDims(const Run &run) {
    return scalarU32(run, 0, 0);
}
// The last dimension of the indices says how many words form one index tuple. The rank must be
// nonzero or the subtraction wraps, which is why rankNotZero(in(1)) comes earlier in kGatherNd.
uint32_t tupleDepth(const Run &run) {
    const Nyra_Tensor_t &indices = input(run, 1);
    return dimensionAt(indices, body(indices).rank - 1);
}

// The leading batch_dims dimensions must be the same in data and indices. The limit is the smaller
// of the two ranks, which keeps the loop inside both shapes; when the parameter is absent the
// count is 0 and the loop does nothing.
bool gatherNdBatchDims(Run &run) {
    const Nyra_Tensor_t &data = input(run, 0), &indices = input(run, 1);
    const uint32_t b = batchDims(run), r0 = body(data).rank, r1 = body(indices).rank;
    if (run.params[0] != nullptr && b >= (r0 < r1 ? r0 : r1)) return failValue(static_cast<int32_t>(b));
    for (uint32_t j = 0; j < b; ++j) {
        if (dimensionAt(data, j) != dimensionAt(indices, j)) {
            validationLog(kLevelError, msg::kBatchDimsShape, dimensionAt(data, j), dimensionAt(indices, j), j);
            return false;
        }
    }
    return true;
}

// A tuple may address at most the dimensions left after the batch ones. Data of rank 3 with one
// batch dimension allows a depth of 1 or 2. Refusing 0 here is what makes the divisions by depth
// in gatherNdTuples valid.
bool gatherNdDepth(Run &run) {
    const uint32_t b = batchDims(run), r0 = body(input(run, 0)).rank, r1 = body(input(run, 1)).rank;
    const uint32_t depth = tupleDepth(run);
    if (depth > int64_t{r0} - b) {
        validationLog(kLevelError, msg::kNdDepthAbove, r1 - 1, depth, r0 - b);
        return false;
    }
    if (depth == 0) {
        validationLog(kLevelError, msg::kNdDepthZero, r1 - 1, 0u);
        return false;
    }
    return true;
}

// Relies on gatherNdDepth having run: depth is nonzero and b + depth stays within the data's rank,
// so every bound read exists. Fewer words than one tuple leave nothing to check.
bool gatherNdTuples(Run &run) {
    const std::optional<scan::Words> w = scan::indexWords(input(run, 1));
    const uint32_t depth = tupleDepth(run);
    if (!w || w->count < depth) return true;
    const Nyra_Tensor_t &data = input(run, 0);
    const uint32_t b = batchDims(run);
    std::vector<uint32_t> bounds(depth);
    for (uint32_t k = 0; k < depth; ++k)
        bounds[k] = dimensionAt(data, b + k);
    const uint64_t tuples = w->count / depth;
    const uint64_t bad = scan::firstTupleWordOutside(*w, tuples, bounds);
    if (bad == tuples * depth) return true;
    // Steps back to the start of the offending tuple so that the whole tuple can be printed. With
    // depth 3 and a bad word at position 7, the tuple starts at 6 and the faulty component is 1.
    const uint64_t start = bad - bad % depth;
    std::vector<uint32_t> tuple(depth);
    for (uint32_t k = 0; k < depth; ++k)
        tuple[k] = w->word(start + k);
    const uint32_t k = static_cast<uint32_t>(bad % depth);
    validationLog(kLevelError, msg::kNdIndexRange, dimensionsToString(tuple).c_str(), k, bounds[k]);
    return false;
}

// The expected shape is that of the indices without their last dimension, followed by the data
// dimensions that the tuples do not reach. Data [2, 3, 4] and indices [2, 5, 1] with one batch
// dimension give rank 3 + 3 - 1 - 1 - 1 = 3 and shape [2, 5, 4].
bool gatherNdOutput(Run &run) {
    const Nyra_Tensor_t &data = input(run, 0), &indices = input(run, 1), &o0 = output(run, 0);
    const uint32_t b = batchDims(run), r0 = body(data).rank, r1 = body(indices).rank, depth = tupleDepth(run);
    if (!rankIs(o0, int64_t{r0} + r1 - depth - 1 - b)) return false;
    if (!checkSameDatatype(o0, data)) return false;
    std::vector<uint32_t> expected(indices.v1.dimensions, indices.v1.dimensions + (r1 - 1));
    for (uint32_t j = b + depth; j < r0; ++j)
        expected.push_back(dimensionAt(data, j));
    for (uint32_t i = 0; i < expected.size() && i < body(o0).rank; ++i) {
        if (dimensionAt(o0, i) != expected[i]) {
            validationLog(kLevelError, msg::kNdOutShape, i, expected[i], dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

// The three compute steps after kBatchDims build on one another: the batch count is bounded first,
// then the tuple depth that remains, then the index values. Swapping them would let a later one
// read dimensions that do not exist.
constexpr Step kGatherNd[] = {
    opType("GatherNd"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rankNotZero(in(0)),
    present(in(1)),
    warnType(in(1), kU32),
    rankNotZero(in(1)),
    warnType(in(1), kIndexTypes),
    compute(indicesSized),
    section(kSectionParam),
    count(countRange(0, 1)),
    param(kBatchDims),
    compute(gatherNdBatchDims),
    compute(gatherNdDepth),
    compute(gatherNdTuples),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(gatherNdOutput),
};

// ---- ScatterElements ----

constexpr ParamRule kScatterAxis = scalarParam("axis", kU32).valueRule(ValueRule::BelowInputRank).inSlot(0);
// Has its own range because ScatterElements accepts one more reduction code than ScatterNd, which
// stops at 2. It uses slot 1, as the axis occupies slot 0.
constexpr ParamRule kElementsReduction = scalarParam("reduction", kU32).valueRule(ValueRule::InRange, 0, 3).inSlot(1);

constexpr Step kScatterElements[] = {
    opType("ScatterElements"),
    section(kSectionInput),
    count(counts({3})),
    tensor(in(0)),
    rankNotZero(in(0)),
    present(in(1)),
    sameRank(in(1), in(0)),
    checkType(in(1), kIndexTypes),
    present(in(2)),
    sameShape(in(2), in(1)),
    sameType(in(2), in(0)),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kScatterAxis),
    param(kElementsReduction),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameShape(out(0), in(0)),
    sameType(out(0), in(0)),
};

// ---- ScatterNd ----

constexpr ParamRule kNdReduction = scalarParam("reduction", kU32).valueRule(ValueRule::InRange, 0, 2).inSlot(0);

uint32_t scatterDepth(const Run &run) {
    const Nyra_Tensor_t &indices = input(run, 1);
    return dimensionAt(indices, body(indices).rank - 1);
}

// Keeps the tuple length within the data's rank, which scatterIndexValues needs before it copies
// that many dimensions. A length of 0 passes here and is skipped there.
bool scatterDepthValue(Run &run) {
    const uint32_t k = scatterDepth(run), r = body(input(run, 0)).rank;
    if (static_cast<int32_t>(k) >= 0 && k <= r) return true;
    return failValue(static_cast<int32_t>(k));
}

// Tuples of K words within in[0]'s dimensions; with no reduction, the lexicographically first repeated tuple
// draws a warning.
bool scatterIndexValues(Run &run) {
    const uint32_t k = scatterDepth(run);
    const std::optional<scan::Words> w = scan::indexWords(input(run, 1));
    // Zero must be caught before the division below. Fewer words than one tuple also leave nothing
    // to scan.
    if (!w || k == 0 || w->count < k) return true;
    const Nyra_Tensor_t &data = input(run, 0);
    const std::vector<uint32_t> bounds(data.v1.dimensions, data.v1.dimensions + k);
    const uint64_t tuples = w->count / k;
    const uint64_t bad = scan::firstTupleWordOutside(*w, tuples, bounds);
    if (bad != tuples * k) {
        const uint32_t j = static_cast<uint32_t>(bad % k);
        validationLog(kLevelError, msg::kScatterIndexRange, static_cast<int32_t>(w->word(bad)), j, bounds[j]);
        return false;
    }
    // Repeated tuples matter just for reduction 0, where several updates would land on the same
    // place without being combined. They are logged as a warning and validation still succeeds.
    if (scalarU32(run, 0, 0) != 0) return true;
    if (const std::optional<uint64_t> start = scan::firstDuplicateTuple(*w, tuples, k)) {
        std::vector<uint32_t> tuple(k);
        for (uint32_t j = 0; j < k; ++j)
            tuple[j] = w->word(*start + j);
        validationLog(kLevelWarning, msg::kScatterDuplicate, dimensionsToString(tuple).c_str());
    }
    return true;
}

bool scatterUpdates(Run &run) {
    const Nyra_Tensor_t &indices = input(run, 1), &updates = input(run, 2);
    const uint32_t r = body(input(run, 0)).rank, q = body(indices).rank, k = scatterDepth(run);
    // The usual rank is q - 1 + r - k: data of rank 2 and indices [5, 1] want updates of rank 1 +
    // 2 - 1 = 2. For rank-1 data with rank-1 indices of length 1 the formula would give 0, and the
    // special case asks for 1 instead.
    const int64_t expected = k == 1 && q == 1 && r == 1 ? 1 : int64_t{q} - 1 + r - k;
    if (!rankIs(updates, expected)) return false;
    // The rank can rightly be 0 (one tuple addressing a whole element of every dimension): such updates have
    // no dimension 0 to read and count as none.
    const uint32_t count = body(updates).rank != 0 ? dimensionAt(updates, 0) : 0;
    if (count == dimensionAt(indices, 0)) return true;
    validationLog(kLevelError, msg::kScatterUpdates, dimensionAt(indices, 0), count);
    return false;
}

// The output's rank is tested before its presence.
bool scatterOutput(Run &run) {
    nextOperand();
    const Nyra_Tensor_t *o0 = run.tensor(out(0));
    // A null output counts as rank 0. As in(0) has already been required to have a nonzero rank, a
    // missing output is reported as a rank mismatch and does not reach the presence check at the
    // end.
    const uint32_t rank = o0 != nullptr ? body(*o0).rank : 0;
    if (rank != body(input(run, 0)).rank) {
        validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), rank);
        return false;
    }
    return checkMandatoryTensor(outputArray(run.config), outputCount(run.config), 0);
}

// The reduction is read before the inputs because scatterIndexValues uses it to decide whether to
// look for repeated tuples. scatterDepthValue must stay ahead of that step and of scatterUpdates.
constexpr Step kScatterNd[] = {
    opType("ScatterNd"),
    section(kSectionParam),
    count(countRange(0, 1)),
    param(kNdReduction),
    found(),
    section(kSectionInput),
    count(counts({3})),
    tensor(in(0)),
    rankNotZero(in(0)),
    present(in(1)),
    warnType(in(1), kIndexTypes),
    rankNotZero(in(1)),
    compute(scatterDepthValue),
    compute(scatterIndexValues),
    present(in(2)),
    compute(scatterUpdates),
    section(kSectionOutput),
    count(kOne),
    compute(scatterOutput),
    sameShape(out(0), in(0)),
    sameType(out(0), in(2)),
};

// ---- NonZero ----

bool nonZeroColumns(Run &run) {
    // One output column is needed per input dimension, so an input of shape [3, 4, 5] requires a
    // second dimension of 3. Reading dimension 1 depends on the rank step that has just fixed the
    // output's rank at 2.
    const uint32_t r = body(input(run, 0)).rank, got = dimensionAt(output(run, 0), 1);
    if (got == r) return true;
    validationLog(kLevelError, msg::kNonZeroDim1, r, got);
    return false;
}

constexpr Step kNonZero[] = {
    opType("NonZero"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({2})),
    checkType(out(0), kIndexTypes),
    compute(nonZeroColumns),
};

// ---- BatchPermutation ----

bool permutationIndices(Run &run) {
    const Nyra_Tensor_t &data = input(run, 0), &indices = input(run, 1);
    const uint32_t batch = dimensionAt(data, 0), n = dimensionAt(indices, 0);
    // There may be fewer indices than batch entries, in which case the output holds a selection,
    // but not more, as they could not all be distinct.
    if (n > batch) {
        validationLog(kLevelError, msg::kPermIndicesDim, n, batch);
        return false;
    }
    if (tensorRawData(indices) == nullptr) return true;
    const std::optional<scan::Words> words = scan::indexWords(indices);
    const uint64_t given = words ? words->count : 0;
    // Once raw data is present its word count must equal the declared dimension. Data that yields
    // no words counts as 0, so it passes only for an empty index tensor, and the later dereference
    // of words is reached only when it holds something.
    if (given != n) {
        validationLog(kLevelError, msg::kPermIndexCount, n, static_cast<uint32_t>(given));
        return false;
    }
    if (given == 0) return true;
    if (const auto d = scan::firstDuplicateBelow(*words, batch)) {
        validationLog(kLevelError, msg::kPermDuplicate, d->value, static_cast<uint32_t>(d->position));
        return false;
    }
    return true;
}

// The batch size comes from the number of indices and the other dimensions from the data: data [8,
// 3, 3] with 5 indices gives [5, 3, 3]. The sameRank step before it keeps the loop inside the
// output's shape.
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

// OneHot: the output is checked before the parameters, whose rule needs its rank.
enum OneHotSlot : uint8_t { kDepth, kOneHotAxis };
// Being required, depth is dereferenced in oneHotShape without a null test, whereas the optional
// axis is tested there.
constexpr ParamRule kDepthRule = scalarParam("depth", kU32).required().inSlot(kDepth);
constexpr ParamRule kOneHotAxisRule = scalarParam("axis", kU32).inSlot(kOneHotAxis);

bool oneHotOutputRank(Run &run) {
    return rankIs(*run.tensor(out(0)), int64_t{body(*run.tensor(in(0))).rank} + 1);
}

// The output is the input shape with depth inserted at the axis. Input [3, 4] with depth 10 and
// axis 1 gives [3, 10, 4].
bool oneHotShape(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    const Nyra_Param_t *axisParam = run.params[kOneHotAxis];
    // The bound is the output's rank, one above the input's, so for an input of rank 2 an axis of
    // 2 is valid and appends depth at the end. That is also the default when no axis is given.
    if (axisParam != nullptr && axisParam->scalarParam.uint32Value >= body(output).rank)
        return failValue(static_cast<int32_t>(axisParam->scalarParam.uint32Value));
    const uint32_t axis = axisParam != nullptr ? axisParam->scalarParam.uint32Value : r;
    const uint32_t depth = run.params[kDepth]->scalarParam.uint32Value;
    for (uint32_t i = 0, j = 0; i <= r; ++i) {
        // j advances only when an input dimension is consumed, so it lags one behind i once the
        // axis has been passed.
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
    // These two parameters are looked up here because their permitted type is known only at run
    // time. They must be counted by hand, or the closing found() would treat them as unrecognised.
    ++run.found;
    const Nyra_Param_t *off = lookup(run, "off_value");
    if (off == nullptr) return true;
    if (!checkScalarParam(*off, types({static_cast<uint32_t>(on->scalarParam.dataType)}))) return false;
    ++run.found;
    return true;
}

// One to four parameters fit the required depth plus axis, on_value and off_value.
// oneHotOutputRank has to precede oneHotShape, whose loop reads r + 1 output dimensions.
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

} // namespace

namespace ops {
const Description Gather = describe(kGather);
const Description GatherElements = describe(kGatherElements);
const Description GatherNd = describe(kGatherNd);
const Description ScatterElements = describe(kScatterElements);
const Description ScatterNd = describe(kScatterNd);
const Description NonZero = describe(kNonZero);
const Description BatchPermutation = describe(kBatchPermutation);
const Description OneHot = describe(kOneHot);
} // namespace ops

} // namespace nyra::corevalidation
