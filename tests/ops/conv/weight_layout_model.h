#ifndef TESTS_OPS_CONV_WEIGHT_LAYOUT_MODEL_H
#define TESTS_OPS_CONV_WEIGHT_LAYOUT_MODEL_H

// The suites of the compressed-weight operators: where the weight layouts store element (h, w, i, o), from
// their element formulas, and the codebook encoding of 1x1 weights as its formats describe it (std::set for
// the rows, each position's bits placed one by one), for fixtures and expected values.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace wmodel {

enum class Layout { block, shuffled, packed };

struct Dims4 {
    std::uint32_t h, w, din, dout;
    std::size_t count() const { return std::size_t{h} * w * din * dout; }
};

// Byte (element, for fp16 halve the group sizes by passing elements of 2) of (y, x, i, o).
inline std::size_t stored_at(Layout l, const Dims4 &d, std::uint32_t y, std::uint32_t x, std::uint32_t i,
                             std::uint32_t o) {
    const std::size_t tap = std::size_t{y} * d.w + x, taps = std::size_t{d.h} * d.w;
    const std::size_t in_block = ((i % 32) / 4) * 128 + (o % 32) * 4 + i % 4;
    switch (l) {
    case Layout::block:
        return ((std::size_t{o / 32} * (d.din / 32) + i / 32) * taps + tap) * 1024 + in_block;
    case Layout::shuffled:
        return ((std::size_t{i / 32} * (d.dout / 32) + o / 32) * taps + tap) * 1024 + in_block;
    case Layout::packed:
        break;
    }
    return ((std::size_t{o / 32} * taps + tap) * (d.din / 4) + i / 4) * 128 + (o % 32) * 4 + i % 4;
}

// The tester's element data ([h][w][i][o], o fastest) of a tensor whose storage should be `image`.
template <typename T = std::int8_t>
std::vector<T> elements_of(Layout l, const Dims4 &d, const std::vector<std::uint8_t> &image) {
    std::vector<T> e(d.count());
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < d.h; ++y)
        for (std::uint32_t x = 0; x < d.w; ++x)
            for (std::uint32_t i = 0; i < d.din; ++i)
                for (std::uint32_t o = 0; o < d.dout; ++o)
                    e[n++] = static_cast<T>(image[stored_at(l, d, y, x, i, o)]);
    return e;
}

// The pair of 1x1 weights (i, o) and (i + 1, o), i even, the even channel in the low byte.
inline std::uint16_t pair_value(const std::vector<std::int8_t> &w, std::uint32_t dout, std::uint32_t i,
                                std::uint32_t o) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(w[std::size_t{i} * dout + o]) |
                                      static_cast<std::uint8_t>(w[std::size_t{i + 1} * dout + o]) << 8);
}

struct Blocks {
    std::uint32_t din, dout, bi, bo;
    std::uint32_t ni() const { return din / bi; }
    std::uint32_t no() const { return dout / bo; }
    std::size_t row(bool packed, std::uint32_t i, std::uint32_t o) const {
        return packed ? i / bi + std::size_t{o / bo} * ni() : o / bo + std::size_t{i / bi} * no();
    }
};

// Codebook rows of 65 entries in the layout's row order: the distinct pairs ascending (64 kept), the count.
inline std::vector<std::uint16_t> codebook(bool packed, const Blocks &s, const std::vector<std::int8_t> &w) {
    std::vector<std::set<std::uint16_t>> sets(std::size_t{s.ni()} * s.no());
    for (std::uint32_t i = 0; i < s.din; i += 2)
        for (std::uint32_t o = 0; o < s.dout; ++o)
            sets[s.row(packed, i, o)].insert(pair_value(w, s.dout, i, o));
    std::vector<std::uint16_t> rows(sets.size() * 65, 0);
    for (std::size_t r = 0; r < sets.size(); ++r) {
        std::size_t k = 0;
        for (std::uint16_t v : sets[r])
            if (k < 64) rows[r * 65 + k++] = v;
        rows[r * 65 + 64] = static_cast<std::uint16_t>(sets[r].size());
    }
    return rows;
}

// The three planes of 512 positions, each bit put where its position's bits belong.
inline std::vector<std::uint8_t> planes(const std::vector<std::uint8_t> &pos) {
    std::vector<std::uint8_t> out(384, 0);
    for (std::uint32_t n = 0; n < 512; ++n) {
        const std::uint32_t s = n / 128, k = n % 128, j = k < 64 ? 2 * k : 2 * (k - 64) + 1, p = pos[n];
        for (std::uint32_t bit = 0; bit < 2; ++bit)
            if (p >> bit & 1) out[j] |= std::uint8_t(1u << (2 * s + bit));
        const std::uint32_t plane = s < 2 ? 128 : 256, b = j % 4, first = 8 * b + (s % 2 == 0 ? 2 : 6);
        for (std::uint32_t bit = 2; bit < 6; ++bit)
            if (p >> bit & 1) {
                const std::uint32_t at = (first + bit - 2) % 32; // bit of word j / 4
                out[plane + 4 * (j / 4) + at / 8] |= std::uint8_t(1u << (at % 8));
            }
    }
    return out;
}

} // namespace wmodel

#endif
