#ifndef KXN_ASM_D2S_H
#define KXN_ASM_D2S_H

// Moving batch or depth into space on crouton blocks, one batch per call, and the flat-output forms of
// depth-to-space; each kernel has its scalar reference in kxn::ref with the same arguments.
//
// Descriptors (crouton_desc) address one batch from its first block-table entry: for an input, width,
// height and depth are its valid extent; for an output, the width and height to produce and its depth.
// Crouton kernels read the input from row r0 and column c0 of its first block (0 unless a start offset is
// given) and write the output from the origin of its first block; every output position (y, x) with
// y < height and x < width receives whole 32-channel runs for each of its ceil(depth / 32) depth blocks,
// and nothing else is written except where a kernel says so. The kernels check nothing: their callers
// have checked the block sizes against the operands' dims, so every block reached is in the tables.
//
// Sub-block k = dh * bw + dw of an output position (y = ih * bh + dh, x = iw * bw + dw) lies k * plane
// stride block-table entries after the input descriptor's blocktab: one input batch's worth for
// batch-to-space (input batch ob + k * out_b) or one output depth's worth of depth blocks for
// depth-to-space in depth-column-row order.
//
// Depth orders for output channel c of sub-block k: DCR reads input channel k * out_d + c, CRD reads
// input channel c * bh * bw + k.

#include <cstdint>

#include "common/crouton_desc.h"

// One list of the family's kernels: name, element bytes, what it serves.
#define KXN_D2S_KERNELS(X)                                                                                             \
    X(batch2space_b, 1, "batch-to-space, any block, input start offset (r0 * 8 + c0); rows end in zero columns")       \
    X(batch2space2x2_b, 1, "batch-to-space 2x2")                                                                       \
    X(batch2space2x2_h, 2, "batch-to-space 2x2")                                                                       \
    X(batch2spaceNx3_b, 1, "batch-to-space bh x 3")                                                                    \
    X(batch2space_general_h, 2, "batch-to-space any block, 16-bit gather")                                             \
    X(depth2space2x2_crd_b, 1, "CRD 2x2, out_d a multiple of 32")                                                      \
    X(d2s2x2_crd_b_short_d_crt_out, 1, "CRD 2x2, out_d 8 or 16, zeros from out_d")                                     \
    X(depth2space2x2_crd_h, 2, "CRD 2x2, out_d a multiple of 32")                                                      \
    X(depth2space2x2_dcr_h, 2, "DCR 2x2, out_d 16 or a multiple of 32")                                                \
    X(d2s_shortd_crouton_u8, 1, "DCR bxb, one depth block, zeros from out_d")                                          \
    X(d2s_shortd_crouton_h, 2, "DCR 2x2, one depth block, zeros from out_d")                                           \
    X(d2s_crd_shortd_flatout_u8, 1, "CRD 2x2 into flat rows")                                                          \
    X(d2s_crd_shortd_flatout_u16, 2, "CRD 2x2 into flat rows")                                                         \
    X(d2s_shortd_flatout_u8, 1, "DCR bxb into flat rows")                                                              \
    X(d2s_shortd_flatout_u16, 2, "DCR bxb into flat rows")

#define KXN_D2S_DECLARE(ns_prefix)                                                                                     \
    ns_prefix void batch2space_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                            \
                                 std::uint32_t rows_per_block, std::uint32_t plane_stride, std::int32_t bh,            \
                                 std::int32_t bw, std::uint32_t start);                                                \
    ns_prefix void batch2space2x2_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                         \
                                    std::uint32_t plane_stride);                                                       \
    ns_prefix void batch2space2x2_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                         \
                                    std::uint32_t plane_stride);                                                       \
    ns_prefix void batch2spaceNx3_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                         \
                                    std::uint32_t plane_stride, std::int32_t bh);                                      \
    ns_prefix void batch2space_general_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                    \
                                         std::uint32_t plane_stride, std::int32_t bh, std::int32_t bw,                 \
                                         std::uint32_t start);                                                         \
    ns_prefix void depth2space2x2_crd_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in);                    \
    ns_prefix void d2s2x2_crd_b_short_d_crt_out(const kxn::crouton_desc *out, const kxn::crouton_desc *in);            \
    ns_prefix void depth2space2x2_crd_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in);                    \
    ns_prefix void depth2space2x2_dcr_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in);                    \
    ns_prefix void d2s_shortd_crouton_u8(const kxn::crouton_desc *out, const kxn::crouton_desc *in,                    \
                                         std::uint32_t rows_per_block, std::int32_t block);                            \
    ns_prefix void d2s_shortd_crouton_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in);                    \
    ns_prefix void d2s_crd_shortd_flatout_u8(std::uint8_t *out, const kxn::crouton_desc *in,                           \
                                             std::uint32_t rows_per_block, std::uint32_t out_h, std::uint32_t out_w,   \
                                             std::uint32_t out_d, std::int32_t block);                                 \
    ns_prefix void d2s_crd_shortd_flatout_u16(std::uint16_t *out, const kxn::crouton_desc *in,                         \
                                              std::uint32_t rows_per_block, std::uint32_t out_h, std::uint32_t out_w,  \
                                              std::uint32_t out_d, std::int32_t block);                                \
    ns_prefix void d2s_shortd_flatout_u8(std::uint8_t *out, const kxn::crouton_desc *in, std::uint32_t rows_per_block, \
                                         std::uint32_t out_h, std::uint32_t out_w, std::uint32_t out_d,                \
                                         std::int32_t block);                                                          \
    ns_prefix void d2s_shortd_flatout_u16(std::uint16_t *out, const kxn::crouton_desc *in,                             \
                                          std::uint32_t rows_per_block, std::uint32_t out_h, std::uint32_t out_w,      \
                                          std::uint32_t out_d, std::int32_t block);

// Semantics beyond the header comment:
// - batch2space_b writes rows < height and columns < width; a row whose width is not a multiple of 4 is
//   completed with zero columns up to the next multiple of 4 (inside the output's block).
// - the CRD short form and d2s_shortd_crouton_u8 write channels from out_d to 31 as zero; the short
//   crouton form serves blocks 2, 3 and 4 and writes nothing for another block.
// - the flat-output forms write out_h / block * block rows and out_w / block * block columns of dense
//   rows of out_w * out_d elements (row pitch out_w * out_d), nothing past a row's end; another block
//   argument (CRD: not 2) writes nothing. The input is read from its first block's origin.
// - rows_per_block is 8 (the only crouton block height).
KXN_D2S_DECLARE(extern "C")

namespace kxn::ref {
KXN_D2S_DECLARE()
} // namespace kxn::ref

// The dispatched pieces the kernels above are built on, with their references.
#include "dispatch/kernel_list.h"

namespace kxn {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "d2s/d2s_kernels.inc"
namespace ref {
#include "d2s/d2s_kernels.inc"
} // namespace ref
#undef KXN_KERNEL
} // namespace kxn

#endif
