/*
 * Holds step tables shared by groups of one-input, one-output operations, each run through
 * `runDescription` by its own function. None of the tables compares the operation's type name.
 * Each call starts a new `Run`, so nothing a calling validator collected in a run of its own is
 * visible to these steps.
 */
#include "nyra/corevalidation/CoreValidators.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});

// An unexpected input type only logs a warning and the run goes on; the output must still have the
// input's type.
constexpr Step kUnaryArithmetic[] = {
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    warnType(in(0), types({NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_16})),
    rankNotZero(in(0)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameShapeOrDynamic(in(0), out(0)),
};

// The calling validator checks the parameters.
constexpr Step kActivationIo[] = {
    section(kSectionInput),  count(kOne),
    tensor(in(0)),           rankNotZero(in(0)),
    section(kSectionOutput), count(kOne),
    tensor(out(0)),          sameType(in(0), out(0)),
    sameRank(in(0), out(0)), sameShapeOrDynamic(in(0), out(0)),
};

// Softplus has parameters of its own, which its validator checks; dynamic dimensions are not considered.
constexpr Step kUnaryMath[] = {
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    warnType(in(0), types({NYRA_DATATYPE_FLOAT_16, NYRA_DATATYPE_FLOAT_32})),
    rankNotZero(in(0)),
    unlessType("ElementWiseSoftplus", section(kSectionParam)),
    unlessType("ElementWiseSoftplus", noParams()),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameShape(in(0), out(0)),
};

} // namespace

Status validateUnaryArithmeticCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kUnaryArithmetic), config);
}
// The table begins no parameter section and counts no parameters, so a call to this function says
// nothing about them.
Status validateActivationIoCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kActivationIo), config);
}
// For "ElementWiseSoftplus" both parameter steps are skipped together, and the run goes straight
// from the input to the output section.
Status validateUnaryMathCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kUnaryMath), config);
}

} // namespace nyra::corevalidation
