#ifndef KXN_OPS_CONV_VOLUME_COMMON_H
#define KXN_OPS_CONV_VOLUME_COMMON_H

// What the volumetric (3-D) and transposed convolutions share: their scalar operands read as truncated
// integers, the frame-group count of their weight folds, the element copy of those folds (fp16 values
// unchanged, 8-bit codes requantized), and the check that a walk's last coordinates lie inside an operand.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/quantize.h"
#include "kxn/tensor.h"

namespace kxn::conv::volume {

inline constexpr int kRefused = 255;

// A real operand value truncated toward zero; NaN reads as 0 and values beyond the int32 range saturate, so
// that the conversion is defined for any stored value and products of two of them fit 64 bits.
inline long truncated(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return 2147483647L;
    if (v <= -2147483648.0f) return -2147483648L;
    return static_cast<long>(v);
}

// The element at the coordinates given (zero past them) as a truncated integer.
inline long int_at(const Tensor &t, std::initializer_list<long> at) {
    ops::Coords c{};
    unsigned k = 0;
    for (const long v : at)
        c[k++] = v;
    return truncated(ops::read_real(t, ops::kMaxCoords, c.data()));
}

// Dim k of t, a dim past its rank counting as 1.
inline long dim_or_1(const Tensor &t, unsigned k) {
    return k < t.rank() ? static_cast<long>(t.dim(k)) : 1L;
}

// Whether a walk that reaches the coordinates `last` (zero past them) stays inside t's current dims.
inline bool reaches(const Tensor &t, std::initializer_list<long> last) {
    ops::Coords c{};
    unsigned k = 0;
    for (const long v : last)
        c[k++] = v;
    return ops::coords_inside(t, k, c.data()) && ops::dims_past_nonzero(t, k);
}

// The frame-group count F of a weight fold: the first element of the Int32 operand, through float and
// truncated. False (logged at `line`) when the operand holds no element or F is not positive: the shape
// checks divide by F.
template <typename IntT> bool frame_groups(const IntT &count, const char *file, int line, long &f) {
    if (count.valid_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected a frame group count, got an empty tensor\n", file, line);
        return false;
    }
    const long c[5] = {};
    f = truncated(static_cast<float>(*count.element_ptr(5, c)));
    if (f <= 0) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected a positive frame group count, got %ld\n", file, line, f);
        return false;
    }
    return true;
}

// One element of a weight fold moved from `in` at ci to `out` at co: fp16 values copied, 8-bit codes
// requantized from the input's quantization to the output's (a NaN gives code 0).
template <typename T> struct ElementMove {
    using element_type = typename ConcreteTensor<T>::element_type;
    QParms from{}, to{};
    ElementMove(const ConcreteTensor<T> &out, const ConcreteTensor<T> &in) {
        if constexpr (T::quantized) {
            from = make_qparms(in.interface_offset(), in.interface_scale());
            to = make_qparms(out.interface_offset(), out.interface_scale());
        }
    }
    element_type operator()(element_type v) const {
        if constexpr (T::quantized)
            return quantize<element_type>(dequantize<element_type>(v, from), to);
        else
            return v;
    }
    // The stored form of 0.0 in the output.
    element_type zero() const {
        if constexpr (T::quantized)
            return static_cast<element_type>(to.offset < 0 ? 0 : to.offset > 255 ? 255 : to.offset);
        else
            return element_type{};
    }
};

} // namespace kxn::conv::volume

#endif
