#ifndef KXN_ASM_RESIZE_FIXED_H
#define KXN_ASM_RESIZE_FIXED_H

// Bilinear resize of crouton tensors by a fixed ratio and phase, one batch per call, in exact integers: per
// output position and channel, the two neighbours on each axis with integer weights whose totals are powers
// of two, one weighted sum and one rounding shift (add half the total product, shift right). An index
// outside the input reads the nearest row or column of the input (clamped to [0, H - 1] and [0, W - 1]).
//
// Descriptors (crouton_desc): the output's gives the block table of its batch, its channel groups, its block
// pointers per block row, and the width Wo and height Ho to produce and the depth; the input's the same of
// its batch with its width W and height H. Row r, column c of either lie in block (r / 8, c / BW) at row
// r % 8, column c % BW (BW = 8 for 8-bit, 4 for 16-bit codes, whose column pairs are interleaved channel by
// channel). Every channel group below the depth is written whole (32 lanes); output rows 0 .. Ho - 1 and
// columns up to the next multiple of BW, so the last block's padding columns take the values the rules give
// there; nothing else is written.
//
// Taps per axis, output index o (R the row argument, C the column argument, both input indices; m and p
// the quotient and remainder of o by the ratio):
//
//   kernel      rows                                     columns                   total  rounding
//   _x2         R + m, R + m + 1: (2 - p, p)             m, m + 1 alike              4    (+2) >> 2
//   _hpc_x2     p = 0: R + m, +1: (1, 3)                 C + ... alike              16    (+8) >> 4
//               p = 1: R + m + 1, +2: (3, 1)
//   _x4         R + m, R + m + 1: (4 - p, p)             m, m + 1 alike             16    (+8) >> 4
//   _hpc_x4     p = 0, 1: R + m, +1: (3, 5), (1, 7)      C + ... alike              64    (+32) >> 6
//               p = 2, 3: R + m + 1, +2: (7, 1), (5, 3)
//   _x8         R + m, R + m + 1: (8 - p, p)             c0 + m, c0 + m + 1 alike   64    (+32) >> 6
//   _xhalf      R + 2o, R + 2o + 1: (1, 1)               2o, 2o + 1: (1, 1)          4    (+2) >> 2
//   _1x1toNxM   row 0                                    column 0                    1    copy
//
// c0 is 0 when C is 0, else 4 for 8-bit codes (the second half of the first block) and 2 for 16-bit codes
// (its second column pair). 16-bit _x2 rounds twice: each row's pair first, (a + b + 1) >> 1, then the two
// rows' results the same way, so a centre of four pixels is (((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1)
// >> 1. A weight of 0 contributes nothing, so a clamped neighbour gives the one-axis form. Unlike the device,
// these kernels take R as a full row index (any block row) for every ratio, clamp both rows of a _xhalf pair,
// and read nothing outside the input's H x W.
//
// The 513-column kernels fix only the width map (resize/resize_513_tables.h: 65 or 128 input columns onto
// 513 output columns, column j of the output being column j of the full map). Rows: the height coordinate
// c(r) = start + r step (32.32; the index its integer part, clamped, the weight the top 15 bits of its
// fraction, 0 at or beyond the last row and below row 0), or for the half-pixel kernel the full map's row
// first_out_row + r, its lower input row less first_in_row (the height start is not read: it is that
// row's coordinate less first_in_row). With 15-bit weights w on both axes and v = p0 (32768 - w) + p1 w:
//   _b_65to513          h = (va (32768 - w) + vb w) >> 15, code = (h + 2^14) >> 15
//   _h_128to513(_hpc)   t = sat32(((vb - va) w 2 + 0x8000) >> 16), s = (va + t + 1) >> 1,
//                       code = sat16((s + 0x2000) >> 14)
// (the blends of the general 16-bit slice body).
//
// The antialiased kernels (_aa_b_xhalf_hpc, _xqtr_hpc, _xEighth_hpc) downscale 8-bit codes by s = 2, 4 or
// 8 with half-pixel centres: output o of an axis blends the T = 2 s input indices first + t (t = 0 .. T - 1,
// each clamped to the input) with first = R + s o - s + 1 (rows; C for columns), R = C = 0 for the half
// kernel, whose window follows from the output index alone. The weights are bytes, read in address order:
// T per output row (row r's at r T) and T per output column (column j's at j T), so the half kernel reads 16
// bytes per 4 output columns and 4 per row. Per channel, h_t = sum over u of wcol[u] x in(row t, column u)
// and code = ((sum over t of wrow[t] x h_t) >> 8) >> 8, both shifts truncating, saturated to 255: weights
// summing to 256 on each axis give unit gain. Sums are exact in 32 bits.
//
// Weighted sums stay below 2^16 for 8-bit codes (64 x 255) and below 2^23 for 16-bit ones, so lanes of
// twice the code width hold them; the kernels check nothing else: the output's blocks hold the written
// extent and the input's blocks its H x W.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "resize/resize_fixed_kernels.inc"
}
namespace kxn::ref {
#include "resize/resize_fixed_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

namespace kxn {

// The ratio-and-phase rules of the table above, by name, for callers that choose a kernel.
enum class resize_fixed_kind : std::uint8_t { x2, hpc_x2, x4, hpc_x4, x8, xhalf, one };

// The output columns a kernel writes for Wo outputs.
constexpr std::uint32_t resize_fixed_cols_written(unsigned bytes, std::uint32_t wo) {
    const std::uint32_t bw = bytes == 1 ? 8 : 4;
    return (wo + bw - 1) / bw * bw;
}

} // namespace kxn

#endif
