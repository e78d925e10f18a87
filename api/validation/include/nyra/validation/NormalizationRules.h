#ifndef NYRA_VALIDATION_NORMALIZATIONRULES_H
#define NYRA_VALIDATION_NORMALIZATIONRULES_H

// Check kinds that the normalization, recurrent, softmax and pooling validators share, as frame steps. Each
// reads only what the configuration holds: an operand past the counts is skipped, a parameter value is read
// only from a parameter of a kind and size that hold it.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation::normrules {

// A parameter name with the data type it must carry.
struct ParamType {
    const char *name;
    uint32_t type;
};

// Whether a row that rejects a parameter ends silently or with the no-combination line.
inline constexpr uint32_t kSilentEnd = 0;
inline constexpr uint32_t kNoneLine = 1;

// A parameter's value as a signed 32-bit number when its data type is one that carries an integer (the float
// truncated as T(x)); false for every other type and for a tensor parameter.
bool paramIntValue(const Nyra_Param_t &param, int32_t &value);
// The no-combination line when the row ends with it; false either way.
bool rejectRow(uint32_t outcome);

// The rank limit step.a, for an operand whose type is not NULL.
bool rankAtMostPresent(const Nyra_OpConfig_t &config, const frame::Step &step);
// The architecture floor step.a, for an operand whose type is not NULL.
bool archGatePresent(const Nyra_OpConfig_t &config, const frame::Step &step);
// An operand whose type is not NULL refused with the non-NULL line.
bool mustBeNull(const Nyra_OpConfig_t &config, const frame::Step &step);
// Word 1 of the encoding (the offset) of a present operand equals minus the midpoint of its type.
bool offsetWordSymmetric(const Nyra_OpConfig_t &config, const frame::Step &step);
// Every parameter of step.data's names (a span of const char *) present with a value must hold 0.
bool valuesZero(const Nyra_OpConfig_t &config, const frame::Step &step);
// Every parameter of step.data's list (a span of ParamType) present must carry its type; a mismatch ends the
// row as step.a says.
bool paramTypes(const Nyra_OpConfig_t &config, const frame::Step &step);

// A program: the steps of base, then more.
std::vector<frame::Step> withSteps(std::span<const frame::Step> base, std::initializer_list<frame::Step> more);

// Step makers.

} // namespace nyra::validation::normrules

#endif
