#ifndef NYRA_COREVALIDATION_CONVOPERANDS_H
#define NYRA_COREVALIDATION_CONVOPERANDS_H

// What the convolution and matrix-product descriptions read of a run once their mandatory operands have
// passed their tensor steps: the operands (the optional third input through RunOperands.h), parameter values with their
// defaults, and their failure lines with two or three unsigned values.

#include "RunOperands.h"
#include "nyra/corevalidation/StepEngine.h"

namespace nyra::corevalidation::operands {

inline const Nyra_Tensor_t &in0(const Run &run) {
    return *run.tensor(in(0));
}
inline const Nyra_Tensor_t &in1(const Run &run) {
    return *run.tensor(in(1));
}
inline const Nyra_Tensor_t &out0(const Run &run) {
    return *run.tensor(out(0));
}

// A scalar's value, element i of a tensor parameter, or the default when the parameter is absent.
inline uint32_t valueOf(const Run &run, uint8_t slot, uint32_t i, uint32_t absent) {
    const Nyra_Param_t *p = run.params[slot];
    if (p == nullptr) return absent;
    if (p->paramType == NYRA_PARAMTYPE_SCALAR) return p->scalarParam.uint32Value;
    return i < run.values[slot].count() ? run.values[slot].u32(i) : absent;
}
inline bool flagOf(const Run &run, uint8_t slot) {
    const Nyra_Param_t *p = run.params[slot];
    return p != nullptr && p->scalarParam.bool8Value != 0;
}

inline bool fail(const char *format, uint32_t a, uint32_t b) {
    validationLog(kLevelError, format, a, b);
    return false;
}
inline bool fail(const char *format, uint32_t a, uint32_t b, uint32_t c) {
    validationLog(kLevelError, format, a, b, c);
    return false;
}

} // namespace nyra::corevalidation::operands

#endif
