#include "nyra/validation/ElementwiseRules.h"

#include <cmath>

#include "log/ApiLog.h"

namespace nyra::validation::frame {

int64_t saturatedInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

namespace {

const uint8_t *flagsOf(const Nyra_Tensor_t &t) {
    return t.version == NYRA_TENSOR_VERSION_2 ? t.v2.isDynamicDimensions : nullptr;
}

} // namespace

bool dynamicAxesOk(const Nyra_Tensor_t &t, std::span<const uint32_t> fromEnd) {
    const uint8_t *flags = flagsOf(t);
    if (flags == nullptr) return true;
    AxisSet allowed;
    addAxesFromEnd(t.v1.rank, fromEnd.data(), static_cast<uint32_t>(fromEnd.size()), allowed);
    for (uint32_t i = 0; i < t.v1.rank; ++i)
        if (flags[i] != 0 && !allowed.has(i)) {
            apiLog(kApiLogError, " <E> Tensor has incorrect dynamic dimensions \n\n");
            return false;
        }
    return true;
}

bool paramTypeStep(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Param_t *p = findParam(c, static_cast<const char *>(s.data));
    if (p == nullptr) {
        if ((s.b & kParamMandatory) == 0) return true;
        logNullMandatory();
        return false;
    }
    if (paramTypeAgrees(*p, s.a)) return true;
    if ((s.b & kParamGiveUpLine) != 0) apiLog(kApiLogError, " <E> None of the combinations match the provided case\n");
    return false;
}

const Nyra_Param_t *operationParam(const Nyra_OpConfig_t &c) {
    return findParam(c, "operation");
}

uint32_t operationValue(const Nyra_OpConfig_t &c) {
    const Nyra_Param_t *p = operationParam(c);
    return p != nullptr ? paramScalarWord(*p) : 0;
}

} // namespace nyra::validation::frame
