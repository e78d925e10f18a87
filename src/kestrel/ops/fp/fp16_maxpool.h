#ifndef KXN_OPS_FP_FP16_MAXPOOL_H
#define KXN_OPS_FP_FP16_MAXPOOL_H

// fp16 crouton max pooling (main memory and TCM), defined with its operators.

#include <cstdint>

#include "kxn/shape_tensor.h"

namespace kxn::fp16_maxpool {

template <typename Ttype>
int fp16_maxpool_opt(Ttype &out, const Ttype &in, const TensorShape<4> &window, const TensorShape<4> &stride);

// How a prepared graph cuts one pool into bands of output rows for threads that run at the same time: band
// k of n takes output rows [out_first, out_first + out_rows), the rows dealt as evenly as whole rows allow,
// and reads input rows [in_first, in_first + in_rows) of an input of in_h rows. A band's output tensor starts
// at row out_first % 8 of its first block row; the operator writes only the band's rows, each its own bytes
// of the blocks, so bands that share a block row never write the same bytes.
struct Band {
    std::uint32_t out_first, out_rows, in_first, in_rows;
};
Band band(std::uint32_t out_h, std::uint32_t in_h, std::uint32_t wh, std::uint32_t sh, std::uint32_t n,
          std::uint32_t k);

// The same cut in whole output blocks (8 rows x 4 columns), so that no two parts write one block: part k of n
// takes the blocks [k T / n, (k + 1) T / n) of the T blocks in the order block row, block column, as at most
// three rectangles (the end of one block row, whole block rows, the start of another), each with the input
// region its windows read (clipped to the input). Returns the number of rectangles written to t.
struct Tile {
    std::uint32_t out_row, out_rows, out_col, out_cols;
    std::uint32_t in_row, in_rows, in_col, in_cols;
};
unsigned tiles(std::uint32_t out_h, std::uint32_t out_w, std::uint32_t in_h, std::uint32_t in_w, std::uint32_t wh,
               std::uint32_t ww, std::uint32_t sh, std::uint32_t sw, std::uint32_t n, std::uint32_t k, Tile *t);

} // namespace kxn::fp16_maxpool

#endif
