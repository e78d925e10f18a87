#ifndef NYRA_COREVALIDATION_RUNOPERANDS_H
#define NYRA_COREVALIDATION_RUNOPERANDS_H

// The operands of a run, as the compute steps of several families read them once earlier steps have fixed
// their presence.

#include "nyra/corevalidation/StepEngine.h"

namespace nyra::corevalidation {

inline const Nyra_Tensor_t &input(const Run &run, uint8_t i) {
    return *run.tensor(in(i));
}
inline const Nyra_Tensor_t &output(const Run &run, uint8_t i) {
    return *run.tensor(out(i));
}
inline uint32_t scalarU32(const Run &run, uint8_t slot, uint32_t absent) {
    return run.params[slot] != nullptr ? run.params[slot]->scalarParam.uint32Value : absent;
}
// The optional tensor step's test: a slot the count covers whose type is not NULL is examined; any other is
// absent, with no line and no index step.
inline const Nyra_Tensor_t *optionalInput(const Run &run, uint8_t i) {
    const Nyra_Tensor_t *t = run.tensor(in(i));
    return t != nullptr && body(*t).type != NYRA_TENSOR_TYPE_NULL ? t : nullptr;
}

} // namespace nyra::corevalidation

#endif
