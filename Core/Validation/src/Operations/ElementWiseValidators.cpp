/*
 * Builds one constexpr table of validation steps per element-wise operator and publishes it as a
 * Description in namespace ops. Many tables just name the operator and hand over to a shared
 * routine, while the rest spell out their input, parameter and output checks in order. Helpers
 * called through compute steps cover what the declarative steps do not, such as broadcasting and
 * paired parameters. They pass state along in Run: params holds the slotted parameters, code the
 * chosen operation and expected the output shape worked out from the inputs. Step order therefore
 * matters, since a helper reads what earlier steps have checked or stored.
 */
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr TypeList kFloats = types({NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_16});
constexpr TypeList kFloat32 = types({NYRA_DATATYPE_FLOAT_32});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr ParamRule kDetectNegative = scalarParam("detect_negative", kBool);
constexpr ParamRule kDetectPositive = scalarParam("detect_positive", kBool);

// Shapes padded at the front with 1s to the largest rank of the inputs listed.
std::vector<std::vector<uint32_t>> padded(const Run &run, std::initializer_list<uint8_t> inputs, uint32_t &rank) {
    // The largest rank has to be known before any shape can be padded, hence two passes over the
    // inputs. The caller gets it back through the reference and uses it to size run.expected.
    // Tensors are dereferenced without a null test, so the presence steps must come first in the
    // table.
    rank = 0;
    for (uint8_t i : inputs)
        rank = body(*run.tensor(in(i))).rank > rank ? body(*run.tensor(in(i))).rank : rank;
    std::vector<std::vector<uint32_t>> shapes;
    for (uint8_t i : inputs) {
        const Nyra_Tensor_t &t = *run.tensor(in(i));
        // The subtraction cannot wrap because rank is the maximum over the same inputs. With rank
        // 4, an input of shape [5, 6] gets two leading ones and becomes [1, 1, 5, 6].
        std::vector<uint32_t> d(rank - body(t).rank, 1u);
        const std::vector<uint32_t> own = dimensionsOf(t);
        d.insert(d.end(), own.begin(), own.end());
        shapes.push_back(std::move(d));
    }
    return shapes;
}

// Sizes pair up when they are equal or one of them is 1: 4 goes with 4 and with 1, but not with 2.
// The test is symmetric, so callers may pass the two sizes in either order.
bool broadcastable(uint32_t x, uint32_t y) {
    return x == 1 || y == 1 || x == y;
}

// The comparison "less" also requires the broadcast shape of its output; dynamic flags are not considered.
bool lessInputs(Run &run) {
    uint32_t rank = 0;
    const auto shapes = padded(run, {0, 1}, rank);
    // Sized to the padded rank and then filled axis by axis. On a mismatch the function returns
    // with the remaining entries still 0, so the shape is complete only after a true result.
    run.expected.assign(rank, 0);
    for (uint32_t i = 0; i < rank; ++i) {
        const uint32_t a = shapes[0][i], b = shapes[1][i];
        if (!broadcastable(b, a)) {
            validationLog(kLevelError, msg::kBroadcast01, i, a, b);
            return false;
        }
        // Takes the larger of two compatible sizes. Inputs [4, 1, 3] and [5, 3] are padded to [4,
        // 1, 3] and [1, 5, 3], which gives an expected output of [4, 5, 3].
        run.expected[i] = a > b ? a : b;
    }
    return true;
}

// Reads run.expected, so a compute step that fills it must run earlier in the same table. The
// vectors are compared whole, which makes a differing rank fail as well: [1, 4, 5] does not match
// [4, 5].
bool outputHasExpectedDims(Run &run) {
    const std::vector<uint32_t> dims = dimensionsOf(*run.tensor(out(0)));
    if (dims == run.expected) return true;
    validationLog(kLevelError, msg::kOutputDims, dimensionsToString(dims).c_str(),
                  dimensionsToString(run.expected).c_str());
    return false;
}

