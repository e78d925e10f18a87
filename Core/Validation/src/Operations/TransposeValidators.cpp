// Transpose: a permutation of the input's dimensions.

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});

// Transpose: a permutation of the input's dimensions, carrying dynamic ones with them.
bool transposePerm(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "perm", true, kU32, 1, p)) return false;
    const uint32_t r = body(*run.tensor(in(0))).rank;
    // The length must equal the input's rank, because `transposeOutput` reads one entry for each
    // input dimension.
    if (dimensionAt(p->tensorParam, 0) != r) {
        validationLog(kLevelError, msg::kPermLength, dimensionAt(p->tensorParam, 0), r);
        return false;
    }
    ParamValues &perm = run.values[0];
    if (!readValues(*p, perm)) return false;
    // With the length fixed at r, values below r and no repeats mean that each input dimension is
    // used exactly once. For r = 3, {0, 2, 1} passes, while {0, 2, 2} fails at k = 2.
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
    // Slot 0 was filled by `transposePerm`, whose range check also makes p a valid input
    // dimension.
    const ParamValues &perm = run.values[0];
    for (uint32_t j = 0; j < body(input).rank; ++j) {
        // Output dimension j takes its size from input dimension p: input [2, 3, 4] with {2, 0, 1}
        // gives [4, 2, 3].
        const uint32_t p = perm.u32(j);
        if (isDynamicDimension(input, p)) {
            // A dynamic input dimension only requires the output's flag at j to be set; the two
            // sizes are not compared.
            if (!checkDynamicDimension(output, j)) return false;
        } else if (dimensionAt(output, j) != dimensionAt(input, p)) {
            validationLog(kLevelError, msg::kOutputDimension, j, dimensionAt(input, p), dimensionAt(output, j));
            return false;
        }
    }
    return true;
}

// The parameter section must come before the output section, since the output is checked against
// the permutation read there. `sameRank` then makes every j valid for the output.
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

} // namespace

namespace ops {
const Description Transpose = describe(kTranspose);
} // namespace ops

} // namespace nyra::corevalidation
