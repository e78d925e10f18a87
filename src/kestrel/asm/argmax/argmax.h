#ifndef KXN_ASM_ARGMAX_H
#define KXN_ASM_ARGMAX_H

// Argmax and argmin kernels: the index along one axis of the largest (smallest) element, for 8-bit and
// 16-bit codes (compared as unsigned integers) and fp16 values (compared in IEEE order), in flat and crouton
// layouts. Every kernel gives the smallest index among equal extremes.
//
// Strided axis (batch, height or width; lanes along depth):
//   vexa_argminmax_axis_flat_b/_h (src, n, lanes, stride, dst, is_max): lane j of position k is
//   src[k x stride + j] (stride in elements); dst[j] the first position of the largest key (the code, or its
//   complement for argmin); n <= 0 gives 0. Only the `lanes` elements of each position are read.
//   vexa_argminmax_axis_crouton_b/_h (out, in, axis, b, h, w, c0, count, is_max): the scan of one position
//   (b, h, w) over axis 0..2 (another axis: results 0), channels c0 .. c0 + count - 1 (count 1..32), written
//   at out index ((b Ho + h) Wo + w) Do + c0; the 16-bit form also writes column w + 1 at that index plus Do
//   when the axis is batch or height and w + 1 < the input's width. Elements are addressed through the pad
//   offsets, each column for itself, so that any padding works.
//   argminmax_axis_flat_fp16_vexa and argm{in,ax}_axis_crouton_fp16_vexa: the same over fp16 values, the
//   running maximum starting at -65504 (0xFBFF) so that only a value strictly above it enters; argmin flips
//   the sign bits first.
//
// Depth (the contiguous axis):
//   vexa_find_max_and_index_in_depth_b: per row r, bits 0-23 the first start + j (j < count) of the extreme
//   code of in[r row_stride + start + j], bits 24-31 that code when with_value is nonzero (else 0).
//   vexa_argminmax_depth_crouton_b (and its d <= 32 form): out[y w + x] the first extreme channel of the
//   crouton view (pad offsets 0); vexa_argminmax_depth_short_b: the index as a byte in channel 0 of each
//   position of each block (channel bytes 1-31 are written 0); vexa_argminmax_depth_flat_h and
//   vexa_argminmax_depth_crouton_h the 16-bit forms.
//   argm{ax,in}_depth_flat_fp16_vexa: the first index whose value is strictly above every earlier one,
//   from -infinity (a NaN never wins; a row of -infinity or NaN gives 0). argminmax_depth2_flat_fp16_vexa:
//   1 where channel 1 is strictly above channel 0 (after the flip). argm{ax,in}_depth{32,}_crouton_fp16_vexa:
//   per position, the first channel holding the largest value, channels scanned in order from channel 0.
//
// Resize and argmax (argmax_resize_bilinear_depth_fp16_vexa): output row y = 4q + k, column x; input rows
// r = first_row + q, r' = min(r + 1, h - 1), columns c = x / 4, c' = min(c + 1, w - 1); each channel's row
// values L + fx (R - L) for fx = (x mod 4) / 4 (difference, product, sum each rounded to fp16 by the
// project's Float16 rule), then t for k = 0, 0.75 t + 0.25 u, 0.5 (t + u), 0.25 t + 0.75 u; the result the
// first channel (of d <= 32, first depth block only) with the largest value. One flag per (row group q,
// 32-column chunk), -1 computes, any other value is written to every valid position of the chunk. Only
// rows y < Ho and columns x < Wo are written. Inputs of width 1 repeat column 0.
//
// The kernels check nothing: operands exist and counts fit them (the operators check).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {

// One batch of a crouton tensor as the depth and resize kernels read it.
using crouton_argminmax_params = crouton_desc;

// A crouton tensor as the axis kernels read it: block table, valid, padded dims and pad offsets (b, h, w, d).
struct AxisCrouton {
    void *const *blocktab;
    std::uint32_t dims[4];
    std::uint32_t padded[4];
    std::uint32_t pads[4];
};
// The element of t at valid coordinates c (b, h, w, d): through the pad offsets, by the block rule of the
// element width (8 columns a block for bytes, 4 for 16-bit elements).
template <typename E> const E *axis_element(const AxisCrouton &t, const std::uint64_t *c) {
    std::uint64_t p[4];
    for (unsigned k = 0; k < 4; ++k)
        p[k] = c[k] + t.pads[k];
    constexpr std::uint64_t bw = sizeof(E) == 1 ? 8 : 4;
    const std::uint64_t block =
        ((p[0] * (t.padded[1] / 8) + p[1] / 8) * (t.padded[2] / bw) + p[2] / bw) * (t.padded[3] / 32) + p[3] / 32;
    const auto *base = static_cast<const E *>(t.blocktab[block]);
    return base + crouton_offset(sizeof(E), static_cast<std::uint32_t>(p[1]), static_cast<std::uint32_t>(p[2]),
                                 static_cast<std::uint32_t>(p[3]));
}
// The resize kernel's walk: row groups of four output rows between input rows r0 = first_row + q and
// r1 = min(r0 + 1, h - 1), chunks of 32 output columns with one flag each (flags[q x chunks + j]), down
// the row groups chunk by chunk. compute(r0, r1, x0, cols, res) fills res[k][x] for a chunk whose flag is
// -1; any other flag fills the chunk; only rows below Ho and columns below Wo are written.
template <class Compute>
void resize_argmax_walk(const crouton_argminmax_params &out_params, std::int32_t *out,
                        const crouton_argminmax_params &in, const std::int32_t *flags, std::int32_t first_row,
                        Compute compute) {
    const std::uint32_t wo = out_params.width, ho = out_params.height;
    const std::uint32_t chunks = (wo + 31) / 32;
    for (std::uint32_t j = 0; j < chunks; ++j)
        for (std::uint32_t q = 0; 4 * q < ho; ++q) {
            const std::uint32_t rows = std::min<std::uint32_t>(4, ho - 4 * q);
            const std::uint32_t r0 = static_cast<std::uint32_t>(first_row) + q;
            const std::uint32_t r1 = r0 + 1 < in.height ? r0 + 1 : in.height - 1;
            const std::int32_t flag = flags[std::size_t(q) * chunks + j];
            const std::uint32_t x0 = 32 * j, cols = std::min<std::uint32_t>(32, wo - x0);
            std::int32_t res[4][32];
            if (flag != -1) {
                for (unsigned k = 0; k < 4; ++k)
                    for (unsigned x = 0; x < 32; ++x)
                        res[k][x] = flag;
            } else {
                compute(r0, r1, x0, cols, res);
            }
            for (std::uint32_t k = 0; k < rows; ++k) {
                std::int32_t *dst = out + std::size_t(4 * q + k) * wo + x0;
                if (cols == 32)
                    std::memcpy(dst, res[k], sizeof res[k]); // a whole chunk: inlined moves
                else
                    std::memcpy(dst, res[k], cols * sizeof(std::int32_t));
            }
        }
}

// The flat Int32 output of the axis kernels: its data and dims (b, h, w, d).
struct AxisOutput {
    std::int32_t *data;
    std::uint32_t dims[4];
};

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "argmax/argmax_kernels.inc"
}
// Scalar references: element by element through the index rules, in order, with the project's Float16
// arithmetic for the interpolation.
namespace kxn::ref {
#include "argmax/argmax_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
