#ifndef KXN_OPS_POOL_POOL3D_H
#define KXN_OPS_POOL_POOL3D_H

// Pooling over the first three axes of a rank-4 tensor (a0, a1, a2, channels), without a batch axis: the
// window and stride components 0 to 2 apply to axes 0 to 2. Scalar code over the average pools' element
// access (generic tensors through their interfaces, typed ones by their codes).

#include <array>
#include <cstddef>
#include <cstdint>

#include "avgpool.h"
#include "kxn/shape_tensor.h"

namespace kxn::pool3d {

using avgpool::Sizes;

// For every cell of the window at first (signed, per axis) that lies inside in dims id: visit(i0, i1, i2),
// axis 0 outermost.
template <typename Visit>
void window_cells(const std::array<std::int64_t, 3> &first, const Sizes &window, const Sizes &id, Visit &&visit) {
    for (std::size_t k0 = 0; k0 < window[0]; ++k0) {
        const std::int64_t i0 = first[0] + std::int64_t(k0);
        if (i0 < 0 || i0 >= std::int64_t(id[0])) continue;
        for (std::size_t k1 = 0; k1 < window[1]; ++k1) {
            const std::int64_t i1 = first[1] + std::int64_t(k1);
            if (i1 < 0 || i1 >= std::int64_t(id[1])) continue;
            for (std::size_t k2 = 0; k2 < window[2]; ++k2) {
                const std::int64_t i2 = first[2] + std::int64_t(k2);
                if (i2 < 0 || i2 >= std::int64_t(id[2])) continue;
                visit(i0, i1, i2);
            }
        }
    }
}

} // namespace kxn::pool3d

#endif
