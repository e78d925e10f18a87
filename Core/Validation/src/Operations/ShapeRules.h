#ifndef NYRA_COREVALIDATION_SHAPERULES_H
#define NYRA_COREVALIDATION_SHAPERULES_H

// Pieces the shape, layout and reduction validators share: parameter lookups in the order their checks are
// logged and the reading of their values. Each failing helper has
// logged its one level-1 line.

#include <vector>

#include "nyra/corevalidation/StepEngine.h"

namespace nyra::corevalidation::shape {

inline const Nyra_Param_t *lookup(const Run &run, const char *name) {
    return findParamByName(name, *run.config);
}

// A tensor parameter up to its rank: absent mandatory (the missing line at the next index), its line, kind,
// null type, data type, rank. An absent optional one passes with out left null.
bool tensorHead(const Run &run, const char *name, bool mandatory, const TypeList &accepted, uint32_t rank,
                const Nyra_Param_t *&out);

// The parameter's values as its dimensions announce them, or the missing line of the current operand when
// its raw data is absent or shorter than that.
bool readValues(const Nyra_Param_t &param, ParamValues &values);
std::vector<uint32_t> valuesOf(const ParamValues &values);

// A scalar parameter of any data type: its line and the kind test.
bool anyScalarParam(const Nyra_Param_t &param);

// Output 0's four dimensions against the expected ones, the first that differs with its line.
bool compareOut0(const Nyra_Tensor_t &output, const uint32_t (&expected)[4]);

inline bool bitSet(uint32_t mask, uint64_t bit) {
    // Rows past the mask's 32 bits read as clear rather than shifting by the width or more.
    return bit < 32 && ((mask >> bit) & 1u) != 0;
}

} // namespace nyra::corevalidation::shape

#endif
