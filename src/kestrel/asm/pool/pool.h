#ifndef KXN_ASM_POOL_H
#define KXN_ASM_POOL_H

// Max-pooling kernels over crouton tensors: per channel, the largest element under each window of wh rows
// by ww columns, moving sh rows and sw columns per output element. Each kernel walks one batch element
// given by two views (kxn::crouton_desc): the input's {block-table cursor, depth blocks, entries per block
// row, valid width, valid height, depth} and the output's {cursor, depth blocks, entries per block row,
// output width, output height, depth}.
//
// The input's valid origin lies at the start phase inside its first block: for 8-bit codes phase =
// 8 (top padding mod 8) + (left padding mod 8), for 16-bit codes and fp16 4 (top padding mod 8) + (left
// padding mod 4). The output's valid region starts at its first block's corner. The integer kernels take
// the maximum of the codes and requantize only that one code with the scale and offset words (see
// requant/requant.h: scale word M | r << 16 | l << 24, offset word out_zero << 16 | in_zero), per code m:
//   t = (m - in_zero) << l, u = sat((t M 2 + 2^15) >> 16), v = sat(u + out_zero 2^r),
//   code = sat((v + 2^(r-1)) >> r)     (16-bit intermediates for 8-bit codes, 32-bit for 16-bit codes)
// The fp16 kernels take the maximum with NaN ignored and +0 above -0, from -infinity.
//
// Every channel of each processed depth block is written at the output's valid rows and columns; nothing
// else of the output is written. Windows are clipped to the input's valid region, so a kernel never reads
// outside it even when the views break the valid-pooling relation (out = (in - window) / stride + 1).
// Valid words have l <= 6; the caller gives zero points inside the code range.

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

// Average-pooling kernels (avgpool_kernels.inc): per channel, the mean of the window's cells that lie inside
// the input view, in fixed point, requantized in the same step (fp16: in wf16 or wf32, times the reciprocal
// of the count). Output (r, c) of a fixed kernel named <window>t..._<PH><PW> reads view rows
// r sh + row_phase - PH + i and columns c sw - PW + j; block and global kernels read rows r sh + i and columns
// c sw + j. Cells outside the view are not counted (so no kernel reads outside it); a window with no cell
// inside gives the output zero point (fp16: +0). Per output element, with the words decoded as
//   in_off, out_off (offset word), m, rsh, lsh (scale word: m | rsh << 16 | lsh << 24)
// and n the counted cells, the sums are exact and then:
//   fixed 8-bit (16-bit lanes):  S = wrap16(sum (q - in_off) 2^lsh), t = sat16((2 S m_n + 2^15) >> 16),
//                                v = sat16(t + sat16(out_off 2^rsh)), code = sat8((v + 2^(rsh-1)) >> rsh)
//   fixed 16-bit and block:      S = sat32((sum q - in_off n) 2^lsh), t = sat32((2 S m_n + 2^15) >> 16)
//                                (avgpoolh3x3t_stride2x2_00: without the 2^15), v = sat32(t + sat32(out_off
//                                2^rsh)), code = sat((v + 2^(rsh-1)) >> rsh)
//   global:                      S, t as for block; u = sat32(t + 2^(rsh-1)) >> rsh, code = sat(sat32(u + out_off))
// m_n = avgpool_border_multiplier(m, base, n): the kernel's base count (3 x 3 and 2 x 2: 4, 3 x 3 phase 01:
// 6, 5 x 5: 9) over n; block and global kernels take m (they assume whole windows). fp16 sums are column
// sums first (each column's counted rows, top to bottom), then those of the counted columns, left to right,
// from +0.

