#ifndef TESTS_SUPPORT_SHUFFLED_WEIGHT_WRITER_H
#define TESTS_SUPPORT_SHUFFLED_WEIGHT_WRITER_H

// The shuffled weight layout from a dense I x O matrix of bytes (H = W = 1): block (i / 32, o / 32) at
// block index (i / 32) (O / 32) + o / 32, byte ((i % 32) / 4) 128 + (o % 32) 4 + i % 4 inside its 1024
// bytes. I and O are multiples of 32.

#include <cstdint>
#include <vector>

namespace fx::op {

std::vector<std::uint8_t> shuffled_weights(const std::vector<std::uint8_t> &dense, std::uint32_t in, std::uint32_t out);

} // namespace fx::op

#endif
