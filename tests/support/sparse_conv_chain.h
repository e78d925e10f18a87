#ifndef TESTS_SUPPORT_SPARSE_CONV_CHAIN_H
#define TESTS_SUPPORT_SPARSE_CONV_CHAIN_H

// The whole sparse-convolution chain as one composed graph: coordinates and features in (floats, the
// coordinates exact), keys, the point table, the output sites (a strided convolution's own table, or the
// point table for a submanifold one), the Bloom filter, the neighbour offsets, the features in slot order,
// the 16-bit convolution with a 3x3x3 kernel, the narrowing and the scatter back to a dense grid, out as
// floats. The end-to-end test and the benchmark run the same graph; the test also ends it in one tap's gather.

#include <cstdint>
#include <vector>

#include "support/graph_writer.h"

namespace fx::sparse {

struct ChainSpec {
    std::uint32_t Z, Y, X; // the cloud's grid
    std::uint32_t CI, OC;  // channels in and out
    std::uint32_t points;  // P
    std::uint32_t slots;   // of each table, a power of two above P
    std::uint32_t bloom_words;
    bool submanifold;
    std::int32_t stride, pad;
    std::uint32_t OZ, OY, OX; // the output grid
    float in_scale, w_scale, out_scale;
    std::int32_t in_offset, w_offset; // the output's zero point is 0
    // From 0: the graph ends instead in one tap's neighbour rows (GenConvOffsetsSplit for tap (t / 9, t / 3 % 3,
    // t % 3), then SparseConvDataAlignLTGE128), slots by CI, out as floats.
    std::int32_t gather_tap = -1;
};

// weights: [3, 3, 3, CI, OC] codes; bias: OC starting codes.
fx::graph::WordStream sparse_conv_chain(const ChainSpec &c, const std::vector<std::uint8_t> &weights,
                                        const std::vector<std::uint8_t> &bias);

} // namespace fx::sparse

#endif