// Checks all three pairs on every axis, because agreement with the first input is not enough.
// Sizes 1, 2 and 3 pass the first two tests, as 1 goes with anything, and only the last test finds
// that 2 and 3 clash. The per-axis maximum is then left in run.expected for selectOutput.
bool selectInputs(Run &run) {
    uint32_t rank = 0;
    const auto shapes = padded(run, {0, 1, 2}, rank);
    run.expected.assign(rank, 0);
    for (uint32_t i = 0; i < rank; ++i) {
        const uint32_t c = shapes[0][i], x = shapes[1][i], y = shapes[2][i];
        if (!broadcastable(c, x)) {
            validationLog(kLevelError, msg::kBroadcast01, i, c, x);
            return false;
        }
        if (!broadcastable(c, y)) {
            validationLog(kLevelError, msg::kBroadcast02, i, c, y);
            return false;
        }
        if (!broadcastable(x, y)) {
            validationLog(kLevelError, msg::kBroadcast12, i, x, y);
            return false;
        }
        uint32_t m = c > x ? c : x;
        run.expected[i] = m > y ? m : y;
    }
    return true;
}

// Compares ranks before sizes so that a rank mismatch is reported with the ranks of the three
// inputs and the output. Sizes that differ at equal rank fall through to the shared dimension
// check.
bool selectOutput(Run &run) {
    const Nyra_Tensor_t &o = *run.tensor(out(0));
    if (body(o).rank != run.expected.size()) {
        validationLog(kLevelError, msg::kSelectRank, body(*run.tensor(in(0))).rank, body(*run.tensor(in(1))).rank,
                      body(*run.tensor(in(2))).rank, body(o).rank);
        return false;
    }
    return outputHasExpectedDims(run);
}

// RELU_MIN_MAX takes both bounds or neither; the other codes take neither.
constexpr uint32_t kReluMinMax = 5;
// Runs between the two bound parameters in kElementWiseNeuron. Slot 2 has not been filled at that
// point, so max_value is looked up by name in the config. A min_value without its partner is
// refused here.
bool neuronAfterMin(Run &run) {
    if (run.params[1] == nullptr || findParamByName("max_value", *run.config) != nullptr) return true;
    validationLog(kLevelError, msg::kNeuronPair);
    return false;
}
// Covers the cases neuronAfterMin leaves open: an upper bound without a lower one, bounds in the
// wrong order, and RELU_MIN_MAX without bounds. The values are read only once both parameters are
// known to be there.
bool neuronAfterMax(Run &run) {
    const Nyra_Param_t *minValue = run.params[1];
    const Nyra_Param_t *maxValue = run.params[2];
    if (maxValue != nullptr) {
        if (findParamByName("min_value", *run.config) == nullptr) {
            validationLog(kLevelError, msg::kNeuronPair);
            return false;
        }
        const float lo = minValue->scalarParam.floatValue;
        const float hi = maxValue->scalarParam.floatValue;
        // Written as a negated comparison so that a NaN in either bound is refused too; testing lo
        // > hi would let it through. Equal bounds pass.
        if (!(lo <= hi)) {
            validationLog(kLevelError, msg::kNeuronOrder, truncateToI32(lo), truncateToI32(hi));
            return false;
        }
        return true;
    }
    // Reached when max_value is absent. Code 5 without min_value is refused at this point, so
    // RELU_MIN_MAX needs both bounds, while another code passes with neither.
    if (run.code == kReluMinMax && minValue == nullptr) {
        validationLog(kLevelError, msg::kNeuronPair);
        return false;
    }
    return true;
}

// Binary operation codes by group.
constexpr uint32_t kLogicalCodes = codeMask({1, 15, 19});
constexpr uint32_t kComparisonCodes = codeMask({3, 6, 7, 8, 9, 14});
// Together with the logical and comparison masks this splits codes 0 to 19 without overlap, so a
// code accepted by kBinaryOperation falls under one group of type rules. A new code needs a place
// in one of the masks as well as a wider range in the rule.
constexpr uint32_t kNumericalCodes = codeMask({0, 2, 4, 5, 10, 11, 12, 13, 16, 17, 18});
// Power also stays in the numerical mask. It is carved out separately so that kElementWiseBinary
// can skip the matching-input-type rule for it and still compare the output type with the first
// input.
constexpr uint32_t kPowerCode = codeMask({16});
constexpr uint32_t kUnaryLogical = codeMask({9});
// Complements kUnaryLogical over codes 0 to 15: 9 is the logical one and the other fifteen are
// numerical.
constexpr uint32_t kUnaryNumerical = codeMask({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15});

