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
    std::uint32_t first_row, rows;            // of the whole pool's output
    std::uint32_t first_depth = 0, depth = 0; // its channels; both 0 in a slice built by hand: all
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
    std::vector<PoolSlice> slices(std::uint32_t rows_per_slice) const { return slices(rows_per_slice, in[3]); }
    // The same bands each cut into groups of depth_per_slice channels (the last may hold fewer), the groups
    // of one band in order before the next band: more, smaller slices for threads that take them in turn.
    std::vector<PoolSlice> slices(std::uint32_t rows_per_slice, std::uint32_t depth_per_slice) const {
        std::vector<PoolSlice> v;
        const auto p = padded();
        const std::uint32_t oh = out()[1];
        for (std::uint32_t r = 0; r < oh; r += rows_per_slice) {
            const std::uint32_t n = std::min(rows_per_slice, oh - r);
            // A depth of 0 still makes one slice per band.
            for (std::uint32_t d = 0;;) {
                const std::uint32_t nd = std::min(std::max(depth_per_slice, 1u), p[3] - d);
                v.push_back({{0, r * sh, 0, d}, {p[0], (n - 1) * sh + wh, p[2], nd}, r, n, d, nd});
                d += nd;
                if (nd == 0 || d >= p[3]) break;
            }
        }
        return v;
    }
};

// How a prepared graph cuts one pool into bands of output rows for threads that run at the same time: band
// k of n takes output rows [out_first, out_first + out_rows), the rows dealt as evenly as whole rows allow,
// and reads input rows [in_first, in_first + in_rows) of an input of in_h rows. A band's output tensor starts
// at row out_first % 8 of its first block row; the operator writes only the band's rows, each its own bytes
// of the blocks, so bands that share a block row never write the same bytes.
struct Band {
    std::uint32_t out_first, out_rows, in_first, in_rows;
};
inline Band band(std::uint32_t out_h, std::uint32_t in_h, std::uint32_t wh, std::uint32_t sh, std::uint32_t n,
                 std::uint32_t k) {
    Band b{};
    if (n == 0 || k >= n) return b;
    const auto row = [&](std::uint32_t j) { return static_cast<std::uint32_t>(std::uint64_t{out_h} * j / n); };
    b.out_first = row(k);
    b.out_rows = row(k + 1) - b.out_first;
    const std::uint64_t first = std::uint64_t{b.out_first} * sh;
    if (b.out_rows == 0 || first >= in_h) return {b.out_first, b.out_rows, 0, 0};
    b.in_first = static_cast<std::uint32_t>(first);
    b.in_rows =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{b.out_rows - 1} * sh + wh, in_h - first));
    return b;
}

// The same cut in whole output blocks (8 rows x 4 columns), so that no two parts write one block: part k of n
// takes the blocks [k T / n, (k + 1) T / n) of the T blocks in the order block row, block column, as at most
// three rectangles (the end of one block row, whole block rows, the start of another), each with the input
// region its windows read (clipped to the input). Returns the number of rectangles written to t.
struct Tile {
    std::uint32_t out_row, out_rows, out_col, out_cols;
    std::uint32_t in_row, in_rows, in_col, in_cols;
};
inline unsigned tiles(std::uint32_t out_h, std::uint32_t out_w, std::uint32_t in_h, std::uint32_t in_w,
                      std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw, std::uint32_t n,
                      std::uint32_t k, Tile *t) {
    if (n == 0 || k >= n || out_h == 0 || out_w == 0) return 0;
    const std::uint64_t rows = (std::uint64_t{out_h} + 7) / 8, cols = (std::uint64_t{out_w} + 3) / 4;
    const std::uint64_t total = rows * cols, lo = total * k / n, hi = total * (k + 1) / n;
    const auto span = [](std::uint64_t first, std::uint64_t count, std::uint64_t step, std::uint64_t win,
                         std::uint64_t limit, std::uint32_t &at, std::uint32_t &len) {
        const std::uint64_t a = first * step;
        at = static_cast<std::uint32_t>(std::min(a, limit));
        len = a >= limit ? 0 : static_cast<std::uint32_t>(std::min((count - 1) * step + win, limit - a));
    };
    unsigned m = 0;
    for (std::uint64_t u = lo; u < hi;) {
        const std::uint64_t br = u / cols, c0 = u % cols;
        // From u: the rest of its block row, or every whole block row up to the block row hi ends in.
        const std::uint64_t br_end = c0 == 0 && hi - u >= cols ? br + (hi - u) / cols : br + 1;
        const std::uint64_t c1 = br_end > br + 1 ? cols : std::min(cols, c0 + (hi - u));
        Tile &x = t[m++];
        x.out_row = static_cast<std::uint32_t>(8 * br);
        x.out_rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(8 * br_end, out_h) - 8 * br);
        x.out_col = static_cast<std::uint32_t>(4 * c0);
        x.out_cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(4 * c1, out_w) - 4 * c0);
        span(x.out_row, x.out_rows, sh, wh, in_h, x.in_row, x.in_rows);
        span(x.out_col, x.out_cols, sw, ww, in_w, x.in_col, x.in_cols);
        u = br_end > br + 1 ? br_end * cols : br * cols + c1;
    }
    return m;
}

} // namespace fx

#endif
