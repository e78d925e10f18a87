#ifndef KXN_OPS_SHARED_CROUTON_ORIGIN_H
#define KXN_OPS_SHARED_CROUTON_ORIGIN_H

// The in-block position (in 2-byte elements) of the origin of a 16-bit crouton tensor's valid region:
// two tensors whose origins share it and whose blocks are alike hold the same coordinates at the same
// place of block i, so that block paths may pair blocks by index. The batch pad does not enter.

#include "common/crouton_desc.h"

namespace kxn::ops {

template <typename T> unsigned crouton16_origin_position(const T &t) {
    const auto *p = t.shape_ptr->pad_offsets;
    return crouton_offset(2, p[1], p[2], p[3]);
}

} // namespace kxn::ops

#endif
