#ifndef KXN_ASM_IM2COL_H
#define KXN_ASM_IM2COL_H

// First-layer gathers: for every output position of a crouton image, the filter window of a flat image
// (rows of in_w x din elements without gaps) laid into the position's first 32 channels, so that a
// convolution with very few input channels becomes a 1x1 (or two-row) convolution. One image per call;
// each kernel has its scalar reference in kxn::ref with the same arguments.
//
// One-row forms (all but im2col_u8_och_gt_32), K = fh fw din <= 32:
//   out[y][x][(dy fw + dx) din + c] = in[sh y + dy][sw x + dx][c],   out[y][x][k] = 0 for K <= k < 32.
// Two-row form (im2col_u8_och_gt_32), t = fw when din fw <= 16, else 16 / din:
//   out[Y][X][j din + c] = in[2 Y][2 X + j][c],  out[Y][X][(t + j) din + c] = in[2 Y + 1][2 X + j][c]  (j < t),
//   the rest of the 32 channels 0.
// Input rows and columns past the input (in_h rows, in_w columns) read as code 0. The positions written are
// y < height and x < width of the output descriptor, from row 0, column 0 of its first block, channels 0-31
// of depth block 0; nothing else is written. The fixed kernels compute the same for their shape and stride;
// im2col_b_4x4xn_stride4 serves n = 1 and n = 2 only and writes nothing for another n. The 8-bit general
// kernels take the block height (8) as their second argument and write nothing for another value. The
// kernels check nothing else: their callers have sized the output's block table for the descriptor.
//
// im2col_h_1x1x4_stride1 spreads a flat image of 4 16-bit channels (rows of W pixels) into a crouton image of
// one depth block (descriptor: first entry, entries per block row, W, H): channels 4-31 and columns from W
// to the end of the last block of a row are 0; rows past H are not written.

#include <cstdint>

#include "common/crouton_desc.h"

#define KXN_IM2COL_KERNELS(X)                                                                                          \
    X(im2col_u8, 1, "any filter with K <= 32, any stride")                                                             \
    X(im2col_u8_och_gt_32, 1, "two-row form for K > 32")                                                               \
    X(im2col_b_3x3x3_stride2, 1, "3x3x3, stride 2")                                                                    \
    X(im2col_b_2x2x3_stride2, 1, "2x2x3, stride 2")                                                                    \
    X(im2col_b_4x4xn_stride4, 1, "4x4xn, stride 4, n 1 or 2")                                                          \
    X(im2col_b_3x3x3_stride1, 1, "3x3x3, stride 1")                                                                    \
    X(im2col_b_3x3x1_stride2, 1, "3x3x1, stride 2")                                                                    \
    X(im2col_u16, 2, "any filter with K <= 32, any stride")                                                            \
    X(im2col_h_3x3x3_stride2, 2, "3x3x3, stride 2")                                                                    \
    X(im2col_h_4x4x1_stride4, 2, "4x4x1, stride 4")                                                                    \
    X(im2col_h_3x3x3_stride1, 2, "3x3x3, stride 1")                                                                    \
    X(im2col_h_3x3x1_stride1, 2, "3x3x1, stride 1")                                                                    \
    X(im2col_h_1x1x2_stride1, 2, "1x1x2, stride 1")                                                                    \
    X(im2col_h_1x1x3_stride1, 2, "1x1x3, stride 1")                                                                    \
    X(im2col_h_2x2x1_stride2, 2, "2x2x1, stride 2")                                                                    \
    X(im2col_h_1x1x4_stride1, 2, "flat depth 4 into crouton blocks")

