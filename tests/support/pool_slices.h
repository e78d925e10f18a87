#ifndef TESTS_SUPPORT_POOL_SLICES_H
#define TESTS_SUPPORT_POOL_SLICES_H

// Pooling geometry as the graph preparation splits it: a pool of an input of dims (b, h, w, d) with a
// window, a stride and padding before and after, cut along the height into slices of rows_per_slice
// output rows. Each slice receives the whole input and its own start offset and total size (the padded
// region it covers), so that tests state windows and padding and never the shape words themselves.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace fx {

struct PoolSlice {
    std::array<std::uint32_t, 4> start, total;
    std::uint32_t first_row, rows; // of the whole pool's output
};

struct PoolGeometry {
    std::array<std::uint32_t, 4> in;
    std::uint32_t wh, ww, sh, sw;
    std::array<std::uint32_t, 4> before, after;

    // The whole pool's padded size and output dims.
    std::array<std::uint32_t, 4> padded() const {
        return {in[0], in[1] + before[1] + after[1], in[2] + before[2] + after[2], in[3]};
    }
    std::array<std::uint32_t, 4> out() const {
        const auto p = padded();
        return {p[0], (p[1] - wh) / sh + 1, (p[2] - ww) / sw + 1, p[3]};
    }
    // The slices of rows_per_slice output rows (the last may hold fewer), top to bottom.
    std::vector<PoolSlice> slices(std::uint32_t rows_per_slice) const {
        std::vector<PoolSlice> v;
        const auto p = padded();
        const std::uint32_t oh = out()[1];
        for (std::uint32_t r = 0; r < oh; r += rows_per_slice) {
            const std::uint32_t n = std::min(rows_per_slice, oh - r);
            v.push_back({{0, r * sh, 0, 0}, {p[0], (n - 1) * sh + wh, p[2], p[3]}, r, n});
        }
        return v;
    }
};

} // namespace fx

#endif
