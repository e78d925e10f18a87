// Tile: one input related to its output through its "multiples".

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

} // namespace

namespace ops {
const Description Tile = describe(kTile);
} // namespace ops

} // namespace nyra::corevalidation
