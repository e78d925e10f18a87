#include "ShapeRules.h"

#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation::shape {

bool tensorHead(const Run &run, const char *name, bool mandatory, const TypeList &accepted, uint32_t rank,
                const Nyra_Param_t *&out) {
    out = lookup(run, name);
    if (out == nullptr) {
        if (!mandatory) return true;
        nextOperand();
        return failMissing();
    }
    if (!checkTensorParam(*out)) return false;
    if (!checkDatatype(static_cast<uint32_t>(body(out->tensorParam).dataType), accepted)) return false;
    return rankIs(out->tensorParam, rank);
}

bool readValues(const Nyra_Param_t &param, ParamValues &values) {
    return ParamValues::read(param.tensorParam, values) || failMissing();
}

std::vector<uint32_t> valuesOf(const ParamValues &values) {
    std::vector<uint32_t> v(static_cast<size_t>(values.count()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = values.u32(i);
    return v;
}

bool anyScalarParam(const Nyra_Param_t &param) {
    beginParam(param);
    if (param.paramType == NYRA_PARAMTYPE_SCALAR) return true;
    validationLog(kLevelError, msg::kParamNotScalar, orNull(param.name), static_cast<uint32_t>(param.paramType));
    return false;
}

bool compareOut0(const Nyra_Tensor_t &output, const uint32_t (&expected)[4]) {
    for (uint32_t i = 0; i < 4; ++i) {
        if (dimensionAt(output, i) != expected[i]) {
            validationLog(kLevelError, msg::kOut0Dimension, i, expected[i], dimensionAt(output, i));
            return false;
        }
    }
    return true;
}

} // namespace nyra::corevalidation::shape
