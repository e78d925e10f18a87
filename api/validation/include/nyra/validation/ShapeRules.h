#ifndef NYRA_VALIDATION_SHAPERULES_H
#define NYRA_VALIDATION_SHAPERULES_H

// Checks of the shape, layout, reduction and resize validators that the frame's own check kinds do not
// cover: the two halves of the tensor-kind test on their own, exact and relative ranks, the quantization
// equality in its unconditional and updateable-input forms, the reshape agreement of dynamic shapes, the
// transpose data-type rule and the parameter rules of the family. Each is a step the rows name.

#include <cstdint>

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation::frame {

// A row whose input 0 and output 0 carry one data type.
inline Row sameTypeRow(uint32_t type, Label label, std::span<const Step> program) {
    return {{type}, type, label, program};
}

// Whether the dimensions a (n of them) can be regrouped into b (m of them) by splitting one dimension into
// consecutive ones or merging consecutive ones into one, ones skipped on both sides. The walk stops with
// true as soon as either list is used up, so the element totals are never compared ([2, 3] and [6, 5]
// agree). A null list of a non-zero length never agrees.
bool reshapeDimsCompatible(const uint32_t *a, const uint32_t *b, uint32_t n, uint32_t m);

// The transpose data types: the 8- and 16-bit fixed-point types, BOOL_8, INT_32 and UINT_32.
bool isTransposeDataType(uint32_t dataType);

namespace shape {

bool rankOneAboveInput(const Nyra_OpConfig_t &c, const Step &s);
bool quantEqual(const Nyra_OpConfig_t &c, const Step &s);
bool quantEqualIfInputUpdateable(const Nyra_OpConfig_t &c, const Step &s);
bool quantEqualEveryOutput(const Nyra_OpConfig_t &c, const Step &s);
bool shapeAgreement(const Nyra_OpConfig_t &c, const Step &s);
bool transposeTypeRule(const Nyra_OpConfig_t &c, const Step &s);
bool requireK(const Nyra_OpConfig_t &c, const Step &s);
bool reduceAxes(const Nyra_OpConfig_t &c, const Step &s);
bool padScheme(const Nyra_OpConfig_t &c, const Step &s);
bool resizeNearestMode(const Nyra_OpConfig_t &c, const Step &s);
bool paramTypeIs(const Nyra_OpConfig_t &c, const Step &s);

} // namespace shape

// A rank other than input 0's plus one: the rank line with the operand's rank.
constexpr Step rankOneAboveInput(Operand o) {
    return custom(&shape::rankOneAboveInput, o);
}
// Input 0's truncated scale and offset against the operand's, whatever its kind and encoding.
constexpr Step quantEqual(Operand o) {
    return custom(&shape::quantEqual, o);
}
// The same against output 0, only when input 0 is updateable (its one allowance to be so).
constexpr Step quantEqualIfInputUpdateable() {
    return custom(&shape::quantEqualIfInputUpdateable);
}
// The same against every output in index order.
constexpr Step quantEqualEveryOutput() {
    return custom(&shape::quantEqualEveryOutput);
}
// When input 0 and output 0 both carry dynamic flags: their dimensions must regroup into each other.
constexpr Step shapeAgreement() {
    return custom(&shape::shapeAgreement);
}
// Input 0's data type at its rank: at rank 5 only the 8-bit fixed-point types and UFIXED_POINT_16 (and
// BOOL_8 where `allowBool` is 1), otherwise a transpose data type.
constexpr Step transposeTypeRule(uint32_t allowBool = 0) {
    return custom(&shape::transposeTypeRule, in(0), allowBool);
}
// A parameter named "k" must be there.
constexpr Step requireK() {
    return custom(&shape::requireK);
}
// "axes" must be there; on a 5-D input 0 it must be one 4-byte element in raw memory.
constexpr Step reduceAxes() {
    return custom(&shape::reduceAxes);
}
// "scheme" must be there and read 0 to 3.
constexpr Step padScheme() {
    return custom(&shape::padScheme);
}
// A "nearest_mode" must agree with "transformation_mode".
constexpr Step resizeNearestMode() {
    return custom(&shape::resizeNearestMode);
}

// A parameter of that name, when there, must carry the data type (output 0's when `type` is 0): a scalar's or
// a tensor parameter's; one of another kind fits any. Another type abandons the row as onFail says.
constexpr Step paramOfType(const char *name, uint32_t type, Abandon onFail) {
    return rowCondition(&shape::paramTypeIs, onFail, type, name);
}

} // namespace nyra::validation::frame

#endif
