/*
 * Reorders a dense weight matrix into 32 x 32 blocks, interleaving four inputs per output.
 */
#include "support/shuffled_weight_writer.h"

#include <stdexcept>

namespace fx::op {

std::vector<std::uint8_t> shuffled_weights(const std::vector<std::uint8_t> &dense, std::uint32_t in,
                                           std::uint32_t out) {
    if (in % 32 != 0 || out % 32 != 0 || dense.size() != std::size_t{in} * out)
        throw std::invalid_argument("shuffled weights take whole 32 x 32 blocks");
    std::vector<std::uint8_t> s(dense.size());
    for (std::uint32_t i = 0; i < in; ++i)
        for (std::uint32_t o = 0; o < out; ++o) {
            // With in = out = 64, i = 37 and o = 34 fall in block 3, at byte 3072 + 128 + 8 + 1 =
            // 3209.
            const std::size_t block = std::size_t{i / 32} * (out / 32) + o / 32;
            s[block * 1024 + ((i % 32) / 4) * 128 + (o % 32) * 4 + i % 4] = dense[std::size_t{i} * out + o];
        }
    return s;
}

} // namespace fx::op
