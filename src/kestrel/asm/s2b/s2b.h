#ifndef KXN_ASM_S2B_H
#define KXN_ASM_S2B_H

// Moving space into batch on crouton blocks, one input batch per call; each kernel has its scalar
// reference in kxn::ref with the same arguments.
//
// Output group k = i * bw + j (block offset (i, j), i < bh, j < bw) lies k * group stride block-table
// entries after the output descriptor's blocktab. Its element (r, c, d), for r below the output height,
// c below the output width and d below ceil(output depth / 32) * 32 (whole depth blocks are moved), is
// the input element at row r0 + i + r * bh, column c0 + j + c * bw, channel d, counted from the origin
// of the input's first block; (r0, c0) is the origin code: 8-bit r0 = start / 8, c0 = start % 8, 16-bit
// r0 = start / 4, c0 = start % 4. The output is written from its first block's origin. The kernels check
// nothing else: their callers have sized both block tables for what is read and written.
//
// Columns past the output width, inside the vector that holds the last one:
// - spaceTobatch_b: zero up to the next multiple of 4; spacetobatch_h: zero up to the next even column;
// - the square 16-bit kernels: up to the next even column, a copy of the last column (the pair's filler);
// - the 2x2 kernels: the mapping continued, up to the end of the output block (8 columns for 8-bit, 4 for
//   16-bit) when the start is not 0, up to the next multiple of 4 (8-bit) or 2 (16-bit) in their aligned
//   bodies (_00); a source outside the input's valid extent (width and height from the origin) gives 0.
// Guards: the general kernels return at once when bh is 0 and write nothing when bw, the output height or
// the output depth is 0; the square kernels return at once when the output depth is 0.

#include <cstdint>

#include "common/crouton_desc.h"

// One list of the family's kernels: name, element bytes, what it serves.
#define KXN_S2B_KERNELS(X)                                                                                             \
    X(spaceTobatch_b, 1, "any block, origin code (r0 * 8 + c0); rows end in zero columns to a multiple of 4")          \
    X(spacetobatch_h, 2, "any block, origin code (r0 * 4 + c0); an odd row ends in a zero column")                     \
    X(space4x4tobatch_h_00, 2, "4x4 from a block origin")                                                              \
    X(space8x8tobatch_h_00, 2, "8x8 from a block origin")                                                              \
    X(space16x16tobatch_h_00, 2, "16x16 from a block origin")                                                          \
    X(space24x24tobatch_h_00, 2, "24x24 from a block origin")                                                          \
    X(space2x2tobatch_b, 1, "2x2, any start; whole output blocks along a row")                                         \
    X(space2x2tobatch_b_00, 1, "2x2 from a block origin; rows to a multiple of 4 columns")                             \
    X(space2x2tobatch_h, 2, "2x2, start 0 or column offset 3; whole output blocks along a row")                        \
    X(space2x2tobatch_h_00, 2, "2x2 from a block origin; rows to an even column")

#define KXN_S2B_DECLARE(ns_prefix)                                                                                     \
    ns_prefix void spaceTobatch_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                           \
                                  std::uint32_t rows_per_block, std::uint32_t group_stride, std::uint32_t start,       \
                                  std::uint32_t bh, std::uint32_t bw);                                                 \
    ns_prefix void spacetobatch_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                           \
                                  std::uint32_t group_stride, std::uint32_t start, std::uint32_t bh,                   \
                                  std::uint32_t bw);                                                                   \
    ns_prefix void space4x4tobatch_h_00(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                     \
                                        std::uint32_t group_stride);                                                   \
    ns_prefix void space8x8tobatch_h_00(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                     \
                                        std::uint32_t group_stride);                                                   \
    ns_prefix void space16x16tobatch_h_00(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                   \
                                          std::uint32_t group_stride);                                                 \
    ns_prefix void space24x24tobatch_h_00(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                   \
                                          std::uint32_t group_stride);                                                 \
    ns_prefix void space2x2tobatch_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                        \
                                     std::uint32_t group_stride, std::uint32_t start);                                 \
    ns_prefix void space2x2tobatch_b_00(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                     \
                                        std::uint32_t group_stride);                                                   \
    ns_prefix void space2x2tobatch_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                        \
                                     std::uint32_t group_stride, std::uint32_t start);                                 \
    ns_prefix void space2x2tobatch_h_00(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                     \
                                        std::uint32_t group_stride);

// rows_per_block is 8 (the only crouton block height). The 2x2 entries continue in their aligned bodies
// when the start is 0.
KXN_S2B_DECLARE(extern "C")

namespace kxn::ref {
KXN_S2B_DECLARE()
} // namespace kxn::ref

#endif
