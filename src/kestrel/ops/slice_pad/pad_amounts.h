#ifndef KXN_OPS_INT_PAD_AMOUNTS_H
#define KXN_OPS_INT_PAD_AMOUNTS_H

// The paddings operand of the constant and edge padding operators: a rank-4 tensor of any type whose
// element (0, 0, i, 0) is the amount before dim i and (0, 0, i, 1) the amount after it, each read as a real
// and truncated toward zero, a negative amount counting as 0.

#include <array>
#include <cmath>
#include <cstdint>

#include "element_access.h"
#include "kxn/tensor.h"

namespace kxn::pad_amounts {

using Dims = std::array<std::uint64_t, 4>;

struct Amounts {
    Dims before{}, after{};
};

// False when the tensor is too small to hold the eight entries.
inline bool read_amounts(const Tensor &t, Amounts &a) {
    if (t.rank() != 4 || t.dim(2) < 4 || t.dim(3) < 2 || t.dim(0) < 1 || t.dim(1) < 1) return false;
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j < 2; ++j) {
            const kxn::ops::Coords c{0, 0, long(i), long(j)};
            const float v = kxn::ops::read_real(t, 4, c.data());
            const double x = std::trunc(double(v));
            const std::uint64_t n = x > 0 ? (x >= 4294967295.0 ? 4294967295u : std::uint64_t(x)) : 0u;
            (j == 0 ? a.before : a.after)[i] = n;
        }
    return true;
}

// Input dims as rank 4, missing trailing dims counted as 1.
inline Dims dims4(const Tensor &t) {
    Dims d{1, 1, 1, 1};
    for (unsigned k = 0; k < 4 && k < t.rank(); ++k)
        d[k] = t.dim(k);
    return d;
}

} // namespace kxn::pad_amounts

#endif
