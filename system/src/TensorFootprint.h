#ifndef NYRA_SYSTEM_TENSORFOOTPRINT_H
#define NYRA_SYSTEM_TENSORFOOTPRINT_H

#include <cstdint>

namespace nyra::system {

// The element size in bytes of a data-type code (class in the high byte, width in the low byte); 0 for a
// code without one.
float dataTypeSizeInBytes(uint32_t dataType);

// The bytes a tensor of this format, type and shape occupies. False when it cannot be computed: an unknown
// format or type, a type narrower than a byte, dimensions that do not match the rank, a Flarc image of rank
// below 3, or a size above 2^32 - 1.
bool tensorFootprint(uint32_t dataFormat, uint32_t dataType, uint32_t rank, const uint32_t *dimensions,
                     uint64_t *bytes);

} // namespace nyra::system

#endif
