#include "nyra/validation/NormalizationRules.h"

#include "log/ApiLog.h"

namespace nyra::validation::normrules {

using frame::Step;

namespace {

constexpr unsigned kNoIndex = 4294967295u;

const Nyra_Tensor_t *presentOperand(const Nyra_OpConfig_t &c, frame::Operand o) {
    const Nyra_Tensor_t *t = frame::operandOf(c, o);
    return t != nullptr && t->v1.type != NYRA_TENSOR_TYPE_NULL ? t : nullptr;
}

bool hasParams(const Nyra_OpConfig_t &c) {
    return c.v1.numOfParams != 0 && c.v1.params != nullptr;
}

} // namespace

bool paramIntValue(const Nyra_Param_t &p, int32_t &value) {
    if (p.paramType == NYRA_PARAMTYPE_TENSOR) return false;
    switch (p.scalarParam.dataType) {
    case NYRA_DATATYPE_INT_8:
    case NYRA_DATATYPE_INT_16:
    case NYRA_DATATYPE_INT_32:
    case NYRA_DATATYPE_UINT_8:
    case NYRA_DATATYPE_UINT_16:
    case NYRA_DATATYPE_UINT_32:
    case NYRA_DATATYPE_FLOAT_32:
    case NYRA_DATATYPE_BOOL_8:
        value = static_cast<int32_t>(paramScalarWord(p));
        return true;
    default:
        return false;
    }
}

bool rejectRow(uint32_t outcome) {
    if (outcome == kNoneLine) apiLog(kApiLogError, " <E> None of the combinations match the provided case\n");
    return false;
}

bool rankAtMostPresent(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = presentOperand(c, s.operand);
    if (t == nullptr || t->v1.rank <= s.a) return true;
    frame::logRank(t->v1.rank);
    return false;
}

bool archGatePresent(const Nyra_OpConfig_t &c, const Step &s) {
    if (presentOperand(c, s.operand) == nullptr) return true;
    const uint32_t arch = frame::socArch();
    if (arch >= s.a) return true;
    frame::logAtLeast(arch, s.a);
    return false;
}

bool mustBeNull(const Nyra_OpConfig_t &c, const Step &s) {
    if (presentOperand(c, s.operand) == nullptr) return true;
    apiLog(kApiLogError, " <E> Received non-NULL for tensor at index %u.\n", kNoIndex);
    return false;
}

bool offsetWordSymmetric(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = presentOperand(c, s.operand);
    if (t == nullptr) return true;
    float scale;
    int32_t offset;
    frame::scaleOffsetWords(t->v1.quantizeParams, scale, offset);
    const int64_t expected = -static_cast<int64_t>(ufixedMidpoint(t->v1.dataType));
    if (offset == expected) return true;
    frame::logValue(offset, expected);
    return false;
}

bool valuesZero(const Nyra_OpConfig_t &c, const Step &s) {
    if (!hasParams(c)) return true;
    const auto *names = static_cast<const std::span<const char *const> *>(s.data);
    for (const char *name : *names) {
        const Nyra_Param_t *p = findParam(c, name);
        int32_t value = 0;
        if (p == nullptr || !paramIntValue(*p, value) || value == 0) continue;
        frame::logValue(value, 0);
        return false;
    }
    return true;
}

bool paramTypes(const Nyra_OpConfig_t &c, const Step &s) {
    if (!hasParams(c)) return true;
    const auto *list = static_cast<const std::span<const ParamType> *>(s.data);
    for (const ParamType &pt : *list) {
        const Nyra_Param_t *p = findParam(c, pt.name);
        if (p != nullptr && !paramTypeAgrees(*p, pt.type)) return rejectRow(s.a);
    }
    return true;
}

std::vector<Step> withSteps(std::span<const Step> base, std::initializer_list<Step> more) {
    std::vector<Step> p(base.begin(), base.end());
    p.insert(p.end(), more);
    return p;
}

} // namespace nyra::validation::normrules