// Partial-sum accumulation (poolsum_kernels.inc), per lane: S = the wrapping sum of the n partials,
// f = float(S + bias) rounded to nearest even, r = f scale + base (2^19 + out_offset + 0.5 in base),
// clamped to [2^19, 2^19 + top] (top 255 or 65535), code = (bits(r) >> 4) mod (top + 1), the integer part
// of r - 2^19. fp16: the float sum times recip, rounded to nearest even.
#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "pool/avgpool_kernels.inc"
#include "pool/pool_kernels.inc"
#include "pool/poolf32_kernels.inc"
#include "pool/poolsum_kernels.inc"
}
// Scalar references: every element read by its in-block address, the words decoded and applied step by
// step in 64-bit arithmetic.
namespace kxn::ref {
#include "pool/avgpool_kernels.inc"
#include "pool/pool_kernels.inc"
#include "pool/poolf32_kernels.inc"
#include "pool/poolsum_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

namespace kxn {

#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "pool/avgpool_parts_kernels.inc"
#include "pool/pool_parts_kernels.inc"
#undef KXN_KERNEL_PART

// Scratch the general and stride-1 kernels take (128-byte aligned).
inline constexpr std::uint32_t kMaxpoolScratchU8 = 8192, kMaxpoolScratchU16 = 16384, kMaxpoolScratchF16 = 8192;

// Which kernel the quantized and fp16 max pooling runs for a window, stride and start phase.
enum class maxpool_path {
    reference,    // the quantized crouton reference
    general,      // maxpool_{b,h}_general
    stride1,      // maxpoolNxM_{b,h}_stride1
    special,      // maxpool_{b,h}_special
    b3x3_s1x2_63, // maxpoolb3x3t_stride1x2_11
    b1x2_s1x2_00, // maxpoolb1x2t_slice_stride1x2_00
    b2x1_s2x1_00, // maxpoolb2x1t_slice_stride2x1_00
    h2x1_s2x1_00, // maxpoolh2x1t_slice_stride2x1_00
    b2x2_s4n_00,  // maxpoolb2x2t_slice_stride4n_00
    f16_2x2_s2,   // maxpool_fp16_2x2_stride2, per depth block
    f16_3x3_s2,   // maxpool_fp16_3x3_stride2, per depth block
    f16_stride1,  // maxpool_fp16_stride1
    f16_s2_odd,   // maxpool_fp16_stride2_odd
    f16_s2_even,  // maxpool_fp16_stride2_even
    f16_general,  // maxpool_fp16_general
};

// The quantized choice: ratio = in_scale x out_scale_recip; same_quant when the scales compare equal and
// the zero points are equal (a code copied unchanged then means the same value).
maxpool_path maxpool_choice_u8(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw,
                               std::uint32_t phase, float ratio, bool same_quant);
maxpool_path maxpool_choice_u16(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw,
                                std::uint32_t phase, float ratio, bool same_quant);
// fp16: the start offset's parts (top and left padding inside the first block).
maxpool_path maxpool_choice_f16(std::uint32_t wh, std::uint32_t ww, std::uint32_t sh, std::uint32_t sw,
                                std::uint32_t top_pad, std::uint32_t left_pad);

// The single-block kernel maxpool_b_special and maxpool_h_special run for a square window of width ww,
// stride s and phase: its place in the table below, or -1 for none.
//   8-bit:  0 3x3/2 phase 0, 1 3x3/2 phase 63 (special_core), 2 2x2/2 phase 0, 3 3x3/1 phase 63,
//           4 5x5/1 phase 54, 5 5x5/2 phase 54 or 63, 6 7x7/4 phase 0, 7 7x7/4 phase 54
//   16-bit: 0 3x3/2 phase 0 (core_a), 1 3x3/2 phase 31 (core_b), 2 2x2/2 phase 0, 3 7x7/3 phase 0
constexpr int maxpool_special_index_u8(std::uint32_t ww, std::uint32_t s, std::uint32_t phase) {
    if (ww == 3 && s == 2) return phase == 0 ? 0 : phase == 63 ? 1 : -1;
    if (ww == 2 && s == 2) return phase == 0 ? 2 : -1;
    if (ww == 3 && s == 1) return phase == 63 ? 3 : -1;
    if (ww == 5 && s == 1) return phase == 54 ? 4 : -1;
    if (ww == 5 && s == 2) return phase == 54 || phase == 63 ? 5 : -1;
    if (ww == 7 && s == 4) return phase == 0 ? 6 : phase == 54 ? 7 : -1;
    return -1;
}
constexpr int maxpool_special_index_u16(std::uint32_t ww, std::uint32_t s, std::uint32_t phase) {
    if (ww == 3 && s == 2) return phase == 0 ? 0 : phase == 31 ? 1 : -1;
    if (ww == 2 && s == 2) return phase == 0 ? 2 : -1;
    if (ww == 7 && s == 3) return phase == 0 ? 3 : -1;
    return -1;
}

// The fp16 start offset: the byte offset inside its block of the element at (top, left) padding, front
// padding 0.
constexpr std::uint32_t maxpool_f16_start_offset(std::uint32_t top_pad, std::uint32_t left_pad) {
    return kxn::crouton_byte_offset(2, top_pad, left_pad, 0);
}

// Which kernel (or the reference) a pool takes. The quantized and fp16 tables share the enumeration.
enum class avgpool_path {
    reference,
    b3x3_s1,    // avgpoolb3x3t_slice_stride1x1_11, per chunk
    b_global,   // avgpoolb_NxMto1x1
    b3x3_s2_00, // avgpoolb3x3t_stride2x2_00
    b3x3_s2_11, // avgpoolb3x3t_stride2_11
    b3x3_s2_01, // avgpoolb3x3t_stride2_01
    b2x2_s2,    // avgpoolb2x2t_stride2_00
    b5x5_s2_11, // avgpoolb5x5t_stride2_11
    b5x5_s2_22, // avgpoolb5x5t_stride2_22
    b5x5_s1,    // avgpoolb5x5t_stride1_22
    b_block,    // blockAvgb
    h3x3_s1,    // avgpoolh3x3t_slice_stride1x1_11, per chunk
    h_global,   // avgpoolh_NxMto1x1
    h3x3_s2_00, // avgpoolh3x3t_stride2x2_00
    h2x2_s2,    // avgpoolh2x2t_stride2_00
    h_block,    // blockAvgh
    f16_3x3_s1, // avgpool_fp16_3x3_stride1_same, per chunk
    f16_global, // avgpool_fp16_global
    f16_3x3_s2, // avgpool_fp16_3x3_stride2
    f16_2x2_s2, // avgpool_fp16_2x2_stride2
    f16_1x1_s2, // avgpool_fp16_1x1_stride2
    f16_stride8,
    f16_general,
};

// A choice: the path, the line of the warning the reference path gives first (0: none), and the kernel's
// scale-word factor x with its encoding's cap and k.
struct avgpool_choice {
    avgpool_path path = avgpool_path::reference;
    int warning = 0;
    float x = 0.0f;
    int cap = 0, k = 0;
};

// What the choice looks at: the operands, the input's current height and width, the pooled size, the
// requantization ratio (quantized forms), and whether the tensors are laid out as the kernels walk them
// (valid regions at block corners, whole batches and depth chunks inside the input).
struct avgpool_case {
    std::uint64_t wh, ww, sh, sw;
    std::uint64_t before_b, before_h, before_w, before_d;
    std::uint64_t start_h, start_w;
    std::uint64_t out_h, out_w;
    std::uint64_t in_h, in_w;
    float ratio = 1.0f;
    bool layout_fits = true;

