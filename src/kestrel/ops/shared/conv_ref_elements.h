#ifndef KXN_OPS_SHARED_CONV_REF_ELEMENTS_H
#define KXN_OPS_SHARED_CONV_REF_ELEMENTS_H

// Elements of the reference convolutions' operands as real values, addressed (a, b, c, d): an abstract
// tensor through its interface, a typed tensor from its storage by its element rule (floats as stored, fp16
// widened exactly, quantized codes as scale x (q - z) with the difference in integers). Stores take the
// output's rule: floats unchanged, fp16 by the library's conversion, quantized codes by one fused
// multiply-add with the reciprocal scale, rounded to nearest even and clamped, NaN giving 0.

#include <cstdint>
#include <type_traits>

#include "code_range.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

namespace kxn::conv::ref {

// Four dims of a tensor, 1 for each missing trailing one.
struct Dims4 {
    long d[4];
    long operator[](unsigned k) const { return d[k]; }
};
inline Dims4 dims4(const Tensor &t) {
    Dims4 r{};
    const unsigned n = t.rank();
    for (unsigned k = 0; k < 4; ++k)
        r.d[k] = k < n ? static_cast<long>(t.dim(k)) : 1;
    return r;
}

// Whether element (0, 0, 0, n - 1) exists: a per-channel operand (bias, scale, dilation) long enough for
// n channels along dim 3.
inline bool holds_channels(const Tensor &t, long n) {
    const Dims4 d = dims4(t);
    return d[0] >= 1 && d[1] >= 1 && d[2] >= 1 && d[3] >= n;
}

template <typename T> float real_at(const T &t, long a, long b, long c, long d) {
    if constexpr (std::is_same_v<T, Tensor>) {
        const kxn::ops::Coords at{a, b, c, d};
        return kxn::ops::read_real(t, 4, at.data());
    } else {
        const long k[4] = {a, b, c, d};
        const auto e = *t.element_ptr(4, k);
        if constexpr (T::quantized)
            return static_cast<float>(static_cast<std::int32_t>(e) - t.interface_offset()) * t.interface_scale();
        else
            return static_cast<float>(e);
    }
}

template <typename T> void store_at(T &t, long a, long b, long c, long d, float v) {
    if constexpr (std::is_same_v<T, Tensor>) {
        const kxn::ops::Coords at{a, b, c, d};
        kxn::ops::write_real(t, 4, at.data(), v);
    } else {
        using E = typename T::element_type;
        const long k[4] = {a, b, c, d};
        if constexpr (T::quantized)
            *t.element_ptr(4, k) = static_cast<E>(
                kxn::ops::real_to_code(v, t.interface_scale_recip(), t.interface_offset(), kxn::ops::max_code<E>()));
        else
            *t.element_ptr(4, k) = E(v);
    }
}

// Moves element (src) of in to (dst) of out as a real value: float and fp16 elements bit for bit,
// quantized codes requantized into the output's quantization.
template <typename T> constexpr bool copies_elements() {
    if constexpr (std::is_same_v<T, Tensor>)
        return false;
    else
        return !T::quantized;
}
template <typename T>
void move_at(T &out, const T &in, long a, long b, long c, long d, long oa, long ob, long oc, long od) {
    if constexpr (copies_elements<T>()) {
        const long s[4] = {a, b, c, d}, o[4] = {oa, ob, oc, od};
        *out.element_ptr(4, o) = *in.element_ptr(4, s);
    } else {
        store_at(out, oa, ob, oc, od, real_at(in, a, b, c, d));
    }
}

} // namespace kxn::conv::ref

#endif
