#include <cmath>

#include "IndexScans.h"
#include "NormalizationCommon.h"
#include "RunOperands.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace normalization;

constexpr CountSet kOne = counts({1});
constexpr TypeList kF32 = types({NYRA_DATATYPE_FLOAT_32});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kI32 = types({NYRA_DATATYPE_INT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});

uint32_t inputRank(const Run &run) {
    const Nyra_Tensor_t *t = run.tensor(in(0));
    return t != nullptr ? body(*t).rank : 0;
}
uint32_t channels(const Run &run) {
    const Nyra_Tensor_t *t = run.tensor(in(0));
    return t != nullptr && body(*t).rank != 0 ? dimensionAt(*t, body(*t).rank - 1) : 0;
}

bool failRank(uint32_t rank) {
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), rank);
    return false;
}

// --- GroupNorm ---------------------------------------------------------------------------------------------

// Gamma and beta: rank 1 over the channels of input 0.
template <uint8_t Pos> bool groupNormAffine(Run &run) {
    const Nyra_Tensor_t *t = examinedOptional(run, Pos);
    if (t == nullptr) return true;
    if (!examine(*t) || !checkRank(*t, kOne)) return false;
    const uint32_t c = channels(run);
    if (dimensionAt(*t, 0) == c) return true;
    validationLog(kLevelError, Pos == 1 ? msg::kGroupNormGamma : msg::kGroupNormBeta, c, dimensionAt(*t, 0));
    return false;
}

constexpr ParamRule kGroupNormEpsilon = scalarParam("epsilon", kF32).required().inSlot(0);
constexpr ParamRule kGroups =
    scalarParam("group", kU32).required().valueRule(ValueRule::InRange, 1, 0xFFFFFFFFu).inSlot(1);

bool channelsDivisible(Run &run) {
    const uint32_t c = channels(run);
    const uint32_t groups = run.params[1]->scalarParam.uint32Value;
    if (c % groups == 0) return true;
    validationLog(kLevelError, msg::kGroupNormGroups, c, inputRank(run) - 1, groups);
    return false;
}

constexpr Step kGroupNorm[] = {
    opType("GroupNorm"),
    section(kSectionInput),
    count(countRange(1, 3)),
    tensor(in(0)),
    rankNotZero(in(0)),
    compute(groupNormAffine<1>),
    compute(groupNormAffine<2>),
    section(kSectionParam),
    count(counts({2})),
    param(kGroupNormEpsilon),
    param(kGroups),
    found(),
    compute(channelsDivisible),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(out(0), in(0)),
    sameShape(out(0), in(0)),
};

// --- InstanceNorm ------------------------------------------------------------------------------------------

bool rankAtLeast3(Run &run) {
    const uint32_t r = inputRank(run);
    return r >= 3 || failRank(r);
}

// Rank 1 of the channels or of one value shared by them.
bool instanceNormChannel(const Run &run, const Nyra_Tensor_t &t, const char *message) {
    if (!checkRank(t, kOne)) return false;
    const uint32_t d = dimensionAt(t, 0);
    if (d == channels(run) || d == 1) return true;
    validationLog(kLevelError, "%s", message);
    return false;
}
bool instanceNormGamma(Run &run) {
    return instanceNormChannel(run, *run.tensor(in(1)), msg::kInstanceNormChannel1);
}
bool instanceNormBeta(Run &run) {
    const Nyra_Tensor_t *t = examinedOptional(run, 2);
    if (t == nullptr) return true;
    return examine(*t) && instanceNormChannel(run, *t, msg::kInstanceNormChannel2);
}

constexpr ParamRule kInstanceEpsilon = scalarParam("epsilon", kF32);
constexpr ParamRule kInstanceMode = scalarParam("mode", kU32).valueRule(ValueRule::InRange, 0, 1);
constexpr ParamRule kNormalizeVariance = scalarParam("normalize_variance", kBool);
constexpr ParamRule kInstanceRegion = scalarParam("region", kU32).valueRule(ValueRule::InRange, 0, 2);

