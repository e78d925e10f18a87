#ifndef NYRA_VALIDATION_ELEMENTWISERULES_H
#define NYRA_VALIDATION_ELEMENTWISERULES_H

// Check kinds the elementwise and activation validators share beside the frame's own: the dynamic-axis rule
// of one tensor, a named parameter's data type
// with what its mismatch does, and the "operation" value that several of them read.

#include <cstdint>
#include <span>

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation::frame {

// A double as a whole number for %d: toward zero, saturated to the int64 range, NaN as 0 (printInt then
// saturates to the int range).
int64_t saturatedInt(double value);

// Flags only on the axes the list (counted from the end) names, else the dynamic-dimension line.
bool dynamicAxesOk(const Nyra_Tensor_t &t, std::span<const uint32_t> fromEnd);

// A named parameter's data type against the row's: the first parameter of that name within the count; a
// scalar by its scalar's type, a tensor by its tensor's, any other kind agrees. Flags say what an absent
// parameter and a disagreement do.
enum ParamTypeFlags : uint32_t {
    kParamMandatory = 1,  // absent: the "Received NULL" line
    kParamGiveUpLine = 2, // disagreeing: the none-match line (else 3110 without a line)
};
bool paramTypeStep(const Nyra_OpConfig_t &config, const Step &step);
constexpr Step paramType(const char *name, uint32_t dataType, uint32_t flags) {
    return custom(&paramTypeStep, {}, dataType, flags, {}, name);
}

// The first "operation" parameter within the count, null when there is none; its value decoded as one word.
const Nyra_Param_t *operationParam(const Nyra_OpConfig_t &config);
uint32_t operationValue(const Nyra_OpConfig_t &config); // 0 when absent

} // namespace nyra::validation::frame

#endif
