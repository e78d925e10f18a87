// Tile, TopK, Transpose and SparseToDense: one input related to its output through one parameter or one
// property.

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});

// Tile: the multiples' data is fetched only once the output has been checked.
bool tileMultiples(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "multiples", true, kU32, 1, p)) return false;
    const uint32_t r = body(*run.tensor(in(0))).rank;
    if (dimensionAt(p->tensorParam, 0) != r) {
        validationLog(kLevelError, msg::kTileMultiples, dimensionAt(p->tensorParam, 0), r);
        return false;
    }
    run.params[0] = p;
    return true;
}

bool tileOutput(Run &run) {
    ParamValues multiples;
    if (!readValues(*run.params[0], multiples)) return false;
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    for (uint32_t i = 0; i < body(input).rank; ++i) {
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

// TopK.
constexpr ParamRule kKRule = scalarParam("k", kU32).required().inSlot(0);

uint32_t lastDimension(const Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    return dimensionAt(input, body(input).rank - 1);
}

bool topKValue(Run &run) {
    const uint32_t k = run.params[0]->scalarParam.uint32Value;
    return k <= lastDimension(run) || failValue(static_cast<int32_t>(k));
}

// "largest" is tested at the index of "k", with no line of its own.
bool topKLargest(Run &run) {
    const Nyra_Param_t *largest = lookup(run, "largest");
    if (largest == nullptr) return true;
    if (!checkScalarKindAndType(*largest, types({NYRA_DATATYPE_BOOL_8}))) return false;
    ++run.found;
    return true;
}

bool topKValues(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    for (uint32_t i = 0; i < r; ++i) {
        const uint32_t expected = i + 1 == r ? run.params[0]->scalarParam.uint32Value : dimensionAt(input, i);
        if (dimensionAt(output, i) != expected) {
            validationLog(kLevelError, msg::kTopKOutput, i, expected, dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

constexpr Step kTopK[] = {
    opType("TopK"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(counts({1, 2})),
    param(kKRule),
    compute(topKValue),
    compute(topKLargest),
    found(),
    section(kSectionOutput),
    count(counts({2})),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameRank(in(0), out(0)),
    compute(topKValues),
    present(out(1)),
    checkType(out(1), types({NYRA_DATATYPE_UINT_32, NYRA_DATATYPE_INT_32})),
    sameShape(out(0), out(1)),
};

// Transpose: a permutation of the input's dimensions, carrying dynamic ones with them.
bool transposePerm(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "perm", true, kU32, 1, p)) return false;
    const uint32_t r = body(*run.tensor(in(0))).rank;
    if (dimensionAt(p->tensorParam, 0) != r) {
        validationLog(kLevelError, msg::kPermLength, dimensionAt(p->tensorParam, 0), r);
        return false;
    }
    ParamValues &perm = run.values[0];
    if (!readValues(*p, perm)) return false;
    for (uint64_t k = 0; k < perm.count(); ++k) {
        if (perm.u32(k) >= r) return failValue(static_cast<int32_t>(perm.u32(k)));
        for (uint64_t j = 0; j < k; ++j) {
            if (perm.u32(j) == perm.u32(k)) {
                validationLog(kLevelError, msg::kPermRepeated, perm.u32(k), static_cast<uint32_t>(k));
                return false;
            }
        }
    }
    return true;
}

bool transposeOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const ParamValues &perm = run.values[0];
    for (uint32_t j = 0; j < body(input).rank; ++j) {
        const uint32_t p = perm.u32(j);
        if (isDynamicDimension(input, p)) {
            if (!checkDynamicDimension(output, j)) return false;
        } else if (dimensionAt(output, j) != dimensionAt(input, p)) {
            validationLog(kLevelError, msg::kOutputDimension, j, dimensionAt(input, p), dimensionAt(output, j));
            return false;
        }
    }
    return true;
}

constexpr Step kTranspose[] = {
    opType("Transpose"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(kOne),
    compute(transposePerm),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameRank(in(0), out(0)),
    compute(transposeOutput),
};

// SparseToDense: a sparse version-2 input and a dense output of its shape.
bool sparseInput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    if (static_cast<int32_t>(input.version) < 2) {
        validationLog(kLevelError, "%s", msg::kSparseVersion);
        return false;
    }
    if (body(input).dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    validationLog(kLevelError, msg::kIncorrectlyNotSparse);
    return false;
}

bool denseOutput(Run &run) {
    if (body(*run.tensor(out(0))).dataFormat != NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    validationLog(kLevelError, msg::kIncorrectlySparse);
    return false;
}

constexpr Step kSparseToDense[] = {
    opType("SparseToDense"), section(kSectionInput),  count(kOne),
    tensor(in(0)),           compute(sparseInput),    section(kSectionParam),
    count(counts({0})),      section(kSectionOutput), count(kOne),
    tensor(out(0)),          sameType(in(0), out(0)), sameShape(in(0), out(0)),
    compute(denseOutput),
};

} // namespace

namespace ops {
const Description SparseToDense = describe(kSparseToDense);
const Description Tile = describe(kTile);
const Description TopK = describe(kTopK);
const Description Transpose = describe(kTranspose);
} // namespace ops

} // namespace nyra::corevalidation