constexpr Step kInstanceNorm[] = {
    opType("InstanceNorm"),
    section(kSectionInput),
    count(counts({2, 3})),
    tensor(in(0)),
    compute(rankAtLeast3),
    tensor(in(1)),
    compute(instanceNormGamma),
    compute(instanceNormBeta),
    section(kSectionParam),
    count(countRange(0, 4)),
    param(kInstanceEpsilon),
    param(kInstanceMode),
    param(kNormalizeVariance),
    param(kInstanceRegion),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(out(0), in(0)),
    sameShape(out(0), in(0)),
};

// --- LayerNorm ---------------------------------------------------------------------------------------------

bool layerNormAxes(Run &run) {
    return mandatoryAxes(run, inputRank(run), AxesOrder::RankThenType);
}

// Gamma or beta: one dimension per axis, each that of input 0 at the axis.
template <uint8_t Pos> bool layerNormAffine(Run &run) {
    const Nyra_Tensor_t *t = examinedOptional(run, Pos);
    if (t == nullptr) return true;
    if (!examine(*t)) return false;
    const uint32_t k = static_cast<uint32_t>(run.expected.size());
    if (body(*t).rank != k) return failRank(body(*t).rank);
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t axis = run.expected[i];
        if (dimensionAt(*t, i) == dimensionAt(input, axis)) continue;
        validationLog(kLevelError, Pos == 1 ? msg::kLayerNormGamma : msg::kLayerNormBeta, dimensionAt(*t, i), i,
                      dimensionAt(input, axis), axis);
        return false;
    }
    return true;
}

bool outputRankIsInputs(Run &run) {
    const uint32_t r = body(*run.tensor(out(0))).rank;
    return r == inputRank(run) || failRank(r);
}

constexpr ParamRule kOptionalEpsilon = scalarParam("epsilon", kF32);

constexpr Step kLayerNorm[] = {
    opType("LayerNorm"),
    section(kSectionInput),
    count(countRange(1, 3)),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(counts({1, 2})),
    compute(layerNormAxes),
    param(kOptionalEpsilon),
    found(),
    section(kSectionInput),
    compute(layerNormAffine<1>),
    compute(layerNormAffine<2>),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(outputRankIsInputs),
    sameType(out(0), in(0)),
    sameShape(out(0), in(0)),
};

// --- L2Norm ------------------------------------------------------------------------------------------------

// "axes" decides when given ("axis" is then only counted); otherwise "axis" below the rank; neither is a note.
bool l2NormAxes(Run &run) {
    const Nyra_Param_t *axes = findParamByName("axes", *run.config);
    const Nyra_Param_t *axis = findParamByName("axis", *run.config);
    const uint32_t r = inputRank(run);
    if (axes != nullptr) {
        if (!examineAxes(*axes, run, r, AxesOrder::RankThenType)) return false;
        if (axis != nullptr) ++run.found;
        return true;
    }
    if (axis == nullptr) {
        validationLog(kLevelDebug, "%s", msg::kL2NormNoAxis);
        return true;
    }
    if (!checkScalarParam(*axis, kU32)) return false;
    if (axis->scalarParam.uint32Value >= r) return failValue(static_cast<int32_t>(axis->scalarParam.uint32Value));
    ++run.found;
    return true;
}

// Zero (either sign) or above; a NaN is not.
bool l2NormEpsilon(Run &run) {
    const Nyra_Param_t *p = findParamByName("epsilon", *run.config);
    if (p == nullptr) return true;
    if (!checkScalarParam(*p, kF32)) return false;
    const float e = p->scalarParam.floatValue;
    if (!(e >= 0.0f)) {
        validationLog(kLevelError, msg::kEpsilonNegative, truncateToI32(e));
        return false;
    }
    ++run.found;
    return true;
}