#define KXN_IM2COL_DECLARE(ns_prefix)                                                                                  \
    ns_prefix void im2col_u8(const kxn::crouton_desc *out, std::uint32_t rows_per_block, std::uint32_t in_h,           \
                             const std::uint8_t *in, std::uint32_t in_w, std::uint32_t din, std::uint32_t fh,          \
                             std::uint32_t fw, std::uint32_t sh, std::uint32_t sw);                                    \
    ns_prefix void im2col_u8_och_gt_32(const kxn::crouton_desc *out, std::uint32_t rows_per_block, std::uint32_t in_h, \
                                       const std::uint8_t *in, std::uint32_t in_w, std::uint32_t din,                  \
                                       std::uint32_t fh, std::uint32_t fw, std::uint32_t sh, std::uint32_t sw);        \
    ns_prefix void im2col_b_3x3x3_stride2(const kxn::crouton_desc *out, const std::uint8_t *in,                        \
                                          std::uint32_t row_bytes, std::uint32_t in_h);                                \
    ns_prefix void im2col_b_2x2x3_stride2(const kxn::crouton_desc *out, const std::uint8_t *in,                        \
                                          std::uint32_t row_bytes, std::uint32_t in_h);                                \
    ns_prefix void im2col_b_4x4xn_stride4(const kxn::crouton_desc *out, const std::uint8_t *in,                        \
                                          std::uint32_t row_bytes, std::uint32_t in_h, std::uint32_t n);               \
    ns_prefix void im2col_b_3x3x3_stride1(const kxn::crouton_desc *out, const std::uint8_t *in,                        \
                                          std::uint32_t row_bytes, std::uint32_t in_h);                                \
    ns_prefix void im2col_b_3x3x1_stride2(const kxn::crouton_desc *out, const std::uint8_t *in,                        \
                                          std::uint32_t row_bytes, std::uint32_t in_h);                                \
    ns_prefix void im2col_u16(const kxn::crouton_desc *out, const std::uint16_t *in, std::uint32_t in_h,               \
                              std::uint32_t in_w, std::uint32_t din, std::uint32_t fh, std::uint32_t fw,               \
                              std::uint32_t sh, std::uint32_t sw);                                                     \
    ns_prefix void im2col_h_3x3x3_stride2(const kxn::crouton_desc *out, const std::uint16_t *in,                       \
                                          std::uint32_t row_elements, std::uint32_t in_h);                             \
    ns_prefix void im2col_h_4x4x1_stride4(const kxn::crouton_desc *out, const std::uint16_t *in, std::uint32_t in_h,   \
                                          std::uint32_t in_w);                                                         \
    ns_prefix void im2col_h_3x3x3_stride1(const kxn::crouton_desc *out, const std::uint16_t *in, std::uint32_t in_h,   \
                                          std::uint32_t in_w);                                                         \
    ns_prefix void im2col_h_3x3x1_stride1(const kxn::crouton_desc *out, const std::uint16_t *in, std::uint32_t in_h,   \
                                          std::uint32_t in_w);                                                         \
    ns_prefix void im2col_h_1x1x2_stride1(const kxn::crouton_desc *out, const std::uint16_t *in, std::uint32_t in_h,   \
                                          std::uint32_t in_w);                                                         \
    ns_prefix void im2col_h_1x1x3_stride1(const kxn::crouton_desc *out, const std::uint16_t *in, std::uint32_t in_h,   \
                                          std::uint32_t in_w);                                                         \
    ns_prefix void im2col_h_2x2x1_stride2(const kxn::crouton_desc *out, const std::uint16_t *in, std::uint32_t in_h,   \
                                          std::uint32_t in_w);                                                         \
    ns_prefix void im2col_h_1x1x4_stride1(const kxn::crouton_desc *out, const std::uint16_t *src);

KXN_IM2COL_DECLARE(extern "C")

namespace kxn::ref {
KXN_IM2COL_DECLARE()
} // namespace kxn::ref

namespace kxn::im2col {

// Taps per row group of the two-row form.
constexpr std::uint32_t two_row_taps(std::uint32_t din, std::uint32_t fw) {
    return std::uint64_t{din} * fw <= 16 ? fw : (din == 0 ? 0 : 16 / din);
}

} // namespace kxn::im2col

#endif
