#ifndef KXN_OPS_CONV_PREP_WEIGHT_PARAMS_H
#define KXN_OPS_CONV_PREP_WEIGHT_PARAMS_H

// What the operators on compressed and grouped weights read from the graph: parameter elements taken as
// non-negative numbers, and the storage of read-only operands.

#include <cstdint>

#include "element_access.h"
#include "kxn/tensor.h"

namespace kxn::conv {

// Element (0, 0, 0, k) read through the tensor's interface and truncated: false, leaving v, when the tensor
// has no such element or it is NaN, negative or beyond 32 bits.
inline bool parameter_at(const Tensor &t, long k, std::uint32_t &v) {
    const ops::Coords c{0, 0, 0, k};
    if (!ops::coords_inside(t, 4, c.data())) return false;
    const float f = ops::read_real(t, 4, c.data());
    if (!(f >= 0.0f) || f >= 4294967296.0f) return false;
    v = static_cast<std::uint32_t>(f);
    return true;
}

// The storage block of an operand the operator only reads.
template <typename T = std::uint8_t> const T *data_of(const Tensor &t) {
    return static_cast<const T *>(const_cast<Tensor &>(t).raw_data());
}

// Bytes of t's storage from p on (0 when p lies outside it).
inline std::uint64_t bytes_from(const Tensor &t, const void *p) {
    const auto *base = data_of(t);
    const auto *at = static_cast<const std::uint8_t *>(p);
    const std::uint64_t total = t.total_storage_bytes();
    if (at < base || static_cast<std::uint64_t>(at - base) > total) return 0;
    return total - static_cast<std::uint64_t>(at - base);
}

} // namespace kxn::conv

#endif