constexpr ParamRule kBinaryOperation =
    scalarParam("operation", kU32).required().valueRule(ValueRule::InRange, 0, 19).operationCode();
constexpr ParamRule kUnaryOperation =
    scalarParam("operation", kU32).required().valueRule(ValueRule::InRange, 0, 15).operationCode();
// operationCode() marks the parameter whose value becomes run.code. It must be processed before
// the code-dependent rules below and before neuronAfterMax.
constexpr ParamRule kNeuronOperation =
    scalarParam("operation", kU32).required().valueRule(ValueRule::InRange, 0, 8).operationCode();
constexpr ParamRule kNeuronAlpha = scalarParam("alpha", kFloat32).onlyForCodes(codeMask({0, 2}), msg::kNeuronAlpha);
// Beta is accepted for codes 2 and 7, but the positive-value rule is tied to 7 alone, so code 2
// may carry a zero or negative beta.
constexpr ParamRule kNeuronBeta = scalarParam("beta", kFloat32)
                                      .onlyForCodes(codeMask({2, 7}), msg::kNeuronBeta)
                                      .floatRule(ValueRule::PositiveFloatWhenCode, msg::kNeuronSoftplusBeta, 7);
// The slot numbers here and in kNeuronMax must agree with params[1] and params[2] in
// neuronAfterMin and neuronAfterMax.
constexpr ParamRule kNeuronMin =
    scalarParam("min_value", kFloat32).onlyForCodes(codeMask({kReluMinMax}), msg::kNeuronMin).inSlot(1);
constexpr ParamRule kNeuronMax =
    scalarParam("max_value", kFloat32).onlyForCodes(codeMask({kReluMinMax}), msg::kNeuronMax).inSlot(2);
constexpr ParamRule kNeuronThreshold =
    scalarParam("threshold", kFloat32).onlyForCodes(codeMask({7}), msg::kNeuronThreshold);
constexpr ParamRule kSoftplusBeta =
    scalarParam("beta", kFloat32).floatRule(ValueRule::PositiveFloat, msg::kSoftplusBeta);
constexpr ParamRule kSoftplusThreshold = scalarParam("threshold", kFloat32);

// Turns the operator name into both the opType string and the table name: ElementWiseAbs yields
// kElementWiseAbs, which NYRA_DESCRIBE looks for at the end. The routine cannot be told from the
// name, as SquareRoot goes to the arithmetic one and Rsqrt to the math one.
#define NYRA_DELEGATE(X, ROUTINE) constexpr Step k##X[] = {opType(#X), routine(ROUTINE)};

NYRA_DELEGATE(ElementWiseAbs, validateUnaryArithmeticCommon)
NYRA_DELEGATE(ElementWiseNeg, validateUnaryArithmeticCommon)
NYRA_DELEGATE(ElementWiseSquareRoot, validateUnaryArithmeticCommon)
NYRA_DELEGATE(ElementWiseAsin, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseAtan, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseCeil, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseCos, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseExp, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseFloor, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseLog, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseRound, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseRsqrt, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseSign, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseSin, validateUnaryMathCommon)
NYRA_DELEGATE(ElementWiseAnd, validateLogicalBinaryCommon)
NYRA_DELEGATE(ElementWiseOr, validateLogicalBinaryCommon)
NYRA_DELEGATE(ElementWiseXor, validateLogicalBinaryCommon)
NYRA_DELEGATE(ElementWiseEqual, validateComparisonBinaryCommon)
NYRA_DELEGATE(ElementWiseGreater, validateComparisonBinaryCommon)
NYRA_DELEGATE(ElementWiseGreaterEqual, validateComparisonBinaryCommon)
NYRA_DELEGATE(ElementWiseLessEqual, validateComparisonBinaryCommon)
NYRA_DELEGATE(ElementWiseNotEqual, validateComparisonBinaryCommon)
NYRA_DELEGATE(ElementWisePower, validateBroadcastBinaryCommon)
NYRA_DELEGATE(ElementWiseDivide, validateArithmeticBinaryCommon)
NYRA_DELEGATE(ElementWiseFloorDiv, validateArithmeticBinaryCommon)
NYRA_DELEGATE(ElementWiseFmod, validateArithmeticBinaryCommon)
NYRA_DELEGATE(ElementWiseMaximum, validateArithmeticBinaryCommon)
NYRA_DELEGATE(ElementWiseMinimum, validateArithmeticBinaryCommon)
NYRA_DELEGATE(ElementWiseMultiply, validateArithmeticBinaryCommon)
NYRA_DELEGATE(ElementWiseSquaredDifference, validateArithmeticBinaryCommon)
NYRA_DELEGATE(ElementWiseSubtract, validateArithmeticBinaryCommon)
#undef NYRA_DELEGATE