constexpr Step kL2Norm[] = {
    opType("L2Norm"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 3)),
    compute(l2NormAxes),
    compute(l2NormEpsilon),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameShape(in(0), out(0)),
};

// --- Lrn ---------------------------------------------------------------------------------------------------

constexpr ParamRule kLrnAlpha = scalarParam("alpha", kF32);
constexpr ParamRule kLrnBeta = scalarParam("beta", kF32);
constexpr ParamRule kLrnBias = scalarParam("bias", kF32);
constexpr ParamRule kLrnRadius = scalarParam("radius", kI32).required();
constexpr ParamRule kLrnRegion = scalarParam("region", kU32).valueRule(ValueRule::InRange, 0, 1).inSlot(1);

bool withinChannelRank(Run &run) {
    const Nyra_Param_t *region = run.params[1];
    if (region == nullptr || region->scalarParam.uint32Value != 1) return true;
    const uint32_t r = inputRank(run);
    if (r == 4) return true;
    validationLog(kLevelError, msg::kLrnWithinChannel, r);
    return false;
}

constexpr Step kLrn[] = {
    opType("Lrn"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 5)),
    param(kLrnAlpha),
    param(kLrnBeta),
    param(kLrnBias),
    param(kLrnRadius),
    param(kLrnRegion),
    compute(withinChannelRank),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameShape(out(0), in(0)),
};

// --- RmsNorm -----------------------------------------------------------------------------------------------

bool rankNotZeroAsValue(Run &run) {
    return inputRank(run) != 0 || failValue(0);
}

// The parameter count must be what was found: "epsilon" when given, and "axes".
bool rmsNormAxes(Run &run) {
    return mandatoryAxes(run, inputRank(run), AxesOrder::RankThenType);
}

struct BroadcastTexts {
    const char *dynamic, *isStatic, *shape;
};
constexpr BroadcastTexts kGammaTexts = {msg::kRmsGammaDynamic, msg::kRmsGammaStatic, msg::kRmsGammaShape};
constexpr BroadcastTexts kBetaTexts = {msg::kRmsBetaDynamic, msg::kRmsBetaStatic, msg::kRmsBetaShape};

// T's dimensions aligned to the axes from the back, ones in front; each must be the input's at its axis or 1,
// dynamic exactly where the input is (or 1 there).
template <uint8_t Pos> bool rmsNormAffine(Run &run) {
    const Nyra_Tensor_t *t = examinedOptional(run, Pos);
    if (t == nullptr) return true;
    nextOperand();
    validationLog(kLevelVerbose, msg::kValidatingTensor, sectionName(), currentIndex(), body(*t).id);
    const BroadcastTexts &texts = Pos == 1 ? kGammaTexts : kBetaTexts;
    const uint32_t g = body(*t).rank;
    const uint32_t n = static_cast<uint32_t>(run.expected.size());
    if (g > n) return failRank(g);
    const bool flagged = hasAnyDynamicDimension(*t);
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const uint32_t pad = n - g;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t a = run.expected[k];
        const uint32_t d = k < pad ? 1u : dimensionAt(*t, k - pad);
        const bool dynamic = k >= pad && flagged && dynamicFlag(*t, k - pad) != 0;
        if (isDynamicDimension(input, a)) {
            if (dynamic || d == 1) continue;
            validationLog(kLevelError, texts.dynamic, k);
            return false;
        }
        if (dynamic) {
            validationLog(kLevelError, texts.isStatic, k);
            return false;
        }
        if (d != dimensionAt(input, a) && d != 1) {
            validationLog(kLevelError, texts.shape, d, dimensionAt(input, a));
            return false;
        }
    }
    return true;
}

