#ifndef KXN_LAYOUT_FLAT_H
#define KXN_LAYOUT_FLAT_H

// Flat layouts: one contiguous block in row-major order, the last dim innermost, no padding and no
// blocking. Addressing uses the current dims, so a dynamic tensor whose current dims are below its max
// dims keeps its valid elements packed at the start of the block.

#include <cstddef>

#include "kxn/layout_traits.h"

namespace Ldefs {

template <unsigned N, unsigned E> struct FlatLayout {
    static constexpr Family family = Family::Flat;
    static constexpr unsigned Rank = N;
    static constexpr unsigned elem_bytes = E;
    static constexpr bool from_output_def = true;
    // Only the rank-4 layouts of 1, 2 and 4 bytes have tile methods; the 5-D and 6-D ones have no checksum.
    static constexpr unsigned tile_bits = (N == 4 && E <= 4) ? 0x10u | E : 0u;
    static constexpr bool has_checksum = N == 4;

    // Element index of coords over the current dims; dims[0] does not enter it.
    static std::size_t index(const unsigned *dims, const long *c) {
        std::size_t i = static_cast<std::size_t>(c[0]);
        for (unsigned k = 1; k < N; ++k)
            i = i * dims[k] + static_cast<std::size_t>(c[k]);
        return i;
    }
};

struct Flat_8 : FlatLayout<4, 1> {
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:yfB LayoutTensor<Ldefs::Flat_8>";
};
struct Flat5D_8 : FlatLayout<5, 1> {
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:yf5B LayoutTensor<Ldefs::Flat5D_8>";
};
struct Flat_16 : FlatLayout<4, 2> {
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:yfH LayoutTensor<Ldefs::Flat_16>";
};
struct Flat5D_16 : FlatLayout<5, 2> {
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:yf5H LayoutTensor<Ldefs::Flat5D_16>";
};
struct Flat_32 : FlatLayout<4, 4> {
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:yfI LayoutTensor<Ldefs::Flat_32>";
};
struct Flat5D_32 : FlatLayout<5, 4> {
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:yf5I LayoutTensor<Ldefs::Flat5D_32>";
};
struct Flat6D_32 : FlatLayout<6, 4> {
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:yf6I LayoutTensor<Ldefs::Flat6D_32>";
};
struct Flat_64 : FlatLayout<4, 8> {
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:yfL LayoutTensor<Ldefs::Flat_64>";
};

} // namespace Ldefs

#endif
