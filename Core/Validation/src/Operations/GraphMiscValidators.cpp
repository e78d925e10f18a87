// If: a condition and the names of the graphs it picks between.

#include "NormalizationCommon.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace normalization;

constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

// --- If ----------------------------------------------------------------------------------------------------

constexpr TypeList kString = types({NYRA_DATATYPE_STRING});

// The then-branch is looked up before the index moves; its absence has a line of its own.
bool thenGraph(Run &run) {
    const Nyra_Param_t *p = findParamByName("then_graph", *run.config);
    if (p == nullptr) {
        validationLog(kLevelError, msg::kIfMissingParam, "then_graph");
        return false;
    }
    if (!checkScalarParam(*p, kString)) return false;
    ++run.found;
    return true;
}

constexpr ParamRule kElseGraph = scalarParam("else_graph", kString);

constexpr Step kIf[] = {
    opType("If"),
    section(kSectionInput),
    count(counts({1})),
    tensor(in(0)),
    rank(in(0), counts({0})),
    checkType(in(0), kBool),
    section(kSectionParam),
    count(counts({1, 2})),
    compute(thenGraph),
    param(kElseGraph),
    found(),
    section(kSectionOutput),
    count(counts({0})),
};

} // namespace

namespace ops {
const Description If = describe(kIf);
} // namespace ops

} // namespace nyra::corevalidation
