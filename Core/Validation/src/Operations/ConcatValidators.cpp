// Split, Squeeze and UnPack: one input cut, thinned or unstacked along an axis or a set of axes.

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr ParamRule kAxisRule = scalarParam("axis", kU32).required().valueRule(ValueRule::BelowInputRank).inSlot(0);

uint32_t axisOf(const Run &run) {
    return run.params[0]->scalarParam.uint32Value;
}

// Split positions: at least 1, inside the axis, strictly increasing.
bool splitIndex(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "split_index", true, kU32, 1, p)) return false;
    const uint32_t extent = dimensionAt(*run.tensor(in(0)), axisOf(run));
    const uint32_t n = dimensionAt(p->tensorParam, 0);
    if (n > extent) {
        validationLog(kLevelError, msg::kSplitIndices, n, extent);
        return false;
    }
    ParamValues values;
    if (!readValues(*p, values)) return false;
    for (uint64_t i = 0; i < values.count(); ++i) {
        const uint32_t v = values.u32(i);
        if (v == 0 || v >= extent || (i > 0 && v <= values.u32(i - 1))) return failValue(static_cast<int32_t>(v));
    }
    return true;
}

bool splitOutputs(Run &run) {
    const uint32_t n = outputCount(run.config);
    if (n < 2) {
        validationLog(kLevelError, msg::kSplitOutputs);
        return false;
    }
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t *outputs = outputArray(run.config);
    const uint32_t axis = axisOf(run);
    Size32 sum = 0u;
    for (uint32_t j = 0; j < n; ++j) {
        nextOperand();
        if (!checkMandatoryTensor(outputs, n, j)) return false;
        const Nyra_Tensor_t &o = outputs[j];
        if (!checkSameDatatype(input, o) || !checkSameRank(input, o)) return false;
        for (uint32_t i = 0; i < body(input).rank; ++i) {
            if (i == axis) {
                sum = sum + dimensionAt(o, i);
            } else if (dimensionAt(o, i) != dimensionAt(input, i)) {
                validationLog(kLevelError, msg::kSplitOutputDim, j, i, dimensionAt(input, i), dimensionAt(o, i));
                return false;
            }
        }
    }
    if (!checkSize(sum)) return false;
    if (sum == dimensionAt(input, axis)) return true;
    validationLog(kLevelError, msg::kSplitTotal, axis, sum.value(), dimensionAt(input, axis));
    return false;
}

constexpr Step kSplit[] = {
    opType("Split"),     section(kSectionInput),  count(kOne),           tensor(in(0)),
    rankNotZero(in(0)),  section(kSectionParam),  count(counts({2})),    param(kAxisRule),
    compute(splitIndex), section(kSectionOutput), compute(splitOutputs),
};

// Squeeze: the named dimensions, or without a list every static dimension of size 1, leave the shape.
bool squeezeInputRank(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    return body(input).rank >= 2 || rankIs(input, 2);
}

bool squeezeAxes(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "axes", false, kU32, 1, p)) return false;
    if (p == nullptr) return true;
    if (!readValues(*p, run.values[0])) return false;
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const uint32_t r = body(input).rank;
    const ParamValues &axes = run.values[0];
    for (uint64_t k = 0; k < axes.count(); ++k) {
        const uint32_t a = axes.u32(k);
        if (a >= r) return failValue(static_cast<int32_t>(a));
        if (!isDynamicDimension(input, a) && dimensionAt(input, a) != 1) {
            validationLog(kLevelError, msg::kSqueezeInputDim, a, dimensionAt(input, a));
            return false;
        }
        for (uint64_t j = 0; j < k; ++j) {
            if (axes.u32(j) == a) {
                validationLog(kLevelError, msg::kDuplicateAxes, a, static_cast<uint32_t>(k), static_cast<uint32_t>(j));
                return false;
            }
        }
    }
    run.params[0] = p;
    ++run.found;
    return true;
}

bool squeezed(const Run &run, const Nyra_Tensor_t &input, uint32_t i) {
    if (run.params[0] == nullptr) return dimensionAt(input, i) == 1 && !isDynamicDimension(input, i);
    const ParamValues &axes = run.values[0];
    for (uint64_t k = 0; k < axes.count(); ++k)
        if (axes.u32(k) == i) return true;
    return false;
}

bool squeezeOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const uint32_t r = body(input).rank;
    if (body(output).rank > r) return rankIs(output, r);
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> flags;
    for (uint32_t i = 0; i < r; ++i) {
        if (squeezed(run, input, i)) continue;
        sizes.push_back(dimensionAt(input, i));
        flags.push_back(isDynamicDimension(input, i) ? 1 : 0);
    }
    if (sizes.empty()) {
        sizes.push_back(1);
        flags.push_back(0);
    }
    if (sizes.size() != body(output).rank) {
        validationLog(kLevelError, msg::kSqueezeRank, static_cast<uint32_t>(sizes.size()), body(output).rank);
        return false;
    }
    for (uint32_t j = 0; j < sizes.size(); ++j) {
        if (flags[j] != 0) {
            if (!checkDynamicDimension(output, j)) return false;
            continue;
        }
        if (!checkStaticDimension(output, j)) return false;
        if (dimensionAt(output, j) != sizes[j]) {
            validationLog(kLevelError, msg::kSqueezeDim, j, sizes[j], dimensionAt(output, j));
            return false;
        }
    }
    return true;
}

constexpr Step kSqueeze[] = {
    opType("Squeeze"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    compute(squeezeInputRank),
    section(kSectionParam),
    count(counts({0, 1})),
    compute(squeezeAxes),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    compute(squeezeOutput),
};

// UnPack: one output per position along the axis, each the input without it.
bool unpackOutputs(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const uint32_t axis = axisOf(run);
    const uint32_t n = outputCount(run.config);
    if (n != dimensionAt(input, axis)) {
        validationLog(kLevelError, msg::kWrongOutputs, n);
        return false;
    }
    const Nyra_Tensor_t *outputs = outputArray(run.config);
    const uint32_t r = body(input).rank;
    for (uint32_t j = 0; j < n; ++j) {
        nextOperand();
        if (!checkMandatoryTensor(outputs, n, j)) return false;
        const Nyra_Tensor_t &o = outputs[j];
        if (!checkSameDatatype(input, o) || !rankIs(o, int64_t{r} - 1)) return false;
        for (uint32_t i = 0, k = 0; i < r; ++i) {
            if (i == axis) continue;
            if (dimensionAt(o, k) != dimensionAt(input, i)) {
                validationLog(kLevelError, msg::kUnPackOutputDim, j, k, dimensionAt(input, i), dimensionAt(o, k));
                return false;
            }
            ++k;
        }
    }
    return true;
}

constexpr Step kUnPack[] = {
    opType("UnPack"),        section(kSectionInput), count(kOne), tensor(in(0)),
    rankNotZero(in(0)),      section(kSectionParam), count(kOne), param(kAxisRule),
    section(kSectionOutput), compute(unpackOutputs),
};

} // namespace

namespace ops {
const Description Split = describe(kSplit);
const Description Squeeze = describe(kSqueeze);
const Description UnPack = describe(kUnPack);
} // namespace ops

} // namespace nyra::corevalidation
