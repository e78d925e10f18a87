/*
 * Checks the operands and parameters of the activation operators. An operator is a constexpr table
 * of steps, and the ops namespace turns the tables into Description objects. Most tables leave the
 * tensor checks to validateActivationIoCommon, while Prelu, with its second input, spells out its
 * own. Where values must be compared, a compute step calls a function on the shared Run, which
 * reads tensors and parameter slots that earlier steps have dealt with.
 */
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr TypeList kFloat32 = types({NYRA_DATATYPE_FLOAT_32});

constexpr ParamRule kMinValue = scalarParam("min_value", kFloat32).required().inSlot(0);
constexpr ParamRule kMaxValue = scalarParam("max_value", kFloat32).required().inSlot(1);

// Equal bounds pass; a NaN on either side does not.
bool minNotAboveMax(Run &run) {
    const float lo = run.params[0]->scalarParam.floatValue;
    const float hi = run.params[1]->scalarParam.floatValue;
    // Keep the test in this form: with a NaN both hi >= lo and hi < lo are false, so rejecting on
    // hi < lo would let a NaN through.
    if (hi >= lo) return true;
    validationLog(kLevelError, msg::kReluMinMaxOrder, static_cast<double>(lo), static_cast<double>(hi));
    return false;
}

// X becomes both the operator name string and the suffix of the table name, so an operator added
// here needs the same spelling in NYRA_DESCRIBE below.
#define NYRA_ACTIVATION(X)                                                                                             \
    constexpr Step k##X[] = {opType(#X), routine(validateActivationIoCommon), section(kSectionParam), noParams()};
NYRA_ACTIVATION(Relu1)
NYRA_ACTIVATION(Relu6)
NYRA_ACTIVATION(Sigmoid)
NYRA_ACTIVATION(Tanh)
NYRA_ACTIVATION(Gelu)
NYRA_ACTIVATION(HardSwish)
#undef NYRA_ACTIVATION

// The operands once more, for the dense-or-sparse rule; their count was tested by the shared routine.
constexpr Step kRelu[] = {
    opType("Relu"),
    routine(validateActivationIoCommon),
    section(kSectionParam),
    noParams(),
    section(kSectionInput),
    tensor(in(0)),
    section(kSectionOutput),
    tensor(out(0)),
    denseOrSparse(in(0), out(0)),
};

// minNotAboveMax dereferences slots 0 and 1 without a null test, so both param steps have to come
// before it.
constexpr Step kReluMinMax[] = {
    opType("ReluMinMax"),    routine(validateActivationIoCommon),
    section(kSectionParam),  count(counts({2})),
    param(kMinValue),        param(kMaxValue),
    compute(minNotAboveMax),
};

// The slope has rank 1 up to in[0]'s.
bool slopeRankWithinInput(Run &run) {
    // For an input of rank 4, slope ranks 1 to 4 pass, while 0 and 5 are refused.
    const uint32_t r0 = body(*run.tensor(in(0))).rank, r1 = body(*run.tensor(in(1))).rank;
    if (r1 != 0 && r1 <= r0) return true;
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), r1);
    return false;
}

bool outputRankIsInputs(Run &run) {
    const uint32_t r0 = body(*run.tensor(in(0))).rank, rank = body(*run.tensor(out(0))).rank;
    if (rank == r0) return true;
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), rank);
    return false;
}

// Both compute steps dereference their tensors, so they stay behind the tensor steps for the same
// operands.
constexpr Step kPrelu[] = {
    opType("Prelu"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rankNotZero(in(0)),
    tensor(in(1)),
    compute(slopeRankWithinInput),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(counts({1})),
    tensor(out(0)),
    compute(outputRankIsInputs),
    sameType(in(0), out(0)),
};

// Optional, and without a slot because no step here reads the value back.
constexpr ParamRule kEluAlpha = scalarParam("alpha", kFloat32);

constexpr Step kElu[] = {
    opType("Elu"),          routine(validateActivationIoCommon),
    section(kSectionParam), count(countRange(0, 1)),
    param(kEluAlpha),       found(),
};

} // namespace

namespace ops {
#define NYRA_DESCRIBE(X) const Description X = describe(k##X);
NYRA_DESCRIBE(Elu)
NYRA_DESCRIBE(Gelu)
NYRA_DESCRIBE(HardSwish)
NYRA_DESCRIBE(Relu)
NYRA_DESCRIBE(Relu1)
NYRA_DESCRIBE(Relu6)
NYRA_DESCRIBE(ReluMinMax)
NYRA_DESCRIBE(Sigmoid)
NYRA_DESCRIBE(Tanh)
#undef NYRA_DESCRIBE
const Description Prelu = describe(kPrelu);
} // namespace ops

} // namespace nyra::corevalidation