constexpr Step kElementWiseAdd[] = {
    opType("ElementWiseAdd"),
    routine(validateArithmeticBinaryCommon),
    section(kSectionInput),
    tensor(in(0)),
    tensor(in(1)),
    denseOrSparse(in(0), in(1)),
    section(kSectionOutput),
    tensor(out(0)),
    denseOrSparse(in(0), out(0)),
};

// The shared routine comes first, then the one extra rule: FLOAT_32 and FLOAT_16 are refused for
// the first input. ElementWiseFmod has no such rule.
constexpr Step kElementWiseMod[] = {
    opType("ElementWiseMod"),
    routine(validateArithmeticBinaryCommon),
    section(kSectionInput),
    tensor(in(0)),
    refuseType(in(0), kFloats, msg::kModFloatInput),
};

// lessInputs and outputHasExpectedDims are a pair joined by run.expected, so the first must stay
// ahead of the second.
constexpr Step kElementWiseLess[] = {
    opType("ElementWiseLess"),
    routine(validateComparisonBinaryCommon),
    section(kSectionInput),
    tensor(in(0)),
    tensor(in(1)),
    compute(lessInputs),
    section(kSectionOutput),
    tensor(out(0)),
    compute(outputHasExpectedDims),
};

constexpr Step kElementWiseSoftplus[] = {
    opType("ElementWiseSoftplus"),
    routine(validateUnaryMathCommon),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kSoftplusBeta),
    param(kSoftplusThreshold),
    found(),
};

