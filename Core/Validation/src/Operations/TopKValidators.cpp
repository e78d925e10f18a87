// TopK: the k largest (or smallest) values along the last dimension and their indices.

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});

// TopK.
constexpr ParamRule kKRule = scalarParam("k", kU32).required().inSlot(0);

uint32_t lastDimension(const Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    // Relies on the `rankNotZero` step: with rank 0 the subtraction would wrap.
    return dimensionAt(input, body(input).rank - 1);
}

bool topKValue(Run &run) {
    // Slot 0 is filled by the mandatory `kKRule` step, which ends the run if "k" is absent, so the
    // pointer is set here.
    const uint32_t k = run.params[0]->scalarParam.uint32Value;
    return k <= lastDimension(run) || failValue(static_cast<int32_t>(k));
}

// "largest" is tested at the index of "k", with no line of its own.
bool topKLargest(Run &run) {
    const Nyra_Param_t *largest = lookup(run, "largest");
    if (largest == nullptr) return true;
    if (!checkScalarKindAndType(*largest, types({NYRA_DATATYPE_BOOL_8}))) return false;
    // Counted by hand because no parameter rule handles this name. With "k" and "largest" given,
    // found is 2 and matches the record; with "k" and an unknown name it stays 1 and the `found`
    // step fails.
    ++run.found;
    return true;
}

bool topKValues(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    for (uint32_t i = 0; i < r; ++i) {
        // Every dimension is kept but the last, which becomes k: input [2, 5] with k = 3 needs
        // output [2, 3]. The `sameRank` step before this one makes index i valid for the output.
        const uint32_t expected = i + 1 == r ? run.params[0]->scalarParam.uint32Value : dimensionAt(input, i);
        if (dimensionAt(output, i) != expected) {
            validationLog(kLevelError, msg::kTopKOutput, i, expected, dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

// The indices output is held to the shape of the values output, so it is covered by `topKValues`
// without a check of its own against k.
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

} // namespace

namespace ops {
const Description TopK = describe(kTopK);
} // namespace ops

} // namespace nyra::corevalidation
