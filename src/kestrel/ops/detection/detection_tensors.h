#ifndef KXN_OPS_DETECTION_DETECTION_TENSORS_H
#define KXN_OPS_DETECTION_DETECTION_TENSORS_H

// How the detection operators reach their tensors: flat storage as words of a stated element type, bounded
// by the storage the tensor holds, and scalar parameters read at the origin with the conversions that keep
// NaN and out-of-range values defined.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "element_access.h"
#include "kxn/dtype.h"
#include "kxn/float16.h"
#include "kxn/tensor.h"

namespace kxn::detection {

// The flat storage of t as elements of E when t holds elements of the type a (or b); else empty.
template <typename E> struct Flat {
    E *p = nullptr;
    std::size_t n = 0;
    bool ok = false;
    E &operator[](std::size_t i) const { return p[i]; }
};
template <typename E> Flat<E> flat(const Tensor &t, DType a, DType b = DType::UNKNOWN) {
    const DType d = t.get_dtype_intfc().dtype;
    if (d != a && (b == DType::UNKNOWN || d != b)) return {};
    return {static_cast<E *>(const_cast<Tensor &>(t).raw_data()), t.total_storage_elements(), true};
}

// dims[k] of t, 0 past its rank.
inline std::uint64_t dim(const Tensor &t, unsigned k) {
    const auto d = t.get_dims();
    return k < d.size() ? d[k] : 0;
}

// A real value truncated toward zero into int32: NaN gives 0, values past the range its ends.
inline std::int32_t truncated_int(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
// A real value truncated toward zero into uint32: NaN and negative values give 0, values past the range
// its top.
inline std::uint32_t truncated_uint(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// A half's value, exactly (signed zeros, subnormals, infinities and NaN keep their meaning).
inline float half_value(std::uint16_t bits) {
    return std::bit_cast<float>(kxn::fp16::to_float_bits(bits));
}

inline float real_param(const Tensor &t) {
    return kxn::ops::scalar_at_origin(t);
}
inline std::int32_t int_param(const Tensor &t) {
    return truncated_int(real_param(t));
}

} // namespace kxn::detection

#endif
