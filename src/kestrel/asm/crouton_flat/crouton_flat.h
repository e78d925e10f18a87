#ifndef KXN_ASM_CROUTON_FLAT_H
#define KXN_ASM_CROUTON_FLAT_H

// Crouton blocks to flat rows: one batch of a crouton tensor's region copied into (h, w, d) rows of a flat
// buffer. The region is described by its first block (a position in the tensor's block table) and the
// table's geometry; its element (h, w, d) lives in the block
//     first[(h / BH) * row_blocks + (w / BW) * depth_blocks + d / 32]
// at the layout's in-block place, and lands at dst + h * row_pitch + (w * depth + d) * element size, so
// each destination row holds width * depth elements back to back.
//
// 8-bit blocks hold BH rows of 2048 / BH bytes, BW = 64 / BH columns of 32 channels (BH = 8: the plain
// crouton, BH = 2: the wide one). 16-bit blocks are 8 rows of 4 columns, columns paired and each pair
// interleaved channel by channel: element (w, d) of a row at index 64 (w / 2 mod 2) + 2 d + (w mod 2).
//
// Nothing outside the region's elements is read and nothing outside its rows is written. Each fast form
// has a scalar reference in the ref namespace with the same contract.

#include <cstddef>
#include <cstdint>

namespace kxn {

// Where one batch of a crouton region starts and how its block table is laid out.
struct CroutonDesc {
    void *const *blocks;        // the block-table entry of the region's first block
    std::uint32_t depth_blocks; // D / 32 of the padded tensor
    std::uint32_t row_blocks;   // blocks per block row: (W / BW) * (D / 32)
    std::uint32_t width;        // of the region
    std::uint32_t height;
    std::uint32_t depth;
};

// block_height is BH: a power of two from 1 to 64; any other value copies nothing. row_pitch in bytes.
void convert_from_crouton_b(void *dst, const CroutonDesc &desc, unsigned block_height, std::size_t row_pitch);
// row_pitch in elements.
void convert_from_crouton_h(void *dst, const CroutonDesc &desc, std::size_t row_pitch);

namespace ref {
void convert_from_crouton_b(void *dst, const CroutonDesc &desc, unsigned block_height, std::size_t row_pitch);
void convert_from_crouton_h(void *dst, const CroutonDesc &desc, std::size_t row_pitch);
} // namespace ref

} // namespace kxn

#endif
