#ifndef TESTS_SUPPORT_SELECT_MASK_WRITER_H
#define TESTS_SUPPORT_SELECT_MASK_WRITER_H

// The prepared mask of the half-precision constant-mask select, written from the mask bytes: W rows of
// D bytes (W a multiple of 4, D of 32) in 128-byte groups, one per 4 rows and 32 channels, each in the
// element order of an fp16 crouton block row (rows r and r + 1 interleaved channel by channel, then rows
// r + 2 and r + 3), the channel groups of a row group consecutive.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

inline std::vector<std::uint8_t> prepared_select_mask(const std::vector<std::uint8_t> &mask, unsigned W, unsigned D) {
    std::vector<std::uint8_t> out(std::size_t(W) * D);
    for (unsigned w = 0; w < W; ++w)
        for (unsigned c = 0; c < D; ++c) {
            const std::size_t group = std::size_t(w / 4) * (D / 32) + c / 32;
            // The fp16 in-block element index of column w % 4, channel c % 32 in one row.
            const unsigned col = w % 4, pos = (col / 2) * 64 + (c % 32) * 2 + col % 2;
            out[group * 128 + pos] = mask[std::size_t(w) * D + c];
        }
    return out;
}

} // namespace fx

#endif
