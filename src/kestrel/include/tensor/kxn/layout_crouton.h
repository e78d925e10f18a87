#ifndef KXN_LAYOUT_CROUTON_H
#define KXN_LAYOUT_CROUTON_H

// Crouton layouts: rank-4 (b, h, w, d) tensors stored in 2048-byte blocks reached through a block table.
// A block covers one batch index, BH rows, BW columns and 32 channels in a fixed in-block order; blocks
// are placed one by one by the graph's allocator, so the table is the only way to them. These formulas
// are shared with the operators, the memory planner and the kernels: every address must come out the
// same everywhere.

#include "common/crouton_desc.h"
#include "kxn/layout_traits.h"

namespace Ldefs {

template <unsigned E, unsigned BH_, unsigned BW_> struct CroutonLayout {
    static constexpr Family family = Family::Crouton;
    static constexpr unsigned Rank = 4;
    static constexpr unsigned elem_bytes = E;
    static constexpr unsigned BH = BH_;
    static constexpr unsigned BW = BW_;
    static constexpr unsigned block_bytes = 2048;
    static constexpr unsigned block_elems = block_bytes / E;
    static constexpr bool from_output_def = true;
    static constexpr unsigned tile_bits = 0;
    static constexpr bool has_checksum = true;
    // An output description's dims are rounded up to whole blocks.
    static constexpr unsigned round[4] = {1, BH, BW, 32};

    static_assert(BH * BW * 32 * E == block_bytes, "a block holds BH x BW x 32 elements");
    static_assert((BH & (BH - 1)) == 0 && (BW & (BW - 1)) == 0, "block sides are powers of two");
};

struct Crouton_8 : CroutonLayout<1, 8, 8> {
    static constexpr unsigned tile_bits = 0x31;
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:ycB LayoutTensor<Ldefs::Crouton_8>";
    static constexpr unsigned in_block(unsigned h, unsigned w, unsigned d) { return kxn::crouton_offset(1, h, w, d); }
};
// Two neighbouring columns interleaved channel by channel.
struct Crouton_16 : CroutonLayout<2, 8, 4> {
    static constexpr unsigned tile_bits = 0x32;
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:ycH LayoutTensor<Ldefs::Crouton_16>";
    static constexpr unsigned in_block(unsigned h, unsigned w, unsigned d) { return kxn::crouton_offset(2, h, w, d); }
};
struct Crouton_32 : CroutonLayout<4, 8, 2> {
    static constexpr unsigned tile_bits = 0x34;
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:ycI LayoutTensor<Ldefs::Crouton_32>";
    static constexpr unsigned in_block(unsigned h, unsigned w, unsigned d) { return kxn::crouton_offset(4, h, w, d); }
};
// Four neighbouring columns interleaved.
struct Crouton4x1_8 : CroutonLayout<1, 8, 8> {
    static constexpr unsigned in_block(unsigned h, unsigned w, unsigned d) {
        return (h & 7) * 256 + ((w >> 2) & 1) * 128 + (d & 31) * 4 + (w & 3);
    }
};
// A 2 x 2 patch of (row, column) interleaved per channel.
struct Crouton2x2_8 : CroutonLayout<1, 8, 8> {
    static constexpr unsigned in_block(unsigned h, unsigned w, unsigned d) {
        return ((h >> 1) & 3) * 512 + ((w >> 1) & 3) * 128 + (d & 31) * 4 + (h & 1) * 2 + (w & 1);
    }
};
// The wide layouts keep two rows per block.
struct WideCrouton_8 : CroutonLayout<1, 2, 32> {
    static constexpr unsigned in_block(unsigned h, unsigned w, unsigned d) {
        return (h & 1) * 1024 + (w & 31) * 32 + (d & 31);
    }
};
struct WideCrouton_32 : CroutonLayout<4, 2, 8> {
    static constexpr unsigned in_block(unsigned h, unsigned w, unsigned d) {
        return (h & 1) * 256 + (w & 7) * 32 + (d & 31);
    }
};
struct WideCrouton2x2_8 : CroutonLayout<1, 2, 32> {
    static constexpr unsigned in_block(unsigned h, unsigned w, unsigned d) {
        return ((w >> 1) & 15) * 128 + (d & 31) * 4 + (h & 1) * 2 + (w & 1);
    }
};

} // namespace Ldefs

#endif
