#ifndef NYRA_COREVALIDATION_NORMALIZATIONCOMMON_H
#define NYRA_COREVALIDATION_NORMALIZATIONCOMMON_H

// Pieces the normalization, recurrent and region descriptions share: optional operands and the "axes" tensor
// parameter with its values.

#include "nyra/corevalidation/StepEngine.h"

namespace nyra::corevalidation::normalization {

// Input pos when the count covers it and its type is not NULL; otherwise it is absent (nothing logged, the
// index not moved).
const Nyra_Tensor_t *examinedOptional(const Run &run, uint8_t pos);
const Nyra_Tensor_t *examinedOptionalOutput(const Run &run, uint8_t pos);
// The index moved on and the operand line (a NULL type refused).
bool examine(const Nyra_Tensor_t &tensor);

// The order of the "axes" tensor's own checks, which the operations state differently.
enum class AxesOrder : uint8_t {
    RankThenType, // rank 1, UINT_32, then no more values than bound (the rank line with their number)
    TypeThenRank, // INT_32, rank 1; the number of values not compared
};
// The tensor parameter "axes": kind, NULL type, rank and data type, its values read from its raw data
// (missing or short: the missing line), each below bound and none repeated. The values are kept in
// run.expected and the parameter is counted as found.
bool examineAxes(const Nyra_Param_t &axes, Run &run, uint32_t bound, AxesOrder order);
// The same for a mandatory "axes": absent, the missing line at the next index.
bool mandatoryAxes(Run &run, uint32_t bound, AxesOrder order);

} // namespace nyra::corevalidation::normalization

#endif
