#ifndef KXN_OPS_TOPK_TOPK_COMMON_H
#define KXN_OPS_TOPK_TOPK_COMMON_H

// What the top-k operators share: the file name of their log lines, the status of a refused operand, k as the
// family reads it, and the addressing of flat rows by each tensor's own extents.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "nn_axis.h"

namespace kxn::ops::topk {

inline constexpr const char *kFile = "topk";
inline constexpr int kRefused = 255;

using Ints = ConcreteTensor<Tdefs::Int32>;

// Extent i of t, 1 for an axis its rank lacks.
inline std::uint64_t extent(const Tensor &t, unsigned i) {
    const auto d = t.get_dims();
    return i < d.size() ? d[i] : 1;
}
// The elements t's four extents span; storage_holds(t) when its storage holds them all.
inline std::uint64_t span_of(const Tensor &t) {
    return extent(t, 0) * extent(t, 1) * extent(t, 2) * extent(t, 3);
}
inline bool storage_holds(const Tensor &t) {
    return span_of(t) <= t.total_storage_elements();
}
// The first element of row (b, h, w) of a flat tensor, addressed with its own extents.
inline std::uint64_t row_at(const Tensor &t, std::uint64_t b, std::uint64_t h, std::uint64_t w) {
    return ((b * extent(t, 1) + h) * extent(t, 2) + w) * extent(t, 3);
}

// Element 0 of an Int32 tensor through float, truncated toward zero without an out-of-range cast; false (with
// a log line) when the tensor holds no element.
template <typename KT = Ints> bool k_of(const KT &kt, std::int64_t &k) {
    if (kt.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:k holds no element\n", kFile, __LINE__);
        return false;
    }
    k = kxn::ops::truncate_axis(
        static_cast<float>(static_cast<const std::int32_t *>(const_cast<KT &>(kt).raw_data())[0]));
    return true;
}

template <typename T> const typename T::element_type *data_of(const T &t) {
    return static_cast<const typename T::element_type *>(const_cast<T &>(t).raw_data());
}
template <typename T> typename T::element_type *data_of(T &t) {
    return static_cast<typename T::element_type *>(t.raw_data());
}

} // namespace kxn::ops::topk

#endif
