#ifndef KXN_ASM_D2S_WALK_H
#define KXN_ASM_D2S_WALK_H

// Where a pixel's 32-channel run lies in a crouton batch, for the space-move kernels of every target.

#include <cstdint>
#include <type_traits>

#include "crouton/crouton.h"

namespace kxn::d2s_walk {

template <unsigned ES> constexpr unsigned kBW = ES == 1 ? 8 : 4;

// The first element of the run of pixel (y, x) in depth block db, sub-block offset extra entries.
template <unsigned ES>
inline auto *run_at(const kxn::crouton_desc &d, std::uint64_t extra, unsigned y, unsigned x, unsigned db) {
    using E = std::conditional_t<ES == 1, std::uint8_t, std::uint16_t>;
    E *b = static_cast<E *>(
        d.blocktab[extra + (y / 8) * std::uint64_t{d.row_blocks} + (x / kBW<ES>)*std::uint64_t{d.depth_blocks} + db]);
    if constexpr (ES == 1)
        return b + (y % 8) * 256 + (x % 8) * 32;
    else
        return b + (y % 8) * 128 + ((x / 2) % 2) * 64 + (x % 2);
}

} // namespace kxn::d2s_walk

#endif
