#ifndef TESTS_ASM_CROUTON_BLOCKS_H
#define TESTS_ASM_CROUTON_BLOCKS_H

// Crouton blocks for kernel tests: a table of 2048-byte blocks for valid extents (b, h, w, d) and elements of
// 1, 2 or 4 bytes, with the view the kernels take.

#include <cstdint>
#include <random>
#include <vector>

#include "crouton/crouton.h"

namespace kernel_test {

// A crouton of valid extents d (pad offsets 0), blocks 128-byte aligned, every byte random or `fill`.
struct Blocks {
    std::vector<std::uint8_t> bytes;
    std::vector<void *> table;
    kxn::crouton_desc view{};
    std::uint32_t batch_blocks = 0;
    Blocks(const std::vector<std::uint32_t> &d, unsigned elem, std::mt19937 &rng, int fill) {
        const unsigned bw = elem == 1   ? 8
                            : elem == 2 ? 4
                                        : 2,
                       hb = (d[1] + 7) / 8, wb = (d[2] + bw - 1) / bw, db = (d[3] + 31) / 32;
        batch_blocks = hb * wb * db;
        const std::size_t blocks = std::size_t(d[0]) * batch_blocks;
        bytes.resize(blocks * 2048 + 128);
        auto base = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 127) & ~std::uintptr_t(127);
        for (std::size_t i = 0; i < blocks; ++i)
            table.push_back(reinterpret_cast<void *>(base + i * 2048));
        // Block bytes in table order, whatever the buffer's alignment.
        std::uniform_int_distribution<int> u(0, 255);
        for (void *p : table)
            for (unsigned i = 0; i < 2048; ++i)
                static_cast<std::uint8_t *>(p)[i] = static_cast<std::uint8_t>(fill < 0 ? u(rng) : fill);
        view = {table.data(), db, wb * db, d[2], d[1], d[3]};
    }
    std::vector<std::uint8_t> all() const {
        std::vector<std::uint8_t> v;
        for (void *p : table)
            v.insert(v.end(), static_cast<const std::uint8_t *>(p), static_cast<const std::uint8_t *>(p) + 2048);
        return v;
    }
};

} // namespace kernel_test

#endif