    // The first 8-row block row the windows read, and the row phase.
    std::uint64_t r_a() const { return start_h > before_h ? (start_h - before_h) / 8 * 8 : 0; }
    std::uint64_t row_phase() const { return start_h - r_a(); }
    // The windows start at the view's origin (row r_a, column 0).
    bool at_origin() const { return start_h >= before_h && start_h - before_h == r_a() && start_w == before_w; }
    // A fixed kernel of phase digits ph, pw: its first window row and column are the reference's.
    bool phase_fits(std::uint64_t ph, std::uint64_t pw) const {
        return before_h == ph && before_w >= start_w && before_w - start_w == pw;
    }
    // Every window lies inside the view.
    bool windows_inside() const {
        return r_a() < in_h && (out_h - 1) * sh + wh <= in_h - r_a() && (out_w - 1) * sw + ww <= in_w;
    }
};

// The quantized tables (8-bit codes, or 16-bit with sixteen) and the fp16 table.
avgpool_choice avgpool_choose_quantized(const avgpool_case &c, bool sixteen);
avgpool_choice avgpool_choose_f16(const avgpool_case &c);

// The average-pooling scale word for the factor x > 0: the mantissa rounded at bit 9 to 15 bits with bit 14
// set, the exponent e of the rounded value, then lsh = e - 126, rsh = 0 when e > 126; lsh = rsh = 0 when
// e = 126; else lsh = min(cap, max(e - k, 0)), rsh = lsh + 126 - e. A negative cap counts as 0.
std::uint32_t avgpool_scale_word(float x, int cap, int k);
// m base / n for a window of n counted cells: m K / 2^16 rounded to nearest, ties to even, with
// K = round(2^16 base / n) (0xAAAB for 2/3, 0x71C7 for 4/9, 0xC000 for 9/12 ...); m itself when n = base,
// 0 when n = 0.
std::uint32_t avgpool_border_multiplier(std::uint32_t m, std::uint32_t base, std::uint32_t n);

} // namespace kxn

#endif
