#ifndef KXN_OPS_SHARED_ELEMENT_ACCESS_H
#define KXN_OPS_SHARED_ELEMENT_ACCESS_H

// Elements of any tensor as real values, through the tensor's own interface: how operators read their
// scalar operands (scales, offsets, tolerances, conditions) and walk tensors of any class.

#include <array>
#include <cstddef>

#include "kxn/interface.h"
#include "kxn/tensor.h"

namespace kxn::ops {

// Coordinate arrays are this long and zero past what a walk sets, so a tensor of higher rank than the
// walk is addressed at 0 in its further dims and never from uninitialised values.
inline constexpr unsigned kMaxCoords = 8;
using Coords = std::array<long, kMaxCoords>;

inline float read_real(const Tensor &t, unsigned rank, const long *c) {
    InterfaceRef ir;
    const void *p = t.element_addr(rank, c, &ir);
    return ir.entry->read_float(ir.obj, p);
}
inline void write_real(Tensor &t, unsigned rank, const long *c, float v) {
    InterfaceRef ir;
    void *p = t.element_addr(rank, c, &ir);
    ir.entry->write_float(ir.obj, p, v);
}
// Whether the first n coordinates (as far as the tensor's rank goes) lie inside its current dims, so that
// an element address formed from them stays in its storage.
inline bool coords_inside(const Tensor &t, unsigned n, const long *c) {
    const auto d = t.get_dims();
    for (unsigned k = 0; k < n && k < d.size(); ++k)
        if (c[k] < 0 || static_cast<unsigned long>(c[k]) >= d[k]) return false;
    return true;
}
// Whether every dim past the first n is at least 1, so that a walk over the first n dims (the further
// coordinates 0) addresses elements that exist.
inline bool dims_past_nonzero(const Tensor &t, unsigned n) {
    const auto d = t.get_dims();
    for (std::size_t k = n; k < d.size(); ++k)
        if (d[k] == 0) return false;
    return true;
}
// The element at (0, 0, 0, 0) as a real value: how scalar operands are read.
inline float scalar_at_origin(const Tensor &t) {
    const Coords c{};
    return read_real(t, 4, c.data());
}

} // namespace kxn::ops

#endif
