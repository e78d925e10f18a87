#ifndef KXN_OPS_SHARED_CROUTON_GRID_H
#define KXN_OPS_SHARED_CROUTON_GRID_H

// Whether a block kernel can run on crouton operands: it walks block tables by index, so it may only be
// given operands whose blocks hold the elements it assumes. Every other shape goes to a tile loop, which
// reads each operand through its own tile operations.

#include <algorithm>
#include <cstdint>

namespace kxn::ops {

// Block k of x holds the coordinates block k of y does: the same stored dims and padding.
template <typename X, typename Y> bool same_placement(const X &x, const Y &y) {
    for (unsigned k = 0; k < 4; ++k)
        if (x.shape_ptr->padded_dims[k] != y.shape_ptr->padded_dims[k] ||
            x.shape_ptr->pad_offsets[k] != y.shape_ptr->pad_offsets[k])
            return false;
    return true;
}

// x and y have one grid: placed alike, with the same current dims and as many blocks, so that a kernel
// streaming one table streams the other over the same elements.
template <typename X, typename Y> bool same_grid(const X &x, const Y &y) {
    if (!same_placement(x, y)) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (x.dim(k) != y.dim(k)) return false;
    return x.blocktab_len() == y.blocktab_len();
}

// The height an 8-bit block kernel is given for out: with height 1 it computes row 0 of each block only,
// which holds the valid row only when the valid region starts on a block row.
template <typename T> std::uint32_t block_kernel_height(const T &out) {
    return out.shape_ptr->pad_offsets[1] % 8 == 0 ? out.dim(1) : 8u;
}

// Vectors per block that the row-limited block kernels compute for out: two per valid row from the block's
// first row, or all 16 when the grid's rows start inside a block (its valid rows are not the first ones).
template <typename T> std::int32_t row_vectors(const T &out) {
    const unsigned h = out.dim(1);
    if (out.shape_ptr->pad_offsets[1] % 8 != 0) return 16;
    return h >= 8 ? 16 : static_cast<std::int32_t>(2 * h);
}

// The valid region of an 8-bit crouton grid whose region starts at its first block's origin (dims B x H x W x D,
// the grid hb_n x wb_n x db_n blocks per batch), walked by places: a place is a block column of a block row of a
// batch with all its depth blocks, the unit in which the element-wise operators, the softmax and the moves of a
// row of tokens deal a grid, so that their runs of places meet the same blocks.
struct PlaceWalk {
    std::uint64_t H, W, D, hb_n, wb_n, db_n;
    std::uint64_t hv() const { return (H + 7) / 8; }
    std::uint64_t wv() const { return (W + 7) / 8; }
    std::uint64_t dv() const { return (D + 31) / 32; }
    // Calls f(at, b, hb, wb, db, rows, cols, chans) for every block of the places [u0, u1): its table index, its
    // place and depth block, and the rows, columns and channels of it that the region holds.
    template <typename F> void blocks(std::uint64_t u0, std::uint64_t u1, F &&f) const {
        const std::uint64_t hn = hv(), wn = wv(), dn = dv();
        for (std::uint64_t u = u0; u < u1; ++u) {
            const std::uint64_t wb = u % wn, hb = u / wn % hn, b = u / (wn * hn);
            const std::uint64_t rows = std::min<std::uint64_t>(8, H - 8 * hb),
                                cols = std::min<std::uint64_t>(8, W - 8 * wb);
            for (std::uint64_t db = 0; db < dn; ++db)
                f(((b * hb_n + hb) * wb_n + wb) * db_n + db, b, hb, wb, db, rows, cols,
                  std::min<std::uint64_t>(32, D - 32 * db));
        }
    }
};

// Channel chunks of 32 that a depth fills.
inline std::uint32_t depth_chunks(unsigned depth) {
    return static_cast<std::uint32_t>((std::uint64_t(depth) + 31) / 32);
}

// y is a depth-only operand of out: one unpadded position (1x1x1 by out's depth) whose block j holds
// channels 32 j .. 32 j + 31 for every chunk j of out's depth, and out's positions hold exactly those
// chunks (no chunk of out without a block of y, no block of y past out's chunks).
template <typename To, typename Ty> bool depth_only_fits(const To &out, const Ty &y) {
    const std::uint64_t c = depth_chunks(out.dim(3));
    if (c == 0 || out.shape_ptr->padded_dims[3] != 32 * c || y.shape_ptr->padded_dims[3] != 32 * c) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (y.shape_ptr->pad_offsets[k] != 0) return false;
    return y.dim(0) == 1 && y.dim(1) == 1 && y.dim(2) == 1 && y.dim(3) == out.dim(3) && y.blocktab_len() >= c;
}

// y has one channel per position of out: out's grid in batch, rows and columns, one unpadded chunk deep,
// so that block g of y is position group g of out, whose chunks are out's blocks g c .. g c + c - 1.
template <typename To, typename Ty> bool one_channel_fits(const To &out, const Ty &y) {
    const std::uint64_t c = depth_chunks(out.dim(3));
    if (c == 0 || out.shape_ptr->padded_dims[3] != 32 * c || y.shape_ptr->padded_dims[3] != 32 ||
        y.shape_ptr->pad_offsets[3] != 0 || y.dim(3) != 1 || std::uint64_t(y.blocktab_len()) * c != out.blocktab_len())
        return false;
    for (unsigned k = 0; k < 3; ++k)
        if (y.shape_ptr->padded_dims[k] != out.shape_ptr->padded_dims[k] ||
            y.shape_ptr->pad_offsets[k] != out.shape_ptr->pad_offsets[k] || y.dim(k) != out.dim(k))
            return false;
    return true;
}

} // namespace kxn::ops

#endif