constexpr Step kRmsNorm[] = {
    opType("RmsNorm"),
    section(kSectionInput),
    count(countRange(1, 3)),
    tensor(in(0)),
    compute(rankNotZeroAsValue),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kOptionalEpsilon),
    compute(rmsNormAxes),
    found(),
    section(kSectionInput),
    setIndex(0),
    compute(rmsNormAffine<1>),
    compute(rmsNormAffine<2>),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameShapeOrDynamic(in(0), out(0)),
};

// --- Moments -----------------------------------------------------------------------------------------------

bool momentsAxes(Run &run) {
    const Nyra_Param_t *p = findParamByName("axes", *run.config);
    if (p == nullptr) {
        nextOperand();
        return failMissing();
    }
    return examineAxes(*p, run, inputRank(run), AxesOrder::TypeThenRank);
}

constexpr ParamRule kKeepDims = scalarParam("keep_dims", kBool).required().inSlot(1);

// Every axis set to 1 (keep) or removed; the axes are distinct, so n is at most r.
bool momentsOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const bool keep = run.params[1]->scalarParam.bool8Value != 0;
    const uint32_t r = body(input).rank;
    const uint32_t n = static_cast<uint32_t>(run.expected.size());
    const uint32_t rank = keep ? r : r - n;
    if (body(output).rank != rank) return failRank(body(output).rank);
    uint32_t j = 0;
    for (uint32_t i = 0; i < r; ++i) {
        bool reduced = false;
        for (uint32_t a : run.expected)
            reduced = reduced || a == i;
        if (reduced && !keep) continue;
        const uint32_t expected = reduced ? 1u : dimensionAt(input, i);
        if (dimensionAt(output, j) != expected) {
            validationLog(kLevelError, msg::kOutIncorrectDim, j, expected, dimensionAt(output, j));
            return false;
        }
        ++j;
    }
    return true;
}

constexpr Step kMoments[] = {
    opType("Moments"),         section(kSectionInput), count(kOne),          tensor(in(0)),          rankNotZero(in(0)),
    section(kSectionParam),    count(counts({2})),     compute(momentsAxes), param(kKeepDims),       found(),
    section(kSectionOutput),   count(counts({2})),     tensor(out(0)),       compute(momentsOutput), tensor(out(1)),
    sameShape(out(0), out(1)),
};

// ---- Batchnorm ----

bool channelsMatch(const Nyra_Tensor_t &data, const Nyra_Tensor_t &perChannel, const char *message) {
    const uint32_t channels = dimensionAt(data, body(data).rank - 1);
    if (dimensionAt(perChannel, 0) == channels) return true;
    validationLog(kLevelError, message, channels, dimensionAt(perChannel, 0));
    return false;
}

bool batchnormScale(Run &run) {
    return channelsMatch(input(run, 0), input(run, 1), msg::kChannelIn1);
}

bool batchnormBias(Run &run) {
    const Nyra_Tensor_t *bias = optionalInput(run, 2);
    if (bias == nullptr) return true;
    nextOperand();
    if (!checkTensorPresent(*bias) || !checkRank(*bias, counts({1}))) return false;
    return channelsMatch(input(run, 0), *bias, msg::kChannelIn2);
}

constexpr Step kBatchnorm[] = {
    opType("Batchnorm"),
    section(kSectionInput),
    count(countRange(2, 3)),
    tensor(in(0)),
    rankNotZero(in(0)),
    tensor(in(1)),
    rank(in(1), counts({1})),
    compute(batchnormScale),
    compute(batchnormBias),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameShape(in(0), out(0)),
    denseOrSparse(in(0), out(0)),
};

} // namespace

namespace ops {
const Description GroupNorm = describe(kGroupNorm);
const Description InstanceNorm = describe(kInstanceNorm);
const Description L2Norm = describe(kL2Norm);
const Description LayerNorm = describe(kLayerNorm);
const Description Lrn = describe(kLrn);
const Description Moments = describe(kMoments);
const Description RmsNorm = describe(kRmsNorm);
const Description Batchnorm = describe(kBatchnorm);
} // namespace ops

} // namespace nyra::corevalidation
