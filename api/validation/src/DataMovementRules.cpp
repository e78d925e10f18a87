#include "nyra/validation/DataMovementRules.h"

#include "log/ApiLog.h"

namespace nyra::validation::rules {

namespace {

using frame::Step;

constexpr unsigned kNoIndex = 4294967295u;

const char *const kNoCombination = " <E> None of the combinations match the provided case\n";

// A disagreeing data type ends the row silently (a later row is tried and none can open) or with the
// none-match line.
bool disagreement(const Step &step) {
    if (step.a != 0) apiLog(kApiLogError, "%s", kNoCombination);
    return false;
}

uint32_t input0Rank(const Nyra_OpConfig_t &c) {
    const Nyra_Tensor_t *t = frame::operandOf(c, frame::in(0));
    return t != nullptr ? t->v1.rank : 0;
}

// The parameters a rule may look at at all: none without a count or an array.
bool hasParams(const Nyra_OpConfig_t &c) {
    return c.v1.numOfParams != 0 && c.v1.params != nullptr;
}

bool valueBelow(const Nyra_Param_t &p, uint32_t bound) {
    const uint32_t value = paramScalarWord(p);
    if (value < bound) return true;
    logBelow(static_cast<int32_t>(value), bound);
    return false;
}

} // namespace

bool perAxisOffsets(const Nyra_OpConfig_t &c, const Step &step) {
    const Nyra_Tensor_t *t = frame::operandOf(c, step.operand);
    if (t == nullptr || (step.b != 0 && t->v1.type == NYRA_TENSOR_TYPE_NULL)) return true;
    const Nyra_QuantizeParams_t &q = t->v1.quantizeParams;
    if (q.quantizationEncoding != NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) return true;
    const Nyra_AxisScaleOffset_t &e = q.axisScaleOffsetEncoding;
    if (e.scaleOffsets == nullptr) {
        frame::logNullMandatory();
        return false;
    }
    const int64_t expected = -static_cast<int64_t>(ufixedMidpoint(t->v1.dataType));
    for (uint32_t i = 0; i < e.numScaleOffsets; ++i) {
        if (e.scaleOffsets[i].offset != expected) {
            frame::logValue(e.scaleOffsets[i].offset, expected);
            return false;
        }
    }
    if (step.a != kAnyAxis && e.axis != static_cast<int32_t>(step.a)) {
        frame::logValue(e.axis, step.a);
        return false;
    }
    return true;
}

void logBelow(int64_t value, int64_t bound) {
    apiLog(kApiLogError, " <E> %s[%u] has incorrect Value %d, expected < %d.\n", "", kNoIndex, printInt(value),
           printInt(bound));
}

bool cumulativeAxisValue(const Nyra_OpConfig_t &c, const Step &step) {
    const Nyra_Param_t *axis = findParam(c, "axis");
    if (axis == nullptr) {
        frame::logNullMandatory();
        return false;
    }
    // The value is judged before the data type: a too large axis of the wrong type gets the value line.
    if (!valueBelow(*axis, input0Rank(c))) return false;
    return paramTypeAgrees(*axis, NYRA_DATATYPE_UINT_32) || disagreement(step);
}

bool cumulativeParamTypes(const Nyra_OpConfig_t &c, const Step &step) {
    const Nyra_Param_t *axis = findParam(c, "axis");
    if (axis == nullptr) {
        frame::logNullMandatory();
        return false;
    }
    bool agrees = paramTypeAgrees(*axis, NYRA_DATATYPE_UINT_32);
    for (const char *name : {"exclusive", "reverse"}) {
        const Nyra_Param_t *p = findParam(c, name);
        if (agrees && p != nullptr) agrees = paramTypeAgrees(*p, NYRA_DATATYPE_BOOL_8);
    }
    return agrees || disagreement(step);
}

bool elementsAxisType(const Nyra_OpConfig_t &c, const Step &step) {
    if (!hasParams(c)) return true;
    const Nyra_Param_t *axis = findParam(c, "axis");
    return axis == nullptr || paramTypeAgrees(*axis, NYRA_DATATYPE_UINT_32) || disagreement(step);
}

bool scatterElementsParams(const Nyra_OpConfig_t &c, const Step &step) {
    if (!hasParams(c)) return true;
    bool agrees = true;
    if (const Nyra_Param_t *axis = findParam(c, "axis")) {
        agrees = paramTypeAgrees(*axis, NYRA_DATATYPE_UINT_32);
        if (!valueBelow(*axis, input0Rank(c))) return false;
    }
    if (const Nyra_Param_t *reduction = findParam(c, "reduction")) {
        agrees = paramTypeAgrees(*reduction, NYRA_DATATYPE_UINT_32) && agrees;
        if (!valueBelow(*reduction, step.b)) return false;
    }
    return agrees || disagreement(step);
}

} // namespace nyra::validation::rules
