// The sparse types: SparseToDense turns a sparse version-2 input into a dense output of its shape.

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});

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
} // namespace ops

} // namespace nyra::corevalidation
