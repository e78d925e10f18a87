#ifndef KXN_ASM_BLOCKZAP_H
#define KXN_ASM_BLOCKZAP_H

// The block-zap kernel of the block zapper operator, and its scalar reference.

#include <cstdint>

// Fills, in each listed 2048-byte block (8 rows of 256 bytes), the selected lanes of one 128-byte half
// of every row, and optionally the whole other half. Lane i is selected when
// lane_pattern[i] & byte (i mod 4) of lane_select is not 0. For each block offset o, in order, and each
// row r: when other_half is not null, the 128 fill bytes go to other_half + o + 256r; then the selected
// lanes of fill go to masked_half + o + 256r and the other lanes keep their bytes. lane_pattern and fill
// are 128 bytes each; count is at least 1; regions are 128-byte aligned.
extern "C" void blockzap_normal_inplace_LR(const std::uint32_t *block_offsets, std::uint32_t count,
                                           std::uint32_t lane_select, unsigned char *masked_half,
                                           unsigned char *other_half, const unsigned char *lane_pattern,
                                           const unsigned char *fill);

namespace kxn::ref {
void blockzap_normal_inplace_LR(const std::uint32_t *block_offsets, std::uint32_t count, std::uint32_t lane_select,
                                unsigned char *masked_half, unsigned char *other_half,
                                const unsigned char *lane_pattern, const unsigned char *fill);
} // namespace kxn::ref

#endif
