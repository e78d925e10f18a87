// Scalar reference of the block-zap kernel: each byte decided on its own.

#include "blockzap/blockzap.h"
#include "common/crouton_desc.h"

namespace kxn::ref {

void blockzap_normal_inplace_LR(const std::uint32_t *block_offsets, std::uint32_t count, std::uint32_t lane_select,
                                unsigned char *masked_half, unsigned char *other_half,
                                const unsigned char *lane_pattern, const unsigned char *fill) {
    for (std::uint32_t b = 0; b < count; ++b) {
        const std::uint32_t off = block_offsets[b];
        // The other half and the masked half are written row by row; the vector kernel writes all
        // eight rows of one before the other. The results agree as long as the two regions do not
        // overlap.
        for (unsigned r = 0; r < 8; ++r) {
            if (other_half != nullptr)
                for (unsigned i = 0; i < 128; ++i)
                    other_half[off + r * kxn::crouton_row_pitch(1) + i] = fill[i];
            for (unsigned i = 0; i < 128; ++i) {
                // One shared bit is enough to select a lane. With lane_select 0x0000FF00, only
                // lanes 1, 5, 9 and so on can be selected.
                const unsigned select = (lane_select >> (8 * (i % 4))) & 0xFFu;
                if ((lane_pattern[i] & select) != 0) masked_half[off + r * kxn::crouton_row_pitch(1) + i] = fill[i];
            }
        }
    }
}

} // namespace kxn::ref
