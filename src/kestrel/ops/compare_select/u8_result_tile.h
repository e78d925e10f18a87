#ifndef KXN_OPS_COMPARE_SELECT_U8_RESULT_TILE_H
#define KXN_OPS_COMPARE_SELECT_U8_RESULT_TILE_H

// 8-bit crouton results made from fp16 tiles: one 8-bit tile (8 columns) takes the results of two fp16
// tiles (columns w .. w + 3 and w + 4 .. w + 7). A result tile that ends inside the output's 8 columns
// gets the output's own bytes of the columns past the result back before it is stored, so that nothing
// outside the result's columns changes.

#include <cstring>

#include "common/crouton_desc.h"

namespace kxn::ops {

template <typename O>
void keep_columns(const O &out, unsigned field, unsigned char *tile, unsigned char *scratch, unsigned n, unsigned h,
                  unsigned w, int d, unsigned valid, unsigned rows) {
    const auto *own = static_cast<const unsigned char *>(out.read_tile(field | 0x20u, scratch, n, h, w, d));
    for (unsigned r = 0; r < rows; ++r)
        std::memcpy(tile + crouton_offset(1, r, valid, 0), own + crouton_offset(1, r, valid, 0), 32 * (8 - valid));
}

} // namespace kxn::ops

#endif
