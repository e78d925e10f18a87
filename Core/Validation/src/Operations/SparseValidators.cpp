// The sparse tensors: CreateSparse builds one, GetSparseIndices and GetSparseValues take it apart, and
// SparseToDense turns a sparse version-2 input into a dense output of its shape.

#include "IndexScans.h"
#include "RunOperands.h"
#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

// Shared by the indices that CreateSparse takes and the indices that GetSparseIndices returns, so
// both operations accept the same index types.
constexpr TypeList kIndexTypes = types({NYRA_DATATYPE_UINT_32, NYRA_DATATYPE_INT_32});

constexpr CountSet kOne = counts({1});

// SparseToDense: a sparse version-2 input and a dense output of its shape.
bool sparseInput(Run &run) {
    // Dereferenced without a null test because the `tensor(in(0))` step stands earlier in the
    // table and ends the run when the input is missing.
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    if (static_cast<int32_t>(input.version) < 2) {
        validationLog(kLevelError, "%s", msg::kSparseVersion);
        return false;
    }
    // The data format is looked at only once the version is known to be 2 or later, as `isSparse`
    // does too.
    if (body(input).dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    validationLog(kLevelError, msg::kIncorrectlyNotSparse);
    return false;
}

// The output has no version requirement here: whatever its version, it passes unless its data
// format is sparse.
bool denseOutput(Run &run) {
    if (body(*run.tensor(out(0))).dataFormat != NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    validationLog(kLevelError, msg::kIncorrectlySparse);
    return false;
}

// Order matters: each `tensor` step must come before the compute step that dereferences the same
// operand. `sameShape` compares rank and sizes only, so dynamic flags play no part in this
// operation.
constexpr Step kSparseToDense[] = {
    opType("SparseToDense"), section(kSectionInput),  count(kOne),
    tensor(in(0)),           compute(sparseInput),    section(kSectionParam),
    count(counts({0})),      section(kSectionOutput), count(kOne),
    tensor(out(0)),          sameType(in(0), out(0)), sameShape(in(0), out(0)),
    compute(denseOutput),
};

// ---- Sparse tensors ----

bool requireSparse(const Nyra_Tensor_t &t) {
    // Same bound as in `sparseInput`, but a dense tensor is reported with a different message.
    if (static_cast<int32_t>(t.version) <= 1) {
        validationLog(kLevelError, "%s", msg::kSparseVersion);
        return false;
    }
    if (body(t).dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    validationLog(kLevelError, msg::kNotSparse);
    return false;
}

bool sparseOutput(Run &run) {
    return requireSparse(output(run, 0));
}
bool firstInputSparse(Run &run) {
    return requireSparse(input(run, 0));
}

bool createSparseIndices(Run &run) {
    // Input 0 has passed the rank step with rank 2 by now, so dimension 1 exists. Here k is how
    // many leading output dimensions one row of indices addresses: with indices [5, 2] and an
    // output of rank 4, k is 2 and r is 4, which passes.
    const uint32_t k = dimensionAt(input(run, 0), 1), r = body(output(run, 0)).rank;
    if (k > r) {
        validationLog(kLevelError, msg::kSparseDimsAboveOutRank, k, r);
        return false;
    }
    if (k == 0) {
        validationLog(kLevelError, msg::kSparseDimsInZero, 0u);
        return false;
    }
    return true;
}

// Values must have shape [m, output dimensions from k on]. With indices [5, 2] and output [4, 6,
// 8, 3], m is 5, k is 2 and r is 4, so values needs rank 4 - 2 + 1 = 3 and shape [5, 8, 3].
bool createSparseValues(Run &run) {
    const Nyra_Tensor_t &indices = input(run, 0), &values = input(run, 1), &o0 = output(run, 0);
    const uint32_t m = dimensionAt(indices, 0), k = dimensionAt(indices, 1), r = body(o0).rank;
    // Widening r first makes the whole expression signed 64-bit arithmetic, which is the type
    // `rankIs` compares in.
    if (!rankIs(values, int64_t{r} - k + 1)) return false;
    if (dimensionAt(values, 0) != m) {
        validationLog(kLevelError, msg::kSparseValuesCount, dimensionAt(values, 0), m);
        return false;
    }
    // `createSparseIndices` has already refused k above r, so r - k cannot wrap. When k equals r
    // the loop is empty and values is just a list of m entries. In the example above, t = 1 is
    // compared with output dimension 2 and t = 2 with dimension 3.
    for (uint32_t t = 1; t <= r - k; ++t) {
        const uint32_t o = k + t - 1;
        if (dimensionAt(values, t) != dimensionAt(o0, o)) {
            validationLog(kLevelError, msg::kSparseValuesDim, t, dimensionAt(values, t), o, dimensionAt(o0, o));
            return false;
        }
    }
    return true;
}

// The output section comes before the inputs because both input checks measure against the
// output's rank and dimensions. Likewise the indices are fully checked before the values, whose
// expected shape is computed from them.
constexpr Step kCreateSparse[] = {
    opType("CreateSparse"),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(sparseOutput),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), counts({2})),
    checkType(in(0), kIndexTypes),
    compute(createSparseIndices),
    tensor(in(1)),
    sameType(in(1), out(0)),
    compute(createSparseValues),
};

bool sparseIndicesShape(Run &run) {
    const Nyra_Tensor_t &o0 = output(run, 0);
    const uint32_t r = body(input(run, 0)).rank;
    // The rank step has fixed output 0 at rank 2, so dimensions 0 and 1 can both be read here.
    if (dimensionAt(o0, 0) == 0) {
        validationLog(kLevelError, msg::kSparseOutCountZero, 0u);
        return false;
    }
    if (dimensionAt(o0, 1) > r) {
        validationLog(kLevelError, msg::kSparseOutDimsAboveRank, dimensionAt(o0, 1), r);
        return false;
    }
    if (dimensionAt(o0, 1) == 0) {
        validationLog(kLevelError, msg::kSparseOutDimsZero, 0u);
        return false;
    }
    return true;
}

// Only the trailing dimensions are tied to the input; dimension 0, the number of entries, is left
// unchecked. With input [4, 6, 8, 3] and output [5, 8, 3], big is 4 and r is 3, so k = 1 meets
// input dimension 2 (8) and k = 2 meets dimension 3 (3).
bool sparseValuesShape(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const uint32_t big = body(i0).rank, r = body(o0).rank;
    // Tested first because r - 1 below would wrap for a rank of zero.
    if (r == 0) {
        validationLog(kLevelError, msg::kValuesRankZero);
        return false;
    }
    // Past this test r is at most big, so big - r + k does not wrap and j runs from at least 1 up
    // to big - 1.
    if (r - 1 >= big) {
        validationLog(kLevelError, msg::kValuesRankLimit, r - 1);
        return false;
    }
    for (uint32_t k = 1; k < r; ++k) {
        const uint32_t j = big - r + k;
        if (dimensionAt(o0, k) != dimensionAt(i0, j)) {
            validationLog(kLevelError, msg::kValuesDim, j, dimensionAt(i0, j), k, dimensionAt(o0, k));
            return false;
        }
    }
    return true;
}

// The output type is held to the index types and is independent of the input's type, unlike in the
// values table below, where it must match.
constexpr Step kGetSparseIndices[] = {
    opType("GetSparseIndices"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    compute(firstInputSparse),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    checkType(out(0), kIndexTypes),
    rank(out(0), counts({2})),
    compute(sparseIndicesShape),
};

constexpr Step kGetSparseValues[] = {
    opType("GetSparseValues"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    compute(firstInputSparse),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    compute(sparseValuesShape),
};

} // namespace

namespace ops {
const Description SparseToDense = describe(kSparseToDense);
const Description CreateSparse = describe(kCreateSparse);
const Description GetSparseIndices = describe(kGetSparseIndices);
const Description GetSparseValues = describe(kGetSparseValues);
} // namespace ops

} // namespace nyra::corevalidation
