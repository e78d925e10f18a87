#ifndef KXN_OPS_RESIZE_GRID_SAMPLE_OPERANDS_H
#define KXN_OPS_RESIZE_GRID_SAMPLE_OPERANDS_H

// The scalar and table operands of the grid-sampling operators: Int32 scalars (their first element), flat
// Int32 tables of at least a known number of words, and align_corners (set unless it equals 0.0).

#include <cstddef>
#include <cstdint>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"

namespace kxn::grid_sample {

using I32 = ConcreteTensor<Tdefs::Int32>;

inline std::size_t count_of(const Tensor &t) {
    std::size_t n = 1;
    for (unsigned k = 0; k < t.rank(); ++k)
        n *= t.dim(k);
    return n;
}

// Words of a flat Int32 operand, or null when it holds fewer than `need`.
inline const std::int32_t *words_of(const I32 &t, std::size_t need) {
    const std::size_t n = count_of(t);
    if (n < need || std::size_t(t.total_storage_bytes()) < n * sizeof(std::int32_t)) return nullptr;
    return static_cast<const std::int32_t *>(const_cast<I32 &>(t).raw_data());
}

// The first element of an Int32 scalar operand; false (logged under `file`) when it has none.
inline bool int_scalar(const char *file, const I32 &t, int &v) {
    const std::int32_t *w = words_of(t, 1);
    if (w == nullptr) {
        NN_LOG_ERROR("%s:60::ERROR:an Int32 scalar operand holds no element\n", file);
        return false;
    }
    v = w[0];
    return true;
}

inline bool flag_of(const Tensor &t) {
    return !(kxn::ops::scalar_at_origin(t) == 0.0f);
}

} // namespace kxn::grid_sample

#endif
