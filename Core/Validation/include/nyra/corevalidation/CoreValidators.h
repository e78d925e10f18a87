#ifndef NYRA_COREVALIDATION_COREVALIDATORS_H
#define NYRA_COREVALIDATION_COREVALIDATORS_H

// The core validators of the op types (coreValidate<X>, one per built entry of CoreOpTypes.inc), the shared
// routines that several of them run, and the descriptions behind them.

#include "nyra/corevalidation/StepEngine.h"

namespace nyra::corevalidation {

using CoreOpValidator = Status (*)(const Nyra_OpConfig_t *config);

// Shared routines: each runs whole sections and returns 0 or 3110; none checks the type name.
Status validateActivationIoCommon(const Nyra_OpConfig_t *config);
Status validateUnaryArithmeticCommon(const Nyra_OpConfig_t *config);
Status validateUnaryMathCommon(const Nyra_OpConfig_t *config);
Status validateBroadcastBinaryCommon(const Nyra_OpConfig_t *config);
Status validateArithmeticBinaryCommon(const Nyra_OpConfig_t *config);
Status validateLogicalBinaryCommon(const Nyra_OpConfig_t *config);
Status validateComparisonBinaryCommon(const Nyra_OpConfig_t *config);
Status validatePool2dCommon(const Nyra_OpConfig_t *config);
Status validatePool3dCommon(const Nyra_OpConfig_t *config);
Status validateResizeCommon(const Nyra_OpConfig_t *config);
Status validateSoftmaxCommon(const Nyra_OpConfig_t *config);
Status validateArgReduceCommon(const Nyra_OpConfig_t *config);
Status validateReduceCommon(const Nyra_OpConfig_t *config);
Status validateNvToRgbCommon(const Nyra_OpConfig_t *config);

// Compute steps that more than one description runs: the two halves of the two-input broadcast rule (the
// inputs' alignment and compatibility, then the output's rank and dimensions against the broadcast shape).
bool broadcastInputs(Run &run);
bool broadcastOutput(Run &run);

namespace ops {
#define NYRA_CORE_OP(X, ...) extern const Description X;
#include "nyra/corevalidation/CoreOpTypes.inc"
#undef NYRA_CORE_OP
} // namespace ops

#define NYRA_CORE_OP(X, ...) Status coreValidate##X(const Nyra_OpConfig_t *config);
#include "nyra/corevalidation/CoreOpTypes.inc"
#undef NYRA_CORE_OP

} // namespace nyra::corevalidation

#endif
