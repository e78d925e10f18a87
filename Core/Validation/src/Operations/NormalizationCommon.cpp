#include "NormalizationCommon.h"

#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation::normalization {

const Nyra_Tensor_t *examinedOptional(const Run &run, uint8_t pos) {
    const Nyra_Tensor_t *t = run.tensor(in(pos));
    return t != nullptr && body(*t).type != NYRA_TENSOR_TYPE_NULL ? t : nullptr;
}

const Nyra_Tensor_t *examinedOptionalOutput(const Run &run, uint8_t pos) {
    const Nyra_Tensor_t *t = run.tensor(out(pos));
    return t != nullptr && body(*t).type != NYRA_TENSOR_TYPE_NULL ? t : nullptr;
}

bool examine(const Nyra_Tensor_t &tensor) {
    nextOperand();
    return checkTensorPresent(tensor);
}

bool examineAxes(const Nyra_Param_t &axes, Run &run, uint32_t bound, AxesOrder order) {
    if (!checkTensorParam(axes)) return false;
    const Nyra_Tensor_t &t = axes.tensorParam;
    const uint32_t dataType = static_cast<uint32_t>(body(t).dataType);
    if (order == AxesOrder::RankThenType) {
        if (!checkRank(t, counts({1})) || !checkDatatype(dataType, types({NYRA_DATATYPE_UINT_32}))) return false;
        if (dimensionAt(t, 0) > bound) {
            validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()),
                          dimensionAt(t, 0));
            return false;
        }
    } else if (!checkDatatype(dataType, types({NYRA_DATATYPE_INT_32})) || !checkRank(t, counts({1}))) {
        return false;
    }
    ParamValues values;
    if (!ParamValues::read(t, values)) return failMissing();
    run.expected.clear();
    for (uint64_t i = 0; i < values.count(); ++i)
        run.expected.push_back(values.u32(i));
    if (!checkAxesValues(run.expected.data(), static_cast<uint32_t>(run.expected.size()), bound)) return false;
    ++run.found;
    return true;
}

bool mandatoryAxes(Run &run, uint32_t bound, AxesOrder order) {
    const Nyra_Param_t *p = findParamByName("axes", *run.config);
    if (p != nullptr) return examineAxes(*p, run, bound, order);
    nextOperand();
    return failMissing();
}

} // namespace nyra::corevalidation::normalization
