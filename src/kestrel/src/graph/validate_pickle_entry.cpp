// The answer of the pickle validation until the full checks of the target are linked in: those define
// kxn::validate_pickle without the weak mark and take its place.

#include <cstring>

#include "kxn/pickle_header.h"
#include "kxn/pickle_validation.h"

namespace kxn {

__attribute__((weak)) int validate_pickle(const PickleValidationInfo & /*target*/, const void *buffer,
                                          std::size_t size) {
    if (buffer == nullptr || size <= 2) return kPickleInvalid;
    if (size < 4) return kPickleInvalid;
    std::uint32_t magic;
    std::memcpy(&magic, buffer, 4);
    return magic == PICKLE_MAGIC || magic == BARREL_MAGIC ? kPickleValid : kPickleInvalid;
}

} // namespace kxn
