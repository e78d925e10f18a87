#ifndef KXN_ASM_POOL_REF_ADDR_H
#define KXN_ASM_POOL_REF_ADDR_H

// The pooling references' element address: element (r, c, ch) of depth block db of a view, counted from its
// first block's corner, in 8-bit blocks (BW 8) or 16-bit blocks (BW 4, column pairs interleaved).

#include <cstdint>

#include "common/crouton_desc.h"

namespace kxn::pool_ref {

template <unsigned BW>
const void *element_at(const kxn::crouton_desc &v, std::uint64_t r, std::uint64_t c, std::uint64_t ch,
                       std::uint64_t db) {
    const auto *blk =
        static_cast<const std::uint8_t *>(v.blocktab[(r / 8) * v.row_blocks + (c / BW) * v.depth_blocks + db]);
    constexpr unsigned bytes = BW == 8 ? 1 : 2;
    return blk + bytes * kxn::crouton_offset(bytes, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c),
                                             static_cast<std::uint32_t>(ch));
}

} // namespace kxn::pool_ref

#endif
