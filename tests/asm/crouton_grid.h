#ifndef TESTS_ASM_CROUTON_GRID_H
#define TESTS_ASM_CROUTON_GRID_H

// Crouton batches with their block table for the block-moving kernel suites: H / 8 block rows, W / BW block
// columns, D / 32 depth blocks per batch, every byte drawn at random so that a kernel's writes and the
// bytes it leaves both show.

#include <cstddef>
#include <random>
#include <vector>

#include "crouton/crouton.h"

namespace kernel_test {

struct Grid {
    unsigned H, W, D, bw;
    unsigned batches;
    std::vector<unsigned char> bytes;
    std::vector<void *> tab;
    Grid(unsigned b, unsigned h, unsigned w, unsigned d, unsigned es, std::mt19937 &rng)
        : H((h + 7) / 8 * 8), W((w + (es == 1 ? 7 : 3)) / (es == 1 ? 8 : 4) * (es == 1 ? 8 : 4)), D((d + 31) / 32 * 32),
          bw(es == 1 ? 8 : 4), batches(b) {
        const std::size_t blocks = std::size_t(b) * (H / 8) * (W / bw) * (D / 32);
        bytes.resize(blocks * 2048);
        for (auto &x : bytes)
            x = static_cast<unsigned char>(rng());
        for (std::size_t k = 0; k < blocks; ++k)
            tab.push_back(bytes.data() + k * 2048);
    }
    Grid(const Grid &g) : H(g.H), W(g.W), D(g.D), bw(g.bw), batches(g.batches), bytes(g.bytes) {
        for (std::size_t k = 0; k < g.tab.size(); ++k)
            tab.push_back(bytes.data() + k * 2048);
    }
    std::size_t batch_blocks() const { return std::size_t(H / 8) * (W / bw) * (D / 32); }
    kxn::crouton_desc desc(unsigned batch, unsigned w, unsigned h, unsigned d) const {
        return {tab.data() + batch * batch_blocks(), D / 32, (W / bw) * (D / 32), w, h, d};
    }
    // The byte offset of element (b, y, x, c) in the grid, by the block addressing.
    std::size_t at(unsigned b, unsigned y, unsigned x, unsigned c, unsigned es) const {
        const std::size_t block =
            b * batch_blocks() + (y / 8) * std::size_t(W / bw) * (D / 32) + (x / bw) * std::size_t(D / 32) + c / 32;
        const unsigned i =
            es == 1 ? (y % 8) * 256 + (x % 8) * 32 + c % 32 : (y % 8) * 128 + ((x / 2) % 2) * 64 + (c % 32) * 2 + x % 2;
        return block * 2048 + std::size_t{i} * es;
    }
};

// The index of the first byte where two grids differ, or their size.
inline std::size_t first_difference(const Grid &a, const Grid &b) {
    std::size_t k = 0;
    while (k < a.bytes.size() && k < b.bytes.size() && a.bytes[k] == b.bytes[k])
        ++k;
    return k;
}

} // namespace kernel_test

#endif