constexpr Step kElementWiseNot[] = {
    opType("ElementWiseNot"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    warnType(in(0), kBool),
    rankNotZero(in(0)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    warnType(out(0), kBool),
    sameType(in(0), out(0)),
    sameShape(in(0), out(0)),
};

constexpr Step kElementWiseSelect[] = {
    opType("ElementWiseSelect"), section(kSectionInput),  count(counts({3})), tensor(in(0)),  warnType(in(0), kBool),
    rankNotZero(in(0)),          present(in(1)),          rankNotZero(in(1)), present(in(2)), rankNotZero(in(2)),
    compute(selectInputs),       section(kSectionOutput), count(kOne),        tensor(out(0)), compute(selectOutput),
};

// Parameters come before inputs because the operation code selects the type rules. Code 16 skips
// the comparison of input types but keeps that of the output, code 9 wants equal input types and a
// boolean output, and code 15 refuses float inputs.
constexpr Step kElementWiseBinary[] = {
    opType("ElementWiseBinary"),
    section(kSectionParam),
    count(kOne),
    param(kBinaryOperation),
    found(),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    ifCode(kLogicalCodes, refuseType(in(0), kFloats, msg::kLogicalInput0)),
    present(in(1)),
    ifCode((kNumericalCodes | kComparisonCodes) & ~kPowerCode, sameType(in(0), in(1))),
    ifCode(kLogicalCodes, refuseType(in(1), kFloats, msg::kLogicalInput1)),
    compute(broadcastInputs),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    ifCode(kNumericalCodes, sameType(in(0), out(0))),
    ifCode(kComparisonCodes, warnType(out(0), kBool)),
    ifCode(kLogicalCodes, refuseType(out(0), kFloat32, msg::kLogicalOutput0)),
    compute(broadcastOutput),
};

// The input's data type is judged while the Param section is current, once the code is known.
constexpr Step kElementWiseUnary[] = {
    opType("ElementWiseUnary"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(kOne),
    param(kUnaryOperation),
    found(),
    ifCode(kUnaryLogical, refuseType(in(0), kFloat32, msg::kLogicalInput0)),
    ifCode(kUnaryLogical, warnType(in(0), kBool)),
    ifCode(kUnaryNumerical, refuseType(in(0), kBool, msg::kNumericalInput0)),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameShapeOrDynamic(in(0), out(0)),
};

// The upper limit of three parameters fits the largest legal sets: the operation with alpha and
// beta for code 2, with both bounds for code 5, or with beta and threshold for code 7. The two
// compute steps must stay directly behind the bound they are named after.
constexpr Step kElementWiseNeuron[] = {
    opType("ElementWiseNeuron"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 3)),
    param(kNeuronOperation),
    param(kNeuronAlpha),
    param(kNeuronBeta),
    param(kNeuronMin),
    compute(neuronAfterMin),
    param(kNeuronMax),
    compute(neuronAfterMax),
    param(kNeuronThreshold),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameShapeOrDynamic(in(0), out(0)),
};

constexpr Step kIsInf[] = {
    opType("IsInf"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    checkType(in(0), types({NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_16})),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kDetectNegative),
    param(kDetectPositive),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    checkType(out(0), kBool),
    sameShape(in(0), out(0)),
};

} // namespace

namespace ops {
// Pastes k in front of the name, so a missing table shows up as a compile error. A const at
// namespace scope has internal linkage unless an extern declaration came before it, which other
// source files depend on to reach these objects.
#define NYRA_DESCRIBE(X) const Description X = describe(k##X);
NYRA_DESCRIBE(ElementWiseAbs)
NYRA_DESCRIBE(ElementWiseAdd)
NYRA_DESCRIBE(ElementWiseAnd)
NYRA_DESCRIBE(ElementWiseAsin)
NYRA_DESCRIBE(ElementWiseAtan)
NYRA_DESCRIBE(ElementWiseBinary)
NYRA_DESCRIBE(ElementWiseCeil)
NYRA_DESCRIBE(ElementWiseCos)
NYRA_DESCRIBE(ElementWiseDivide)
NYRA_DESCRIBE(ElementWiseEqual)
NYRA_DESCRIBE(ElementWiseExp)
NYRA_DESCRIBE(ElementWiseFloor)
NYRA_DESCRIBE(ElementWiseFloorDiv)
NYRA_DESCRIBE(ElementWiseFmod)
NYRA_DESCRIBE(ElementWiseGreater)
NYRA_DESCRIBE(ElementWiseGreaterEqual)
NYRA_DESCRIBE(ElementWiseLess)
NYRA_DESCRIBE(ElementWiseLessEqual)
NYRA_DESCRIBE(ElementWiseLog)
NYRA_DESCRIBE(ElementWiseMaximum)
NYRA_DESCRIBE(ElementWiseMinimum)
NYRA_DESCRIBE(ElementWiseMod)
NYRA_DESCRIBE(ElementWiseMultiply)
NYRA_DESCRIBE(ElementWiseNeg)
NYRA_DESCRIBE(ElementWiseNeuron)
NYRA_DESCRIBE(ElementWiseNot)
NYRA_DESCRIBE(ElementWiseNotEqual)
NYRA_DESCRIBE(ElementWiseOr)
NYRA_DESCRIBE(ElementWisePower)
NYRA_DESCRIBE(ElementWiseRound)
NYRA_DESCRIBE(ElementWiseRsqrt)
NYRA_DESCRIBE(ElementWiseSelect)
NYRA_DESCRIBE(ElementWiseSin)
NYRA_DESCRIBE(ElementWiseSign)
NYRA_DESCRIBE(ElementWiseSoftplus)
NYRA_DESCRIBE(ElementWiseSquaredDifference)
NYRA_DESCRIBE(ElementWiseSquareRoot)
NYRA_DESCRIBE(ElementWiseSubtract)
NYRA_DESCRIBE(ElementWiseUnary)
NYRA_DESCRIBE(ElementWiseXor)
#undef NYRA_DESCRIBE
const Description IsInf = describe(kIsInf);
} // namespace ops

} // namespace nyra::corevalidation
