#ifndef KXN_OPS_SHARED_CROUTON_ORIGIN_H
#define KXN_OPS_SHARED_CROUTON_ORIGIN_H

// The in-block position (in 2-byte elements) of the origin of a 16-bit crouton tensor's valid region:
// two tensors whose origins share it and whose blocks are alike hold the same coordinates at the same
// place of block i, so that block paths may pair blocks by index. The batch pad does not enter.

namespace kxn::ops {

template <typename T> unsigned crouton16_origin_position(const T &t) {
    const auto *p = t.shape_ptr->pad_offsets;
    return (p[1] % 8u) * 128u + ((p[2] / 2u) % 2u) * 64u + (p[3] % 32u) * 2u + (p[2] % 2u);
}

} // namespace kxn::ops

#endif
