#ifndef KXN_OPS_SHARED_CODE_RANGE_H
#define KXN_OPS_SHARED_CODE_RANGE_H

// The range of unsigned quantized codes that results are clamped to.

#include <cstdint>
#include <limits>

namespace kxn::ops {

// The largest code of an 8- or 16-bit unsigned quantized element E.
template <typename E> constexpr std::uint32_t max_code() {
    static_assert(sizeof(E) == 1 || sizeof(E) == 2, "8- or 16-bit codes");
    if constexpr (sizeof(E) == 1)
        return std::numeric_limits<std::uint8_t>::max();
    else
        return std::numeric_limits<std::uint16_t>::max();
}

} // namespace kxn::ops

#endif
