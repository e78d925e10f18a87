#ifndef KXN_OPS_SHARED_DEBUG_OP_UTIL_H
#define KXN_OPS_SHARED_DEBUG_OP_UTIL_H

// What the engine's debug, verification and copy operators share: element access as real values, the
// four leading dims of any tensor, and the operand checks they make when they are restored, so that a
// record naming operands the operator cannot read is refused there instead of failing at run time.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/tensor.h"

namespace kxn::debug_ops {

using ops::Coords;
using ops::kMaxCoords;
using ops::read_real;
using ops::scalar_at_origin;
using ops::write_real;

// The first four of a tensor's dims; dims past the rank count as 1.
inline std::array<unsigned, 4> leading4(std::span<const unsigned> d) {
    std::array<unsigned, 4> r{1, 1, 1, 1};
    for (std::size_t i = 0; i < 4 && i < d.size(); ++i)
        r[i] = d[i];
    return r;
}
inline std::array<unsigned, 4> dims4(const Tensor &t) {
    return leading4(t.get_dims());
}
inline std::array<unsigned, 4> max_dims4(const Tensor &t) {
    return leading4(t.get_max_dims());
}

// Truncation toward zero to 32 bits; NaN gives 0 and values beyond the range saturate, where a plain
// conversion would be undefined.
inline std::int32_t trunc_to_i32(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Element types whose elements the interface reads (shape tensors and placeholders report none).
inline bool has_element_type(const Tensor *t) {
    if (t == nullptr) return false;
    const unsigned d = static_cast<unsigned>(t->get_dtype_intfc().dtype);
    return d >= 1 && d <= 9;
}
// The element at the origin exists whatever the current dims: every max dim is at least 1.
inline bool has_origin_element(const Tensor *t) {
    if (!has_element_type(t)) return false;
    for (const unsigned d : t->get_max_dims())
        if (d == 0) return false;
    return true;
}
// t is a tensor of layout T::layout and element type T::dtype, in either memory class.
template <typename T> const LayoutTensor<typename T::layout> *as_layout(const Tensor *t) {
    const auto *l = dynamic_cast<const LayoutTensor<typename T::layout> *>(t);
    if (l == nullptr || t->get_dtype_intfc().dtype != T::dtype) return nullptr;
    return l;
}
template <typename T> LayoutTensor<typename T::layout> *as_layout(Tensor *t) {
    auto *l = dynamic_cast<LayoutTensor<typename T::layout> *>(t);
    if (l == nullptr || t->get_dtype_intfc().dtype != T::dtype) return nullptr;
    return l;
}
// Every max dim of out holds the same max dim of in (same rank).
inline bool holds_dims(const Tensor &out, const Tensor &in) {
    const std::span<const unsigned> o = out.get_max_dims(), i = in.get_max_dims();
    if (o.size() != i.size()) return false;
    for (std::size_t k = 0; k < o.size(); ++k)
        if (o[k] < i[k]) return false;
    return true;
}

// Refuses the operator's record: one error line, then the restore fails.
[[noreturn]] inline void refuse(const char *file, const char *what) {
    NN_LOG_ERROR("%s:900::ERROR:operator refused at restore: %s\n", file, what);
    throw std::runtime_error(what);
}

} // namespace kxn::debug_ops

#endif
